#include <gtest/gtest.h>

#include "TestSupport.h"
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
