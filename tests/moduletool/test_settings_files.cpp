/*
 * Checks what the tool keeps on disk: its folders and shipped table, the configuration, the page
 * values, the identifier lists and the defaults file. Each test works in its own TempDir. Values
 * travel from TModuleConfig or a vector of TPageControl into a TMemIniFile, reach the disk with
 * UpdateFile, and are read back through a second TMemIniFile. Some tests also compare the raw
 * bytes or let Python parse the file, so that the format itself is held and not just the round
 * trip.
 */
#include <gtest/gtest.h>

#include "FailingReads.h"
#include "TestSupport.h"
#include "moduletool/TFolders.h"
#include "moduletool/TModuleSettings.h"
#include "platform/Files.h"
#include "platform/IniFiles.h"
#include "platform/ProgramPlaces.h"

using namespace qdek::moduletool;
using qdektest::TempDir;

namespace {

// A page with each control kind the tests need. The last control is invisible, which keeps it out
// of both writing and reading; its number sits in Value, while the others use Text, Checked or
// ItemIndex.
std::vector<TPageControl> analogPage() {
  std::vector<TPageControl> page(5);
  page[0] = {"ecbADC_Rate03", TControlKind::Combo, true, 0, "100 ms", false, -1, 0, {}};
  page[1] = {"ecbADC_ID03", TControlKind::Combo, true, 0, "0x181", false, -1, 0, {"0x181", "0x200"}};
  page[2] = {"echbLoadData", TControlKind::CheckBox, true, 0, "", true, -1, 0, {}};
  page[3] = {"ergSleepMode", TControlKind::RadioGroup, true, 0, "", false, 1, 0, {"No sleep", "After time"}};
  page[4] = {"ae_SwitchDelay", TControlKind::Edit, false, 0, "", false, -1, 2048, {}};
  return page;
}

}  // namespace

TEST(SettingsFiles, FirstStartMakesTheFolders) {
  TempDir dir;
  const std::string exe = dir.file("prog");
  ForceDirectories(exe + "/etc");
  qdektest::writeAll(exe + "/etc/V-uA.yct", "[V-uA]\r\n");
  TFolders f = MakeFolders(exe);
  EXPECT_EQ(f.Ini, exe + "/ini/");
  // The common folder lies beside the program folder, not in it: for dir/prog it is dir/Common
  // Files.
  EXPECT_EQ(f.Common, dir.path().string() + "/Common Files/Q-Dek Cal/");
  for (const auto& folder : {f.Ini, f.Log, f.Etc, f.Firmware, f.ConvTables, f.Log + "Calibration"})
    EXPECT_TRUE(DirectoryExists(folder)) << folder;
  EXPECT_TRUE(FileExists(f.ConvTables + "V-uA.yct"));
  // Never overwritten.
  qdektest::writeAll(f.ConvTables + "V-uA.yct", "mine");
  // A second start finds the user's own table in place and must leave it alone.
  MakeFolders(exe);
  EXPECT_EQ(qdektest::readAll(f.ConvTables + "V-uA.yct"), "mine");
}

// A copy of the shipped table cut short by a failed read or write never takes
// its name, is said, and is made whole at the next start.
TEST(SettingsFiles, AFailedCopyOfTheShippedTableIsNotKept) {
  TempDir dir;
  const std::string exe = dir.file("prog");
  ForceDirectories(exe + "/etc");
  // The table is 33 bytes long, so a write limit of 8 stops the copy partway.
  const std::string table = "[V-uA]\r\nPoints=2\r\n0=0;0\r\n1=10;4\r\n";
  qdektest::writeAll(exe + "/etc/V-uA.yct", table);
  for (const char* failing : {"read", "write"}) {
    SCOPED_TRACE(failing);
    TFolders f;
    if (failing == std::string("read")) {
      qdektest::FailingReads reads(8);
      f = MakeFolders(exe);
    } else {
      SetWriteSpaceLimit(8);
      f = MakeFolders(exe);
      // The limit is set by a free function and outlives this block unless it is lifted; the start
      // after the loop needs to write the whole table.
      SetWriteSpaceLimit(-1);
    }
    // No file may remain under the final name, as MakeFolders does not replace an existing table:
    // a cut one would stay for good. It also lets the second round attempt the copy again.
    EXPECT_FALSE(FileExists(f.ConvTables + "V-uA.yct"));
    EXPECT_EQ(f.CopyFailure, "File '" + f.ConvTables + "V-uA.yct' cannot be written.");
  }
  const TFolders f = MakeFolders(exe);
  // CopyFailure is empty after a start whose copy succeeded.
  EXPECT_EQ(f.CopyFailure, "");
  EXPECT_EQ(qdektest::readAll(f.ConvTables + "V-uA.yct"), table);
}

// Installed, the shipped etc/ (the manual, pictures, tables) is read where it
// was installed; the settings and every folder the tool writes in are the
// user's, and the shipped table is copied to the user's tables.
TEST(SettingsFiles, UsersFoldersOfAnInstalledProgram) {
  TempDir dir;
  const std::string root = dir.path().string() + "/";
  TProgramPlaces places;
  places.Program = root + "prefix/bin/";
  places.Shipped = root + "prefix/share/QDekCal/";
  places.Data = root + "data/QDekCal/";
  places.Settings = root + "config/QDekCal/";
  places.Beside = false;
  ForceDirectories(places.Shipped + "etc");
  qdektest::writeAll(places.Shipped + "etc/V-uA.yct", "[V-uA]\r\n");
  const TFolders f = MakeFolders(places);
  EXPECT_EQ(f.Ini, places.Settings);
  EXPECT_EQ(f.Etc, places.Shipped + "etc/");
  EXPECT_EQ(f.Log, places.Data + "log/");
  EXPECT_EQ(f.Firmware, places.Data + "firmware/");
  EXPECT_EQ(f.ConvTables, places.Data + "ConvTables/");
  // Etc is not in this list because it belongs to the shipped files and was made by the test
  // itself.
  for (const auto& folder : {f.Ini, f.Log + "Calibration", f.Firmware, f.ConvTables})
    EXPECT_TRUE(DirectoryExists(folder)) << folder;
  EXPECT_EQ(qdektest::readAll(f.ConvTables + "V-uA.yct"), "[V-uA]\r\n");
  // With the program in prefix/bin, a common folder placed beside it would be prefix/Common Files.
  EXPECT_FALSE(DirectoryExists(root + "prefix/Common Files")) << "nothing is made beside the install";
}

TEST(SettingsFiles, ConfigDefaultsAndReadOnlyKeys) {
  TempDir dir;
  qdektest::writeAll(dir.file("config.ini"),
                     "[GENERAL]\r\nPAGE_IDX=3\r\n[DEVICE]\r\nSWITCH_DELAY=4096\r\n[MEASUREMENT]\r\n"
                     "CONV_TABLE_CHNL_4=x\r\nCHANNEL_IDX=7\r\n");
  TMemIniFile ini(dir.file("config.ini"));
  TModuleConfig c;
  c.Read(ini, "/fw/", "/log/", 8);
  // The stored PAGE_IDX of 3 is not taken over.
  EXPECT_EQ(c.PageIndex, 0);
  // The delay in use stays at 2048 whatever the file says; the file's 4096 is kept apart in
  // StoredSwitchDelay.
  EXPECT_EQ(c.SwitchDelay, 2048);
  EXPECT_EQ(c.StoredSwitchDelay, 4096);
  EXPECT_EQ(c.Format, "Intel");
  EXPECT_EQ(c.AdcUnits, "mVolts");
  EXPECT_EQ(c.HwVersion, "4.2");
  EXPECT_EQ(c.HexFileDir, "/fw/");
  EXPECT_EQ(c.BitRate, "500 kBit");
  EXPECT_EQ(c.MeasurementChannel, 7);
  EXPECT_DOUBLE_EQ(c.ToleranceTcLow, 0.5);
  // Read also changes the ini object: it removes this key from the MEASUREMENT section.
  EXPECT_FALSE(ini.ValueExists("MEASUREMENT", "CONV_TABLE_CHNL_4"));
}

TEST(SettingsFiles, ConfigAndPagesRoundTripAndParseWithConfigparser) {
  TempDir dir;
  const std::string file = dir.file("config.ini");
  TModuleConfig c;
  c.HexFileDir = "/fw/";
  c.ToleranceAdcMed = 22.5;
  c.GotoNextChannel = true;
  auto page = analogPage();
  {
    TMemIniFile ini(file);
    // The 2 is the page index, which Python prints first below.
    c.Write(ini, 2);
    WritePageValues(ini, "ANALOG_CHANNELS", true, page);
    ASSERT_TRUE(ini.UpdateFile());
  }
  // With strict=True configparser raises an error on a repeated section or key, so a file that
  // names one twice fails here. The raw parser leaves percent signs alone.
  auto r = qdektest::run(
      "/usr/bin/python3 -c \"import configparser\n"
      "c=configparser.RawConfigParser(strict=True)\n"
      "c.read('" +
      file +
      "')\n"
      "print(c['GENERAL']['PAGE_IDX'], c['CALIBRATION']['TOLERANCE_ADC_MED'],"
      " c['CALIBRATION']['GOTO_NEXT_CHANNEL'], c['ANALOG_CHANNELS']['ADC_RATE03'],"
      " c['ANALOG_CHANNELS']['LOADDATA'], c['ANALOG_CHANNELS']['SLEEPMODE'],"
      " 'SWITCHDELAY' in c['ANALOG_CHANNELS'])\"");
  ASSERT_EQ(r.code, 0);
  // The closing False shows that the invisible ae_SwitchDelay was not written.
  EXPECT_EQ(r.out, "2 22.5 1 100 ms 1 1 False\n");

  TMemIniFile ini(file);
  TModuleConfig back;
  // The folder defaults are empty here, so "/fw/" can come from nowhere but the file.
  back.Read(ini, "", "", 8);
  EXPECT_EQ(back.HexFileDir, "/fw/");
  EXPECT_DOUBLE_EQ(back.ToleranceAdcMed, 22.5);
  EXPECT_TRUE(back.GotoNextChannel);
  auto fresh = analogPage();
  // The controls are set to other values first; otherwise the checks would pass even if nothing
  // were read.
  fresh[0].Text = "";
  fresh[2].Checked = false;
  fresh[3].ItemIndex = 0;
  ReadPageValues(ini, "ANALOG_CHANNELS", fresh);
  EXPECT_EQ(fresh[0].Text, "100 ms");
  EXPECT_TRUE(fresh[2].Checked);
  EXPECT_EQ(fresh[3].ItemIndex, 1);
  EXPECT_EQ(fresh[4].Value, 2048);  // invisible controls are not read
}

TEST(SettingsFiles, ControlKeysIdListsAndNamedValues) {
  // The key is the control name in capitals without its type prefix, which may be ecb, echb, erg
  // or ae_.
  EXPECT_EQ(ControlKey("ecbADC_Rate03"), "ADC_RATE03");
  EXPECT_EQ(ControlKey("echbLoadData"), "LOADDATA");
  EXPECT_EQ(ControlKey("ergSleepMode"), "SLEEPMODE");
  EXPECT_EQ(ControlKey("ae_SwitchDelay"), "SWITCHDELAY");

  TempDir dir;
  auto page = analogPage();
  {
    TMemIniFile ini(dir.file("idlists.ini"));
    SaveIdLists(ini, page);
    ASSERT_TRUE(ini.UpdateFile());
  }
  // Sections carry the full control name, prefix included, unlike ControlKey. The rate combo with
  // its empty list and the radio group with its two items get no section.
  EXPECT_EQ(qdektest::readAll(dir.file("idlists.ini")), "[ECBADC_ID03]\r\nCOUNT=2\r\n0=0x181\r\n1=0x200\r\n\r\n");
  TMemIniFile ini(dir.file("idlists.ini"));
  page[1].Items.clear();
  // The file has no section for this name, so loading must leave the list empty and the text
  // untouched.
  page[1].Name = "ecbADC_ID47";
  page[1].Text = "0x300";
  LoadIdLists(ini, page);
  EXPECT_TRUE(page[1].Items.empty());
  EXPECT_EQ(page[1].Text, "0x300");

  page = analogPage();
  // A rate of 10000 ms is shown as "Not Use" and not as a time.
  SetComboFromValue(page, "ADC_Rate03", 10000, "");
  EXPECT_EQ(page[0].Text, "Not Use");
  SetComboFromValue(page, "ADC_Rate03", 50, "");
  EXPECT_EQ(page[0].Text, "50 ms");
  SetComboFromValue(page, "ADC_ID03", 0x181, "");
  EXPECT_EQ(page[1].Text, "0x181");
  // Identifiers are shown with at least two hex digits, so 5 becomes 0x05.
  SetComboFromValue(page, "ADC_ID03", 5, "");
  EXPECT_EQ(page[1].Text, "0x05");

  TChangedControls changed;
  changed.MarkChanged("ecbADC_ID03");
  // Marking the same control twice keeps one name.
  changed.MarkChanged("ecbADC_ID03");
  EXPECT_EQ(changed.Names().size(), 1u);
  EXPECT_TRUE(changed.IsChanged("ecbADC_ID03"));
}

TEST(SettingsFiles, DefaultsFileIsRewrittenEachStart) {
  TempDir dir;
  qdektest::writeAll(dir.file("default.ini"), "[OLD]\r\nX=1\r\n");
  ASSERT_TRUE(WriteDefaults(dir.path().string(), analogPage(), {}));
  TMemIniFile ini(dir.file("default.ini"));
  // WriteDefaults starts from an empty file, so sections of an earlier one do not survive.
  EXPECT_FALSE(ini.SectionExists("OLD"));
  EXPECT_EQ(ini.ReadString("DEFAULT", "ADC_ID03", ""), "0x181");
}

TEST(SettingsFiles, ComboNumbersReadAsHex) {
  EXPECT_EQ(ComboNumber("0x181"), 0x181);
  EXPECT_EQ(ComboNumber("$1F"), 0x1F);
  EXPECT_EQ(ComboNumber("none"), 0xE);  // the hex digit in "none"
  // Without a single hex digit there is no number, which is told apart from 0.
  EXPECT_EQ(ComboNumber("xyz"), std::nullopt);
}
