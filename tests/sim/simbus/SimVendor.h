#pragma once
// Helpers every simulated vendor library shares: argument texts for the call
// log, and the entry of a call (logged, then the injected result if any).
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "SimWorld.h"

#define SIM_EXPORT extern "C" __attribute__((visibility("default")))

namespace simbus {

inline std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
inline std::string format(const char* fmt, ...) {
  char buf[1024];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  return buf;
}

inline std::string hexBytes(const void* p, unsigned n) {
  std::string s = "[";
  const uint8_t* b = static_cast<const uint8_t*>(p);
  for (unsigned i = 0; i < n && i < 64; ++i) s += format(i ? " %02X" : "%02X", b ? b[i] : 0);
  return s + "]";
}

// Logs the call; returns the injected result if the test asked for one.
inline std::optional<int> enterCall(const char* library, const char* function, const std::string& args) {
  world().logCall(library, function, args);
  return world().injectedResult(library, function);
}

}  // namespace simbus
