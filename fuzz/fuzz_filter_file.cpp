// Filter files from outside: the first byte picks LAB or CFF, the rest is the
// file; the names read are written back and read again.
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "tools/FilterFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  fuzzsupport::QuietDialogs();
  static const std::string lab = fuzzsupport::ScratchFile(".lab");
  static const std::string cff = fuzzsupport::ScratchFile(".cff");
  const std::string& file = (data[0] & 1) ? cff : lab;
  if (!fuzzsupport::WriteScratch(file, data + 1, size - 1)) return 0;
  std::vector<std::string> names;
  if (LoadFilterFile(file, names) && WriteFilterFile(file, names)) {
    std::vector<std::string> again;
    LoadFilterFile(file, again);
  }
  return 0;
}
