// The conversion-table folder from outside: the first byte picks which of its
// files the rest becomes (a ".yct" table, the formula file or the table
// assignments); the manager loads the folder and converts on every channel.
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "FuzzSupport.h"
#include "moduletool/TConvTableManager.h"

using qdek::moduletool::ConvChannelCount;
using qdek::moduletool::TConvTableManager;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  fuzzsupport::QuietDialogs();
  static const std::string folder = fuzzsupport::ScratchFile("-conv/");
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  std::filesystem::create_directories(folder, ignored);
  static const char* const kFiles[] = {"Table.yct", "FormulaData.ini", "ConvTables.ini"};
  if (!fuzzsupport::WriteScratch(folder + kFiles[data[0] % 3], data + 1, size - 1)) return 0;

  TConvTableManager manager;
  qdek::moduletool::TFolders folders;
  folders.ConvTables = folder;
  manager.SetFolders(folders);
  manager.LoadFromFiles(false);
  for (int channel = 0; channel < ConvChannelCount; ++channel) {
    manager.GetChannelFormulaText(channel);
    manager.ConvertValue(channel, 1.5);
  }
  return 0;
}
