/*
 * Checks the fast number-to-text routines and the comparisons of big-endian byte keys. The text
 * routines write into a string the caller passes in, and the tests reuse one string from call to
 * call, so text left over from an earlier call would show up as a failure.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "recording/FastNumberText.h"

TEST(FastNumberText, HexHasExactlyTheAskedWidth) {
  std::string t = "old";
  struct Case {
    uint32_t value;
    int digits;
    // The width wins over the value: 0x1234 in 2 digits keeps the low "34", in 6 it is padded with
    // zeros, and a width of 0 or less gives empty text.
    const char* text;
  } cases[] = {{0x1234, 2, "34"}, {0x1234, 6, "001234"}, {0xABCDEF01, 8, "ABCDEF01"}, {5, 0, ""}, {5, -3, ""}};
  for (const auto& c : cases) {
    FastIntToHex(c.value, c.digits, t);
    EXPECT_EQ(t, c.text);
  }
  FastIntToHex64(0x0123456789ABCDEFull, 16, t);
  EXPECT_EQ(t, "0123456789ABCDEF");
  FastIntToHex64(0x0123456789ABCDEFull, 3, t);
  EXPECT_EQ(t, "DEF");
}

TEST(FastNumberText, DecimalIncludingExtremes) {
  std::string t;
  struct Case {
    int32_t value;
    const char* text;
  } cases[] = {{0, "0"},
               {-5, "-5"},
               {100, "100"},
               {99, "99"},
               {10, "10"},
               {-123456, "-123456"},
               {std::numeric_limits<int32_t>::max(), "2147483647"},
               {std::numeric_limits<int32_t>::min(), "-2147483648"}};
  for (const auto& c : cases) {
    FastIntToStr(c.value, t);
    EXPECT_EQ(t, c.text);
  }
  FastInt64ToStr(std::numeric_limits<int64_t>::min(), t);
  EXPECT_EQ(t, "-9223372036854775808");
  FastInt64ToStr(std::numeric_limits<int64_t>::max(), t);
  EXPECT_EQ(t, "9223372036854775807");
  FastInt64ToStr(1000000000000000000, t);
  EXPECT_EQ(t, "1000000000000000000");
}

TEST(FastNumberText, BigEndianKeys) {
  // As big-endian numbers these are 256 and 255. Read as little-endian, their order would be
  // reversed, so a comparison in the wrong byte order fails here.
  const uint8_t a[] = {0x00, 0x00, 0x01, 0x00};
  const uint8_t b[] = {0x00, 0x00, 0x00, 0xFF};
  EXPECT_FALSE(KeyLess32(a, b));
  EXPECT_TRUE(KeyGreater32(a, b));
  EXPECT_TRUE(KeyLess32(b, a));
  // Both comparisons are strict, so equal keys are neither less nor greater.
  EXPECT_FALSE(KeyLess32(a, a));
  EXPECT_FALSE(KeyGreater32(a, a));
  const uint8_t h1[] = {0x01, 0x00}, h2[] = {0x00, 0xFF};
  EXPECT_TRUE(KeyGreater16(h1, h2));
  EXPECT_FALSE(KeyGreater16(h2, h1));
  EXPECT_FALSE(KeyGreater16(h1, h1));
}
