/*
 * Drives Vector adapters for device types 5 and 7, which share one driver, one port list and one
 * set of counters. init() opens a port per requested channel and hands its handle back in the
 * record; later calls pass that handle in, and the receiving ones check it against the list.
 * Sends, reads and the timer-driven trace use the same receive queues, so a frame taken by one of
 * them is gone for the others. close() ends the trace before the ports and the library go away.
 */
#include "canlib/vector/VectorBackend.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "canlib/BackendSupport.h"
#include "canlib/LibraryState.h"
#include "canlib/TraceSlots.h"
#include "canlib/Transport.h"
#include "canlib/platform/PlatformClock.h"
#include "canlib/platform/PlatformMessage.h"
#include "canlib/platform/TimerService.h"

namespace tessbus::vector {
namespace {

// Removes the extended-frame marker so that ids compare with the plain numbers callers use:
// 0x98DAF110 becomes 0x18DAF110, while 0x7E8 passes unchanged.
uint32_t plainId(uint32_t id) { return id > 0xFFFF ? id & ~VCAN_EXT_MSG_ID : id; }

}  // namespace

VectorBackend& vectorBackend() {
  static VectorBackend backend;
  return backend;
}

// Either flag is enough because both device types run on the same driver.
bool VectorBackend::opened() const { return (isOpened(5) || isOpened(7)) && driver_.bound(); }

// Guards the driver against stale or foreign handles; -1 is refused before the search because it
// marks a channel that is not open.
bool VectorBackend::ownsPort(int32_t port) const {
  return port != -1 && std::find(ports_.begin(), ports_.end(), port) != ports_.end();
}

// Returns 0 on success and 201 on failure. A library that is already bound is reused, so repeated
// calls only open the driver again.
int VectorBackend::openDriver() {
  if (!driver_.bound()) {
    bool libraryMissing = false;
    if (driver_.bind(lib().ProgramFolder, libraryMissing) != 0) {
      // Only a library that cannot be loaded is reported; one without an entry point fails quietly.
      if (libraryMissing) showMessageBox("Dynamic CAN Library - not found", "CAN DRIVER", BoxIcon::Warning);
      return 201;
    }
  }
  return driver_.openDriver() == VCAN_SUCCESS ? 0 : 201;
}

void VectorBackend::closeDriver() {
  driver_.closeDriver();
  driver_.unbind();
}

void VectorBackend::unbind() {
  // The timer goes first, because a later tick would call into the library that is unbound below.
  killTimer(traceTimer_);
  traceTimer_ = 0;
  driver_.unbind();
}

// Returns 1 when at least one requested channel opened or none was requested, otherwise 0. The
// record's channels go in as requests, with -1 meaning leave closed, and come out as port handles
// or -1.
int VectorBackend::init(TInitDeviceRec& rec) {
  mask_ = 0;
  if (rec.IdBits == 29) lib().ExtendedIds = true;
  if (openDriver() != 0) return 0;
  ports_.clear();
  const int32_t asked[2] = {rec.ChannelA, rec.ChannelB};
  const int32_t rates[2] = {rec.BitRateA, rec.BitRateB};
  int32_t result[2] = {-1, -1};
  for (int index = 0; index < 2; ++index) {
    if (asked[index] == -1) continue;
    const uint32_t code = rec.IdBits == 29 ? 0x80000000u : 0;
    NcdAcceptance acceptance{code, code};
    bitRate_ = rates[index];
    mask_ = driver_.getChannelMask(index);
    // An unavailable channel ends the whole init, even if the other one already opened. A port
    // that fails to open further down only skips its own channel.
    if (mask_ == 0) {
      // Ports opened for the other channel are closed again: nothing stays open.
      for (int32_t p : ports_) driver_.closePort(p);
      ports_.clear();
      closeDriver();
      rec.ChannelA = rec.ChannelB = -1;
      return 0;
    }
    if (driver_.openPort(port_, mask_, permission_) != VCAN_SUCCESS) {
      port_ = -1;
      continue;
    }
    // Listed before activation, so that close() also reaches a port whose activation fails and
    // whose handle is therefore not reported to the caller.
    ports_.push_back(port_);
    driver_.setChannelBitrate(port_, permission_, uint32_t(bitRate_));
    driver_.setChannelMode(port_, mask_);
    driver_.setReceiveMode(port_);
    driver_.resetAcceptance(port_, mask_, lib().ExtendedIds ? 1 : 0);
    driver_.setChannelAcceptance(port_, mask_, acceptance);
    if (driver_.activateChannel(port_, mask_) != VCAN_SUCCESS) continue;
    driver_.resetClock(port_);
    driver_.flushTransmitQueue(port_, mask_);
    driver_.flushReceiveQueue(port_);
    result[index] = port_;
  }
  rec.ChannelA = result[0];
  rec.ChannelB = result[1];
  // With channel A asked and B at -1, a failed A gives 0, while asking for neither channel counts
  // as success.
  const bool ok = result[0] != -1 || result[1] != -1 || (asked[0] == -1 && asked[1] == -1);
  if (!ok) {
    close(rec.DeviceType);
    return 0;
  }
  openedFlag(rec.DeviceType) = 1;
  return 1;
}

void VectorBackend::close(int /*deviceType*/) {
  // A tick after close would read through a library that is gone: the trace ends here.
  endTrace(traceTimer_, traceSlot_, this);
  if (driver_.bound()) {
    // Every port an init opened is closed, not only the last one.
    for (int32_t p : ports_) {
      driver_.closePort(p);
      driver_.deactivateChannel(p, mask_);
    }
    if (port_ != -1 || !ports_.empty()) closeDriver();
  }
  ports_.clear();
  port_ = -1;
  // Both flags fall together whichever type was passed, since the ports and the driver they stand
  // for are shared.
  openedFlag(5) = openedFlag(7) = 0;
}

// Adds a frame only if the slot is valid, has an interval of 0 and has room in its active buffer;
// otherwise the frame is left out of the trace without affecting the send or read. The mask keeps
// the buffer index at 0 or 1.
void VectorBackend::appendToTrace(const TTraceFrameRec& rec) {
  if (!validSlot(traceSlot_)) return;
  TTraceSlot& slot = traceSlot(traceSlot_);
  if (slot.Interval != 0) return;
  if (slot.Buffers[slot.ActiveBuffer & 1].Count >= kTraceLimit) return;
  appendCanRecord(slot, rec);
}

// Sends eight bytes whatever rec.Length says, then reports the frame to the monitor and the trace.
// Only a send accepted by the driver is counted and echoed.
int VectorBackend::transmit(TChannelMessageRec& rec, bool j1939) {
  if (!opened()) return 0;
  if (rec.Channel == -1) return 0;
  BusyScope busy(lib().DriverBusy);
  NcdEvent ev{};
  ev.Tag = V_TRANSMIT_MSG;
  const uint32_t id = uint32_t(rec.TxId);
  // Ids above 0xFFFF are marked extended, so 0x18DA10F1 goes out as 0x98DA10F1 and 0x7E0 stays as
  // it is. J1939 uses 29-bit ids throughout, so there the mark is set even for a small number.
  ev.Id = j1939 || id > 0xFFFF ? id | VCAN_EXT_MSG_ID : id;
  ev.Dlc = 8;
  std::memcpy(ev.Data, rec.Data, 8);
  const int32_t handle = rec.Channel;
  // Drops frames received before the request, so that a following read() does not take an old
  // frame for the reply.
  driver_.flushReceiveQueue(handle);
  if (driver_.transmit(handle, uint32_t(handle + 1), ev) != VCAN_SUCCESS) return 0;
  ++transmitted_;
  TTraceFrameRec echo = traceRecord(ev.Id, ev.Data, libraryTime(), 8, j1939 || id <= 0xFFF ? 1 : 0,
                                    uint8_t(rec.Channel), rec.DeviceType, uint8_t(rec.Flags));
  monitorEcho(echo);
  appendToTrace(echo);
  return 1;
}

int VectorBackend::send(TChannelMessageRec& rec) { return transmit(rec, false); }
int VectorBackend::j1939Send(TChannelMessageRec& rec) { return transmit(rec, true); }

// The count goes in as the room in the array and comes out as the number of events filled in. Any
// driver status but success, an empty queue included, is returned as 0.
uint32_t VectorBackend::receive(int32_t port, NcdEvent* events, uint32_t asked) {
  uint32_t count = asked;
  if (driver_.receive(port, count, events) != VCAN_SUCCESS) return 0;
  return count;
}

int VectorBackend::read(TChannelMessageRec& rec, int32_t /*timeoutArg*/) {
  if (!opened() || !ownsPort(rec.Channel)) return 0;
  if (lib().WaitBeforeReadCallback) lib().WaitBeforeReadCallback();
  if (validSlot(traceSlot_)) handOverCan(traceSlot(traceSlot_));
  auto events = std::make_unique<NcdEvent[]>(kEvents);
  // awaitReply() gets three steps: fetch a batch, pick the matching frame from it, and send a flow
  // control frame when one is needed. The picker returns null for frames to skip; otherwise its
  // pointer leads into the batch array, whose contents the next fetch overwrites.
  return awaitReply(
      rec, [&] { return receive(rec.Channel, events.get(), kEvents); },
      [&](uint32_t i) -> const uint8_t* {
        const NcdEvent& e = events[i];
        if (e.Tag != V_RECEIVE_MSG) return nullptr;
        if (e.Flags == VCAN_MSG_FLAG_ERROR_FRAME) ++errorFrames_;
        // Only events without flags count as received data; error frames have been counted just
        // above and end here too.
        if (e.Flags != 0) return nullptr;
        ++received_;
        const uint32_t id = plainId(e.Id);
        if (id != uint32_t(rec.RxId)) return nullptr;
        TTraceFrameRec echo = traceRecord(id, e.Data, libraryTime(), e.Dlc > 8 ? 8 : e.Dlc, 1, uint8_t(rec.Channel),
                                          rec.DeviceType, uint8_t(rec.Flags));
        monitorEcho(echo);
        appendToTrace(echo);
        return e.Data;
      },
      [this](TChannelMessageRec& fc) { send(fc); });
}

// Sends the first frame of a long message and waits for the answer in the same record, so the sent
// bytes do not survive. A first byte of 0x30 is the ISO-TP flow control for continue with no block
// limit; any other answer gives 0.
int VectorBackend::firstFrame(TChannelMessageRec& rec) {
  if (!opened()) return 0;
  if (!send(rec)) return 0;
  if (!read(rec, rec.Timeout)) return 0;
  return rec.Data[0] == 0x30 ? 1 : 0;
}

int VectorBackend::zqkGet(uint32_t id, uint8_t* data, int32_t timeoutMs) {
  if (!opened() || !data || port_ == -1) return 0;
  // The trace reads the same queue and could take the awaited frame, so its timer is stopped. It
  // stays stopped until traceStart() arms it again.
  killTimer(traceTimer_);
  traceTimer_ = 0;
  if (lib().WaitBeforeReadCallback) lib().WaitBeforeReadCallback();
  if (validSlot(traceSlot_)) handOverCan(traceSlot(traceSlot_));
  auto events = std::make_unique<NcdEvent[]>(kEvents);
  bool matched = false;
  // A zero or negative timeout becomes 0, which avoids a huge unsigned wait.
  pollFor(counterMs, timeoutMs > 0 ? uint64_t(timeoutMs) : 0, [&] {
    uint32_t n = receive(port_, events.get(), kEvents);
    for (uint32_t i = 0; i < n; ++i) {
      const NcdEvent& e = events[i];
      if (e.Tag != V_RECEIVE_MSG) continue;
      if (e.Flags == VCAN_MSG_FLAG_ERROR_FRAME) ++errorFrames_;
      if (e.Flags != 0) continue;
      ++received_;
      if (plainId(e.Id) != id) continue;
      // Copies eight bytes regardless of the frame's length, so the caller's buffer must hold
      // eight.
      std::memcpy(data, e.Data, 8);
      matched = true;
      break;
    }
    return n;
  });
  return matched ? 1 : 0;
}

// Reports running totals, which init() does not reset. BusLoad and Channel are left as the caller
// set them.
void VectorBackend::busStatistics(int /*deviceType*/, uint8_t /*channel*/, TBusStatisticsRec& rec) {
  rec.FramesReceived = int32_t(received_);
  rec.FramesSent = int32_t(transmitted_);
  rec.ErrorFrames = int32_t(errorFrames_);
  rec.BitRate = bitRate_;
  rec.BusOn = port_ != -1 ? 1 : 0;
}

int VectorBackend::traceStart(int slotNumber, int /*deviceType*/, uint8_t /*option*/) {
  TTraceSlot& slot = traceSlot(slotNumber);
  // A slot already marked running is left alone, so a repeated start does not reopen it.
  if (slot.Running) return 1;
  if (!opened()) return 0;
  slot.Channel = 0;
  slot.DeviceType = 5;
  traceSlot_ = slotNumber;
  // The slot is not marked running: a start after a filtered get stopped the
  // timer arms it again.
  openTraceSlot(slot, slotNumber, this, false);
  rearmTraceTimer(traceTimer_, 10, [this] { traceTick(); });
  return 1;
}

void VectorBackend::traceTick() {
  alternateTraceTick(
      oddTick_, traceTimer_, traceSlot_, [this] { traceRead(); }, [this] { traceTick(); });
}

void VectorBackend::traceRead() {
  TTraceSlot& slot = traceSlot(traceSlot_);
  if (!ownsPort(slot.Channel)) return;
  auto events = std::make_unique<NcdEvent[]>(kEvents);
  uint32_t n = receive(slot.Channel, events.get(), kEvents);
  TraceBuffer& b = slot.Buffers[slot.ActiveBuffer & 1];
  // Stops when the active buffer reaches its limit; events of this batch beyond that point have
  // already left the driver queue and are not traced.
  for (uint32_t i = 0; i < n && b.Count < kTraceLimit; ++i) {
    const NcdEvent& e = events[i];
    if (e.Tag != V_RECEIVE_MSG || e.Flags != 0) continue;
    ++received_;
    // Zeroed so that bytes past the frame's length do not carry stray data into the trace.
    uint8_t data[8] = {};
    uint8_t dlc = e.Dlc > 8 ? 8 : e.Dlc;
    std::memcpy(data, e.Data, dlc);
    // The standard flag is taken from the raw id, because the marker is lost in plainId(): an
    // extended 0x80000123 would otherwise look like standard 0x123. The time is the driver's stamp
    // divided by 100, so 12345 is stored as 123.
    appendCanRecord(slot, traceRecord(plainId(e.Id), data, e.TimeStamp / 100, dlc, e.Id > 0xFFFF ? 0 : 1,
                                      uint8_t(slot.Channel), uint8_t(slot.DeviceType), uint8_t(slot.Channel)));
  }
}

// Takes one batch off the queue and throws it away after counting, so that collection starts with
// newer frames. Anything beyond kEvents stays queued.
void VectorBackend::dm1Prepare(TChannelMessageRec& rec) {
  if (!opened() || !ownsPort(rec.Channel)) return;
  if (lib().WaitBeforeReadCallback) lib().WaitBeforeReadCallback();
  auto events = std::make_unique<NcdEvent[]>(kEvents);
  uint32_t n = receive(rec.Channel, events.get(), kEvents);
  for (uint32_t i = 0; i < n; ++i) {
    if (events[i].Tag != V_RECEIVE_MSG) continue;
    if (events[i].Flags == VCAN_MSG_FLAG_ERROR_FRAME) ++errorFrames_;
    if (events[i].Flags == 0) ++received_;
  }
}

// Gathers frames over the given time and returns 1 once at least one was kept. The matching and
// storing rules lie in the J1939 helpers; here frames with flags and standard ids are sorted out.
int VectorBackend::j1939Collect(TChannelMessageRec& rec, uint32_t timeMs) {
  if (!opened() || !ownsPort(rec.Channel)) return 0;
  dm1Prepare(rec);
  auto events = std::make_unique<NcdEvent[]>(kEvents);
  bool entered = false;
  pollFor(libraryTime, timeMs, [&] {
    uint32_t n = receive(rec.Channel, events.get(), kEvents);
    for (uint32_t i = 0; i < n; ++i) {
      const NcdEvent& e = events[i];
      if (e.Tag != V_RECEIVE_MSG || e.Flags != 0) continue;
      ++received_;
      const uint32_t id = plainId(e.Id);
      // The marker must be tested on the raw id, as the plain one no longer has it.
      if (!(e.Id & VCAN_EXT_MSG_ID) || !isJ1939CollectFrame(id)) continue;
      if (keepJ1939Collected(rec, id, e.Data, e.Dlc)) entered = true;
    }
    return n;
  });
  return entered ? 1 : 0;
}

int VectorBackend::j1939Receive(TChannelMessageRec& rec, uint32_t timeMs) {
  if (!opened() || !ownsPort(rec.Channel)) return 0;
  // The low byte of a J1939 id is the sender's address, so 0x18FECA00 comes from address 0x00.
  const uint8_t source = uint8_t(rec.RxId);
  return awaitOne(timeMs,
                  [&](bool& taken) {
                    NcdEvent e{};
                    // Fetches one event at a time, so frames behind the match stay in the driver
                    // queue for the next call.
                    uint32_t n = receive(rec.Channel, &e, 1);
                    if (n == 1 && e.Tag == V_RECEIVE_MSG && e.Flags == 0) {
                      ++received_;
                      const uint32_t id = plainId(e.Id);
                      if ((e.Id & VCAN_EXT_MSG_ID) && uint8_t(id) == source) {
                        std::memcpy(rec.Data, e.Data, 8);
                        // Replaces the requested address with the full id. Its low byte is
                        // unchanged, so the same record can be passed in again to wait for the
                        // same sender.
                        rec.RxId = int32_t(id);
                        rec.Length = e.Dlc > 8 ? 8 : e.Dlc;
                        rec.Time = int32_t(libraryTime());
                        taken = true;
                      }
                    }
                    return n;
                  })
             ? 1
             : 0;
}

}  // namespace tessbus::vector
