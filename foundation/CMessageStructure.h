#pragma once
// Records of the module tool's adapter handling.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

// One interface adapter as the devices settings file describes it. In memory
// only: the strings are owned texts, not a byte layout.
struct TCANDeviceSettings {
  std::string DeviceName;          // also its section in the devices settings file
  std::string ActiveText = "OFF";  // "OFF" in any case: the adapter is not in use
  std::string Channel1Name;
  std::string Channel2Name;
  std::string Channel1Rate = "500";  // kbit/s as text
  std::string Channel2Rate;
  bool Channel1Active = false;
  bool Channel2Active = false;
  int32_t DeviceType = 0;  // position in the device list = device-type number
  int32_t ChannelCount = 1;
  int32_t Channel1Handle = -1;
  int32_t Channel2Handle = -1;
  bool Channel1Present = false;
  bool Channel2Present = false;
  std::vector<uint8_t> DeviceInfo;
};
using PTCANDeviceSettings = std::vector<TCANDeviceSettings>;

// One entry handed to the communications manager to start a CAN trace.
#pragma pack(push, 1)
struct TStartTVRec {
  uint8_t Reserved = 0;
  uint8_t DeviceType = 0;  // low byte of the channel's device type
  uint8_t Channel = 0;     // low byte of the channel number
};
#pragma pack(pop)
static_assert(sizeof(TStartTVRec) == 3);
static_assert(offsetof(TStartTVRec, DeviceType) == 1);
static_assert(offsetof(TStartTVRec, Channel) == 2);

// The entries laid out as the library reads them: it is given the address of
// the first entry and finds the entry count (signed 32-bit) in the 4 bytes
// just before it.
class TStartTVRecArr {
 public:
  explicit TStartTVRecArr(const std::vector<TStartTVRec>& entries = {}) { Assign(entries); }
  void Assign(const std::vector<TStartTVRec>& entries) {
    bytes_.assign(4 + entries.size() * sizeof(TStartTVRec), 0);
    int32_t count = static_cast<int32_t>(entries.size());
    std::memcpy(bytes_.data(), &count, 4);
    if (!entries.empty()) std::memcpy(bytes_.data() + 4, entries.data(), entries.size() * sizeof(TStartTVRec));
  }
  int32_t Count() const { return static_cast<int32_t>((bytes_.size() - 4) / sizeof(TStartTVRec)); }
  // The address handed over.
  const uint8_t* Data() const { return bytes_.data() + 4; }

 private:
  std::vector<uint8_t> bytes_;
};
