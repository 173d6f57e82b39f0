/*
 * Drives a Softing CAN board for single requests, segmented answers, J1939, script receives and
 * tracing. init() loads the driver and starts the chip, and the other operations depend on the
 * opened state it sets. They all draw from the one receive FIFO of the board, so an event taken by
 * one is gone for the others; the request paths therefore copy frames into the trace as they read.
 * Tracing on its own runs from a timer that alternates between filling a buffer and handing it
 * over.
 */
#include "canlib/softing/SoftingBackend.h"

#include <cstring>
#include <string>

#include "canlib/BackendSupport.h"
#include "canlib/LibraryState.h"
#include "canlib/TraceSlots.h"
#include "canlib/Transport.h"
#include "canlib/platform/PlatformClock.h"
#include "canlib/platform/TimerService.h"
#include "canlib/script/ScriptRing.h"

namespace tessbus::softing {
namespace {

struct Timing {
  int presc, sjw, tseg1, tseg2;
};

// The bit time is 1 + tseg1 + tseg2 quanta. Each row fits a quantum clock of 8 MHz before the
// prescaler: for 250,000 bit/s, 8,000,000 / 2 / (1 + 8 + 7) = 250,000.
Timing timingOf(int32_t bitRate) {
  switch (bitRate) {
    case 1000000:
      return {1, 1, 4, 3};
    case 800000:
      return {1, 1, 6, 3};
    case 250000:
      return {2, 1, 8, 7};
    case 125000:
      return {4, 1, 8, 7};
    default:
      return {1, 1, 8, 7};  // 500,000 and every rate the table does not hold
  }
}

std::string hex(uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%X", v);
  return buf;
}

// 0x0302 gives "3.02": the high part in decimal, then the low four bits after a fixed zero.
std::string firmwareText(uint32_t v) { return std::to_string(v / 256) + ".0" + std::to_string(v & 0x0F); }

// Trace events are left out, so the request paths skip them; fill() accepts them by its own test.
bool isFrame(int kind) { return kind == kEventStandard || kind == kEventExtended; }

}  // namespace

SoftingBackend& softingBackend() {
  static SoftingBackend backend;
  return backend;
}

// False at the first step that fails. Both callers then unload the driver, so a half-started board
// is not kept as loaded.
bool SoftingBackend::bindAndInitBoard(int deviceType) {
  if (!driver_.load(deviceType, lib().ProgramFolder)) return false;
  BoardParameters p{};
  p.Mode = 0xFFFF;
  p.Board = deviceType == 9 ? 0x01680005u : 10u;
  if (driver_.initializeBoard(p) != 0) return false;
  if (driver_.resetBoard() != 0) {
    driver_.closeBoard();
    return false;
  }
  return driver_.resetChip() == 0;
}

// A board that does not start at load is tried again by the first init.
void SoftingBackend::bind() {
  if (!bindAndInitBoard(8)) driver_.unload();
}

void SoftingBackend::unbind() {
  // The timer goes before the driver, because its procedure reads from the board.
  killTimer(traceTimer_);
  traceTimer_ = 0;
  driver_.unload();
}

// Loads and starts the board if bind() could not, then sets up the chip. A failure that concerns
// the whole board unloads the driver and returns 0, so the next init starts from the beginning.
int SoftingBackend::init(TInitDeviceRec& rec) {
  traceSlot_ = -1;
  if (!driver_.loaded() && !bindAndInitBoard(rec.DeviceType)) {
    driver_.unload();
    return 0;
  }
  // -1 means that the channel is not traced; traceStart() marks the ones that are.
  marker_[0] = marker_[1] = -1;
  if (driver_.resetChip() != 0 || driver_.getSerialNumber(serial_) != 0 || driver_.getVersion(versions_) != 0) {
    driver_.closeBoard();
    driver_.unload();
    return 0;
  }
  bool channel1 = true;
  Timing t = timingOf(rec.BitRateA);
  driver_.resetChip();
  // The driver call stands before && channel1, so each step runs even after an earlier one failed.
  // The same order is used for channel 2.
  channel1 = driver_.initializeChip(1, t.presc, t.sjw, t.tseg1, t.tseg2, 0) == 0 && channel1;
  channel1 = driver_.setAcceptance(1) == 0 && channel1;
  channel1 = driver_.setMode(1) == 0 && channel1;
  channel1 = driver_.setOutputControl(1) == 0 && channel1;
  bitRate_ = rec.BitRateA;
  channelB_ = -1;
  if (rec.DeviceType == 9) {
    Timing b = timingOf(rec.BitRateB);
    // The driver counts channels from 1, while the records count from 0. A failure here only
    // leaves ChannelB at -1 and does not fail the init.
    bool channel2 = driver_.initializeChip(2, b.presc, b.sjw, b.tseg1, b.tseg2, 0) == 0;
    channel2 = driver_.setAcceptance(2) == 0 && channel2;
    channel2 = driver_.setMode(2) == 0 && channel2;
    channel2 = driver_.setOutputControl(2) == 0 && channel2;
    channelB_ = channel2 ? 1 : -1;
  }
  // These steps serve both channels and end with the start of the chip, so one failure ends the
  // whole init.
  if (driver_.enableFifo() != 0 || driver_.enableTimestamps() != 0 || driver_.enableFifoTransmitAck() != 0 ||
      driver_.startChip() != 0) {
    driver_.closeBoard();
    driver_.unload();
    return 0;
  }
  // The result is 1 even when channel 1 could not be set up, so a caller has to look at ChannelA
  // and ChannelB.
  channelA_ = channel1 ? 0 : -1;
  rec.ChannelA = channelA_;
  rec.ChannelB = channelB_;
  received_ = transmitted_ = errorFrames_ = 0;
  // Device types 8 and 9 share flag 8, which close() tests as well.
  openedFlag(8) = 1;
  return 1;
}

void SoftingBackend::close(int /*deviceType*/) {
  // Runs before the opened test, so a trace is ended even if the board is already closed. The rest
  // happens once per init.
  endTrace(traceTimer_, traceSlot_, this);
  if (!isOpened(8)) return;
  openedFlag(8) = 0;
  driver_.closeBoard();
  driver_.unload();
  sleepMs(50);
}

void SoftingBackend::appendToTrace(const TTraceFrameRec& rec) {
  if (!validSlot(traceSlot_)) return;
  TTraceSlot& slot = traceSlot(traceSlot_);
  // Slots with an interval get nothing here, and a full buffer drops the record. The mask keeps
  // the index within the two buffers.
  if (slot.Interval != 0 || slot.Buffers[slot.ActiveBuffer & 1].Count >= kTraceLimit) return;
  appendCanRecord(slot, rec);
}

// Sends one frame, counts it and shows it to the trace and the monitor. rec.Data must hold 8
// bytes, as that is the length recorded.
int SoftingBackend::transmit(TChannelMessageRec& rec, bool extended) {
  if (!opened()) return 0;
  // Only channel 0, and channel 1 of an init that opened it, carry a frame.
  if (rec.Channel != 0 && !(rec.Channel == 1 && channelB_ == 1)) return 0;
  BusyScope busy(lib().DriverBusy);
  // Clears out frames that came before the request, so that a following read() cannot take an old
  // one for the answer. They do not reach the trace.
  driver_.resetRcvFifo();
  if (driver_.sendData(rec.Channel, uint32_t(rec.TxId), extended, rec.Data) != 0) return 0;
  ++transmitted_;
  TTraceFrameRec echo = traceRecord(uint32_t(rec.TxId), rec.Data, libraryTime(), 8, uint32_t(rec.TxId) < 0x1000 ? 1 : 0,
                                    uint8_t(rec.Channel), rec.DeviceType, 0);
  // The trace gets the record before Standard and Tag are changed for the monitor.
  appendToTrace(echo);
  echo.Standard = 1;
  echo.Tag = uint8_t(rec.Flags);
  monitorEcho(echo);
  return 1;
}

// 0x7FF is the largest 11-bit identifier, so 0x7FF goes out as a standard frame and 0x800 as an
// extended one.
int SoftingBackend::send(TChannelMessageRec& rec) { return transmit(rec, uint32_t(rec.TxId) > 0x7FF); }
int SoftingBackend::j1939Send(TChannelMessageRec& rec) { return transmit(rec, true); }

// Waits for an answer on rec.RxId and assembles it over several frames if needed. Other frames are
// traced and skipped. The time-out comes from rec.Timeout, a negative one counting as 0; the
// second argument is not used.
int SoftingBackend::read(TChannelMessageRec& rec, int32_t /*timeoutArg*/) {
  if (!opened()) return notOpenReception(driver_.loaded(), rec.Timeout > 0 ? uint32_t(rec.Timeout) : 0);
  BusyScope busy(lib().DriverBusy);
  if (lib().WaitBeforeReadCallback) lib().WaitBeforeReadCallback();
  ReadWait wait(rec.Timeout > 0 ? uint32_t(rec.Timeout) : 0);
  IsoTpReception reception;
  for (;;) {
    // Sampled before the FIFO is drained, so frames that arrived just before the time ran out are
    // still handled in this last pass.
    const bool late = wait.late();
    if (validSlot(traceSlot_)) handOverCan(traceSlot(traceSlot_));
    int events = 0;
    while (driver_.readRcvFifoLevel() > 0) {
      ParameterBlock p;
      int kind = driver_.readAc(p);
      ++events;
      if (!isFrame(kind)) continue;
      ++received_;
      appendToTrace(traceRecord(p.Ident, p.Data, libraryTime(), 8, uint32_t(rec.TxId) < 0x1000 ? 1 : 0,
                                uint8_t(rec.Channel), rec.DeviceType, 0));
      // p.Channel counts from 1 and rec.Channel from 0.
      if (p.Ident != uint32_t(rec.RxId) || p.Channel - 1 != rec.Channel) continue;
      monitorEcho(traceRecord(p.Ident, p.Data, libraryTime(), 8, 1, 0, 0, uint8_t(rec.Flags)));
      rec.Time = int32_t(libraryTime());
      const bool firstFrame = p.Data[0] >= 0x10 && p.Data[0] <= 0x1F;
      // 0 means that more frames are needed, a positive step that the answer is complete, a
      // negative one that it failed. Flow control handed to the lambda goes out through send(),
      // which also empties the FIFO.
      int step = keepReplyFrame(reception, rec, p.Data, [this](TChannelMessageRec& fc) { send(fc); });
      if (step != 0) return step > 0 ? 1 : 0;
      // The time-out starts again after a first frame, not after each consecutive frame.
      if (firstFrame) wait.restart();
    }
    // Asked again because a first frame in this pass may have restarted the wait.
    if (late && wait.late()) return 0;
    if (events == 0) idlePoll();
  }
}

// Sends the first frame of a long request and waits for the receiver's go-ahead. Only 0x30, flow
// control with the status to continue, counts; wait (0x31) and overflow (0x32) give 0.
int SoftingBackend::firstFrame(TChannelMessageRec& rec) {
  if (!send(rec)) return 0;
  if (!read(rec, rec.Timeout)) return 0;
  return rec.Data[0] == 0x30 ? 1 : 0;
}

void SoftingBackend::dm1Prepare(TChannelMessageRec& /*rec*/) {
  if (opened()) driver_.resetRcvFifo();
}

// Waits for an extended frame from one source address, the low byte of the identifier: 0x18FECA00
// comes from address 0x00. Each pass takes at most one event.
int SoftingBackend::j1939Receive(TChannelMessageRec& rec, uint32_t timeMs) {
  if (!opened()) return notOpenReception(driver_.loaded(), timeMs);
  const uint8_t source = uint8_t(rec.RxId);
  const ReadWait wait(timeMs + 1);
  bool late = false;
  while (!late) {
    // Taken before the FIFO is looked at, so there is one more look after the time has run out.
    late = wait.late();
    ParameterBlock p;
    int kind = driver_.readRcvFifoLevel() > 0 ? driver_.readAc(p) : 0;
    if (kind == 0) {
      idlePoll();
      continue;
    }
    if (!isFrame(kind) || p.Ident <= 0xFFFF) continue;
    // Before the source test, so the trace also shows frames from other addresses.
    appendToTrace(
        traceRecord(p.Ident, p.Data, libraryTime(), 8, 0, uint8_t(rec.Channel), rec.DeviceType, uint8_t(rec.Flags)));
    if (uint8_t(p.Ident) != source) continue;
    std::memcpy(rec.Data, p.Data, 8);
    // Replaced by the full identifier. Its low byte is still the same source, so the record can be
    // used for another call.
    rec.RxId = int32_t(p.Ident);
    rec.Length = p.DataLength;
    rec.Time = int32_t(libraryTime());
    return 1;
  }
  return 0;
}

// Listens for the whole of timeMs, because several control units may answer one request. Each
// answer is registered as a responder, while rec keeps only the last one.
int SoftingBackend::j1939Collect(TChannelMessageRec& rec, uint32_t timeMs) {
  if (!opened()) return notOpenReception(driver_.loaded(), timeMs);
  // Only answers to the request count: what waited before it goes.
  driver_.resetRcvFifo();
  const uint32_t start = libraryTime();
  bool found = false;
  while (libraryTime() - start < timeMs) {
    ParameterBlock p;
    int kind = driver_.readRcvFifoLevel() > 0 ? driver_.readAc(p) : 0;
    if (kind == 0) {
      idlePoll();
      continue;
    }
    if (!isFrame(kind) || p.Ident <= 0xFFFF || !isJ1939CollectFrame(p.Ident)) continue;
    std::memcpy(rec.Data, p.Data, 8);
    rec.RxId = int32_t(p.Ident);
    rec.Length = p.DataLength;
    rec.Time = int32_t(libraryTime());
    // Bytes 1 and 2 form a number with the low byte first: 0x34 0x12 gives 0x1234.
    j1939AddResponder(uint8_t(p.Ident), uint16_t(p.Data[1] + 256u * p.Data[2]));
    appendToTrace(traceRecord(p.Ident, p.Data, libraryTime(), 8, 0, uint8_t(rec.Channel), rec.DeviceType, 0));
    found = true;
  }
  return found ? 1 : 0;
}

void SoftingBackend::busStatistics(int /*deviceType*/, uint8_t /*channel*/, TBusStatisticsRec& rec) {
  if (!opened()) {
    rec.BusOn = 0;
    return;
  }
  // The test below may take an event from the FIFO, so it keeps away while a trace or a request is
  // using it. rec is then left as it was.
  if (validSlot(traceSlot_) || lib().DriverBusy) return;
  rec.BitRate = bitRate_;
  ParameterBlock p;
  // readAc() runs only when the level is 0, so waiting events are not consumed just to find out
  // that the bus is active.
  busActivity_ = driver_.readRcvFifoLevel() == 0 && driver_.readAc(p) == 0 ? 0 : 1;
}

int SoftingBackend::deviceInfo(TChannelMessageRec& rec) {
  std::string text = "Manufacturer  : Softing AG\r";
  if (!opened()) {
    writeDeviceText(rec, text);
    return 0;
  }
  // Channel -1 asks for the manufacturer line alone and skips the wait below.
  if (rec.Channel == -1) {
    rec.BusActive = 0;
    writeDeviceText(rec, text);
    return 1;
  }
  // Gives bus traffic a tenth of a second to reach the FIFO before its level is taken as the sign
  // of activity.
  sleepMs(100);
  rec.BusActive = driver_.readRcvFifoLevel() > 0 ? 1 : 0;
  // Events are left in place while a request is running, since they may be its answer.
  if (rec.BusActive && !lib().DriverBusy) driver_.resetRcvFifo();
  text += "Serial Number : " + std::to_string(serial_) + "\r";
  // 0x0210 is shown as "2.10": both bytes are written in hexadecimal, unlike the firmware lines.
  text += "HW version    : " + hex(versions_[2] / 256) + "." + hex(versions_[2] % 256) + "\r";
  text += "FW version    : " + firmwareText(versions_[1]) + "\r";
  text += "SW version    : " + firmwareText(versions_[0]) + "\r";
  writeDeviceText(rec, text);
  return 1;
}

// Returns 1 without any change when the slot already runs, and 0 when the board is not open.
int SoftingBackend::traceStart(int slotNumber, int deviceType, uint8_t option) {
  TTraceSlot& slot = traceSlot(slotNumber);
  if (slot.Running) return 1;
  if (!opened()) return 0;
  slot.Channel = 0;
  traceSlot_ = slotNumber;
  // Option 0 or 1 marks that channel for fill(). Marks add up over several starts until init()
  // clears them.
  if (option < 2) marker_[option] = option;
  slot.DeviceType = deviceType;
  openTraceSlot(slot, slotNumber, this, false);
  oddTick_ = false;
  rearmTraceTimer(traceTimer_, 10, [this] { traceTick(); });
  return 1;
}

void SoftingBackend::traceTick() {
  TTraceSlot* const taken = traceTickSlot(traceTimer_, traceSlot_);
  if (!taken) return;
  TTraceSlot& slot = *taken;
  {
    BusyScope busy(lib().TraceBusy);
    // Even ticks hand over and empty the buffer, odd ticks fill it. With 20 ms between ticks, a
    // filled buffer reaches the callback one tick later and a new fill comes every 40 ms. While
    // slot.Stop is set, the records are dropped without a call.
    if (!oddTick_) {
      if (!slot.Stop && slot.Buffers[0].Count != 0 && slot.Callback)
        slot.Callback(slot.Buffers[0].Count, &slot.Buffers[0].Can[0]);
      slot.Buffers[0].Count = 0;
    } else {
      fill();
    }
  }
  oddTick_ = !oddTick_;
  // Set after the work is done, so the 20 ms count from the end of the callback or the fill.
  traceTimer_ = setTimer(20, [this] { traceTick(); });
}

void SoftingBackend::fill() {
  if (!opened()) return;
  TTraceSlot& slot = traceSlot(traceSlot_);
  slot.Stop = 0;
  TraceBuffer& b = slot.Buffers[0];
  b.Count = 0;
  // Events beyond the limit stay in the FIFO for a later fill.
  while (driver_.readRcvFifoLevel() > 0 && b.Count < kTraceLimit) {
    ParameterBlock p;
    int kind = driver_.readAc(p);
    if (kind == kEventStandard || kind == kEventExtended || kind == kEventTrace) {
      const int c = p.Channel - 1;
      // Skips channels that were not marked by traceStart() and keeps the index within marker_.
      if (c < 0 || c > 1 || marker_[c] == -1) continue;
      // The time comes from the adapter's own stamp, divided by 1000, while the request paths
      // stamp with libraryTime().
      appendCanRecord(slot, traceRecord(p.Ident, p.Data, p.Time / 1000, uint8_t(p.DataLength),
                                        kind != kEventExtended ? 1 : 0, uint8_t(c), uint8_t(slot.DeviceType), 0));
      busActivity_ = 1;
      ++received_;
    } else if (driver_.getBusState(p.Channel) == 2) {
      const uint8_t zero[8] = {};
      // Bus state 2 leaves a record with identifier 0 and no data, so that the trouble has a place
      // in the trace.
      appendCanRecord(slot,
                      traceRecord(0, zero, p.Time / 1000, 0, 1, uint8_t(p.Channel - 1), uint8_t(slot.DeviceType), 0));
      ++errorFrames_;
    }
  }
}

// Waits up to 2 seconds for one frame with the script filter identifier; the id and time-out
// passed in are not used. data must have room for 8 bytes.
int SoftingBackend::zqkGet(uint32_t /*id*/, uint8_t* data, int32_t /*timeoutMs*/) {
  if (!opened() || !data) return 0;
  BusyScope busy(lib().DriverBusy);
  // Without its timer the trace cannot take frames from the FIFO during the wait.
  killTimer(traceTimer_);
  traceTimer_ = 0;
  if (lib().WaitBeforeReadCallback) lib().WaitBeforeReadCallback();
  const uint64_t start = performanceCounter() * 1000 / performanceFrequency();
  while (performanceCounter() * 1000 / performanceFrequency() - start < 2000) {
    if (validSlot(traceSlot_)) handOverCan(traceSlot(traceSlot_));
    if (driver_.readRcvFifoLevel() == 0) {
      idlePoll();
      continue;
    }
    ParameterBlock p;
    int kind = driver_.readAc(p);
    if (!isFrame(kind)) continue;
    ++received_;
    if (p.Ident != scriptFilterId()) {
      // A block without a time stamp says the adapter has nothing more: the wait ends.
      if (p.Time == 0) {
        busActivity_ = 0;
        return 0;
      }
      continue;
    }
    if (p.Time == 0) busActivity_ = 0;
    std::memcpy(data, p.Data, 8);
    TTraceFrameRec r = traceRecord(p.Ident, p.Data, libraryTime(), 8, p.Ident < 0x800 ? 1 : 0, 0, 8, 0);
    // The monitor's copy is marked as standard, while the trace callback gets r with the flag
    // taken from the identifier.
    TTraceFrameRec echo = r;
    echo.Standard = 1;
    monitorEcho(echo);
    if (validSlot(traceSlot_) && traceSlot(traceSlot_).Callback) traceSlot(traceSlot_).Callback(1, &r);
    return 1;
  }
  return 0;
}

int SoftingBackend::scriptReceive(TTraceFrameRec& out) {
  if (!opened()) return 0;
  return tessbus::scriptReceive(&out, [this] {
    // Resets both positions; without it, new records would go to the front while reading went on
    // from the old position.
    scriptRing().start();
    ScriptFill fill;
    const uint32_t start = libraryTime();
    auto sendFlowControl = [this] {
      const uint8_t fc[8] = {0x30, 0, 0, 0, 0, 0, 0, 0};
      // The request identifier is taken to lie 8 below the answer: for 0x7E8 the flow control goes
      // out on 0x7E0.
      const uint32_t id = scriptFilterId() - 8;
      if (driver_.sendData(0, id, lib().ExtendedIds, fc) == 0 && lib().MonitorEnabled)
        monitorEcho(traceRecord(id, fc, libraryTime(), 8, 1, 0, 8, 0));
    };
    // Ends with a complete answer or after one second for the whole fill; a first frame does not
    // extend it. Frames stored before a time-out are still handed out.
    while (!fill.done() && libraryTime() - start < 1000) {
      if (driver_.readRcvFifoLevel() == 0) {
        idlePoll();
        continue;
      }
      ParameterBlock p;
      int kind = driver_.readAc(p);
      // The pass ends at the first event that is not an awaited frame; that event is consumed.
      if (kind != kEventStandard || p.Ident != scriptFilterId()) return;
      if (!fill.keep(traceRecord(p.Ident, p.Data, driver_.getTime(), 0, 0, 0, 0, 0), sendFlowControl)) return;
    }
  });
}

}  // namespace tessbus::softing
