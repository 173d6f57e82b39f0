/*
 * Converts between UTF-8 and Windows-1252 one character at a time. Bytes 0x80 to 0x9F go through a
 * table, which one direction indexes and the other searches; the remaining code-page bytes equal
 * their code points. Neither direction reports failure: what has no counterpart is replaced.
 */
#include "platform/SingleByteText.h"

#include <cstdint>

namespace {

// The characters of 0x80 to 0x9F, where the code page differs from Latin-1.
constexpr char32_t kHigh[32] = {0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
                                0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD, 0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
                                0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178};

// The code point of the UTF-8 sequence at `at` and its length; 0 when the
// bytes there are not one.
size_t DecodeUtf8(const std::string& s, size_t at, char32_t& cp) {
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(s[i]); };
  const uint8_t lead = byte(at);
  size_t n;
  // 0xC0 and 0xC1 could start only overlong forms and 0xF5 upwards only values past U+10FFFF, so
  // none of them counts as a lead byte.
  if (lead >= 0xC2 && lead <= 0xDF) {
    n = 2;
    cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    n = 3;
    cp = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    n = 4;
    cp = lead & 0x07;
  } else {
    return 0;
  }
  if (at + n > s.size()) return 0;
  for (size_t i = 1; i < n; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return 0;
    // For E2 82 AC, cp goes from 0x02 to 0x82 to 0x20AC.
    cp = cp << 6 | (byte(at + i) & 0x3F);
  }
  // Overlong forms, surrogates and values beyond Unicode are no characters.
  if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

}  // namespace

std::string Utf8ToWindows1252(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t at = 0; at < text.size();) {
    const uint8_t c = static_cast<uint8_t>(text[at]);
    char32_t cp = 0;
    // ASCII shares the path of undecodable bytes, since both are copied as they are: a lone 0xE9
    // at the end of the text stays 0xE9.
    const size_t n = c < 0x80 ? 0 : DecodeUtf8(text, at, cp);
    if (n == 0) {
      out.push_back(static_cast<char>(c));
      ++at;
      continue;
    }
    at += n;
    char byte = '?';
    if (cp >= 0xA0 && cp <= 0xFF) {
      byte = static_cast<char>(cp);
    } else {
      // U+20AC is found at index 0 and becomes 0x80. U+FFFD only fills the undefined positions and
      // must not match, or it would be written as one of those bytes.
      for (int i = 0; i < 32; ++i)
        if (kHigh[i] == cp && cp != 0xFFFD) byte = static_cast<char>(0x80 + i);
    }
    out.push_back(byte);
  }
  return out;
}

std::string Windows1252ToUtf8(const std::string& bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (unsigned char c : bytes) {
    const char32_t cp = c >= 0x80 && c < 0xA0 ? kHigh[c - 0x80] : c;
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | cp >> 6));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      // Three bytes are enough, as the table holds no value above 0xFFFF.
      out.push_back(static_cast<char>(0xE0 | cp >> 12));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}
