// Whole recordings from outside: the open sequence (configuration block,
// header tables, data blocks; the indexing pass for unsorted ones, in some
// cases with a tiny memory budget or tiny ranges for its threads), then a
// thinned read of every signal over the whole recording.
#include <unistd.h>

#include <cstdint>
#include <filesystem>

#include "FuzzSupport.h"
#include "foundation/CUnitNXUtils.h"
#include "recording/TYVDReader.h"
#include "recording/TyvdSignalSet.h"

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
  // small recordings go through chunk files, leftovers and early output; and
  // half (another half) with teams of threads taking one or two blocks at a
  // time, so that tab starts and the end of the data fall within and between
  // their ranges.
  if (size % 2) reader.IndexingRecordBudget = 108;
  if (size / 2 % 2) reader.IndexingRangeBlocks = 1 + uint32_t(size / 4 % 2);
  if (reader.OpenFile(file)) {
    auto set = reader.CreateSignalSet();
    set->OnYvdReadData = [](int, int, const TByteDynArray&, double, const uint8_t*) {};
    set->ReadData(100, 0, -1);
  }
  reader.CloseAll();
  return 0;
}
