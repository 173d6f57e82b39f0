/*
 * Connects the library to a CANdo adapter: it opens and sets up the device, sends and receives
 * frames, and feeds the trace, the monitor and the script ring. Sends, reads and script fills
 * share the ring main_, each trace entry has a ring of its own, and status_ serves the statistics
 * and the device text. init must succeed before frames can flow, and close also unbinds the
 * driver, so the next init binds it again. A running trace is driven by timer ticks, which read
 * the adapter, hand the records to the host and also carry out a requested stop.
 */
#include "canlib/cando/CandoBackend.h"

#include <cmath>
#include <cstring>
#include <string>

#include "canlib/BackendSupport.h"
#include "canlib/LibraryState.h"
#include "canlib/TraceSlots.h"
#include "canlib/Transport.h"
#include "canlib/platform/PlatformClock.h"
#include "canlib/platform/TimerService.h"
#include "canlib/script/ScriptRing.h"

namespace tessbus::cando {
namespace {

// Far below the slot buffer's capacity of 5120 records; readIntoTrace stops here and leaves
// further entries in the ring for a later tick.
constexpr int kTraceLimit = 1023;

// An entry's time stamp counts 25.6 us. Sends, reads and the script fill round
// it to the millisecond; the trace rounds it to the microsecond and cuts that.
uint32_t entryTimeMs(uint32_t stamp) { return uint32_t(std::lround(double(stamp) * 25.6 / 1000.0)); }
// The two can differ by one: a stamp of 100 is 2560 us, which entryTimeMs rounds to 3 ms and this
// cuts to 2 ms.
uint32_t traceTimeMs(uint32_t stamp) { return uint32_t(std::llround(double(stamp) * 25.6) / 1000); }

// Only the low byte counts: 0x12 becomes "1.2".
std::string nibbleVersion(uint32_t v) { return std::to_string((v >> 4) & 0x0F) + "." + std::to_string(v & 0x0F); }

// The length is cut to 8 because a trace record holds 8 data bytes. The device type stays 0 here;
// appendToTrace fills it in from the slot.
TTraceFrameRec entryRecord(const CandoBufferEntry& e, uint8_t tag) {
  uint8_t dlc = e.DLC > 8 ? 8 : e.DLC;
  return traceRecord(e.ID, e.Data, entryTimeMs(e.TimeStamp), dlc, e.ID < 0x800 ? 1 : 0, 0, 0, tag);
}

}  // namespace

CandoBackend& candoBackend() {
  static CandoBackend backend;
  return backend;
}

// deviceOpen_ alone does not suffice: init sets it as soon as the driver has opened the device,
// but the opened flag only after every setup step has succeeded.
bool CandoBackend::opened() const { return isOpened(0) && deviceOpen_ && driver_.bound(); }

// Returns at once when the driver is already bound, so init can call it every time. Before a new
// attempt the trace timers are stopped and zeroed, and a zero timer marks a trace entry as free.
bool CandoBackend::bindOnce() {
  if (driver_.bound()) return true;
  if (bindFailed_) return false;
  for (TraceEntry& t : trace_) {
    killTimer(t.Timer);
    t.Timer = 0;
  }
  const CandoDriver::Bind bound = driver_.bind(lib().ProgramFolder);
  // A library that lacks entry points is never tried again; a missing one may be installed later.
  if (bound == CandoDriver::Bind::MissingEntry) bindFailed_ = true;
  return bound == CandoDriver::Bind::Bound;
}

void CandoBackend::bind() { bindOnce(); }

// The timers stop before the driver goes, since a trace tick reads through it. Trace slots are not
// left here; close does that.
void CandoBackend::unbind() {
  for (TraceEntry& t : trace_) {
    killTimer(t.Timer);
    t.Timer = 0;
  }
  killTimer(keepAliveTimer_);
  keepAliveTimer_ = 0;
  driver_.unbind();
}

int CandoBackend::init(TInitDeviceRec& rec) {
  framesReceived_ = framesSent_ = errorFrames_ = 0;
  if (!bindOnce()) return 0;
  // A device still open from an earlier init is stopped and given time to settle before it is
  // opened anew.
  if (deviceOpen_) {
    driver_.setState(device_, 0);
    sleepMs(200);
  }
  device_ = CandoDevice{};
  if (driver_.open(device_) != CANDO_SUCCESS) return 0;
  // Set before the setup steps, so that close still stops and closes the device when one of them
  // fails.
  deviceOpen_ = true;
  bitRate_ = rec.BitRateA;
  // With both phases at 7 the rate is 500,000 / (brp + 1): brp 1 gives 250,000 and brp 3 gives
  // 125,000. For 1,000,000 the divider is already at its smallest, so the phases are shortened
  // instead.
  uint8_t brp = 0, phase1 = 7, phase2 = 7;
  switch (rec.BitRateA) {
    case 1000000:
      phase1 = phase2 = 2;
      break;
    case 250000:
      brp = 1;
      break;
    case 125000:
      brp = 3;
      break;
    case 0:
      brp = 7;
      break;
    default:
      break;  // 500,000 and every rate the adapter does not know
  }
  // After the first failure the && skips the remaining driver calls, but the pauses still run, so
  // a failed setup takes as long as a good one, at least 600 ms.
  bool ok = driver_.setBaudRate(device_, brp, phase1, phase2) == CANDO_SUCCESS;
  sleepMs(100);
  ok = ok && driver_.setMode(device_, 0) == CANDO_SUCCESS;
  sleepMs(100);
  ok = ok && driver_.setFiltersAll(device_) == CANDO_SUCCESS;
  sleepMs(200);
  ok = ok && driver_.flushBuffers(device_) == CANDO_SUCCESS;
  sleepMs(200);
  ok = ok && driver_.setState(device_, 1) == CANDO_SUCCESS;
  // A failed step leaves the device to the close that follows a failed init.
  if (!ok) return 0;
  main_->ReadIndex = main_->WriteIndex = 0;
  main_->FullFlag = 0;
  readErrors_ = writeErrors_ = 0;
  busActivity_ = 1;
  // The adapter's timer runs while it is open; its procedure has nothing to do.
  killTimer(keepAliveTimer_);
  keepAliveTimer_ = setTimer(100, [] {});
  openedFlag(0) = 1;
  return 1;
}

void CandoBackend::close(int /*deviceType*/) {
  killTimer(keepAliveTimer_);
  keepAliveTimer_ = 0;
  for (TraceEntry& t : trace_) {
    killTimer(t.Timer);
    t.Timer = 0;
    // Leaves the slot only if this backend still holds it; a slot number remembered here may by
    // now carry another adapter's trace.
    if (validSlot(t.Slot)) leaveTraceSlot(traceSlot(t.Slot), this);
    t.Slot = -1;
  }
  traceSlot_ = -1;
  if (driver_.bound() && deviceOpen_) {
    driver_.setState(device_, 0);
    sleepMs(500);
    driver_.close(device_);
  }
  deviceOpen_ = false;
  driver_.unbind();
  openedFlag(0) = 0;
  sleepMs(200);
}

// Takes the oldest entry from a ring. Equal indexes mean empty, or full when FullFlag is set: with
// both at 5 and the flag set, entry 5 is returned, the flag is cleared, and reading goes on round
// the ring until the index is 5 again. Code that empties a ring by setting the indexes equal must
// therefore clear the flag too.
bool CandoBackend::nextEntry(CandoBuffer& b, CandoBufferEntry& entry) {
  if (b.ReadIndex < 0 || b.ReadIndex >= kBufferEntries) b.ReadIndex = 0;
  if (b.ReadIndex == (b.WriteIndex % kBufferEntries) && !b.FullFlag) return false;
  entry = b.Entries[b.ReadIndex];
  b.ReadIndex = b.ReadIndex == kBufferEntries - 1 ? 0 : b.ReadIndex + 1;
  b.FullFlag = 0;
  return true;
}

int CandoBackend::receive(CandoBuffer& b, bool flushWhenFull) {
  int status = driver_.receive(device_, b, statusRec_);
  // A full ring is thrown away and read afresh. Only the drain before a send asks for this; the
  // reads pass false and keep the entries they are waiting for.
  if (flushWhenFull && b.FullFlag) {
    driver_.flushBuffers(device_);
    b.FullFlag = 0;
    b.ReadIndex = b.WriteIndex;
    status = driver_.receive(device_, b, statusRec_);
  }
  // Failed receives in a row count up to the limit the host asks about.
  readErrors_ = status == CANDO_SUCCESS ? 0 : readErrors_ + 1;
  return status;
}

// The record goes to the first entry that has a timer and a slot with interval 0, and to no other.
// Without such an entry, or with a full buffer, it is dropped.
void CandoBackend::appendToTrace(const TTraceFrameRec& rec) {
  for (TraceEntry& t : trace_) {
    if (!t.Timer || !validSlot(t.Slot)) continue;
    TTraceSlot& slot = traceSlot(t.Slot);
    if (slot.Interval != 0) continue;
    TTraceFrameRec r = rec;
    r.DeviceType = uint8_t(slot.DeviceType);
    std::lock_guard<std::recursive_mutex> guard(traceLock());
    appendCanRecord(slot, r);
    return;
  }
}

// Empties main_ into the trace before a send, so that frames already waiting are not taken for the
// reply.
void CandoBackend::drainToTrace(uint8_t tag) {
  receive(*main_, true);
  CandoBufferEntry e;
  while (nextEntry(*main_, e)) appendToTrace(entryRecord(e, tag));
}

int CandoBackend::transmit(TChannelMessageRec& rec, bool extended, bool monitorFirst) {
  if (!opened()) return 0;
  BusyScope busy(busy_);
  drainToTrace(uint8_t(rec.Flags));
  const uint32_t id = uint32_t(rec.TxId);
  if (driver_.transmit(device_, extended, id, rec.Data) != CANDO_SUCCESS) {
    ++writeErrors_;  // failed sends in a row, up to the limit the host asks about
    return 0;
  }
  // The trace copy carries the adapter's time of its newest entry, the monitor's the library time.
  int32_t newest = (main_->WriteIndex + kBufferEntries - 1) % kBufferEntries;
  // The length is 8 whatever rec.Length says, because the driver call is given no length.
  TTraceFrameRec echo = traceRecord(id, rec.Data, entryTimeMs(main_->Entries[newest].TimeStamp), 8, id < 0x800 ? 1 : 0,
                                    0, rec.DeviceType, uint8_t(rec.Flags));
  TTraceFrameRec monitor = echo;
  monitor.Time = libraryTime();
  if (monitorFirst) monitorEcho(monitor);
  appendToTrace(echo);
  if (!monitorFirst) monitorEcho(monitor);
  writeErrors_ = 0;
  ++framesSent_;
  return 1;
}

// An identifier above 0x7FF does not fit in 11 bits and goes out as an extended frame. j1939Send
// always sends extended frames, even for a small identifier.
int CandoBackend::send(TChannelMessageRec& rec) { return transmit(rec, uint32_t(rec.TxId) > 0x7FF, false); }

int CandoBackend::j1939Send(TChannelMessageRec& rec) { return transmit(rec, true, true); }

// Puts a reply together from the frames whose identifier is rec.RxId. Each frame kept restarts the
// wait, so the timeout applies to the gap between frames and not to the whole reply.
int CandoBackend::read(TChannelMessageRec& rec, int32_t /*timeoutArg*/) {
  if (!opened()) return notOpenReception(driver_.bound(), rec.Timeout > 0 ? uint32_t(rec.Timeout) : 0);
  BusyScope busy(busy_);
  ReadWait wait(rec.Timeout > 0 ? uint32_t(rec.Timeout) : 0);
  IsoTpReception reception;
  for (;;) {
    // Sampled before the receive, so that one more pass over the ring follows the deadline. The
    // second check below sees a restart made by a frame kept in that pass.
    const bool late = wait.late();
    receive(*main_, false);
    if (statusRec_.Status == CANDO_STATUS_BUS_OFF) busActivity_ = 0;
    CandoBufferEntry e;
    bool any = false;
    while (nextEntry(*main_, e)) {
      any = true;
      TTraceFrameRec r = entryRecord(e, uint8_t(rec.Flags));
      // Traced before the time is replaced: the trace keeps the adapter's time, the monitor gets
      // the library's.
      appendToTrace(r);
      if (e.ID != uint32_t(rec.RxId)) continue;
      ++framesReceived_;
      r.Time = libraryTime();
      r.Standard = 1;
      monitorEcho(r);
      rec.Time = int32_t(r.Time);
      // The flow control goes through send, which drains main_ while this loop is reading it. That
      // works because e is a copy and nextEntry looks at the indexes afresh each time.
      int step = keepReplyFrame(reception, rec, e.Data, [this](TChannelMessageRec& fc) { send(fc); });
      if (step != 0) return step > 0 ? 1 : 0;
      wait.restart();
    }
    if (late && wait.late()) {
      main_->FullFlag = 0;
      return 0;
    }
    // Pauses only when the pass found nothing, so a burst of frames is worked off without delay.
    if (!any) idlePoll();
  }
}

// Succeeds only if the answer begins with 0x30, the flow control that lets the sender go on; wait
// (0x31) and overflow (0x32) count as failure. The answer replaces the sent frame in rec.Data.
int CandoBackend::firstFrame(TChannelMessageRec& rec) {
  if (!send(rec)) return 0;
  if (!read(rec, rec.Timeout)) return 0;
  return rec.Data[0] == 0x30 ? 1 : 0;
}

// Returns the first frame from the wanted source and leaves later entries in main_ for the next
// call, which multi-packet reassembly relies on.
int CandoBackend::j1939Receive(TChannelMessageRec& rec, uint32_t timeMs) {
  if (!opened()) return notOpenReception(driver_.bound(), timeMs);
  BusyScope busy(busy_);
  const uint8_t source = uint8_t(rec.RxId);
  const ReadWait wait(timeMs + 1);
  for (;;) {
    const bool late = wait.late();
    receive(*main_, false);
    CandoBufferEntry e;
    bool any = false;
    while (nextEntry(*main_, e)) {
      any = true;
      appendToTrace(entryRecord(e, uint8_t(rec.Flags)));
      // Only the low byte, the source address, is compared: with RxId 0x00 the identifier
      // 0x18FECA00 matches. RxId is then overwritten with the full identifier.
      if (e.ID <= 0xFFFF || uint8_t(e.ID) != source) continue;
      ++framesReceived_;
      rec.Length = e.DLC > 8 ? 8 : e.DLC;
      rec.RxId = int32_t(e.ID);
      rec.Time = int32_t(entryTimeMs(e.TimeStamp));
      std::memcpy(rec.Data, e.Data, 8);
      return 1;
    }
    if (late && wait.late()) return 0;
    if (!any) idlePoll();
  }
}

// Listens for the whole of timeMs instead of stopping at the first match, since several nodes may
// answer. Each one is entered as a responder, while rec ends up holding the last frame taken.
int CandoBackend::j1939Collect(TChannelMessageRec& rec, uint32_t timeMs) {
  if (!opened()) return notOpenReception(driver_.bound(), timeMs);
  BusyScope busy(busy_);
  driver_.flushBuffers(device_);
  main_->ReadIndex = main_->WriteIndex;
  const uint32_t start = libraryTime();
  bool taken = false;
  while (libraryTime() - start < timeMs) {
    receive(*main_, false);
    CandoBufferEntry e;
    bool any = false;
    while (nextEntry(*main_, e)) {
      any = true;
      if (e.ID <= 0xFFFF || !isJ1939CollectFrame(e.ID)) continue;
      rec.Length = e.DLC > 8 ? 8 : e.DLC;
      rec.RxId = int32_t(e.ID);
      rec.Time = int32_t(entryTimeMs(e.TimeStamp));
      std::memcpy(rec.Data, e.Data, 8);
      // Bytes 1 and 2 are the size, low byte first: 0x0E 0x00 gives 14.
      j1939AddResponder(uint8_t(e.ID), uint16_t(e.Data[1] + 256u * e.Data[2]));
      appendToTrace(entryRecord(e, uint8_t(rec.Flags)));
      taken = true;
    }
    if (!any) idlePoll();
  }
  return taken ? 1 : 0;
}

// Discards what the driver and main_ still hold, so that the read that follows starts with fresh
// frames.
void CandoBackend::dm1Prepare(TChannelMessageRec& /*rec*/) {
  if (!opened()) return;
  driver_.flushBuffers(device_);
  main_->ReadIndex = main_->WriteIndex;
  main_->FullFlag = 0;
}

// Waits for one frame with exactly this identifier and copies its 8 bytes. Other frames read on
// the way are counted and dropped; they do not reach the trace.
int CandoBackend::zqkGet(uint32_t id, uint8_t* data, int32_t timeoutMs) {
  if (!opened() || !data) return 0;
  BusyScope busy(busy_);
  const ReadWait wait(timeoutMs > 0 ? uint32_t(timeoutMs) : 0);
  for (;;) {
    const bool late = wait.late();
    receive(*main_, false);
    CandoBufferEntry e;
    bool any = false;
    while (nextEntry(*main_, e)) {
      any = true;
      ++framesReceived_;
      busActivity_ = 1;
      if (e.ID != id) continue;
      std::memcpy(data, e.Data, 8);
      TTraceFrameRec r = entryRecord(e, 0);
      r.Standard = 1;
      r.Time = libraryTime();
      monitorEcho(r);
      return 1;
    }
    if (late && wait.late()) {
      driver_.flushBuffers(device_);
      return 0;
    }
    if (!any) idlePoll();
  }
}

void CandoBackend::busStatistics(int /*deviceType*/, uint8_t /*channel*/, TBusStatisticsRec& rec) {
  if (!opened()) {
    // The other fields keep what the caller put there.
    rec.BusOn = 0;
    return;
  }
  const bool loadRequest = driver_.hasBusLoadRequest();
  if (loadRequest) {
    driver_.requestBusLoad(device_);
    sleepMs(1);
  }
  CandoStatus st{};
  driver_.receive(device_, *status_, st);
  // The estimate multiplies the entries waiting in status_ by a weight chosen from the first
  // entry's identifier. Ten entries of weight 11100 at 500,000 bit/s give 111000 / 5000 = 22.
  uint32_t difference = uint32_t(std::abs(status_->WriteIndex - status_->ReadIndex));
  uint32_t bits = status_->Entries[0].ID < 0x10000 ? 11100 : 13100;
  // The bus-load formula divides by the bit rate / 100: a rate below 100 bit/s counts as no load.
  rec.BusLoad = bitRate_ >= 100 ? int32_t(difference * bits / uint32_t(bitRate_ / 100)) : 0;
  // The adapter's own figure, where it can be asked for, replaces the estimate: 35 becomes 3500.
  if (loadRequest) rec.BusLoad = int32_t(st.BusLoad) * 100;
  status_->ReadIndex = status_->WriteIndex;
  rec.FramesReceived = int32_t(framesReceived_);
  rec.FramesSent = int32_t(framesSent_);
  rec.ErrorFrames = int32_t(errorFrames_);
  rec.BitRate = bitRate_;
}

int CandoBackend::deviceInfo(TChannelMessageRec& rec) {
  if (!opened()) return 0;
  uint32_t api = 0, dll = 0, driverVersion = 0;
  driver_.getVersion(api, dll, driverVersion);
  std::string text = "Manufacturer: Netronics\r";
  text +=
      "Device Name : " + std::string(device_.Description, strnlen(device_.Description, sizeof device_.Description)) +
      "\r";
  text += "API version : " + nibbleVersion(api) + "\r";
  text += "DLL version : " + nibbleVersion(dll) + "\r";
  writeDeviceText(rec, text);
  CandoStatus st{};
  driver_.receive(device_, *status_, st);
  // The bus counts as active only if the write index has moved since the last call and the adapter
  // is not idle or the ring was full.
  if ((st.Status == CANDO_STATUS_IDLE && !status_->FullFlag) || status_->WriteIndex == lastStatusWriteIndex_) {
    rec.BusActive = 0;
  } else {
    rec.BusActive = 1;
    status_->FullFlag = 0;
  }
  lastStatusWriteIndex_ = status_->WriteIndex;
  status_->ReadIndex = status_->WriteIndex;
  return 1;
}

// A slot that is already running counts as success and is left untouched, whoever holds it.
// Otherwise a free entry is needed, and the adapter must be open.
int CandoBackend::traceStart(int slotNumber, int deviceType, uint8_t /*option*/) {
  TTraceSlot& slot = traceSlot(slotNumber);
  if (slot.Running) return 1;
  if (!opened()) return 0;
  int free = -1;
  for (int i = 0; i < kTraceEntries && free < 0; ++i)
    if (!trace_[i].Timer) free = i;
  if (free < 0) return 0;
  traceSlot_ = slotNumber;
  driver_.flushBuffers(device_);
  TraceEntry& t = trace_[free];
  t.OddTick = false;
  t.Buffer->ReadIndex = t.Buffer->WriteIndex = 0;
  t.Buffer->FullFlag = 0;
  t.Slot = slotNumber;
  slot.DeviceType = deviceType;
  // The tick gets the entry's index and looks up the slot itself, so t.Slot has to be set first: a
  // tick without a valid slot does nothing.
  t.Timer = setTimer(10, [this, free] { traceTick(free); });
  traceStop_ = false;
  openTraceSlot(slot, slotNumber, this);
  return 1;
}

void CandoBackend::traceTick(int index) {
  TraceEntry& t = trace_[index];
  if (!validSlot(t.Slot)) return;
  TTraceSlot& slot = traceSlot(t.Slot);
  t.OddTick = !t.OddTick;
  if (!traceStop_ && !slot.Stop) {
    // The flag starts false and is flipped before this test, so the first, third and later odd
    // ticks read the adapter. Every tick hands over, which also passes on records added by sends
    // and reads in between.
    if (t.OddTick) readIntoTrace(t);
    handOverCan(slot);
    readErrors_ = 0;
    return;
  }
  // The stop is carried out here, in the tick: records not yet handed over are dropped, and the
  // entry becomes free for another traceStart.
  slot.Stop = 0;
  slot.Running = 0;
  slot.Buffers[0].Count = 0;
  killTimer(t.Timer);
  t.Timer = 0;
  t.Slot = -1;
  traceSlot_ = -1;
}

void CandoBackend::readIntoTrace(TraceEntry& t) {
  if (!opened()) return;
  TTraceSlot& slot = traceSlot(t.Slot);
  CandoBuffer& b = *t.Buffer;
  CandoStatus st{};
  driver_.receive(device_, b, st);
  framesReceived_ = uint32_t((b.WriteIndex - b.ReadIndex + kBufferEntries) % kBufferEntries);
  // Taken only after the driver call, so a slow receive does not hold up others that need the
  // lock.
  std::lock_guard<std::recursive_mutex> guard(traceLock());
  TraceBuffer& tb = slot.Buffers[slot.ActiveBuffer & 1];
  // Bus off leaves a record with identifier 0 in the trace, with data from the entry at the read
  // index, which is not consumed.
  if (st.Status == CANDO_STATUS_BUS_OFF) {
    const CandoBufferEntry& e = b.Entries[b.ReadIndex % kBufferEntries];
    TTraceFrameRec err =
        traceRecord(0, e.Data, traceTimeMs(e.TimeStamp), e.DLC > 8 ? 8 : e.DLC, 1, 0, uint8_t(slot.DeviceType), 0);
    appendCanRecord(slot, err);
    ++errorFrames_;
    if (tb.Count >= kTraceLimit) tb.Count = 0;
  }
  CandoBufferEntry e;
  // The count is tested first, because nextEntry would take an entry out of the ring that no
  // longer has a place.
  while (tb.Count < kTraceLimit && nextEntry(b, e)) {
    // Here the standard flag comes from IDE, not from the size of the identifier, so an extended
    // frame with a small identifier is still recorded as extended.
    TTraceFrameRec r = traceRecord(e.ID, e.Data, traceTimeMs(e.TimeStamp), e.DLC > 8 ? 8 : e.DLC, e.IDE ? 0 : 1, 0,
                                   uint8_t(slot.DeviceType), 0);
    appendCanRecord(slot, r);
    busActivity_ = 1;
  }
}

// Only leaves a request, for all traces of this adapter whatever the device type. The flag stays
// set until the next traceStart, so each running entry meets it at its own tick.
void CandoBackend::traceStop(int /*deviceType*/) { traceStop_ = true; }

// The receive hands out what the ring holds whether or not the adapter is
// open; a fill on an adapter that is not open finds nothing.
int CandoBackend::scriptReceive(TTraceFrameRec& out) {
  // The qualified name is needed because the member function hides the shared one. The lambda is
  // the fill, which reads the adapter into the script ring.
  return tessbus::scriptReceive(&out, [this] {
    scriptRing().start();
    if (!opened()) {
      notOpenReception(driver_.bound(), 5000);
      return;
    }
    ScriptFill fill;
    const uint32_t start = libraryTime();
    // Calls the driver directly: send would first drain main_ into the trace and take away frames
    // the fill still has to look at.
    auto sendFlowControl = [this] {
      const uint8_t fc[8] = {0x30, 0, 0, 0, 0, 0, 0, 0};
      const uint32_t id = scriptFlowControlId();
      if (driver_.transmit(device_, id > 0x7FF, id, fc) == CANDO_SUCCESS && lib().MonitorEnabled)
        monitorEcho(traceRecord(id, fc, libraryTime(), 8, 1, 0, 0, 0));
    };
    // The 5 seconds cover the whole fill and are not extended by arriving frames.
    while (!fill.done() && libraryTime() - start < 5000) {
      receive(*main_, false);
      CandoBufferEntry e;
      bool any = false;
      while (!fill.done() && nextEntry(*main_, e)) {
        any = true;
        if (e.ID != scriptFilterId()) continue;
        TTraceFrameRec r = traceRecord(e.ID, e.Data, entryTimeMs(e.TimeStamp), 8, 0, 0, 0, 0);
        if (!fill.keep(r, sendFlowControl)) return;
      }
      if (!any) idlePoll();
    }
  });
}

}  // namespace tessbus::cando

#define TESSBUS_EXPORT extern "C" __attribute__((visibility("default")))

// Failed sends and failed receives in a row: two make the host hear of them.
TESSBUS_EXPORT uint32_t GetCANdoReadError(void) { return tessbus::cando::candoBackend().readErrors() >= 2 ? 1 : 0; }
// A send refused because the adapter is not open does not count; a successful send or init sets
// the count back to 0.
TESSBUS_EXPORT uint32_t GetCANdoWriteError(void) { return tessbus::cando::candoBackend().writeErrors() >= 2 ? 1 : 0; }
