// PIN files from outside: open, then read every sample of every channel.
#include <cstdint>

#include "FuzzSupport.h"
#include "formats/TPinReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string file = fuzzsupport::ScratchFile(".pin");
  if (!fuzzsupport::WriteScratch(file, data, size)) return 0;
  TPinReader reader;
  TPinRoot* root = reader.OpenFile(file);
  if (!root) return 0;
  for (auto& channel : root->Channels) {
    if (!channel->OpenDataFile()) continue;
    double time = 0, value = 0;
    // Every channel reads to its end: a fuzzed header may claim billions of
    // samples, and the reader must have cut the count to the records the
    // file holds. Each record takes at least four bytes, so more reads than
    // that are a count the reader let through.
    for (size_t n = 0; !channel->EndOfData() && channel->ReadNextSample(time, value); ++n)
      if (n > size / 4) __builtin_trap();
  }
  reader.CloseFile(root);
  return 0;
}
