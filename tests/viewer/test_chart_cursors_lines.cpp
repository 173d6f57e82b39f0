// Cursors, the sample locator and DTC and event lines.
#include "ChartTestSupport.h"
#include "platform/FixedFormats.h"

namespace {
using CursorTest = charttest::ChartFixture;

TEST_F(CursorTest, DefaultPlacesAreAQuarterAndHalfOfTheWindow) {
  int changes = 0;
  chart.OnChangeCursors = [&] { ++changes; };
  chart.SetTimeWindow(10, 30);
  chart.ShowCursors();
  EXPECT_DOUBLE_EQ(chart.Cursor1(), 15);
  EXPECT_DOUBLE_EQ(chart.Cursor2(), 20);
  EXPECT_EQ(changes, 0);
  chart.HideCursors();
  EXPECT_TRUE(std::isnan(chart.Cursor1()));
  chart.ShowCursorsAt(NAN, 25);
  EXPECT_DOUBLE_EQ(chart.Cursor1(), 15);
  EXPECT_DOUBLE_EQ(chart.Cursor2(), 25);
  EXPECT_EQ(changes, 1);
  // Pending times are used once, the next time the cursors are made visible.
  chart.HideCursors();
  chart.PendingCursor1 = 12;
  chart.SetCursorsVisible(true);
  EXPECT_DOUBLE_EQ(chart.Cursor1(), 12);
  EXPECT_TRUE(std::isnan(chart.PendingCursor1));
}

TEST_F(CursorTest, LockedCursorsKeepTheirDistanceWhileDragged) {
  AddLine("a", {{0, 0}, {40, 40}});
  chart.SetTimeWindow(10, 30);
  chart.ShowCursorsAt(15, 20);
  chart.SetLockedCursors(true);
  EXPECT_DOUBLE_EQ(chart.LockDistance, -5);
  int ended = 0;
  chart.OnCursorChanged = [&] { ++ended; };
  const int y = (chart.ChartRect().Top + chart.ChartRect().Bottom) / 2;
  chart.ChartMouseDown(mbLeft, {.Left = true}, X(15), y);
  chart.ChartMouseMove({.Left = true}, X(18), y);
  chart.ChartMouseUp(mbLeft, {}, X(18), y);
  EXPECT_NEAR(chart.Cursor1(), 18, 0.05);
  EXPECT_NEAR(chart.Cursor2(), chart.Cursor1() + 5, 1e-9);
  EXPECT_EQ(ended, 1);
  // The cursor labels carry the time with three decimals.
  EXPECT_EQ(chart.Cursor(2)->TimeLabel().Text(), FormatChartTime(chart.Cursor2()));
}

// A cursor whose pixel lies 2^32 + 300 pixels right of the plot's left edge
// (a window zoomed to a microsecond, the cursor seconds away) stays off the
// plot with its labels; rounded and cast to int it came back at 300. A marker
// line shown there keeps its labels off the plot too.
TEST_F(CursorTest, CursorsAndLinesFarPastTheWindowStayOffThePlot) {
  chart.SetTimeWindow(0, 1e-6);
  const double left = chart.BottomAxis().CalcPosValue(0);
  const double perSecond = chart.BottomAxis().CalcPosValue(1e-6) * 1e6 - left * 1e6;
  const double far = (0x1p32 + 300 - left) / perSecond;
  chart.ShowCursorsAt(0.5e-6, far);
  const TPixelRect plot = chart.ChartRect();
  ASSERT_NE(chart.Cursor(2), nullptr);
  EXPECT_GT(chart.Cursor(2)->PixelX(), plot.Right + 1000);
  EXPECT_GT(chart.Cursor(2)->NumberLabel().Rect.Left, plot.Right);
  EXPECT_GT(chart.Cursor(2)->TimeLabel().Rect.Left, plot.Right);
  EXPECT_LT(chart.Cursor(1)->PixelX(), plot.Right);
  TScopeEvent* line = chart.AddEventLine("E", far);
  line->Show();
  EXPECT_GT(line->CaptionLabel().Rect.Left, plot.Right);
  EXPECT_GT(line->TimeLabel().Rect.Left, plot.Right);
}

TEST_F(CursorTest, TimeLabelsRoundToSevenDigitsFirst) {
  EXPECT_EQ(FormatChartTime(12345.678), "12345.680");
  EXPECT_EQ(FormatChartTime(1.5), "1.500");
  EXPECT_EQ(FormatChartTime(0), "0.000");
  EXPECT_EQ(FormatChartTime(123456789.0), FloatToStrGeneral(123456789.0, 7));
}

TEST_F(CursorTest, LocatorLabelsTheValueInDecimalOrHex) {
  TRedFastLineSeries* s = AddLine("a", {{0, 0}, {10, 400}});
  int item = 0;
  s->Item = &item;
  s->PaleColour = 0xEEEEEE;
  chart.SetTimeWindow(0, 10);
  struct Case {
    int digits;
    double value;
    const char* text;
  };
  // 64-bit numbers: an unsigned one's upper half as it is, a negative one
  // as its two's complement. Beyond 64 bits either way a value has no
  // hexadecimal form (its cast to a 64-bit integer is undefined) and is
  // labelled in decimal.
  for (const Case c : {Case{4, 300.7, "0x012C"}, Case{2, 300.7, "0x2C"}, Case{-1, 300.7, "300.7"},
                       Case{16, 0x1p63 + 4096, "0x8000000000001000"}, Case{16, -1, "0xFFFFFFFFFFFFFFFF"},
                       Case{16, 0x1p64, "1.84467440737096E19"}, Case{8, -0x1p64, "-1.84467440737096E19"}}) {
    chart.ShowSampleLocator(c.digits, "a", 5, c.value, &item);
    ASSERT_NE(chart.Locator(), nullptr);
    EXPECT_EQ(chart.Locator()->ValueText(), c.text) << c.value;
  }
  EXPECT_TRUE(chart.Locator()->Active);
  chart.ShowSampleLocator(-1, "", NAN, 0, nullptr);
  EXPECT_EQ(chart.Locator(), nullptr);
  EXPECT_EQ(s->Pen.Color, s->TraceColour);
}

TEST_F(CursorTest, LocatorShowsInsideTheWindowAndPalesTheOtherItems) {
  int a = 0, b = 0;
  TRedFastLineSeries* sa = AddLine("a", {{0, 0}, {100, 1}});
  TRedFastLineSeries* sb = AddLine("b", {{0, 0}, {100, 1}});
  sa->Item = &a;
  sb->Item = &b;
  sa->PaleColour = sb->PaleColour = 0xEEEEEE;
  chart.SetTimeWindow(0, 10);
  chart.ShowSampleLocator(-1, "a", 5, 0.05, &a);
  EXPECT_TRUE(chart.Locator()->Active);
  EXPECT_EQ(sa->Pen.Color, sa->TraceColour);
  EXPECT_EQ(sb->Pen.Color, 0xEEEEEE);
  chart.SetTimeWindow(20, 30);
  chart.ChartBeforeDrawAxes();
  EXPECT_FALSE(chart.Locator()->Active);
  EXPECT_FALSE(chart.Locator()->MarkVisible());
  chart.SetTimeWindow(0, 10);
  chart.ChartBeforeDrawAxes();
  EXPECT_TRUE(chart.Locator()->Active);
}

using LineTest = charttest::ChartFixture;

TEST_F(LineTest, ADTCLineShowsStrictlyInsideTheWindowWhileSwitchedOn) {
  TScopeDTCLine* line = chart.AddDTCLine("P0101", 12.5);
  chart.SetTimeWindow(10, 20);
  chart.ChartBeforeDrawAxes();
  EXPECT_FALSE(line->Active);  // switched off at creation
  chart.ShowDTCLines(true);
  EXPECT_TRUE(line->Active);
  EXPECT_TRUE(line->MarkVisible());
  EXPECT_EQ(line->TimeLabel().Text(), "12.500");
  chart.SetTimeWindow(12.5, 20);
  chart.ChartBeforeDrawAxes();
  EXPECT_FALSE(line->Active);
  chart.ClearDTCLines();
  EXPECT_TRUE(chart.DTCLines().empty());
}

TEST_F(LineTest, EventCaptionLinesSetTheLabelHeight) {
  chart.ShowEventLines(true);
  chart.SetTimeWindow(0, 10);
  TScopeEvent* two = chart.AddEventLine("Start\r\nLogging", 5);
  EXPECT_EQ(two->LineCount(), 2);
  EXPECT_EQ(two->CaptionLabel().Rect.Bottom, 25);
  TScopeEvent* one = chart.AddEventLine("Stop\r", 6);
  EXPECT_EQ(one->LineCount(), 1);
}

TEST_F(LineTest, EventPreviewsListFilledFieldsAndStayHiddenWhenEmpty) {
  chart.ShowEventLines(true);
  chart.SetTimeWindow(0, 10);
  TScopeEvent* line = chart.AddEventLine("E", 5);
  line->ShowPreview(1, 1);
  EXPECT_FALSE(line->Preview().Showing());
  line->AddPreviewEvent("Trigger", "", "", "", "", "");
  EXPECT_EQ(line->Preview().Text(), "Trigger\r\n  Info: Not valid data!  ");
  line->AddPreviewEvent("Second", "Log", "", "Fast", "", "");
  EXPECT_NE(line->Preview().Text().find("\r\n\r\nSecond\r\n  Action: Log  \r\n  Options: Fast  "), std::string::npos);
  // Hovering the caption label shows the preview; moving away hides it.
  const TPixelRect r = line->CaptionLabel().Rect;
  chart.ChartMouseMove({}, r.Left + 1, r.Top + 1);
  EXPECT_TRUE(line->Preview().Showing());
  chart.ChartMouseMove({}, r.Left + 1, 300);
  EXPECT_FALSE(line->Preview().Showing());
}

TEST_F(LineTest, APressHidesLineLabelsUntilRelease) {
  chart.ShowDTCLines(true);
  chart.SetTimeWindow(0, 10);
  TScopeDTCLine* line = chart.AddDTCLine("P1", 5);
  chart.ChartMouseDown(mbLeft, {.Left = true}, 300, 300);
  EXPECT_FALSE(line->MarkVisible());
  chart.ChartMouseUp(mbLeft, {}, 300, 300);
  EXPECT_TRUE(line->MarkVisible());
}

}  // namespace
