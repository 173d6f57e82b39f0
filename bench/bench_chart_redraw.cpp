// Redraw of 8 series of 10 million samples each into a 1,600-pixel-wide image.
// The series hold their samples once; every redraw reduces them to pixel
// columns and rasterises the result, so its cost follows the pixel width.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

#include "platform/ChartEngine.h"
#include "platform/ChartRaster.h"

namespace {

constexpr int kSeries = 8;
constexpr std::size_t kSamples = 10'000'000;
constexpr int kWidth = 1600;
constexpr int kHeight = 800;

struct BigChart {
  TCustomChart chart;
  std::vector<std::unique_ptr<TChartAxis>> axes;
  std::vector<std::unique_ptr<TFastLineSeries>> series;
  std::vector<std::uint32_t> pixels;
  BigChart() {
    chart.SetSize(kWidth, kHeight);
    for (int s = 0; s < kSeries; ++s) {
      auto axis = std::make_unique<TChartAxis>(&chart, false, true);
      axis->PositionPercent = 4 * s + 10;
      axis->SetMinMax(-1.5, 1.5);
      auto line = std::make_unique<TFastLineSeries>(&chart);
      line->VertAxis = axis.get();
      line->Pen.Color = 0x000080 << (s % 3);
      line->Values().Reserve(kSamples);
      // 1 kHz for 10,000 s: a slow sine with some fast ripple per series.
      for (std::size_t i = 0; i < kSamples; ++i) {
        const double t = i * 0.001;
        line->AddXY(t, std::sin(t * (0.01 + s * 0.003)) + 0.2 * std::sin(t * 7.0 + s));
      }
      chart.AddSeries(line.get());
      axes.push_back(std::move(axis));
      series.push_back(std::move(line));
    }
    pixels.resize(static_cast<std::size_t>(kWidth) * kHeight);
  }
};

BigChart& Chart() {
  static BigChart chart;
  return chart;
}

void Redraw(benchmark::State& state, double t0, double t1) {
  BigChart& c = Chart();
  c.chart.BottomAxis().SetMinMax(t0, t1);
  for (auto _ : state) {
    TChartRaster raster(c.pixels.data(), kWidth, kHeight, kWidth);
    c.chart.Draw(raster);
    benchmark::DoNotOptimize(c.pixels.data());
  }
  state.counters["samples_in_window"] =
      static_cast<double>(c.series[0]->Values().UpperBound(t1) - c.series[0]->Values().LowerBound(t0)) * kSeries;
}

// The whole recording in view: 80 million samples behind 1,600 columns.
void BM_RedrawWholeRecording(benchmark::State& state) { Redraw(state, 0, kSamples * 0.001); }
// A zoomed window in the middle.
void BM_RedrawZoomedWindow(benchmark::State& state) { Redraw(state, 4000, 4100); }
// Fewer samples than pixels: every sample drawn.
void BM_RedrawSparseWindow(benchmark::State& state) { Redraw(state, 5000, 5000.8); }

BENCHMARK(BM_RedrawWholeRecording)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RedrawZoomedWindow)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RedrawSparseWindow)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
