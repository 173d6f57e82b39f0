#pragma once
// The GPS map panel's logic: the route of the shown recording tab (or of a
// single MDF file) written once as a small script file beside the map page,
// the script calls that point the page at it and draw it, and the two map
// cursors that follow the chart's cursors. The panel widget loads the page
// and runs the scripts it is handed; nothing taken from a file reaches the
// page other than as numbers or as an escaped script string.
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

class TnxScope;
class TyvdRoot;
class TmdfRoot;
class TmdfCN;

class TnxScopeMap {
 public:
  explicit TnxScopeMap(TnxScope& scope);

  // The folder of the map page and the route files (with a trailing "/").
  std::string TemplatesFolder;
  // Text that makes a map point of latitude and longitude ("new L.LatLng").
  std::string PointConstructor = "new L.LatLng";

  // ---- the page, as the panel drives it
  // Loads the page once; false when it has no document or failed to set
  // itself up.
  std::function<bool()> InitPage;
  // Runs one script statement in the page.
  std::function<void(const std::string& script)> RunScript;
  // Whether the scope draws its first window after a file, tab or template
  // change (the page then fits the route into view).
  std::function<bool()> ResetAxes;
  bool PageInitialised = false;

  // ---- the panel
  std::string Caption = "GPS Map";
  // Shows the route of the tab-mode recording's current tab, else of the
  // single MDF file; false (with the user told why) when there is none.
  bool ShowRoute();
  bool ShowRecordingRoute();
  bool ShowMdfRoute();
  void ClearMap();
  // The chart's cursors moved or were switched (shown: the map cursors
  // follow, else they are removed).
  void SyncMapCursors(bool cursorsShown, double cursor1, double cursor2);

  // ---- the route files
  // "_" + the file name without folder in lower case with its extension
  // replaced by "[tab].js" (MDF: ".js"), with "_" added before ".js" while
  // a file of that name exists.
  static std::string RouteFileName(const std::string& folder, const std::string& sourceFile, int tab);
  // A double-quoted script string holding `text` and nothing that could end it.
  static std::string ScriptString(const std::string& text);
  // Writes the route file; returns the number of route points.
  int64_t WriteRecordingRoute(TyvdRoot& root, int tab, const std::string& fileName);
  int64_t WriteMdfRoute(TmdfRoot& root, TmdfCN& gps, const std::string& fileName);
  // The times (ms) of every route file's points, in their order: the map
  // cursors count route points, not every sample the logger stored.
  std::map<std::string, std::vector<uint32_t>> RouteTimes;

 private:
  TnxScope& scope_;
  TmdfCN* SingleMdfGps(TmdfRoot*& root) const;
  void PointAndDraw(const std::string& fileName);
  bool NoData();
};
