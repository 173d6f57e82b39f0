// Channel value decoding: conversions, tables, CAN extraction, half floats,
// multiplexers, SPN decodings and GPS records.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "platform/DateTime.h"
#include "recording/TyvdChannel.h"
#include "recording/TyvdRoot.h"
#include "recording/TyvdSignal.h"

namespace {

double Convert(float a, float b, float c, float d, double x) {
  TyvdChannel ch(nullptr);
  ch.SetRational(a, b, c, d);
  return ch.Convert(x);
}

}  // namespace

TEST(YvdDecoding, RationalConversions) {
  struct Case {
    float a, b, c, d;
    double x, y;
  } cases[] = {
      {1, 0, 0, 1, 123.456, 123.456},
      {0, 5, 0, 2, 99, 2.5},
      {2, 0, 1, -4, 0, 0},
      {2, 0, 1, -4, 2, -2},
      {0.5f, -40, 0, 1, 100, 10},
      {1, 1, 1, 1, 3, 1},
      {0, 0, 1, 0, 5, 0},
      {3, 0, 0, 2, 4, 6},
      {0, 6, 2, 0, 3, 1},
      {0, 6, 2, 0, 0, NAN},
      {2, 0, 1, -4, 4, NAN},
      {0, 0, 0, 0, 1, NAN},
  };
  for (const auto& c : cases) {
    double y = Convert(c.a, c.b, c.c, c.d, c.x);
    if (std::isnan(c.y))
      EXPECT_TRUE(std::isnan(y)) << c.a << " " << c.b << " " << c.c << " " << c.d << " at " << c.x;
    else
      EXPECT_NEAR(y, c.y, 1e-12) << c.a << " " << c.b << " " << c.c << " " << c.d << " at " << c.x;
  }
  TyvdChannel ch(nullptr);
  ch.SetRational(0.123456789f, -40, 0, 1);
  EXPECT_NEAR(ch.A, 0.1234568, 1e-15);
  EXPECT_EQ(ch.B, -40);  // negative coefficients round to themselves
  // Two stages: v = 2x + 1, u = 3v + 4, y = u / (0 u + 1).
  ch.SetRationalTwoStage(2, 1, 0, 1, 3, 4, 0, 1);
  EXPECT_NEAR(ch.Convert(5), 3 * 11 + 4, 1e-9);
  // The combined coefficients are single-precision numbers before their
  // rounding: 1234.5677490234375 x 1.0000001192092896 = 1234.5678961953818
  // is the single 1234.56787109375.
  ch.SetRationalTwoStage(1234.5678f, 0, 0, 1, 1.0000001f, 0, 0, 1);
  EXPECT_NEAR(ch.A, 1234.5678711, 1e-9);
  // One too large for a single stays as it is.
  ch.SetRationalTwoStage(1e30f, 0, 0, 1, 1e30f, 0, 0, 1);
  EXPECT_EQ(ch.A, 1e60);
}

TEST(YvdDecoding, TableConversions) {
  TyvdChannel ch(nullptr);
  ch.tableX = {10, 0};
  ch.tableY = {100, 0};
  ch.SetTableConversion(true);
  EXPECT_NEAR(ch.Convert(-5), -50, 1e-9);
  EXPECT_NEAR(ch.Convert(15), 150, 1e-9);
  EXPECT_NEAR(ch.Convert(2.5), 25, 1e-9);
  ch.SetTableConversion(false);
  EXPECT_EQ(ch.Convert(2.5), 0);
  EXPECT_EQ(ch.Convert(7.5), 100);
  EXPECT_EQ(ch.Convert(5), 0);
  ch.tableX.clear();
  ch.tableY.clear();
  EXPECT_TRUE(std::isnan(ch.Convert(1)));
}

TEST(YvdDecoding, CanValuesInBothByteOrders) {
  TyvdChannel le(nullptr);
  le.SetSourceKind(4);
  le.SetupDecoder(0, 4, true, 0, 0, 0, 0, 12);
  EXPECT_EQ(le.canBitShift, 4);
  EXPECT_EQ(le.canFetchCount, 2);
  EXPECT_EQ(le.byteCount, 2);
  le.assembly = {0xF0, 0xFF, 0, 0, 0, 0, 0, 0};
  TByteDynArray raw;
  double v;
  ASSERT_TRUE(le.GetRawValue(raw));
  EXPECT_FALSE(le.GetValue(raw, v));  // no conversion set: no value
  le.SetRational(1, 0, 0, 1);
  ASSERT_TRUE(le.GetValue(raw, v));
  EXPECT_EQ(v, 4095);

  TyvdChannel sgn(nullptr);
  sgn.SetSourceKind(4);
  sgn.SetupDecoder(1, 4, true, 0, 0, 0, 0, 12);
  sgn.SetRational(1, 0, 0, 1);
  sgn.assembly = {0xF0, 0xFF, 0, 0, 0, 0, 0, 0};
  ASSERT_TRUE(sgn.GetRawValue(raw));
  ASSERT_TRUE(sgn.GetValue(raw, v));
  EXPECT_EQ(v, -1);

  TyvdChannel ieee(nullptr);
  ieee.SetSourceKind(4);
  ieee.SetupDecoder(2, 0, true, 0, 0, 0, 0, 32);
  ieee.SetRational(1, 0, 0, 1);
  const float nan = NAN;
  std::memcpy(ieee.assembly.data(), &nan, 4);
  ASSERT_TRUE(ieee.GetRawValue(raw));
  EXPECT_FALSE(ieee.GetValue(raw, v));
  const float f = 2.5f;
  std::memcpy(ieee.assembly.data(), &f, 4);
  ASSERT_TRUE(ieee.GetRawValue(raw));
  ASSERT_TRUE(ieee.GetValue(raw, v));
  EXPECT_EQ(v, 2.5);
}

TEST(YvdDecoding, IntegerBitAndFloatItems) {
  TyvdChannel bit(nullptr);
  bit.SetSourceKind(1);
  bit.SetupDecoder(3, 3, false, 0, 0, 0, 0, 1);
  bit.bitMask = 1;
  bit.SetRational(1, 0, 0, 1);
  double v;
  ASSERT_TRUE(bit.GetValue({0x08}, v));
  EXPECT_EQ(v, 1);

  TyvdChannel masked(nullptr);
  masked.SetSourceKind(1);
  masked.SetupDecoder(6, 0, false, 0x0FF0, 0, 4, 0, 16);
  masked.SetRational(1, 0, 0, 1);
  EXPECT_TRUE(masked.maskAndShiftActive);
  ASSERT_TRUE(masked.GetValue({0x34, 0x12}, v));
  EXPECT_EQ(v, 0x23);

  TyvdChannel half(nullptr);
  half.SetSourceKind(1);
  half.SetupDecoder(12, 0, false, 0, 0, 0, 0, 16);
  half.SetRational(1, 0, 0, 1);
  // 125.0f is 0x42FA0000: upper half 0x42FA; two significant digits give 120.
  ASSERT_TRUE(half.GetValue({0xFA, 0x42}, v));
  EXPECT_EQ(v, 120);
  EXPECT_NEAR(TyvdChannel::HalfToDouble(0x3C49), 0.012, 1e-12);  // 0.0123 cut
  EXPECT_FALSE(half.GetValue({0x80, 0x7F}, v));

  TyvdChannel text(nullptr);
  text.SetSourceKind(1);
  text.SetupDecoder(2, 0, false, 0, 0, 0, 0, 10);
  EXPECT_EQ(text.assembly.size(), 16u);  // ten bytes need two frames
  std::string s;
  EXPECT_FALSE(bit.GetStringValue({'A'}, s));

  TyvdChannel diag(nullptr);
  diag.SetSourceKind(2);
  diag.SetupDecoder(4, 0, false, 0, 0, 0, 0, 8);
  diag.assembly = {0x03, 0x7F, 0x22, 0, 0, 0, 0, 0};
  TByteDynArray raw;
  EXPECT_FALSE(diag.GetRawValue(raw));
}

// Start bits and shift words come from the recording as they stand: bits
// shifted past the value's word are gone, whatever the count.
TEST(YvdDecoding, ShiftsPastTheValuesWordLeaveNothing) {
  const struct {
    const char* what;
    uint8_t valueType, startBit, shiftRight, shiftLeft;
    TByteDynArray raw;
    double number;
    TByteDynArray bits;
  } cases[] = {
      {"16-bit shifted left by 8", 6, 0, 0, 8, {0x34, 0x12}, 0x3400, {0x00, 0x34}},
      {"16-bit shifted left by 64", 6, 0, 0, 0x40, {0x34, 0x12}, 0, {0, 0}},
      {"16-bit shifted left by 255", 6, 0, 0, 0xFF, {0x34, 0x12}, 0, {0, 0}},
      {"32-bit shifted right by 64", 8, 0, 0x40, 0, {1, 2, 3, 4}, 0, {0, 0, 0, 0}},
      {"bit field from bit 7", 3, 7, 0, 0, {0x80}, 1, {1}},
      {"bit field from bit 40", 3, 40, 0, 0, {0xFF}, 0, {0}},
      {"bit field from bit 255", 3, 255, 0, 0, {0xFF}, 0, {0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TyvdChannel ch(nullptr);
    ch.SetSourceKind(1);
    ch.SetupDecoder(c.valueType, c.startBit, false, 0, 0, c.shiftRight, c.shiftLeft, 8);
    if (c.valueType == 3) ch.bitMask = 1;
    double number = -1;
    ASSERT_TRUE(ch.GetRawNumber(c.raw, number));
    EXPECT_EQ(number, c.number);
    TByteDynArray bits = c.raw;
    ch.ExtractBits(bits);
    EXPECT_EQ(bits, c.bits);
  }
}

// A string item's text holds one printable character per byte: every byte
// outside 33..126 (the blank, controls, zero and bytes of 128 and up) is a
// blank, so the text is plain ASCII of the item's length. Raw data are hex.
TEST(YvdDecoding, StringItemsArePrintableTextRawItemsHex) {
  TyvdChannel text(nullptr);
  text.SetSourceKind(1);
  text.SetupDecoder(2, 0, false, 0, 0, 0, 0, 10);
  const struct {
    TByteDynArray bytes;
    std::string text;
  } cases[] = {
      {{0x41, 0x00, 0x7E, 0x7F, 0x20}, "A ~  "},
      {{0x41, 0x09, 0x42}, "A B"},
      {{0x41, 0xC3, 0xA9}, "A  "},
      {{'A', 'B', 0}, "AB "},
  };
  for (const auto& c : cases) {
    std::string s = "old";
    ASSERT_TRUE(text.GetStringValue(c.bytes, s));
    EXPECT_EQ(s, c.text);
  }
  TyvdChannel raw(nullptr);
  raw.SetSourceKind(1);
  raw.SetupDecoder(1, 0, false, 0, 0, 0, 0, 3);
  std::string s;
  ASSERT_TRUE(raw.GetStringValue({0x41, 0x00, 0xE9}, s));
  EXPECT_EQ(s, "4100E9");
}

// A configuration may describe an item of no bits; its raw value is empty and
// never copied from or read past (found by fuzzing whole recordings).
TEST(YvdDecoding, ItemsOfNoBytesGiveAnEmptyRawValue) {
  for (uint8_t valueType : {1, 3, 6, 10}) {
    SCOPED_TRACE(int(valueType));
    TyvdChannel empty(nullptr);
    empty.SetSourceKind(1);
    empty.SetupDecoder(valueType, 0, false, 0, 0, 0, 0, 0);
    if (empty.byteCount != 0) continue;
    TByteDynArray raw;  // no buffer at all, as a fresh read has
    ASSERT_TRUE(empty.GetRawValue(raw));
    EXPECT_TRUE(raw.empty());
    double v = 0;
    empty.GetValue(raw, v);
    std::string s;
    empty.GetStringValue(raw, s);
  }
}

TEST(YvdDecoding, MultiplexedChannelsTakeMaskAndValueFromTheirMultiplexer) {
  const struct {
    const char* what;
    uint8_t startBit, length;
    bool littleEndian;
    std::array<uint8_t, 8> mask, value;
  } cases[] = {
      {"low nibble of byte 1", 8, 4, true, {0, 0x0F}, {0, 0x05}},
      {"Motorola, 12 bits from bit 15", 15, 12, false, {0, 0xFF, 0xF0}, {0, 0x00, 0x50}},
      // A bit shift of 255 (from 0 - 66 + 65): nothing is left of the mask.
      {"Motorola, 66 bits", 0, 66, false, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TyvdChannel mux(nullptr), channel(nullptr);
    mux.SetSourceKind(4);
    mux.byteOffset = 1;
    mux.SetupDecoder(0, c.startBit, c.littleEndian, 0, 1, 0, 0, c.length);
    channel.SetMultiplexMark(0x80 | 5);
    channel.AssignMultiplexer(mux);
    std::array<uint8_t, 8> mask, value;
    std::memcpy(mask.data(), channel.multiplexMask, 8);
    std::memcpy(value.data(), channel.multiplexValue, 8);
    EXPECT_EQ(mask, c.mask);
    EXPECT_EQ(value, c.value);
  }
}

// The raw bits a bit item exports: its bit field, then the value mask and
// shifts where they leave bits out; its number is the bit field alone.
TEST(YvdDecoding, ABitItemsExportedBitsPassItsMaskAndShifts) {
  const struct {
    const char* what;
    uint32_t mask;
    uint8_t startBit, shiftLeft;
    uint8_t byte, bits;
    double number;
  } cases[] = {
      {"no mask", 0, 3, 0, 0xF8, 0x1F, 31},
      {"mask 0x0F", 0x0F, 3, 0, 0xF8, 0x0F, 31},
      {"shifted left by 4", 0, 0, 4, 0x03, 0x30, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TyvdChannel ch(nullptr);
    ch.SetSourceKind(1);
    ch.SetupDecoder(3, c.startBit, false, c.mask, 0, 0, c.shiftLeft, 1);
    double number = -1;
    ASSERT_TRUE(ch.GetRawNumber({c.byte}, number));
    EXPECT_EQ(number, c.number);
    TByteDynArray bits = {c.byte};
    ch.ExtractBits(bits);
    EXPECT_EQ(bits, TByteDynArray{c.bits});
  }
}

TEST(YvdDecoding, ASingleCanFrameDecodesAsTheGeneralPathDoes) {
  // Every start bit, length and byte order of the three CAN value kinds, at
  // offsets that leave the frame room or not, over frames of random bits and
  // of the IEEE specials; under no conversion, a factor, a factor and an
  // offset, and a conversion with a pole at 3 that gives values that do not
  // convert. A run of the frames decoded at once gives each frame's value,
  // and a value said to be a whole number is one (never -0).
  uint64_t seed = 0x9E3779B97F4A7C15ULL;
  auto next = [&] {
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    return seed;
  };
  std::vector<uint64_t> frames = {
      0, ~0ULL,     0x7F800000ULL, 0xFF800000ULL, 0x7FC00000ULL, 0x7FF0000000000000ULL, 0xFFF8000000000000ULL,
      3, 3ULL << 56};
  for (int i = 0; i < 12; ++i) frames.push_back(next());
  TByteDynArray raw;
  int decoded = 0, refused = 0;
  struct TConversion {
    float a, b, c, d;
  };
  for (const TConversion& conversion :
       {TConversion{1, 0, 0, 1}, TConversion{0.5f, 0, 0, 1}, TConversion{0.1f, -5, 0, 1}, TConversion{1, 0, 1, -3}})
    for (uint8_t kind : {0, 1, 2})
      for (uint8_t offset : {0, 3, 7})
        for (bool little : {true, false})
          for (int start = 0; start < 64; ++start)
            for (int length = 1; length <= 64; ++length) {
              TyvdChannel ch(nullptr);
              ch.SetSourceKind(4);
              ch.byteOffset = offset;
              ch.SetupDecoder(kind, uint8_t(start), little, 0, 0, 0, 0, uint8_t(length));
              ch.SetRational(conversion.a, conversion.b, conversion.c, conversion.d);
              ASSERT_EQ(ch.assembly.size(), 8u);
              for (uint64_t frame : frames) {
                std::memcpy(ch.assembly.data(), &frame, 8);
                double expected = 0, got = 0;
                const bool general = ch.GetRawValue(raw) && ch.GetValue(raw, expected);
                const bool inlined = ch.CanFrameValue(ch.assembly.data(), got);
                ASSERT_EQ(inlined, general) << conversion.a << " " << int(kind) << " " << int(offset) << " " << little
                                            << " " << start << " " << length << " " << std::hex << frame;
                if (general) {
                  ASSERT_EQ(std::bit_cast<uint64_t>(got), std::bit_cast<uint64_t>(expected))
                      << conversion.a << " " << int(kind) << " " << start << " " << length;
                  ++decoded;
                } else {
                  ++refused;
                }
              }
              size_t taken = 0;
              TyvdCanFrameDecoder(ch).EachValue(
                  frames.data(), frames.size(), [&](size_t k, bool ok, double value, auto whole) {
                    ASSERT_EQ(k, taken++);
                    double one = 0;
                    ASSERT_EQ(ok, ch.CanFrameValue(reinterpret_cast<const uint8_t*>(&frames[k]), one)) << k;
                    if (ok) {
                      ASSERT_EQ(std::bit_cast<uint64_t>(value), std::bit_cast<uint64_t>(one)) << k;
                    }
                    if (decltype(whole)::value) {
                      ASSERT_TRUE(ok && value == std::trunc(value) && !(value == 0 && std::signbit(value)));
                    }
                  });
              ASSERT_EQ(taken, frames.size());
            }
  EXPECT_GT(decoded, 0);
  EXPECT_GT(refused, 0);
}

TEST(YvdDecoding, SpnDecodings) {
  const uint8_t r[4] = {0x00, 0xE0, 0x34, 0x12};
  EXPECT_EQ(TyvdSignalCanMonitor::DecodeSpnV4(r), 0x00073412u);
  EXPECT_EQ(TyvdSignalCanMonitor::DecodeSpnV1(r), (7u | ((0x34u << 3) & 0x7FF) | ((0x12u << 11) & 0x7FFFF)));
}

TEST(YvdDecoding, GpsRecords) {
  TyvdRoot root(nullptr);
  root.daq = std::make_unique<TyvdDAQ>(nullptr, nullptr);
  auto value = [&](TyvdGpsValue kind, std::array<uint8_t, 8> bytes, double& out) {
    TyvdSignalGPS s(nullptr, &root);
    s.SetGpsValue(kind, 0x00E0, 1);
    TByteDynArray raw(bytes.begin(), bytes.end());
    return s.GetValue(raw, out);
  };
  auto rawNumber = [&](TyvdGpsValue kind, std::array<uint8_t, 8> bytes, double& out) {
    TyvdSignalGPS s(nullptr, &root);
    s.SetGpsValue(kind, 0x00E0, 1);
    TByteDynArray raw(bytes.begin(), bytes.end());
    return s.GetRawNumber(raw, out);
  };
  double v;
  // Time record: 12:34:56.78, 7 satellites, fix 1, altitude 123.4 m, geoid -5.6 m.
  const uint8_t hour = 12, minute = 34, second = 56;
  std::array<uint8_t, 8> time{static_cast<uint8_t>(hour | (minute & 7) << 5),
                              static_cast<uint8_t>((minute >> 3) | (second & 0x1F) << 3),
                              static_cast<uint8_t>(78 | (second >> 5) << 7),
                              0x71,
                              1,
                              23,
                              0x64,
                              0x85};
  ASSERT_TRUE(value(yvdgvUTCTime, time, v));
  EXPECT_NEAR(v, EncodeTime(12, 34, 56, 780), 1e-12);
  ASSERT_TRUE(value(yvdgvSatellitesUsed, time, v));
  EXPECT_EQ(v, 7);
  ASSERT_TRUE(value(yvdgvAltitude, time, v));
  EXPECT_NEAR(v, 123.4, 1e-9);
  ASSERT_TRUE(value(yvdgvGeoIdSeparation, time, v));
  EXPECT_NEAR(v, -5.6, 1e-9);
  time[0] = 24;  // hour 24 is refused
  EXPECT_FALSE(value(yvdgvSatellitesUsed, time, v));

  // Date record: 15.03.(20)24, 10.00 knots, course 123.45.
  std::array<uint8_t, 8> date{static_cast<uint8_t>(15 | (3 & 7) << 5), 24, 0x01, 0x00, 0x10, 0x23, 0x45, 0x85};
  ASSERT_TRUE(value(yvdgvUTCDate, date, v));
  EXPECT_EQ(v, EncodeDate(2024, 3, 15));
  // The speed is recorded in knots (its raw value); the conversion makes km/h.
  ASSERT_TRUE(rawNumber(yvdgvSpeedOverGround, date, v));
  EXPECT_NEAR(v, 10, 1e-12);
  ASSERT_TRUE(value(yvdgvSpeedOverGround, date, v));
  EXPECT_NEAR(v, 18.52, 1e-9);
  // The other values are physical as decoded.
  ASSERT_TRUE(rawNumber(yvdgvCourseOverGround, date, v));
  EXPECT_NEAR(v, 123.45, 1e-9);
  ASSERT_TRUE(value(yvdgvCourseOverGround, date, v));
  EXPECT_NEAR(v, 123.45, 1e-9);
  ASSERT_TRUE(value(yvdgvTemperature, date, v));
  EXPECT_EQ(v, -5);

  // Motion record: raw mode with range 4; BCD mode limits.
  std::array<uint8_t, 8> motion{255, 4, 0xFF, 0x7F, 0x00, 0x80, 0, 0};
  ASSERT_TRUE(value(yvdgvAccelerationX, motion, v));
  EXPECT_NEAR(v, 4, 1e-9);
  ASSERT_TRUE(value(yvdgvAccelerationY, motion, v));
  EXPECT_NEAR(v, -4, 1e-9);
  EXPECT_FALSE(value(yvdgvDirection, motion, v));
  std::array<uint8_t, 8> bcd{0x12, 0x53, 0x11, 0xD1, 0x22, 0x12, 0, 0};  // x = 511, y = -512
  ASSERT_TRUE(value(yvdgvAccelerationX, bcd, v));
  EXPECT_NEAR(v, 2, 1e-9);
  ASSERT_TRUE(value(yvdgvAccelerationY, bcd, v));
  EXPECT_NEAR(v, -2, 1e-9);
  ASSERT_TRUE(value(yvdgvDirection, bcd, v));
  EXPECT_EQ(v, 123);
}
