// 10 million 16-byte records written and read through the buffered file layer,
// against the same bytes through plain stdio. The layer should stay within
// 1.5 times the plain time.
#include <benchmark/benchmark.h>

#include "BenchDir.h"

#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "foundation/CUnitNXFileManipulator.h"
#include "foundation/CacheRecords.h"

namespace {

// One pass moves 160,000,000 bytes at 16 bytes a record; the layer and stdio share this count, so
// their times compare directly.
constexpr int64_t kRecords = 10'000'000;

// The files go with this folder at exit, also when the run is interrupted.
BenchDir& Folder() {
  // Built on first use and removed at normal exit. An abort() skips that removal, and the folder
  // then stays until a later benchmark finds its process gone.
  static BenchDir folder;
  return folder;
}

std::string benchFile(const char* name) { return Folder().file(name); }

// Depends on i alone, so both writers produce the same records: record 12,345 holds 12.345 and
// 345.
TPointCacheRecord recordAt(int64_t i) { return {i * 0.001, static_cast<double>(i % 1000)}; }

void writeCache(const std::string& file) {
  TnxCacheFileProcessor p;
  if (!p.CreateFile(file)) std::abort();
  for (int64_t i = 0; i < kRecords; ++i) {
    TPointCacheRecord r = recordAt(i);
    p.Write(&r, sizeof r);
  }
  // Closing belongs to the timed work, and a failed close ends the run instead of yielding a time.
  if (!p.Close()) std::abort();
}

void writePlain(const std::string& file) {
  FILE* f = std::fopen(file.c_str(), "wb");
  if (!f) std::abort();
  for (int64_t i = 0; i < kRecords; ++i) {
    TPointCacheRecord r = recordAt(i);
    std::fwrite(&r, sizeof r, 1, f);
  }
  // fclose writes out what stdio still buffers, so a late write error shows here and its cost is
  // counted.
  if (std::fclose(f) != 0) std::abort();
}

void BM_WriteCacheFileProcessor(benchmark::State& state) {
  const std::string file = benchFile("cache-w");
  for (auto _ : state) writeCache(file);
  std::remove(file.c_str());
  // The 16 is the record size written out; it has to follow any change of TPointCacheRecord, or
  // the reported rate is wrong.
  state.SetBytesProcessed(state.iterations() * kRecords * 16);
}

void BM_WritePlainStdio(benchmark::State& state) {
  const std::string file = benchFile("plain-w");
  for (auto _ : state) writePlain(file);
  std::remove(file.c_str());
  state.SetBytesProcessed(state.iterations() * kRecords * 16);
}

void BM_ReadCacheFileProcessor(benchmark::State& state) {
  const std::string file = benchFile("cache-r");
  // Written once, outside the timed loop, and by stdio as in the plain read benchmark, so both
  // readers get identical bytes.
  writePlain(file);
  double sum = 0;
  for (auto _ : state) {
    TnxCacheFileProcessor p;
    if (!p.OpenForReading(file)) std::abort();
    TPointCacheRecord r;
    while (p.Read(&r, sizeof r) == sizeof r) sum += r.Value;
    p.Close();
  }
  benchmark::DoNotOptimize(sum);
  std::remove(file.c_str());
  state.SetBytesProcessed(state.iterations() * kRecords * 16);
}

void BM_ReadPlainStdio(benchmark::State& state) {
  const std::string file = benchFile("plain-r");
  writePlain(file);
  double sum = 0;
  for (auto _ : state) {
    FILE* f = std::fopen(file.c_str(), "rb");
    if (!f) std::abort();
    TPointCacheRecord r;
    while (std::fread(&r, sizeof r, 1, f) == 1) sum += r.Value;
    std::fclose(f);
  }
  // Using the sum keeps the compiler from dropping the additions in the read loop.
  benchmark::DoNotOptimize(sum);
  std::remove(file.c_str());
  state.SetBytesProcessed(state.iterations() * kRecords * 16);
}

}  // namespace

// A fixed count of 5 gives all four benchmarks the same work, 800 MB each.
BENCHMARK(BM_WriteCacheFileProcessor)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_WritePlainStdio)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ReadCacheFileProcessor)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ReadPlainStdio)->Unit(benchmark::kMillisecond)->Iterations(5);

BENCHMARK_MAIN();
