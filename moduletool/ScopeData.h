#pragma once
// Files shown in the embedded scope of the Measurement page: the scope is
// emptied and then shows every item of the chosen file over its whole time.
#include <string>
#include <vector>

class TnxScope;

namespace qdek::moduletool {

// Empties the scope for the next file without raising its empty-scope event.
void ClearScopeForFile(TnxScope& scope);

// The MDF files and recordings whose items the scope shows.
std::vector<const void*> FilesShown(TnxScope& scope);

// Closes, through their readers, the files of `before` that the scope no
// longer shows (a file replaced by another), and with them every window's
// items of those files.
void CloseReplacedFiles(TnxScope& scope, const std::vector<const void*>& before);

// By the lower-cased extension: ".dat" and ".mdf" through the MDF reader,
// ".yvd" through the recording reader. Any other kind, or a file its reader
// refuses, leaves the scope as it was, false, with the reason in `error`.
// The file the scope showed before a new one is closed.
bool LoadScopeData(TnxScope& scope, const std::string& fileName, std::string& error);

}  // namespace qdek::moduletool
