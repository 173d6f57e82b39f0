// Placement of the scope frame's side panels for the panel combinations, the
// sizes they keep when hidden or filling their group, and the last panel rule.
#include <gtest/gtest.h>

#include "viewer/TnxScopePanels.h"

namespace {

using P = TScopePanel;

TnxScopePanels With(std::initializer_list<P> on) {
  TnxScopePanels panels;
  for (int i = 0; i < kScopePanelCount; ++i) panels.SetChecked(ScopePanelAt(i), false);
  for (P p : on) panels.SetChecked(p, true);
  return panels;
}

TEST(ScopePanels, StartsWithGridAndScopeSideBySide) {
  TnxScopePanels panels;
  EXPECT_EQ(panels.CountShownPanels(), 2);
  panels.LayoutPanels(1000, 600, 20);
  EXPECT_EQ(panels.Panel(P::Grid), (TPanelRect{0, 0, 277, 600, true}));
  EXPECT_EQ(panels.MainSplitter(), (TPanelRect{277, 0, 2, 600, true}));
  EXPECT_EQ(panels.Panel(P::Scope), (TPanelRect{279, 0, 721, 580, true}));
  EXPECT_EQ(panels.TabBar(), (TPanelRect{279, 580, 721, 20, true}));
  EXPECT_FALSE(panels.Panel(P::Files).Visible);
  EXPECT_FALSE(panels.Splitter(P::Files).Visible);
  EXPECT_TRUE(panels.CloseButtonsVisible());
}

// Top to bottom: loaded files, explorer, item grid on the left; scope, item
// data, statistics, histogram, GPS, track overlay on the right.
TEST(ScopePanels, StacksEveryPanelInItsGroup) {
  TnxScopePanels panels = With({P::Grid, P::Explorer, P::Files, P::Scope, P::ItemData, P::Statistic, P::GPS});
  panels.LayoutPanels(1000, 1000);
  // Left: files 200 high at the top, explorer 200 below, grid the rest.
  EXPECT_EQ(panels.Panel(P::Files), (TPanelRect{0, 0, 277, 200, true}));
  EXPECT_EQ(panels.Splitter(P::Files), (TPanelRect{0, 200, 277, 2, true}));
  EXPECT_EQ(panels.Panel(P::Explorer), (TPanelRect{0, 202, 277, 200, true}));
  EXPECT_EQ(panels.Panel(P::Grid), (TPanelRect{0, 404, 277, 596, true}));
  // Right: GPS 250 at the foot, statistics 250 above, item data 333 above.
  EXPECT_EQ(panels.Panel(P::GPS), (TPanelRect{279, 750, 721, 250, true}));
  EXPECT_EQ(panels.Splitter(P::GPS), (TPanelRect{279, 748, 721, 2, true}));
  EXPECT_EQ(panels.Panel(P::Statistic), (TPanelRect{279, 498, 721, 250, true}));
  EXPECT_EQ(panels.Panel(P::ItemData), (TPanelRect{279, 163, 721, 333, true}));
  EXPECT_EQ(panels.Splitter(P::ItemData), (TPanelRect{279, 161, 721, 2, true}));
  EXPECT_EQ(panels.Panel(P::Scope), (TPanelRect{279, 0, 721, 161, true}));
  EXPECT_FALSE(panels.Panel(P::Histogram).Visible);
}

TEST(ScopePanels, DefaultHeightsHaveFloors) {
  EXPECT_EQ(TnxScopePanels::DefaultHeight(P::ItemData, 200), 100);
  EXPECT_EQ(TnxScopePanels::DefaultHeight(P::Histogram, 800), 250);
  EXPECT_EQ(TnxScopePanels::DefaultHeight(P::Histogram, 1200), 300);
  EXPECT_EQ(TnxScopePanels::DefaultHeight(P::Files, 100), 50);
}

TEST(ScopePanels, FirstShownPanelFillsWhenTheGroupsMainPanelIsOff) {
  TnxScopePanels panels = With({P::Files, P::Explorer, P::ItemData, P::Statistic});
  panels.LayoutPanels(1000, 800);
  EXPECT_EQ(panels.Panel(P::Files), (TPanelRect{0, 0, 277, 160, true}));
  EXPECT_EQ(panels.Panel(P::Explorer), (TPanelRect{0, 162, 277, 638, true}));
  EXPECT_FALSE(panels.Splitter(P::Explorer).Visible);
  EXPECT_EQ(panels.Panel(P::ItemData), (TPanelRect{279, 0, 721, 598, true}));
  EXPECT_FALSE(panels.Splitter(P::ItemData).Visible);
  EXPECT_EQ(panels.Panel(P::Statistic), (TPanelRect{279, 600, 721, 200, true}));
}

TEST(ScopePanels, PanelThatFilledItsGroupGetsItsHeightBack) {
  TnxScopePanels panels = With({P::Grid, P::Scope, P::ItemData, P::Statistic});
  panels.LayoutPanels(1000, 900);
  panels.DragSplitter(P::ItemData, -40);  // up: item data grows
  panels.LayoutPanels(1000, 900);
  EXPECT_EQ(panels.Panel(P::ItemData).Height, 340);
  panels.SetChecked(P::Scope, false);
  panels.LayoutPanels(1000, 900);
  EXPECT_EQ(panels.Panel(P::ItemData).Top, 0);
  EXPECT_EQ(panels.Panel(P::ItemData).Height, 673);
  EXPECT_EQ(panels.Panel(P::Statistic).Top, 675);
  panels.SetChecked(P::Scope, true);
  panels.LayoutPanels(1000, 900);
  EXPECT_EQ(panels.Panel(P::ItemData).Height, 340);
  EXPECT_TRUE(panels.Panel(P::Scope).Visible);
}

TEST(ScopePanels, LeftGroupFillsAloneAndGetsItsWidthBack) {
  TnxScopePanels panels;
  panels.LayoutPanels(1000, 600);
  panels.DragMainSplitter(100);
  panels.LayoutPanels(1000, 600);
  EXPECT_EQ(panels.LeftGroup().Width, 377);
  panels.SetChecked(P::Scope, false);
  panels.LayoutPanels(1000, 600, 20);
  // The recording tab bar stays, under the left group.
  EXPECT_EQ(panels.Panel(P::Grid), (TPanelRect{0, 0, 1000, 580, true}));
  EXPECT_FALSE(panels.MainSplitter().Visible);
  EXPECT_EQ(panels.TabBar(), (TPanelRect{0, 580, 1000, 20, true}));
  panels.SetChecked(P::ItemData, true);
  panels.LayoutPanels(1000, 600);
  EXPECT_EQ(panels.LeftGroup().Width, 377);
  // The right group alone fills the frame.
  panels.SetChecked(P::Grid, false);
  panels.LayoutPanels(1000, 600);
  EXPECT_FALSE(panels.LeftGroup().Visible);
  EXPECT_EQ(panels.Panel(P::ItemData), (TPanelRect{0, 0, 1000, 600, true}));
}

TEST(ScopePanels, LastShownPanelCannotBeSwitchedOff) {
  TnxScopePanels panels = With({P::Scope});
  EXPECT_FALSE(panels.CanSwitch(P::Scope));
  EXPECT_FALSE(panels.CloseButtonsVisible());
  EXPECT_TRUE(panels.CanSwitch(P::Grid));
  panels.SetChecked(P::Grid, true);
  EXPECT_TRUE(panels.CanSwitch(P::Scope));
  EXPECT_TRUE(panels.CloseButtonsVisible());
}

TEST(ScopePanels, SplittersKeepTheirMinimumAndTheNeighboursRoom) {
  TnxScopePanels panels = With({P::Grid, P::Scope, P::Histogram});
  panels.LayoutPanels(1000, 1000);
  EXPECT_EQ(panels.Panel(P::Histogram).Height, 250);
  panels.DragSplitter(P::Histogram, 200);  // down: would shrink below 250
  panels.LayoutPanels(1000, 1000);
  EXPECT_EQ(panels.Panel(P::Histogram).Height, 250);
  panels.DragSplitter(P::Histogram, -5000);  // up: the scope keeps its least height
  panels.LayoutPanels(1000, 1000);
  EXPECT_EQ(panels.Panel(P::Histogram).Height, 878);
  EXPECT_EQ(panels.Panel(P::Scope).Height, TnxScopePanels::kFillMinHeight);
  // The main splitter leaves the right group 300 pixels.
  panels.DragMainSplitter(5000);
  panels.LayoutPanels(1000, 1000);
  EXPECT_EQ(panels.RightGroup().Width, 300);
}

// Tool panels open at the heights they take, stacked from the foot of the
// group; the scope gets what they leave, nothing when they need more.
TEST(ScopePanels, PanelsKeepTheirHeightsAndTheScopeGetsTheRest) {
  TnxScopePanels panels = With({P::Grid, P::Scope, P::ItemData, P::Statistic, P::Histogram});
  panels.LayoutPanels(1000, 700);
  EXPECT_EQ(panels.Panel(P::Histogram), (TPanelRect{279, 450, 721, 250, true}));
  EXPECT_EQ(panels.Panel(P::Statistic), (TPanelRect{279, 273, 721, 175, true}));
  EXPECT_EQ(panels.Panel(P::ItemData), (TPanelRect{279, 38, 721, 233, true}));
  EXPECT_EQ(panels.Splitter(P::ItemData), (TPanelRect{279, 36, 721, 2, true}));
  EXPECT_EQ(panels.Panel(P::Scope), (TPanelRect{279, 0, 721, 36, true}));
  // Two more: from the foot up every panel keeps its height; those that do
  // not fit reach above the group's top (which cuts them off), and the scope
  // gets no height.
  panels.SetChecked(P::GPS, true);
  panels.SetChecked(P::TrackOverlay, true);
  panels.LayoutPanels(1000, 700);
  EXPECT_EQ(panels.Panel(P::TrackOverlay), (TPanelRect{279, 525, 721, 175, true}));
  EXPECT_EQ(panels.Panel(P::GPS), (TPanelRect{279, 348, 721, 175, true}));
  EXPECT_EQ(panels.Panel(P::Histogram), (TPanelRect{279, 96, 721, 250, true}));
  EXPECT_EQ(panels.Splitter(P::Histogram), (TPanelRect{279, 94, 721, 2, true}));
  EXPECT_EQ(panels.Panel(P::Statistic), (TPanelRect{279, -81, 721, 175, true}));
  EXPECT_EQ(panels.Panel(P::ItemData), (TPanelRect{279, -316, 721, 233, true}));
  EXPECT_EQ(panels.Panel(P::Scope).Height, 0);
  // On the left the panels past the group's foot are cut there.
  TnxScopePanels left = With({P::Files, P::Explorer, P::Grid, P::Scope});
  left.LayoutPanels(1000, 120);
  EXPECT_EQ(left.Panel(P::Files), (TPanelRect{0, 0, 277, 50, true}));
  EXPECT_EQ(left.Panel(P::Explorer), (TPanelRect{0, 52, 277, 50, true}));
  left.LayoutPanels(1000, 80);
  EXPECT_EQ(left.Panel(P::Explorer), (TPanelRect{0, 52, 277, 50, true}));
  EXPECT_EQ(left.Panel(P::Grid).Height, 0);
  // Fewer panels show the heights they took.
  panels.SetChecked(P::Histogram, false);
  panels.SetChecked(P::GPS, false);
  panels.SetChecked(P::TrackOverlay, false);
  panels.LayoutPanels(1000, 700);
  EXPECT_EQ(panels.Panel(P::ItemData).Height, 233);
  EXPECT_EQ(panels.Panel(P::Statistic).Height, 175);
  EXPECT_EQ(panels.Panel(P::Scope).Height, 700 - 233 - 175 - 4);
}

TEST(ScopePanels, OwnersMinimumOfTheScopeHoldsForDragsAndTheGridsWantedWidth) {
  TnxScopePanels panels = With({P::Grid, P::Scope, P::ItemData, P::TrackOverlay});
  panels.SetFillMinHeight(false, 290);
  panels.LayoutPanels(1200, 500);
  // 166 + 125 and two splitters leave the scope 205, short of its 290: it
  // keeps them, but a drag upwards gives nothing more of the scope away.
  EXPECT_EQ(panels.Panel(P::Scope).Height, 205);
  panels.DragSplitter(P::ItemData, -50);
  panels.LayoutPanels(1200, 500);
  EXPECT_EQ(panels.Panel(P::ItemData).Height, 166);
  panels.DragSplitter(P::ItemData, 50);
  panels.LayoutPanels(1200, 500);
  EXPECT_EQ(panels.Panel(P::ItemData).Height, 116);
  EXPECT_EQ(panels.Panel(P::Scope).Height, 255);

  // The grid's wanted width: more than the start width, at most two fifths.
  struct Case {
    int wanted, width, left;
  } cases[] = {{0, 1200, 277}, {200, 1200, 277}, {420, 1200, 420}, {600, 1200, 480}, {420, 600, 277}};
  for (const Case& c : cases) {
    TnxScopePanels p;
    p.SetWantedLeftWidth(c.wanted);
    p.LayoutPanels(c.width, 500);
    EXPECT_EQ(p.LeftGroup().Width, c.left) << c.wanted << " in " << c.width;
  }
  // A drag of the main splitter starts from the width shown and ends the wanted one.
  TnxScopePanels dragged;
  dragged.SetWantedLeftWidth(420);
  dragged.LayoutPanels(1200, 500);
  dragged.DragMainSplitter(-100);
  dragged.LayoutPanels(1200, 500);
  EXPECT_EQ(dragged.LeftGroup().Width, 320);
  dragged.SetWantedLeftWidth(450);
  dragged.LayoutPanels(1200, 500);
  EXPECT_EQ(dragged.LeftGroup().Width, 320);
}

}  // namespace
