#pragma once
// Messages about files the program could not save, each naming its file.
#include <string>

class TMemIniFile;

// "File 'name' cannot be written: cause."; without a cause "File 'name'
// cannot be written.".
std::string CannotWriteText(const std::string& fileName, const std::string& cause);
// The message of an INI file whose last UpdateFile failed.
std::string UpdateFailureText(const TMemIniFile& ini);
