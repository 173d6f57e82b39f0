// 20 point caches of N samples each (periods of 1, 2 and 3 ms) merged by the
// point reader at a fixed 10 ms rate with interpolation; then the same over 20
// channels of an MDF file. The goal: one forward
// pass over every source (samples read == samples held), memory that does
// not grow with N (resident growth reported for 100,000 and 1,000,000 samples)
// and at least 30 M samples a second. The baseline reads the same caches'
// records through the same file layer without merging them.
#include <benchmark/benchmark.h>

#include <unistd.h>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "BenchDir.h"
#include "MdfFixture.h"
#include "formats/CUnitNXPointReader.h"
#include "formats/MdfBlocks.h"
#include "formats/TamrixMDF.h"
#include "foundation/CUnitNXFileManipulator.h"

namespace {

constexpr int kSignals = 20;

// The generated files, removed at exit and when the run is interrupted.
BenchDir& Folder() {
  static BenchDir folder;
  return folder;
}

std::string benchFile(int signal, int64_t samples) {
  return Folder().file("merge-" + std::to_string(samples) + "-" + std::to_string(signal) + ".ydd");
}

void writeCache(const std::string& file, int signal, int64_t samples) {
  TnxCacheFileProcessor p;
  p.SetCacheSize(0x50000);
  if (!p.CreateFile(file)) std::abort();
  const double period = 0.001 * (1 + signal % 3);
  for (int64_t i = 0; i < samples; ++i) {
    const double record[2] = {double(i) * period, std::sin(double(i) * 0.01 + signal)};
    p.Write(record, sizeof record);
  }
  if (!p.Close()) std::abort();
}

long residentKb() {
  std::ifstream statm("/proc/self/statm");
  long size = 0, resident = 0;
  statm >> size >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// Starts the reader and merges every row: rows, samples read from the items
// (1 each after the first two samples of a fixed-rate merge) and the growth
// of resident memory while merging.
void ReadAllRows(TnxPointReader& reader, int64_t& rows, int64_t& read, long& growth) {
  reader.Start();
  TValueList values;
  double progress = 0;
  const long before = residentKb();
  rows = 0;
  for (bool finished = false; !finished;) {
    finished = reader.NextRow(values, progress);
    benchmark::DoNotOptimize(values.data());
    ++rows;
  }
  growth = residentKb() - before;
  read = 0;
  for (const auto& item : reader.Items) read += item->ReadCount;
}

// Baseline: every record of the same 20 caches read through the same file
// layer, a cache after another, and nothing else done with them.
void BM_ReadCachesBaseline(benchmark::State& state) {
  const int64_t samples = state.range(0);
  std::vector<std::string> files;
  for (int s = 0; s < kSignals; ++s) {
    files.push_back(benchFile(s, samples));
    writeCache(files.back(), s, samples);
  }
  for (auto _ : state) {
    double sum = 0;
    for (const auto& f : files) {
      TnxCacheFileProcessor cache;
      cache.SetCacheSize(0x50000);
      if (!cache.OpenForReading(f)) std::abort();
      double record[2];
      while (cache.Read(record, 16) == 16) sum += record[1];
    }
    benchmark::DoNotOptimize(sum);
  }
  for (const auto& f : files) std::remove(f.c_str());
  state.counters["samples_per_s"] =
      benchmark::Counter(double(samples * kSignals), benchmark::Counter::kIsIterationInvariantRate);
}

BENCHMARK(BM_ReadCachesBaseline)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_MergeFixedRate(benchmark::State& state) {
  const int64_t samples = state.range(0);
  std::vector<std::string> files;
  for (int s = 0; s < kSignals; ++s) {
    files.push_back(benchFile(s, samples));
    writeCache(files.back(), s, samples);
  }
  int64_t rows = 0, read = 0;
  long growth = 0;
  for (auto _ : state) {
    std::vector<std::unique_ptr<TnxCacheFileProcessor>> caches;
    TnxPointReader reader;
    reader.Settings.ChangeRate = reader.Settings.FixedRate = true;
    reader.Settings.RateMs = 10;
    for (const auto& f : files) {
      caches.push_back(std::make_unique<TnxCacheFileProcessor>());
      caches.back()->SetCacheSize(0x50000);
      if (!caches.back()->OpenForReading(f)) std::abort();
      reader.AddItem(caches.back().get());
    }
    ReadAllRows(reader, rows, read, growth);
  }
  for (const auto& f : files) std::remove(f.c_str());
  state.counters["rows"] = double(rows);
  state.counters["samples_read"] = double(read);
  state.counters["samples_held"] = double(samples * kSignals);
  state.counters["rss_growth_kB"] = double(growth);
  state.counters["samples_per_s"] =
      benchmark::Counter(double(samples * kSignals), benchmark::Counter::kIsIterationInvariantRate);
}

BENCHMARK(BM_MergeFixedRate)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->Iterations(1);

// The same merge over 20 channels of one MDF file, in three channel groups of
// N records (periods of 1, 2 and 3 ms): the items on one group share one walk
// over its records, a block of the reader's PointBuffer records at a time.
std::string writeMdf(int64_t samples) {
  mdffix::File file;
  for (int g = 0; g < 3; ++g) {
    mdffix::DataGroup dg;
    mdffix::Group group;
    const int channels = (kSignals - g + 2) / 3;
    group.recordSize = uint16_t(8 + 8 * channels);
    group.recordCount = uint32_t(samples);
    const double period = 0.001 * (1 + g);
    mdffix::Channel time;
    time.name = "time";
    time.type = 1;
    time.dataType = 3;
    time.bits = 64;
    time.rate = period;
    group.channels.push_back(time);
    for (int c = 0; c < channels; ++c) {
      mdffix::Channel ch;
      ch.name = "s" + std::to_string(g + 3 * c);
      ch.dataType = 3;
      ch.startBit = uint16_t(64 + 64 * c);
      ch.bits = 64;
      ch.rate = period;
      group.channels.push_back(ch);
    }
    dg.groups.push_back(group);
    dg.generate = [g, channels, period](uint32_t r, std::vector<uint8_t>& record) {
      mdffix::PutF64(record, 0, r * period);
      for (int c = 0; c < channels; ++c) mdffix::PutF64(record, 8 + 8 * c, std::sin(r * 0.01 + g + 3 * c));
    };
    file.groups.push_back(std::move(dg));
  }
  const std::string name = benchFile(99, samples) + ".dat";
  if (!mdffix::WriteFile(file, name)) std::abort();
  return name;
}

void BM_MergeMdfFixedRate(benchmark::State& state) {
  const int64_t samples = state.range(0);
  const std::string file = writeMdf(samples);
  int64_t rows = 0, read = 0;
  long growth = 0;
  for (auto _ : state) {
    TMDFReader mdf;
    if (!mdf.OpenFile(file)) std::abort();
    TnxPointReader reader;
    reader.Settings.ChangeRate = reader.Settings.FixedRate = true;
    reader.Settings.RateMs = 10;
    for (int s = 0; s < kSignals; ++s) {
      TmdfCN* channel = mdf.GetFile(0)->FindChannel("s" + std::to_string(s));
      if (!channel) std::abort();
      reader.AddItem(channel);
    }
    ReadAllRows(reader, rows, read, growth);
  }
  std::remove(file.c_str());
  state.counters["rows"] = double(rows);
  state.counters["samples_read"] = double(read);
  state.counters["samples_held"] = double(samples * kSignals);
  state.counters["rss_growth_kB"] = double(growth);
  state.counters["samples_per_s"] =
      benchmark::Counter(double(samples * kSignals), benchmark::Counter::kIsIterationInvariantRate);
}

BENCHMARK(BM_MergeMdfFixedRate)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
