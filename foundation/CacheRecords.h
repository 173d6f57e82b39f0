#pragma once
// On-disk records of the cache files that several readers write through the
// buffered file layer and others read back. Little-endian, no header.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/NumberCasts.h"
#include "platform/SampleTally.h"

// History cache (".ycf"): time in ms from the tab's first time stamp, value.
#pragma pack(push, 1)
struct THistoryCacheRecord {
  uint32_t Time;
  double Value;
};
#pragma pack(pop)
static_assert(sizeof(THistoryCacheRecord) == 12);
static_assert(offsetof(THistoryCacheRecord, Time) == 0);
static_assert(offsetof(THistoryCacheRecord, Value) == 4);

// The time of a history cache record for a time in seconds: the millisecond
// stamp of the time rounded to the nearest millisecond (ties to even); false
// for NaN.
inline bool HistoryCacheTime(double seconds, uint32_t& ms) {
  return MillisecondStamp(std::nearbyint(seconds * 1000.0), ms);
}

// Kinds of running value a history cache holds.
enum THistoryCacheKind : uint8_t {
  hckRunningMean = 0,
  hckMaximum = 1,
  hckMinimum = 2,
  hckIntegral = 3,
  hckPlainValue = 4,
};

// The running value a history cache stores for each sample, one kind at a
// time: mean, maximum or minimum so far, or the integral (value times the time
// since the previous sample, from time 0); the plain value otherwise. A
// sample that is not a finite number has no running value and gets no record.
class THistoryAccumulator {
 public:
  explicit THistoryAccumulator(int kind) : kind_(kind) {}
  bool Next(double time, double value, double& out) {
    if (!tally_.Take(value)) return false;
    switch (kind_) {
      case hckRunningMean:
        out = tally_.Mean();
        break;
      case hckMaximum:
        out = tally_.Highest();
        break;
      case hckMinimum:
        out = tally_.Lowest();
        break;
      case hckIntegral:
        integral_ += value * (time - previous_);
        previous_ = time;
        out = integral_;
        break;
      default:
        out = value;
        break;
    }
    return true;
  }

 private:
  int kind_;
  TSampleTally tally_;
  double integral_ = 0, previous_ = 0;
};

// Point cache (".ydd"): time in seconds, value (or, for raw-data and string
// items, the item's raw bytes in place of the value).
#pragma pack(push, 1)
struct TPointCacheRecord {
  double Time;
  double Value;
};
#pragma pack(pop)
static_assert(sizeof(TPointCacheRecord) == 16);
static_assert(offsetof(TPointCacheRecord, Value) == 8);

// Byte-exact encoding, independent of the host's layout.
inline void EncodeHistoryCacheRecord(const THistoryCacheRecord& r, uint8_t out[12]) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(r.Time >> (8 * i));
  uint64_t bits;
  std::memcpy(&bits, &r.Value, 8);
  for (int i = 0; i < 8; ++i) out[4 + i] = static_cast<uint8_t>(bits >> (8 * i));
}

inline THistoryCacheRecord DecodeHistoryCacheRecord(const uint8_t in[12]) {
  THistoryCacheRecord r{};
  for (int i = 0; i < 4; ++i) r.Time |= static_cast<uint32_t>(in[i]) << (8 * i);
  uint64_t bits = 0;
  for (int i = 0; i < 8; ++i) bits |= static_cast<uint64_t>(in[4 + i]) << (8 * i);
  std::memcpy(&r.Value, &bits, 8);
  return r;
}
