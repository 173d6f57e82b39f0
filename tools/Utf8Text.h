#pragma once
// UTF-8 as the exporters take it: one code point at a time, overlong forms,
// surrogates and values past U+10FFFF refused.
#include <cstddef>
#include <cstdint>
#include <string>

// Decodes the code point at `i` of the `n` bytes at `p` into `cp`; answers
// its length in bytes, 0 when the bytes there are no valid UTF-8.
size_t DecodeUtf8(const uint8_t* p, size_t n, size_t i, uint32_t& cp);

bool IsValidUtf8(const std::string& text);
