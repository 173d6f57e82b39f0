/*
 * Loads the vendor library at run time and fills the table of function pointers that the wrappers
 * in the header call through. Binding makes two passes: the first proves that the listed names
 * resolve, the second stores the 17 pointers the wrappers use. Because storing starts after the
 * whole list has passed, a failed bind leaves the table empty and the wrappers keep answering with
 * their not-bound value.
 */
#include "canlib/vector/VectorDriver.h"

#include <type_traits>

namespace tessbus::vector {

// Each name is looked up on its own, so the order is free. The size must match the list: a name
// removed without lowering 36 leaves a null pointer at the end, which bind would hand to symbol().
const char* const kNcdEntryPoints[36] = {"ncdOpenDriver",
                                         "ncdCloseDriver",
                                         "ncdOpenPort",
                                         "ncdActivateChannel",
                                         "ncdSetNotification",
                                         "ncdGetErrorString",
                                         "ncdTransmit",
                                         "ncdReceive1",
                                         "ncdReceive",
                                         "ncdSetChannelAcceptance",
                                         "ncdDeactivateChannel",
                                         "ncdClosePort",
                                         "ncdGetChannelMask",
                                         "ncdSetChannelBitrate",
                                         "ncdSetChannelMode",
                                         "ncdGetApplConfig",
                                         "ncdResetClock",
                                         "ncdFlushReceiveQueue",
                                         "ncdGetEventString",
                                         "ncdSetApplConfig",
                                         "ncdSetChannelParamsC200",
                                         "ncdGetReceiveQueueLevel",
                                         "ncdSetTimerRate",
                                         "ncdGetDriverConfig",
                                         "ncdGetChannelIndex",
                                         "ncdSetChannelOutput",
                                         "ncdSetChannelTransceiver",
                                         "ncdSetChannelParams",
                                         "ncdRequestChipState",
                                         "ncdFlushTransmitQueue",
                                         "ncdGetState",
                                         "ncdGetChannelVersion",
                                         "ncdSetReceiveMode",
                                         "ncdAddAcceptanceRange",
                                         "ncdRemoveAcceptanceRange",
                                         "ncdResetAcceptance"};

int VectorDriver::bind(const std::string& programFolder, bool& libraryMissing) {
  libraryMissing = false;
  if (library_.isOpen()) return 0;
  if (!library_.open("dlls\\vcndrvms.dll", programFolder)) {
    libraryMissing = true;
    return 255;
  }
  for (const char* name : kNcdEntryPoints)
    if (!library_.symbol(name)) {
      // Closing the library matters here because bound() and the early return above look only at
      // whether it is open; left open, the next bind would report 0 with an empty table.
      unbind();
      return 255;
    }
  // The cast takes its type from the slot, so a wrong typedef in Entries compiles without
  // complaint and shows up at the call.
  auto get = [this](auto& slot, const char* name) {
    slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(library_.symbol(name));
  };
  get(e_.openDriver, "ncdOpenDriver");
  get(e_.closeDriver, "ncdCloseDriver");
  get(e_.getChannelMask, "ncdGetChannelMask");
  get(e_.openPort, "ncdOpenPort");
  get(e_.setBitrate, "ncdSetChannelBitrate");
  get(e_.resetAcceptance, "ncdResetAcceptance");
  get(e_.setMode, "ncdSetChannelMode");
  get(e_.setReceiveMode, "ncdSetReceiveMode");
  get(e_.setAcceptance, "ncdSetChannelAcceptance");
  get(e_.activate, "ncdActivateChannel");
  get(e_.deactivate, "ncdDeactivateChannel");
  get(e_.flushTx, "ncdFlushTransmitQueue");
  get(e_.resetClock, "ncdResetClock");
  get(e_.flushRx, "ncdFlushReceiveQueue");
  get(e_.closePort, "ncdClosePort");
  get(e_.transmit, "ncdTransmit");
  get(e_.receive, "ncdReceive");
  return 0;
}

void VectorDriver::unbind() {
  // Pointers are cleared before the library closes, so none is left pointing into unloaded code.
  e_ = Entries{};
  library_.close();
}

}  // namespace tessbus::vector
