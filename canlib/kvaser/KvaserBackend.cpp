/*
 * Drives Kvaser adapters through CANLIB for two device types, each with a row of two channels, A
 * and B, in channelNumber_ and handle_. init() finds the matching channels, opens them and writes
 * their handles into the caller's record; the exchange methods then take such a handle as
 * rec.Channel. send() and read() mark the driver busy while they work, which makes busStatistics()
 * skip its queries. Tracing runs on handles of its own, which a timer empties into the trace
 * slots, and the script channel has a further one. bind() belongs before the first init().
 */
#include "canlib/kvaser/KvaserBackend.h"

#include <cstring>
#include <memory>
#include <string>

#include "canlib/BackendSupport.h"
#include "canlib/LibraryState.h"
#include "canlib/TraceSlots.h"
#include "canlib/Transport.h"
#include "canlib/platform/PlatformClock.h"
#include "canlib/platform/PlatformMessage.h"
#include "canlib/platform/TimerService.h"
#include "canlib/script/ScriptRing.h"

namespace tessbus::kvaser {
namespace {

constexpr int kHwType42 = 42;
constexpr int kHwTypeLeaf = 48;
constexpr int kHwType54 = 54;
constexpr int kHwType56 = 56;
constexpr int kTransceiverLin = 19;

bool isCanHardware(uint32_t hw) { return hw == kHwType42 || hw == kHwTypeLeaf || hw == kHwType54 || hw == kHwType56; }

// A failed query gives 0, which isCanHardware() does not accept, so a channel that cannot be
// queried is passed over.
uint32_t channelNumberData(KvaserDriver& d, int channel, int item) {
  uint32_t value = 0;
  if (d.getChannelData(channel, item, &value, sizeof value) != canOK) return 0;
  return value;
}

// The major number is the second byte and the minor one the lowest four bits: 0x0805 becomes 8.5.
std::string versionText(uint32_t version) {
  return std::to_string((version >> 8) & 0xFF) + "." + std::to_string(version & 0x0F);
}

bool isBusOffStatus(uint32_t status) { return status == 0x31 || status == 0x11; }

}  // namespace

KvaserBackend& kvaserBackend() {
  static KvaserBackend backend;
  return backend;
}

bool KvaserBackend::anyOpen() const { return isOpened(1) || isOpened(2); }

bool KvaserBackend::bindOnce() {
  if (driver_.bound()) return true;
  if (!driver_.bind(lib().ProgramFolder)) {
    showMessageBox("CANLIB32.DLL  NOT FOUND.", "Kvaser Device Error !");
    return false;
  }
  return true;
}

// Sets the channel and trace handles to -1 without closing them, so it must not run while channels
// are open. A script mask and code of 0 let each id into the trace.
void KvaserBackend::bind() {
  bindOnce();
  for (int t = 0; t < 2; ++t) channelNumber_[t][0] = channelNumber_[t][1] = handle_[t][0] = handle_[t][1] = -1;
  traceHandle_[0] = traceHandle_[1] = -1;
  scriptMask_ = scriptCode_ = 0;
}

void KvaserBackend::unbind() {
  // The timers go first, because their handlers call driver_.
  killTimer(traceTimer_);
  killTimer(statisticsTimer_);
  traceTimer_ = statisticsTimer_ = 0;
  driver_.unbind();
}

// Handles given out by the old library do not survive this, so init() calls it only while neither
// device type is open.
void KvaserBackend::rebind() {
  driver_.unloadLibrary();
  driver_.unbind();
  sleepMs(50);
  bindOnce();
  sleepMs(50);
}

// CANLIB keeps separate filters for 11-bit and 29-bit ids; the flag chosen here says which of them
// accept() sets.
unsigned KvaserBackend::acceptKindMask() const {
  return lib().ExtendedIds ? canFILTER_SET_MASK_EXT : canFILTER_SET_MASK_STD;
}
unsigned KvaserBackend::acceptKindCode() const {
  return lib().ExtendedIds ? canFILTER_SET_CODE_EXT : canFILTER_SET_CODE_STD;
}

TBusStatisticsRec& KvaserBackend::stats(int handle) {
  // Handles index the table directly. One out of range, such as the -1 of a closed channel, gets a
  // scratch record that is cleared on each request, so callers can write to the result without
  // testing the handle.
  if (handle < 0 || handle >= kStatsHandles) {
    noStats_ = TBusStatisticsRec{};
    return noStats_;
  }
  return stats_[handle];
}

void KvaserBackend::setBitRate(int handle, int32_t bitRate) {
  int32_t code = 0;
  // The negative codes are CANLIB's predefined bit rates, for which the driver supplies the timing
  // itself. They do not follow the order of the rates: 83333 is -8, between -5 and -6 in speed.
  switch (bitRate) {
    case 1000000:
      code = -1;
      break;
    case 800000:
      // This rate is given by its bit timing: 1 sync quantum + 7 + 2 = 10 quanta per bit, sampled
      // after the eighth, at 80 %.
      driver_.setBusParams(handle, 800000, 7, 2, 4, 1, 0);
      return;
    case 500000:
      code = -2;
      break;
    case 250000:
      code = -3;
      break;
    case 125000:
      code = -4;
      break;
    case 100000:
      code = -5;
      break;
    case 83333:
      code = -8;
      break;
    case 62500:
      code = -6;
      break;
    case 50000:
      code = -7;
      break;
    case 10000:
      code = -9;
      break;
    default:
      return;  // the channel keeps the driver's setting
  }
  driver_.setBusParams(handle, code, 0, 0, 0, 0, 0);
}

void KvaserBackend::startStatisticsTimer() {
  // CANLIB answers a statistics request later, and busStatistics() reads what has arrived by then,
  // so requests are made ahead on a 200 ms timer. Killing the earlier timer leaves a single one
  // when both sides open. The handler looks at handle_ when it runs, so closed channels drop out
  // by their -1.
  killTimer(statisticsTimer_);
  statisticsTimer_ = setTimer(200, [this] {
    for (const auto& table : handle_)
      for (int h : table)
        if (h != -1) driver_.requestBusStatistics(h);
  });
}

// Opens channel A (side 0) or B (side 1) of a type's table; false ends the initialisation.
int KvaserBackend::openChannel(int table, int side, int32_t bitRate) {
  int& handle = handle_[table][side];
  if (handle != -1) driver_.close(handle);
  int h = driver_.openChannel(channelNumber_[table][side], canOPEN_EXCLUSIVE_OR_SHARED);
  handle = h < 0 ? -1 : h;
  // A scale of 1000 microseconds makes the driver's times milliseconds. A channel that refuses it
  // is closed again and treated like one that did not open.
  if (h < 0 || driver_.ioCtl(h, canIOCTL_SET_TIMER_SCALE, 1000) != canOK) {
    if (h >= 0) driver_.close(h);
    handle = -1;
    return 0;
  }
  driver_.flushTransmitQueue(h);
  driver_.flushReceiveQueue(h);
  // Mask 0 with code 0 compares no bit, so each id passes.
  driver_.accept(h, 0, acceptKindMask());
  driver_.accept(h, 0, acceptKindCode());
  // A handle the driver hands out again keeps its frame counters.
  stats(h).BitRate = bitRate;
  stats(h).Channel = h;
  setBitRate(h, bitRate);
  int on = driver_.busOn(h);
  timeOffset_[side] = driver_.readTimer(h);
  uint32_t status = 0;
  driver_.readStatus(h, status);
  // Unlike a failed open, a failed bus-on still returns 1: this side ends with handle -1 and
  // init() goes on.
  if (on != canOK) {
    driver_.close(h);
    handle = -1;
  } else {
    startStatisticsTimer();
  }
  return 1;
}

int KvaserBackend::init(TInitDeviceRec& rec) {
  const int type = rec.DeviceType;
  // The other type's channels stay as they are.
  const int table = tableOf(type);
  int* channelNumber = channelNumber_[table];
  int* handles = handle_[table];
  // A trace handle of an earlier initialisation is closed, not forgotten; the
  // slot whose trace it carried is free again. Slots this backend does not
  // trace are not its own: another adapter's trace may run there.
  freeHeldSlots();
  for (int& th : traceHandle_) {
    if (th != -1) driver_.close(th);
    th = -1;
  }
  channelNumber[0] = channelNumber[1] = -1;
  // An initialisation ends the script channel.
  scriptClose();

  // The PassThru driver of this maker drives the same hardware.
  const char* path = lib().PassThruDriverPath;
  size_t n = std::strlen(path);
  // Matches the letters kv exactly 11 characters before the end of the path, in lower case only.
  // The length test comes first so that neither index falls before the string.
  if (n >= 11 && path[n - 11] == 'k' && path[n - 10] == 'v') {
    if (CanBackend* passThru = backendFor(4)) passThru->close(4);
    openedFlag(4) = 0;
  }

  // Reloading the library would end the other type's handles, so it happens only with both types
  // closed. Trace and script handles were closed above, so none of them outlives the reload.
  if (!anyOpen()) {
    rebind();
    driver_.initializeLibrary();
  }

  int count = 0;
  driver_.getNumberOfChannels(count);
  int qualifying = 0;
  for (int ch = 0; ch < count; ++ch) {
    uint32_t hw = channelNumberData(driver_, ch, canCHANNELDATA_CARD_TYPE);
    // Type 1 takes card type 48 alone; another type takes 42, 54 and 56.
    if (type == 1 ? hw != kHwTypeLeaf : hw == kHwTypeLeaf) continue;
    if (!isCanHardware(hw)) continue;
    if (hw == kHwTypeLeaf && channelNumberData(driver_, ch, canCHANNELDATA_TRANS_TYPE) == kTransceiverLin) continue;
    char description[200] = {};
    driver_.getChannelData(ch, canCHANNELDATA_DEVDESCR_ASCII, description, sizeof description);
    if (qualifying < 2) {
      // The first match stands for A and the second for B, whether wanted or not. With ChannelA =
      // -1 and ChannelB = 0, A stays unset and the second match goes to B; a third match only
      // raises the count.
      int32_t asked = qualifying == 0 ? rec.ChannelA : rec.ChannelB;
      if (asked == 0) channelNumber[qualifying] = ch;
    }
    ++qualifying;
  }
  if (qualifying == 0) {
    rec.ChannelA = rec.ChannelB = -1;
    openedFlag(type) = 0;
    return 0;
  }

  const int32_t rates[2] = {rec.BitRateA, rec.BitRateB};
  // The record is packed: its fields are set by value, never through a pointer.
  auto setField = [&rec](int side, int32_t value) { (side == 0 ? rec.ChannelA : rec.ChannelB) = value; };
  for (int side = 0; side < 2; ++side) {
    if (channelNumber[side] == -1) {
      if (handles[side] != -1) driver_.close(handles[side]);
      handles[side] = -1;
      setField(side, -1);
      continue;
    }
    if (!openChannel(table, side, rates[side])) {
      setField(side, -1);
      openedFlag(type) = 0;
      return 0;
    }
    // The handle replaces the caller's request, so the field must be set to 0 again before the
    // same record is used for another init().
    setField(side, handles[side]);
  }
  resetLibraryTime();
  openedFlag(type) = 1;
  return 1;
}

void KvaserBackend::freeHeldSlots() {
  for (int c = 0; c < 2; ++c) {
    // Not by the trace handle's number: another adapter's trace may have
    // left the same number in the slot.
    TTraceSlot& slot = traceSlot(c);
    if (!leaveTraceSlot(slot, this)) continue;
    slot.Index = -1;
    slot.Channel = -1;
  }
}

void KvaserBackend::close(int deviceType) {
  // The slots lose their traced channel and are free for the next start,
  // whatever adapter makes it.
  freeHeldSlots();
  // The trace timer would end at its next tick; it ends now, so that no tick
  // reaches a driver that is about to be unloaded.
  killTimer(traceTimer_);
  traceTimer_ = 0;
  for (int& h : handle_[tableOf(deviceType)]) {
    if (h != -1) driver_.close(h);
    h = -1;
  }
}

void KvaserBackend::closeByRecord(const TInitDeviceRec& rec) {
  freeHeldSlots();
  traceSlot(0).Channel = traceSlot(1).Channel = -1;
  killTimer(traceTimer_);
  traceTimer_ = 0;
  for (int32_t h : {rec.ChannelA, rec.ChannelB}) {
    if (h == -1) continue;
    driver_.close(h);
    // The handle is cleared in both rows, so neither the statistics timer nor a later close() uses
    // it again.
    for (auto& table : handle_)
      for (int& own : table)
        if (own == h) own = -1;
  }
}

int KvaserBackend::send(TChannelMessageRec& rec) {
  if (!anyOpen() || !driver_.bound()) return 0;
  BusyScope busy(lib().DriverBusy);
  // An id that does not fit in 11 bits goes out extended: 0x7E0 is standard, 0x18DA10F1 extended.
  // The unsigned cast makes a negative id extended too.
  unsigned kind = uint32_t(rec.TxId) > 0x7FF ? canMSG_EXT : canMSG_STD;
  // Stale replies go, except while a segmented transfer is answering.
  bool segment = rec.FlowControlId != 0 && rec.Data[0] >= 0x20 && rec.Data[0] <= 0x7F;
  // With FlowControlId set, a first byte of 0x21 or 0x30 keeps the queue, since frames of the
  // running transfer may already be in it; 0x02 starts a new request and clears it.
  if (!segment) driver_.flushReceiveQueue(rec.Channel);
  if (driver_.write(rec.Channel, rec.TxId, rec.Data, 8, kind) != canOK) return 0;
  stats(rec.Channel).FramesSent++;
  TTraceFrameRec echo{};
  echo.Id = uint32_t(rec.TxId);
  std::memcpy(echo.Data, rec.Data, 8);
  echo.Length = 8;  // the frame went out with 8 data bytes
  echo.Time = driver_.readTimer(rec.Channel);
  echo.Standard = 1;
  echo.Tag = uint8_t(rec.Flags);
  monitorEcho(echo);
  return 1;
}

// Polls until a frame with id RxId comes; frames with other ids are taken from the queue and
// dropped. With FlowControlId 0 that single frame is the result. Otherwise IsoTpReception gathers
// the segments into rec, and a flow control frame goes out through send() when it asks for one.
int KvaserBackend::read(TChannelMessageRec& rec, int32_t /*timeoutArg*/) {
  if (!anyOpen() || !driver_.bound()) return 0;
  BusyScope busy(lib().DriverBusy);
  ReadWait wait(rec.Timeout > 0 ? uint32_t(rec.Timeout) : 0);
  IsoTpReception reception;
  for (;;) {
    // Noted before the read: the timeout counts only if it had passed before the queue was looked
    // at, so a frame that waited there during a long pause is still taken.
    const bool late = wait.late();
    CanFrame f;
    int status = driver_.read(rec.Channel, f);
    if (status == canOK) {
      if ((f.Flags & (canMSG_STD | canMSG_EXT)) && f.Id == rec.RxId) {
        TBusStatisticsRec& st = stats(rec.Channel);
        st.FramesReceived++;
        st.BusOn = 1;
        uint32_t now = driver_.readTimer(rec.Channel);
        TTraceFrameRec echo{};
        echo.Id = uint32_t(f.Id);
        std::memcpy(echo.Data, f.Data, 8);
        echo.Length = uint8_t(f.Dlc);
        echo.Time = now;
        echo.Standard = 1;
        echo.Tag = uint8_t(rec.Flags);
        monitorEcho(echo);
        rec.Time = int32_t(now);
        if (rec.FlowControlId == 0) {
          std::memset(rec.Data, 0, 8);
          std::memcpy(rec.Data, f.Data, f.Dlc);
          rec.Length = int32_t(f.Dlc);
          return 1;
        }
        bool flowControl = false;
        IsoTpReception::Step step = reception.keep(rec, f.Data, flowControl);
        if (step == IsoTpReception::Step::Complete) return 1;
        if (step == IsoTpReception::Step::Overflow) return 0;
        if (flowControl) {
          auto fc = std::make_unique<TChannelMessageRec>();
          buildFlowControl(rec, *fc);
          send(*fc);
        }
        // Each kept segment starts the time anew, so Timeout bounds the gap between segments and
        // not the whole message.
        wait.restart();
        continue;
      }
    } else {
      uint32_t status32 = 0;
      driver_.readStatus(rec.Channel, status32);
      if (isBusOffStatus(status32)) stats(rec.Channel).BusOn = 0;
    }
    if (late && wait.late()) return 0;
    // Pauses only when the read gave nothing; a backlog of foreign frames is worked off without
    // delay.
    if (status != canOK) idlePoll();
  }
}

// Sends the first frame of a segmented message and judges the answer by its first byte: 0x30,
// clear to send, succeeds at once; 0x31, wait, succeeds after 10 ms; another value or no answer
// gives 0.
int KvaserBackend::firstFrame(TChannelMessageRec& rec) {
  if (!send(rec)) return 0;
  // Wipes the request, so that the byte tested below cannot be a left-over of it.
  std::memset(rec.Data, 0, 8);
  if (!read(rec, rec.Timeout)) return 0;
  if (rec.Data[0] == 0x31) {
    sleepMs(10);
    return 1;
  }
  return rec.Data[0] == 0x30 ? 1 : 0;
}

int KvaserBackend::j1939Send(TChannelMessageRec& rec) {
  if (!anyOpen() || !driver_.bound()) return 0;
  BusyScope busy(lib().DriverBusy);
  unsigned kind = uint32_t(rec.TxId) > 0x7FF ? canMSG_EXT : canMSG_STD;
  // Clamped to what a classic CAN frame holds: -1 gives 0 and 12 gives 8.
  unsigned length = rec.Length < 0 ? 0 : rec.Length > 8 ? 8 : unsigned(rec.Length);
  driver_.flushReceiveQueue(rec.Channel);
  if (driver_.write(rec.Channel, rec.TxId, rec.Data, length, kind) != canOK) return 0;
  stats(rec.Channel).FramesSent++;
  TTraceFrameRec echo{};
  echo.Id = uint32_t(rec.TxId);
  std::memcpy(echo.Data, rec.Data, 8);
  echo.Length = uint8_t(length);
  echo.Time = driver_.readTimer(rec.Channel);
  echo.Standard = 1;
  monitorEcho(echo);
  return 1;
}

// Waits for an extended frame whose lowest id byte, the J1939 source address, equals that of RxId.
// RxId comes back as the full id: asking with 0x10 may return 0x18FEF110. Its low byte is
// unchanged, so the record can be used again for the same sender. FramesReceived counts foreign
// frames as well, unlike in read().
int KvaserBackend::j1939Receive(TChannelMessageRec& rec, uint32_t timeMs) {
  if (!anyOpen() || !driver_.bound()) return 0;
  BusyScope busy(lib().DriverBusy);
  const uint8_t expected = uint8_t(rec.RxId);
  const ReadWait wait(timeMs + 1);
  for (;;) {
    const bool late = wait.late();
    CanFrame f;
    int status = driver_.read(rec.Channel, f);
    if (status == canOK) {
      TBusStatisticsRec& st = stats(rec.Channel);
      st.FramesReceived++;
      if ((f.Flags & canMSG_EXT) && uint8_t(f.Id) == expected) {
        st.BusOn = 1;
        rec.Length = int32_t(f.Dlc);
        rec.RxId = f.Id;
        std::memcpy(rec.Data, f.Data, 8);
        rec.Time = int32_t(driver_.readTimer(rec.Channel));
        return 1;
      }
    } else {
      uint32_t status32 = 0;
      driver_.readStatus(rec.Channel, status32);
      if (isBusOffStatus(status32)) stats(rec.Channel).BusOn = 0;
    }
    if (late && wait.late()) return 0;
    if (status != canOK) idlePoll();
  }
}

// Listens for the whole of timeMs and does not stop at the first hit. Each accepted frame is
// reported to j1939AddResponder(), while rec keeps just the last one.
int KvaserBackend::j1939Collect(TChannelMessageRec& rec, uint32_t timeMs) {
  if (!anyOpen() || !driver_.bound()) return 0;
  BusyScope busy(lib().DriverBusy);
  driver_.flushReceiveQueue(rec.Channel);
  const uint32_t start = libraryTime();
  bool taken = false;
  while (libraryTime() - start < timeMs) {
    CanFrame f;
    if (driver_.read(rec.Channel, f) != canOK) {
      idlePoll();
      continue;
    }
    if (!(f.Flags & canMSG_EXT)) continue;
    uint32_t pf = (uint32_t(f.Id) >> 16) & 0xFF;
    uint32_t pfPs = (uint32_t(f.Id) >> 8) & 0xFFFF;
    // Keeps PF 0xEC, transport connection management, and PGN 0xFECA, DM1. For 0x18FECA00 pfPs is
    // 0xFECA, so it stays; for 0x1CECFF00 pf is 0xEC and the destination 0xFF plays no part.
    if (pf != 0xEC && pfPs != 0xFECA) continue;
    rec.Length = int32_t(f.Dlc);
    rec.RxId = f.Id;
    std::memcpy(rec.Data, f.Data, 8);
    rec.Time = int32_t(driver_.readTimer(rec.Channel));
    // The 16-bit value has its low byte first: Data[1] = 0x0E and Data[2] = 0x01 give 14 + 256 =
    // 270.
    j1939AddResponder(uint8_t(f.Id), uint16_t(f.Data[1] + 256u * f.Data[2]));
    taken = true;
  }
  return taken ? 1 : 0;
}

void KvaserBackend::dm1Prepare(TChannelMessageRec& rec) {
  if (!anyOpen()) return;
  // Leaves only frames that arrive after this call for the next reader.
  driver_.flushReceiveQueue(rec.Channel);
}

// Tests for traffic, then writes a text about the hardware into rec.Data. A silent bus is no
// failure: it shows in BusActive, and the result is 1 whenever the type is open and the driver
// bound.
int KvaserBackend::deviceInfo(TChannelMessageRec& rec) {
  if (!isOpened(rec.DeviceType) || !driver_.bound()) return 0;
  const int h = rec.Channel;
  CanBusStatistics bus;
  driver_.requestBusStatistics(h);
  if (driver_.getBusStatistics(h, bus) != canOK) {
    rec.BusActive = 0;
  } else {
    uint32_t status = 0;
    driver_.readStatus(h, status);
    // With no load and neither of these two states, the channel is taken off the bus and put on
    // again, and no frame is waited for.
    if (bus.BusLoad == 0 && status != 0x20 && status != 0x28) {
      rec.BusActive = 0;
      driver_.busOff(h);
      driver_.busOn(h);
      resetLibraryTime();
    } else {
      // Old frames must go first, so that a frame found after the 100 ms proves traffic now. That
      // frame is used up by the test.
      driver_.flushReceiveQueue(h);
      sleepMs(100);
      CanFrame f;
      if (driver_.read(h, f) == canOK && (f.Flags & (canMSG_STD | canMSG_EXT))) {
        rec.BusActive = 1;
      } else {
        rec.BusActive = 0;
        driver_.flushReceiveQueue(h);
      }
    }
  }

  std::string text;
  int count = 0;
  driver_.getNumberOfChannels(count);
  for (int ch = 0; ch < count; ++ch) {
    uint32_t hw = channelNumberData(driver_, ch, canCHANNELDATA_CARD_TYPE);
    uint32_t transceiver = channelNumberData(driver_, ch, canCHANNELDATA_TRANS_TYPE);
    if (!isCanHardware(hw) || (transceiver != 1 && transceiver != 14)) continue;
    // The text starts over for each matching channel, so the last one is reported. The two spaces
    // hold the place of the length bytes written below.
    text = "  ";
    char maker[100] = {};
    if (driver_.getChannelData(ch, canCHANNELDATA_MFGNAME_ASCII, maker, sizeof maker - 1) == canOK)
      text += std::string("Manufacturer: ") + std::string(maker, strnlen(maker, sizeof maker - 1));
    text += "\r";
    text += "USB DRIVER  : " + versionText(driver_.getVersionEx(0)) + "\r";
    text += "CANLIB DLL  : " + versionText(driver_.getVersionEx(1)) + "\r";
  }
  if (!text.empty()) {
    // One byte is kept for the closing zero. The stored length counts that zero but not its own
    // two bytes: a text of 60 characters gives 59, stored as 0x00 0x3B, for 58 characters and the
    // zero.
    size_t n = std::min(text.size(), size_t(kMessageDataSize - 1));
    std::memcpy(rec.Data, text.data(), n);
    rec.Data[n] = 0;
    // The text proper starts at byte 2, behind its big-endian 16-bit length.
    uint16_t length = uint16_t(n - 1);
    rec.Data[0] = uint8_t(length >> 8);
    rec.Data[1] = uint8_t(length);
  }
  return 1;
}

void KvaserBackend::busStatistics(int /*deviceType*/, uint8_t channel, TBusStatisticsRec& rec) {
  if (!anyOpen()) {
    rec.BusOn = 0;
    return;
  }
  rec.Channel = channel;
  // While an exchange is running the driver is not asked, and rec keeps the caller's figures apart
  // from Channel.
  if (lib().DriverBusy) return;
  TBusStatisticsRec& own = stats(channel);
  rec.FramesReceived = own.FramesReceived;
  rec.FramesSent = own.FramesSent;
  rec.BitRate = own.BitRate;
  CanBusStatistics bus;
  if (driver_.getBusStatistics(channel, bus) == canOK) {
    rec.ErrorFrames = int32_t(bus.ErrorFrames);
    rec.BusLoad = int32_t(bus.BusLoad);
  }
  uint32_t status = 0;
  driver_.readStatus(channel, status);
  if (rec.BusLoad == 0 || status == 0x31 || status == 0x11 || status == 0x131 || status == 0x1B1 || status == 1) {
    rec.BusOn = 0;
  } else {
    rec.BusOn = 1;
    own.BusOn = 1;
  }
}

void KvaserBackend::startTraceTimer(uint32_t firstMs) {
  rearmTraceTimer(traceTimer_, firstMs, [this] { traceTick(); });
}

int KvaserBackend::traceStart(int /*slot*/, int deviceType, uint8_t option) {
  // The option byte names the channel, and with it the slot: 0 for A, 1 for B.
  if (option > 1) return 0;
  const int c = option;
  TTraceSlot& slot = traceSlot(c);
  if (slot.Running) return 1;
  if (!anyOpen() || !driver_.bound()) return 0;
  slot.Index = c;
  const int* handles = handle_[tableOf(deviceType)];
  if (slot.Channel == -1) {
    // Trace the channel found at initialisation; without one, the channel numbered like the option.
    const int found = channelNumber_[tableOf(deviceType)][c];
    int number = found != -1 ? found : c;
    // The trace gets a handle of its own, which has its own receive queue, so it takes no frames
    // away from read() on the channel's handle.
    int th = driver_.openChannel(number, canOPEN_TRACE);
    driver_.ioCtl(handles[c], canIOCTL_SET_TIMER_SCALE, 1000);
    if (th < 0) {
      // The slot stays free: a later start tries the channel again.
      slot.Running = 0;
      slot.Index = -1;
      slot.Channel = -1;
      slot.Callback = nullptr;
      traceHandle_[c] = -1;
      return 1;
    }
    driver_.ioCtl(th, canIOCTL_SET_TIMER_SCALE, 1000);
    driver_.busOn(th);
    timeOffset_[c] = driver_.readTimer(handles[c]);
    driver_.flushReceiveQueue(th);
    // Both script values are 0 after bind(), which lets each id in; after scriptOpen() they narrow
    // the trace to the script's id.
    driver_.accept(th, scriptMask_, acceptKindMask());
    driver_.accept(th, scriptCode_, acceptKindCode());
    slot.Event.Signalled = false;
    slot.Channel = th;
    driver_.flushReceiveQueue(slot.Channel);
    traceHandle_[c] = slot.Channel;
    slot.DeviceType = deviceType;
    // The slot's Channel must be set by the time a tick runs: one that finds -1 in both slots ends
    // the timer.
    startTraceTimer(20);
    openTraceSlot(slot, slot.Index, this);
    return 1;
  }
  slot.Stop = 0;
  slot.Running = 1;
  slot.Owner = this;
  TBusStatisticsRec& st = stats(handles[c]);
  st.FramesReceived = 0;
  st.FramesSent = 0;
  timeOffset_[c] = driver_.readTimer(handles[c]);
  traceHandle_[c] = slot.Channel;
  startTraceTimer(20);
  return 1;
}

// Ticks take turns 10 ms apart: one hands the buffers over, the next fills them, so each job comes
// round about every 20 ms. The timer is killed on entry and set again at the end, so ticks cannot
// pile up. It stays off once both slots have lost their channel or both are stopped.
void KvaserBackend::traceTick() {
  killTimer(traceTimer_);
  traceTimer_ = 0;
  TTraceSlot& a = traceSlot(0);
  TTraceSlot& b = traceSlot(1);
  if (a.Channel == -1 && b.Channel == -1) return;
  if (a.Stop && b.Stop) {
    a.Running = 0;
    b.Running = 0;
    return;
  }
  if (!traceOddTick_) {
    handOverCan(a);
    handOverCan(b);
  } else {
    BusyScope busy(lib().DriverBusy);
    fillTrace();
  }
  traceOddTick_ = !traceOddTick_;
  lib().TraceBusy = false;
  traceTimer_ = setTimer(10, [this] { traceTick(); });
}

void KvaserBackend::fillTrace() {
  for (int c = 0; c < 2; ++c) {
    const int th = traceHandle_[c];
    if (th == -1) continue;
    TTraceSlot& slot = traceSlot(c);
    TBusStatisticsRec& st = stats(handle_[tableOf(slot.DeviceType)][c]);
    // Drains the driver's queue into the buffer (to the buffer's end, never
    // past it): a fixed number of reads per tick would lose frames on a busy bus.
    for (bool first = true;; first = false) {
      // Tested before the read, so that with a full buffer the frame stays in the driver's queue
      // until there is room.
      if (slot.Buffers[slot.ActiveBuffer & 1].Count >= kCanTraceCapacity) break;
      CanFrame f;
      if (driver_.read(th, f) != canOK) {
        // The status is asked for only if the tick's first read finds nothing; after a burst, an
        // empty queue is just its end.
        if (first) {
          uint32_t status = 0;
          driver_.readStatus(th, status);
          if ((status & 0x08) || status == 0x101) st.BusOn = 0;
        }
        break;
      }
      // On side A a frame with id 0 is recorded but not counted.
      if (c == 1 || f.Id != 0) st.FramesReceived++;
      st.BusOn = 1;
      TTraceFrameRec rec{};
      rec.Id = uint32_t(f.Id);
      std::memcpy(rec.Data, f.Data, 8);
      // The offset is the channel timer's value in milliseconds noted when the trace started: with
      // an offset of 5000, a frame at 120 is recorded at 5120.
      rec.Time = f.Time + timeOffset_[c];
      rec.Length = uint8_t(f.Dlc);
      rec.Standard = (f.Flags & canMSG_EXT) ? 0 : 1;
      rec.Channel = uint8_t(c);
      rec.Tag = uint8_t(c);
      appendCanRecord(slot, rec);
    }
  }
}

void KvaserBackend::traceStop(int /*deviceType*/) {
  for (int c = 0; c < 2; ++c) {
    if (traceHandle_[c] == -1) continue;
    driver_.close(traceHandle_[c]);
    traceHandle_[c] = -1;
    TTraceSlot& slot = traceSlot(c);
    slot.Running = 0;
    slot.Event.Signalled = true;
    slot.Stop = 1;
    slot.Channel = -1;
    timeOffset_[c] = 0;
  }
  traceSlot(0).Stop = 1;
  traceSlot(1).Stop = 1;
}

int KvaserBackend::zqkSend(uint32_t id, const uint8_t* data) {
  // Nothing opens a handle of its own for these two exports: they use channel A.
  if (!isOpened(1) || !driver_.bound() || handle_[0][0] < 0 || !data) return 0;
  const int h = handle_[0][0];
  unsigned kind = id < 0x10000 ? canMSG_STD : canMSG_EXT;
  driver_.flushReceiveQueue(h);
  if (driver_.write(h, int32_t(id), data, 8, kind) != canOK) return 0;
  uint64_t counter = performanceCounter();
  uint32_t time;
  // A first byte of 0x20 to 0x2F marks a follow-on segment. Its time is worked out from the last
  // driver time and the performance counter, without reading the driver's timer: at 10,000,000
  // counts a second, 50,000 counts since then add 5 ms. Other frames read the timer and set the
  // base for the segments after them.
  if ((data[0] >> 4) == 2) {
    uint64_t passedMs = (counter - zqkCounterNoted_) * 1000 / performanceFrequency();
    time = zqkDriverTime_ + uint32_t(passedMs);
  } else {
    time = driver_.readTimer(h);
    zqkDriverTime_ = time;
    zqkCounterNoted_ = counter;
  }
  TTraceFrameRec echo{};
  echo.Id = id;
  std::memcpy(echo.Data, data, 8);
  echo.Length = 8;
  echo.Time = time;
  echo.Standard = 1;
  monitorEcho(echo);
  return 1;
}

// Uses channel A of the first row, or of the second if that one is closed. The limit is a fixed
// 5000 ms; the timeout argument plays no part. Frames with other ids are dropped from the queue,
// and data must have room for 8 bytes.
int KvaserBackend::zqkGet(uint32_t id, uint8_t* data, int32_t /*timeoutMs*/) {
  const int h = handle_[0][0] >= 0 ? handle_[0][0] : handle_[1][0];
  if (!anyOpen() || !driver_.bound() || h < 0 || !data) return 0;
  BusyScope busy(lib().DriverBusy);
  const uint32_t start = libraryTime();
  while (libraryTime() - start < 5000) {
    CanFrame f;
    if (driver_.read(h, f) != canOK) {
      idlePoll();
      continue;
    }
    if (!(f.Flags & (canMSG_STD | canMSG_EXT)) || uint32_t(f.Id) != id) continue;
    std::memcpy(data, f.Data, 8);
    TTraceFrameRec echo{};
    echo.Id = id;
    std::memcpy(echo.Data, f.Data, 8);
    echo.Length = uint8_t(f.Dlc);
    echo.Time = f.Time;
    echo.Standard = 1;
    monitorEcho(echo);
    return 1;
  }
  return 0;
}

int KvaserBackend::scriptOpen(uint32_t id) {
  if (!isOpened(1) || !driver_.bound()) return 0;
  if (scriptHandle_ >= 0) driver_.close(scriptHandle_);
  // The script listens on the adapter's first channel (the index byte of the
  // first connected-channel entry, 0), opened by an init or not.
  int h = driver_.openChannel(0, canOPEN_TRACE);
  scriptHandle_ = h < 0 ? -1 : h;
  if (scriptHandle_ < 0) return 0;
  // Times on this handle count in steps of 10 microseconds, not in milliseconds as on the channel
  // and trace handles.
  driver_.ioCtl(h, canIOCTL_SET_TIMER_SCALE, 10);
  driver_.busOn(h);
  driver_.flushReceiveQueue(h);
  // The mask compares each bit of the id, so only the id asked for passes. Both values stay in the
  // members, where traceStart() reads them.
  scriptMask_ = lib().ExtendedIds ? int32_t(0x9FFFFFFF) : 0x7FF;
  scriptCode_ = int32_t(id);
  driver_.accept(h, scriptMask_, acceptKindMask());
  driver_.accept(h, scriptCode_, acceptKindCode());
  return 1;
}

void KvaserBackend::scriptClose() {
  if (scriptHandle_ >= 0) driver_.close(scriptHandle_);
  scriptHandle_ = -1;
}

int KvaserBackend::scriptReceive(TTraceFrameRec& out) {
  if (!isOpened(1) || !driver_.bound() || scriptHandle_ < 0) return 0;
  // The call is qualified because the member of the same name hides the library function. The
  // function passed in fills the script ring: it reads for about a second at most and stops sooner
  // when ScriptFill is done or refuses a frame.
  return tessbus::scriptReceive(&out, [this] {
    scriptRing().start();
    ScriptFill fill;
    const uint32_t start = libraryTime();
    auto sendFlowControl = [this] {
      // ISO-TP flow control: clear to send, no block limit, no separation time.
      const uint8_t fc[8] = {0x30, 0, 0, 0, 0, 0, 0, 0};
      const uint32_t id = scriptFlowControlId();
      if (driver_.write(scriptHandle_, int32_t(id), fc, 8, lib().ExtendedIds ? canMSG_EXT : canMSG_STD) == canOK &&
          lib().MonitorEnabled)
        monitorEcho(traceRecord(id, fc, driver_.readTimer(scriptHandle_), 8, 1, 0, 1, 0));
    };
    while (!fill.done() && libraryTime() - start < 1000) {
      CanFrame f;
      if (driver_.read(scriptHandle_, f) != canOK) {
        sleepMs(10);
        continue;
      }
      if (!(f.Flags & (canMSG_STD | canMSG_EXT))) continue;
      if (!fill.keep(traceRecord(uint32_t(f.Id), f.Data, f.Time, 0, 0, 0, 0, 0), sendFlowControl)) return;
    }
  });
}

}  // namespace tessbus::kvaser
