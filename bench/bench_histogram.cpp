// A histogram of a PIN channel of 1 and of 10 million samples: the time
// grows with the samples, the peak memory does not, because the samples are
// read from the channel's file in blocks (once for the range of the stored
// values, once for the statistics and the bins together). The baseline reads
// the file's bytes in large blocks: the least any histogram of them costs.
// Goal: within 5x the baseline.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "BenchDir.h"
#include "BenchPinFile.h"
#include "formats/TPinReader.h"
#include "foundation/CUnitNXUtils.h"
#include "tools/CUnitNXHistogram.h"

namespace {

BenchDir& Dir() {
  static BenchDir dir;
  return dir;
}

// One channel sampled every millisecond with a saw-tooth value.
std::string MakeFile(uint64_t samples) {
  return WriteBenchPinFile(Dir().file("h" + std::to_string(samples) + ".pin"), samples, false,
                           [](uint64_t i) { return double(i % 1000) * 0.1; });
}

// Peak resident memory since the last reset, in MiB.
void ResetPeak() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
}
double PeakMiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  return 0;
}
double CurrentMiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  return 0;
}

void BM_Histogram(benchmark::State& state) {
  nxUtils.SetTempFolder(Dir().path());
  const uint64_t samples = uint64_t(state.range(0));
  TPinReader reader;
  TPinRoot* root = reader.OpenFile(MakeFile(samples));
  if (!root) return state.SkipWithError("file not readable");
  double growth = 0;
  for (auto _ : state) {
    TnxHistogram histogram;
    const double before = CurrentMiB();
    ResetPeak();
    histogram.ShowPinChannel(root->Channels[0].get());
    growth = std::max(growth, PeakMiB() - before);
    if (histogram.SampleCount != int32_t(samples)) return state.SkipWithError("samples lost");
    benchmark::DoNotOptimize(histogram.BinCounts.data());
  }
  state.counters["peak_growth_MiB"] = growth;
  state.counters["samples/s"] = benchmark::Counter(double(samples), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_Histogram)->Arg(1'000'000)->Arg(10'000'000)->Unit(benchmark::kMillisecond)->Iterations(2);

// Baseline: the file's bytes read in 1 MiB blocks.
void BM_HistogramPlainRead(benchmark::State& state) {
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
BENCHMARK(BM_HistogramPlainRead)->Arg(1'000'000)->Arg(10'000'000)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
