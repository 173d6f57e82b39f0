#pragma once
// Filter files of signal names: LAB ("[Label]" and one name per line) and
// CFF (one "Characteristics.Curves." name per line).
#include <string>
#include <vector>

// False for a file whose extension is neither ".lab" nor ".cff" (any case).
// Names are the last "."-separated part of each line before any ";".
bool LoadFilterFile(const std::string& fileName, std::vector<std::string>& names);
// LAB when the extension is ".lab" in any case, else CFF; an existing file is
// replaced. False when the file cannot be written.
bool WriteFilterFile(const std::string& fileName, const std::vector<std::string>& names);
