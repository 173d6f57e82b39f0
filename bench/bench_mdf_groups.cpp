// Opening an MDF 3 file of many data groups grows with the file: each group
// costs the same whether the file holds 1,000 of them or 20,000. Files of
// one record per group, a time channel and one value each, in both layouts
// (each data group beside its descriptions, or every data group block first).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>

#include "BenchDir.h"
#include "MdfFixture.h"
#include "formats/TamrixMDF.h"

namespace {

BenchDir& Folder() {
  static BenchDir dir;
  return dir;
}

std::string MakeFile(int groups, bool dataGroupsFirst) {
  const std::string path =
      Folder().file("groups" + std::to_string(groups) + (dataGroupsFirst ? "-first" : "") + ".mdf");
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    std::fclose(f);
    return path;
  }
  mdffix::File file;
  file.dataGroupsFirst = dataGroupsFirst;
  for (int g = 0; g < groups; ++g) {
    auto dg = mdffix::TimedGroup(
        0.01, 1, {mdffix::Ch("v" + std::to_string(g), 0, 64, 16)}, 10,
        [g](uint32_t, std::vector<uint8_t>& record) { mdffix::PutBits(record, 64, 16, uint64_t(g) & 0xFFFF); });
    file.groups.push_back(std::move(dg));
  }
  if (!mdffix::WriteFile(file, path)) return {};
  return path;
}

// range(0): data groups; range(1): 1 when every data group block comes first.
void BM_OpenGroups(benchmark::State& state) {
  const int groups = int(state.range(0));
  const std::string path = MakeFile(groups, state.range(1) != 0);
  if (path.empty()) {
    state.SkipWithError("the file cannot be written");
    return;
  }
  for (auto _ : state) {
    auto reader = std::make_unique<TMDFReader>();
    if (!reader->OpenFile(path) || reader->GetFile(0)->dataGroups.size() != size_t(groups)) {
      state.SkipWithError("open failed");
      return;
    }
    benchmark::DoNotOptimize(reader->GetFile(0)->channels.size());
    // The open is measured; closing the file is not part of it.
    state.PauseTiming();
    reader.reset();
    state.ResumeTiming();
  }
  // Microseconds of one group's share of an open.
  state.counters["us_per_group"] = benchmark::Counter(double(state.iterations()) * groups / 1e6,
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_OpenGroups)
    ->ArgNames({"groups", "first"})
    ->Args({1000, 0})
    ->Args({20000, 0})
    ->Args({1000, 1})
    ->Args({20000, 1})
    ->Repetitions(5)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
