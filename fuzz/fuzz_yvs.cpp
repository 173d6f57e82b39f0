// The logger configuration block. The block carries a sum check that random
// bytes would almost never pass, so the harness puts the right sum in place:
// the grammar behind the check is what is fuzzed.
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "recording/CYVSFunctions.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool once = (fuzzsupport::QuietDialogs(), true);
  (void)once;
  std::string block(reinterpret_cast<const char*>(data), size);
  if (size >= 3) {
    // Lengths are big-endian, 32-bit after identification byte 0x0B, else 16-bit.
    size_t length = data[0] == 0x0B && size >= 5
                        ? (size_t(data[1]) << 24 | size_t(data[2]) << 16 | size_t(data[3]) << 8 | size_t(data[4]))
                        : (size_t(data[1]) << 8 | size_t(data[2]));
    if (length >= 5 && length <= size) {
      uint32_t sum = TYVSFunctions::BlockChecksum(data, length - 4);
      for (int i = 0; i < 4; ++i) block[length - 4 + i] = char(sum >> (24 - 8 * i));
    }
  }
  TYVSFunctions parser;
  Ttarget_vehicle_struct structure;
  parser.Parse(structure, block);
  return 0;
}
