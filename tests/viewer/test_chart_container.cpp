// Chart container and nodes: pin display changes reach the series.
#include "ChartTestSupport.h"

namespace {

struct ContainerTest : charttest::ChartFixture {
  TMorlenRedChartContainer container;
  ContainerTest() { container.SetChart(&chart); }
  ~ContainerTest() override { container.ClearPins(); }
  TRedFastLineSeries* SeriesOf(TMorlenRedChartNode* node) { return node->SinkPin()->Series(); }
};

TEST_F(ContainerTest, ColourAndLabelChangesReachLineAxisAndNotes) {
  TMorlenBaseOutputPin* pin = Pin("a", {{0, 1}, {10, 2}});
  TRedFastLineSeries* s = SeriesOf(container.AddPin(pin));
  s->SetNote("n", 5);
  pin->SetColour(0x00AA00);
  EXPECT_EQ(s->Pen.Color, 0x00AA00);
  EXPECT_EQ(s->Axis()->AxisPen.Color, 0x00AA00);
  EXPECT_EQ(s->Notes()[0]->FontColor, 0x00AA00);
  pin->SetItemLabel("Speed");
  pin->SetItemUnits("km/h");
  EXPECT_EQ(s->Title, "Speed [km/h]");
  EXPECT_EQ(s->Axis()->Title, "Speed  [km/h]");
}

TEST_F(ContainerTest, SelectionFromAnotherChartIsIgnored) {
  TMorlenBaseOutputPin* pin = Pin("a");
  TRedFastLineSeries* s = SeriesOf(container.AddPin(pin));
  TMorlenRedChart other;
  pin->SourceChart = &other;
  pin->SetSelected(true);
  EXPECT_FALSE(s->Selected());
  pin->SourceChart = &chart;
  pin->SetSelected(true);
  EXPECT_TRUE(s->Selected());
}

TEST_F(ContainerTest, HidingAPinDeactivatesItsSeriesAndResetsTheBands) {
  TMorlenBaseOutputPin* pin = Pin("a", {{0, 1}});
  TRedFastLineSeries* s = SeriesOf(container.AddPin(pin));
  s->SetAxisBandsOn(true);
  s->Axis()->BandTool().StartValue = 1;
  pin->SetVisible(false);
  EXPECT_FALSE(s->Active);
  EXPECT_FALSE(s->Axis()->BandTool().Active);
  EXPECT_EQ(s->Axis()->BandTool().StartValue, 9999999999999.0);
}

TEST_F(ContainerTest, FreeingAPinRemovesItsSeriesAndNode) {
  TMorlenBaseOutputPin* pin = Pin("a", {{0, 1}});
  container.AddPin(pin);
  Pin("b");
  container.AddPin(pins.back().get());
  ASSERT_EQ(chart.PinCount(), 2);
  pins.erase(pins.begin());  // frees pin "a"
  EXPECT_EQ(chart.PinCount(), 1);
  EXPECT_EQ(container.NodeCount(), 1);
  EXPECT_EQ(container.Node(0)->SourcePin()->ItemLabel(), "b");
}

TEST_F(ContainerTest, RemovingAndRefusingPins) {
  TMorlenBaseOutputPin* pin = Pin("a");
  EXPECT_FALSE(container.RemovePin(pin));
  TMorlenBaseOutputPin* off = Pin("off");
  off->SetDastrelActive(false);
  EXPECT_EQ(container.AddPin(off), nullptr);
  TMorlenRedChartContainer bare;
  EXPECT_EQ(bare.AddPin(pin), nullptr);
  container.AddPin(pin);
  EXPECT_TRUE(container.RemovePin(pin));
  EXPECT_EQ(chart.PinCount(), 0);
  EXPECT_EQ(pin->Subscribers().Count(), 0);
}

TEST_F(ContainerTest, ClearingPinsResetsCursorsAndAxes) {
  container.AddPin(Pin("a", {{0, 1}, {50, 2}}));
  chart.ShowCursors();
  container.ClearPins();
  EXPECT_FALSE(chart.CursorsVisible());
  EXPECT_TRUE(std::isnan(chart.Cursor1()));
  EXPECT_EQ(chart.Time0(), 0);
  EXPECT_EQ(chart.Time1(), 10);
  EXPECT_EQ(chart.LeftAxis().Minimum, 0);
  EXPECT_EQ(chart.LeftAxis().Maximum, 100);
  EXPECT_EQ(chart.PinCount(), 0);
}

}  // namespace
