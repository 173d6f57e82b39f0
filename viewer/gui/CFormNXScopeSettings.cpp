// First: the reader names a member "signals", which Qt's keyword macro rewrites.
#include "recording/TYVDReader.h"

#include "viewer/gui/CFormNXScopeSettings.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <limits>

#include "foundation/CUnitNXUtils.h"
#include "foundation/gui/CUnitNXCommonDialog.h"
#include "platform/FixedFormats.h"
#include "platform/IniFiles.h"
#include "viewer/CUnitNXGlobal.h"
#include "viewer/gui/CFormNXGlobal.h"

namespace {

// The constants name sections of the settings file. ReadSettings and Apply share them, so renaming
// one makes the values already stored under the old name read as missing, and the defaults come
// back.
constexpr char kScope[] = "nxOscilloscope";
// Apply only writes this section. ReadSettings takes the matching values from the reader and from
// global_ instead, so the dialog shows what is in force now.
constexpr char kGeneral[] = "nxGeneral";
constexpr char kTrack[] = "nxTrackOverlay";

// The parent owns the box, so no caller deletes it. The layout passed in decides which column of
// the group it lands in.
QCheckBox* check(QWidget* parent, QLayout* layout, const char* name, const char* caption, const char* hint = "") {
  auto* c = new QCheckBox(caption, parent);
  c->setObjectName(name);
  c->setToolTip(hint);
  layout->addWidget(c);
  return c;
}

}  // namespace

// The number is one-based, as in the "Line1Color" keys: 7 gives colors[6], which is 0x0000C0.
// Numbers outside 1 to 18, such as 0 or 19, give clBlack.
TColor TfrmScopeSettings::DefaultLineColor(int n) {
  static const TColor colors[18] = {0x000080, 0x800000, 0x008000, 0x006080, 0x800070, 0x806000,
                                    0x0000C0, 0xC00000, 0x009900, 0x0073C0, 0xC000A8, 0xC07300,
                                    0x0000C8, 0xC80000, 0x00B700, 0x008AC8, 0xC800C8, 0xC88A00};
  return n >= 1 && n <= 18 ? colors[n - 1] : clBlack;
}

// Builds the four pages and fills the column grid from the shared ScopeColumns table. The other
// controls hold no stored values yet; ReadSettings loads them, at the latest when the dialog is
// first shown. Apply must not run before that, or it would write the blank controls over the
// stored settings.
TfrmScopeSettings::TfrmScopeSettings(TnxGlobal& global, QWidget* owner) : QDialog(owner), global_(global) {
  setWindowTitle("Oscilloscope settings");
  setMinimumSize(545, 355);
  resize(660, 560);  // room for the long captions of the chart page
  auto* outer = new QVBoxLayout(this);
  auto* pnlClient = new QGroupBox("Advanced oscilloscope settings", this);
  outer->addWidget(pnlClient, 1);
  auto* clientLayout = new QVBoxLayout(pnlClient);
  pcOptions = new QTabWidget(pnlClient);
  clientLayout->addWidget(pcOptions);

  // ---- Chart
  pgChart = new QWidget;
  auto* chart = new QGridLayout(pgChart);
  auto* gbInitialSettings = new QGroupBox("Initial settings", pgChart);
  auto* initial = new QGridLayout(gbInitialSettings);
  auto *col1 = new QVBoxLayout, *col2 = new QVBoxLayout;
  initial->addLayout(col1, 0, 0);
  initial->addLayout(col2, 0, 1);
  cbStepMode = check(gbInitialSettings, col1, "cbStepMode", "Step mode", "Show steps between data points");
  cbAxisMode = check(gbInitialSettings, col1, "cbAxisMode", "Multi axis mode", "Display multi axises on oscilloscope");
  cbShowPoints = check(gbInitialSettings, col1, "cbShowPoints", "Show points", "Show oscilloscope items points");
  cbShowLabels = check(gbInitialSettings, col1, "cbShowLabels", "Show labels", "Show point labels on oscilloscope");
  cbShowDTC = check(gbInitialSettings, col1, "cbShowDTC", "Show DTCs", "Show DTCs on oscilloscope");
  cbSeparateMode = check(gbInitialSettings, col2, "cbSeparateMode", "Separate mode", "Separate items on oscilloscope");
  cbGroupByUnits = check(gbInitialSettings, col2, "cbGroupByUnits", "Group by units",
                         "Group items by units and rescale each group synchronizing group's axises");
  cbShowGrid = check(gbInitialSettings, col2, "cbShowGrid", "Show grid");
  cbFullTimeAxis = check(gbInitialSettings, col2, "cbFullTimeAxis", "Date/Time axis");
  chart->addWidget(gbInitialSettings, 0, 0, 1, 2);

  auto* gbAdvanced = new QGroupBox("Advanced settings", pgChart);
  auto* adv = new QGridLayout(gbAdvanced);
  cbHideChart = new QCheckBox("Hide charts when every one item have less than", gbAdvanced);
  edtHideChartSamples = new QSpinBox(gbAdvanced);
  // The range is enforced by the control itself, so Apply can store the number without a check of
  // its own.
  edtHideChartSamples->setRange(2, 999);
  adv->addWidget(cbHideChart, 0, 0);
  adv->addWidget(edtHideChartSamples, 0, 1);
  adv->addWidget(new QLabel("samples", gbAdvanced), 0, 2);
  cbCloseEmptyScopes = new QCheckBox("Automatically close empty oscilloscopes", gbAdvanced);
  adv->addWidget(cbCloseEmptyScopes, 1, 0, 1, 3);
  cbGap = new QCheckBox("Create a new chart when no data for periods longer than", gbAdvanced);
  edtGap = new QLineEdit(gbAdvanced);
  adv->addWidget(cbGap, 2, 0);
  adv->addWidget(edtGap, 2, 1);
  adv->addWidget(new QLabel("milliseconds", gbAdvanced), 2, 2);
  chart->addWidget(gbAdvanced, 1, 0, 1, 2);
  // Each number can be edited only while its rule is switched on. The signal fires only on a
  // change, so ReadSettings also sets the enabled state directly.
  connect(cbHideChart, &QCheckBox::toggled, edtHideChartSamples, &QWidget::setEnabled);
  connect(cbGap, &QCheckBox::toggled, edtGap, &QWidget::setEnabled);

  auto* lists = new QFormLayout;
  cbValues = new QComboBox(pgChart);
  // The position in the list is the number stored under "Values": 0 hexadecimal, 1 decimal, 2
  // physical. Reordering the entries would change the meaning of files already written, and a new
  // entry needs the upper limit in ReadSettings raised.
  cbValues->addItems({"raw values (hex)", "raw values (decimal)", "physical values"});
  cbTableValues = new QComboBox(pgChart);
  cbTableValues->addItems({"raw values (hex)", "raw values (decimal)"});
  cbPointSymbol = new QComboBox(pgChart);
  // These eleven entries are stored by position, 0 to 10, which is the range ReadSettings clamps
  // to. Add new symbols at the end and raise that limit with them.
  cbPointSymbol->addItems({"Rectangle", "Circle", "Triangle", "Down triangle", "Cross", "Diag cross", "Star", "Diamond",
                           "Small dot", "Left triangle", "Right triangle"});
  edtSymbolSize = new QSpinBox(pgChart);
  edtSymbolSize->setRange(0, 10);
  lists->addRow("Values", cbValues);
  lists->addRow("Table values", cbTableValues);
  lists->addRow("Point symbol", cbPointSymbol);
  lists->addRow("Symbol size", edtSymbolSize);
  chart->addLayout(lists, 2, 0, 1, 2);
  chart->setRowStretch(3, 1);
  pcOptions->addTab(pgChart, "Chart");

  // ---- Colors
  pgColors = new QWidget;
  auto* colors = new QGridLayout(pgColors);
  edtBackgroundColor = new QPushButton("Background color", pgColors);
  edtAxisColor = new QPushButton("Axis color", pgColors);
  colors->addWidget(edtBackgroundColor, 0, 0);
  colors->addWidget(edtAxisColor, 0, 1);
  auto* gbItemColors = new QGroupBox("Item colors", pgColors);
  auto* lines = new QGridLayout(gbItemColors);
  for (int i = 0; i < 18; ++i) {
    edtLineColor[i] = new QPushButton(QString("Line %1 color").arg(i + 1), gbItemColors);
    edtLineColor[i]->setObjectName(QString("edtLine%1Color").arg(i + 1));
    lines->addWidget(edtLineColor[i], i % 6, i / 6);
  }
  colors->addWidget(gbItemColors, 1, 0, 1, 3);
  btnReset = new QPushButton("Reset", pgColors);
  colors->addWidget(btnReset, 2, 2);
  for (QPushButton* b : findChildren<QPushButton*>())
    if (b != btnReset) connect(b, &QPushButton::clicked, this, [this, b] { chooseColor(b); });
  connect(btnReset, &QPushButton::clicked, this, [this] { reset(); });
  pcOptions->addTab(pgColors, "Colors");

  // ---- Item columns
  pgItemGridColumns = new QWidget;
  auto* cols = new QVBoxLayout(pgItemGridColumns);
  auto* bar = new QHBoxLayout;
  btnMoveUp = new QPushButton("Move up", pgItemGridColumns);
  btnMoveUp->setToolTip("Decrease position index of selected column(s)");
  btnMoveDown = new QPushButton("Move down", pgItemGridColumns);
  btnMoveDown->setToolTip("Increase position index of selected column(s)");
  btnCheckAll = new QPushButton("Check all", pgItemGridColumns);
  btnCheckAll->setToolTip("Set all columns as visible");
  btnUncheckAll = new QPushButton("Uncheck all", pgItemGridColumns);
  btnUncheckAll->setToolTip("Set all columns as invisible");
  for (auto* b : {btnMoveUp, btnMoveDown, btnCheckAll, btnUncheckAll}) bar->addWidget(b);
  bar->addStretch();
  cols->addLayout(bar);
  gridScopeColumns = new QTableWidget(pgItemGridColumns);
  gridScopeColumns->setColumnCount(4);
  gridScopeColumns->setHorizontalHeaderLabels({"", "Caption", "Width (px)", "Description"});
  gridScopeColumns->horizontalHeader()->setStretchLastSection(true);
  gridScopeColumns->verticalHeader()->hide();
  // Selection covers whole rows, but the move buttons act on the current row alone.
  gridScopeColumns->setSelectionBehavior(QAbstractItemView::SelectRows);
  cols->addWidget(gridScopeColumns);
  connect(btnMoveUp, &QPushButton::clicked, this, [this] { moveRow(-1); });
  connect(btnMoveDown, &QPushButton::clicked, this, [this] { moveRow(1); });
  connect(btnCheckAll, &QPushButton::clicked, this, [this] { checkAll(true); });
  connect(btnUncheckAll, &QPushButton::clicked, this, [this] { checkAll(false); });
  // Runs after typing in a cell and also after a check mark changes. gridEdited blocks the grid's
  // signals while it rewrites widths, so it does not call itself again.
  connect(gridScopeColumns, &QTableWidget::itemChanged, this, [this] { gridEdited(); });
  // Does the toggling that the mark's flags withhold from Qt. Clicks in the other columns leave
  // the mark alone, and a row that fillGrid left empty has no item to toggle.
  connect(gridScopeColumns, &QTableWidget::cellClicked, this, [this](int row, int column) {
    if (column != 0) return;
    if (auto* m = gridScopeColumns->item(row, 0))
      m->setCheckState(m->checkState() == Qt::Checked ? Qt::Unchecked : Qt::Checked);
  });
  pcOptions->addTab(pgItemGridColumns, "Item columns");

  // ---- Track overlay
  pgTrackOverlay = new QWidget;
  auto* track = new QFormLayout(pgTrackOverlay);
  cbColorMap = new QComboBox(pgTrackOverlay);
  // Stored by position like the lists of the chart page; both lists here have three entries,
  // matching the clamp to 0 to 2 in ReadSettings.
  cbColorMap->addItems({"Normal", "Speed by GPS", "Direction change"});
  cbUnits = new QComboBox(pgTrackOverlay);
  cbUnits->addItems({"Metric (SI)", "Imperial", "US"});
  edtTrackMarkerSize = new QSpinBox(pgTrackOverlay);
  edtTrackMarkerSize->setRange(0, 100);
  edtTrackScale = new QSpinBox(pgTrackOverlay);
  edtTrackScale->setRange(10, 100);
  cbDistanceAxis = new QCheckBox("Use distance axis", pgTrackOverlay);
  track->addRow("Color map", cbColorMap);
  track->addRow("Units", cbUnits);
  track->addRow("Marker size (m)", edtTrackMarkerSize);
  track->addRow("Scale (%)", edtTrackScale);
  track->addRow(cbDistanceAxis);
  pcOptions->addTab(pgTrackOverlay, "Track overlay");

  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  btnOk = new QPushButton("OK", this);
  btnCancel = new QPushButton("Cancel", this);
  btnCancel->setToolTip("Cancel all changes");
  buttons->addWidget(btnOk);
  buttons->addWidget(btnCancel);
  outer->addLayout(buttons);
  // Apply returns false when no column is left visible, and then the dialog stays open with the
  // edits intact.
  connect(btnOk, &QPushButton::clicked, this, [this] {
    if (Apply()) done(QDialog::Accepted);
  });
  connect(btnCancel, &QPushButton::clicked, this, [this] { done(QDialog::Rejected); });

  pcOptions->setCurrentIndex(0);
  fillGrid();
  // Comes last so that the pages and buttons already exist when the scheme is applied. Without the
  // viewer state form the dialog keeps Qt's own look.
  if (frmGlobal) frmGlobal->ApplyColorSchema(this);
}

// Can be called before the dialog is shown, because ReadSettings does not change the current page.
// The constructor selects the first page, which is what opens without this call.
void TfrmScopeSettings::SelectTrackPage() { pcOptions->setCurrentWidget(pgTrackOverlay); }

// The file is read once per dialog object. When the same object is shown again its controls keep
// what they last held, including edits that were cancelled.
void TfrmScopeSettings::showEvent(QShowEvent* e) {
  if (!read_) ReadSettings();
  QDialog::showEvent(e);
}

// The number kept in the "nxColor" property is the value that gets saved; the icon only displays
// it. Change a button's colour through here so that the two stay together.
void TfrmScopeSettings::setColor(QPushButton* b, TColor c) {
  b->setProperty("nxColor", static_cast<int>(c));
  QPixmap swatch(16, 16);
  swatch.fill(ToQColor(c));
  b->setIcon(QIcon(swatch));
}

// A button that never went through setColor has no such property and reads as 0.
TColor TfrmScopeSettings::colorOf(QPushButton* b) const { return b->property("nxColor").toInt(); }

// Cancelling the colour dialog leaves the button as it was. A new background also repaints the
// other colour buttons, since they are previewed on it.
void TfrmScopeSettings::chooseColor(QPushButton* b) {
  QColorDialog dialog(ToQColor(colorOf(b)), this);
  if (!ExecuteCenteredDlg(dialog, this)) return;
  setColor(b, FromQColor(dialog.selectedColor()));
  if (b == edtBackgroundColor) colorPreview();
}

void TfrmScopeSettings::colorPreview() {
  // Every colour is seen on the chart background it will be drawn on.
  const QString sheet = QString("background-color: %1;").arg(ToQColor(colorOf(edtBackgroundColor)).name());
  edtAxisColor->setStyleSheet(sheet);
  for (auto* b : edtLineColor) b->setStyleSheet(sheet);
}

// Changes only the controls of the colour page. Nothing reaches the settings file until Apply, so
// Cancel still drops the reset.
void TfrmScopeSettings::reset() {
  setColor(edtBackgroundColor, global_.FormColor);
  setColor(edtAxisColor, clBlack);
  for (int i = 0; i < 18; ++i) setColor(edtLineColor[i], DefaultLineColor(i + 1));
  colorPreview();
}

void TfrmScopeSettings::ReadSettings() {
  // Set here rather than in showEvent, so that a caller may read the settings early, change some
  // controls and then show the dialog without having them read over again.
  read_ = true;
  TMemIniFile ini(global_.GetSettingsFileName());
  // The default for closing empty scopes depends on the program variant. It counts only while the
  // file has no "CloseEmptyScope" entry.
  const bool closeDefault = global_.Variant == TnxVariant::Brightel;
  const std::pair<QCheckBox*, std::pair<const char*, bool>> bools[] = {
      {cbStepMode, {"StepMode", false}},         {cbAxisMode, {"AxisMode", false}},
      {cbShowPoints, {"ShowPoints", false}},     {cbShowLabels, {"ShowLabels", true}},
      {cbShowDTC, {"ShowDTCs", false}},          {cbSeparateMode, {"SeparateMode", false}},
      {cbGroupByUnits, {"GroupByUnits", false}}, {cbShowGrid, {"ShowGrid", true}},
      {cbFullTimeAxis, {"FullTimeAxis", false}}, {cbCloseEmptyScopes, {"CloseEmptyScope", closeDefault}}};
  for (const auto& [box, key] : bools) box->setChecked(ini.ReadBool(kScope, key.first, key.second));
  // A stored number outside the list is pulled to the nearest end: 7 becomes 2 and -1 becomes 0.
  // Unclamped, it would leave the box with no selection, and Apply would write that back as -1.
  cbValues->setCurrentIndex(std::clamp(ini.ReadInteger(kScope, "Values", 2), 0, 2));
  // Only hexadecimal is 0; every other stored value reads as decimal.
  cbTableValues->setCurrentIndex(ini.ReadInteger(kScope, "TableValues", 2) == 0 ? 0 : 1);
  cbPointSymbol->setCurrentIndex(std::clamp(ini.ReadInteger(kScope, "PointSymbol", 1), 0, 10));
  // Spin boxes limit the value to their own range, so no clamp is needed: a stored 15 shows as 10.
  edtSymbolSize->setValue(ini.ReadInteger(kScope, "SymbolSize", 3));
  setColor(edtBackgroundColor, ini.ReadInteger(kScope, "BackgroundColor", global_.FormColor));
  setColor(edtAxisColor, ini.ReadInteger(kScope, "AxisColor", clBlack));
  for (int i = 0; i < 18; ++i)
    setColor(edtLineColor[i],
             ini.ReadInteger(kScope, "Line" + std::to_string(i + 1) + "Color", DefaultLineColor(i + 1)));
  cbColorMap->setCurrentIndex(std::clamp(ini.ReadInteger(kTrack, "ColorMap", 0), 0, 2));
  cbUnits->setCurrentIndex(std::clamp(ini.ReadInteger(kTrack, "MeasureUnits", 0), 0, 2));
  edtTrackMarkerSize->setValue(ini.ReadInteger(kTrack, "TrackMarkerSize", 20));
  edtTrackScale->setValue(ini.ReadInteger(kTrack, "TrackScale", 100));
  cbDistanceAxis->setChecked(ini.ReadBool(kTrack, "DistanceAxis", true));
  // The gap and hide-chart values come from the live objects, not from the file. Without a reader
  // the gap shows 60000 and its rule shows as off.
  edtGap->setText(QString::number(global_.YVDReader ? global_.YVDReader->MaximumGapAllowed : 60000));
  cbGap->setChecked(global_.YVDReader && global_.YVDReader->UseGapToTabConvert);
  edtHideChartSamples->setValue(global_.ChartMinItemSamples);
  cbHideChart->setChecked(global_.UseHidingChart);
  // Setting a box to the state it already has emits no toggled signal. A rule that starts
  // unchecked and stays so would leave its number field enabled without these two calls.
  edtHideChartSamples->setEnabled(cbHideChart->isChecked());
  edtGap->setEnabled(cbGap->isChecked());
  colorPreview();
}

// ---------------------------------------------------------------- columns

void TfrmScopeSettings::fillGrid() {
  // Placing items emits itemChanged, which would run gridEdited over half-filled rows.
  const QSignalBlocker block(gridScopeColumns);
  gridScopeColumns->setRowCount(static_cast<int>(ScopeColumns.size()));
  for (int r = 0; r < static_cast<int>(ScopeColumns.size()); ++r) {
    // Rows follow the Index field, not the order of the table. With indexes 0, 2, 2 in a table of
    // three, row 1 stays empty and row 2 shows the first of the two columns that claim it. Other
    // methods therefore test for missing items.
    const auto it =
        std::find_if(ScopeColumns.begin(), ScopeColumns.end(), [r](const TScopeColumn& c) { return c.Index == r; });
    if (it == ScopeColumns.end()) continue;
    // The mark flips on a click anywhere in its cell (see the grid's clicks).
    auto* mark = new QTableWidgetItem;
    // The user-checkable flag is left out on purpose of the click handler: with it Qt would flip
    // the mark too, and a click on the box itself would cancel out.
    mark->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    mark->setCheckState(it->Visible ? Qt::Checked : Qt::Unchecked);
    gridScopeColumns->setItem(r, 0, mark);
    gridScopeColumns->setItem(r, 1, new QTableWidgetItem(QString::fromStdString(it->Caption)));
    gridScopeColumns->setItem(r, 2, new QTableWidgetItem(QString::number(it->Width)));
    auto* hint = new QTableWidgetItem(QString::fromStdString(it->Hint));
    // Read-only because gridEdited and Apply use this text to find the column a row belongs to.
    // Caption and width stay editable.
    hint->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    gridScopeColumns->setItem(r, 3, hint);
  }
}

void TfrmScopeSettings::gridEdited() {
  // A width that is not a number falls back to the column's stored width; so
  // does one no pixel count can hold (1e12, inf, nan).
  const QSignalBlocker block(gridScopeColumns);
  for (int r = 0; r < gridScopeColumns->rowCount(); ++r) {
    auto* w = gridScopeColumns->item(r, 2);
    auto* h = gridScopeColumns->item(r, 3);
    if (!w || !h) continue;
    bool ok = false;
    const double v = w->text().trimmed().toDouble(&ok);
    // Both limits are strict and one step beyond the int range, so the truncating cast fits in an
    // int. "12.7" becomes 12 and "1e3" becomes 1000, while nan fails both comparisons.
    if (ok && v > double(std::numeric_limits<int>::min()) - 1 && v < double(std::numeric_limits<int>::max()) + 1) {
      w->setText(QString::number(static_cast<int>(v)));
      continue;
    }
    // Searches by hint, because after a move the row number need not match the column's place in
    // the table.
    for (const auto& c : ScopeColumns)
      if (c.Hint == h->text().toStdString()) w->setText(QString::number(c.Width));
  }
}

void TfrmScopeSettings::moveRow(int delta) {
  const int r = gridScopeColumns->currentRow();
  // The first row cannot go up nor the last one down, and with no current row r is -1; all of
  // these leave the grid unchanged.
  const int other = r + delta;
  if (r < 0 || other < 0 || other >= gridScopeColumns->rowCount()) return;
  // The exchange acts on the shared table at once; Cancel does not undo it.
  auto at = [](int index) {
    return std::find_if(ScopeColumns.begin(), ScopeColumns.end(),
                        [index](const TScopeColumn& c) { return c.Index == index; });
  };
  // Looks the two columns up by Index before swapping. With row 2 moved up, the columns holding 2
  // and 1 exchange those numbers, while their places in ScopeColumns stay the same. If either row
  // has no column, nothing moves.
  auto a = at(r), b = at(other);
  if (a == ScopeColumns.end() || b == ScopeColumns.end()) return;
  std::swap(a->Index, b->Index);
  // The two rows change places with what was typed in them, not confirmed yet.
  {
    const QSignalBlocker block(gridScopeColumns);
    for (int c = 0; c < gridScopeColumns->columnCount(); ++c) {
      // takeItem hands over ownership of the cell's item. Both items must be out before either is
      // put back, because setItem deletes an item it finds in the cell.
      QTableWidgetItem* first = gridScopeColumns->takeItem(r, c);
      QTableWidgetItem* second = gridScopeColumns->takeItem(other, c);
      gridScopeColumns->setItem(r, c, second);
      gridScopeColumns->setItem(other, c, first);
    }
  }
  gridScopeColumns->clearSelection();
  // The moved row becomes current, so pressing the button again carries the same column further.
  gridScopeColumns->setCurrentCell(other, 1);
}

// Works on the marks alone, and ScopeColumns changes only on OK. Unchecking all is allowed here as
// an intermediate state; Apply refuses it.
void TfrmScopeSettings::checkAll(bool on) {
  for (int r = 0; r < gridScopeColumns->rowCount(); ++r)
    if (auto* m = gridScopeColumns->item(r, 0)) m->setCheckState(on ? Qt::Checked : Qt::Unchecked);
}

// ---------------------------------------------------------------- OK

bool TfrmScopeSettings::Apply() {
  // Checked before anything is written, so a refusal leaves the settings, the live values and the
  // file untouched by this call.
  bool anyVisible = false;
  for (int r = 0; r < gridScopeColumns->rowCount(); ++r)
    if (auto* m = gridScopeColumns->item(r, 0)) anyVisible |= m->checkState() == Qt::Checked;
  if (!anyVisible) {
    MessageDlg("You have to leave at least one visible column!", mtWarning, {mbOK});
    pcOptions->setCurrentWidget(pgItemGridColumns);
    return false;
  }
  for (auto& c : ScopeColumns)
    for (int r = 0; r < gridScopeColumns->rowCount(); ++r) {
      // The hint ties a row to its column, as the caption may have been edited. Hints must be
      // unique: two columns with the same one would both take the first matching row. A row that
      // has a hint has its other three items too, since fillGrid creates them together.
      auto* h = gridScopeColumns->item(r, 3);
      if (!h || h->text().toStdString() != c.Hint) continue;
      c.Index = r;
      c.Caption = gridScopeColumns->item(r, 1)->text().toStdString();
      // Text that does not convert keeps the column's present width.
      c.Width = StrToIntDef(gridScopeColumns->item(r, 2)->text().toStdString(), c.Width);
      c.Visible = gridScopeColumns->item(r, 0)->checkState() == Qt::Checked;
      break;
    }
  TMemIniFile ini(global_.GetSettingsFileName());
  for (size_t i = 0; i < ScopeColumns.size(); ++i) {
    // Keys are numbered by place in ScopeColumns, not by row. If the first column was moved to row
    // 3, the file gets ScopeColumn1Index = 3, so reordering the table itself would attach stored
    // values to other columns.
    const std::string k = "ScopeColumn" + std::to_string(i + 1);
    ini.WriteString(kScope, k + "Caption", ScopeColumns[i].Caption);
    ini.WriteInteger(kScope, k + "Width", ScopeColumns[i].Width);
    ini.WriteBool(kScope, k + "Visible", ScopeColumns[i].Visible);
    ini.WriteInteger(kScope, k + "Index", ScopeColumns[i].Index);
  }
  ini.WriteInteger(kScope, "TableValues", cbTableValues->currentIndex());
  ini.WriteInteger(kScope, "Values", cbValues->currentIndex());
  ini.WriteInteger(kScope, "PointSymbol", cbPointSymbol->currentIndex());
  ini.WriteInteger(kScope, "SymbolSize", edtSymbolSize->value());
  const std::pair<const char*, QCheckBox*> bools[] = {
      {"SeparateMode", cbSeparateMode}, {"StepMode", cbStepMode},
      {"AxisMode", cbAxisMode},         {"ShowPoints", cbShowPoints},
      {"ShowLabels", cbShowLabels},     {"GroupByUnits", cbGroupByUnits},
      {"ShowDTCs", cbShowDTC},          {"ShowGrid", cbShowGrid},
      {"FullTimeAxis", cbFullTimeAxis}, {"CloseEmptyScope", cbCloseEmptyScopes}};
  for (const auto& [key, box] : bools) ini.WriteBool(kScope, key, box->isChecked());
  ini.WriteInteger(kScope, "BackgroundColor", colorOf(edtBackgroundColor));
  ini.WriteInteger(kScope, "AxisColor", colorOf(edtAxisColor));
  for (int i = 0; i < 18; ++i)
    ini.WriteInteger(kScope, "Line" + std::to_string(i + 1) + "Color", colorOf(edtLineColor[i]));

  // These rules take effect in memory at once, ahead of the write, so the scopes told at the end
  // already find the new values.
  global_.UseHidingChart = cbHideChart->isChecked();
  global_.ChartMinItemSamples = edtHideChartSamples->value();
  // An empty or non-numeric gap becomes 60000 rather than the value in force before. The same
  // number goes to the reader, if there is one, and to the file.
  const int32_t gap = StrToIntDef(Trim(edtGap->text().toStdString()), 60000);
  if (global_.YVDReader) {
    global_.YVDReader->MaximumGapAllowed = gap;
    global_.YVDReader->UseGapToTabConvert = cbGap->isChecked();
  }
  ini.WriteInteger(kGeneral, "MaximumGapSize", gap);
  ini.WriteBool(kGeneral, "UseMaximumGapSize", cbGap->isChecked());
  // Keep the spelling of this key, since values already stored under it would no longer be found.
  ini.WriteInteger(kGeneral, "ChartMinumumItemSamples", global_.ChartMinItemSamples);
  ini.WriteBool(kGeneral, "UseHidingChart", global_.UseHidingChart);

  ini.WriteInteger(kTrack, "ColorMap", cbColorMap->currentIndex());
  ini.WriteInteger(kTrack, "MeasureUnits", cbUnits->currentIndex());
  ini.WriteInteger(kTrack, "TrackMarkerSize", edtTrackMarkerSize->value());
  ini.WriteInteger(kTrack, "TrackScale", edtTrackScale->value());
  ini.WriteBool(kTrack, "DistanceAxis", cbDistanceAxis->isChecked());
  // The writes above are collected in memory and reach the disk here. After a failure the user is
  // told, but the scopes are still notified and the dialog still closes.
  if (!ini.UpdateFile()) MessageDlg("Settings cannot be saved!", mtError, {mbOK});

  // Works on a copy of the list, because a scope may unregister itself or another while handling
  // the message. The check before each call skips those that have left since the copy was made.
  const auto scopes = global_.ScopeList();
  for (TnxViewerReceiver* s : scopes)
    if (global_.IsScopeRegistered(s)) s->ViewerMessage(WM_SCOPE_APPLYSETTINGS, nullptr);
  return true;
}
