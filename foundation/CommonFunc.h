#pragma once
// The module tool's text and bit helpers. None keeps state.
//
// Extraction routines scan a text forward (first to last character) or
// backward; with `blank` every character the scan passed and every character
// it took becomes a space in the caller's text, so repeated calls consume the
// text piece by piece. NoNumber (the largest signed 32-bit value) means: no
// number.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

constexpr int32_t NoNumber = 2147483647;

// The first run of "-0123456789" characters in scan order, in text order.
std::string ExtractDigits(std::string& Text, bool blank, bool forward);
// ExtractDigits read as a 64-bit integer, truncated to 32 bits; NoNumber when
// empty or not a number (such as "1-2").
int32_t ExtractInteger(std::string& Text, bool blank, bool forward);
// As ExtractInteger with the run's first "-" dropped.
int32_t ExtractUnsignedInteger(std::string& Text, bool blank, bool forward);
// The first run of hex digits; with `blank`, "$" and "0x" are blanked first.
// NoNumber when there is none or it does not fit 32 bits.
int32_t ExtractHexNumber(std::string& Text, bool blank, bool forward);
// "$" and "0x" blanked, trimmed: the default for nothing left, else whether
// every character is a hex digit.
bool IsHexText(const std::string& text, bool fallback);
// A decimal number with an optional fraction; +infinity when there is none.
// Throws EConvertError when the joined digits are not a number ("2.3-4").
double ExtractFloat(std::string& Text, bool forward, bool isSigned);
// Splits at the first (default) or last (`direct`) occurrence of the
// separator: returns the trimmed part after it (default) or before it
// (`direct`), Text keeps the rest; `swap` exchanges the two.
std::string SplitAtSeparator(std::string& Text, const std::string& separator, bool direct, bool swap);
// In "key:value, key:value" texts: the value after the first occurrence of the
// key and one separator character, up to the next ",", leading blanks removed.
std::string GetKeyValue(std::string_view text, const std::string& key, const std::string& fallback);

void SetBit(uint32_t& value, int n);
void ClearBit(uint32_t& value, int n);
bool IsBitSet(uint32_t value, int n);
bool IsByteBitSet(uint8_t value, int n);
void SplitLongWord(uint32_t value, uint8_t& b0, uint8_t& b1, uint8_t& b2, uint8_t& b3);
void SplitWord(uint16_t value, uint8_t& low, uint8_t& high);
uint32_t MakeLongWord(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3);
// The n-th pair of characters (n from 1) as a hex byte; 255 when it holds none.
uint8_t HexPairToByte(const std::string& text, int n);
void HexToBytes4(const std::string& text, uint8_t& p1, uint8_t& p2, uint8_t& p3, uint8_t& p4);

// General format with "+" in front of values above zero.
std::string FloatToSignedStr(double value);
std::string QuoteText(const std::string& text);       // 'text'
std::string QuoteTextComma(const std::string& text);  // 'text',<space>
// Adds the names of the folder's entries with that extension (any case), the
// extension removed (and, with `append`, put back in lower case).
void ListFilesByExtension(const std::string& folder, const std::string& extension, std::vector<std::string>& list,
                          bool append);
// The parent of a folder, with a trailing "/".
std::string GetParentFolder(const std::string& path);
