/*
 * Decides from the program's path, the folders on disk and the environment where files are read
 * and written. ProgramPlacesOf computes the places without creating anything; ProgramPlaces does
 * it once for the running program and creates the user's folders if they are used.
 */
#include "platform/ProgramPlaces.h"

#include <unistd.h>

#include <cstdlib>

#include "platform/Files.h"

namespace {

// $<variable> when it is an absolute path, else $HOME/<fallback>; empty when
// neither can be had.
std::string userFolder(const char* variable, const char* fallback) {
  const char* value = std::getenv(variable);
  // A relative value is passed over like an unset one, because it would depend on the current
  // folder.
  if (value && IsAbsolutePath(value)) return IncludeTrailingPathDelimiter(value);
  const char* home = std::getenv("HOME");
  if (home && IsAbsolutePath(home)) return IncludeTrailingPathDelimiter(home) + fallback + PathDelim;
  return {};
}

}  // namespace

TProgramPlaces ProgramPlacesOf(const std::string& programFileName) {
  TProgramPlaces p;
  p.Program = ExtractFilePath(programFileName);
  const std::string name = kProgramPlacesName;
  const std::string installed = ExpandFileName(p.Program + "../share/" + name) + PathDelim;
  const bool isInstalled = !p.Program.empty() && DirectoryExists(installed);
  p.Shipped = isInstalled ? installed : p.Program;
  const std::string data = userFolder("XDG_DATA_HOME", ".local/share");
  const std::string config = userFolder("XDG_CONFIG_HOME", ".config");
  const bool writable = !p.Program.empty() && ::access(p.Program.c_str(), W_OK) == 0;
  // Both user folders are needed to keep files away from the program, so when either is missing
  // even an installed program stays beside itself.
  p.Beside = (!isInstalled && writable) || data.empty() || config.empty();
  const std::string iniName = ExtractFileName(ChangeFileExt(programFileName, ".ini"));
  if (p.Beside) {
    p.Data = p.Program;
    p.Settings = p.Program + "ini/";
    p.IniFile = p.Program + iniName;
  } else {
    p.Data = data + name + PathDelim;
    p.Settings = config + name + PathDelim;
    p.IniFile = p.Settings + iniName;
  }
  return p;
}

const TProgramPlaces& ProgramPlaces() {
  // Initialised once, even with several threads calling, so later changes to the environment have
  // no effect on the result.
  static const TProgramPlaces places = [] {
    TProgramPlaces p = ProgramPlacesOf(ProgramFileName());
    if (!p.Beside) {
      ForceDirectories(p.Data);
      ForceDirectories(p.Settings);
    }
    return p;
  }();
  return places;
}
