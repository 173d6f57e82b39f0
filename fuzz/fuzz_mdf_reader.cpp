// The MDF 3 reader over arbitrary bytes: open, then read every channel.
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "formats/MdfSignalSet.h"
#include "formats/TamrixMDF.h"
#include "foundation/CUnitNXUtils.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Static, so the path is registered for removal once per process; each input then truncates and
  // rewrites the same file.
  static const std::string path = fuzzsupport::ScratchFile(".mdf");
  if (!fuzzsupport::WriteScratch(path, data, size)) return 0;
  nxUtils.EnableMessages(false);
  TMDFReader reader;
  if (reader.OpenFile(path)) {
    // The set is destroyed when this block ends, before the reader that its channels came from.
    auto set = reader.CreateSignalSet();
    for (TmdfCN* c : reader.GetFile(0)->channels) set->Add(c);
    set->SetBufferSize(64);
    set->ReadData(-1, 0, 64);
    set->ReadData(16, 0, 10);
  }
  return 0;
}
