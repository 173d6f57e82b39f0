#pragma once
// How an MDF channel's numbers are written as text wherever the viewer lists
// its samples (the item data table, its text table export): an integer
// channel's raw numbers, and its physical ones where they are those raw
// numbers unchanged, with every digit; any other number as FloatToStr.
// Fifteen significant digits would change those of 64-bit numbers from 2^53 on.
#include <string>

class TmdfCN;

class TmdfNumberText {
 public:
  explicit TmdfNumberText(const TmdfCN& channel);

  std::string Raw(long double value) const;
  std::string Physical(long double value) const;

 private:
  bool wholeRaw_;
  bool wholePhysical_;
};
