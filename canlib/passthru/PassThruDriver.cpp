/*
 * Binds a PassThru driver library by entry-point name and forwards each call through the pointer
 * found. bind() loads the library through library_ and fills the table e_, and the calls then read
 * only that table. A call whose pointer is null returns ERR_NOT_BOUND instead of jumping to it;
 * otherwise the driver's own status comes back unchanged. The driver hands out the device and
 * channel ids, so open() comes before connect() or connectFR(), and those come before the calls
 * that take a channel.
 */
#include "canlib/passthru/PassThruDriver.h"

#include <cstring>
#include <type_traits>

namespace tessbus::passthru {

// A library that is already open is kept and path is then ignored, so unbind() must come first to
// change to another file. The lookups themselves run again on each call, which rewrites the table
// and the missing set.
bool PassThruDriver::bind(const std::string& path, uint8_t apiVersion, const std::string& programFolder) {
  apiVersion_ = apiVersion;
  if (!library_.isOpen() && !library_.open(path, programFolder)) return false;
  missing_ = 0;
  // Generic over the slot, so each pointer is cast to its own function type. decltype(slot) is a
  // reference here and must be stripped before it can be the target of the cast. A bit of 0 marks
  // an entry point whose absence is not recorded in missing_.
  auto get = [this](auto& slot, const char* name, uint32_t bit) {
    slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(library_.symbol(name));
    if (!slot) missing_ |= bit;
  };
  get(e_.connect, "PassThruConnect", kMissConnect);
  // The API 02.02 form of the connect is never called.
  if (apiVersion_ == 2) e_.connect = nullptr;
  get(e_.disconnect, "PassThruDisconnect", kMissDisconnect);
  get(e_.readMsgs, "PassThruReadMsgs", kMissReadMsgs);
  get(e_.writeMsgs, "PassThruWriteMsgs", kMissWriteMsgs);
  get(e_.ioctl, "PassThruIoctl", kMissIoctl);
  get(e_.startPeriodic, "PassThruStartPeriodicMsg", kMissStartPeriodic);
  get(e_.stopPeriodic, "PassThruStopPeriodicMsg", kMissStopPeriodic);
  get(e_.readVersion, "PassThruReadVersion", kMissReadVersion);
  get(e_.startFilter, "PassThruStartMsgFilter", kMissStartFilter);
  get(e_.stopFilter, "PassThruStopMsgFilter", kMissStopFilter);
  get(e_.open, "PassThruOpen", kMissOpen);
  get(e_.close, "PassThruClose", kMissClose);
  get(e_.getLastError, "PassThruGetLastError", kMissGetLastError);
  get(e_.connectFR, "PassThruConnectFR", 0);
  get(e_.frRead, "PassThruFRReadMsgs", 0);
  get(e_.frSetSlot, "PassThruFRSetSlot", 0);
  get(e_.frStart, "PassThruFRStart", 0);
  get(e_.frStop, "PassThruFRStop", 0);
  get(e_.frDisconnect, "PassThruFRDisconnect", 0);
  get(e_.frWrite, "PassThruFRWriteMsg", 0);
  get(e_.frClearBuffer, "PassThruFRClearBuffer", 0);
  get(e_.frDiagSlot, "PassThruFRDiagSlot", 0);
  get(e_.frDiagRxSlot, "PassThruFRDiagRXSlot", 0);
  // True even when missing_ is not 0: the caller decides which absent entry points it can do
  // without.
  return true;
}

// The pointers go before the library does, because they point into code that dlclose may unmap.
// Devices and channels still open in the driver are not closed here.
void PassThruDriver::unbind() {
  e_ = Entries{};
  missing_ = 0;
  library_.close();
}

// The null name asks for no particular device. When the entry point is absent, deviceId keeps the
// value it had.
int32_t PassThruDriver::open(uint32_t& deviceId) { return e_.open ? e_.open(nullptr, &deviceId) : ERR_NOT_BOUND; }
int32_t PassThruDriver::close(uint32_t deviceId) { return e_.close ? e_.close(deviceId) : ERR_NOT_BOUND; }
// The protocol is fixed to CAN; flags and baudRate pass through as given.
int32_t PassThruDriver::connect(uint32_t deviceId, uint32_t flags, uint32_t baudRate, uint32_t& channelId) {
  return e_.connect ? e_.connect(deviceId, CAN, flags, baudRate, &channelId) : ERR_NOT_BOUND;
}
int32_t PassThruDriver::disconnect(uint32_t channelId) {
  return e_.disconnect ? e_.disconnect(channelId) : ERR_NOT_BOUND;
}
// On entry count is the capacity of msgs, on return the number of messages read.
int32_t PassThruDriver::readMsgs(uint32_t channelId, PassThruMsg* msgs, uint32_t& count, uint32_t timeout) {
  const uint32_t asked = count;
  // The count is zeroed so that a caller looping over the messages finds none, even if it does not
  // look at the status first.
  if (!e_.readMsgs) {
    count = 0;
    return ERR_NOT_BOUND;
  }
  int32_t status = e_.readMsgs(channelId, msgs, &count, timeout);
  // Asked for 16 with a driver that reports 20, the caller gets 16.
  if (count > asked) count = asked;  // never more than the array holds
  return status;
}
// count goes in as the number of messages to send and may be changed by the driver. It stays as it
// was when the entry point is absent, so the status has to be checked before it.
int32_t PassThruDriver::writeMsgs(uint32_t channelId, PassThruMsg* msgs, uint32_t& count, uint32_t timeout) {
  return e_.writeMsgs ? e_.writeMsgs(channelId, msgs, &count, timeout) : ERR_NOT_BOUND;
}
int32_t PassThruDriver::startMsgFilter(uint32_t channelId, const PassThruMsg& mask, const PassThruMsg& pattern,
                                       uint32_t& filterId) {
  // The null is the flow control message, which a pass filter does not use.
  return e_.startFilter ? e_.startFilter(channelId, PASS_FILTER, &mask, &pattern, nullptr, &filterId) : ERR_NOT_BOUND;
}
int32_t PassThruDriver::stopMsgFilter(uint32_t channelId, uint32_t filterId) {
  return e_.stopFilter ? e_.stopFilter(channelId, filterId) : ERR_NOT_BOUND;
}
// The buffer is cleared first so that text from an earlier error cannot remain when the driver
// writes nothing. The last byte is set to 0 afterwards, which ends the string even if the driver
// filled all 80 bytes.
void PassThruDriver::fetchLastError() {
  std::memset(errorText_, 0, sizeof errorText_);
  if (e_.getLastError) e_.getLastError(errorText_);
  errorText_[sizeof errorText_ - 1] = 0;
}

// block is passed on without a length, so the caller must supply as many bytes as the driver
// reads.
int32_t PassThruDriver::connectFR(uint32_t deviceId, uint32_t& channel, const uint8_t* block) {
  return e_.connectFR ? e_.connectFR(deviceId, 0x10000, &channel, block) : ERR_NOT_BOUND;
}
int32_t PassThruDriver::frSetSlot(uint32_t channel, const uint8_t* block) {
  return e_.frSetSlot ? e_.frSetSlot(channel, 0xFF, block) : ERR_NOT_BOUND;
}
int32_t PassThruDriver::frStart(uint32_t channel) { return e_.frStart ? e_.frStart(channel) : ERR_NOT_BOUND; }
int32_t PassThruDriver::frDiagSlot(uint32_t channel, uint32_t a, uint32_t b, uint32_t c) {
  return e_.frDiagSlot ? e_.frDiagSlot(channel, a, b, c) : ERR_NOT_BOUND;
}
int32_t PassThruDriver::frWrite(uint32_t channel, uint32_t timeout, uint8_t option, uint32_t length,
                                const uint8_t* bytes) {
  return e_.frWrite ? e_.frWrite(channel, timeout, option, length, bytes) : ERR_NOT_BOUND;
}
int32_t PassThruDriver::frRead(uint32_t channel, uint8_t* buffer, uint32_t& count, uint32_t timeout) {
  return e_.frRead ? e_.frRead(channel, buffer, &count, timeout) : ERR_NOT_BOUND;
}
int32_t PassThruDriver::frClearBuffer(uint32_t channel) {
  return e_.frClearBuffer ? e_.frClearBuffer(channel) : ERR_NOT_BOUND;
}
int32_t PassThruDriver::frStop(uint32_t channel) { return e_.frStop ? e_.frStop(channel) : ERR_NOT_BOUND; }
int32_t PassThruDriver::frDisconnect(uint32_t channel) {
  return e_.frDisconnect ? e_.frDisconnect(channel) : ERR_NOT_BOUND;
}

}  // namespace tessbus::passthru
