#pragma once
// The samples of one channel for one read: a raw column chosen by the raw
// kind and a physical column chosen by the physical kind.
#include <cstdint>
#include <string>
#include <vector>

class TmdfBufferValues {
 public:
  TmdfBufferValues(int32_t capacity, uint8_t physicalKind, uint8_t rawKind);

  void SetCapacity(int32_t capacity);
  // The stores of every decoded value are defined here so that they inline:
  // a long double passed to a call goes through memory, which costs more
  // than the store itself.
  bool Advance() {
    if (count >= capacity) return false;
    if (!allocated_) Allocate();
    ++count;
    return true;
  }
  void PutRaw(long double value) {
    if (count > 0 && !rawNumbers.empty()) rawNumbers[count - 1] = value;
  }
  void PutRawText(const std::string& bytes);
  void PutPhysical(long double value) {
    if (count <= 0) return;
    if (!physNumbers.empty())
      physNumbers[count - 1] = value;
    else if (!times.empty())
      times[count - 1] = static_cast<double>(value);
    else if (!physTexts.empty())
      physTexts[count - 1].clear();
  }
  void PutPhysicalText(const std::string& text);
  void PutBoth(long double value) {
    PutRaw(value);
    PutPhysical(value);
  }

  long double GetRawValue(int32_t index) const { return rawNumbers[index]; }
  long double GetPhysValue(int32_t index) const { return physNumbers[index]; }
  double GetTime(int32_t index) const { return times[index]; }
  const std::string& GetRawString(int32_t index) const { return rawTexts[index]; }
  std::string GetRawText(int32_t index) const;
  std::string GetCurrentRawString() const;
  // The numeric value of sample index in whichever physical column holds numbers.
  double Value(int32_t index) const;
  bool HasRawNumbers() const;
  bool HasRawTexts() const;

  int32_t capacity = 0;
  uint8_t rawKind = 0;
  uint8_t physicalKind = 0;
  int32_t count = 0;
  // Record number from which a virtual time channel takes its time.
  uint32_t recordNumber = 0;
  std::vector<long double> rawNumbers;
  std::vector<std::string> rawTexts;
  std::vector<long double> physNumbers;
  std::vector<double> times;
  std::vector<std::string> physTexts;

 private:
  // The columns are sized to the capacity when the first sample comes: a
  // set that only names its channels (an export that reads them otherwise)
  // then costs no memory for them.
  void Allocate();
  bool allocated_ = false;
};
