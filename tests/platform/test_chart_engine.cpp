// The chart engine: point storage, column reduction, layout, hit tests and
// the raster and JPEG outputs.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <random>

#include "TestSupport.h"
#include "platform/ChartEngine.h"
#include "platform/ChartRaster.h"
#include "platform/JpegFile.h"

namespace {

TChartValues RandomWalk(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> step(0, 1);
  TChartValues v;
  double y = 0;
  for (std::size_t i = 0; i < n; ++i) {
    y += step(rng);
    v.Add(i * 0.01, y);
  }
  return v;
}

TEST(ChartValues, RangeOfAnySpanMatchesAScanIncludingAfterTrimming) {
  TChartValues v = RandomWalk(20000, 1);
  std::mt19937 rng(2);
  for (int round = 0; round < 2; ++round) {
    for (int k = 0; k < 300; ++k) {
      std::size_t a = rng() % v.Count(), b = rng() % (v.Count() + 1);
      if (a > b) std::swap(a, b);
      if (a == b) continue;
      double lo = 1e300, hi = -1e300;
      for (std::size_t i = a; i < b; ++i) lo = std::min(lo, v.Y(i)), hi = std::max(hi, v.Y(i));
      double l, h;
      ASSERT_TRUE(v.YRangeOf(a, b, l, h));
      EXPECT_EQ(l, lo);
      EXPECT_EQ(h, hi);
    }
    v.DeleteFirst(4321);  // the summary must follow the shifted indexes
  }
}

TEST(ChartValues, MissingValuesAreLeftOutOfRanges) {
  TChartValues v;
  v.Add(0, NAN);
  v.Add(1, 5);
  v.Add(2, NAN);
  double lo, hi;
  ASSERT_TRUE(v.YRange(lo, hi));
  EXPECT_EQ(lo, 5);
  EXPECT_EQ(hi, 5);
  EXPECT_FALSE(v.YRangeOf(2, 3, lo, hi));
}

// Infinities are no values to scale to, within a summary block, across whole
// blocks and alone.
TEST(ChartValues, InfinitiesAreLeftOutOfRanges) {
  TChartValues v;
  for (int i = 0; i < 10000; ++i) v.Add(i, i % 3 == 0 ? INFINITY : i % 3 == 1 ? -INFINITY : i % 100);
  double lo, hi;
  ASSERT_TRUE(v.YRange(lo, hi));
  EXPECT_EQ(lo, 0);
  EXPECT_EQ(hi, 99);
  ASSERT_TRUE(v.YRangeOf(3, 6, lo, hi));
  EXPECT_EQ(lo, 5);
  EXPECT_EQ(hi, 5);
  EXPECT_FALSE(v.YRangeOf(3, 5, lo, hi));
}

// The automatic scale spans the finite values and times: an infinite value
// or end time does not turn the axes into "no number".
TEST(ChartEngine, AutomaticScaleLeavesOutValuesAndTimesThatAreNotFinite) {
  TCustomChart chart;
  TFastLineSeries line{&chart};
  chart.AddSeries(&line);
  chart.SetSize(400, 300);
  const double xs[] = {0, 1, 2, 3, INFINITY}, ys[] = {1, INFINITY, -INFINITY, 4, NAN};
  for (int i = 0; i < 5; ++i) line.AddXY(xs[i], ys[i]);
  std::vector<std::uint32_t> pixels(400 * 300);
  TChartRaster raster(pixels.data(), 400, 300, 400);
  chart.Draw(raster);
  EXPECT_EQ(chart.BottomAxis().Minimum, 0);
  EXPECT_EQ(chart.BottomAxis().Maximum, 3);
  EXPECT_EQ(chart.LeftAxis().Minimum, 1);
  EXPECT_EQ(chart.LeftAxis().Maximum, 4);
}

// Each pixel column of the reduced line must span exactly the min..max of the
// samples whose times fall into it, and start and end at its first and last.
TEST(ReduceToColumns, EveryColumnSpansItsSamplesExactly) {
  const TChartValues v = RandomWalk(50000, 3);
  struct Window {
    double t0, t1;
    int pixels;
  };
  for (const Window w : {Window{0, 500, 100}, Window{100.003, 130.7, 333}, Window{0, 5, 1600}}) {
    const TAxisMapping mx{w.t0, w.t1, 0, w.pixels};
    const TAxisMapping my{-1000, 1000, 20000, 0};
    std::vector<std::vector<TPixelPoint>> runs;
    ReduceToColumns(v, mx, my, false, runs);
    ASSERT_EQ(runs.size(), 1u);
    std::map<int, std::pair<int, int>> drawn;  // column -> pixel span
    for (const auto& p : runs[0]) {
      auto [it, fresh] = drawn.try_emplace(p.X, p.Y, p.Y);
      if (!fresh) it->second = {std::min(it->second.first, p.Y), std::max(it->second.second, p.Y)};
    }
    std::map<int, std::pair<double, double>> expected;
    for (std::size_t i = 0; i < v.Count(); ++i) {
      const int c = static_cast<int>(std::floor(mx.Pixel(v.X(i))));
      if (c < 0 || c >= w.pixels) continue;
      auto [it, fresh] = expected.try_emplace(c, v.Y(i), v.Y(i));
      if (!fresh) it->second = {std::min(it->second.first, v.Y(i)), std::max(it->second.second, v.Y(i))};
    }
    for (const auto& [c, range] : expected) {
      ASSERT_TRUE(drawn.count(c)) << c;
      EXPECT_EQ(drawn[c].first, static_cast<int>(std::lround(my.Pixel(range.second)))) << c;
      EXPECT_EQ(drawn[c].second, static_cast<int>(std::lround(my.Pixel(range.first)))) << c;
    }
    // Never more than four vertices per column, plus the two neighbours.
    EXPECT_LE(runs[0].size(), 4u * w.pixels + 8);
  }
}

// A column's vertices follow the samples' time order: the line never turns
// back inside a column where the samples do not (a falling column drawn down,
// up and down again showed as spurs on a wide pen).
TEST(ReduceToColumns, AColumnKeepsTheTimeOrderOfItsExtremes) {
  struct Case {
    std::vector<double> samples;
    std::vector<int> rows;
  } cases[] = {
      {{9, 7, 5, 3}, {9, 3}},       {{3, 5, 7, 9}, {3, 9}},    {{5, 9, 1, 3}, {5, 9, 1, 3}},
      {{5, 1, 9, 3}, {5, 1, 9, 3}}, {{2, 8, 8, 2}, {2, 8, 2}},
  };
  for (const auto& c : cases) {
    TChartValues v;
    for (std::size_t i = 0; i < c.samples.size(); ++i) v.Add(i * 0.1, c.samples[i]);
    const TAxisMapping mx{0, 1, 0, 1}, my{0, 10, 10, 0};
    std::vector<std::vector<TPixelPoint>> runs;
    ReduceToColumns(v, mx, my, false, runs);
    ASSERT_EQ(runs.size(), 1u);
    std::vector<int> rows;
    for (const auto& p : runs[0]) rows.push_back(10 - p.Y);
    EXPECT_EQ(rows, c.rows) << c.samples[0] << " " << c.samples[1];
  }
  // A sine of four periods, ten to a hundred samples a column: the drawn line
  // turns exactly at its eight turning points, at every width and also in a
  // long series (whose blocks the search for an extreme skips).
  for (const int per : {10, 100}) {
    TChartValues v;
    const int n = 200 * per;
    for (int i = 0; i < n; ++i) v.Add(4.0 * i / n, std::sin(2 * M_PI * 4.0 * i / n));
    const TAxisMapping mx{0, 4, 0, 200}, my{-1.1, 1.1, 400, 0};
    std::vector<std::vector<TPixelPoint>> runs;
    ReduceToColumns(v, mx, my, false, runs);
    ASSERT_EQ(runs.size(), 1u);
    int turns = 0, direction = 0;
    for (std::size_t k = 1; k < runs[0].size(); ++k) {
      const int d = runs[0][k].Y - runs[0][k - 1].Y;
      if (d == 0) continue;
      if (direction != 0 && (d > 0) != (direction > 0)) ++turns;
      direction = d;
    }
    EXPECT_EQ(turns, 8) << per;
  }
}

TEST(ReduceToColumns, StairsStepAcrossAndGapsBreakTheLine) {
  TChartValues v;
  v.Add(0, 0);
  v.Add(1, 10);
  v.Add(2, NAN);
  v.Add(3, 5);
  v.Add(4, 6);
  const TAxisMapping mx{0, 4, 0, 400}, my{0, 10, 100, 0};
  std::vector<std::vector<TPixelPoint>> runs;
  ReduceToColumns(v, mx, my, true, runs);
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0], (std::vector<TPixelPoint>{{0, 100}, {100, 100}, {100, 0}}));
  EXPECT_EQ(runs[1], (std::vector<TPixelPoint>{{300, 50}, {400, 50}, {400, 40}}));
}

struct RasterChart {
  TCustomChart chart;
  TFastLineSeries line{&chart};
  std::vector<std::uint32_t> pixels;
  RasterChart() {
    chart.AddSeries(&line);
    chart.SetSize(400, 300);
    chart.LeftAxis().SetMinMax(0, 10);
    chart.BottomAxis().SetMinMax(0, 10);
    line.Pen.Color = 0x0000FF;  // red
    for (int i = 0; i <= 10; ++i) line.AddXY(i, i);
  }
  TChartRaster Draw() {
    pixels.assign(400 * 300, 0);
    TChartRaster raster(pixels.data(), 400, 300, 400);
    chart.Draw(raster);
    return raster;
  }
};

TEST(ChartEngine, TraceLandsOnTheAxesPixelsAndHitTestFindsTheSegment) {
  RasterChart c;
  TChartRaster r = c.Draw();
  const TPixelRect& plot = c.chart.ChartRect();
  const int x = static_cast<int>(c.chart.BottomAxis().CalcPosValue(5.0));
  const int y = static_cast<int>(c.chart.LeftAxis().CalcPosValue(5.0));
  EXPECT_GT(x, plot.Left);
  EXPECT_EQ(r.PixelAt(x, y), 0xFFFF0000u);
  EXPECT_EQ(r.PixelAt(x, plot.Top + 5), 0xFFFFFFFFu);  // background above the line
  EXPECT_EQ(c.line.Clicked(x, y), 5);
  const int xm = static_cast<int>(c.chart.BottomAxis().CalcPosValue(5.5));
  const int ym = static_cast<int>(c.chart.LeftAxis().CalcPosValue(5.5));
  EXPECT_EQ(c.line.Clicked(xm, ym), 5);  // on the segment after point 5
  EXPECT_EQ(c.line.Clicked(xm, ym - 20), -1);
}

TEST(ChartEngine, CustomAxesSitAtTheirPercentagesAndBandsSpanThem) {
  RasterChart c;
  TChartAxis axis(&c.chart, false, true);
  axis.PositionPercent = 50;
  axis.StartPosition = 0;
  axis.EndPosition = 50;
  axis.SetMinMax(0, 1);
  axis.AxisPen.Color = 0x00FF00;
  c.line.VertAxis = &axis;
  TColorBandTool band(&c.chart);
  band.Axis = &axis;
  band.StartValue = 9999999999999;
  band.EndValue = -9999999999999;
  band.Color = 0xFF0000;  // blue
  c.chart.AddTool(&band);
  TChartRaster r = c.Draw();
  const TPixelRect& plot = c.chart.ChartRect();
  EXPECT_EQ(axis.PosAxis(), plot.Left + plot.Width() / 2);
  EXPECT_EQ(r.PixelAt(axis.PosAxis(), plot.Top + plot.Height() / 4), 0xFF00FF00u);
  EXPECT_EQ(r.PixelAt(plot.Left + 3, plot.Top + 3), 0xFF0000FFu);     // band on the upper half
  EXPECT_EQ(r.PixelAt(plot.Left + 3, plot.Bottom - 3), 0xFFFFFFFFu);  // not below the axis
  EXPECT_TRUE(axis.Clicked(axis.PosAxis() - 1, plot.Top + 10));
  EXPECT_FALSE(axis.Clicked(axis.PosAxis() - 1, plot.Bottom - 5));
}

TEST(JpegFile, WritesAFileAndReportsAnUnwritableOne) {
  qdektest::TempDir dir;
  RasterChart c;
  c.Draw();
  std::string error;
  ASSERT_TRUE(WriteJpegFile(dir.file("chart.jpg"), c.pixels.data(), 400, 300, 400, 80, error)) << error;
  const std::string bytes = qdektest::readAll(dir.file("chart.jpg"));
  ASSERT_GT(bytes.size(), 4u);
  EXPECT_EQ(static_cast<unsigned char>(bytes[0]), 0xFF);
  EXPECT_EQ(static_cast<unsigned char>(bytes[1]), 0xD8);
  EXPECT_EQ(static_cast<unsigned char>(bytes[bytes.size() - 1]), 0xD9);
  EXPECT_FALSE(WriteJpegFile(dir.file("no/such/folder.jpg"), c.pixels.data(), 400, 300, 400, 80, error));
  EXPECT_FALSE(error.empty());
}

}  // namespace
