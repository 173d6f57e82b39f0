// The scope frame's item commands as a user meets them: the axis arrows in
// axis mode, hiding and showing in separate mode, the grid's pop-up menu, the
// show box of marked rows and the calculated-signal reader after the frame.
#include <gtest/gtest.h>

// The readers before Qt, whose keyword macros would meet a recording's "signals".
#include "ScopeFixture.h"
#include "formats/TamrixCS.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QMenu>
#include <QTabBar>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

#include "../ScopeTestFiles.h"
#include "viewer/TnxScopeColumns.h"
#include "viewer/gui/CFrameNXScope.h"

namespace {

struct ScopeItemCommands : scopetest::ShownScopeTest {
  void OpenRun() {
    ASSERT_TRUE(scopetest::WriteMdf(dir.file("run.dat")));
    Open(dir.file("run.dat"));
    ASSERT_EQ(frame->Grid().rowCount(), 2);
  }
  TRedFastChartAxis* Axis(const QString& name) { return Item(name)->Series->Axis(); }
  void Mark(const std::vector<int>& rows) {
    QTableWidget& grid = frame->Grid();
    grid.clearSelection();
    grid.setCurrentCell(rows.front(), scName);
    for (int r : rows)
      grid.selectionModel()->select(grid.model()->index(r, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
  }
  std::vector<int> Marked() {
    std::vector<int> rows;
    for (const QModelIndex& i : frame->Grid().selectionModel()->selectedRows()) rows.push_back(i.row());
    std::sort(rows.begin(), rows.end());
    return rows;
  }
  void ClickShowBox(int row) {
    QTableWidget& grid = frame->Grid();
    QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, grid.visualItemRect(grid.item(row, scShow)).center());
  }
  // Opens the item grid's pop-up menu over `row` as a right click does and
  // closes it again.
  void OpenGridMenu(int row) {
    QTableWidget& grid = frame->Grid();
    bool shown = false;
    auto* poll = new QTimer;
    poll->setInterval(5);
    QObject::connect(poll, &QTimer::timeout, [poll, &shown] {
      auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
      if (!menu) return;
      poll->stop();
      poll->deleteLater();
      shown = true;
      menu->close();
    });
    poll->start();
    const QPoint at = grid.visualItemRect(grid.item(row, scName)).center();
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, grid.viewport()->mapToGlobal(at));
    QApplication::sendEvent(grid.viewport(), &event);
    EXPECT_TRUE(shown);
  }
};

// "Axis mode" gives every item its own axis; the arrows at its ends scroll it.
TEST_F(ScopeItemCommands, AxisModeLeavesTheAxisArrowsWorking) {
  OpenRun();
  frame->Action("actAxisMode")->trigger();
  ASSERT_TRUE(frame->Action("actAxisMode")->isChecked());
  Chart().CalcLayout();
  for (const char* name : {"Temp", "Load"}) {
    EXPECT_TRUE(Axis(name)->Visible) << name;
    EXPECT_TRUE(Axis(name)->ArrowTool().Active) << name;
  }
  TRedFastChartAxis* axis = Axis("Temp");
  const double lo = axis->Minimum, t0 = Chart().Time0(), t1 = Chart().Time1();
  QTest::mouseClick(&frame->ChartWidget(), Qt::LeftButton, {}, QPoint(axis->PosAxis(), axis->IEndPos() - 3));
  EXPECT_NE(axis->Minimum, lo);
  EXPECT_DOUBLE_EQ(Item("Temp")->Block(0).MinVal, axis->Minimum);
  // The click was the arrow's: the time window stays.
  EXPECT_DOUBLE_EQ(Chart().Time0(), t0);
  EXPECT_DOUBLE_EQ(Chart().Time1(), t1);
}

// In separate mode a hidden item gives up its band and its place on the
// page; shown again it takes them back.
TEST_F(ScopeItemCommands, HideAndShowInSeparateModeLayTheBandsOutAgain) {
  OpenRun();
  frame->Action("actSeparate")->trigger();
  ASSERT_TRUE(Chart().Separate());
  auto band = [&](const QString& name) { return Axis(name)->EndPosition - Axis(name)->StartPosition; };
  EXPECT_DOUBLE_EQ(band("Temp"), 50);
  EXPECT_DOUBLE_EQ(band("Load"), 50);
  frame->SelectOnlyRow(Row("Temp") + 1);
  frame->Action("actHide")->trigger();
  EXPECT_EQ(Chart().CountVisibleSeriesAxes(), 1);
  EXPECT_DOUBLE_EQ(Axis("Temp")->StartPosition, -500);
  EXPECT_DOUBLE_EQ(band("Load"), 100);
  frame->Action("actShowAllItems")->trigger();
  EXPECT_EQ(Chart().CountVisibleSeriesAxes(), 2);
  EXPECT_DOUBLE_EQ(band("Temp"), 50);
  EXPECT_DOUBLE_EQ(band("Load"), 50);
  // The show box of a row lays them out as well.
  ClickShowBox(Row("Load"));
  EXPECT_FALSE(Item("Load")->Visible);
  EXPECT_DOUBLE_EQ(band("Temp"), 100);
}

// The pop-up menu names the axis group its "all items" commands act on, and
// its display mode ticks follow the one marked item.
TEST_F(ScopeItemCommands, TheGridMenuNamesTheGroupAndTicksTheDisplayMode) {
  OpenRun();
  QAction* showAll = frame->Action("actShowAllItems");
  QAction* hideAll = frame->Action("actHideAllItems");
  QAction* physical = frame->Action("actPhysical");
  QAction* decimal = frame->Action("actDecimal");
  frame->SelectOnlyRow(Row("Temp") + 1);
  OpenGridMenu(Row("Temp"));
  EXPECT_EQ(showAll->text(), "Show all items");
  EXPECT_TRUE(physical->isChecked());
  EXPECT_FALSE(decimal->isChecked());
  decimal->trigger();
  EXPECT_EQ(Item("Temp")->DisplayMode, 1);
  OpenGridMenu(Row("Temp"));
  EXPECT_FALSE(physical->isChecked());
  EXPECT_TRUE(decimal->isChecked());
  // Two marked items: neither ticked.
  Mark({0, 1});
  OpenGridMenu(0);
  EXPECT_TRUE(physical->isEnabled());
  EXPECT_FALSE(physical->isChecked());
  EXPECT_FALSE(decimal->isChecked());

  frame->Action("actGroupScaling")->trigger();
  QTabBar& groups = frame->AxisGroupTabs();
  ASSERT_EQ(groups.count(), 2);
  groups.setCurrentIndex(1);
  OpenGridMenu(0);
  EXPECT_EQ(showAll->text(), "Show all items [A]");
  EXPECT_EQ(hideAll->text(), "Hide all items [A]");
  groups.setCurrentIndex(0);
  OpenGridMenu(0);
  EXPECT_EQ(showAll->text(), "Show all items");
  EXPECT_EQ(hideAll->text(), "Hide all items");
}

// The show box of a marked row hides or shows every marked row as the
// clicked one was not, and the marks stay; an unmarked row's box acts on its
// own row.
TEST_F(ScopeItemCommands, TheShowBoxOfAMarkedRowActsOnEveryMarkedRow) {
  ASSERT_TRUE(scopetest::WriteYvd(dir.file("run.yvd")));
  Open(dir.file("run.yvd"));
  ASSERT_EQ(frame->Grid().rowCount(), 4);
  auto visible = [&] {
    std::vector<bool> out;
    for (int r = 0; r < 4; ++r) out.push_back(frame->Core().ItemDataOfRow(r + 1)->Visible);
    return out;
  };
  Mark({0, 2});
  ClickShowBox(0);
  EXPECT_EQ(visible(), (std::vector<bool>{false, true, false, true}));
  EXPECT_EQ(Marked(), (std::vector<int>{0, 2}));
  ClickShowBox(2);
  EXPECT_EQ(visible(), (std::vector<bool>{true, true, true, true}));
  ClickShowBox(3);
  EXPECT_EQ(visible(), (std::vector<bool>{true, true, true, false}));
}

// "Invert selection" gives the focus, and with it the active curve, to the
// first row that was not marked; the row that had it ends unmarked.
TEST_F(ScopeItemCommands, InvertSelectionFocusesTheFirstRowThatWasNotMarked) {
  ASSERT_TRUE(scopetest::WriteYvd(dir.file("run.yvd")));
  Open(dir.file("run.yvd"));
  QTableWidget& grid = frame->Grid();
  ASSERT_EQ(grid.rowCount(), 4);
  auto click = [&](int row, Qt::KeyboardModifiers keys) {
    QTest::mouseClick(grid.viewport(), Qt::LeftButton, keys, grid.visualItemRect(grid.item(row, scName)).center());
  };
  const struct {
    std::vector<int> clicks;  // the first plain, the others with Ctrl
    bool all;
    std::vector<int> marked;
    int focus;
  } cases[] = {{{0, 1}, false, {2, 3}, 2}, {{1}, false, {0, 2, 3}, 0}, {{1}, true, {0}, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.clicks) + (c.all ? " all" : ""));
    for (size_t i = 0; i < c.clicks.size(); ++i) click(c.clicks[i], i == 0 ? Qt::NoModifier : Qt::ControlModifier);
    if (c.all) frame->Action("actSelectAll")->trigger();
    frame->Action("actInvertSelection")->trigger();
    EXPECT_EQ(Marked(), c.marked);
    EXPECT_EQ(grid.currentRow(), c.focus);
    for (int r = 0; r < grid.rowCount(); ++r)
      EXPECT_EQ(frame->Core().ItemDataOfRow(r + 1)->Series->ActiveSeries(), r == c.focus) << r;
  }
}

// Closing the axis-group tab shown lists every item again from the first
// row: the marks and the focused row of the group's list go.
TEST_F(ScopeItemCommands, ClosingTheShownGroupTabStartsAtTheFirstRow) {
  ASSERT_TRUE(scopetest::WriteYvd(dir.file("run.yvd")));
  Open(dir.file("run.yvd"));
  QTableWidget& grid = frame->Grid();
  ASSERT_EQ(grid.rowCount(), 4);
  Mark({2, 3});
  frame->Action("actGroupScaling")->trigger();
  QTabBar& tabs = frame->AxisGroupTabs();
  ASSERT_EQ(tabs.count(), 2);
  tabs.setCurrentIndex(1);
  ASSERT_EQ(grid.rowCount(), 2);
  Mark({1});
  ASSERT_EQ(grid.currentRow(), 1);
  QWidget* close = tabs.tabButton(1, QTabBar::RightSide);
  ASSERT_NE(close, nullptr);
  QTest::mouseClick(close, Qt::LeftButton);
  EXPECT_EQ(tabs.currentIndex(), 0);
  ASSERT_EQ(grid.rowCount(), 4);
  EXPECT_EQ(Marked(), std::vector<int>{0});
  EXPECT_EQ(grid.currentRow(), 0);
  for (int r = 0; r < grid.rowCount(); ++r)
    EXPECT_EQ(frame->Core().ItemDataOfRow(r + 1)->Series->ActiveSeries(), r == 0) << r;
}

// "Group by EventList and rescale" regroups the items the grid lists: with
// group "A" shown, the items of group "B" keep their group and its tab.
TEST_F(ScopeItemCommands, GroupByEventListRegroupsOnlyTheListedItems) {
  ASSERT_TRUE(scopetest::WriteYvd(dir.file("run.yvd")));
  Open(dir.file("run.yvd"));
  QTableWidget& grid = frame->Grid();
  QTabBar& tabs = frame->AxisGroupTabs();
  ASSERT_EQ(grid.rowCount(), 4);
  std::vector<TScopeCustomData*> items;
  for (int r = 1; r <= 4; ++r) items.push_back(frame->Core().ItemDataOfRow(r));
  Mark({0, 1});
  frame->Action("actGroupScaling")->trigger();
  Mark({2, 3});
  frame->Action("actGroupScaling")->trigger();
  ASSERT_EQ(tabs.count(), 3);
  ASSERT_EQ(tabs.tabText(1), "A");
  tabs.setCurrentIndex(1);
  ASSERT_EQ(grid.rowCount(), 2);
  frame->Action("actGroupScalingByEventList")->trigger();
  const std::vector<std::string> groups = {"", "", "B", "B"};
  for (size_t i = 0; i < items.size(); ++i) EXPECT_EQ(items[i]->GroupName, groups[i]) << i;
  ASSERT_EQ(tabs.count(), 2);
  EXPECT_EQ(tabs.tabText(1), "B");
}

// Closing an axis-group tab other than the one shown ungroups its items and
// leaves the group shown as it was: its rows, the mark, the focus and the
// active curve stay on the row the user chose.
TEST_F(ScopeItemCommands, ClosingAnotherGroupTabKeepsTheShownGroupsMarks) {
  ASSERT_TRUE(scopetest::WriteYvd(dir.file("run.yvd")));
  Open(dir.file("run.yvd"));
  QTableWidget& grid = frame->Grid();
  QTabBar& tabs = frame->AxisGroupTabs();
  ASSERT_EQ(grid.rowCount(), 4);
  Mark({0, 1});
  frame->Action("actGroupScaling")->trigger();
  tabs.setCurrentIndex(0);
  Mark({2, 3});
  frame->Action("actGroupScaling")->trigger();
  ASSERT_EQ(tabs.count(), 3);
  tabs.setCurrentIndex(2);
  ASSERT_EQ(tabs.tabText(2), "B");
  ASSERT_EQ(grid.rowCount(), 2);
  QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, grid.visualItemRect(grid.item(1, scName)).center());
  ASSERT_EQ(Marked(), std::vector<int>{1});
  ASSERT_EQ(grid.currentRow(), 1);

  QWidget* close = tabs.tabButton(1, QTabBar::RightSide);
  ASSERT_NE(close, nullptr);
  QTest::mouseClick(close, Qt::LeftButton);
  ASSERT_EQ(tabs.count(), 2);
  EXPECT_EQ(tabs.tabText(tabs.currentIndex()), "B");
  ASSERT_EQ(grid.rowCount(), 2);
  EXPECT_EQ(Marked(), std::vector<int>{1});
  EXPECT_EQ(grid.currentRow(), 1);
  for (int r = 0; r < grid.rowCount(); ++r)
    EXPECT_EQ(frame->Core().ItemDataOfRow(r + 1)->Series->ActiveSeries(), r == 1) << r;
  int grouped = 0;
  for (TScopeCustomData* d : frame->Core().AllItemData()) grouped += !d->GroupName.empty();
  EXPECT_EQ(grouped, 2);
}

// A grouping or scaling command run while an axis-group tab is shown lists
// that group again from its first row, marked and focused: no mark is left
// on a row that now shows another item.
TEST_F(ScopeItemCommands, GroupingInAGroupTabStartsAtTheFirstRow) {
  ASSERT_TRUE(scopetest::WriteYvd(dir.file("run.yvd")));
  Open(dir.file("run.yvd"));
  QTableWidget& grid = frame->Grid();
  QTabBar& tabs = frame->AxisGroupTabs();
  ASSERT_EQ(grid.rowCount(), 4);
  frame->AskScaleRange = [](double& lo, double& hi, TColor&, bool&) {
    lo = -1;
    hi = 1;
    return true;
  };
  auto click = [&](int row, Qt::KeyboardModifiers keys) {
    QTest::mouseClick(grid.viewport(), Qt::LeftButton, keys, grid.visualItemRect(grid.item(row, scName)).center());
  };
  const struct {
    const char* action;
    std::vector<int> marked;  // in the tab, the last one focused
    int rowsAfter;
  } cases[] = {{"actResetScaling", {1}, 3}, {"actGroupScaling", {0, 1}, 2}, {"actGroupScalingTo", {0, 1}, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.action);
    // Every item ungrouped, then all in group "A", which is shown.
    tabs.setCurrentIndex(0);
    frame->Action("actSelectAll")->trigger();
    frame->Action("actResetScaling")->trigger();
    frame->Action("actSelectAll")->trigger();
    frame->Action("actGroupScaling")->trigger();
    ASSERT_EQ(tabs.count(), 2);
    tabs.setCurrentIndex(1);
    ASSERT_EQ(grid.rowCount(), 4);
    for (size_t i = 0; i < c.marked.size(); ++i) click(c.marked[i], i == 0 ? Qt::NoModifier : Qt::ControlModifier);
    ASSERT_EQ(Marked(), c.marked);
    frame->Action(c.action)->trigger();
    ASSERT_EQ(tabs.tabText(tabs.currentIndex()), "A");
    ASSERT_EQ(grid.rowCount(), c.rowsAfter);
    EXPECT_EQ(Marked(), std::vector<int>{0});
    EXPECT_EQ(grid.currentRow(), 0);
    for (int r = 0; r < grid.rowCount(); ++r)
      EXPECT_EQ(frame->Core().ItemDataOfRow(r + 1)->Series->ActiveSeries(), r == 0) << r;
  }
}

// A frame that opens a container leaves the shared reader's handler of
// references to other files as it was; after the frame goes, another
// container loads through that handler all the same.
TEST_F(ScopeItemCommands, TheCalculatedSignalReaderKeepsItsOwnHandler) {
  OpenRun();
  int asked = 0;
  ccs.OnCCSExternalSignal = [&asked](TcsRoot*, PcsItemRecord, bool, bool& success) {
    ++asked;
    success = true;
  };
  scopetest::WriteCcs(dir.file("calc.ccs"), "run.dat");
  Open(dir.file("calc.ccs"));
  EXPECT_GT(asked, 0);
  frame.reset();
  asked = 0;
  scopetest::WriteCcs(dir.file("other.ccs"), "run.dat");
  EXPECT_TRUE(ccs.LoadFromFile(dir.file("other.ccs")));
  EXPECT_GT(asked, 0);
  ccs.OnCCSExternalSignal = nullptr;
}

}  // namespace
