#include "moduletool/TFolders.h"

#include <fstream>

#include "foundation/CommonFunc.h"
#include "platform/Files.h"

namespace qdek::moduletool {

TFolders MakeFolders(const std::string& exeFolder) {
  TFolders f;
  f.Exe = IncludeTrailingPathDelimiter(exeFolder);
  f.Ini = f.Exe + "ini/";
  f.Log = f.Exe + "log/";
  f.Etc = f.Exe + "etc/";
  f.Firmware = f.Exe + "firmware/";
  f.Common = GetParentFolder(f.Exe) + "Common Files/Q-Dek Cal/";
  f.ConvTables = f.Common + "ConvTables/";
  // A folder that cannot be made is not reported: the file operations in it
  // fail later and say so.
  for (const auto* folder : {&f.Ini, &f.Log, &f.Etc, &f.Firmware, &f.Common, &f.ConvTables}) ForceDirectories(*folder);
  ForceDirectories(f.Log + "Calibration");

  const std::string target = f.ConvTables + "V-uA.yct", source = f.Etc + "V-uA.yct";
  if (!FileExists(target) && FileExists(source)) {
    std::ifstream in(source, std::ios::binary);
    std::ofstream out(target, std::ios::binary);
    out << in.rdbuf();
  }
  return f;
}

}  // namespace qdek::moduletool
