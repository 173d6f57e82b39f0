// Pin mode of the scope: imported files listed once, the pins drawn whole
// with their grid rows, the file items leaving for them and the pins leaving
// when recording mode comes back; and database pin mode's windows, widened
// to a third of the chart's pixels, asked of the host by date and time.
#include <gtest/gtest.h>

#include <cmath>

#include "ScopeEnvironment.h"
#include "ScopeTestFiles.h"
#include "formats/MdfSignalSet.h"
#include "formats/TPinReader.h"
#include "formats/TamrixCS.h"
#include "formats/TamrixMDF.h"
#include "foundation/CUnitNXUtils.h"
#include "platform/MessageDialogs.h"
#include "recording/TYVDReader.h"
#include "viewer/TnxScope.h"
#include "viewer/TnxScopePins.h"

namespace {

struct ScopePins : scopetest::ScopeCoreTest {
  std::unique_ptr<TnxScopePins> pins;

  void SetUp() override {
    chart.SetSize(800, 300);
    scope = std::make_unique<TnxScope>(chart, Readers());
    scope->AttachEmptySets();
    pins = std::make_unique<TnxScopePins>(*scope);
  }
  void TearDown() override {
    pins.reset();
    scope.reset();
  }
  void Import(const std::string& label, int count) { pins->AddPin(scopetest::ImportedPin(label, count)); }
};

TEST_F(ScopePins, ImportedPinsTakeTheFileItemsPlaceAndLeaveWithRecordingMode) {
  ASSERT_TRUE(scopetest::WriteMdf(dir.file("run.dat")));
  std::string error;
  ASSERT_TRUE(scope->OpenFile(dir.file("run.dat"), error)) << error;
  ASSERT_FALSE(scope->AllItemData().empty());
  EXPECT_TRUE(pins->RecordingMode());

  pins->AddImportedFile(dir.file("Log.csv"));
  pins->AddImportedFile(dir.file("LOG.CSV"));
  pins->AddImportedFile(dir.file("other.mat"));
  EXPECT_EQ(pins->ImportedFiles().size(), 2u);
  EXPECT_FALSE(pins->RecordingMode());
  pins->SetRecordingMode(false);
  EXPECT_TRUE(scope->AllItemData().empty());

  Import("Pressure", 21);
  Import("Empty", 0);
  EXPECT_EQ(pins->SeriesOfLivePin(0), nullptr);  // drawn when the import shows them
  pins->ShowPins();
  ASSERT_EQ(pins->Count(), 2);
  TRedFastLineSeries* s = pins->SeriesOfLivePin(0);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->Values().Count(), 21u);
  EXPECT_DOUBLE_EQ(chart.Time0(), 0.0);
  EXPECT_DOUBLE_EQ(chart.Time1(), 10.0);
  EXPECT_DOUBLE_EQ(pins->DataEndTime(), 10.0);
  // The data end an export offers is the curves' last point.
  EXPECT_DOUBLE_EQ(scope->GetDataEndTime(), 10.0);
  ASSERT_NE(s->Axis(), nullptr);
  EXPECT_LT(s->Axis()->Minimum, 0.0);  // 0 .. 40 widened by a tenth
  EXPECT_GT(s->Axis()->Maximum, 40.0);
  EXPECT_EQ(pins->SeriesOfLivePin(2), nullptr);

  std::vector<TScopeGridRow> rows = pins->Rows(false);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].Number, 1);
  EXPECT_EQ(rows[0].Name, "Pressure");
  EXPECT_EQ(rows[0].Units, "bar");
  EXPECT_EQ(rows[0].Max, "40");
  EXPECT_EQ(rows[0].Cursor1, "--");
  chart.ShowCursorsAt(2.0, 5.0);
  rows = pins->Rows(true);
  EXPECT_EQ(rows[0].Cursor1, "8");
  EXPECT_EQ(rows[0].Cursor2, "20");
  EXPECT_EQ(rows[0].Difference, "12");
  EXPECT_EQ(rows[1].Cursor1, "--");
  EXPECT_EQ(pins->LiveValues(), (std::vector<std::string>{"40", "--"}));

  const size_t series = chart.ItemSeries().size();
  pins->SetRecordingMode(true);
  EXPECT_EQ(pins->Count(), 0);
  EXPECT_TRUE(pins->ImportedFiles().empty());
  EXPECT_TRUE(pins->RecordingMode());
  EXPECT_EQ(chart.ItemSeries().size(), series - 2);
}

TEST_F(ScopePins, DatabaseWindowsAreWidenedAndAskedForByDate) {
  struct Asked {
    double start, end;
    int msPerPixel;
  };
  std::vector<Asked> asked;
  pins->OnUpdateDataDB = [&](double s, double e, int ms) { asked.push_back({s, e, ms}); };
  pins->SetDbPinMode(true);
  EXPECT_TRUE(pins->DbPinMode());
  EXPECT_FALSE(pins->RecordingMode());
  EXPECT_FALSE(chart.ZoomDirectionSwitch);

  const double day = 46000.0;  // a date; the window spans one hour
  // A window shown lets the chart paint and keeps the axes it set.
  chart.SetRepaintEnabled(false);
  ASSERT_TRUE(scope->ResetAxes());
  pins->ShowDBWindow(true, day, day + 3600.0 / 86400);
  EXPECT_TRUE(chart.RepaintEnabled());
  EXPECT_FALSE(scope->ResetAxes());
  EXPECT_EQ(pins->ScrollMax, 3600);
  EXPECT_EQ(pins->ScrollPage, 3600);
  EXPECT_EQ(pins->ScrollPosition, 0);
  EXPECT_DOUBLE_EQ(chart.Time0(), -0.01);
  EXPECT_DOUBLE_EQ(chart.Time1(), 3600.0);
  EXPECT_FALSE(pins->DbZoomed());
  EXPECT_TRUE(asked.empty());

  // Narrower than a third of the pixels: widened to that many seconds.
  const int resolution = scope->GetScopeResolution();
  const int third = resolution / 3;
  ASSERT_GT(third, 20);
  pins->ShowDBWindow(false, 100.4, 110);
  EXPECT_EQ(pins->ScrollPage, third);
  EXPECT_EQ(pins->ScrollPosition, 100);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_NEAR((asked[0].start - day) * 86400, 100, 1e-4);
  EXPECT_NEAR((asked[0].end - day) * 86400, 100.0 + third, 1e-4);
  EXPECT_EQ(asked[0].msPerPixel, int(std::lround(third * 1000.0 / resolution)));
  EXPECT_DOUBLE_EQ(chart.Time0(), 99.99);
  EXPECT_DOUBLE_EQ(chart.Time1(), 100.0 + third);
  EXPECT_TRUE(pins->DbZoomed());

  // A wide window keeps its width.
  pins->ShowDBWindow(false, 600, 1800);
  EXPECT_EQ(pins->ScrollPage, 1200);
  EXPECT_EQ(pins->ScrollStep, std::max(int(std::lround(1200.0 / resolution)), 1));
  EXPECT_NEAR((asked.back().end - asked.back().start) * 86400, 1200, 1e-4);

  // The cursors reach the host as date-times.
  std::vector<double> cursors;
  pins->OnCursorStatusChange = [&](bool visible, bool moving, double c1, double c2) {
    EXPECT_TRUE(visible);
    EXPECT_TRUE(moving);
    cursors = {c1, c2};
  };
  chart.ShowCursorsAt(700, 760);
  pins->ReportCursors(true);
  ASSERT_EQ(cursors.size(), 2u);
  EXPECT_NEAR((cursors[1] - day) * 86400, 760, 1e-3);
}

}  // namespace
