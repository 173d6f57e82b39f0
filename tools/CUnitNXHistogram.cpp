#include "tools/CUnitNXHistogram.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <thread>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "formats/CUnitNXPointReader.h"
#include "formats/MdfBlocks.h"
#include "formats/MdfSummary.h"
#include "formats/PinSamplesAt.h"
#include "formats/TPinReader.h"
#include "formats/TamrixMDF.h"
#include "foundation/CUnitNXFileManipulator.h"
#include "foundation/CUnitNXUtils.h"
#include "platform/FileLimits.h"
#include "platform/Files.h"
#include "platform/FixedFormats.h"
#include "platform/SampleTally.h"
#include "recording/TyvdExtract.h"
#include "recording/TyvdRoot.h"
#include "recording/TyvdSignal.h"

namespace {

// A sum that carries its rounding errors (Neumaier), for the sums of blocks.
struct TCarriedSum {
  double Sum = 0, Carry = 0;
  void Add(double x) {
    const double t = Sum + x;
    Carry += std::abs(Sum) >= std::abs(x) ? (Sum - t) + x : (x - t) + Sum;
    Sum = t;
  }
  double Value() const { return Sum + Carry; }
};

// Whether each of `n` numbers is finite, for a block at a time: no exponent
// of all ones (an infinity or no number) among them.
bool AllSampleValues(const double* x, size_t n) {
  constexpr uint64_t kExponent = 0x7FF0000000000000u, kCarry = 0x0010000000000000u;
  // An exponent of all ones carries into the sign bit, no other does.
  uint64_t any = 0;
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i exponent = _mm_set1_epi64x(int64_t(kExponent)), carry = _mm_set1_epi64x(int64_t(kCarry));
  __m128i a = _mm_setzero_si128(), b = a;
  for (; i + 4 <= n; i += 4) {
    const __m128i v01 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + i));
    const __m128i v23 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + i + 2));
    a = _mm_or_si128(a, _mm_add_epi64(_mm_and_si128(v01, exponent), carry));
    b = _mm_or_si128(b, _mm_add_epi64(_mm_and_si128(v23, exponent), carry));
  }
  uint64_t lanes[2];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes), _mm_or_si128(a, b));
  any = lanes[0] | lanes[1];
#endif
  for (; i < n; ++i) {
    uint64_t bits;
    std::memcpy(&bits, x + i, 8);
    any |= (bits & kExponent) + kCarry;
  }
  return (any >> 63) == 0;
}

// Count, extremes, mean and spread of a stream of numbers, a block at a time
// and without a division per number. The sums are taken of each number's
// distance from the first one, so that large numbers of small spread do not
// cancel into a negative variance; a block is summed on four lanes and the
// blocks' sums added with their rounding errors carried. A number that is not
// finite is counted apart and left out of the extremes and sums.
struct TBlockStatistics {
  int64_t Count = 0, Skipped = 0;
  double Min = std::numeric_limits<double>::quiet_NaN();
  double Max = std::numeric_limits<double>::quiet_NaN();
  double Shift = 0;
  bool Begun = false;
  TCarriedSum Sum, Squares;

  // What one block adds: its count, the extremes of its four lanes and its
  // sums of the distances from the shift and of their squares. A block's
  // lanes are those of its own numbers: blocks taken in any order add up,
  // in their order, to what adding them one after the other gives.
  struct TBlock {
    size_t Count = 0, Skipped = 0;
    double Low[4], High[4];
    double Sum = 0, Squares = 0;
  };
  static TBlock Summarise(const double* x, size_t n, double shift) {
    TBlock block = SummariseAll(x, n, shift);
    // Finite sums mean finite numbers: an infinity or no number in the
    // block (or sums past the range of a double) goes the long way.
    if (std::isfinite(block.Sum) && std::isfinite(block.Squares)) return block;
    std::vector<double> kept;
    kept.reserve(n);
    for (size_t i = 0; i < n; ++i)
      if (IsSampleValue(x[i])) kept.push_back(x[i]);
    if (kept.size() == n) return block;
    block = SummariseAll(kept.data(), kept.size(), shift);
    block.Skipped = n - kept.size();
    return block;
  }
  // The figures of every number of a block, whatever it is.
  static TBlock SummariseAll(const double* x, size_t n, double shift) {
    constexpr double kInf = std::numeric_limits<double>::infinity();
    TBlock block;
    block.Count = n;
    double* lo = block.Low;
    double* hi = block.High;
    for (size_t j = 0; j < 4; ++j) {
      lo[j] = kInf;
      hi[j] = -kInf;
    }
    const double k = shift;
    double s[4] = {0, 0, 0, 0}, q[4] = {0, 0, 0, 0};
    size_t i = 0;
#if defined(__SSE2__)
    // The four lanes as two pairs: the same operations in the same order.
    // minpd(v, lo) is v < lo ? v : lo, maxpd(v, hi) is hi < v ? v : hi.
    const __m128d shifted = _mm_set1_pd(k);
    __m128d lo01 = _mm_set1_pd(kInf), lo23 = lo01, hi01 = _mm_set1_pd(-kInf), hi23 = hi01;
    __m128d s01 = _mm_setzero_pd(), s23 = s01, q01 = s01, q23 = s01;
    for (; i + 4 <= n; i += 4) {
      const __m128d v01 = _mm_loadu_pd(x + i), v23 = _mm_loadu_pd(x + i + 2);
      const __m128d d01 = _mm_sub_pd(v01, shifted), d23 = _mm_sub_pd(v23, shifted);
      lo01 = _mm_min_pd(v01, lo01);
      lo23 = _mm_min_pd(v23, lo23);
      hi01 = _mm_max_pd(v01, hi01);
      hi23 = _mm_max_pd(v23, hi23);
      s01 = _mm_add_pd(s01, d01);
      s23 = _mm_add_pd(s23, d23);
      q01 = _mm_add_pd(q01, _mm_mul_pd(d01, d01));
      q23 = _mm_add_pd(q23, _mm_mul_pd(d23, d23));
    }
    _mm_storeu_pd(lo, lo01);
    _mm_storeu_pd(lo + 2, lo23);
    _mm_storeu_pd(hi, hi01);
    _mm_storeu_pd(hi + 2, hi23);
    _mm_storeu_pd(s, s01);
    _mm_storeu_pd(s + 2, s23);
    _mm_storeu_pd(q, q01);
    _mm_storeu_pd(q + 2, q23);
#else
    for (; i + 4 <= n; i += 4)
      for (size_t j = 0; j < 4; ++j) {
        const double v = x[i + j], d = v - k;
        // A number that is no number never becomes an extreme.
        lo[j] = v < lo[j] ? v : lo[j];
        hi[j] = hi[j] < v ? v : hi[j];
        s[j] += d;
        q[j] += d * d;
      }
#endif
    for (; i < n; ++i) {
      const double v = x[i], d = v - k;
      lo[0] = v < lo[0] ? v : lo[0];
      hi[0] = hi[0] < v ? v : hi[0];
      s[0] += d;
      q[0] += d * d;
    }
    block.Sum = (s[0] + s[1]) + (s[2] + s[3]);
    block.Squares = (q[0] + q[1]) + (q[2] + q[3]);
    return block;
  }
  // The first finite number, before the first block: the extremes start at
  // it and the distances are taken from it.
  void Begin(double first) {
    if (Begun || !IsSampleValue(first)) return;
    Min = Max = Shift = first;
    Begun = true;
  }
  // Adds a block after Begin. Of equal extremes the earlier stays.
  void Take(const TBlock& block) {
    Skipped += int64_t(block.Skipped);
    if (block.Count == 0) return;
    Count += int64_t(block.Count);
    // A lane without numbers holds infinities, which never widen the range.
    for (size_t j = 0; j < 4; ++j) {
      WidenRange(Min, Max, block.Low[j]);
      WidenRange(Min, Max, block.High[j]);
    }
    Sum.Add(block.Sum);
    Squares.Add(block.Squares);
  }
  void Add(const double* x, size_t n) {
    if (n == 0) return;
    for (size_t i = 0; !Begun && i < n; ++i) Begin(x[i]);
    Take(Summarise(x, n, Shift));
  }
  double Mean() const { return Count > 0 ? Shift + Sum.Value() / double(Count) : 0; }
  double Deviation() const {
    if (Count == 0) return 0;
    const double mean = Sum.Value() / double(Count);
    return std::sqrt(std::max(0.0, Squares.Value() / double(Count) - mean * mean));
  }
};

// The statistics of the values and of the intervals of a stream of samples.
class TSampleScanner {
 public:
  TSampleScanner(TBlockStatistics& values, TBlockStatistics& intervals) : values_(values), intervals_(intervals) {}
  void Add(const double* times, const double* values, size_t count, bool numeric) {
    if (count == 0) return;
    if (numeric) {
      values_.Add(values, count);
    } else {
      zeros_.assign(count, 0.0);
      values_.Add(zeros_.data(), count);
    }
    gaps_.resize(count);
    size_t n = 0;
    if (!std::isnan(previous_)) gaps_[n++] = times[0] - previous_;
    for (size_t k = 1; k < count; ++k) gaps_[n++] = times[k] - times[k - 1];
    intervals_.Add(gaps_.data(), n);
    previous_ = times[count - 1];
  }

 private:
  TBlockStatistics& values_;
  TBlockStatistics& intervals_;
  std::vector<double> zeros_, gaps_;
  double previous_ = std::numeric_limits<double>::quiet_NaN();
};

// The bin of each value by the counting rule (the first bin whose bound is not
// below it, the last one for the rest), the bins being about equally wide: a
// guess from the width, moved to the exact bin by the bounds themselves.
// When the bounds lie far apart against their rounding errors, the guess is
// at most one bin off and one comparison each way makes it exact, without a
// branch; else it walks.
class TBinFinder {
 public:
  TBinFinder(const std::vector<double>& bounds, double low, double width)
      : bounds_(bounds.data()),
        last_(bounds.empty() ? 0 : bounds.size() - 1),
        low_(low),
        perWidth_(width > 0 ? 1 / width : 0) {
    const double reach = std::abs(low) + (bounds.empty() ? 0 : std::abs(bounds.back()));
    oneStep_ = !bounds.empty() && width > 0 && std::isfinite(reach) && std::isfinite(perWidth_) &&
               reach * 0x1p-40 < width && bounds.size() < (size_t(1) << 30);
    if (oneStep_) {
      // The bound below each bin (none below the first) and the bound of
      // each bin, the last one taking the rest: no value lies above it.
      stepDown_.assign(1, -std::numeric_limits<double>::infinity());
      stepDown_.insert(stepDown_.end(), bounds.begin(), bounds.end() - 1);
      stepUp_.assign(bounds.begin(), bounds.end());
      stepUp_.back() = std::numeric_limits<double>::infinity();
    }
  }
  size_t operator()(double value) const {
    size_t bin = Guess(value);
    while (bin > 0 && !(bounds_[bin - 1] < value)) --bin;
    while (bin < last_ && bounds_[bin] < value) ++bin;
    return bin;
  }
  // The bins of `n` values.
  void Find(const double* values, size_t n, uint32_t* bins) const {
    if (!oneStep_) {
      for (size_t i = 0; i < n; ++i) bins[i] = uint32_t((*this)(values[i]));
      return;
    }
    size_t i = 0;
#if defined(__SSE2__)
    // Two values at a time. A guess whose fraction keeps clear of the bin's
    // edges by more than the rounding errors of the guess and of the bounds
    // is the bin itself; those near an edge (and those kept within the
    // bins, which lie on an edge) take one step each way.
    const __m128d low = _mm_set1_pd(low_), perWidth = _mm_set1_pd(perWidth_), zero = _mm_setzero_pd(),
                  last = _mm_set1_pd(double(last_)), nearLow = _mm_set1_pd(kEdge), nearHigh = _mm_set1_pd(1 - kEdge);
    for (; i + 2 <= n; i += 2) {
      __m128d guess = _mm_mul_pd(_mm_sub_pd(_mm_loadu_pd(values + i), low), perWidth);
      // maxpd(g, 0) is g > 0 ? g : 0, minpd(g, last) is g < last ? g : last.
      guess = _mm_min_pd(_mm_max_pd(guess, zero), last);
      const __m128i whole = _mm_cvttpd_epi32(guess);
      const __m128d fraction = _mm_sub_pd(guess, _mm_cvtepi32_pd(whole));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(bins + i), whole);
      const int nearEdge =
          _mm_movemask_pd(_mm_or_pd(_mm_cmplt_pd(fraction, nearLow), _mm_cmpgt_pd(fraction, nearHigh)));
      if (nearEdge) {
        bins[i] = Step(bins[i], values[i]);
        bins[i + 1] = Step(bins[i + 1], values[i + 1]);
      }
    }
#endif
    for (; i < n; ++i) bins[i] = Step(uint32_t(Guess(values[i])), values[i]);
  }

 private:
  // How near an edge of its bin a guess may lie, in bins, and still be no
  // more than rounding errors away from another bin: far more than the
  // errors the spacing of the bounds allows.
  static constexpr double kEdge = 0x1p-8;
  // One step down or up from a guess at most one bin off.
  uint32_t Step(uint32_t bin, double value) const {
    // A value that is no number stays in bin 0.
    return bin - (uint32_t(bin > 0) & uint32_t(!(stepDown_[bin] < value))) + uint32_t(stepUp_[bin] < value);
  }
  // The guess kept within the bins; one that is no number is bin 0.
  size_t Guess(double value) const {
    double guess = (value - low_) * perWidth_;
    guess = guess > 0 ? guess : 0;
    guess = guess < double(last_) ? guess : double(last_);
    return size_t(int64_t(guess));
  }
  const double* bounds_;
  size_t last_;
  double low_, perWidth_;
  bool oneStep_ = false;
  std::vector<double> stepDown_, stepUp_;
};

// Counts per bin on four tables in turn, so that a run of samples in one bin
// does not wait for each count before the next; added up at the end.
class TBinCounts {
 public:
  explicit TBinCounts(size_t bins) : bins_(bins), counts_(4 * bins, 0) {}
  uint32_t* Lane(size_t k) { return counts_.data() + (k & 3) * bins_; }
  // Counts each of `n` values into its bin; one that is not finite has none.
  void Add(const TBinFinder& finder, const double* values, size_t n) {
    uint32_t *c0 = Lane(0), *c1 = Lane(1), *c2 = Lane(2), *c3 = Lane(3);
    uint32_t bins[1024];
    double kept[1024];
    for (size_t done = 0; done < n;) {
      size_t m = std::min<size_t>(1024, n - done);
      const double* chunk = values + done;
      done += m;
      if (!AllSampleValues(chunk, m)) {
        size_t k = 0;
        for (size_t i = 0; i < m; ++i)
          if (IsSampleValue(chunk[i])) kept[k++] = chunk[i];
        chunk = kept;
        m = k;
      }
      finder.Find(chunk, m, bins);
      size_t k = 0;
      for (; k + 4 <= m; k += 4) {
        ++c0[bins[k]];
        ++c1[bins[k + 1]];
        ++c2[bins[k + 2]];
        ++c3[bins[k + 3]];
      }
      for (; k < m; ++k) ++c0[bins[k]];
    }
  }
  std::vector<uint32_t> Sum() const {
    std::vector<uint32_t> sum(bins_, 0);
    for (size_t lane = 0; lane < 4; ++lane)
      for (size_t b = 0; b < bins_; ++b) sum[b] += counts_[lane * bins_ + b];
    return sum;
  }

 private:
  size_t bins_;
  std::vector<uint32_t> counts_;
};

// The statistics of a PIN channel's values and intervals and the counts of
// its values, in blocks of the samples that a few threads take in turn: the
// blocks of the walk (TnxSampleBlocks gives 4,096 samples at a time), each
// summarised on its own and added in their order, so that the figures are
// those of the walk. False when the channel cannot be read so or is too short
// to gain by it; nothing is then taken.
constexpr int64_t kWalkBlock = 4096;
bool TakePinBlocks(TPinChannel& channel, const TBinFinder& finder, size_t bins, TBlockStatistics& values,
                   TBlockStatistics& intervals, std::vector<uint32_t>& counts) {
  const int64_t total = channel.SampleCount;
  const int64_t blocks = (total + kWalkBlock - 1) / kWalkBlock;
  // From 64 blocks on, and no more blocks' figures held than 16 MiB take.
  if (blocks < 64 || blocks > (int64_t(1) << 16) || !PreparePinSamplesAt(channel)) return false;
  std::vector<uint8_t> records;
  double firstTimes[2], firstValues[2];
  if (ReadPinSamplesAt(channel, 0, 2, firstTimes, firstValues, records) != 2) return false;
  const double valueShift = firstValues[0], intervalShift = firstTimes[1] - firstTimes[0];
  // The walk takes its distances from the first finite number.
  if (!IsSampleValue(valueShift) || !IsSampleValue(intervalShift)) return false;

  const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
  std::vector<TBlockStatistics::TBlock> valueBlocks(static_cast<size_t>(blocks)), intervalBlocks(valueBlocks);
  std::vector<TBinCounts> laneCounts(threads, TBinCounts(bins));
  std::atomic<int64_t> next{0};
  std::atomic<bool> failed{false};
  constexpr int64_t kTake = 16;
  const auto work = [&](unsigned w) {
    try {
      std::vector<double> times(kWalkBlock + 1), numbers(kWalkBlock + 1), gaps(kWalkBlock);
      std::vector<uint8_t> buffer;
      for (int64_t from; !failed && (from = next.fetch_add(kTake)) < blocks;)
        for (int64_t b = from; b < std::min(from + kTake, blocks); ++b) {
          const int64_t first = b * kWalkBlock;
          const int32_t n = int32_t(std::min(kWalkBlock, total - first));
          // The sample before a block gives its first interval.
          const int32_t lead = b > 0 ? 1 : 0;
          if (ReadPinSamplesAt(channel, first - lead, n + lead, times.data(), numbers.data(), buffer) != n + lead) {
            failed = true;
            return;
          }
          valueBlocks[size_t(b)] = TBlockStatistics::Summarise(numbers.data() + lead, size_t(n), valueShift);
          for (int32_t k = 1; k < n + lead; ++k) gaps[size_t(k - 1)] = times[size_t(k)] - times[size_t(k - 1)];
          intervalBlocks[size_t(b)] = TBlockStatistics::Summarise(gaps.data(), size_t(n + lead - 1), intervalShift);
          laneCounts[w].Add(finder, numbers.data() + lead, size_t(n));
        }
    } catch (...) {
      failed = true;
    }
  };
  std::vector<std::thread> helpers;
  for (unsigned w = 1; w < threads; ++w) {
    try {
      helpers.emplace_back(work, w);
    } catch (...) {
      break;  // the blocks left go to the threads at hand
    }
  }
  work(0);
  for (std::thread& helper : helpers) helper.join();
  if (failed) return false;

  values.Begin(valueShift);
  intervals.Begin(intervalShift);
  for (int64_t b = 0; b < blocks; ++b) {
    values.Take(valueBlocks[size_t(b)]);
    intervals.Take(intervalBlocks[size_t(b)]);
  }
  counts.assign(bins, 0);
  for (const TBinCounts& lanes : laneCounts) {
    const std::vector<uint32_t> sum = lanes.Sum();
    for (size_t k = 0; k < bins; ++k) counts[k] += sum[k];
  }
  return true;
}

std::string General7(double value) { return FloatToStrGeneral(value, 7); }

std::string BaseName(const std::string& fileName) { return ChangeFileExt(ExtractFileName(fileName), ""); }

bool IsRecordingText(const TyvdSignal& signal) { return signal.valueType == 1 || signal.valueType == 2; }

// The root of a variance rounded half up to two decimals; 0 for a negative
// variance, no number, or a root too large to count in hundredths.
double HundredthsDeviation(double variance) {
  const double steps = std::sqrt(variance) / 0.01 + 0.5;
  if (!(steps >= 0 && steps < 0x1p63)) return 0;
  return double(int64_t(steps)) * 0.01;
}

}  // namespace

TnxHistogram::TnxHistogram() = default;

TnxHistogram::~TnxHistogram() { DeleteCache(); }

void TnxHistogram::DeleteCache() {
  if (!CacheFileName.empty()) DeleteFile(CacheFileName);
  CacheFileName.clear();
}

void TnxHistogram::Forget(const void* signal) {
  const auto holds = [signal](const THistogramSignal& s) {
    return std::visit(
        [signal](auto item) {
          if constexpr (std::is_pointer_v<decltype(item)>)
            return static_cast<const void*>(item) == signal;
          else
            return false;
        },
        s);
  };
  if (!signal) return;
  if (holds(PendingSignal)) {
    PendingSignal = std::monostate{};
    TimerEnabled = false;
  }
  if (!holds(CurrentSignal)) return;
  CurrentSignal = std::monostate{};
  DeleteCache();
  SampleCount = 0;
  BuildHistogram();
}

bool TnxHistogram::SameAsCurrent(const THistogramSignal& signal, uint16_t tab, int32_t lastSample) const {
  if (signal != CurrentSignal) return false;
  if (std::holds_alternative<TyvdSignal*>(signal)) return tab == CurrentTab;
  if (std::holds_alternative<TPinChannel*>(signal)) return lastSample == CurrentLastSample;
  return true;
}

bool TnxHistogram::BeginShow(const THistogramSignal& signal, uint16_t tab, int32_t lastSample) {
  if (SameAsCurrent(signal, tab, lastSample)) return false;
  if (Busy) {
    PendingSignal = signal;
    PendingTab = tab;
    PendingLastSample = lastSample;
    TimerEnabled = true;
    return false;
  }
  CurrentSignal = signal;
  CurrentTab = tab;
  CurrentLastSample = lastSample;
  if (std::holds_alternative<std::monostate>(signal)) return false;
  if (OnHideSamples) OnHideSamples();
  DeleteCache();
  SampleCount = 0;
  counted_ = {};
  return true;
}

void TnxHistogram::ShowYVDSignal(TyvdSignal* signal, uint16_t tab) {
  THistogramSignal request = signal ? THistogramSignal(signal) : THistogramSignal();
  if (!BeginShow(request, tab, -1)) return;
  Busy = true;
  ShowRecording(*signal, tab);
  BuildHistogram();
  Busy = false;
}

void TnxHistogram::ShowMDFChannel(TmdfCN* channel) {
  THistogramSignal request = channel ? THistogramSignal(channel) : THistogramSignal();
  if (!BeginShow(request, 0, -1)) return;
  Busy = true;
  ShowChannel(request);
  BuildHistogram();
  Busy = false;
}

void TnxHistogram::ShowPinChannel(TPinChannel* channel) {
  THistogramSignal request = channel ? THistogramSignal(channel) : THistogramSignal();
  if (!BeginShow(request, 0, channel ? channel->WindowLast : -1)) return;
  Busy = true;
  ShowChannel(request);
  BuildHistogram();
  Busy = false;
}

void TnxHistogram::TimerTick() {
  if (Busy) return;
  TimerEnabled = false;
  const THistogramSignal pending = PendingSignal;
  PendingSignal = std::monostate{};
  if (auto* s = std::get_if<TyvdSignal*>(&pending))
    ShowYVDSignal(*s, PendingTab);
  else if (auto* m = std::get_if<TmdfCN*>(&pending))
    ShowMDFChannel(*m);
  else if (auto* p = std::get_if<TPinChannel*>(&pending))
    ShowPinChannel(*p);
}

void TnxHistogram::ShowRecording(TyvdSignal& signal, uint16_t tab) {
  TyvdRoot* root = signal.root;
  if (!root) return;
  // The extraction lets the host's messages run: a close of the recording
  // asked meanwhile waits until the signal is read.
  const TyvdRoot::THold hold(*root);
  root->BuildTabPointInfo();
  if (tab >= signal.statistics.size() || signal.statistics[tab].samples == 0) return;

  TnxExtractSettings settings;
  settings.tab = tab;
  settings.handles = {signal.itemHandle};
  settings.minimumSamples = MinimumSampleCount;
  // Raw-data and text items go into the cache as 8 bytes, like numbers: the
  // times are what a bus-timing histogram of them needs.
  const bool text = IsRecordingText(signal);
  const uint32_t savedLength = signal.valueLength;
  if (text) signal.valueLength = 8;
  TnxCacheFileProcessorCollection handed;
  const bool extracted = ExtractSignals(*root, settings, handed);
  if (text) signal.valueLength = savedLength;
  // The extraction hands its writers over to the caller.
  std::vector<std::unique_ptr<TnxCacheFileProcessor>> writers;
  for (auto* writer : handed) writers.emplace_back(writer);
  for (size_t i = 0; i < writers.size(); ++i) {
    const std::string name = writers[i]->FileName();
    // A cache that does not close whole is no cache of the signal.
    const bool closed = writers[i]->Close();
    if (extracted && closed && i == 0) {
      CacheFileName = name;
      // Raw-data and text items are written with their own bytes after the
      // time, as many as the extraction gave their writer.
      cacheRecordSize_ = 8 + (writers[i]->RawValues ? int32_t(writers[i]->ValueSize) : 8);
    } else {
      DeleteFile(name);
    }
  }
  if (CacheFileName.empty()) return;

  SampleCount = int32_t(std::clamp<int64_t>(GetFileSize64(CacheFileName) / cacheRecordSize_, 0, INT32_MAX));
  SourceName = BaseName(root->fileName);
  ItemName = signal.Name;
  ItemUnits = signal.Units;
  // The figures of the tab's statistics entry, the deviations to hundredths.
  const TyvdSignalTabPointInfoRec& entry = signal.statistics[tab];
  const double count = entry.samples;
  ValueMin = entry.lowest;
  ValueMax = entry.highest;
  IntervalMin = entry.smallestInterval;
  IntervalMax = entry.largestInterval;
  IntervalMean = entry.meanInterval;
  ValueMean = entry.sum / count;
  ValueDeviation = HundredthsDeviation(entry.sumOfSquares / count - ValueMean * ValueMean);
  IntervalDeviation = HundredthsDeviation(entry.sumOfSquaredIntervals / (count - 1) - IntervalMean * IntervalMean);
  SingleBit = signal.GetBitCount() == 1;
  NonNumeric = text;
}

void TnxHistogram::ShowChannel(const THistogramSignal& signal) {
  if (auto* m = std::get_if<TmdfCN*>(&signal)) {
    TmdfCN& channel = **m;
    SourceName = channel.root ? BaseName(channel.root->fileNameGiven) : std::string();
    ItemName = channel.name.empty() ? channel.shortName : channel.name;
    ItemUnits = channel.units;
    SingleBit = channel.bitCount == 1;
    NonNumeric = channel.dataType == mdfString || channel.dataType == mdfByteArray;
  } else if (auto* p = std::get_if<TPinChannel*>(&signal)) {
    TPinChannel& channel = **p;
    SourceName.clear();
    ItemName = channel.Name;
    ItemUnits = channel.Units;
    SingleBit = channel.BitCount == 1;
    // Data kinds 1 and 2 hold byte arrays and texts.
    NonNumeric = channel.DataKind == 1 || channel.DataKind == 2;
  } else {
    return;
  }
  // The samples are read where they are, for the statistics now and for
  // every build and listing later. When the range of the values is known
  // beforehand, the first build's counts are taken in the same pass.
  double low = 0, high = 0;
  if (!BusTiming && !NonNumeric && KnownValueRange(low, high)) {
    const TBinLayout guess = LayOutBins(low, high);
    TakeStatistics(true, &guess);
  } else {
    TakeStatistics(true);
  }
}

bool TnxHistogram::KnownValueRange(double& low, double& high) const {
  if (auto* p = std::get_if<TPinChannel*>(&CurrentSignal)) {
    // The values stored beside the times, read without the times: about
    // what reading the channel's bytes costs.
    if (!(*p)->StoredValueRange(low, high)) return false;
  } else if (auto* m = std::get_if<TmdfCN*>(&CurrentSignal)) {
    // The extremes of the summaries a view of the channel's group built.
    const TmdfCG* group = (*m)->Group();
    const TSampleSummary* summary =
        group && group->summary && group->summary->Complete() ? group->summary->Of(*m) : nullptr;
    if (!summary) return false;
    const TSummaryBlock all = summary->Range(0, UINT64_MAX);
    if (all.Empty()) return false;
    low = all.low.value;
    high = all.high.value;
  } else {
    return false;
  }
  return std::isfinite(low) && std::isfinite(high) && low <= high;
}

bool TnxHistogram::TakeStatistics(bool warnDamaged, const TBinLayout* guess) {
  SampleCount = 0;
  TBlockStatistics values, intervals;
  TSampleScanner scanner(values, intervals);
  const bool numeric = !NonNumeric;
  bool read = false;
  if (guess && numeric && !guess->Bounds.empty()) {
    // The values counted into the guessed bins in the same pass: a PIN
    // channel's blocks side by side where it can be read so, else the walk.
    const TBinFinder bin(guess->Bounds, guess->Low, guess->Width);
    auto* pin = std::get_if<TPinChannel*>(&CurrentSignal);
    std::vector<uint32_t> counts;
    read = CacheFileName.empty() && pin && TakePinBlocks(**pin, bin, guess->Bounds.size(), values, intervals, counts);
    if (!read) {
      TBinCounts lanes(guess->Bounds.size());
      read = ReadSamples(
          [&](const double* t, const double* v, size_t n) {
            scanner.Add(t, v, n, true);
            lanes.Add(bin, v, n);
          },
          warnDamaged);
      counts = lanes.Sum();
    }
    if (read && values.Count + values.Skipped <= INT32_MAX) counted_ = {false, guess->Bounds, std::move(counts)};
  } else {
    read = ReadSamples([&](const double* t, const double* v, size_t n) { scanner.Add(t, v, n, numeric); }, warnDamaged);
  }
  if (!read) return false;
  // Every sample read, a value that is no finite number included: the
  // reads later take as many.
  SampleCount = int32_t(std::min<int64_t>(values.Count + values.Skipped, INT32_MAX));
  ValueMin = values.Min;
  ValueMax = values.Max;
  ValueMean = values.Mean();
  ValueDeviation = values.Deviation();
  IntervalMin = intervals.Min;
  IntervalMax = intervals.Max;
  IntervalMean = intervals.Mean();
  IntervalDeviation = intervals.Deviation();
  return true;
}

bool TnxHistogram::ReadSamples(const TSampleBlock& block, bool warnDamaged) const {
  if (CacheFileName.empty()) {
    // An MDF or PIN channel: its own samples, as many as were counted.
    TPointSignal channel;
    if (auto* m = std::get_if<TmdfCN*>(&CurrentSignal))
      channel = *m;
    else if (auto* p = std::get_if<TPinChannel*>(&CurrentSignal))
      channel = *p;
    else
      return false;
    TnxSampleBlocks samples(channel, warnDamaged, SampleCount > 0 ? SampleCount : -1);
    samples.ForEach(block);
    return true;
  }
  TPosixFile file;
  if (!file.Open(CacheFileName, TPosixFile::fmOpenRead)) return false;
  // Whole records per read: a raw item's records need not divide the block.
  const size_t recordSize = size_t(cacheRecordSize_);
  std::vector<uint8_t> bytes(kReadBlockSize / recordSize * recordSize);
  std::vector<double> times(bytes.size() / recordSize), values(times.size());
  for (;;) {
    const int64_t got = file.Read(bytes.data(), bytes.size());
    if (got <= 0) break;
    // A trailing partial record is no sample.
    const size_t records = size_t(got) / recordSize;
    for (size_t r = 0; r < records; ++r) {
      std::memcpy(&times[r], &bytes[r * recordSize], 8);
      // Raw bytes are no number.
      if (recordSize == 16)
        std::memcpy(&values[r], &bytes[r * recordSize + 8], 8);
      else
        values[r] = std::numeric_limits<double>::quiet_NaN();
    }
    block(times.data(), values.data(), records);
    if (got < int64_t(bytes.size())) break;
  }
  // Samples up to a failed read are not the signal's.
  if (file.ReadFailed()) {
    nxUtils.ShowError(ReadFailureMessage(CacheFileName));
    return false;
  }
  return true;
}

double TnxHistogram::PercentBase() const { return double(binTotal_); }

TnxHistogram::TBinLayout TnxHistogram::LayOutBins(double low, double high) const {
  TBinLayout layout;
  layout.Low = low;
  layout.Count = BinCount;
  const double range = high - low;
  // Bins narrower than 1 ms say nothing of bus timing: 1 ms bins instead.
  const bool narrow = BusTiming && double(BinCount) / 1000.0 > range;
  if (narrow) layout.Count = std::max<int32_t>(1, int32_t(std::ceil((range + 0.0001) * 1000)));
  layout.Width = range / double(layout.Count);
  if (BusTiming && !narrow) layout.Width = range / double(layout.Count) - 0.0001;
  if (!BusTiming && SingleBit) layout.Width = 1;

  if (BusTiming || !SingleBit) {
    const int32_t entries = layout.Width == 0 ? 1 : layout.Count;
    layout.Bounds.assign(size_t(entries), 0);
    for (int32_t i = 1; i < entries; ++i) layout.Bounds[size_t(i - 1)] = double(i) * layout.Width + low;
    layout.Bounds.back() = high;
  } else {
    layout.Bounds = {low, high};
  }
  return layout;
}

void TnxHistogram::BuildHistogram() {
  // Counts taken beside the statistics serve this build only.
  TCounted counted = std::move(counted_);
  counted_ = {};
  // Bus timing needs two samples for one interval; extremes that are no
  // number tell that no value or interval is finite.
  const double low = BusTiming ? IntervalMin : ValueMin;
  const double high = BusTiming ? IntervalMax : ValueMax;
  const bool empty = SampleCount == 0 || (BusTiming && SampleCount < 2) || !IsSampleValue(low) || !IsSampleValue(high);
  binTotal_ = 0;
  if (empty) {
    Title.clear();
    BottomAxisTitle.clear();
    BinBounds.clear();
    BinCounts.clear();
    UpdateMeanLines();
    Bars.clear();
    CountBars.clear();
    return;
  }
  // Everything the chart shows is laid out beside it first: a cache that
  // cannot be read again leaves the chart as it was.
  TBinLayout layout = LayOutBins(low, high);
  std::vector<uint32_t> counts(layout.Bounds.size(), 0);
  if (!NonNumeric || BusTiming) {
    if (counted.BusTiming == BusTiming && counted.Bounds == layout.Bounds &&
        counted.Counts.size() == layout.Bounds.size()) {
      // The bins the samples were counted into beside the statistics are these.
      counts = std::move(counted.Counts);
    } else {
      double previous = std::numeric_limits<double>::quiet_NaN();
      std::vector<double> gaps;
      bool first = true;
      const TBinFinder bin(layout.Bounds, low, layout.Width);
      TBinCounts lanes(layout.Bounds.size());
      const bool read = BusTiming
                            ? ReadSamples([&](const double* t, const double*, size_t n) {
                                if (n == 0) return;
                                gaps.clear();
                                if (!first) gaps.push_back(t[0] - previous);
                                for (size_t k = 1; k < n; ++k) gaps.push_back(t[k] - t[k - 1]);
                                lanes.Add(bin, gaps.data(), gaps.size());
                                previous = t[n - 1];
                                first = false;
                              })
                            : ReadSamples([&](const double*, const double* v, size_t n) { lanes.Add(bin, v, n); });
      if (!read) return;
      counts = lanes.Sum();
    }
  }
  if (BusTiming) {
    BottomAxisTitle = "Milliseconds";
    CurrentMean = IntervalMean;
    CurrentDeviation = IntervalDeviation;
  } else {
    BottomAxisTitle = ItemUnits;
    CurrentMean = ValueMean;
    CurrentDeviation = ValueDeviation;
  }
  CurrentMin = low;
  CurrentMax = high;
  BinCount = layout.Count;
  BinWidth = layout.Width;
  if (BusTiming)
    Title = "Item: " + ItemName + " / Bin size: " + WholeNumberToStr(std::ceil(BinWidth * 1000)) + " ms";
  else
    Title = "Item: " + ItemName + " / Bin size: " + General7(BinWidth) + " " + ItemUnits;
  BinBounds = std::move(layout.Bounds);
  BinCounts = std::move(counts);
  for (uint32_t c : BinCounts) binTotal_ += c;
  UpdateMeanLines();
  FillBars();
}

int32_t TnxHistogram::BinOf(double value) const {
  if (BinBounds.empty() || !IsSampleValue(value)) return -1;
  // The first bin whose bound is not below the value; the last takes the rest.
  const auto last = BinBounds.end() - 1;
  const auto it = std::lower_bound(BinBounds.begin(), last, value);
  return int32_t(it - BinBounds.begin());
}

void TnxHistogram::FillBars() {
  Bars.clear();
  CountBars.clear();
  if (SampleCount == 0 || BinCounts.size() != BinBounds.size()) return;
  double running = 0;
  for (size_t i = 0; i < BinBounds.size(); ++i) {
    const double bound = BinBounds[i];
    std::string label;
    if (!BusTiming)
      label = General7(bound);
    else if (!FullLabels && BinWidth <= 0.001)
      label = WholeNumberToStr(std::ceil((bound - BinWidth) * 1000));
    else
      label = WholeNumberToStr(std::ceil(bound * 1000));
    if (FullLabels && !SingleBit) {
      const std::string lower =
          BusTiming ? WholeNumberToStr(std::ceil((bound - BinWidth) * 1000)) : General7(bound - BinWidth);
      if (lower != label) label = lower + " .. " + label;
    }
    const double count = BinCounts[i];
    running += count;
    if (Cumulative) {
      Bars.push_back({bound, running, label});
      CountBars.push_back({bound, count, std::string()});
    } else {
      Bars.push_back({bound, count, label});
    }
  }
}

std::string TnxHistogram::MarkText(double value) const {
  if (value == 0) return std::string();
  if (!ShowPercent) return FloatToStr(value);
  const double base = PercentBase();
  if (base <= 0) return std::string();
  return FormatFloat("0.00", value * 100 / base) + " %";
}

void TnxHistogram::UpdateMeanLines() {
  Mean = {};
  for (int k = 0; k < 3; ++k) DeviationPlus[k] = DeviationMinus[k] = {};
  if (SampleCount == 0 || BinBounds.empty()) return;
  double value = CurrentMean;
  if (!(SingleBit && !BusTiming)) value += BinWidth / 2;
  const auto inside = [this](double v) { return v >= CurrentMin && v <= CurrentMax; };
  Mean.Value = value;
  Mean.Active = inside(value) && ShowDeviations;
  for (int k = 0; k < 3; ++k) {
    DeviationPlus[k].Value = value + (k + 1) * CurrentDeviation;
    DeviationMinus[k].Value = value - (k + 1) * CurrentDeviation;
    const bool can = Mean.Active && CurrentDeviation > 0;
    DeviationPlus[k].Active = can && inside(DeviationPlus[k].Value);
    DeviationMinus[k].Active = can && inside(DeviationMinus[k].Value);
  }
}

bool TnxHistogram::IncrementBinCount() {
  if (SingleBit) return false;
  if (OnHideSamples) OnHideSamples();
  BinCount = std::min(BinCount + 5, 100);
  BuildHistogram();
  return true;
}

bool TnxHistogram::DecrementBinCount() {
  if (SingleBit) return false;
  if (BusTiming && double(BinCount) / 1000.0 > CurrentMax - CurrentMin) return false;
  if (OnHideSamples) OnHideSamples();
  BinCount = std::max(BinCount - 5, 2);
  BuildHistogram();
  return true;
}

std::string TnxHistogram::ListBin(int32_t bin) const {
  if (BusTiming || bin < 0 || size_t(bin) >= BinCounts.size() || size_t(bin) >= BinBounds.size() ||
      BinCounts[size_t(bin)] == 0)
    return std::string();
  const double bound = BinBounds[size_t(bin)];
  std::string range = General7(bound);
  if (!SingleBit) range = General7(bound - BinWidth) + " .. " + range;
  std::string text = "Bin range: " + range + "\n" + std::string(40, '-') + "\n";
  const bool read = ReadSamples([&](const double* t, const double* v, size_t n) {
    for (size_t k = 0; k < n; ++k)
      if (BinOf(v[k]) == bin) text += FormatFloat("0.000", t[k]) + " : " + General7(v[k]) + "\n";
  });
  return read ? text : std::string();
}

bool TnxHistogram::ExportCsv(const std::string& fileName) const {
  if (SampleCount == 0 || Bars.empty()) return false;
  std::string text = "File: " + SourceName + "\r\n";
  std::string title = Trim(Title);
  for (size_t p = title.find("/ "); p != std::string::npos; p = title.find("/ ", p + 2)) title.replace(p, 2, "\r\n");
  text += title + "\r\n";
  text += std::string("Data type: ") + (Cumulative ? "Cumulative " : "Normal ") +
          (BusTiming ? "Bus timings" : "Samples") + "\r\n\r\n";
  text += "Value range, Sample count, Frequency %\r\n";
  const double base = PercentBase();
  for (const THistogramBar& bar : Bars) {
    const double percent = base > 0 ? bar.Value * 100 / base : 0;
    text += bar.Label + "," + IntToStr(int64_t(std::floor(bar.Value))) + "," + FormatFloat("0.00", percent) + " %\r\n";
  }
  const std::string temporary = fileName + ".tmp";
  TPosixFile file;
  if (!file.Open(temporary, TPosixFile::fmCreate)) return false;
  const bool written = file.Write(text.data(), text.size()) == int64_t(text.size());
  if (!file.Close() || !written || !RenameFile(temporary, fileName)) {
    DeleteFile(temporary);
    return false;
  }
  return true;
}
