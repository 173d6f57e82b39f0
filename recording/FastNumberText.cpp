/*
 * Decimal and hex texts are sized first, then filled from the last character back, so the caller's
 * string is overwritten in place with nothing to reverse. Both decimal calls end in writeDecimal,
 * which takes magnitude and sign apart. The key comparisons stand alone and let the first
 * differing byte decide.
 */
#include "recording/FastNumberText.h"

namespace {

const char kHexDigits[] = "0123456789ABCDEF";

// "00" to "99", two characters each.
struct DigitPairs {
  char text[200];
  constexpr DigitPairs() : text() {
    for (int i = 0; i < 100; ++i) {
      text[2 * i] = static_cast<char>('0' + i / 10);
      text[2 * i + 1] = static_cast<char>('0' + i % 10);
    }
  }
};
constexpr DigitPairs kPairs;

void writeDecimal(uint64_t magnitude, bool negative, std::string& text) {
  int count = 1;
  // The count test comes first: at 20 digits p has already wrapped past 64 bits and must not be
  // compared.
  for (uint64_t p = 10; count < 20 && magnitude >= p; p *= 10) ++count;
  size_t length = static_cast<size_t>(count) + (negative ? 1 : 0);
  text.resize(length);
  size_t pos = length;
  // 12345 writes "45", then "23", and leaves 1 for the single-digit branch below.
  while (magnitude >= 100) {
    unsigned pair = static_cast<unsigned>(magnitude % 100);
    magnitude /= 100;
    text[--pos] = kPairs.text[2 * pair + 1];
    text[--pos] = kPairs.text[2 * pair];
  }
  if (magnitude >= 10) {
    text[--pos] = kPairs.text[2 * magnitude + 1];
    text[--pos] = kPairs.text[2 * magnitude];
  } else {
    text[--pos] = static_cast<char>('0' + magnitude);
  }
  if (negative) text[0] = '-';
}

}  // namespace

void FastIntToHex64(uint64_t value, int digits, std::string& text) {
  if (digits < 1) {
    text.clear();
    return;
  }
  text.resize(static_cast<size_t>(digits));
  // Digits beyond the width are dropped and missing ones become zeros: 0x1A3 gives "A3" for 2
  // digits, "01A3" for 4.
  for (int i = digits - 1; i >= 0; --i) {
    text[static_cast<size_t>(i)] = kHexDigits[value & 15];
    value >>= 4;
  }
}

void FastIntToHex(uint32_t value, int digits, std::string& text) { FastIntToHex64(value, digits, text); }

void FastIntToStr(int32_t value, std::string& text) { FastInt64ToStr(value, text); }

void FastInt64ToStr(int64_t value, std::string& text) {
  // The magnitude of the most negative value does not fit a signed type.
  uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  writeDecimal(magnitude, value < 0, text);
}

bool KeyLess32(const uint8_t* a, const uint8_t* b) {
  for (int i = 0; i < 4; ++i)
    if (a[i] != b[i]) return a[i] < b[i];
  // Equal keys are not less, which keeps this a strict ordering.
  return false;
}

bool KeyGreater32(const uint8_t* a, const uint8_t* b) {
  for (int i = 0; i < 4; ++i)
    if (a[i] != b[i]) return a[i] > b[i];
  return false;
}

bool KeyGreater16(const uint8_t* a, const uint8_t* b) {
  if (a[0] != b[0]) return a[0] > b[0];
  return a[1] > b[1];
}
