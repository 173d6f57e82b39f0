/*
 * Runs FlexRay channels over the PassThru driver and shares the device identifier, channel handles
 * and frame counter with the PassThru CAN backend. init() loads the controller configuration and
 * connects the channels, and it allocates the stream buffer that traceRead() and deviceInfo() read
 * into. While a trace runs, tick() calls traceRead() to unpack the byte stream into the slot's
 * active buffer, and handOver() passes the records to the host's callback. Because library and
 * device may serve both backends, the failure paths of init() depend on whether type 4 is open.
 */
#include "canlib/passthru/FlexRayBackend.h"

#include <cstdio>
#include <cstring>

#include "canlib/BackendSupport.h"
#include "canlib/LibraryState.h"
#include "canlib/TraceSlots.h"
#include "canlib/passthru/PassThruBackend.h"
#include "canlib/platform/PlatformClock.h"
#include "canlib/platform/PlatformMessage.h"
#include "canlib/platform/TimerService.h"

namespace tessbus::passthru {
namespace {

constexpr int kFlexRayTraceLimit = 1023;

// A timeout or a full buffer can still come with data, so these codes count as a read and count
// tells how much there is.
bool acceptedStatus(int32_t s) {
  return s == STATUS_NOERROR || s == ERR_TIMEOUT || s == ERR_BUFFER_FULL || s == ERR_BUFFER_OVERFLOW;
}

}  // namespace

FlexRayBackend& flexRayBackend() {
  static FlexRayBackend backend;
  return backend;
}

void FlexRayBackend::unbind() {
  killTimer(timer_);
  timer_ = 0;
}

bool FlexRayBackend::readConfiguration(uint8_t block[kFlexRayConfigSize]) {
  const char* path = lib().FlexRayConfigPath;
  if (!path[0]) return false;
  FILE* f = std::fopen(path, "rb");
  if (!f) return false;
  uint8_t raw[kFlexRayConfigSize];
  size_t n = std::fread(raw, 1, sizeof raw, f);
  std::fclose(f);
  // A short file would leave part of the controller configuration undefined.
  if (n != sizeof raw) return false;
  // Each four-byte word is reversed: 01 02 03 04 in the file becomes 04 03 02 01 in the block. The
  // loop needs a block size that is a multiple of 4. Nothing is written to the block unless the
  // whole file was read.
  for (int i = 0; i < kFlexRayConfigSize; i += 4) {
    block[i] = raw[i + 3];
    block[i + 1] = raw[i + 2];
    block[i + 2] = raw[i + 1];
    block[i + 3] = raw[i];
  }
  return true;
}

int FlexRayBackend::init(TInitDeviceRec& rec) {
  PassThruBackend& pt = passThruBackend();
  PassThruDriver& d = pt.driver();
  pt.qlnk32() = true;
  pt.deviceState() = -1;
  if (!stream_) stream_ = std::make_unique<uint8_t[]>(kFlexRayStreamSize);
  if (!d.loaded() && !pt.bindLibrary("QLNK32.DLL", 4)) {
    pt.close(4);
    showMessageBox("PassThru Device Dynamic Library not found", "PassThru Device Error");
    return 0;
  }
  // The PassThru CAN backend may be open on the same library: a failed init
  // leaves what it uses, the device identifier they share included, and
  // closes only a device of its own. Otherwise nothing of this init stays
  // behind, so that the next init starts afresh.
  auto leave = [&](bool deviceOpen, uint32_t openedDevice) {
    if (isOpened(4)) {
      if (deviceOpen && openedDevice != pt.deviceId()) d.close(openedDevice);
      return 0;
    }
    if (deviceOpen) d.close(openedDevice);
    pt.unload();
    return 0;
  };
  // The device did not open or no FlexRay channel runs: the PassThru close,
  // which ends an open PassThru CAN backend with its device and library.
  auto closeAfterFailure = [&](bool deviceOpen, uint32_t openedDevice) {
    if (isOpened(4)) {
      if (deviceOpen && openedDevice != pt.deviceId()) d.close(openedDevice);
      pt.close(4);
      return 0;
    }
    return leave(deviceOpen, openedDevice);
  };
  // missing() is a bit mask here, not a count: only the absence of open or connect ends the init
  // at this point. No device is open yet, so none is passed on.
  if (d.missing() & (kMissOpen | kMissConnect)) return leave(false, 0);
  uint32_t device = 0;
  if (d.open(device) != STATUS_NOERROR) {
    d.fetchLastError();
    return closeAfterFailure(false, device);
  }
  uint8_t block[kFlexRayConfigSize];
  // The device is already open here, so it goes to leave() for closing.
  if (!readConfiguration(block) || !d.hasConnectFR()) return leave(true, device);
  activity_ = 0;
  bool anyOpened = false;
  // Copied first, because the loop overwrites the record's fields with the resulting handles. A
  // request of 0 asks for the channel; any other value skips that side.
  const int32_t asked[2] = {rec.ChannelA, rec.ChannelB};
  for (int side = 0; side < 2; ++side) {
    if (asked[side] != 0) continue;
    if (side == 0) bitRate_ = uint32_t(rec.BitRateA);
    // The channel numbers 16 and 17 also serve as the handles for the later calls.
    uint32_t channel = side == 0 ? 16 : 17;
    int32_t handle = -1;
    if (d.connectFR(device, channel, block) == STATUS_NOERROR) {
      handle = int32_t(channel);
      bool running = true;
      // A driver without the slot call passes this step; only a refusal by an existing one takes
      // the channel back.
      if (d.hasFRSetSlot() && d.frSetSlot(channel, block) != STATUS_NOERROR) {
        handle = -1;
        running = false;
      }
      if (running && d.hasFRStart()) {
        d.frStart(channel);
        if (side == 0) d.frDiagSlot(channel, 0, 70, 254);
      }
      anyOpened = anyOpened || side == 0 || running;
      pt.frChannel[side] = uint32_t(handle);
      // A channel whose slot was refused is still connected: close() must reach it.
      if (handle == -1) d.frDisconnect(channel);
    } else {
      pt.frChannel[side] = kNone;
    }
    (side == 0 ? rec.ChannelA : rec.ChannelB) = handle;
  }
  if (!anyOpened) return closeAfterFailure(true, device);
  // The shared state is set only once a channel is open, so a failed init does not replace the
  // device identifier the CAN backend uses.
  pt.deviceId() = device;
  pt.busActive() = 1;
  pt.deviceState() = 0;
  pt.timeBase() = libraryTime();
  openedFlag(12) = 1;
  return 1;
}

void FlexRayBackend::close(int /*deviceType*/) {
  PassThruBackend& pt = passThruBackend();
  PassThruDriver& d = pt.driver();
  // The trace ends with the device, and its slot is free for the next start.
  endTrace(timer_, traceSlot_, this);
  if (!isOpened(12) || !d.loaded()) return;
  // Each channel is stopped before it is disconnected, and marked free so that a later close or
  // trace does not use it.
  for (uint32_t& c : pt.frChannel) {
    if (c == kNone) continue;
    d.frStop(c);
    if (d.hasFRDisconnect()) d.frDisconnect(c);
    c = kNone;
  }
  // The device this backend opened is closed with it.
  d.close(pt.deviceId());
  openedFlag(12) = 0;
  pt.deviceState() = -1;
  pt.unload();
}

// Builds the frame for a request and returns its length. Both identifiers go in with the high byte
// first, so a TxId of 0x0712 gives 07 12. The first data byte selects the form, and the longest
// one fills all 18 bytes of f.
uint32_t FlexRayBackend::buildRequest(const TChannelMessageRec& rec, uint8_t f[18]) {
  const uint8_t* d = rec.Data;
  f[0] = uint8_t(rec.TxId >> 8);
  f[1] = uint8_t(rec.TxId);
  f[2] = uint8_t(rec.RxId >> 8);
  f[3] = uint8_t(rec.RxId);
  f[4] = 0x40;
  switch (d[0]) {
    // f[5] counts the bytes after it: 0x23 and six copied ones make 7, and with the six bytes up
    // to f[5] the frame is 13 long. The next two forms copy one byte more each.
    case 0x14:
      f[5] = 7;
      f[6] = 0x23;
      std::memcpy(f + 7, d, 6);
      return 13;
    case 0x24:
      f[5] = 8;
      f[6] = 0x23;
      std::memcpy(f + 7, d, 7);
      return 14;
    case 0x34:
      f[5] = 9;
      f[6] = 0x23;
      std::memcpy(f + 7, d, 8);
      return 15;
    case 0x44:
      // This form needs nine bytes after 0x23 but the record holds eight, so a zero is inserted at
      // f[12] after the first five.
      f[5] = 0x0A;
      f[6] = 0x23;
      std::memcpy(f + 7, d, 5);
      f[12] = 0;
      std::memcpy(f + 13, d + 5, 3);
      return 16;
    // Here the request is split as in ISO 15765-2: 0x10 0x0A announces ten bytes, six follow in
    // f[7] to f[12], and 0x21 leads the remaining four in f[14] to f[17].
    case 0x54:
      f[5] = 0x10;
      f[6] = 0x0A;
      f[7] = 0x23;
      f[8] = 0x44;
      std::memcpy(f + 9, d + 1, 4);
      f[13] = 0x21;
      f[14] = 0;
      std::memcpy(f + 15, d + 5, 3);
      return 18;
    // Any other request is copied unchanged from f[5] on, with eight data bytes whatever their
    // content.
    default:
      std::memcpy(f + 5, d, 8);
      return 13;
  }
}

// The request goes to the driver on the record's channel; the driver judges it.
int FlexRayBackend::send(TChannelMessageRec& rec) {
  PassThruDriver& d = passThruBackend().driver();
  if (!d.loaded() || !d.hasFRWrite()) return 0;
  uint8_t frame[18] = {};
  uint32_t length = buildRequest(rec, frame);
  return d.frWrite(uint32_t(rec.Channel), uint32_t(rec.Timeout), rec.BusActive, length, frame) == STATUS_NOERROR ? 1
                                                                                                                 : 0;
}

void FlexRayBackend::traceRead() {
  PassThruBackend& pt = passThruBackend();
  PassThruDriver& d = pt.driver();
  if (!validSlot(traceSlot_) || pt.frChannel[0] == kNone || !d.hasFRRead()) return;
  uint32_t count = 100;
  if (!acceptedStatus(d.frRead(pt.frChannel[0], stream_.get(), count, 20))) return;
  // The driver sets count, so it is limited to the buffer before the walk relies on it.
  if (count > kFlexRayStreamSize) count = kFlexRayStreamSize;
  pt.busActive() = 1;
  TTraceSlot& slot = traceSlot(traceSlot_);
  TraceBuffer& b = slot.Buffers[slot.ActiveBuffer & 1];
  const uint8_t* s = stream_.get();
  uint32_t pos = 0;
  while (pos < count && pos + 2 < count) {
    // An entry has an eight-byte header: two bytes slot number, one length, one further header
    // byte and four bytes time, high byte first. The payload follows, so an entry with length 10
    // at position 0 puts the next one at 18.
    if (pos + 8 > count) break;
    uint32_t length = s[pos + 2];
    if (pos + 8 + length > count) break;  // an entry that runs past the data ends the walk
    TFlexRayTraceRec r;
    // Bytes not set below stay 0xFF, so the payload after the received length reads as 0xFF.
    std::memset(&r, 0xFF, sizeof r);
    r.SlotId = uint32_t(s[pos]) << 8 | s[pos + 1];
    // With length 255 only 254 bytes are copied, while PayloadLength keeps 255 and the walk still
    // moves on by 263.
    uint32_t kept = length > 254 ? 254 : length;
    std::memcpy(r.Payload, s + pos + 8, kept);
    r.Time = uint32_t(s[pos + 4]) << 24 | uint32_t(s[pos + 5]) << 16 | uint32_t(s[pos + 6]) << 8 | s[pos + 7];
    r.PayloadLength = uint8_t(length);
    r.HeaderByte4 = s[pos + 3];
    r.Channel = 0;
    r.DeviceType = 12;
    r.Tag = 0;
    pos += 8 + length;
    // The position has already moved on, so entries for a slot that is not running are consumed
    // and dropped.
    if (!slot.Running) continue;
    if (b.Count < kFlexRayTraceLimit) {
      b.FlexRay[b.Count] = r;
      ++b.Count;
      ++pt.frameCounter();
    } else {
      handOver();
    }
  }
}

void FlexRayBackend::handOver() {
  if (!validSlot(traceSlot_)) return;
  TTraceSlot& slot = traceSlot(traceSlot_);
  TraceBuffer& b = slot.Buffers[slot.ActiveBuffer & 1];
  // After a stop request the callback is not called, and the reset below discards what was
  // collected. The same buffer is filled again afterwards, so the host has to take the records
  // before its callback returns.
  if (!slot.Stop && b.Count != 0) {
    std::lock_guard<std::recursive_mutex> guard(traceLock());
    if (lib().FlexRayTraceCallback) lib().FlexRayTraceCallback(b.Count, &b.FlexRay[0]);
  }
  b.Count = 0;
}

int FlexRayBackend::traceStart(int slotNumber, int /*deviceType*/, uint8_t option) {
  PassThruBackend& pt = passThruBackend();
  TTraceSlot& slot = traceSlot(slotNumber);
  // Starting a running slot again reports success and changes nothing.
  if (slot.Running) return 1;
  if (!isOpened(12) && !isOpened(4)) return 0;
  if (pt.frChannel[0] == kNone && pt.frChannel[1] == kNone) return 0;
  slot.Channel = option;
  traceSlot_ = slotNumber;
  openTraceSlot(slot, slotNumber, this);
  // Frames queued in the driver before the start are cleared, so the trace does not begin with old
  // ones.
  if (pt.frChannel[0] != kNone) pt.driver().frClearBuffer(pt.frChannel[0]);
  rearmTraceTimer(timer_, 20, [this] { tick(); });
  return 1;
}

void FlexRayBackend::tick() {
  // Flipping the flag makes every second tick hand over; the tick between only reads, so a batch
  // covers about two ticks.
  oddTick_ = !oddTick_;
  if (!traceTickSlot(timer_, traceSlot_)) return;
  {
    BusyScope busy(lib().TraceBusy);
    traceRead();
    if (!oddTick_) {
      handOver();
      traceRead();
    }
  }
  timer_ = setTimer(10, [this] { tick(); });
}

void FlexRayBackend::traceStop(int /*deviceType*/) {
  // This only asks for the stop; the slot is dealt with at a later tick.
  if (validSlot(traceSlot_)) traceSlot(traceSlot_).Stop = 1;
}

int FlexRayBackend::deviceInfo(TChannelMessageRec& rec) {
  PassThruBackend& pt = passThruBackend();
  PassThruDriver& d = pt.driver();
  rec.Data[0] = rec.Data[1] = 0;
  // While a trace holds a slot, probing would take frames away from it, so the call returns
  // without touching BusActive.
  if (validSlot(traceSlot_)) return 1;
  activity_ = 0;
  if (pt.frChannel[0] != kNone && d.hasFRRead() && isOpened(12)) {
    // The counter is turned into milliseconds: at 10000000 counts per second, 25000000 counts give
    // 2500. The loop below gathers bytes for 100 of them.
    const uint64_t start = performanceCounter() * 1000 / performanceFrequency();
    while (performanceCounter() * 1000 / performanceFrequency() - start < 100) {
      uint32_t count = 100;
      if (acceptedStatus(d.frRead(pt.frChannel[0], stream_.get(), count, 10))) {
        pt.busActive() = 1;
        activity_ += count > kFlexRayStreamSize ? kFlexRayStreamSize : count;
      }
      if (count == 0) idlePoll();
    }
    // The sum over 100 ms becomes an average per 10 ms. Fewer than ten bytes give 0, and the bus
    // is then reported as inactive.
    activity_ /= 10;
  }
  rec.BusActive = activity_ != 0 ? 1 : 0;
  return 1;
}

void FlexRayBackend::busStatistics(int /*deviceType*/, uint8_t /*channel*/, TBusStatisticsRec& rec) {
  // Bytes per 10 ms times 800 are bits per second, set against 10 * 1024 * 1024. An activity_ of
  // 1311 gives 104880000 / 10485760 = 10 after truncation, so BusLoad becomes 1000. Without
  // activity the caller's value stays.
  if (activity_ != 0) rec.BusLoad = int32_t(uint32_t(activity_ * 800u * 100u / 10485760u) * 100u);
  rec.FramesReceived = int32_t(passThruBackend().frameCounter());
  rec.BusOn = passThruBackend().frameCounter() != 0 ? 1 : 0;
}

}  // namespace tessbus::passthru
