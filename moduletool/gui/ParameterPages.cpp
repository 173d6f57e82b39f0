#include "moduletool/gui/ParameterPages.h"

#include <QApplication>
#include <QComboBox>
#include <QDesktopServices>
#include <QProcess>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <iterator>

#include "foundation/CUnitNXUtils.h"

#include "foundation/gui/CUnitNXFileChoice.h"
#include "moduletool/gui/AnalogChannelsPage.h"
#include "moduletool/gui/CalibrationPage.h"
#include "moduletool/gui/ManufacturerPage.h"
#include "moduletool/gui/ParameterPage.h"
#include "platform/Files.h"
#include "platform/IniFiles.h"
#include "platform/WriteFailures.h"

namespace qdek::moduletool {

bool DesktopOpensText() {
  if (QStandardPaths::findExecutable("xdg-open").isEmpty() || QStandardPaths::findExecutable("xdg-mime").isEmpty())
    return false;
  QProcess query;
  query.start("xdg-mime", {"query", "default", "text/plain"});
  if (!query.waitForFinished(2000)) {
    query.kill();
    query.waitForFinished(500);
    return false;
  }
  return query.exitCode() == 0 && !query.readAllStandardOutput().trimmed().isEmpty();
}

TParameterPages::TParameterPages(TModuleTool& tool, TStatusMessageList& status, QObject* parent)
    : QObject(parent), tool_(tool), status_(status), rules_(status) {
  safetyTimer_.setObjectName("tmrSafety");
  stepTimer_.setObjectName("tmrSteps");
  stepTimer_.setSingleShot(true);
  // A step's pause is a wait the modules need (a restart, a flash write):
  // a coarse timer may end it up to 5 % early.
  stepTimer_.setTimerType(Qt::PreciseTimer);
  connect(&stepTimer_, &QTimer::timeout, this, &TParameterPages::nextStep);
  connect(&safetyTimer_, &QTimer::timeout, this, &TParameterPages::SafetyTimerTick);
  // The tool's questions as warning boxes; the offset warning has one OK
  // button and goes on only when closed without it (its close box, Esc).
  if (!tool_.AskYesNo)
    tool_.AskYesNo = [](const std::string& text) {
      if (text.rfind("The offset has exceeded", 0) == 0)
        return nxUtils.HookedMessageDlgPosHelp(text, mtWarning, {mbOK}, 0, -1, -1, "", "", mrCancel) == mrOk;
      return MessageDlg(text, mtWarning, {mbYes, mbNo}) == mrYes;
    };
  if (!tool_.AskConfirmation)
    tool_.AskConfirmation = [](const std::string& text) {
      return MessageDlg(text, mtConfirmation, {mbYes, mbNo}) == mrYes;
    };
  // The run of an update offered to the user (by the device check or by a
  // read of the pages), or of its retry, runs in the window's steps: the
  // Reprogramming page shows, the channel opens again, and once the run
  // goes its packages follow on the safety timer.
  tool_.OnOfferedRun = [this](TSteps run) {
    RunSteps(offeredRunSteps(std::move(run)), [this] {
      if (!tool_.FProgramming) return;
      SetCommitEnabled(true);
      StartSafetyTimer(100);
    });
  };
  // The firmware check builds the software ranges anew where they are due.
  tool_.OnRebuildRanges = [this] {
    if (auto* analog = dynamic_cast<TAnalogChannelsPage*>(Page(pcAnalog))) analog->BuildSoftwareRangeTexts(true);
  };
  // The calibration report reads the ranges as their combos show them.
  tool_.ComboText = [this](const std::string& name) {
    for (TParameterPage* p : pages_)
      if (QComboBox* combo = p->Combo(QString::fromStdString(name))) return combo->currentText().toStdString();
    return std::string();
  };
  // The page is shown once the device check's step has ended.
  tool_.OnShippedImageNotLoaded = [this] { QTimer::singleShot(0, this, [this] { showReprogrammingPage(); }); };
  // The calibration report's save box: the proposed name in the Calibration
  // folder of the log folder; Qt's box asks before it replaces a file.
  if (!tool_.ChooseReportFile)
    tool_.ChooseReportFile = [](const std::string& proposed) {
      return ChooseFile({.Filter = "Text File (*.txt)|*.txt",
                         .FileName = ExtractFileName(proposed),
                         .Folder = ExtractFilePath(proposed),
                         .Save = true},
                        QApplication::activeWindow());
    };
  if (!tool_.OpenDocument)
    tool_.OpenDocument = [](const std::string& file) {
      // Where the desktop has no program for text files, the program shows
      // the file's text itself.
      if (DesktopOpensText() && QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(file)))) return;
      std::ifstream in(file, std::ios::binary);
      std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      // The reports are written in the single-byte code page ("°C").
      const QByteArray bytes = QByteArray::fromStdString(text);
      if (QString::fromUtf8(bytes).contains(QChar::ReplacementCharacter))
        text = QString::fromLatin1(bytes).toStdString();
      MessageDlg(file + "\n\n" + text, mtInformation, {mbOK});
    };
}

TParameterPages::~TParameterPages() {
  tool_.ComboText = nullptr;
  tool_.OnOfferedRun = nullptr;
  tool_.OnRebuildRanges = nullptr;
  tool_.OnShippedImageNotLoaded = nullptr;
}

void TParameterPages::DeviceCheckTick() {
  ExternalDeviceCheck([this] { tool_.DeviceCheckTick(); });
}

void TParameterPages::ExternalDeviceCheck(const std::function<void()>& tick) {
  const bool was = tool_.FProgramming;
  tick();
  if (!was && tool_.FProgramming) {
    showReprogrammingPage();
    SetCommitEnabled(true);
    StartSafetyTimer(100);
  }
  followIdentity();
}

void TParameterPages::showReprogrammingPage() {
  tool_.SetPage(pcReprogramming);
  if (TParameterPage* p = Page(pcReprogramming)) p->ShowValues();
  emit pageWanted(pcReprogramming);
}

TSteps TParameterPages::offeredRunSteps(TSteps run) {
  // Calibration mode or live measurement ends before the module leaves for
  // its bootloader, and the module gets half a second after it.
  const int page = tool_.FPageCode;
  if (page == pcCalibration || page == pcMeasurement) {
    if (tool_.FCalibrationMode) co_await tool_.CalibrationModeSteps(false);
    if (tool_.FLiveMeasurement && LeaveLiveMeasurement) LeaveLiveMeasurement();
    co_yield 500;
  }
  // The page shows the image the run sends.
  showReprogrammingPage();
  co_await run;
}

void TParameterPages::followIdentity() {
  if (auto* manufacturer = dynamic_cast<TManufacturerPage*>(Page(pcManufacturer))) manufacturer->ShowIdentity();
}

void TParameterPages::AddPage(TParameterPage* page) {
  pages_.push_back(page);
  // The controls start from what the tool holds (bit rate, identity ...), so
  // that the first Load does not take a control's default for a setting.
  showing_ = true;
  page->ShowValues();
  showing_ = false;
}

TParameterPage* TParameterPages::Page(int pageCode) const {
  for (auto* p : pages_)
    if (p->PageCode() == pageCode) return p;
  return nullptr;
}

void TParameterPages::ShowValues() {
  showing_ = true;
  for (auto* p : pages_) p->ShowValues();
  showing_ = false;
  emit valuesShown();
}

void TParameterPages::ApplyChoices() {
  showing_ = true;
  for (auto* p : pages_) p->ApplyChoices();
  showing_ = false;
}

void TParameterPages::TakeValues() {
  for (auto* p : pages_) p->TakeValues();
}

bool TParameterPages::PageChanging(int newPage) {
  const int page = tool_.FPageCode;
  // A firmware run keeps its page until it ends.
  if ((tool_.FProgramming || tool_.FProgrammingSetup) && newPage != pcReprogramming) return false;
  bool allow = true;
  FromCalibration = false;
  if (page == pcCalibration) {
    if (tool_.FCalibrating) {
      status_.AddStatusMessage("", "", smError, "Cannot change the page! Stop first Calibration mode.");
      allow = false;
    }
    if (tool_.FCalibrationMode)
      if (TParameterPage* p = Page(pcCalibration)) p->LeavePage();
    FromCalibration = newPage == pcMeasurement;
  }
  if (tool_.FSettingsChanged && (page == pcAnalog || page == pcDigital) && newPage == pcMeasurement) {
    if (MessageDlg("The settings of some Analog or Digital cahnnels are changed.\nDo you want to save to Q-Dek device?",
                   mtWarning, {mbYes, mbNo}) == mrYes)
      CommitInSteps(false);
    // Either way the scope's channels take their names again at the next
    // start of live measurement.
    tool_.FRefreshSignalNames = true;
  }
  tool_.FSettingsChanged = false;
  FPageToRestore = 0;
  if (page == pcGeneral && tool_.FBitRateChanged) {
    FPageToRestore = newPage;
    Commit(true);
    return false;
  }
  return allow;
}

void TParameterPages::PageChanged(int newPage) {
  tool_.SetPage(newPage);
  // The Calibration and Measurement pages offer no Commit while their entry
  // talks to the modules.
  if (newPage == pcCalibration || newPage == pcMeasurement) SetCommitEnabled(false);
  // The pages of a node chosen while live measurement ran are read now, as
  // the node change would have read them.
  if (pagesUnread_ &&
      (newPage == pcGeneral || newPage == pcAnalog || newPage == pcDigital || newPage == pcManufacturer)) {
    pagesUnread_ = false;
    ReloadAllPages(true);
  }
  // The Calibration page's checks and exchanges run a step at a time.
  if (newPage == pcCalibration && Page(pcCalibration)) RunSteps(calibrationEntry(), {});
  // Commit waits for an edit (on the Reprogramming page for an image opened,
  // on the Calibration page for a point), except in manufacturer mode; a
  // firmware run keeps it, as its Stop.
  AfterSteps([this] {
    SetCommitEnabled(tool_.FManufacturerMode || FIdentityPending || tool_.FProgramming || tool_.FProgrammingSetup);
  });
}

TSteps TParameterPages::calibrationEntry() {
  // What the other pages show, edits included, is what the entry's reads
  // (revision, serial number, firmware version) are shown over.
  TakeValues();
  // Calibrating needs a module answering on the bus; in calibration mode the
  // page was checked when it was entered.
  bool ready = tool_.FCalibrationMode;
  if (!ready) {
    TSteps check = interfaceCheck(ready);
    for (int pause = 0; check.Step(pause);) co_yield pause;
  }
  if (!ready) {
    MessageDlg("Interface device is not ready.\nCheck device is connected.\nSelect device and proper baud rate.",
               mtWarning, {mbOK});
    tool_.SetPage(pcGeneral);
    emit pageWanted(pcGeneral);
    co_return;
  }
  co_yield 0;
  bool known = false;
  co_await HardwareVersionSteps(pcCalibration, known);
  if (!known) co_return;
  co_await tool_.CalibrationModeSteps(true);
  ShowValues();
  // Calibration mode on offers Commit, which the entry takes back at once:
  // on this page Commit waits for a point taken.
  if (tool_.FCalibrationMode) StartSafetyTimer(1000);
}

TSteps TParameterPages::HardwareVersionSteps(int page, bool& known) {
  known = co_await tool_.HardwareVersionKnownSteps();
  if (known) {
    // A version the tool knows lets a calibration start, also after a
    // "Clear calibration" left Start disabled.
    if (TParameterPage* calibration = Page(pcCalibration))
      if (auto* start = calibration->findChild<QPushButton*>("epbStartCal")) start->setEnabled(true);
    co_return;
  }
  if (TParameterPage* manufacturer = Page(pcManufacturer))
    if (QComboBox* hw = manufacturer->Combo("ecbHWVersion")) {
      const QSignalBlocker block(hw);
      hw->setCurrentIndex(-1);
    }
  if (page != pcCalibration) co_return;
  status_.AddStatusMessage("", "", smHint, "Select Revision number in 'Manufacturer' tab");
  status_.AddStatusMessage("", "", smHint, "from combo.");
  MessageDlg("Unknown hardware version (Revision number).\nSelect Revision number in Manufacturer tab from combo.",
             mtError, {mbOK});
  co_await tool_.ReadIdentitySteps(cmd::InquireVendorId);
  co_yield 0;
  co_await tool_.ReadIdentitySteps(cmd::InquireProductCode);
  co_yield 0;
  tool_.SetPage(pcManufacturer);
  ShowValues();
  emit pageWanted(pcManufacturer);
  FIdentityPending = true;
  co_await tool_.CalibrationModeSteps(false);
}

void TParameterPages::Load() {
  LoadInSteps();
  FinishSteps();
}

void TParameterPages::LoadInSteps() {
  const int page = tool_.FPageCode;
  TParameterPage* p = Page(page);
  if (p && p->OwnLoad()) return;
  TakeValues();
  holdPage(p);
  RunSteps(tool_.LoadSteps(page), [this, p, page] {
    releasePage(p);
    ShowValues();
    // What the module holds may be written back at once (to another
    // module): Commit is enabled, and nothing counts as changed.
    if (page == pcAnalog || page == pcDigital) {
      RefreshDigitalPins();
      tool_.FSettingsChanged = false;
    }
  });
}

void TParameterPages::Commit(bool fromUser) {
  CommitInSteps(fromUser);
  FinishSteps();
}

void TParameterPages::CommitInSteps(bool fromUser) {
  const int page = tool_.FPageCode;
  TParameterPage* p = Page(page);
  if (p && p->OwnCommit(fromUser)) {
    // Starting or stopping a firmware run stores the bit rate as every
    // Commit outside the Calibration page does, and ends the changes.
    if (page == pcReprogramming)
      RunSteps(writeBitRateSteps(), [this] {
        tool_.FSettingsChanged = false;
        tool_.ChangedControls.clear();
      });
    return;
  }
  // The tool bar leaves the keyboard in an identifier box being typed in:
  // its text is checked as on leaving the box before anything is written.
  if (p)
    if (QWidget* focus = QApplication::focusWidget())
      for (QComboBox* combo : p->IdCombos())
        if (focus == combo || combo->isAncestorOf(focus)) p->ExitIdCombo(combo);
  TakeValues();
  holdPage(p);
  RunSteps(commitSteps(page, fromUser), [this, p, page] {
    releasePage(p);
    ShowValues();
    if (page == pcManufacturer) {
      FIdentityPending = false;
      SetCommitEnabled(false);
    }
    SetCommitEnabled(tool_.FManufacturerMode || page == pcReprogramming);
    if (tool_.FBitRateWait) {
      SetCommitEnabled(false);
      StartSafetyTimer(tool_.SafetyIntervalMs);
    }
  });
}

TSteps TParameterPages::commitSteps(int page, bool fromUser) {
  co_await tool_.CommitSteps(page, fromUser);
  co_await writeBitRateSteps();
}

TSteps TParameterPages::writeBitRateSteps() {
  if (IniFolder.empty()) co_return;
  // The bit rate goes to "config.ini" on a thread of its own: replacing a
  // file may wait for the disk.
  const std::string file = IncludeTrailingPathDelimiter(IniFolder) + "config.ini";
  const std::string rate = tool_.Pages.BitRateText;
  const int delay = tool_.Pages.SwitchDelay;
  // The failure's message, empty when the rate is written.
  std::future<std::string> written = std::async(std::launch::async, [&file, &rate, delay] {
    TMemIniFile ini(file);
    ini.WriteString("DEVICE", "BIT_RATE", rate);
    ini.WriteInteger("DEVICE", "SWITCH_DELAY", delay);
    ini.WriteString("INTERFACE", "BAUD_RATE", rate);
    return ini.UpdateFile() ? std::string() : UpdateFailureText(ini);
  });
  while (written.wait_for(std::chrono::seconds(0)) != std::future_status::ready) co_yield -TModuleTool::AsideWaitMs;
  // The modules run at the new rate: a restart would talk at the old one.
  if (const std::string failure = written.get(); !failure.empty()) status_.AddStatusMessage("", "", smError, failure);
}

void TParameterPages::holdPage(TParameterPage* page) {
  // The page's controls wait for the exchanges, so that nothing typed
  // meanwhile is overwritten or sent half.
  if (!page || !page->isEnabled()) return;
  page->setEnabled(false);
  held_.push_back(page);
}

void TParameterPages::releasePage(TParameterPage* page) {
  const auto it = std::find(held_.begin(), held_.end(), page);
  if (it == held_.end()) return;
  held_.erase(it);
  page->setEnabled(true);
}

void TParameterPages::ReloadAllPages(bool keepPage) {
  TParameterPage* shown = Page(tool_.FPageCode);
  holdPage(shown);
  RunSteps(reloadSteps(keepPage), [this, shown] { releasePage(shown); });
}

TSteps TParameterPages::interfaceCheck(bool& ready) {
  return InterfaceCheck ? InterfaceCheck(ready) : tool_.CheckInterfaceSteps(true, ready);
}

TSteps TParameterPages::reloadSteps(bool keepPage) {
  bool ready = false;
  {
    TSteps check = interfaceCheck(ready);
    for (int pause = 0; check.Step(pause);) co_yield pause;
  }
  if (!ready) co_return;
  const int saved = tool_.FPageCode;
  tool_.FLoadingAll = true;
  // The firmware check: the serial number, then the version, which may
  // offer an update.
  co_await tool_.CheckModuleSerialSteps();
  co_yield 0;
  bool offered = false;
  co_await tool_.CheckModuleVersionSteps(offered);
  // The check is over: the identity fields take edits again, and status
  // updates ping.
  tool_.FFirmwareCheck = false;
  if (offered) {
    tool_.FLoadingAll = false;
    co_return;
  }
  if (tool_.FLiveMeasurement) {
    // The page first, then the wait.
    pagesUnread_ = true;
    showReloadPage(keepPage, saved);
    co_yield 500;
    tool_.FLoadingAll = false;
    co_return;
  }
  pagesUnread_ = false;
  // The sleep time is read with its field enabled; the field's state comes
  // back at the end.
  auto* sleepTime = Page(pcGeneral) ? Page(pcGeneral)->findChild<QSpinBox*>("ae_SleepTime") : nullptr;
  const bool sleepTimeEnabled = sleepTime && sleepTime->isEnabled();
  TakeValues();
  static constexpr int pages[] = {pcGeneral, pcAnalog, pcManufacturer};
  for (int code : pages) {
    co_await tool_.LoadSteps(code);
    if (code == pcGeneral && sleepTime) sleepTime->setEnabled(true);
    co_yield 0;
  }
  ShowValues();
  // Calibration mode entered reads the module's calibration table; it is
  // left again unless the Calibration page stays shown.
  const bool calibrating = keepPage && saved == pcCalibration;
  co_await tool_.CalibrationModeSteps(true);
  co_yield 0;
  if (!calibrating) co_await tool_.CalibrationModeSteps(false);
  ShowValues();
  if (calibrating && tool_.FCalibrationMode) {
    SetCommitEnabled(true);
    StartSafetyTimer(1000);
  }
  if (auto* calibration = dynamic_cast<TCalibrationPage*>(Page(pcCalibration))) calibration->ReselectCalibrationPoint();
  showReloadPage(keepPage, saved);
  if (sleepTime) sleepTime->setEnabled(sleepTimeEnabled);
  tool_.FLoadingAll = false;
}

void TParameterPages::showReloadPage(bool keepPage, int saved) {
  tool_.FPageCode = keepPage ? saved : pcGeneral;
  if (!keepPage) emit pageWanted(pcGeneral);
}

void TParameterPages::Default() {
  TParameterPage* page = Page(tool_.FPageCode);
  if (!page) return;
  auto controls = page->PageControls();
  ClearIdLists(controls);
  for (auto& c : controls)
    if (c.Name == "ecbHwRange" && !c.Items.empty()) {
      c.ItemIndex = 0;
      c.Text = c.Items[0];
    }
  page->ApplyPageControls(controls);
  // The defaults are read over the software ranges of the hardware range
  // now chosen. Default sends nothing: the ranges follow the hardware
  // version the tool already knows.
  if (auto* analog = dynamic_cast<TAnalogChannelsPage*>(Page(pcAnalog))) analog->HardwareRangeChange(false);
  controls = page->PageControls();
  if (!IniFolder.empty()) {
    const TMemIniFile ini(IncludeTrailingPathDelimiter(IniFolder) + "default.ini");
    ReadPageValues(ini, "DEFAULT", controls);
  }
  rules_.FIdEditing = false;
  page->ApplyPageControls(controls);
  for (QComboBox* combo : page->IdCombos()) {
    rules_.FIdTextAtEnter = combo->currentText().toStdString();
    page->ExitIdCombo(combo);
  }
  page->Refresh();
  RefreshDigitalPins();
  SetCommitEnabled(true);
}

void TParameterPages::RefreshDigitalPins() {
  // The pins' function rule and the digital inputs' rate rule, as after a
  // change of their own: Commit enabled, the settings changed.
  if (TParameterPage* digital = Page(pcDigital)) digital->Refresh();
}

void TParameterPages::SetCommitEnabled(bool on) {
  commitEnabled_ = on;
  emit commitEnabledChanged(on);
}

void TParameterPages::MarkChanged(const std::string& name) {
  auto& list = tool_.ChangedControls;
  if (std::find(list.begin(), list.end(), name) == list.end()) list.push_back(name);
}

void TParameterPages::SettingEdited(const std::string& name) {
  if (showing_) return;
  SetCommitEnabled(true);
  MarkChanged(name);
  tool_.FSettingsChanged = !tool_.FLoadingAll;
}

std::vector<TIdCombo> TParameterPages::UniquenessScope() const {
  std::vector<TIdCombo> out;
  for (const char* name : kUniqueIdComboNames)
    for (auto* p : pages_)
      if (QComboBox* c = p->Combo(name)) out.push_back({name, c->currentText().toStdString(), {}, -1});
  return out;
}

void TParameterPages::SafetyTimerTick() {
  if (Pump) Pump();
  bool again = false;
  ExternalTick([&] {
    again = tool_.SafetyTick();
    if (tool_.FCalibrationMode && OnCalibrationTick) {
      tool_.CalibrationTick();
      OnCalibrationTick();
      again = true;
    }
  });
  // A start may ask for a longer first tick; every tick after it is 100 ms.
  safetyTimer_.setInterval(100);
  if (!again) safetyTimer_.stop();
}

void TParameterPages::ExternalTick(const std::function<void()>& tick) {
  const bool waiting = tool_.FBitRateWait;
  tick();
  followIdentity();
  if (waiting && !tool_.FBitRateWait) {
    SetCommitEnabled(tool_.FManufacturerMode);
    ShowValues();
    if (FPageToRestore != 0) emit pageWanted(FPageToRestore);
    FPageToRestore = 0;
  }
  emit ticked();
}

void TParameterPages::RunSteps(TSteps steps, std::function<void()> then) {
  const bool first = steps_.empty();
  steps_.emplace_back(std::move(steps), std::move(then));
  if (!first) return;
  tool_.FSequenceRunning = true;
  emit stepsRunningChanged(true);
  // The first step waits for the window to show what led to it.
  stepTimer_.start(0);
}

void TParameterPages::AfterSteps(std::function<void()> then) {
  if (steps_.empty())
    then();
  else
    steps_.emplace_back(TSteps(), std::move(then));
}

void TParameterPages::nextStep() {
  if (steps_.empty()) return;
  // The adapters' answers to a ping or probe still out come first: the step
  // would wait for them on the window's thread (a sequence waiting for its
  // own exchange's reply only looks whether it is in).
  // A node scan that another sequence began keeps the modules until it ends.
  const bool ownWait = steps_.front().first.Waiting();
  if ((tool_.LinkBusy() && !ownWait) || (tool_.FRenumbering && !ownRenumbering_)) {
    stepTimer_.start(TModuleTool::AsideWaitMs);
    return;
  }
  int pause = 0;
  bool more = false;
  {
    const QScopedValueRollback<bool> busy(inStep_, true);
    more = steps_.front().first.Step(pause);
  }
  ownRenumbering_ = more && tool_.FRenumbering;
  if (more) {
    stepTimer_.start(std::abs(pause));
    return;
  }
  endSteps();
}

// The front sequence has ended: its follow-up, then the next one queued.
void TParameterPages::endSteps() {
  auto then = std::move(steps_.front().second);
  steps_.pop_front();
  if (steps_.empty()) tool_.FSequenceRunning = false;
  if (then) then();
  if (!steps_.empty()) {
    if (!stepTimer_.isActive()) stepTimer_.start(0);
    return;
  }
  emit stepsRunningChanged(false);
}

void TParameterPages::FinishSteps() {
  // A step that changes the page lets its own sequence go on afterwards.
  if (inStep_) return;
  stepTimer_.stop();
  while (!steps_.empty()) {
    {
      const QScopedValueRollback<bool> busy(inStep_, true);
      steps_.front().first.RunToEnd(tool_.Sleep);
    }
    endSteps();
    stepTimer_.stop();
  }
}

void TParameterPages::StartSafetyTimer(int intervalMs) {
  if (StartTimer) return StartTimer(intervalMs);
  safetyTimer_.setInterval(intervalMs);
  safetyTimer_.start();
}

}  // namespace qdek::moduletool
