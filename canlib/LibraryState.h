#pragma once
// Global state of the library: one instance per process, set at load.
#include <cstdint>
#include <string>

#include "canlib/TessbusRecords.h"

namespace tessbus {

constexpr int kDeviceTypeCount = 14;  // 0-12 with backends, 13 = no adapter
constexpr int kNoAdapter = 13;
constexpr int kConnectedChannelCount = 20;
constexpr int kJ1939Responders = 249;   // source addresses 0-248
constexpr size_t kHostPathSize = 4096;  // host paths, terminating zero included

struct J1939Responder {
  uint8_t Address = 0xFF;  // 0xFF = empty
  uint16_t Length = 0;
};

struct LibraryState {
  std::string ProgramFolder;
  std::string VersionText;
  uint32_t CurrentDeviceType = 0;
  uint8_t Opened[kDeviceTypeCount] = {};  // read through openedFlag()
  uint32_t StartTick = 0;

  TInitDeviceRec ConnectedChannels[kConnectedChannelCount];
  uint8_t ConnectedCount = 0;

  TMonitorCallback MonitorCallback = nullptr;
  bool MonitorEnabled = false;
  TFlexRayTraceCallback FlexRayTraceCallback = nullptr;
  TLinCallback LinCallback = nullptr;
  TWaitBeforeReadCallback WaitBeforeReadCallback = nullptr;
  void* BusStatisticsPointer = nullptr;

  char PassThruDriverPath[kHostPathSize] = {};
  char FlexRayConfigPath[kHostPathSize] = {};

  bool DriverBusy = false;
  bool TraceBusy = false;
  bool ExtendedIds = false;

  // J1939: the requested parameter group, the last RTS and the responders of a global read.
  uint32_t RequestedPgn = 0;
  uint8_t LastRts[7] = {};
  J1939Responder Responders[kJ1939Responders];
};

LibraryState& lib();

// Process attach and detach.
void libraryAttach();
void libraryDetach();

// Milliseconds since the library's start time.
uint32_t libraryTime();
void resetLibraryTime();

// Opened flags; types 8 and 9 share one, and so do 4 and 11.
uint8_t& openedFlag(int deviceType);
bool isOpened(int deviceType);

// Copies a frame record and hands the copy to the host's monitor, if any.
void monitorEcho(const TTraceFrameRec& frame);

// Marks a driver conversation while it runs. The library is driven from one
// thread: the host calls the exports and runs the timer procedures
// (runDueTimers) on the same thread, so the flags are never seen by another
// thread; they keep a callback that re-enters the library during a
// conversation away from the driver. Only the trace slots' hand-over to the
// host is guarded by a lock.
class BusyScope {
 public:
  explicit BusyScope(bool& flag) : flag_(flag) { flag_ = true; }
  ~BusyScope() { flag_ = false; }
  BusyScope(const BusyScope&) = delete;
  BusyScope& operator=(const BusyScope&) = delete;

 private:
  bool& flag_;
};

}  // namespace tessbus
