// The scope core over real files: the first window, thinning to the chart's
// width, deferred refresh, stopped reads, grid rows, groups, offsets,
// calculated signals, tabs and the action table.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <filesystem>

#include "../tools/WideIntegersFixture.h"
#include "ScopeEnvironment.h"
#include "ScopeTestFiles.h"
#include "formats/MdfSignalSet.h"
#include "formats/TPinReader.h"
#include "formats/TamrixCS.h"
#include "formats/TamrixMDF.h"
#include "formats/TcsData.h"
#include "foundation/CUnitNXUtils.h"
#include "platform/DateTime.h"
#include "platform/MessageDialogs.h"
#include "recording/TYVDReader.h"
#include "recording/TyvdRoot.h"
#include "viewer/TnxScope.h"

namespace {

struct ScopeCore : scopetest::ScopeCoreTest {
  double now = 0;

  void SetUp() override {
    chart.SetSize(400, 300);
    scope = std::make_unique<TnxScope>(chart, Readers());
    scope->Clock = [this] { return now; };
  }
  void TearDown() override { scope.reset(); }
  const TChartValues& Points(const std::string& name) { return Item(name)->Series->Values(); }
};

TEST_F(ScopeCore, OpeningARecordingShowsItsWholeFirstTabThinnedToThePlotWidth) {
  ASSERT_TRUE(scopetest::WriteYvd(dir.file("run.yvd"), 2000));
  Open(dir.file("run.yvd"));
  const TScopeTabWindow& w = scope->TabWindows()[0];
  EXPECT_DOUBLE_EQ(w.ScopeStartTime, -0.001);
  EXPECT_DOUBLE_EQ(w.ScopeEndTime, 19.99);
  EXPECT_DOUBLE_EQ(chart.Time0(), -0.001);
  EXPECT_NE(scope->TabModeRoot(), nullptr);
  // 2,000 speed samples on a plot a few hundred pixels wide.
  const int width = scope->GetScopeResolution();
  const TChartValues& speed = Points("Speed");
  EXPECT_GT(speed.Count(), size_t(width) / 2);
  // A column's first sample, its lowest and its highest.
  EXPECT_LE(speed.Count(), 3 * (size_t(width) + 1) + 2);
  for (size_t i = 0; i < speed.Count(); ++i)
    EXPECT_DOUBLE_EQ(speed.Y(i), yvdtest::Speed(uint32_t(std::lround(speed.X(i) * 1000)) + 5000)) << i;
  // The axis follows the tab's extremes with a tenth of their range on either side.
  const double lo = yvdtest::Speed(5000), hi = yvdtest::Speed(5000 + 10 * 1999);
  const TTabValueRange& b = Item("Speed")->Tabs[0].Phys;
  EXPECT_NEAR(b.FullMin, lo - 0.1 * (hi - lo), 1e-9);
  EXPECT_NEAR(b.FullMax, hi + 0.1 * (hi - lo), 1e-9);
  EXPECT_EQ(Item("Speed")->Series->Axis()->Minimum, b.FullMin);
  // Rows sorted by name, numbered from 1.
  const auto& rows = scope->Rows();
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].Name, "Load");
  EXPECT_EQ(rows[3].Name, "Torque");
  EXPECT_EQ(rows[1].Number, 2);
  EXPECT_EQ(rows[1].Units, "uSpeed");
  EXPECT_EQ(rows[1].Cursor1, "--");
  EXPECT_EQ(scope->ItemDataOfRow(2), Item("Speed"));
  EXPECT_EQ(scope->ItemDataOfRow(0), nullptr);
  EXPECT_EQ(scope->ItemDataOfRow(5), nullptr);
}

TEST_F(ScopeCore, WindowEndsAndPointCountsFollowTheRequest) {
  ASSERT_TRUE(scopetest::WriteMdf(dir.file("run.dat"), 20001, 0.001));
  Open(dir.file("run.dat"));
  EXPECT_DOUBLE_EQ(scope->TabWindows()[0].ScopeEndTime, 20.0);
  // Each column's first, lowest, highest and last sample at most.
  const int width = scope->GetScopeResolution();
  EXPECT_LE(Points("Temp").Count(), 4 * (size_t(width) + 2));
  // A window of ten records shows every one of them.
  scope->ShowTimeRange(false, 5, 5.009);
  const TChartValues& load = Points("Load");
  const size_t first = load.LowerBound(5 - 1e-9);
  ASSERT_EQ(load.UpperBound(5.009 + 1e-9) - first, 10u);
  EXPECT_DOUBLE_EQ(load.Y(first), scopetest::LoadOf(5000));
  EXPECT_DOUBLE_EQ(load.Y(first + 9), scopetest::LoadOf(5009));
  // An empty or reversed window is one millisecond wide.
  for (auto [t0, t1] : {std::pair{3.0, 3.0}, std::pair{3.0, 2.0}}) {
    scope->ShowTimeRange(false, t0, t1);
    EXPECT_DOUBLE_EQ(scope->TabWindows()[0].ScopeEndTime, t0 + 0.001);
  }
}

TEST_F(ScopeCore, TwoQuickPansGiveOneRefreshForTheSecondWindow) {
  ASSERT_TRUE(scopetest::WriteMdf(dir.file("run.dat")));
  Open(dir.file("run.dat"));
  const int before = scope->RefreshCount();
  scope->ScopeScroll(scope->LastRequestedStart(), 5);  // Time0 did not move
  EXPECT_FALSE(scope->ShowPointsArmed());
  scope->ScopeScroll(1, 3);
  scope->ScopeScroll(2, 4);
  EXPECT_TRUE(scope->ShowPointsArmed());
  scope->ShowTimeRange(false, 7, 8);  // unforced while armed: nothing
  EXPECT_EQ(scope->RefreshCount(), before);
  scope->ShowPointsTimer();
  EXPECT_EQ(scope->RefreshCount(), before + 1);
  EXPECT_DOUBLE_EQ(chart.Time0(), 2);
  EXPECT_DOUBLE_EQ(chart.Time1(), 4);
  // A forced refresh cancels a waiting one and runs; the frame's timer,
  // still running, brings the cancelled window back no more.
  scope->ScopeScroll(5, 6);
  scope->ShowTimeRange(true, 1, 2);
  EXPECT_FALSE(scope->ShowPointsArmed());
  EXPECT_DOUBLE_EQ(chart.Time0(), 1);
  const int forced = scope->RefreshCount();
  scope->ShowPointsTimer();
  EXPECT_EQ(scope->RefreshCount(), forced);
  EXPECT_DOUBLE_EQ(chart.Time0(), 1);
}

TEST_F(ScopeCore, RedrawIntervalFollowsTheRefreshTimeWithAFloor) {
  ASSERT_TRUE(scopetest::WriteMdf(dir.file("run.dat")));
  Open(dir.file("run.dat"));
  EXPECT_EQ(scope->ShowPointsInterval(), 70);
  scope->OnProcessMessages = [this] { now += 40; };
  scope->ShowTimeRange(false, 0, 5);
  EXPECT_GT(scope->ShowPointsInterval(), 70);
}

TEST_F(ScopeCore, APanDuringASlowReadStopsItAndKeepsTheLastWindowWhole) {
  ASSERT_TRUE(scopetest::WriteMdf(dir.file("run.dat"), 20001, 0.001));
  Open(dir.file("run.dat"));
  scope->ShowTimeRange(false, 1, 2);
  const size_t count = Points("Temp").Count();
  const double first = Points("Temp").X(0);
  // The user pans while the next read lets messages through, after 2 s.
  std::vector<int> progress;
  scope->OnProgress = [&](int p) { progress.push_back(p); };
  int calls = 0;
  scope->OnProcessMessages = [&] {
    now += 1500;
    if (++calls == 20) scope->ScopeScroll(10, 11);
  };
  scope->ShowTimeRange(false, 4, 6);
  EXPECT_EQ(Points("Temp").Count(), count);
  EXPECT_DOUBLE_EQ(Points("Temp").X(0), first);
  EXPECT_DOUBLE_EQ(Points("Load").X(0), first);
  EXPECT_DOUBLE_EQ(scope->TabWindows()[0].ScopeStartTime, 1);
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back(), -1);  // shown after 2 s, hidden at the end
  scope->OnProcessMessages = nullptr;
  scope->ShowPointsTimer();
  EXPECT_NEAR(Points("Temp").X(0), 10, 0.005);
}

TEST_F(ScopeCore, AFileThatFailsToOpenLeavesTheScopeAsItWas) {
  ASSERT_TRUE(scopetest::WriteMdf(dir.file("run.dat")));
  Open(dir.file("run.dat"));
  qdektest::writeAll(dir.file("bad.yvd"), std::string(600, '\x07'));
  qdektest::writeAll(dir.file("bad.pin"), "not a pin file at all");
  // FIFOs would block a reader for ever: the open refuses them at once.
  for (const char* fifo : {"pipe.yvd", "pipe.pin", "pipe.dat"}) ASSERT_EQ(::mkfifo(dir.file(fifo).c_str(), 0600), 0);
  for (const std::string name :
       {"bad.yvd", "bad.pin", "missing.dat", "notes.txt", "pipe.yvd", "pipe.pin", "pipe.dat"}) {
    std::string error;
    EXPECT_FALSE(scope->OpenFile(dir.file(name), error)) << name;
    EXPECT_FALSE(error.empty()) << name;
    if (name.rfind("pipe", 0) == 0) {
      EXPECT_EQ(error, "The file \"" + dir.file(name) + "\" cannot be opened: not a regular file.") << name;
    }
    EXPECT_EQ(scope->AllItemData().size(), 2u) << name;
    EXPECT_EQ(scope->CollectFileNames().size(), 1u) << name;
  }
  EXPECT_EQ(yvd.GetCount(), 0);
  EXPECT_EQ(pin.Files.size(), 0u);
}

TEST_F(ScopeCore, TimeOffsetsShiftTheCurvesAndShowPerFile) {
  ASSERT_TRUE(scopetest::WriteMdf(dir.file("run.dat")));
  ASSERT_TRUE(scopetest::WritePin(dir.file("run.pin")));
  Open(dir.file("run.dat"));
  Open(dir.file("run.pin"));
  ASSERT_EQ(scope->FilesRows().size(), 2u);
  scope->SetTimeOffset(scope->FileItems(dir.file("run.pin")), 1.5);
  scope->SetTimeOffset({Item("Temp")}, 2);
  scope->ShowTimeRange(false, 0, 20);
  EXPECT_DOUBLE_EQ(Points("Volt").X(0), 1.5);
  EXPECT_DOUBLE_EQ(Points("Temp").X(0), 2);
  EXPECT_DOUBLE_EQ(Points("Temp").Y(0), scopetest::TempOf(0));
  EXPECT_DOUBLE_EQ(Points("Load").X(0), 0);
  const auto rows = scope->FilesRows();
  EXPECT_EQ(rows[0].Name, "run.dat");
  EXPECT_EQ(rows[0].Offset, "mixed");
  EXPECT_EQ(rows[1].Offset, "1.5 sec");
  EXPECT_EQ(rows[1].Folder, dir.path().string());
  // The end of the data takes the offsets in.
  EXPECT_DOUBLE_EQ(scope->GetTabEndTime(), 12.0);
}

TEST_F(ScopeCore, GroupsShareAWidenedRange) {
  ASSERT_TRUE(scopetest::WritePin(dir.file("run.pin")));
  Open(dir.file("run.pin"));
  TScopeCustomData* volt = Item("Volt");
  TScopeCustomData* amp = Item("Amp");
  volt->Tabs[0].Phys.FullMin = 0, volt->Tabs[0].Phys.FullMax = 10;
  amp->Tabs[0].Phys.FullMin = 5, amp->Tabs[0].Phys.FullMax = 20;
  scope->GroupAndRescale({volt, amp});
  EXPECT_EQ(volt->GroupName, "A");
  EXPECT_EQ(amp->GroupID, volt->GroupID);
  EXPECT_DOUBLE_EQ(volt->Tabs[0].Phys.MinVal, -2);
  EXPECT_DOUBLE_EQ(amp->Tabs[0].Phys.MaxVal, 22);
  EXPECT_DOUBLE_EQ(amp->Series->Axis()->Minimum, -2);
  EXPECT_EQ(scope->AxisGroupTabs(), std::vector<std::string>{"A"});
  // A group tab lists only its items, numbered as in the full list.
  scope->SelectedGroup = "a";
  EXPECT_EQ(scope->FillItemGrid().size(), 2u);
  // A proposal for items that share a range is that range.
  double lo, hi;
  scope->ProposeScaleTo({volt, amp}, lo, hi);
  EXPECT_DOUBLE_EQ(lo, -2);
  EXPECT_DOUBLE_EQ(hi, 22);
  scope->GroupAndScaleTo({volt}, 0, 100);
  EXPECT_EQ(volt->GroupName, "B");
  EXPECT_TRUE(volt->Tabs[0].KeepRange);
  scope->CloseGroup("A");
  EXPECT_EQ(amp->GroupID, -1);
  EXPECT_DOUBLE_EQ(amp->Series->Axis()->Maximum, 20);
  EXPECT_EQ(scope->SelectedGroup, "");
  // By units: one group per unit text, letter case ignored.
  scope->FillItemGrid();
  scope->ResetScaling({volt, amp});
  scope->GroupByUnits();
  EXPECT_EQ(volt->GroupName, "[V]");
  EXPECT_EQ(amp->GroupName, "[A]");
  EXPECT_NE(volt->GroupID, amp->GroupID);
  // Closing another group's tab keeps the selected group and its list.
  scope->SelectedGroup = "[V]";
  scope->CloseGroup("[A]");
  EXPECT_EQ(scope->SelectedGroup, "[V]");
  const std::vector<TScopeGridRow>& rows = scope->FillItemGrid();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].Item, volt->Item);
}

// An item's value axis labels its ticks with three decimals at most and no
// trailing zeros; ticks closer than a thousandth keep the decimals they need.
TEST_F(ScopeCore, ItemAxesLabelTheirTicksWithThreeDecimalsAtMost) {
  ASSERT_TRUE(scopetest::WritePin(dir.file("run.pin")));
  Open(dir.file("run.pin"));
  const TChartAxis& axis = *Item("Volt")->Series->Axis();
  const struct {
    double value, step;
    const char* label;
  } cases[] = {{0, 2, "0"},
               {10, 2, "10"},
               {-4, 2, "-4"},
               {1, 0.5, "1"},
               {1.5, 0.5, "1.5"},
               {0.1, 0.02, "0.1"},
               {0.06, 0.02, "0.06"},
               {0.3, 0.1, "0.3"},
               {1e-17, 0.1, "0"},
               {0.005, 0.001, "0.005"},
               {0.0005, 0.0005, "0.0005"},
               {0.002, 0.0005, "0.0020"}};
  for (const auto& c : cases)
    EXPECT_EQ(scope->ValueAxisLabel(axis, c.value, ValueLabel(axis, c.value, c.step)), c.label)
        << c.value << " step " << c.step;
}

TEST(ScopeRanges, WideningAndGroupLetters) {
  struct Case {
    double lo, hi, wantLo, wantHi;
  };
  for (const Case& c :
       {Case{0, 20, -2, 22}, Case{3, 3, 2.99, 3.01}, Case{NAN, 4, 3.99, 4.01}, Case{NAN, NAN, -0.01, 0.01}}) {
    double lo = c.lo, hi = c.hi;
    ExpandRange(lo, hi);
    EXPECT_DOUBLE_EQ(lo, c.wantLo);
    EXPECT_DOUBLE_EQ(hi, c.wantHi);
  }
  EXPECT_EQ(GroupLetters(1), "A");
  EXPECT_EQ(GroupLetters(26), "Z");
  EXPECT_EQ(GroupLetters(27), "AA");
  EXPECT_EQ(GroupLetters(28), "AB");
  EXPECT_EQ(CursorDifferenceCaption(2.5, 1.0), "Oscilloscope [Cursor difference: 1.500 sec]");
}

TEST(ScopeActions, StateFollowsTheScope) {
  struct Case {
    const char* what;
    TScopeActionInputs in;
    std::vector<std::pair<std::string, bool>> enabled;
  };
  TScopeActionInputs empty;
  TScopeActionInputs shown;
  shown.RecordingEmpty = false;
  shown.ActiveSeries = 2;
  shown.MarkedRows = 2;
  TScopeActionInputs online = shown;
  online.Online = true;
  TScopeActionInputs cursors = shown;
  cursors.CursorsChecked = true;
  TScopeActionInputs separate = shown;
  separate.SeparateChecked = true;
  const std::vector<Case> cases = {
      {"empty",
       empty,
       {{"actAddPin", true},
        {"actClear", false},
        {"actCursors", false},
        {"actZoomInHoriz", false},
        {"actPrint", false},
        {"actGroupScaling", false}}},
      {"items",
       shown,
       {{"actClear", true},
        {"actCursors", true},
        {"actLockedCursors", false},
        {"actZoomInHoriz", true},
        {"actZoomInVert", true},
        {"actGroupScaling", true},
        {"actPrint", true},
        {"actAxisMode", true}}},
      {"online",
       online,
       {{"actZoomInHoriz", false},
        {"actZoomOutVert", false},
        {"actZoomResetBoth", false},
        {"actPrint", false},
        {"actControlItemData", false},
        {"actGroupScaling", false}}},
      {"cursors", cursors, {{"actLockedCursors", true}}},
      {"separate", separate, {{"actAxisMode", false}}},
  };
  for (const Case& c : cases) {
    const auto actions = ComputeScopeActions(c.in);
    for (const auto& [name, want] : c.enabled) EXPECT_EQ(actions.at(name).Enabled, want) << c.what << " " << name;
  }
  // Statistic needs a recording tab or live channels; the map and the track
  // a recording tab or the GPS channel of the one MDF file shown, the track
  // no live data besides.
  TScopeActionInputs mdf = shown;
  TScopeActionInputs mdfGps = mdf;
  mdfGps.MdfGpsItem = true;
  TScopeActionInputs tab = shown;
  tab.TabMode = true;
  TScopeActionInputs tabOnline = tab;
  tabOnline.Online = true;
  TScopeActionInputs live = shown;
  live.LiveChannels = true;
  TScopeActionInputs liveData = mdfGps;
  liveData.LiveChannels = liveData.LiveDataMode = true;
  const struct {
    const char* what;
    TScopeActionInputs in;
    bool statistic, gps, overlay;
  } panels[] = {{"MDF file", mdf, false, false, false},      {"MDF file with GPS", mdfGps, false, true, true},
                {"recording tab", tab, true, true, true},    {"recording tab online", tabOnline, false, true, true},
                {"live channels", live, true, false, false}, {"live data", liveData, true, true, false}};
  for (const auto& c : panels) {
    const auto actions = ComputeScopeActions(c.in);
    EXPECT_EQ(actions.at("actControlStatistic").Enabled, c.statistic) << c.what;
    EXPECT_EQ(actions.at("actControlGPS").Enabled, c.gps) << c.what;
    EXPECT_EQ(actions.at("actControlTrackOverlay").Enabled, c.overlay) << c.what;
  }
  TScopeActionInputs pinMode = shown;
  pinMode.RecordingMode = false;
  EXPECT_TRUE(ComputeScopeActions(pinMode).at("actOnline").Visible);
  EXPECT_FALSE(ComputeScopeActions(shown).at("actOnline").Visible);
}

TEST_F(ScopeCore, CalculatedSignalsAreEvaluatedOverTheWindow) {
  ASSERT_TRUE(scopetest::WriteMdf(dir.file("run.dat"), 101, 0.01));
  Open(dir.file("run.dat"));
  scopetest::WriteCcs(dir.file("calc.ccs"), dir.file("run.dat"), dir.file("none.dat"));
  chart.SetSize(50 + (chart.Width() - scope->GetScopeResolution()), 300);
  Open(dir.file("calc.ccs"));
  // An open window with calculated signals ends with the data (MDF first).
  EXPECT_DOUBLE_EQ(scope->TabWindows()[0].ScopeEndTime, 1.0);
  ASSERT_EQ(scope->GetScopeResolution(), 50);
  // Rate item: at the times of the channel's samples read into this window.
  const TChartValues& twice = Points("Twice");
  ASSERT_EQ(twice.Count(), Points("Temp").Count());
  for (size_t i = 0; i < twice.Count(); ++i) {
    const uint32_t r = uint32_t(std::lround(twice.X(i) * 100));
    EXPECT_DOUBLE_EQ(twice.Y(i), scopetest::TempOf(r) * 2) << i;
  }
  // Fixed rate of 10 ms over 1 s at 50 pixels: one evaluation per column at most.
  const TChartValues& ramp = Points("Ramp");
  EXPECT_LE(ramp.Count(), 51u);
  EXPECT_GE(ramp.Count(), 45u);
  for (size_t i = 0; i < ramp.Count(); ++i) {
    if (ramp.X(i) < 0) continue;
    // The value held at the evaluation time: this record's or, by rounding, the one before.
    EXPECT_NEAR(ramp.Y(i), scopetest::LoadOf(uint32_t(std::lround(ramp.X(i) * 100))) + 1, 1.25 + 1e-9) << i;
  }
  // A reference to a file that is not loaded takes the shown channel of its
  // name, without a word.
  auto* elsewhere = static_cast<TcsData*>(Item("Elsewhere")->Item);
  EXPECT_TRUE(elsewhere->Resolved);
  const TChartValues& temp = Points("Elsewhere");
  ASSERT_GT(temp.Count(), 0u);
  for (size_t i = 0; i < temp.Count(); ++i) {
    if (temp.X(i) < 0) continue;
    EXPECT_NEAR(temp.Y(i), scopetest::TempOf(uint32_t(std::lround(temp.X(i) * 100))), 1.0) << i;
  }
  EXPECT_TRUE(boxes.Requests().empty());
  EXPECT_TRUE(static_cast<TcsData*>(Item("Twice")->Item)->Resolved);
}

// A fixed rate's evaluation times, found column by column, are those of a
// walk through every step of the window keeping the first of each pixel
// column; a window of absurd or missing times gives what fits, without
// walking 2^63 steps or casting them.
TEST(FixedRateTimes, FirstStepOfEachColumnWithoutWalkingEveryStep) {
  auto walked = [](double t0, double t1, double rate, int resolution) {
    std::vector<double> times;
    double g = (t1 - t0) * 1000.0 / std::max(resolution, 1);
    if (g == 0) g = 1;
    int64_t lastColumn = INT64_MIN;
    for (int64_t k = int64_t(std::floor(t0 * 1000.0 / rate)); k <= int64_t(std::ceil(t1 * 1000.0 / rate)); ++k)
      if (const int64_t column = std::llround(double(k) * rate / g); column > lastColumn) {
        times.push_back(double(k) * rate / 1000.0);
        lastColumn = column;
      }
    return times;
  };
  const struct {
    double t0, t1, rate;
    int resolution;
  } cases[] = {{0, 1, 10, 50},
               {0, 100, 1, 1600},
               {12.3456, 98.7, 7, 1600},
               {0, 3600, 1, 1283},
               {5, 5, 10, 100},
               {0.004, 0.006, 10, 1600},
               {-2.5, 7.25, 0.3, 999},
               {1.7e9, 1.7e9 + 60, 1, 1600},
               {0, 10, 250, 0},
               {3, 2.9995, 1, 100},
               {0, 1, 10, 1}};
  for (const auto& c : cases) {
    std::vector<double> times;
    FixedRateTimes(c.t0, c.t1, c.rate, c.resolution, times);
    EXPECT_EQ(times, walked(c.t0, c.t1, c.rate, c.resolution)) << c.t0 << ".." << c.t1 << " every " << c.rate;
  }
  // A thousand hours at 1 ms: a time a column.
  std::vector<double> times;
  FixedRateTimes(0, 3.6e6, 1, 1600, times);
  EXPECT_EQ(times.size(), 1601u);
  const double absurd[][2] = {{0, 1e300}, {-1e300, 0}, {0, NAN}, {NAN, 1}, {0, INFINITY}};
  for (const auto& w : absurd) {
    FixedRateTimes(w[0], w[1], 1, 1600, times);
    EXPECT_LE(times.size(), 1602u) << w[0] << ".." << w[1];
  }
}

// An MDF input is the channel of its name in its own file when that file is
// shown (a same-named channel of another file does not stand in for it),
// else the shown channel of that name.
TEST_F(ScopeCore, CalculatedInputsFromMdfFilesTakeTheirOwnFileFirst) {
  const struct {
    std::vector<std::string> shown;
    std::string referenced, taken;
  } cases[] = {{{"run1.dat", "run2.dat"}, "run2.dat", "run2.dat"},
               {{"run2.dat", "run1.dat"}, "run1.dat", "run1.dat"},
               {{"run1.dat"}, "run2.dat", "run1.dat"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.referenced);
    scope = std::make_unique<TnxScope>(chart, Readers());
    for (const std::string& name : c.shown) {
      ASSERT_TRUE(scopetest::WriteMdf(dir.file(name)));
      Open(dir.file(name));
    }
    scopetest::WriteCcs(dir.file("calc.ccs"), c.referenced);
    Open(dir.file("calc.ccs"));
    auto* twice = static_cast<TcsData*>(Item("Twice")->Item);
    ASSERT_TRUE(twice->Resolved);
    ASSERT_FALSE(twice->InputItems().empty());
    const auto* channel = static_cast<const TmdfCN*>(twice->InputItems().front()->Item);
    ASSERT_NE(channel, nullptr);
    EXPECT_EQ(ExtractFileName(channel->root->fileNameGiven), c.taken);
    scope.reset();
    mdf.CloseAll();
    ccs.Remove(ccs.FindRootByFileName(dir.file("calc.ccs")));
  }
}

// A calculated item's time offset shows its samples that much later, as any
// item's does: the value evaluated for t is drawn at t + offset over the
// whole window, and the cursor reads it there.
TEST_F(ScopeCore, ACalculatedItemsTimeOffsetShowsItsSamplesLater) {
  ASSERT_TRUE(scopetest::WriteMdf(dir.file("run.dat")));  // 10 s, Load = 125 t
  Open(dir.file("run.dat"));
  scopetest::WriteCcs(dir.file("calc.ccs"), dir.file("run.dat"), dir.file("none.dat"));
  Open(dir.file("calc.ccs"));
  for (const double offset : {2.0, -1.5}) {
    SCOPED_TRACE(offset);
    scope->SetTimeOffset({Item("Ramp")}, offset);
    const TChartValues& ramp = Points("Ramp");
    ASSERT_GT(ramp.Count(), 100u);
    size_t checked = 0;
    for (size_t i = 0; i < ramp.Count(); ++i) {
      const double own = ramp.X(i) - offset;
      if (own < 0 || own > 10) continue;
      EXPECT_NEAR(ramp.Y(i), scopetest::LoadOf(uint32_t(std::lround(own * 100))) + 1, 1.25 + 1e-9) << ramp.X(i);
      ++checked;
    }
    EXPECT_GT(checked, 100u);
    EXPECT_NEAR(scope->CursorValueAt(*Item("Ramp"), 5.0, true), scopetest::LoadOf(uint32_t((5.0 - offset) * 100)) + 1,
                1e-6);
  }
}

TEST_F(ScopeCore, OnlyCalculatedSignalsEndAnOpenWindowAt100Seconds) {
  qdektest::writeAll(dir.file("c.ccs"),
                     "<?xml version=\"1.0\"?><CCS><CCS-BODY><CALCULATED-SIGNALS>"
                     "<SIGNAL TYPE=\"PREDEFINED\"><NAME>One</NAME><RATE>1000</RATE><METHOD>Const</METHOD>"
                     "<CONSTANT>1</CONSTANT></SIGNAL></CALCULATED-SIGNALS></CCS-BODY></CCS>");
  Open(dir.file("c.ccs"));
  EXPECT_DOUBLE_EQ(scope->TabWindows()[0].ScopeEndTime, 100);
  // Once a second from the window's start (just before 0) to 100 s.
  EXPECT_EQ(Points("One").Count(), 102u);
  EXPECT_DOUBLE_EQ(Points("One").X(101), 100);
  EXPECT_DOUBLE_EQ(Points("One").Y(5), 1);
}

TEST_F(ScopeCore, RecordingTabsKeepTheirOwnWindowsAndOffsets) {
  ASSERT_TRUE(scopetest::WriteYvd(dir.file("run.yvd"), 200, true));
  Open(dir.file("run.yvd"));
  ASSERT_EQ(scope->TabWindows().size(), 2u);
  // Each tab is captioned with its start in the program's date and time format.
  const TDateTime start = yvd.GetFile(0)->tabs[1].start;
  yvd.GetFile(0)->tabs[1].start = EncodeDateTime(2024, 3, 9, 14, 5, 30, 0);
  ASSERT_EQ(scope->TabCaptions().size(), 2u);
  EXPECT_EQ(scope->TabCaptions()[1], "09/03/24 14:05");
  yvd.GetFile(0)->tabs[1].start = start;
  scope->ShowTimeRange(false, 0.5, 1);
  scope->SelectTab(1);
  EXPECT_EQ(scope->CurrentTab(), 1);
  EXPECT_DOUBLE_EQ(scope->TabWindows()[1].ScopeEndTime, 0.99);
  EXPECT_NEAR(Points("Speed").Y(0), yvdtest::Speed(100000), 1e-9);
  scope->SetTimeOffset({Item("Speed")}, 3);
  EXPECT_DOUBLE_EQ(Item("Speed")->Tabs[0].OffsetTime, 0);
  scope->SelectTab(0);
  EXPECT_DOUBLE_EQ(chart.Time0(), 0.5);
  EXPECT_DOUBLE_EQ(chart.Time1(), 1);
  const TChartValues& speed = Points("Speed");
  const size_t at = speed.LowerBound(0.5);
  ASSERT_LT(at, speed.Count());
  EXPECT_NEAR(speed.X(at), 0.5, 0.02);
  EXPECT_NEAR(speed.Y(at), yvdtest::Speed(uint32_t(std::lround(speed.X(at) * 1000)) + 5000), 1e-9);
}

TEST_F(ScopeCore, ItemsOfASecondRecordingAreRefusedInTabMode) {
  ASSERT_TRUE(scopetest::WriteYvd(dir.file("a.yvd")));
  ASSERT_TRUE(scopetest::WriteYvd(dir.file("b.yvd")));
  Open(dir.file("a.yvd"));
  Open(dir.file("b.yvd"));
  ASSERT_EQ(boxes.Requests().size(), 1u);
  EXPECT_EQ(boxes.Requests()[0].Text,
            "The following items are not added: \"Load\", \"Speed\", \"Torque\", \"Temp\". When in Tab Mode only "
            "items from one yvd recording file can be showed.");
  EXPECT_EQ(scope->AllItemData().size(), 4u);
}

TEST_F(ScopeCore, RemovingAndClearingItems) {
  ASSERT_TRUE(scopetest::WriteMdf(dir.file("run.dat")));
  ASSERT_TRUE(scopetest::WritePin(dir.file("run.pin")));
  Open(dir.file("run.dat"));
  Open(dir.file("run.pin"));
  int emptied = 0;
  scope->OnEmptyScope = [&] { ++emptied; };
  ASSERT_EQ(chart.PinCount(), 4);
  scope->RemoveItems({Item("Temp")->Item});
  EXPECT_EQ(chart.PinCount(), 3);
  EXPECT_EQ(scope->Rows().size(), 3u);
  scope->RemoveRootItems(dir.file("run.pin"));
  EXPECT_EQ(chart.PinCount(), 1);
  EXPECT_EQ(emptied, 0);
  scope->ClearScope();
  EXPECT_EQ(chart.PinCount(), 0);
  EXPECT_TRUE(scope->Rows().empty());
  EXPECT_EQ(emptied, 1);
}

}  // namespace

namespace {

// Many items taken out at once, from several groups, leave the scope and
// its chart as taking them out one at a time does; a clear leaves neither
// series nor axes.
TEST_F(ScopeCore, ManyItemsLeaveAsEachInTurnLeaves) {
  const std::string field = std::string(QDEK_SOURCE_DIR) + "/tests/formats/field/three-groups-330.mdf";
  const std::vector<std::string> leaving = {"Sine", "Gear", "CoolantTemp", "Level", "Counter"};
  const auto state = [](TnxScope& s, TMorlenRedChart& c) {
    std::vector<std::string> out;
    for (const TScopeGridRow& row : s.Rows()) out.push_back("row " + s.GetItemName(*s.FindItemData(row.Item)));
    for (TRedFastLineSeries* series : c.ItemSeries()) out.push_back("series " + series->Title);
    out.push_back(std::to_string(c.CustomAxes().size()) + " axes, " + std::to_string(c.Tools().size()) + " tools");
    return out;
  };
  const size_t tools = chart.Tools().size();
  Open(field);
  std::vector<void*> items;
  for (const std::string& name : leaving) items.push_back(Item(name)->Item);
  scope->RemoveItems(items);
  const std::vector<std::string> atOnce = state(*scope, chart);
  ASSERT_EQ(scope->Rows().size(), 4u);
  EXPECT_EQ(chart.PinCount(), 4);

  TMorlenRedChart otherChart;
  TnxScope other(otherChart, Readers());
  std::string error;
  ASSERT_TRUE(other.OpenFile(field, error, true)) << error;
  for (const std::string& name : leaving)
    for (TScopeCustomData* d : other.AllItemData())
      if (other.GetItemName(*d) == name) {
        other.RemoveItems({d->Item});
        break;
      }
  EXPECT_EQ(atOnce, state(other, otherChart));

  scope->ClearScope();
  EXPECT_EQ(chart.PinCount(), 0);
  EXPECT_TRUE(chart.CustomAxes().empty());
  EXPECT_EQ(chart.Tools().size(), tools);
  EXPECT_TRUE(scope->AllItemData().empty());
}

TEST_F(ScopeCore, SettingsGiveColoursAndSwitchesAndItemsKeepTheirColours) {
  // No file: black axes, grid on, point symbol 1 of size 3.
  TScopeSettings defaults = scope->ReadSettings(dir.file("none.ini"));
  EXPECT_EQ(chart.DefaultColor(), 0);
  EXPECT_TRUE(chart.BottomAxis().GridVisible);
  EXPECT_EQ(chart.PointSymbol, 1);
  EXPECT_EQ(chart.SymbolSize, 3);
  EXPECT_TRUE(defaults.ShowLabels);
  EXPECT_TRUE(defaults.DistanceAxis);
  EXPECT_FALSE(defaults.StepMode);
  qdektest::writeAll(dir.file("set.ini"),
                     "[nxOscilloscope]\nAxisColor=255\nLine2Color=65280\nStepMode=1\nShowGrid=0\nGroupByUnits=1\n");
  const TScopeSettings s = scope->ReadSettings(dir.file("set.ini"));
  EXPECT_TRUE(s.StepMode);
  EXPECT_TRUE(chart.StairMode());
  EXPECT_EQ(chart.DefaultColor(), 255);
  EXPECT_FALSE(chart.BottomAxis().GridVisible);
  // Newly loaded items are grouped by units; every item has a colour of its own,
  // the same after its series is made again.
  ASSERT_TRUE(scopetest::WriteMdf(dir.file("run.dat")));
  Open(dir.file("run.dat"));
  EXPECT_EQ(Item("Load")->GroupName, "[%]");
  EXPECT_EQ(Item("Temp")->GroupName, "[degC]");
  const TColor load = Item("Load")->Series->TraceColour, temp = Item("Temp")->Series->TraceColour;
  EXPECT_NE(load, temp);
  EXPECT_TRUE(load == 65280 || temp == 65280);
  scope->ShowTimeRange(true, 0, 5);
  EXPECT_EQ(Item("Load")->Series->TraceColour, load);
  EXPECT_EQ(Item("Temp")->Series->Colour(), temp);
  // Lookups of the host.
  EXPECT_EQ(scope->GetRowItem(0), nullptr);
  EXPECT_EQ(scope->GetRowItem(1), Item("Load")->Item);
  EXPECT_EQ(scope->GetItemDisplayMode(nullptr), 2);
  scope->SetItemVisible(Item("Load")->Item, false);
  EXPECT_FALSE(scope->GetItemVisible(Item("Load")->Item));
  EXPECT_FALSE(Item("Load")->Series->Active);
}

}  // namespace

namespace {

TEST_F(ScopeCore, ALongRecordingIsDrawnFromItsSummariesOnceRead) {
  // 20,000 steps of 10 ms on a plot four pixels wide: thousands of samples
  // a column.
  ASSERT_TRUE(scopetest::WriteYvd(dir.file("long.yvd"), 20000));
  chart.SetSize(4 + (chart.Width() - scope->GetScopeResolution()), 300);
  Open(dir.file("long.yvd"));
  for (const char* name : {"Speed", "Temp", "Load"}) {
    const TChartValues& v = Points(name);
    EXPECT_GE(v.Count(), 4u) << name;
    EXPECT_LE(v.Count(), 4u * 6) << name;
    for (size_t i = 1; i < v.Count(); ++i) EXPECT_GT(v.X(i), v.X(i - 1)) << name << i;
    EXPECT_LT(v.X(0), 0.1) << name;
    EXPECT_GT(v.X(v.Count() - 1), 199.0) << name;
  }
  const TChartValues& speed = Points("Speed");
  for (size_t i = 0; i < speed.Count(); ++i)
    EXPECT_DOUBLE_EQ(speed.Y(i), yvdtest::Speed(uint32_t(std::lround(speed.X(i) * 1000)) + 5000)) << i;
  // Redrawn whole and panned, it reads nothing of the file again.
  const uint64_t mark = yvd.BytesRead();
  scope->ShowTimeRange(true, 0, -1);
  scope->ShowTimeRange(false, 50, 150);
  EXPECT_EQ(yvd.BytesRead(), mark);
  EXPECT_GE(Points("Speed").Count(), 4u);
  EXPECT_LE(Points("Speed").X(0), 50);
  EXPECT_GT(Points("Speed").X(0), 40);
}

}  // namespace

namespace {

TEST_F(ScopeCore, ValueZoomAndTraceColours) {
  ASSERT_TRUE(scopetest::WritePin(dir.file("run.pin")));
  Open(dir.file("run.pin"));
  TScopeCustomData* volt = Item("Volt");
  volt->Series->Axis()->SetMinMax(0, 100);
  scope->ZoomValues(25, 75, false);
  EXPECT_DOUBLE_EQ(volt->Series->Axis()->Minimum, 25);
  EXPECT_DOUBLE_EQ(volt->Series->Axis()->Maximum, 75);
  scope->ZoomValues(0, 0, true);
  EXPECT_DOUBLE_EQ(volt->Series->Axis()->Minimum, volt->Tabs[0].Phys.MinVal);
  // Named colours, black for an unknown name; the pale one is 80 % towards the background.
  EXPECT_EQ(NamedTraceColour("Maroon"), 0x000080);
  EXPECT_EQ(NamedTraceColour("MedGray"), 0xA4A0A0);
  EXPECT_EQ(NamedTraceColour("Mauve"), 0);
  chart.Color = clWhite;
  scope->SetItemsColour({volt}, NamedTraceColour("Blue"));
  EXPECT_EQ(volt->Series->Colour(), 0xFF0000);
  EXPECT_EQ(volt->Series->TraceColour, 0xFF0000);
  EXPECT_EQ(volt->Series->PaleColour, 0xFFCCCC);
  scope->ShowTimeRange(true, 0, 1);
  EXPECT_EQ(Item("Volt")->Series->TraceColour, 0xFF0000);
}

}  // namespace

namespace {

TEST_F(ScopeCore, AFileAboutToCloseTakesItsItemsAlong) {
  ASSERT_TRUE(scopetest::WriteMdf(dir.file("run.dat")));
  ASSERT_TRUE(scopetest::WritePin(dir.file("run.pin")));
  Open(dir.file("run.dat"));
  Open(dir.file("run.pin"));
  int emptied = 0;
  scope->OnRecordingEmptied = [&] { ++emptied; };
  scope->ViewerMessage(0x8001, nullptr);
  scope->ViewerMessage(0x8001, mdf.GetFile(0));
  EXPECT_EQ(Item("Temp"), nullptr);
  EXPECT_EQ(scope->Rows().size(), 2u);
  EXPECT_EQ(emptied, 0);
  scope->ViewerMessage(0x8001, pin.Files[0].get());
  EXPECT_TRUE(scope->AllItemData().empty());
  EXPECT_EQ(emptied, 1);
}

TEST_F(ScopeCore, NotesReachTheCurveOfTheirItemInTheShownTab) {
  ASSERT_TRUE(scopetest::WriteYvd(dir.file("run.yvd"), 200, true));
  Open(dir.file("run.yvd"));
  TScopeCustomData* speed = Item("Speed");
  TnxmsgNoteRead note{speed->Item, 0, 0.5, "gear change"};
  scope->ViewerMessage(0x8002, &note);
  ASSERT_NE(speed->Series->FindNote(0.5), nullptr);
  // Another tab's note, an item the scope does not show and no payload change nothing.
  TnxmsgNoteRead otherTab{speed->Item, 1, 0.7, "later"};
  int unknown = 0;
  TnxmsgNoteRead stranger{&unknown, 0, 0.8, "stranger"};
  for (const TnxmsgNoteRead* n : std::vector<const TnxmsgNoteRead*>{&otherTab, &stranger, nullptr})
    scope->ViewerMessage(0x8002, n);
  EXPECT_EQ(speed->Series->FindNote(0.7), nullptr);
  EXPECT_EQ(speed->Series->Notes().size(), 1u);
}

TEST_F(ScopeCore, ARecordingScalesToItsTabStatisticsEvenFromANarrowFirstWindow) {
  ASSERT_TRUE(scopetest::WriteYvd(dir.file("run.yvd"), 2000));
  Open(dir.file("run.yvd"));
  // A forced read of the first second only: the physical range is the whole
  // tab's (Speed climbs over all 20 s), the raw range the window's.
  scope->ShowTimeRange(true, 0, 1);
  const TTabInfo& t = Item("Speed")->Tabs[0];
  double lo = yvdtest::Speed(5000), hi = yvdtest::Speed(5000 + 10 * 1999);
  ExpandRange(lo, hi);
  EXPECT_NEAR(t.Phys.FullMin, lo, 1e-9);
  EXPECT_NEAR(t.Phys.FullMax, hi, 1e-9);
  EXPECT_LT(t.Hex.FullMax, 2 * yvdtest::Speed(10000));
}

TEST_F(ScopeCore, TabsWithTooFewSamplesAreHiddenWhenAsked) {
  // The second tab holds 15 samples of each signal, the first 30.
  ASSERT_TRUE(scopetest::WriteYvd(dir.file("run.yvd"), 30, true));
  Open(dir.file("run.yvd"));
  EXPECT_EQ(scope->TabVisibility(), (std::vector<bool>{true, true}));
  scope->UseHidingChart = true;
  scope->ChartMinItemSamples = 20;
  EXPECT_EQ(scope->TabVisibility(), (std::vector<bool>{true, false}));
  scope->ChartMinItemSamples = 31;
  EXPECT_EQ(scope->TabVisibility(), (std::vector<bool>{false, false}));
}

TEST_F(ScopeCore, LeftMarginFitsTheWidestScalingBound) {
  EXPECT_EQ(AxisMarginText(1374.9996), "1,375.000");
  EXPECT_EQ(AxisMarginText(-0.0004), "0.000");
  EXPECT_EQ(AxisMarginText(2.0005), "2.001");
  ASSERT_TRUE(scopetest::WriteMdf(dir.file("run.dat")));
  Open(dir.file("run.dat"));
  const auto measure = [](const std::string& text) { return int(text.size()) * 6; };
  // Load climbs to about 1,250 %: its widened maximum "1,37x.xxx" is the widest text.
  const double loadMax = Item("Load")->Tabs[0].Phys.MaxVal;
  ASSERT_GT(loadMax, 1000);
  EXPECT_EQ(scope->AxisMargin(measure), 9 * 6 + 20);
  chart.SetSingleAxisMode(false);
  EXPECT_EQ(scope->AxisMargin(measure), 5);
  scope->ClearScope();
  chart.SetSingleAxisMode(true);
  EXPECT_EQ(scope->AxisMargin(measure), 25);
}

TEST_F(ScopeCore, AxisArrowsScrollTheAxisAndItsGroupKeepsTheRange) {
  ASSERT_TRUE(scopetest::WriteMdf(dir.file("run.dat")));
  Open(dir.file("run.dat"));
  TScopeCustomData* temp = Item("Temp");
  TScopeCustomData* load = Item("Load");
  scope->GroupAndRescale({temp, load});
  scope->FillItemGrid();
  scope->ApplyGridSelection(temp->Number);
  chart.CalcLayout();
  TRedFastChartAxis* axis = temp->Series->Axis();
  ASSERT_TRUE(axis->Visible && axis->ArrowTool().Active);
  const double lo = axis->Minimum, hi = axis->Maximum;
  // The lower arrow, inverted: the range moves up by a tenth.
  EXPECT_FALSE(axis->ArrowTool().Click(axis->PosAxis() + 40, axis->IEndPos() - 3));
  ASSERT_TRUE(axis->ArrowTool().Click(axis->PosAxis(), axis->IEndPos() - 3));
  const double step = (hi - lo) / 10;
  EXPECT_NEAR(axis->Minimum, lo + step, 1e-9);
  EXPECT_NEAR(temp->Block(0).MinVal, lo + step, 1e-9);
  EXPECT_NEAR(temp->Block(0).MaxVal, hi + step, 1e-9);
  EXPECT_NEAR(load->Block(0).MinVal, lo + step, 1e-9);
  EXPECT_NEAR(load->Series->Axis()->Maximum, hi + step, 1e-9);
}

TEST_F(ScopeCore, RawOnlyItemsReadInHexOnTheirAxis) {
  ASSERT_TRUE(scopetest::WriteMdf(dir.file("run.dat")));
  Open(dir.file("run.dat"));
  TScopeCustomData* temp = Item("Temp");  // a 16-bit channel
  const TChartAxis& axis = *temp->Series->Axis();
  EXPECT_EQ(scope->ValueAxisLabel(axis, 255.4, "255.4"), "255.4");
  temp->DisplayMode = 0;
  struct Case {
    double value;
    const char* text;
  };
  for (const Case& c : {Case{255.4, "0x00FF"}, Case{254.5, "0x00FE"}, Case{255.5, "0x0100"}, Case{0, "0x0000"}})
    EXPECT_EQ(scope->ValueAxisLabel(axis, c.value, "x"), c.text) << c.value;
  // Drawn through the chart's label hook.
  ASSERT_TRUE(chart.OnGetValueAxisLabel);
  EXPECT_EQ(chart.OnGetValueAxisLabel(axis, 16, "16"), "0x0010");
}

// A raw axis over 64-bit numbers: every label hexadecimal, also from 2^63 on
// (the upper half of an unsigned channel); a place beyond what 64 bits hold
// gets none rather than a decimal one.
TEST_F(ScopeCore, ARawAxisOf64BitNumbersLabelsEveryTickInHexadecimal) {
  ASSERT_TRUE(widefix::Write(dir.file("wide.dat")));
  Open(dir.file("wide.dat"));
  TScopeCustomData* u64 = Item("U64");
  ASSERT_NE(u64, nullptr);
  u64->DisplayMode = 0;
  const TChartAxis& axis = *u64->Series->Axis();
  struct Case {
    double value;
    const char* text;
  };
  for (const Case& c :
       {Case{9.0e18, "0x7CE66C50E2840000"}, Case{9.21e18, "0x7FD07E340D590000"}, Case{0x1p63, "0x8000000000000000"},
        Case{1.8e19, "0xF9CCD8A1C5080000"}, Case{18446744073709549568.0, "0xFFFFFFFFFFFFF800"},
        Case{-0x1p63, "0x8000000000000000"}, Case{-1, "0xFFFFFFFFFFFFFFFF"}, Case{0x1p64, ""}, Case{-1e19, ""}})
    EXPECT_EQ(scope->ValueAxisLabel(axis, c.value, "x"), c.text) << c.value;
  // The ticks the chart labels over the channel's range, 7 to 2^64 - 1 and a
  // tenth of it on either side.
  EXPECT_LT(axis.Minimum, 0);
  EXPECT_GT(axis.Maximum, 0x1p64);
  size_t hex = 0;
  for (double t : AxisTicks(axis.Minimum, axis.Maximum, 400, 28)) {
    const std::string label = chart.OnGetValueAxisLabel(axis, t, "x");
    EXPECT_TRUE(label.empty() || label.rfind("0x", 0) == 0) << t << ": " << label;
    hex += label.size() == 18;
  }
  EXPECT_GE(hex, 5u);
}

// The time axis labels no time before 0, with the date-time axis or
// without; the XY view's bottom axis keeps the labels of its X values.
TEST_F(ScopeCore, TimeLabelsBeforeZeroAreEmptyAndTheXYAxisKeepsItsValues) {
  ASSERT_TRUE(scopetest::WriteMdf(dir.file("run.dat")));
  Open(dir.file("run.dat"));
  struct Case {
    bool dateAxis, xy;
    double value;
    const char* text;
    const char* label;
  };
  const Case cases[] = {{false, false, -2, "-2", ""},       {false, false, 3, "3", "3"},  {false, false, 0, "0", "0"},
                        {true, false, -1, "-1", ""},        {true, true, -1, "-1", "-1"}, {true, true, 90, "90", "90"},
                        {false, true, -2.5, "-2.5", "-2.5"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + (c.dateAxis ? " date" : "") + (c.xy ? " xy" : ""));
    if (c.xy && !scope->PlotMode()) {
      ASSERT_EQ(scope->SelectXItem(1), TnxScope::TXYChoice::Accepted);
    }
    if (!c.xy && scope->PlotMode()) scope->LeaveXYView();
    scope->ApplyAxisSettings(c.dateAxis);
    ASSERT_TRUE(chart.OnGetAxisLabel);
    EXPECT_EQ(chart.OnGetAxisLabel(c.value, c.text), c.label);
  }
}

TEST_F(ScopeCore, TheTimeAxisShowsTheDataDateOnlyForOneFile) {
  ASSERT_TRUE(scopetest::WriteMdf(dir.file("run.dat")));
  ASSERT_TRUE(scopetest::WriteMdf(dir.file("two.dat")));
  Open(dir.file("run.dat"));
  const double start = mdf.GetFile(0)->hd->recordingTime;
  scope->ApplyAxisSettings(true);
  EXPECT_TRUE(scope->UseRealDateTime());
  EXPECT_EQ(chart.BottomAxis().Title, "Date logged");
  ASSERT_TRUE(chart.OnGetAxisLabel);
  EXPECT_EQ(chart.OnGetAxisLabel(-1, "-1"), "");
  EXPECT_EQ(chart.OnGetAxisLabel(90, "90"), FormatDateTime("mm/dd/yy hh:nn:ss", start + 90.0 / 86400));
  scope->ApplyAxisSettings(false);
  EXPECT_FALSE(scope->UseRealDateTime());
  EXPECT_EQ(chart.BottomAxis().Title, "Time [seconds]");
  // With two files the axis stays as it was.
  Open(dir.file("two.dat"));
  scope->ApplyAxisSettings(true);
  EXPECT_FALSE(scope->UseRealDateTime());
  EXPECT_EQ(chart.BottomAxis().Title, "Time [seconds]");
}

}  // namespace
