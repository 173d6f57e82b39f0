// Intel HEX firmware files from outside: load into a memory image; an image
// that loads is written out and loaded again.
#include <cstdint>
#include <sstream>
#include <string>

#include "FuzzSupport.h"
#include "moduletool/NewHexFilesComponents.h"

using qdek::moduletool::TByteCollection;
using qdek::moduletool::TNewIntelFile;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string file = fuzzsupport::ScratchFile(".hex");
  std::istringstream stream(std::string(reinterpret_cast<const char*>(data), size));
  TNewIntelFile hex;
  TByteCollection image;
  if (!hex.LoadFromStream(stream, image) || image.Empty()) return 0;
  // Writing walks every address from the first to the last: a fair image is
  // written back, not one spread over the whole address space.
  if (image.MaxAddress() - image.Block(0).StartAddress > (1u << 20)) return 0;
  if (hex.SaveToFile(file, image)) {
    TByteCollection again;
    hex.LoadFromFile(file, again);
  }
  return 0;
}
