#pragma once
// The viewer state's options for a test: the common data and program folders
// inside the test's own folder, and a program INI file that names a
// temporary folder of the test's own, so the start-up cleaning never reaches
// the shared one of other test programs. An INI file the test wrote before
// is kept as it is.
#include <string>

#include "TestSupport.h"
#include "platform/Files.h"
#include "viewer/CUnitNXGlobal.h"

namespace qdektest {

inline TnxGlobal::TOptions ViewerOptions(const TempDir& dir, const std::string& iniFile = "program/QDekCal.ini",
                                         const std::string& productName = "") {
  TnxGlobal::TOptions o;
  o.ProductName = productName;
  o.DataFolder = dir.file("data");
  o.ProgramFolder = dir.file("program");
  o.ProgramIniFile = dir.file(iniFile);
  ForceDirectories(o.ProgramFolder);
  if (!FileExists(o.ProgramIniFile))
    writeAll(o.ProgramIniFile, "[nxCommonSettings]\nTempFolder=" + dir.file("temp") + "\n");
  return o;
}

}  // namespace qdektest
