#include "platform/ChartValues.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/SampleTally.h"

namespace {
constexpr double kInf = std::numeric_limits<double>::infinity();

int ClampPixel(double px) {
  if (!(px > -1e6)) return -1000000;  // also NaN
  if (px > 1e6) return 1000000;
  return static_cast<int>(std::floor(px));
}

// Values land on the nearest pixel row; columns are the floor of the place.
int RoundPixel(double px) {
  if (!(px > -1e6)) return -1000000;
  if (px > 1e6) return 1000000;
  return static_cast<int>(std::lround(px));
}
}  // namespace

void TChartValues::Reserve(std::size_t n) {
  x_.reserve(n);
  y_.reserve(n);
}

void TChartValues::Add(double x, double y) {
  x_.push_back(x);
  y_.push_back(y);
  ++generation_;
  if (summaryValid_) Summarise(x_.size() - 1);
}

void TChartValues::Summarise(std::size_t i) {
  const double v = y_[i];
  const std::size_t b = i / kBlock;
  if (b == blockMin_.size()) {
    blockMin_.push_back(kInf);
    blockMax_.push_back(-kInf);
  }
  const std::size_t s = b / kSuperBlock;
  if (s == superMin_.size()) {
    superMin_.push_back(kInf);
    superMax_.push_back(-kInf);
  }
  if (!IsSampleValue(v)) return;
  blockMin_[b] = std::min(blockMin_[b], v);
  blockMax_[b] = std::max(blockMax_[b], v);
  superMin_[s] = std::min(superMin_[s], v);
  superMax_[s] = std::max(superMax_[s], v);
}

void TChartValues::RebuildSummary() const {
  auto* self = const_cast<TChartValues*>(this);
  self->blockMin_.clear();
  self->blockMax_.clear();
  self->superMin_.clear();
  self->superMax_.clear();
  self->summaryValid_ = true;
  for (std::size_t i = 0; i < x_.size(); ++i) self->Summarise(i);
}

void TChartValues::DeleteFirst(std::size_t n) {
  n = std::min(n, x_.size());
  if (n == 0) return;
  x_.erase(x_.begin(), x_.begin() + static_cast<std::ptrdiff_t>(n));
  y_.erase(y_.begin(), y_.begin() + static_cast<std::ptrdiff_t>(n));
  ++generation_;
  summaryValid_ = false;
}

void TChartValues::Clear() {
  x_.clear();
  y_.clear();
  blockMin_.clear();
  blockMax_.clear();
  superMin_.clear();
  superMax_.clear();
  summaryValid_ = true;
  ++generation_;
}

bool TChartValues::YRange(double& lo, double& hi) const { return YRangeOf(0, x_.size(), lo, hi); }

bool TChartValues::YRangeOf(std::size_t from, std::size_t to, double& lo, double& hi) const {
  to = std::min(to, y_.size());
  if (from >= to) return false;
  if (!summaryValid_) RebuildSummary();
  double mn = kInf, mx = -kInf;
  auto sample = [&](std::size_t i) {
    const double v = y_[i];
    if (!IsSampleValue(v)) return;
    if (v < mn) mn = v;
    if (v > mx) mx = v;
  };
  std::size_t i = from;
  // Walk up: single samples to a block edge, blocks to a super-block edge,
  // super blocks while they fit, then back down.
  while (i < to && i % kBlock != 0) sample(i++);
  const std::size_t superSpan = kBlock * kSuperBlock;
  while (i + kBlock <= to && i % superSpan != 0) {
    mn = std::min(mn, blockMin_[i / kBlock]);
    mx = std::max(mx, blockMax_[i / kBlock]);
    i += kBlock;
  }
  while (i + superSpan <= to) {
    mn = std::min(mn, superMin_[i / superSpan]);
    mx = std::max(mx, superMax_[i / superSpan]);
    i += superSpan;
  }
  while (i + kBlock <= to) {
    mn = std::min(mn, blockMin_[i / kBlock]);
    mx = std::max(mx, blockMax_[i / kBlock]);
    i += kBlock;
  }
  while (i < to) sample(i++);
  if (mn > mx) return false;
  lo = mn;
  hi = mx;
  return true;
}

bool TChartValues::XReach(double& first, double& last) const {
  // The times rise, so the finite ones lie between those that are not: an
  // infinite end time or a NaN time at either end is stepped over.
  const auto from = std::find_if(x_.begin(), x_.end(), IsSampleValue);
  if (from == x_.end()) return false;
  const auto to = std::find_if(x_.rbegin(), x_.rend(), IsSampleValue);
  first = *from;
  last = *to;
  return true;
}

std::size_t TChartValues::IndexOfY(std::size_t from, std::size_t to, double value) const {
  to = std::min(to, y_.size());
  if (!summaryValid_) RebuildSummary();
  const std::size_t superSpan = kBlock * kSuperBlock;
  std::size_t i = from;
  // Whole super blocks and blocks whose range leaves the value out are skipped.
  while (i < to) {
    if (i % superSpan == 0 && i + superSpan <= to) {
      const std::size_t s = i / superSpan;
      if (value < superMin_[s] || value > superMax_[s]) {
        i += superSpan;
        continue;
      }
    }
    if (i % kBlock == 0 && i + kBlock <= to) {
      const std::size_t b = i / kBlock;
      if (value < blockMin_[b] || value > blockMax_[b]) {
        i += kBlock;
        continue;
      }
    }
    if (y_[i] == value) return i;
    ++i;
  }
  return to;
}

std::size_t TChartValues::LowerBound(double x) const {
  return static_cast<std::size_t>(std::lower_bound(x_.begin(), x_.end(), x) - x_.begin());
}

std::size_t TChartValues::UpperBound(double x) const {
  return static_cast<std::size_t>(std::upper_bound(x_.begin(), x_.end(), x) - x_.begin());
}

double TAxisMapping::Pixel(double v) const {
  const double span = Maximum - Minimum;
  if (span == 0 || !std::isfinite(span)) return (StartPixel + EndPixel) / 2.0;
  return StartPixel + (v - Minimum) / span * (EndPixel - StartPixel);
}

double TAxisMapping::Value(double px) const {
  if (EndPixel == StartPixel) return Minimum;
  return Minimum + (px - StartPixel) / (EndPixel - StartPixel) * (Maximum - Minimum);
}

void ReduceToColumns(const TChartValues& values, const TAxisMapping& x, const TAxisMapping& y, bool stairs,
                     std::vector<std::vector<TPixelPoint>>& runs) {
  runs.clear();
  const std::size_t n = values.Count();
  if (n == 0) return;
  const double lo = std::min(x.Minimum, x.Maximum), hi = std::max(x.Minimum, x.Maximum);
  std::size_t first = values.LowerBound(lo);
  std::size_t last = values.UpperBound(hi);  // one past the window
  if (first > 0) --first;                    // the neighbour left of the window
  if (last >= n) last = n - 1;               // else the neighbour right of it
  const double* xs = values.XData();
  const double* ys = values.YData();
  const bool ascending = x.EndPixel >= x.StartPixel;

  std::vector<TPixelPoint>* run = nullptr;
  auto emit = [&](int px, double v) {
    const TPixelPoint p{px, RoundPixel(y.Pixel(v))};
    if (!run) {
      runs.emplace_back();
      run = &runs.back();
    } else if (stairs && run->back().Y != p.Y && run->back().X != p.X) {
      run->push_back({p.X, run->back().Y});
    }
    if (run->empty() || run->back() != p) run->push_back(p);
  };

  std::size_t i = first;
  while (i <= last) {
    const double px = x.Pixel(xs[i]);
    const int column = ClampPixel(px);
    // The points of this column are those before the value of its right edge.
    const double edge = x.Value(ascending ? column + 1 : column);
    std::size_t j = static_cast<std::size_t>(std::lower_bound(xs + i + 1, xs + last + 1, edge) - xs);
    if (j <= i) j = i + 1;
    double mn, mx;
    if (!values.YRangeOf(i, j, mn, mx)) {
      run = nullptr;  // a gap of missing values breaks the line
    } else {
      const double a = IsSampleValue(ys[i]) ? ys[i] : mn;
      const double b = IsSampleValue(ys[j - 1]) ? ys[j - 1] : mx;
      emit(column, a);
      if (j - i > 1) {
        // The extremes in time order: a falling column is drawn down once,
        // not down, up and down again.
        const bool lowFirst = values.IndexOfY(i, j, mn) < values.IndexOfY(i, j, mx);
        emit(column, lowFirst ? mn : mx);
        emit(column, lowFirst ? mx : mn);
        emit(column, b);
      }
    }
    i = j;
  }
}
