/*
 * Words the message for a file that was not saved; an INI file supplies its name and cause.
 */
#include "platform/WriteFailures.h"

#include "platform/IniFiles.h"

std::string CannotWriteText(const std::string& fileName, const std::string& cause) {
  return "File '" + fileName + "' cannot be written" + (cause.empty() ? "" : ": " + cause) + ".";
}

std::string UpdateFailureText(const TMemIniFile& ini) { return CannotWriteText(ini.FileName(), ini.UpdateFailure()); }
