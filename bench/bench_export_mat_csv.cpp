// 20 signals of up to a million samples each, exported to a MAT file (one
// double matrix per signal) and to CSV, against writing the same number of
// bytes with plain fwrite. The exports stream through fixed buffers: the
// process's peak resident size (counter peak_rss_mb) stays the same whether
// the signals hold 100,000 or 1,000,000 samples.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "BenchDir.h"
#include "formats/CUnitNXPointReader.h"
#include "formats/TyddSignalSet.h"
#include "foundation/CUnitNXFileManipulator.h"
#include "foundation/CUnitNXUtils.h"
#include "platform/Files.h"
#include "tools/CsvFile.h"
#include "tools/MatFileWriter.h"

namespace {

constexpr int kSignals = 20;

double PeakRssMb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return double(usage.ru_maxrss) / 1024.0;
}

double Value(int signal, int64_t i) { return signal * 1000.0 + double(i % 977) * 0.125; }

// The spooled time and value files of an export, as the extraction leaves them.
void SpoolSignals(TyddSignalSet& set, int64_t samples) {
  for (int s = 0; s < kSignals; ++s) {
    TyddRoot* root = set.AddRoot(TyddSourceItem{}, nullptr);
    root->Name = "Signal " + std::to_string(s);
    root->Units = "V";
  }
  set.CreateTempFiles();
  for (int s = 0; s < kSignals; ++s) {
    TyddRoot& root = *set.Roots[size_t(s)];
    for (int64_t i = 0; i < samples; ++i) {
      root.TempFile1->WriteDouble(double(i) * 0.001);
      root.TempFile2->WriteDouble(Value(s, i));
    }
    root.TempFile1->Flush();
    root.TempFile2->Flush();
  }
}

// Point caches (time, value) that the CSV export walks with a point reader.
void WriteCaches(TyddSignalSet& set, const BenchDir& dir, int64_t samples) {
  for (int s = 0; s < kSignals; ++s) {
    const std::string name = dir.file("c" + std::to_string(s) + ".ydd");
    {
      TnxCacheFileProcessor out;
      out.SetCacheSize(yddCacheSize);
      out.CreateFile(name);
      for (int64_t i = 0; i < samples; ++i) {
        const double record[2] = {double(i) * 0.001, Value(s, i)};
        out.Write(record, 16);
      }
      out.Close();
    }
    auto cache = std::make_unique<TnxCacheFileProcessor>();
    cache->SetCacheSize(yddCacheSize);
    cache->OpenForReading(name);
    TyddRoot* root = set.AddRoot(TyddSourceItem{}, std::move(cache));
    root->Name = "Signal " + std::to_string(s);
    root->Units = "V";
  }
}

// Milliseconds fwrite takes for the same number of bytes, through a buffer
// of the exports' size; with `sync` the file also reaches the disk before it
// is closed, as every export's new file does before it replaces the old one.
double FwriteMs(const std::string& path, int64_t bytes, bool sync = false) {
  std::vector<char> block(0x50000, '1');
  const auto start = std::chrono::steady_clock::now();
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return 0;
  for (int64_t left = bytes; left > 0;) {
    const size_t n = size_t(std::min<int64_t>(left, int64_t(block.size())));
    std::fwrite(block.data(), 1, n, f);
    left -= int64_t(n);
  }
  if (sync) {
    std::fflush(f);
    ::fsync(::fileno(f));
  }
  std::fclose(f);
  const auto end = std::chrono::steady_clock::now();
  std::remove(path.c_str());
  return std::chrono::duration<double, std::milli>(end - start).count();
}

void Report(benchmark::State& state, const BenchDir& dir, const std::string& out, double exportMs) {
  const int64_t bytes = GetFileSize64(out);
  state.SetBytesProcessed(int64_t(state.iterations()) * bytes);
  const double fwriteMs = FwriteMs(dir.file("same-bytes.bin"), bytes);
  state.counters["file_mb"] = double(bytes) / 1048576.0;
  state.counters["fwrite_ms"] = fwriteMs;
  state.counters["x_fwrite_time"] = fwriteMs > 0 ? exportMs / fwriteMs : 0;
  const double syncedMs = FwriteMs(dir.file("same-bytes.bin"), bytes, true);
  state.counters["x_fwrite_fsync_time"] = syncedMs > 0 ? exportMs / syncedMs : 0;
  state.counters["peak_rss_mb"] = PeakRssMb();
}

void BM_Mat(benchmark::State& state) {
  BenchDir dir;
  nxUtils.SetTempFolder(dir.path());
  TyddSignalSet set;
  SpoolSignals(set, state.range(0));
  TnxMultiCacheWriter cache;
  TMatFileWriter mat(cache);
  const std::string out = dir.file("out.mat");
  double ms = 0;
  for (auto _ : state) {
    // A new file each time, as the fwrite baseline writes one: an export over
    // an existing file also waits for the disk before it replaces it.
    std::remove(out.c_str());
    const auto start = std::chrono::steady_clock::now();
    if (!mat.ExportMatMatrices(out, set)) state.SkipWithError("MAT export failed");
    ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  }
  Report(state, dir, out, ms / double(state.iterations()));
}

void BM_Csv(benchmark::State& state) {
  BenchDir dir;
  nxUtils.SetTempFolder(dir.path());
  TyddSignalSet set;
  WriteCaches(set, dir, state.range(0));
  TnxMultiCacheWriter cache;
  const std::string out = dir.file("out.csv");
  // A new file each time, as the fwrite baseline writes one: an export over
  // an existing file also waits for the disk before it replaces it.
  const auto timedExport = [&] {
    TnxPointReader reader;
    reader.SetTimeCompare(0);
    std::remove(out.c_str());
    const auto start = std::chrono::steady_clock::now();
    if (WriteCsvFile(out, cache, set, reader, NAN, false, {}, {}) != 1) state.SkipWithError("CSV export failed");
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  };
  // The first export of a process also starts the export threads and
  // faults in the memory they keep for later exports: measured apart.
  const double firstMs = timedExport();
  double ms = 0;
  for (auto _ : state) ms += timedExport();
  Report(state, dir, out, ms / double(state.iterations()));
  state.counters["first_export_ms"] = firstMs;
  state.counters["x_fwrite_time_first"] = firstMs / state.counters["fwrite_ms"];
}

}  // namespace

// The smaller runs first: peak_rss_mb only grows, so equal values mean the
// larger exports needed no more memory.
BENCHMARK(BM_Mat)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_Csv)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_MAIN();
