// The live tester pin sets up its live PIN channel from its value description
// and writes every live value into it.
#include <gtest/gtest.h>

#include <cstring>

#include "TestSupport.h"
#include "formats/TPinChannelLive.h"
#include "formats/TPinReader.h"
#include "foundation/CFramePinSource.h"
#include "foundation/CUnitNXUtils.h"
#include "platform/Files.h"

namespace {

// The global pin reader points at a member of this fixture, so TearDown clears it before that
// member is destroyed.
struct TesterTest : ::testing::Test {
  qdektest::TempDir dir;
  std::string savedTemp = nxUtils.TempFolder();
  TPinReader reader;
  void SetUp() override {
    nxUtils.SetTempFolder(dir.path().string());
    SetGlobalPinReader(&reader);
  }
  void TearDown() override {
    SetGlobalPinReader(nullptr);
    nxUtils.SetTempFolder(savedTemp);
  }
  // The cast is unchecked: LiveChannel must exist and be a TPinChannelLive, so this may not be
  // called once the channel has been reset.
  static TPinChannelLive& Live(TTester& t) { return static_cast<TPinChannelLive&>(*t.LiveChannel); }
};

TEST_F(TesterTest, ValueTypeFollowsTheDataType) {
  struct Case {
    const char* label;
    uint16_t bits;
    uint8_t kind;
  };
  const Case cases[] = {
      {"Single-Precision Float", 32, 5}, {"Double-Precision Float", 64, 6}, {"Signed", 16, 3}, {"Unsigned", 8, 4}};
  for (const Case& c : cases) {
    TTester t(nullptr);
    t.AData->SetNoOfBits(c.bits);
    t.AData->SetDatatypeLabel(c.label);
    t.AData->SetFormulaType("Algebric");
    t.UpdateConversion();
    EXPECT_EQ(Live(t).DataKind, c.kind) << c.label;
    EXPECT_EQ(Live(t).BitCount, c.bits & 0xFF);
    EXPECT_TRUE(t.LiveChannel->IsWriting());
  }
}

TEST_F(TesterTest, LinearAndTableConversions) {
  TTester linear(nullptr);
  linear.SetItemLabel("Boost");
  linear.AData->SetNoOfBits(16);
  linear.AData->SetDatatypeLabel("Unsigned");
  linear.AData->SetFormulaType("Algebric");
  linear.AData->SetFormula("2*x+1");
  linear.UpdateConversion();
  EXPECT_EQ(Live(linear).Name, "Boost");
  EXPECT_EQ(Live(linear).Conversion->Kind, pckCoefficients);
  // 2*3+1 = 7.
  EXPECT_DOUBLE_EQ(Live(linear).Conversion->Value(3), 7);
  float scale;
  // Fields[1] carries the factor of x as the bit pattern of a float, so the four bytes are copied,
  // not converted as a number.
  std::memcpy(&scale, &linear.ConversionData.Fields[1], 4);
  EXPECT_EQ(scale, 2.0f);

  TTester table(nullptr);
  table.AData->SetNoOfBits(8);
  table.AData->SetDatatypeLabel("Unsigned");
  table.AData->SetFormulaType("Table");
  table.AData->Table = {"0=0", "10=x", "20=100"};
  table.UpdateConversion();
  // An output that is not a number counts as 0 and its row stays: "10=x" becomes input 10 with
  // output 0, so inputs and outputs keep matching by index.
  EXPECT_EQ(table.PinConfiguration.TableY, (std::vector<double>{0, 0, 100}));
  const TPinConversion& conv = *Live(table).Conversion;
  ASSERT_EQ(conv.Kind, pckTable);
  ASSERT_EQ(conv.Table.size(), 3u);
  EXPECT_EQ(conv.Table[1].Input, 10);
  EXPECT_EQ(conv.Table[1].Output, 0);
}

TEST_F(TesterTest, WritesLiveValuesOnlyWhileLiveIsEnabled) {
  TTester t(nullptr);
  t.AData->SetNoOfBits(16);
  t.AData->SetDatatypeLabel("Unsigned");
  t.AData->SetFormulaType("Algebric");
  t.UpdateConversion();
  t.AData->RawData = {0x34, 0x12};
  t.LastSampleTime = 1.2345;
  t.SetValue(5);
  // Live is still off, so this call must leave the channel without a sample.
  t.WriteLiveValue();
  EXPECT_EQ(Live(t).SampleCount, 0u);
  t.LiveEnabled = true;
  t.WriteLiveValue();
  ASSERT_EQ(Live(t).SampleCount, 1u);
  // 1.2345 s is 1234.5 ms, and the half millisecond is not rounded up.
  EXPECT_EQ(Live(t).LastWrittenTime, 1234u);
  // The channel stores the raw bytes, not the value 5 set above: its first byte is that of
  // RawData.
  EXPECT_EQ(Live(t).Cache->Raw[0], 0x34);
  // The name is copied out first, because resetting the channel destroys it and removes its file.
  const std::string file = Live(t).FileName();
  EXPECT_TRUE(FileExists(file));
  t.LiveChannel.reset();
  EXPECT_FALSE(FileExists(file));
}

// Times given as milliseconds / 1000 are recorded as those milliseconds.
TEST_F(TesterTest, WholeMillisecondTimesKeepTheirMillisecond) {
  TTester t(nullptr);
  t.AData->SetNoOfBits(8);
  t.AData->SetDatatypeLabel("Unsigned");
  t.AData->SetFormulaType("Algebric");
  t.UpdateConversion();
  t.LiveEnabled = true;
  // Many of these quotients have no exact double: 1.005 * 1000 gives 1004.9999999999999, which
  // plain truncation would record as 1004. Walking through 5000 values catches such cases.
  for (uint32_t ms = 0; ms < 5000; ++ms) {
    t.LastSampleTime = ms / 1000.0;
    t.WriteLiveValue();
    ASSERT_EQ(Live(t).LastWrittenTime, ms);
  }
  EXPECT_EQ(Live(t).SampleCount, 5000u);
}

TEST_F(TesterTest, HexIdentifier) {
  TTester t(nullptr);
  t.SetHexId("7E5");
  // 7*256 + 14*16 + 5 = 2021.
  EXPECT_EQ(t.HexIdValue, 2021);
  t.SetHexId("zz");
  // Text that is not hexadecimal replaces the earlier 2021 with the largest 32-bit signed integer.
  EXPECT_EQ(t.HexIdValue, 2147483647);
}

}  // namespace
