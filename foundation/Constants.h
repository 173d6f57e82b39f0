#pragma once
// Named properties of a module.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/FixedFormats.h"

struct TNameValue {
  std::string Name;
  std::string Value;
  int32_t Reserved1 = 0;
  int32_t Reserved2 = 0;
  uint16_t Reserved3 = 0;
  int32_t Number = 0;
  uint32_t Spare = 0;  // a copy leaves it untouched
  uint16_t Flag = 0;   // taken from an 8-bit value
  uint8_t FrontFlag = 0;
};
using TNameValueArr = std::vector<TNameValue>;

// Properties are looked up by name without regard to case; null when missing.
inline const TNameValue* FindNameValue(const TNameValueArr& list, const std::string& name) {
  for (const auto& nv : list)
    if (SameText(nv.Name, name)) return &nv;
  return nullptr;
}
