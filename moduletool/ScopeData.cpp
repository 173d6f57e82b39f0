#include "moduletool/ScopeData.h"

#include <functional>

#include "platform/Files.h"
#include "platform/FixedFormats.h"
#include "viewer/TnxScope.h"

namespace qdek::moduletool {

void ClearScopeForFile(TnxScope& scope) {
  // Emptying the scope for a new file is no "last item gone" of the user's.
  std::function<void()> emptied = std::move(scope.OnEmptyScope);
  scope.OnEmptyScope = nullptr;
  scope.ClearScope();
  scope.OnEmptyScope = std::move(emptied);
}

bool LoadScopeData(TnxScope& scope, const std::string& fileName, std::string& error) {
  const std::string ext = LowerCase(ExtractFileExt(fileName));
  if (ext != ".dat" && ext != ".mdf" && ext != ".yvd") {
    error = "The file \"" + ExtractFileName(fileName) + "\" is of a kind the scope cannot show.";
    return false;
  }
  // A file shown before is shown again from what its reader holds; what the
  // scope showed goes only once the new file is known to show.
  return scope.OpenFile(fileName, error, true, [&scope] { ClearScopeForFile(scope); });
}

}  // namespace qdek::moduletool
