// Button sizes of docked tool bars and the zoom tool bar's row.
#include <gtest/gtest.h>

#include "viewer/TnxScopeToolbars.h"

namespace {

TEST(ScopeToolbars, ButtonsFollowTheDockSideAndDropDownArrowsTakeMoreRoom) {
  const struct {
    bool vertical, dropDown;
    TToolButtonSize size;
  } cases[] = {{false, false, {24, 24}}, {false, true, {36, 24}}, {true, false, {24, 24}}, {true, true, {24, 36}}};
  for (const auto& c : cases) EXPECT_EQ(DockedButtonSize(c.vertical, c.dropDown), c.size) << c.vertical << c.dropDown;
}

TEST(ScopeToolbars, TheZoomBarStaysBesideWhileItFits) {
  // 1000 wide, scope bar at 3 and 700 wide: 293 pixels are left.
  EXPECT_TRUE(ZoomToolbarFitsBeside(1000, 3, 700, 293));
  EXPECT_FALSE(ZoomToolbarFitsBeside(1000, 3, 700, 294));
  EXPECT_FALSE(ZoomToolbarFitsBeside(600, 3, 700, 10));
}

}  // namespace
