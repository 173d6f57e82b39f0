// A PIN channel read from its first sample to its last, against its floor:
// reading the same file's bytes in large blocks, as a copy would. The channel
// stores its value and 8 raw bytes per sample (20-byte records).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "BenchDir.h"
#include "PinFixture.h"
#include "formats/TPinReader.h"

namespace {

constexpr uint32_t kRecord = 20;  // time, value, 8 raw bytes

BenchDir& Dir() {
  static BenchDir dir;
  return dir;
}

// One channel sampled every millisecond with a saw-tooth value.
std::string MakeFile(uint64_t samples) {
  const std::string path = Dir().file("s" + std::to_string(samples) + ".pin");
  if (std::filesystem::exists(path)) return path;
  fixtures::PinFileSpec spec;
  fixtures::PinChannelSpec c;
  c.name = "Signal";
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
      const double v = double((i + k) % 1000) * 0.1;
      std::memcpy(&block[k * kRecord], &t, 4);
      std::memcpy(&block[k * kRecord + 4], &v, 8);
      std::memcpy(&block[k * kRecord + 12], &v, 8);
    }
    out.write(reinterpret_cast<const char*>(block.data()), std::streamsize(n * kRecord));
    i += n;
  }
  return path;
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
