#pragma once
// The module tool's link to the CAN interface adapters: the adapter list and
// "devices.ini", initialisation, presence polling, module requests and reply
// collection through libtessbus.so, loaded at run time as the program loads
// it, and the callbacks and CAN trace of the communications manager.
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "canlib/TessbusRecords.h"
#include "foundation/CMessageStructure.h"
#include "foundation/CommonClass.h"

class TDynamicLibrary;

namespace qdek::moduletool {

class TNetQuay;

// The exports of libtessbus.so the tool calls.
class TTessbusLibrary {
 public:
  TTessbusLibrary();
  ~TTessbusLibrary();
  TTessbusLibrary(const TTessbusLibrary&) = delete;
  TTessbusLibrary& operator=(const TTessbusLibrary&) = delete;

  // Loads the library file; false with ErrorText() when it or an export is
  // missing.
  bool Load(const std::string& fileName);
  void Unload();
  // Loaded, or (in tests) given its exports by hand.
  bool Loaded() const { return QZ_Init_Device != nullptr; }
  const std::string& ErrorText() const { return error_; }
  // What the library reported while it loaded (a vendor driver library it
  // could not bind), in order. The program lists them instead of stopping
  // its start with a message box for an adapter that may never be used.
  const std::vector<std::string>& LoadReports() const { return loadReports_; }
  // The program's message box service for the library asks this first: true
  // when the library is loading on this thread, and the text is kept in the
  // loading library's LoadReports().
  static bool KeepLoadReport(const std::string& text);
  // The program's message box service for the library: a load report while
  // the library loads on this thread, else an OK box with the library's
  // caption, and the warning sign when the library asks for it
  // (icon: kTessbusBoxPlain or kTessbusBoxWarning).
  static void ShowLibraryBox(const char* text, const char* caption, uint32_t icon);
  // Where the program finds libtessbus.so: beside it, or in ../lib.
  static std::string DefaultPath();

  // A call that may wait long (the adapters' traffic probe) runs on a thread
  // of its own while the window goes on. The library is driven from one
  // thread at a time: until that call has ended, every other use first waits
  // for it (WaitAside), and the timer pump skips its turn.
  // With echoes, the status echoes the library hands back on that thread
  // are kept there, in order, for the caller to hand over on its own thread
  // once the call has ended.
  void RunAside(std::function<void()> work, std::shared_ptr<std::vector<TTraceFrameRec>> echoes = nullptr);
  // An echo that reached the callback on the thread of a call run aside:
  // kept when that call keeps its echoes, else dropped.
  static void KeepEcho(const TTraceFrameRec& frame);
  bool AsideRunning() const { return aside_.joinable() && !asideDone_.load(std::memory_order_acquire); }
  void WaitAside();
  // True on the thread of a call run aside: what the library hands back there
  // (callbacks) is not the window's.
  static bool OnAsideThread();

  uint32_t (*QZ_Init_Device)(TInitDeviceRec*) = nullptr;
  uint32_t (*CloseDevice)(uint32_t) = nullptr;
  uint32_t (*GetDeviceInfo)(TChannelMessageRec*) = nullptr;
  void (*ReceivePassThruDriverName)(const char*) = nullptr;
  void (*SetFlexrayActiveBus)(const char*) = nullptr;
  uint32_t (*SendSimpleMessageToCANChannel)(TChannelMessageRec) = nullptr;
  uint32_t (*ReadSimpleMessageFromCANChannel)(TChannelMessageRec*, int32_t) = nullptr;
  // What the communications manager uses of it.
  uint32_t (*CreateNewTraceViewer)(TTraceCallback) = nullptr;
  uint32_t (*TraceViewerStartLoggingEx)(int32_t, uint32_t, uint32_t) = nullptr;
  uint32_t (*StopCanTraceLogThreadEx)(uint32_t) = nullptr;
  uint32_t (*FreeCanTraceThread)(int32_t, int32_t) = nullptr;
  TMonitorCallback (*QorvdllRcvCallBack)(TMonitorCallback) = nullptr;
  int32_t (*RunDueTimers)(void) = nullptr;

 private:
  std::unique_ptr<TDynamicLibrary> library_;
  std::string error_;
  std::vector<std::string> loadReports_;
  std::thread aside_;
  std::atomic<bool> asideDone_{false};
};

// Request addressing and the last reply.
struct TRequestContext {
  uint8_t DeviceType = 0;
  uint8_t ChannelHandle = 0;
  uint32_t TxId = 0x7E5;
  uint32_t RxId = 0x7E4;
  uint32_t FlowControlId = 0;
  uint32_t Flags = 0;
  uint32_t ReplyLength = 0;
  uint32_t ReplyTime = 0;
  std::array<uint8_t, 8> ReplyData{};
  uint32_t ReplyStatus = 0;
};

using TRxData = std::array<uint8_t, 8>;
using TRxDataComplex = std::vector<TRxData>;

// One module found by the node scan: node number, serial number and the nine
// identifier slots of the duplicate-identifier check.
struct TNodeInfo {
  uint8_t Node = 0;
  uint32_t Serial = 0;
  std::array<uint32_t, 9> Ids{};
};
using TNodeInfoArr = std::vector<TNodeInfo>;

struct TPassThruDevice {
  std::string FunctionLibrary;
  std::string Caption;
  std::string Vendor;
  std::string KeyPath;
  uint8_t ApiVersion = 0;
};

// A channel's rate text as the adapter is opened with it and the interface
// tree shows it: the J2534 adapter's empty rate reads "500".
std::string ChannelRateText(const TCANDeviceSettings& adapter, int channel);
// The kbit/s of a rate text: a whole number whose bits per second the
// adapter's record holds; none for any other text ("abc", "", "3000000"),
// and a channel with such a rate stays closed.
std::optional<int32_t> ChannelRateKbit(const std::string& text);

class TInterfaceManager {
 public:
  static constexpr int AdapterCount = 13;
  // Device-information texts are at most this long (the record's data area
  // less the length prefix).
  static constexpr int MaxInfoLength = kMessageDataSize - 2;

  explicit TInterfaceManager(TTessbusLibrary& library);
  ~TInterfaceManager();

  void SetSettingsFile(const std::string& path) { SettingsFile = path; }
  void SetDefaultTimeout(int32_t ms) { DefaultTimeout = ms; }
  void SetPassThruCanIdWidth(int32_t w) { PassThruCanIdWidth = w; }
  void SetVectorCanIdWidth(int32_t w) { VectorCanIdWidth = w; }
  void SetVectorXLCanIdWidth(int32_t w) { VectorXLCanIdWidth = w; }
  void SetFlexRayConfigFile(const std::string& name) { FlexRayConfigFile = name; }
  void SetPassThruDriver(const std::string& path) { PassThruDriver = path; }
  void SetPassThruApiVersion(uint8_t v) { PassThruApiVersion = v; }

  void LoadDeviceSettings(PTCANDeviceSettings& settings);
  void SaveDeviceSettings(const PTCANDeviceSettings& settings);
  // The registered J2534 devices, from the device store "passthru.ini"
  // beside "devices.ini": one section per key of the device registry, named
  // by its path ("SOFTWARE\PassThruSupport.04.04\<vendor>", ...), with its
  // values Name, FunctionLibrary and ConfigApplication.
  void ScanPassThruDevices();
  std::string PassThruStoreFile() const;
  // The four lines describing one device; empty (after the error box) when
  // its entry cannot be read. Fills the entry's FunctionLibrary.
  std::string GetPassThruDeviceText(int index);
  TPassThruDevice FindPassThruDevice(const std::string& caption) const;
  void SelectPassThruDevice(const std::string& caption);
  void InitDevices(PTCANDeviceSettings& settings, int index);
  void PollDeviceInfo(PTCANDeviceSettings& settings, TDeviceRecArr& channels);
  // PollDeviceInfo in three parts, for a caller that must not wait for the
  // adapters (their traffic probe may take a tenth of a second): the start
  // asks them on a thread of its own, DeviceProbeDone tells when every one
  // has answered, and the finish takes the answers as PollDeviceInfo does.
  // An adapter opened or closed meanwhile is asked again at the finish.
  void StartDeviceProbe(const PTCANDeviceSettings& settings);
  bool DeviceProbeDone() const { return !lib_.AsideRunning(); }
  void FinishDeviceProbe(PTCANDeviceSettings& settings, TDeviceRecArr& channels);
  void UpdateChannelStates(const PTCANDeviceSettings& settings, TDeviceRecArr& channels) const;
  bool CloseDevice(int deviceType);

  bool SendRequest(uint8_t command, uint8_t byte1, uint8_t d2, uint8_t d3, uint8_t d4, uint8_t d5, uint8_t d6,
                   uint8_t d7, TRequestContext& context, bool checkReply, int32_t timeout);
  // SendRequest in two parts, for a caller that must not wait for the reply:
  // the start sends the request and reads the reply into the request's own
  // record, on a thread of its own when aside (a request that wants no reply
  // is only sent, at once); RequestDone tells when the reply is in, and the
  // finish takes it into the context with SendRequest's answer. The
  // adapters' status echoes of an exchange aside reach the status callback
  // at the finish, in their order.
  struct TPendingRequest;
  using TRequest = std::shared_ptr<TPendingRequest>;
  TRequest StartRequest(uint8_t command, uint8_t byte1, uint8_t d2, uint8_t d3, uint8_t d4, uint8_t d5, uint8_t d6,
                        uint8_t d7, TRequestContext& context, bool checkReply, int32_t timeout, bool aside);
  bool RequestDone() const { return !lib_.AsideRunning(); }
  bool FinishRequest(const TRequest& request, TRequestContext& context);
  bool BroadcastRequest(uint8_t command, const TRequestContext& context, TRxDataComplex& replies);
  // BroadcastRequest in two parts, for a caller that must not wait for the
  // replies (half a second when no module answers): the start sends the
  // request and collects the replies into the broadcast's own list, on a
  // thread of its own when aside; BroadcastDone tells when they are in, and
  // the finish hands them over. Every other use of the adapters waits for
  // the replies first, and two broadcasts never share a list. With
  // keepEchoes the status echoes of a broadcast aside reach the status
  // callback at the finish (a ping's are never shown).
  struct TBroadcastReplies {
    TRxDataComplex Replies;
    std::shared_ptr<std::vector<TTraceFrameRec>> Echoes;
  };
  using TBroadcast = std::shared_ptr<TBroadcastReplies>;
  TBroadcast StartBroadcast(uint8_t command, const TRequestContext& context, bool aside, bool keepEchoes = false);
  bool BroadcastDone() const { return !lib_.AsideRunning(); }
  bool FinishBroadcast(const TBroadcast& broadcast, TRxDataComplex& replies);
  bool SendMessageCollect(TChannelMessageRec& message, const TRequestContext& context, TRxDataComplex& replies);
  // SendMessageCollect in two parts, as StartBroadcast: the message is sent
  // and the replies collected into the collect's own list, aside or at once.
  TBroadcast StartCollect(const TChannelMessageRec& message, const TRequestContext& context, bool aside);
  bool FinishCollect(const TBroadcast& collect, TRxDataComplex& replies) { return FinishBroadcast(collect, replies); }

  // The communications manager: callbacks and the trace of one channel.
  // Closing an adapter ends the library's trace of its channels; a trace
  // that was on starts again when InitDevices opens its channel anew, so
  // that frames keep coming until the trace is switched off.
  void RegisterCallbacks(TNetQuay& netquay);
  void SetCanTrace(TNetQuay& netquay, bool on, const TDeviceRec& channel);

  static std::string GetDevicePictureName(int deviceType);
  static std::string AdapterName(int deviceType);

  // Channel states of each adapter (0 none, 1 answers, 2 with bus traffic)
  // and the last device-information bytes.
  std::array<std::array<uint8_t, 2>, AdapterCount> Online{};
  // Counts the adapters' opens and closes: a state noted under an older
  // count may no longer hold.
  uint32_t InitCount = 0;

  std::string SettingsFile;
  int32_t VectorCanIdWidth = 11, VectorXLCanIdWidth = 11;
  std::vector<TPassThruDevice> PassThruDevices;
  int32_t PassThruCanIdWidth = 11;
  std::string PassThruName;
  uint8_t PassThruApiVersion = 0;
  std::string PassThruDriver;
  int32_t DefaultTimeout = 2000;
  std::string FlexRayConfigFile = "FlexRayDefault.frr";
  // The tool's callbacks, handed to the communications manager.
  std::function<void(const TTraceFrameRec&)> StatusCallback;
  std::function<void(uint16_t, const TTraceFrameRec*)> TraceCallback;

 private:
  // One adapter channel's device-information request.
  struct TProbeQuery {
    size_t Setting = 0;
    int Channel = 0;
    std::unique_ptr<TChannelMessageRec> Rec;
    uint32_t Result = 0;
  };
  std::vector<TProbeQuery> probeQueries(const PTCANDeviceSettings& settings) const;
  void runProbeQueries(std::vector<TProbeQuery>& queries);
  void applyProbeQueries(PTCANDeviceSettings& settings, TDeviceRecArr& channels,
                         const std::vector<TProbeQuery>& queries);
  void fillFromContext(TChannelMessageRec& rec, const TRequestContext& context) const;
  // Hands the echoes an exchange aside kept to the status callback.
  void deliverEchoes(const std::shared_ptr<std::vector<TTraceFrameRec>>& echoes) const;
  // Starts the trace of the channel again once its adapter is open.
  void resumeTrace(const TCANDeviceSettings& adapter);
  // Asks the manager of the trace switched on for the frames of its channel.
  void startTrace();
  TTessbusLibrary& lib_;
  std::vector<TProbeQuery> probe_;
  uint32_t probeInit_ = 0;
  // The trace switched on and not yet off: its manager and channel.
  TNetQuay* traceNetQuay_ = nullptr;
  int traceDeviceType_ = -1;
  int traceChannel_ = 0;
};

}  // namespace qdek::moduletool
