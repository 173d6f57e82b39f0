#pragma once
// Byte and text helpers of the recording reader, used by the block readers,
// the signal classes and the viewer and export code.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/TextEncoding.h"

namespace yvd {

void ReverseBytes(void* buffer, uint8_t count);
inline uint16_t SwapWordBytes(uint16_t v) { return static_cast<uint16_t>(v << 8 | v >> 8); }
inline uint32_t ReverseLongWord(uint32_t v) { return __builtin_bswap32(v); }

inline uint16_t GetBE16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
inline uint32_t GetBE32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
inline uint16_t GetLE16(const uint8_t* p) { return static_cast<uint16_t>(p[1] << 8 | p[0]); }
inline uint32_t GetLE32(const uint8_t* p) {
  return uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
}
inline void PutBE16(uint8_t* p, uint16_t v) {
  p[0] = v >> 8;
  p[1] = v & 0xFF;
}
inline void PutBE32(uint8_t* p, uint32_t v) {
  PutBE16(p, v >> 16);
  PutBE16(p + 2, v & 0xFFFF);
}
inline void PutLE16(uint8_t* p, uint16_t v) {
  p[0] = v & 0xFF;
  p[1] = v >> 8;
}
inline void PutLE32(uint8_t* p, uint32_t v) {
  PutLE16(p, v & 0xFFFF);
  PutLE16(p + 2, v >> 16);
}

// The first count bytes, cut before the first zero byte.
std::string BufferToString(const void* buffer, size_t count);
std::string BufferToTrimmedString(const void* buffer, size_t count);

std::string BytesToHex(const uint8_t bytes[8], int layout);
// Every byte as two hex digits; layout 1 separates them by blanks.
std::string BytesToHexByLayout(const std::vector<uint8_t>& bytes, int layout);
// A payload of 8-byte frames: the first frame whole, then bytes 1 to 7 of
// every further whole frame (byte 0 counts the frames).
std::string FramesToHex(const std::vector<uint8_t>& bytes, int layout);

// Title of a diagnostic mode or DTC kind; empty for an unknown one.
std::string GetDiagnosticModeText(uint8_t mode);
// A stored freeze-frame DTC as "P0123"; 0 means none is stored.
std::string FreezeFrameDtcText(uint16_t code);

double DegreesMinutesToDecimal(uint8_t degrees, uint8_t minutesByte, double fraction);
bool DecodeLatitude(const uint8_t raw[8], double& value);
bool DecodeLongitude(const uint8_t raw[8], double& value);

}  // namespace yvd
