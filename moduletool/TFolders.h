#pragma once
// Program folders of the module tool.
#include <string>

struct TProgramPlaces;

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
  // The message when etc/V-uA.yct could not be copied into ConvTables; empty
  // otherwise.
  std::string CopyFailure;
};

// Fills the folders for a program folder and creates the missing ones (and
// log/Calibration); copies etc/V-uA.yct into ConvTables when that has none.
TFolders MakeFolders(const std::string& exeFolder);
// The same for the program's places: settings in its settings folder, the
// folders it writes in below its data folder, etc/ (the manual, pictures and
// shipped tables) among its shipped files. Where the places are the user's
// folders, the conversion tables are kept in the data folder itself.
TFolders MakeFolders(const TProgramPlaces& places);

}  // namespace qdek::moduletool
