/*
 * Decodes a datalog header into version, flags and firmware text while keeping its raw bytes, from
 * which the header is later written out again.
 */
#include "recording/TyvdConfigurationStructure.h"

#include "recording/CDLLStructure.h"
#include "recording/TyvdDataChannel.h"
#include "recording/YvdHelpers.h"

bool TyvdConfigurationStructure::Read(uint32_t start) {
  present = false;
  if (!reader_) return false;
  length = static_cast<uint16_t>(baseLength + 7);
  bytesRead.assign(length, '\0');
  if (!reader_->Seek(true, start) || reader_->Read(bytesRead.data(), length) != length) return false;
  const auto* p = reinterpret_cast<const uint8_t*>(bytesRead.data());
  // The tail is a 3-byte version, then 4 flag bytes, both big-endian: 01 02 03 gives 0x010203.
  version = uint32_t(p[length - 7]) << 16 | uint32_t(p[length - 6]) << 8 | p[length - 5];
  flags = yvd::GetBE32(p + length - 4);
  if (baseLength > 0) {
    firmware = TrimYvsText(bytesRead.substr(480, 15));
  }
  present = true;
  return true;
}

void TyvdConfigurationStructure::WriteHeader(std::string& out) const {
  // The tail is encoded anew from the fields, so changes to version or flags since Read reach the
  // output.
  out.append(bytesRead, 0, baseLength);
  uint8_t tail[7];
  tail[0] = static_cast<uint8_t>(version >> 16);
  tail[1] = static_cast<uint8_t>(version >> 8);
  tail[2] = static_cast<uint8_t>(version);
  yvd::PutBE32(tail + 3, flags);
  out.append(reinterpret_cast<const char*>(tail), 7);
}
