// MAT files from outside: import every element into new output pins.
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "tools/ImportPinTarget.h"
#include "tools/MatFileImport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzsupport::QuietDialogs();
  static const std::string file = fuzzsupport::ScratchFile(".mat");
  if (!fuzzsupport::WriteScratch(file, data, size)) return 0;
  TImportPinList pins;
  ImportMatFile(file, pins);
  return 0;
}
