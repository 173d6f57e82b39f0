#include "moduletool/gui/ModulePagesHost.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLayout>
#include <QTabBar>
#include <QTabWidget>
#include <algorithm>

#include "moduletool/gui/AnalogChannelsPage.h"
#include "moduletool/gui/CalibrationPage.h"
#include "moduletool/gui/DigitalChannelsPage.h"
#include "moduletool/gui/GeneralPage.h"
#include "moduletool/gui/MainForm.h"
#include "moduletool/gui/ManufacturerPage.h"
#include "moduletool/gui/MeasurementPage.h"
#include "moduletool/gui/ReprogrammingPage.h"
#include "platform/IniFiles.h"

namespace qdek::moduletool {

namespace {

// The page sections of "config.ini" and the settings of the GENERAL,
// CALIBRATION and MEASUREMENT sections go into the controls once they exist.
void applyStoredSettings(TfrmMain& form, TParameterPages& set) {
  TMainFormCore& core = form.Core();
  const TModuleConfig& c = core.Config;
  if (!core.ConfigUnusable()) {
    const TMemIniFile ini(core.Folders.Ini + "config.ini");
    const std::pair<int, const char*> sections[] = {
        {pcAnalog, "ANALOG_CHANNELS"}, {pcDigital, "DIGITAL_CHANNELS"}, {pcGeneral, "MAIN"}};
    for (const auto& [code, section] : sections)
      if (TParameterPage* page = set.Page(code)) {
        auto controls = page->PageControls();
        ReadPageValues(ini, section, controls);
        page->ApplyPageControls(controls);
      }
  }
  const auto check = [&form](const char* name, bool on) {
    if (auto* box = form.findChild<QCheckBox*>(name)) box->setChecked(on);
  };
  check("echbLoadData", c.LoadData);
  check("echbLoadExport", c.LoadExport);
  check("cbNextChannel", c.GotoNextChannel);
  const auto text = [&form](const char* name, const std::string& value) {
    if (auto* combo = form.findChild<QComboBox*>(name)) {
      const int index = combo->findText(QString::fromStdString(value));
      if (index >= 0) combo->setCurrentIndex(index);
    }
  };
  text("ecbEndian", c.Format);
  text("ecbADCUnits", c.AdcUnits);
  text("ecbHWVersion", c.HwVersion);
  TModuleTool& tool = set.Tool();
  tool.Calibration.SetAdcLowTolerance(c.ToleranceAdcLow);
  tool.Calibration.SetAdcMedTolerance(c.ToleranceAdcMed);
  tool.Calibration.SetTcLowTolerance(c.ToleranceTcLow);
  tool.Calibration.SetTcMedTolerance(c.ToleranceTcMed);
  set.ApplyChoices();
  set.TakeValues();
  if (auto* page = dynamic_cast<TCalibrationPage*>(set.Page(pcCalibration)))
    if (c.CalibrationChannel >= 0 && c.CalibrationChannel < 18) page->rbChannelClick(c.CalibrationChannel + 1);
  if (auto* page = form.findChild<TMeasurementPage*>())
    if (c.MeasurementChannel >= 0 && c.MeasurementChannel <= 22) page->SelectChannelRadio(c.MeasurementChannel);
}

// What the user set goes back into the settings written at exit.
void storeSettings(TfrmMain& form, TParameterPages& set) {
  TModuleConfig& c = form.Core().Config;
  const auto checked = [&form](const char* name, bool& value) {
    if (auto* box = form.findChild<QCheckBox*>(name)) value = box->isChecked();
  };
  checked("echbLoadData", c.LoadData);
  checked("echbLoadExport", c.LoadExport);
  checked("echbLoadNodeID", c.LoadNodeId);
  checked("cbNextChannel", c.GotoNextChannel);
  const auto text = [&form](const char* name, std::string& value) {
    if (auto* combo = form.findChild<QComboBox*>(name))
      if (!combo->currentText().isEmpty()) value = combo->currentText().toStdString();
  };
  text("ecbEndian", c.Format);
  text("ecbADCUnits", c.AdcUnits);
  text("ecbHWVersion", c.HwVersion);
  TModuleTool& tool = set.Tool();
  c.ToleranceAdcLow = tool.Calibration.AdcLowTolerance;
  c.ToleranceAdcMed = tool.Calibration.AdcMedTolerance;
  c.ToleranceTcLow = tool.Calibration.TcLowTolerance;
  c.ToleranceTcMed = tool.Calibration.TcMedTolerance;
  c.CalibrationChannel = tool.FCalChannel;
  c.MeasurementChannel = tool.ConvTables.CurrentChannel;
}

// The tool bar after a page change: what Load, Commit and Default do there.
void showPageActions(TfrmMain& form, int code) {
  form.actDefault->setEnabled(code == pcMeasurement || code == pcAnalog || code == pcDigital);
  const bool image = code == pcReprogramming;
  form.actLoad->setText(image ? " Open " : " Load  ");
  form.actLoad->setToolTip(image ? "Open hex file" : "Inquire Q-Dek parameters");
  form.actCommit->setToolTip(code == pcCalibration || code == pcMeasurement ? "Write calibration table to Q-Dek devive"
                             : image                                        ? "Reprograming device"
                                                                            : "Commit Q-Dek parameters");
  // Delete removes the selected scope channels on the Measurement page only.
  if (auto* measurement = form.findChild<TMeasurementPage*>())
    measurement->actSCDel->setShortcut(code == pcMeasurement ? QKeySequence(Qt::Key_Delete) : QKeySequence());
}

int pageCodeOf(TfrmMain& form, QWidget* page) {
  for (int code = pcGeneral; code <= pcManufacturer; ++code)
    if (form.Page(code) == page) return code;
  return 0;
}

}  // namespace

std::unique_ptr<TParameterPages> AttachModulePages(TfrmMain& form) {
  TMainFormCore& core = form.Core();
  if (!core.Tool) return nullptr;
  auto pages = std::make_unique<TParameterPages>(*core.Tool, core.Status);
  TParameterPages* set = pages.get();
  set->IniFolder = core.Folders.Ini;
  core.Tool->ReportFolder = core.Folders.Log;

  auto* general = new TGeneralPage(*set);
  general->UseInterfaceControls(form.ecbBitRate, form.ecbNodeID);
  auto* analog = new TAnalogChannelsPage(*set);
  auto* digital = new TDigitalChannelsPage(*set);
  TParameterPage* list[] = {
      general, analog, digital, new TCalibrationPage(*set), new TReprogrammingPage(*set), new TManufacturerPage(*set)};
  for (TParameterPage* page : list) {
    set->AddPage(page);
    form.Page(page->PageCode())->layout()->addWidget(page);
  }

  // The defaults are the controls as the pages start; the identifier
  // histories come from "idlists.ini".
  core.AnalogPage = analog->PageControls();
  core.DigitalPage = digital->PageControls();
  WriteDefaults(core.Folders.Ini, core.AnalogPage, core.DigitalPage);
  const TMemIniFile idLists(core.IdListsUnusable() ? std::string() : core.Folders.Ini + "idlists.ini");
  for (TParameterPage* page : {static_cast<TParameterPage*>(general), static_cast<TParameterPage*>(analog),
                               static_cast<TParameterPage*>(digital)}) {
    auto controls = page->PageControls();
    LoadIdLists(idLists, controls);
    page->ApplyPageControls(controls);
  }

  // From a run's set-up to its end Commit reads Stop; after it Commit
  // reprograms again.
  auto showCommit = [&form, set] {
    const bool programming = set->Tool().FProgramming || set->Tool().FProgrammingSetup;
    form.actCommit->setText(programming ? "   Stop   " : "Commit");
    if (programming)
      form.actCommit->setToolTip("Stop programming the device");
    else if (form.actCommit->toolTip() == "Stop programming the device")
      form.actCommit->setToolTip("Reprograming device");
  };
  auto refresh = [&form, showCommit] {
    showCommit();
    form.RefreshFromCore();
  };
  QObject::connect(form.actLoad, &QAction::triggered, set, [set, refresh] {
    const TModuleTool& tool = set->Tool();
    if (set->StepsRunning() || tool.FProgramming || tool.FProgrammingSetup || tool.FCalibrating) return;
    // The exchanges run a step at a time; the window answers in between.
    // Meanwhile the status list shows no selected row.
    set->Status().SetRowSelection(false);
    set->LoadInSteps();
    set->AfterSteps([set] { set->Status().SetRowSelection(true); });
    refresh();
  });
  QObject::connect(form.actCommit, &QAction::triggered, set, [set, refresh] {
    TModuleTool& tool = set->Tool();
    if (set->StepsRunning()) return;
    set->Status().SetRowSelection(false);
    if (tool.FPageCode == pcReprogramming) tool.FOldFirmwareRun = tool.FModuleFlashVersion <= 14;
    set->CommitInSteps(true);
    set->AfterSteps([set] { set->Status().SetRowSelection(true); });
    refresh();
  });
  QObject::connect(form.actDefault, &QAction::triggered, set, [&form, set, refresh] {
    if (set->StepsRunning()) return;
    if (set->Tool().FPageCode == pcMeasurement) {
      if (auto* measurement = form.findChild<TMeasurementPage*>()) measurement->DefaultExecute();
      refresh();
      return;
    }
    set->Default();
    refresh();
  });
  QObject::connect(set, &TParameterPages::commitEnabledChanged, &form, [&form](bool on) {
    form.Core().SetCommitEnabled(on);
    form.RefreshCommitAction();
  });
  QObject::connect(set, &TParameterPages::pageWanted, &form,
                   [&form](int code) { form.apcMain->setCurrentWidget(form.Page(code)); });
  QObject::connect(set, &TParameterPages::ticked, &form, refresh);

  // While a page's sequence with the modules runs, the page tabs, the node
  // menu and the tool bar's module buttons wait for it; the page itself
  // answers.
  QObject::connect(set, &TParameterPages::stepsRunningChanged, &form, [&form, showCommit](bool running) {
    form.apcMain->tabBar()->setEnabled(!running);
    // A run started by the steps shows its Stop at once.
    showCommit();
    form.RefreshFromCore();
  });

  // Page changes: the page left may keep the window on it.
  auto shown = std::make_shared<int>(pcGeneral);
  QObject::connect(form.apcMain, &QTabWidget::currentChanged, set, [&form, set, shown](int index) {
    const int code = pageCodeOf(form, form.apcMain->widget(index));
    if (code == 0 || code == *shown) return;
    // A change made from the program while a sequence runs waits for its end.
    set->FinishSteps();
    set->Tool().SetPage(*shown);
    if (!set->PageChanging(code)) {
      const QSignalBlocker block(form.apcMain);
      form.apcMain->setCurrentWidget(form.Page(*shown));
      form.Core().ActivePageIndex = form.apcMain->currentIndex();
      return;
    }
    // A live measurement ends before the next page starts its own sequence
    // (calibration mode needs the trace the measurement would stop).
    if (*shown == pcMeasurement && set->Tool().FLiveMeasurement)
      if (auto* measurement = form.findChild<TMeasurementPage*>()) measurement->SetLiveMeasurement(false);
    // The entry of the Calibration or Measurement page checks the interface
    // itself: the status update writes no "The device is Online" for it.
    if (code == pcMeasurement || (code == pcCalibration && !set->Tool().FCalibrationMode))
      form.Core().FOnlineMessageSuppressed = true;
    *shown = code;
    // The page shows before its entry talks to the modules: that runs a step
    // at a time from the event loop.
    set->PageChanged(code);
    showPageActions(form, code);
  });
  showPageActions(form, pcGeneral);

  // The window's timers run the sequences; the pages follow their ticks.
  set->InterfaceCheck = [&form](bool& ready) { return form.Core().CheckInterfaceSteps(true, ready); };
  set->StartTimer = [&form](int intervalMs) {
    form.Core().SafetyDelayEnabled = true;
    form.Core().SafetyDelayInterval = intervalMs;
    form.RefreshFromCore();
  };
  core.OnCalibrationRefresh = set->OnCalibrationTick;
  set->LeaveLiveMeasurement = [&form] {
    if (auto* measurement = form.findChild<TMeasurementPage*>()) measurement->SetLiveMeasurement(false);
  };
  // A firmware file's reading moves the progress bar as it goes.
  core.Tool->OnProgress = [&form] { form.RefreshFromCore(); };
  core.Tool->OnProgrammingSetup = refresh;

  // The node list of the last scan in the node combo and the node menu; a
  // module gone while its curves run hands over to the first node.
  core.Tool->OnNodesScanned = [&form, general, set](bool reselect) {
    general->ShowNodeList();
    form.RebuildNodeMenu();
    if (reselect) {
      form.Core().Tool->FLastNodeIndex = -1;
      general->ecbNodeIDChange(0);
      // The status bar shows the module that took over, once it has.
      set->AfterSteps([&form] {
        if (form.Core().Tool->FLiveMeasurement) form.Core().UpdateInterfaceStatus(false);
        form.RefreshFromCore();
      });
    }
    form.RefreshFromCore();
  };
  form.OnNodeChosen = [general, set](int index) {
    set->FinishSteps();
    general->ecbNodeIDChange(index);
  };
  set->OnNodeChanged = [&form] {
    TModuleTool& tool = *form.Core().Tool;
    if (tool.NodeIndex >= 0 && tool.NodeIndex < static_cast<int>(tool.NodeItems.size())) {
      std::string text = tool.NodeItems[static_cast<size_t>(tool.NodeIndex)];
      text.erase(std::remove(text.begin(), text.end(), '\t'), text.end());
      form.CheckNodeMenuItem(text);
    }
    form.RefreshFromCore();
  };
  AttachMeasurementPage(form, *set);
  applyStoredSettings(form, *set);
  if (auto* box = form.findChild<QCheckBox*>("echbLoadData"))
    QObject::connect(box, &QCheckBox::toggled, &form, [&form](bool on) { form.Core().Config.LoadData = on; });
  core.OnStartupLoad = [set] { set->ReloadAllPages(false); };
  return pages;
}

void DetachModulePages(TfrmMain& form, std::unique_ptr<TParameterPages>& pages) {
  if (!pages) return;
  TMainFormCore& core = form.Core();
  if (TParameterPage* p = pages->Page(pcAnalog)) core.AnalogPage = p->PageControls();
  if (TParameterPage* p = pages->Page(pcDigital)) core.DigitalPage = p->PageControls();
  if (TParameterPage* p = pages->Page(pcGeneral)) core.GeneralPage = p->PageControls();
  storeSettings(form, *pages);
  core.OnCalibrationRefresh = nullptr;
  core.OnStartupLoad = nullptr;
  if (core.Tool) {
    core.Tool->OnNodesScanned = nullptr;
    core.Tool->OnProgress = nullptr;
    core.Tool->OnProgrammingSetup = nullptr;
  }
  form.OnNodeChosen = nullptr;
  // The Measurement page lets the scope go before the cores do.
  delete form.findChild<TMeasurementPage*>();
  // The pages reach the page set from their events: they go first.
  for (TParameterPage* p : pages->Pages()) delete p;
  pages.reset();
}

}  // namespace qdek::moduletool
