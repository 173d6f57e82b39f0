// The scope's XY scatter view over real files: the X item, point counts and
// thinning at the plot's width, missing and constant Y values, narrow X
// ranges, the window margin and scroll bar, and leaving the view.
#include <gtest/gtest.h>

#include <cmath>

#include "ScopeEnvironment.h"
#include "ScopeTestFiles.h"
#include "formats/TPinReader.h"
#include "formats/TamrixCS.h"
#include "formats/TamrixMDF.h"
#include "foundation/CUnitNXUtils.h"
#include "platform/MessageDialogs.h"
#include "recording/TYVDReader.h"
#include "viewer/TnxScope.h"
#include "viewer/TnxScopeXY.h"

namespace {

struct ScopeXY : scopetest::ScopeCoreTest {
  void SetUp() override {
    chart.SetSize(400, 300);
    scope = std::make_unique<TnxScope>(chart, Readers());
  }
  void TearDown() override { scope.reset(); }
  int Row(const std::string& name) {
    for (size_t r = 0; r < scope->Rows().size(); ++r)
      if (scope->Rows()[r].Name == name) return int(r) + 1;
    return -1;
  }
  const TChartValues& Points(const std::string& name) { return Item(name)->Series->Values(); }
  // A PIN file: "X" rising 0, 1, 2, ... every 100 ms; "Flat" always 5;
  // "Late" = 2 X from 500 ms on.
  void WritePin(const std::string& path, int samples) {
    fixtures::PinFileSpec spec;
    fixtures::PinChannelSpec x, flat, late;
    x.name = "X";
    flat.name = "Flat";
    late.name = "Late";
    for (int i = 0; i < samples; ++i) {
      const uint32_t t = uint32_t(i * 100);
      x.samples.push_back({t, double(i), fixtures::DoubleBytes(i)});
      flat.samples.push_back({t, 5.0, fixtures::DoubleBytes(5)});
      if (i >= 5) late.samples.push_back({t, 2.0 * i, fixtures::DoubleBytes(2.0 * i)});
    }
    for (fixtures::PinChannelSpec* c : {&x, &flat, &late}) c->lastTime = uint32_t((samples - 1) * 100);
    late.firstTime = 500;
    spec.channels = {x, flat, late};
    ASSERT_TRUE(fixtures::WritePinFile(path, spec));
  }
};

TEST_F(ScopeXY, XItemReplacesTheTimeAxisAndPointsAreThinnedToThePlotWidth) {
  ASSERT_TRUE(scopetest::WriteMdf(dir.file("run.dat")));
  Open(dir.file("run.dat"));
  ASSERT_EQ(scope->SelectXItem(Row("Load")), TnxScope::TXYChoice::Accepted);
  EXPECT_TRUE(scope->PlotMode());
  EXPECT_EQ(scope->XItem(), Item("Load"));
  EXPECT_FALSE(Item("Load")->Visible);
  EXPECT_TRUE(Item("Load")->HiddenAsXAxis);
  EXPECT_EQ(chart.BottomAxis().Title, "Load [%]");
  EXPECT_DOUBLE_EQ(chart.Time0(), 0);
  EXPECT_DOUBLE_EQ(chart.Time1(), 1250);
  EXPECT_TRUE(chart.PointsOnly());
  // Hiding the X item's axis widened the plot: read again at the new width.
  scope->ShowXYRange(true, 0, 0);
  // Load moves 1.25 per record: a point needs more than a pixel's worth of X
  // over the item's scaled range.
  const TTabValueRange& load = Item("Load")->Tabs[0].Phys;
  const double span = load.FullMax - load.FullMin;
  EXPECT_NEAR(span, 1500, 5);
  const double xPerPixel = span / scope->GetScopeResolution();
  const int step = int(std::floor(xPerPixel / 1.25)) + 1;
  const TChartValues& temp = Points("Temp");
  ASSERT_EQ(temp.Count(), size_t(1000 / step + 1));
  for (size_t i = 0; i < temp.Count(); ++i) {
    const uint32_t r = uint32_t(i * size_t(step));
    EXPECT_DOUBLE_EQ(temp.X(i), scopetest::LoadOf(r)) << i;
    EXPECT_DOUBLE_EQ(temp.Y(i), scopetest::TempOf(r)) << i;
  }
  // The Y axis spans the values met, without margin.
  const TTabValueRange& xy = Item("Temp")->Tabs[0].XY;
  EXPECT_DOUBLE_EQ(xy.FullMin, -10);
  EXPECT_DOUBLE_EQ(xy.FullMax, 39.5);
  // A window of the view keeps the ranges and reads only what it shows.
  scope->ShowXYRange(false, 500, 600);
  EXPECT_DOUBLE_EQ(chart.Time0(), 500);
  EXPECT_DOUBLE_EQ(chart.Time1(), 600);
  EXPECT_DOUBLE_EQ(Item("Temp")->Tabs[0].XY.FullMax, 39.5);
  EXPECT_EQ(scope->XYScrollMax, std::lround(span * 1000));
  EXPECT_EQ(scope->XYScrollPage, 100000);
  EXPECT_EQ(scope->XYScrollPosition, int(std::floor((500 - load.FullMin) * 1000)));
  const TChartValues& window = Points("Temp");
  ASSERT_GT(window.Count(), 0u);
  for (size_t i = 0; i < window.Count(); ++i) {
    EXPECT_GT(window.X(i), 490);
    EXPECT_LT(window.X(i), 610);
  }
}

TEST_F(ScopeXY, MissingAndRepeatedValuesGiveNoPoints) {
  WritePin(dir.file("run.pin"), 20);
  Open(dir.file("run.pin"));
  ASSERT_EQ(scope->SelectXItem(Row("X")), TnxScope::TXYChoice::Accepted);
  // A constant item is plotted once; one without a value before 500 ms
  // starts at X = 5.
  EXPECT_EQ(Points("Flat").Count(), 1u);
  const TChartValues& late = Points("Late");
  ASSERT_GT(late.Count(), 0u);
  EXPECT_DOUBLE_EQ(late.X(0), 5);
  EXPECT_DOUBLE_EQ(late.Y(0), 10);
}

TEST_F(ScopeXY, NarrowXRangeIsWidenedAroundItsMiddle) {
  WritePin(dir.file("run.pin"), 20);
  Open(dir.file("run.pin"));
  ASSERT_EQ(scope->SelectXItem(Row("Flat")), TnxScope::TXYChoice::Accepted);
  EXPECT_NEAR(chart.Time0(), 4.995, 1e-12);
  EXPECT_NEAR(chart.Time1(), 5.005, 1e-12);
}

TEST_F(ScopeXY, RefusedItemsKeepTheTimeView) {
  ASSERT_TRUE(scopetest::WriteMdf(dir.file("run.dat")));
  scopetest::WriteCcs(dir.file("calc.ccs"), "run.dat");
  Open(dir.file("run.dat"));
  Open(dir.file("calc.ccs"));
  EXPECT_EQ(scope->SelectXItem(Row("Twice")), TnxScope::TXYChoice::Calculated);
  EXPECT_EQ(scope->SelectXItem(0), TnxScope::TXYChoice::Refused);
  EXPECT_FALSE(scope->PlotMode());
  EXPECT_EQ(scope->XItem(), nullptr);
  // Calculated signals take no part in the XY view.
  ASSERT_EQ(scope->SelectXItem(Row("Load")), TnxScope::TXYChoice::Accepted);
  EXPECT_EQ(Points("Twice").Count(), 0u);
}

TEST_F(ScopeXY, OnlyTheXItemPlotsNothing) {
  WritePin(dir.file("run.pin"), 20);
  Open(dir.file("run.pin"));
  scope->RemoveItems({Item("Flat")->Item, Item("Late")->Item});
  scope->FillItemGrid();
  EXPECT_EQ(scope->SelectXItem(Row("X")), TnxScope::TXYChoice::Refused);
  EXPECT_FALSE(scope->PlotMode());
}

TEST_F(ScopeXY, LeavingTheViewBringsTheTimeAxisAndTheXItemBack) {
  ASSERT_TRUE(scopetest::WriteMdf(dir.file("run.dat")));
  Open(dir.file("run.dat"));
  const size_t before = Points("Temp").Count();
  ASSERT_EQ(scope->SelectXItem(Row("Load")), TnxScope::TXYChoice::Accepted);
  scope->LeaveXYView();
  EXPECT_FALSE(scope->PlotMode());
  EXPECT_TRUE(Item("Load")->Visible);
  EXPECT_FALSE(Item("Load")->HiddenAsXAxis);
  EXPECT_EQ(chart.BottomAxis().Title, "Time [seconds]");
  EXPECT_FALSE(chart.PointsOnly());
  EXPECT_NEAR(chart.Time1(), 10, 1e-9);
  EXPECT_EQ(Points("Temp").Count(), before);
}

TEST(ScopeXYRules, MarginScrollBarAndThinning) {
  EXPECT_DOUBLE_EQ(XYWindowMargin(0, 10), 1);
  EXPECT_NEAR(XYWindowMargin(1, 1.004), 0.003, 1e-12);
  const TXYScroll s = XYScrollBar(-2, 8, 1, 3.5, 500);
  EXPECT_EQ(s.Max, 10000);
  EXPECT_EQ(s.Page, 2500);
  EXPECT_EQ(s.Step, 5);
  EXPECT_EQ(s.Position, 3000);
  EXPECT_EQ(XYScrollBar(0, 1, -1, 0.5, 100).Position, 0);
  EXPECT_EQ(s.PerUnit, 1000);
  // X values spanning 2e7 hold more thousandths than the bar's int (its
  // maximum wrapped to -1474836480): a step stands for 20 of them, and
  // position, page and maximum keep that unit.
  const TXYScroll wide = XYScrollBar(-1e7, 1e7, 0, 1e6, 500);
  EXPECT_EQ(wide.PerUnit, 50);
  EXPECT_EQ(wide.Max, 1000000000);
  EXPECT_EQ(wide.Page, 50000000);
  EXPECT_EQ(wide.Step, 100000);
  EXPECT_EQ(wide.Position, 500000000);
  EXPECT_NEAR(XYScrollBar(0, 1e300, 0, 1, 500).Max, 1000000000, 1);
  TXYTrace trace;
  EXPECT_TRUE(XYPlotPoint(trace, 0, 1, 1));
  EXPECT_FALSE(XYPlotPoint(trace, 1, 2, 1));  // not more than a pixel along X
  EXPECT_FALSE(XYPlotPoint(trace, 5, 1, 1));  // same value
  EXPECT_TRUE(XYPlotPoint(trace, 5, 3, 1));
  EXPECT_TRUE(XYPlotPoint(trace, 3, 4, 1));  // backwards counts as well
}

}  // namespace
