/*
 * Checks how signal sources are sorted into kinds by class name, how notes are kept in an ini file
 * beside the data file, and how local copies are named and cleaned up. Tests that touch files work
 * in a TempDir of their own, and those that expect an error count the messages gathered by an
 * NxCapture. The copy tests also change the temporary folder in the shared nxUtils, a setting that
 * outlives a test, so each sets it again at its end.
 */
#include <gtest/gtest.h>

#include "FailingReads.h"
#include "NxCapture.h"
#include "TestSupport.h"
#include "foundation/CUnitNXUtils.h"
#include "foundation/SignalSourceReader.h"
#include "platform/Files.h"

namespace {

// Answers with whatever class and parent names the table gives it. Only the pointers are kept, so
// the names have to outlive the object, as string literals do.
struct Named : TSourceObject {
  Named(const char* selfName, const char* parentName) : self(selfName), parent(parentName) {}
  const char* ClassName() const override { return self; }
  const char* ParentClassName() const override { return parent; }
  const char* self;
  const char* parent;
};

}  // namespace

TEST(SignalSourceReader, KindTestsLookAtTheClassAndItsParent) {
  // The tests see just two names, the object's own and its direct parent's. TyvdChild counts
  // through its parent TyvdSignal, but TyvdGrandChild, one step further down, does not;
  // TmdfCNDerived is no MDF channel even though its parent TmdfCN is one.
  struct Case {
    Named object;
    bool yvd, mdf, calculated, pin;
  } cases[] = {
      {{"TmdfCN", "TmdfBlock"}, false, true, false, false},
      {{"TmdfCNDerived", "TmdfCN"}, false, false, false, false},
      {{"TyvdSignal", "TSourceObject"}, true, false, false, false},
      {{"TyvdChild", "TyvdSignal"}, true, false, false, false},
      {{"TyvdGrandChild", "TyvdChild"}, false, false, false, false},
      {{"TcsFormula", "TcsData"}, false, false, true, false},
      {{"TPinLive", "TPinCore"}, false, false, false, true},
      {{"TPinChannel", "TPinCore"}, false, false, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.object.self);
    EXPECT_EQ(IsYvdSignal(&c.object), c.yvd);
    EXPECT_EQ(IsMdfChannel(&c.object), c.mdf);
    EXPECT_EQ(IsCalculatedSignal(&c.object), c.calculated);
    EXPECT_EQ(IsPinChannel(&c.object), c.pin);
  }
  EXPECT_FALSE(IsYvdSignal(nullptr) || IsMdfChannel(nullptr) || IsCalculatedSignal(nullptr) || IsPinChannel(nullptr));
}

TEST(SignalSourceReader, NotesKeepTheirTextsAndTimeKeys) {
  EXPECT_EQ(NotesFileName("/data/run7.mdf"), "/data/run7 notes.ini");
  EXPECT_EQ(NoteTimeKey(12.5), "Time: 00012.500 sec");
  EXPECT_EQ(NoteKeyTime("Time: 00012.500 sec"), 12.5);
  // The letters fill the same nine places as 00012.500, so the key has the right shape and only
  // the number fails to convert, which gives -1.
  EXPECT_EQ(NoteKeyTime("Time: abcdefghi sec"), -1);
  // An equals sign or a line end inside a note would break the key=value line it is stored on, so
  // both are replaced by backslash sequences.
  EXPECT_EQ(EscapeNote("a=b\rc"), "a\\eqb\\nc");
  EXPECT_EQ(UnescapeNote("a\\eqb\\nc"), "a=b\rc");
  qdektest::TempDir dir;
  TReaderNotes notes;
  notes.Open(dir.file("x.dat"));
  notes.Write("Item: s", 12.5001, "first", false);
  // Both times come to 12.500 at three decimals and so share one key: the second note replaces the
  // first, and ForEach reports 12.5, the time in the key, not 12.5004.
  notes.Write("Item: s", 12.5004, "second", true);
  std::vector<std::pair<double, std::string>> all;
  notes.ForEach("Item: s", [&](double t, const std::string& n) { all.emplace_back(t, n); });
  EXPECT_EQ(all, (std::vector<std::pair<double, std::string>>{{12.5, "second"}}));
  EXPECT_TRUE(FileExists(dir.file("x notes.ini")));
}

// A notes file whose name a folder holds cannot be written, for root too.
TEST(SignalSourceReader, NotesThatCannotBeSavedAreReportedAndKept) {
  qdektest::TempDir dir;
  qdektest::NxCapture capture;
  ForceDirectories(dir.file("x notes.ini"));
  TReaderNotes notes;
  notes.Open(dir.file("x.dat"));
  // With false as the last argument the note stays in memory, so the blocked file goes unnoticed
  // until the next write asks for saving.
  EXPECT_TRUE(notes.Write("Item: s", 1, "unsaved", false));
  EXPECT_TRUE(capture.errors.empty());
  EXPECT_FALSE(notes.Write("Item: s", 2, "now", true));
  ASSERT_EQ(capture.errors.size(), 1u);
  EXPECT_EQ(capture.errors[0], "Notes file \"" + dir.file("x notes.ini") + "\" cannot be written: it is a folder.");
  // The notes stay while the file is loaded; the close tries again and says so.
  EXPECT_EQ(notes.Read("Item: s", 2), "now");
  EXPECT_FALSE(notes.Close(true));
  EXPECT_EQ(capture.errors.size(), 2u);
  // Notes kept only while loaded (a local copy's) are not written at the close.
  notes.Open(dir.file("x.dat"));
  notes.Write("Item: s", 3, "copy", false);
  EXPECT_TRUE(notes.Close(false));
  EXPECT_EQ(capture.errors.size(), 2u);
}

TEST(SignalSourceReader, LocalCopiesTakeFreeNamesInTheTempFolder) {
  qdektest::TempDir dir;
  qdektest::NxCapture capture;
  nxUtils.SetTempFolder(dir.file("tmp"));
  qdektest::writeAll(dir.file("a.mdf"), "data");
  std::string target;
  std::vector<std::string> accumulated, plain;
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(CacheLocalCopy(dir.file("a.mdf"), nullptr, TCopyNaming::AccumulateSuffixes, "", target),
              TLocalCopyResult::Copied);
    accumulated.push_back(ExtractFileName(target));
    ASSERT_EQ(CacheLocalCopy(dir.file("a.mdf"), nullptr, TCopyNaming::FromPlainName, ".ydf", target),
              TLocalCopyResult::Copied);
    plain.push_back(ExtractFileName(target));
  }
  // Accumulating builds each try on the one before: a and a (cached 1) are taken, so the third
  // copy becomes a (cached 1) (cached 2). FromPlainName starts from a every time. The .ydf
  // extension keeps the two series from taking each other's names.
  EXPECT_EQ(accumulated, (std::vector<std::string>{"a.mdf", "a (cached 1).mdf", "a (cached 1) (cached 2).mdf"}));
  EXPECT_EQ(plain, (std::vector<std::string>{"a.ydf", "a (cached 1).ydf", "a (cached 2).ydf"}));
  EXPECT_EQ(qdektest::readAll(target), "data");
  EXPECT_EQ(CacheLocalCopy(dir.file("missing.mdf"), nullptr, TCopyNaming::AccumulateSuffixes, "", target),
            TLocalCopyResult::Failed);
  ASSERT_EQ(capture.errors.size(), 1u);
  EXPECT_EQ(capture.errors[0], "An error occured while trying to cache file \"missing.mdf\".");
  nxUtils.SetTempFolder("");
}

TEST(SignalSourceReader, ALocalCopyCutByAReadErrorIsDroppedAndReported) {
  qdektest::TempDir dir;
  qdektest::NxCapture capture;
  nxUtils.SetTempFolder(dir.file("tmp"));
  ASSERT_TRUE(ForceDirectories(dir.file("tmp")));
  qdektest::writeAll(dir.file("a.mdf"), std::string(100, 'x'));
  std::string target;
  {
    // The guard lives for this block alone, so the checks after it run once its destructor is
    // through.
    qdektest::FailingReads reads(40);
    EXPECT_EQ(CacheLocalCopy(dir.file("a.mdf"), nullptr, TCopyNaming::AccumulateSuffixes, "", target),
              TLocalCopyResult::Failed);
  }
  // A cut copy left behind would carry the name of a complete one.
  EXPECT_FALSE(FileExists(dir.file("tmp/a.mdf")));
  ASSERT_EQ(capture.errors.size(), 1u);
  EXPECT_EQ(capture.errors[0], "File named " + dir.file("a.mdf") + " cannot be read: Input/output error.");
  nxUtils.SetTempFolder("");
}
