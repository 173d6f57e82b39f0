// Whole recordings from outside: the open sequence (configuration block,
// header tables, data blocks; the indexing pass for unsorted ones, in half
// the cases with a tiny memory budget), then a thinned read of every signal
// over the whole recording.
#include <unistd.h>

#include <cstdint>
#include <filesystem>

#include "CUnitNXUtils.h"
#include "FuzzSupport.h"
#include "TYVDReader.h"
#include "TyvdSignalSet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string folder = [] {
    fuzzsupport::QuietDialogs();
    std::string f = fuzzsupport::ScratchFile("-yvd");
    std::filesystem::create_directories(f + "/temp");
    std::filesystem::create_directories(f + "/index");
    nxUtils.SetTempFolder(f + "/temp");
    return f;
  }();
  // Working copies (beside the file and in the temp folder) and index files
  // are reused by name and age: start each input clean.
  std::error_code ec;
  std::filesystem::remove(folder + "/input.ydf", ec);
  for (const char* sub : {"/temp", "/index"}) {
    for (const auto& e : std::filesystem::directory_iterator(folder + sub, ec)) std::filesystem::remove_all(e, ec);
  }
  const std::string file = folder + "/input.yvd";
  if (!fuzzsupport::WriteScratch(file, data, size)) return 0;

  TYVDReader reader;
  reader.SetIndexFolder(folder + "/index");
  // Half the inputs are indexed with a budget of three blocks, so that even
  // small recordings go through chunk files, leftovers and early output.
  if (size % 2) reader.IndexingRecordBudget = 108;
  if (reader.OpenFile(file)) {
    auto set = reader.CreateSignalSet();
    set->OnYvdReadData = [](int, int, const TByteDynArray&, double, const uint8_t*) {};
    set->ReadData(100, -1, 0);
  }
  reader.CloseAll();
  return 0;
}
