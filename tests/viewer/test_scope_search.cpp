// Item search with wrap, value-axis zoom and fitting the axes to the points.
#include <gtest/gtest.h>

#include "ScopeEnvironment.h"
#include "ScopeTestFiles.h"
#include "formats/TPinReader.h"
#include "formats/TamrixCS.h"
#include "formats/TamrixMDF.h"
#include "foundation/CUnitNXUtils.h"
#include "platform/MessageDialogs.h"
#include "recording/TYVDReader.h"
#include "viewer/TnxScope.h"
#include "viewer/TnxScopeSearch.h"

namespace {

TEST(ScopeSearch, FindsNamesAndUnitsAndWrapsRound) {
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"Engine RPM", "1/min"}, {"Speed", "km/h"}, {"Fan", " rpm "}, {"Oil", "degC"}};
  struct Case {
    std::string text;
    int current;
    bool forward;
    int found;
  };
  const Case cases[] = {
      {"rpm", 1, true, 3},                                                  // the units count as well
      {" RPM ", 3, true, 1},                                                // from the last match round to row 1
      {"rpm", 4, true, 1},                                                  // from the last row
      {"rpm", 1, false, 3},                                                 // backwards round from the first row
      {"rpm", 3, false, 1},   {"speed", 2, true, 2},                        // the current row itself, last of all
      {"water", 2, true, -1}, {"", 2, true, -1},     {"oil", 0, true, -1},  // no current row
      {"oil", 5, true, 4},    {"oil", 9, false, -1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(FindScopeRow(rows, c.text, c.current, c.forward), c.found)
        << c.text << " from " << c.current << (c.forward ? " forward" : " back");
}

struct ScopeZoom : scopetest::ScopeCoreTest {
  void SetUp() override {
    chart.SetSize(400, 300);
    scope = std::make_unique<TnxScope>(chart, Readers());
  }
  void TearDown() override { scope.reset(); }
};

TEST_F(ScopeZoom, ValueZoomNarrowsAndWidensByATenthAtEachEnd) {
  ASSERT_TRUE(scopetest::WritePin(dir.file("run.pin")));
  std::string error;
  ASSERT_TRUE(scope->OpenFile(dir.file("run.pin"), error)) << error;
  TChartAxis* axis = scope->AllItemData().front()->Series->Axis();
  axis->SetMinMax(0, 10);
  scope->ZoomValueAxes(true);
  EXPECT_DOUBLE_EQ(axis->Minimum, 1);
  EXPECT_DOUBLE_EQ(axis->Maximum, 9);
  scope->ZoomValueAxes(false);
  EXPECT_NEAR(axis->Minimum, 0.2, 1e-12);
  EXPECT_NEAR(axis->Maximum, 9.8, 1e-12);
  // Volt runs 0 .. 10: the fitted axis has a tenth more on either side.
  scope->FitAxesToData();
  for (TScopeCustomData* d : scope->AllItemData()) {
    EXPECT_DOUBLE_EQ(d->Series->Axis()->Minimum, -1);
    EXPECT_DOUBLE_EQ(d->Series->Axis()->Maximum, 11);
  }
}

}  // namespace
