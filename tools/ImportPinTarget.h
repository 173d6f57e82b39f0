#pragma once
// Where an import of MAT and CSV files puts what it reads: one new output pin
// per channel, appended to the target's pin list (a scope's own pins, or a
// plain list for tools that only look at the signals).
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "foundation/MorlenBasePin.h"
#include "platform/Files.h"

// The read buffer of an import: the file's size in whole 4 KiB pages, at
// most `largest`; a small file is not given a buffer of megabytes to fill.
inline int32_t ImportCacheSize(const std::string& fileName, int32_t largest) {
  const int64_t size = GetFileSize64(fileName);
  if (size < 0) return largest;
  return int32_t(std::clamp<int64_t>((size + 4095) / 4096 * 4096, 4096, largest));
}

class TImportPinTarget {
 public:
  virtual ~TImportPinTarget() = default;
  // A new pin, already in the target's list; the target owns it.
  virtual TMorlenBaseOutputPin& NewPin() = 0;
};

class TImportPinList : public TImportPinTarget {
 public:
  TMorlenBaseOutputPin& NewPin() override {
    Pins.push_back(std::make_unique<TMorlenBaseOutputPin>(nullptr));
    return *Pins.back();
  }
  std::vector<std::unique_ptr<TMorlenBaseOutputPin>> Pins;
};
