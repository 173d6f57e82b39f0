/*
 * Sends, receives and traces CAN frames over up to two Komodo ports, each with its own driver
 * handle. Init opens the handles and starts a keep-alive timer; sends first empty the receive
 * queue, and the reading calls poll the driver until a matching frame or a deadline. A separate
 * timer alternates between reading frames into a trace slot and handing them over. All paths take
 * frames from the same handles and share lastReceiveTime_ and the channel counters, so a frame
 * read by one is gone for the others, and the getInProgress_ flag keeps trace ticks out of a
 * running get.
 */
#include "canlib/komodo/KomodoBackend.h"

#include <cstring>
#include <memory>
#include <string>

#include "canlib/BackendSupport.h"
#include "canlib/LibraryState.h"
#include "canlib/TraceSlots.h"
#include "canlib/Transport.h"
#include "canlib/platform/PlatformClock.h"
#include "canlib/platform/TimerService.h"
#include "canlib/script/ScriptRing.h"

namespace tessbus::komodo {
namespace {

constexpr uint32_t kTraceInterval = 10;
constexpr uint32_t kTraceWindow = 20;
// With a sleep of 50 ms before each one, the retries can hold the caller for 550 ms plus the
// writes themselves.
constexpr int kSendRetries = 11;

bool failed(uint32_t status) { return (status & KM_READ_FAILED_MASK) != 0; }

// The high byte is the major number and the low four bits follow a fixed zero: 0x0302 gives
// "3.02".
std::string versionText(uint16_t v) { return std::to_string(v >> 8) + ".0" + std::to_string(v & 0x0F); }

}  // namespace

KomodoBackend& komodoBackend() {
  static KomodoBackend backend;
  return backend;
}

bool KomodoBackend::opened() const { return isOpened(3) && (handleA_ > 0 || handleB_ > 0); }

// Maps handle 1 to port 0 and handle 2 to port 1, and gives null for anything else. openChannel
// stores the state by port, so the counters rely on the driver numbering its handles that way.
KomodoBackend::ChannelState* KomodoBackend::channel(int32_t handle) {
  if (handle == 1 || handle == 2) return &channels_[handle - 1];
  return nullptr;
}

// Both timers go before the library does, since their callbacks call into it.
void KomodoBackend::unbind() {
  killTimer(traceTimer_);
  traceTimer_ = 0;
  killTimer(keepAliveTimer_);
  keepAliveTimer_ = 0;
  driver_.unload();
}

int KomodoBackend::openChannel(int port, uint32_t features, int32_t bitRate, int32_t& handle) {
  if (handle > 0) driver_.close(handle);
  handle = driver_.open(port);
  if (handle <= 0) {
    handle = -1;
    return -1;
  }
  driver_.acquire(handle, features);
  int set = driver_.canBitrate(handle, port, uint32_t(bitRate));
  if (set != bitRate) {
    // A bit rate the interface cannot set exactly fails the channel; its handle is closed again.
    driver_.close(handle);
    handle = -1;
    return -1;
  }
  int rate = driver_.sampleRate(handle);
  // frameRecord divides timestamps by this value: a rate of 48000000 gives 48000. Rates under 1000
  // and error codes become 1, which keeps zero out of that division. Both channels share it, so
  // the last one opened decides.
  sampleRate_ = rate >= 1000 ? rate / 1000 : 1;
  driver_.latency(handle, 1);
  driver_.timeout(handle, 0);
  driver_.enable(handle);
  ChannelState& c = channels_[port];
  c = ChannelState{};
  c.BitRate = bitRate;
  c.Opened = true;
  return handle;
}

// rec.ChannelB is a request on entry: 0 opens the second port, and any other value closes its
// handle if one is open. A port that was tried gets its handle, or -1 for failure, written back to
// rec. One open channel is enough for success.
int KomodoBackend::init(TInitDeviceRec& rec) {
  // openChannel sets Opened only on success, so a port that fails this time would otherwise keep
  // the flag of an earlier init.
  channels_[0].Opened = channels_[1].Opened = false;
  rec.ChannelA = openChannel(0, 0x38, rec.BitRateA, handleA_);
  if (rec.ChannelB == 0) {
    rec.ChannelB = openChannel(1, 0x1C0, rec.BitRateB, handleB_);
  } else if (handleB_ > 0) {
    driver_.close(handleB_);
    handleB_ = -1;
  }
  lastReceiveTime_ = 0;
  channels_[0].Received = channels_[0].Transmitted = channels_[0].ErrorFrames = 0;
  traceSlot_ = -1;
  if (rec.ChannelA == -1 && rec.ChannelB == -1) {
    // Nothing is open: the library is let go, so that the next init loads it afresh.
    driver_.unload();
    return 0;
  }
  openedFlag(3) = 1;
  keepAliveNoted_ = 0;
  keepAliveCountdown_ = 3;
  killTimer(keepAliveTimer_);
  keepAliveTimer_ = setTimer(2000, [this] { keepAlive(); });
  return 1;
}

// A get handle that has received frames and then none for two periods is
// taken off the bus and put on it again.
void KomodoBackend::keepAlive() {
  if (lastReceiveTime_ == 0 && handleA_ > 0) return;
  if (lastReceiveTime_ > keepAliveNoted_) {
    keepAliveNoted_ = lastReceiveTime_;
    keepAliveCountdown_ = 2;
    return;
  }
  // A tick that notes a new receive time sets the count to 2; the next two silent ticks take it to
  // 1 and 0, so the restart comes about 4 s after that tick.
  if (--keepAliveCountdown_ > 0) return;
  // With the time back at 0, the check at the top returns until another frame arrives, so a silent
  // bus is restarted once and not every few seconds.
  lastReceiveTime_ = keepAliveNoted_ = 0;
  if (handleA_ > 0 && driver_.disable(handleA_) >= 0) driver_.enable(handleA_);
}

// The trace and the keep-alive timer end before the handles are closed, because their callbacks
// use those handles.
void KomodoBackend::close(int /*deviceType*/) {
  endTrace(traceTimer_, traceSlot_, this);
  killTimer(keepAliveTimer_);
  keepAliveTimer_ = 0;
  // Handles are forgotten once closed: a later close or init never closes them twice.
  if (handleA_ > 0) driver_.close(handleA_);
  if (handleB_ > 0) driver_.close(handleB_);
  handleA_ = handleB_ = -1;
  openedFlag(3) = 0;
}

// Turns device ticks into trace time: 960000 ticks at 48000 per unit give 20. The length is set to
// 8 whatever the packet says; traceRead replaces it with the real one.
TTraceFrameRec KomodoBackend::frameRecord(const KmCanInfo& info, const KmCanPacket& p, const uint8_t* data,
                                          uint8_t channelByte, uint8_t tag) const {
  return traceRecord(p.Id, data, uint32_t(info.Timestamp / uint64_t(sampleRate_)), 8, p.ExtendAddr ? 0 : 1, channelByte,
                     3, tag);
}

// A frame is dropped without notice when no trace is active or the active buffer is full. The
// count is checked under the lock, so the buffer can't fill between the check and the append.
void KomodoBackend::append(const TTraceFrameRec& rec) {
  if (!validSlot(traceSlot_)) return;
  std::lock_guard<std::recursive_mutex> guard(traceLock());
  TTraceSlot& slot = traceSlot(traceSlot_);
  if (slot.Buffers[slot.ActiveBuffer & 1].Count >= kTraceLimit) return;
  appendCanRecord(slot, rec);
}

// Moves queued frames into the trace before a request goes out, so that an old frame isn't taken
// for its reply. rec.Time is left at the time of the last one. The cap ends the loop even if a
// busy bus delivers frames as fast as they are read.
void KomodoBackend::drain(TChannelMessageRec& rec) {
  for (int guard = 0; guard < 100000; ++guard) {
    KmCanInfo info;
    KmCanPacket p;
    uint8_t data[8];
    if (driver_.canRead(rec.Channel, info, p, data) <= 0) return;
    TTraceFrameRec r = frameRecord(info, p, data, uint8_t(rec.Channel), uint8_t(rec.Flags - 1));
    rec.Time = int32_t(r.Time);
    append(r);
  }
}

int KomodoBackend::write(TChannelMessageRec& rec, bool extended) {
  if (!opened() || !ownsHandle(rec.Channel)) return 0;
  drain(rec);
  KmCanPacket p{};
  p.ExtendAddr = extended ? 1 : 0;
  p.Dlc = 8;
  p.Id = uint32_t(rec.TxId);
  int status = driver_.canWrite(rec.Channel, rec.Channel - 1, 1, p, rec.Data);
  // A send failure starts the retries; they go on while a write fails, whatever it reports.
  if (status == KM_CAN_SEND_FAIL) {
    for (int retry = 0; status != 0 && retry < kSendRetries; ++retry) {
      sleepMs(50);
      status = driver_.canWrite(rec.Channel, rec.Channel - 1, 1, p, rec.Data);
    }
  }
  if (status != 0) return 0;
  // The echo is placed just behind the last received frame, on the same time scale: 5000 gives
  // 5010. Library time serves only while nothing has been received.
  const uint32_t time = lastReceiveTime_ ? lastReceiveTime_ + 10 : libraryTime();
  monitorEcho(traceRecord(p.Id, rec.Data, time, 8, 1, uint8_t(rec.Channel), 3, uint8_t(rec.Flags)));
  if (ChannelState* c = channel(rec.Channel)) ++c->Transmitted;
  append(traceRecord(p.Id, rec.Data, time, 8, p.ExtendAddr ? 0 : 1, uint8_t(rec.Channel), 3, 0));
  return 1;
}

// Identifiers above 0x7FF don't fit in 11 bits and go out as extended: 0x7E0 is standard,
// 0x18DA10F1 extended. j1939Send forces the extended form, so a small identifier keeps it too.
int KomodoBackend::send(TChannelMessageRec& rec) { return write(rec, uint32_t(rec.TxId) > 0x7FF); }
int KomodoBackend::j1939Send(TChannelMessageRec& rec) { return write(rec, true); }
void KomodoBackend::dm1Prepare(TChannelMessageRec& rec) {
  if (opened() && ownsHandle(rec.Channel)) drain(rec);
}

// Polls the handle until a reply with rec.RxId is complete. Other frames go to the trace and are
// otherwise passed over, without extending the deadline. A failed read status ends the call at
// once, even in the middle of a segmented reply.
int KomodoBackend::read(TChannelMessageRec& rec, int32_t /*timeoutArg*/) {
  if (!opened() || !ownsHandle(rec.Channel)) return 0;
  BusyScope busy(getInProgress_);
  ReadWait wait(rec.Timeout > 0 ? uint32_t(rec.Timeout) : 0);
  IsoTpReception reception;
  for (;;) {
    const bool late = wait.late();
    KmCanInfo info;
    KmCanPacket p;
    uint8_t data[8];
    int n = driver_.canRead(rec.Channel, info, p, data);
    if (n >= 0) {
      if (info.Status & KM_READ_ERR_FRAME)
        if (ChannelState* c = channel(rec.Channel)) ++c->ErrorFrames;
      if (failed(info.Status)) return 0;
      TTraceFrameRec r = frameRecord(info, p, data, uint8_t(rec.Channel), uint8_t(rec.Flags - 1));
      lastReceiveTime_ = r.Time;
      append(r);
      if (p.Id == uint32_t(rec.RxId)) {
        if (ChannelState* c = channel(rec.Channel)) ++c->Received;
        monitorEcho(r);
        rec.Time = int32_t(r.Time);
        // A flow control or a single frame takes the place of the next frame
        // and ends the read: Length 8 for the one, its own first byte for the other.
        if (data[0] == 0x30 || data[0] <= 0x07) {
          // Each kept frame takes eight bytes, so the third goes to Data[16] through Data[23]; the
          // check stops the copy before it runs past the array.
          if (reception.kept() >= kMessageDataSize / 8) return 0;
          std::memcpy(&rec.Data[8 * reception.kept()], data, 8);
          rec.Length = data[0] == 0x30 ? 8 : data[0];
          return 1;
        }
        // A positive step completes the message, a negative one ends it as failed, and 0 means
        // more frames are due, each of which gets a fresh timeout.
        int step = keepReplyFrame(reception, rec, data, [this](TChannelMessageRec& fc) { send(fc); });
        if (step != 0) return step > 0 ? 1 : 0;
        wait.restart();
      }
    }
    // The deadline has to have passed before the read as well as after it. A frame that was
    // already queued is thus still seen, and a restart during this pass keeps the loop going.
    if (late && wait.late()) return 0;
    if (n < 0) idlePoll();
  }
}

// Succeeds only on a flow control that starts with 0x30. A single frame also ends the read, and
// then the result is 0 with that answer left in rec.
int KomodoBackend::firstFrame(TChannelMessageRec& rec) {
  if (!opened()) return 0;
  if (!send(rec)) return 0;
  if (!read(rec, rec.Timeout)) return 0;
  return rec.Data[0] == 0x30 ? 1 : 0;
}

int KomodoBackend::zqkGet(uint32_t id, uint8_t* data, int32_t timeoutMs) {
  // The filtered get reads channel A's handle: nothing else opens one for it.
  if (!opened() || !data || handleA_ <= 0) return 0;
  BusyScope busy(getInProgress_);
  const ReadWait wait(timeoutMs > 0 ? uint32_t(timeoutMs) : 0);
  for (;;) {
    const bool late = wait.late();
    KmCanInfo info;
    KmCanPacket p;
    uint8_t bytes[8];
    int n = driver_.canRead(handleA_, info, p, bytes);
    if (n >= 0) {
      if (failed(info.Status)) return 0;
      lastReceiveTime_ = libraryTime();
      if (p.Id == id) {
        // The caller's array must hold eight bytes; it is written only on a match.
        std::memcpy(data, bytes, 8);
        monitorEcho(traceRecord(id, bytes, libraryTime(), 8, 1, 0, 3, 0));
        return 1;
      }
    }
    if (late && wait.late()) return 0;
    if (n < 0) idlePoll();
  }
}

// BusActive is set before the version query, so it is valid even when that query fails and the
// text length is zeroed.
int KomodoBackend::deviceInfo(TChannelMessageRec& rec) {
  uint8_t state = 0, rx = 0, tx = 0;
  int q = driver_.queryBusState(rec.Channel, rec.Channel == 1 ? 0 : 1, state, rx, tx);
  rec.BusActive = q == 0 && state == 10 ? 1 : 0;
  KmVersion v{};
  if (driver_.version(1, v) < 0) {
    rec.Data[0] = rec.Data[1] = 0;
    return 0;
  }
  std::string text = "Manufacturer  : TotalPhase\r";
  text += "SW version    : " + versionText(v.Software) + "\r";
  text += "FW version    : " + versionText(v.Firmware) + "\r";
  text += "HW version    : " + versionText(v.Hardware) + "\r";
  // The length counts the two bytes that hold it.
  writeDeviceText(rec, text, 2);
  return 1;
}

// For an unknown handle or a closed device only BusOn is written; the other fields keep the
// caller's values.
void KomodoBackend::busStatistics(int /*deviceType*/, uint8_t handle, TBusStatisticsRec& rec) {
  ChannelState* c = channel(handle);
  if (!opened() || !c) {
    rec.BusOn = 0;
    return;
  }
  rec.Channel = handle - 1;
  rec.FramesReceived = int32_t(c->Received);
  rec.FramesSent = int32_t(c->Transmitted);
  rec.ErrorFrames = int32_t(c->ErrorFrames);
  rec.BitRate = c->BitRate;
}

// The backend runs one trace at a time: with a slot already taken, the call reports success
// without starting another.
int KomodoBackend::traceStart(int slotNumber, int /*deviceType*/, uint8_t option) {
  TTraceSlot& slot = traceSlot(slotNumber);
  if (slot.Running) return 1;
  if (!opened() || validSlot(traceSlot_)) return opened() ? 1 : 0;
  for (int32_t h : {handleA_, handleB_}) {
    if (h <= 0) continue;
    KmCanInfo info;
    KmCanPacket p;
    uint8_t data[8];
    // Frames queued before the start are read and thrown away, so the trace begins with current
    // traffic.
    for (int guard = 0; guard < 100000 && driver_.canRead(h, info, p, data) >= 0; ++guard) {
    }
  }
  openTraceSlot(slot, slotNumber, this);
  // Handles count from 1, so option 0 traces handle 1, and traceRead adds the one after it.
  slot.Channel = option + 1;
  getInProgress_ = false;
  rearmTraceTimer(traceTimer_, kTraceInterval, [this] { traceTick(); });
  traceSlot_ = slotNumber;
  return 1;
}

// The timer is left alone here: its next tick finds no valid slot and removes it.
void KomodoBackend::traceStop(int /*deviceType*/) {
  if (!validSlot(traceSlot_)) return;
  TTraceSlot& slot = traceSlot(traceSlot_);
  slot.Stop = 1;
  slot.Running = 0;
  slot.Channel = -1;
  traceSlot_ = -1;
}

void KomodoBackend::traceTick() {
  if (getInProgress_ || !validSlot(traceSlot_)) {
    killTimer(traceTimer_);
    traceTimer_ = 0;
    return;
  }
  oddTick_ = !oddTick_;
  // The timer is removed for the duration of the work and set again afterwards, so a slow read
  // can't have a second tick start on top of it. Reading and handing over take turns, each about
  // every 20 ms.
  killTimer(traceTimer_);
  traceTimer_ = 0;
  if (traceSlot(traceSlot_).Stop) {
    traceSlot_ = -1;
    return;
  }
  if (oddTick_)
    traceRead();
  else
    handOver();
  getInProgress_ = false;
  traceTimer_ = setTimer(kTraceInterval, [this] { traceTick(); });
}

void KomodoBackend::traceRead() {
  TTraceSlot& slot = traceSlot(traceSlot_);
  const uint32_t startTime = lastReceiveTime_;
  for (int pass = 0; pass < 100 && !getInProgress_; ++pass) {
    if (slot.Stop) return;
    bool any = false;
    // The handle after the slot's is read only when this init opened it.
    for (int32_t h : {slot.Channel, slot.Channel + 1}) {
      if (!ownsHandle(h)) continue;
      KmCanInfo info;
      KmCanPacket p;
      uint8_t data[8];
      if (driver_.canRead(h, info, p, data) < 0) continue;
      if (info.Status & KM_READ_ERR_FRAME)
        if (ChannelState* c = channel(h)) ++c->ErrorFrames;
      if (failed(info.Status)) return;
      // A frame with identifier 0 doesn't count as traffic, so a pass that finds nothing else ends
      // the read.
      if (p.Id == 0) continue;
      any = true;
      TTraceFrameRec r = frameRecord(info, p, data, uint8_t(h), 0);
      r.Length = p.Dlc > 8 ? 8 : p.Dlc;
      lastReceiveTime_ = r.Time;
      if (ChannelState* c = channel(h)) ++c->Received;
      if (slot.Running) append(r);
      // Limits one tick to a span of bus time: starting from 1000, a frame at 1020 goes on and one
      // at 1021 ends the read after being stored.
      if (lastReceiveTime_ > startTime + kTraceWindow) return;
    }
    if (!any) return;
  }
}

void KomodoBackend::handOver() {
  if (!validSlot(traceSlot_)) return;
  handOverCan(traceSlot(traceSlot_));
}

// Listens for the whole of timeMs instead of stopping at the first match, so that several
// controllers can answer. Each match is registered, while rec keeps only the latest. A failed read
// returns 0 even after earlier matches.
int KomodoBackend::j1939Collect(TChannelMessageRec& rec, uint32_t timeMs) {
  if (!opened() || !ownsHandle(rec.Channel)) return 0;
  BusyScope busy(getInProgress_);
  const uint32_t start = libraryTime();
  bool found = false;
  // The unsigned difference stays right when the clock wraps past its 32-bit limit.
  while (libraryTime() - start < timeMs) {
    KmCanInfo info;
    KmCanPacket p;
    uint8_t data[8];
    int n = driver_.canRead(rec.Channel, info, p, data);
    if (n < 0) {
      idlePoll();
      continue;
    }
    if (failed(info.Status)) return 0;
    if (!p.ExtendAddr || !isJ1939CollectFrame(p.Id)) continue;
    if (ChannelState* c = channel(rec.Channel)) ++c->Received;
    TTraceFrameRec r = frameRecord(info, p, data, uint8_t(rec.Channel), 0);
    std::memcpy(rec.Data, data, 8);
    rec.RxId = int32_t(p.Id);
    rec.Length = p.Dlc;
    rec.Time = int32_t(r.Time);
    append(r);
    // The low byte of the identifier is the sender's address, and those above 248 are not
    // registered. Bytes 1 and 2 are low byte first: 0xEB, 0xFE give 0xFEEB.
    if (uint8_t(p.Id) <= 248) j1939AddResponder(uint8_t(p.Id), uint16_t(data[1] + 256u * data[2]));
    found = true;
  }
  return found ? 1 : 0;
}

int KomodoBackend::j1939Receive(TChannelMessageRec& rec, uint32_t timeMs) {
  if (!opened() || !ownsHandle(rec.Channel)) return 0;
  BusyScope busy(getInProgress_);
  // Only the low byte of rec.RxId, the source address, is matched. It is saved first because a
  // match overwrites rec.RxId with the full identifier.
  const uint8_t source = uint8_t(rec.RxId);
  const ReadWait wait(timeMs);
  bool late = false;
  while (!late) {
    // Taken before the read, so one more read follows the deadline, and a timeMs of 0 still polls
    // once.
    late = wait.late();
    KmCanInfo info;
    KmCanPacket p;
    uint8_t data[8];
    int n = driver_.canRead(rec.Channel, info, p, data);
    if (n < 0) {
      idlePoll();
      continue;
    }
    if (failed(info.Status)) return 0;
    TTraceFrameRec r = frameRecord(info, p, data, uint8_t(rec.Channel), 0);
    append(r);
    if (!p.ExtendAddr || uint8_t(p.Id) != source) continue;
    std::memcpy(rec.Data, data, 8);
    rec.RxId = int32_t(p.Id);
    rec.Length = p.Dlc;
    rec.Time = int32_t(r.Time);
    return 1;
  }
  return 0;
}

int KomodoBackend::scriptReceive(TTraceFrameRec& out) {
  if (!opened() || handleA_ <= 0) return 0;
  return tessbus::scriptReceive(&out, [this] {
    scriptRing().start();
    ScriptFill fill;
    const uint32_t start = libraryTime();
    uint32_t readTick = 0;
    auto sendFlowControl = [this, &readTick] {
      const uint8_t fc[8] = {0x30, 0, 0, 0, 0, 0, 0, 0};
      KmCanPacket p{};
      p.ExtendAddr = scriptFlowControlId() > 0x7FF ? 1 : 0;
      p.Dlc = 8;
      p.Id = scriptFlowControlId();
      uint32_t count = 0;
      // The frame is submitted and then collected for up to 1000 ms; only a send confirmed that
      // way is echoed to the monitor.
      driver_.asyncSubmit(handleA_, 0, 1, p, fc);
      if (driver_.asyncCollect(handleA_, 1000, count) == 0 && lib().MonitorEnabled)
        monitorEcho(traceRecord(p.Id, fc, lastReceiveTime_ + (tickMs() - readTick), 8, 1, 0, 3, 0));
    };
    // The limit of 5 s ends a fill only after a read that found nothing, or
    // while nothing is stored: the rest of a segmented answer is read at once.
    for (;;) {
      KmCanInfo info;
      KmCanPacket p;
      uint8_t data[8];
      if (driver_.canRead(handleA_, info, p, data) < 0) {
        if (libraryTime() - start > 5000) return;
        idlePoll();
        continue;
      }
      lastReceiveTime_ = libraryTime();
      // Paired with lastReceiveTime_, so the flow control's echo can be stamped with the receive
      // time plus the milliseconds passed since.
      readTick = tickMs();
      if (p.Id == scriptFilterId() &&
          !fill.keep(traceRecord(p.Id, data, lastReceiveTime_, p.Dlc, 0, 0, 0, 0), sendFlowControl))
        return;
      if (fill.done()) return;
      if (!fill.stored() && libraryTime() - start > 5000) return;
    }
  });
}

}  // namespace tessbus::komodo
