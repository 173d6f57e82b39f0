// Lap mode over an MDF file whose GPS track runs three laps of a circuit:
// one curve per lap and item starting at 0, the lap selector's checks and
// colours, the lap array the reader reads by, and what one more file stops.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

#include "ScopeEnvironment.h"
#include "ScopeTestFiles.h"
#include "TrackFixture.h"
#include "formats/MdfSignalSet.h"
#include "formats/TPinReader.h"
#include "formats/TamrixCS.h"
#include "formats/TamrixMDF.h"
#include "foundation/CUnitNXUtils.h"
#include "platform/MessageDialogs.h"
#include "recording/TYVDReader.h"
#include "viewer/TnxScope.h"
#include "viewer/TnxScopeLaps.h"
#include "viewer/TnxTrackOverlay.h"

namespace {

struct ScopeLaps : scopetest::ScopeCoreTest {
  std::unique_ptr<TnxScopeLaps> laps;
  TnxTrackOverlay overlay;
  std::string path;
  int selectorChanges = 0;

  void SetUp() override {
    chart.SetSize(600, 300);
    scope = std::make_unique<TnxScope>(chart, Readers());
    scope->AttachEmptySets();
    laps = std::make_unique<TnxScopeLaps>(*scope);
    laps->OnSelectorChanged = [this] { ++selectorChanges; };
    // Three laps of 100 records, 0.5 s apart: 50 s a lap; Speed = record number.
    path = dir.file("circuit.dat");
    ASSERT_TRUE(trackfixture::WriteCircuitMdf(path, 300, 0.5));
    std::string error;
    ASSERT_TRUE(scope->OpenFile(path, error)) << error;
    overlay.RacingTrackFileName = [this](const std::string&, int) { return dir.file("circuit.ytp"); };
    overlay.LayoutTrack(600, 400);
    ASSERT_TRUE(overlay.LoadMdfFile(mdf.FindFile(path)));
    ASSERT_NE(overlay.AddMarker("Start", clRed, 0, 0, 0), nullptr);
    ASSERT_EQ(overlay.Laps.size(), 3u);
    laps->Overlay = &overlay;
    laps->OverlayShown = true;
  }
  void TearDown() override {
    laps.reset();
    scope.reset();
  }
  TScopeCustomData* Speed() {
    for (TScopeCustomData* d : scope->AllItemData())
      if (scope->GetItemName(*d) == "Speed") return d;
    return nullptr;
  }
};

TEST_F(ScopeLaps, EachLapGetsItsCurveFromZeroAndOnlyTheFirstIsShown) {
  ASSERT_TRUE(laps->SetLapMode(true));
  TScopeCustomData* d = Speed();
  ASSERT_NE(d, nullptr);
  ASSERT_EQ(d->LapSeries.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const TRedFastLineSeries& s = *d->LapSeries[i];
    EXPECT_EQ(s.LapNumber, int(i) + 1);
    ASSERT_GT(s.Values().Count(), 10u);
    // Lap i starts near record 100 i, at 0 s on its own curve.
    EXPECT_NEAR(s.Values().X(0), 0, 0.5);
    EXPECT_NEAR(s.Values().Y(0), 100.0 * double(i), 1.5);
    EXPECT_LE(s.Values().X(s.Values().Count() - 1), 50.5);
    EXPECT_EQ(s.TraceColour, chart.GetTraceColor(int(i)));
  }
  EXPECT_FALSE(d->Series->Active);
  EXPECT_TRUE(d->LapSeries[0]->Active);
  EXPECT_FALSE(d->LapSeries[1]->Active);
  laps->SetLapChecked(2, true);
  EXPECT_TRUE(d->LapSeries[1]->Active);
  // The readers read by the overlay's laps.
  TnxLaps* array = laps->LapArray();
  ASSERT_NE(array, nullptr);
  ASSERT_EQ(array->size(), 3u);
  EXPECT_EQ((*array)[1].StartTime, overlay.Laps[1].StartTime);
  EXPECT_EQ((*array)[1].EndTime, overlay.Laps[1].EndTime);

  laps->SetLapColour(2, clLime);
  EXPECT_EQ(d->LapSeries[1]->Colour(), clLime);
  EXPECT_EQ(d->LapSeries[1]->TraceColour, clLime);

  ASSERT_TRUE(laps->SetLapMode(false));
  EXPECT_TRUE(d->LapSeries.empty());
  EXPECT_TRUE(Speed()->Series->Active);
  EXPECT_TRUE(laps->LapArray()->empty());
  EXPECT_EQ(laps->LapCount(), 0);
}

// A track loaded anew whose laps cannot be built (a figure of eight started
// on one loop, its end marker on the crossing it passes twice a lap) ends lap
// mode. Kept on, the items' curves would be read over seconds under a bottom
// axis titled "Distance [meters]", beside an empty lap selector.
TEST_F(ScopeLaps, LapModeEndsWithATrackWithoutLaps) {
  ASSERT_TRUE(laps->SetLapMode(true));
  laps->ApplyAxisSettings(false, true);
  ASSERT_EQ(chart.BottomAxis().Title, "Distance [meters]");
  qdektest::writeAll(dir.file("circuit.ytp"),
                     "[Start]\nMarkerPoint=25\nMarkerType=0\n[Finish]\nMarkerPoint=0\nMarkerType=1\n");
  overlay.BeginLoad(path, 0);
  trackfixture::FeedFigureEight(overlay, 296);
  overlay.FinishLoad();
  ASSERT_EQ(overlay.Markers.size(), 2u);
  ASSERT_TRUE(overlay.Laps.empty());
  laps->TrackMarkersChanged();  // the owner's word once the track is loaded
  EXPECT_FALSE(laps->LapMode());
  EXPECT_EQ(laps->LapCount(), 0);
  EXPECT_TRUE(laps->LapArray()->empty());
  EXPECT_TRUE(Speed()->Series->Active);
  EXPECT_TRUE(Speed()->LapSeries.empty());
  laps->ApplyAxisSettings(false, true);
  EXPECT_EQ(chart.BottomAxis().Title, "Time [seconds]");
}

// Lap mode starting and ending reads the whole data again: from -1 s to the
// longest lap while laps are read, to the data's end after; the DTC, event
// and locator lines are off while it reads and as they were afterwards.
TEST_F(ScopeLaps, TheLapRedrawReadsTheWholeDataWithTheLinesOff) {
  chart.ShowDTCLines(true);
  chart.ShowEventLines(false);
  chart.ShowLocationLine(true);
  std::vector<std::array<bool, 3>> whileReading;
  scope->OnReading = [&](bool reading) {
    if (reading) whileReading.push_back({chart.DTCSwitch(), chart.EventSwitch(), chart.LocationLineSwitch()});
  };
  const struct {
    bool on;
    double end;
  } cases[] = {{true, overlay.MaxLapDuration()}, {false, scope->MdfSet()->LongestDuration}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.on);
    whileReading.clear();
    ASSERT_TRUE(laps->SetLapMode(c.on));
    EXPECT_DOUBLE_EQ(chart.Time0(), -1);
    EXPECT_NEAR(chart.Time1(), c.end, 1e-9);
    ASSERT_FALSE(whileReading.empty());
    for (const auto& lines : whileReading) EXPECT_EQ(lines, (std::array<bool, 3>{false, false, false}));
    EXPECT_TRUE(chart.DTCSwitch());
    EXPECT_FALSE(chart.EventSwitch());
    EXPECT_TRUE(chart.LocationLineSwitch());
  }
  scope->OnReading = nullptr;
}

TEST_F(ScopeLaps, FewerLapsKeepTheChecksAndColoursOfThoseThatStay) {
  ASSERT_TRUE(laps->SetLapMode(true));
  laps->SetLapChecked(2, true);
  laps->SetLapColour(2, clLime);
  (*laps->LapArray())[0].FirstDataBlock = 77;  // a read position found for lap 1's start
  overlay.Laps.pop_back();
  laps->TrackMarkersChanged();
  ASSERT_EQ(laps->LapCount(), 2);
  EXPECT_TRUE(laps->LapChecked(1));
  EXPECT_TRUE(laps->LapChecked(2));
  EXPECT_EQ(laps->LapColour(2), clLime);
  EXPECT_EQ(Speed()->LapSeries.size(), 2u);
  EXPECT_EQ(Speed()->LapSeries[1]->Colour(), clLime);
  ASSERT_EQ(laps->LapArray()->size(), 2u);
  EXPECT_EQ((*laps->LapArray())[0].FirstDataBlock, 77);
}

TEST_F(ScopeLaps, TheDistanceAxisCarriesTheShownWindowOverAndNamesTheAxis) {
  ASSERT_TRUE(laps->SetLapMode(true));
  laps->ApplyAxisSettings(false, false);
  EXPECT_EQ(chart.BottomAxis().Title, "Time [seconds]");
  scope->ShowTimeRange(false, 10, 20);
  double d0 = 0, d1 = 0;
  overlay.TimeWindowToDistance(d0, d1, 10, 20);
  ASSERT_LT(d0, d1);

  laps->ApplyAxisSettings(false, true);
  EXPECT_TRUE(laps->DistanceAxisMode);
  EXPECT_EQ(chart.BottomAxis().Title, "Distance [meters]");
  EXPECT_NEAR(chart.Time0(), d0, 1e-6);
  EXPECT_NEAR(chart.Time1(), d1, 1e-6);
  // Lap samples now lie at their distance from the lap's start.
  const TRedFastLineSeries& lap1 = *Speed()->LapSeries[0];
  ASSERT_GT(lap1.Values().Count(), 2u);
  EXPECT_GT(lap1.Values().X(lap1.Values().Count() - 1), 50.5);
  EXPECT_LE(lap1.Values().X(lap1.Values().Count() - 1), overlay.MaxLapLength() + 1e-6);
  // A time past what 32-bit milliseconds hold lies at their end (cast as it
  // stood it was undefined, and wrapped to an early distance); NaN at 0.
  EXPECT_DOUBLE_EQ(scope->LapX(0, 1e10), scope->LapX(0, 4294967.295));
  EXPECT_GT(scope->LapX(0, 1e10), scope->LapX(0, 10));
  EXPECT_DOUBLE_EQ(scope->LapX(0, NAN), scope->LapX(0, 0));

  // The same setting again leaves the window alone; back to time converts it back.
  laps->ApplyAxisSettings(false, true);
  EXPECT_NEAR(chart.Time0(), d0, 1e-6);
  laps->ApplyAxisSettings(false, false);
  EXPECT_EQ(chart.BottomAxis().Title, "Time [seconds]");
  double t0 = 0, t1 = 0;
  overlay.DistanceWindowToTime(t0, t1, d0, d1);
  EXPECT_NEAR(chart.Time0(), t0, 1e-6);
  EXPECT_NEAR(chart.Time1(), t1, 1e-6);

  // Outside lap mode the title never reads distance.
  ASSERT_TRUE(laps->SetLapMode(false));
  laps->ApplyAxisSettings(true, true);
  EXPECT_EQ(chart.BottomAxis().Title, "Date logged");
}

TEST_F(ScopeLaps, LapModeNeedsLapsAndASingleFile) {
  TnxTrackOverlay empty;
  laps->Overlay = &empty;
  EXPECT_FALSE(laps->SetLapMode(true));
  EXPECT_FALSE(laps->LapMode());
  laps->Overlay = &overlay;

  // A second file: lap mode runs, but no lap curves are made.
  ASSERT_TRUE(scopetest::WriteMdf(dir.file("second.dat"), 50));
  std::string error;
  ASSERT_TRUE(scope->OpenFile(dir.file("second.dat"), error)) << error;
  EXPECT_FALSE(laps->SingleFile());
  EXPECT_EQ(laps->LapArray(), nullptr);
  ASSERT_TRUE(laps->SetLapMode(true));
  for (TScopeCustomData* d : scope->AllItemData()) EXPECT_TRUE(d->LapSeries.empty());
  EXPECT_FALSE(scope->LapRead);
}

}  // namespace
