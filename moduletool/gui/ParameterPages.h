#pragma once
// The module tool's pages as one set over the tool: Load, Commit and Default
// of the page shown, with the page values taken from the controls before and
// shown again after every exchange with the module; the Commit button's
// enabled state; the changed-control list; the identifier rules shared by all
// pages; and the safety-timer tick that runs long sequences (bit-rate wait,
// firmware packages, calibration display) a step at a time.
#include <QObject>
#include <QTimer>
#include <deque>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "moduletool/TModuleTool.h"
#include "moduletool/TPageHandlers.h"

namespace qdek::moduletool {

class TParameterPage;

// Whether the desktop names a program that opens text files.
bool DesktopOpensText();

class TParameterPages : public QObject {
  Q_OBJECT
 public:
  TParameterPages(TModuleTool& tool, TStatusMessageList& status, QObject* parent = nullptr);
  ~TParameterPages() override;
  TParameterPages(const TParameterPages&) = delete;
  TParameterPages& operator=(const TParameterPages&) = delete;

  TModuleTool& Tool() { return tool_; }
  TStatusMessageList& Status() { return status_; }
  TIdComboRules& Rules() { return rules_; }

  void AddPage(TParameterPage* page);
  TParameterPage* Page(int pageCode) const;
  const std::vector<TParameterPage*>& Pages() const { return pages_; }

  void ShowValues();
  void TakeValues();
  // The choices the controls hold (put back from the settings file) take
  // effect in the controls and the tool, as if the user had made them.
  void ApplyChoices();

  // Before the page control shows newPage: false keeps the page shown (a
  // measurement runs, or a bit-rate change goes first and shows newPage when
  // its wait ends).
  bool PageChanging(int newPage);
  // After it showed newPage.
  void PageChanged(int newPage);

  // The buttons of the page shown (the tool's page code), run to their end.
  void Load();
  void Commit(bool fromUser);
  // The same a step at a time from the event loop, after the sequences
  // already queued; the page's controls wait until the last step has shown
  // what the module answered.
  void LoadInSteps();
  void CommitInSteps(bool fromUser);
  void Default();
  // The digital pins' enabling rules run as after a change of the user's:
  // Commit enabled, the settings changed (unless all pages are being read).
  void RefreshDigitalPins();
  // Reads the selected module's pages, a step at a time: the firmware check
  // (an update offered ends the read), the General, Analog/Digital and
  // Manufacturer pages, and the calibration table through calibration mode,
  // which is left again unless keepPage keeps the Calibration page shown.
  // keepPage leaves the page shown (a node change); otherwise the General
  // page follows (the read at start-up). Nothing without bus traffic; during
  // live measurement the pages stay as they are until a parameter page is
  // shown.
  void ReloadAllPages(bool keepPage);
  // The selected node changed (the window checks its node menu item).
  std::function<void()> OnNodeChanged;

  void SetCommitEnabled(bool on);
  bool CommitEnabled() const { return commitEnabled_; }
  void MarkChanged(const std::string& name);
  // A parameter control was edited: Commit enabled, the setting changed.
  void SettingEdited(const std::string& name);

  // The identifier combos of the groups the one-module uniqueness check looks
  // at, in their order.
  std::vector<TIdCombo> UniquenessScope() const;

  // One tick of the once-a-second device check; a firmware offer the user
  // accepted shows the Reprogramming page and runs its packages.
  void DeviceCheckTick();
  // The same around a window's own device check.
  void ExternalDeviceCheck(const std::function<void()>& tick);
  // One tick of the safety timer; the timer runs on while a sequence wants it.
  void SafetyTimerTick();
  void StartSafetyTimer(int intervalMs);
  // A window whose own safety timer runs the tool's sequences: StartTimer
  // starts that timer in place of the page set's, and each of its ticks goes
  // through ExternalTick so that the pages follow.
  std::function<void(int intervalMs)> StartTimer;
  void ExternalTick(const std::function<void()>& tick);
  QTimer& SafetyTimer() { return safetyTimer_; }
  // The calibration page's part of the tick.
  std::function<void()> OnCalibrationTick;
  // Ends live measurement as the Measurement page does (a firmware run
  // offered while it runs starts once it ended).
  std::function<void()> LeaveLiveMeasurement;
  // Hands pending trace frames to the tool before each tick (the program's
  // loop pumps the communications manager).
  std::function<void()> Pump;
  // Whether the interface shows bus traffic, as the window checks it, a step
  // at a time; the Calibration page is left for the General page without it.
  // Unset: the tool's own check.
  std::function<TSteps(bool& ready)> InterfaceCheck;

  // A sequence of module exchanges run from the window's event loop, one
  // step per timer tick, after the sequences already queued; then runs after
  // its last step. While any runs, the tool's FSequenceRunning is set.
  void RunSteps(TSteps steps, std::function<void()> then);
  bool StepsRunning() const { return !steps_.empty(); }
  // Runs then after the queued sequences, at once when there are none.
  void AfterSteps(std::function<void()> then);
  // The rest of every queued sequence at once, with the tool's pauses (the
  // window closes, or a page change cannot wait).
  void FinishSteps();

  // The hardware version at the entry of the Calibration or Measurement page:
  // the revision number is read when none is shown or several modules
  // answer; known tells whether the version is one the tool knows. An
  // unknown one is reported, and the Calibration page hands over to the
  // Manufacturer page, where the user chooses it.
  TSteps HardwareVersionSteps(int page, bool& known);
  // Controls are being filled from the tool: change rules stay quiet.
  bool Showing() const { return showing_; }
  // The folder of "default.ini".
  std::string IniFolder;
  bool FIdentityPending = false;
  // The last page change left the Calibration page for the Measurement page,
  // whose entry then needs no interface check of its own.
  bool FromCalibration = false;
  int FPageToRestore = 0;  // none
  bool FRangesStale = true;

 Q_SIGNALS:
  void commitEnabledChanged(bool on);
  // A Load, Commit or Default changed what the pages show.
  void valuesShown();
  // A safety-timer tick ran.
  void ticked();
  // The tool wants this page shown (the page control belongs to the window).
  void pageWanted(int pageCode);
  // A step sequence started (true) or the last queued one ended (false).
  void stepsRunningChanged(bool running);

 private:
  TModuleTool& tool_;
  TStatusMessageList& status_;
  TIdComboRules rules_;
  std::vector<TParameterPage*> pages_;
  bool commitEnabled_ = false;
  bool showing_ = false;
  QTimer safetyTimer_;
  void nextStep();
  // The Calibration page shown: the interface check, then calibration mode
  // (or, without a known hardware version, the Manufacturer page).
  TSteps calibrationEntry();
  bool inStep_ = false;
  // The front sequence paused in a node scan of its own.
  bool ownRenumbering_ = false;
  TSteps reloadSteps(bool keepPage);
  TSteps commitSteps(int page, bool fromUser);
  // DEVICE/BIT_RATE, DEVICE/SWITCH_DELAY and INTERFACE/BAUD_RATE of
  // "config.ini" from the pages' bit rate and switch delay.
  TSteps writeBitRateSteps();
  TSteps interfaceCheck(bool& ready);
  // The page a read of all pages ends on: the General page, or with keepPage
  // the page it started on.
  void showReloadPage(bool keepPage, int saved);
  // The Reprogramming page shown with the image loaded.
  void showReprogrammingPage();
  // An offered run (or its retry): calibration mode or live measurement
  // left first, the Reprogramming page shown, then the run's start.
  TSteps offeredRunSteps(TSteps run);
  // The Manufacturer page's serial number and firmware version follow what
  // the device check read or cleared.
  void followIdentity();
  void holdPage(TParameterPage* page);
  void releasePage(TParameterPage* page);
  std::vector<TParameterPage*> held_;
  // A node change during live measurement left the new node's pages unread;
  // the next parameter page shown reads them.
  bool pagesUnread_ = false;
  void endSteps();
  std::deque<std::pair<TSteps, std::function<void()>>> steps_;
  QTimer stepTimer_;
};

}  // namespace qdek::moduletool
