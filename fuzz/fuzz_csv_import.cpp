// Comma-separated text from outside: import it into new output pins.
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "tools/CsvFile.h"
#include "tools/ImportPinTarget.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzsupport::QuietDialogs();
  static const std::string file = fuzzsupport::ScratchFile(".csv");
  if (!fuzzsupport::WriteScratch(file, data, size)) return 0;
  TImportPinList pins;
  std::string conversionError;
  ImportCsvFile(file, pins, conversionError);
  return 0;
}
