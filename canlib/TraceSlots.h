#pragma once
// The 20 trace slots in which backends collect received frames for the host,
// each with two buffers (only the first is ever filled), and the lock under
// which a buffer is handed to the host's callback.
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "canlib/TessbusRecords.h"
#include "canlib/platform/TimerService.h"

namespace tessbus {

constexpr int kTraceSlotCount = 20;
constexpr int kCanTraceCapacity = 5120;
constexpr int kFlexRayTraceCapacity = 1024;

#pragma pack(push, 1)
struct TraceBuffer {
  uint16_t Count;
  TTraceFrameRec Can[kCanTraceCapacity];
  TFlexRayTraceRec FlexRay[kFlexRayTraceCapacity];
};
#pragma pack(pop)
static_assert(sizeof(TraceBuffer) == 380930);
static_assert(offsetof(TraceBuffer, Can) == 2);
static_assert(offsetof(TraceBuffer, FlexRay) == 107522);

// Stands in for an auto-reset event that nothing waits on.
struct TraceEvent {
  bool Created = false;
  bool Signalled = false;
};

struct TTraceSlot {
  TraceEvent Event;
  TTraceCallback Callback = nullptr;
  uint32_t BusOffValue = 0;
  int32_t Channel = -1;
  uint8_t Running = 0;
  int32_t Index = -1;
  std::unique_ptr<std::vector<uint32_t>> IdFilter;  // 0xFFF passes every identifier
  uint8_t Stop = 0;
  uint8_t ActiveBuffer = 0;
  TraceBuffer Buffers[2];
  int32_t DeviceType = 0;
  int32_t Interval = 0;
  // The backend whose trace started here last; null once the host or that
  // backend freed the slot. Only the owner's close or init forgets the slot.
  const void* Owner = nullptr;
};

inline bool validSlot(int32_t slot) { return slot >= 0 && slot < kTraceSlotCount; }
// The slot of a number validSlot() accepted.
TTraceSlot& traceSlot(int32_t slot);

std::recursive_mutex& traceLock();
std::recursive_mutex& linLock();

// Load: every slot free, callbacks cleared, events reset.
void resetTraceSlots();

// A backend's trace begins on a slot: `owner` holds it, its number, no stop
// request, the first buffer active and empty, the event reset; `running`
// marks the slot running at once (a backend that waits for its first tick
// leaves it to the tick).
void openTraceSlot(TTraceSlot& slot, int32_t index, const void* owner, bool running = true);

// Whether the trace of `owner` holds the slot: its start was the slot's last
// one and nothing freed the slot since. A slot number a backend remembers may
// meanwhile carry another adapter's trace, which that backend must not end.
inline bool holdsTraceSlot(const TTraceSlot& slot, const void* owner) { return owner && slot.Owner == owner; }

// The trace of `owner` leaves the slot: the slot stops running and has no
// owner. A slot it does not hold is left as it is; false then.
bool leaveTraceSlot(TTraceSlot& slot, const void* owner);

// Trace timers fire once: the tick (or the start) replaces the one that ran.
void rearmTraceTimer(uint32_t& timer, uint32_t intervalMs, TimerProc tick);

// Appends a CAN record to the active buffer; false when the buffer is full.
bool appendCanRecord(TTraceSlot& slot, const TTraceFrameRec& rec);
// Hands the active buffer's CAN records to the slot's callback under
// TraceLock (unless the slot is stopping or empty), then empties it.
void handOverCan(TTraceSlot& slot);

}  // namespace tessbus
