#pragma once
// Seed-to-key of the modules' bootloader (command 128 gives the seed, 129
// takes the key). The bootloader and the tool must agree on it; the modules
// compute the same function.
#include <cstdint>

namespace qdek::moduletool {

inline uint32_t ModuleSecurityKey(uint32_t seed) {
  uint32_t key = seed ^ 0x5144656Bu;  // "QDek"
  key = (key << 7) | (key >> 25);
  return key + 0x0526u;
}

}  // namespace qdek::moduletool
