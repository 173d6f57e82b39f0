#pragma once
// The scope's time and X scroll bars count whole units of their measure in an
// int. Where the extent a bar covers holds more units than that (steps of
// 1e-5 s over eight hours, milliseconds of times in Unix seconds), one count
// stands for a whole multiple of the unit instead, so that range, page and
// position keep one unit and fit.
#include <cmath>

// The counts a bar covers at most: below the int's end with room for a page
// added to a position.
constexpr double kScrollCounts = 1e9;

// How many units one count of a bar stands for, over an extent of `units`.
inline double ScrollUnitMultiple(double units) {
  if (!(units > kScrollCounts) || !std::isfinite(units)) return 1;
  return std::ceil(units / kScrollCounts);
}
