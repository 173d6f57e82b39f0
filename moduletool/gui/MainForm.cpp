#include "moduletool/gui/MainForm.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDesktopServices>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <QSplitter>
#include <QStatusBar>
#include <QStyledItemDelegate>
#include <QTabWidget>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>
#include <QWindow>
#include <algorithm>

#include "moduletool/ScopeData.h"
#include "moduletool/gui/FormHelpers.h"
#include "moduletool/gui/MeasurementPage.h"
#include "moduletool/gui/ModulePagesHost.h"
#include "moduletool/gui/StatusMessageGrid.h"
#include "moduletool/gui/untInit.h"
#include "platform/Files.h"
#include "platform/FixedFormats.h"
#include "platform/MessageDialogs.h"
#include "viewer/gui/CFormNXGlobal.h"
#if __has_include("viewer/gui/CFrameNXScope.h")
#include "tools/gui/CScopeFramePanels.h"
#include "tools/gui/ScopeToolsWiring.h"
#include "viewer/gui/CFrameNXScope.h"
#define QDEK_EMBEDDED_SCOPE 1
#endif
#include "foundation/CUnitNXUtils.h"
#include "foundation/gui/CUnitNXCommonDialog.h"
#include "foundation/gui/CUnitNXFileChoice.h"
#include "tools/CUnitNXRecordingConverter.h"
#include "tools/CUnitNXScopeExport.h"
#include "tools/gui/CFormNXStatistic.h"
#include "tools/gui/CUnitNXConverterWindows.h"

using namespace qdek::moduletool;

namespace {

struct PageRow {
  int code;
  const char* name;
  const char* caption;
};
// In the order of the page control's tabs.
constexpr PageRow kPages[] = {
    {pcGeneral, "etsDevice", "General"},
    {pcMeasurement, "etsMeasurement", "Measurement"},
    {pcAnalog, "etsAnalog", "Analog Channels"},
    {pcDigital, "etsDigital", "Digital Channels"},
    {pcCalibration, "etsCalibration", "Calibration"},
    {pcReprogramming, "etsReprogramming", "Reprogramming"},
    {pcManufacturer, "etsManufacturer", "Manufacturer"},
};

// A drop-down list draws an item's text only up to its first tab; the node
// items ("2\t\t\t\t   (S.N. 0x0001A2B4)") show in full, as in the node menu.
class TTabFreeItems : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  QString displayText(const QVariant& value, const QLocale& locale) const override {
    return QStyledItemDelegate::displayText(value, locale).remove(QChar('\t'));
  }
};

QColor statusColor(TColor c) { return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); }

}  // namespace

TfrmMain::TfrmMain(TMainFormCore::TOptions options, QWidget* parent) : QMainWindow(parent), core_(std::move(options)) {
  setObjectName("frmMain");
  // The owner of the progress windows of long operations (a recording's
  // indexing), whether or not the program is active when they start.
  SetApplicationMainWindow(this);
  setMinimumSize(800, 560);
  resize(1180, 780);
  // A bit-rate scan the safety timer starts runs as "Baud Rate Scan" does.
  core_.OnScanSteps = [this](TSteps steps) { runInterfaceSteps(std::move(steps), false); };
  // 1. The tool's look for every viewer form from now on; the tool bar's
  // selected colour highlights the grids.
  if (frmGlobal) {
    frmGlobal->ThemeHook = [](QWidget* form) { ApplyLook(form); };
    frmGlobal->Core().HighlightColor = FromQColor(qdeklook::kSelected);
  }

  // 2. to 6. The form.
  auto* central = new QWidget(this);
  auto* outer = new QVBoxLayout(central);
  outer->setContentsMargins(2, 2, 2, 2);
  splitter_ = new QSplitter(Qt::Vertical, central);
  splitter_->setObjectName("esStatusMesagePosition");
  outer->addWidget(splitter_);
  apcMain = new QTabWidget(splitter_);
  apcMain->setObjectName("apcMain");
  for (const PageRow& row : kPages) {
    QWidget* page = row.code == pcGeneral ? buildGeneralPage() : new QWidget;
    page->setObjectName(row.name);
    if (!page->layout()) new QVBoxLayout(page);
    pages_[static_cast<size_t>(row.code)] = page;
    apcMain->addTab(page, row.caption);
  }
  scopePlace_ = new QWidget(Page(pcMeasurement));
  scopePlace_->setObjectName("nxFrameScope1Place");
  new QVBoxLayout(scopePlace_);
  scopePlace_->layout()->setContentsMargins(0, 0, 0, 0);
  Page(pcMeasurement)->layout()->addWidget(scopePlace_);
  etsInterface = new QWidget;
  etsInterface->setObjectName("etsInterface");
  new QVBoxLayout(etsInterface);
  apcMain->addTab(etsInterface, "Interface");
  apcMain->setTabVisible(apcMain->count() - 1, false);

  pStatusMessages = new QWidget(splitter_);
  pStatusMessages->setObjectName("pStatusMessages");
  auto* statusLayout = new QVBoxLayout(pStatusMessages);
  statusLayout->setContentsMargins(0, 0, 0, 0);
  asgStatusMessages = new TStatusMessageGrid(core_.Status, pStatusMessages);
  statusLayout->addWidget(asgStatusMessages);
  splitter_->setStretchFactor(0, 3);
  splitter_->setStretchFactor(1, 1);
  setCentralWidget(central);
  buildToolBar();
  buildStatusBar();

  tmrSafetyDelay = new QTimer(this);
  tmrSafetyDelay->setObjectName("tmrSafetyDelay");
  tmrSafetyDelay->setSingleShot(true);
  connect(tmrSafetyDelay, &QTimer::timeout, this, &TfrmMain::tmrSafetyDelayTimer);
  tmrCheckDevices = new QTimer(this);
  tmrCheckDevices->setObjectName("tmrCheckDevices");
  tmrCheckDevices->setInterval(1000);
  connect(tmrCheckDevices, &QTimer::timeout, this, &TfrmMain::tmrCheckDevicesTimer);
  // The library's timers deliver trace batches on this thread.
  tmrPump = new QTimer(this);
  tmrPump->setInterval(10);
  connect(tmrPump, &QTimer::timeout, this, [this] { core_.Pump(); });

  // 7. to 24. The cores, the INI files, the adapters and the first check.
  core_.Create();
  if (core_.Tool)
    core_.Tool->OnHourglass = [](bool on) {
      if (on)
        QApplication::setOverrideCursor(Qt::WaitCursor);
      else
        QApplication::restoreOverrideCursor();
    };
  asgStatusMessages->LogFolder = core_.Folders.Log;
  fillTree();
  showBitRate();
  restoreWindowPlace();

  // 26. The embedded scope frame over the viewer state form's readers. It
  // gets no relays: the tool drives it itself.
#ifdef QDEK_EMBEDDED_SCOPE
  if (frmGlobal) {
    TnxGlobal& g = frmGlobal->Core();
    AddSensorColumn(ScopeColumns);
    auto* frame =
        new TnxFrameScope({g.MDFReader.get(), g.YVDReader.get(), g.CCSReader.get(), g.PinReader.get()}, scopePlace_);
    frame->setObjectName("nxFrameScope1");
    // Live channels have a current value: the item grid may show it.
    frame->LiveValueColumns = true;
    frame->ApplyColumnTable();
    scopePlace_->layout()->addWidget(frame);
    frmGlobal->UnregisterScope(frame);
    frame->Core().AttachEmptySets();
    WireScopeFramePanels(*frame);
    WireScopeStatistics(*frame);
    // The map's route menu exports a recording's GPS route. The scope's data
    // are saved from the Measurement page's Save, so the frame offers no
    // "Export" of its own.
    WireScopeExport(*frame, std::static_pointer_cast<TRecordingConverter>(g.Converter), this, core_.Folders.Log);
    frame->OnExport = nullptr;
    WireScopeTools(*frame);
    nxFrameScope1 = frame;
    // The frame's open action opens through the main window.
    QAction* open = frame->Action("actOpen");
    QObject::disconnect(open, &QAction::triggered, frame, nullptr);
    connect(open, &QAction::triggered, this, [this] { OpenScopeData(); });
  }
#endif
  // The box opens in the log folder with the export's five kinds; a
  // recording or an MDF file named .mdf opens when its name is typed.
  ChooseScopeDataFile = [this] {
    return ChooseFile({.Title = "Open", .Filter = kScopeExportFilter, .Folder = core_.Folders.Log, .Save = false},
                      this);
  };

  // 27. to 29.
  if (frmGlobal)
    frmGlobal->ApplyColorSchema(this);
  else
    ApplyLook(this);
  tmrPump->start();
  pageSet_ = AttachModulePages(*this);
  // The parameter pages and the Measurement page joined the window after its
  // look was applied: they take it as well.
  for (const PageRow& row : kPages) ApplyLook(Page(row.code));
  RefreshFromCore();
  createdWidth_ = width();
#ifdef QDEK_EMBEDDED_SCOPE
  if (auto* frame = qobject_cast<TnxFrameScope*>(nxFrameScope1))
    createdLeftWidth_ = frame->PanelHost().Layout().LeftWidth();
#endif
  // On the Measurement page a move of the status list's splitter gives the
  // window its least height, unless it is maximised. The status list keeps
  // its own least height there: squeezed out of the window, it would stay
  // out, since every move of its splitter shrinks the window again.
  splitter_->setCollapsible(1, false);
  connect(splitter_, &QSplitter::splitterMoved, this, [this] {
    if (apcMain->currentWidget() == Page(pcMeasurement) && !isMaximized())
      resize(width(), std::max(minimumHeight(), minimumSizeHint().height()));
  });
  // The page shown now, not the one the signal names: a page's entry may
  // already have sent the window to another page (General, Manufacturer).
  connect(apcMain, &QTabWidget::currentChanged, this, [this](int) {
    core_.ActivePageIndex = apcMain->currentIndex();
    for (const PageRow& row : kPages)
      if (Page(row.code) == apcMain->currentWidget() && core_.Tool) core_.Tool->SetPage(row.code);
  });
}

bool TfrmMain::OpenScopeData() {
  const std::string file = ChooseScopeDataFile ? ChooseScopeDataFile() : std::string();
  if (file.empty()) return false;
  const bool shown = LoadScopeData(file);
  ScopeShowsFile = true;
  if (OnScopeFileOpened) OnScopeFileOpened();
  return shown;
}

bool TfrmMain::LoadScopeData(const std::string& fileName) {
#ifdef QDEK_EMBEDDED_SCOPE
  auto* frame = qobject_cast<TnxFrameScope*>(nxFrameScope1);
  if (!frame) return false;
  std::string error;
  // Where the file box was, the chart is painted again before the file is read.
  frame->ChartWidget().repaint();
  QApplication::setOverrideCursor(Qt::WaitCursor);
  // Pins of an earlier import leave with whatever the scope showed.
  frame->Pins().SetRecordingMode(true);
  const std::string ext = LowerCase(ExtractFileExt(fileName));
  bool shown = false;
  const bool imported = ext == ".csv" || ext == ".mat";
  std::string importWarnings;
  shown = imported ? ImportScopeFile(*frame, fileName, error, importWarnings)
                   : qdek::moduletool::LoadScopeData(frame->Core(), fileName, error);
  frame->RebuildRecordingTabs();
  // The recording's events and fault codes, the MDF file's events.
  if (shown && !imported) frame->BuildMarkerLines();
  // The map, statistics, histogram and track overlay shown follow the new
  // file; an imported one, which the scope holds in place of the recording
  // shown before, closes them.
  if (shown || imported) frame->RecordingTabChanged();
  QApplication::restoreOverrideCursor();
  // An import that stopped at a row it could not read shows the rows before
  // it, and says why it stopped.
  if (!shown || (imported && !error.empty())) MessageDlg(error, mtError, TMsgDlgButtons{mbOK});
  // What the reader or the import warned of while the file opened (a
  // partial import, as a rule) reaches the user too.
  const std::string& warnings = imported ? importWarnings : frame->Core().OpenWarnings();
  if (shown && !warnings.empty()) MessageDlg(warnings, mtWarning, TMsgDlgButtons{mbOK});
  // And again where a message box was.
  frame->ChartWidget().update();
  return shown;
#else
  (void)fileName;
  return false;
#endif
}

#ifdef QDEK_EMBEDDED_SCOPE
bool TfrmMain::ImportScopeFile(TnxFrameScope& frame, const std::string& fileName, std::string& error,
                               std::string& warnings) {
  // The recording or MDF file shown before goes with what the scope showed.
  qdek::moduletool::ClearScopeForFile(frame.Core());
  frame.Pins().AddImportedFile(fileName);
  frame.Pins().SetRecordingMode(false);
  std::shared_ptr<TRecordingConverter> shared =
      frmGlobal ? std::static_pointer_cast<TRecordingConverter>(frmGlobal->Core().Converter) : nullptr;
  TRecordingConverter local;
  TRecordingConverter& converter = shared ? *shared : local;
  TFrameConverterScope scope(frame);
  bool imported = false;
  TnxMessageCapture reports;
  try {
    imported = converter.ImportFiles(scope);
  } catch (const std::exception& e) {
    error = e.what();
  }
  if (frame.Pins().Count() > 0) {
    warnings = reports.Text();
    return true;
  }
  // Nothing came of the file: the scope goes back to what it was made for.
  frame.Pins().SetRecordingMode(true);
  frame.FillItemGrid();
  frame.UpdateActions();
  // A file the import refused is reported with the reason the import gave.
  if (error.empty() && !imported) error = reports.Text();
  if (error.empty())
    error = imported ? "The file \"" + ExtractFileName(fileName) + "\" holds no signal the scope can show."
                     : "The file \"" + ExtractFileName(fileName) + "\" cannot be read.";
  return false;
}
#endif

TfrmMain::~TfrmMain() {
  // A run cut off by the window's end leaves no hourglass behind.
  if (core_.Tool && core_.Tool->FHourglass) {
    core_.Tool->FHourglass = false;
    QApplication::restoreOverrideCursor();
  }
  tmrSafetyDelay->stop();
  tmrCheckDevices->stop();
  tmrPump->stop();
  storeWindowPlace();
  core_.ActivePageIndex = apcMain->currentIndex();
  // A window never shown has no panel height of its own: the stored one stays.
  if (shown_) core_.Config.MsgPanelHeight = pStatusMessages->height();
  DetachModulePages(*this, pageSet_);
  core_.Destroy();
  // The grid shows the core's list, which goes with this object.
  delete asgStatusMessages;
  asgStatusMessages = nullptr;
}

QWidget* TfrmMain::Page(int pageCode) const {
  return pageCode >= 1 && pageCode <= 7 ? pages_[static_cast<size_t>(pageCode)] : nullptr;
}

QWidget* TfrmMain::buildGeneralPage() {
  auto* page = new QWidget;
  auto* layout = new QHBoxLayout(page);
  auto* group = new QGroupBox(" Interface ", page);
  group->setObjectName("egbInterface");
  auto* g = new QHBoxLayout(group);
  twDevFilter = new QTreeWidget(group);
  twDevFilter->setObjectName("twDevFilter");
  twDevFilter->setHeaderHidden(true);
  twDevFilter->setMinimumWidth(220);
  g->addWidget(twDevFilter, 1);
  auto* side = new QVBoxLayout;
  imgDevice = new QLabel(group);
  imgDevice->setObjectName("imgDevice");
  imgDevice->setFixedSize(160, 120);
  imgDevice->setScaledContents(true);
  side->addWidget(imgDevice);
  auto* rateRow = new QHBoxLayout;
  rateRow->addWidget(new QLabel("Baud rate", group));
  ecbBitRate = new TDropDownComboBox(group);
  ecbBitRate->setObjectName("ecbBitRate");
  for (const char* item : kBitRateItems) ecbBitRate->addItem(item);
  ecbBitRate->setCurrentIndex(1);
  rateRow->addWidget(ecbBitRate);
  side->addLayout(rateRow);
  auto* nodeRow = new QHBoxLayout;
  auto* nodeLabel = new QLabel("Node", group);
  nodeLabel->setObjectName("lNodeID");
  nodeRow->addWidget(nodeLabel);
  ecbNodeID = new TDropDownComboBox(group);
  ecbNodeID->setObjectName("ecbNodeID");
  ecbNodeID->addItem("1");
  // The scan's items ("2   (S.N. 0x0001A2B4)") are read in full.
  ecbNodeID->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  ecbNodeID->setItemDelegate(new TTabFreeItems(ecbNodeID));
  nodeRow->addWidget(ecbNodeID, 1);
  side->addLayout(nodeRow);
  btnManualSpeedScan = new QPushButton("Baud Rate Scan", group);
  btnManualSpeedScan->setObjectName("btnManualSpeedScan");
  btnManualSpeedScan->setVisible(false);
  side->addWidget(btnManualSpeedScan);
  side->addStretch();
  g->addLayout(side);
  layout->addWidget(group);

  // A node is chosen by selecting it or by Enter; a double click only
  // selects (and opens or closes an adapter's node).
  connect(twDevFilter, &QTreeWidget::itemSelectionChanged, this, &TfrmMain::twDevFilterChange);
  twDevFilter->installEventFilter(this);
  connect(btnManualSpeedScan, &QPushButton::clicked, this,
          [this] { runInterfaceSteps(core_.ManualSpeedScanSteps(), true); });
  connect(ecbBitRate, &QComboBox::currentTextChanged, this, [this](const QString& text) {
    core_.BitRateText = text.toStdString();
    if (core_.Tool) core_.Tool->Pages.BitRateText = core_.BitRateText;
  });
  return page;
}

void TfrmMain::buildToolBar() {
  auto* bar = addToolBar("Main");
  bar->setObjectName("atbMain");
  bar->setMovable(false);
  actLoad = bar->addAction(" Load  ");
  actLoad->setObjectName("actLoad");
  actCommit = bar->addAction("Commit");
  actCommit->setObjectName("actCommit");
  actCommit->setToolTip("Commit Q-Dek parameters");
  actDefault = bar->addAction("Default");
  actDefault->setObjectName("actDefault");
  actInterface = new QAction("Interface", this);
  actInterface->setObjectName("actInterface");
  connect(actInterface, &QAction::triggered, this, [this] {
    if (interfaceRunning_) return;
    runInterfaceSteps(core_.InterfaceActionSteps(), true);
  });
  actHelp = bar->addAction("Help");
  actHelp->setObjectName("actHelp");
  actHelp->setToolTip("Show documentation");
  connect(actHelp, &QAction::triggered, this, &TfrmMain::actHelpExecute);
  actInterface->setToolTip("Initialize selected interface");
  bar->addAction(actInterface);
  bar->addSeparator();
  actNode = new QAction("Node", this);
  actNode->setObjectName("actNode");
  actNode->setToolTip("Select Q-Dek node");
  apmNodes = new QMenu(this);
  apmNodes->setObjectName("apmNodes");
  actNode->setMenu(apmNodes);
  bar->addAction(actNode);
  if (auto* button = qobject_cast<QToolButton*>(bar->widgetForAction(actNode))) {
    button->setObjectName("tbNode");
    button->setPopupMode(QToolButton::InstantPopup);
  }
  connect(apmNodes, &QMenu::triggered, this, &TfrmMain::NodeMenuClick);
  RebuildNodeMenu();
}

namespace {
std::string withoutTabs(std::string text) {
  text.erase(std::remove(text.begin(), text.end(), '\t'), text.end());
  return text;
}
}  // namespace

void TfrmMain::actHelpExecute() {
  const std::string name = "Q-Dek Manual_V2.pdf";
  const std::string file = core_.Folders.Etc + name;
  if (FileExists(file) && QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(file)))) return;
  MessageDlg("File '" + name + "' do not exists in specified path.", mtInformation, {mbOK});
}

void TfrmMain::RebuildNodeMenu() {
  apmNodes->clear();
  const std::vector<std::string> items = core_.Tool ? core_.Tool->NodeItems : std::vector<std::string>{"1"};
  for (size_t i = 0; i < items.size(); ++i) {
    QAction* item = apmNodes->addAction(QString::fromStdString(withoutTabs(items[i])));
    item->setCheckable(true);
    item->setData(static_cast<int>(i));
    item->setChecked(i == 0);
  }
  if (core_.Tool && core_.Tool->NodeIndex >= 0 &&
      core_.Tool->NodeIndex < static_cast<int>(core_.Tool->NodeItems.size()))
    CheckNodeMenuItem(withoutTabs(core_.Tool->NodeItems[static_cast<size_t>(core_.Tool->NodeIndex)]));
}

void TfrmMain::NodeMenuClick(QAction* item) {
  if (!item || !core_.Tool) return;
  const std::string caption = item->text().toStdString();
  // The action toggled its own mark: whether it was checked is the node's state.
  const int index = item->data().toInt();
  if (index == core_.Tool->NodeIndex) {
    item->setChecked(true);
    return;
  }
  // The node stays while the node choice is closed (a calibration
  // measurement, a firmware run); the mark goes back to it.
  if (!actNode->isEnabled()) {
    item->setChecked(false);
    return;
  }
  const auto at = caption.rfind('(');
  const std::string key = at == std::string::npos ? caption : caption.substr(at + 1);
  for (int i = 0; i < ecbNodeID->count(); ++i)
    if (ecbNodeID->itemText(i).toStdString().find(key) != std::string::npos) {
      ecbNodeID->setCurrentIndex(i);
      if (OnNodeChosen) OnNodeChosen(i);
      break;
    }
  CheckNodeMenuItem(withoutTabs(ecbNodeID->currentText().toStdString()));
  RefreshFromCore();
}

bool TfrmMain::CheckNodeMenuItem(const std::string& text) {
  bool any = false;
  for (QAction* item : apmNodes->actions()) {
    if (item->data().toInt() < 0) continue;
    std::string caption = item->text().toStdString();
    caption.erase(std::remove(caption.begin(), caption.end(), '&'), caption.end());
    item->setIcon(QIcon());
    item->setChecked(caption == text);
    any = any || caption == text;
  }
  return any;
}

void TfrmMain::buildStatusBar() {
  QStatusBar* bar = statusBar();
  bar->setObjectName("sbMain");
  bar->setAutoFillBackground(true);
  const int widths[8] = {0, 70, 130, 90, 90, 180, 90, 90};
  for (int i = 1; i <= 7; ++i) {
    auto* label = new QLabel(bar);
    label->setObjectName(QString("sbPanel%1").arg(i));
    label->setMinimumWidth(widths[i]);
    label->setContentsMargins(4, 0, 4, 0);
    label->setStyleSheet("border-right: 1px solid #c0c0c0;");
    bar->addWidget(label, i == 5 ? 1 : 0);
    panels_[static_cast<size_t>(i)] = label;
  }
  pbProgress = new QProgressBar(bar);
  pbProgress->setObjectName("pbProgress");
  pbProgress->setMaximumWidth(160);
  pbProgress->setVisible(false);
  bar->addPermanentWidget(pbProgress);
}

void TfrmMain::fillTree() {
  twDevFilter->blockSignals(true);
  twDevFilter->clear();
  treeItems_.clear();
  for (const auto& node : core_.Tree) {
    QTreeWidgetItem* item = node.Parent < 0 ? new QTreeWidgetItem(twDevFilter)
                                            : new QTreeWidgetItem(treeItems_[static_cast<size_t>(node.Parent)]);
    item->setText(0, QString::fromStdString(node.Text));
    treeItems_.push_back(item);
  }
  if (core_.SelectedNode >= 0 && core_.SelectedNode < static_cast<int>(treeItems_.size())) {
    QTreeWidgetItem* item = treeItems_[static_cast<size_t>(core_.SelectedNode)];
    if (item->parent()) item->parent()->setExpanded(true);
    twDevFilter->setCurrentItem(item);
  }
  twDevFilter->blockSignals(false);
}

void TfrmMain::twDevFilterChange() {
  QTreeWidgetItem* current = twDevFilter->currentItem();
  const auto it = std::find(treeItems_.begin(), treeItems_.end(), current);
  if (it == treeItems_.end()) return;
  runInterfaceSteps(core_.SelectTreeNodeSteps(static_cast<int>(it - treeItems_.begin())));
}

void TfrmMain::runInterfaceSteps(TSteps steps, bool waitCursor) {
  if (steps.Done() || !pageSet_) {
    if (waitCursor) QApplication::setOverrideCursor(Qt::WaitCursor);
    steps.RunToEnd(core_.Tool ? core_.Tool->Sleep : nullptr);
    if (waitCursor) QApplication::restoreOverrideCursor();
    showBitRate();
    RefreshFromCore();
    return;
  }
  // The interface group and the action wait for the sequence; the window
  // answers meanwhile.
  interfaceRunning_ = true;
  if (waitCursor) QApplication::setOverrideCursor(Qt::WaitCursor);
  RefreshFromCore();
  pageSet_->RunSteps(showingSteps(std::move(steps)), [this, waitCursor] {
    interfaceRunning_ = false;
    if (waitCursor) QApplication::restoreOverrideCursor();
    showBitRate();
    RefreshFromCore();
  });
}

TSteps TfrmMain::showingSteps(TSteps steps) {
  for (int pause = 0; steps.Step(pause);) {
    // The progress bar follows every step (a bit-rate scan's rates).
    if (pause > 0)
      showStatusBar();
    else
      showProgress();
    co_yield pause;
  }
}

void TfrmMain::showBitRate() {
  // A rate the list does not offer leaves the combo without a choice.
  ecbBitRate->setCurrentIndex(ecbBitRate->findText(QString::fromStdString(core_.BitRateText)));
}

void TfrmMain::showStatusBar() {
  for (int i = 1; i <= 7; ++i)
    panels_[static_cast<size_t>(i)]->setText(QString::fromStdString(core_.StatusBar.Panels[static_cast<size_t>(i)]));
  QPalette p = statusBar()->palette();
  p.setColor(QPalette::Window, statusColor(core_.StatusBar.Color));
  statusBar()->setPalette(p);
  showProgress();
}

void TfrmMain::showProgress() {
  if (const auto* progress = core_.Tool ? &core_.Tool->Progress : nullptr) {
    // A bar that goes takes its last position out of sight.
    if (!progress->Visible()) pbProgress->setVisible(false);
    pbProgress->setMaximum(progress->Max());
    pbProgress->setValue(progress->Position());
    pbProgress->setVisible(progress->Visible());
  }
}

void TfrmMain::RefreshFromCore() {
  const std::string picture = core_.SelectedPicture();
  imgDevice->setVisible(!picture.empty());
  if (!picture.empty()) imgDevice->setPixmap(QPixmap(QString::fromStdString(picture)));
  showStatusBar();
  // A scan of the safety timer may have found the channel's rate.
  if (!interfaceRunning_ && ecbBitRate->currentText().toStdString() != core_.BitRateText) showBitRate();
  actInterface->setEnabled(core_.ActInterfaceEnabled && !interfaceRunning_);
  twDevFilter->parentWidget()->setEnabled(!interfaceRunning_);
  // While the modules switch to a new bit rate nothing on the General page
  // may change: the wait ends with the adapter opened at that rate.
  Page(pcGeneral)->setEnabled(!(core_.Tool && core_.Tool->FBitRateWait));
  // While a firmware image goes out nothing else may reach the module: the
  // pages, Load, the node choice and the status list's menu wait; during a
  // calibration measurement Load waits as well.
  const bool programming = core_.Tool && (core_.Tool->FProgramming || core_.Tool->FProgrammingSetup);
  const bool calibrating = core_.Tool && core_.Tool->FCalibrating;
  // Each check of the devices comes here: a tab is touched only when its
  // state changes, or the tab bar would repaint at every check.
  for (int i = 0; i < apcMain->count(); ++i)
    if (apcMain->widget(i) != apcMain->currentWidget() && apcMain->isTabEnabled(i) == programming)
      apcMain->setTabEnabled(i, !programming);
  asgStatusMessages->setContextMenuPolicy(programming ? Qt::NoContextMenu : Qt::CustomContextMenu);
  actLoad->setEnabled(core_.ActLoadEnabled && !programming && !calibrating);
  RefreshCommitAction();
  // A node chosen during a calibration measurement would read the pages
  // again and drop the samples taken.
  const bool nodes = (core_.ActNodeEnabled || (core_.Tool && core_.Tool->FMultiModule)) && !programming &&
                     !calibrating && !(core_.Tool && core_.Tool->FSequenceRunning);
  actNode->setEnabled(nodes);
  ecbNodeID->setEnabled(nodes);
  // With one module there is no node to choose; the General page's node
  // group follows the last ping.
  const bool multi = core_.Tool && core_.Tool->FMultiModule;
  ecbNodeID->setVisible(multi);
  if (auto* label = findChild<QLabel*>("lNodeID")) label->setVisible(multi);
  if (auto* network = Page(pcGeneral)->findChild<QGroupBox*>("egbNetwork"))
    network->setVisible(core_.Tool && core_.Tool->NetworkGroupVisible);
  btnManualSpeedScan->setVisible(core_.ManualSpeedScanVisible);
  std::string caption = core_.WindowCaption;
  if (core_.Tool && !core_.Tool->WindowCaption.empty()) caption = core_.Tool->WindowCaption;
  setWindowTitle(QString::fromStdString(Trim(caption)));
  syncTimers();
}

void TfrmMain::RefreshCommitAction() {
  // On the Reprogramming page Commit programs the image, or stops the run:
  // without either there is nothing it could do.
  const TModuleTool* tool = core_.Tool.get();
  const bool noImage = tool && tool->FPageCode == pcReprogramming && !tool->FProgramming && !tool->FProgrammingSetup &&
                       (!tool->FFirmwareImage || tool->FFirmwareImage->Empty());
  actCommit->setEnabled(core_.ActCommitEnabled && !noImage);
}

void TfrmMain::syncTimers() {
  if (core_.SafetyDelayEnabled) {
    if (!tmrSafetyDelay->isActive() || tmrSafetyDelay->interval() != core_.SafetyDelayInterval)
      tmrSafetyDelay->start(core_.SafetyDelayInterval);
  } else {
    tmrSafetyDelay->stop();
  }
  if (core_.CheckDevicesEnabled && !tmrCheckDevices->isActive()) tmrCheckDevices->start();
  if (!core_.CheckDevicesEnabled) tmrCheckDevices->stop();
}

void TfrmMain::tmrSafetyDelayTimer() {
  if (pageSet_)
    pageSet_->ExternalTick([this] { core_.SafetyDelayTick(true); });
  else
    core_.SafetyDelayTick(true);
  RefreshFromCore();
}

void TfrmMain::tmrCheckDevicesTimer() {
  // A check still stepping goes on by itself.
  if (core_.CheckDevicesBusy()) return;
  deviceCheckStep();
}

void TfrmMain::deviceCheckStep() {
  // One exchange at a time: the window answers between the steps.
  int pause = -1;
  const auto step = [&] { pause = core_.CheckDevicesStep(); };
  if (pageSet_)
    pageSet_->ExternalDeviceCheck(step);
  else
    step();
  RefreshFromCore();
  if (pause >= 0) QTimer::singleShot(pause, this, &TfrmMain::deviceCheckStep);
}

void TfrmMain::AppActivate() {
  if (TakeHandOver) {
    const std::string text = TakeHandOver();
    if (!text.empty()) LastHandOver = text;
  }
}

void TfrmMain::closeEvent(QCloseEvent* event) {
  // A page's sequence with the modules ends before the window asks to close.
  if (pageSet_) pageSet_->FinishSteps();
  const bool allowed = core_.CloseQuery();
  RefreshFromCore();
  if (!allowed) {
    event->ignore();
    return;
  }
  event->accept();
}

bool TfrmMain::eventFilter(QObject* watched, QEvent* event) {
  if (watched == twDevFilter && event->type() == QEvent::KeyRelease) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter)
      runInterfaceSteps(core_.InitSelectedInterfaceSteps(interfaceReady_));
  }
  return QMainWindow::eventFilter(watched, event);
}

void TfrmMain::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  if (!shown_) {
    restoreStatusPanelHeight();
    // The data column takes what the window's first size leaves.
    asgStatusMessages->RestoreColumnWidths();
  }
  shown_ = true;
}

void TfrmMain::restoreStatusPanelHeight() {
  // Only once the window is laid out does the splitter know its own height:
  // sizes given before are scaled to it, and the panel came back smaller at
  // every start. The pages keep at least their smallest height.
  const int stored = core_.Config.MsgPanelHeight;
  if (stored <= 0) return;
  const QList<int> sizes = splitter_->sizes();
  if (sizes.size() != 2) return;
  const int room = sizes[0] + sizes[1];
  const int panel = std::max(0, std::min(stored, room - apcMain->minimumSizeHint().height()));
  splitter_->setSizes({room - panel, panel});
}

void TfrmMain::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
  if (core_.FCreating || core_.FTraceProbe || !asgStatusMessages) return;
    // Maximised during live measurement, wider than at its creation: the
    // scope's left panel takes its width of then again.
#ifdef QDEK_EMBEDDED_SCOPE
  if (core_.Tool && core_.Tool->FLiveMeasurement && isMaximized() && event->size().width() > createdWidth_)
    if (auto* frame = qobject_cast<TnxFrameScope*>(nxFrameScope1)) frame->SetLeftPanelWidth(createdLeftWidth_);
#endif
  // A maximised window narrower than the columns gets the columns back.
  int columns = 0;
  for (int c = 0; c < asgStatusMessages->columnCount(); ++c) columns += asgStatusMessages->columnWidth(c);
  if (isMaximized() && columns > createdWidth_) asgStatusMessages->RestoreColumnWidths();
}

void TfrmMain::storeWindowPlace() {
  QScreen* shownOn = windowHandle() && windowHandle()->screen() ? windowHandle()->screen() : screen();
  const auto screens = QGuiApplication::screens();
  const int monitor = shownOn ? static_cast<int>(screens.indexOf(shownOn)) : 0;
  core_.Config.MonitorIndex = std::max(0, monitor);
  int left = x(), top = y();
  if (left < 1 && top < 1) {
    // A window left in the corner (or maximised) opens centred next time:
    // the place that centres the window at its least size.
    const QRect area = shownOn ? shownOn->geometry() : QRect(0, 0, 1024, 768);
    left = (area.width() - minimumWidth()) / 2;
    top = (area.height() - minimumHeight()) / 2;
  }
  core_.Config.ScreenLeft = left;
  core_.Config.ScreenTop = top;
}

void TfrmMain::restoreWindowPlace() {
  // The stored place on the screen that holds it, else on the screen the
  // window was on when it closed, else on the first; moved inside that
  // screen's free area as far as the window's size lets it, so that a place
  // stored for a larger screen does not leave part of the window off this one.
  const QPoint stored(core_.Config.ScreenLeft, core_.Config.ScreenTop);
  const auto screens = QGuiApplication::screens();
  QScreen* target = QGuiApplication::screenAt(stored);
  if (!target && core_.Config.MonitorIndex >= 0 && core_.Config.MonitorIndex < screens.size())
    target = screens[core_.Config.MonitorIndex];
  if (!target) target = QGuiApplication::primaryScreen();
  QPoint place = stored;
  if (target) {
    const QRect area = target->availableGeometry();
    const auto inside = [](int at, int length, int from, int room) {
      return std::max(from, std::min(at, from + room - length));
    };
    place = {inside(stored.x(), width(), area.left(), area.width()),
             inside(stored.y(), height(), area.top(), area.height())};
  }
  move(place);
}
