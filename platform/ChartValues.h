#pragma once
// Point storage of a chart series and its reduction to pixel columns.
//
// A series holds its (time, value) pairs once. Beside them it keeps a small
// min/max summary per block of samples so that drawing a window of any length
// reduces each pixel column to first/min/max/last without visiting every
// sample: the cost of a redraw follows the pixel width, not the sample count.
#include <cstddef>
#include <cstdint>
#include <vector>

// A pixel place of a drawn vertex.
struct TPixelPoint {
  int X = 0;
  int Y = 0;
  bool operator==(const TPixelPoint&) const = default;
};

// X values must arrive in ascending order (times); Y values are free.
class TChartValues {
 public:
  std::size_t Count() const { return x_.size(); }
  bool Empty() const { return x_.empty(); }
  double X(std::size_t i) const { return x_[i]; }
  double Y(std::size_t i) const { return y_[i]; }
  const double* XData() const { return x_.data(); }
  const double* YData() const { return y_.data(); }

  void Reserve(std::size_t n);
  void Add(double x, double y);
  // Drops the first n points (live trimming keeps the newest ones).
  void DeleteFirst(std::size_t n);
  void Clear();

  // Smallest and largest Y of all points; false when none is a finite number
  // (NaN and infinities are left out).
  bool YRange(double& lo, double& hi) const;
  // Smallest and largest finite Y of points [from, to); false when the range
  // holds none.
  bool YRangeOf(std::size_t from, std::size_t to, double& lo, double& hi) const;
  // The first and the last finite X; false when there is none.
  bool XReach(double& first, double& last) const;
  // Index of the first point of [from, to) whose Y is `value` (to when none).
  std::size_t IndexOfY(std::size_t from, std::size_t to, double value) const;
  // Index of the first point whose X is not below x (Count() when none).
  std::size_t LowerBound(double x) const;
  // Index of the first point whose X is above x.
  std::size_t UpperBound(double x) const;

  // Bumped by every change, so lookups can tell whether the points moved.
  std::uint64_t Generation() const { return generation_; }

 private:
  static constexpr std::size_t kBlock = 64;       // samples per summary block
  static constexpr std::size_t kSuperBlock = 64;  // blocks per super block
  void Summarise(std::size_t i);
  void RebuildSummary() const;
  std::vector<double> x_, y_;
  // min/max per block and per super block; rebuilt lazily after deletes.
  mutable std::vector<double> blockMin_, blockMax_, superMin_, superMax_;
  mutable bool summaryValid_ = true;
  std::uint64_t generation_ = 0;
};

// Linear mapping of values to pixels along one axis.
struct TAxisMapping {
  double Minimum = 0;
  double Maximum = 1;
  int StartPixel = 0;  // pixel of Minimum
  int EndPixel = 1;    // pixel of Maximum (above StartPixel on a vertical axis)
  double Pixel(double v) const;
  double Value(double px) const;
};

// Reduces the points of a series inside [x.Minimum, x.Maximum] (plus the
// neighbour on each side, so lines reach the plot edges) to at most four
// vertices per pixel column: first, min and max in the order they come in
// time, last (so a line that only falls or only rises in a column never turns
// back on itself). With stairs, a horizontal
// step is inserted before each column's first vertex. Values that are not
// finite numbers break the line: each unbroken run becomes its own polyline
// in `runs`.
void ReduceToColumns(const TChartValues& values, const TAxisMapping& x, const TAxisMapping& y, bool stairs,
                     std::vector<std::vector<TPixelPoint>>& runs);
