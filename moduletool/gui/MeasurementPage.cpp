#include "moduletool/gui/MeasurementPage.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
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

}  // namespace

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
  tool_.ConvTables.OnChange = [this] { refreshScopeGrid(); };

  dbc_.FDbcFolder = form.Core().Config.DbcFileDir;
  dbc_.ScopeIniFile = form.Core().Folders.Ini + "scope.ini";
  dbc_.AskYesNo = [](const std::string& text) { return MessageDlg(text, mtConfirmation, {mbYes, mbNo}) == mrYes; };
  dbc_.ShowWarning = [](const std::string& text) { MessageDlg(text, mtWarning, {mbOK}); };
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
  if (frame_) frame_->OnActionsUpdated = nullptr;
  tool_.OnClearScope = nullptr;
  tool_.OnScopeSetBuilt = nullptr;
  tool_.ConvTables.OnChange = nullptr;
  if (frame_) frame_->Core().ClearScope();
  frame_ = nullptr;
  // The scope channels hold the viewer's live channels: they go first, with
  // "scope.ini" written as they are.
  if (!tool_.Scope.FileName.empty()) {
    tool_.Scope.SaveToFile("", false);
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
  };
  for (const ButtonGroup& g : kGroups) {
    auto* box = new QGroupBox(g.caption, this);
    box->setObjectName(g.name);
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
  actSaveScopeData = action("actSaveScopeData", "Save", "Save oscilloscope data");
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
  atbMeasurement->addSeparator();
  atbMeasurement->addAction(actSaveScopeData);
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

  for (int tag = 1; tag <= 20; ++tag) {
    if (!Radio(tag)) continue;
    auto* menu = new QMenu(Radio(tag));
    menu->addAction(actScopeAdd);
    menu->addAction(actScopeDel);
    menu->addAction(actAllAdd);
    menu->addAction(actAllDel);
    Radio(tag)->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(Radio(tag), &QWidget::customContextMenuRequested, this,
            [menu, tag, this](const QPoint& p) { menu->popup(Radio(tag)->mapToGlobal(p)); });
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
  connect(actSaveScopeData, &QAction::triggered, this, [this] { ExportScopeData(); });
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
      frame_->Action("actOpen")->setEnabled(!running);
      if (QAction* save = frame_->Action("actExport"); save && running) save->setEnabled(false);
      HideFrameActions(*frame_);
    };
    adaptFrameActions();
    // A double click on a row's name or beyond renames its channel.
    connect(&frame_->Grid(), &QTableWidget::cellDoubleClicked, this, [this](int row, int column) {
      if (row < 0 || column < 3) return;
      emit frame_->Grid().cellClicked(row, column);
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
  // and removes them all, besides the frame's selection and show commands.
  QTableWidget& grid = frame_->Grid();
  const QList<QAction*> own = grid.actions();
  grid.insertAction(own.isEmpty() ? nullptr : own.front(), actSCDel);
  grid.insertAction(own.isEmpty() ? nullptr : own.front(), actSCRename);
  grid.addAction(actAllAdd);
  grid.addAction(actAllDel);
  auto* separator = new QAction(this);
  separator->setSeparator(true);
  grid.addAction(separator);
  grid.addAction(actSCNotUse);
}

void TMeasurementPage::actSCDelExecute() {
  if (!frame_) return;
  const int before = frame_->Grid().rowCount();
  frame_->Action("actRemovePin")->trigger();
  if (frame_->Grid().rowCount() == before) return;
  frame_->Grid().clearSelection();
  refreshScopeGrid();
  // The scope channels whose rows went go from the tool's list too; rows of
  // an opened file stand for none of them.
  if (form_.ScopeShowsFile) {
    if (frame_->Grid().rowCount() > 0) frame_->Grid().selectRow(0);
    return;
  }
  TPinSignalSet* pins = frame_->Core().PinSet();
  auto shown = [pins](const TQDekSignal& s) {
    for (int i = 0; pins && i < pins->GetCount(); ++i) {
      const TPinChannel* pin = pins->GetSignal(i);
      if (pin && pin->LiveChannel && pin->LiveChannel == dynamic_cast<TPinChannelLive*>(s.LiveChannel.get()))
        return true;
    }
    return false;
  };
  for (int i = tool_.Scope.Signals.Count() - 1; i >= 0; --i)
    if (!shown(*tool_.Scope.Signals.GetItem(i))) tool_.Scope.RemoveSignal(tool_.Scope.Signals.GetItem(i)->ChannelIndex);
  // The first row left and its channel are chosen, as a click on it would.
  if (frame_->Grid().rowCount() > 0) {
    frame_->Grid().selectRow(0);
    gridRowChosen(0);
  }
  showState();
}

// ---------------------------------------------------------------- state

void TMeasurementPage::showState() {
  const int channel = core_.Channel();
  const int tag = ChannelButtonTag(channel);
  for (int t = 1; t <= 20; ++t) {
    QRadioButton* radio = Radio(t);
    if (!radio) continue;
    const QSignalBlocker block(radio);
    radio->setChecked(t == tag);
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
}

void TMeasurementPage::actFormulaExecute(bool down) {
  core_.ToggleFormula(down);
  conversionChanged();
  refreshScopeGrid();
  showState();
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
  tool_.Scope.SaveToFile("", false);
  refreshScopeGrid();
  actSCNotUseExecute();
}

void TMeasurementPage::actSCNotUseExecute() {
  core_.NotUse();
  conversionChanged();
  refreshScopeGrid();
  showState();
}

// ---------------------------------------------------------------- scope channels

void TMeasurementPage::actScopeAddExecute() {
  if (!core_.ScopeAdd()) return;
  tool_.RebuildScope();
  showState();
}

void TMeasurementPage::actScopeDelExecute() {
  core_.ScopeDel();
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
  refreshScopeGrid();
  if (live_) setScopeOnline(true);
}

void TMeasurementPage::refreshScopeGrid() {
  if (!frame_) return;
  QTableWidget& grid = frame_->Grid();
  for (int row = 0; row < grid.rowCount(); ++row) {
    TPinChannel* channel = pinOfRow(row);
    if (!channel || !channel->LiveChannel) continue;
    for (int i = 0; i < tool_.Scope.Signals.Count(); ++i) {
      TQDekSignal* s = tool_.Scope.Signals.GetItem(i);
      if (dynamic_cast<TPinChannelLive*>(s->LiveChannel.get()) != channel->LiveChannel) continue;
      s->SetItemUnits(tool_.ConvTables.GetChannelUnits(s->ChannelIndex));
      // The scope's channel names the units wherever the frame shows them:
      // its grid and its curve's axis title.
      channel->Units = s->ItemUnits();
      if (TScopeCustomData* d = frame_->Core().FindItemData(channel); d && d->OutputPin)
        d->OutputPin->SetItemUnits(channel->Units);
      if (QTableWidgetItem* units = grid.item(row, 4)) units->setText(Q(s->ItemUnits()));
      if (QTableWidgetItem* name = grid.item(row, 3)) {
        const std::string text = s->ItemLabel() + (s->ChannelName.empty() ? "" : "  " + s->ChannelName);
        name->setText(Q(text));
      }
      frame_->Core().SetItemVisible(channel, s->Active);
    }
  }
}

// ---------------------------------------------------------------- live measurement

void TMeasurementPage::SetLiveMeasurement(bool on) {
  live_ = on;
  tool_.SetLiveMeasurement(on);
  liveShown(on);
}

void TMeasurementPage::liveShown(bool on) {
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
    refreshScopeGrid();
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
  co_yield 0;
  // Without a known hardware version the counts cannot be scaled.
  bool known = false;
  co_await pages_.HardwareVersionSteps(pcMeasurement, known);
  if (!known) co_return;
  live_ = true;
  co_await tool_.LiveMeasurementSteps(true);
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
  TPinChannel* channel = pinOfRow(row);
  if (!channel || !channel->LiveChannel) return;
  for (int i = 0; i < tool_.Scope.Signals.Count(); ++i) {
    TQDekSignal* s = tool_.Scope.Signals.GetItem(i);
    if (dynamic_cast<TPinChannelLive*>(s->LiveChannel.get()) == channel->LiveChannel) {
      SelectChannelRadio(s->ChannelIndex);
      return;
    }
  }
}

// ---------------------------------------------------------------- editors

int TMeasurementPage::runEditor(QDialog& editor) { return RunEditor ? RunEditor(editor) : editor.exec(); }

void TMeasurementPage::restartAfterEditor() {
  if (core_.PageActive) SetLiveMeasurement(true);
}

void TMeasurementPage::actConvTableEditExecute() {
  TfrmEditConvTable editor(this);
  CopyConvTables(tool_.ConvTables, editor.Manager());
  editor.FillTableList();
  editor.Manager().EditTable = tool_.ConvTables.GetChannelTableName(-1, core_.Channel());
  const bool wasLive = live_;
  if (wasLive) SetLiveMeasurement(false);
  if (runEditor(editor) == QDialog::Accepted) {
    CopyConvTables(editor.Manager(), tool_.ConvTables);
    tool_.ConvTables.SaveToFiles(true);
    BuildTableMenu(true);
    form_.Core().Status.AddStatusMessage("", "Conversion Tables", smDone, "Changes are saved.");
    SelectChannelRadio(core_.Channel());
  }
  if (wasLive) restartAfterEditor();
}

void TMeasurementPage::actFormulaEditExecute() {
  TfrmEditFormula editor(this);
  CopyConvTables(tool_.ConvTables, editor.Manager());
  editor.Manager().SetCurrentChannel(core_.Channel());
  const bool wasLive = live_;
  if (wasLive) SetLiveMeasurement(false);
  if (runEditor(editor) == QDialog::Accepted) {
    CopyConvTables(editor.Manager(), tool_.ConvTables);
    core_.FormulaDown = true;
    core_.SetFormulaUse(true);
    core_.UpdateConversionDisplay();
    tool_.ConvTables.SaveToFiles(true);
    form_.Core().Status.AddStatusMessage("", "Formula", smDone, "Changes are saved.");
    SelectChannelRadio(core_.Channel());
  }
  if (wasLive) restartAfterEditor();
}

void TMeasurementPage::actSCRenameExecute() {
  int channel = core_.Channel();
  if (channel >= 19) {
    channel = 19;
    if (frame_)
      for (QTableWidgetItem* item : frame_->Grid().selectedItems()) {
        TPinChannel* pin = pinOfRow(item->row());
        for (int i = 0; pin && i < tool_.Scope.Signals.Count(); ++i) {
          TQDekSignal* s = tool_.Scope.Signals.GetItem(i);
          if (pin->LiveChannel && dynamic_cast<TPinChannelLive*>(s->LiveChannel.get()) == pin->LiveChannel &&
              s->ChannelIndex >= 19) {
            channel = s->ChannelIndex;
            break;
          }
        }
        if (channel != 19) break;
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
    tool_.Scope.SaveToFile("", false);
    refreshScopeGrid();
  }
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
  refreshScopeGrid();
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
