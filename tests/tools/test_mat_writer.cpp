// MAT level-5 writers: variable names, the three layouts as scipy and Octave
// read them, the bytes that the import relies on, refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <sstream>

#include "FailingReads.h"
#include "NxCapture.h"
#include "SpooledItems.h"
#include "TestSupport.h"
#include "formats/TyddSignalSet.h"
#include "foundation/CUnitNXFileManipulator.h"
#include "foundation/CUnitNXUtils.h"
#include "platform/DateTime.h"
#include "platform/Files.h"
#include "tools/MatFileWriter.h"

namespace {

using qdektest::SpooledItem;

// path -> the rest of the line of mat_describe.py.
std::map<std::string, std::string> LoadWithScipy(const std::string& file) {
  // The path stands between single quotes, so blanks and brackets in a file name survive the
  // shell. Error output joins the normal output, which puts a Python traceback into the failure
  // text.
  const auto r = qdektest::run("/usr/bin/python3 " + std::string(QDEK_SOURCE_DIR) + "/tests/tools/mat_describe.py '" +
                               file + "' 2>&1");
  EXPECT_EQ(r.code, 0) << r.out;
  std::map<std::string, std::string> lines;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);) {
    // The split is at the first blank, so the path part must hold none while the description may.
    // A line without a blank becomes a key with an empty text.
    const size_t blank = line.find(' ');
    lines[line.substr(0, blank)] = blank == std::string::npos ? "" : line.substr(blank + 1);
  }
  return lines;
}

bool HaveOctave() { return qdektest::run("command -v octave-cli >/dev/null 2>&1").code == 0; }

// The script stands between double quotes on the command line, so its own strings must use single
// quotes.
std::string RunOctave(const std::string& script) {
  const auto r = qdektest::run("octave-cli --no-history --quiet --eval \"" + script + "\" 2>&1");
  EXPECT_EQ(r.code, 0) << r.out;
  return r.out;
}

// Copying the bytes lets the offset be unaligned. The number is read in the host's byte order, and
// the caller must keep at + 4 within the string.
uint32_t U32At(const std::string& bytes, size_t at) {
  uint32_t v = 0;
  std::memcpy(&v, bytes.data() + at, 4);
  return v;
}

// The last flag marks an item with two values a time, stored in pairs: the position's two times
// take 48.1, 11.5 and then 48.2, 11.6.
const std::vector<SpooledItem> kItems = {
    {"2nd speed (km/h)", "km/h", {0.0, 0.5, 1.0}, {10, 20.5, 30}},
    {"GPS position", "", {0.0, 1.0}, {48.1, 11.5, 48.2, 11.6}, true},
    {"Temp, oil", "degC", {0.25}, {90.5}},
};

// The temporary folder is a setting of the shared nxUtils, so each test points it at its own
// folder and puts the old one back. Members are destroyed in reverse order, so dir outlives set,
// mat and cache.
class MatWriterTest : public ::testing::Test {
 protected:
  MatWriterTest() : mat(cache) {
    saved = nxUtils.GetTempFolder();
    nxUtils.SetTempFolder(dir.path().string());
    mat.ApplicationName = "Q-Dek Cal";
    mat.FileVersion = "2.23";
    mat.Clock = [] { return EncodeDateTime(2024, 2, 1, 10, 0, 0, 0); };
  }
  ~MatWriterTest() override { nxUtils.SetTempFolder(saved); }

  qdektest::TempDir dir;
  std::string saved;
  // mat is built from cache, so cache has to be declared first.
  TnxMultiCacheWriter cache;
  TMatFileWriter mat;
  TyddSignalSet set;
};

TEST_F(MatWriterTest, MakesValidUniqueMatlabNames) {
  const std::pair<const char*, const char*> cases[] = {
      {"2nd speed (km/h)", "A_2nd_speed_km_h"},
      {"Speed", "Speed"},
      {"speed", "speed_2"},  // MATLAB would keep both, but the list compares ignoring case
      {"Speed!", "Speed_3"},
      {"###", "Unknown_0001"},
      {"", "Unknown_0002"},
      {"_x_", "A_x"},
      {"Öl temp", "A_l_temp"},
  };
  // One writer takes the cases in order, and each answer depends on the names given before:
  // "Speed!" is cleaned to "Speed", finds that and "speed_2" taken, and becomes "Speed_3".
  // Reordering the table changes the expected names.
  for (const auto& [text, expected] : cases) EXPECT_EQ(mat.MakeMatlabName(text), expected) << text;
  const std::string longName = mat.MakeMatlabName(std::string(100, 'a'));
  EXPECT_EQ(longName, std::string(63, 'a'));
  // The suffix counts towards the limit of 63 characters, so the repeated name keeps 61 letters
  // before "_2".
  EXPECT_EQ(mat.MakeMatlabName(std::string(100, 'a')), std::string(61, 'a') + "_2");
}

TEST_F(MatWriterTest, HeaderTextIsAlways116Bytes) {
  std::string expected =
      "MATLAB 5.0 MAT-file, Platform: PCWIN, Created on: Thu Feb 01 10:00:00 2024, Application: Q-Dek Cal 2.23";
  // The text above has 103 characters, so 13 blanks fill it up to 116.
  expected.resize(116, ' ');
  EXPECT_EQ(mat.HeaderText(), expected);
  mat.ApplicationName = std::string(200, 'x');
  EXPECT_EQ(mat.HeaderText().size(), 116u);
}

TEST_F(MatWriterTest, MatricesLoadWithTheirNamesShapesAndValues) {
  qdektest::SpoolItems(set, kItems, 9);
  const std::string file = dir.file("out.mat");
  ASSERT_TRUE(mat.ExportMatMatrices(file, set));
  const std::string bytes = qdektest::readAll(file);
  // The literal begins with a zero byte, so its length is given; without it the string would be
  // empty.
  EXPECT_EQ(bytes.substr(124, 4), std::string("\x00\x01IM", 4));

  auto m = LoadWithScipy(file);
  // The values are listed column by column: the three times first, then the three values.
  EXPECT_EQ(m["A_2nd_speed_km_h"], "float64 3x2 0 0.5 1 10 20.5 30");
  EXPECT_EQ(m["GPS_position"], "float64 2x3 0 1 48.1 48.2 11.5 11.6");
  EXPECT_EQ(m["Temp_oil"], "float64 1x2 0.25 90.5");
  // Looking up a missing name would have added it with an empty text and failed above, so a count
  // of 3 here shows that the file holds no further variable.
  EXPECT_EQ(m.size(), 3u);

  // GTEST_SKIP leaves the test at once, so the scipy checks have to stand before it.
  if (!HaveOctave()) GTEST_SKIP() << "octave-cli is not installed; the Octave check is skipped";
  EXPECT_EQ(RunOctave("load('" + file +
                      "'); printf('%d %d %g|', size(A_2nd_speed_km_h), A_2nd_speed_km_h(2,2)); "
                      "printf('%d %d %g', size(GPS_position), GPS_position(2,3));"),
            "3 2 20.5|2 3 11.6");
}

TEST_F(MatWriterTest, StructureHoldsOneColumnPerValueAndLoads) {
  qdektest::SpoolItems(set,
                       {{"Speed", "km/h", {0.1, 0.11, 0.12}, {1, 2, 3}},
                        {"GPS", "", {0.1, 0.11}, {48.5, 11.25, 48.75, 11.5}, true},
                        {"Empty", "V", {}, {}},
                        {"Oil", "Degrees", {0.2}, {7}}},
                       7);
  mat.ValuePrecision = 7;
  // The rate is given as a period in milliseconds, but the file states samples per second: 10
  // becomes 1000 / 10 = 100.
  mat.SamplingRate = 10;
  const std::string file = dir.file("Test drive 2019-05-01.mat");
  ASSERT_TRUE(mat.ExportMatStructure(file, set));
  const std::string bytes = qdektest::readAll(file);
  // The matrix element starts behind the 128-byte header; its length at byte 132 counts what
  // follows its 8-byte tag, hence from byte 136 to the end.
  EXPECT_EQ(U32At(bytes, 132), bytes.size() - 136);
  EXPECT_EQ(U32At(bytes, 164), 4u);  // Speed, latitude, longitude, Oil
  EXPECT_EQ(U32At(bytes, 172), 16u);
  // The variable is named after the file, cut to 16 characters, so the month and day are lost.
  EXPECT_EQ(bytes.substr(176, 16), "Test_drive_2019_");

  auto m = LoadWithScipy(file);
  EXPECT_EQ(m["Test_drive_2019_"], "struct 1x4");
  EXPECT_EQ(m["Test_drive_2019_(0,0).chnum"], "uint32 1x1 1");
  EXPECT_EQ(m["Test_drive_2019_(0,0).chname"], "char 1 ['Speed']");  // the NUL units are dropped by scipy
  EXPECT_EQ(m["Test_drive_2019_(0,0).samples"], "uint32 1x1 3");
  EXPECT_EQ(m["Test_drive_2019_(0,0).samplerate"], "uint8 1x1 100");
  EXPECT_EQ(m["Test_drive_2019_(0,0).basetime"], "float64 1x1 0.1");
  EXPECT_EQ(m["Test_drive_2019_(0,0).xunits"], "char 1 ['secs']");
  EXPECT_EQ(m["Test_drive_2019_(0,0).yunits"], "char 1 ['km/h']");
  EXPECT_EQ(m["Test_drive_2019_(0,0).data"], "float32 1x3 1 2 3");
  EXPECT_EQ(m["Test_drive_2019_(0,1).chname"], "char 1 ['GPS Latitude']");
  EXPECT_EQ(m["Test_drive_2019_(0,1).yunits"], "char 1 ['Degr']");
  EXPECT_EQ(m["Test_drive_2019_(0,1).data"], "float32 1x2 48.5 48.75");
  EXPECT_EQ(m["Test_drive_2019_(0,2).chname"], "char 1 ['GPS Longitude']");
  EXPECT_EQ(m["Test_drive_2019_(0,2).data"], "float32 1x2 11.25 11.5");
  // Numbers count written columns: Speed takes 1, the position 2 and 3, the empty item none, so
  // Oil gets 4.
  EXPECT_EQ(m["Test_drive_2019_(0,3).chnum"], "uint32 1x1 4");
  EXPECT_EQ(m["Test_drive_2019_(0,3).data"], "float32 1x1 7");

  if (!HaveOctave()) GTEST_SKIP() << "octave-cli is not installed; the Octave check is skipped";
  // Octave shows the stored width of the name, 8 for "Speed", which scipy hides by dropping the
  // filling.
  EXPECT_EQ(RunOctave("load('" + file +
                      "'); s = Test_drive_2019_; printf('%d %d %s %g %d %d %g', size(s), class(s(1).samplerate), "
                      "s(1).samplerate, size(s(1).chname), s(3).data(2));"),
            "1 4 double 100 1 8 11.5");
}

TEST_F(MatWriterTest, StructureDataElementIsPaddedToEightBytes) {
  qdektest::SpoolItems(set, {{"Speed", "km/h", {0, 0.01, 0.02}, {1, 2, 3}}}, 7);
  mat.ValuePrecision = 7;
  mat.SamplingRate = 10;
  const std::string file = dir.file("a.mat");
  ASSERT_TRUE(mat.ExportMatStructure(file, set));
  const std::string bytes = qdektest::readAll(file);
  // The data field is the last element: tag, 64 bytes, the last 4 of them zero.
  ASSERT_GE(bytes.size(), 72u);
  // The 64 bytes are 16 for flags, 16 for dimensions, 8 for the empty name, an 8-byte tag and 16
  // for the values: three floats take 12 bytes, and 4 fill up to a multiple of eight.
  EXPECT_EQ(U32At(bytes, bytes.size() - 72), 14u);
  EXPECT_EQ(U32At(bytes, bytes.size() - 68), 64u);
  EXPECT_EQ(bytes.substr(bytes.size() - 4), std::string(4, '\0'));
}

TEST_F(MatWriterTest, StructureKeepsAnInexactRateAsADouble) {
  qdektest::SpoolItems(set, {{"Speed", "", {0, 0.03}, {1, 2}}}, 7);
  mat.ValuePrecision = 7;
  // 1000 / 30 is no whole number, so the rate cannot be stored as an integer as in the test with
  // 10.
  mat.SamplingRate = 30;
  const std::string file = dir.file("a.mat");
  ASSERT_TRUE(mat.ExportMatStructure(file, set));
  EXPECT_EQ(LoadWithScipy(file)["a(0,0).samplerate"], "float64 1x1 33.3333333");
}

TEST_F(MatWriterTest, ExtendedStructurePerItemLoads) {
  qdektest::SpoolItems(set,
                       {{"2nd speed (km/h)", "km/h", {0, 1}, {5, -2}},
                        {"GPS", "deg", {0, 2}, {48.5, 11.25, 48.75, 11.5}, true},
                        {"Idle", "V", {}, {}}},
                       9);
  const std::string file = dir.file("ext.mat");
  ASSERT_TRUE(mat.ExportMatStructureExt(file, set));
  auto m = LoadWithScipy(file);
  EXPECT_EQ(m["A_2nd_speed_km_h"], "struct 1x1");
  EXPECT_EQ(m["A_2nd_speed_km_h(0,0).Channelname"], "char 1 ['2nd speed (km/h)']");
  EXPECT_EQ(m["A_2nd_speed_km_h(0,0).Channeltype"], "char 1 ['DOUBLE']");
  EXPECT_EQ(m["A_2nd_speed_km_h(0,0).unit"], "char 1 ['km/h']");
  EXPECT_EQ(m["A_2nd_speed_km_h(0,0).period"], "char 1 ['inconstant']");
  EXPECT_EQ(m["A_2nd_speed_km_h(0,0).device"], "char 1 ['Sorva']");
  EXPECT_EQ(m["A_2nd_speed_km_h(0,0).time"], "float64 2x1 0 1");
  EXPECT_EQ(m["A_2nd_speed_km_h(0,0).signals(0,0).values"], "float64 2x1 5 -2");
  EXPECT_EQ(m["A_2nd_speed_km_h(0,0).signals(0,0).dimensions"], "float64 1x1 1");
  EXPECT_EQ(m["A_2nd_speed_km_h(0,0).min"], "float64 1x1 -2");
  EXPECT_EQ(m["A_2nd_speed_km_h(0,0).max"], "float64 1x1 5");
  EXPECT_EQ(m["GPS(0,0).signals(0,0).values"], "float64 2x2 48.5 48.75 11.25 11.5");
  EXPECT_EQ(m["GPS(0,0).signals(0,0).dimensions"], "float64 1x1 2");
  // Unlike the one-variable structure, this layout keeps an item without samples, with empty
  // columns and NaN for its limits.
  EXPECT_EQ(m["Idle(0,0).time"], "float64 0x1");
  EXPECT_EQ(m["Idle(0,0).signals(0,0).values"], "float64 0x1");
  EXPECT_EQ(m["Idle(0,0).min"], "float64 1x1 nan");
  EXPECT_EQ(m["Idle(0,0).max"], "float64 1x1 nan");

  if (!HaveOctave()) GTEST_SKIP() << "octave-cli is not installed; the Octave check is skipped";
  EXPECT_EQ(RunOctave("load('" + file +
                      "'); printf('%s %d %d %g', GPS.Channelname, size(GPS.signals.values), "
                      "A_2nd_speed_km_h.max);"),
            "GPS 2 2 5");
}

TEST_F(MatWriterTest, WritesNoFileWithoutData) {
  qdektest::SpoolItems(set, {{"Speed", "", {}, {}}}, 9);
  const std::string file = dir.file("none.mat");
  EXPECT_FALSE(mat.ExportMatMatrices(file, set));
  EXPECT_FALSE(mat.ExportMatStructureExt(file, set));
  EXPECT_FALSE(FileExists(file));
}

// A spooled file whose read fails: the export fails, names the spooled file,
// and writes no file padded with NaN in place of the rows.
TEST_F(MatWriterTest, AFailedSpoolReadFailsTheExport) {
  qdektest::SpoolItems(set, kItems, 9);
  const std::string file = dir.file("out.mat");
  qdektest::NxCapture capture;
  {
    // The reads fail only while this object lives, so the checks after the block work on normal
    // file access.
    qdektest::FailingReads failing(0);
    EXPECT_FALSE(mat.ExportMatMatrices(file, set));
  }
  EXPECT_FALSE(FileExists(file));
  ASSERT_EQ(capture.errors.size(), 1u);
  EXPECT_NE(capture.errors[0].find("cannot be read"), std::string::npos) << capture.errors[0];
  EXPECT_NE(capture.errors[0].find(file + " is not written."), std::string::npos) << capture.errors[0];
}

// Each layout names the file it cannot make and why; a regular file in a
// folder's place stops root too.
TEST_F(MatWriterTest, RefusesAFileThatCannotBeCreatedAndSaysWhy) {
  qdektest::SpoolItems(set, kItems, 9);
  qdektest::writeAll(dir.file("plain"), "a file, not a folder");
  const std::string missing = dir.file("missing/out.mat"), plain = dir.file("plain/out.mat");
  qdektest::NxCapture capture;
  EXPECT_FALSE(mat.ExportMatMatrices(missing, set));
  EXPECT_FALSE(mat.ExportMatMatrices(plain, set));
  EXPECT_FALSE(mat.ExportMatStructureExt(plain, set));
  // The whole list is compared, so each refused call must report exactly once and in the order of
  // the calls.
  EXPECT_EQ(capture.errors, (std::vector<std::string>{
                                "File cannot be created. (" + missing + ": its folder does not exist)",
                                "File cannot be created. (" + plain + ": Not a directory)",
                                "File cannot be created. (" + plain + ": Not a directory)",
                            }));
}

}  // namespace
