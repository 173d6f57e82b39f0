// The MDF 3 reader over arbitrary bytes: open, then read every channel.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "formats/MdfSignalSet.h"
#include "formats/TamrixMDF.h"
#include "foundation/CUnitNXUtils.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = "/tmp/fuzz_mdf_" + std::to_string(getpid()) + ".mdf";
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  nxUtils.EnableMessages(false);
  TMDFReader reader;
  if (reader.OpenFile(path)) {
    auto set = reader.CreateSignalSet();
    for (TmdfCN* c : reader.GetFile(0)->channels) set->Add(c);
    set->SetBufferSize(64);
    set->ReadData(-1, 0, 64);
    set->ReadData(16, 0, 10);
  }
  return 0;
}
