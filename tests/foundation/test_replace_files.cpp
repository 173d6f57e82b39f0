// New versions of files are written beside them and put in place whole:
// the old file survives every failure, and no temporary file is left behind.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "foundation/CUnitNXFileManipulator.h"
#include "platform/Files.h"
#include "platform/FolderUse.h"

using qdektest::readAll;
using qdektest::TempDir;
using qdektest::writeAll;

namespace {

std::vector<std::string> Entries(const TempDir& dir) {
  std::vector<std::string> names;
  ListFolder(dir.path().string(), names);
  std::sort(names.begin(), names.end());
  return names;
}

// A disk that fills up after a number of bytes, for one test.
struct DiskSpace {
  explicit DiskSpace(int64_t bytes) { SetWriteSpaceLimit(bytes); }
  ~DiskSpace() { SetWriteSpaceLimit(-1); }
};

}  // namespace

TEST(ReplaceFiles, NewVersionAppearsOnlyAtClose) {
  TempDir dir;
  const std::string f = dir.file("out.csv");
  writeAll(f, "old");
  TPosixFile file;
  ASSERT_TRUE(file.Open(f, TPosixFile::fmReplace));
  ASSERT_EQ(file.Write("new text", 8), 8);
  EXPECT_EQ(readAll(f), "old");
  EXPECT_EQ(Entries(dir).size(), 2u);  // the target and one temporary file
  ASSERT_TRUE(file.Close());
  EXPECT_EQ(readAll(f), "new text");
  EXPECT_EQ(Entries(dir), std::vector<std::string>{"out.csv"});
}

TEST(ReplaceFiles, EveryFailureKeepsTheOldFileAndLeavesNoTemporary) {
  enum How { ShortWrite, Discarded, Destroyed };
  for (How how : {ShortWrite, Discarded, Destroyed}) {
    SCOPED_TRACE(how);
    TempDir dir;
    const std::string f = dir.file("out.mat");
    writeAll(f, "old");
    {
      TPosixFile file;
      ASSERT_TRUE(file.Open(f, TPosixFile::fmReplaceReadWrite));
      if (how == ShortWrite) {
        DiskSpace full(4);
        EXPECT_EQ(file.Write("123456", 6), 4);
        EXPECT_TRUE(file.WriteFailed());
        EXPECT_EQ(file.Write("7", 1), 0);
      } else {
        ASSERT_EQ(file.Write("123456", 6), 6);
      }
      if (how == ShortWrite) {
        EXPECT_FALSE(file.Close());
      } else if (how == Discarded) {
        file.Discard();
      }
    }
    EXPECT_EQ(readAll(f), "old");
    EXPECT_EQ(Entries(dir), std::vector<std::string>{"out.mat"});
  }
}

TEST(ReplaceFiles, CreatedWithTheUmasksPermissionsAndCleansWhatAKilledRunLeft) {
  TempDir dir;
  const std::string f = dir.file("run.mdf");
  // What a run killed in the middle of writing leaves: one temporary file.
  writeAll(dir.file(".run.mdf.abcdefgh.part"), "half");
  writeAll(dir.file(".other.mdf.abcdefgh.part"), "someone else's");
  const mode_t old = ::umask(022);
  TPosixFile file;
  ASSERT_TRUE(file.Open(f, TPosixFile::fmReplace));
  ASSERT_TRUE(file.Close());
  ::umask(old);
  struct stat st {};
  ASSERT_EQ(::stat(f.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_EQ(Entries(dir), (std::vector<std::string>{".other.mdf.abcdefgh.part", "run.mdf"}));
}

TEST(ReplaceFiles, ReadingRefusesWhatIsNotARegularFile) {
  TempDir dir;
  const std::string fifo = dir.file("pipe.mdf");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // A FIFO without a writer would block an ordinary open for ever.
  for (const std::string& name : {fifo, dir.path().string(), std::string("/dev/zero")}) {
    SCOPED_TRACE(name);
    TPosixFile file;
    EXPECT_FALSE(file.Open(name, TPosixFile::fmOpenRead));
    EXPECT_EQ(FileReadProblem(name), "not a regular file");
  }
  EXPECT_EQ(FileReadProblem(dir.file("missing.mdf")), "File does not exist.");
}

TEST(ReplaceFiles, BufferedLayersRememberAFullDisk) {
  TempDir dir;
  const std::string f = dir.file("table.txt");
  writeAll(f, "old");
  {
    TnxCacheFileProcessor p;
    ASSERT_TRUE(p.ReplaceFile(f));
    DiskSpace full(10);
    std::string text(3 * p.CacheSize(), 'x');
    p.Write(text.data(), int32_t(text.size()));
    EXPECT_TRUE(p.WriteFailed());
    EXPECT_FALSE(p.Close());
  }
  EXPECT_EQ(readAll(f), "old");
  {
    TnxMultiCacheWriter w;
    ASSERT_TRUE(w.ReplaceFile(f));
    TnxCacheObject* second = w.AddRegion(100000);
    DiskSpace full(10);
    // Each region's write alone fits in its buffer: only the flushes at
    // close meet the full disk, and the close must say so.
    EXPECT_TRUE(w.WriteString("first region"));
    w.SelectRegion(second);
    EXPECT_TRUE(w.WriteString("second region"));
    EXPECT_FALSE(w.Close());
    EXPECT_TRUE(w.WriteFailed());
  }
  EXPECT_EQ(readAll(f), "old");
  EXPECT_EQ(Entries(dir), std::vector<std::string>{"table.txt"});
}

TEST(ReplaceFiles, ABatchPutsItsFilesInPlaceTogetherOrNotAtAll) {
  TempDir dir;
  const std::string a = dir.file("a.mat"), b = dir.file("b.mat"), other = dir.file("settings.ini");
  writeAll(a, "old a");
  writeAll(b, "old b");
  for (bool commit : {false, true}) {
    SCOPED_TRACE(commit);
    {
      TReplacementBatch batch;
      batch.Stage(a);
      batch.Stage(b);
      ASSERT_TRUE(WriteWholeFile(a, "new a"));
      ASSERT_TRUE(WriteWholeFile(a, "newer a"));  // a second version of a name replaces the first
      ASSERT_TRUE(WriteWholeFile(b, "new b"));
      // Names the batch does not stage are written at once.
      ASSERT_TRUE(WriteWholeFile(other, "kept"));
      EXPECT_EQ(readAll(a), "old a");
      EXPECT_EQ(readAll(other), "kept");
      if (commit) {
        EXPECT_TRUE(batch.Commit());
      }
    }
    EXPECT_EQ(readAll(a), commit ? "newer a" : "old a");
    EXPECT_EQ(readAll(b), commit ? "new b" : "old b");
    EXPECT_EQ(Entries(dir), (std::vector<std::string>{"a.mat", "b.mat", "settings.ini"}));
  }
}

TEST(ReplaceFiles, AFolderIsCleanedOnlyWhenNoOtherProcessUsesIt) {
  TempDir dir;
  const std::string folder = dir.path().string();
  int cleaned = 0;
  TFolderUse self;
  {
    // Another process's hold on the folder (a lock of its own, as a second
    // running copy has).
    TFolderUse other;
    ASSERT_TRUE(other.Enter(folder));
    EXPECT_FALSE(self.CleanWhenAlone(folder, [&] { ++cleaned; }));
    EXPECT_EQ(cleaned, 0);
  }
  EXPECT_TRUE(self.CleanWhenAlone(folder, [&] { ++cleaned; }));
  EXPECT_EQ(cleaned, 1);
  // The cleaner still holds the folder afterwards, and one that tried stays
  // a holder too.
  TFolderUse later;
  EXPECT_FALSE(later.CleanWhenAlone(folder, [&] { ++cleaned; }));
  EXPECT_FALSE(self.CleanWhenAlone(folder, [&] { ++cleaned; }));
  EXPECT_EQ(cleaned, 1);
}
