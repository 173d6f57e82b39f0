/*
 * Keeps the samples of one channel in parallel columns, one for the raw form and one for the
 * physical form, as the two kinds ask. Space is taken at the first Advance, which also moves the
 * count; the Put methods then write into slot count - 1, so a sample must be advanced to before it
 * is stored. Putting into a column the kinds did not call for does nothing.
 */
#include "formats/MdfBufferValues.h"

#include <cmath>

#include "formats/MdfBlocks.h"
#include "foundation/CUnitNXUtils.h"

namespace {
bool RawIsText(uint8_t kind) { return kind == mdfString || kind == mdfByteArray; }
bool RawIsNumber(uint8_t kind) { return (kind >= 1 && kind <= 7) || (kind >= 10 && kind <= 17); }
}  // namespace

TmdfBufferValues::TmdfBufferValues(int32_t ACapacity, uint8_t APhysicalKind, uint8_t ARawKind)
    : rawKind(ARawKind), physicalKind(APhysicalKind) {
  SetCapacity(ACapacity);
}

void TmdfBufferValues::SetCapacity(int32_t newCapacity) {
  capacity = newCapacity < 0 ? 0 : newCapacity;
  // Shrinking drops the last samples: with 10 held, a capacity of 4 leaves count at 4.
  if (count > capacity) count = capacity;
  if (allocated_) Allocate();
}

void TmdfBufferValues::Allocate() {
  allocated_ = true;
  if (RawIsNumber(rawKind)) rawNumbers.resize(capacity);
  if (RawIsText(rawKind)) rawTexts.resize(capacity);
  if (physicalKind == mdfPhysNumber) physNumbers.resize(capacity);
  if (physicalKind == mdfPhysTime) times.resize(capacity);
  if (physicalKind == mdfPhysText) physTexts.resize(capacity);
}

// Answers from the kind, not the column, so it holds before the first sample too.
bool TmdfBufferValues::HasRawNumbers() const { return capacity > 0 && RawIsNumber(rawKind); }

bool TmdfBufferValues::HasRawTexts() const { return capacity > 0 && RawIsText(rawKind); }

void TmdfBufferValues::PutRawText(const std::string& bytes) {
  if (count > 0 && !rawTexts.empty()) rawTexts[count - 1] = bytes;
}

void TmdfBufferValues::PutPhysicalText(const std::string& text) {
  if (count > 0 && !physTexts.empty()) physTexts[count - 1] = text;
}

std::string TmdfBufferValues::GetRawText(int32_t index) const {
  return TnxUtils::StringToText(rawTexts[static_cast<size_t>(index)], rawKind == mdfString);
}

std::string TmdfBufferValues::GetCurrentRawString() const {
  if (count <= 0 || rawTexts.empty()) return std::string();
  return rawTexts[count - 1];
}

double TmdfBufferValues::Value(int32_t index) const {
  // Columns not made yet read as the zeros they would be made with.
  const bool numbers = physicalKind == mdfPhysNumber || physicalKind == mdfPhysTime || RawIsNumber(rawKind);
  if (!allocated_) return capacity > 0 && numbers ? 0.0 : std::nan("");
  // physNumbers and times exclude each other, as physicalKind has one value; a channel whose
  // physical form is text falls through to its raw numbers.
  if (!physNumbers.empty()) return static_cast<double>(physNumbers[index]);
  if (!times.empty()) return times[index];
  if (!rawNumbers.empty()) return static_cast<double>(rawNumbers[index]);
  return std::nan("");
}
