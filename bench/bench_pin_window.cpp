// Window reads of a PIN file cost the same on a 1 GB file (and a 100 MB one)
// as on a 10 MB one:
// a window is found by binary search and read from about ten records before
// it to ten after it.
#include <benchmark/benchmark.h>

#include "BenchDir.h"
#include "BenchPinFile.h"

#include <cstdio>

#include "formats/TPinReader.h"
#include "formats/TPinSignalSet.h"

namespace {

constexpr uint32_t kRecord = 12;  // time + value, no raw bytes

// The generated files are large: they go with their folder when the program
// ends, also when it is interrupted.
BenchDir& Folder() {
  static BenchDir folder;
  return folder;
}

// One channel sampled every millisecond, written in blocks.
std::string MakeFile(uint64_t bytes) {
  return WriteBenchPinFile(Folder().file(std::to_string(bytes) + ".pin"), bytes / kRecord, false,
                           [](uint64_t i) { return double(i % 1000); });
}

void BM_PinWindowRead(benchmark::State& state) {
  const uint64_t bytes = uint64_t(state.range(0)) << 20;
  const std::string path = MakeFile(bytes);
  TPinReader reader;
  TPinRoot* root = reader.OpenFile(path);
  if (!root) {
    state.SkipWithError("file not readable");
    return;
  }
  auto set = reader.CreateSignalSet();
  set->Add(root->Channels[0].get());
  set->WindowStart = 0;
  uint64_t points = 0;
  set->OnReadWindowPoint = [&](TPinChannel*, int32_t, uint32_t*, double*, uint8_t*) { ++points; };
  const double end = double(bytes / kRecord) / 1000.0;
  double start = 0;
  for (auto _ : state) {
    // A 10 s window at 1000 points, moving through the file.
    set->ReadData(1000, start, start + 10);
    start += 37.3;
    if (start + 10 > end) start = 0;
  }
  state.counters["points/read"] = double(points) / double(state.iterations());
}
BENCHMARK(BM_PinWindowRead)->Arg(10)->Arg(100)->Arg(1024)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
