#pragma once
// Interim home of the fixed-width number texts until the foundation's land.
#include <cstdint>
#include <string>

namespace yvd {
inline std::string FastIntToHex(uint64_t v, int n) {
  if (n < 1) return {};
  std::string s(n, '0');
  for (int i = n - 1; i >= 0; --i, v >>= 4) s[i] = "0123456789ABCDEF"[v & 15];
  return s;
}
}  // namespace yvd
