#include "moduletool/gui/ModulePagesHost.h"

#include <QAction>
#include <QLayout>
#include <QTabWidget>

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
  const TMemIniFile idLists(core.Folders.Ini + "idlists.ini");
  for (TParameterPage* page : {static_cast<TParameterPage*>(general), static_cast<TParameterPage*>(analog),
                               static_cast<TParameterPage*>(digital)}) {
    auto controls = page->PageControls();
    LoadIdLists(idLists, controls);
    page->ApplyPageControls(controls);
  }

  auto refresh = [&form, set] {
    TModuleTool& tool = set->Tool();
    form.actCommit->setText(tool.FProgramming ? "   Stop   " : "Commit");
    form.RefreshFromCore();
  };
  QObject::connect(form.actLoad, &QAction::triggered, set, [set, refresh] {
    set->Load();
    refresh();
  });
  QObject::connect(form.actCommit, &QAction::triggered, set, [set, refresh] {
    TModuleTool& tool = set->Tool();
    if (tool.FPageCode == pcReprogramming) tool.FOldFirmwareRun = tool.FModuleFlashVersion <= 14;
    set->Commit(true);
    refresh();
  });
  QObject::connect(form.actDefault, &QAction::triggered, set, [set, refresh] {
    set->Default();
    refresh();
  });
  QObject::connect(set, &TParameterPages::commitEnabledChanged, &form, [&form](bool on) {
    form.Core().SetCommitEnabled(on);
    form.actCommit->setEnabled(on);
  });
  QObject::connect(set, &TParameterPages::pageWanted, &form,
                   [&form](int code) { form.apcMain->setCurrentWidget(form.Page(code)); });
  QObject::connect(set, &TParameterPages::ticked, &form, refresh);

  // Page changes: the page left may keep the window on it.
  auto shown = std::make_shared<int>(pcGeneral);
  QObject::connect(form.apcMain, &QTabWidget::currentChanged, set, [&form, set, shown](int index) {
    const int code = pageCodeOf(form, form.apcMain->widget(index));
    if (code == 0 || code == *shown) return;
    set->Tool().SetPage(*shown);
    if (!set->PageChanging(code)) {
      const QSignalBlocker block(form.apcMain);
      form.apcMain->setCurrentWidget(form.Page(*shown));
      form.Core().ActivePageIndex = form.apcMain->currentIndex();
      return;
    }
    *shown = code;
    set->PageChanged(code);
  });

  // The window's timers run the sequences; the pages follow their ticks.
  set->InterfaceReady = [&form] { return form.Core().CheckInterface(true); };
  set->StartTimer = [&form](int intervalMs) {
    form.Core().SafetyDelayEnabled = true;
    form.Core().SafetyDelayInterval = intervalMs;
    form.RefreshFromCore();
  };
  core.OnCalibrationRefresh = set->OnCalibrationTick;
  AttachMeasurementPage(form, *set);
  core.OnStartupLoad = [set] {
    TModuleTool& tool = set->Tool();
    const int page = tool.FPageCode;
    for (int code : {pcGeneral, pcAnalog, pcManufacturer}) {
      tool.SetPage(code);
      set->Load();
    }
    tool.SetPage(page);
    tool.FStartupLoadDone = true;
  };
  return pages;
}

void DetachModulePages(TfrmMain& form, std::unique_ptr<TParameterPages>& pages) {
  if (!pages) return;
  TMainFormCore& core = form.Core();
  if (TParameterPage* p = pages->Page(pcAnalog)) core.AnalogPage = p->PageControls();
  if (TParameterPage* p = pages->Page(pcDigital)) core.DigitalPage = p->PageControls();
  if (TParameterPage* p = pages->Page(pcGeneral)) core.GeneralPage = p->PageControls();
  core.OnCalibrationRefresh = nullptr;
  core.OnStartupLoad = nullptr;
  // The Measurement page lets the scope go before the cores do.
  delete form.findChild<TMeasurementPage*>();
  // The pages reach the page set from their events: they go first.
  for (TParameterPage* p : pages->Pages()) delete p;
  pages.reset();
}

}  // namespace qdek::moduletool
