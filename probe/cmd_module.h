#pragma once
// The in-process session of qdek-probe module --sim N, shared by the module
// actions (the firmware, calibration and live actions register themselves).
#ifdef QDEK_PROBE_SIM
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "SimIoModule.h"
#include "moduletool/InterfaceManager.h"
#include "moduletool/NetQuay.h"
#include "moduletool/TModuleTool.h"
#include "moduletool/TStatusMessageList.h"
#include "platform/IniFiles.h"
#include "probe/ProbeCommand.h"

namespace probe::module {

struct SimSession {
  SimSession(int modules, int kbit);
  ~SimSession();
  void SelectNode(int node);

  std::vector<simbus::SimIoModule*> Modules;
  std::unique_ptr<qdek::moduletool::TTessbusLibrary> Library;
  std::unique_ptr<qdek::moduletool::TInterfaceManager> Link;
  std::unique_ptr<qdek::moduletool::TNetQuay> NetQuay;
  qdek::moduletool::TStatusMessageList Status;
  std::unique_ptr<qdek::moduletool::TModuleTool> Tool;
  std::string Folder;
};

using ActionOptions = std::map<std::string, std::string>;
using ActionHandler =
    std::function<int(SimSession&, const ActionOptions&, const std::vector<std::string>& rest, std::ostream& out)>;
std::map<std::string, ActionHandler>& extraActions();

// A page as key=value lines (pages general, analog, digital, manufacturer),
// and the status rows from an index on.
void printPage(const qdek::moduletool::TModuleTool& tool, const std::string& page, std::ostream& out);
void printStatus(const qdek::moduletool::TStatusMessageList& status, size_t from, std::ostream& out);

}  // namespace probe::module
#endif
