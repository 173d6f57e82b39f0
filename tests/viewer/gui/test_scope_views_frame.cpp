// Views of the scope frame over real files, driven through its actions: the
// XY view over items of different messages, the axis mode a template holds,
// cursor values in lap mode and the track of a 5 Hz logger.
#include <gtest/gtest.h>

// The readers before Qt, whose keyword macros would meet a recording's "signals".
#include "ScopeFixture.h"
#include "formats/TPinReader.h"
#include "formats/TamrixCS.h"
#include "formats/TamrixMDF.h"
#include "recording/TYVDReader.h"

#include <QAction>
#include <QCheckBox>
#include <QMenu>
#include <QTableWidget>
#include <QTest>
#include <cmath>
#include <numbers>

#include "../../recording/YvdTestRecording.h"
#include "../ScopeTestFiles.h"
#include "../TrackFixture.h"
#include "QtTestApp.h"
#include "foundation/CUnitNXUtils.h"
#include "platform/MessageDialogs.h"
#include "viewer/MorlenRedChartLineSeries.h"
#include "viewer/TnxScopeColumns.h"
#include "viewer/gui/CFrameNXScope.h"
#include "viewer/gui/CUnitNXTrackOverlay.h"

namespace {

struct ScopeViews : scopetest::ScopeFrameTest {
  void SetUp() override {
    MakeFrame();
    ShowFrame(1300, 800);
  }
  TMorlenRedChart& Chart() { return frame->Chart(); }
  TScopeCustomData& Item(const QString& name) { return *frame->Core().ItemDataOfRow(RowOf(name) + 1); }
  QString Cell(const QString& name, int column) { return frame->Grid().item(RowOf(name), column)->text(); }
};

// The fixture recording's CAN message every 10 ms and its "Temp" in another
// message 5 ms after each.
bool WriteStaggeredYvd(const std::string& path) {
  yvdtest::fy::Recording r = yvdtest::Recording(0);
  r.tabs.clear();
  yvdtest::fy::Tab tab;
  for (uint32_t i = 0; i < 300; ++i) {
    const uint32_t time = 5000 + 10 * i;
    tab.messages.push_back(yvdtest::CanMessage(time));
    tab.messages.push_back(yvdtest::InstMessage(time + 5));
  }
  r.tabs.push_back(tab);
  return yvdtest::fy::WriteRecording(path, r);
}

TEST_F(ScopeViews, XYViewDrawsItemsOfOtherMessagesBetweenTheirSamples) {
  ASSERT_TRUE(WriteStaggeredYvd(dir.file("run.yvd")));
  Open(dir.file("run.yvd"));
  ASSERT_GE(RowOf("Temp"), 0);
  frame->ShowPlotDropDown();
  QAction* speed = nullptr;
  for (QAction* a : frame->PlotItemsMenu().actions())
    if (a->text() == "Speed") speed = a;
  ASSERT_NE(speed, nullptr);
  speed->trigger();
  ASSERT_TRUE(frame->Core().PlotMode());
  // Speed = t / 10 ms at the CAN times; Temp half way between its two
  // neighbours there: 0.1 Speed - 0.05.
  const TChartValues& temp = Item("Temp").Series->Values();
  ASSERT_GT(temp.Count(), 250u);
  for (size_t i = 0; i < temp.Count(); ++i) EXPECT_NEAR(temp.Y(i), 0.1 * temp.X(i) - 0.05, 1e-3) << temp.X(i);
  // Its axis spans those values.
  const TChartAxis* axis = Item("Temp").Series->Axis();
  ASSERT_NE(axis, nullptr);
  EXPECT_LE(axis->Minimum, 0.1 * temp.X(0));
  EXPECT_GE(axis->Maximum, 0.1 * temp.X(temp.Count() - 1) - 0.1);
  EXPECT_GT(axis->Maximum - axis->Minimum, 20);
  // "Fit selected item(s) data" puts the XY range back, not the time view's.
  const TTabValueRange& xy = Item("Temp").Tabs[0].XY;
  ASSERT_NE(xy.MinVal, Item("Temp").Tabs[0].Phys.MinVal);
  Item("Temp").Series->Axis()->SetMinMax(100, 101);
  frame->Action("actZoomResetVert")->trigger();
  EXPECT_EQ(axis->Minimum, xy.MinVal);
  EXPECT_EQ(axis->Maximum, xy.MaxVal);
  // The X item's row has no show box while it is the X axis.
  auto checkable = [this](const QString& name) {
    return bool(frame->Grid().item(RowOf(name), scShow)->flags() & Qt::ItemIsUserCheckable);
  };
  EXPECT_FALSE(checkable("Speed"));
  EXPECT_TRUE(checkable("Temp"));
  frame->ShowPlotDropDown();
  frame->PlotItemsMenu().actions()[0]->trigger();  // "Normal view"
  ASSERT_FALSE(frame->Core().PlotMode());
  EXPECT_TRUE(checkable("Speed"));
}

TEST_F(ScopeViews, TemplatesBringBackTheirAxisMode) {
  ASSERT_TRUE(scopetest::WriteMdf(dir.file("run.dat")));
  // Handed out by the file boxes below, so not const (a copy each time).
  std::string file = dir.file("look.yst");
  struct Case {
    bool Separate, AxisMode;
  };
  for (const Case c : {Case{false, false}, Case{true, false}, Case{false, true}, Case{true, true}}) {
    SCOPED_TRACE(testing::Message() << "separate " << c.Separate << ", axis mode " << c.AxisMode);
    MakeFrame();
    ShowFrame(1300, 800);
    Open(dir.file("run.dat"));
    frame->ChooseTemplateFile = [&](bool, const std::string&) { return file; };
    if (c.AxisMode) frame->Action("actAxisMode")->trigger();
    if (c.Separate) frame->Action("actSeparate")->trigger();
    ASSERT_TRUE(frame->SaveTemplate());
    frame.reset();
    mdf.CloseAll();

    // A fresh frame over the same file loads the template.
    MakeFrame();
    ShowFrame(1300, 800);
    Open(dir.file("run.dat"));
    frame->ChooseTemplateFile = [&](bool, const std::string&) { return file; };
    frame->Action("actTemplate")->trigger();
    EXPECT_EQ(frame->Action("actSeparate")->isChecked(), c.Separate);
    EXPECT_EQ(frame->Action("actAxisMode")->isChecked(), c.AxisMode);
    // Out of separate mode the chart draws the axes as the mode says.
    if (c.Separate) frame->Action("actSeparate")->trigger();
    EXPECT_EQ(Chart().SingleAxisMode(), !c.AxisMode);
    EXPECT_EQ(frame->Action("actAxisMode")->isChecked(), c.AxisMode);
    frame.reset();
    mdf.CloseAll();
  }
}

TEST_F(ScopeViews, LapModeCursorsReadTheLapsShown) {
  OpenCircuit();
  // Lap curves over time, not over the distance along the lap.
  frame->Laps().ApplyAxisSettings(false, false);
  frame->Action("actControlTrackOverlay")->trigger();
  ASSERT_NE(frame->TrackOverlay().Core().AddMarker("Start", clRed, 0, 0, 0), nullptr);
  frame->TrackOverlay().TrackLoaded();
  frame->Action("actLapView")->trigger();
  ASSERT_TRUE(frame->Action("actLapView")->isChecked());
  const std::vector<TTrackLap>& laps = frame->TrackOverlay().Core().Laps;
  ASSERT_GE(laps.size(), 2u);
  frame->Action("actCursors")->trigger();
  Chart().ShowCursorsAt(10, 20);
  Chart().OnChangeCursors();
  // "Speed" is the record number, one record every 0.5 s.
  auto speedAt = [&](size_t lap, double seconds) { return 2 * (laps[lap].StartTime / 1000.0 + seconds); };
  EXPECT_NEAR(Cell("Speed", scCursor1).toDouble(), speedAt(0, 10), 0.05);
  EXPECT_NEAR(Cell("Speed", scCursor2).toDouble(), speedAt(0, 20), 0.05);
  EXPECT_NEAR(Cell("Speed", scDifference).toDouble(), 20, 0.05);
  // With lap 2 alone, its values.
  QTest::mouseClick(frame->findChild<QCheckBox*>("cbLap2"), Qt::LeftButton);
  QTest::mouseClick(frame->findChild<QCheckBox*>("cbLap1"), Qt::LeftButton);
  Chart().OnChangeCursors();
  EXPECT_NEAR(Cell("Speed", scCursor1).toDouble(), speedAt(1, 10), 0.05);
  // Separate can be switched on, but not off while lap mode lasts.
  QAction* separate = frame->Action("actSeparate");
  if (!separate->isChecked()) separate->trigger();
  separate->trigger();
  EXPECT_TRUE(separate->isChecked());
  EXPECT_TRUE(frame->SeparatePageBar().isVisible());
}

TEST_F(ScopeViews, TrackOfA5HzLoggerTakesASampleEvery400Ms) {
  frame->Core().AttachEmptySets();
  frame->TrackOverlay().Core().RacingTrackFileName = [this](const std::string&, int) {
    return dir.file("circuit.ytp");
  };
  // 150 samples 0.2 s apart: 0 .. 29.8 s, a circle of 100 samples a lap.
  ASSERT_TRUE(trackfixture::WriteCircuitMdf(dir.file("circuit.dat"), 150, 0.2));
  ASSERT_TRUE(frame->OpenFile(QString::fromStdString(dir.file("circuit.dat"))));
  frame->Action("actControlTrackOverlay")->trigger();
  const TnxTrackOverlay& track = frame->TrackOverlay().Core();
  ASSERT_GT(track.PointCount(), 20);
  // A sample 0.2 s after the last accepted one is dropped: every second
  // one is taken, the last at 29.6 s.
  EXPECT_EQ(track.PointCount(), 75);
  EXPECT_EQ(track.Points.front().Time, 0u);
  EXPECT_EQ(track.Points.back().Time, 29600u);
  const double chord = 200 * std::sin(std::numbers::pi * 2 / 100);  // two steps of the circle
  EXPECT_NEAR(track.TotalDistance, 74 * chord, 0.5);
}

}  // namespace
