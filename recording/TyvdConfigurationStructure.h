#pragma once
// The datalog header: format version, state flags and firmware text.
#include <cstdint>
#include <string>

class TyvdDataChannel;

class TyvdConfigurationStructure {
 public:
  static constexpr uint32_t kFlagSorted = 0x81;
  static constexpr uint32_t kFlagGapsConverted = 0x60;

  explicit TyvdConfigurationStructure(TyvdDataChannel* reader) : reader_(reader) {}

  // Reads base length + 7 bytes at `start`; false when they are not all there.
  bool Read(uint32_t start);
  void WriteHeader(std::string& out) const;

  uint32_t baseLength = 0;
  uint16_t length = 0;
  std::string bytesRead;
  uint32_t version = 0;
  uint32_t flags = 0;
  std::string firmware;
  bool present = false;

 private:
  TyvdDataChannel* reader_;
};
