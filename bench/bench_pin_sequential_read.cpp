// A PIN channel read from its first sample to its last, against its floor:
// reading the same file's bytes in large blocks, as a copy would. The channel
// stores its value and 8 raw bytes per sample (20-byte records).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "BenchDir.h"
#include "BenchPinFile.h"
#include "formats/TPinReader.h"

namespace {

BenchDir& Dir() {
  static BenchDir dir;
  return dir;
}

// One channel sampled every millisecond with a saw-tooth value.
std::string MakeFile(uint64_t samples) {
  return WriteBenchPinFile(Dir().file("s" + std::to_string(samples) + ".pin"), samples, true,
                           [](uint64_t i) { return double(i % 1000) * 0.1; });
}

// The samples a block at a time, as the commands and tools that walk a whole
// channel read them.
void BM_PinSequentialRead(benchmark::State& state) {
  const uint64_t samples = uint64_t(state.range(0));
  TPinReader reader;
  TPinRoot* root = reader.OpenFile(MakeFile(samples));
  if (!root) return state.SkipWithError("file not readable");
  TPinChannel& channel = *root->Channels[0];
  std::vector<double> times(4096), values(4096);
  for (auto _ : state) {
    channel.SeekSample(0);
    uint64_t n = 0;
    for (int32_t got; (got = channel.ReadNextSamples(times.data(), values.data(), 4096)) > 0; n += uint64_t(got)) {
      benchmark::DoNotOptimize(times.data());
      benchmark::DoNotOptimize(values.data());
      benchmark::ClobberMemory();
    }
    if (n != samples) return state.SkipWithError("samples lost");
  }
  state.counters["samples/s"] = benchmark::Counter(double(samples), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_PinSequentialRead)->Arg(1'000'001)->Arg(10'000'000)->Unit(benchmark::kMillisecond);

// One sample per call, as a point reader walking several signals reads them.
void BM_PinSequentialRead_PerSample(benchmark::State& state) {
  const uint64_t samples = uint64_t(state.range(0));
  TPinReader reader;
  TPinRoot* root = reader.OpenFile(MakeFile(samples));
  if (!root) return state.SkipWithError("file not readable");
  TPinChannel& channel = *root->Channels[0];
  for (auto _ : state) {
    channel.SeekSample(0);
    double t = 0, v = 0, sum = 0;
    uint64_t n = 0;
    while (channel.ReadNextSample(t, v)) {
      sum += v;
      ++n;
    }
    if (n != samples) return state.SkipWithError("samples lost");
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_PinSequentialRead_PerSample)->Arg(1'000'001)->Arg(10'000'000)->Unit(benchmark::kMillisecond);

// The floor: the file's bytes read in 1 MiB blocks.
void BM_PinSequentialRead_PlainRead(benchmark::State& state) {
  const std::string path = MakeFile(uint64_t(state.range(0)));
  std::vector<char> block(1 << 20);
  for (auto _ : state) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) return state.SkipWithError("file not readable");
    uint64_t total = 0;
    for (ssize_t got; (got = ::read(fd, block.data(), block.size())) > 0;) total += uint64_t(got);
    ::close(fd);
    benchmark::DoNotOptimize(total);
  }
}
BENCHMARK(BM_PinSequentialRead_PlainRead)->Arg(1'000'001)->Arg(10'000'000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
