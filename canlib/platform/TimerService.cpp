/*
 * Keeps periodic timers in one process-wide table and runs those that are due when the host calls
 * runDueTimers(). A mutex guards the table but is released around each procedure, so a procedure
 * may set or kill timers, its own included. A pass number marks which timers have had their turn
 * in the current call.
 */
#include "canlib/platform/TimerService.h"

#include <algorithm>
#include <climits>
#include <map>
#include <memory>
#include <mutex>

#include "canlib/platform/PlatformClock.h"

namespace tessbus {
namespace {

struct Timer {
  uint32_t intervalMs = 0;
  uint32_t dueMs = 0;
  uint64_t pass = 0;  // the runDueTimers pass that last ran or created it
  std::shared_ptr<TimerProc> proc;
};

struct Service {
  std::mutex lock;
  std::map<uint32_t, Timer> timers;
  uint32_t nextId = 1;
  uint64_t pass = 0;
};

Service& service() {
  static Service s;
  return s;
}

// Tick arithmetic that survives the 49-day wrap of the millisecond count.
bool isDue(uint32_t due, uint32_t now) { return int32_t(now - due) >= 0; }

}  // namespace

uint32_t setTimer(uint32_t intervalMs, TimerProc proc) {
  Service& s = service();
  std::lock_guard<std::mutex> guard(s.lock);
  uint32_t id = s.nextId++;
  // The counter has wrapped: 0 is skipped because callers use it for no timer.
  if (id == 0) id = s.nextId++;
  Timer t;
  t.intervalMs = intervalMs ? intervalMs : 1;
  t.dueMs = tickMs() + t.intervalMs;
  // A timer created by a procedure carries the current pass and therefore waits for a later one.
  t.pass = s.pass;
  t.proc = std::make_shared<TimerProc>(std::move(proc));
  s.timers[id] = std::move(t);
  return id;
}

void killTimer(uint32_t id) {
  Service& s = service();
  std::lock_guard<std::mutex> guard(s.lock);
  s.timers.erase(id);
}

void killAllTimers() {
  Service& s = service();
  std::lock_guard<std::mutex> guard(s.lock);
  s.timers.clear();
}

bool timerExists(uint32_t id) {
  Service& s = service();
  std::lock_guard<std::mutex> guard(s.lock);
  return s.timers.count(id) != 0;
}

int32_t runDueTimers() {
  Service& s = service();
  uint64_t pass;
  {
    std::lock_guard<std::mutex> guard(s.lock);
    pass = ++s.pass;
  }
  for (;;) {
    // The shared pointer keeps the procedure alive while it runs, even if it kills its own timer.
    std::shared_ptr<TimerProc> proc;
    {
      std::lock_guard<std::mutex> guard(s.lock);
      uint32_t now = tickMs();
      // The search starts again from the beginning after each procedure, since that procedure may
      // have changed the map and invalidated an iterator.
      for (auto& [id, t] : s.timers) {
        if (t.pass == pass || !isDue(t.dueMs, now)) continue;
        t.pass = pass;
        // Counted from now, not from the old due time, so periods missed by a late host are not
        // made up.
        t.dueMs = now + t.intervalMs;
        proc = t.proc;
        break;
      }
    }
    if (!proc) break;
    (*proc)();
  }
  std::lock_guard<std::mutex> guard(s.lock);
  if (s.timers.empty()) return -1;
  uint32_t now = tickMs();
  int32_t next = INT32_MAX;
  for (auto& [id, t] : s.timers) {
    int32_t left = int32_t(t.dueMs - now);
    // An overdue timer counts as 0, which keeps the result apart from the -1 for no timers.
    next = std::min(next, left < 0 ? 0 : left);
  }
  return next;
}

}  // namespace tessbus
