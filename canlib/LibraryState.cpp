/*
 * Holds the library's single state object and brings it up and down with the process. Attach sets
 * the defaults before it binds the backends, so they find them in place; detach stops the timers
 * before the vendor libraries go.
 */
#include "canlib/LibraryState.h"

#include <cstring>

#include "canlib/CanBackend.h"
#include "canlib/TraceSlots.h"
#include "canlib/platform/PlatformClock.h"
#include "canlib/platform/TimerService.h"
#include "canlib/platform/VendorLibrary.h"

namespace tessbus {

LibraryState& lib() {
  static LibraryState state;
  return state;
}

// The unsigned difference survives a wrap of the tick counter: start 0xFFFFFFF0 and now 0x10 give
// 32 ms.
uint32_t libraryTime() { return tickMs() - lib().StartTick; }
void resetLibraryTime() { lib().StartTick = tickMs(); }

// Callers read and write through the reference. An out-of-range type gets a scratch byte that is
// zeroed on each such call, so a write to it never shows up in a later lookup.
uint8_t& openedFlag(int deviceType) {
  static uint8_t none = 0;
  if (deviceType < 0 || deviceType >= kDeviceTypeCount) {
    none = 0;
    return none;
  }
  if (deviceType == 9) deviceType = 8;
  if (deviceType == 11) deviceType = 4;
  return lib().Opened[deviceType];
}

bool isOpened(int deviceType) { return openedFlag(deviceType) != 0; }

void monitorEcho(const TTraceFrameRec& frame) {
  // Every echo goes through the monitor switch, as the script readers' do.
  TMonitorCallback cb = lib().MonitorCallback;
  if (!cb || !lib().MonitorEnabled) return;
  TTraceFrameRec copy = frame;
  cb(&copy);
}

void libraryAttach() {
  attachHostServices();
  LibraryState& s = lib();
  s.ProgramFolder = executableFolder();

  s.CurrentDeviceType = 0;
  std::memset(s.Opened, 0, sizeof s.Opened);
  s.MonitorCallback = nullptr;
  s.MonitorEnabled = false;
  s.FlexRayTraceCallback = nullptr;
  s.LinCallback = nullptr;
  s.BusStatisticsPointer = nullptr;
  s.PassThruDriverPath[0] = 0;
  s.FlexRayConfigPath[0] = 0;
  s.DriverBusy = false;
  s.TraceBusy = false;
  s.ExtendedIds = true;
  s.RequestedPgn = 0;
  std::memset(s.LastRts, 0, sizeof s.LastRts);

  s.VersionText = "Tamrik Tech. ver 2.01";
  s.WaitBeforeReadCallback = nullptr;
  s.StartTick = tickMs();

  resetTraceSlots();

  // All bits set reads as -1 in the channel fields, the mark for no channel.
  std::memset(s.ConnectedChannels, 0xFF, sizeof s.ConnectedChannels);
  s.ConnectedCount = 0;

  bindBackends();
}

void libraryDetach() {
  // No timer procedure may outlive the code it belongs to.
  killAllTimers();
  unbindBackends();
}

}  // namespace tessbus
