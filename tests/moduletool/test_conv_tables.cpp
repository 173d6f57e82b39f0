/*
 * Checks how a channel's input in millivolts becomes a value in the user's units, through a table
 * of points or a polynomial, and how both survive on disk. Tables are stored by name and assigned
 * to a channel of a node; formulas are stored for the channel directly. Saving writes one .yct
 * file for a table, the assignments to ConvTables.ini and the formulas to FormulaData.ini, and
 * loading joins them again by name. The folder has to be set before files are loaded or saved.
 * Several tests write the files by hand to fix how unusual names, key orders and numbers are read.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "moduletool/TConvTableManager.h"
#include "platform/Files.h"
#include "platform/FixedFormats.h"
#include "platform/IniFiles.h"

using namespace qdek::moduletool;
using qdektest::TempDir;

namespace {

// Keeps the points in the order given, without sorting, so callers list them by rising X.
TConvTableData table(const std::string& name, std::vector<std::pair<double, double>> points) {
  TConvTableData t;
  t.Name = name;
  t.XUnits = "mV";
  t.YUnits = "bar";
  for (auto [x, y] : points) t.Points.push_back({x, y});
  // Count is a field of its own and has to be kept equal to the number of points.
  t.Count = static_cast<int32_t>(t.Points.size());
  return t;
}

TFormulaData formula(std::vector<double> a, bool use = true, const std::string& units = "kPa") {
  TFormulaData f;
  f.Use = use;
  // The index is the power of X: {5, -0.5, 1} means 5 - 0.5*X + X^2.
  f.Coefficients = a;
  f.Count = static_cast<int32_t>(a.size());
  f.UnitsY = units;
  return f;
}

// Reads every section and key of an INI file with Python's configparser and
// prints "section|key=value" lines; exit code 0 only when it parsed.
qdektest::RunResult configparserDump(const std::string& file) {
  // The strict parser fails on a section or key that occurs twice, which turns a duplicate into a
  // nonzero exit code. Setting optionxform to str keeps the case of the keys; by default they
  // would be lowered and a search for InputValue2 would find nothing.
  return qdektest::run(
      "/usr/bin/python3 -c \"import configparser\n"
      "c=configparser.RawConfigParser(strict=True)\n"
      "c.optionxform=str\n"
      "c.read('" +
      file +
      "', encoding='utf-8')\n"
      "for s in c.sections():\n"
      "  for k,v in c.items(s): print(s+'|'+k+'='+v)\"");
}

// Points `m` at the tables in `dir` and loads them.
void LoadFrom(TConvTableManager& m, const TempDir& dir) {
  TFolders folders;
  folders.ConvTables = dir.path().string() + "/";
  m.SetFolders(folders);
  m.LoadFromFiles(false);
}

}  // namespace

TEST(ConvTables, TableConversionInterpolatesAndHolds) {
  TConvTableManager m;
  // Index -1 appends, so T becomes table 0 and One table 1.
  m.StoreTable(table("T", {{0, 10}, {1000, 20}, {3000, 60}}), -1);
  m.StoreTable(table("One", {{500, 7}}), -1);
  m.AssignTable("T", 0, 0);
  m.AssignTable("One", 1, 0);
  m.DisplayMode = true;
  m.CurrentChannel = 0;
  // State 1 means interpolated and 2 means held at an end. At 2000 the result is 20 + (60 - 20) *
  // 1000 / 2000 = 40. The first point still counts as inside, but the last one does not, although
  // its output is exact. A table with a single point has no inside and gives 7 for both extremes.
  struct Case {
    int channel;
    double x, y;
    uint8_t state;
  } cases[] = {{0, -5, 10, 2},   {0, 0, 10, 1},    {0, 500, 15, 1}, {0, 1000, 20, 1}, {0, 2000, 40, 1},
               {0, 3000, 60, 2}, {0, 9999, 60, 2}, {1, -1e6, 7, 2}, {1, 1e6, 7, 2}};
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(m.ConvertValue(c.channel, c.x), c.y) << c.channel << " " << c.x;
    EXPECT_EQ(m.ConversionState, c.state) << c.channel << " " << c.x;
  }
  m.ConvertValue(0, 3000);
  EXPECT_FALSE(m.InRange);
  m.ConvertValue(0, 10);
  EXPECT_TRUE(m.InRange);

  // Volts: X stays in millivolts in the table.
  m.SetAdcUnits(1000);
  // 2.0 V is taken as 2000 mV before the lookup, hence the same 40 as above.
  EXPECT_DOUBLE_EQ(m.ConvertValue(0, 2.0), 40);
  EXPECT_EQ(m.GetTable(0).XUnits, "V");
}

TEST(ConvTables, TableWinsOverFormulaAndFormulasEvaluate) {
  TConvTableManager m;
  m.StoreTable(table("T", {{0, 1}, {10, 2}}), -1);
  m.StoreFormula(formula({5, -0.5, 1}), 2, 0);
  m.AssignTable("T", 2, 0);
  // Halfway between the outputs 1 and 2. The formula would have given 25 - 2.5 + 5 = 27.5, so the
  // table was used.
  EXPECT_DOUBLE_EQ(m.ConvertValue(2, 5), 1.5);
  // An empty name removes the assignment, and the stored formula takes over: 1 - 0.5 + 5 = 5.5.
  m.AssignTable("", 2, 0);
  EXPECT_DOUBLE_EQ(m.ConvertValue(2, 1), 5.5);
  // Highest power first; a factor of 1 is not written, and terms with a zero coefficient are left
  // out, as the X2 term two checks below.
  EXPECT_EQ(m.GetChannelFormulaText(2), "X2-0.5*X+5");
  EXPECT_EQ(TConvTableManager::FormulaToText(formula({0, -1})), "-X");
  EXPECT_EQ(TConvTableManager::FormulaToText(formula({-2, 1, 0, 0.25})), "0.25*X3+X-2");
  // Channel 3 has neither table nor formula, so the input passes through unchanged.
  EXPECT_DOUBLE_EQ(m.ConvertValue(3, 42), 42);
  EXPECT_EQ(m.GetChannelUnits(2), "kPa");
  EXPECT_EQ(m.InputUnits, "mV");
  EXPECT_EQ(m.GetChannelUnits(12),
            "\xC2\xB0"
            "C");
  m.SetChannelFrame(9, 0x300, 11);
  EXPECT_EQ(m.GetChannelUnits(9), "rpm");
  EXPECT_EQ(m.FindChannelByFrame(0x300), 9);
  EXPECT_DOUBLE_EQ(TConvTableManager::FunctionFactor(4), 0.01);
}

// A table's input in hundredths, as a DBC file carries it: rounded to the
// nearest, the 32-bit values as they are, larger ones with all their 64
// bits; what no 64-bit integer holds is refused, never cast.
TEST(ConvTables, HundredthsOfAnInputKeepTheirBitsOrAreRefused) {
  const struct {
    double value;
    // The limit is that of a signed 64-bit integer, about 9.22e18 hundredths: 9.2e16 * 100 still
    // fits and 9.3e16 * 100 does not.
    bool fits;
    int64_t centi;
  } cases[] = {
      {1.005, true, 100},  // ties to even on the binary value
      {1234.56, true, 123456},
      {-21474836.48, true, -2147483648},
      {30000000, true, 3000000000},
      {-30000000, true, -3000000000},
      {9.2e16, true, 9200000000000000000},
      {9.3e16, false, 0},
      {1e300, false, 0},
      {-HUGE_VAL, false, 0},
      {NAN, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    int64_t centi = 0;
    EXPECT_EQ(TConvTableManager::ValueToCenti(c.value, centi), c.fits);
    // After a refusal only the return value counts; the output is not examined.
    if (!c.fits) continue;
    EXPECT_EQ(centi, c.centi);
    EXPECT_DOUBLE_EQ(TConvTableManager::CentiToValue(centi), std::nearbyint(c.value * 100) / 100);
  }
}

TEST(ConvTables, NewTablesTakeTheFirstFreeName) {
  TConvTableManager m;
  m.StoreTable(table("Conv Table 1", {}), -1);
  m.StoreTable(table("Conv Table 3", {}), -1);
  EXPECT_EQ(m.AddTable(), "Conv Table 2");
  // An index, not the number in the name: the new table is appended as the third although it fills
  // the gap at 2.
  EXPECT_EQ(m.SelectedTable, 2);
  TConvTablePoint p{5, 1};
  m.AddPoint(p, -1);
  TConvTablePoint q{5, 2};
  m.AddPoint(q, -1);
  // The infinite Y marks a point that is only half filled in; it is not added, so the count stays
  // at 2.
  TConvTablePoint half{1, -INFINITY};
  m.AddPoint(half, -1);
  EXPECT_EQ(m.GetTable(2).Count, 2);
  EXPECT_EQ(m.GetTable(2).Points[0].Y, 2);  // same X goes before
  // AddPoint changes the caller's variable: once the point is added its X is infinite, so the
  // input can no longer be read from there.
  EXPECT_TRUE(std::isinf(p.X));
}

TEST(ConvTables, FilesRoundTripAndParseWithConfigparser) {
  TempDir dir;
  TFolders folders;
  folders.ConvTables = dir.path().string() + "/";
  TConvTableManager m;
  m.SetFolders(folders);
  m.SetNodeCount(2);
  m.StoreTable(table("Pressure", {{0, 0.5}, {4500.25, 10}}), -1);
  m.AssignTable("Pressure", 4, 1);
  m.StoreFormula(formula({1.5, 0.001}), 11, 0);
  ASSERT_TRUE(m.SaveToFiles(true));

  auto yct = configparserDump(dir.file("Pressure.yct"));
  ASSERT_EQ(yct.code, 0);
  // Point keys count from 1, so InputValue2 belongs to Points[1]. Coefficient keys count from 0,
  // like the powers of X.
  EXPECT_NE(yct.out.find("Pressure_CONVTABLEVALUES|InputValue2=4500.25"), std::string::npos) << yct.out;
  auto formulas = configparserDump(dir.file("FormulaData.ini"));
  ASSERT_EQ(formulas.code, 0);
  EXPECT_NE(formulas.out.find("NODE_0_CHANNEL_11|A1=0.001"), std::string::npos) << formulas.out;
  ASSERT_EQ(configparserDump(dir.file("ConvTables.ini")).code, 0);

  TConvTableManager back;
  back.SetFolders(folders);
  back.SetNodeCount(2);
  back.LoadFromFiles(false);
  ASSERT_EQ(back.GetTableCount(), 1);
  EXPECT_EQ(back.GetTable(0).Points[1].X, 4500.25);
  EXPECT_EQ(back.GetTable(0).YUnits, "bar");
  // The node comes first here and in GetFormula, while AssignTable and StoreFormula take the
  // channel before the node.
  EXPECT_EQ(back.GetChannelTableName(1, 4), "Pressure");
  auto f = back.GetFormula(0, 11, false);
  EXPECT_TRUE(f.Present);
  EXPECT_TRUE(f.Use);
  // Compared exactly, so the text in the file must carry enough digits to give back the same
  // double for 0.001.
  EXPECT_EQ(f.Coefficients, (std::vector<double>{1.5, 0.001}));
}

// A table file's extension may be written in any case: its table reads its
// points and keeps its channel from that file, and saving writes the same
// file again, not a second one beside it.
TEST(ConvTables, TableFilesOfAnyExtensionCaseKeepTheirPointsAndChannels) {
  TempDir dir;
  // In alphabetical order, so that k can serve as file number, table index and channel alike.
  const std::vector<std::string> files{"Flow.Yct", "Pressure.YCT", "Temp.yct"};
  std::string assignments = "[CONV_TABLE_NAMES]\r\n";
  for (size_t k = 0; k < files.size(); ++k) {
    const std::string name = files[k].substr(0, files[k].size() - 4);
    qdektest::writeAll(dir.file(files[k]), "[" + name + "]\r\nYUnits=bar\r\n[" + name +
                                               "_CONVTABLEVALUES]\r\nInputValue1=0\r\nOutputValue1=1\r\n"
                                               "InputValue2=100\r\nOutputValue2=2\r\n");
    assignments += "NODE_0_CONV_TABLE_" + std::to_string(k) + "=" + name + "\r\n";
  }
  qdektest::writeAll(dir.file("ConvTables.ini"), assignments);
  for (bool deleteAllFirst : {true, false}) {
    SCOPED_TRACE(deleteAllFirst);
    // The second pass loads what the first one saved. The folder is also shared by both delete
    // modes, so a table or assignment lost in any save shows up in the next load.
    for (int pass = 0; pass < 2; ++pass) {
      TConvTableManager m;
      LoadFrom(m, dir);
      ASSERT_EQ(m.GetTableCount(), 3);
      for (int k = 0; k < 3; ++k) {
        const std::string name = files[static_cast<size_t>(k)].substr(0, files[static_cast<size_t>(k)].size() - 4);
        EXPECT_EQ(m.GetTable(k).Name, name);
        EXPECT_EQ(m.GetTable(k).Count, 2) << name;
        EXPECT_EQ(m.GetChannelTableName(0, k), name);
      }
      ASSERT_TRUE(m.SaveToFiles(deleteAllFirst));
      std::vector<std::string> listed;
      ListFolder(dir.path().string() + "/", listed);
      std::vector<std::string> tables;
      // The filter ignores case on purpose: a Flow.yct written beside Flow.Yct would appear as a
      // fourth name and fail the comparison.
      for (const auto& n : listed)
        if (n.size() > 4 && SameText(n.substr(n.size() - 4), ".yct")) tables.push_back(n);
      // A folder listing has no fixed order.
      std::sort(tables.begin(), tables.end());
      EXPECT_EQ(tables, (std::vector<std::string>{"Flow.Yct", "Pressure.YCT", "Temp.yct"}));
    }
  }
}

TEST(ConvTables, PointsPairUpInAnyKeyOrder) {
  TempDir dir;
  qdektest::writeAll(dir.file("Odd.yct"),
                     "[Odd]\r\nYUnits=l\r\n[Odd_CONVTABLEVALUES]\r\nOutputValue2=8\r\nInputValue2=200\r\n"
                     "InputValue1=100\r\nOutputValue1=4\r\nJunk=1\r\n");
  qdektest::writeAll(dir.file("FormulaData.ini"),
                     "[NODE_3_CHANNEL_2]\r\nUse=1\r\nCount=1\r\nA0=7\r\n"
                     "[NODE_1_CHANNEL_40]\r\nCount=1\r\nA0=1\r\n[GENERAL]\r\nX=1\r\n"
                     "[NODE_5_CHANNEL_19]\r\nUse=1\r\nCount=1\r\nA0=2\r\n");
  TConvTableManager m;
  LoadFrom(m, dir);
  ASSERT_EQ(m.GetTableCount(), 1);
  auto t = m.GetTable(0);
  ASSERT_EQ(t.Count, 2);
  EXPECT_EQ(t.Points[0].X, 100);
  EXPECT_EQ(t.Points[0].Y, 4);
  EXPECT_EQ(t.Points[1].Y, 8);
  // The file names no X unit, so this is the default.
  EXPECT_EQ(t.XUnits, "mV");
  // A section of a channel beyond the formulas still counts its node in.
  EXPECT_EQ(m.NodeCount, 6);
  EXPECT_TRUE(m.GetFormula(3, 2, false).Present);
  // The formula for channel 19 is one past the last valid channel, 18. Looking at each valid
  // channel shows that it was not stored under another one.
  for (int channel = 0; channel < 19; ++channel) EXPECT_FALSE(m.GetFormula(5, channel, false).Present) << channel;
}

// A point's value comes from the key its number names: a key spelt another
// way ("InputValue01") reads the value of the named one, and a value that is
// no plain decimal text reads as before ("+7", "2.5e1", far below the
// smallest number: 0).
TEST(ConvTables, PointsReadTheKeysTheirNumbersName) {
  TempDir dir;
  qdektest::writeAll(dir.file("T.yct"),
                     "[T]\r\n[T_CONVTABLEVALUES]\r\nInputValue1=100\r\nOutputValue1=+7\r\nInputValue01=5\r\n"
                     "OutputValue01=1e-400\r\nInputValue2=2.5e1\r\nOutputValue2=1e-400\r\n");
  TConvTableManager m;
  LoadFrom(m, dir);
  ASSERT_EQ(m.GetTableCount(), 1);
  const auto t = m.GetTable(0);
  // Both spellings of number 1 give a point, and number 2 gives the third. Sorted by X, number 2
  // comes first with 2.5e1 = 25.
  ASSERT_EQ(t.Count, 3);
  EXPECT_EQ(t.Points[0].X, 25);
  EXPECT_EQ(t.Points[0].Y, 0);
  // InputValue01 is looked up again as InputValue1, so the point 100, 7 appears twice and the 5 is
  // never used.
  for (size_t i : {1, 2}) {
    EXPECT_EQ(t.Points[i].X, 100);
    EXPECT_EQ(t.Points[i].Y, 7);
  }
}

TEST(ConvTables, NamesFromOutsideNeverLeaveTheFolder) {
  TempDir dir;
  ForceDirectories(dir.file("tables"));
  // The file exists one level above the table folder, so following the first assignment would find
  // a real table.
  qdektest::writeAll(dir.file("secret.yct"), "[secret]\r\n");
  qdektest::writeAll(dir.file("tables/ConvTables.ini"),
                     "[CONV_TABLE_NAMES]\r\nNODE_0_CONV_TABLE_0=../secret\r\nNODE_0_CONV_TABLE_1=/tmp/x\r\n");
  TFolders folders;
  folders.ConvTables = dir.file("tables") + "/";
  TConvTableManager m;
  m.SetFolders(folders);
  m.LoadFromFiles(true);
  EXPECT_EQ(m.GetChannelTableName(0, 0), "");
  EXPECT_EQ(m.GetChannelTableName(0, 1), "");

  // A table named like a path is never written.
  m.StoreTable(table("../escape", {{0, 1}}), -1);
  m.StoreTable(table("fine", {{0, 1}}), -1);
  // The refused name makes the whole save report failure, but it does not stop it: the table
  // stored after it is still written.
  EXPECT_FALSE(m.SaveToFiles(true));
  EXPECT_FALSE(FileExists(dir.file("escape.yct")));
  EXPECT_TRUE(FileExists(dir.file("tables/fine.yct")));
  // Refused are the empty name, the two dot names, both kinds of slash, a colon and a control
  // character; spaces are allowed.
  for (const char* bad : {"", ".", "..", "a/b", "a\\b", "c:x", "tab\there"}) EXPECT_FALSE(IsPlainFileName(bad)) << bad;
  EXPECT_TRUE(IsPlainFileName("Conv Table 1"));
}

TEST(ConvTables, CopyTakesAssignmentsTablesAndFormulas) {
  TConvTableManager a, b;
  a.SetNodeCount(3);
  a.StoreTable(table("T", {{0, 1}}), -1);
  a.AssignTable("T", 5, 2);
  a.StoreFormula(formula({1, 2}), 7, 1);
  CopyConvTables(a, b);
  EXPECT_EQ(b.NodeCount, 3);
  // T was assigned on node 2, so this also needs the copied node count.
  EXPECT_EQ(b.GetChannelTableName(2, 5), "T");
  EXPECT_EQ(b.GetFormula(1, 7, false).Coefficients, (std::vector<double>{1, 2}));
  EXPECT_FALSE(b.Updating);
}

TEST(ConvTables, PointsOfAFileAreSortedOnceAsAddingThemWould) {
  // Out of order, with two equal inputs: the later one of equal inputs comes
  // first, as AddPoint places it; the step then holds the earlier one's output.
  TempDir dir;
  qdektest::writeAll(dir.file("Step.yct"),
                     "[Step_CONVTABLEVALUES]\r\nInputValue1=300\r\nOutputValue1=30\r\nInputValue2=100\r\n"
                     "OutputValue2=10\r\nInputValue3=200\r\nOutputValue3=20\r\nInputValue4=200\r\nOutputValue4=25\r\n");
  TConvTableManager loaded;
  LoadFrom(loaded, dir);
  TConvTableManager added;
  added.AddTable();
  // The same pairs in the same order as the numbered keys of the file, because the order decides
  // between equal inputs.
  for (auto [x, y] : std::vector<std::pair<double, double>>{{300, 30}, {100, 10}, {200, 20}, {200, 25}}) {
    TConvTablePoint p{x, y};
    added.AddPoint(p, 0);
  }
  ASSERT_EQ(loaded.GetTableCount(), 1);
  const auto a = loaded.GetTable(0), b = added.GetTable(0);
  ASSERT_EQ(a.Count, 4);
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(a.Points[i].X, b.Points[i].X) << i;
    EXPECT_EQ(a.Points[i].Y, b.Points[i].Y) << i;
  }
  // Both ways give 100, 200, 200, 300 with outputs 10, 25, 20, 30. The loop above only compares
  // the two tables with each other; this line fixes which of the equal inputs leads.
  EXPECT_EQ(a.Points[1].Y, 25);
}
