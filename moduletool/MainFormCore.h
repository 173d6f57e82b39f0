#pragma once
// The main window of the module tool without its widgets: what its creation
// builds and in which order, the interface tree and the choice of the channel
// that carries the module traffic, the status bar's texts, the two timers'
// ticks, the refused close and the saving at shut-down. The window owns one,
// shows its state and calls it from its events; tests drive it directly.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "moduletool/InterfaceManager.h"
#include "moduletool/InterfaceTree.h"
#include "moduletool/NetQuay.h"
#include "moduletool/TFolders.h"
#include "moduletool/TModuleSettings.h"
#include "moduletool/TModuleTool.h"
#include "moduletool/TStatusMessageList.h"
#include "platform/Component.h"
#include "tools/DBCProcess.h"

namespace qdek::moduletool {

// What the status bar shows: panels 1 to 7 and its colour.
struct TStatusBarState {
  std::array<std::string, 8> Panels;  // [0] unused
  TColor Color = clWhite;
};
constexpr TColor clStatusOrange = 33023;  // 0x0080FF

// Outcome of the check of a settings file before it is read.
enum class TSettingsFileState { Missing, Ok, Unreadable, Corrupt };
TSettingsFileState CheckSettingsFile(const std::string& fileName);

class TMainFormCore {
 public:
  struct TOptions {
    std::string ProgramFolder;  // the folders are made below it; empty: the executable's
    std::string TessbusPath;    // empty: where the program finds libtessbus.so
    TStatusMessageList::TClock Clock;
    // Waits of the module sequences; empty: real pauses.
    std::function<void(uint32_t ms)> Sleep;
  };

  explicit TMainFormCore(TOptions options);
  // Frees what Destroy() has not freed yet, in the same order.
  ~TMainFormCore();
  TMainFormCore(const TMainFormCore&) = delete;
  TMainFormCore& operator=(const TMainFormCore&) = delete;

  // ---- life cycle
  // The steps of the window's creation that are not about widgets, in their
  // order. The window has filled the page control lists before.
  void Create();
  // Whether the window may close; a refusal writes its status message.
  bool CloseQuery();
  // Stops the trace and closes the adapters, saves "config.ini" and
  // "idlists.ini" and frees the managers and the device link.
  void Destroy();
  bool Destroyed() const { return destroyed_; }

  // ---- the page controls the INI files store (filled by the window)
  std::vector<TPageControl> AnalogPage, DigitalPage, GeneralPage;
  int ActivePageIndex = 0;  // of the page control, written as PAGE_IDX

  // ---- interface tree
  TDeviceTree Tree;
  int SelectedNode = -1;
  // The picture of the selected node in the etc folder; empty when missing.
  std::string SelectedPicture() const;
  // twDevFilterChange: shows the node; a channel node is initialised unless
  // the window is being created.
  void SelectTreeNode(int node);
  bool InitSelectedInterface();
  // The same a step at a time, the adapters' probe off the window's thread;
  // the node is selected at once, the channel initialised by the steps.
  TSteps SelectTreeNodeSteps(int node);
  TSteps InitSelectedInterfaceSteps(bool& ready);
  // The wait while the logger used as an adapter restarts.
  void ResetLoggerInterface(bool quiet);
  bool ManualSpeedScanVisible = false;  // btnManualSpeedScan
  // The bit-rate scan at the adapter: the rate found is shown in BitRateText
  // and stored for the channel in "devices.ini".
  void ScanBitRate();
  // The "Baud Rate Scan" button and the tool bar's "Interface" action.
  void ManualSpeedScan();
  TSteps ManualSpeedScanSteps();
  void InterfaceAction();
  // The "Interface" action a step at a time, with the requests and the end
  // state of a run at one go.
  TSteps InterfaceActionSteps();
  void SelectOnlineChannel();
  std::string ActiveChannelName() const;
  // The bit-rate combo's text for the selected channel's rate (empty: none).
  std::string SyncBitRateCombo();
  // The bit-rate combo shows the item of a rate text; a text no item reads
  // leaves it without a choice (empty).
  void ShowBitRate(const std::string& text);
  // One channel of the interface list; outside it an empty one (no name,
  // state 0, list index -1).
  TDeviceRec GetChannel(int index) const;
  // The adapter's settings; device type -1 when there is no such adapter.
  TCANDeviceSettings SettingsOfType(int deviceType) const;
  int SettingsCount() const { return Tool ? static_cast<int>(Tool->Settings.size()) : 0; }
  std::string BitRateText = "500 kbit/s";  // ecbBitRate

  // ---- checks and the status bar
  bool CheckInterface(bool wantTraffic);
  // The same check a step at a time (the adapters' probe off the window's
  // thread); ready holds the answer at the sequence's end.
  TSteps CheckInterfaceSteps(bool wantTraffic, bool& ready);
  void UpdateInterfaceStatus(bool verbose);
  TStatusBarState StatusBar;
  void SetOfflineActions(bool offline);
  void SetCommitEnabled(bool enabled);
  bool ActInterfaceEnabled = false, ActLoadEnabled = true, ActCommitEnabled = true, ActNodeEnabled = false;

  // ---- timers: the window starts and stops its timers from these
  // With aside, the pings of calibration mode and live measurement collect
  // their replies on a thread of their own and are taken on a later tick; a
  // bit-rate scan it starts and the channel's reopening at the end of a
  // bit-rate change's wait run in steps (OnScanSteps) when the window gives
  // them a place.
  void SafetyDelayTick(bool aside = false);
  void CheckDevicesTick();
  // One step of it (see TModuleTool::DeviceCheckStep): the pause in ms
  // before the next step, or -1 when the tick is over. With aside, the pings
  // collect their replies on a thread of their own meanwhile.
  int CheckDevicesStep(bool aside = true);
  bool CheckDevicesBusy() const { return statusPending_ || !statusSteps_.Done() || (Tool && Tool->DeviceCheckBusy()); }
  void StartTraceProbe();
  bool EveryTenthTick();
  bool SafetyDelayEnabled = false;
  int SafetyDelayInterval = 100;
  bool CheckDevicesEnabled = false;
  // The library's due timers (trace batches); the window calls it often.
  void Pump();

  // ---- owned cores
  TFolders Folders;
  TModuleConfig Config;
  TStatusMessageList Status;
  // The module set's DBC project (export and import of the module set).
  TDBCProcess DBCProcess;
  std::unique_ptr<TTessbusLibrary> Library;
  std::unique_ptr<TInterfaceManager> Link;
  std::unique_ptr<TNetQuay> NetQuay;
  std::unique_ptr<TModuleTool> Tool;
  std::string LibraryError;       // why libtessbus.so could not be loaded
  std::string ConfigFileProblem;  // the message about the last unusable settings file
  // "config.ini" and "idlists.ini" were found damaged at start: their
  // defaults stand in for what they hold.
  bool ConfigUnusable() const { return configUnusable_; }
  bool IdListsUnusable() const { return idListsUnusable_; }

  // ---- state
  bool FCreating = false;
  bool FClosing = false;
  int FSelectedDeviceType = -1;
  bool FTraceProbe = false;
  int FTraceProbeTicks = 0;
  // The next status update writes no "The device is Online": the entry of
  // the Calibration or Measurement page checks the interface itself.
  bool FOnlineMessageSuppressed = false;
  bool FLoadWhenOnline = false;
  bool FOnline = false;
  bool FPreviousAboveZero = false;
  bool FTreeChanging = false;
  std::string WindowCaption = "Q-Dek Cal v.2.23";
  // The window's parameter load at start (Part of the pages); called when the
  // trace probe ends with "Load at startup" checked.
  std::function<void()> OnStartupLoad;
  // The calibration page's display refresh on each safety tick (it refreshes
  // the tool's calibration display itself).
  std::function<void()> OnCalibrationRefresh;
  std::function<void()> OnLiveRestart;
  // An editor of the Measurement page closed: the next safety tick starts
  // live measurement again without reading the module (OnPendingLiveRestart,
  // else the tool's own restart).
  bool FLiveRestartPending = false;
  std::function<void()> OnPendingLiveRestart;
  // Runs a sequence of the safety timer (a bit-rate scan, a reopening) a
  // step at a time.
  std::function<void(TSteps)> OnScanSteps;

 private:
  void setupInterfaces();
  void readConfig();
  // Each appends the message of every file it could not write.
  void writeConfig(std::vector<std::string>& failures);
  // "config.ini"'s sections in the order of the exit: GENERAL and the
  // tolerances, the pages, the calibration and measurement settings.
  void writeSettings(TMemIniFile& ini) const;
  void readIdLists();
  void writeIdLists(std::vector<std::string>& failures);
  // False, with a message, for a file that exists but cannot be used.
  bool settingsFileUsable(const std::string& file);
  void stopTraceAndCloseAdapters();
  void freeCores();
  // The interface choice's sequences, at one go or (aside) a step at a time
  // with the adapters' probe on a thread of its own.
  TSteps checkSteps(bool wantTraffic, bool& ready, bool aside);
  // Whether an interface check writes its status messages.
  bool checkVerbose() const;
  // The chosen adapter opened (in opened); without it the answer is known
  // without the interface check (in ready).
  TSteps openSelectedSteps(bool& ready, bool& opened, bool aside);
  // The logger's restart: its waits are the steps' pauses with aside, the
  // caller's sleeps without.
  TSteps resetLoggerSteps(bool quiet, bool aside);
  TSteps initSelectedSteps(bool& ready, bool aside);
  TSteps treeChangeSteps();
  TSteps interfaceActionSteps(bool aside);
  TSteps scanBitRateSteps(bool aside);
  // The status bar's refresh: the ping of modules on the bus, then the
  // panels (showStatus) from the channel's state and the ping's answer.
  TSteps statusSteps(bool verbose, bool aside);
  int selectedState() const;
  void showStatus(bool verbose, int state, int ping);
  // The safety tick's end of the start-up probe, and its pings in
  // calibration mode and live measurement.
  TSteps traceProbeEndSteps(bool aside, bool conflict);
  // Live measurement or calibration mode runs the trace.
  bool traceInUse() const;
  // The bit-rate scan the safety timer starts: the rate it finds is the
  // channel's from now on, for the bit-rate combo and in devices.ini.
  TSteps timerScanSteps(bool aside);
  TSteps modePingSteps(int& mode, bool aside);
  TSteps calibrationPingSteps(bool aside);
  TSteps livePingSteps(bool tenth, bool aside);

  TOptions options_;
  int tickCounter_ = 0;
  bool checkSkipping_ = false;
  bool statusPending_ = false;
  TSteps statusSteps_;
  // The safety tick's ping still collecting replies, and whether a tenth
  // tick came meanwhile.
  TSteps tickPing_;
  bool tickPingLive_ = false;
  int tickPingWaitMs_ = 0;
  // The tick's ping waits in a pause of its own (a node scan's).
  bool tickPingPaused_ = false;
  // One step of the tick's ping each tick.
  void stepTickPing();
  bool tenthDue_ = false;
  bool interfaceActionPending_ = false;
  bool destroyed_ = false;
  bool configUnusable_ = false;
  bool pendingScan_ = false;
  std::vector<std::string> configAtStart_;
  bool idListsUnusable_ = false;
  std::vector<std::string> idListsAtStart_;
};

}  // namespace qdek::moduletool
