// CCS containers from outside: load the XML, resolve nothing, close.
#include <cstdint>

#include "FuzzSupport.h"
#include "formats/TamrixCS.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool once = (fuzzsupport::QuietDialogs(), true);
  (void)once;
  static const std::string file = fuzzsupport::ScratchFile(".ccs");
  if (!fuzzsupport::WriteScratch(file, data, size)) return 0;
  TCCSReader reader;
  reader.LoadFromFile(file);
  return 0;
}
