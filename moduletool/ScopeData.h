#pragma once
// Files shown in the embedded scope of the Measurement page: the scope is
// emptied and then shows every item of the chosen file over its whole time.
#include <string>

class TnxScope;

namespace qdek::moduletool {

// Empties the scope for the next file without raising its empty-scope event,
// and closes through their readers the MDF files and recordings it showed,
// with every window's items of those files: the readers hold only what a
// window shows.
void ClearScopeForFile(TnxScope& scope);

// The scope is emptied first (ClearScopeForFile), whatever the file; then,
// by the lower-cased extension, ".dat" and ".mdf" are shown through the MDF
// reader and ".yvd" through the recording reader. Any other kind, or a file
// its reader refuses, leaves the scope empty, false, with the reason in
// `error`.
bool LoadScopeData(TnxScope& scope, const std::string& fileName, std::string& error);

}  // namespace qdek::moduletool
