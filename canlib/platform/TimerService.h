#pragma once
// The system timer service without a window: periodic timers whose procedures
// run on the host's thread. The host calls runDueTimers() from its message
// loop (the program from a short GUI timer, tests in their loop), so a timer
// procedure never runs at the same time as an export called on that thread.
#include <cstdint>
#include <functional>

namespace tessbus {

using TimerProc = std::function<void()>;

// Starts a periodic timer and returns its id (never 0).
uint32_t setTimer(uint32_t intervalMs, TimerProc proc);
// Stops a timer; unknown ids (0 included) are ignored. Safe inside a timer procedure.
void killTimer(uint32_t id);
void killAllTimers();
bool timerExists(uint32_t id);

// Runs each timer that is due once; returns the milliseconds until the next
// timer is due, or -1 when no timer is set.
int32_t runDueTimers();

}  // namespace tessbus
