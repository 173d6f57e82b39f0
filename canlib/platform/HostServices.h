#pragma once
// Services a host process may lend libtessbus.so in place of the library's own.
//
// The library exports nothing but its C interface, so it looks for the host's
// offer instead: a function named "TessbusHostServices" visible in the global
// symbol scope of the process (an executable built with exported symbols, or a
// shared library it links). The program lends its Qt message box this way; the
// simulated CAN world lends its clock so that tests run in simulated time.
// Every member may be null: the library then uses its own service.
#include <cstdint>

extern "C" {

struct TessbusHostServicesRec {
  uint32_t Size;                         // sizeof(TessbusHostServicesRec) as the host knows it
  uint32_t (*TickMs)(void);              // millisecond tick count
  uint64_t (*PerformanceCounter)(void);  // high-resolution counter
  uint64_t PerformanceFrequency;         // counts per second
  void (*SleepMs)(uint32_t ms);          // blocks the calling thread
  // An owner-less box with one OK button; icon: kTessbusBoxPlain or kTessbusBoxWarning.
  void (*MessageBox)(const char* text, const char* caption, uint32_t icon);
};

typedef const TessbusHostServicesRec* (*TessbusHostServicesProc)(void);
}

constexpr const char* kTessbusHostServicesSymbol = "TessbusHostServices";

// The icon of a box: none, or the warning sign.
constexpr uint32_t kTessbusBoxPlain = 0;
constexpr uint32_t kTessbusBoxWarning = 1;
