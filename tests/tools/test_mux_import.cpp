// Multiplexer marks read from DBC files for the scope's "Import MUX".
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "tools/CUnitNXMuxImport.h"

namespace {

TEST(MuxImport, MarksOfSwitchesAndMultiplexedSignalsWithTheLowIdentifierBits) {
  qdektest::TempDir dir;
  const std::string dbc = dir.file("mux.dbc");
  // 2566849040 is the extended identifier 0x18FF0210.
  qdektest::writeAll(dbc,
                     "VERSION \"\"\r\n\r\nNS_ : \r\n\r\nBS_:\r\n\r\nBU_: ECU\r\n\r\n"
                     "BO_ 2566849040 Mux: 8 ECU\r\n"
                     " SG_ Sel M : 0|8@1+ (1,0) [0|255] \"\" Vector__XXX\r\n"
                     " SG_ A m3 : 8|8@1+ (1,0) [0|255] \"\" Vector__XXX\r\n"
                     " SG_ Plain : 16|8@1+ (1,0) [0|255] \"\" Vector__XXX\r\n"
                     // Without this, C is marked for selector 2's frames.
                     " SG_ C m130 : 24|8@1+ (1,0) [0|255] \"\" Vector__XXX\r\n\r\n"
                     "BO_ 784 Other: 8 ECU\r\n SG_ B m12 : 8|8@1+ (1,0) [0|255] \"\" Vector__XXX\r\n\r\n");
  std::vector<TMuxMark> marks;
  ASSERT_TRUE(ReadMuxMarks(dbc, marks));
  EXPECT_EQ(marks, (std::vector<TMuxMark>{{0x0210, "Sel", 1}, {0x0210, "A", 131}, {0x0310, "B", 140}}));

  marks.push_back({1, "x", 1});
  EXPECT_FALSE(ReadMuxMarks(dir.file("missing.dbc"), marks));
  EXPECT_TRUE(marks.empty());
}

}  // namespace
