// The scope frame's live view offscreen: a live PIN channel in the pin set,
// Start and Stop through the tool-bar action, samples fed by ticks of the
// live timer, and the chart left alone by the mouse while a run follows.
#include <gtest/gtest.h>

// The readers before Qt, whose keyword macros would meet a recording's "signals".
#include "../ScopeTestFiles.h"
#include "ScopeFixture.h"
#include "formats/TPinChannelLive.h"
#include "formats/TPinReader.h"
#include "formats/TPinSignalSet.h"
#include "formats/TamrixCS.h"
#include "formats/TamrixMDF.h"
#include "recording/TYVDReader.h"
#include "recording/TyvdRoot.h"
#include "recording/TyvdSignalSet.h"

#include <QAction>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTest>

#include "QtTestApp.h"
#include "TestSupport.h"
#include "foundation/CUnitNXUtils.h"
#include "platform/MessageDialogs.h"
#include "viewer/TnxScopeColumns.h"
#include "viewer/gui/CFrameNXScope.h"

namespace {

struct LiveFrame : scopetest::ScopeFrameTest {
  std::unique_ptr<TPinChannelLive> channel;

  void SetUp() override {
    channel = pin.CreateLiveChannel();
    TPinLiveDescription d;
    d.Name = "Speed";
    d.Units = "km/h";
    d.DataKind = 6;
    d.RawSize = 8;
    ASSERT_TRUE(channel->Configure(d));
    MakeFrame();
    ShowFrame(1300, 700);
    // What the module tool's live measurement does with its channels.
    frame->Core().AttachEmptySets();
    auto set = pin.CreateSignalSet();
    ASSERT_EQ(set->AddLiveChannel(channel.get()), 0);
    frame->Core().AddPinItems(std::move(set));
    frame->Core().ShowTimeRange(true, 0, -1);
    frame->FillItemGrid();
    frame->UpdateActions();
  }
  void TearDown() override {
    frame.reset();
    channel.reset();
  }
  const TChartValues& Points() {
    auto* d = static_cast<TScopeCustomData*>(frame->Core().PinSet()->GetData(0));
    return d->Series->Values();
  }
};

TEST_F(LiveFrame, StartFeedsLiveSamplesOnTimerTicksAndStopEndsTheRun) {
  QAction* online = frame->Action("actOnline");
  ASSERT_TRUE(online->isEnabled());
  EXPECT_EQ(online->text(), "Start");
  EXPECT_EQ(online->toolTip(), "Start logging");
  online->trigger();
  ASSERT_TRUE(frame->OnlineMode());
  EXPECT_TRUE(online->isChecked());
  EXPECT_EQ(online->text(), "Stop");
  EXPECT_EQ(online->toolTip(), "Stop logging");
  EXPECT_TRUE(frame->LiveTimer().isActive());
  EXPECT_FALSE(frame->ScrollBar().isVisible());
  // Grouping, offsets, fitting and clearing the live samples wait for the
  // run to end.
  for (const char* name : {"actCustomTimeOffset", "actClearPointData", "actZoomResetVert"})
    EXPECT_FALSE(frame->Action(name)->isEnabled()) << name;

  for (int tick = 0; tick < 3; ++tick) {
    for (uint32_t i = 0; i < 10; ++i) {
      const uint32_t t = 500 + uint32_t(tick) * 1000 + i * 100;
      channel->AddSample(t, nullptr, t / 100.0);
    }
    frame->LiveTick();  // what the timer runs
    EXPECT_EQ(Points().Count(), size_t(10 * (tick + 1)));
  }
  EXPECT_DOUBLE_EQ(Points().X(0), 0.0);
  EXPECT_NEAR(Points().X(29), 2.9, 1e-9);
  EXPECT_EQ(frame->Live().LiveCells().begin()->second.Value, "34");

  // A right-button drag does not pan a live run.
  const double t0 = frame->Chart().Time0();
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(600, 200), QPointF(600, 200), Qt::RightButton, Qt::RightButton,
                    Qt::NoModifier);
  QApplication::sendEvent(&frame->ChartWidget(), &press);
  QMouseEvent move(QEvent::MouseMove, QPointF(300, 200), QPointF(300, 200), Qt::NoButton, Qt::RightButton,
                   Qt::NoModifier);
  QApplication::sendEvent(&frame->ChartWidget(), &move);
  EXPECT_DOUBLE_EQ(frame->Chart().Time0(), t0);
  EXPECT_FALSE(frame->ShowPointsTimer().isActive());
  // Asking for the last seconds reads the run again; the time scroll bar
  // stays away while it runs.
  frame->Chart().ShowLastSeconds(5);
  EXPECT_FALSE(frame->ScrollBar().isVisible());
  // The rebuilt grid's value cell shows the newest value again at the next
  // sample, also when that value has not changed.
  ASSERT_EQ(frame->Grid().item(0, scValue)->text(), "--");
  channel->AddSample(3500, nullptr, 34);
  frame->LiveTick();
  EXPECT_EQ(frame->Grid().item(0, scValue)->text(), "34");

  online->trigger();
  EXPECT_FALSE(frame->OnlineMode());
  EXPECT_FALSE(online->isChecked());
  EXPECT_EQ(online->text(), "Start");
  EXPECT_FALSE(frame->LiveTimer().isActive());
  for (const char* name : {"actCustomTimeOffset", "actClearPointData", "actZoomResetVert"})
    EXPECT_TRUE(frame->Action(name)->isEnabled()) << name;
  // The run is read back whole from the channel's file.
  EXPECT_EQ(Points().Count(), 31u);
}

// After a run every read scales a live channel to what its whole run
// reached: a zoom on the values lasts until the next window is read.
TEST_F(LiveFrame, EveryReadAfterARunScalesTheChannelToItsRun) {
  frame->Action("actOnline")->trigger();
  for (uint32_t t = 500; t < 3500; t += 100) channel->AddSample(t, nullptr, t / 100.0);
  frame->LiveTick();
  frame->Action("actOnline")->trigger();
  ASSERT_FALSE(frame->OnlineMode());
  auto* d = static_cast<TScopeCustomData*>(frame->Core().PinSet()->GetData(0));
  const TChartAxis& axis = *d->Series->Axis();
  // 5 .. 34, widened by a tenth of the span at each end.
  auto expectWholeRun = [&](const char* step) {
    EXPECT_NEAR(axis.Minimum, 5 - 2.9, 1e-9) << step;
    EXPECT_NEAR(axis.Maximum, 34 + 2.9, 1e-9) << step;
  };
  expectWholeRun("stopped");
  TMorlenRedChart& chart = frame->Chart();
  chart.CalcLayout();
  const int x = (chart.ChartRect().Left + chart.ChartRect().Right) / 2;
  QTest::mousePress(&frame->ChartWidget(), Qt::LeftButton, Qt::ShiftModifier, {x, chart.ChartRect().Top + 40});
  QTest::mouseMove(&frame->ChartWidget(), {x, chart.ChartRect().Top + 120});
  QTest::mouseRelease(&frame->ChartWidget(), Qt::LeftButton, Qt::ShiftModifier, {x, chart.ChartRect().Top + 120});
  ASSERT_GT(axis.Minimum, 5);
  frame->Action("actZoomInHoriz")->trigger();
  EXPECT_LT(chart.Time1(), 3);
  expectWholeRun("time zoom");
}

// Beside live data the XY view's choice takes a recording's statistics afresh.
TEST_F(LiveFrame, ChoosingAnXItemBesideLiveDataTakesTheRecordingsStatisticsAfresh) {
  ASSERT_TRUE(scopetest::WriteYvd(dir.file("run.yvd")));
  ASSERT_TRUE(yvd.OpenFile(dir.file("run.yvd")));
  TyvdRoot* root = yvd.GetFile(0);
  auto set = yvd.CreateSignalSet();
  for (auto& s : root->signals) set->Add(s.get());
  // Read from a tab of their own: no tab mode, the live channel stays live data.
  set->SetTabForAll(0);
  frame->Core().AddYVDItems(std::move(set));
  frame->FillItemGrid();
  frame->UpdateActions();
  ASSERT_TRUE(frame->Action("actOnline")->isVisible());
  for (auto& s : root->signals) s->statistics.clear();
  frame->SelectOnlyRow(RowOf("Load") + 1);
  frame->Action("actPlot")->trigger();
  for (auto& s : root->signals) EXPECT_EQ(s->statistics.size(), root->tabs.size());
}

}  // namespace

// Database pin mode: a selection on the chart asks the host for the samples
// of the selected window, a reset for the whole database window.
TEST(DatabasePinFrame, ChartSelectionsAskTheHostForTheirWindow) {
  scopetest::ScopeEnvironment env;
  TnxFrameScope frame(env.Readers());
  frame.resize(1300, 700);
  frame.show();
  frame.Core().AttachEmptySets();
  std::vector<std::pair<double, double>> asked;
  TnxScopePins& pins = frame.Pins();
  pins.OnUpdateDataDB = [&](double start, double end, int) { asked.emplace_back(start, end); };
  pins.SetDbPinMode(true);
  const double day = 46000.0;
  pins.ShowDBWindow(true, day, day + 7200.0 / 86400);
  ASSERT_TRUE(frame.Chart().OnMouseSelection);
  frame.Chart().OnMouseSelection(1000, 3000, 0, 100, TTeeZoomDirection::tzdHorizontal, false);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_NEAR((asked[0].first - day) * 86400, 1000, 1e-3);
  EXPECT_NEAR((asked[0].second - day) * 86400, 3000, 1e-3);
  EXPECT_TRUE(pins.DbZoomed());
  frame.Chart().OnMouseSelection(0, 0, 0, 0, TTeeZoomDirection::tzdHorizontal, true);
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_NEAR((asked[1].second - day) * 86400, 7200, 1e-3);
  EXPECT_FALSE(pins.DbZoomed());
}
