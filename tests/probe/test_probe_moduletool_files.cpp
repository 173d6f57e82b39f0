/*
 * Runs the probe program as a child process and checks its exit code and printed text for hex
 * files, error texts and value conversion. Input files are written into a temporary folder of each
 * test that needs them, and the probe gets their paths on its command line. Refused input is
 * expected to end with exit code 2.
 */
#include <gtest/gtest.h>

#include "TestSupport.h"

using qdektest::probePath;
using qdektest::run;

TEST(ProbeModuleFiles, HexRoundtripKeepsThePythonIntelhexImage) {
  qdektest::TempDir dir;
  const std::string in = dir.file("in.hex"), out = dir.file("out.hex");
  // The second range crosses 0x20000, so the file needs addresses above 16 bits and a gap. The
  // image holds 0x2000 + 16 = 8208 bytes, and its length, counted from address 0, is 0x20008 =
  // 131080.
  ASSERT_EQ(run("/usr/bin/python3 -c \"import intelhex\n"
                "ih=intelhex.IntelHex()\n"
                "for a in range(0,0x2000): ih[a]=(a*31)&255\n"
                "for a in range(0x1FFF8,0x20008): ih[a]=a&255\n"
                "ih.write_hex_file('" +
                in + "')\"")
                .code,
            0);
  auto r = run(probePath() + " hex-roundtrip " + in + " " + out);
  ASSERT_EQ(r.code, 0);
  EXPECT_NE(r.out.find("bytes 8208\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("length 131080\n"), std::string::npos) << r.out;
  // Compares address-to-byte maps, so the two files may split their records differently.
  auto same =
      run("/usr/bin/python3 -c \"import intelhex,sys\n"
          "a=intelhex.IntelHex('" +
          in + "'); b=intelhex.IntelHex('" + out +
          "')\n"
          "sys.exit(0 if a.todict()==b.todict() else 1)\"");
  EXPECT_EQ(same.code, 0);
}

TEST(ProbeModuleFiles, BadHexIsRefusedWithItsText) {
  qdektest::TempDir dir;
  // The bytes 01, 00, 00, 00 and 11 add up to 0x12, so the right checksum is EE; EF is one too
  // high.
  qdektest::writeAll(dir.file("bad.hex"), ":0100000011EF\n:00000001FF\n");
  auto r = run(probePath() + " hex-roundtrip " + dir.file("bad.hex") + " " + dir.file("o.hex") + " 2>&1");
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.out.find("Error in record checksum."), std::string::npos) << r.out;
}

TEST(ProbeModuleFiles, ErrorTextsAndNames) {
  EXPECT_EQ(run(probePath() + " errtext 19 255 4").out, "incorrect rate index\n");
  EXPECT_EQ(run(probePath() + " errtext 0x17 2").out, "storage media access error\n");
  EXPECT_EQ(run(probePath() + " errtext --request 240 5").out, "Number of saved calibration points of Channel\n");
  EXPECT_EQ(run(probePath() + " errtext 19 2>/dev/null").code, 2);
  EXPECT_EQ(run(probePath() + " errtext 19 x 2>/dev/null").code, 2);
}

TEST(ProbeModuleFiles, ConvertValueThroughTableAndFormula) {
  qdektest::TempDir dir;
  qdektest::writeAll(dir.file("P.yct"),
                     "[P]\r\nYUnits=bar\r\n[P_CONVTABLEVALUES]\r\nInputValue1=0\r\nOutputValue1=0\r\n"
                     "InputValue2=1000\r\nOutputValue2=10\r\n");
  // 250 lies a quarter of the way from 0 to 1000, which gives a quarter of 10.
  EXPECT_EQ(run(probePath() + " convert-value " + dir.file("P.yct") + " 250").out,
            "value 2.5\nunits bar\nstate interpolated\n");
  EXPECT_EQ(run(probePath() + " convert-value --volts " + dir.file("P.yct") + " 2").out,
            "value 10\nunits bar\nstate held\n");
  // Coefficients start with the constant: 5 - 0.5 * 1 + 1 * 1 = 5.5. The printed formula starts
  // with the highest power.
  EXPECT_EQ(run(probePath() + " convert-value --formula 5,-0.5,1 1").out,
            "formula X2-0.5*X+5\nvalue 5.5\nunits \nstate formula\n");
  EXPECT_EQ(run(probePath() + " convert-value " + dir.file("none.yct") + " 1 2>/dev/null").code, 2);
  EXPECT_EQ(run(probePath() + " convert-value --formula 1,z 1 2>/dev/null").code, 2);
}
