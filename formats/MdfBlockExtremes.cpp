#include "formats/MdfBlockExtremes.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

#include "formats/MdfBlocks.h"
#include "formats/MdfRecordBlock.h"
#include "formats/MdfSummary.h"

namespace {

using Stored = TmdfColumnReader::Stored;

// Calls f with a value of the C++ type of `type`.
template <class F>
void WithType(Stored type, F f) {
  switch (type) {
    case Stored::U8:
      return f(uint8_t{});
    case Stored::I8:
      return f(int8_t{});
    case Stored::U16:
      return f(uint16_t{});
    case Stored::I16:
      return f(int16_t{});
    case Stored::U32:
      return f(uint32_t{});
    case Stored::I32:
      return f(int32_t{});
    case Stored::U64:
      return f(uint64_t{});
    case Stored::I64:
      return f(int64_t{});
    case Stored::F32:
      return f(float{});
    case Stored::F64:
      return f(double{});
    case Stored::None:
      return;
  }
}

uint32_t SizeOf(Stored type) {
  uint32_t size = 0;
  WithType(type, [&](auto v) { size = sizeof v; });
  return size;
}

template <class T>
T Lane(const uint8_t* bytes, uint32_t lane) {
  T v;
  std::memcpy(&v, bytes + size_t(lane) * sizeof(T), sizeof v);
  return v;
}

// Over `n` records `stride` bytes apart from `bytes`: in lanes of T, the
// lowest and highest number of each run of kRun records (when `extremes`),
// and which lanes hold a single or double that is not finite. Register
// wide: x - x is +0 for every finite x, NaN else, and a sum of them is NaN
// once one is.
template <class T, uint32_t kBytes, uint32_t kRun>
[[gnu::always_inline]] inline void ScanRuns(const uint8_t* bytes, uint32_t stride, uint32_t n, bool extremes,
                                            uint8_t (*low)[kBytes], uint8_t (*high)[kBytes], uint8_t* notFinite) {
  typedef T V __attribute__((vector_size(kBytes)));
  using Mask = decltype(V{} != V{});
  const auto NotFinite = [](V x) {
    const V d = x - x;
    return d != d;
  };
  Mask odd{};
  V v;
  if (!extremes) {
    if constexpr (std::is_floating_point_v<T>) {
      V sums[4]{};
      const uint8_t* at = bytes;
      uint32_t i = 0;
      for (; i + 4 <= n; i += 4)
        for (V& sum : sums) {
          std::memcpy(&v, at, sizeof v);
          sum += v - v;
          at += stride;
        }
      for (; i < n; ++i, at += stride) {
        std::memcpy(&v, at, sizeof v);
        sums[0] += v - v;
      }
      odd = NotFinite(sums[0] + sums[1] + sums[2] + sums[3]);
    }
  } else {
    for (uint32_t start = 0, run = 0; start < n; start += kRun, ++run) {
      const uint32_t end = std::min(n, start + kRun);
      const uint8_t* at = bytes + size_t(start) * stride;
      std::memcpy(&v, at, sizeof v);
      V lowest = v, highest = v;
      if constexpr (std::is_floating_point_v<T>) odd |= NotFinite(v);
#pragma GCC unroll 4
      for (uint32_t i = start + 1; i < end; ++i) {
        at += stride;
        std::memcpy(&v, at, sizeof v);
        lowest = v < lowest ? v : lowest;
        highest = v > highest ? v : highest;
        if constexpr (std::is_floating_point_v<T>) odd |= NotFinite(v);
      }
      std::memcpy(low[run], &lowest, kBytes);
      std::memcpy(high[run], &highest, kBytes);
    }
  }
  for (uint32_t lane = 0; lane < kBytes / sizeof(T); ++lane) notFinite[lane] = odd[lane] != 0;
}

}  // namespace

#if defined(__x86_64__) && defined(__GNUC__)
// The same with the instructions of processors since 2013, where the
// compares of 16 and 32-bit integers take one instruction instead of four.
template <class T>
__attribute__((target("avx2"))) void TmdfBlockExtremes::ScanRunsAvx2(const uint8_t* bytes, uint32_t stride, uint32_t n,
                                                                     bool extremes, uint8_t (*low)[kBytes],
                                                                     uint8_t (*high)[kBytes], uint8_t* notFinite) {
  ScanRuns<T, kBytes, kRun>(bytes, stride, n, extremes, low, high, notFinite);
}
#endif

TmdfBlockExtremes::TmdfBlockExtremes(TMDFReader& reader, TmdfCG& group, const TmdfColumnReader& columns,
                                     std::vector<size_t> rawColumn, size_t channels, uint32_t blocks)
    : columns_(columns), rawColumn_(std::move(rawColumn)), takes_(channels, false) {
  const TmdfDG* dg = group.DataGroup();
  if (!dg || dg->Unsorted() || dg->recordSize == 0 || columns.Channels().empty() || !columns.Direct(0)) return;
  stride_ = dg->recordSize;
  struct Member {
    TmdfColumnReader::TPlainNumber plain;
    size_t channel;
  };
  std::vector<Member> members;
  if (const auto time = columns.PlainNumber(0); time.type == Stored::F32 || time.type == Stored::F64)
    members.push_back({time, kTime});
  for (size_t i = 0; i < channels && i + 1 < columns.Channels().size(); ++i) {
    const auto plain = columns.PlainNumber(i + 1);
    if (plain.type == Stored::None) continue;
    members.push_back({plain, i});
    takes_[i] = true;
  }
  if (std::none_of(takes_.begin(), takes_.end(), [](bool t) { return t; })) return;
  std::sort(members.begin(), members.end(), [](const Member& a, const Member& b) {
    return std::pair(a.plain.type, a.plain.at) < std::pair(b.plain.type, b.plain.at);
  });
  // Each number in the first window of its type that holds it whole, in a
  // lane of its own.
  for (const Member& m : members) {
    const uint32_t size = SizeOf(m.plain.type), at = m.plain.at;
    auto w = std::find_if(windows_.begin(), windows_.end(), [&](const Window& held) {
      return held.type == m.plain.type && at >= held.at && (at - held.at) % size == 0 && at + size <= held.at + kBytes;
    });
    if (w == windows_.end()) w = windows_.insert(windows_.end(), Window{m.plain.type, at});
    w->lanes.push_back({m.channel, (at - w->at) / size, m.plain.falling, m.plain.linear});
    w->extremes = w->extremes || m.channel != kTime;
  }
  // A window may reach past a record's own bytes: into the next record, or
  // past the last one into bytes read as zero.
  uint32_t extent = 0;
  for (const Window& w : windows_) extent = std::max(extent, w.at + kBytes);
  if (columns.Channels().front()->HasBytes())
    extent = std::max(extent, TmdfRecordBlock::ExtentOf(*columns.Channels().front()));
  // A read holds whole blocks of records and no record more: each block is
  // read from its start. Reads of about 128 KiB: the records are still in
  // the cache when the scan comes to them (reads of 256 KiB measured
  // slower), and the reads are still few.
  constexpr uint64_t kReadBytes = 1 << 17;
  const uint64_t blockBytes = uint64_t(TmdfGroupSummary::kBlock) * stride_;
  if (blocks == 0) blocks = uint32_t(std::clamp<uint64_t>((kReadBytes - extent) / blockBytes, 1, UINT32_MAX));
  const uint64_t readBytes = blocks * blockBytes - stride_ + extent;
  if (readBytes > UINT32_MAX) return;
  block_ = std::make_unique<TmdfRecordBlock>(reader, group, extent, uint32_t(readBytes));
  times_ = true;
}

TmdfBlockExtremes::~TmdfBlockExtremes() = default;

template <class T>
void TmdfBlockExtremes::Scan(Window& w, const uint8_t* first, uint32_t stride, uint32_t n) {
#if defined(__x86_64__) && defined(__GNUC__)
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (avx2) return ScanRunsAvx2<T>(first + w.at, stride, n, w.extremes, w.low, w.high, w.notFinite);
#endif
  ScanRuns<T, kBytes, kRun>(first + w.at, stride, n, w.extremes, w.low, w.high, w.notFinite);
}

template <class T>
void TmdfBlockExtremes::Pick(const Window& w, const uint8_t* first, uint32_t n, const double (&times)[2],
                             TSummaryBlock* const* out, std::vector<char>& done) const {
  const uint32_t runs = (n + kRun - 1) / kRun;
  if (!w.extremes) return;
  // The lowest and highest number of every lane, all lanes at once.
  typedef T V __attribute__((vector_size(kBytes)));
  V lows, highs;
  std::memcpy(&lows, w.low[0], kBytes);
  std::memcpy(&highs, w.high[0], kBytes);
  for (uint32_t run = 1; run < runs; ++run) {
    V l, h;
    std::memcpy(&l, w.low[run], kBytes);
    std::memcpy(&h, w.high[run], kBytes);
    lows = l < lows ? l : lows;
    highs = highs < h ? h : highs;
  }
  for (const Window::Lane& lane : w.lanes) {
    if (lane.channel == kTime) continue;
    if (w.notFinite[lane.lane]) continue;
    const size_t k = lane.channel + 1;
    const T low = lows[lane.lane], high = highs[lane.lane];
    const double lowValue = columns_.Converted(k, low), highValue = columns_.Converted(k, high);
    // The values lie between those of the extreme numbers: all finite.
    if (!std::isfinite(lowValue) || !std::isfinite(highValue)) continue;
    // A number of up to 32 bits, a single or a double is its value
    // exactly, unconverted.
    const bool exact = !lane.linear && !(std::is_integral_v<T> && sizeof(T) == 8);
    // Only the extreme numbers themselves give the extreme values, when
    // their neighbours convert to other values: the sample picked is then
    // the first that holds the number.
    if (low != high && !exact) {
      T above = low, below = high;
      if constexpr (std::is_floating_point_v<T>) {
        above = std::nextafter(low, std::numeric_limits<T>::infinity());
        below = std::nextafter(high, -std::numeric_limits<T>::infinity());
      } else {
        ++above;
        --below;
      }
      if (columns_.Converted(k, above) == lowValue || columns_.Converted(k, below) == highValue) continue;
    }
    const auto firstOf = [&](T number, const uint8_t(*of)[kBytes]) {
      uint32_t run = 0;
      while (run + 1 < runs && Lane<T>(of[run], lane.lane) != number) ++run;
      const uint8_t* at = first + w.at + size_t(lane.lane) * sizeof(T);
      uint32_t i = run * kRun;
      for (const uint32_t end = std::min(n, i + kRun); i + 1 < end; ++i) {
        T v;
        std::memcpy(&v, at + size_t(i) * stride_, sizeof v);
        if (v == number) break;
      }
      return i;
    };
    const auto sample = [&](uint32_t i) {
      const uint8_t* record = first + size_t(i) * stride_;
      T number;
      std::memcpy(&number, record + w.at + size_t(lane.lane) * sizeof(T), sizeof number);
      const double time = i == 0 ? times[0] : i == n - 1 ? times[1] : TimeAt(record, uint32_t(base_ + i));
      if (exact) return TSummarySample{time, double(number), double(number)};
      return TSummarySample{time, columns_.Converted(rawColumn_[lane.channel], number), columns_.Converted(k, number)};
    };
    TSummaryBlock& block = *out[lane.channel];
    block.first = sample(0);
    block.last = sample(n - 1);
    block.low = sample(lane.falling ? firstOf(high, w.high) : firstOf(low, w.low));
    block.high = sample(lane.falling ? firstOf(low, w.low) : firstOf(high, w.high));
    done[lane.channel] = 1;
  }
}

const uint8_t* TmdfBlockExtremes::RecordOf(uint64_t r) {
  if (!TakesAny() || r > UINT32_MAX) return nullptr;
  if (block_->HeldFrom(uint32_t(r)) == 0 &&
      !block_->Record(uint32_t(r / TmdfGroupSummary::kBlock * TmdfGroupSummary::kBlock)))
    return nullptr;
  if (block_->Stride() != stride_ || block_->HeldFrom(uint32_t(r)) == 0) return nullptr;
  return block_->Record(uint32_t(r));
}

bool TmdfBlockExtremes::TimeOf(uint64_t r, double& time) {
  const uint8_t* record = RecordOf(r);
  if (!record) return false;
  time = TimeAt(record, uint32_t(r));
  return true;
}

bool TmdfBlockExtremes::SummariseRecords(uint64_t from, uint32_t n, double& firstTime, TSummaryBlock* const* out,
                                         std::vector<char>& done) {
  if (!TakesAny() || n == 0 || n > TmdfGroupSummary::kBlock) return false;
  base_ = from;
  const uint8_t* first = RecordOf(from);
  if (!first || block_->HeldFrom(uint32_t(base_)) < n) return false;
  for (Window& w : windows_) WithType(w.type, [&](auto v) { Scan<decltype(v)>(w, first, stride_, n); });
  bool finite = true;
  for (const Window& w : windows_)
    for (const Window::Lane& lane : w.lanes)
      if (lane.channel == kTime) finite = finite && !w.notFinite[lane.lane];
  if (!finite) return false;
  // The times of the first and the last record, every channel's first and
  // last sample.
  const double times[2] = {TimeAt(first, uint32_t(base_)),
                           TimeAt(first + size_t(n - 1) * stride_, uint32_t(base_ + n - 1))};
  firstTime = times[0];
  for (const Window& w : windows_) WithType(w.type, [&](auto v) { Pick<decltype(v)>(w, first, n, times, out, done); });
  return true;
}
