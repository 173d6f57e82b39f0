#include "moduletool/gui/MeasurementPage.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QRadioButton>
#include <QScopedValueRollback>
#include <QTabWidget>
#include <QTableWidget>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "formats/TPinChannelLive.h"
#include "formats/TPinSignalSet.h"
#include "foundation/CUnitNXUtils.h"
#include "foundation/PinLiveChannel.h"
#include "foundation/gui/CUnitNXFileChoice.h"
#include "moduletool/ScopeData.h"
#include "moduletool/gui/EditConvTable.h"
#include "moduletool/gui/EditFormula.h"
#include "moduletool/gui/MainForm.h"
#include "moduletool/gui/ManufacturerPage.h"
#include "moduletool/gui/ParameterPage.h"
#include "moduletool/gui/ParameterPages.h"
#include "moduletool/gui/RenameSignal.h"
#include "platform/Files.h"
#include "platform/FixedFormats.h"
#include "platform/MessageDialogs.h"
#include "tools/CUnitNXRecordingConverter.h"
#include "tools/CUnitNXScopeExport.h"
#include "tools/gui/CUnitNXConverterWindows.h"
#include "viewer/gui/CFormNXGlobal.h"
#include "viewer/gui/CFrameNXScope.h"

namespace qdek::moduletool {

namespace {

// The frame's actions that the page does not offer.
constexpr const char* kHiddenFrameActions[] = {"actShowAllItems",        "actHideAllItems",
                                               "actTextLabels",          "actRemovePin",
                                               "actZoomResetVert",       "actResetScaling",
                                               "actGroupScaling",        "actGroupScalingTo",
                                               "actGroupScalingByUnits", "actGroupScalingByEventList",
                                               "actEditScopeName",       "actSignalProperties",
                                               "actLockedCursors",       "actShowLocator",
                                               "actCustomTimeOffset"};

// What the viewer offers for recordings and that live channels have no use
// for; the frame shows its actions again as it updates them. Without "Show
// labels" a Ctrl+click on the chart places a note on the chart itself; the
// notes that files keep still show on their curves.
void HideFrameActions(TnxFrameScope& frame) {
  for (const char* name : kHiddenFrameActions)
    if (QAction* a = frame.Action(name)) a->setVisible(false);
}

// No list of loaded files either: the page shows one file at a time. The
// panel's button sits on the left control bar.
void HideFilesButton(TnxFrameScope& frame) {
  QToolBar* bar = frame.PanelHost().LeftControlBar();
  QToolButton* button = frame.PanelHost().ControlButton(TScopePanel::Files);
  for (QAction* a : bar->actions())
    if (bar->widgetForAction(a) == button) a->setVisible(false);
}

const QColor kMarked(232, 78, 14);

// Channel buttons by group: caption, tags.
struct ButtonGroup {
  const char* name;
  const char* caption;
  int first, last;
};
const ButtonGroup kGroups[3] = {{"egbAnalogChannels", "Analog Channels", 1, 8},
                                {"egbDigitalChannels", "Digital Channels", 9, 11},
                                {"egbTermoCouples", "Termo Couples", 12, 19}};

QString Q(const std::string& text) { return QString::fromStdString(text); }

// The tool's scope grid columns (by their table entries): the hidden channel
// index, the channel's label ("ADC0") and the user's name of the channel.
constexpr int kColChannel = scGroup;
constexpr int kColLabel = scName;
constexpr int kColSensor = scSensor;

// Grid column widths of the tool (0: hidden).
struct ColumnWidth {
  int column, width;
};
constexpr ColumnWidth kScopeGridWidths[] = {{scColor, 30},   {scGroup, 0},    {scName, 50},
                                            {scUnits, 40},   {scSensor, 200}, {scHexValue, 0},
                                            {scCursor1, 50}, {scCursor2, 50}, {scDifference, 70}};

}  // namespace

void AddSensorColumn(TScopeColumns& columns) {
  if (columns.size() != size_t(scSensor)) return;
  for (TScopeColumn& c : columns)
    if (c.Index >= 7) ++c.Index;
  columns.push_back({"colSensor", "", "Name", 200, true, 7});
}

TMeasurementPage::TMeasurementPage(TfrmMain& form, TParameterPages& pages, QWidget* parent)
    : QWidget(parent),
      form_(form),
      pages_(pages),
      tool_(pages.Tool()),
      core_(pages.Tool()),
      dbc_(pages.Tool(), form.Core().DBCProcess, form.Core().Status) {
  setObjectName("pMeasurement");
  frame_ = dynamic_cast<TnxFrameScope*>(form.nxFrameScope1);
  build();
  liveTimer_.setInterval(200);
  connect(&liveTimer_, &QTimer::timeout, this, [this] { FollowLive(); });

  // The scope channels carry live PIN channels of the viewer's PIN reader.
  if (frmGlobal) {
    TPinReader* reader = frmGlobal->Core().PinReader.get();
    SetGlobalPinReader(reader);
    tool_.PinReader = reader;
  }
  if (tool_.IniFolder.empty()) tool_.IniFolder = form.Core().Folders.Ini;
  tool_.OnClearScope = [this] {
    if (!frame_) return;
    // Imported pins give way to the live channels as well.
    frame_->Pins().SetRecordingMode(true);
    frame_->Core().ClearScope();
    // No tab of a recording shown before stays under the live chart, and
    // Start has no file's data left to ask about.
    frame_->RebuildRecordingTabs();
    form_.ScopeShowsFile = false;
  };
  tool_.OnScopeSetBuilt = [this](std::unique_ptr<TPinSignalSet>& set) { rebuildScopeFrame(set); };
  tool_.ConvTables.OnChange = [this] { RefreshScopeGrid(false); };
  form_.OnScopeFileOpened = [this] { scopeFileOpened(); };
  form_.Core().OnPendingLiveRestart = [this] {
    if (core_.PageActive) SetLiveMeasurement(true, true);
  };

  dbc_.FDbcFolder = form.Core().Config.DbcFileDir;
  dbc_.ScopeIniFile = form.Core().Folders.Ini + "scope.ini";
  dbc_.AskYesNo = [](const std::string& text) { return MessageDlg(text, mtConfirmation, {mbYes, mbNo}) == mrYes; };
  dbc_.ShowWarning = [](const std::string& text) { MessageDlg(text, mtWarning, {mbOK}); };
  dbc_.HWVersionChange = [this] {
    if (auto* manufacturer = dynamic_cast<TManufacturerPage*>(pages_.Page(pcManufacturer))) {
      manufacturer->HWVersionChange();
      // The revision number it shows is the one the pages hold.
      manufacturer->TakeValues();
    }
  };
  dbc_.ChooseSaveFile = [this](const std::string& folder, const std::string& proposed, bool overwritePrompt) {
    return ChooseFile({.Filter = "DBC File (*.dbc)|*.dbc",
                       .FileName = IncludeTrailingPathDelimiter(folder) + proposed,
                       .DefaultExt = "dbc",
                       .ConfirmOverwrite = overwritePrompt},
                      window());
  };
  dbc_.SetLiveMeasurement = [this](bool on) { SetLiveMeasurement(on); };

  core_.RefreshTableList();
  BuildTableMenu(false);
  SelectChannelRadio(std::clamp(tool_.ConvTables.CurrentChannel, 0, 22));
}

TMeasurementPage::~TMeasurementPage() { Release(); }

void TMeasurementPage::Release() {
  liveTimer_.stop();
  // What the scope shows hidden is stored hidden.
  if (frame_) RefreshScopeGrid(true);
  if (frame_) {
    frame_->OnActionsUpdated = nullptr;
    frame_->OnItemGridFilled = nullptr;
    frame_->OnShowBoxClicked = nullptr;
  }
  form_.OnScopeFileOpened = nullptr;
  form_.Core().OnPendingLiveRestart = nullptr;
  tool_.OnClearScope = nullptr;
  tool_.OnScopeSetBuilt = nullptr;
  tool_.ConvTables.OnChange = nullptr;
  if (frame_) frame_->Core().ClearScope();
  frame_ = nullptr;
  // The scope channels hold the viewer's live channels: they go first, with
  // "scope.ini" written as they are.
  if (!tool_.Scope.FileName.empty()) {
    saveScope(true);
    tool_.Scope.FileName.clear();
  }
  tool_.ScopeSet.reset();
  tool_.Scope.Signals.Clear();
  tool_.PinReader = nullptr;
  SetGlobalPinReader(nullptr);
}

QRadioButton* TMeasurementPage::Radio(int tag) const {
  return tag >= 1 && tag <= 20 ? radios_[static_cast<size_t>(tag)] : nullptr;
}

QLabel* TMeasurementPage::ChannelLabel(int tag) const {
  return tag >= 1 && tag <= 20 ? labels_[static_cast<size_t>(tag)] : nullptr;
}

void TMeasurementPage::build() {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* top = new QHBoxLayout;
  auto addButton = [&](QWidget* box, QGridLayout* grid, int tag, int row, int column) {
    auto* radio = new QRadioButton(box);
    radio->setObjectName(QString("rbConvTbl%1").arg(tag));
    radio->setToolTip(Q(ChannelHint(tag)));
    auto* label = new QLabel(Q(ChannelHint(tag)), box);
    label->setObjectName(QString("lConvTbl%1").arg(tag));
    grid->addWidget(radio, row, column * 2);
    grid->addWidget(label, row, column * 2 + 1);
    radios_[static_cast<size_t>(tag)] = radio;
    labels_[static_cast<size_t>(tag)] = label;
    connect(radio, &QRadioButton::clicked, this, [this, tag] { rbConvTblClick(tag); });
    radio->installEventFilter(this);
  };
  std::vector<QGroupBox*> groupBoxes;
  for (const ButtonGroup& g : kGroups) {
    auto* box = new QGroupBox(g.caption, this);
    box->setObjectName(g.name);
    groupBoxes.push_back(box);
    auto* grid = new QGridLayout(box);
    grid->setContentsMargins(6, 4, 6, 4);
    grid->setVerticalSpacing(2);
    const int count = g.last - g.first + 1;
    for (int tag = g.first; tag <= g.last; ++tag) {
      const int i = tag - g.first;
      addButton(box, grid, tag, count > 4 ? i % 4 : i, count > 4 ? i / 4 : 0);
    }
    if (g.first == 9) addButton(box, grid, 20, 3, 0);
    top->addWidget(box);
  }

  auto* values = new QGroupBox("Value", this);
  values->setObjectName("egbValues");
  auto* grid = new QGridLayout(values);
  grid->setContentsMargins(6, 4, 6, 4);
  grid->addWidget(new QLabel("Measured", values), 0, 0);
  aeValMeasure = new QLineEdit(values);
  aeValMeasure->setObjectName("aeValMeasure");
  aeValMeasure->setReadOnly(true);
  aeValMeasure->setAlignment(Qt::AlignRight);
  grid->addWidget(aeValMeasure, 0, 1);
  lUnitsMeasure = new QLabel(values);
  lUnitsMeasure->setObjectName("lUnitsMeasure");
  lUnitsMeasure->setMinimumWidth(40);
  grid->addWidget(lUnitsMeasure, 0, 2);
  grid->addWidget(new QLabel("Converted", values), 1, 0);
  aeValConversion = new QLineEdit(values);
  aeValConversion->setObjectName("aeValConversion");
  aeValConversion->setReadOnly(true);
  aeValConversion->setAlignment(Qt::AlignRight);
  grid->addWidget(aeValConversion, 1, 1);
  lUniitsConversion = new QLabel(values);
  lUniitsConversion->setObjectName("lUniitsConversion");
  grid->addWidget(lUniitsConversion, 1, 2);
  lRanged = new QLabel(values);
  lRanged->setObjectName("lRanged");
  grid->addWidget(lRanged, 1, 3);
  lTableFormula = new QLabel("Conversion Table", values);
  grid->addWidget(lTableFormula, 2, 0);
  aeTableFormula = new QLineEdit(values);
  aeTableFormula->setObjectName("aeTableFormula");
  aeTableFormula->setReadOnly(true);
  grid->addWidget(aeTableFormula, 2, 1, 1, 3);
  top->addWidget(values, 1);
  layout->addLayout(top);

  atbMeasurement = new QToolBar(this);
  atbMeasurement->setObjectName("atbMeasurement");
  atbMeasurement->setToolButtonStyle(Qt::ToolButtonTextOnly);
  auto action = [&](const char* name, const char* caption, const char* hint) {
    auto* a = new QAction(caption, this);
    a->setObjectName(name);
    if (*hint) a->setToolTip(hint);
    return a;
  };
  actConvTable = action("actConvTable", " Tables ", "Conversion Tables Management");
  actConvTable->setCheckable(true);
  actConvTableEdit = action("actConvTableEdit", "Edit", "Edit selected Conversion Table");
  actFormula = action("actFormula", "Formula", "Assign Formula");
  actFormula->setCheckable(true);
  actFormulaEdit = action("actFormulaEdit", "Edit", "Edit Formula");
  actSCNotUse = action("actSCNotUse", "Not Use", "Unassign Conv. Table and Formula for selected channel");
  actScopeAdd = action("actScopeAdd", "Scope Add", "Add selected channel to scope");
  actScopeDel = action("actScopeDel", "Scope Del", "Del selected channel from scope");
  actAllAdd = action("actAllAdd", "Add all", "Add all channels to scope");
  actAllDel = action("actAllDel", "Del all", "Delete all channels from scope");
  actSCDel = action("actSCDel", "Del", "Delete selected channels from scope");
  actSCRename = action("actSCRename", "Rename", "");
  actSCActive = action("actSCActive", "Active", "Set selected channels active");
  actSCInActive = action("actSCInActive", "Inactive", "Set selected channels inactive");
  actSCSelectAll = action("actSCSelectAll", "Select All", "");
  actSCDeselctAll = action("actSCDeselctAll", "Deselct All", "");
  actSCInvertSelection = action("actSCInvertSelection", "Invert Selection", "");
  actClearScopeData = action("actClearScopeData", "Clear osciloscope data", "");
  // Shown once live measurement ran.
  actClearScopeData->setVisible(false);
  actSave = action("actSave", "Save", "");
  actExport = action("actExport", "Export", "Export to DBC file");
  actImport = action("actImport", "Import", "Import from DBC file");

  apmConvTable = new QMenu(this);
  apmConvTable->setObjectName("apmConvTable");
  actConvTable->setMenu(apmConvTable);
  atbMeasurement->addAction(actConvTable);
  if (auto* b = qobject_cast<QToolButton*>(atbMeasurement->widgetForAction(actConvTable)))
    b->setPopupMode(QToolButton::InstantPopup);
  auto* formulaMenu = new QMenu(this);
  formulaMenu->addAction(actFormulaEdit);
  formulaMenu->addAction(actSCNotUse);
  actFormula->setMenu(formulaMenu);
  atbMeasurement->addAction(actFormula);
  if (auto* b = qobject_cast<QToolButton*>(atbMeasurement->widgetForAction(actFormula)))
    b->setPopupMode(QToolButton::MenuButtonPopup);
  atbMeasurement->addSeparator();
  atbbScope = new QToolButton(atbMeasurement);
  atbbScope->setObjectName("atbbScope");
  atbbScope->setDefaultAction(actScopeAdd);
  atbMeasurement->addWidget(atbbScope);
  atbMeasurement->addAction(actAllAdd);
  atbMeasurement->addAction(actAllDel);
  layout->addWidget(atbMeasurement);
  // Export and import of the module set sit on the window's tool bar: they
  // serve the channel pages as well.
  auto* loadExport = new QCheckBox("Load at export", this);
  loadExport->setObjectName("echbLoadExport");
  if (auto* bar = form_.findChild<QToolBar*>("atbMain")) {
    bar->addSeparator();
    bar->addAction(actExport);
    bar->addAction(actImport);
    bar->addWidget(loadExport);
  }
  connect(loadExport, &QCheckBox::toggled, this, [this](bool on) { dbc_.LoadAtExport = on; });

  // Each channel group's menu, over its buttons and labels as well.
  for (QGroupBox* box : groupBoxes) {
    auto* menu = new QMenu(box);
    menu->setObjectName(box->objectName() + "Menu");
    menu->addAction(actScopeAdd);
    menu->addAction(actScopeDel);
    menu->addAction(actAllAdd);
    menu->addAction(actAllDel);
    box->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(box, &QWidget::customContextMenuRequested, this,
            [menu, box](const QPoint& p) { menu->popup(box->mapToGlobal(p)); });
  }

  connect(actConvTableEdit, &QAction::triggered, this, [this] { actConvTableEditExecute(); });
  connect(actFormula, &QAction::triggered, this, [this](bool down) { actFormulaExecute(down); });
  connect(actFormulaEdit, &QAction::triggered, this, [this] { actFormulaEditExecute(); });
  connect(actSCNotUse, &QAction::triggered, this, [this] { actSCNotUseExecute(); });
  connect(actScopeAdd, &QAction::triggered, this, [this] { actScopeAddExecute(); });
  connect(actScopeDel, &QAction::triggered, this, [this] { actScopeDelExecute(); });
  connect(actAllAdd, &QAction::triggered, this, [this] { actAllAddExecute(); });
  connect(actAllDel, &QAction::triggered, this, [this] { actAllDelExecute(); });
  connect(actSCDel, &QAction::triggered, this, [this] { actSCDelExecute(); });
  connect(actSCRename, &QAction::triggered, this, [this] { actSCRenameExecute(); });
  connect(actSave, &QAction::triggered, this, [this] { ExportScopeData(); });
  connect(actClearScopeData, &QAction::triggered, this, [this] { actClearScopeDataExecute(); });
  connect(actExport, &QAction::triggered, this, [this] { actExportExecute(); });
  connect(actImport, &QAction::triggered, this, [this] { actImportExecute(); });

  if (frame_) {
    // A click, and the arrow keys moving the current row, choose the row's channel.
    connect(&frame_->Grid(), &QTableWidget::cellClicked, this, [this](int row, int) { gridRowChosen(row); });
    frame_->Grid().installEventFilter(this);
    // Start/Stop runs through the page, which feeds the channels while online.
    QAction* online = frame_->Action("actOnline");
    QObject::disconnect(online, &QAction::triggered, frame_, nullptr);
    connect(online, &QAction::triggered, this, [this] { ToggleScopeOnline(); });
    frame_->OnActionsUpdated = [this] {
      const bool running = frame_->OnlineMode();
      // Open and Save while the scope stands; Save not over a file's data.
      frame_->Action("actOpen")->setEnabled(!running);
      actSave->setEnabled(!running && !form_.ScopeShowsFile);
      // The frame clears its curves only while it stands.
      actClearScopeData->setEnabled(!running);
      actSCActive->setEnabled(frame_->Action("actShow")->isEnabled());
      actSCInActive->setEnabled(frame_->Action("actHide")->isEnabled());
      actSCSelectAll->setEnabled(frame_->Action("actSelectAll")->isEnabled());
      actSCDeselctAll->setEnabled(frame_->Action("actDeselectAll")->isEnabled());
      actSCInvertSelection->setEnabled(frame_->Action("actInvertSelection")->isEnabled());
      HideFrameActions(*frame_);
    };
    adaptFrameActions();
    // A double click on a row's label or beyond renames its channel.
    connect(&frame_->Grid(), &QTableWidget::cellDoubleClicked, this, [this](int row, int column) {
      if (row < 0 || frame_->Grid().horizontalHeader()->visualIndex(column) <= 3) return;
      actSCRenameExecute();
    });
  }
}

void TMeasurementPage::adaptFrameActions() {
  // The frame's keys go, so that none acts on the rows behind the tool's
  // back; the chart's own keys (the keypad's plus and minus, Ctrl+M) then
  // reach the chart.
  for (QAction* a : frame_->findChildren<QAction*>()) a->setShortcut(QKeySequence());
  HideFrameActions(*frame_);
  if (QAction* show = frame_->Action("actShow")) show->setText("Active");
  if (QAction* hide = frame_->Action("actHide")) hide->setText("Inactive");
  // The grid's menu deletes and renames the tool's scope channels, and adds
  // and removes them all; its show, hide and selection entries are the
  // page's, running the frame's commands.
  QTableWidget& grid = frame_->Grid();
  const QList<QAction*> own = grid.actions();
  grid.insertAction(own.isEmpty() ? nullptr : own.front(), actSCDel);
  grid.insertAction(own.isEmpty() ? nullptr : own.front(), actSCRename);
  const std::pair<QAction*, const char*> runs[] = {{actSCActive, "actShow"},
                                                   {actSCInActive, "actHide"},
                                                   {actSCSelectAll, "actSelectAll"},
                                                   {actSCDeselctAll, "actDeselectAll"},
                                                   {actSCInvertSelection, "actInvertSelection"}};
  for (const auto& [mine, name] : runs) {
    QAction* theirs = frame_->Action(name);
    grid.insertAction(theirs, mine);
    grid.removeAction(theirs);
    mine->setEnabled(theirs->isEnabled());
    connect(mine, &QAction::triggered, theirs, &QAction::trigger);
  }
  // No colours for the channels' curves, and no "Add": channels come from
  // their buttons and "Add all".
  if (auto* colour = grid.findChild<QMenu*>("pmColor")) grid.removeAction(colour->menuAction());
  if (QAction* add = frame_->Action("actAddPin")) grid.removeAction(add);
  grid.addAction(actAllAdd);
  grid.addAction(actAllDel);
  auto* separator = new QAction(this);
  separator->setSeparator(true);
  grid.addAction(separator);
  grid.addAction(actSCNotUse);
  // The item management bar is not the page's, and neither is the menu's
  // "Calculated signals", which would show it.
  if (auto* calc = frame_->findChild<QToolBar*>("calcToolbar")) {
    QObject::disconnect(frame_->Action("actCalculatedSignals"), &QAction::toggled, calc, nullptr);
    calc->hide();
  }
  grid.removeAction(frame_->Action("actCalculatedSignals"));
  HideFilesButton(*frame_);
  adaptScopeToolbar();
  adaptScopeGrid();
}

void TMeasurementPage::adaptScopeToolbar() {
  // The XY view's place holds "Clear osciloscope data", lap mode's the save.
  QToolBar& bar = frame_->ScopeToolbar();
  for (const auto& [theirs, mine] :
       {std::pair{frame_->Action("actPlot"), actClearScopeData}, std::pair{frame_->Action("actLapView"), actSave}}) {
    bar.insertAction(theirs, mine);
    bar.removeAction(theirs);
  }
  // The zoom buttons join the scope tool bar; the dock above the chart keeps
  // only that bar.
  QToolBar& zoom = frame_->ZoomToolbar();
  bar.addSeparator();
  for (QAction* a : zoom.actions()) {
    zoom.removeAction(a);
    bar.addAction(a);
  }
  frame_->ScopeDock().removeToolBar(&zoom);
  zoom.hide();
}

void TMeasurementPage::adaptScopeGrid() {
  frame_->OnItemGridFilled = [this] {
    ConfigureScopeGrid();
    writeScopeGridCells();
  };
  frame_->OnShowBoxClicked = [this](const std::vector<int>& rows) { showBoxesClicked(rows); };
  frame_->ApplyColumnTable();
  ConfigureScopeGrid();
  // The left group as wide as the grid's first seven columns and half the eighth.
  const QTableWidget& grid = frame_->Grid();
  const QHeaderView& header = *grid.horizontalHeader();
  auto width = [&](int place) {
    const int column = header.logicalIndex(place);
    return column < 0 || grid.isColumnHidden(column) ? 0 : grid.columnWidth(column);
  };
  int left = width(7) / 2;
  for (int place = 0; place < 7; ++place) left += width(place);
  frame_->SetLeftPanelWidth(left);
}

void TMeasurementPage::ConfigureScopeGrid() {
  if (!frame_) return;
  QTableWidget& grid = frame_->Grid();
  if (QTableWidgetItem* h = grid.horizontalHeaderItem(kColLabel)) h->setText("Channel");
  if (QTableWidgetItem* h = grid.horizontalHeaderItem(kColSensor)) h->setText("Name");
  // Columns the user switched off in the header's menu stay off. A column
  // is never narrower than its caption ("Channel", "Cursor 1", "Color") or,
  // for the cursor columns, a value of ten digits.
  auto leastWidth = [&](int column) {
    if (column != scColor) return frame_->MinimumColumnWidth(column);
    const QTableWidgetItem* caption = grid.horizontalHeaderItem(column);
    return caption ? grid.horizontalHeader()->fontMetrics().horizontalAdvance(caption->text()) + 12 : 0;
  };
  for (const ColumnWidth& c : kScopeGridWidths) {
    if (c.column >= grid.columnCount()) continue;
    if (c.width == 0)
      grid.setColumnHidden(c.column, true);
    else if (!grid.isColumnHidden(c.column))
      grid.setColumnWidth(c.column, std::max(c.width, leastWidth(c.column)));
  }
  // A file's rows have no number column.
  if (form_.ScopeShowsFile) grid.setColumnHidden(scNr, true);
}

void TMeasurementPage::actSCDelExecute() {
  if (!frame_) return;
  // The grid is laid out again whatever the answer to the question was.
  frame_->Action("actRemovePin")->trigger();
  frame_->Grid().clearSelection();
  ConfigureScopeGrid();
  RefreshScopeGrid(false);
  // The scope channels whose rows went go from the tool's list too; rows of
  // an opened file stand for none of them.
  if (!form_.ScopeShowsFile) {
    std::vector<int> listed;
    listed.reserve(size_t(frame_->Grid().rowCount()));
    for (int row = 0; row < frame_->Grid().rowCount(); ++row) listed.push_back(channelOfRow(row));
    for (int i = tool_.Scope.Signals.Count() - 1; i >= 0; --i) {
      const int channel = tool_.Scope.Signals.GetItem(i)->ChannelIndex;
      if (std::find(listed.begin(), listed.end(), channel) == listed.end()) tool_.Scope.RemoveSignal(channel);
    }
  }
  // The first row left is selected; the channel chosen stays, and the scope
  // button says whether it is still in the scope.
  if (frame_->Grid().rowCount() > 0) frame_->Grid().selectRow(0);
  core_.ScopeButtonIsDel = tool_.Scope.Signals.FindByChannel(core_.Channel()) != nullptr;
  frame_->Core().ApplyGridSelection(frame_->Grid().currentRow() + 1);
  showState();
}

void TMeasurementPage::actClearScopeDataExecute() {
  if (!frame_) return;
  // The item data panel goes first, as its button would close it.
  if (QAction* panel = frame_->PanelAction(TScopePanel::ItemData); panel && panel->isChecked()) panel->trigger();
  // The frame asks before it empties the curves.
  frame_->Action("actClearPointData")->trigger();
}

void TMeasurementPage::rbConvTblDblClick() {
  if (QAction* a = atbbScope->defaultAction(); a && a->isEnabled()) a->trigger();
}

// ---------------------------------------------------------------- state

void TMeasurementPage::showState() {
  const int channel = core_.Channel();
  const int tag = ChannelButtonTag(channel);
  for (int t = 1; t <= 20; ++t) {
    QRadioButton* radio = Radio(t);
    if (!radio) continue;
    const QSignalBlocker block(radio);
    // A checked button of a group box unchecks only with its exclusivity
    // lifted: the groups are three, the channel chosen one.
    radio->setAutoExclusive(false);
    radio->setChecked(t == tag);
    radio->setAutoExclusive(true);
    QLabel* label = ChannelLabel(t);
    QFont font = label->font();
    font.setBold(t == tag);
    label->setFont(font);
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, t == tag ? kMarked : palette().color(QPalette::WindowText));
    label->setPalette(p);
  }
  actConvTable->setEnabled(core_.TablesEnabled);
  actFormula->setEnabled(core_.FormulaEnabled);
  actSCNotUse->setEnabled(core_.NotUseEnabled && core_.TablesEnabled);
  actScopeAdd->setEnabled(core_.ScopeEnabled);
  actScopeDel->setEnabled(core_.ScopeEnabled);
  actConvTable->setChecked(core_.TablesDown);
  actFormula->setChecked(core_.FormulaDown);
  lTableFormula->setVisible(core_.FieldVisible);
  aeTableFormula->setVisible(core_.FieldVisible);
  lTableFormula->setText(Q(core_.FieldLabel));
  aeTableFormula->setText(Q(core_.FieldText + core_.FieldSuffix));
  aeValConversion->setEnabled(core_.ConvertedEnabled);
  lUniitsConversion->setEnabled(core_.ConvertedEnabled);
  aeValMeasure->setVisible(core_.ValuesVisible);
  aeValConversion->setVisible(core_.ValuesVisible);
  atbbScope->setDefaultAction(core_.ScopeButtonIsDel ? actScopeDel : actScopeAdd);
  const std::string ticked = core_.TickedTable();
  for (QAction* item : apmConvTable->actions())
    if (item->data().toInt() >= 0 && !item->isSeparator() && item->property("table").isValid())
      item->setChecked(item->property("table").toString().toStdString() == ticked);
}

void TMeasurementPage::RefreshValues() {
  // While a module reports a wrongly programmed node identifier, the frames
  // may come from another module than the one chosen: the values stay.
  if (!tool_.FMisprogrammedNodes.empty()) return;
  TConvTableManager& conv = tool_.ConvTables;
  // The units of the channel shown, not of the last one the grid asked for.
  conv.OutputUnits = conv.GetChannelUnits(conv.CurrentChannel);
  aeValMeasure->setText(Q(core_.RawText()));
  aeValConversion->setText(Q(core_.ValueText()));
  lUnitsMeasure->setText(Q(conv.InputUnits));
  lUniitsConversion->setText(Q(conv.OutputUnits));
  const int colour = core_.ValueColour();
  QPalette p = aeValConversion->palette();
  p.setColor(QPalette::Text, colour == 0 ? Qt::black : colour == 1 ? QColor(0, 128, 0) : Qt::red);
  aeValConversion->setPalette(p);
  lRanged->setText(Q(core_.RangeText()));
  QPalette r = lRanged->palette();
  r.setColor(QPalette::WindowText, conv.InRange ? QColor(0, 128, 0) : Qt::red);
  lRanged->setPalette(r);
}

void TMeasurementPage::SelectChannelRadio(int channel) {
  if (channel < 0 || channel > 22) return;
  rbConvTblClick(ChannelButtonTag(channel));
}

void TMeasurementPage::rbConvTblClick(int tag) {
  core_.SelectChannelTag(tag);
  showState();
  if (frame_) frame_->Core().ApplyGridSelection(frame_->Grid().currentRow() + 1);
}

void TMeasurementPage::BuildTableMenu(bool refreshList) {
  if (refreshList) core_.RefreshTableList();
  apmConvTable->clear();
  for (size_t i = 0; i < core_.TableList.size(); ++i) {
    QAction* item = apmConvTable->addAction(Q(core_.TableList[i]));
    item->setCheckable(true);
    item->setData(static_cast<int>(i));
    item->setProperty("table", Q(core_.TableList[i]));
    const std::string name = core_.TableList[i];
    connect(item, &QAction::triggered, this, [this, name] { TableMenuClick(name); });
  }
  apmConvTable->addSeparator();
  apmConvTable->addAction(actConvTableEdit);
  apmConvTable->addAction(actSCNotUse);
  showState();
}

void TMeasurementPage::TableMenuClick(const std::string& name) {
  core_.ChooseTable(name);
  conversionChanged();
  showState();
  applyGridSelection();
}

void TMeasurementPage::actFormulaExecute(bool down) {
  core_.ToggleFormula(down);
  conversionChanged();
  RefreshScopeGrid(false);
  showState();
  applyGridSelection();
}

void TMeasurementPage::applyGridSelection() {
  // The scope's active curve and axis are the focused row's again.
  if (frame_) frame_->Core().ApplyGridSelection(frame_->Grid().currentRow() + 1);
}

void TMeasurementPage::conversionChanged() {
  // A channel recording while its conversion changes starts a new recording:
  // no curve or export holds values of two conversions.
  if (tool_.FLiveMeasurement) tool_.RestartChangedRecordings();
}

void TMeasurementPage::DefaultExecute() {
  // No table and no formula on any channel of the current node, no user names.
  TConvTableManager& conv = tool_.ConvTables;
  for (int channel = 0; channel <= 19; ++channel) {
    conv.AssignTable("", channel, -1);
    TFormulaData formula = conv.GetFormula(-1, channel, false);
    formula.Use = false;
    conv.StoreFormula(formula, channel, -1);
  }
  for (int i = 0; i < tool_.Scope.Signals.Count(); ++i) {
    TQDekSignal* s = tool_.Scope.Signals.GetItem(i);
    s->ChannelName.clear();
    tool_.Scope.AddSignal(std::unique_ptr<TQDekSignal>(s));
  }
  saveScope(false);
  RefreshScopeGrid(false);
  actSCNotUseExecute();
}

void TMeasurementPage::actSCNotUseExecute() {
  core_.NotUse();
  conversionChanged();
  RefreshScopeGrid(false);
  showState();
  applyGridSelection();
}

// ---------------------------------------------------------------- scope channels

void TMeasurementPage::actScopeAddExecute() {
  if (!core_.ScopeAdd()) return;
  tool_.RebuildScope();
  showState();
}

void TMeasurementPage::actScopeDelExecute() {
  // The rows of the channel go, found by the grid's channel column; over a
  // file's rows the scope channels stand for themselves.
  std::vector<int> rowChannels;
  if (frame_ && !form_.ScopeShowsFile) {
    rowChannels.reserve(size_t(frame_->Grid().rowCount()));
    for (int row = 0; row < frame_->Grid().rowCount(); ++row) rowChannels.push_back(channelOfRow(row));
    frame_->Grid().clearSelection();
  } else {
    rowChannels.reserve(size_t(tool_.Scope.Signals.Count()));
    for (int i = 0; i < tool_.Scope.Signals.Count(); ++i)
      rowChannels.push_back(tool_.Scope.Signals.GetItem(i)->ChannelIndex);
  }
  core_.ScopeDel(rowChannels);
  tool_.RebuildScope();
  showState();
}

void TMeasurementPage::actAllAddExecute() {
  core_.AllAdd();
  tool_.RebuildScope();
  showState();
}

void TMeasurementPage::actAllDelExecute() {
  core_.AllDel();
  tool_.RebuildScope();
  showState();
}

void TMeasurementPage::rebuildScopeFrame(std::unique_ptr<TPinSignalSet>& set) {
  if (!frame_ || !set) return;
  // New channels join a stopped scope; the next run starts a new time base.
  // The stop is no pause of the recordings: nothing comes in meanwhile.
  if (frame_->OnlineMode()) {
    const QScopedValueRollback<bool> rebuilding(rebuilding_, true);
    setScopeOnline(false);
  }
  TnxScope& scope = frame_->Core();
  scope.AddPinItems(std::move(set));
  frame_->Chart().RunStartTime = NAN;
  frame_->Chart().LastTime = NAN;
  if (TPinSignalSet* pins = scope.PinSet()) {
    pins->ResetLiveWindow();
    // The cleared set may still be online: its new channels start their window now.
    pins->OnlineMode = false;
  }
  // The first refresh makes the items' rows and series.
  scope.ShowTimeRange(false, 0, LiveSpan);
  frame_->FillItemGrid();
  frame_->UpdateActions();
  RefreshScopeGrid(false);
  if (live_) setScopeOnline(true);
  SelectChannelRadio(core_.Channel());
}

TQDekSignal* TMeasurementPage::signalOfRow(int row) const {
  const TPinChannel* pin = pinOfRow(row);
  if (!pin || !pin->LiveChannel) return nullptr;
  // A channel being freed closes its live file, and the scope drops its row
  // while the list still holds the place of the one going.
  for (int i = 0; i < tool_.Scope.Signals.Count(); ++i)
    if (TQDekSignal* s = tool_.Scope.Signals.GetItem(i);
        s && dynamic_cast<TPinChannelLive*>(s->LiveChannel.get()) == pin->LiveChannel)
      return s;
  return nullptr;
}

int TMeasurementPage::channelOfRow(int row) const {
  const QTableWidgetItem* cell = frame_ ? frame_->Grid().item(row, kColChannel) : nullptr;
  bool number = false;
  const int channel = cell ? cell->text().toInt(&number) : -1;
  return number ? channel : -1;
}

void TMeasurementPage::writeScopeGridCells() {
  QTableWidget& grid = frame_->Grid();
  auto put = [&grid](int row, int column, const std::string& text) {
    QTableWidgetItem* cell = grid.item(row, column);
    if (!cell) grid.setItem(row, column, cell = new QTableWidgetItem);
    cell->setText(Q(text));
  };
  for (int row = 0; row < grid.rowCount(); ++row) {
    if (form_.ScopeShowsFile) {
      // A file's rows show neither live values nor the tool's names.
      put(row, scValue, "");
      put(row, kColSensor, "");
      continue;
    }
    const TQDekSignal* s = signalOfRow(row);
    put(row, kColChannel, s ? IntToStr(s->ChannelIndex) : std::string());
    if (!s) continue;
    put(row, kColLabel, s->ItemLabel());
    put(row, scUnits, s->ItemUnits());
    put(row, kColSensor, s->ChannelName);
  }
}

void TMeasurementPage::RefreshScopeGrid(bool readBack) {
  if (!frame_) return;
  QTableWidget& grid = frame_->Grid();
  TnxScope& scope = frame_->Core();
  for (int row = 0; row < grid.rowCount(); ++row) {
    TPinChannel* channel = pinOfRow(row);
    TQDekSignal* s = signalOfRow(row);
    if (!s) continue;
    if (readBack) {
      s->Active = scope.GetItemVisible(channel);
      continue;
    }
    s->SetItemUnits(tool_.ConvTables.GetChannelUnits(s->ChannelIndex));
    // The scope's channel names the units wherever the frame shows them:
    // its grid and its curve's axis title.
    channel->Units = s->ItemUnits();
    if (TScopeCustomData* d = scope.FindItemData(channel); d && d->OutputPin)
      d->OutputPin->SetItemUnits(channel->Units);
    scope.SetItemVisible(channel, s->Active);
    if (QTableWidgetItem* box = grid.item(row, scShow); box && (box->flags() & Qt::ItemIsUserCheckable)) {
      const QSignalBlocker block(grid);
      box->setCheckState(s->Active ? Qt::Checked : Qt::Unchecked);
    }
  }
  if (readBack) return;
  writeScopeGridCells();
  frame_->ChartWidget().update();
}

void TMeasurementPage::showBoxesClicked(const std::vector<int>& rows) {
  // Each channel whose curve the box showed or hid is stored so: no later
  // refresh of the grid brings it back, and "scope.ini" keeps it.
  bool changed = false;
  for (int row : rows)
    if (TQDekSignal* s = signalOfRow(row)) {
      const bool visible = frame_->Core().GetItemVisible(pinOfRow(row));
      changed = changed || s->Active != visible;
      s->Active = visible;
    }
  if (changed && tool_.ConvTables.OnChange) tool_.ConvTables.OnChange();
}

void TMeasurementPage::selectChannelRow() {
  // The row numbered after the current channel (the grid's rows counted
  // from 1), when the grid has that many.
  if (!frame_) return;
  QTableWidget& grid = frame_->Grid();
  const int row = core_.Channel();
  if (grid.rowCount() > row) grid.selectRow(row);
}

void TMeasurementPage::scopeFileOpened() {
  if (!frame_) return;
  writeScopeGridCells();
  ConfigureScopeGrid();
  for (TScopePanel p : {TScopePanel::Grid, TScopePanel::Scope})
    if (QToolButton* close = frame_->PanelHost().Panel(p)->CloseButton()) close->hide();
  frame_->Grid().setColumnHidden(scNr, true);
  frame_->UpdateActions();
}

// ---------------------------------------------------------------- live measurement

void TMeasurementPage::SetLiveMeasurement(bool on, bool restartOnly) {
  live_ = on;
  tool_.SetLiveMeasurement(on, restartOnly);
  liveShown(on);
}

void TMeasurementPage::liveShown(bool on) {
  selectChannelRow();
  if (on) {
    actExport->setEnabled(true);
    actImport->setEnabled(false);
    if (frame_ && frame_->Core().PinSet() && frame_->Core().PinSet()->GetCount() == 0 &&
        tool_.Scope.Signals.Count() > 0)
      tool_.RebuildScope();
    // The scope's channels may have come from "scope.ini" only now: the
    // scope button follows the channel chosen.
    core_.ScopeButtonIsDel = tool_.Scope.Signals.FindByChannel(core_.Channel()) != nullptr;
    setScopeOnline(true);
    selectChannelRow();
    RefreshScopeGrid(false);
    if (frame_) frame_->Core().ApplyGridSelection(frame_->Grid().currentRow() + 1);
    form_.Core().SafetyDelayInterval = 500;
    form_.Core().SafetyDelayEnabled = true;
    liveTimer_.start();
  } else {
    liveTimer_.stop();
    setScopeOnline(false);
    // A trace probe still running keeps its ticks: stopped now, it would
    // never end and would hold the device check off.
    form_.Core().SafetyDelayEnabled = form_.Core().FTraceProbe;
  }
  lUnitsMeasure->clear();
  lUniitsConversion->clear();
  actClearScopeData->setVisible(true);
  showState();
  form_.RefreshFromCore();
}

void TMeasurementPage::EnterLiveMeasurement() {
  // The check and the module's configuration run a step at a time; the
  // window answers in between, and the scope starts once the last reply is in.
  pages_.RunSteps(liveEntry(), [this] {
    if (live_ && core_.PageActive && tool_.FLiveMeasurement) liveShown(true);
  });
}

TSteps TMeasurementPage::liveEntry() {
  entryRefused_ = true;
  // What the entry reads (the revision, the channel groups) is shown on the
  // pages over what they held, edits included.
  pages_.TakeValues();
  // Calibration mode, just left, had the module answering.
  bool ready = pages_.FromCalibration;
  if (!ready) {
    TSteps check = form_.Core().CheckInterfaceSteps(true, ready);
    for (int pause = 0; check.Step(pause);) co_yield pause;
  }
  if (!ready) {
    MessageDlg("Interface device is not ready.\nCheck device is connected.\nSelect device and proper baud rate.",
               mtWarning, {mbOK});
    co_return;
  }
  // Coming from calibration mode the module gets 400 ms more before it is
  // asked anything.
  co_yield pages_.FromCalibration ? 400 : 0;
  // Without a known hardware version the counts cannot be scaled.
  bool known = false;
  co_await pages_.HardwareVersionSteps(pcMeasurement, known);
  if (!known) {
    pages_.ShowValues();
    co_return;
  }
  entryRefused_ = false;
  live_ = true;
  co_await tool_.LiveMeasurementSteps(true);
  pages_.ShowValues();
}

void TMeasurementPage::setScopeOnline(bool on) {
  // Only live channels run: online without them the scope would show nothing
  // and hide the Start/Stop that takes it offline again.
  if (on && frame_) {
    const TPinSignalSet* pins = frame_->Core().PinSet();
    on = frame_->Pins().RecordingMode() && pins && pins->HasLiveChannels();
  }
  if (frame_ && frame_->OnlineMode() != on) frame_->actOnlineExecute();
  // The channels are fed while the scope runs; a stop pauses their recordings.
  const bool wasOnline = tool_.ScopeOnline;
  tool_.ScopeOnline = frame_ ? frame_->OnlineMode() : on;
  if (wasOnline && !tool_.ScopeOnline && !rebuilding_) tool_.PauseRecordings();
  if (frame_) frame_->UpdateActions();
}

void TMeasurementPage::ToggleScopeOnline() {
  if (!frame_) return;
  if (form_.ScopeShowsFile &&
      MessageDlg("This action will clear loaded data.\r\nDo you want continue?", mtWarning, {mbYes, mbNo}) != mrYes) {
    frame_->Action("actOnline")->setChecked(frame_->OnlineMode());
    return;
  }
  const bool fromFile = form_.ScopeShowsFile;
  if (fromFile) {
    // The file's items give way to the live channels, which start the run.
    form_.ScopeShowsFile = false;
    tool_.RebuildScope();
    if (!frame_->OnlineMode()) setScopeOnline(true);
  } else {
    setScopeOnline(!frame_->OnlineMode());
  }
  // A scope without live channels stays as it was: the button shows its state.
  frame_->Action("actOnline")->setChecked(frame_->OnlineMode());
  frame_->Core().ApplyGridSelection(frame_->Grid().currentRow() + 1);
}

void TMeasurementPage::FollowLive() {
  RefreshValues();
  if (!frame_ || following_) return;
  const QScopedValueRollback<bool> busy(following_, true);
  // The frame's own timer feeds the chart as well; a tick here keeps the
  // chart in step with the values shown beside it.
  if (frame_->OnlineMode()) frame_->LiveTick();
}

bool TMeasurementPage::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::MouseButtonDblClick && qobject_cast<QRadioButton*>(watched)) {
    // The button's own handling takes the double click as its second click.
    rbConvTblDblClick();
    return false;
  }
  if (!frame_ || watched != &frame_->Grid() || event->type() != QEvent::KeyPress)
    return QWidget::eventFilter(watched, event);
  const int key = static_cast<QKeyEvent*>(event)->key();
  if (key != Qt::Key_Up && key != Qt::Key_Down) return false;
  // The arrow keys walk the rows, stopping at the first and the last, and
  // choose each row's channel as a click does.
  QTableWidget& grid = frame_->Grid();
  if (grid.rowCount() == 0) return true;
  const int row = std::clamp(grid.currentRow() + (key == Qt::Key_Up ? -1 : 1), 0, grid.rowCount() - 1);
  grid.setCurrentCell(row, std::max(grid.currentColumn(), 0));
  gridRowChosen(row);
  return true;
}

TPinChannel* TMeasurementPage::pinOfRow(int row) const {
  // Rows of an opened recording or MDF file hold channels of other kinds.
  const TScopeCustomData* d = frame_ ? frame_->Core().ItemDataOfRow(row + 1) : nullptr;
  return d && d->Kind == TScopeItemKind::Pin ? static_cast<TPinChannel*>(d->Item) : nullptr;
}

void TMeasurementPage::gridRowChosen(int row) {
  if (!frame_ || row < 0) return;
  if (const int channel = channelOfRow(row); channel >= 0) SelectChannelRadio(channel);
}

// ---------------------------------------------------------------- editors

int TMeasurementPage::runEditor(QDialog& editor) { return RunEditor ? RunEditor(editor) : editor.exec(); }

void TMeasurementPage::restartAfterEditor() {
  if (entryRefused_) return;
  form_.Core().FLiveRestartPending = true;
  form_.Core().SafetyDelayEnabled = true;
  form_.RefreshFromCore();
}

void TMeasurementPage::saveScope(bool leaving) {
  if (tool_.Scope.SaveToFile("", false) || tool_.Scope.SaveFailure().empty()) return;
  if (leaving)
    MessageDlg(tool_.Scope.SaveFailure(), mtError, {mbOK});
  else
    form_.Core().Status.AddStatusMessage("", "", smError, tool_.Scope.SaveFailure());
}

void TMeasurementPage::actConvTableEditExecute() {
  TfrmEditConvTable editor(this);
  CopyConvTables(tool_.ConvTables, editor.Manager());
  editor.FillTableList();
  editor.Manager().EditTable = tool_.ConvTables.GetChannelTableName(-1, core_.Channel());
  if (live_) SetLiveMeasurement(false);
  if (runEditor(editor) == QDialog::Accepted) {
    CopyConvTables(editor.Manager(), tool_.ConvTables);
    tool_.ConvTables.SaveToFiles(true);
    BuildTableMenu(true);
    ReportSave(form_.Core().Status, "", "Conversion Tables", "Changes are saved.", tool_.ConvTables.SaveFailures());
    SelectChannelRadio(core_.Channel());
  }
  restartAfterEditor();
}

void TMeasurementPage::actFormulaEditExecute() {
  TfrmEditFormula editor(this);
  CopyConvTables(tool_.ConvTables, editor.Manager());
  editor.Manager().SetCurrentChannel(core_.Channel());
  if (live_) SetLiveMeasurement(false);
  if (runEditor(editor) == QDialog::Accepted) {
    CopyConvTables(editor.Manager(), tool_.ConvTables);
    core_.FormulaDown = true;
    core_.SetFormulaUse(true);
    core_.UpdateConversionDisplay();
    tool_.ConvTables.SaveToFiles(true);
    ReportSave(form_.Core().Status, "", "Formula", "Changes are saved.", tool_.ConvTables.SaveFailures());
    SelectChannelRadio(core_.Channel());
  }
  restartAfterEditor();
}

void TMeasurementPage::actSCRenameExecute() {
  int channel = core_.Channel();
  if (channel >= 19) {
    // "PINs" stands for four channels: the first marked row's tells which.
    channel = 19;
    if (frame_) {
      QModelIndexList marked = frame_->Grid().selectionModel()->selectedRows();
      std::sort(marked.begin(), marked.end(),
                [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
      for (const QModelIndex& index : marked)
        if (const int c = channelOfRow(index.row()); c >= 0) {
          channel = c;
          break;
        }
    }
  }
  TQDekSignal* signal = tool_.Scope.Signals.FindByChannel(channel);
  if (!signal) return;
  TfrmRenameSignal rename(this);
  rename.aeName->setText(Q(signal->ChannelName));
  if (runEditor(rename) == QDialog::Accepted) {
    signal->ChannelName = rename.aeName->text().toStdString();
    // The list's own entry: the name is recorded for the current node.
    tool_.Scope.AddSignal(std::unique_ptr<TQDekSignal>(signal));
    saveScope(false);
    RefreshScopeGrid(false);
  }
  applyGridSelection();
}

// ---------------------------------------------------------------- scope data and DBC

bool TMeasurementPage::ExportScopeData() {
  TnxScope* scope = frame_ ? &frame_->Core() : nullptr;
  if (!scope || scope->AllItemData().empty()) {
    MessageDlg(kTextScopeEmpty, mtWarning, {mbOK});
    return false;
  }
  // The export reads a fixed window of what was recorded.
  TPinSignalSet* pins = scope->PinSet();
  const bool online = pins && pins->OnlineMode;
  if (online) pins->SetOnlineMode(false);
  // The viewer's one converter: its options carry over from one export to the next.
  std::shared_ptr<TRecordingConverter> shared = ViewerConverter();
  TRecordingConverter local;
  const bool written = RunScopeExport(*frame_, shared ? *shared : local, window(), form_.Core().Folders.Log);
  if (online) pins->SetOnlineMode(true);
  return written;
}

void TMeasurementPage::actExportExecute() {
  pages_.TakeValues();
  dbc_.FDbcFolder = form_.Core().Config.DbcFileDir;
  dbc_.Export();
  form_.Core().Config.DbcFileDir = dbc_.FDbcFolder;
  pages_.ShowValues();
  form_.RefreshFromCore();
}

void TMeasurementPage::actImportExecute() {
  const std::string folder = form_.Core().Config.DbcFileDir;
  std::string file;
  if (ChooseDbcFile) {
    file = ChooseDbcFile(folder);
  } else {
    file = ChooseFile({.Filter = "CAN DBC Files (*.dbc)|*.dbc", .Folder = folder, .Save = false}, window());
  }
  if (file.empty()) return;
  pages_.TakeValues();
  if (!dbc_.Import(file)) return;
  form_.Core().Config.DbcFileDir = dbc_.FDbcFolder;
  pages_.ShowValues();
  // The pins' functions are applied as a change of their own: the pages now
  // hold settings the module has not got, and Commit offers to send them.
  if (TParameterPage* digital = pages_.Page(pcDigital)) digital->Refresh();
  // A file of one module chooses that module: the node box, the node menu
  // and the status bar show it.
  if (pages_.OnNodeChanged) pages_.OnNodeChanged();
  if (QWidget* analog = form_.Page(pcAnalog))
    if (auto* units = analog->findChild<QComboBox*>("ecbADCUnits")) {
      const QSignalBlocker block(units);
      units->setCurrentIndex(tool_.ConvTables.AdcUnits == 1000 ? 1 : 0);
    }
  BuildTableMenu(true);
  if (dbc_.TablesTouched) SelectChannelRadio(dbc_.Number);
  RefreshScopeGrid(false);
}

// ---------------------------------------------------------------- wiring

TMeasurementPage* AttachMeasurementPage(TfrmMain& form, TParameterPages& pages) {
  QWidget* place = form.Page(pcMeasurement);
  auto* page = new TMeasurementPage(form, pages, place);
  auto* layout = qobject_cast<QVBoxLayout*>(place->layout());
  if (layout) {
    layout->insertWidget(0, page);
    layout->setStretchFactor(form.ScopePlace(), 1);
  } else {
    place->layout()->addWidget(page);
  }
  // Export and import belong to the pages of channel settings; live
  // measurement runs while the Measurement page is shown.
  auto follow = [&form, &pages, page] {
    QWidget* current = form.apcMain->currentWidget();
    const bool measurement = current == form.Page(pcMeasurement);
    const bool settings = measurement || current == form.Page(pcAnalog) || current == form.Page(pcDigital);
    if (measurement && !page->Core().PageActive) {
      page->Core().PageActive = true;
      page->EnterLiveMeasurement();
      page->SelectChannelRadio(page->Core().Channel());
    } else if (!measurement && page->Core().PageActive) {
      page->Core().PageActive = false;
      if (pages.Tool().FLiveMeasurement) page->SetLiveMeasurement(false);
      page->Core().SelectChannelTag(ChannelButtonTag(page->Core().Channel()));
      pages.Tool().RebuildScope();
    }
    // The page's live measurement, once left, no longer holds Import back.
    page->actExport->setEnabled(settings);
    page->actImport->setEnabled(settings && !page->Core().PageActive);
  };
  QObject::connect(form.apcMain, &QTabWidget::currentChanged, page, follow);
  follow();
  return page;
}

}  // namespace qdek::moduletool
