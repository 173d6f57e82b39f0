// The scope's live view over real live PIN channels: the feed that moves new
// samples onto the curves while online, the time base kept across runs, the
// first window of a run, the live span and the grid's live value cells.
#include <gtest/gtest.h>

#include <cmath>

#include "ScopeEnvironment.h"
#include "TestSupport.h"
#include "formats/MdfSignalSet.h"
#include "formats/TPinChannelLive.h"
#include "formats/TPinSignalSet.h"
#include "formats/TamrixCS.h"
#include "formats/TamrixMDF.h"
#include "foundation/CUnitNXUtils.h"
#include "platform/ActionList.h"
#include "platform/MessageDialogs.h"
#include "recording/TYVDReader.h"
#include "viewer/TnxScope.h"
#include "viewer/TnxScopeLive.h"

namespace {

struct ScopeLive : scopetest::ScopeCoreTest {
  std::unique_ptr<TnxScopeLive> live;
  std::unique_ptr<TPinChannelLive> channel;
  int interactionOff = 0, closedPanels = 0;

  void SetUp() override {
    chart.SetSize(400, 300);
    scope = std::make_unique<TnxScope>(chart, Readers());
    scope->AttachEmptySets();
    live = std::make_unique<TnxScopeLive>(*scope);
    live->OnInteraction = [this](bool online) { interactionOff += online ? 1 : -1; };
    live->OnCloseDataPanels = [this] { ++closedPanels; };
    channel = pin.CreateLiveChannel();
    TPinLiveDescription d;
    d.Name = "Pressure";
    d.Units = "bar";
    d.DataKind = 4;
    d.RawSize = 2;
    d.BitCount = 16;
    ASSERT_TRUE(channel->Configure(d));
    ASSERT_EQ(scope->PinSet()->AddLiveChannel(channel.get()), 0);
    scope->ShowTimeRange(true, 0, -1);
    ASSERT_NE(Data(), nullptr);
  }
  void TearDown() override {
    live.reset();
    scope.reset();
    channel.reset();
  }
  TScopeCustomData* Data() { return static_cast<TScopeCustomData*>(scope->PinSet()->GetData(0)); }
  void Write(uint32_t fromMs, uint32_t toMs, uint32_t stepMs = 100) {
    for (uint32_t t = fromMs; t <= toMs; t += stepMs) {
      const uint8_t raw[2] = {uint8_t(t / 100), 0};
      channel->AddSample(t, raw, t / 1000.0);
    }
  }
};

TEST_F(ScopeLive, OnlineRunFeedsNewSamplesAndTheNextRunKeepsItsTimeBase) {
  live->OnlineExecute();
  ASSERT_TRUE(live->OnlineMode());
  EXPECT_TRUE(scope->PinSet()->OnlineMode);
  EXPECT_TRUE(chart.RealTimeRunMode());
  EXPECT_TRUE(chart.FollowMode);
  EXPECT_EQ(interactionOff, 1);
  EXPECT_EQ(closedPanels, 1);

  Write(1000, 3000);
  EXPECT_EQ(live->FeedLiveSamples(), 21);
  EXPECT_EQ(live->FeedLiveSamples(), 0);
  const TChartValues& points = Data()->Series->Values();
  ASSERT_EQ(points.Count(), 21u);
  // X counts from the first live sample of the run.
  EXPECT_DOUBLE_EQ(chart.RunStartTime, 1.0);
  EXPECT_DOUBLE_EQ(points.X(0), 0.0);
  EXPECT_NEAR(points.X(20), 2.0, 1e-9);
  EXPECT_NEAR(points.Y(20), 3.0, 1e-9);

  live->OnlineExecute();
  ASSERT_FALSE(live->OnlineMode());
  EXPECT_FALSE(chart.RealTimeRunMode());
  EXPECT_EQ(interactionOff, 0);
  EXPECT_DOUBLE_EQ(chart.RunStartTime, 1.0);
  // Offline the recorded run is read back from the channel's file.
  EXPECT_EQ(Data()->Series->Values().Count(), 21u);
  // Samples written while offline are not fed.
  Write(3100, 3500);
  EXPECT_EQ(live->FeedLiveSamples(), 0);

  live->OnlineExecute();
  Write(5000, 5000);
  EXPECT_EQ(live->FeedLiveSamples(), 1);
  const TChartValues& again = Data()->Series->Values();
  ASSERT_GE(again.Count(), 1u);
  EXPECT_NEAR(again.X(again.Count() - 1), 4.0, 1e-9);

  // A run started past the 32-bit millisecond range (50 days) keeps the
  // last start the window can hold.
  chart.RunStartTime = 50 * 86400.0;
  live->OnlineExecute();
  ASSERT_FALSE(live->OnlineMode());
  EXPECT_EQ(scope->PinSet()->WindowStart, 0xFFFFFFFEu);
}

TEST_F(ScopeLive, SamplesOfSeveralChannelsBetweenTwoFeedsAllReachTheirCurves) {
  std::unique_ptr<TPinChannelLive> second = pin.CreateLiveChannel();
  TPinLiveDescription d;
  d.Name = "Flow";
  d.DataKind = 6;
  d.RawSize = 8;
  ASSERT_TRUE(second->Configure(d));
  ASSERT_EQ(scope->PinSet()->AddLiveChannel(second.get()), 1);
  scope->ShowTimeRange(true, 0, -1);
  live->OnlineExecute();
  // Both channels sample the same times; the first channel's run is complete
  // before the second's is looked at.
  Write(1000, 1900);
  for (uint32_t t = 1000; t <= 1900; t += 100) second->AddSample(t, nullptr, t / 10.0);
  EXPECT_EQ(live->FeedLiveSamples(), 20);
  auto named = [this](const std::string& name) -> TScopeCustomData* {
    for (TScopeCustomData* item : scope->AllItemData())
      if (scope->GetItemName(*item) == name) return item;
    return nullptr;
  };
  TScopeCustomData* flow = named("Flow");
  TScopeCustomData* pressure = named("Pressure");
  ASSERT_NE(flow, nullptr);
  ASSERT_NE(pressure, nullptr);
  EXPECT_EQ(pressure->Series->Values().Count(), 10u);
  ASSERT_EQ(flow->Series->Values().Count(), 10u);
  EXPECT_DOUBLE_EQ(flow->Series->Values().X(0), 0.0);
  EXPECT_DOUBLE_EQ(flow->Series->Values().Y(9), 190.0);
  live->OnlineExecute();
  scope->RemoveItems({flow->Item});
}

TEST_F(ScopeLive, ARunAfterRecordedDataShowsItsLastTenSecondsFirst) {
  struct Case {
    uint32_t lastMs;
    double start, end;
  } cases[] = {{25000, 15, 25}, {4000, 0, 10}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.lastMs);
    live->OnlineExecute();
    Write(channel->SampleCount == 0 ? 0 : channel->LastWrittenTime + 100, channel->LastWrittenTime + k.lastMs, 500);
    live->OnlineExecute();  // offline: the pin set fixes its window
    TPinSignalSet& pins = *scope->PinSet();
    pins.WindowStart = 0;
    pins.WindowEnd = k.lastMs;
    live->OnlineExecute();
    EXPECT_DOUBLE_EQ(scope->LastRequestedStart(), k.start);
    EXPECT_DOUBLE_EQ(scope->TabWindows()[0].ScopeEndTime, k.end);
    live->OnlineExecute();
  }
}

TEST_F(ScopeLive, AskingForTheLastMinuteWidensTheLiveWindowAndStaysOnline) {
  live->ApplyLiveSpan(60);  // offline: the cache window grows all the same
  EXPECT_EQ(pin.InitialLiveTimeWindow, 60000u);
  EXPECT_FALSE(live->OnlineMode());
  live->OnlineExecute();
  Write(0, 2000);
  live->FeedLiveSamples();
  live->ApplyLiveSpan(5);  // never narrows the cache window
  EXPECT_EQ(pin.InitialLiveTimeWindow, 60000u);
  EXPECT_DOUBLE_EQ(chart.ScrollTimeDistance, 5);
  EXPECT_TRUE(live->OnlineMode());
  EXPECT_TRUE(scope->PinSet()->OnlineMode);
  EXPECT_TRUE(chart.RealTimeRunMode());
}

TEST_F(ScopeLive, AskingForMoreOrFewerSecondsKeepsTheRunsCurvesAndARefreshLeavesThem) {
  // The chart's keypad commands: the frame reads the new window again.
  TAction reload;
  reload.OnExecute = [this](TAction*) { scope->ShowTimeRange(false, chart.Time0(), chart.Time1()); };
  chart.extZoomInAction = &reload;
  chart.ShowLastHandler = [this](double seconds) { live->ApplyLiveSpan(seconds); };
  live->OnlineExecute();
  Write(0, 60000);
  live->FeedLiveSamples();
  const TChartValues& points = Data()->Series->Values();
  const double d = 60;
  for (const int seconds : {20, 10}) {
    SCOPED_TRACE(seconds);
    chart.ShowLastSeconds(seconds);
    EXPECT_TRUE(live->OnlineMode());
    ASSERT_GT(points.Count(), 2u);
    EXPECT_LE(points.X(0), d - seconds + 1);
    EXPECT_GE(points.X(0), d - seconds - 2);
    EXPECT_NEAR(points.X(points.Count() - 1), d, 1e-9);
  }
  // Outside those commands a refresh leaves the live curves to the feed.
  const size_t count = points.Count();
  scope->ShowTimeRange(false, 0, 60);
  EXPECT_EQ(points.Count(), count);
  Write(60100, 60100);
  EXPECT_EQ(live->FeedLiveSamples(), 1);
  EXPECT_EQ(points.Count(), count + 1);
  chart.extZoomInAction = nullptr;
}

TEST_F(ScopeLive, LiveCellsShowDashesUntilASampleThenOnlyChanges) {
  EXPECT_TRUE(live->LivePoint().empty());  // offline: nothing
  live->OnlineExecute();
  auto cells = live->LivePoint();
  ASSERT_EQ(cells.size(), 1u);
  EXPECT_EQ(cells[0].Value, "--");
  EXPECT_EQ(cells[0].Hex, "--");
  EXPECT_TRUE(live->LivePoint().empty());

  const uint8_t raw[2] = {0x34, 0x12};
  channel->AddSample(100, raw, 2.5);
  cells = live->LivePoint();
  ASSERT_EQ(cells.size(), 1u);
  EXPECT_EQ(cells[0].Item, scope->PinSet()->GetSignal(0));
  EXPECT_EQ(cells[0].Value, "2.5");
  EXPECT_EQ(cells[0].Hex, "0x1234");
  channel->AddSample(200, raw, 2.5);
  EXPECT_TRUE(live->LivePoint().empty());
  channel->AddSample(300, raw, 3);
  cells = live->LivePoint();
  ASSERT_EQ(cells.size(), 1u);
  EXPECT_EQ(cells[0].Value, "3");
}

TEST_F(ScopeLive, StartAndStopAreIgnoredWhileTheSwitchRuns) {
  int depth = 0;
  live->OnCloseDataPanels = [&] {
    ++depth;
    live->OnlineExecute();  // re-entered from inside the switch
  };
  live->OnlineExecute();
  EXPECT_EQ(depth, 1);
  EXPECT_TRUE(live->OnlineMode());
}

}  // namespace
