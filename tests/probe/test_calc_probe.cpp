// qdek-probe calc evaluates a calculated signal over real source files;
// formula-check answers ok or the first error.
#include <gtest/gtest.h>

#include "MdfFixture.h"
#include "TestSupport.h"

namespace {

// Runs the probe through a shell and compares its exit code, and mostly its printed rows, with
// expected values. The calc tests first write a source file and a .ccs file of signal definitions
// into a temporary folder; an input is named as file name|channel, so the names in the definitions
// must match the source's file name. The formula checks need no files.
TEST(CalcProbe, EvaluatesAFormulaOverAPinFile) {
  qdektest::TempDir dir;
  const std::string pin = dir.file("live.pin");
  ASSERT_EQ(
      qdektest::run(qdektest::probePath() + " pin-live --channels 1 --period 100 --seconds 1 --out '" + pin + "'").code,
      0);
  // Twice undoes the 0.001 scale of the channel and doubles the count, so raw 21 prints as 42.
  // Lost refers to a file that is not passed with --source.
  qdektest::writeAll(dir.file("c.ccs"),
                     "<?xml version=\"1.0\"?><CCS><CCS-BODY><CALCULATED-SIGNALS>"
                     "<SIGNAL TYPE=\"GENERIC\"><NAME>Twice</NAME><RATE>live.pin|Channel 1</RATE>"
                     "<EXPRESSION>{live.pin|Channel 1} * 1000 * 2</EXPRESSION></SIGNAL>"
                     "<SIGNAL TYPE=\"GENERIC\"><NAME>Lost</NAME><RATE>10</RATE>"
                     "<EXPRESSION>{other.pin|X}</EXPRESSION></SIGNAL>"
                     "</CALCULATED-SIGNALS></CCS-BODY></CCS>");
  const std::string base = qdektest::probePath() + " calc '" + dir.file("c.ccs") + "' --source '" + pin + "'";
  const auto r = qdektest::run(base + " --signal Twice --from 0.25 --to 0.5");
  ASSERT_EQ(r.code, 0) << r.out;
  // The generated ramp is 7 counts per sample: raw 21, 28, 35 at 0.3, 0.4, 0.5 s.
  EXPECT_EQ(r.out, "0.3,42\n0.4,56\n0.5,70\n");
  // An input that no source supplies and a signal name the .ccs file does not hold both end with
  // code 2.
  EXPECT_EQ(qdektest::run(base + " --signal Lost 2>&1").code, 2);
  EXPECT_EQ(qdektest::run(base + " --signal Nobody 2>&1").code, 2);
}

TEST(CalcProbe, EvaluatesOverAnMdfFile) {
  qdektest::TempDir dir;
  mdffix::Channel speed;
  speed.name = "Speed";
  speed.dataType = 3;
  speed.startBit = 64;
  speed.bits = 64;
  mdffix::File file;
  // Speed sits at bit 64, which is the byte offset 8 given to PutF64; the two must change
  // together.
  file.groups.push_back(mdffix::TimedGroup(
      0.25, 5, {speed}, 16, [](uint32_t r, std::vector<uint8_t>& record) { mdffix::PutF64(record, 8, 10.0 * r); }));
  ASSERT_TRUE(mdffix::WriteFile(file, dir.file("run.dat")));
  // RATE is either a channel whose sample times are taken over, or a period in milliseconds: 500
  // gives rows 0.5 s apart.
  qdektest::writeAll(dir.file("c.ccs"),
                     "<?xml version=\"1.0\"?><CCS><CCS-BODY><CALCULATED-SIGNALS>"
                     "<SIGNAL TYPE=\"GENERIC\"><NAME>Half</NAME><RATE>run.dat|Speed</RATE>"
                     "<EXPRESSION>{run.dat|Speed} / 2</EXPRESSION></SIGNAL>"
                     "<SIGNAL TYPE=\"PREDEFINED\"><NAME>Top</NAME><RATE>500</RATE><METHOD>Maximum</METHOD>"
                     "<INPUT>run.dat|Speed</INPUT></SIGNAL>"
                     "</CALCULATED-SIGNALS></CCS-BODY></CCS>");
  const std::string base =
      qdektest::probePath() + " calc '" + dir.file("c.ccs") + "' --source '" + dir.file("run.dat") + "'";
  auto r = qdektest::run(base + " --signal Half");
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(r.out, "0,0\n0.25,5\n0.5,10\n0.75,15\n1,20\n");
  r = qdektest::run(base + " --signal Top");
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(r.out, "0,0\n0.5,20\n1,40\n");
}

TEST(CalcProbe, FormulaCheck) {
  auto r = qdektest::run(qdektest::probePath() + " formula-check '3 sin({x})'");
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "position 3: Missing operator or logic. at \"sin({x})\"\n");
  // The position counts characters.
  r = qdektest::run(qdektest::probePath() + " formula-check '{\xC3\x84\xC3\x96\xC3\x9C} sin(1)'");
  EXPECT_EQ(r.code, 1);
  // Braces and three letters make 5 characters, the space is the 6th, so sin starts at 7; counted
  // in bytes it would be 10.
  EXPECT_EQ(r.out, "position 7: Missing operator or logic. at \"sin(1)\"\n");
  r = qdektest::run(qdektest::probePath() + " formula-check 'SIN({Speed}) * 2'");
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "ok\n");
}

}  // namespace
