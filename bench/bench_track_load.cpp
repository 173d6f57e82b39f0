// Loading a GPS track into the track overlay with three markers read from
// their racing-track file: projection, headings, layout, the crossings of
// every point's line, the markers' crossings and the laps. Goal: 50,000
// points in under a second. The baseline walks every segment for every
// crossing line (time grows with the square of the points), so it runs on
// smaller tracks only; both give the same crossings (see the tests).
#include <benchmark/benchmark.h>

#include "BenchDir.h"

#include <unistd.h>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <numbers>
#include <string>

#include "viewer/TnxTrackOverlay.h"

namespace {

// The files go with this folder at exit, also when the run is interrupted.
BenchDir& Folder() {
  static BenchDir folder;
  return folder;
}

std::string markerFile() { return Folder().file("track.ytp"); }

// Ten laps of a circle 1 km in radius, 200 ms between samples.
void load(TnxTrackOverlay& overlay, int points, const std::string& file) {
  overlay.RacingTrackFileName = [&](const std::string&, int) { return file; };
  overlay.LayoutTrack(1200, 800);
  overlay.BeginLoad("/bench/track.yvd", 0);
  const int perLap = points / 10;
  const double c = std::cos(48.0 * std::numbers::pi / 180);
  for (int i = 0; i < points; ++i) {
    const double th = 2 * std::numbers::pi * i / perLap;
    overlay.GpsSample(static_cast<uint32_t>(i) * 200, 48.0 + 1000 * std::sin(th) / 6371000.0 * 180 / std::numbers::pi,
                      11.0 + 1000 * std::cos(th) / (6371000.0 * c) * 180 / std::numbers::pi);
  }
  overlay.FinishLoad();
}

void run(benchmark::State& state, bool indexed) {
  const int points = static_cast<int>(state.range(0));
  const std::string file = markerFile();
  for (auto _ : state) {
    state.PauseTiming();
    {
      std::ofstream out(file, std::ios::trunc);
      out << "[Start]\nMarkerPoint=0\nMarkerType=0\n[Turn 1]\nMarkerPoint=" << points / 40
          << "\nMarkerType=2\n[Turn 2]\nMarkerPoint=" << points / 20 << "\nMarkerType=2\n";
    }
    TnxTrackOverlay overlay;
    overlay.UseSegmentIndex = indexed;
    state.ResumeTiming();
    load(overlay, points, file);
    if (overlay.Laps.size() != 10 || overlay.MeasureMarkers.size() != 2) state.SkipWithError("laps not found");
    benchmark::DoNotOptimize(overlay.Laps.data());
  }
  std::remove(file.c_str());
  state.counters["points"] = points;
}

void TrackLoad(benchmark::State& state) { run(state, true); }
void TrackLoadBaseline(benchmark::State& state) { run(state, false); }

}  // namespace

BENCHMARK(TrackLoadBaseline)->Arg(2000)->Arg(5000)->Unit(benchmark::kMillisecond);
BENCHMARK(TrackLoad)->Arg(2000)->Arg(5000)->Arg(50000)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
