/*
 * Pins the exact texts and values of the number and date conversions, mostly through tables of
 * input and expected result. Numbers go to text by general format, by picture or as whole numbers,
 * and come back through the parsing calls. Dates are doubles counting days from 30 December 1899,
 * with the time of day as the fraction. The locale test changes state shared by the whole process
 * and must put it back.
 */
#include <gtest/gtest.h>

#include <array>
#include <clocale>
#include <cmath>
#include <limits>

#include "platform/DateTime.h"
#include "platform/FixedFormats.h"

// Plain notation holds while the number fits fifteen digits: 1e14 is written out and 1e15 turns to
// an exponent. On the small side 0.0001 stays plain and 0.00001 becomes 1E-5.
TEST(FixedFormats, GeneralFormatMatchesFifteenDigitRules) {
  struct Case {
    double value;
    const char* text;
  } cases[] = {
      {0, "0"},
      {1, "1"},
      {-2.5, "-2.5"},
      {0.1, "0.1"},
      {1.0 / 3, "0.333333333333333"},
      {0.0001, "0.0001"},
      {0.00001, "1E-5"},
      {1e14, "100000000000000"},
      {1e15, "1E15"},
      {123456.789, "123456.789"},
      {-1.5e20, "-1.5E20"},
      {9999999999.0, "9999999999"},
  };
  for (const auto& c : cases) EXPECT_EQ(FloatToStr(c.value), c.text) << c.value;
  EXPECT_EQ(FloatToStrGeneral(3.14159265, 7), "3.141593");
  EXPECT_EQ(FloatToStr(std::numeric_limits<double>::quiet_NaN()), "NAN");
  EXPECT_EQ(FloatToStr(-std::numeric_limits<double>::infinity()), "-INF");
}

// The sign is decided after rounding, so -0.001 under "0.##" gives "0" and not "-0". A second
// section after ";" takes negative values and supplies its own marks, hence "(2.0)" without a
// minus.
TEST(FixedFormats, PictureFormats) {
  struct Case {
    const char* pattern;
    double value;
    const char* text;
  } cases[] = {
      {"0.000", 1.5, "1.500"},
      {"0.##########", 2.0, "2"},
      {"0.##########", 0.125, "0.125"},
      {"0.##", -0.001, "0"},
      {"Time: 00000.000 sec", 12.25, "Time: 00012.250 sec"},
      {"#,##0.0", 1234567.89, "1,234,567.9"},
      {"0.00E+00", 12345, "1.23E+04"},
      {"0.0;(0.0)", -2, "(2.0)"},
      {"#", 0, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatFloat(c.pattern, c.value), c.text) << c.pattern;
}

TEST(FixedFormats, ParsingIgnoresTheProcessLocale) {
  // A locale with a decimal comma must not change how numbers read.
  const char* old = std::setlocale(LC_NUMERIC, nullptr);
  // The text is copied because a later setlocale call may overwrite the string the pointer refers
  // to.
  std::string saved = old ? old : "C";
  // Where this locale is not installed, the call returns null and changes nothing, so the checks
  // then run under the locale already set.
  std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
  double v = 0;
  EXPECT_TRUE(TryStrToFloat(" 12.5 ", v));
  EXPECT_DOUBLE_EQ(v, 12.5);
  EXPECT_EQ(FloatToStr(0.5), "0.5");
  std::setlocale(LC_NUMERIC, saved.c_str());

  // Hexadecimal, infinity and NaN are texts the C library's strtod would accept, so they must be
  // refused separately; 1e999 is refused because it overflows a double.
  for (const char* bad : {"", "12,5", "1.2.3", "abc", "0x10", "inf", "nan", "1e999"})
    EXPECT_FALSE(TryStrToFloat(bad, v)) << bad;
  EXPECT_THROW(StrToFloat("2-3"), EConvertError);
  EXPECT_DOUBLE_EQ(StrToFloatDef("x", 7), 7);
}

// Decimal text must fit the signed range, so 2147483648 is refused, while hexadecimal text is
// taken as a 32-bit pattern and 0xFFFFFFFF reads as -1. Round sends ties to the even neighbour:
// 2.5 to 2, 3.5 to 4.
TEST(FixedFormats, Integers) {
  int32_t i = 0;
  EXPECT_TRUE(TryStrToInt("-2147483648", i));
  EXPECT_EQ(i, INT32_MIN);
  EXPECT_FALSE(TryStrToInt("2147483648", i));
  EXPECT_TRUE(TryStrToInt("$7E5", i));
  EXPECT_EQ(i, 0x7E5);
  EXPECT_TRUE(TryStrToInt("0xFFFFFFFF", i));
  EXPECT_EQ(i, -1);
  EXPECT_FALSE(TryStrToInt("1-2", i));
  EXPECT_EQ(IntToHex(0x1A, 4), "001A");
  EXPECT_EQ(Round(2.5), 2);
  EXPECT_EQ(Round(3.5), 4);
  EXPECT_EQ(Round(-2.5), -2);
}

// Whole numbers of up to 64 bits with every digit; anything else as FloatToStr.
TEST(FixedFormats, WholeNumbersWithEveryDigit) {
  // The values are long double because 2^53 + 1 has no exact double. Beyond the 64-bit ranges, at
  // 2^64 or just below -2^63, the text falls back to fifteen digits.
  struct Case {
    long double value;
    const char* text;
  } cases[] = {
      {0x1p53L + 1, "9007199254740993"},
      {0x1p64L - 1, "18446744073709551615"},
      {-0x1p63L, "-9223372036854775808"},
      {-0.0L, "0"},
      {0x1p64L, "1.84467440737096E19"},
      {-0x1p63L - 2, "-9.22337203685478E18"},
      {2.5L, "2.5"},
      {std::numeric_limits<long double>::quiet_NaN(), "NAN"},
  };
  for (const auto& c : cases) EXPECT_EQ(WholeNumberToStr(c.value), c.text) << c.text;
}

// Negative values give their two's complement bits, so -2^63 and 2^63 share one pattern and a
// caller has to keep the sign itself. 2^64 - 2048 is the largest double below 2^64, and -2^63 -
// 2048 the first one below the signed range.
TEST(FixedFormats, WholeNumberBitsCoverBothSixtyFourBitRanges) {
  struct Case {
    double value;
    bool whole;
    uint64_t bits;
  } cases[] = {{0, true, 0},
               {-1, true, UINT64_MAX},
               {-0x1p63, true, uint64_t{1} << 63},
               {0x1p63, true, uint64_t{1} << 63},
               {0x1p64 - 2048, true, UINT64_MAX - 2047},
               {0x1p64, false, 0},
               {-0x1p63 - 2048, false, 0},
               {2.5, false, 0},
               {NAN, false, 0}};
  for (const Case& c : cases) {
    uint64_t bits = 0;
    EXPECT_EQ(WholeNumberBits(c.value, bits), c.whole) << c.value;
    // The bits are compared only for accepted values; what a refusal leaves in them is not fixed
    // here.
    if (c.whole) {
      EXPECT_EQ(bits, c.bits) << c.value;
    }
  }
}

TEST(DateTime, DayCountAndBack) {
  EXPECT_DOUBLE_EQ(EncodeDate(1899, 12, 30), 0);
  EXPECT_DOUBLE_EQ(EncodeDate(1970, 1, 1), UnixDateDelta);
  // 1 January 2000 is day 36526; 31 days of January and 29 of February lead to 36586, so this also
  // proves the leap day.
  EXPECT_DOUBLE_EQ(EncodeDate(2000, 3, 1), 36586);
  TDateTime t = EncodeDateTime(2024, 2, 29, 23, 59, 58, 999);
  int y, m, d, h, n, s, z;
  DecodeDate(t, y, m, d);
  DecodeTime(t, h, n, s, z);
  EXPECT_EQ((std::array<int, 7>{y, m, d, h, n, s, z}), (std::array<int, 7>{2024, 2, 29, 23, 59, 58, 999}));
  // Before the epoch the time of day still counts forward.
  DecodeDate(-1.25, y, m, d);
  // The whole part -1 is 29 December and the fraction 0.25 is 6:00 on that day. Plain subtraction
  // from day 0 would give 28 December, 18:00.
  DecodeTime(-1.25, h, n, s, z);
  EXPECT_EQ((std::array<int, 4>{y, m, d, h}), (std::array<int, 4>{1899, 12, 29, 6}));
  EXPECT_FALSE(IsValidDate(2023, 2, 29));
  EXPECT_EQ(DateTimeToUnixMs(UnixMsToDateTime(1700000000123)), 1700000000123);
}

TEST(DateTime, FixedFormatting) {
  TDateTime t = EncodeDateTime(2021, 7, 4, 9, 5, 3, 7);
  // "mm" means the month after "dd" but minutes after "hh"; "nn" is minutes in the formats below.
  EXPECT_EQ(FormatDateTime("dd/mm/yyyy hh:mm:ss.zzz", t), "04/07/2021 09:05:03.007");
  EXPECT_EQ(FormatDateTime("hh:nn:ss", t), "09:05:03");
  EXPECT_EQ(FormatDateTime("dd-mm-yyyy", t), "04-07-2021");
  EXPECT_EQ(FormatDateTime("d mmm yy 'at' h:nn", t), "4 Jul 21 at 9:05");
}

// A value outside the calendar has no text: NaN gave "00/00/00
// 2047687697:-12:-55", and 1e20 days cast to whole days is undefined.
TEST(DateTime, ValuesOutsideTheCalendarGiveNoText) {
  EXPECT_EQ(FormatDateTime("dd/mm/yyyy hh:nn:ss", EncodeDateTime(1, 1, 1, 0, 0, 0, 0)), "01/01/0001 00:00:00");
  EXPECT_EQ(FormatDateTime("dd/mm/yyyy hh:nn:ss", EncodeDateTime(9999, 12, 31, 23, 59, 59, 0)), "31/12/9999 23:59:59");
  EXPECT_EQ(FormatDateTime("dd/mm/yyyy", EncodeDate(9999, 12, 31) + 1), "");
  for (const double v : {double(NAN), double(INFINITY), -double(INFINITY), 1e20, -1e20, -693594.5}) {
    EXPECT_EQ(FormatDateTime("dd/mm/yy hh:nn:ss", v), "") << v;
    EXPECT_EQ(FormatDateTime("hh:nn:ss.zzz", v), "") << v;
    // Starting from -1 shows that the decoders really write zeros for such values.
    int y = -1, m = -1, d = -1, h = -1, n = -1, s = -1, z = -1;
    DecodeDate(v, y, m, d);
    DecodeTime(v, h, n, s, z);
    EXPECT_EQ((std::array<int, 7>{y, m, d, h, n, s, z}), (std::array<int, 7>{})) << v;
  }
}
