#pragma once
// Channel records of the module tool's device handling, and the status record.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// One channel of one adapter as the module tool offers it for selection.
struct TDeviceRec {
  std::string DeviceName;
  uint8_t Connected = 0;  // 1: the adapter reports the channel present; the tool also writes 2
  int32_t ListIndex = -1;
  int32_t DeviceType = 0;    // the channel's "ID": index of its adapter's TCANDeviceSettings
  int32_t Channel = 0;       // "CHANNEL": 0 or 1
  int32_t AdapterIndex = 0;  // "INDEX": the adapter's position in the device description
  int32_t ChannelHandle = -1;
  std::string BitRateText;
  int32_t BitRate = 0;  // ExtractUnsignedInteger of BitRateText (backward, no blanking)
  bool ActiveOn = false;
  bool Flag1 = false;  // the module tool's own
  bool Flag2 = false;
};
using TDeviceRecArr = std::vector<TDeviceRec>;

#pragma pack(push, 1)
struct TStatusRec {
  uint8_t Bytes[4];
  uint8_t Kept;  // left alone by ResetStatusRec
  uint8_t Flag;
  uint32_t Value;
};
#pragma pack(pop)
static_assert(sizeof(TStatusRec) == 10);
static_assert(offsetof(TStatusRec, Kept) == 4);
static_assert(offsetof(TStatusRec, Value) == 6);

// Every field except Kept to 0.
inline void ResetStatusRec(TStatusRec& rec) {
  for (uint8_t& b : rec.Bytes) b = 0;
  rec.Flag = 0;
  rec.Value = 0;
}
