// Window reads of a PIN file cost the same on a 1 GB file as on a 10 MB one:
// a window is found by binary search and read from about ten records before
// it to ten after it.
#include <benchmark/benchmark.h>

#include "BenchDir.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "PinFixture.h"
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
  const std::string path = Folder().file(std::to_string(bytes) + ".pin");
  const uint64_t samples = bytes / kRecord;
  if (std::filesystem::exists(path)) return path;
  fixtures::PinFileSpec spec;
  fixtures::PinChannelSpec c;
  c.name = "Signal";
  c.rawSize = 0;
  c.sampleCount = int64_t(samples);
  c.lastTime = uint32_t(samples - 1);
  spec.channels.push_back(c);
  const std::vector<uint8_t> head = fixtures::BuildPinFile(spec);
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(head.data()), std::streamsize(head.size()));
  std::vector<uint8_t> block(kRecord * 65536);
  for (uint64_t i = 0; i < samples;) {
    const uint64_t n = std::min<uint64_t>(65536, samples - i);
    for (uint64_t k = 0; k < n; ++k) {
      const uint32_t t = uint32_t(i + k);
      const double v = double((i + k) % 1000);
      std::memcpy(&block[k * kRecord], &t, 4);
      std::memcpy(&block[k * kRecord + 4], &v, 8);
    }
    out.write(reinterpret_cast<const char*>(block.data()), std::streamsize(n * kRecord));
    i += n;
  }
  return path;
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
BENCHMARK(BM_PinWindowRead)->Arg(10)->Arg(1024)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
