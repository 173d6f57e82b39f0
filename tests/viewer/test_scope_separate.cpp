// Separate-mode paging on a chart of many items: page sizes from the menu,
// the scroll position kept within the axes, the page of the active item and
// the hint that names a page.
#include <gtest/gtest.h>

#include "ChartTestSupport.h"
#include "viewer/TnxScopeSeparate.h"

namespace {

struct SeparatePaging : charttest::ChartFixture {
  TnxScopeSeparate paging{chart};
  std::vector<TRedFastLineSeries*> series;

  void AddItems(int n) {
    for (int i = 0; i < n; ++i) series.push_back(AddLine("Item " + std::to_string(i + 1), {{0, i}, {1, i + 1}}));
    chart.ShowSeparate();
  }
  // Axes on the page: those placed inside the plot.
  std::vector<int> Shown() const {
    std::vector<int> shown;
    for (size_t i = 0; i < series.size(); ++i)
      if (series[i]->Axis()->PositionPercent >= 0) shown.push_back(int(i) + 1);
    return shown;
  }
};

TEST_F(SeparatePaging, PageSizesComeFromTheMenuItemNames) {
  AddItems(12);
  chart.SeparateFirstAxis = 4;
  const struct {
    const char* name;
    const char* text;
    int size;
  } cases[] = {{"sep5", "5", 5}, {"sep30", "30", 30}, {"sepAll", "All", 12}, {"sepX", "X", 5}};
  for (const auto& c : cases) {
    EXPECT_EQ(paging.ChoosePageSize(c.name), c.text);
    EXPECT_EQ(chart.SeparateAxesPerPage, c.size) << c.name;
    EXPECT_EQ(chart.SeparateFirstAxis, 0) << c.name;
  }
}

TEST_F(SeparatePaging, AllOnAnEmptyChartIsAPageOfNone) {
  chart.ShowSeparate();
  paging.ChoosePageSize("sepAll");
  EXPECT_EQ(chart.SeparateAxesPerPage, 0);
  EXPECT_FALSE(paging.ScrollAllowed());
  EXPECT_EQ(paging.ScrollHint(0), "");
}

// A page of none (All chosen while the chart was empty) still shows the
// active item: as a page of one, not past it.
TEST_F(SeparatePaging, APageOfNoneShowsTheActiveItemFirst) {
  chart.ShowSeparate();
  paging.ChoosePageSize("sepAll");
  AddItems(6);
  ASSERT_EQ(paging.PageSize(), 0);
  for (TRedFastLineSeries* s : series) s->SetActiveSeries(false);
  series[3]->SetActiveSeries(true);
  EXPECT_TRUE(paging.ShowActiveAxisPage());
  EXPECT_EQ(paging.FirstAxis(), 3);
}

TEST_F(SeparatePaging, ScrollingStaysWithinTheAxesAndTheChartShowsThatPage) {
  AddItems(12);
  paging.ChoosePageSize("sep5");
  EXPECT_TRUE(paging.ScrollAllowed());
  EXPECT_TRUE(paging.ScrollTo(3));
  EXPECT_FALSE(paging.ScrollTo(3));
  chart.ArrangeAxesSeparate();
  EXPECT_EQ(Shown(), (std::vector<int>{4, 5, 6, 7, 8}));
  EXPECT_TRUE(paging.ScrollTo(40));
  EXPECT_EQ(paging.FirstAxis(), 7);
  EXPECT_TRUE(paging.ScrollTo(-2));
  EXPECT_EQ(paging.FirstAxis(), 0);
  // An empty item has no stripe and is not counted.
  series[0]->SetEmptyItem(true);
  EXPECT_EQ(paging.VisibleAxes(), 11);
  paging.ScrollTo(40);
  EXPECT_EQ(paging.FirstAxis(), 6);
}

TEST_F(SeparatePaging, TheActiveItemsPageIsShown) {
  AddItems(12);
  paging.ChoosePageSize("sep5");
  for (TRedFastLineSeries* s : series) s->SetActiveSeries(false);
  series[9]->SetActiveSeries(true);
  EXPECT_TRUE(paging.ShowActiveAxisPage());
  EXPECT_EQ(paging.FirstAxis(), 5);
  chart.ArrangeAxesSeparate();
  EXPECT_EQ(Shown(), (std::vector<int>{6, 7, 8, 9, 10}));
  // Back up to an item before the page: it becomes the first one.
  series[9]->SetActiveSeries(false);
  series[2]->SetActiveSeries(true);
  EXPECT_TRUE(paging.ShowActiveAxisPage());
  EXPECT_EQ(paging.FirstAxis(), 2);
  // On the page already: nothing moves; without an active item the first page.
  series[2]->SetActiveSeries(false);
  series[4]->SetActiveSeries(true);
  EXPECT_FALSE(paging.ShowActiveAxisPage());
  series[4]->SetActiveSeries(false);
  EXPECT_TRUE(paging.ShowActiveAxisPage());
  EXPECT_EQ(paging.FirstAxis(), 0);
}

TEST_F(SeparatePaging, TheHintNamesTheFirstAndLastItemOfAFullPage) {
  AddItems(12);
  paging.ChoosePageSize("sep5");
  EXPECT_EQ(paging.ScrollHint(0), "Item 1\r\n...\r\nItem 5");
  EXPECT_EQ(paging.ScrollHint(7), "Item 8\r\n...\r\nItem 12");
  EXPECT_EQ(paging.ScrollHint(8), "");
  // Hidden items are passed over.
  series[1]->Active = false;
  EXPECT_EQ(paging.ScrollHint(0), "Item 1\r\n...\r\nItem 6");
}

}  // namespace
