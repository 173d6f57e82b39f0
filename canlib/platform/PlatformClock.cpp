/*
 * Supplies time and sleep from the host's services when it offers them and from the Linux
 * monotonic clock otherwise. attachHostServices() chooses the record in gHost, and each function
 * then tests the one member it needs, so a host may lend only some of them.
 */
#include "canlib/platform/PlatformClock.h"

#include <dlfcn.h>
#include <time.h>

#include "canlib/platform/HostServices.h"

namespace tessbus {
namespace {

// Borrowed from the host, which must keep the record alive while the library runs.
const TessbusHostServicesRec* gHost = nullptr;

uint64_t monotonicNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return uint64_t(ts.tv_sec) * 1000000000u + uint64_t(ts.tv_nsec);
}

template <typename Member>
bool hostHas(Member TessbusHostServicesRec::*member) {
  return gHost && gHost->*member;
}

}  // namespace

void attachHostServices() {
  gHost = nullptr;
  void* sym = dlsym(RTLD_DEFAULT, kTessbusHostServicesSymbol);
  if (!sym) return;
  auto proc = reinterpret_cast<TessbusHostServicesProc>(sym);
  const TessbusHostServicesRec* offered = proc();
  // A host built against another record layout is not trusted with our calls.
  if (offered && offered->Size == sizeof(TessbusHostServicesRec)) gHost = offered;
}

// Wraps to 0 after 2^32 ms, about 49.7 days, so compare ticks by difference.
uint32_t tickMs() {
  if (hostHas(&TessbusHostServicesRec::TickMs)) return gHost->TickMs();
  return uint32_t(monotonicNs() / 1000000u);
}

uint64_t performanceCounter() {
  if (hostHas(&TessbusHostServicesRec::PerformanceCounter) && gHost->PerformanceFrequency)
    return gHost->PerformanceCounter();
  return monotonicNs();
}

uint64_t performanceFrequency() {
  // The same test as in performanceCounter(), so that the count and its rate come from the same
  // source.
  if (hostHas(&TessbusHostServicesRec::PerformanceCounter) && gHost->PerformanceFrequency)
    return gHost->PerformanceFrequency;
  return 1000000000u;
}

void sleepMs(uint32_t ms) {
  if (hostHas(&TessbusHostServicesRec::SleepMs)) {
    gHost->SleepMs(ms);
    return;
  }
  timespec ts{time_t(ms / 1000), long(ms % 1000) * 1000000L};
  // An interrupting signal makes nanosleep write the remaining time back into ts, and the loop
  // sleeps that rest.
  while (nanosleep(&ts, &ts) != 0) {
  }
}

}  // namespace tessbus
