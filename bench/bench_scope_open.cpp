// Opening an MDF file of many channels in the scope grows with the file: a
// channel costs the same whether the file holds 500 of them or 5,000. Files
// of one data group per channel (one record, a time channel and one 16-bit
// value each), opened the way the windows open them and then shown: the
// frame's open (TnxScope::OpenFile) or the Measurement page's (LoadScopeData,
// which empties the scope first), the chart painted whenever the open lets
// pending events run and once after it, and the item grid filled as the
// frame fills it. Counter us_per_channel: microseconds of one channel's share.
//
// Arguments: channels (data groups), road (0 the frame's open, 1 the
// Measurement page's).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "BenchMdfChannels.h"
#include "formats/TPinReader.h"
#include "formats/TamrixCS.h"
#include "formats/TamrixMDF.h"
#include "moduletool/ScopeData.h"
#include "platform/ChartRaster.h"
#include "recording/TYVDReader.h"
#include "viewer/TnxScope.h"

namespace {

constexpr int kWidth = 1200, kHeight = 500;

BenchDir& Folder() {
  static BenchDir dir;
  return dir;
}

std::string MakeFile(int groups) { return MdfOfChannels(Folder(), groups); }

// A scope as a window holds it: a chart of the window's size that is painted
// on a pixel buffer whenever the events pending during a read are run.
struct ShownScope {
  TMDFReader mdf;
  TYVDReader yvd;
  TCCSReader ccs;
  TPinReader pin;
  TMorlenRedChart chart;
  std::vector<uint32_t> pixels = std::vector<uint32_t>(size_t(kWidth) * kHeight);
  TChartRaster raster{pixels.data(), kWidth, kHeight, kWidth};
  std::unique_ptr<TnxScope> scope;
  int paints = 0;

  ShownScope() {
    chart.SetSize(kWidth, kHeight);
    scope = std::make_unique<TnxScope>(chart, TnxScopeReaders{&mdf, &yvd, &ccs, &pin});
    scope->OnProcessMessages = [this] { PaintIfAsked(); };
  }
  ~ShownScope() { scope.reset(); }
  void PaintIfAsked() {
    if (!chart.NeedsRepaint()) return;
    chart.SafeDraw(raster);
    ++paints;
  }
  // What the frame does when the scope changed: the grid's rows, each with
  // its item's data, the files, the axis margin, the selection, the actions,
  // then the chart's paint.
  size_t ShowChanges() {
    const std::vector<TScopeGridRow>& rows = scope->FillItemGrid();
    size_t found = 0;
    for (const TScopeGridRow& row : rows) found += scope->FindItemData(row.Item) != nullptr;
    benchmark::DoNotOptimize(scope->FilesRows());
    chart.LeftMargin = scope->AxisMargin([this](const std::string& text) { return chart.TextWidth(text); });
    scope->ApplyGridSelection(1);
    benchmark::DoNotOptimize(scope->ActionInputs());
    chart.Invalidate();
    PaintIfAsked();
    return found;
  }
};

void BM_ScopeOpen(benchmark::State& state) {
  const int channels = int(state.range(0));
  const bool page = state.range(1) == 1;
  const std::string path = MakeFile(channels);
  if (path.empty()) {
    state.SkipWithError("the file cannot be written");
    return;
  }
  int paints = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto shown = std::make_unique<ShownScope>();
    state.ResumeTiming();
    std::string error;
    const bool ok =
        page ? qdek::moduletool::LoadScopeData(*shown->scope, path, error) : shown->scope->OpenFile(path, error);
    if (!ok || shown->ShowChanges() != size_t(channels)) {
      state.SkipWithError(("open failed: " + error).c_str());
      return;
    }
    paints = shown->paints;
    // Closing the scope is not part of the open.
    state.PauseTiming();
    shown.reset();
    state.ResumeTiming();
  }
  state.counters["paints"] = paints;
  // Microseconds of one channel's share of an open.
  state.counters["us_per_channel"] = benchmark::Counter(double(state.iterations()) * channels / 1e6,
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ScopeOpen)
    ->ArgNames({"channels", "road"})
    ->Args({500, 0})
    ->Args({5000, 0})
    ->Args({500, 1})
    ->Args({5000, 1})
    ->Repetitions(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
