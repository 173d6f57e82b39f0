#pragma once
// Number texts for hot loops and dumps, written without general formatting,
// and comparisons of big-endian keys in place.
#include <cstdint>
#include <string>

// Exactly `digits` upper-case hex digits of the value's low 4 x digits bits;
// the text never widens. digits < 1 gives the empty text.
void FastIntToHex(uint32_t value, int digits, std::string& text);
void FastIntToHex64(uint64_t value, int digits, std::string& text);
// Decimal text with a leading "-" when negative.
void FastIntToStr(int32_t value, std::string& text);
void FastInt64ToStr(int64_t value, std::string& text);

// Keys stored big-endian, compared as unsigned numbers byte by byte.
bool KeyLess32(const uint8_t* a, const uint8_t* b);
bool KeyGreater32(const uint8_t* a, const uint8_t* b);
bool KeyGreater16(const uint8_t* a, const uint8_t* b);
