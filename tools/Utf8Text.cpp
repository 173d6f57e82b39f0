/*
 * Decodes UTF-8 by taking length and smallest allowed value from the first byte, then adding six
 * bits per following byte; the validity check walks a text by the lengths this gives.
 */
#include "tools/Utf8Text.h"

size_t DecodeUtf8(const uint8_t* p, size_t n, size_t i, uint32_t& cp) {
  const uint8_t b = p[i];
  if (b < 0x80) {
    cp = b;
    return 1;
  }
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
  // `i + need` is the last byte's index, so a sequence cut off by the end is refused.
  if (i + need >= n) return 0;
  for (size_t k = 1; k <= need; ++k) {
    if ((p[i + k] & 0xC0) != 0x80) return 0;
    // E2 82 AC grows from 0x2 over 0x82 to 0x20AC.
    cp = (cp << 6) | (p[i + k] & 0x3F);
  }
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
