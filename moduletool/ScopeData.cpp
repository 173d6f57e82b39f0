#include "moduletool/ScopeData.h"

#include <functional>

#include "platform/Files.h"
#include "platform/FixedFormats.h"
#include "viewer/TnxScope.h"

namespace qdek::moduletool {

const char* const kScopeDataFilter[10] = {"Comma delimited (*.csv)",
                                          "*.csv",
                                          "Vector MDF 3.2 files (*.dat)",
                                          "*.dat",
                                          "Matlab 5.0 files (*.mat)",
                                          "*.mat",
                                          "Matlab 5.0 Strucure files (*.mat)",
                                          "*.mat",
                                          "Matlab 5.0 Structure Extended files (*.mat)",
                                          "*.mat"};

bool LoadScopeData(TnxScope& scope, const std::string& fileName, std::string& error) {
  // Emptying the scope for the new file is no "last item gone" of the user's.
  std::function<void()> emptied = std::move(scope.OnEmptyScope);
  scope.OnEmptyScope = nullptr;
  scope.ClearScope();
  scope.OnEmptyScope = std::move(emptied);
  const std::string ext = LowerCase(ExtractFileExt(fileName));
  if (ext != ".dat" && ext != ".mdf" && ext != ".yvd") {
    error = "The file \"" + ExtractFileName(fileName) + "\" is of a kind the scope cannot show.";
    return false;
  }
  // A file shown before is shown again from what its reader holds.
  return scope.OpenFile(fileName, error, true);
}

}  // namespace qdek::moduletool
