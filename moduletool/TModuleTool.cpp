#include "moduletool/TModuleTool.h"

#include <cstdlib>
#include <cstring>
#include <utility>

#include "formats/TPinChannelLive.h"
#include "foundation/CommonFunc.h"
#include "platform/Files.h"
#include "platform/FixedFormats.h"

namespace qdek::moduletool {

TModuleTool::TModuleTool(TInterfaceManager& link, TNetQuay& netquay, TStatusMessageList& status)
    : link_(link), netquay_(netquay), status_(status) {
  ConvTables.Signals = &Scope;
  Scope.OnCreateSignal = [this](int channel) { return CreateChannelSignal(channel); };
  link_.StatusCallback = [this](const TTraceFrameRec& f) { InterfaceStatusCallback(f); };
  link_.TraceCallback = [this](uint16_t n, const TTraceFrameRec* f) { CanTraceCallback(n, f); };
  link_.RegisterCallbacks(netquay_);
  ownsCallbacks_ = true;
}

TModuleTool::~TModuleTool() {
  // The library may still hold our callbacks: take them back first, so no
  // batch arrives into a half-destroyed tool.
  if (ownsCallbacks_) {
    link_.SetCanTrace(netquay_, false, TDeviceRec{});
    netquay_.Unregister();
    link_.StatusCallback = nullptr;
    link_.TraceCallback = nullptr;
  }
}

// ---------------------------------------------------------------- set-up

void TModuleTool::SetupInterfaces(const std::string& devicesIni) {
  link_.SetSettingsFile(devicesIni);
  link_.SetDefaultTimeout(2000);
  link_.LoadDeviceSettings(Settings);
  Channels.clear();
  for (const auto& s : Settings) {
    for (int c = 0; c < s.ChannelCount; ++c) {
      TDeviceRec r;
      r.DeviceName = TInterfaceManager::AdapterName(s.DeviceType) + " " + (c == 0 ? s.Channel1Name : s.Channel2Name);
      r.DeviceType = s.DeviceType;
      r.Channel = c;
      r.AdapterIndex = s.DeviceType;
      r.ListIndex = static_cast<int32_t>(Channels.size());
      r.ActiveOn = c == 0 ? s.Channel1Active : s.Channel2Active;
      Channels.push_back(r);
    }
  }
  link_.InitDevices(Settings, -1);
  link_.PollDeviceInfo(Settings, Channels);
  link_.UpdateChannelStates(Settings, Channels);
  if (FSelectedChannel < 0)
    for (size_t i = 0; i < Channels.size(); ++i)
      if (Channels[i].ActiveOn) {
        FSelectedChannel = static_cast<int>(i);
        break;
      }
}

const TDeviceRec* TModuleTool::selectedChannel() const {
  if (FSelectedChannel < 0 || FSelectedChannel >= static_cast<int>(Channels.size())) return nullptr;
  return &Channels[static_cast<size_t>(FSelectedChannel)];
}

bool TModuleTool::InitSelectedInterface() {
  bool ready = false;
  initSelectedSteps(ready, false).RunToEnd(nullptr);
  return ready;
}

TSteps TModuleTool::initSelectedSteps(bool& ready, bool aside, bool storeRate) {
  ready = false;
  if (InitSelectedSteps) {
    // The interface choice's own road, which stores the rate with the rest
    // and checks the interface with the window's status update.
    TSteps init = InitSelectedSteps(ready, aside);
    for (int pause = 0; init.Step(pause);) co_yield pause;
    co_return;
  }
  const TDeviceRec* ch = selectedChannel();
  if (!ch) co_return;
  auto& s = Settings[static_cast<size_t>(ch->DeviceType)];
  // The bit-rate combo names the rate the channel opens at.
  std::string text = Pages.BitRateText;
  const int32_t kbit = ExtractUnsignedInteger(text, false, false);
  if (kbit != NoNumber && kbit > 0) (ch->Channel == 0 ? s.Channel1Rate : s.Channel2Rate) = IntToStr(kbit);
  if (ch->Channel == 0)
    s.Channel1Active = true;
  else
    s.Channel2Active = true;
  // Stored before the opening, whose failure clears the channel's mark in
  // memory only.
  if (storeRate) link_.SaveDeviceSettings(Settings);
  link_.CloseDevice(ch->DeviceType);
  link_.InitDevices(Settings, ch->DeviceType);
  TSteps check = CheckSteps(false, ready, aside);
  for (int pause = 0; check.Step(pause);) co_yield pause;
}

TSteps TModuleTool::CheckSteps(bool wantTraffic, bool& ready, bool aside, std::function<TSteps()> polled) {
  if (!aside) {
    ready = CheckInterface(wantTraffic, [&] {
      if (polled) polled().RunToEnd(Sleep);
    });
    co_return;
  }
  TSteps check = CheckInterfaceSteps(wantTraffic, ready, std::move(polled));
  for (int pause = 0; check.Step(pause);) co_yield pause;
}

// The device check's steps.
namespace {
enum : int { csIdle, csPing, csScanSerials, csScanRenumber, csScanRenumbered, csReinit, csProbe, csSerial, csVersion };
}

bool TModuleTool::answeredLately() const {
  return answeredChannel_ >= 0 && answeredChannel_ == FSelectedChannel && answeredInit_ == link_.InitCount &&
         MilliSecondsBetween(Clock ? Clock() : Now(), answeredAt_) <= 3000;
}

bool TModuleTool::CheckInterface(bool wantTraffic, const std::function<void()>& polled) {
  // Modules that answered one of the last device checks (one a second) on
  // this channel show that it carries traffic; the adapter's own probe would
  // hold the window's thread for a tenth of a second (the Calibration and
  // Measurement pages ask on entry, when calibration mode may have kept the
  // checks from running for a while).
  if (!answeredLately()) link_.PollDeviceInfo(Settings, Channels);
  return interfaceState(wantTraffic, polled);
}

TSteps TModuleTool::CheckInterfaceSteps(bool wantTraffic, bool& ready, std::function<TSteps()> polled) {
  ready = false;
  if (!answeredLately()) {
    // A device check's own probe still out is taken first.
    if (checkStep_ == csProbe || checkStep_ == csPing) AbandonDeviceCheck();
    link_.StartDeviceProbe(Settings);
    while (!link_.DeviceProbeDone()) co_yield -AsideWaitMs;
    link_.FinishDeviceProbe(Settings, Channels);
  }
  link_.UpdateChannelStates(Settings, Channels);
  if (polled) co_await polled();
  ready = channelReady(wantTraffic);
}

bool TModuleTool::interfaceState(bool wantTraffic, const std::function<void()>& polled) {
  link_.UpdateChannelStates(Settings, Channels);
  if (polled) polled();
  return channelReady(wantTraffic);
}

bool TModuleTool::channelReady(bool wantTraffic) {
  const TDeviceRec* ch = selectedChannel();
  if (!ch) return false;
  status_.SetStatusMessagesOn(true);
  return wantTraffic ? ch->Connected == 2 : ch->Connected != 0;
}

// ---------------------------------------------------------------- command layer

void TModuleTool::PrepareRequest(uint32_t requestId) {
  const TDeviceRec* ch = selectedChannel();
  // No channel chosen: a device type no adapter has, so that nothing answers
  // on an adapter the user did not choose.
  Context.DeviceType = ch ? static_cast<uint8_t>(ch->DeviceType) : 0xFF;
  Context.ChannelHandle = ch ? static_cast<uint8_t>(ch->ChannelHandle) : 0;
  Context.Flags = 0;
  Context.TxId = requestId;
  Context.RxId = requestId - 1;
  Context.FlowControlId = 0;
}

TAsideWait TModuleTool::ReplyWait() const {
  return TAsideWait([this] { return link_.RequestDone(); }, ReplyWaitMs);
}

bool TModuleTool::SendCommand(uint8_t command, uint8_t b1, uint8_t d2, uint8_t d3, uint8_t d4, uint8_t d5, uint8_t d6,
                              uint8_t d7, bool checkReply, int32_t timeout) {
  return SendCommandSteps(command, b1, d2, d3, d4, d5, d6, d7, checkReply, timeout).RunToEnd(Sleep);
}

TStepsOf<bool> TModuleTool::SendCommandSteps(uint8_t command, uint8_t b1, uint8_t d2, uint8_t d3, uint8_t d4,
                                             uint8_t d5, uint8_t d6, uint8_t d7, bool checkReply, int32_t timeout) {
  // The reply of a single request is the context's: the replies a broadcast
  // collected before (whose byte 0 may be a node number) no longer answer.
  FReplyByNode = false;
  const auto request =
      link_.StartRequest(command, b1, d2, d3, d4, d5, d6, d7, Context, checkReply, timeout, TSteps::StepsAside());
  co_await ReplyWait();
  const bool answered = link_.FinishRequest(request, Context);
  if (answered) co_return true;
  if (Context.ReplyStatus != 0)
    status_.AddStatusMessage("", "", smReplyError, Errors.ErrorText(ReplyByte(0), ReplyByte(1), ReplyByte(2)));
  else
    status_.AddStatusMessage("", "", smNoReply, "NOT responding");
  co_return false;
}

bool TModuleTool::SendCommandNoReply(uint8_t c, uint8_t b1, uint8_t d2, uint8_t d3, uint8_t d4, uint8_t d5, uint8_t d6,
                                     uint8_t d7) {
  return SendCommand(c, b1, d2, d3, d4, d5, d6, d7, false, 0);
}
bool TModuleTool::SendCommandChecked(uint8_t c, uint8_t b1, uint8_t d2, uint8_t d3, uint8_t d4, uint8_t d5, uint8_t d6,
                                     uint8_t d7) {
  return SendCommand(c, b1, d2, d3, d4, d5, d6, d7, true, -1);
}
bool TModuleTool::SendCommandQuick(uint8_t c, uint8_t b1, uint8_t d2, uint8_t d3, uint8_t d4, uint8_t d5, uint8_t d6,
                                   uint8_t d7) {
  return SendCommand(c, b1, d2, d3, d4, d5, d6, d7, false, 200);
}
bool TModuleTool::SendCommandFast(uint8_t c, uint8_t b1, uint8_t d2, uint8_t d3, uint8_t d4, uint8_t d5, uint8_t d6,
                                  uint8_t d7) {
  return SendCommand(c, b1, d2, d3, d4, d5, d6, d7, true, 50);
}
TStepsOf<bool> TModuleTool::CheckedSteps(uint8_t c, uint8_t b1, uint8_t d2, uint8_t d3, uint8_t d4, uint8_t d5,
                                         uint8_t d6, uint8_t d7) {
  return SendCommandSteps(c, b1, d2, d3, d4, d5, d6, d7, true, -1);
}
TStepsOf<bool> TModuleTool::QuickSteps(uint8_t c, uint8_t b1, uint8_t d2, uint8_t d3, uint8_t d4, uint8_t d5,
                                       uint8_t d6, uint8_t d7) {
  return SendCommandSteps(c, b1, d2, d3, d4, d5, d6, d7, false, 200);
}
TStepsOf<bool> TModuleTool::FastSteps(uint8_t c, uint8_t b1, uint8_t d2, uint8_t d3, uint8_t d4, uint8_t d5, uint8_t d6,
                                      uint8_t d7) {
  return SendCommandSteps(c, b1, d2, d3, d4, d5, d6, d7, true, 50);
}

bool TModuleTool::BroadcastCommand(uint8_t command) { return BroadcastCommandSteps(command).RunToEnd(Sleep); }

TStepsOf<bool> TModuleTool::BroadcastCommandSteps(uint8_t command) {
  const bool aside = TSteps::StepsAside();
  const auto broadcast = link_.StartBroadcast(command, Context, aside, aside);
  co_await ReplyWait();
  const bool answered = link_.FinishBroadcast(broadcast, Replies);
  if (answered) co_return true;
  status_.AddStatusMessage("", "", smNoReply, "NOT responding");
  co_return false;
}

bool TModuleTool::BroadcastMessage(const std::array<uint8_t, 8>& data) {
  return BroadcastMessageSteps(data).RunToEnd(Sleep);
}

TStepsOf<bool> TModuleTool::BroadcastMessageSteps(std::array<uint8_t, 8> data) {
  auto message = std::make_unique<TChannelMessageRec>();
  std::memset(message.get(), 0, sizeof *message);
  std::memcpy(message->Data, data.data(), 8);
  const auto collect = link_.StartCollect(*message, Context, TSteps::StepsAside());
  co_await ReplyWait();
  const bool answered = link_.FinishCollect(collect, Replies);
  if (answered) co_return true;
  status_.AddStatusMessage("", "", smNoReply, "NOT responding");
  co_return false;
}

bool TModuleTool::QueryCommand(uint8_t command, uint8_t b1, uint8_t d2, uint8_t d3) {
  return QueryCommandSteps(command, b1, d2, d3).RunToEnd(Sleep);
}

TStepsOf<bool> TModuleTool::QueryCommandSteps(uint8_t command, uint8_t b1, uint8_t d2, uint8_t d3) {
  if (FMultiModule) co_return co_await BroadcastCommandSteps(command);
  co_return co_await QuickSteps(command, b1, d2, d3);
}

namespace {

// The several-modules form of ExecCommand: the first acknowledging reply
// becomes the selected node's reply.
bool takeAcknowledged(TModuleTool& t) {
  for (auto& r : t.Replies) {
    if (r[1] != 0) continue;
    r[0] = t.SelectedNode();
    TRxData ack = r;
    t.Replies = {ack};
    t.FReplyByNode = t.FMultiModule;
    t.FReplyNodeByte = 0;
    return true;
  }
  return false;
}

}  // namespace

bool TModuleTool::ExecCommand(uint8_t command) { return ExecCommandSteps(command).RunToEnd(Sleep); }

// With several modules a refusal stays out of the status list (the status
// callback keeps error replies out while broadcasting) and leaves the reply
// status alone: only an acknowledgement counts.
TStepsOf<bool> TModuleTool::ExecCommandSteps(uint8_t command) {
  if (!FMultiModule) co_return co_await CheckedSteps(command);
  FBroadcasting = true;
  const bool any = co_await BroadcastCommandSteps(command);
  FBroadcasting = false;
  co_return any&& takeAcknowledged(*this);
}

bool TModuleTool::ExecCommandData(uint8_t c, uint8_t b1, uint8_t d2, uint8_t d3, uint8_t d4, uint8_t d5, uint8_t d6,
                                  uint8_t d7) {
  return ExecCommandDataSteps(c, b1, d2, d3, d4, d5, d6, d7).RunToEnd(Sleep);
}

TStepsOf<bool> TModuleTool::ExecCommandDataSteps(uint8_t c, uint8_t b1, uint8_t d2, uint8_t d3, uint8_t d4, uint8_t d5,
                                                 uint8_t d6, uint8_t d7) {
  if (!FMultiModule) co_return co_await CheckedSteps(c, b1, d2, d3, d4, d5, d6, d7);
  FBroadcasting = true;
  const bool any = co_await BroadcastMessageSteps({c, b1, d2, d3, d4, d5, d6, d7});
  FBroadcasting = false;
  co_return any&& takeAcknowledged(*this);
}

uint8_t TModuleTool::ReplyByte(int position) const {
  if (position < 0 || position > 7) return 0;
  if (!FReplyByNode) return Context.ReplyData[static_cast<size_t>(position)];
  uint8_t value = 0;
  const uint8_t node = SelectedNode();
  for (const auto& r : Replies)
    if (FReplyNodeByte < 8 && r[FReplyNodeByte] == node) value = r[static_cast<size_t>(position)];
  return value;
}

std::string TModuleTool::ReplyHex(int position, int digits) const { return IntToHex(ReplyByte(position), digits); }

uint8_t TModuleTool::SelectedNode() const {
  if (NodeIndex < 0 || NodeIndex >= static_cast<int>(NodeItems.size())) return 0;
  std::string text = NodeItems[static_cast<size_t>(NodeIndex)];
  const int32_t n = ExtractUnsignedInteger(text, false, true);
  return n == NoNumber ? 0 : static_cast<uint8_t>(n & 0xFF);
}

std::string TModuleTool::NodeCaption() const {
  if (!FMultiModule || NodeIndex < 0 || NodeIndex >= static_cast<int>(NodeItems.size())) return {};
  std::string text = NodeItems[static_cast<size_t>(NodeIndex)];
  if (text == "1") return {};
  text.erase(std::remove(text.begin(), text.end(), '\t'), text.end());
  const auto at = text.rfind('(');
  return at == std::string::npos ? std::string() : "(" + text.substr(at + 1);
}

// ---------------------------------------------------------------- callbacks

void TModuleTool::InterfaceStatusCallback(const TTraceFrameRec& frame) {
  const std::string ident = "0x" + IntToHex(frame.Id, 4);
  std::string data;
  for (uint8_t b : frame.Data) data += IntToHex(b, 2) + " ";
  if (frame.Id == ReplyId) {
    const std::string text = Errors.ErrorText(frame.Data[0], frame.Data[1], frame.Data[2]);
    if (!text.empty()) {
      if (!(FMultiModule && FBroadcasting)) status_.AddStatusMessage(data, ident, smReplyError, text);
    } else {
      status_.AddStatusMessage(data, ident, smTrace, "");
    }
  } else if (frame.Id == RequestId) {
    status_.AddStatusMessage(data, ident, smTrace,
                             Errors.CommandName(frame.Data[0], frame.Data[1], frame.Data[2], frame.Data[3]));
  } else {
    status_.AddStatusMessage(data, ident, smTrace, Errors.SignalText(static_cast<int32_t>(frame.Id)));
  }
}

void TModuleTool::CanTraceCallback(uint16_t count, const TTraceFrameRec* frames) {
  if (FTracePaused || count == 0 || !frames) return;
  for (uint16_t i = 0; i < count; ++i) {
    const TTraceFrameRec& f = frames[i];
    if (f.Id == NodeWarningId) CheckNodeId(f);
    if (FCalibrationMode) {
      // A frame of no calibration channel ends here; a sample goes on.
      TOneCalibartionData d;
      if (!Calibration.FindChannelByFrameId(static_cast<int32_t>(f.Id), d)) continue;
      Calibration.AddSample(d.Index, f.Data + 1);
      if (OnCalibrationSample) OnCalibrationSample(d.Index, f.Data + 1);
    }
    if (FLiveMeasurement) {
      const TTraceFrameRec live = liveFrame(f);
      ProcessTraceFrame(ConvTables, Scope, live, ScopeOnline, OnLiveValue);
      if (OnLiveFrame) OnLiveFrame(live);
    }
  }
}

TTraceFrameRec TModuleTool::liveFrame(const TTraceFrameRec& frame) {
  // An adapter opened again counts its time from zero: its frames follow the
  // last one taken, as the live channels, which drop a sample older than
  // their last, need them. A frame less than a second back is no new count.
  reopenedSinceFrame_ = reopenedSinceFrame_ || link_.InitCount != liveInit_;
  liveInit_ = link_.InitCount;
  if (reopenedSinceFrame_ && frame.Time + 1000 < lastLiveTime_) {
    liveTimeBase_ += lastLiveTime_;
    reopenedSinceFrame_ = false;
  }
  lastLiveTime_ = frame.Time;
  TTraceFrameRec live = frame;
  live.Time += liveTimeBase_;
  return live;
}

std::unique_ptr<TQDekSignal> TModuleTool::CreateChannelSignal(int channel) {
  if (channel < 0 || channel > 22) return nullptr;
  auto s = std::make_unique<TQDekSignal>();
  s->ChannelIndex = channel;
  s->FrameId = ConvTables.GetChannelFrame(channel);
  s->SetHexId(IntToHex(s->FrameId, 3));
  std::string label;
  if (channel <= 7)
    label = "ADC" + IntToStr(channel);
  else if (channel <= 10)
    label = "Ch" + IntToStr(channel - 7);
  else if (channel <= 18)
    label = "TC" + IntToStr(channel - 11);
  else
    label = "PIN" + IntToStr(channel - 18);
  s->SetItemLabel(label);
  s->SetItemUnits(ConvTables.GetChannelUnits(channel));
  s->Active = true;
  s->ChannelName = Scope.GetChannelName(-1, channel);
  TDataConvert& d = *s->AData;
  if (channel >= 19) {
    d.SetFormulaType("State Variable");
    d.SetDatatypeLabel("Signed");
    d.SetNoOfBits(1);
    d.FirstBitPos = static_cast<uint8_t>(channel - 19);
    // The recording keeps the input's bit where it stands in the raw byte.
    d.Shright = d.FirstBitPos;
    if (s->ChannelName.empty()) s->ChannelName = "Digital input status channel " + IntToStr(channel - 18);
  } else {
    d.SetFormulaType("Algebric");
    d.SetDatatypeLabel("Signed");
    d.SetNoOfBits(channel >= 8 && channel <= 10 ? 32 : 16);
  }
  d.SetEndianLabel(ConvTables.Motorola ? "MSB Last" : "MSB First");
  return s;
}

bool TModuleTool::AttachSignal(TQDekSignal& signal) {
  auto* live = dynamic_cast<TPinChannelLive*>(signal.LiveChannel.get());
  if (live && ScopeSet && ScopeSet->IndexOfLiveChannel(live) >= 0) return false;
  // The recording keeps the raw counts with the line that gives the values,
  // so that a reader of the raw counts (an MDF export) gets the values.
  double factor = 0, offset = 0;
  LinearChannelScale(ConvTables, signal.ChannelIndex, factor, offset);
  signal.AData->FormulaScale = factor;
  signal.AData->FormulaOffset = offset;
  // The live channel takes the conversion once, when it starts recording.
  if (!signal.LiveChannel || !signal.LiveChannel->IsWriting())
    signal.RecordedConversion = ChannelConversionKey(ConvTables, signal.ChannelIndex);
  signal.UpdateConversion();
  signal.LiveEnabled = true;
  if (!live || !ScopeSet) return true;
  const int32_t index = ScopeSet->AddLiveChannel(live);
  if (index < 0) return true;
  ScopeSet->SetData(index, &signal);
  ScopeSet->GetSignal(index)->Units = signal.ItemUnits();
  return true;
}

void TModuleTool::RebuildScope() {
  // The frame lets go of its old set before the new one is built.
  if (OnClearScope) OnClearScope();
  ScopeSet.reset();
  if (PinReader) ScopeSet = PinReader->CreateSignalSet();
  for (int i = 0; i < Scope.Signals.Count(); ++i) AttachSignal(*Scope.Signals.GetItem(i));
  ScopeOnline = true;
  if (ScopeSet) {
    ScopeSet->ResetLiveWindow();
    ScopeSet->SetOnlineMode(true);
  }
  if (OnScopeSetBuilt) OnScopeSetBuilt(ScopeSet);
}

bool TModuleTool::RestartChangedRecordings() {
  // The old recordings (live channels and their temporary files) go once
  // the scope has let go of them.
  std::vector<std::unique_ptr<IPinLiveChannel>> old;
  for (int i = 0; i < Scope.Signals.Count(); ++i) {
    TQDekSignal& s = *Scope.Signals.GetItem(i);
    if (!s.LiveChannel || !s.LiveChannel->IsWriting()) continue;
    if (s.RecordedConversion == ChannelConversionKey(ConvTables, s.ChannelIndex)) continue;
    old.push_back(std::move(s.LiveChannel));
    if (PinReader) s.LiveChannel = PinReader->NewLiveChannel();
    s.SetItemUnits(ConvTables.GetChannelUnits(s.ChannelIndex));
  }
  if (old.empty()) return false;
  RebuildScope();
  return true;
}

void TModuleTool::PauseRecordings() {
  for (int i = 0; i < Scope.Signals.Count(); ++i)
    if (TQDekSignal* s = Scope.Signals.GetItem(i); s->LiveChannel) s->LiveChannel->MarkPause();
}

void TModuleTool::ReloadScopeChannels() {
  for (int i = 0; i < Scope.Signals.Count(); ++i) {
    TQDekSignal* s = Scope.Signals.GetItem(i);
    s->ChannelName = Scope.GetChannelName(-1, s->ChannelIndex);
    s->SetItemUnits(ConvTables.GetChannelUnits(s->ChannelIndex));
    // An entry of the list itself: AddOrUpdate keeps it and takes its state.
    Scope.AddSignal(std::unique_ptr<TQDekSignal>(s));
  }
  if (!FLiveMeasurement) return;
  FRebuildScopeOnStart = true;
  SetLiveMeasurement(true);
  FRebuildScopeOnStart = false;
}

void TModuleTool::SetLiveMeasurement(bool on, bool restartOnly) {
  LiveMeasurementSteps(on, restartOnly).RunToEnd(Sleep);
}

TSteps TModuleTool::LiveMeasurementSteps(bool on, bool restartOnly) {
  FLiveMeasurement = on;
  if (on) status_.SetRowSelection(false);
  if (on && restartOnly) {
    // The module's configuration is the one read when the page was entered.
    PrepareRequest(RequestId);
  } else if (on) {
    PrepareRequest(RequestId);
    // The software versions are read without a word in the status list, as
    // the device check's firmware check reads them.
    status_.SetStatusMessagesOn(false);
    co_await CompareFirmwareVersionsSteps(false);
    status_.SetStatusMessagesOn(true);
    co_yield 0;
    // Every group is read, whatever the one before answered: each sets the
    // frame identifiers of its own channels.
    for (uint8_t c : {cmd::AdcInquire03, cmd::AdcInquire47}) {
      co_await InquireChannelGroupSteps(c);
      co_yield 0;
    }
    co_await ReadAdcRangesSteps();
    co_yield 0;
    for (uint8_t c : {cmd::DigIn1Inquire, cmd::DigIn2Inquire, cmd::DigIn3Inquire, cmd::TcInquire03, cmd::TcInquire47,
                      cmd::DigInInquire}) {
      co_await InquireChannelGroupSteps(c);
      co_yield 0;
    }
    FSettingsChanged = false;
    for (int c = 0; c < TScopeManager::ChannelCount; ++c) Scope.SetSignalFrameId(c, ConvTables.GetChannelFrame(c));
  }
  if (on) {
    // The scope grid shows each channel in the units its configuration gives.
    for (int i = 0; i < Scope.Signals.Count(); ++i) {
      TQDekSignal* s = Scope.Signals.GetItem(i);
      s->SetItemUnits(ConvTables.GetChannelUnits(s->ChannelIndex));
    }
    if (!Scope.Loaded) {
      Scope.LoadFromFile(IniFolder.empty() ? std::string() : IncludeTrailingPathDelimiter(IniFolder) + "scope.ini",
                         false);
      RebuildScope();
    }
    // A conversion changed while the measurement was off (the ADC units,
    // an editor, a DBC import) starts those channels' recordings anew.
    if (!RestartChangedRecordings() && FRebuildScopeOnStart) RebuildScope();
    if (FRefreshSignalNames) Scope.RefreshSignalNames();
    FRefreshSignalNames = false;
    ScopeOnline = true;
    status_.SetRowSelection(true);
  } else {
    ScopeOnline = false;
    PauseRecordings();
  }
  SetCanTrace(on);
}

void TModuleTool::SetCanTrace(bool on) {
  const TDeviceRec* ch = selectedChannel();
  if (!ch) return;
  link_.SetCanTrace(netquay_, on, *ch);
}

// ---------------------------------------------------------------- device check

void TModuleTool::DeviceCheckTick() {
  if (checkStep_ != 0) return;
  for (int pause = DeviceCheckStep(false); pause >= 0; pause = DeviceCheckStep(false))
    if (pause > 0 && Sleep) Sleep(static_cast<uint32_t>(pause));
  FFirmwareCheck = false;
}

int TModuleTool::DeviceCheckStep(bool aside) {
  switch (checkStep_) {
    case csIdle:
      if (!FDeviceCheckEnabled || FProgrammingSetup || FProgramming || FCalibrating || FCalibrationMode ||
          FLiveMeasurement || FBitRateWait || FTracePaused || FPingRunning || FLoadingAll || FSequenceRunning)
        return -1;
      checkAside_ = aside;
      checkPing_ = pingStart(aside);
      checkStep_ = csPing;
      [[fallthrough]];
    case csPing:
      // Half a second when no module answers: the window looks meanwhile.
      if (!link_.BroadcastDone()) return AsideWaitMs;
      pingResult_ = pingFinish(checkPing_);
      checkPing_.reset();
      if (!Replies.empty() && ScanDue()) {
        checkStep_ = csScanSerials;
        return 0;
      }
      return afterPing();
    case csScanSerials:
      if (!ScanSerials()) return afterPing();
      scanIndex_ = 0;
      [[fallthrough]];
    case csScanRenumber:
      ScanRenumber(scanIndex_);
      checkStep_ = csScanRenumbered;
      return 500;
    case csScanRenumbered:
      ScanRenumbered(scanIndex_);
      if (++scanIndex_ < Nodes.size()) {
        checkStep_ = csScanRenumber;
        return 0;
      }
      ScanFinish();
      return afterPing();
    case csProbe:
      if (!link_.DeviceProbeDone()) return AsideWaitMs;
      link_.FinishDeviceProbe(Settings, Channels);
      return afterProbe();
    case csReinit: {
      int pause = 0;
      if (reinit_.Step(pause)) return std::abs(pause);
      reinitDone();
      return afterReinit();
    }
    case csSerial:
      if (!checkAside_) {
        CheckModuleSerial();
        checkStep_ = csVersion;
        return 0;
      }
      // The serial number's, then the version's reply comes in on a thread
      // of its own while the window goes on.
      if (checkQuery_.Done()) checkQuery_ = CheckModuleSerialSteps();
      if (int pause = 0; checkQuery_.Step(pause)) return std::abs(pause);
      checkQuery_ = TSteps();
      checkStep_ = csVersion;
      return 0;
    case csVersion:
    default:
      if (checkAside_) {
        if (checkQuery_.Done()) checkQuery_ = versionQuerySteps();
        if (int pause = 0; checkQuery_.Step(pause)) return std::abs(pause);
        checkQuery_ = TSteps();
      }
      checkStep_ = csIdle;
      if (!checkAside_) {
        CheckModuleVersion();
      } else {
        bool start = false;
        offerShippedFirmware(start);
        if (start && aside && OnOfferedRun) {
          // An update the user takes runs in the window's steps, which open
          // the channel again before its first package.
          OnOfferedRun(offeredRunSteps());
        } else if (start) {
          StartReprogramming();
          FOfferFirmwareUpdate = false;
        }
      }
      // FFirmwareCheck stays set: the status update that ends the device
      // check goes online without a ping of its own, then clears it.
      return -1;
  }
}

int TModuleTool::afterPing() {
  checkStep_ = csIdle;
  const int state = pingResult_;
  // A module left in programming state by an update that did not finish is
  // sent back to waiting; a new run can then start from the beginning.
  if (state == 2) FinishReprogramming(false, false);
  if (state == 2 && OnPingState) OnPingState(state);
  if (FReinitAfterFailure) {
    // After a failed run the channel opens again: a step at a time, the
    // adapter's probe aside, when the check runs in steps.
    if (checkAside_) {
      reinit_ = reinitSteps();
      checkStep_ = csReinit;
      return 0;
    }
    InitSelectedInterface();
    reinitDone();
  }
  return afterReinit();
}

TSteps TModuleTool::reinitSteps() {
  bool ready = false;
  TSteps init = initSelectedSteps(ready, true);
  for (int pause = 0; init.Step(pause);) co_yield pause;
}

void TModuleTool::reinitDone() {
  reinit_ = TSteps();
  FinishReprogramming(false, false);
  FReinitAfterFailure = false;
}

int TModuleTool::afterReinit() {
  checkStep_ = csIdle;
  const int state = pingResult_;
  if (FAfterProgrammingWait) {
    if (FAfterProgrammingTicks > 0) --FAfterProgrammingTicks;
    if (FAfterProgrammingTicks == 0) {
      FAfterProgrammingWait = false;
      // A module with old firmware whose run failed gets one more run.
      if (OldFirmwareRetryDue()) {
        if (checkAside_ && OnOfferedRun) {
          OnOfferedRun(oldFirmwareRetrySteps());
        } else {
          StartReprogramming();
          FOldFirmwareRun = false;
        }
      }
    }
    return -1;
  }
  FNoModule = state < 0;
  const TDeviceRec* ch = selectedChannel();
  if (!FNoModule && ch && ch->DeviceType >= 0 && ch->DeviceType < TInterfaceManager::AdapterCount && ch->Channel >= 0 &&
      ch->Channel <= 1) {
    // The modules answered: the channel carries traffic. Asking the adapter
    // would cost its traffic probe (a tenth of a second) on the window's
    // thread every second.
    link_.Online[static_cast<size_t>(ch->DeviceType)][static_cast<size_t>(ch->Channel)] = 2;
    answeredChannel_ = FSelectedChannel;
    answeredAt_ = Clock ? Clock() : Now();
    answeredInit_ = link_.InitCount;
  } else {
    // No module answered: the adapter is asked for traffic on a thread of
    // its own, the check looking for its answer between the window's turns
    // (at one go, at once).
    answeredChannel_ = -1;
    if (!checkAside_) {
      link_.PollDeviceInfo(Settings, Channels);
      return afterProbe();
    }
    link_.StartDeviceProbe(Settings);
    checkStep_ = csProbe;
    return AsideWaitMs;
  }
  return afterProbe();
}

int TModuleTool::afterProbe() {
  checkStep_ = csIdle;
  link_.UpdateChannelStates(Settings, Channels);
  if (FNoModule) {
    FOfferFirmwareUpdate = true;
    FFirmwareCheck = false;
    return -1;
  }
  checkStep_ = csSerial;
  return 0;
}

void TModuleTool::AbandonDeviceCheck() {
  // The ping's replies are taken, so that no other exchange reads them.
  if (checkStep_ == csPing) pingFinish(checkPing_);
  checkPing_.reset();
  // The adapter's answer still counts for the channel states.
  if (checkStep_ == csProbe) {
    link_.FinishDeviceProbe(Settings, Channels);
    link_.UpdateChannelStates(Settings, Channels);
  }
  // A reopening after a failed run ends before anything else reaches the
  // adapter.
  if (checkStep_ == csReinit) {
    reinit_.RunToEnd(Sleep);
    reinitDone();
  }
  // A serial-number or version query takes its reply, so that no other
  // exchange reads it.
  if (checkStep_ == csSerial || checkStep_ == csVersion) checkQuery_.RunToEnd(Sleep);
  checkQuery_ = TSteps();
  if (checkStep_ == csScanRenumbered) SendCommandNoReply(cmd::SwitchModeGlobal, 0);
  if (checkStep_ == csScanRenumber || checkStep_ == csScanRenumbered) {
    // The list names what was renumbered so far; the next scan finishes it.
    Nodes.resize(NodeItems.size());
    ScanFinish();
  }
  checkStep_ = csIdle;
  FFirmwareCheck = false;
}

}  // namespace qdek::moduletool
