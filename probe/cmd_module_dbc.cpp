// qdek-probe module --sim N dbc-export OUT.dbc | dbc-import IN.dbc: the module
// set's configuration as a CAN database, through the export and import the
// main window runs.
#ifdef QDEK_PROBE_SIM
#include "moduletool/TModuleDbc.h"
#include "platform/Files.h"
#include "probe/cmd_module.h"
#include "tools/DBCProcess.h"

using namespace qdek::moduletool;

namespace probe::module {

namespace {

void prepare(SimSession& s, TModuleDbc& dbc) {
  TFolders folders;
  folders.ConvTables = IncludeTrailingPathDelimiter(s.Folder) + "ConvTables/";
  folders.Ini = IncludeTrailingPathDelimiter(s.Folder);
  CreateDir(folders.ConvTables);
  s.Tool->ConvTables.SetFolders(folders);
  dbc.ScopeIniFile = folders.Ini + "scope.ini";
}

// The session's folder goes with it: what the import put there too.
void cleanTables(SimSession& s) {
  const std::string folder = IncludeTrailingPathDelimiter(s.Folder) + "ConvTables/";
  std::vector<std::string> names;
  ListFolder(folder, names);
  for (const auto& n : names) DeleteFile(folder + n);
  RemoveDir(folder);
  DeleteFile(IncludeTrailingPathDelimiter(s.Folder) + "scope.ini");
}

int dbcExport(SimSession& s, const ActionOptions&, const std::vector<std::string>& rest, std::ostream& out) {
  if (rest.size() != 1) throw UsageError{"dbc-export needs OUT.dbc"};
  TDBCProcess process;
  TModuleDbc dbc(*s.Tool, process, s.Status);
  prepare(s, dbc);
  // All modules in the one file named; the pages come from the modules.
  dbc.LoadAtExport = true;
  dbc.AskYesNo = [](const std::string&) { return false; };
  dbc.ChooseSaveFile = [&rest](const std::string&, const std::string&, bool) { return rest[0]; };
  dbc.Export();
  printStatus(s.Status, 0, out);
  cleanTables(s);
  if (dbc.WrittenFiles.empty()) return 1;
  out << "written " << dbc.WrittenFiles.back() << "\n";
  return 0;
}

int dbcImport(SimSession& s, const ActionOptions&, const std::vector<std::string>& rest, std::ostream& out) {
  if (rest.size() != 1) throw UsageError{"dbc-import needs IN.dbc"};
  TModuleTool& tool = *s.Tool;
  TDBCProcess process;
  TModuleDbc dbc(tool, process, s.Status);
  prepare(s, dbc);
  // The pages start as the module has them, as in the window.
  tool.SetPage(pcAnalog);
  tool.Load();
  const size_t from = s.Status.Entries().size();
  if (!dbc.Import(rest[0])) {
    cleanTables(s);
    out << "cannot read " << rest[0] << "\n";
    return 1;
  }
  const bool imported = dbc.Imported;
  if (imported) tool.Commit(false);
  tool.Pages = TModulePages{};
  tool.Load();
  printPage(tool, "analog", out);
  printPage(tool, "digital", out);
  printStatus(s.Status, from, out);
  cleanTables(s);
  return imported ? 0 : 1;
}

struct Register {
  Register() {
    extraActions()["dbc-export"] = dbcExport;
    extraActions()["dbc-import"] = dbcImport;
  }
} registerActions;

}  // namespace

}  // namespace probe::module
#endif
