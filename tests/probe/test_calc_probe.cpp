// qdek-probe calc evaluates a calculated signal over real source files;
// formula-check answers ok or the first error.
#include <gtest/gtest.h>

#include "TestSupport.h"

namespace {

TEST(CalcProbe, EvaluatesAFormulaOverAPinFile) {
  qdektest::TempDir dir;
  const std::string pin = dir.file("live.pin");
  ASSERT_EQ(
      qdektest::run(qdektest::probePath() + " pin-live --channels 1 --period 100 --seconds 1 --out '" + pin + "'").code,
      0);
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
  EXPECT_EQ(qdektest::run(base + " --signal Lost 2>&1").code, 2);
  EXPECT_EQ(qdektest::run(base + " --signal Nobody 2>&1").code, 2);
}

TEST(CalcProbe, FormulaCheck) {
  auto r = qdektest::run(qdektest::probePath() + " formula-check '3 sin({x})'");
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "position 3: Missing operator or logic. at \"sin({x})\"\n");
  r = qdektest::run(qdektest::probePath() + " formula-check 'SIN({Speed}) * 2'");
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "ok\n");
}

}  // namespace
