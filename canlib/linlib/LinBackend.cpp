/*
 * Runs a LIN channel with two driver libraries: CANLIB, borrowed from the Kvaser backend, finds
 * the channel, and LINlib opens and reads it. init() opens the main handle and sets linFlag_,
 * without which deviceInfo() and traceStart() refuse. traceStart() opens a further handle on the
 * same channel for its slot and starts a timer, whose procedure() reads one frame at a time for
 * the slot's callback and sets the timer again. There are two such timers, one for slots with
 * interval 0 and one for the others.
 */
#include "canlib/linlib/LinBackend.h"

#include <cstring>
#include <string>

#include "canlib/BackendSupport.h"
#include "canlib/LibraryState.h"
#include "canlib/TraceSlots.h"
#include "canlib/kvaser/KvaserBackend.h"
#include "canlib/platform/TimerService.h"

namespace tessbus::linlib {
namespace {

using kvaser::KvaserDriver;

// A failed query gives 0, which matches none of the card or transceiver types the callers look
// for.
uint32_t channelNumber(KvaserDriver& d, int channel, int item) {
  uint32_t v = 0;
  return d.getChannelData(channel, item, &v, sizeof v) == kvaser::canOK ? v : 0;
}

// The major number is in bits 8 to 15 and the minor in the low byte: 0x0512 becomes "5.18".
std::string versionText(uint32_t v) { return std::to_string((v >> 8) & 0xFF) + "." + std::to_string(v & 0xFF); }

}  // namespace

LinBackend& linBackend() {
  static LinBackend backend;
  return backend;
}

void LinBackend::bind() { driver_.bind(lib().ProgramFolder); }

void LinBackend::unbind() {
  // The timers go first, because procedure() calls the driver that is unloaded below.
  for (uint32_t& t : timer_) {
    killTimer(t);
    t = 0;
  }
  if (linFlag_ && handle_ != kNoLinHandle) driver_.busOff(handle_);
  driver_.unbind();
}

int LinBackend::findChannel() {
  KvaserDriver& d = kvaser::kvaserBackend().driver();
  // CANLIB has to be initialised before its channels can be counted. If it is not bound, count
  // stays 0 and the search ends with kNoLinHandle.
  d.initializeLibrary();
  int count = 0;
  d.getNumberOfChannels(count);
  for (int ch = 0; ch < count; ++ch) {
    // Both types must match, and the first matching channel is taken.
    if (channelNumber(d, ch, kvaser::canCHANNELDATA_CARD_TYPE) != 48 ||
        channelNumber(d, ch, kvaser::canCHANNELDATA_TRANS_TYPE) != 19)
      continue;
    char description[200] = {};
    d.getChannelData(ch, kvaser::canCHANNELDATA_DEVDESCR_ASCII, description, sizeof description - 1);
    return ch;
  }
  return kNoLinHandle;
}

void LinBackend::reset() {
  linFlag_ = false;
  channel_ = kNoLinHandle;
  // Once an init has succeeded linOpened_ stays set, and channel_ is then left empty until init()
  // searches for itself.
  if (!linOpened_) channel_ = findChannel();
}

int LinBackend::init(TInitDeviceRec& rec) {
  reset();
  // A repeated init gives back the earlier handle before it opens a new one.
  if (handle_ != kNoLinHandle) driver_.close(handle_);
  handle_ = kNoLinHandle;
  channel_ = kNoLinHandle;
  int result = 0;
  if (driver_.bound()) {
    channel_ = findChannel();
    if (channel_ != kNoLinHandle) {
      driver_.initializeLibrary();
      rec.ChannelA = channel_;
      int h = driver_.openChannel(channel_);
      // Negative driver codes are folded into kNoLinHandle, the one value the rest of the class
      // tests for.
      handle_ = h < 0 ? kNoLinHandle : h;
      bitRate_ = uint32_t(rec.BitRateA);
      // A channel that did not open is no LIN interface: the init fails instead of reporting success.
      if (handle_ != kNoLinHandle) {
        linOpened_ = true;
        driver_.setBitrate(handle_, bitRate_);
        driver_.busOn(handle_);
        result = 1;
      }
    }
  }
  rec.ChannelA = linOpened_ && channel_ != kNoLinHandle ? channel_ : -1;
  linFlag_ = result != 0;
  return result;
}

int LinBackend::deviceInfo(TChannelMessageRec& rec) {
  if (!linFlag_) {
    rec.BusActive = 0;
    return 0;
  }
  LinFrame f;
  // The bus counts as active if a frame arrives within the short wait. The frame is taken from the
  // main handle, not from a trace handle.
  rec.BusActive = driver_.readMessageWait(handle_, f, 1) == linOK ? 1 : 0;
  KvaserDriver& d = kvaser::kvaserBackend().driver();
  int count = 0;
  d.getNumberOfChannels(count);
  std::string text;
  for (int ch = 0; ch < count; ++ch) {
    uint32_t hw = channelNumber(d, ch, kvaser::canCHANNELDATA_CARD_TYPE);
    uint32_t tr = channelNumber(d, ch, kvaser::canCHANNELDATA_TRANS_TYPE);
    if ((hw != 42 && hw != 48 && hw != 54 && hw != 56) || (tr != 1 && tr != 14 && tr != 19)) continue;
    char buf[100] = {};
    text.clear();
    if (d.getChannelData(ch, kvaser::canCHANNELDATA_MFGNAME_ASCII, buf, sizeof buf - 1) == kvaser::canOK)
      text = "Manufacturer: " + std::string(buf, strnlen(buf, sizeof buf - 1));
    text += "\r";
    if (d.getChannelData(ch, kvaser::canCHANNELDATA_DEVDESCR_ASCII, buf, sizeof buf - 1) == kvaser::canOK)
      text += "Device Name : ";
    text += "Kvaser Leaf LIN\r";
    text += "USB DRIVER  : " + versionText(d.getVersionEx(0)) + "\r";
    text += "CANLIB DLL  : " + versionText(d.getVersionEx(1)) + "\r";
  }
  writeDeviceText(rec, text);
  return 1;
}

int LinBackend::traceStart(int slotNumber, int /*deviceType*/, uint8_t /*option*/) {
  if (!linFlag_) return 0;
  TTraceSlot& slot = traceSlot(slotNumber);
  // The LIN handle an earlier start opened for the slot is closed. A channel
  // another adapter's trace left there is no LIN handle: it is left alone.
  int& own = traceHandle_[slotNumber];
  if (own != -1) {
    driver_.close(own);
    if (slot.Channel == own) slot.Channel = -1;
    own = -1;
  }
  int h = driver_.openChannel(channel_);
  // A channel that did not open traces nothing: the start fails.
  if (h < 0) return 0;
  own = h;
  slot.Channel = h;
  // The trace runs at the bit rate of the initialisation, like the channel it listens to.
  driver_.setBitrate(slot.Channel, bitRate_);
  driver_.busOn(slot.Channel);
  slot.Stop = 0;
  slot.Index = slotNumber;
  slot.Owner = this;
  slot.Callback = lib().LinCallback;
  // Each kind of interval has one timer and one current slot, so a later start of the same kind
  // takes over from the earlier slot.
  const int which = slot.Interval == 0 ? 0 : 1;
  slot_[which] = slotNumber;
  killTimer(timer_[which]);
  timer_[which] = setTimer(10, [this, which] { procedure(which); });
  return 1;
}

void LinBackend::procedure(int which) {
  killTimer(timer_[which]);
  timer_[which] = 0;
  if (!validSlot(slot_[which])) return;
  TTraceSlot& slot = traceSlot(slot_[which]);
  // A stop is only requested through the flag and is carried out here. Returning without setting
  // the timer ends the chain; the handle stays in traceHandle_ until the next start for this slot
  // closes it.
  if (slot.Stop) {
    slot.Stop = 0;
    slot.Running = 0;
    driver_.busOff(slot.Channel);
    slot_[which] = -1;
    return;
  }
  oddTick_[which] = !oddTick_[which];
  // Only every second tick reads.
  if (oddTick_[which]) {
    LinFrame f;
    bool deliver = false;
    if (which == 0) {
      deliver = driver_.readMessageWait(slot.Channel, f, 0) == linOK;
    } else {
      std::lock_guard<std::recursive_mutex> guard(linLock());
      // A slot without a filter gets the single entry 0xFFF, which lets every identifier pass
      // below.
      if (!slot.IdFilter) slot.IdFilter = std::make_unique<std::vector<uint32_t>>(1, 0xFFF);
      // A timer value of 0 is taken as a lost handle. It is also dropped from traceHandle_, so the
      // next traceStart() does not close it again.
      if (driver_.readTimer(slot.Channel) == 0) {
        driver_.close(slot.Channel);
        if (traceHandle_[slot_[which]] == slot.Channel) traceHandle_[slot_[which]] = -1;
      } else if (driver_.readMessageWait(slot.Channel, f, 0) == linOK) {
        // One match is enough: a filter of 0x10 and 0x22 passes 0x22 and drops 0x30.
        for (uint32_t id : *slot.IdFilter) deliver = deliver || id == 0xFFF || id == f.Id;
      }
    }
    // Stop is tested again because it may have been set while the read was running.
    if (deliver && !slot.Stop && slot.Callback) {
      TTraceFrameRec r = traceRecord(f.Id, f.Data, f.Info.Timestamp, uint8_t(f.Dlc), 1,
                                     which == 0 ? uint8_t(channel_) : 0, which == 0 ? 10 : 0, 0);
      slot.Callback(1, &r);
    }
  }
  timer_[which] = setTimer(1, [this, which] { procedure(which); });
}

}  // namespace tessbus::linlib
