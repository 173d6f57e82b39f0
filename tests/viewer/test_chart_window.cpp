// The chart's colours, time window, live following and axis layout.
#include "ChartTestSupport.h"
#include "platform/ChartRaster.h"

namespace {
using WindowTest = charttest::ChartFixture;

// The chart is driven through its setters, through samples sent to pins and through paints into a
// pixel buffer in memory, and the tests read back times, axis places, series order and paint
// requests. The fixture supplies the clock and the answers to message boxes, so both must be set
// before the call that uses them. Several tests paint or rearrange twice, because state left
// behind by the first pass shows only in the second. The layout tests compare axis places in
// percent of the chart's height.
TEST_F(WindowTest, TraceColoursRepeatAfterEighteenAndBrightenInSteps) {
  EXPECT_EQ(chart.TraceColor[6], 0x0000C0);
  EXPECT_EQ(chart.TraceColor[8], 0x009900);
  EXPECT_EQ(chart.TraceColor[14], 0x00B700);
  EXPECT_EQ(chart.TraceColor[17], 0xC88A00);
  std::vector<TRedFastLineSeries*> s;
  // Nineteen series are one more than the colours, so index 18 wraps round to colour 0.
  for (int i = 0; i < 19; ++i) s.push_back(AddLine(std::string("s") + std::to_string(i), {}));
  EXPECT_EQ(s[6]->Pen.Color, 0x0000C0);
  EXPECT_EQ(s[18]->Pen.Color, chart.TraceColor[0]);
  EXPECT_EQ(s[18]->TraceColour, chart.TraceColor[0]);
  // Single-axis mode: the first series is the active one, later ones are not.
  EXPECT_TRUE(s[0]->ActiveSeries());
  EXPECT_FALSE(s[1]->ActiveSeries());
}

TEST_F(WindowTest, WindowEdgesRefuseCrossedValues) {
  chart.SetTimeWindow(0, 40);
  // A start of 50 would pass the end at 40; the call changes nothing instead of clamping or
  // swapping the edges.
  chart.SetTime0(50);
  EXPECT_EQ(chart.Time0(), 0);
  chart.SetTimeWindow(20, 40);
  chart.SetTime1(10);
  EXPECT_EQ(chart.Time1(), 40);
}

TEST_F(WindowTest, ScrollingAndExtendingFollowNewTimes) {
  chart.ScrollTimeDistance = 10;
  chart.SetTimeWindow(0, 5);
  chart.ScrollToTime(9);
  EXPECT_EQ(chart.Time1(), 5);
  // Time 9 left the window alone although it lay beyond the end. 9.6 moves it: the start becomes
  // 9.6 - 10 = -0.4 and the end 9.6 + 0.5 = 10.1, a twentieth of the scroll distance ahead.
  chart.ScrollToTime(9.6);
  EXPECT_NEAR(chart.Time0(), -0.4, 1e-12);
  EXPECT_NEAR(chart.Time1(), 10.1, 1e-12);
  chart.SetTimeWindow(0, 10);
  chart.ExtendToTime(8);
  EXPECT_EQ(chart.Time1(), 10);
  // With the start at 0 the end goes to 1.4 x 12 = 16.8, which leaves room for later times before
  // the next extension.
  chart.ExtendToTime(12);
  EXPECT_DOUBLE_EQ(chart.Time1(), 16.8);
}

TEST_F(WindowTest, ShowLastSecondsAsksForLongLiveSpansAndFollows) {
  AddLine("a", {});
  int reloads = 0;
  TAction zoomIn;
  // The chart reloads by executing this action with a null sender, so counting the executions
  // counts the reloads.
  zoomIn.OnExecute = [&](TAction* sender) {
    EXPECT_EQ(sender, nullptr);
    ++reloads;
  };
  chart.extZoomInAction = &zoomIn;
  chart.SetRealTimeRunMode(true);
  chart.SetTimeWindow(0, 100);
  // The answer has to be queued before the call that opens the box. After a No the distance, the
  // follow mode and the data must all be as they were.
  boxes.QueueAnswer(mrNo);
  chart.ShowLastSeconds(60);
  ASSERT_EQ(boxes.Requests().size(), 1u);
  EXPECT_EQ(boxes.Requests()[0].Text,
            "Updating more than 30 seconds of data in Online mode can slow down application!\r\nAre you sure?");
  EXPECT_EQ(boxes.Requests()[0].Type, mtWarning);
  EXPECT_EQ(chart.ScrollTimeDistance, 10);
  EXPECT_FALSE(chart.FollowMode);
  EXPECT_EQ(reloads, 0);

  chart.SetRealTimeRunMode(false);
  chart.SetTimeWindow(3, 20);
  // The window keeps its start and gets a new length: 3 + 5 = 8.
  chart.ShowLastSeconds(5);
  EXPECT_EQ(chart.Time0(), 3);
  EXPECT_EQ(chart.Time1(), 8);
  EXPECT_EQ(chart.ScrollTimeDistance, 5);
  EXPECT_TRUE(chart.FollowMode);
  EXPECT_EQ(reloads, 1);
  // The window already spans 5 s, so nothing is reloaded; the busy flag must be down again after
  // this call too.
  chart.ShowLastSeconds(5);
  EXPECT_EQ(reloads, 1);
  EXPECT_FALSE(chart.ShowLastBusy);
}

TEST_F(WindowTest, ZoomSteps) {
  chart.SetTimeWindow(0, 10);
  // Zooming out adds a tenth of the width, 1 s, at the end only, as the start stays at 0. Zooming
  // in takes a tenth off both sides.
  chart.ZoomOut();
  EXPECT_EQ(chart.Time0(), 0);
  EXPECT_DOUBLE_EQ(chart.Time1(), 11);
  chart.SetTimeWindow(0, 10);
  chart.ZoomIn();
  EXPECT_DOUBLE_EQ(chart.Time0(), 1);
  EXPECT_DOUBLE_EQ(chart.Time1(), 9);
}

TEST_F(WindowTest, RemovingTheLastItemClearsTheTopLabelsWithCursorsShown) {
  TRedFastLineSeries* s = AddLine("a", {{0, 1}, {10, 1}});
  chart.ShowCursors();
  chart.TopAxisLabels = {{1.0, "x"}};
  chart.RemoveSeries(s->InputPin());
  EXPECT_TRUE(chart.TopAxisLabels.empty());
}

TEST_F(WindowTest, SeparateLayoutStacksTenStripesAndParksTheRest) {
  std::vector<TRedFastLineSeries*> s;
  // Twelve series are two more than the ten stripes of 10 percent each, so the last two have to be
  // parked.
  for (int i = 0; i < 12; ++i) s.push_back(AddLine(std::string("s") + std::to_string(i), {{0, i}, {1, i}}));
  chart.ShowSeparate();
  EXPECT_TRUE(chart.Separate());
  EXPECT_FALSE(chart.LeftAxis().Visible);
  for (int i = 0; i < 10; ++i) {
    EXPECT_DOUBLE_EQ(s[i]->Axis()->StartPosition, 10.0 * i) << i;
    EXPECT_DOUBLE_EQ(s[i]->Axis()->EndPosition, 10.0 * (i + 1)) << i;
    EXPECT_TRUE(s[i]->ColorBand());
  }
  for (int i : {10, 11}) {
    EXPECT_EQ(s[i]->Axis()->StartPosition, -500) << i;
    EXPECT_EQ(s[i]->Axis()->PositionPercent, -1) << i;
  }
  // Stripes now begin with the third series: the first two are parked, and series 11 takes the
  // tenth stripe, 90 to 100. The new first axis takes effect through the arranging call that
  // follows.
  chart.SeparateFirstAxis = 2;
  chart.ArrangeAxesSeparate();
  EXPECT_EQ(s[0]->Axis()->StartPosition, -500);
  EXPECT_DOUBLE_EQ(s[11]->Axis()->StartPosition, 90);
  // Back to overlaid: axes at 4 x (series-list index) + 10 percent, overlays counted.
  chart.ShowOverlaid();
  chart.SetSingleAxisMode(false);
  chart.ArrangeAxesOverlaid();
  EXPECT_DOUBLE_EQ(s[0]->Axis()->PositionPercent, 10);
  // The second line has list index 2, not 1, because an overlay sits between the lines: 4 x 2 + 10
  // = 18.
  EXPECT_DOUBLE_EQ(s[1]->Axis()->PositionPercent, 18);
}

TEST_F(WindowTest, RealTimeAxesFollowTheReceivedRangeAtMostEveryTenthSecond) {
  TMorlenBaseOutputPin* pin = Pin("live");
  TRedFastLineSeries* s = Add(pin);
  chart.StartRealTime();
  // A single value has no span, so the axis gets 0.01 on either side of 3.
  Send(pin, 0, 3);
  EXPECT_DOUBLE_EQ(s->Axis()->Minimum, 2.99);
  EXPECT_DOUBLE_EQ(s->Axis()->Maximum, 3.01);
  Send(pin, 0.1, 13);  // within 100 ms of the last run: unchanged
  EXPECT_DOUBLE_EQ(s->Axis()->Maximum, 3.01);
  // The clock stands still unless moved by hand. After 100 ms the axis takes in the received range
  // 3..13 and adds a tenth of its span: 2..14.
  now += 100;
  Send(pin, 0.2, 13);
  EXPECT_DOUBLE_EQ(s->Axis()->Minimum, 2);
  EXPECT_DOUBLE_EQ(s->Axis()->Maximum, 14);
}

TEST_F(WindowTest, AFailingPaintLeavesTheChartDrawable) {
  AddLine("a", {{0, 1}, {10, 2}});
  int paints = 0;
  chart.OnRepaint = [&] {
    ++paints;
    if (paints == 1) throw std::runtime_error("device lost");
  };
  EXPECT_NO_THROW(chart.Repaint());
  // The exception from the first paint must not leave the chart thinking it is still painting; the
  // second call has to reach the hook again, hence the count of 2.
  EXPECT_NO_THROW(chart.Repaint());
  EXPECT_EQ(paints, 2);

  std::vector<std::uint32_t> pixels(800 * 600);
  TChartRaster raster(pixels.data(), 800, 600, 800);
  bool fail = true;
  // The hook already installed is kept and run first, so the failure strikes after its work on the
  // series order, and the draw has to undo that work on the way out.
  auto hook = chart.OnBeforeDrawSeries;
  chart.OnBeforeDrawSeries = [&] {
    hook();
    if (fail) throw std::runtime_error("refresh failed");
  };
  EXPECT_FALSE(chart.SafeDraw(raster));
  fail = false;
  EXPECT_TRUE(chart.SafeDraw(raster));
  EXPECT_EQ(chart.SeriesList()[0], chart.ItemSeries()[0]);  // order restored
}

}  // namespace

namespace {
using ListTest = charttest::ChartFixture;

// The order stays through paints, which draw the active curve on top: the
// first one added ("speed", last in order) or one in the middle.
TEST_F(ListTest, SortingOrdersSeriesAndAxesByLabelIgnoringCaseForGood) {
  for (const std::string active : {"speed", "beta"}) {
    SCOPED_TRACE(active);
    std::vector<TRedFastLineSeries*> added;
    for (const char* label : {"speed", "Alpha", "beta"}) added.push_back(AddLine(label, {{0, 1}, {10, 2}}));
    chart.SortSeriesByLabel();
    // Exactly one series is made active, and only after the sort, so the sorted order can't depend
    // on which one it is.
    for (TRedFastLineSeries* s : added) s->SetActiveSeries(s->ItemLabel() == active);
    auto labels = [this] {
      std::vector<std::string> out;
      for (auto* s : chart.ItemSeries()) out.push_back(s->ItemLabel());
      return out;
    };
    std::vector<std::string> axes;
    for (auto* a : chart.CustomAxes()) axes.push_back(static_cast<TRedFastChartAxis*>(a)->ItemLabel());
    EXPECT_EQ(labels(), (std::vector<std::string>{"Alpha", "beta", "speed"}));
    EXPECT_EQ(axes, labels());
    std::vector<std::string> drawn;
    // The wrapper holds a copy of the series' earlier handler and calls it first, so drawing
    // behaves as before while the labels are noted in drawing order.
    for (TRedFastLineSeries* s : added)
      s->OnAfterDrawValues = [&drawn, own = s->OnAfterDrawValues](TChartSeries& series) {
        own(series);
        drawn.push_back(static_cast<TRedFastLineSeries&>(series).ItemLabel());
      };
    std::vector<std::uint32_t> pixels(800 * 600);
    TChartRaster raster(pixels.data(), 800, 600, 800);
    // The second paint would start from a wrong order if the first had left the active series
    // moved to the end.
    for (int paint = 0; paint < 2; ++paint) {
      drawn.clear();
      ASSERT_TRUE(chart.SafeDraw(raster));
      ASSERT_FALSE(drawn.empty());
      EXPECT_EQ(drawn.back(), active);
      EXPECT_EQ(labels(), (std::vector<std::string>{"Alpha", "beta", "speed"})) << "paint " << paint;
    }
    while (chart.PinCount() > 0) chart.RemoveSeries(chart.ItemSeries().back()->InputPin());
  }
}

// Every pair i < j whose labels compare greater, letter case aside, changes
// places: labels that differ only in case keep the order this gives them, also
// when items come one at a time and when the order was upset in between.
TEST_F(ListTest, SortingGivesThePairwiseOrderOfLabelsAddedOneAtATime) {
  std::vector<std::string> expected;
  // This reference isn't a stable sort, so std::stable_sort can't replace it. Adding "a" to b, B,
  // D first swaps it with b, giving a, B, D, b, and then D with b, giving a, B, b, D: the two b's
  // have changed places.
  auto pairwise = [&expected] {
    auto lower = [](std::string t) {
      // The cast matters because std::tolower is undefined for negative char values other than
      // EOF.
      for (char& c : t) c = char(std::tolower(static_cast<unsigned char>(c)));
      return t;
    };
    for (std::size_t i = 0; i < expected.size(); ++i)
      for (std::size_t j = i + 1; j < expected.size(); ++j)
        if (lower(expected[i]) > lower(expected[j])) std::swap(expected[i], expected[j]);
  };
  auto labels = [this] {
    std::vector<std::string> out, axes;
    for (auto* s : chart.ItemSeries()) out.push_back(s->ItemLabel());
    for (auto* a : chart.CustomAxes()) axes.push_back(static_cast<TRedFastChartAxis*>(a)->ItemLabel());
    EXPECT_EQ(axes, out);
    return out;
  };
  for (const char* label : {"b", "D", "B", "a", "d", "A", "c", "b", "C", "a"}) {
    AddLine(label, {});
    expected.push_back(label);
    chart.SortSeriesByLabel();
    // The expected list is carried on from round to round, since the order of equal labels depends
    // on the order before the sort.
    pairwise();
    ASSERT_EQ(labels(), expected) << "after " << label;
  }
  // The exchange works on indices of the full series list, overlays included, so positions among
  // the items must be translated first.
  chart.ExchangeSeries(std::size_t(chart.SeriesIndex(chart.ItemSeries().front())),
                       std::size_t(chart.SeriesIndex(chart.ItemSeries().back())));
  // Upsetting the axes at other places than the series makes the two lists disagree, so the sort
  // can't simply repeat the same moves on both.
  chart.ExchangeCustomAxes(1, 4);
  AddLine("B", {});
  chart.SortSeriesByLabel();
  std::vector<std::string> series, axes;
  for (auto* s : chart.ItemSeries()) series.push_back(s->ItemLabel());
  for (auto* a : chart.CustomAxes()) axes.push_back(static_cast<TRedFastChartAxis*>(a)->ItemLabel());
  // Only the order apart from letter case is checked here, not the order of ties. Comparing first
  // characters is enough because these labels have just one.
  for (auto* list : {&series, &axes})
    EXPECT_TRUE(std::is_sorted(list->begin(), list->end(), [](const std::string& x, const std::string& y) {
      return std::tolower(static_cast<unsigned char>(x[0])) < std::tolower(static_cast<unsigned char>(y[0]));
    }));
}

// Series added in a batch (as a file's items are) end with the layout that
// adding them one at a time gives: the same order, the same axis places, the
// same silent state, with an inactive series, a pin charted twice (one axis)
// and a sort after every add among them.
TEST_F(ListTest, SeriesAddedInABatchGetTheLayoutOfSeparateAdds) {
  struct Shown {
    std::string label;
    double start, end, own, percent;
    bool visible, silent;
    bool operator==(const Shown&) const = default;
  };
  // Runs the same adds with or without a batch, takes a snapshot of the layout, then empties the
  // chart and restores single-axis mode so that the next run starts alike.
  auto add = [this](bool batch, bool multiAxis) {
    chart.SetSilentMode(true);
    if (multiAxis) chart.SetSingleAxisMode(false);
    if (batch) chart.BeginAddingSeries();
    // "b" sorts before series laid out already; "z" comes last in order.
    for (const char* label : {"m", "c", "x", "a", "k", "b", "z"}) {
      TMorlenBaseOutputPin* pin = Pin(label, {{0, 1}, {5, 2}});
      TRedFastLineSeries* s = Add(pin);
      if (*label == 'x') s->InputPin()->SetActive(false);
      if (*label == 'k') Add(pin);
      chart.SortSeriesByLabel();
    }
    // The batch must be closed before the snapshot, as the layout is compared only in its final
    // state.
    if (batch) chart.EndAddingSeries();
    std::vector<Shown> out;
    for (auto* s : chart.ItemSeries()) {
      const TRedFastChartAxis* a = s->Axis();
      out.push_back({s->ItemLabel(), a->StartPosition, a->EndPosition, a->OwnPosition, a->PositionPercent, a->Visible,
                     s->SilentMode()});
    }
    while (chart.PinCount() > 0) chart.RemoveSeries(chart.ItemSeries().back()->InputPin());
    if (multiAxis) chart.SetSingleAxisMode(true);
    return out;
  };
  for (bool multiAxis : {false, true}) {
    const std::vector<Shown> single = add(false, multiAxis);
    // Seven labels make eight series because "k" is charted twice. The check also keeps two empty
    // snapshots from passing as equal.
    ASSERT_EQ(single.size(), 8u);
    EXPECT_EQ(add(true, multiAxis), single) << (multiAxis ? "one axis a series" : "one axis");
  }
}

TEST_F(ListTest, AddingPinsChartsTheActiveOnesAndShowsTheirTime) {
  TMorlenRedChartContainer container;
  container.SetChart(&chart);
  TMorlenBaseOutputPin* a = Pin("a", {{0, 1}, {10, 2}});
  TMorlenBaseOutputPin* off = Pin("off", {{0, 1}});
  off->SetDastrelActive(false);
  chart.AddPins({a, off}, container);
  EXPECT_EQ(chart.PinCount(), 1);
  EXPECT_TRUE(chart.AutoScaleMode());
  // The window must reach the last sample of the charted pin, at 10.
  EXPECT_GE(chart.Time1(), 10);
  container.ClearPins();
}

}  // namespace

namespace {
using PaintTest = charttest::ChartFixture;

TEST_F(PaintTest, DrawingDoesNotAskForAnotherPaint) {
  // Only the address is used, as the identity that ties the sample locator to the series.
  int item = 0;
  TRedFastLineSeries* s = AddLine("a", {{0, 0}, {10, 10}});
  s->Item = &item;
  chart.SetTimeWindow(0, 10);
  chart.ShowDTCLines(true);
  chart.AddDTCLine("P1", 5);
  chart.ShowCursors();
  chart.ShowSampleLocator(-1, "a", 5, 5, &item);
  int requests = 0;
  // Counting starts after the lines, cursors and locator are set up, so paint requests from the
  // set-up don't count.
  chart.OnInvalidate = [&] { ++requests; };
  std::vector<std::uint32_t> pixels(800 * 600);
  TChartRaster raster(pixels.data(), 800, 600, 800);
  ASSERT_TRUE(chart.SafeDraw(raster));
  ASSERT_TRUE(chart.SafeDraw(raster));
  // A draw that asked for another paint would keep the chart repainting without end.
  EXPECT_EQ(requests, 0);
  chart.SetTimeWindow(1, 9);
  // Shows that the counter does work, and that moving both edges in one call asks for a single
  // paint.
  EXPECT_EQ(requests, 1);
  // The hook refers to a local variable, while the chart belongs to the fixture and outlives this
  // body.
  chart.OnInvalidate = nullptr;
}

}  // namespace
