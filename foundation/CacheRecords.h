#pragma once
// On-disk records of the cache files that several readers write through the
// buffered file layer and others read back. Little-endian, no header.
#include <cstddef>
#include <cstdint>
#include <cstring>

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

// Kinds of running value a history cache holds.
enum THistoryCacheKind : uint8_t {
  hckRunningMean = 0,
  hckMaximum = 1,
  hckMinimum = 2,
  hckIntegral = 3,
  hckPlainValue = 4,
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
