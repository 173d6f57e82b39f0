/*
 * Keeps the trace slots in static storage and moves CAN records through them to the host's
 * callback. openTraceSlot gives a slot to a backend with its first buffer empty, appendCanRecord
 * fills the active buffer, and handOverCan passes it on and empties it. The owner pointer decides
 * who may end a trace through leaveTraceSlot, so a backend cannot end one that has since taken
 * over its slot number.
 */
#include "canlib/TraceSlots.h"

#include <utility>

namespace tessbus {
namespace {

// Static, as the host expects of a library with no allocation per frame:
// about 15 MB of zero pages that the system maps only when touched.
TTraceSlot gSlots[kTraceSlotCount];

}  // namespace

TTraceSlot& traceSlot(int32_t slot) { return gSlots[slot]; }

std::recursive_mutex& traceLock() {
  static std::recursive_mutex lock;
  return lock;
}

std::recursive_mutex& linLock() {
  static std::recursive_mutex lock;
  return lock;
}

void resetTraceSlots() {
  for (TTraceSlot& s : gSlots) {
    s.Running = 0;
    s.Index = -1;
    s.Channel = -1;
    s.Event = TraceEvent{};
    s.Callback = nullptr;
    s.BusOffValue = 0;
    s.IdFilter.reset();
    s.Stop = 0;
    s.ActiveBuffer = 0;
    s.Buffers[0].Count = 0;
    s.Buffers[1].Count = 0;
    s.DeviceType = 0;
    s.Interval = 0;
    s.Owner = nullptr;
  }
}

void openTraceSlot(TTraceSlot& slot, int32_t index, const void* owner, bool running) {
  slot.Owner = owner;
  slot.Index = index;
  slot.Stop = 0;
  slot.ActiveBuffer = 0;
  slot.Buffers[0].Count = 0;
  slot.Event.Signalled = false;
  if (running) slot.Running = 1;
}

bool leaveTraceSlot(TTraceSlot& slot, const void* owner) {
  if (!holdsTraceSlot(slot, owner)) return false;
  slot.Running = 0;
  slot.Owner = nullptr;
  return true;
}

void rearmTraceTimer(uint32_t& timer, uint32_t intervalMs, TimerProc tick) {
  killTimer(timer);
  timer = setTimer(intervalMs, std::move(tick));
}

// A full buffer refuses the new record and keeps the older ones until handOverCan empties it.
bool appendCanRecord(TTraceSlot& slot, const TTraceFrameRec& rec) {
  TraceBuffer& b = slot.Buffers[slot.ActiveBuffer & 1];
  if (b.Count >= kCanTraceCapacity) return false;
  b.Can[b.Count] = rec;
  ++b.Count;
  return true;
}

void handOverCan(TTraceSlot& slot) {
  TraceBuffer& b = slot.Buffers[slot.ActiveBuffer & 1];
  if (!slot.Stop && b.Count != 0) {
    std::lock_guard<std::recursive_mutex> guard(traceLock());
    if (slot.Callback) slot.Callback(b.Count, &b.Can[0]);
  }
  // Emptied even when nothing was handed over: records collected while the slot is stopping or has
  // no callback are dropped, not kept for later.
  b.Count = 0;
}

}  // namespace tessbus
