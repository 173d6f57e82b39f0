/*
 * Drives device type 6 through the XL library. init opens a main and a statistics port for each
 * requested channel; sends and replies use the latest main port, while the trace timer polls the
 * ports kept in table_. Reads that wait for a reply go through receiveCounted, which updates the
 * counters and feeds the trace callback before the caller picks its own frames. The open flag,
 * mainPort_ and the bound library together gate these calls, and a refused transmit drops the flag
 * until the next init.
 */
#include "canlib/vectorxl/XlBackend.h"

#include <cstring>
#include <memory>

#include "canlib/BackendSupport.h"
#include "canlib/LibraryState.h"
#include "canlib/TraceSlots.h"
#include "canlib/Transport.h"
#include "canlib/platform/PlatformClock.h"
#include "canlib/platform/PlatformMessage.h"
#include "canlib/platform/TimerService.h"
#include "canlib/script/ScriptRing.h"

namespace tessbus::vectorxl {
namespace {

uint32_t plainId(uint32_t id) { return id & ~XL_CAN_EXT_MSG_ID; }
bool isFrame(const XlEvent& e) { return e.MsgFlags == 0 || e.MsgFlags == XL_CAN_MSG_FLAG_OVERRUN; }

}  // namespace

XlBackend& xlBackend() {
  static XlBackend backend;
  return backend;
}

bool XlBackend::opened() const { return isOpened(6) && driver_.bound() && mainPort_ != -1; }

void XlBackend::unbind() {
  killTimer(traceTimer_);
  traceTimer_ = 0;
  driver_.unbind();
}

// Returns 1 when at least one channel came up. Once the driver is open, ChannelA and ChannelB are
// overwritten with port handles, or with -1 for a channel that was not asked for or failed.
int XlBackend::init(TInitDeviceRec& rec) {
  // What an earlier init left open is closed first: a refused transmit marks
  // the backend not open without closing anything.
  if (!ports_.empty()) close(6);
  mask_ = 0;
  int bound = driver_.bind(lib().ProgramFolder);
  if (bound != 0) {
    if (bound == 201)
      showMessageBox("Dynamic XL Driver Library - not found (vcndrvms.dll)", "XL API", BoxIcon::Warning);
    return 0;
  }
  if (driver_.openDriver() != XL_SUCCESS) {
    driver_.unbind();
    return 0;
  }
  // Zeroed first, so a configuration call that fills nothing in yields no channels and mask_ stays
  // 0.
  XlDriverConfig config{};
  driver_.getDriverConfig(config);
  const uint32_t channels = config.ChannelCount < uint32_t(kXlChannels) ? config.ChannelCount : kXlChannels;
  for (uint32_t i = 0; i < channels; ++i)
    if (config.Channel[i].BusCapabilities & XL_BUS_COMPATIBLE_CAN) mask_ |= config.Channel[i].ChannelMask;
  lib().ExtendedIds = false;
  driver_.setApplConfig();
  driver_.getChannelIndex();
  ports_.clear();
  const int32_t asked[2] = {rec.ChannelA, rec.ChannelB};
  const int32_t rates[2] = {rec.BitRateA, rec.BitRateB};
  int32_t result[2] = {-1, -1};
  for (int index = 0; index < 2; ++index) {
    table_[index] = -1;
    if (asked[index] == -1) continue;
    bitRate_ = rates[index];
    permission_ = mask_;
    mainPort_ = statisticsPort_ = -1;
    driver_.openPort(mainPort_, mask_, permission_);
    driver_.openPort(statisticsPort_, mask_, permission_);
    // Handles are listed before the later continue statements, so close() also reaches the ports
    // of a pass that fails further down.
    for (int32_t p : {mainPort_, statisticsPort_})
      if (p != -1) ports_.push_back(p);
    driver_.generateSyncPulse(mainPort_, mask_);
    driver_.setNotification(mainPort_);
    if (mainPort_ == -1) continue;
    for (int32_t p : {mainPort_, statisticsPort_}) {
      driver_.setBitrate(p, mask_, uint32_t(bitRate_));
      driver_.setChannelMode(p, mask_);
      driver_.setReceiveMode(p);
    }
    driver_.resetAcceptance(mask_, 1);
    driver_.setAcceptance(mask_, 0x7E8, 0, 1);
    driver_.activate(mainPort_, mask_);
    int16_t status = driver_.activate(statisticsPort_, mask_);
    driver_.setTimerRate(mainPort_);
    driver_.resetClock(mainPort_);
    if (status != XL_SUCCESS) continue;
    result[index] = table_[index] = mainPort_;
  }
  rec.ChannelA = result[0];
  rec.ChannelB = result[1];
  if (result[0] == -1 && result[1] == -1) {
    close(6);
    return 0;
  }
  openedFlag(6) = 1;
  return 1;
}

// Works from the trace to the ports, then the driver, then the library, as each step needs the
// later ones still in place. It also serves a half-finished init, because it does not ask whether
// the backend was opened.
void XlBackend::close(int /*deviceType*/) {
  // A tick after close would read through a library that is gone: the trace ends here.
  endTrace(traceTimer_, traceSlot_, this);
  if (driver_.bound()) {
    // Every port of every channel pass is closed, not only the latest pair.
    for (int32_t p : ports_) {
      driver_.closePort(p);
      driver_.deactivate(p, mask_);
    }
    driver_.closeDriver();
    driver_.unbind();
  }
  ports_.clear();
  mainPort_ = statisticsPort_ = -1;
  table_[0] = table_[1] = -1;
  openedFlag(6) = 0;
}

void XlBackend::deliverOne(const TTraceFrameRec& rec) {
  if (!validSlot(traceSlot_)) return;
  TTraceSlot& slot = traceSlot(traceSlot_);
  if (!slot.Callback) return;
  TTraceFrameRec copy = rec;
  slot.Callback(1, &copy);
}

// With plain set, the trace callback is skipped, and the monitor echo too unless a trace slot is
// valid; firstFrame sends this way. The trace timer is stopped for the send and started again on
// success and failure alike if a slot is valid.
int XlBackend::transmit(TChannelMessageRec& rec, bool j1939, bool plain) {
  if (!opened()) return 0;
  BusyScope busy(lib().DriverBusy);
  killTimer(traceTimer_);
  traceTimer_ = 0;
  XlEvent ev{};
  ev.Tag = XL_TRANSMIT_MSG;
  const uint32_t id = uint32_t(rec.TxId);
  // Without j1939 the size of the identifier decides: 0x7E0 goes out as standard, 0x18DA10F1 gets
  // the extended bit.
  ev.Id = j1939 || id > 0xFFFF ? id | XL_CAN_EXT_MSG_ID : id;
  ev.Dlc = 8;
  std::memcpy(ev.Data, rec.Data, 8);
  // Frames still queued are dropped, so a following read does not take an old frame for the answer
  // to this send.
  driver_.flushReceiveQueue(mainPort_);
  const int16_t status = driver_.transmit(mainPort_, mask_, ev);
  if (status == XL_SUCCESS) {
    ++transmitted_;
    uint32_t time = libraryTime();
    // The driver stamps in nanoseconds, so 2500000000 becomes 2500 ms. With no stamp the echo
    // takes the time of the last frame j1939Receive accepted.
    if (j1939) time = ev.TimeStamp ? uint32_t(ev.TimeStamp / 1000000) : lastJ1939Time_;
    TTraceFrameRec echo = traceRecord(plainId(id), rec.Data, time, 8, j1939 || id <= 0xFFFF ? 1 : 0,
                                      uint8_t(rec.Channel), rec.DeviceType, uint8_t(rec.Flags));
    if (!j1939 && !plain) deliverOne(echo);
    if (!plain || validSlot(traceSlot_)) monitorEcho(echo);
  } else {
    // The backend reports not open until it is initialised again.
    openedFlag(6) = 0;
  }
  if (validSlot(traceSlot_)) traceTimer_ = setTimer(10, [this] { traceTick(); });
  return status == XL_SUCCESS ? 1 : 0;
}

// Every frame goes out on the main port; the record's Channel only marks its echo.
int XlBackend::send(TChannelMessageRec& rec) { return transmit(rec, false, false); }
int XlBackend::j1939Send(TChannelMessageRec& rec) { return transmit(rec, true, false); }

// Returns the number of raw events, not of counted frames, so callers must test tag and flags
// again. An error frame raises errorFrames_ and is then dropped by the filter.
uint32_t XlBackend::receiveCounted(int32_t port, XlEvent* events, uint32_t asked, const TChannelMessageRec* rec,
                                   bool plainOnly) {
  uint32_t n = driver_.receive(port, events, asked);
  for (uint32_t i = 0; i < n; ++i) {
    const XlEvent& e = events[i];
    if (e.Tag != XL_RECEIVE_MSG) continue;
    if (e.MsgFlags == XL_CAN_MSG_FLAG_ERROR_FRAME) ++errorFrames_;
    if (plainOnly ? e.MsgFlags != 0 : !isFrame(e)) continue;
    ++received_;
    uint8_t dlc = e.Dlc > 8 ? 8 : uint8_t(e.Dlc);
    deliverOne(traceRecord(plainId(e.Id), e.Data, libraryTime(), dlc, e.Id & XL_CAN_EXT_MSG_ID ? 0 : 1,
                           rec ? uint8_t(rec->Channel) : 0, rec ? rec->DeviceType : 6, rec ? uint8_t(rec->Flags) : 0));
  }
  return n;
}

// awaitReply is given three steps: fetch a batch, test one event of it by index, and send flow
// control. The pointer returned for a match lies in events and holds until the next fetch
// overwrites it.
int XlBackend::read(TChannelMessageRec& rec, int32_t /*timeoutArg*/) {
  if (!opened()) return 0;
  if (lib().WaitBeforeReadCallback) lib().WaitBeforeReadCallback();
  auto events = std::make_unique<XlEvent[]>(kEvents);
  return awaitReply(
      rec, [&] { return receiveCounted(mainPort_, events.get(), kEvents, &rec); },
      [&](uint32_t i) -> const uint8_t* {
        const XlEvent& e = events[i];
        if (e.Tag != XL_RECEIVE_MSG || !isFrame(e) || plainId(e.Id) != uint32_t(rec.RxId)) return nullptr;
        monitorEcho(traceRecord(plainId(e.Id), e.Data, libraryTime(), e.Dlc > 8 ? 8 : uint8_t(e.Dlc), 1,
                                uint8_t(rec.Channel), rec.DeviceType, uint8_t(rec.Flags)));
        return e.Data;
      },
      [this](TChannelMessageRec& fc) { send(fc); });
}

// Returns 1 if a frame with this identifier was found. data must have room for 8 bytes, which are
// copied whatever the frame's length, and it stays untouched without a match. A negative timeout
// counts as 0.
int XlBackend::zqkGet(uint32_t id, uint8_t* data, int32_t timeoutMs) {
  if (!opened() || !data) return 0;
  if (lib().WaitBeforeReadCallback) lib().WaitBeforeReadCallback();
  auto events = std::make_unique<XlEvent[]>(kEvents);
  bool matched = false;
  pollFor(counterMs, timeoutMs > 0 ? uint64_t(timeoutMs) : 0, [&] {
    // The filtered get takes frames with message flags 0 only.
    uint32_t n = receiveCounted(mainPort_, events.get(), kEvents, nullptr, true);
    for (uint32_t i = 0; i < n; ++i) {
      const XlEvent& e = events[i];
      if (e.Tag != XL_RECEIVE_MSG || e.MsgFlags != 0 || plainId(e.Id) != id) continue;
      std::memcpy(data, e.Data, 8);
      matched = true;
      break;
    }
    return n;
  });
  return matched ? 1 : 0;
}

// Success means the peer answered with the flow control byte 0x30, continue to send. 0x31 (wait)
// and 0x32 (overflow) give 0, as does no matching reply within the 2000 ms.
int XlBackend::firstFrame(TChannelMessageRec& rec) {
  if (!transmit(rec, false, true)) return 0;
  uint8_t reply[8] = {};
  if (!zqkGet(uint32_t(rec.RxId), reply, 2000)) return 0;
  return reply[0] == 0x30 ? 1 : 0;
}

// Takes one batch of up to 1024 waiting events off the queue; they are counted and passed to the
// trace callback, then discarded.
void XlBackend::dm1Prepare(TChannelMessageRec& rec) {
  if (!opened()) return;
  if (lib().WaitBeforeReadCallback) lib().WaitBeforeReadCallback();
  auto events = std::make_unique<XlEvent[]>(kEvents);
  receiveCounted(mainPort_, events.get(), kEvents, &rec);
}

// Discards one backlog batch first, then stores matching extended frames in rec; a result of 1
// means at least one was kept.
int XlBackend::j1939Collect(TChannelMessageRec& rec, uint32_t timeMs) {
  if (!opened()) return 0;
  dm1Prepare(rec);
  auto events = std::make_unique<XlEvent[]>(kEvents);
  bool entered = false;
  pollFor(libraryTime, timeMs, [&] {
    uint32_t n = receiveCounted(mainPort_, events.get(), kEvents, &rec);
    for (uint32_t i = 0; i < n; ++i) {
      const XlEvent& e = events[i];
      const uint32_t id = plainId(e.Id);
      if (e.Tag != XL_RECEIVE_MSG || !isFrame(e) || !(e.Id & XL_CAN_EXT_MSG_ID) || !isJ1939CollectFrame(id)) continue;
      if (keepJ1939Collected(rec, id, e.Data, e.Dlc)) entered = true;
    }
    return n;
  });
  return entered ? 1 : 0;
}

int XlBackend::j1939Receive(TChannelMessageRec& rec, uint32_t timeMs) {
  if (!opened()) return 0;
  // Read before the wait because a match overwrites RxId with the full identifier. Only the low
  // byte is compared, the J1939 source address: 0x18FEF100 gives 0x00.
  const uint8_t source = uint8_t(rec.RxId);
  return awaitOne(timeMs,
                  [&](bool& taken) {
                    XlEvent e{};
                    // One event at a time, so frames behind the match stay queued for the next
                    // call.
                    uint32_t n = receiveCounted(mainPort_, &e, 1, &rec);
                    if (n == 1 && e.Tag == XL_RECEIVE_MSG && isFrame(e) && (e.Id & XL_CAN_EXT_MSG_ID) &&
                        uint8_t(plainId(e.Id)) == source) {
                      std::memcpy(rec.Data, e.Data, 8);
                      rec.RxId = int32_t(plainId(e.Id));
                      rec.Length = e.Dlc > 8 ? 8 : e.Dlc;
                      lastJ1939Time_ = uint32_t(e.TimeStamp / 1000000);
                      rec.Time = int32_t(lastJ1939Time_);
                      taken = true;
                    }
                    return n;
                  })
             ? 1
             : 0;
}

int XlBackend::deviceInfo(TChannelMessageRec& rec) {
  rec.Data[0] = rec.Data[1] = 0;  // no description text: the host reads a length of 0
  rec.BusActive = 0;
  if (mainPort_ != -1 && driver_.bound()) rec.BusActive = driver_.receiveQueueLevel(mainPort_) != 0 ? 1 : 0;
  return 1;
}

void XlBackend::busStatistics(int /*deviceType*/, uint8_t /*channel*/, TBusStatisticsRec& rec) {
  rec.BusOn = mainPort_ != -1 ? 1 : 0;
  if (statisticsPort_ != -1 && driver_.bound()) {
    // No receive runs on this port, so its queue level reflects the events since the last flush.
    // 12 events give a load of 60; the flush starts the next interval, so the figure depends on
    // how often this is called.
    int32_t level = driver_.receiveQueueLevel(statisticsPort_);
    driver_.flushReceiveQueue(statisticsPort_);
    rec.BusLoad = level * 5;
  }
  // Neither init nor close resets these counters, so they run on across sessions.
  rec.FramesReceived = int32_t(received_);
  rec.FramesSent = int32_t(transmitted_);
  rec.ErrorFrames = int32_t(errorFrames_);
  rec.BitRate = bitRate_;
}

int XlBackend::traceStart(int slotNumber, int deviceType, uint8_t option) {
  TTraceSlot& slot = traceSlot(slotNumber);
  if (slot.Running) return 1;
  if (!opened()) return 0;
  slot.Channel = option;
  slot.DeviceType = deviceType;
  traceSlot_ = slotNumber;
  // The slot is not marked running: nothing ends this trace but its own
  // tick, and another adapter may take the slot over.
  openTraceSlot(slot, slotNumber, this, false);
  rearmTraceTimer(traceTimer_, 10, [this] { traceTick(); });
  return 1;
}

void XlBackend::traceTick() {
  alternateTraceTick(
      oddTick_, traceTimer_, traceSlot_, [this] { traceRead(); }, [this] { traceTick(); });
}

void XlBackend::traceRead() {
  TTraceSlot& slot = traceSlot(traceSlot_);
  slot.Stop = 0;
  auto events = std::make_unique<XlEvent[]>(kEvents);
  TraceBuffer& b = slot.Buffers[slot.ActiveBuffer & 1];
  for (int index = 0; index < 2; ++index) {
    if (table_[index] == -1) continue;
    uint32_t n = driver_.receive(table_[index], events.get(), kEvents);
    // A full buffer ends the copying; the rest of this batch is not kept, because the driver has
    // already handed it over.
    for (uint32_t i = 0; i < n && b.Count < kTraceLimit; ++i) {
      const XlEvent& e = events[i];
      if (e.Tag != XL_RECEIVE_MSG || !isFrame(e)) continue;
      ++received_;
      // Zeroed so that a 3-byte frame shows zeros in bytes 3 to 7.
      uint8_t data[8] = {};
      uint8_t dlc = e.Dlc > 8 ? 8 : uint8_t(e.Dlc);
      std::memcpy(data, e.Data, dlc);
      // The driver's identifier carries bit 31 for every extended frame.
      appendCanRecord(slot, traceRecord(plainId(e.Id), data, uint32_t(e.TimeStamp / 1000000), dlc,
                                        e.Id > 0xFFFF ? 0 : 1, uint8_t(index), uint8_t(slot.DeviceType), 0));
    }
  }
}

int XlBackend::scriptReceive(TTraceFrameRec& rec) {
  if (!opened()) return 0;
  // Nothing fills the ring for this type: it hands out what another fill left.
  TTraceFrameRec taken;
  // Taken into a local, so rec is left alone when the ring has nothing to give.
  if (!scriptRing().take(taken)) return 0;
  rec = taken;
  return 1;
}

}  // namespace tessbus::vectorxl
