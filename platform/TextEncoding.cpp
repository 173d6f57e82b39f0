/*
 * Converts text between UTF-8, UTF-16 and Windows-1252, and counts or locates code points.
 * Conversions from UTF-8 read through DecodeUtf8, those to UTF-8 write through AppendUtf8. They
 * report no errors: bad input is replaced or kept, and the loop goes on. The counting functions do
 * not decode; they look only for bytes that are not continuation bytes.
 */
#include "platform/TextEncoding.h"

// Needs i < n, because the first byte is read before any length check. When the answer is 0, cp
// may hold a partial value.
size_t DecodeUtf8(const uint8_t* p, size_t n, size_t i, uint32_t& cp) {
  const uint8_t b = p[i];
  if (b < 0x80) {
    cp = b;
    return 1;
  }
  // need counts the continuation bytes; min is the smallest value that calls for this length,
  // which exposes overlong forms.
  size_t need;
  uint32_t min;
  if ((b & 0xE0) == 0xC0) {
    need = 1, cp = b & 0x1F, min = 0x80;
  } else if ((b & 0xF0) == 0xE0) {
    need = 2, cp = b & 0x0F, min = 0x800;
  } else if ((b & 0xF8) == 0xF0) {
    need = 3, cp = b & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  // E2 82 at the end of a text fails here: i = 0, need = 2 and n = 2.
  if (i + need >= n) return 0;
  for (size_t k = 1; k <= need; ++k) {
    if ((p[i + k] & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (p[i + k] & 0x3F);
  }
  // C0 80 decodes to 0, below its min of 0x80, and is refused.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return need + 1;
}

bool IsValidUtf8(const std::string& text) {
  const auto* p = reinterpret_cast<const uint8_t*>(text.data());
  uint32_t cp;
  for (size_t i = 0, len; i < text.size(); i += len)
    if ((len = DecodeUtf8(p, text.size(), i, cp)) == 0) return false;
  return true;
}

void AppendUtf8(std::string& out, uint32_t cp) {
  // Surrogates are not caught here; Utf16ToUtf8 replaces lone ones before it calls.
  if (cp > 0x10FFFF) cp = 0xFFFD;
  if (cp < 0x80) {
    out.push_back(char(cp));
  } else if (cp < 0x800) {
    out.push_back(char(0xC0 | (cp >> 6)));
    out.push_back(char(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(char(0xE0 | (cp >> 12)));
    out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(char(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(char(0xF0 | (cp >> 18)));
    out.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(char(0x80 | (cp & 0x3F)));
  }
}

size_t Utf8Length(const std::string& text) {
  size_t n = 0;
  for (unsigned char c : text)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

size_t Utf8Offset(const std::string& text, size_t characters) {
  size_t i = 0;
  // With "aéb" (61 C3 A9 62) and index 2, the bytes 61 and C3 count down to 0, A9 is passed over
  // and 62 stops the loop at offset 3.
  for (; i < text.size(); ++i)
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && characters-- == 0) break;
  return i;
}

std::u16string Utf8ToUtf16(const std::string& text) {
  std::u16string out;
  // Enough for any input: no sequence gives more units than it has bytes, four bytes giving two.
  out.reserve(text.size());
  const auto* p = reinterpret_cast<const uint8_t*>(text.data());
  const size_t n = text.size();
  for (size_t i = 0; i < n;) {
    uint32_t cp;
    size_t len = DecodeUtf8(p, n, i, cp);
    if (len == 0) {
      // A byte that starts no valid sequence stands for itself as U+FFFD.
      cp = 0xFFFD;
      len = 1;
    }
    if (cp >= 0x10000) {
      // U+1F600 leaves 0xF600, whose upper bits 0x3D give D83D and whose lower ten bits 0x200 give
      // DE00.
      cp -= 0x10000;
      out.push_back(char16_t(0xD800 + (cp >> 10)));
      out.push_back(char16_t(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(char16_t(cp));
    }
    i += len;
  }
  return out;
}

std::string Utf16ToUtf8(const std::u16string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    uint32_t cp = text[i];
    // A high surrogate at the very end has no partner and falls to the next branch.
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = 0xFFFD;
    }
    AppendUtf8(out, cp);
  }
  return out;
}

namespace {
// 0x80..0x9F differ from Latin-1; undefined positions map to U+FFFD.
constexpr char16_t kHigh1252[32] = {0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD,
                                    0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178};
}  // namespace

std::string Windows1252ToUtf8(const std::string& bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (unsigned char c : bytes) {
    const uint32_t cp = c >= 0x80 && c < 0xA0 ? kHigh1252[c - 0x80] : c;
    AppendUtf8(out, cp);
  }
  return out;
}

std::string Utf8ToWindows1252(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  const auto* p = reinterpret_cast<const uint8_t*>(text.data());
  for (size_t at = 0; at < text.size();) {
    uint32_t cp = 0;
    // ASCII and undecodable bytes both give 0 and are copied unchanged.
    const size_t n = p[at] < 0x80 ? 0 : DecodeUtf8(p, text.size(), at, cp);
    if (n == 0) {
      out.push_back(text[at]);
      ++at;
      continue;
    }
    at += n;
    char byte = '?';
    if (cp >= 0xA0 && cp <= 0xFF) {
      byte = static_cast<char>(cp);
    } else {
      // U+FFFD is left out of the search because it marks several undefined positions; it ends as
      // "?".
      for (int i = 0; i < 32; ++i)
        if (kHigh1252[i] == cp && cp != 0xFFFD) byte = static_cast<char>(0x80 + i);
    }
    out.push_back(byte);
  }
  return out;
}
