#pragma once
// Byte layout of PIN files. Integers little-endian, Doubles IEEE 754 binary64,
// texts a u8 count followed by that many single-byte characters.
#include <cstddef>
#include <cstdint>

namespace pin_layout {

inline constexpr char kSignature[] = "Plain Input Nodes (developed by Tamrix Technology LTD)";
inline constexpr size_t kSignatureSize = 54;
static_assert(sizeof(kSignature) - 1 == kSignatureSize);

inline constexpr uint16_t kFormatValue = 100;
inline constexpr size_t kMaxText = 255;

// File header bytes besides the three texts: length u16, three text counts,
// format u16, time stamp Double.
inline constexpr size_t kHeaderFixedBytes = 15;

#pragma pack(push, 1)
// The fixed part of a channel record between the units text and the entries.
struct TPinChannelFixed {
  uint8_t DataKind;
  uint8_t ValueStored;
  uint32_t FirstTime;
  uint32_t LastTime;
  uint32_t SampleCount;
  double Statistics[7];
  uint8_t RawSize;
  uint8_t RightShift;
  uint8_t BitCount;
  uint8_t ConversionKind;
  uint8_t EntryCount;
};
#pragma pack(pop)
static_assert(sizeof(TPinChannelFixed) == 75);
static_assert(offsetof(TPinChannelFixed, FirstTime) == 2);
static_assert(offsetof(TPinChannelFixed, SampleCount) == 10);
static_assert(offsetof(TPinChannelFixed, Statistics) == 14);
static_assert(offsetof(TPinChannelFixed, RawSize) == 70);
static_assert(offsetof(TPinChannelFixed, EntryCount) == 74);

// Record length u16 + name count + units count + the fixed part.
inline constexpr size_t kChannelFixedBytes = 2 + 1 + 1 + sizeof(TPinChannelFixed);
static_assert(kChannelFixedBytes == 79);

inline constexpr size_t kSampleTimeBytes = 4;
inline constexpr size_t kSampleValueBytes = 8;

// Data kinds of the raw value.
enum : uint8_t {
  pdkSigned = 3,
  pdkUnsigned = 4,
  pdkFloat4 = 5,
  pdkFloat8 = 6,
  pdkFloat10 = 7,
};

}  // namespace pin_layout
