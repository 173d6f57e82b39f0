#pragma once
// Clocks and sleeps of the library: a millisecond tick, a performance counter,
// and the pause that polling loops take when the driver has nothing for them.
#include <cstdint>

namespace tessbus {

// Looks for the host's services once; called at load.
void attachHostServices();

uint32_t tickMs();
uint64_t performanceCounter();
uint64_t performanceFrequency();
void sleepMs(uint32_t ms);

// Milliseconds on the performance counter.
inline uint64_t counterMs() { return performanceCounter() * 1000 / performanceFrequency(); }

// A polling loop found nothing: give the driver a millisecond instead of
// spinning on the host's thread.
inline void idlePoll() { sleepMs(1); }

}  // namespace tessbus
