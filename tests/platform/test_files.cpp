#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "FailingReads.h"
#include "TestSupport.h"
#include "platform/FileLimits.h"
#include "platform/Files.h"

using qdektest::TempDir;

TEST(Files, PathTexts) {
  EXPECT_EQ(ExtractFilePath("/a/b/c.mdf"), "/a/b/");
  EXPECT_EQ(ExtractFileName("/a/b/c.mdf"), "c.mdf");
  EXPECT_EQ(ExtractFileExt("/a.b/c"), "");
  EXPECT_EQ(ChangeFileExt("/data/run7.mdf", " notes.ini"), "/data/run7 notes.ini");
  EXPECT_EQ(ChangeFileExt("/data.d/run7", ".ydf"), "/data.d/run7.ydf");
  EXPECT_EQ(ExpandFileName("/a/./b/../c/"), "/a/c/");
  EXPECT_EQ(IncludeTrailingPathDelimiter("/a"), "/a/");
  EXPECT_EQ(ExcludeTrailingPathDelimiter("/a//"), "/a");
}

TEST(Files, ExclusiveCreationRefusesAnExistingName) {
  TempDir dir;
  std::string f = dir.file("t.ydd");
  EXPECT_TRUE(CreateFileExclusive(f));
  EXPECT_FALSE(CreateFileExclusive(f));
  EXPECT_TRUE(FileExists(f));
  EXPECT_TRUE(ForceDirectories(dir.file("x/y/z")));
  EXPECT_TRUE(DirectoryExists(dir.file("x/y/z")));
  EXPECT_FALSE(CreateDir(dir.file("x")));
}

TEST(Files, OffsetsBeyondFourGiB) {
  // A sparse file: the bytes past 4 GiB cost no disk space.
  TempDir dir;
  std::string f = dir.file("big.bin");
  TPosixFile file;
  ASSERT_TRUE(file.Open(f, TPosixFile::fmCreateReadWrite));
  const int64_t far = (int64_t(1) << 32) + 12345;
  ASSERT_EQ(file.WriteAt("xyz", 3, far), 3);
  EXPECT_EQ(file.Size(), far + 3);
  EXPECT_EQ(file.Seek(0, SEEK_END), far + 3);
  char buf[3];
  ASSERT_EQ(file.ReadAt(buf, 3, far), 3);
  EXPECT_EQ(std::string(buf, 3), "xyz");
  EXPECT_TRUE(file.Close());
  EXPECT_EQ(GetFileSize64(f), far + 3);
}

// A copy from file to file lands at its offset and leaves both file pointers
// alone; a source that ends first gives fewer bytes; a full disk makes the
// replacement fail like any short write. Short copies go through a buffer,
// long ones through the system's own copy.
TEST(PosixFile, CopyFromAnotherFile) {
  for (const int mib : {3, 33}) {
    SCOPED_TRACE(mib);
    TempDir dir;
    std::string chunk;
    for (int i = 0; i < 4096; ++i) chunk += "0123456789abcdef";
    std::string bytes;
    bytes.reserve(size_t(mib) << 20);
    for (int i = 0; i < mib * 16; ++i) bytes += chunk;
    qdektest::writeAll(dir.file("source.bin"), bytes);
    TPosixFile source;
    ASSERT_TRUE(source.Open(dir.file("source.bin"), TPosixFile::fmOpenRead));
    {
      TPosixFile target;
      ASSERT_TRUE(target.Open(dir.file("target.bin"), TPosixFile::fmReplaceReadWrite));
      ASSERT_EQ(target.Write("head", 4), 4);
      const int64_t count = int64_t(bytes.size()) - 5;
      EXPECT_EQ(target.CopyFrom(source, 5, count, 4), count);
      EXPECT_EQ(target.Position(), 4);
      EXPECT_EQ(source.Position(), 0);
      EXPECT_EQ(target.CopyFrom(source, int64_t(bytes.size()) - 3, 10, 4 + count), 3);
      EXPECT_TRUE(target.Close());
    }
    EXPECT_TRUE(qdektest::readAll(dir.file("target.bin")) == "head" + bytes.substr(5) + bytes.substr(bytes.size() - 3));

    TPosixFile full;
    ASSERT_TRUE(full.Open(dir.file("full.bin"), TPosixFile::fmReplaceReadWrite));
    SetWriteSpaceLimit(1000);
    EXPECT_EQ(full.CopyFrom(source, 0, int64_t(bytes.size()), 0), 1000);
    SetWriteSpaceLimit(-1);
    EXPECT_TRUE(full.WriteFailed());
    EXPECT_FALSE(full.Close());
    EXPECT_FALSE(FileExists(dir.file("full.bin")));
  }
}

// A read that fails comes back short as the end does; ReadFailed tells the
// two apart, with the cause, until the file is opened again.
TEST(PosixFile, FailedReadIsToldFromTheEnd) {
  TempDir dir;
  const std::string f = dir.file("r.bin");
  qdektest::writeAll(f, std::string(100, 'x'));
  char buffer[200];
  TPosixFile file;
  ASSERT_TRUE(file.Open(f, TPosixFile::fmOpenRead));
  EXPECT_EQ(file.Read(buffer, 200), 100);
  EXPECT_FALSE(file.ReadFailed());
  {
    qdektest::FailingReads failing(30);
    ASSERT_TRUE(file.Open(f, TPosixFile::fmOpenRead));
    EXPECT_EQ(file.Read(buffer, 200), 30);
    EXPECT_TRUE(file.ReadFailed());
    EXPECT_EQ(ReadFailureCause(), std::strerror(EIO));
    EXPECT_EQ(WithReadFailureCause("File x cannot be read."),
              std::string("File x cannot be read: ") + std::strerror(EIO) + ".");
    ASSERT_TRUE(file.Open(f, TPosixFile::fmOpenRead));
    EXPECT_FALSE(file.ReadFailed());
    EXPECT_EQ(file.ReadAt(buffer, 50, 10), 0);
    EXPECT_TRUE(file.ReadFailed());
  }
  ASSERT_TRUE(file.Open(f, TPosixFile::fmOpenRead));
  EXPECT_EQ(file.ReadAt(buffer, 50, 60), 40);
  EXPECT_FALSE(file.ReadFailed());
}

// Opening to create cuts a file that holds data to nothing, in both modes.
TEST(PosixFile, CreatingCutsAnExistingFile) {
  for (const auto mode : {TPosixFile::fmCreate, TPosixFile::fmCreateReadWrite}) {
    TempDir dir;
    const std::string f = dir.file("t.bin");
    qdektest::writeAll(f, "old contents");
    TPosixFile file;
    ASSERT_TRUE(file.Open(f, mode));
    EXPECT_EQ(file.Size(), 0);
    ASSERT_EQ(file.Write("new", 3), 3);
    EXPECT_TRUE(file.Close());
    EXPECT_EQ(qdektest::readAll(f), "new");
  }
}
