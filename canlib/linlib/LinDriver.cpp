/*
 * Looks up the LINlib entry points by name and reads single frames through them. A name that is
 * not found leaves a null pointer, which the wrappers turn into linERR_NOTBOUND or 0.
 */
#include "canlib/linlib/LinDriver.h"

#include <type_traits>

namespace tessbus::linlib {

bool LinDriver::bind(const std::string& programFolder) {
  // An open library is kept with its pointers; a second bind looks nothing up.
  if (library_.isOpen()) return true;
  if (!library_.open("dlls\\linlib.dll", programFolder)) return false;
  auto get = [this](auto& slot, const char* name) {
    slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(library_.symbol(name));
  };
  get(e_.open, "linOpenChannel");
  get(e_.init, "linInitializeLibrary");
  get(e_.bitrate, "linSetBitrate");
  get(e_.busOn, "linBusOn");
  get(e_.busOff, "linBusOff");
  get(e_.read, "linReadMessageWait");
  get(e_.timer, "linReadTimer");
  get(e_.close, "linClose");
  return true;
}

void LinDriver::unbind() {
  e_ = Entries{};
  library_.close();
}

int LinDriver::readMessageWait(int h, LinFrame& f, uint32_t timeout) {
  f = LinFrame{};
  if (!e_.read) return linERR_NOTBOUND;
  uint8_t data[8] = {};
  int status = e_.read(h, &f.Id, data, &f.Dlc, &f.Flags, &f.Info, timeout);
  if (status == linOK) {
    // The limit also bounds the copy below, since Data holds eight bytes.
    if (f.Dlc > 8) f.Dlc = 8;
    for (uint32_t i = 0; i < f.Dlc; ++i) f.Data[i] = data[i];
  }
  return status;
}

}  // namespace tessbus::linlib
