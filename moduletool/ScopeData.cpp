#include "moduletool/ScopeData.h"

#include <algorithm>
#include <functional>
#include <vector>

#include "formats/MdfBlocks.h"
#include "formats/TamrixMDF.h"
#include "platform/Files.h"
#include "platform/FixedFormats.h"
#include "recording/TYVDReader.h"
#include "recording/TyvdSignal.h"
#include "viewer/TnxScope.h"

namespace qdek::moduletool {

// Each once; the tool's live channels are no file of a reader's.
std::vector<const void*> FilesShown(TnxScope& scope) {
  std::vector<const void*> files;
  for (TScopeCustomData* d : scope.AllItemData()) {
    const void* file = nullptr;
    switch (d->Kind) {
      case TScopeItemKind::Mdf:
        file = static_cast<const TmdfCN*>(d->Item)->root;
        break;
      case TScopeItemKind::Recording:
        file = static_cast<const TyvdSignal*>(d->Item)->root;
        break;
      case TScopeItemKind::Pin:
      case TScopeItemKind::Calculated:
        break;
    }
    if (file && std::find(files.begin(), files.end(), file) == files.end()) files.push_back(file);
  }
  return files;
}

void CloseReplacedFiles(TnxScope& scope, const std::vector<const void*>& before) {
  const std::vector<const void*> now = FilesShown(scope);
  const TnxScopeReaders& readers = scope.Readers();
  for (const void* file : before) {
    if (std::find(now.begin(), now.end(), file) != now.end()) continue;
    for (int i = readers.Mdf ? readers.Mdf->GetCount() : 0; i-- > 0;)
      if (readers.Mdf->GetFile(i) == file) readers.Mdf->CloseFileAt(i);
    for (int i = readers.Yvd ? readers.Yvd->GetCount() : 0; i-- > 0;)
      if (readers.Yvd->GetFile(i) == file) readers.Yvd->CloseFileAt(i);
  }
}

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
  // The file replaced is closed with it: the readers hold only what a window
  // shows.
  const std::vector<const void*> before = FilesShown(scope);
  if (!scope.OpenFile(fileName, error, true, [&scope] { ClearScopeForFile(scope); })) return false;
  CloseReplacedFiles(scope, before);
  return true;
}

}  // namespace qdek::moduletool
