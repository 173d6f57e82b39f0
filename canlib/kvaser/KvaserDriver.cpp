/*
 * Loads the CANLIB library at run time and forwards calls through a table of function pointers.
 * bind() fills the table by name, and each wrapper then tests its own pointer, so a library that
 * lacks one export still serves the others. A call without its entry point returns
 * canERR_NOTBOUND, or 0 where the result is a timer or version value, instead of jumping through
 * null. unbind() empties the table before it closes the library, and bind() begins with it.
 */
#include "canlib/kvaser/KvaserDriver.h"

namespace tessbus::kvaser {

// The pointer type is deduced from the slot, so the cast follows the field's declaration. A name
// that is not found leaves the slot null and raises missing_; bind() carries on with the next one.
template <typename F>
F KvaserDriver::entry(F& slot, const char* name) {
  slot = reinterpret_cast<F>(library_.symbol(name));
  if (!slot) ++missing_;
  return slot;
}

bool KvaserDriver::bind(const std::string& programFolder) {
  // Starting from an empty table also puts missing_ back to 0, so a repeated bind does not add to
  // the old count.
  unbind();
  if (!library_.open("dlls\\canlib32.dll", programFolder)) return false;
  entry(e_.canInitializeLibrary, "canInitializeLibrary");
  entry(e_.canOpenChannel, "canOpenChannel");
  entry(e_.canIoCtl, "canIoCtl");
  entry(e_.canFlushTransmitQueue, "canFlushTransmitQueue");
  entry(e_.canFlushReceiveQueue, "canFlushReceiveQueue");
  entry(e_.canGetErrorText, "canGetErrorText");
  entry(e_.canClose, "canClose");
  entry(e_.canAccept, "canAccept");
  entry(e_.canSetBusParams, "canSetBusParams");
  entry(e_.canBusOn, "canBusOn");
  entry(e_.canWrite, "canWrite");
  entry(e_.canWriteWait, "canWriteWait");
  entry(e_.canRead, "canRead");
  entry(e_.canBusOff, "canBusOff");
  entry(e_.canReadStatus, "canReadStatus");
  entry(e_.canReadTimer, "canReadTimer");
  entry(e_.canUnloadLibrary, "canUnloadLibrary");
  entry(e_.canGetChannelData, "canGetChannelData");
  entry(e_.canGetNumberOfChannels, "canGetNumberOfChannels");
  entry(e_.canGetBusStatistics, "canGetBusStatistics");
  entry(e_.canRequestBusStatistics, "canRequestBusStatistics");
  entry(e_.canGetVersionEx, "canGetVersionEx");
  entry(e_.canRequestChipStatus, "canRequestChipStatus");
  return true;
}

void KvaserDriver::unbind() {
  // Every entry point goes with the library: no call can reach unmapped code.
  e_ = Entries{};
  missing_ = 0;
  library_.close();
}

void KvaserDriver::initializeLibrary() {
  if (e_.canInitializeLibrary) e_.canInitializeLibrary();
}
int KvaserDriver::openChannel(int channel, int flags) {
  return e_.canOpenChannel ? e_.canOpenChannel(channel, flags) : canERR_NOTBOUND;
}
int KvaserDriver::ioCtl(int handle, unsigned func, uint32_t value) {
  // The driver takes a buffer, so it gets the address of the by-value parameter, which lives only
  // until this call returns.
  return e_.canIoCtl ? e_.canIoCtl(handle, func, &value, sizeof value) : canERR_NOTBOUND;
}
int KvaserDriver::flushTransmitQueue(int handle) {
  return e_.canFlushTransmitQueue ? e_.canFlushTransmitQueue(handle) : canERR_NOTBOUND;
}
int KvaserDriver::flushReceiveQueue(int handle) {
  return e_.canFlushReceiveQueue ? e_.canFlushReceiveQueue(handle) : canERR_NOTBOUND;
}
int KvaserDriver::close(int handle) { return e_.canClose ? e_.canClose(handle) : canERR_NOTBOUND; }
int KvaserDriver::accept(int handle, int32_t envelope, unsigned flag) {
  return e_.canAccept ? e_.canAccept(handle, envelope, flag) : canERR_NOTBOUND;
}
int KvaserDriver::setBusParams(int handle, int32_t freq, unsigned tseg1, unsigned tseg2, unsigned sjw, unsigned noSamp,
                               unsigned syncmode) {
  return e_.canSetBusParams ? e_.canSetBusParams(handle, freq, tseg1, tseg2, sjw, noSamp, syncmode) : canERR_NOTBOUND;
}
int KvaserDriver::busOn(int handle) { return e_.canBusOn ? e_.canBusOn(handle) : canERR_NOTBOUND; }
int KvaserDriver::busOff(int handle) { return e_.canBusOff ? e_.canBusOff(handle) : canERR_NOTBOUND; }
int KvaserDriver::write(int handle, int32_t id, const uint8_t* data, unsigned dlc, unsigned flag) {
  return e_.canWrite ? e_.canWrite(handle, id, data, dlc, flag) : canERR_NOTBOUND;
}
int KvaserDriver::read(int handle, CanFrame& frame) {
  if (!e_.canRead) return canERR_NOTBOUND;
  // Cleared before the driver call, so a read that finds no message does not show the previous
  // frame. Without the entry point the caller's frame stays as it was.
  frame = CanFrame{};
  // The driver writes up to 64 bytes for a long frame; keep only the first 8.
  uint8_t data[64] = {};
  int status = e_.canRead(handle, &frame.Id, data, &frame.Dlc, &frame.Flags, &frame.Time);
  if (status == canOK) {
    // A frame reported with Dlc 64 comes out as Dlc 8 with its first eight bytes. For a shorter
    // one, bytes the driver did not write are 0 from the cleared buffer.
    if (frame.Dlc > 8) frame.Dlc = 8;
    for (int i = 0; i < 8; ++i) frame.Data[i] = data[i];
  }
  return status;
}
int KvaserDriver::readStatus(int handle, uint32_t& flags) {
  flags = 0;
  return e_.canReadStatus ? e_.canReadStatus(handle, &flags) : canERR_NOTBOUND;
}
uint32_t KvaserDriver::readTimer(int handle) { return e_.canReadTimer ? e_.canReadTimer(handle) : 0; }
int KvaserDriver::unloadLibrary() { return e_.canUnloadLibrary ? e_.canUnloadLibrary() : canERR_NOTBOUND; }
int KvaserDriver::getChannelData(int channel, int item, void* buffer, size_t size) {
  return e_.canGetChannelData ? e_.canGetChannelData(channel, item, buffer, size) : canERR_NOTBOUND;
}
int KvaserDriver::getNumberOfChannels(int& count) {
  // Zeroed first, so a caller that ignores the status and loops up to count does nothing when the
  // library is missing.
  count = 0;
  return e_.canGetNumberOfChannels ? e_.canGetNumberOfChannels(&count) : canERR_NOTBOUND;
}
int KvaserDriver::getBusStatistics(int handle, CanBusStatistics& stat) {
  stat = CanBusStatistics{};
  return e_.canGetBusStatistics ? e_.canGetBusStatistics(handle, &stat, sizeof stat) : canERR_NOTBOUND;
}
int KvaserDriver::requestBusStatistics(int handle) {
  return e_.canRequestBusStatistics ? e_.canRequestBusStatistics(handle) : canERR_NOTBOUND;
}
uint32_t KvaserDriver::getVersionEx(unsigned item) { return e_.canGetVersionEx ? e_.canGetVersionEx(item) : 0; }

}  // namespace tessbus::kvaser
