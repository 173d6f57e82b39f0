#pragma once
// Texts of the file formats that hold one byte per character (the Windows
// code page 1252) and the UTF-8 that the program keeps in memory.
#include <string>

// A character the code page lacks becomes "?". Bytes that are not UTF-8 are
// taken as code-page bytes already and kept.
std::string Utf8ToWindows1252(const std::string& text);
// Bytes 0x81, 0x8D, 0x8F, 0x90 and 0x9D, which the code page leaves
// undefined, become U+FFFD.
std::string Windows1252ToUtf8(const std::string& bytes);
