// Conversions of doubles to integers held within the integer's range.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "platform/NumberCasts.h"

namespace {

// Each of these casts plainly is undefined past the range, and a wrapped
// value would put a count or a position at the other end.
TEST(NumberCasts, HoldValuesPastTheRangeAtItsEnds) {
  struct Case {
    double value;
    int32_t i32;
    uint32_t u32;
    int64_t i64;
  };
  const double inf = INFINITY;
  for (const Case c :
       {Case{3.7, 3, 3, 3}, Case{-3.7, -3, 0, -3}, Case{0x1p31 - 1, INT32_MAX, 0x7FFFFFFF, 0x7FFFFFFF},
        Case{0x1p31, INT32_MAX, 0x80000000u, 0x80000000}, Case{-0x1p31 - 1, INT32_MIN, 0, -0x80000001LL},
        Case{4294967296.0, INT32_MAX, UINT32_MAX, 4294967296LL}, Case{1e20, INT32_MAX, UINT32_MAX, INT64_MAX},
        Case{0x1p63, INT32_MAX, UINT32_MAX, INT64_MAX}, Case{-1e20, INT32_MIN, 0, INT64_MIN},
        Case{inf, INT32_MAX, UINT32_MAX, INT64_MAX}, Case{-inf, INT32_MIN, 0, INT64_MIN}}) {
    EXPECT_EQ(ClampedCast<int32_t>(c.value), c.i32) << c.value;
    EXPECT_EQ(ClampedCast<uint32_t>(c.value), c.u32) << c.value;
    EXPECT_EQ(ClampedCast<int64_t>(c.value), c.i64) << c.value;
  }
  EXPECT_EQ(ClampedCast<uint64_t>(0x1p64), UINT64_MAX);
  EXPECT_EQ(ClampedCast<uint64_t>(0x1p63), uint64_t{1} << 63);
  // NaN takes what the caller names.
  EXPECT_EQ(ClampedCast<int32_t>(NAN), 0);
  EXPECT_EQ(ClampedCast<int32_t>(NAN, INT32_MIN), INT32_MIN);
}

// Millisecond stamps of 32 bits, as the history caches and the GPS track
// keep them: a count before 0 at 0, one past 49.7 days at the last stamp (a
// wrap would put 1.7e9 s at 3,487,918,080 ms, before earlier times), NaN
// refused.
TEST(NumberCasts, MillisecondStampsKeepRisingAndRefuseNaN) {
  struct Case {
    double ms;
    bool held;
    uint32_t stamp;
  };
  for (const Case c : {Case{1234, true, 1234}, Case{-5000, true, 0}, Case{4294967295.0, true, UINT32_MAX},
                       Case{1.7e12, true, UINT32_MAX}, Case{1e300, true, UINT32_MAX}, Case{-INFINITY, true, 0},
                       Case{NAN, false, 77}}) {
    uint32_t stamp = 77;
    EXPECT_EQ(MillisecondStamp(c.ms, stamp), c.held) << c.ms;
    EXPECT_EQ(stamp, c.stamp) << c.ms;
  }
}

// Chart pixels far off the plot stay far off it: lround and an int cast
// would wrap 2^32 + 300 pixels onto the plot at 300.
TEST(NumberCasts, ChartPixelsFarOffThePlotStayOff) {
  EXPECT_EQ(ChartPixel(299.5), 300);
  EXPECT_EQ(ChartPixel(-2.5), -3);
  EXPECT_EQ(ChartPixel(0x1p32 + 300), 1000000);
  EXPECT_EQ(ChartPixel(-0x1p32 + 300), -1000000);
  EXPECT_EQ(ChartPixel(NAN), -1000000);
}

}  // namespace
