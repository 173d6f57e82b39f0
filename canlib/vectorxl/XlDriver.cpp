/*
 * Loads the driver library at run time and turns its exported names into typed function pointers.
 * Binding goes in three steps: open the library, look up the full list of required names, then
 * fill the slots that the wrappers in the header call through. A failure at either of the first
 * two steps leaves the slots empty, so the wrappers keep answering that nothing is bound.
 * Unbinding undoes both halves, the pointers and the library handle, after which binding can be
 * tried again.
 */
#include "canlib/vectorxl/XlDriver.h"

#include <type_traits>

namespace tessbus::vectorxl {

// Names that must be present for bind to succeed. 22 of them also get a slot in Entries; the other
// 59, the LIN, DAIO and MOST calls among them, are looked up only to prove that the library
// exports them. Keep the size here and in the header's declaration equal to the number of names:
// with a larger size the tail would be null pointers handed to the lookup.
const char* const kXlEntryPoints[81] = {"xlOpenDriver",
                                        "xlCloseDriver",
                                        "xlGetApplConfig",
                                        "xlSetApplConfig",
                                        "xlGetDriverConfig",
                                        "xlGetChannelIndex",
                                        "xlGetChannelMask",
                                        "xlOpenPort",
                                        "xlSetTimerRate",
                                        "xlResetClock",
                                        "xlSetNotification",
                                        "xlFlushReceiveQueue",
                                        "xlGetReceiveQueueLevel",
                                        "xlActivateChannel",
                                        "xlReceive",
                                        "xlGetEventString",
                                        "xlGetErrorString",
                                        "xlGenerateSyncPulse",
                                        "xlGetSyncTime",
                                        "xlPopupHwConfig",
                                        "xlDeactivateChannel",
                                        "xlClosePort",
                                        "xlCanSetChannelOutput",
                                        "xlCanSetChannelMode",
                                        "xlCanSetReceiveMode",
                                        "xlCanSetChannelTransceiver",
                                        "xlCanSetChannelParams",
                                        "xlCanSetChannelParamsC200",
                                        "xlCanSetChannelBitrate",
                                        "xlCanSetChannelAcceptance",
                                        "xlCanAddAcceptanceRange",
                                        "xlCanRemoveAcceptanceRange",
                                        "xlCanResetAcceptance",
                                        "xlCanRequestChipState",
                                        "xlCanFlushTransmitQueue",
                                        "xlCanTransmit",
                                        "xlLinSetChannelParams",
                                        "xlLinSetDLC",
                                        "xlLinSetSlave",
                                        "xlLinSendRequest",
                                        "xlLinWakeUp",
                                        "xlDAIOSetPWMOutput",
                                        "xlDAIOSetDigitalOutput",
                                        "xlDAIOSetAnalogOutput",
                                        "xlDAIORequestMeasurement",
                                        "xlDAIOSetDigitalParameters",
                                        "xlDAIOSetAnalogParameters",
                                        "xlDAIOSetAnalogTrigger",
                                        "xlDAIOSetMeasurementFrequency",
                                        "xlMostReceive",
                                        "xlMostCtrlTransmit",
                                        "xlMostSwitchEventSources",
                                        "xlMostSetAllBypass",
                                        "xlMostGetAllBypass",
                                        "xlMostSetTimingMode",
                                        "xlMostGetTimingMode",
                                        "xlMostSetFrequency",
                                        "xlMostGetFrequency",
                                        "xlMostWriteRegister",
                                        "xlMostReadRegister",
                                        "xlMostWriteRegisterBit",
                                        "xlMostSyncGetAllocTable",
                                        "xlMostCtrlSyncAudio",
                                        "xlMostSyncVolume",
                                        "xlMostSyncMute",
                                        "xlMostSyncGetVolumeStatus",
                                        "xlMostSyncGetMuteStatus",
                                        "xlMostGetRxLight",
                                        "xlMostSetTxLight",
                                        "xlMostGetTxLight",
                                        "xlMostSetLightPower",
                                        "xlMostGetLockStatus",
                                        "xlMostGenerateLightError",
                                        "xlMostGenerateLockError",
                                        "xlMostCtrlRxBuffer",
                                        "xlMostTwinklePowerLed",
                                        "xlMostAsyncTransmit",
                                        "xlMostCtrlConfigureBusload",
                                        "xlMostCtrlGenerateBusload",
                                        "xlMostAsyncConfigureBusload",
                                        "xlMostAsyncGenerateBusload"};

// Gives 0, 201 or 255 as the header lists them. The caller still has to call openDriver
// afterwards: bind resolves addresses and runs none of the driver's own functions.
int XlDriver::bind(const std::string& programFolder) {
  // A second bind keeps the library already loaded and ignores its programFolder argument; call
  // unbind first to load from another folder.
  if (library_.isOpen()) return 0;
  // The name comes without an extension, as the system's loader accepts it.
  if (!library_.open("dlls\\vcndrvms", programFolder)) return 201;
  // The whole list is checked before the first slot is written, so a library that lacks, say, only
  // the last name never leaves the wrappers half filled.
  for (const char* name : kXlEntryPoints)
    if (!library_.symbol(name)) {
      // Closes the library again; otherwise bound() would stay true after a 255, and the next bind
      // would return 0 at its first line with empty slots.
      unbind();
      return 255;
    }
  // Casts an address to the type of the slot it is given, so each line below names only a slot and
  // an entry point. The compiler cannot check that the two belong together: a name paired with a
  // slot of another signature still compiles and fails only when called. A name used here should
  // also stand in kXlEntryPoints, as this second lookup is not tested for null.
  auto get = [this](auto& slot, const char* name) {
    // decltype(slot) is a reference to the pointer type, and the reference has to come off before
    // the type can be a cast target.
    slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(library_.symbol(name));
  };
  get(e_.openDriver, "xlOpenDriver");
  get(e_.closeDriver, "xlCloseDriver");
  get(e_.getDriverConfig, "xlGetDriverConfig");
  get(e_.setApplConfig, "xlSetApplConfig");
  get(e_.getChannelIndex, "xlGetChannelIndex");
  get(e_.openPort, "xlOpenPort");
  get(e_.sync, "xlGenerateSyncPulse");
  get(e_.deactivate, "xlDeactivateChannel");
  get(e_.notification, "xlSetNotification");
  get(e_.bitrate, "xlCanSetChannelBitrate");
  get(e_.resetAcceptance, "xlCanResetAcceptance");
  get(e_.mode, "xlCanSetChannelMode");
  get(e_.receiveMode, "xlCanSetReceiveMode");
  get(e_.acceptance, "xlCanSetChannelAcceptance");
  get(e_.activate, "xlActivateChannel");
  get(e_.timerRate, "xlSetTimerRate");
  get(e_.resetClock, "xlResetClock");
  get(e_.flush, "xlFlushReceiveQueue");
  get(e_.closePort, "xlClosePort");
  get(e_.level, "xlGetReceiveQueueLevel");
  get(e_.transmit, "xlCanTransmit");
  get(e_.receive, "xlReceive");
  return 0;
}

// Calls neither closePort nor closeDriver. A caller with an open port does both first, since
// afterwards the wrappers answer XL_NOT_BOUND and can no longer reach the driver.
void XlDriver::unbind() {
  // Cleared before the library goes, because the addresses point into its code and must not
  // outlive it.
  e_ = Entries{};
  library_.close();
}

}  // namespace tessbus::vectorxl
