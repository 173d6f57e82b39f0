// The explorer's list of recordings beside the shown one and the switch to
// another of them: same items, same visibility, the new recording's data.
#include <gtest/gtest.h>

#include "MuxRecording.h"
#include "ScopeEnvironment.h"
#include "ScopeTestFiles.h"
#include "formats/MdfSignalSet.h"
#include "formats/TPinReader.h"
#include "formats/TamrixCS.h"
#include "formats/TamrixMDF.h"
#include "foundation/CUnitNXUtils.h"
#include "platform/MessageDialogs.h"
#include "recording/TYVDReader.h"
#include "recording/TyvdRoot.h"
#include "viewer/TnxScope.h"
#include "viewer/TnxScopeExplorer.h"

namespace {

// The explorer is built on a reference to the scope, so the scope must exist first and outlive it.
struct ScopeExplorer : scopetest::ScopeCoreTest {
  std::unique_ptr<TnxScopeExplorer> explorer;

  void SetUp() override {
    chart.SetSize(400, 300);
    scope = std::make_unique<TnxScope>(chart, Readers());
    explorer = std::make_unique<TnxScopeExplorer>(*scope);
    // The recordings get a folder of their own, which must exist before a test writes into it.
    std::filesystem::create_directories(dir.file("runs"));
  }
  // Reverse order of SetUp: the explorer goes while the scope it refers to is still alive.
  void TearDown() override {
    explorer.reset();
    scope.reset();
  }
  std::string Run(const std::string& name) { return dir.file("runs/" + name); }
  // Searches the scope's current items at each call, so after a switch the same name finds the
  // item of the new recording. Gives null when no item has the name.
  TScopeCustomData* Item(const std::string& name) {
    for (TScopeCustomData* d : scope->AllItemData())
      if (scope->GetItemName(*d) == name) return d;
    return nullptr;
  }
};

TEST_F(ScopeExplorer, ListsTheRecordingsOfTheFolderWithTheSameStructure) {
  // Written out of alphabetical order, so the expected rows show that the list is sorted by name.
  // The upper-case extension of run_c must be accepted as well, while the Gearbox recording has
  // another structure and must be left out.
  ASSERT_TRUE(scopetest::WriteYvd(Run("run_b.yvd"), 100));
  ASSERT_TRUE(scopetest::WriteYvd(Run("run_a.yvd"), 200));
  ASSERT_TRUE(scopetest::WriteYvd(Run("run_c.YVD"), 300));
  ASSERT_TRUE(fixture::yvd::WriteRecording(Run("other.yvd"), scopetest::MuxRecording(40, "Gearbox")));
  Open(Run("run_b.yvd"));
  ASSERT_TRUE(explorer->Fill());
  EXPECT_EQ(explorer->RowTexts(), (std::vector<std::string>{"run_a", "run_b", "run_c"}));
  // Sorting puts run_a at 0, so the opened run_b is row 1.
  EXPECT_EQ(explorer->LoadedIndex(), 1);
  EXPECT_EQ(explorer->PathOf(2), Run("run_c.YVD"));

  // An MDF file beside the recording: no list.
  ASSERT_TRUE(scopetest::WriteMdf(dir.file("m.dat"), 11));
  Open(dir.file("m.dat"));
  EXPECT_EQ(explorer->LoadedRecording(), nullptr);
  // A failed Fill also empties the list: the three rows of the earlier call are gone.
  EXPECT_FALSE(explorer->Fill());
  EXPECT_EQ(explorer->Count(), 0u);
}

TEST_F(ScopeExplorer, ARecordingAloneInItsFolderListsItself) {
  ASSERT_TRUE(scopetest::WriteYvd(Run("alone.yvd"), 100));
  ASSERT_TRUE(fixture::yvd::WriteRecording(Run("other.yvd"), scopetest::MuxRecording(40, "Gearbox")));
  Open(Run("alone.yvd"));
  ASSERT_TRUE(explorer->Fill());
  EXPECT_EQ(explorer->RowTexts(), (std::vector<std::string>{"alone"}));
  EXPECT_EQ(explorer->LoadedIndex(), 0);
  // Choosing the row of the shown recording is reported as SameFile rather than loading it again.
  EXPECT_EQ(explorer->SwitchTo(0), TnxScopeExplorer::TSwitch::SameFile);
}

TEST_F(ScopeExplorer, SwitchingShowsTheSameItemsOfTheOtherRecordingAsVisibleAsBefore) {
  ASSERT_TRUE(scopetest::WriteYvd(Run("run_a.yvd"), 200));
  ASSERT_TRUE(scopetest::WriteYvd(Run("run_c.YVD"), 300, true));
  Open(Run("run_a.yvd"));
  // The user hid one item and removed another.
  scope->ApplyItemVisibility(*Item("Temp"), false);
  scope->RemoveItems({Item("Load")->Item});
  // Kept to prove that the switch brings in another root, and to close the first recording later
  // on.
  TyvdRoot* before = scope->TabModeRoot();
  // SwitchTo takes a row index, so the list has to be filled first: row 0 is run_a, row 1 is
  // run_c.
  ASSERT_TRUE(explorer->Fill());

  EXPECT_EQ(explorer->SwitchTo(0), TnxScopeExplorer::TSwitch::SameFile);
  ASSERT_EQ(explorer->SwitchTo(1), TnxScopeExplorer::TSwitch::Switched);
  TyvdRoot* after = scope->TabModeRoot();
  ASSERT_NE(after, nullptr);
  EXPECT_NE(after, before);
  EXPECT_EQ(after->fileName, Run("run_c.YVD"));
  std::vector<std::string> names;
  for (const TScopeGridRow& row : scope->Rows()) names.push_back(row.Name);
  EXPECT_EQ(names, (std::vector<std::string>{"Speed", "Temp", "Torque"}));
  EXPECT_FALSE(Item("Temp")->Visible);
  EXPECT_TRUE(Item("Speed")->Visible);
  // The item must point into the new recording; a matching name alone would also pass with the old
  // data.
  EXPECT_EQ(static_cast<TyvdSignal*>(Item("Speed")->Item)->root, after);
  // The new recording's tabs and its whole first tab: 300 steps of 10 ms.
  EXPECT_EQ(scope->TabCaptions().size(), 2u);
  // The first step is at 0, so the last of 300 steps lies at 299 * 0.01 = 2.99 s.
  EXPECT_NEAR(scope->TabWindows()[0].ScopeEndTime, 2.99, 1e-9);

  // The loaded recording is bold in the list, and gone files cannot be loaded.
  EXPECT_EQ(explorer->LoadedIndex(), 1);
  // The file is deleted and its open recording closed, so run_a is available neither on disk nor
  // from the reader. Its row is still in the list because Fill is not called again.
  std::filesystem::remove(Run("run_a.yvd"));
  yvd.CloseFile(before);
  EXPECT_EQ(explorer->SwitchTo(0), TnxScopeExplorer::TSwitch::NotLoaded);
  // A failed switch leaves the shown recording in place.
  EXPECT_EQ(scope->TabModeRoot(), after);
}

}  // namespace
