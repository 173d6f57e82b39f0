#pragma once
// Where an import of MAT and CSV files puts what it reads: one new output pin
// per channel, appended to the target's pin list (a scope's own pins, or a
// plain list for tools that only look at the signals).
#include <memory>
#include <vector>

#include "foundation/MorlenBasePin.h"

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
