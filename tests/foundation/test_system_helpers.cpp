/*
 * Covers window centring, folder creation, copying and comparison, the move of the common data
 * folder, and the version and system name strings. The data folder tests build a base folder in a
 * TempDir and call GetCommonDataFolderIn on it, which returns the path with the space in its name
 * whether the migration succeeds or not. The sibling folder without the space appears only after a
 * complete copy, so its presence or absence tells the tests how the migration ended.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "TestSupport.h"
#include "foundation/CUnitNXSystem.h"
#include "foundation/ExeInfo.h"
#include "platform/Files.h"

using qdektest::readAll;
using qdektest::TempDir;
using qdektest::writeAll;

TEST(SystemHelpers, CentredBoxStaysInsideTheWorkArea) {
  const TRect work{0, 0, 1000, 800};
  // Second case: the owner's centre is (850, 700), which puts the window at (600, 500); its right
  // edge would be 1100 and its bottom 900, so it moves back to (500, 400). Last case: (201 - 100)
  // / 2 is 50.5, cut to 50, giving x 150, and (101 - 50) / 2 is 25.5, cut to 25, giving y 125.
  struct Case {
    TRect owner, window;
    int32_t x, y;
  } cases[] = {
      {{100, 100, 500, 400}, {0, 0, 200, 100}, 200, 200},   // plain centring
      {{700, 600, 1000, 800}, {0, 0, 500, 400}, 500, 400},  // pushed back from the right and bottom
      {{-50, -50, 100, 100}, {0, 0, 400, 300}, 0, 0},       // never beyond the left and top edges
      {{100, 100, 301, 201}, {0, 0, 100, 50}, 150, 125},    // halves truncated
  };
  for (const auto& c : cases) {
    TPoint p = CenterRectOnOwner(c.owner, c.window, work);
    EXPECT_EQ(p.X, c.x);
    EXPECT_EQ(p.Y, c.y);
  }
}

TEST(SystemHelpers, FolderCreationCopyAndDelete) {
  TempDir dir;
  std::string a = dir.file("a");
  EXPECT_TRUE(CreateDirectoryEveryone(a));
  // False therefore does not mean that the folder is absent.
  EXPECT_FALSE(CreateDirectoryEveryone(a));  // exists already
  struct stat st {};
  ASSERT_EQ(::stat(a.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0077, 0u);  // nobody but the user
  ForceDirectories(a + "/sub/deeper");
  writeAll(a + "/one.txt", "1");
  std::string big(12000, 'z');
  writeAll(a + "/sub/deeper/two.bin", big);
  // Neither copy nor copy/of exists yet, so the copy has to make the parent folders too.
  EXPECT_TRUE(CopyFolderTree(a, dir.file("copy/of/a")));
  EXPECT_EQ(readAll(dir.file("copy/of/a/sub/deeper/two.bin")), big);
  EXPECT_TRUE(FolderTreesEqual(a, dir.file("copy/of/a")));
  // The new text is as long as the old one, so comparing names and sizes would not notice it; the
  // contents have to be read.
  writeAll(dir.file("copy/of/a/one.txt"), "2");
  EXPECT_FALSE(FolderTreesEqual(a, dir.file("copy/of/a")));
  EXPECT_TRUE(DeleteFolderTree(dir.file("copy")));
  EXPECT_FALSE(DirectoryExists(dir.file("copy")));
  EXPECT_FALSE(CopyFileBuffered(dir.file("missing"), dir.file("x")));
}

TEST(SystemHelpers, DataFolderMigratesOnceAfterACheckedCopy) {
  TempDir dir;
  const std::string base = dir.path().string();
  const std::string folder = base + "/Tamrix Technology";
  ASSERT_TRUE(ForceDirectories(folder + "/ScopeTemplates"));
  ::chmod(folder.c_str(), 0777);
  writeAll(folder + "/ScopeTemplates/t.yst", "[ScopeSettings]\r\n");

  EXPECT_EQ(GetCommonDataFolderIn(base), folder + "/");
  EXPECT_TRUE(DirectoryExists(base + "/TamrixTechnology"));
  EXPECT_EQ(readAll(folder + "/ScopeTemplates/t.yst"), "[ScopeSettings]\r\n");
  struct stat st {};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  // The mask holds the write bits of group and others, both set by the 0777 above.
  EXPECT_EQ(st.st_mode & 0022, 0u);  // no longer writable for others

  // The second call finds both folders and changes nothing.
  writeAll(folder + "/marker-check", "x");
  EXPECT_EQ(GetCommonDataFolderIn(base), folder + "/");
  EXPECT_EQ(readAll(folder + "/marker-check"), "x");
}

TEST(SystemHelpers, DataFolderKeepsTheOldOneWhenTheCopyFails) {
  // Root reads a file whatever its mode, so the 0000 below would not make the copy fail.
  if (::geteuid() == 0) GTEST_SKIP() << "unreadable files cannot be made for root";
  TempDir dir;
  const std::string base = dir.path().string();
  const std::string folder = base + "/Tamrix Technology";
  ASSERT_TRUE(ForceDirectories(folder));
  writeAll(folder + "/secret.ini", "k=v");
  ::chmod((folder + "/secret.ini").c_str(), 0000);
  EXPECT_EQ(GetCommonDataFolderIn(base), folder + "/");
  EXPECT_TRUE(FileExists(folder + "/secret.ini"));
  EXPECT_FALSE(DirectoryExists(base + "/TamrixTechnology"));  // tried again next time
  ::chmod((folder + "/secret.ini").c_str(), 0600);
}

TEST(SystemHelpers, DataFolderKeepsTheOldOneWhenTheCopyIsIncomplete) {
  TempDir dir;
  const std::string base = dir.path().string();
  const std::string folder = base + "/Tamrix Technology";
  ASSERT_TRUE(ForceDirectories(folder));
  writeAll(folder + "/a.ini", "a");
  writeAll(folder + "/b.ini", "b");
  // A copy that claims success but leaves a file out.
  auto halfCopy = [](const std::string& from, const std::string& to) {
    return CopyFileBuffered(from + "/a.ini", to + "/a.ini");
  };
  // The copy step is passed in and returns true with b.ini left out, so its result alone cannot
  // decide: the migration must find the gap itself and leave the original folder in use.
  EXPECT_EQ(GetCommonDataFolderIn(base, halfCopy), folder + "/");
  EXPECT_EQ(readAll(folder + "/b.ini"), "b");
  EXPECT_FALSE(DirectoryExists(base + "/TamrixTechnology"));
  // The next start, with a sound copy, migrates.
  EXPECT_EQ(GetCommonDataFolderIn(base), folder + "/");
  EXPECT_EQ(readAll(folder + "/b.ini"), "b");
  EXPECT_TRUE(DirectoryExists(base + "/TamrixTechnology"));
}

TEST(SystemHelpers, DataFolderIsCreatedWhenMissing) {
  TempDir dir;
  // None of the parent folders exist beforehand, and the returned path ends with a slash.
  EXPECT_EQ(GetCommonDataFolderIn(dir.file("home/.local/share")), dir.file("home/.local/share/Tamrix Technology/"));
  EXPECT_EQ(GetCommonDataFolderIn(""), ProgramFolder());
}

TEST(ExeInfo, VersionStringsAndSystemNames) {
  TExeInfo designing(nullptr, true);
  EXPECT_EQ(designing.ProductName, "Updated at run-time");
  TExeInfo info(nullptr);
  EXPECT_EQ(info.ProductName, "Q-Dek Cal");
  EXPECT_EQ(info.FileVersion, "2.23");
  EXPECT_EQ(info.Version(), "1.3.3.0");
  EXPECT_LE(info.ComputerName.size(), 15u);
  EXPECT_EQ(info.OSName(), "Unknown");
  info.ReadVersionInfo("/bin/sh");  // no block: the strings stay
  EXPECT_EQ(info.ProductName, "Q-Dek Cal");
  // For 4.10 the service pack text decides: " A ", blanks included, gives the SE name and an empty
  // one plain Windows 98. The workstation flag separates server from desktop names, and 10.0
  // matches no entry and falls through to Unknown.
  struct Case {
    TOSPlatform platform;
    uint32_t major, minor;
    bool workstation;
    const char* sp;
    const char* name;
  } cases[] = {
      {osWinNT, 6, 2, false, "", "Windows Server 2012"}, {osWinNT, 6, 1, true, "", "Windows 7"},
      {osWin9x, 4, 10, true, " A ", "Windows 98 SE"},    {osWin9x, 4, 10, true, "", "Windows 98"},
      {osWinNT, 4, 0, true, "", "Windows NT"},           {osWinNT, 10, 0, true, "", "Unknown"},
  };
  for (const auto& c : cases) EXPECT_EQ(OSNameFromVersion(c.platform, c.major, c.minor, c.workstation, c.sp), c.name);
}
