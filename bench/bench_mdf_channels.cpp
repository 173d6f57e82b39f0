// Work on the channels of a large MDF file grows with their count: a
// channel's share of an export, of adding every channel to a signal set and
// of clearing them from the scope is the same at 20,000 channels as at 2,500.
// Files of one data group per channel (one record, a time channel and one
// 16-bit value each), as the field writes files of many signals.
//
// BM_Export: the MDF 3 export of every channel as the converter and the probe
// run it (a signal set of all channels, its joining steps, the writer's
// export). BM_AddChannels: every channel added to a new signal set.
// BM_ThinnedRead: a window read thinned to 1,600 points a group over every
// channel (the read of the lap view and of the MDF reader's users).
// BM_ClearScope: the scope showing the file emptied (road 0: cleared, as the
// Clear command and the next open of the Measurement page do; road 1: every
// item removed, as closing the file or deleting all items does). Counter
// us_per_channel: microseconds of one channel's share.
//
// BM_AddChannels and BM_ClearScope run each timed iteration from emptied
// processor caches (EvictCaches), after an untimed warm-up: the channels of
// a file opened a while ago, as the user adds or clears them, are no longer
// in the cache, and both counts are measured alike. Without it the 2,500
// channels' data stay in the cache from one iteration (or from the untimed
// open) to the next and the 20,000 channels' do not.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "BenchCaches.h"
#include "BenchMdfChannels.h"
#include "formats/MdfSignalSet.h"
#include "formats/MdfWriter.h"
#include "formats/TPinReader.h"
#include "formats/TamrixCS.h"
#include "formats/TamrixMDF.h"
#include "recording/TYVDReader.h"
#include "viewer/TnxScope.h"

namespace {

BenchDir& Folder() {
  static BenchDir dir;
  return dir;
}

std::string MakeFile(int groups) { return MdfOfChannels(Folder(), groups); }

void PerChannel(benchmark::State& state, int channels) {
  state.counters["us_per_channel"] = benchmark::Counter(double(state.iterations()) * channels / 1e6,
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The file of `channels` channels written and opened in `reader`; false,
// the run marked as failed, where that does not work.
bool OpenFile(benchmark::State& state, TMDFReader& reader, int channels) {
  const std::string path = MakeFile(channels);
  if (path.empty() || !reader.OpenFile(path)) {
    state.SkipWithError("the file cannot be written or read");
    return false;
  }
  return true;
}

std::vector<TmdfCN*> DataChannels(TMDFReader& reader) {
  std::vector<TmdfCN*> data;
  for (TmdfCN* c : reader.GetFile(0)->channels)
    if (c->kind == 0) data.push_back(c);
  return data;
}

void BM_Export(benchmark::State& state) {
  const int channels = int(state.range(0));
  TMDFReader reader;
  if (!OpenFile(state, reader, channels)) return;
  const std::vector<TmdfCN*> data = DataChannels(reader);
  const std::string out = Folder().file("export.mdf");
  for (auto _ : state) {
    auto set = reader.CreateSignalSet();
    for (TmdfCN* c : data) set->Add(c);
    set->ResetJoin();
    set->FindDuplicateNames();
    for (TmdfCN* d : set->DuplicateNames)
      if (set->CanJoin(d->name)) {
        set->UpdateJoinedRecordCount(d->name);
        set->AddFilesOfChannel(d->name);
      }
    TMDFWriter writer;
    writer.CacheSize = TMDFWriter::kBulkCacheSize;
    if (!writer.ExportSignalSet(out, *set, std::nan(""), 0)) {
      state.SkipWithError("the export failed");
      return;
    }
  }
  PerChannel(state, channels);
}
BENCHMARK(BM_Export)->ArgNames({"channels"})->Arg(2500)->Arg(20000)->Repetitions(3)->Unit(benchmark::kMillisecond);

void BM_AddChannels(benchmark::State& state) {
  const int channels = int(state.range(0));
  TMDFReader reader;
  if (!OpenFile(state, reader, channels)) return;
  const std::vector<TmdfCN*> data = DataChannels(reader);
  std::unique_ptr<TmdfSignalSet> set;
  for (auto _ : state) {
    // The last run's set freed and the caches emptied, outside the time.
    state.PauseTiming();
    set.reset();
    EvictCaches();
    state.ResumeTiming();
    set = reader.CreateSignalSet();
    for (TmdfCN* c : data) set->Add(c);
    benchmark::DoNotOptimize(set->GetCount());
  }
  PerChannel(state, channels);
}
BENCHMARK(BM_AddChannels)
    ->ArgNames({"channels"})
    ->Arg(2500)
    ->Arg(20000)
    ->MinTime(0.05)
    ->MinWarmUpTime(0.05)
    ->Repetitions(5)
    ->Unit(benchmark::kMillisecond);

// A thinned window read over every channel of the set: its cost grows with
// the groups, not with the groups times the set's channels.
void BM_ThinnedRead(benchmark::State& state) {
  const int channels = int(state.range(0));
  TMDFReader reader;
  if (!OpenFile(state, reader, channels)) return;
  auto set = reader.CreateSignalSet();
  for (TmdfCN* c : DataChannels(reader)) set->Add(c);
  for (auto _ : state) {
    set->ReadData(1600, 0, 1);
    benchmark::DoNotOptimize(set->GetValues(set->GetCount() - 1)->count);
  }
  if (set->GetValues(set->GetCount() - 1)->count < 1) state.SkipWithError("no samples were read");
  PerChannel(state, channels);
}
BENCHMARK(BM_ThinnedRead)->ArgNames({"channels"})->Arg(2500)->Arg(20000)->Repetitions(3)->Unit(benchmark::kMillisecond);

// A scope as a window holds it, with the file open and shown.
struct ShownScope {
  TMDFReader mdf;
  TYVDReader yvd;
  TCCSReader ccs;
  TPinReader pin;
  TMorlenRedChart chart;
  std::unique_ptr<TnxScope> scope;
  ShownScope() {
    chart.SetSize(1200, 500);
    scope = std::make_unique<TnxScope>(chart, TnxScopeReaders{&mdf, &yvd, &ccs, &pin});
  }
  ~ShownScope() { scope.reset(); }
};

void BM_ClearScope(benchmark::State& state) {
  const int channels = int(state.range(0));
  const bool each = state.range(1) == 1;
  const std::string path = MakeFile(channels);
  if (path.empty()) {
    state.SkipWithError("the file cannot be written");
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    auto shown = std::make_unique<ShownScope>();
    std::string error;
    if (!shown->scope->OpenFile(path, error) || shown->scope->FillItemGrid().size() != size_t(channels)) {
      state.SkipWithError(("open failed: " + error).c_str());
      return;
    }
    std::vector<void*> items;
    for (TScopeCustomData* d : shown->scope->AllItemData()) items.push_back(d->Item);
    EvictCaches();
    state.ResumeTiming();
    if (each)
      shown->scope->RemoveItems(items);
    else
      shown->scope->ClearScope();
    if (!shown->scope->FillItemGrid().empty()) {
      state.SkipWithError("items are left");
      return;
    }
    state.PauseTiming();
    shown.reset();
    state.ResumeTiming();
  }
  PerChannel(state, channels);
}
BENCHMARK(BM_ClearScope)
    ->ArgNames({"channels", "road"})
    ->Args({2500, 0})
    ->Args({20000, 0})
    ->Args({2500, 1})
    ->Args({20000, 1})
    ->MinWarmUpTime(0.05)
    ->Repetitions(5)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
