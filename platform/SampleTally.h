#pragma once
// Sums and extremes over a run of samples. A sample that is not a finite
// number (NaN or an infinity: a failed conversion, a division by zero
// upstream, a gap in the source) has no place in a sum or an extreme: it is
// counted apart and otherwise left out, so that one such sample neither turns
// a mean into "no number" nor stretches a range to infinity.
#include <cmath>
#include <cstdint>
#include <limits>

// Whether a sample takes part in sums and extremes.
inline bool IsSampleValue(double v) { return std::isfinite(v); }

// Widens [low, high] by v, a range not yet set holding NaN at both ends;
// false, with the range unchanged, when v is not a finite number.
inline bool WidenRange(double& low, double& high, double v) {
  if (!IsSampleValue(v)) return false;
  if (!(v >= low)) low = v;
  if (!(v <= high)) high = v;
  return true;
}

class TSampleTally {
 public:
  // Takes one sample; false when it is not a finite number and only counted.
  bool Take(double v) {
    if (!WidenRange(lowest_, highest_, v)) {
      ++skipped_;
      return false;
    }
    ++count_;
    sum_ += v;
    sumOfSquares_ += static_cast<long double>(v) * v;
    return true;
  }
  // The finite samples taken, and those left out.
  uint64_t Count() const { return count_; }
  uint64_t Skipped() const { return skipped_; }
  bool Empty() const { return count_ == 0; }
  // NaN while no finite sample was taken.
  double Lowest() const { return lowest_; }
  double Highest() const { return highest_; }
  double Mean() const { return count_ ? static_cast<double>(sum_ / count_) : std::numeric_limits<double>::quiet_NaN(); }
  long double Sum() const { return sum_; }
  long double SumOfSquares() const { return sumOfSquares_; }

 private:
  uint64_t count_ = 0, skipped_ = 0;
  long double sum_ = 0, sumOfSquares_ = 0;
  double lowest_ = std::numeric_limits<double>::quiet_NaN(), highest_ = std::numeric_limits<double>::quiet_NaN();
};
