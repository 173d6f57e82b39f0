#include "moduletool/TFolders.h"

#include "foundation/CommonFunc.h"
#include "platform/Files.h"
#include "platform/ProgramPlaces.h"
#include "platform/WriteFailures.h"

namespace qdek::moduletool {

TFolders MakeFolders(const std::string& exeFolder) {
  TProgramPlaces places;
  places.Program = places.Shipped = places.Data = IncludeTrailingPathDelimiter(exeFolder);
  places.Settings = places.Program + "ini/";
  return MakeFolders(places);
}

TFolders MakeFolders(const TProgramPlaces& places) {
  TFolders f;
  f.Exe = IncludeTrailingPathDelimiter(places.Program);
  f.Ini = IncludeTrailingPathDelimiter(places.Settings);
  const std::string data = IncludeTrailingPathDelimiter(places.Data);
  f.Log = data + "log/";
  f.Etc = IncludeTrailingPathDelimiter(places.Shipped) + "etc/";
  f.Firmware = data + "firmware/";
  f.Common = places.Beside ? GetParentFolder(f.Exe) + "Common Files/Q-Dek Cal/" : data;
  f.ConvTables = f.Common + "ConvTables/";
  // A folder that cannot be made is not reported: the file operations in it
  // fail later and say so.
  for (const auto* folder : {&f.Ini, &f.Log, &f.Etc, &f.Firmware, &f.Common, &f.ConvTables}) ForceDirectories(*folder);
  ForceDirectories(f.Log + "Calibration");

  const std::string target = f.ConvTables + "V-uA.yct", source = f.Etc + "V-uA.yct";
  // Copied beside and renamed into place: a copy cut short by a failed read
  // or write never takes the name, which would keep it from being copied again.
  if (!FileExists(target) && FileExists(source) && !ReplaceWithCopyOf(target, source))
    f.CopyFailure = CannotWriteText(target, "");
  return f;
}

}  // namespace qdek::moduletool
