/*
 * Turns raw bytes from a recording into text and numbers: strings, hex dumps, coordinates, trouble
 * codes and mode names. The functions keep no state between calls, and the callers must supply
 * buffers of at least the stated size.
 */
#include "recording/YvdHelpers.h"

#include <algorithm>

#include "recording/YvdReport.h"

namespace yvd {

void ReverseBytes(void* buffer, uint8_t count) {
  auto* p = static_cast<uint8_t*>(buffer);
  std::reverse(p, p + count);
}

std::string BufferToString(const void* buffer, size_t count) {
  if (count == 0) {
    ReportWarning("String value cannot be read because it's length is zero.");
    return {};
  }
  const char* p = static_cast<const char*>(buffer);
  size_t n = 0;
  while (n < count && p[n] != 0) ++n;
  return std::string(p, n);
}

// Strips spaces only, not tabs. Text of nothing but spaces returns early, because substr would
// throw on a start of npos.
std::string BufferToTrimmedString(const void* buffer, size_t count) {
  std::string s = BufferToString(buffer, count);
  size_t b = s.find_first_not_of(' ');
  if (b == std::string::npos) return {};
  size_t e = s.find_last_not_of(' ');
  return s.substr(b, e - b + 1);
}

std::string BytesToHex(const uint8_t bytes[8], int layout) {
  static const char digits[] = "0123456789ABCDEF";
  std::string s;
  for (int i = 0; i < 8; ++i) {
    if (layout == 1 && i > 0) s.push_back(' ');
    s.push_back(digits[bytes[i] >> 4]);
    s.push_back(digits[bytes[i] & 15]);
  }
  return s;
}

// The top bit of the minutes byte is the sign of the whole value and the lower seven bits are the
// minutes: 51 degrees with 0x9E is 30 minutes and negative, giving -51.5.
double DegreesMinutesToDecimal(uint8_t degrees, uint8_t minutesByte, double fraction) {
  double v = ((minutesByte & 0x7F) + fraction) / 60.0 + degrees;
  return (minutesByte & 0x80) ? -v : v;
}

// Uses bytes 0 to 3, where the last two are hundredths and ten-thousandths of a minute: 25 and 50
// add 0.2550. DecodeLongitude does the same with bytes 4 to 7.
bool DecodeLatitude(const uint8_t raw[8], double& value) {
  value = DegreesMinutesToDecimal(raw[0], raw[1], raw[2] / 100.0 + raw[3] / 10000.0);
  return true;
}

bool DecodeLongitude(const uint8_t raw[8], double& value) {
  value = DegreesMinutesToDecimal(raw[4], raw[5], raw[6] / 100.0 + raw[7] / 10000.0);
  return true;
}

}  // namespace yvd

namespace yvd {

std::string BytesToHexByLayout(const std::vector<uint8_t>& bytes, int layout) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0 && layout == 1) out += ' ';
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 15];
  }
  return out;
}

std::string FramesToHex(const std::vector<uint8_t>& bytes, int layout) {
  const size_t length = bytes.size();
  // The width depends only on the length and layout (0 or 1), so short or incomplete data are
  // padded to it. 16 bytes in layout 1 give 15 shown bytes and 15 * 3 - 1 = 44 characters.
  const size_t chars = (length * 7 / 8 + 1) * (layout + 2) - layout;
  if (length < 8) return std::string(chars, ' ');
  std::vector<uint8_t> payload(bytes.begin(), bytes.begin() + 8);
  // Groups after the first lose their leading byte; an incomplete last group is left out.
  for (size_t f = 8; f + 8 <= length; f += 8)
    payload.insert(payload.end(), bytes.begin() + f + 1, bytes.begin() + f + 8);
  std::string out = BytesToHexByLayout(payload, layout);
  out.resize(chars, ' ');
  return out;
}

std::string FreezeFrameDtcText(uint16_t code) {
  if (code == 0) return "No freeze frame stored";
  static const char kSystem[] = {'P', 'C', 'B', 'U'};
  static const char kHex[] = "0123456789ABCDEF";
  std::string text(1, kSystem[code >> 14]);
  // The top two bits chose the letter, so the first digit is at most 3: 0x9234 becomes "B1234".
  for (int shift = 12; shift >= 0; shift -= 4) text += kHex[(code & 0x3FFF) >> shift & 0xF];
  return text;
}

std::string GetDiagnosticModeText(uint8_t mode) {
  switch (mode) {
    case 1:
      return "Diagnostic Data";
    case 2:
      return "Freeze Frame Data";
    case 3:
      return "Emissions DTC - Confirmed";
    case 7:
      return "Emissions DTC - Pending";
    case 9:
      return "Vehicle Information";
    case 10:
      return "Emissions DTC - Permanent";
    case 24:
    case 25:
      return "Advanced DTC";
    case 34:
      return "Read Memory by Identifier";
    case 35:
      return "Read Memory by Address";
    default:
      return "";
  }
}

}  // namespace yvd
