// The probe on MDF files other tools write (tests/formats/field): every
// command that reads them does so without a warning.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "TestSupport.h"

TEST(ProbeFieldFiles, ReadWithoutAWarning) {
  qdektest::TempDir dir;
  for (const char* name : {"three-groups-330.mdf", "three-groups-320.mdf"}) {
    SCOPED_TRACE(name);
    const std::string file = std::string(QDEK_SOURCE_DIR) + "/tests/formats/field/" + name;
    const std::string p = qdektest::probePath() + " ";
    // Standard error is merged into the output, so a warning would break the exact comparison
    // below.
    const auto signals = qdektest::run(p + "signals '" + file + "' 2>&1");
    EXPECT_EQ(signals.code, 0);
    EXPECT_EQ(signals.out,
              "0\tSine\tV\n1\tRamp\trpm\n2\tStep\tkPa\n3\tCounter\t\n4\tGear\t\n5\tCoolantTemp\tdegC\n6\tMode\t\n"
              "7\tLevel\t\n8\tPressure\thPa\n");
    // The last lines fit the counts: Counter's 2000 samples, 0.01 apart from 0, end at 19.99, and
    // 207 is 1999 modulo 256. The times are printed with all their digits, so they must match to
    // the last one.
    struct Read {
      const char* signal;
      long lines;
      const char* last;
    } reads[] = {{"Counter", 2000, "19.990000000000002,207\n"},
                 {"Gear", 200, "19.900000000000002,0\n"},
                 {"Level", 20, "19,19\n"}};
    for (const Read& r : reads) {
      const auto read = qdektest::run(p + "read '" + file + "' --signal " + r.signal + " 2>&1");
      EXPECT_EQ(read.code, 0);
      EXPECT_EQ(std::count(read.out.begin(), read.out.end(), '\n'), r.lines) << read.out.substr(0, 300);
      // The size check keeps the failure text from throwing: with under 60 characters the
      // subtraction would wrap and substr would start past the end.
      EXPECT_TRUE(read.out.ends_with(r.last)) << read.out.substr(read.out.size() > 60 ? read.out.size() - 60 : 0);
    }
    // Each option text ends with an opening quote, which is closed after the path. Both formats
    // write to the same name, so the second export meets the first one's file.
    for (const char* format : {"--format mdf300 --out '", "--format mdf411 --out '"}) {
      const auto exported = qdektest::run(p + "export '" + file + "' " + format + dir.file("out") + "' 2>&1");
      EXPECT_EQ(exported.code, 0);
      EXPECT_EQ(exported.out.find("warning"), std::string::npos) << exported.out;
      EXPECT_EQ(exported.out.find("error"), std::string::npos) << exported.out;
    }
  }
}
