#pragma once
// Base of the tool's managers: the module's hardware version, its ADC scale
// and the turning of raw counts into values.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace qdek::moduletool {

class TCustomManager {
 public:
  TCustomManager();
  virtual ~TCustomManager() = default;

  void SetHardwareVersion(uint8_t major, uint8_t minor);
  double AdcScale() const;
  // Raw 24-bit count (B0 lowest) to value with the current SignBit and Scale.
  double RawToValue(uint8_t b0, uint8_t b1, uint8_t b2, bool extend, bool roundIt) const;
  // Temperature range of a thermocouple type; types 3 and above leave the
  // outputs untouched and return false.
  static bool TcRange(uint8_t tcType, double& minimum, double& maximum);

  const std::string& HwVersion() const { return HwVersion_; }
  int32_t HwVersionNumber() const { return HwVersionNumber_; }
  const std::vector<std::string>& KnownHwVersions() const { return KnownHwVersions_; }

  int32_t SignBit = 0x20000;
  double Scale = 1.0;
  uint8_t RangeFactor = 1;
  // Per-channel bytes for the subclasses (the software ranges of the eight
  // analog inputs).
  std::array<uint8_t, 8> Bytes{};

 protected:
  std::string HwVersion_;
  int32_t HwVersionNumber_ = 0;
  std::vector<std::string> KnownHwVersions_;
};

}  // namespace qdek::moduletool
