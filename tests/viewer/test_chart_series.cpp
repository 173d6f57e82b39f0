// Fast line series and their sink pins: values at times, titles, shared axes,
// live receiving and trimming, fitting the axis.
#include <cmath>

#include "ChartTestSupport.h"

namespace {
using charttest::ChartFixture;

using SeriesTest = ChartFixture;

// Each test builds a pin or a ready-made line through the fixture, feeds it with Send, AddXY or
// preset samples, and reads the outcome back from the series, its axis, its pin or the chart.
// GoogleTest constructs a new fixture for every test, so modes switched on in one don't reach the
// next. Within a test the steps build on one another: whether a sample is kept depends on the
// modes and the last time set before it.
TEST_F(SeriesTest, ValueAtTimeInterpolatesOrHoldsInsideThePointsOnly) {
  TRedFastLineSeries* s = AddLine("a", {{0, 0}, {1, 10}, {2, 20}, {3, 30}});
  struct Case {
    double t, linear, step;
  };
  // At 1.5, between (1, 10) and (2, 20), the linear value is 10 + 0.5 x 10 = 15, while the step
  // value holds the 10 of the point before.
  for (const Case c : {Case{1.5, 15, 10}, Case{2, 20, 20}, Case{0, 0, 0}, Case{3, 30, 30}, Case{0.25, 2.5, 0}}) {
    EXPECT_DOUBLE_EQ(s->ValueAtTime(c.t, true), c.linear) << c.t;
    EXPECT_DOUBLE_EQ(s->ValueAtTime(c.t, false), c.step) << c.t;
  }
  for (double t : {-0.5, 3.5}) {
    EXPECT_TRUE(std::isnan(s->ValueAtTime(t, true))) << t;
    EXPECT_TRUE(std::isnan(s->ValueAtTime(t, false))) << t;
  }
  // A remembered lookup must not survive a change of the points.
  EXPECT_DOUBLE_EQ(s->ValueAtTime(3.5 - 0.5, true), 30);
  // 3.5 gave NaN above; with the new point it lies inside and gives 30 + 0.5 x 10 = 35.
  s->AddXY(4, 40);
  EXPECT_DOUBLE_EQ(s->ValueAtTime(3.5, true), 35);

  TRedFastLineSeries* one = AddLine("b", {{2, 7}});
  EXPECT_EQ(one->ValueAtTime(2, true), 7);
  EXPECT_TRUE(std::isnan(one->ValueAtTime(2.5, true)));
}

TEST_F(SeriesTest, BufferedSamplesAreShownAtOnceAndTitlesFollowLabelAndUnits) {
  TMorlenBaseOutputPin* pin = Pin("Speed", {{0, 1}, {1, 2}, {2, 3}});
  TRedFastLineSeries* s = Add(pin);
  EXPECT_EQ(s->Count(), 3u);
  EXPECT_EQ(s->Title, "Speed []");
  EXPECT_EQ(s->Axis()->Title, "Speed  [***]");
  TRedFastLineSeries* blank = Add(Pin(""));
  EXPECT_EQ(blank->Axis()->Title, "***  [***]");
}

TEST_F(SeriesTest, SeriesOfOnePinShareTheirAxisUntilTheLastGoes) {
  TMorlenBaseOutputPin* pin = Pin("a", {{0, 1}});
  TRedFastLineSeries* first = Add(pin);
  TRedFastLineSeries* second = Add(pin);
  EXPECT_EQ(first->Axis(), second->Axis());
  EXPECT_EQ(chart.CustomAxes().size(), 1u);
  chart.RemoveSeries(first->InputPin());
  ASSERT_EQ(chart.CustomAxes().size(), 1u);
  // The shared axis must name the surviving series, not the one just removed.
  EXPECT_EQ(second->Axis()->Series(), second);
  chart.RemoveSeries(second->InputPin());
  EXPECT_TRUE(chart.CustomAxes().empty());
}

TEST_F(SeriesTest, RealTimeDropsOlderSamplesAndOnlyRunModeAppends) {
  TMorlenBaseOutputPin* pin = Pin("live");
  TRedFastLineSeries* s = Add(pin);
  chart.SetRealTimeMode(true);
  chart.LastTime = 5;
  Send(pin, 4.9, 1);
  EXPECT_EQ(chart.LastTime, 5);
  Send(pin, 5.0, 2);  // same time passes, but run mode is off
  EXPECT_EQ(s->Count(), 0u);
  Send(pin, 6.0, 3);
  EXPECT_EQ(chart.LastTime, 6);
  EXPECT_EQ(s->Count(), 0u);
  chart.SetRealTimeRunMode(true);
  Send(pin, 7.0, 4);
  ASSERT_EQ(s->Count(), 1u);
  EXPECT_EQ(s->Values().X(0), 0);  // seconds since the run started
  EXPECT_EQ(chart.RunStartTime, 7.0);
  // 6.5 lies before the 7.0 already received, so it is dropped even in run mode.
  Send(pin, 6.5, 5);
  EXPECT_EQ(s->Count(), 1u);
}

TEST_F(SeriesTest, LiveSeriesIsTrimmedToAboutOnePointTwoScrollSpans) {
  TMorlenBaseOutputPin* pin = Pin("live");
  TRedFastLineSeries* s = Add(pin);
  chart.StartRealTime();
  chart.ScrollTimeDistance = 10;
  for (int i = 0; i <= 200; ++i) Send(pin, i * 0.1, i);
  EXPECT_EQ(s->Count(), 201u);  // span 20 s: not yet beyond twice the distance
  // 20.1 s exceeds twice the distance of 10 and sets off the trim to 12 s. The cut falls at 20.1 -
  // 12 = 8.1, and one sample at or before it stays, so rounding decides between 8.0 and 8.1 as the
  // first.
  Send(pin, 20.1, 201);
  const TChartValues& v = s->Values();
  EXPECT_LT(v.X(v.Count() - 1) - v.X(1), 12.0);
  EXPECT_GE(v.X(v.Count() - 1) - v.X(0), 12.0 - 1e-9);
  EXPECT_NEAR(v.X(0), 8.0, 0.11);
}

TEST_F(SeriesTest, FittingTheAxisLeavesATenthOfTheSpanOrReachesZero) {
  struct Case {
    double value, lo, hi;
  };
  // A flat 5 is stretched to 0..5, then widened by a tenth of that span, 0.5, on both sides. A
  // flat 0 has no span to stretch; its limits equal -1..1 widened by 0.2.
  for (const Case c : {Case{5, -0.5, 5.5}, Case{-5, -5.5, 0.5}, Case{0, -1.2, 1.2}}) {
    TMorlenBaseOutputPin* pin = Pin("flat", {{0, c.value}, {1, c.value}});
    TRedFastLineSeries* s = Add(pin);
    s->SetAutoScaleMode(false);
    EXPECT_DOUBLE_EQ(s->Axis()->Minimum, c.lo) << c.value;
    EXPECT_DOUBLE_EQ(s->Axis()->Maximum, c.hi) << c.value;
    EXPECT_DOUBLE_EQ(pin->Minimum(), c.lo);
    EXPECT_DOUBLE_EQ(pin->Maximum(), c.hi);
  }
}

TEST_F(SeriesTest, LapSeriesReceiveNothingAndLeaveTheSharedAxisColour) {
  TMorlenBaseOutputPin* pin = Pin("a");
  TRedFastLineSeries* main = Add(pin);
  TRedFastLineSeries* lap = Add(pin);
  lap->LapNumber = 1;
  Send(pin, 1, 5);
  EXPECT_EQ(main->Count(), 1u);
  EXPECT_EQ(lap->Count(), 0u);
  const TColor axisColour = main->Axis()->Colour();
  lap->SetColour(0x123456);
  EXPECT_EQ(main->Axis()->Colour(), axisColour);
  EXPECT_EQ(lap->Pen.Color, 0x123456);
}

TEST_F(SeriesTest, CursorValuesReachThePinLinearOrStepwise) {
  TMorlenBaseOutputPin* pin = Pin("a", {{0, 0}, {1, 10}, {2, 20}, {3, 30}});
  Add(pin);
  chart.ShowCursorsAt(1.5, 5);
  EXPECT_DOUBLE_EQ(pin->Cursor1(), 15);
  EXPECT_TRUE(std::isnan(pin->Cursor2()));  // outside the points
  // The mode change alone refreshes the cursor value on the pin; the cursors aren't placed again.
  chart.SetStairMode(true);
  EXPECT_DOUBLE_EQ(pin->Cursor1(), 10);
}

TEST_F(SeriesTest, SilentPinsIgnoreValues) {
  TMorlenBaseOutputPin* pin = Pin("a");
  TRedFastLineSeries* s = Add(pin);
  chart.SetSilentMode(true);
  Send(pin, 1, 1);
  EXPECT_EQ(s->Count(), 0u);
  chart.SetSilentMode(false);
  // Only this sample counts: the one sent while silent is lost, not held back for later.
  Send(pin, 2, 2);
  EXPECT_EQ(s->Count(), 1u);
}

// Points only off draws each line in its own line style again, the active
// one included.
TEST_F(SeriesTest, PointsOnlyOffGivesEveryLineItsOwnStyle) {
  TRedFastLineSeries* s = AddLine("a", {{0, 1}, {1, 2}});
  s->SetLineStyle(TPenStyle::psDash);
  s->SetActiveSeries(true);
  // Being active hides the dash behind a solid pen; without this the dash expected at the end
  // would prove nothing.
  ASSERT_EQ(s->Pen.Style, TPenStyle::psSolid);
  chart.SetPointsOnly(true);
  EXPECT_EQ(s->Pen.Style, TPenStyle::psClear);
  chart.SetPointsOnly(false);
  EXPECT_EQ(s->Pen.Style, TPenStyle::psDash);
}

}  // namespace
