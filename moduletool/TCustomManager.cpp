/*
 * Holds the module's hardware version and converts three raw bytes into a signed, scaled number.
 * SetHardwareVersion has to run first: AdcScale picks its factor by the version text and falls
 * back to 1.0 when that text is empty.
 */
#include "moduletool/TCustomManager.h"

#include <algorithm>
#include <cmath>

namespace qdek::moduletool {

TCustomManager::TCustomManager() : KnownHwVersions_{"3.3", "4.2", "4.3", "0.1"} {}

void TCustomManager::SetHardwareVersion(uint8_t major, uint8_t minor) {
  HwVersion_ = std::to_string(major) + "." + std::to_string(minor);
  HwVersionNumber_ = major * 100 + minor;
  // An unlisted version loses its text but keeps its number: 5.1 leaves an empty HwVersion_ and
  // 501.
  if (std::find(KnownHwVersions_.begin(), KnownHwVersions_.end(), HwVersion_) == KnownHwVersions_.end())
    HwVersion_.clear();
}

double TCustomManager::AdcScale() const {
  if (HwVersion_ == "3.3") return 0.43023;
  if (HwVersion_ == "4.2") return 0.265249;
  if (HwVersion_ == "4.3") return 0.313036;
  if (HwVersion_ == "0.1") return 0.265249;
  return 1.0;
}

double TCustomManager::RawToValue(uint8_t b0, uint8_t b1, uint8_t b2, bool extend, bool roundIt) const {
  uint32_t raw = b0 + b1 * 256u + b2 * 65536u;
  const uint32_t signBit = static_cast<uint32_t>(SignBit);
  uint32_t mask = 2 * signBit - 1;
  // With a sign bit of 0x8000 the mask is 0xFFFF; widening it makes the XOR below flip the
  // sign-extended upper byte too, so 0xFFFFFE gives 1 and not 0xFF0001.
  if (extend && mask < 0xFFFFFF) mask = 0xFFFFFF;
  double factor = Scale;
  if (raw & signBit) {
    // 18-bit inputs arrive sign-extended to 24 bits, so their magnitude is the
    // 24-bit two's complement; other widths use the ones' complement.
    raw = signBit == 0x20000 ? 0x1000000 - raw : (raw ^ mask);
    factor = -factor;
  }
  double value = raw * factor;
  if (roundIt) value = std::nearbyint(value);
  return value;
}

bool TCustomManager::TcRange(uint8_t tcType, double& minimum, double& maximum) {
  switch (tcType) {
    case 0:
      minimum = -200, maximum = 1250;
      return true;
    case 1:
      minimum = -200, maximum = 400;
      return true;
    case 2:
      minimum = -200, maximum = 1200;
      return true;
    default:
      return false;
  }
}

}  // namespace qdek::moduletool
