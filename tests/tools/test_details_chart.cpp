// The Chart page of the signal details: the editing rules of width and
// style, the axis-group question of a value-mode change, and what OK writes
// into the item's display record.
#include <gtest/gtest.h>

#include "platform/MessageDialogs.h"
#include "tools/CUnitNXDetailsChart.h"

namespace {

struct DetailsChart : ::testing::Test {
  THeadlessMessageService boxes;
  TScopedMessageService scoped{boxes};
  TScopeCustomData data;
  TnxDetailsChart chart;

  void SetUp() override {
    data.Kind = TScopeItemKind::Mdf;
    data.Convertible = true;
    data.DisplayMode = 2;
    data.Tabs.resize(2);
    TTabInfo& t = data.Tabs[1];
    t.Phys.MinVal = -10;
    t.Phys.MaxVal = 40;
    t.Phys.FullMin = -12;
    t.Phys.FullMax = 45;
    t.Hex.MinVal = 0;
    t.Hex.MaxVal = 99;
    t.Hex.FullMin = 0;
    t.Hex.FullMax = 100;
    t.Hex.Offset = 31.7L;
    chart.Load(nullptr, data, 1);
  }
};

TEST_F(DetailsChart, ReadsTheRecordOfTheTabAndKeepsWidthAndStyleApart) {
  EXPECT_EQ(chart.ValueMode, 2);
  EXPECT_EQ(chart.AxisMin, "-10");
  EXPECT_EQ(chart.AxisMax, "40");
  EXPECT_EQ(chart.RawOffset, "0x0000001F");
  EXPECT_FALSE(chart.RawOffsetShown());
  EXPECT_EQ(chart.AxisMinLabel(), "Axis scale Min");
  EXPECT_FALSE(chart.Modified);

  chart.SetLineWidth(2);
  EXPECT_EQ(chart.LineStyle, TnxDetailsChart::kSolid);
  chart.SetLineStyle(3);  // "Dot" while "3 px"
  EXPECT_EQ(chart.LineWidth, 0);
  chart.SetLineStyle(0);  // "Dash"
  chart.SetLineWidth(3);  // "4 px"
  EXPECT_EQ(chart.LineStyle, TnxDetailsChart::kSolid);
  EXPECT_TRUE(chart.Modified);
  EXPECT_FALSE(chart.DisplayChanged);
}

TEST_F(DetailsChart, AGroupedItemAsksBeforeItsValueModeChanges) {
  data.GroupID = 1;
  data.GroupName = "B";
  chart.Load(nullptr, data, 1);
  EXPECT_EQ(chart.AxisMinLabel(), "Group axis scale Min");

  boxes.QueueAnswer(mrCancel);
  EXPECT_FALSE(chart.SetValueMode(1));
  EXPECT_EQ(chart.ValueMode, 2);
  EXPECT_FALSE(chart.DisplayChanged);
  ASSERT_EQ(boxes.Requests().size(), 1u);
  EXPECT_EQ(boxes.Requests()[0].Text,
            "This item belongs to axis group 'B'. Do you want to remove item from axis group for better "
            "scaling?\r\nRaw value range is different from physical value range, which will rescale entire axis "
            "group.");

  // No: the item stays grouped and shows the group's range of the new mode.
  boxes.QueueAnswer(mrNo);
  EXPECT_TRUE(chart.SetValueMode(1));
  EXPECT_EQ(data.GroupID, 1);
  EXPECT_EQ(chart.AxisMin, "0");
  EXPECT_EQ(chart.AxisMax, "100");
  EXPECT_TRUE(chart.RawOffsetShown());
  EXPECT_TRUE(chart.DisplayChanged);

  // Yes: the item leaves its group and shows its own range.
  boxes.QueueAnswer(mrYes);
  EXPECT_TRUE(chart.SetValueMode(2));
  EXPECT_EQ(data.GroupID, -1);
  EXPECT_EQ(data.GroupName, "");
  EXPECT_EQ(chart.AxisMin, "-10");
}

TEST_F(DetailsChart, OkWritesOffsetsAndRangeIntoTheModesBlock) {
  // An item without a group changes its mode without a question.
  chart.SetValueMode(0);
  EXPECT_TRUE(boxes.Requests().empty());
  struct {
    const char* text;
    long double offset;
  } const raw[] = {{"0x10", 16}, {"$1f", 31}, {"12", 12}, {"ten", 0}};
  for (const auto& c : raw) {
    chart.SetRawOffset(c.text);
    chart.Apply();
    EXPECT_EQ(data.Tabs[1].Hex.Offset, c.offset) << c.text;
  }
  chart.SetTimeOffset("1.5");
  chart.SetPhysOffset("soon");
  chart.SetAxisMin("5");
  chart.SetAxisMax("wide");
  chart.Apply();
  EXPECT_EQ(data.DisplayMode, 0);
  EXPECT_DOUBLE_EQ(data.Tabs[1].OffsetTime, 1.5);
  EXPECT_EQ(data.Tabs[1].Phys.Offset, 0);
  // The raw block takes the range; a text that is no number keeps the old value.
  EXPECT_DOUBLE_EQ(data.Tabs[1].Hex.MinVal, 5);
  EXPECT_DOUBLE_EQ(data.Tabs[1].Hex.MaxVal, 99);
  EXPECT_DOUBLE_EQ(data.Tabs[1].Phys.MinVal, -10);
  EXPECT_TRUE(data.Tabs[0].OffsetTime == 0);
}

}  // namespace
