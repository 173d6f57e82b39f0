#pragma once
// Conversions of a double to an integer that are defined for every input. A
// plain cast of a value outside the integer's range (or of NaN) is undefined:
// here the value is held within the range in double first, and NaN gives a
// value the caller chooses. Callers round or floor in double beforehand.
#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

// The value truncated toward zero, or the nearest end of Int's range for a
// value past it (infinities included); `nan` for NaN.
template <class Int>
Int ClampedCast(double value, Int nan = 0) {
  static_assert(std::is_integral_v<Int>);
  using Limits = std::numeric_limits<Int>;
  if (std::isnan(value)) return nan;
  // 2^digits is the first whole number above the range, exact in a double
  // (a double cannot hold the range's top of a 64-bit type).
  constexpr double above = 2.0 * static_cast<double>(Limits::max() / 2 + 1);
  if (value >= above) return Limits::max();
  if (value <= static_cast<double>(Limits::min())) return Limits::min();
  return static_cast<Int>(value);
}

// A 32-bit millisecond stamp of a whole number of milliseconds: a count below
// 0 as 0 and one past the 32-bit range as its last value, so that stamps of
// rising times keep rising; false for NaN, which has no place among them.
inline bool MillisecondStamp(double ms, uint32_t& stamp) {
  if (std::isnan(ms)) return false;
  stamp = ClampedCast<uint32_t>(ms);
  return true;
}

// A chart pixel of a position in pixels: rounded, a position far off the
// plot (NaN included) held a million pixels off it, so that what is drawn
// there stays off the plot instead of wrapping onto it.
inline int ChartPixel(double position) {
  if (!(position > -1e6)) return -1000000;
  if (position > 1e6) return 1000000;
  return static_cast<int>(std::lround(position));
}
