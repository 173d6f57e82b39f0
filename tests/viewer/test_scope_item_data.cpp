// What the scope keeps per item: the pin a PIN channel is shown through, the
// "no data" mark of a recording signal, and the view a recording tab keeps
// when another tab is chosen.
#include <gtest/gtest.h>

#include "ScopeEnvironment.h"
#include "ScopeTestFiles.h"
#include "formats/MdfBlocks.h"
#include "formats/MdfSignalSet.h"
#include "formats/TPinChannelLive.h"
#include "formats/TPinReader.h"
#include "formats/TPinSignalSet.h"
#include "formats/TamrixMDF.h"
#include "recording/TYVDReader.h"
#include "recording/TyvdRoot.h"
#include "recording/TyvdSignal.h"
#include "recording/TyvdSignalSet.h"
#include "viewer/TnxScope.h"

namespace {

struct ScopeItemData : scopetest::ScopeCoreTest {
  void SetUp() override {
    chart.SetSize(400, 300);
    scope = std::make_unique<TnxScope>(chart, Readers());
  }
  void TearDown() override { scope.reset(); }
};

// A channel that a live source pin feeds is shown through that pin, which
// outlives the scope; the other channels get pins of the scope's own.
TEST_F(ScopeItemData, APinChannelWithASourcePinIsShownThroughIt) {
  ASSERT_TRUE(scopetest::WritePin(dir.file("run.pin")));
  TPinRoot* root = pin.OpenFile(dir.file("run.pin"));
  ASSERT_NE(root, nullptr);
  TMorlenBaseOutputPin source(nullptr);
  root->Channels[0]->SourcePin = &source;
  auto set = pin.CreateSignalSet();
  for (const auto& c : root->Channels) set->Add(c.get());
  scope->AddPinItems(std::move(set));
  scope->ShowTimeRange(true, 0, -1);
  TScopeCustomData* volt = Item("Volt");
  TScopeCustomData* amp = Item("Amp");
  ASSERT_TRUE(volt && amp);
  EXPECT_EQ(volt->OutputPin, &source);
  ASSERT_NE(volt->Series, nullptr);
  EXPECT_EQ(volt->Series->SourcePin(), &source);
  EXPECT_EQ(source.ItemLabel(), "Volt");
  EXPECT_GT(volt->Series->Count(), 0u);
  ASSERT_NE(amp->OutputPin, nullptr);
  EXPECT_NE(amp->OutputPin, &source);
  scope.reset();
  EXPECT_EQ(source.ItemLabel(), "Volt");
}

// A recording signal has data in a tab only when its statistics count
// samples there.
TEST_F(ScopeItemData, ARecordingSignalWithoutStatisticsHasNoData) {
  ASSERT_TRUE(scopetest::WriteYvd(dir.file("run.yvd")));
  ASSERT_TRUE(yvd.OpenFile(dir.file("run.yvd")));
  TyvdRoot* root = yvd.FindFile(dir.file("run.yvd"));
  ASSERT_NE(root, nullptr);
  auto set = yvd.CreateSignalSet();
  for (const char* name : {"Speed", "Temp"}) {
    TyvdSignal* s = root->FindSignalByName(name);
    ASSERT_NE(s, nullptr);
    s->SetRecordingIndex(0);
    set->Add(s);
  }
  root->FindSignalByName("Speed")->statistics.clear();
  scope->AddYVDItems(std::move(set));
  scope->ShowTimeRange(true, 0, -1);
  ASSERT_TRUE(Item("Speed") && Item("Temp"));
  EXPECT_TRUE(Item("Speed")->Tabs[0].NoData);
  EXPECT_FALSE(Item("Temp")->Tabs[0].NoData);
}

// Tab mode starts for the signals of one recording that nobody assigned a
// recording tab; a signal assigned one (as the item manager's mixed content
// does) is read from that tab, without tabs.
TEST_F(ScopeItemData, TabModeStartsOnlyForSignalsWithoutARecordingTab) {
  ASSERT_TRUE(scopetest::WriteYvd(dir.file("run.yvd"), 200, true));
  ASSERT_TRUE(yvd.OpenFile(dir.file("run.yvd")));
  TyvdRoot* root = yvd.FindFile(dir.file("run.yvd"));
  ASSERT_TRUE(root && root->tabs.size() == 2);
  struct Case {
    int assigned;
    bool tabMode;
    size_t windows;
    int readTab;
  };
  for (const Case& c : {Case{-1, true, 2, 0}, Case{1, false, 1, 1}}) {
    SCOPED_TRACE(c.assigned);
    scope->ClearScope();
    auto set = yvd.CreateSignalSet();
    TyvdSignal* s = root->FindSignalByName("Speed");
    ASSERT_NE(s, nullptr);
    set->Add(s);
    set->SetTabForAll(c.assigned);
    scope->AddYVDItems(std::move(set));
    scope->ShowTimeRange(true, 0, -1);
    EXPECT_EQ(scope->TabModeRoot() == root, c.tabMode);
    EXPECT_EQ(scope->TabWindows().size(), c.windows);
    ASSERT_EQ(scope->YvdSet()->GetCount(), 1);
    EXPECT_EQ(scope->YvdSet()->GetTabRange(0)->tab, c.readTab);
  }
}

// Choosing another tab remembers the view of the tab left only when every
// item has been read; an item added since the last read keeps the tab's
// view as it was.
TEST_F(ScopeItemData, ATabRemembersItsViewOnlyWhenEveryItemWasRead) {
  ASSERT_TRUE(scopetest::WriteYvd(dir.file("run.yvd"), 200, true));
  ASSERT_TRUE(scopetest::WriteMdf(dir.file("run.dat")));
  Open(dir.file("run.yvd"));
  ASSERT_EQ(scope->TabWindows().size(), 2u);
  scope->ShowTimeRange(false, 0.5, 1);
  ASSERT_TRUE(mdf.OpenFile(dir.file("run.dat")));
  auto set = mdf.CreateSignalSet();
  for (TmdfCN* c : mdf.FindFile(dir.file("run.dat"))->channels) set->Add(c);
  scope->BulkChange = true;
  scope->AddMDFItems(std::move(set));
  scope->BulkChange = false;
  scope->SelectTab(1);
  scope->SelectTab(0);
  EXPECT_LT(chart.Time0(), 0.1);
  EXPECT_GT(chart.Time1(), 1.5);
  // Every item read now: the window chosen is what the tab keeps.
  scope->ShowTimeRange(false, 0.5, 1);
  scope->SelectTab(1);
  scope->SelectTab(0);
  EXPECT_DOUBLE_EQ(chart.Time0(), 0.5);
  EXPECT_DOUBLE_EQ(chart.Time1(), 1);
}

// Pins added to a scope that has read no window yet are shown at once.
TEST_F(ScopeItemData, PinsAddedBeforeTheFirstReadAreShownAtOnce) {
  ASSERT_TRUE(scopetest::WritePin(dir.file("run.pin")));
  TPinRoot* root = pin.OpenFile(dir.file("run.pin"));
  ASSERT_NE(root, nullptr);
  auto set = pin.CreateSignalSet();
  for (const auto& c : root->Channels) set->Add(c.get());
  ASSERT_FALSE(scope->FirstRefreshDone());
  scope->AddPinItems(std::move(set));
  ASSERT_TRUE(Item("Volt"));
  ASSERT_NE(Item("Volt")->Series, nullptr);
  EXPECT_GT(Item("Volt")->Series->Count(), 0u);
  EXPECT_EQ(scope->Rows().size(), 2u);
}

// Each tab of a recording signal starts with the range its statistics give,
// the tab not shown yet included.
TEST_F(ScopeItemData, ATabsRangeStartsFromTheSignalsStatistics) {
  ASSERT_TRUE(scopetest::WriteYvd(dir.file("run.yvd"), 200, true));
  Open(dir.file("run.yvd"));
  ASSERT_EQ(scope->TabWindows().size(), 2u);
  const TyvdSignal* load = yvd.FindFile(dir.file("run.yvd"))->FindSignalByName("Load");
  ASSERT_NE(load, nullptr);
  ASSERT_EQ(load->statistics.size(), 2u);
  const TTabInfo& second = Item("Load")->Tabs[1];
  ASSERT_NE(load->statistics[1].highest, 0);
  EXPECT_DOUBLE_EQ(second.Phys.MinVal, load->statistics[1].lowest);
  EXPECT_DOUBLE_EQ(second.Phys.MaxVal, load->statistics[1].highest);
}

// An MDF channel of a group without records has no data, unless live data
// runs beside it.
TEST_F(ScopeItemData, AnMdfChannelWithoutRecordsHasDataOnlyBesideLiveData) {
  ASSERT_TRUE(scopetest::WriteMdf(dir.file("empty.dat"), 0));
  std::unique_ptr<TPinChannelLive> channel = pin.CreateLiveChannel();
  TPinLiveDescription live;
  live.Name = "Speed";
  live.DataKind = 6;
  live.RawSize = 8;
  ASSERT_TRUE(channel->Configure(live));
  ASSERT_TRUE(mdf.OpenFile(dir.file("empty.dat")));
  for (const bool withLive : {false, true}) {
    scope = std::make_unique<TnxScope>(chart, Readers());
    if (withLive) {
      auto pins = pin.CreateSignalSet();
      ASSERT_EQ(pins->AddLiveChannel(channel.get()), 0);
      scope->AddPinItems(std::move(pins));
    }
    auto set = mdf.CreateSignalSet();
    for (TmdfCN* c : mdf.FindFile(dir.file("empty.dat"))->channels) set->Add(c);
    scope->AddMDFItems(std::move(set));
    scope->ShowTimeRange(true, 0, -1);
    ASSERT_TRUE(Item("Temp")) << withLive;
    EXPECT_EQ(Item("Temp")->Tabs[0].NoData, !withLive);
    scope.reset();
  }
}

}  // namespace
