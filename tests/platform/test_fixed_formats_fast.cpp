// The quick routes of the number texts (short decimals found by integer
// arithmetic, fixed pictures rounded from the scaled value) must give the
// same bytes as rounding the exact value: exports written before and after
// compare equal. The texts below were made by rounding the exact values.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "platform/FixedFormats.h"

namespace {

// The general format the slow way: the exact value rounded to `precision`
// digits by std::to_chars, laid out by the format's rules.
std::string ReferenceGeneral(double value, int precision) {
  if (value == 0) return "0";
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::scientific, precision - 1);
  std::string digits;
  const char* p = buf;
  for (; p < r.ptr && *p != 'e'; ++p)
    if (*p != '.') digits += *p;
  const int exponent = std::stoi(std::string(p + 1, size_t(r.ptr - p - 1))) + 1;  // value = 0.digits x 10^exponent
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  const int n = int(digits.size());
  std::string text = value < 0 ? "-" : "";
  if (exponent > precision || exponent < -3) {
    text += digits.substr(0, 1);
    if (n > 1) text += "." + digits.substr(1);
    return text + "E" + std::to_string(exponent - 1);
  }
  if (exponent <= 0) return text + "0." + std::string(size_t(-exponent), '0') + digits;
  if (n <= exponent) return text + digits + std::string(size_t(exponent - n), '0');
  return text + digits.substr(0, size_t(exponent)) + "." + digits.substr(size_t(exponent));
}

// A plain "0.000"-like picture the slow way.
std::string ReferenceFixed(double value, int decimals) {
  char buf[400];
  const auto r = std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::fixed, decimals);
  const std::string text(buf, r.ptr);
  const bool zero = text.find_first_of("123456789") == std::string::npos;
  return (value < 0 && !zero ? "-" : "") + text;
}

double FromBits(uint64_t bits) {
  double value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

}  // namespace

TEST(FixedFormatsFast, GeneralFormatOfTrickyNumbers) {
  struct Case {
    double value;
    const char* fifteen;
    const char* seven;
  } cases[] = {
      {0.1 + 0.2, "0.3", "0.3"},
      {1.0 / 3, "0.333333333333333", "0.3333333"},
      {-2.0 / 3, "-0.666666666666667", "-0.6666667"},
      {-0.0, "0", "0"},
      {123456789012345.0, "123456789012345", "1.234568E14"},
      {999999999999999.4, "999999999999999", "1E15"},
      {999999999999999.5, "1E15", "1E15"},
      {1234567890123456.0, "1.23456789012346E15", "1.234568E15"},
      {9.99999999999999e-5, "9.99999999999999E-5", "0.0001"},
      {1e100, "1E100", "1E100"},
      {-1e-100, "-1E-100", "-1E-100"},
      {1.7976931348623157e308, "1.79769313486232E308", "1.797693E308"},
      {2.2250738585072014e-308, "2.2250738585072E-308", "2.225074E-308"},
      // Subnormal numbers are coarser than their shortest texts suggest.
      {4.9406564584124654e-324, "4.94065645841247E-324", "4.940656E-324"},
      {1.23e-320, "1.2302234581447E-320", "1.230223E-320"},
      {9.9999999999999995, "10", "10"},
      {0.99999999999999994, "1", "1"},
      {1.0000000000000002, "1", "1"},
      {2.675, "2.675", "2.675"},
      {12345.678, "12345.678", "12345.68"},
      {0x1.fffffffffffffp+49, "1.12589990684262E15", "1.1259E15"},
      {0x1.0000000000001p-20, "9.5367431640625E-7", "9.536743E-7"},
      // Eight and nine digits, the point before, inside and after each word.
      {12345678, "12345678", "1.234568E7"},
      {123456789, "123456789", "1.234568E8"},
      {1234567.8, "1234567.8", "1234568"},
      {12345678.9, "12345678.9", "1.234568E7"},
      {0.012345678, "0.012345678", "0.01234568"},
      {-99999999.5, "-99999999.5", "-1E8"},
      {100000000.25, "100000000.25", "1E8"},
      {1234567.12345678, "1234567.12345678", "1234567"},
      {12345678.1234567, "12345678.1234567", "1.234568E7"},
      {0.000123456789012345, "0.000123456789012345", "0.0001234568"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FloatToStr(c.value), c.fifteen) << c.fifteen;
    EXPECT_EQ(FloatToStrGeneral(c.value, 7), c.seven) << c.fifteen;
    std::string appended = "x";
    AppendFloatToStr(appended, c.value);
    EXPECT_EQ(appended, std::string("x") + c.fifteen);
  }
}

TEST(FixedFormatsFast, PicturesOfTrickyNumbers) {
  struct Case {
    const char* pattern;
    double value;
    const char* text;
  } cases[] = {
      {"0.000", 0.0625, "0.062"},  // an exact tie goes to the even digit
      {"0.000", 0.0005, "0.001"},  // just above the tie in binary
      {"0.000", 0.0015, "0.002"},
      {"0.000", 2.0005, "2.001"},
      {"0.000", -0.0004, "0.000"},  // rounds to zero: no sign
      {"0.000", -0.0005, "-0.001"},
      {"0.000", -0.0, "0.000"},
      {"0.000", 1099511627.7765, "1099511627.776"},
      {"0.000", 86400.0005, "86400.000"},
      {"0.000", 1e12 + 0.0005, "1000000000000.000"},
      {"0.000", 1e-300, "0.000"},
      {"0.00", 1.005, "1.00"},
      {"0.00", 0.125, "0.12"},
      {"0.00", 0.375, "0.38"},
      {"0", 2.5, "2"},
      {"0", 3.5, "4"},
      {"0", -0.5, "0"},
      {"#,##0.00", 1234567.891, "1,234,567.89"},
      {"0.000000000000000", 0.1, "0.100000000000000"},
      {"0.0000000000000000", 0.1, "0.1000000000000000"},
      {"0.00E+00", 9.995, "9.99E+00"},
      {"0.000e-000", 1e-300, "1.000e-300"},
      {"0.0E+0", -0.0, "0.0E+0"},
      {"0.0;(0.0);'zero'", -1.25, "(1.2)"},
      {"0.0;(0.0);'zero'", 0.0, "zero"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatFloat(c.pattern, c.value), c.text) << c.pattern << " " << c.text;
    const TFloatPicture picture(c.pattern);
    std::string appended = "x";
    picture.AppendTo(appended, c.value);
    EXPECT_EQ(appended, std::string("x") + c.text) << c.pattern;
  }
  EXPECT_EQ(FormatFloat("0.000", 1e300).size(), 305u);
  EXPECT_EQ(TFloatPicture("0.0").Format(std::numeric_limits<double>::quiet_NaN()), "NAN");
  EXPECT_EQ(TFloatPicture("").Format(0.25), "0.25");
}

// Random doubles of every kind: bit patterns, short decimals, values a few
// units of the last place from a tie of the third decimal, subnormal numbers.
TEST(FixedFormatsFast, AgreesWithExactRoundingOnRandomValues) {
  std::mt19937_64 random(20261214);
  const TFloatPicture milliseconds("0.000");
  const TFloatPicture six("0.000000");
  int failures = 0;
  for (int i = 0; i < 200000 && failures < 10; ++i) {
    double value = 0;
    switch (i % 5) {
      case 0:
        value = FromBits(random());
        break;
      case 1: {
        // A decimal of 1 to 15 digits, the point anywhere from 22 places
        // before its first digit to after its last: the digits are made a
        // word of eight at a time, and the point goes into either word.
        int64_t digits = int64_t(random() % 1000000000000000ull);
        for (auto drop = random() % 15; drop > 0; --drop) digits /= 10;
        value = double(i & 8 ? -digits : digits) / std::pow(10.0, double(random() % 23));
        break;
      }
      case 2: {
        const double tie = (double(int64_t(random() % 2000000) - 1000000) + 0.5) / 1000.0;
        uint64_t bits;
        std::memcpy(&bits, &tie, sizeof bits);
        value = FromBits(bits + random() % 7 - 3);
        break;
      }
      case 3:
        value = std::ldexp(double(random() >> 11), int(random() % 200) - 150);
        break;
      default:
        value = FromBits(random() & 0x800FFFFFFFFFFFFFull);
        break;
    }
    if (!std::isfinite(value)) continue;
    for (int precision : {7, 15}) {
      const std::string expected = ReferenceGeneral(value, precision);
      if (FloatToStrGeneral(value, precision) != expected) {
        ++failures;
        ADD_FAILURE() << std::hexfloat << value << " with " << precision
                      << " digits: " << FloatToStrGeneral(value, precision) << " instead of " << expected;
      }
    }
    if (std::fabs(value) < 1e20) {
      if (milliseconds.Format(value) != ReferenceFixed(value, 3)) {
        ++failures;
        ADD_FAILURE() << std::hexfloat << value << ": " << milliseconds.Format(value);
      }
      if (six.Format(value) != ReferenceFixed(value, 6)) {
        ++failures;
        ADD_FAILURE() << std::hexfloat << value << ": " << six.Format(value);
      }
    }
  }
}
