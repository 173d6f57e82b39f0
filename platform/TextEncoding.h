#pragma once
// Text encodings in one place: UTF-8 in memory, UTF-16 for the files that
// store it, Windows-1252 for single-byte texts of recordings. Decoding refuses
// overlong forms, surrogates and values past U+10FFFF.
#include <cstddef>
#include <cstdint>
#include <string>

// Decodes the code point at `i` of the `n` bytes at `p` into `cp`; answers
// its length in bytes, 0 when the bytes there are no valid UTF-8.
size_t DecodeUtf8(const uint8_t* p, size_t n, size_t i, uint32_t& cp);
bool IsValidUtf8(const std::string& text);
// Appends the UTF-8 form of a code point (U+FFFD for one past U+10FFFF).
void AppendUtf8(std::string& out, uint32_t cp);
// Code points of a UTF-8 text: the bytes that start one.
size_t Utf8Length(const std::string& text);
// The byte offset at which the code point of 0-based index `characters`
// starts; the text's size for an index at or past its end.
size_t Utf8Offset(const std::string& text, size_t characters);

// UTF-16 code units of a UTF-8 text; a byte that does not start a valid
// sequence becomes U+FFFD.
std::u16string Utf8ToUtf16(const std::string& text);
// UTF-8 of UTF-16 code units; a lone surrogate becomes U+FFFD.
std::string Utf16ToUtf8(const std::u16string& text);

// Single-byte text (Windows-1252) as UTF-8; the positions the code page
// leaves undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) become U+FFFD.
std::string Windows1252ToUtf8(const std::string& bytes);
// A character the code page lacks becomes "?". Bytes that are not UTF-8 are
// taken as code-page bytes already and kept.
std::string Utf8ToWindows1252(const std::string& text);
