// The evaluation times of a calculated signal of a fixed rate over the
// scope's window at 1,600 pixels: one a pixel column, whatever the window's
// length. A 1 ms rate over 24 h and over 1,000 h (the steps of the window
// are never walked one by one: 86 M and 3.6 G of them).
#include <benchmark/benchmark.h>

#include <vector>

#include "viewer/TnxScope.h"

namespace {

void FixedRateTimesOverHours(benchmark::State& state) {
  const double seconds = double(state.range(0)) * 3600;
  std::vector<double> times;
  for (auto _ : state) {
    FixedRateTimes(0, seconds, 1, 1600, times);
    benchmark::DoNotOptimize(times.data());
  }
  state.counters["times"] = double(times.size());
}
BENCHMARK(FixedRateTimesOverHours)->ArgName("hours")->Arg(24)->Arg(1000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
