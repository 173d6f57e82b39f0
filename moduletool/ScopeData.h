#pragma once
// Files shown in the embedded scope of the Measurement page: the scope is
// emptied and then shows every item of the chosen file over its whole time.
#include <string>

class TnxScope;

namespace qdek::moduletool {

// Empties the scope for the next file without raising its empty-scope event.
void ClearScopeForFile(TnxScope& scope);

// By the lower-cased extension: ".dat" and ".mdf" through the MDF reader,
// ".yvd" through the recording reader. Any other kind, or a file its reader
// refuses, leaves the scope empty, false, with the reason in `error`.
bool LoadScopeData(TnxScope& scope, const std::string& fileName, std::string& error);

}  // namespace qdek::moduletool
