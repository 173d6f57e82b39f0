// Saving the calculated signals that live only in the program.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "TestSupport.h"
#include "ViewerOptions.h"
#include "formats/TamrixCS.h"
#include "formats/TcsData.h"
#include "foundation/CUnitNXUtils.h"
#include "platform/Files.h"
#include "platform/MessageDialogs.h"
#include "platform/RegisteredOwner.h"
#include "viewer/CUnitNXGlobal.h"

using qdektest::TempDir;

namespace {

// Checks how calculated signals move from the reader's built-in container into a file, and what
// stays behind when that fails. SaveUnsavedCalculatedSignals asks the ChooseSettingsFile callback
// for a path and, for an existing file, asks whether to overwrite, append or cancel. Both happen
// inside the call, so tests set chosen and queue the answer beforehand, then compare the built-in
// container, the file's container and the file's text. The last test covers the static sorting,
// buffer and file deletion helpers on their own.
class CalculatedSave : public ::testing::Test {
 protected:
  void SetUp() override {
    g = std::make_unique<TnxGlobal>(qdektest::ViewerOptions(dir, "QDekCal.ini", "Q-Dek Cal"));
    // Replaces the file chooser and keeps its arguments as one text, such as 2:Truck 7:save, so a
    // test can also tell that it was not called.
    g->ChooseSettingsFile = [this](int kind, const std::string& name, bool save) {
      asked = std::to_string(kind) + ":" + name + ":" + (save ? "save" : "open");
      return chosen;
    };
  }
  void TearDown() override {
    // Goes before nxUtils is reset and before the members it was given, the message service and
    // the directory, are destroyed.
    g.reset();
    nxUtils.SetTempFolder("");
  }
  // Adds a compiled formula to the built-in container, where it counts as unsaved. A failed
  // assertion here ends only this helper, not the calling test.
  void addSignal(const std::string& name) {
    TcsRoot* root = g->CCSReader->GetDefaultRoot();
    auto f = std::make_unique<TcsDataFormula>(g->CCSReader.get(), root);
    f->Name = name;
    f->Expression = "1";
    f->Compile();
    // AddSignal takes a pointer to the base type, so ownership moves over first. f is empty
    // afterwards, and everything must be set on it before this line.
    std::unique_ptr<TcsData> s = std::move(f);
    ASSERT_TRUE(root->AddSignal(s));
  }

  TempDir dir;
  THeadlessMessageService messages;
  TScopedMessageService scoped{messages};
  std::unique_ptr<TnxGlobal> g;
  std::string chosen, asked;
};

TEST_F(CalculatedSave, NothingToSaveIsSaid) {
  g->SaveUnsavedCalculatedSignals("");
  ASSERT_EQ(messages.Requests().size(), 1u);
  EXPECT_EQ(messages.Requests()[0].Text, "There are no unsaved Calculated Signals!");
  // With nothing to save, the chooser is not even opened.
  EXPECT_TRUE(asked.empty());
}

TEST_F(CalculatedSave, ANewFileTakesTheSignalsAndStaysLoaded) {
  addSignal("Power");
  chosen = dir.file("mine.ccs");
  g->SaveUnsavedCalculatedSignals("Truck 7");
  EXPECT_EQ(asked, "2:Truck 7:save");
  EXPECT_TRUE(messages.Requests().empty());  // a new file needs no question
  ASSERT_TRUE(FileExists(chosen));
  // The signals are moved, not copied: the built-in container is empty and the file's container
  // holds them.
  EXPECT_TRUE(g->CCSReader->GetDefaultRoot()->Signals.empty());
  TcsRoot* root = g->CCSReader->FindRootByFileName(chosen);
  ASSERT_NE(root, nullptr);
  ASSERT_EQ(root->Signals.size(), 1u);
  EXPECT_EQ(root->Signals[0]->Name, "Power");
  EXPECT_EQ(g->RecentCalculatedFiles()[0], chosen);
  // The organisation field names the installation's owner after its backslash.
  const std::string owner = ReadRegisteredOwner().Owner;
  // Without an owner the next check would pass on a bare backslash.
  ASSERT_FALSE(owner.empty());
  EXPECT_NE(qdektest::readAll(chosen).find("<ORGANIZATION>\\" + owner + "</ORGANIZATION>"), std::string::npos);

  // An existing file: Cancel leaves everything as it is.
  addSignal("Torque");
  messages.QueueAnswer(mrCancel);
  const std::string before = qdektest::readAll(chosen);
  g->SaveUnsavedCalculatedSignals("");
  ASSERT_EQ(messages.Requests().size(), 1u);
  // Looking only at position 0 makes this a prefix test; the rest of the message is left open.
  EXPECT_EQ(messages.Requests()[0].Text.rfind("File named \"mine.ccs\" already exist.", 0), 0u);
  EXPECT_EQ(qdektest::readAll(chosen), before);
  EXPECT_EQ(g->CCSReader->GetDefaultRoot()->Signals.size(), 1u);

  // No: the new signal is added to the file's container and written with it.
  messages.QueueAnswer(mrNo);
  g->SaveUnsavedCalculatedSignals("");
  EXPECT_TRUE(g->CCSReader->GetDefaultRoot()->Signals.empty());
  // root was fetched before the append, so this also shows that the loaded container is extended
  // in place.
  EXPECT_EQ(root->Signals.size(), 2u);
  EXPECT_NE(qdektest::readAll(chosen).find("Torque"), std::string::npos);
}

// Appending to a file whose container cannot be written (it holds a
// predefined signal without method): the unsaved signals stay unsaved, with
// their shared conversion, and the file is as it was; a container loaded for
// the append goes again, one loaded before keeps only its own signals.
TEST_F(CalculatedSave, AFailedAppendLeavesTheUnsavedSignalsInTheBuiltInContainer) {
  chosen = dir.file("mine.ccs");
  // Odd is what stops the writing. Power also exists among the unsaved signals, so the append
  // meets a repeated name before it fails.
  const std::string unwritable =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<CCS FILENAME=\"mine.ccs\"><CCS-BODY><CALCULATED-SIGNALS>"
      "<SIGNAL TYPE=\"PREDEFINED\"><NAME>Odd</NAME><METHOD>Nothing</METHOD></SIGNAL>"
      "<SIGNAL TYPE=\"GENERIC\"><NAME>Power</NAME><EXPRESSION>2</EXPRESSION></SIGNAL>"
      "</CALCULATED-SIGNALS></CCS-BODY></CCS>\n";
  qdektest::writeAll(chosen, unwritable);
  TcsRoot* builtIn = g->CCSReader->GetDefaultRoot();
  addSignal("Power");
  addSignal("Torque");
  addSignal("Speed");
  auto lin = std::make_unique<TcsConversionLinear>(g->CCSReader.get());
  lin->SetParameters(2, 1);
  // The container owns the conversion and the signals only point to it. Power and Torque share it,
  // Speed has none.
  TcsConversion* shared = builtIn->AdoptConversion(std::move(lin));
  for (const auto& s : builtIn->Signals)
    if (s->Name != "Speed") s->Conversion = shared;
  const auto names = [](const TcsRoot* root) {
    std::vector<std::string> n;
    for (const auto& s : root->Signals) n.push_back(s->Name);
    return n;
  };
  // The second pass starts from what the first left behind, so anything lost in the first failure
  // shows up here too.
  for (const bool loadedBefore : {false, true}) {
    SCOPED_TRACE(loadedBefore ? "loaded before" : "not loaded");
    if (loadedBefore) {
      ASSERT_TRUE(g->CCSReader->LoadFromFile(chosen));
    }
    messages.QueueAnswer(mrNo);
    g->SaveUnsavedCalculatedSignals("");
    EXPECT_EQ(names(builtIn), (std::vector<std::string>{"Power", "Torque", "Speed"}));
    ASSERT_EQ(builtIn->Conversions.size(), 1u);
    // Compares addresses: the same conversion object must be back in place, not an equal copy.
    EXPECT_EQ(builtIn->Conversions[0].get(), shared);
    EXPECT_EQ(builtIn->FindSignal("Torque")->Conversion, shared);
    EXPECT_EQ(builtIn->FindSignal("Power")->Conversion, shared);
    EXPECT_EQ(qdektest::readAll(chosen), unwritable);
    TcsRoot* target = g->CCSReader->FindRootByFileName(chosen);
    if (loadedBefore) {
      ASSERT_NE(target, nullptr);
      EXPECT_EQ(names(target), (std::vector<std::string>{"Odd", "Power"}));
      // The shared conversion must not stay behind in the file's container either.
      EXPECT_TRUE(target->Conversions.empty());
    } else {
      EXPECT_EQ(target, nullptr);
    }
  }
  // The conversion still works after both failures: 2 * 3 + 1 = 7.
  EXPECT_EQ(builtIn->FindSignal("Torque")->ApplyConversion(3), 7);
}

TEST_F(CalculatedSave, OverwritingUnloadsTheOldContainerOnlyAfterTheFileIsWritten) {
  addSignal("Power");
  chosen = dir.file("mine.ccs");
  g->SaveUnsavedCalculatedSignals("");
  TcsRoot* old = g->CCSReader->FindRootByFileName(chosen);
  ASSERT_NE(old, nullptr);

  // A file that cannot be replaced: the loaded container and the unsaved
  // signal stay.
  DeleteFile(chosen);
  // A directory under the file's name makes the writing fail.
  ForceDirectories(chosen);
  addSignal("Torque");
  g->SaveUnsavedCalculatedSignals("");
  // Compared before old is used below, because the pointer would dangle if the container had been
  // unloaded.
  ASSERT_EQ(g->CCSReader->FindRootByFileName(chosen), old);
  ASSERT_EQ(old->Signals.size(), 1u);
  EXPECT_EQ(g->CCSReader->GetDefaultRoot()->Signals.size(), 1u);

  // Yes over a file that can be written: the file holds the new signal alone.
  RemoveDir(chosen);
  // This text is no calculated signal file, so overwriting must work without reading it.
  qdektest::writeAll(chosen, "old");
  messages.QueueAnswer(mrYes);
  g->SaveUnsavedCalculatedSignals("");
  // Looked up again, as old may no longer be used once its container has been replaced.
  TcsRoot* now = g->CCSReader->FindRootByFileName(chosen);
  ASSERT_NE(now, nullptr);
  ASSERT_EQ(now->Signals.size(), 1u);
  EXPECT_EQ(now->Signals[0]->Name, "Torque");
  EXPECT_TRUE(g->CCSReader->GetDefaultRoot()->Signals.empty());
}

}  // namespace

namespace {

TEST(GlobalHelpers, SortsBuffersAndDeletes) {
  std::vector<std::string> names{"b", "B", "a", "c", "a"};
  // Both bounds are inclusive, so 0 and 4 cover all five names. The order goes by character code,
  // which puts B before a, and repeated names are kept.
  TnxGlobal::SortStrings(names, 0, 4);
  EXPECT_EQ(names, (std::vector<std::string>{"B", "a", "a", "b", "c"}));
  int values[] = {3, 1, 2};
  std::vector<void*> list{&values[0], &values[1], &values[2]};
  // Sorts the pointers and leaves values as it was. The comparison gets the caller's context
  // first, null here, and its sign decides the order.
  TnxGlobal::SortList(
      list, [](void*, void* a, void* b) { return *static_cast<int*>(a) - *static_cast<int*>(b); }, nullptr, 0, 2);
  EXPECT_EQ(*static_cast<int*>(list[0]), 1);
  EXPECT_EQ(*static_cast<int*>(list[2]), 3);

  char buffer[4] = {'x', 'x', 'x', 'x'};
  // A short text is filled up with zeros to the buffer's size. A long one is cut at 4 characters
  // with no closing zero, so the buffer is read by length.
  TnxGlobal::StrToBuffer("ab", buffer, 4);
  EXPECT_EQ(std::string(buffer, 4), std::string("ab\0\0", 4));
  TnxGlobal::StrToBuffer("abcdef", buffer, 4);
  EXPECT_EQ(std::string(buffer, 4), "abcd");

  TempDir dir;
  qdektest::writeAll(dir.file("_a.js"), "x");
  qdektest::writeAll(dir.file("b.js"), "x");
  ForceDirectories(dir.file("_c.js"));
  // The pattern also matches the directory _c.js, which stays without turning the result false.
  EXPECT_TRUE(TnxGlobal::DeleteFiles(dir.file("_*.js"), true));
  EXPECT_FALSE(FileExists(dir.file("_a.js")));
  EXPECT_TRUE(FileExists(dir.file("b.js")));
  EXPECT_TRUE(DirectoryExists(dir.file("_c.js")));
}

}  // namespace
