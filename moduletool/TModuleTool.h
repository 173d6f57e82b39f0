#pragma once
// The module tool's main-window logic without the window: the command layer,
// the channel groups, Load/Commit/Default on the parameter pages, the node
// scan, the bit-rate change and scan, the callbacks and the device check. The
// window owns one TModuleTool, maps its controls to TModulePages, and drives
// the timers by calling the tick operations.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "formats/TPinSignalSet.h"
#include "foundation/CMessageStructure.h"
#include "foundation/CommonClass.h"
#include "moduletool/InterfaceManager.h"
#include "moduletool/NetQuay.h"
#include "moduletool/NewHexFilesComponents.h"
#include "moduletool/TCalibrationManager.h"
#include "moduletool/TConvTableManager.h"
#include "moduletool/TScopeManager.h"
#include "moduletool/TStatusMessageList.h"
#include "moduletool/TSteps.h"
#include "moduletool/untCommon.h"
#include "platform/DateTime.h"

namespace qdek::moduletool {

enum TPageCode : int {
  pcGeneral = 1,
  pcAnalog = 2,
  pcDigital = 3,
  pcReprogramming = 4,
  pcCalibration = 5,
  pcMeasurement = 6,
  pcManufacturer = 7
};

// The parameter-page controls the protocol reads and writes, as texts and
// item indexes the way the window shows them.
struct TModulePages {
  struct Group {
    std::string IdText;    // "0x181"
    std::string RateText;  // "100 ms", "Not Use"
  };
  struct Pin {
    std::string Function = "Not Use";
    int EdgeIndex = 0;     // 0 Rising, 1 Falling
    int OutModeIndex = 0;  // 0 Open collector, 1 3.3 V
    bool OutputConfigured = false;
  };
  // ADC 0-3, ADC 4-7, TC 0-3, TC 4-7, digital inputs, pins 1-3: commands
  // 160 + 2 * index (configure) and 161 + 2 * index (inquire).
  std::array<Group, 9> Groups;
  std::string DigitOutIdText;
  std::string WakeUpIdText, SleepIdText;
  int EndianIndex = 0;  // 0 "Intel", 1 "Motorola"
  std::array<Pin, 4> Pins;
  int HwRangeIndex = 0;  // "Range 1", "Range 2"
  std::array<int, 8> SwRangeIndex{2, 2, 2, 2, 2, 2, 2, 2};
  int TcTypeIndex = 0;
  // The thermocouple types the page's list offers: K, T and J, and after
  // them the types modules reported (a type read is kept, so that Commit
  // writes it back).
  int TcTypesOffered = 3;
  int SleepModeIndex = 0;  // "No Sleep", "After Time"
  int SleepTime = 0;
  std::string VendorId = "0", ProductCode = "0", RevisionNumber = "0", SerialNumber = "0";
  std::string FirmwareVersion;
  std::string BitRateText = "500 kbit/s";
  int SwitchDelay = 2048;
};

// Rate codes of the channel groups.
uint8_t RateCodeFromText(const std::string& text);
uint64_t RateCodeToMs(uint8_t code);
uint8_t DigitalFunctionCode(const std::string& name);
std::string DigitalFunctionName(uint8_t code);
int BitTimingIndex(const std::string& text);
extern const char* const kBitRateItems[4];
// The item of the bit-rate combo that reads text; -1 when none does.
int BitRateItemIndex(const std::string& text);

class TModuleTool {
 public:
  TModuleTool(TInterfaceManager& link, TNetQuay& netquay, TStatusMessageList& status);
  // Unhooks the callbacks before anything they reach is gone.
  ~TModuleTool();
  TModuleTool(const TModuleTool&) = delete;
  TModuleTool& operator=(const TModuleTool&) = delete;

  // --- set-up: adapter list, interface channels, selection
  void SetupInterfaces(const std::string& devicesIni);
  bool InitSelectedInterface();
  // Polls the adapters and reads the selected channel's state: connected,
  // or with wantTraffic, seeing bus traffic. polled runs right after the
  // poll, before the answer (the window refreshes its status there).
  bool CheckInterface(bool wantTraffic, const std::function<void()>& polled = nullptr);
  // The same check a step at a time: the adapters' probe runs off this
  // thread, and the steps look for its end every AsideWaitMs (a wait for
  // another thread); so do the steps polled gives. ready holds the answer
  // once the sequence has ended.
  TSteps CheckInterfaceSteps(bool wantTraffic, bool& ready, std::function<TSteps()> polled = nullptr);
  // CheckInterface at one go (polled's steps run to their end), or (aside)
  // CheckInterfaceSteps.
  TSteps CheckSteps(bool wantTraffic, bool& ready, bool aside, std::function<TSteps()> polled = nullptr);
  // How often a sequence looks for the end of work on another thread.
  static constexpr int AsideWaitMs = 10;
  void SelectChannel(int index) { FSelectedChannel = index; }

  // --- command layer
  void PrepareRequest(uint32_t requestId);
  bool SendCommand(uint8_t command, uint8_t b1, uint8_t d2, uint8_t d3, uint8_t d4, uint8_t d5, uint8_t d6, uint8_t d7,
                   bool checkReply, int32_t timeout);
  bool SendCommandNoReply(uint8_t c, uint8_t b1 = 0, uint8_t d2 = 0, uint8_t d3 = 0, uint8_t d4 = 0, uint8_t d5 = 0,
                          uint8_t d6 = 0, uint8_t d7 = 0);
  bool SendCommandChecked(uint8_t c, uint8_t b1 = 0, uint8_t d2 = 0, uint8_t d3 = 0, uint8_t d4 = 0, uint8_t d5 = 0,
                          uint8_t d6 = 0, uint8_t d7 = 0);
  bool SendCommandQuick(uint8_t c, uint8_t b1 = 0, uint8_t d2 = 0, uint8_t d3 = 0, uint8_t d4 = 0, uint8_t d5 = 0,
                        uint8_t d6 = 0, uint8_t d7 = 0);
  bool SendCommandFast(uint8_t c, uint8_t b1 = 0, uint8_t d2 = 0, uint8_t d3 = 0, uint8_t d4 = 0, uint8_t d5 = 0,
                       uint8_t d6 = 0, uint8_t d7 = 0);
  bool BroadcastCommand(uint8_t command);
  bool BroadcastMessage(const std::array<uint8_t, 8>& data);
  bool QueryCommand(uint8_t command, uint8_t b1 = 0, uint8_t d2 = 0, uint8_t d3 = 0);
  bool ExecCommand(uint8_t command);
  bool ExecCommandData(uint8_t c, uint8_t b1, uint8_t d2, uint8_t d3, uint8_t d4, uint8_t d5, uint8_t d6, uint8_t d7);
  // The same exchanges inside a sequence (co_await gives what the call
  // above returns): while the window steps the sequence, the reply wait runs
  // off its thread and the sequence looks for the reply every ReplyWaitMs;
  // run to its end, each waits where it stands, as the calls above do,
  // which are these run to their end.
  TStepsOf<bool> SendCommandSteps(uint8_t command, uint8_t b1, uint8_t d2, uint8_t d3, uint8_t d4, uint8_t d5,
                                  uint8_t d6, uint8_t d7, bool checkReply, int32_t timeout);
  TStepsOf<bool> CheckedSteps(uint8_t c, uint8_t b1 = 0, uint8_t d2 = 0, uint8_t d3 = 0, uint8_t d4 = 0, uint8_t d5 = 0,
                              uint8_t d6 = 0, uint8_t d7 = 0);
  TStepsOf<bool> QuickSteps(uint8_t c, uint8_t b1 = 0, uint8_t d2 = 0, uint8_t d3 = 0, uint8_t d4 = 0, uint8_t d5 = 0,
                            uint8_t d6 = 0, uint8_t d7 = 0);
  TStepsOf<bool> FastSteps(uint8_t c, uint8_t b1 = 0, uint8_t d2 = 0, uint8_t d3 = 0, uint8_t d4 = 0, uint8_t d5 = 0,
                           uint8_t d6 = 0, uint8_t d7 = 0);
  TStepsOf<bool> BroadcastCommandSteps(uint8_t command);
  TStepsOf<bool> BroadcastMessageSteps(std::array<uint8_t, 8> data);
  TStepsOf<bool> QueryCommandSteps(uint8_t command, uint8_t b1 = 0, uint8_t d2 = 0, uint8_t d3 = 0);
  TStepsOf<bool> ExecCommandSteps(uint8_t command);
  TStepsOf<bool> ExecCommandDataSteps(uint8_t c, uint8_t b1, uint8_t d2, uint8_t d3, uint8_t d4, uint8_t d5, uint8_t d6,
                                      uint8_t d7);
  // How often a sequence looks for its exchange's reply.
  static constexpr int ReplyWaitMs = 2;
  TAsideWait ReplyWait() const;
  uint8_t ReplyByte(int position) const;
  std::string ReplyHex(int position, int digits) const;
  uint8_t SelectedNode() const;
  std::string NodeCaption() const;

  // --- channel configuration
  bool InquireChannelGroup(uint8_t command);
  bool ConfigureChannelGroup(uint8_t command);
  bool ReadAdcRanges();
  bool WriteAdcRanges();
  bool ReadThermocoupleType();
  bool WriteThermocoupleType();
  // The same inside a sequence, their replies awaited as SendCommandSteps's.
  // node: the module a digital-output inquiry asks (-1: the selected one).
  TStepsOf<bool> InquireChannelGroupSteps(uint8_t command, int node = -1);
  TStepsOf<bool> ConfigureChannelGroupSteps(uint8_t command);
  TStepsOf<bool> ReadAdcRangesSteps();
  TStepsOf<bool> WriteAdcRangesSteps();
  TStepsOf<bool> ReadThermocoupleTypeSteps();
  TStepsOf<bool> WriteThermocoupleTypeSteps();
  void GetPinOutputBytes(uint8_t& pins21, uint8_t& pins43) const;
  void SetPinOutputFunctions(uint8_t b6, uint8_t b7);
  void ClearPinOutputMarks();
  void PaceSlowBus();
  // The same pause as a step's wait: 15 ms at 50 kbit/s, else 0.
  int SlowBusPauseMs() const;
  uint8_t EncodeChannelFlags(uint8_t command) const;

  // --- pages
  void Load();
  void Commit(bool fromUser);
  // The same for the given page a step at a time (see TSteps): one exchange
  // with the module per step, in the order Load and Commit send them.
  TSteps LoadSteps(int page);
  TSteps CommitSteps(int page, bool fromUser);
  bool ReadIdentity(uint8_t command);
  bool WriteIdentity(uint8_t command);
  TStepsOf<bool> ReadIdentitySteps(uint8_t command);
  // Before the Calibration and Measurement pages talk to the module: the
  // revision number is read when none is shown or several modules answer;
  // true when the hardware version is one the tool knows, else an Error
  // entry.
  bool HardwareVersionKnown();
  TStepsOf<bool> HardwareVersionKnownSteps();
  void SetPage(int pageCode) { FPageCode = pageCode; }

  // --- nodes
  int PingModules();
  // PingModules a step at a time: with aside, the replies are collected on
  // a thread of their own and the steps look for them every AsideWaitMs,
  // and the half second after each module the node scan that may follow
  // renumbers is a pause of the steps. result: the ping's answer.
  TSteps PingSteps(int& result, bool aside);
  // The adapters are busy with work on another thread (a ping's replies, a
  // traffic probe): a sequence's next exchange would wait for it.
  bool LinkBusy() const { return !link_.DeviceProbeDone(); }
  void ScanNodes();
  // A node scan waits between a module's new number and its return to
  // waiting: nothing else talks to the modules meanwhile.
  bool FRenumbering = false;
  // The parts of a scan: whether one is due (counts the pings), the serial
  // broadcast (false: nothing to renumber), one module's new number and its
  // return to waiting, and the node list's end (true: the first node is to
  // take over the measurement).
  bool ScanDue();
  bool ScanSerials();
  void ScanRenumber(size_t index);
  void ScanRenumbered(size_t index);
  bool ScanFinish();
  void SetReplyNodeByte(uint8_t command);
  void EnterConfigurationMode();
  int FindNodeBySerial(const std::string& text) const;
  void SelectNodeIndex(int index);
  void CheckNodeId(const TTraceFrameRec& frame);
  bool CheckDuplicateIds(bool moduleValuesOnly);
  // The same a step at a time: one identifier group read per step.
  TSteps CheckDuplicateIdsSteps(bool moduleValuesOnly, bool* found = nullptr);
  // Makes the next ping decide on a scan (the sixth ping otherwise).
  void ForceScanOnNextPing() { FPingCount = 5; }

  // --- bit rate
  void ChangeModuleBitRate();
  // The same at one go or (aside) a step at a time, the adapter's probes on
  // a thread of their own.
  TSteps ChangeModuleBitRateSteps(bool aside);
  void ScanBitRate();
  // The scan at one go or (aside) a step at a time, the adapter's traffic
  // probes on a thread of their own.
  TSteps ScanBitRateSteps(bool aside);
  // One safety-timer tick of the bit-rate wait; true while it goes on. At
  // its end the channel opens again at the new rate: at once, or with
  // reopen false by the caller, as BitRateReopenSteps.
  bool BitRateWaitTick(bool reopen = true);
  // The reopening at one go or (aside) a step at a time, the adapter's probe
  // on a thread of its own.
  TSteps BitRateReopenSteps(bool aside);

  // --- firmware reprogramming
  // False with the reason in FirmwareLoadError; the image is then empty.
  bool LoadFirmwareFile(const std::string& fileName);
  bool CompareFirmwareVersions(bool askUser);
  // The same inside a sequence, its reply awaited as SendCommandSteps's.
  TStepsOf<bool> CompareFirmwareVersionsSteps(bool askUser);
  void ProductTypeName(std::string& word, std::string& name) const;
  void StartReprogramming();
  // The same with the channel's reopening a step at a time, the adapter's
  // probe (with aside) on a thread of its own; the rest at once.
  TSteps StartReprogrammingSteps(bool aside);
  void SendFirmwarePackage();
  void FinishReprogramming(bool success, bool stoppedByUser);
  bool CheckModuleFirmware();
  // Its two exchanges and the offer: the serial number, then the version.
  void CheckModuleSerial();
  bool CheckModuleVersion();
  // The serial number inside a sequence, its reply awaited as
  // SendCommandSteps's.
  TSteps CheckModuleSerialSteps();
  // The version (its reply awaited as SendCommandSteps's) and the offer; the
  // run an accepted offer starts goes to OnOfferedRun (without it, it runs
  // here), opening the channel a step at a time, the adapter's probe aside.
  // offered: the offer was made (set once the version is in).
  TSteps CheckModuleVersionSteps(bool& offered);
  // The whole check a step at a time: the channel marked as carrying
  // traffic; unless the Manufacturer page is shown, the serial number and
  // the version read without a word in the status list, the software ranges
  // built anew where they are due (OnRebuildRanges) and the status bar
  // updated; then the offer of the shipped image. FFirmwareCheck is clear
  // at its end.
  TSteps FirmwareCheckSteps();
  std::function<void()> OnRebuildRanges;
  // One tick of the safety timer: the bit-rate wait and the next firmware
  // package. True while a sequence wants the next tick.
  bool SafetyTick();
  // A run of a module with old firmware ended without success and not by
  // the user, and its wait is over: the device check starts it once more.
  bool OldFirmwareRetryDue() const;

  // --- calibration procedure
  void SetCalibrationMode(bool on);
  // The same a step at a time (see TSteps): one exchange or a wait per step.
  TSteps CalibrationModeSteps(bool on);
  void RefreshCalibrationDisplay();
  // A safety-timer tick in calibration mode: while no measurement runs, the
  // shown channel's sampling starts anew every 201st tick, so that its spread
  // covers the last 20 seconds and not the time since it was chosen.
  void CalibrationTick();
  // The Start/Stop button of the Calibration page.
  void epbStartCalClick();
  // A channel chosen by its radio button, and a table cell (column 1 to 4)
  // with the nominal the cell shows.
  void rbChannelClick(int channel);
  void SelectCalibrationCell(int channel, int column, int nominalIndex);
  void LoadCalibration();
  TSteps LoadCalibrationSteps();
  void CommitCalibrationTable();
  // The same a step at a time: one channel cleared or one point written per
  // step; a second try waits its fifth of a second between steps.
  TSteps CommitCalibrationTableSteps();
  // Clears the channel's points in the module (-1: every channel's); false
  // when the module did not answer for one that it may hold points of.
  bool ClearChannelCalibration(int channel);
  void LogNominalMismatch(int channel, int pointNumber, double value);
  // Writes the calibration report into the Calibration folder of the log
  // folder (or where ChooseReportFile says); the file name, or empty.
  std::string WriteCalibrationReport();
  // The same a step at a time: the file's write waits off this thread.
  // written (when given) gets the file name once it is written.
  TSteps CalibrationReportSteps(std::string* written = nullptr);
  std::string SoftwareRangeText(int channel) const;

  // --- live measurement
  // restartOnly: live measurement starts again after an editor, without the
  // firmware check and without reading the module's channel groups.
  void SetLiveMeasurement(bool on, bool restartOnly = false);
  TSteps LiveMeasurementSteps(bool on, bool restartOnly = false);
  std::unique_ptr<TQDekSignal> CreateChannelSignal(int channel);
  // Builds the scope's pin set anew from the scope channels, each attached
  // through its live PIN channel, and puts it online.
  void RebuildScope();
  // Sets the signal's live channel up, marks it live and adds the channel to
  // the set being built; false when a set already holds it.
  bool AttachSignal(TQDekSignal& signal);
  // A scope channel whose conversion changed since its recording began
  // starts a new recording (its samples so far are values of the old one),
  // and the scope is built anew with it; true when one did.
  bool RestartChangedRecordings();
  // The recording stops for a while (the scope stopped, live measurement
  // off): the curves leave a gap there.
  void PauseRecordings();
  // After a node change: the scope channels take the new node's names and
  // their channels' units; a running measurement restarts with a new scope.
  void ReloadScopeChannels();

  // --- callbacks
  void InterfaceStatusCallback(const TTraceFrameRec& frame);
  void CanTraceCallback(uint16_t count, const TTraceFrameRec* frames);
  void SetCanTrace(bool on);

  // --- device check (once a second)
  void DeviceCheckTick();
  // The same check a step at a time, each step at most one exchange with the
  // modules (a scan renumbers one module per step), so that the window
  // answers in between. The result is the pause in ms the next step wants,
  // or -1 when the check is over. With aside the ping's replies are
  // collected on a thread of their own while the window goes on.
  int DeviceCheckStep(bool aside = true);
  bool DeviceCheckBusy() const { return checkStep_ != 0; }
  // Drops the rest of a check that something else interrupted; a module
  // being renumbered goes back to waiting.
  void AbandonDeviceCheck();
  // Pauses the device check for the life of the returned guard; when the
  // guard goes, however the work ended, the check is as it was before (a
  // pause within a pause leaves it off).
  class TDeviceCheckPause {
   public:
    explicit TDeviceCheckPause(TModuleTool& tool) : tool_(&tool), was_(tool.FDeviceCheckEnabled) {
      tool.FDeviceCheckEnabled = false;
    }
    ~TDeviceCheckPause() {
      if (tool_) tool_->FDeviceCheckEnabled = was_;
    }
    TDeviceCheckPause(TDeviceCheckPause&& o) noexcept : tool_(o.tool_), was_(o.was_) { o.tool_ = nullptr; }
    TDeviceCheckPause(const TDeviceCheckPause&) = delete;

   private:
    TModuleTool* tool_;
    bool was_;
  };
  TDeviceCheckPause PauseDeviceCheck() { return TDeviceCheckPause(*this); }
  bool DeviceCheckEnabled() const { return FDeviceCheckEnabled; }

  // Waits, in the program a real pause; tests pass simulated time on.
  std::function<void(uint32_t ms)> Sleep;
  // Yes/No questions; without a handler the answer is Yes. A question that
  // confirms a step goes to AskConfirmation where there is one.
  std::function<bool(const std::string& text)> AskYesNo;
  std::function<bool(const std::string& text)> AskConfirmation;

  // --- state the window shows
  TModulePages Pages;
  PTCANDeviceSettings Settings;
  TDeviceRecArr Channels;
  int FSelectedChannel = -1;
  TErrorManager Errors;
  TCalibrationManager Calibration;
  TConvTableManager ConvTables;
  TScopeManager Scope;
  bool ScopeOnline = true;
  // Each value a scope channel receives, after its live PIN channel recorded it.
  std::function<void(TQDekSignal& signal, double value)> OnLiveValue;
  // The viewer's PIN reader (it also hands the scope channels their live
  // channels, as the global PIN reader); without it no scope set is built.
  TPinReader* PinReader = nullptr;
  // The scope frame's pin set (its entries' data are the TQDekSignal).
  std::unique_ptr<TPinSignalSet> ScopeSet;
  // The embedded scope: cleared before its set is built again, and handed the
  // built set (which it may take over).
  std::function<void()> OnClearScope;
  std::function<void(std::unique_ptr<TPinSignalSet>& set)> OnScopeSetBuilt;
  // The next start of live measurement gives the scope's channels their
  // names again: a DBC import renamed channels, or changed settings of a
  // channel page were left for the Measurement page.
  bool FRefreshSignalNames = false;
  TRequestContext Context;
  TRxDataComplex Replies;
  TNodeInfoArr Nodes;
  std::vector<std::string> NodeItems{"1"};
  int NodeIndex = 0;
  int FLastNodeIndex = 0;
  int FPageCode = pcGeneral;
  bool FMultiModule = false;
  // The General page's node group: shown exactly when the last ping outside
  // a read of all pages found several modules.
  bool NetworkGroupVisible = false;
  bool FReplyByNode = false;
  uint8_t FReplyNodeByte = 1;
  bool FBroadcasting = false;
  bool FApplyInquiry = true;
  bool FLiveMeasurement = false;
  bool FRebuildScopeOnStart = false;
  bool FCalibrationMode = false;
  bool FCalibrating = false;
  bool FTracePaused = false;
  bool FLoadingAll = false;
  bool FPagesLoaded = false;
  bool FManufacturerMode = false;
  bool FByteOrderChanged = false;
  bool FBitRateChanged = false;
  bool FSettingsChanged = false;
  bool FProgramming = false;
  bool FProgrammingSetup = false;
  bool FPingRunning = false;
  bool FBitRateWait = false;
  // A step sequence of the window (page entry or exit) is between two of its
  // steps: nothing else talks to the modules until it ends.
  bool FSequenceRunning = false;
  int FBitRateWaitTicks = 0;
  // The bit-rate combo's item last known to match the modules (-1: a rate
  // the list does not offer), and that rate's text.
  int FLastBitRateIndex = 1;
  std::string FLastBitRateText = "500 kbit/s";
  bool FScanBaudRate = false;
  bool FScanRunning = false;
  // A reply to 215 set the sleep mode and time: the General page enables
  // Commit once it shows them.
  bool FSleepModeInquired = false;
  // The device was offline when the window was created; the first scan that
  // finds traffic says the module woke up.
  bool FDeviceWasOffline = false;
  bool FStartupLoadDone = false;
  int FPingCount = 0;
  bool FNoModule = false;
  int SafetyIntervalMs = 100;
  std::vector<int> FMisprogrammedNodes;
  std::vector<std::string> ChangedControls;
  // What the last Commit stored in the module and what it did not (a chain
  // that a group ended, or a store the module refused).
  std::vector<std::string> FCommitStored, FCommitNotStored;
  std::vector<std::string> DuplicateReport;
  std::string ReportFolder;  // where "Duplicate_ID_..." goes
  // Firmware reprogramming.
  std::unique_ptr<TByteCollection> FFirmwareImage;
  std::vector<std::string> FileInfo;  // lbFileInfo
  // The file the image was loaded from, and the line where that file ends
  // when it has no end-of-file record (0: it has one).
  std::string FFirmwareFileName;
  int32_t FFirmwareMissingEndLine = 0;
  // The lines of the end-of-file record and of the first record after it,
  // when records follow the end record (0: none do).
  int32_t FFirmwareEndLine = 0;
  int32_t FFirmwareRecordAfterEndLine = 0;
  // The image may not be the whole file's: its file has no end record, or
  // records after it.
  bool FirmwareImageDoubtful() const { return FFirmwareMissingEndLine > 0 || FFirmwareRecordAfterEndLine > 0; }
  std::string FHexFileDir;
  std::string FTitleSuffix;
  uint32_t FProgramAddress = 0;
  uint32_t FFirmwareLength = 0;
  uint32_t FPackageSize = 0;
  // Packages still to send: at a few bytes each, an image of 512 KiB has
  // more than 16 bits count.
  uint32_t FPackagesLeft = 0;
  uint16_t FImageByteSum = 0;
  uint8_t FFramesPerPause = 200;
  TDateTime FProgrammingStartTime = 0;
  bool FReinitAfterFailure = false;
  bool FAfterProgrammingWait = false;
  uint8_t FAfterProgrammingTicks = 0;
  uint32_t FModuleFlashVersion = 0;
  bool FOldFirmwareRun = false;
  bool FOfferFirmwareUpdate = true;
  bool FFirmwareCheck = false;
  // Revision numbers (92) the modules answered so far: each answer sets the
  // hardware version the Manufacturer page's choice shows.
  int FRevisionReads = 0;
  TProgress Progress;
  std::function<TDateTime()> Clock;  // now; tests pass simulated time
  // Calibration page.
  int FCalChannel = -1, FCalRow = 1, FCalColumn = 1;
  bool FOffsetOk = false, FCalAutoStop = false, FCalTableModified = false;
  int FCalBlocks = 0;
  int FCalibrationTicks = 0;
  bool FClosing = false;
  std::vector<std::string> LogLines;  // lbDummy: nominal mismatch log
  TDateTime FLogTime = 0;
  std::string IniFolder;  // "reports.ini" and "nominal.ini"
  std::string LogFolder;  // the report goes to LogFolder + "Calibration/"
  // The save dialog of the report: gets the proposed path, returns the chosen
  // one or empty for cancel. Without it the proposed path is taken.
  std::function<std::string(const std::string& proposed)> ChooseReportFile;
  std::string LastReportFile;
  // Opens a written report with the desktop's program for it.
  std::function<void(const std::string& file)> OpenDocument;
  std::string FirmwareLoadError;
  std::string WindowCaption;
  // Hooks for the parts the window or later subsystems add.
  std::function<void(int state)> OnPingState;  // finishes an update left in state 2
  // The device check's version step, run in steps, and the version step of
  // a read of the pages (CheckModuleVersionSteps) hand the run of an
  // accepted update offer, and the retry for old firmware, to the window;
  // without a handler the run starts at one go.
  std::function<void(TSteps run)> OnOfferedRun;
  // An accepted offer whose shipped image did not load: the window shows the
  // Reprogramming page, where the user opens the file by hand.
  std::function<void()> OnShippedImageNotLoaded;
  // A run's set-up began (the window's Commit reads Stop from now on).
  std::function<void()> OnProgrammingSetup;
  // A run's packages start going out, and a run ended with the module's
  // confirmation (the window's status bar says so).
  std::function<void()> OnProgrammingStarted;
  std::function<void()> OnProgrammingDone;
  // The hourglass cursor while a run's packages go out or a bit-rate scan
  // tries the rates (on), and the cursor of before at their end (off).
  std::function<void(bool on)> OnHourglass;
  // The running firmware run put the hourglass up.
  bool FHourglass = false;
  // The progress bar moved outside a sequence's steps (a file being read, a
  // calibration measurement started or stopped).
  std::function<void()> OnProgress;
  // A refused bit-rate change put the modules' rate back in Pages.BitRateText
  // (the window's adapter rate follows it).
  std::function<void()> OnBitRatePutBack;
  // The program's firmware folder, named with the offer of the shipped image.
  std::string FirmwareFolder;
  // A scan renumbered the modules; with reselect the selected module is gone
  // while its curves run, and the first node is to take over.
  std::function<void(bool reselect)> OnNodesScanned;
  // The status bar's update after a scan while live measurement runs;
  // aside as the scan's own exchanges.
  std::function<TSteps(bool aside)> ScanStatusSteps;
  // The channel opens again at a new bit rate that no module answered
  // before: its check adds "Select proper baud rate.".
  bool FBitRateHint = false;
  // The window's reopening of the chosen channel (the interface choice: every
  // adapter switched off but the chosen one, "devices.ini" saved, the logger's
  // restart waited for, the interface checked); every reopening of the tool
  // goes through it. ready: the channel is ready. Without it the tool opens
  // the selected channel's adapter again itself.
  std::function<TSteps(bool& ready, bool aside)> InitSelectedSteps;
  std::function<void(int channel, const uint8_t* data)> OnCalibrationSample;
  // The text a combo box of the parameter pages shows, found by its name
  // (empty when there is none or it shows no item). Without it the values
  // the pages hold stand for the combos' texts.
  std::function<std::string(const std::string& name)> ComboText;
  // The calibration table was read from the module: the window shows it.
  std::function<void()> OnFillCalibrationTable;
  std::function<void(const TTraceFrameRec& frame)> OnLiveFrame;

 private:
  friend class TDeviceCheckPause;
  TInterfaceManager& link_;
  TNetQuay& netquay_;
  TStatusMessageList& status_;
  bool FDeviceCheckEnabled = true;
  bool ownsCallbacks_ = false;
  int checkStep_ = 0;
  int pingResult_ = -1;
  // The channel whose modules answered the last device check, when, and the
  // adapters' open count then (-1: none answered).
  int answeredChannel_ = -1;
  TDateTime answeredAt_ = 0;
  uint32_t answeredInit_ = 0;
  bool answeredLately() const;
  // A calibration measurement starts its count of blocks.
  void startBlockCount();
  // The channel's opening and the interface check, at one go or (aside) a
  // step at a time with the adapter's probe on a thread of its own. With
  // storeRate, "devices.ini" keeps the rate the channel opens at before the
  // adapter is opened (a committed bit-rate change: the next start opens
  // the channel at the rate the modules now use).
  TSteps initSelectedSteps(bool& ready, bool aside, bool storeRate = false);
  // The selected channel's state after a poll (CheckInterface's end).
  bool interfaceState(bool wantTraffic, const std::function<void()>& polled);
  // Whether the selected channel is ready (with wantTraffic: carries
  // traffic) after its state was updated.
  bool channelReady(bool wantTraffic);
  size_t scanIndex_ = 0;
  bool scanReselect_ = false;
  TRxDataComplex scanSerials_;
  // The presence ping in two parts: the broadcast (aside: its replies
  // collected on a thread of their own), and the replies taken.
  TInterfaceManager::TBroadcast pingStart(bool aside);
  int pingFinish(const TInterfaceManager::TBroadcast& ping);
  // The device check's ping while its replies come in.
  TInterfaceManager::TBroadcast checkPing_;
  bool checkAside_ = true;
  // Store Configuration Parameters (23) of one part of a Commit, which the
  // Commit's report names as stored or not.
  TStepsOf<bool> storeConfigurationSteps(const char* part);
  // The last lines of a Commit: every part stored, or what was stored and
  // then what was not.
  void reportCommit();
  int afterPing();
  // A firmware run's start once the channel is open again.
  void beginProgramming();
  // Before a run: an image whose file has no end-of-file record may be cut,
  // and one whose file holds records after it lacks them; the user decides
  // whether it goes to the module. False: the run ends.
  bool ConfirmImageEnd();
  // The firmware check's version query, its reply awaited as
  // SendCommandSteps's.
  TSteps versionQuerySteps();
  // The offer of the shipped image after the version query; start: the
  // user took it and the image is loaded.
  bool offerShippedFirmware(bool& start);
  // The run of an accepted offer: the window shows the answer first.
  TSteps offeredRunSteps();
  // The second run for a module with old firmware.
  TSteps oldFirmwareRetrySteps();
  // The device check's serial-number or version query while its reply
  // comes in.
  TSteps checkQuery_;
  // The node scan after a ping; with aside its waits are the steps' pauses.
  TSteps scanNodesSteps(bool aside);
  int afterReinit();
  int afterProbe();
  // The channel's reopening after a failed firmware run, in the device
  // check's steps, and what follows it.
  TSteps reinitSteps();
  void reinitDone();
  TSteps reinit_;
  // A trace frame of live measurement on one time line across reopenings
  // of the adapter: the last adapter time taken, what is added to it, and
  // the adapters' open count then.
  TTraceFrameRec liveFrame(const TTraceFrameRec& frame);
  uint32_t lastLiveTime_ = 0;
  uint32_t liveTimeBase_ = 0;
  uint32_t liveInit_ = 0;
  bool reopenedSinceFrame_ = false;
  const TDeviceRec* selectedChannel() const;
  TModulePages::Group* groupOf(uint8_t command);
  uint32_t nodeValue(int node, int slot) const;
  uint32_t findFreeId(uint32_t v, int slot, int node) const;
};

}  // namespace qdek::moduletool
