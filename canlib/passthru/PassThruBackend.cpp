/*
 * Drives a CAN device through a PassThru (SAE J2534) driver library: it connects up to two
 * channels, exchanges 8-byte frames, assembles longer replies and feeds the trace. init() binds
 * the library, opens the device and connects the channels; close() undoes those steps in reverse.
 * Received messages mostly land in main_, whose first element also carries outgoing frames, so
 * data still needed has to be copied out before a send. One pass filter admits the reply
 * identifier for send() and read(); a second, open to every identifier, serves the trace, the
 * activity checks and J1939. A timer feeds the trace slot and stands back while DriverBusy is set.
 */
#include "canlib/passthru/PassThruBackend.h"

#include <cstring>
#include <string>

#include "canlib/BackendSupport.h"
#include "canlib/LibraryState.h"
#include "canlib/TraceSlots.h"
#include "canlib/Transport.h"
#include "canlib/platform/PlatformClock.h"
#include "canlib/platform/PlatformMessage.h"
#include "canlib/platform/TimerService.h"
#include "canlib/script/ScriptRing.h"

namespace tessbus::passthru {
namespace {

// Capacity of main_ and second_ in messages. The driver may fill as many messages as the count it
// is given, so a count passed with these arrays must not exceed this.
constexpr int kMainSize = 1024;
constexpr int kSmallSize = 50;

// A CAN message carries its identifier in the first four data bytes, most significant first: 00 00
// 07 E8 gives 0x7E8.
uint32_t idOf(const PassThruMsg& m) {
  return uint32_t(m.Data[0]) << 24 | uint32_t(m.Data[1]) << 16 | uint32_t(m.Data[2]) << 8 | m.Data[3];
}

void putId(PassThruMsg& m, uint32_t id) {
  m.Data[0] = uint8_t(id >> 24);
  m.Data[1] = uint8_t(id >> 16);
  m.Data[2] = uint8_t(id >> 8);
  m.Data[3] = uint8_t(id);
}

// The 8 data bytes behind the identifier, zero beyond what the message holds.
void dataOf(const PassThruMsg& m, uint8_t out[8]) {
  // A DataSize of 7 yields 3 data bytes and 5 zeros. The test against 4 keeps the unsigned
  // subtraction from wrapping on a message shorter than its identifier.
  std::memset(out, 0, 8);
  uint32_t n = m.DataSize > 4 ? m.DataSize - 4 : 0;
  if (n > 8) n = 8;
  std::memcpy(out, m.Data + 4, n);
}

// A timeout or an overflow can still come with messages delivered, so callers go by the count
// after these statuses and discard the read after others.
bool acceptedReadStatus(int32_t s) { return s == STATUS_NOERROR || s == ERR_TIMEOUT || s == ERR_BUFFER_OVERFLOW; }

}  // namespace

PassThruBackend& passThruBackend() {
  static PassThruBackend backend;
  return backend;
}

// Both parts are needed: unload() drops the library without touching the opened flag.
bool PassThruBackend::opened() const { return isOpened(4) && driver_.loaded(); }

// The three arrays are made together, so main_ stands for all of them. unload() keeps them, and a
// later bind reuses them.
void PassThruBackend::allocate() {
  if (main_) return;
  main_ = std::make_unique<PassThruMsg[]>(kMainSize);
  second_ = std::make_unique<PassThruMsg[]>(kMainSize);
  small_ = std::make_unique<PassThruMsg[]>(kSmallSize);
}

bool PassThruBackend::bindLibrary(const std::string& path, uint8_t apiVersion) {
  allocate();
  return driver_.bind(path, apiVersion, lib().ProgramFolder);
}

// The timer goes first, so that no trace tick calls into a library that is already unbound.
void PassThruBackend::unload() {
  killTimer(traceTimer_);
  traceTimer_ = 0;
  driver_.unbind();
}

void PassThruBackend::unbind() { unload(); }

// Returns 1 once at least one channel is connected. A side is asked for by a 0 in rec.ChannelA or
// rec.ChannelB; that field comes back with the channel handle, or with -1 if the connect failed.
int PassThruBackend::init(TInitDeviceRec& rec) {
  const int type = rec.DeviceType;
  connectChannel_ = 0;
  deviceId_ = 0;
  qlnk32_ = false;
  deviceState_ = -1;
  // An unset version counts as 4. Version 2 is turned away before a library is loaded; other
  // versions besides 4 get as far as binding, then are unloaded without opening a device.
  const uint8_t version = rec.ApiVersion == 0 ? 4 : rec.ApiVersion;
  if (version == 2) return 0;
  const std::string path = lib().PassThruDriverPath;
  if (!driver_.loaded() && !bindLibrary(path, version)) {
    close(type);
    showMessageBox("PassThru Device Dynamic Library not found", "PassThru Device Error");
    return 0;
  }
  // The flag changes two things later: send() neither drains nor stops the monitor filter, and
  // j1939Send() takes the time stamp of its echo from the driver.
  if (path.find("QLNK32") != std::string::npos) qlnk32_ = true;
  // A failed init leaves no library behind: the next init loads the driver it is given.
  if (driver_.missing() & (kMissOpen | kMissConnect)) {
    unload();
    return 0;
  }
  busActive_ = 0;
  previousReceived_ = previousTransmitted_ = 0;
  // The identifier size chosen here also sets the flags of both filters, so filters and channel
  // agree on 11 or 29 bits.
  extended_ = rec.IdBits == 29;
  connectFlags_ = extended_ ? CAN_29BIT_ID : 0;
  channel_[0] = channel_[1] = kNone;
  // The version is tested first, so open() runs for version 4 alone; the driver's last error is
  // fetched just when open() was tried.
  if (version != 4 || driver_.open(deviceId_) != STATUS_NOERROR) {
    if (version == 4) driver_.fetchLastError();
    unload();
    return 0;
  }
  openedFlag(type) = 1;  // the device is open: close() must reach it
  const int32_t asked[2] = {rec.ChannelA, rec.ChannelB};
  const int32_t rates[2] = {rec.BitRateA, rec.BitRateB};
  // Each side asked for overwrites connectChannel_ and bitRate_, so the last one sets what the
  // calls without a channel of their own will use.
  for (int side = 0; side < 2; ++side) {
    if (asked[side] != 0) continue;
    // By now side A has written its result to rec.ChannelA, so the one-second pause comes only if
    // A ended with handle 0, not after a failed connect (-1) or when A was not asked for.
    if (side == 1 && rec.ChannelA == 0) sleepMs(1000);
    connectChannel_ = uint32_t(side);
    bitRate_ = uint32_t(rates[side]);
    int32_t status = driver_.connect(deviceId_, connectFlags_, bitRate_, connectChannel_);
    int32_t handle = status == STATUS_NOERROR ? int32_t(connectChannel_) : -1;
    // A failed connect stores -1, which as an unsigned value is 0xFFFFFFFF, the same as kNone.
    channel_[side] = uint32_t(handle);
    (side == 0 ? rec.ChannelA : rec.ChannelB) = handle;
  }
  if (rec.ChannelA == 0 && channel_[0] == kNone) rec.ChannelA = -1;
  if (channel_[0] != kNone || channel_[1] != kNone) {
    busActive_ = 1;
    deviceState_ = 0;
    timeBase_ = libraryTime();
    // Filter handles of an earlier session mean nothing on the new channels. Clearing them makes
    // the next send or monitor request install fresh filters.
    receiveFilter_[0] = receiveFilter_[1] = monitorFilter_ = kNone;
    return 1;
  }
  // No channel connected, but the opened flag is already set, so close() does run and releases the
  // device and the library.
  close(type);
  return 0;
}

void PassThruBackend::close(int deviceType) {
  // Makes a repeated close harmless: the first one clears the flag and unbinds the library.
  if (!isOpened(deviceType) || !driver_.loaded()) return;
  // Every channel the init connected is disconnected, not only the last one.
  for (uint32_t& c : channel_) {
    if (c == kNone) continue;
    if (driver_.disconnect(c) != STATUS_NOERROR) driver_.fetchLastError();
    c = kNone;
  }
  // The device is closed after its channels and before unload(), because these calls need the
  // library's entry points.
  if (deviceId_ != kNone && driver_.close(deviceId_) != STATUS_NOERROR) driver_.fetchLastError();
  // The FlexRay channels live on the same device, so their handles end with it; traceStart() also
  // reads them to decide whether there is anything to trace.
  frChannel[0] = frChannel[1] = kNone;
  deviceState_ = -1;
  // The trace ends with the device, and its slot is free for the next start.
  endTrace(traceTimer_, traceSlot_, this);
  openedFlag(deviceType) = 0;
  unload();
}

// For device type 11 the caller picks the channel with each message. The choice is stored because
// calls such as dm1Prepare() use connectChannel_ without looking at the record. Other types ignore
// rec.Channel.
uint32_t PassThruBackend::channelOf(const TChannelMessageRec& rec) {
  if (lib().CurrentDeviceType == 11) connectChannel_ = uint32_t(rec.Channel);
  return connectChannel_;
}

// The reply identifier's pass filter on each connected channel. A send that
// awaits its reply on another identifier moves the filter there: replies
// are never heard through a filter left on an earlier identifier.
void PassThruBackend::installReceiveFilter(uint32_t rxId) {
  const bool installed = receiveFilter_[0] != kNone || receiveFilter_[1] != kNone;
  if (installed && rxId == receiveFilterId_) return;
  for (int side = 0; side < 2; ++side) {
    if (receiveFilter_[side] != kNone && channel_[side] != kNone)
      driver_.stopMsgFilter(channel_[side], receiveFilter_[side]);
    receiveFilter_[side] = kNone;
  }
  PassThruMsg mask{}, pattern{};
  mask.ProtocolID = pattern.ProtocolID = CAN;
  mask.TxFlags = pattern.TxFlags = extended_ ? CAN_29BIT_ID : 0;
  // The size covers the identifier and 8 data bytes. The data part of the mask stays zero, so data
  // bytes are not compared; the identifier mask of all ones lets just the exact rxId through.
  mask.DataSize = pattern.DataSize = 12;
  putId(mask, 0xFFFFFFFF);
  putId(pattern, rxId);
  for (int side = 0; side < 2; ++side) {
    if (channel_[side] == kNone) continue;
    // A side whose filter is refused keeps kNone, so a later change of identifier does not try to
    // stop a filter that was never started.
    uint32_t id = kNone;
    if (driver_.startMsgFilter(channel_[side], mask, pattern, id) == STATUS_NOERROR) {
      receiveFilter_[side] = id;
    } else {
      driver_.fetchLastError();
    }
  }
  receiveFilterId_ = rxId;
}

void PassThruBackend::installMonitorFilter() {
  // Callers may ask before each read; with a filter in place this costs nothing.
  if (monitorFilter_ != kNone || !opened()) return;
  PassThruMsg mask{}, pattern{};
  mask.ProtocolID = pattern.ProtocolID = CAN;
  mask.TxFlags = pattern.TxFlags = extended_ ? CAN_29BIT_ID : 0;
  // The mask stays all zero, so every identifier matches whatever the pattern holds.
  mask.DataSize = pattern.DataSize = 4;
  scriptFilterId() = 0;
  putId(pattern, scriptFilterId());
  int32_t status = STATUS_NOERROR;
  uint32_t id = kNone;
  for (uint32_t c : channel_)
    if (c != kNone) status = driver_.startMsgFilter(c, mask, pattern, id);
  if (status == STATUS_NOERROR)
    monitorFilter_ = id;
  else
    driver_.fetchLastError();
}

void PassThruBackend::stopMonitorFilter() {
  if (monitorFilter_ == kNone) return;
  driver_.stopMsgFilter(connectChannel_, monitorFilter_);
  monitorFilter_ = kNone;
}

void PassThruBackend::appendToTrace(const TTraceFrameRec& rec) {
  if (!validSlot(traceSlot_)) return;
  TTraceSlot& slot = traceSlot(traceSlot_);
  TraceBuffer& b = slot.Buffers[slot.ActiveBuffer & 1];
  // At 1023 records the buffer is handed over instead of written to, and the record that found it
  // full is not kept.
  if (b.Count > kTraceLimit - 1) {
    handOverCan(slot);
    return;
  }
  std::lock_guard<std::recursive_mutex> guard(traceLock());
  appendCanRecord(slot, rec);
}

// Sends one frame of exactly 8 data bytes, so data must point to at least 8. The message is built
// in main_[0] and overwrites what a read left there.
int PassThruBackend::writeFrame(uint32_t channel, uint32_t id, const uint8_t* data, bool extended, uint32_t timeout,
                                uint32_t& stamp) {
  PassThruMsg& m = main_[0];
  // Clears the header and the 12 data bytes that are sent, and leaves the rest of the large Data
  // array alone. It also zeroes Timestamp, so a stamp of 0 afterwards means the driver set none.
  std::memset(&m, 0, offsetof(PassThruMsg, Data) + 12);
  m.ProtocolID = CAN;
  m.TxFlags = extended ? CAN_29BIT_ID : 0;
  m.DataSize = 12;
  putId(m, id);
  std::memcpy(m.Data + 4, data, 8);
  uint32_t count = 1;
  int32_t status = driver_.writeMsgs(channel, &m, count, timeout);
  stamp = m.Timestamp;
  if (status != STATUS_NOERROR) {
    driver_.fetchLastError();
    // busStatistics() reports this as BusOn; the next frame counted as received sets it again.
    busActive_ = 0;
    return 0;
  }
  ++transmitted_;
  return 1;
}

int PassThruBackend::send(TChannelMessageRec& rec) {
  if (!opened()) return 0;
  // While DriverBusy is set, traceTick() returns at once and deviceInfo() answers without reading,
  // so neither reuses main_ in the middle of an exchange.
  BusyScope busy(lib().DriverBusy);
  // Installed before the write, so that a quick reply already finds its filter in place.
  installReceiveFilter(uint32_t(rec.RxId));
  const uint32_t channel = channelOf(rec);
  // Frames waiting in the driver are moved to the trace first; then the monitor filter is stopped,
  // so that the read after this send is not flooded with unrelated traffic.
  if (!qlnk32_ && monitorFilter_ != kNone) {
    traceRead(100);
    stopMonitorFilter();
  }
  // Frames zqkGet() queued for an earlier request are dropped, or they would be returned as the
  // answer to this one.
  pendingCount_ = 0;
  const uint32_t id = uint32_t(rec.TxId);
  uint32_t stamp = 0;
  // An identifier above 0xFFFF is sent as 29-bit even on an 11-bit setup: 0x18DA10F1 gets the
  // flag, while 0x7E0 gets it just when extended_ is set.
  if (!writeFrame(channel, id, rec.Data, extended_ || id > 0xFFFF, 0, stamp)) return 0;
  TTraceFrameRec echo = traceRecord(id, rec.Data, stamp ? stamp : lastReceiveTime_ + 10, 8, id <= 0xFFFF ? 1 : 0,
                                    uint8_t(rec.Flags), rec.DeviceType, uint8_t(rec.Flags));
  monitorEcho(echo);
  appendToTrace(echo);
  return 1;
}

int PassThruBackend::read(TChannelMessageRec& rec, int32_t /*timeoutArg*/) {
  if (!opened()) return 0;
  // A timeout of 0 means no reply is wanted: success, with rec untouched. A negative one still
  // reads, but without waiting.
  if (rec.Timeout == 0) return 1;
  const uint32_t timeout = rec.Timeout > 0 ? uint32_t(rec.Timeout) : 0;
  uint32_t lastActivity = libraryTime();
  BusyScope busy(lib().DriverBusy);
  const bool logger = lib().CurrentDeviceType == 11;
  const uint32_t channel = channelOf(rec);
  IsoTpReception reception;
  int result = 0;
  rec.Length = 0;
  // Nothing a send or an earlier read left in the array passes for a reply.
  std::memset(main_.get(), 0, sizeof(PassThruMsg) * kMainSize);
  for (;;) {
    // Outside the logger, messages are taken one at a time, so frames behind the reply stay in the
    // driver's queue for the next read.
    uint32_t count = logger ? kMainSize : 1;
    // A read the driver refused delivered nothing, whatever count it left.
    if (!acceptedReadStatus(driver_.readMsgs(channel, main_.get(), count, timeout))) count = 0;
    for (uint32_t i = 0; i < count && main_[0].DataSize > 0; ++i) {
      const PassThruMsg& m = main_[i];
      ++received_;
      busActive_ = 1;
      const uint32_t id = idOf(m);
      uint8_t data[8];
      dataOf(m, data);
      const uint8_t standard = id <= 0xFFFF ? 1 : 0;
      // Frames from other identifiers go to the trace and do not extend the wait, since
      // lastActivity is left as it is.
      if (id != uint32_t(rec.RxId)) {
        appendToTrace(traceRecord(id, data, m.Timestamp / 1000, 8, standard, uint8_t(connectChannel_), rec.DeviceType,
                                  uint8_t(connectChannel_)));
        continue;
      }
      // The driver stamps in microseconds and the records use milliseconds: 2500000 becomes 2500.
      rec.Time = int32_t(m.Timestamp / 1000);
      lastReceiveTime_ = m.Timestamp / 1000;
      TTraceFrameRec echo =
          traceRecord(id, data, lastReceiveTime_, 8, standard, uint8_t(rec.Flags), rec.DeviceType, uint8_t(rec.Flags));
      monitorEcho(echo);
      appendToTrace(echo);
      result = 1;
      // Without a flow-control identifier the first matching frame is the whole reply, handed back
      // raw with its 8 bytes.
      if (rec.FlowControlId == 0) {
        std::memcpy(rec.Data, data, 8);
        rec.Length = 8;
        return 1;
      }
      // Segmented reply: the callback sends the flow control through send(), which overwrites
      // main_[0]; data is already a copy. A negative step ends the read as failed, a positive one
      // as complete, and 0 waits for more frames.
      int step = keepReplyFrame(reception, rec, data, [this](TChannelMessageRec& fc) { send(fc); });
      if (step < 0) return 0;
      if (step > 0) return 1;
      // Each accepted frame restarts the wait, so the timeout limits the gap between frames, not
      // the length of the whole reply.
      lastActivity = libraryTime();
    }
    if (libraryTime() - lastActivity > timeout) return result;
    if (count == 0) idlePoll();
  }
}

// Sends the first frame of a long request and checks for clearance to go on. Just 0x30, continue
// to send, counts; wait (0x31) and overflow (0x32) give 0. With a timeout of 0, read() leaves
// rec.Data alone, so the test sees the request's own first byte.
int PassThruBackend::firstFrame(TChannelMessageRec& rec) {
  if (!opened()) return 0;
  if (!send(rec)) return 0;
  if (!read(rec, rec.Timeout)) return 0;
  return rec.Data[0] == 0x30 ? 1 : 0;
}

void PassThruBackend::dm1Prepare(TChannelMessageRec& /*rec*/) {
  if (!opened()) return;
  uint32_t count = kMainSize;
  // Timeout 0 takes what is queued without waiting. Old frames thus end up in the trace and are
  // not mistaken for answers to what follows.
  driver_.readMsgs(connectChannel_, main_.get(), count, 0);
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t data[8];
    dataOf(main_[i], data);
    uint32_t id = idOf(main_[i]);
    appendToTrace(traceRecord(id, data, main_[i].Timestamp / 1000, 8, id <= 0xFFFF ? 1 : 0, 0, 4, 0));
  }
}

int PassThruBackend::j1939Send(TChannelMessageRec& rec) {
  if (!opened()) return 0;
  // Must come before dm1Prepare(), which drains whichever channel connectChannel_ names.
  const uint32_t channel = channelOf(rec);
  dm1Prepare(rec);
  // J1939 answers can come from any address, and no reply filter is set on this path, so the
  // monitor filter has to be up before the request goes out.
  installMonitorFilter();
  uint32_t stamp = 0;
  const uint32_t id = uint32_t(rec.TxId);
  // Sent as a 29-bit frame whatever the setup. With 100 the driver waits up to that many
  // milliseconds for the transmission, where send() passes 0 and just queues the frame.
  if (!writeFrame(channel, id, rec.Data, true, 100, stamp)) return 0;
  TTraceFrameRec echo = traceRecord(id, rec.Data, qlnk32_ ? stamp : lastReceiveTime_ + 10, 8, id <= 0xFFFF ? 1 : 0,
                                    uint8_t(rec.Flags), rec.DeviceType, uint8_t(rec.Flags));
  monitorEcho(echo);
  appendToTrace(echo);
  return 1;
}

// Listens for the whole timeout instead of stopping at the first answer, so that each responder is
// added to the list; rec keeps the last accepted frame. A timeout of 0 or less collects nothing.
int PassThruBackend::j1939Collect(TChannelMessageRec& rec, uint32_t /*timeMs*/) {
  if (!opened()) return 0;
  dm1Prepare(rec);
  installMonitorFilter();
  const uint32_t timeout = rec.Timeout > 0 ? uint32_t(rec.Timeout) : 0;
  const uint32_t start = libraryTime();
  bool taken = false;
  while (libraryTime() - start < timeout) {
    uint32_t count = kMainSize;
    driver_.readMsgs(connectChannel_, main_.get(), count, timeout);
    for (uint32_t i = 0; i < count; ++i) {
      const PassThruMsg& m = main_[i];
      uint32_t id = idOf(m);
      if (id <= 0xFFFF || !isJ1939CollectFrame(id)) continue;
      uint8_t data[8];
      dataOf(m, data);
      std::memcpy(rec.Data, data, 8);
      rec.RxId = int32_t(id);
      rec.Length = 8;
      rec.Time = int32_t(m.Timestamp / 1000);
      appendToTrace(traceRecord(id, data, m.Timestamp / 1000, 8, 0, 0, rec.DeviceType, 0));
      // The low identifier byte is the sender's address. Data bytes 1 and 2 are joined low byte
      // first: CA FE gives 0xFECA.
      j1939AddResponder(uint8_t(id), uint16_t(data[1] + 256u * data[2]));
      taken = true;
    }
    if (count == 0) idlePoll();
  }
  return taken ? 1 : 0;
}

// Waits for parameter group rec.TxId from the address in the low byte of rec.RxId. The answer is
// either a single frame or a transport session: a connection-management frame (0xEC), then data
// packets (0xEB) of 7 bytes each. Returns 1 with the message, 0xE8 for an acknowledgement instead
// of the data, and 0 on timeout or an oversized message.
int PassThruBackend::j1939Receive(TChannelMessageRec& rec, uint32_t /*timeMs*/) {
  if (!opened()) return 0;
  const uint32_t channel = channelOf(rec);
  installMonitorFilter();
  const uint32_t timeout = rec.Timeout > 0 ? uint32_t(rec.Timeout) : 0;
  const uint8_t source = uint8_t(rec.RxId);
  const uint32_t pgn = uint32_t(rec.TxId) & 0xFFFF;
  uint32_t start = libraryTime();
  bool connection = false, requestToSend = false;
  uint16_t size = 0, collected = 0;
  uint32_t packets = 0, granted = 0;
  uint8_t own = 0;  // this end's address: the destination of the connection-management frame
  uint8_t cm[8] = {};
  rec.Length = 0;
  int result = 0;
  // The comparison includes equality, so a timeout of 0 still normally gets one read.
  while (libraryTime() - start <= timeout) {
    uint32_t count = kMainSize;
    driver_.readMsgs(channel, main_.get(), count, timeout);
    for (uint32_t i = 0; i < count; ++i) {
      const PassThruMsg& m = main_[i];
      const uint32_t id = idOf(m);
      uint8_t data[8];
      dataOf(m, data);
      appendToTrace(traceRecord(id, data, m.Timestamp / 1000, 8, 0, uint8_t(connectChannel_), rec.DeviceType,
                                uint8_t(connectChannel_)));
      if (id < 0x10000 || uint8_t(id) != source) continue;
      const uint32_t pf = (id >> 16) & 0xFF;
      // Echoed as the J1939 reads echo a frame they accept: marked standard.
      TTraceFrameRec echo = traceRecord(id, data, m.Timestamp / 1000, 8, 1, uint8_t(connectChannel_), rec.DeviceType,
                                        uint8_t(connectChannel_));
      if (connection) {
        // Once a session is open, other frames from this sender are skipped, single-frame answers
        // included.
        if (pf != 0xEB || collected >= size) continue;
        // The last packet is padded and could run past the end of rec.Data, so the copy is cut to
        // the room left. Byte 0, the sequence number, is not copied.
        size_t room = size_t(kMessageDataSize) - collected;
        std::memcpy(rec.Data + collected, data + 1, room < 7 ? room : 7);
        collected = uint16_t(collected + 7);
        ++packets;
        rec.Flags = int32_t(connectChannel_);
        monitorEcho(echo);
        if (collected >= size) {
          // The announced size counts, not the padded sum: 20 bytes arrive in 3 packets, collected
          // reaches 21, and Length becomes 20. The identifier is then rebuilt, so 0x1CEBF910 with
          // group 0xFECA becomes 0x1CFECA10.
          rec.Length = size;
          // The message comes back as the answer of its parameter group, from
          // its sender: the J1939 reads pass over a data-transfer identifier.
          rec.RxId = int32_t((id & 0xFF0000FFu) | pgn << 8);
          rec.Time = int32_t(m.Timestamp / 1000);
          // A broadcast announcement expects no answer; a request to send is closed with an
          // end-of-message acknowledgement. It goes out in a copy, because its bytes would
          // overwrite the assembled message in rec.Data.
          if (requestToSend) {
            auto eom = std::make_unique<TChannelMessageRec>(rec);
            eom->TxId = int32_t(0x1CEC0000u + 256u * source + own);
            j1939EndOfMessage(cm, eom->Data);
            j1939Send(*eom);
          }
          return 1;
        }
        if (requestToSend && packets >= granted) {
          // The packets granted have come: the sender waits for the next CTS.
          auto cts = std::make_unique<TChannelMessageRec>(rec);
          cts->TxId = int32_t(0x1CEC0000u + 256u * source + own);
          const uint8_t grant = j1939PacketsToGrant(cm, packets);
          j1939ClearToSend(cm, grant, uint8_t(packets + 1), cts->Data);
          j1939Send(*cts);
          // granted is a running total. If 5 packets have come and 4 more are granted, the frame
          // asks for packet 6 onward and the next one is due after packet 9.
          granted = packets + grant;
        }
        continue;
      }
      if (((id >> 8) & 0xFFFF) == pgn || pf == 0xE8) {
        std::memcpy(rec.Data, data, 8);
        rec.Length = 8;
        rec.Time = int32_t(m.Timestamp / 1000);
        rec.RxId = int32_t(id);
        rec.Flags = int32_t(connectChannel_);
        monitorEcho(echo);
        // Lets the caller tell a bare acknowledgement from data; 1 is returned if the
        // acknowledgement group itself was asked for.
        return pf == 0xE8 && ((id >> 8) & 0xFFFF) != pgn ? 0xE8 : 1;
      }
      // Bytes 5 to 7 name the announced parameter group, low byte first: CA FE 00 is 0xFECA.
      // Sessions for other groups are ignored.
      if (pf == 0xEC && rec.Length == 0 && uint32_t(data[5] | data[6] << 8 | data[7] << 16) == uint32_t(rec.TxId)) {
        connection = true;
        requestToSend = data[0] == 0x10;
        // The size is low byte first: 22 00 is 34 bytes, hence 5 packets.
        size = uint16_t(data[1] | data[2] << 8);
        if (size > kMessageDataSize) return 0;
        std::memcpy(cm, data, 8);
        // With 0x1CECF910 the sender is 0x10 and own is 0xF9, so the replies go out as 0x1CEC10F9.
        own = uint8_t(id >> 8);
        rec.Flags = int32_t(connectChannel_);
        monitorEcho(echo);
        if (requestToSend) {
          auto cts = std::make_unique<TChannelMessageRec>(rec);
          cts->TxId = int32_t(0x1CEC0000u + 256u * source + own);
          granted = j1939PacketsToGrant(cm, 0);
          j1939ClearToSend(cm, uint8_t(granted), 1, cts->Data);
          j1939Send(*cts);
        }
        // The wait restarts once, when the session opens. Data packets do not extend it, so the
        // whole message must arrive within one timeout.
        start = libraryTime();
      }
    }
    if (count == 0) idlePoll();
  }
  return result;
}

// Returns the next frame with this identifier, from the queue if an earlier call left one,
// otherwise from the driver. Further matches in the same read are queued for later calls, until
// send() clears them.
int PassThruBackend::zqkGet(uint32_t id, uint8_t* data, int32_t /*timeoutMs*/) {
  if (!opened() || !data) return 0;
  BusyScope busy(lib().DriverBusy);
  if (lib().WaitBeforeReadCallback) lib().WaitBeforeReadCallback();
  // Passes the frame straight to the trace callback, bypassing the slot's buffers, with a time
  // counted from init().
  auto deliver = [this](uint32_t frameId, const uint8_t* bytes) {
    if (!validSlot(traceSlot_)) return;
    TTraceSlot& slot = traceSlot(traceSlot_);
    if (slot.Stop || !slot.Callback) return;
    TTraceFrameRec r =
        traceRecord(frameId, bytes, libraryTime() - timeBase_, 8, frameId <= 0xFFFF ? 1 : 0, 0, traceDeviceType_, 0);
    slot.Callback(1, &r);
  };
  if (pendingCount_ > 0) {
    // Taken from the end, so the frame queued last comes out first.
    const Pending& p = pending_[--pendingCount_];
    std::memcpy(data, p.Data, 8);
    deliver(p.Id, p.Data);
    return 1;
  }
  bool delivered = false;
  const uint64_t startMs = performanceCounter() * 1000 / performanceFrequency();
  // Polls at least once and goes on until the millisecond count changes, so the call lasts about a
  // millisecond at most, apart from the time spent inside the driver.
  do {
    uint32_t count = kSmallSize;
    if (driver_.readMsgs(connectChannel_, small_.get(), count, 0) == STATUS_NOERROR) {
      for (uint32_t i = 0; i < count; ++i) {
        const PassThruMsg& m = small_[i];
        ++received_;
        busActive_ = 1;
        if (idOf(m) != id) continue;
        uint8_t bytes[8];
        dataOf(m, bytes);
        if (!delivered) {
          std::memcpy(data, bytes, 8);
          delivered = true;
        } else if (pendingCount_ < kPendingSize) {
          // Up to 1024 frames are kept; a match beyond that reaches the trace callback but not the
          // queue.
          Pending& p = pending_[pendingCount_++];
          p.Id = id;
          std::memcpy(p.Data, bytes, 8);
          p.Time = m.Timestamp / 1000;
        }
        deliver(id, bytes);
      }
    }
    if (!delivered) idlePoll();
  } while (performanceCounter() * 1000 / performanceFrequency() == startMs);
  return delivered ? 1 : 0;
}

int PassThruBackend::deviceInfo(TChannelMessageRec& rec) {
  // No description text: the host reads a length of 0.
  rec.Data[0] = rec.Data[1] = 0;
  // A running exchange is taken as bus activity, and the driver is left alone.
  if (lib().DriverBusy) {
    rec.BusActive = 1;
    return 1;
  }
  if (deviceState_ == -1 || !opened()) {
    rec.BusActive = 0;
    return 1;
  }
  installMonitorFilter();
  rec.BusActive = 0;
  for (uint32_t c : channel_) {
    if (c == kNone) continue;
    // Listens up to 20 ms on each connected channel; one frame is enough to call the bus active.
    // These frames are neither counted nor traced.
    uint32_t count = 100;
    driver_.readMsgs(c, main_.get(), count, 20);
    if (count > 0) rec.BusActive = 1;
  }
  return 1;
}

void PassThruBackend::busStatistics(int /*deviceType*/, uint8_t /*channel*/, TBusStatisticsRec& rec) {
  if (!opened()) return;
  uint32_t extra = 0;
  // With nothing sent since the last call, the bus is sampled for up to a second. second_ is used
  // so that the contents of main_ survive.
  if (transmitted_ == previousTransmitted_) {
    installMonitorFilter();
    uint32_t count = 100;
    int32_t status = driver_.readMsgs(connectChannel_, second_.get(), count, 1000);
    if (status == STATUS_NOERROR || status == ERR_TIMEOUT) extra = count;
  }
  // Frames since the last call plus the sample: 30 received, none sent and 5 sampled make 35. The
  // sampled frames enter the load but not the running totals.
  uint32_t frames = (received_ - previousReceived_) + (transmitted_ - previousTransmitted_) + extra;
  rec.BusLoad = busLoadOf(frames, extended_ ? 131 : 111, int32_t(bitRate_));
  rec.FramesReceived = int32_t(received_);
  rec.FramesSent = int32_t(transmitted_);
  rec.ErrorFrames = 0;
  rec.BitRate = int32_t(bitRate_);
  rec.BusOn = busActive_;
  previousReceived_ = received_;
  previousTransmitted_ = transmitted_;
}

int PassThruBackend::traceStart(int slotNumber, int deviceType, uint8_t option) {
  TTraceSlot& slot = traceSlot(slotNumber);
  if (slot.Running) return 1;
  if (!opened()) return 0;
  // Options 0 and 1 pick a CAN channel. When that gives none, the trace starts only if a FlexRay
  // channel is open.
  uint32_t channel = option < 2 ? channel_[option] : kNone;
  if (channel == kNone && frChannel[0] == kNone && frChannel[1] == kNone) return 0;
  slot.Channel = option;
  // Set before the timer is armed, because the tick finds its slot through this member.
  traceSlot_ = slotNumber;
  openTraceSlot(slot, slotNumber, this);
  rearmTraceTimer(traceTimer_, 20, [this] { traceTick(); });
  traceDeviceType_ = uint8_t(deviceType);
  return 1;
}

void PassThruBackend::traceTick() {
  if (lib().DriverBusy) return;
  // Ticks alternate between reading the driver and handing the buffer to the host, so each happens
  // about every 40 ms.
  traceOddTick_ = !traceOddTick_;
  // Noted before the call below, which is given traceSlot_ and may end the trace.
  const bool hadSlot = validSlot(traceSlot_);
  TTraceSlot* const taken = traceTickSlot(traceTimer_, traceSlot_);
  if (!taken) {
    // A slot that was there was asked to stop: the trace has ended.
    if (hadSlot) stopMonitorFilter();
    return;
  }
  TTraceSlot& slot = *taken;
  installMonitorFilter();
  if (traceOddTick_) {
    BusyScope busy(lib().TraceBusy);
    traceRead(100);
  } else {
    handOverCan(slot);
  }
  traceTimer_ = setTimer(20, [this] { traceTick(); });
}

// Without a trace slot (a send drains the driver before it stops the
// monitor filter) the messages are read and counted, and go nowhere.
void PassThruBackend::traceRead(uint32_t n) {
  if (!opened()) return;
  TTraceSlot* const slot = validSlot(traceSlot_) ? &traceSlot(traceSlot_) : nullptr;
  for (int side = 0; side < 2; ++side) {
    if (channel_[side] == kNone || (slot && slot->Stop)) continue;
    // Capped at the size of main_, whatever the caller asks for.
    uint32_t count = n < uint32_t(kMainSize) ? n : kMainSize;
    if (!acceptedReadStatus(driver_.readMsgs(channel_[side], main_.get(), count, 20))) continue;
    for (uint32_t i = 0; i < count; ++i) {
      const PassThruMsg& m = main_[i];
      if (m.DataSize == 0) continue;
      ++received_;
      busActive_ = 1;
      uint32_t id = idOf(m);
      uint8_t data[8];
      dataOf(m, data);
      // Side 1 is labelled with its handle; side 0 with its handle for type 11, and with the trace
      // slot number for other types.
      uint8_t channel =
          side == 1 ? uint8_t(channel_[1]) : (traceDeviceType_ == 11 ? uint8_t(channel_[0]) : uint8_t(traceSlot_));
      if (side == 0) lastReceiveTime_ = m.Timestamp / 1000;
      // Tested after the counters, so statistics keep running while no trace does.
      if (!slot || !slot->Running) continue;
      TraceBuffer& b = slot->Buffers[slot->ActiveBuffer & 1];
      if (b.Count >= kTraceLimit) {
        handOverCan(*slot);
        continue;
      }
      std::lock_guard<std::recursive_mutex> guard(traceLock());
      appendCanRecord(*slot, traceRecord(id, data, m.Timestamp / 1000, 8, id <= 0xFFFF ? 1 : 0, channel,
                                         traceDeviceType_, channel));
    }
  }
}

void PassThruBackend::traceStop(int /*deviceType*/) {
  // Just a request: the next tick that is not held off by DriverBusy ends the trace and stops the
  // monitor filter. Until then traceRead() and zqkGet() honour the flag themselves.
  if (validSlot(traceSlot_)) traceSlot(traceSlot_).Stop = 1;
}

}  // namespace tessbus::passthru
