/*
 * Checks the path of a calibration reading from raw bytes to a judged point. Three bytes become a
 * signed count, the hardware version supplies the factor that scales it, and twenty samples make a
 * block with an average, a noise figure and a last value. Further tests cover the tolerance
 * classes, the nominal lists of the channel kinds and the points a module sends back. Each test
 * builds its own manager, so no state passes between tests; within a test the order of calls
 * matters, because scale, selected nominal and block flag carry over.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

#include "moduletool/ReportProp.h"
#include "moduletool/TCalibrationManager.h"
#include "moduletool/TCustomManager.h"

using namespace qdek::moduletool;

namespace {

struct RawCase {
  // Position of the sign in the count: 0x8000 stands for 16 bits, 0x20000 for 18 and 0x800000 for
  // 24. The bytes b0 to b2 run from lowest to highest.
  int32_t signBit;
  uint8_t b0, b1, b2;
  double value;
};

// Sample frame bytes 1..6 for a signed first and second reading.
void frame(uint8_t out[6], int32_t first, int32_t second) {
  // Lowest byte first. The cast to unsigned keeps the two's complement bits of a negative reading,
  // so -2 goes out as FE FF FF.
  for (int i = 0; i < 3; ++i) {
    out[i] = static_cast<uint8_t>(static_cast<uint32_t>(first) >> (8 * i));
    out[3 + i] = static_cast<uint8_t>(static_cast<uint32_t>(second) >> (8 * i));
  }
}

// Sends twenty frames, exactly one block. A shorter list of first readings is filled up with its
// last entry, so the list must not be empty.
void feedBlock(TCalibrationManager& m, int channel, const std::vector<int32_t>& firsts, int32_t second) {
  uint8_t b[6];
  for (int i = 0; i < 20; ++i) {
    frame(b, i < static_cast<int>(firsts.size()) ? firsts[static_cast<size_t>(i)] : firsts.back(), second);
    m.AddSample(channel, b);
  }
}

}  // namespace

TEST(HardwareVersions, VersionsAndAdcScales) {
  struct Case {
    uint8_t major, minor;
    const char* text;
    // Major times 100 plus minor: 4.2 gives 402 and 0.1 gives 1. Version 5.0 has no text and the
    // neutral scale 1, yet its number is still formed.
    int number;
    double scale;
  } cases[] = {{4, 2, "4.2", 402, 0.265249},
               {3, 3, "3.3", 303, 0.43023},
               {4, 3, "4.3", 403, 0.313036},
               {0, 1, "0.1", 1, 0.265249},
               {5, 0, "", 500, 1.0}};
  for (const auto& c : cases) {
    TCustomManager m;
    m.SetHardwareVersion(c.major, c.minor);
    EXPECT_EQ(m.HwVersion(), c.text);
    EXPECT_EQ(m.HwVersionNumber(), c.number);
    EXPECT_DOUBLE_EQ(m.AdcScale(), c.scale);
  }
}

TEST(HardwareVersions, RawCountsConvertWithTheirSignBit) {
  // The widths differ in how they read negative counts. With 18 bits FF FF FF is -1, plain two's
  // complement; with 16 bits FFFF is zero and FFFE is -1, which is ones' complement. The -0.0
  // entries compare equal to 0, so the sign of zero is not tested.
  const RawCase cases[] = {
      {0x20000, 0xFF, 0xFF, 0xFF, -1},    {0x20000, 0x00, 0x00, 0xFE, -131072}, {0x20000, 0x10, 0x00, 0x00, 16},
      {0x8000, 0xFF, 0xFF, 0x00, -0.0},   {0x8000, 0xFE, 0xFF, 0x00, -1},       {0x8000, 0xFF, 0x7F, 0x00, 32767},
      {0x800000, 0xFF, 0xFF, 0xFF, -0.0}, {0x800000, 0x00, 0x01, 0x00, 256},
  };
  for (const auto& c : cases) {
    TCustomManager m;
    m.SignBit = c.signBit;
    m.Scale = 1;
    EXPECT_EQ(m.RawToValue(c.b0, c.b1, c.b2, false, false), c.value)
        << std::hex << c.signBit << " " << int(c.b2) << int(c.b1) << int(c.b0);
  }
  // Seeded with a value that neither limit has, so -200 and 1250 must come from the call. The
  // refused type 3 then leaves hi as it was.
  double lo = 7, hi = 7;
  EXPECT_TRUE(TCustomManager::TcRange(0, lo, hi));
  EXPECT_EQ(lo, -200);
  EXPECT_EQ(hi, 1250);
  EXPECT_FALSE(TCustomManager::TcRange(3, lo, hi));
  EXPECT_EQ(hi, 1250);
}

TEST(CalibrationData, ChannelsAndFrames) {
  TCalibrationManager m;
  ASSERT_EQ(m.ChannelCount(), 18);
  TOneCalibartionData d;
  ASSERT_TRUE(m.FindChannelByFrameId(1009, d));
  EXPECT_EQ(d.Name, "CJC_Tsensor");
  EXPECT_EQ(d.Kind, 2);
  EXPECT_EQ(d.Number, 1);
  ASSERT_TRUE(m.GetChannel(16, d));
  EXPECT_EQ(d.Name, "CJC_TCadc");
  EXPECT_EQ(d.Kind, 2);
  ASSERT_TRUE(m.GetChannel(0, d));
  EXPECT_EQ(d.FrameIdText, "0x3E0");
  EXPECT_FALSE(m.FindChannelByFrameId(1010, d));
  // The record held channel 0 until here, so -1 shows that a failed search overwrites it instead
  // of leaving the previous channel in place.
  EXPECT_EQ(d.Index, -1);
  EXPECT_FALSE(m.GetChannel(18, d));
  EXPECT_EQ(d.FrameId, 0);
}

TEST(CalibrationData, BlockStatisticsAreSignedAroundZero) {
  TCalibrationManager m;
  m.SetHardwareVersion(4, 2);
  m.DisplayChannel = 0;
  // Noise of the first readings.
  feedBlock(m, 0, {100, 103, 98, 100}, 0);
  TOneCalibartionData d;
  m.GetChannel(0, d);
  EXPECT_TRUE(d.BlockComplete);
  // Largest minus smallest first reading, 103 - 98 = 5; the sixteen repeats of 100 add nothing.
  EXPECT_EQ(d.Noise, 5u);
  // Frames are dropped until the display has looked at the block.
  uint8_t b[6];
  frame(b, 1, 1);
  m.AddSample(0, b);
  m.GetChannel(0, d);
  EXPECT_EQ(d.SampleCount, 0);

  // Readings straddling zero: -2 and +1 alternate; first readings -1 and 1.
  m.ClearBlockComplete(0);
  for (int i = 0; i < 20; ++i) {
    frame(b, i % 2 ? 1 : -1, i % 2 ? 1 : -2);
    m.AddSample(0, b);
  }
  m.GetChannel(0, d);
  // Ten readings of -2 and ten of 1 add up to -10, and -10 / 20 = -0.5.
  EXPECT_EQ(d.Average, 0);  // -0.5 rounds to even
  EXPECT_EQ(d.Noise, 2u);
  EXPECT_NEAR(d.Value, 0.265249, 1e-9);  // the 20th frame's second reading

  m.ClearBlockComplete(0);
  feedBlock(m, 0, {-5}, -40);
  m.GetChannel(0, d);
  EXPECT_EQ(d.Average, -40);
  EXPECT_NEAR(d.Value, -40 * 0.265249, 1e-9);
  // Thermocouple counts are 24-bit signed in 1/64 degC.
  feedBlock(m, 8, {-64}, -64);
  m.GetChannel(8, d);
  // The average keeps the two's complement count, while the value below is one count nearer to
  // zero: -63 / 64 = -0.984375.
  EXPECT_EQ(d.Average, -64);
  // Negative counts of this width are read as ones' complement, as the
  // module's other consumers expect.
  EXPECT_DOUBLE_EQ(d.Value, -63 * 0.015625);
}

TEST(CalibrationData, PassFailClassesAgainstTolerances) {
  // The spread is MaxValue - MinValue. Analog channels change class at 10 and 20, thermocouples at
  // 0.5 and 2.5, and a spread equal to a limit already belongs to the worse class. Channel 16 gets
  // class 3 even without any spread.
  struct Case {
    int channel;
    double spread;
    uint8_t cls;
  } cases[] = {{0, 9.99, 1}, {0, 10, 2}, {0, 19.99, 2}, {0, 20, 3}, {8, 0.49, 1}, {8, 0.5, 2}, {8, 2.5, 3}, {16, 0, 3}};
  for (const auto& c : cases) {
    TCalibrationManager m;
    m.Channel(c.channel).MinValue = 100;
    m.Channel(c.channel).MaxValue = 100 + c.spread;
    EXPECT_EQ(m.PassFail(c.channel), c.cls) << c.channel << " " << c.spread;
  }
}

TEST(CalibrationData, NominalTextsAndOffsets) {
  TCalibrationManager m;
  EXPECT_EQ(m.PointText(0, 6, false), "   +12 V");
  EXPECT_EQ(m.PointText(0, 3, false), "    -9 V");
  // The literal is split because C is a hex digit and would otherwise be read as part of the
  // escape before it.
  EXPECT_EQ(m.PointText(8, 2, false),
            "    0 \xC2\xB0"
            "C");
  // With true the second argument is a default column, not an index into the nominal list: column
  // 0 shows -12 V, which has index 2 in the list.
  EXPECT_EQ(m.PointText(0, 0, true), "   -12 V");
  EXPECT_EQ(m.PointText(8, 3, true),
            " +200 \xC2\xB0"
            "C");
  EXPECT_EQ(m.GetNominal(0, -1), 0);
  EXPECT_EQ(m.GetNominal(16, 3), 0);
  EXPECT_EQ(m.NominalCount(17), 0);
  // An analog channel with nothing selected is checked against 0 V.
  m.Channel(0).Value = 999;
  EXPECT_TRUE(m.CheckOffset(0, m.Channel(0).SelectedNominal));
  m.Channel(0).Value = 1000.5;
  EXPECT_FALSE(m.CheckOffset(0, -1));
  m.Channel(8).Value = 103.1;  // 100 degC +- 2.8
  EXPECT_FALSE(m.CheckOffset(8, 4));
  m.Channel(8).Value = 102.8;
  EXPECT_TRUE(m.CheckOffset(8, 4));
}

TEST(CalibrationData, ModulePointsFindTheirNominal) {
  TCalibrationManager m;
  m.SetHardwareVersion(4, 2);
  int mismatches = 0;
  double mismatchValue = 0;
  m.OnNominalMismatch = [&](int, int, double v) {
    ++mismatches;
    mismatchValue = v;
  };
  auto reply = [](uint32_t measured, uint32_t nominal, uint8_t out[6]) {
    for (int i = 0; i < 3; ++i) {
      out[i] = static_cast<uint8_t>(measured >> (8 * i));
      out[3 + i] = static_cast<uint8_t>(nominal >> (8 * i));
    }
  };
  uint8_t r[6];
  // 45239 counts = 11999.6 mV -> 12 V.
  reply(45239, 45239, r);
  m.AddModulePoint(0, 1, r);
  EXPECT_EQ(mismatches, 0);
  // Index 6 is +12 V in the analog list; the column is the second argument of the call.
  EXPECT_EQ(m.Channel(0).Points[6].Column, 1);
  EXPECT_TRUE(m.Channel(0).Points[6].FromModule);
  EXPECT_EQ(m.Channel(0).Status, 3);
  // 11 V is not in the list.
  reply(41470, 41470, r);
  m.AddModulePoint(0, 2, r);
  EXPECT_EQ(mismatches, 1);
  // The callback gets volts: 41470 * 0.265249 = 10999.9 mV, about 11.0 V.
  EXPECT_NEAR(mismatchValue, 11.0, 0.001);

  // A tool-measured -12 V point travels as an 18-bit ones' complement and,
  // sign-extended by the module, loads back under -12 V.
  m.Channel(1).SelectedNominal = 2;
  m.PointColumn = 1;
  uint8_t measured[3] = {1, 2, 3}, nominal[3];
  m.AddMeasuredPoint(1, measured, nominal);
  uint32_t bits = nominal[0] | (nominal[1] << 8) | (nominal[2] << 16);
  EXPECT_EQ(bits & ~0x3FFFFu, 0u);
  // Bit 17 is the sign of the 18-bit count; copying it into bits 18 to 23 gives the 24-bit form
  // that a reply carries.
  if (bits & 0x20000) bits |= 0xFC0000;
  reply(0, bits, r);
  m.AddModulePoint(1, 1, r);
  // Still the one mismatch from 11 V, so the -12 V point was matched.
  EXPECT_EQ(mismatches, 1);
  EXPECT_TRUE(m.Channel(1).Points[2].FromModule);
}

// The stored nominals are applied analog flags first, then thermocouple
// flags: each kind's default columns come from its own flags alone, also when
// the other kind's flags are applied again afterwards.
TEST(CalibrationData, UseFlagsSetTheDefaultColumnsOfTheirKindOnly) {
  // Nine flags choose from the nominal list, and the chosen ones fill four columns in list order,
  // the last one repeating. Flags 2, 3 and 5 give -12, -9, 9, 9. Without any flag the analog
  // columns fall back to -12, -9, 9, 12.
  struct Case {
    std::array<int, 9> adcUse, tcUse;
    std::array<int, 4> adc, tc;
  };
  const Case cases[] = {
      {{0, 0, 1, 1, 0, 1, 0, 0, 0}, TNominalSettings::TcDefaultUse, {-12, -9, 9, 9}, {-50, 0, 100, 200}},
      {{0, 1, 0, 0, 0, 0, 0, 1, 0}, {0, 0, 0, 1, 0, 0, 0, 0, 0}, {-25, 25, 25, 25}, {50, 50, 50, 50}},
      {{0, 0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0, 1}, {-12, -9, 9, 12}, {1200, 1200, 1200, 1200}},
  };
  for (const Case& c : cases) {
    TCalibrationManager m;
    TNominalSettings settings;
    settings.AdcUse = c.adcUse;
    settings.TcUse = c.tcUse;
    const auto check = [&](const char* when) {
      std::array<int, 4> adc{}, tc{};
      for (int col = 0; col < 4; ++col) {
        adc[static_cast<size_t>(col)] = m.DefaultColumnNominal(0, col);
        tc[static_cast<size_t>(col)] = m.DefaultColumnNominal(8, col);
      }
      EXPECT_EQ(adc, c.adc) << when;
      EXPECT_EQ(tc, c.tc) << when;
    };
    settings.ApplyNominals(m);
    check("applied");
    m.SetNominals(std::vector<double>(c.adcUse.begin(), c.adcUse.end()), 3);
    check("analog flags again");
  }
}

TEST(CalibrationData, ToleranceChangeReclassifiesPoints) {
  TCalibrationManager m;
  m.Channel(2).Points[4].Column = 2;
  // Class is left alone here, so it has to come from the tolerance setters. A spread of 15 is
  // class 2 while it lies between the low limit of 10 and the medium one, and class 1 once the low
  // limit is 16.
  m.Channel(2).Points[4].Spread = 15;
  m.SetAdcMedTolerance(30);
  EXPECT_EQ(m.Channel(2).Points[4].Class, 2);
  m.SetAdcLowTolerance(16);
  EXPECT_EQ(m.Channel(2).Points[4].Class, 1);
  m.Channel(2).Points[1].Column = 1;
  m.NumberPointsForReport();
  // Report numbers start at 1 and have no gaps, although the points sit at indices 1 and 4.
  EXPECT_EQ(m.Channel(2).Points[1].ReportOrder, 1);
  EXPECT_EQ(m.Channel(2).Points[4].ReportOrder, 2);
  EXPECT_EQ(m.MaxAdcPoints, 2);
  EXPECT_EQ(m.MaxTcPoints, 0);
}

TEST(CalibrationData, NominalsSelectedByTheirText) {
  TCalibrationManager m;
  m.SelectNominalByText(0, "    -9 V");
  EXPECT_EQ(m.Channel(0).SelectedNominal, 3);
  m.SelectNominalByText(8,
                        "  +200 \xC2\xB0"
                        "C");
  EXPECT_EQ(m.Channel(8).SelectedNominal, 5);
  m.SelectNominalByText(0, "7 V");
  // The selection was 3 before, so text that matches no nominal resets it to the first entry.
  EXPECT_EQ(m.Channel(0).SelectedNominal, 0);
}
