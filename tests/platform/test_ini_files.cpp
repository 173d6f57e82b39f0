/*
 * Tests INI files held in memory and saved either on request or at each write. TMemIniFile loads
 * when constructed, changes only its own copy, and touches the disk in UpdateFile; TIniFile writes
 * through as soon as a value is set. Both keep the reason for a failed save, and both refuse to
 * save after an incomplete load.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "FailingReads.h"
#include "TestSupport.h"
#include "platform/IniFiles.h"
#include "platform/WriteFailures.h"

using qdektest::readAll;
using qdektest::TempDir;
using qdektest::writeAll;

// The input mixes CRLF and LF line ends. Values lose the blanks around them, "$10" reads as
// hexadecimal 16, and only the first "=" splits a line, so Name holds "x=y".
TEST(IniFiles, ReadsCaseInsensitivelyAndKeepsFirstSpelling) {
  TempDir dir;
  std::string f = dir.file("a.ini");
  writeAll(f,
           "; comment\r\n[nxGeneral]\r\nOutputDebugInfo = True \r\nCount=$10\r\nScale=2.5\r\n"
           "[Other]\nName=x=y\nFlag=0\n");
  TMemIniFile ini(f);
  EXPECT_TRUE(ini.ReadBool("NXGENERAL", "outputdebuginfo", false));
  EXPECT_EQ(ini.ReadInteger("nxgeneral", "COUNT", 0), 16);
  EXPECT_DOUBLE_EQ(ini.ReadFloat("nxGeneral", "Scale", 0), 2.5);
  EXPECT_EQ(ini.ReadString("other", "name", ""), "x=y");
  EXPECT_FALSE(ini.ReadBool("Other", "Flag", true));
  EXPECT_EQ(ini.ReadInteger("Other", "Name", -7), -7);  // not a number: the default
  EXPECT_EQ(ini.ReadString("Missing", "Key", "def"), "def");

  // The section is found despite its spelling and keeps the old one; the new key keeps the
  // spelling given here and goes last.
  ini.WriteString("NXGENERAL", "NEWKEY", "v");
  std::vector<std::string> keys, sections;
  ini.ReadSection("nxgeneral", keys);
  ini.ReadSections(sections);
  EXPECT_EQ(keys, (std::vector<std::string>{"OutputDebugInfo", "Count", "Scale", "NEWKEY"}));
  EXPECT_EQ(sections, (std::vector<std::string>{"nxGeneral", "Other"}));
}

TEST(IniFiles, WritesOnlyOnUpdateFileAndRoundTrips) {
  TempDir dir;
  std::string f = dir.file("s.ini");
  {
    TMemIniFile ini(f);
    ini.WriteFloat("S", "F", 0.1);
    ini.WriteBool("S", "B", true);
    ini.WriteInteger("S", "I", -3);
    ini.WriteString("T", "K", "v");
    EXPECT_FALSE(std::filesystem::exists(f));
    ini.DeleteKey("S", "I");
    ini.EraseSection("t");
    EXPECT_FALSE(ini.SectionExists("T"));
    EXPECT_TRUE(ini.ValueExists("s", "f"));
    EXPECT_FALSE(ini.ValueExists("S", "I"));
    ASSERT_TRUE(ini.UpdateFile());
  }
  // The bytes are compared whole: CRLF ends, a blank line after the section, true as 1, and no
  // trace of the deleted key or erased section.
  EXPECT_EQ(readAll(f), "[S]\r\nF=0.1\r\nB=1\r\n\r\n");
  TMemIniFile back(f);
  EXPECT_DOUBLE_EQ(back.ReadFloat("S", "F", 0), 0.1);
}

TEST(IniFiles, TIniFileWritesThroughAndReportsFailure) {
  TempDir dir;
  std::string f = dir.file("w.ini");
  TIniFile ini(f);
  ini.WriteString("A", "k", "1");
  EXPECT_TRUE(ini.LastWriteOk());
  // A second object reads the file while the first still exists, so the value must have reached
  // the disk within WriteString.
  EXPECT_EQ(TMemIniFile(f).ReadString("a", "K", ""), "1");

  TIniFile nowhere(dir.file("no/such/folder/x.ini"));
  nowhere.WriteString("A", "k", "1");
  EXPECT_FALSE(nowhere.LastWriteOk());
}

// Each failure holds for root too: no permission bits are involved.
TEST(IniFiles, UpdateFileSaysWhyItCannotWrite) {
  TempDir dir;
  std::filesystem::create_directory(dir.file("taken.ini"));
  writeAll(dir.file("plain"), "x");
  struct Case {
    std::string file, cause;
  } cases[] = {
      {dir.file("no/such/x.ini"), "its folder does not exist"},
      {dir.file("taken.ini"), "it is a folder"},
      {dir.file("plain/x.ini"), "Not a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    TMemIniFile ini(c.file);
    ini.WriteString("A", "k", "1");
    EXPECT_FALSE(ini.UpdateFile());
    EXPECT_EQ(ini.UpdateFailure(), c.cause);
  }
  // No temporary file is left beside the folder that took the name.
  size_t entries = 0;
  // The two entries are the folder and the plain file made above; a leftover from a failed save
  // would raise the count.
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 2u);
  TMemIniFile good(dir.file("good.ini"));
  good.WriteString("A", "k", "1");
  ASSERT_TRUE(good.UpdateFile());
  EXPECT_TRUE(good.UpdateFailure().empty());
}

// A load cut off by a failing read must not be saved over the file: the keys
// past the failure would be lost.
TEST(IniFiles, UpdateFileKeepsAFileWhoseReadFailed) {
  TempDir dir;
  const std::string f = dir.file("tables.ini");
  const std::string text = "[A]\r\nfirst=1\r\nsecond=2\r\n[B]\r\nthird=3\r\n";
  writeAll(f, text);
  for (bool viaTIniFile : {false, true}) {
    SCOPED_TRACE(viaTIniFile);
    std::unique_ptr<TMemIniFile> ini;
    {
      // Twelve bytes cover "[A]", its line end and "first=1", so the load ends before "second" and
      // section B. Reads work again once this scope closes, which leaves the remembered load
      // failure as the reason to refuse the save.
      qdektest::FailingReads failing(12);
      ini = viaTIniFile ? std::make_unique<TIniFile>(f) : std::make_unique<TMemIniFile>(f);
    }
    EXPECT_TRUE(ini->LoadFailed());
    ini->WriteString("A", "first", "9");
    // TIniFile has already tried to save inside WriteString, so its refusal shows in LastWriteOk;
    // the other class has to be asked to save.
    if (viaTIniFile) {
      EXPECT_FALSE(static_cast<TIniFile&>(*ini).LastWriteOk());
    } else {
      EXPECT_FALSE(ini->UpdateFile());
    }
    EXPECT_EQ(ini->UpdateFailure(), std::string("it could not be read: ") + std::strerror(EIO));
    EXPECT_EQ(UpdateFailureText(*ini),
              "File '" + f + "' cannot be written: it could not be read: " + std::strerror(EIO) + ".");
    EXPECT_EQ(readAll(f), text);
  }
  // Read whole again, it saves.
  TMemIniFile again(f);
  EXPECT_FALSE(again.LoadFailed());
  again.WriteString("A", "first", "9");
  ASSERT_TRUE(again.UpdateFile());
  EXPECT_EQ(TMemIniFile(f).ReadString("B", "third", ""), "3");
}
