/*
 * Reads the column table by position to tell which entries show and in what order, and flips one
 * entry's visibility, storing it when a settings file is given.
 */
#include "viewer/TnxScopeColumns.h"

#include <algorithm>

#include "foundation/CUnitNXUtils.h"
#include "platform/IniFiles.h"
#include "platform/WriteFailures.h"

// Has to name each table position once: a slot left out of the braces would be zero and so repeat
// scNr.
const int kScopeColumnMenuOrder[scColumnCount] = {scNr,         scShow,  scColor,    scGroup,   scName,
                                                  scUnits,      scValue, scHexValue, scCursor1, scCursor2,
                                                  scDifference, scMin,   scMax};

bool IsLiveValueColumn(int id) { return id == scValue || id == scHexValue || id == scGroup; }

// An id outside the table counts as hidden, so a shorter table needs no check by the caller.
bool ScopeColumnShown(const TScopeColumns& columns, int id, bool liveValueColumns) {
  if (id < 0 || size_t(id) >= columns.size() || !columns[size_t(id)].Visible) return false;
  return liveValueColumns || !IsLiveValueColumn(id);
}

std::vector<int> ScopeColumnOrder(const TScopeColumns& columns) {
  // A host's own entries (past the frame's thirteen) take their places too.
  const int count = int(columns.size());
  // Starts as 0, 1, 2 and so on, then is sorted by Index: the Index values 5, 2, 5 give the order
  // 1, 0, 2.
  std::vector<int> order(static_cast<size_t>(count));
  for (int id = 0; id < count; ++id) order[size_t(id)] = id;
  // Places may have gaps (a host's own columns among them); equal places
  // keep the table order.
  std::stable_sort(order.begin(), order.end(),
                   [&](int a, int b) { return columns[size_t(a)].Index < columns[size_t(b)].Index; });
  return order;
}

TScopeColumnToggle ToggleScopeColumn(TScopeColumns& columns, int n, const std::string& settingsFile) {
  if (n < 1 || size_t(n) > columns.size()) return TScopeColumnToggle::Unknown;
  TScopeColumn& c = columns[size_t(n - 1)];
  const auto visible = std::count_if(columns.begin(), columns.end(), [](const TScopeColumn& e) { return e.Visible; });
  if (visible == 1 && c.Visible) return TScopeColumnToggle::LastVisible;
  c.Visible = !c.Visible;
  if (!settingsFile.empty()) {
    TMemIniFile ini(settingsFile);
    ini.WriteBool("nxOscilloscope", "ScopeColumn" + std::to_string(n) + "Visible", c.Visible);
    // A failed write is reported, but the flip in the table stays and the result is still Toggled.
    if (!ini.UpdateFile()) nxUtils.ShowError(UpdateFailureText(ini));
  }
  return TScopeColumnToggle::Toggled;
}
