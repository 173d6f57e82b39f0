/*
 * Opens the driver library and looks up its entry points. Binding ends either with every required
 * pointer set or with an empty table and no library held.
 */
#include "canlib/cando/CandoDriver.h"

namespace tessbus::cando {

CandoDriver::Bind CandoDriver::bind(const std::string& programFolder) {
  unbind();
  if (!library_.open("dlls\\CANdo.dll", programFolder) && !library_.open("CANdo.dll", programFolder))
    return Bind::NoLibrary;
  auto get = [this](auto& slot, const char* name) {
    slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(library_.symbol(name));
    return slot != nullptr;
  };
  // The single & runs every lookup even after one has failed; && would stop at the first.
  bool all = get(e_.open, "CANdoOpen") & get(e_.close, "CANdoClose") & get(e_.flush, "CANdoFlushBuffers") &
             get(e_.baud, "CANdoSetBaudRate") & get(e_.mode, "CANdoSetMode") & get(e_.filters, "CANdoSetFilters") &
             get(e_.state, "CANdoSetState") & get(e_.receive, "CANdoReceive") & get(e_.transmit, "CANdoTransmit") &
             get(e_.requestStatus, "CANdoRequestStatus");
  get(e_.openDevice, "CANdoOpenDevice");
  get(e_.requestBusLoad, "CANdoRequestBusLoadStatus");
  get(e_.getDevices, "CANdoGetDevices");
  get(e_.version, "CANdoGetVersion");
  if (!all) {
    unbind();
    return Bind::MissingEntry;
  }
  return Bind::Bound;
}

void CandoDriver::unbind() {
  // The pointers are cleared first, so none still leads into the library once it is closed.
  e_ = Entries{};
  library_.close();
}

}  // namespace tessbus::cando
