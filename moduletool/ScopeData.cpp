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

namespace {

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

}  // namespace

void ClearScopeForFile(TnxScope& scope) {
  const std::vector<const void*> shown = FilesShown(scope);
  // Emptying the scope for a new file is no "last item gone" of the user's.
  std::function<void()> emptied = std::move(scope.OnEmptyScope);
  scope.OnEmptyScope = nullptr;
  scope.ClearScope();
  scope.OnEmptyScope = std::move(emptied);
  const TnxScopeReaders& readers = scope.Readers();
  for (const void* file : shown) {
    for (int i = readers.Mdf ? readers.Mdf->GetCount() : 0; i-- > 0;)
      if (readers.Mdf->GetFile(i) == file) readers.Mdf->CloseFileAt(i);
    for (int i = readers.Yvd ? readers.Yvd->GetCount() : 0; i-- > 0;)
      if (readers.Yvd->GetFile(i) == file) readers.Yvd->CloseFileAt(i);
  }
}

bool LoadScopeData(TnxScope& scope, const std::string& fileName, std::string& error) {
  // The window hears of the scope emptied with the file shown in its place,
  // so what shows a recording's figures stays open for the next one; or, when
  // no file shows, of the scope left empty.
  std::function<void()> changed = std::move(scope.OnChanged);
  scope.OnChanged = nullptr;
  ClearScopeForFile(scope);
  scope.OnChanged = std::move(changed);
  const std::string ext = LowerCase(ExtractFileExt(fileName));
  bool shown = false;
  if (ext == ".dat" || ext == ".mdf" || ext == ".yvd")
    // A file another window still shows is shown from what its reader holds.
    shown = scope.OpenFile(fileName, error, true);
  else
    error = "The file \"" + ExtractFileName(fileName) + "\" is of a kind the scope cannot show.";
  if (!shown && scope.OnChanged) scope.OnChanged();
  return shown;
}

}  // namespace qdek::moduletool
