// The scope frame's track overlay panel and lap mode offscreen: an MDF file
// whose GPS track runs three laps, the panel opened by its action, lap mode
// with its lap selector, and the panel's close ending lap mode.
#include <gtest/gtest.h>

// The readers before Qt, whose keyword macros would meet a recording's "signals".
#include "../GpsRecording.h"
#include "ScopeFixture.h"
#include "formats/TPinReader.h"
#include "formats/TamrixCS.h"
#include "formats/TamrixMDF.h"
#include "recording/TYVDReader.h"

#include <QAction>
#include <QCheckBox>
#include <QTabBar>
#include <QTest>
#include <QToolButton>
#include <algorithm>
#include <cstdlib>
#include <numbers>

#include "../TrackFixture.h"
#include "QtTestApp.h"
#include "TestSupport.h"
#include "foundation/CUnitNXUtils.h"
#include "platform/MessageDialogs.h"
#include "viewer/gui/CFrameNXScope.h"
#include "viewer/gui/CUnitNXTrackOverlay.h"

namespace {

struct TrackPanel : scopetest::ScopeFrameTest {
  void SetUp() override {
    MakeFrame();
    ShowFrame(1400, 700);
    OpenCircuit();
  }
  // Screenshots for a person to look at, when a folder is named.
  void Shot(const char* name) {
    if (const char* folder = std::getenv("QDEK_SHOT_DIR")) {
      QTest::qWait(50);
      frame->grab().save(QString(folder) + "/" + name + ".png");
    }
  }
  TScopeCustomData* Speed() {
    for (TScopeCustomData* d : frame->Core().AllItemData())
      if (frame->Core().GetItemName(*d) == "Speed") return d;
    return nullptr;
  }
};

TEST_F(TrackPanel, OverlayPanelLapModeAndItsSelector) {
  QAction* overlay = frame->Action("actControlTrackOverlay");
  QAction* lapView = frame->Action("actLapView");
  ASSERT_TRUE(overlay->isEnabled());
  EXPECT_FALSE(lapView->isEnabled());
  overlay->trigger();
  ASSERT_TRUE(overlay->isChecked());
  EXPECT_TRUE(frame->TrackOverlayPanel().isVisible());
  EXPECT_GT(frame->TrackOverlay().Core().PointCount(), 200);
  EXPECT_TRUE(lapView->isEnabled());

  ASSERT_NE(frame->TrackOverlay().Core().AddMarker("Start", clRed, 0, 0, 0), nullptr);
  frame->TrackOverlay().TrackLoaded();
  // Lap mode draws each item on an axis of its own: it switches "Separate"
  // on, which stays on while it lasts.
  QAction* separate = frame->Action("actSeparate");
  ASSERT_FALSE(separate->isChecked());
  lapView->trigger();
  ASSERT_TRUE(lapView->isChecked());
  EXPECT_TRUE(frame->LapSelectorPanel().isVisible());
  EXPECT_TRUE(separate->isChecked());
  EXPECT_TRUE(frame->Chart().Separate());
  // The item's axis, which its lap curves share, fills the chart's height.
  TRedFastChartAxis* axis = Speed()->Series->Axis();
  ASSERT_NE(axis, nullptr);
  for (TRedFastLineSeries* lap : Speed()->LapSeries) EXPECT_EQ(lap->Axis(), axis);
  EXPECT_EQ(axis->StartPosition, 0);
  EXPECT_EQ(axis->EndPosition, 100);
  separate->trigger();
  EXPECT_TRUE(separate->isChecked());
  EXPECT_TRUE(frame->Chart().Separate());
  auto* lap1 = frame->findChild<QCheckBox*>("cbLap1");
  auto* lap2 = frame->findChild<QCheckBox*>("cbLap2");
  ASSERT_NE(lap1, nullptr);
  ASSERT_NE(lap2, nullptr);
  EXPECT_NE(frame->findChild<QCheckBox*>("cbLap3"), nullptr);
  EXPECT_NE(frame->findChild<QToolButton*>("clrLap3"), nullptr);
  EXPECT_EQ(lap1->text(), "Lap 1");
  EXPECT_TRUE(lap1->isChecked());
  EXPECT_FALSE(lap2->isChecked());
  ASSERT_EQ(Speed()->LapSeries.size(), 3u);
  EXPECT_FALSE(Speed()->LapSeries[1]->Active);
  QTest::mouseClick(lap2, Qt::LeftButton);
  EXPECT_TRUE(Speed()->LapSeries[1]->Active);
  QTest::mouseClick(frame->findChild<QCheckBox*>("cbLap3"), Qt::LeftButton);
  EXPECT_TRUE(Speed()->LapSeries[2]->Active);
  Shot("lap_mode");
  // Lap curves over the distance along the lap, as the settings may ask.
  frame->Laps().ApplyAxisSettings(false, true);
  EXPECT_EQ(frame->Chart().BottomAxis().Title, "Distance [meters]");
  EXPECT_GT(Speed()->LapSeries[0]->Values().Count(), 10u);
  Shot("lap_mode_distance");
  frame->Laps().ApplyAxisSettings(false, false);
  EXPECT_EQ(frame->Chart().BottomAxis().Title, "Time [seconds]");

  // Closing the panel ends lap mode.
  overlay->trigger();
  EXPECT_FALSE(lapView->isChecked());
  EXPECT_FALSE(frame->TrackOverlayPanel().isVisible());
  EXPECT_FALSE(frame->LapSelectorPanel().isVisible());
  EXPECT_TRUE(Speed()->LapSeries.empty());
  EXPECT_TRUE(Speed()->Series->Active);
}

// In lap mode hiding an item hides its lap curves and showing it brings back
// those of the selected laps; the lap curves of the item that has the active
// series carry the active mark with it.
TEST_F(TrackPanel, LapCurvesFollowTheItemsVisibilityAndFocus) {
  frame->Action("actControlTrackOverlay")->trigger();
  ASSERT_NE(frame->TrackOverlay().Core().AddMarker("Start", clRed, 0, 0, 0), nullptr);
  frame->TrackOverlay().TrackLoaded();
  frame->Action("actLapView")->trigger();
  ASSERT_EQ(Speed()->LapSeries.size(), 3u);
  frame->SelectOnlyRow(RowOf("Speed") + 1);
  auto laps = [this](bool (TRedFastLineSeries::*flag)() const) {
    std::vector<bool> out;
    for (TRedFastLineSeries* lap : Speed()->LapSeries) out.push_back((lap->*flag)());
    return out;
  };
  auto active = [this] {
    std::vector<bool> out;
    for (TRedFastLineSeries* lap : Speed()->LapSeries) out.push_back(lap->Active);
    return out;
  };
  EXPECT_EQ(active(), (std::vector<bool>{true, false, false}));
  EXPECT_EQ(laps(&TRedFastLineSeries::ActiveSeries), (std::vector<bool>{true, true, true}));
  frame->Action("actHide")->trigger();
  EXPECT_EQ(active(), (std::vector<bool>{false, false, false}));
  EXPECT_EQ(laps(&TRedFastLineSeries::ActiveSeries), (std::vector<bool>{false, false, false}));
  frame->Action("actShow")->trigger();
  EXPECT_EQ(active(), (std::vector<bool>{true, false, false}));
  EXPECT_EQ(laps(&TRedFastLineSeries::ActiveSeries), (std::vector<bool>{true, true, true}));
  EXPECT_FALSE(Speed()->Series->Active);
}

// In lap mode the data ends with the longest lap: "Normal" and a drag from
// right to left show the laps whole, over time or over distance.
TEST_F(TrackPanel, InLapModeTheWholeWindowIsTheLongestLap) {
  frame->Action("actControlTrackOverlay")->trigger();
  ASSERT_NE(frame->TrackOverlay().Core().AddMarker("Start", clRed, 0, 0, 0), nullptr);
  frame->TrackOverlay().TrackLoaded();
  frame->Action("actLapView")->trigger();
  ASSERT_TRUE(frame->Action("actLapView")->isChecked());
  const TnxTrackOverlay& overlay = frame->TrackOverlay().Core();
  ASSERT_LT(overlay.MaxLapDuration(), 100);
  TMorlenRedChart& chart = frame->Chart();
  for (const bool distance : {false, true}) {
    frame->Laps().ApplyAxisSettings(false, distance);
    const double end = distance ? overlay.MaxLapLength() : overlay.MaxLapDuration();
    for (const bool drag : {false, true}) {
      frame->Action("actZoomInHoriz")->trigger();
      ASSERT_LT(chart.Time1(), end - 1) << distance;
      if (drag) {
        chart.CalcLayout();
        const int y = (chart.ChartRect().Top + chart.ChartRect().Bottom) / 2;
        const QPoint from(chart.ChartRect().Right - 20, y), to(chart.ChartRect().Left + 20, y);
        QTest::mousePress(&frame->ChartWidget(), Qt::LeftButton, Qt::NoModifier, from);
        QTest::mouseMove(&frame->ChartWidget(), to);
        QTest::mouseRelease(&frame->ChartWidget(), Qt::LeftButton, Qt::NoModifier, to);
      } else {
        frame->Action("actZoomResetHoriz")->trigger();
      }
      EXPECT_NEAR(chart.Time0(), 0, 0.002) << distance << drag;
      EXPECT_NEAR(chart.Time1(), end, 1e-6) << distance << drag;
    }
  }
}

TEST_F(TrackPanel, AFileWithoutGpsLeavesThePanelClosed) {
  frame->Core().ClearScope();
  std::string error;
  mdffix::Channel speed;
  speed.name = "Speed";
  speed.dataType = 3;
  speed.startBit = 64;
  speed.bits = 64;
  mdffix::File f;
  f.groups.push_back(mdffix::TimedGroup(0.1, 30, {speed}, 16, nullptr));
  ASSERT_TRUE(mdffix::WriteFile(f, dir.file("plain.dat")));
  ASSERT_TRUE(frame->OpenFile(QString::fromStdString(dir.file("plain.dat"))));
  frame->UpdateActions();
  EXPECT_FALSE(frame->Action("actControlTrackOverlay")->isEnabled());
  // Asked all the same: nothing to load, the panel stays closed.
  EXPECT_FALSE(frame->ShowTrackOverlay(true));
  EXPECT_FALSE(frame->Action("actControlTrackOverlay")->isChecked());
  EXPECT_FALSE(frame->TrackOverlayPanel().isVisible());
}

namespace fy = fixture::yvd;

// The shared recording's two tabs, each with a circuit driven from its start
// (a fix every 400 ms, 40 a lap): three laps in the first, two in the second.
fy::Recording CircuitTabs() {
  fy::Recording r = yvdtest::Recording(300, true);
  fy::Structure s = yvdtest::Structure();
  fy::AddGpsPosition(s);
  r.yvs = fy::BuildYvs(s);
  r.daq.entries.push_back({.item = 8, .message = 0x0050, .position = 0});
  trackfixture::Circuit c;
  c.perLap = 40;
  auto drive = [&c](fy::Tab& tab, uint32_t start, int fixes) {
    for (int i = 0; i < fixes; ++i) {
      const double theta = 2 * std::numbers::pi * i / c.perLap;
      tab.messages.push_back(
          {0x0050, start + 400 * uint32_t(i), trackfixture::EncodePosition(c.latAt(theta), c.lonAt(theta))});
    }
    std::stable_sort(tab.messages.begin(), tab.messages.end(),
                     [](const fy::Message14& a, const fy::Message14& b) { return a.time < b.time; });
  };
  drive(r.tabs[0], 5000, 120);
  drive(r.tabs[1], 100000, 80);
  return r;
}

struct TrackTabs : scopetest::ScopeFrameTest {
  void SetUp() override {
    MakeFrame();
    ShowFrame(1400, 700);
    frame->Core().AttachEmptySets();
    frame->TrackOverlay().Core().RacingTrackFileName = [this](const std::string&, int tab) {
      return dir.file("run[" + std::to_string(tab) + "].ytp");
    };
    ASSERT_TRUE(fy::WriteRecording(dir.file("Run.yvd"), CircuitTabs()));
    ASSERT_TRUE(frame->OpenFile(QString::fromStdString(dir.file("Run.yvd"))));
    ASSERT_EQ(frame->RecordingTabs().count(), 2);
  }
};

// Lap mode goes on over the track of the tab picked: the tab's own laps, the
// button still down and the selector listing them. Each tab's marker file is
// there from its first showing, so the track is read from it.
TEST_F(TrackTabs, LapModeFollowsTheTrackOfTheTabShown) {
  QAction* overlay = frame->Action("actControlTrackOverlay");
  QAction* lapView = frame->Action("actLapView");
  overlay->trigger();
  ASSERT_TRUE(overlay->isChecked());
  frame->RecordingTabs().setCurrentIndex(1);
  frame->RecordingTabs().setCurrentIndex(0);
  ASSERT_TRUE(overlay->isChecked());
  ASSERT_TRUE(FileExists(dir.file("run[1].ytp")));
  lapView->trigger();
  ASSERT_TRUE(frame->Laps().LapMode());
  ASSERT_EQ(frame->Laps().LapCount(), 3);

  frame->RecordingTabs().setCurrentIndex(1);
  EXPECT_TRUE(lapView->isChecked());
  EXPECT_TRUE(frame->Laps().LapMode());
  EXPECT_TRUE(frame->LapSelectorPanel().isVisible());
  EXPECT_EQ(frame->Laps().LapCount(), 2);
  EXPECT_NE(frame->findChild<QCheckBox*>("cbLap2"), nullptr);
  EXPECT_EQ(frame->findChild<QCheckBox*>("cbLap3"), nullptr);
  ASSERT_NE(frame->Laps().LapArray(), nullptr);
  EXPECT_EQ(frame->Laps().LapArray()->size(), 2u);
  for (TScopeCustomData* d : frame->Core().AllItemData()) {
    if (d->Kind != TScopeItemKind::Recording) continue;
    EXPECT_EQ(d->LapSeries.size(), 2u) << frame->Core().GetItemName(*d);
  }
}

}  // namespace
