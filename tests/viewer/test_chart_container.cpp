// Chart container and nodes: pin display changes reach the series.
#include "ChartTestSupport.h"

namespace {

// Pins are added to a container bound to the fixture's chart, then changed, hidden, freed or
// removed, and the outcome is read off the series, its axis and its notes. A series is reached
// through the node that AddPin returns, by way of that node's sink pin. SetChart has to come
// before the first AddPin, because a container without a chart refuses pins. The removal test at
// the end builds its own charts instead and compares text snapshots of them.
struct ContainerTest : charttest::ChartFixture {
  TMorlenRedChartContainer container;
  ContainerTest() { container.SetChart(&chart); }
  // Runs before the inherited members are destroyed, so the container lets go of its pins while
  // chart and pins still exist.
  ~ContainerTest() override { container.ClearPins(); }
  // The node is not checked for null, so pass only the result of an AddPin that was accepted.
  TRedFastLineSeries* SeriesOf(TMorlenRedChartNode* node) { return node->SinkPin()->Series(); }
};

TEST_F(ContainerTest, ColourAndLabelChangesReachLineAxisAndNotes) {
  TMorlenBaseOutputPin* pin = Pin("a", {{0, 1}, {10, 2}});
  TRedFastLineSeries* s = SeriesOf(container.AddPin(pin));
  // The note is set before the colour, so the change has to reach a note that already exists.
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
  // The pin was already told true above, so the series is selected here only because a repeated
  // value is passed on too.
  pin->SetSelected(true);
  EXPECT_TRUE(s->Selected());
}

TEST_F(ContainerTest, HidingAPinDeactivatesItsSeriesAndResetsTheBands) {
  TMorlenBaseOutputPin* pin = Pin("a", {{0, 1}});
  TRedFastLineSeries* s = SeriesOf(container.AddPin(pin));
  s->SetAxisBandsOn(true);
  // Moves the start value away from its reset value, so that hiding the pin has something to
  // reset.
  s->Axis()->BandTool().StartValue = 1;
  pin->SetVisible(false);
  EXPECT_FALSE(s->Active);
  EXPECT_FALSE(s->Axis()->BandTool().Active);
  EXPECT_EQ(s->Axis()->BandTool().StartValue, 9999999999999.0);
  // Shown again, the series and its band come back.
  pin->SetVisible(true);
  EXPECT_TRUE(s->Active);
  EXPECT_TRUE(s->Axis()->BandTool().Active);
}

TEST_F(ContainerTest, FreeingAPinRemovesItsSeriesAndNode) {
  TMorlenBaseOutputPin* pin = Pin("a", {{0, 1}});
  container.AddPin(pin);
  Pin("b");
  container.AddPin(pins.back().get());
  ASSERT_EQ(chart.PinCount(), 2);
  // No container call is made here: destroying the pin alone must take out its node and series.
  // The raw pointer pin dangles from here on.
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
  // Covers the refused add to bare as well, which must not leave a subscription behind.
  EXPECT_EQ(pin->Subscribers().Count(), 0);
}

TEST_F(ContainerTest, ClearingPinsResetsCursorsAndAxes) {
  container.AddPin(Pin("a", {{0, 1}, {50, 2}}));
  chart.ShowCursors();
  container.ClearPins();
  EXPECT_FALSE(chart.CursorsVisible());
  // NaN compares unequal even to itself, so isnan is needed here.
  EXPECT_TRUE(std::isnan(chart.Cursor1()));
  EXPECT_EQ(chart.Time0(), 0);
  EXPECT_EQ(chart.Time1(), 10);
  EXPECT_EQ(chart.LeftAxis().Minimum, 0);
  EXPECT_EQ(chart.LeftAxis().Maximum, 100);
  EXPECT_EQ(chart.PinCount(), 0);
}

// What a chart shows of its series: each item series with the index of its
// axis, the axes with the series that stands for them, the tools and the
// charted pins.
std::vector<std::string> ChartState(TMorlenRedChart& chart) {
  // Titles and indexes are recorded instead of pointers, which lets states of two different charts
  // be compared.
  std::vector<std::string> state;
  const auto& axes = chart.CustomAxes();
  const auto axisIndex = [&](const TChartAxis* a) {
    // An axis missing from the list gives axes.size(), one past the last index, so a series left
    // on a removed axis shows in the text.
    return std::to_string(std::find(axes.begin(), axes.end(), a) - axes.begin());
  };
  for (TRedFastLineSeries* s : chart.ItemSeries())
    state.push_back("series " + s->Title + " on " + axisIndex(s->Axis()));
  for (const TChartAxis* a : axes) {
    const auto* r = dynamic_cast<const TRedFastChartAxis*>(a);
    state.push_back("axis " + (r && r->Series() ? r->Series()->Title : std::string("-")));
  }
  state.push_back("tools " + std::to_string(chart.Tools().size()) + ", series " +
                  std::to_string(chart.SeriesList().size()));
  for (TMorlenBaseOutputPin* p : chart.ChartedPins) state.push_back("pin " + p->ItemLabel());
  return state;
}

// Many pins taken out at once leave the chart as taking them out one after
// another does: shared axes pass to the next series, unused ones go, in the
// overlaid and the separate layout.
TEST(ChartContainerRemovals, ManyPinsAtOnceLeaveWhatOneAtATimeLeaves) {
  for (const bool separate : {false, true}) {
    SCOPED_TRACE(separate ? "separate" : "overlaid");
    std::vector<std::vector<std::string>> states;
    // One at a time runs first, so states[0] is the reference and states[1] the result of
    // RemovePins.
    for (const bool atOnce : {false, true}) {
      THeadlessMessageService boxes;
      TScopedMessageService scope{boxes};
      // Locals die in reverse order: container, chart, forms, then pins. The chart therefore never
      // outlives the forms it points to.
      std::vector<std::unique_ptr<TMorlenBaseOutputPin>> pins;
      THeadlessChartForms forms;
      TMorlenRedChart chart;
      chart.SetForms(&forms);
      chart.SetSize(800, 600);
      TMorlenRedChartContainer container;
      container.SetChart(&chart);
      for (int i = 0; i < 10; ++i) {
        pins.push_back(std::make_unique<TMorlenBaseOutputPin>(nullptr));
        pins.back()->SetItemLabel("p" + std::to_string(i));
        pins.back()->AddSample(0, i);
      }
      // Pins 3 and 7 feed two series each, which share an axis.
      for (int i : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 3, 7}) container.AddPin(pins[size_t(i)].get());
      if (separate) chart.ShowSeparate();
      std::vector<TMorlenBaseOutputPin*> leaving;
      // Each entry takes out one node, not all nodes of its pin: 7 is listed twice and loses both,
      // 3 is listed once and keeps one. From 12 nodes 6 leave, and pins 2, 3, 4, 5, 6 and 8
      // remain.
      for (int i : {1, 3, 7, 7, 9, 0}) leaving.push_back(pins[size_t(i)].get());
      if (atOnce) {
        container.RemovePins(leaving);
      } else {
        for (TMorlenBaseOutputPin* p : leaving) container.RemovePin(p);
      }
      EXPECT_EQ(container.NodeCount(), 6);
      states.push_back(ChartState(chart));
      container.ClearPins();
    }
    EXPECT_EQ(states[1], states[0]);
    // Two equal states could both be wrong, so one line is pinned down: with p0 and p1 gone, p2
    // leads and its axis has moved up to index 0.
    EXPECT_EQ(states[0].front(), "series p2 [] on 0");
  }
}

}  // namespace
