#pragma once
// Program folders of the module tool.
#include <string>

namespace qdek::moduletool {

// Each folder ends with the path delimiter.
struct TFolders {
  std::string Exe;
  std::string Ini;
  std::string Log;
  std::string Etc;
  std::string Firmware;
  std::string Common;
  std::string ConvTables;
};

// Fills the folders for a program folder and creates the missing ones (and
// log/Calibration); copies etc/V-uA.yct into ConvTables when that has none.
TFolders MakeFolders(const std::string& exeFolder);

}  // namespace qdek::moduletool
