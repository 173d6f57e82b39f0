#pragma once
// The item grid's columns as the scope frame lays them out from the
// program-wide column table: which are shown, in which order, and the
// header menu that switches them on and off.
#include <string>
#include <vector>

#include "viewer/CUnitNXGlobal.h"

// Table positions (0-based) of the entries the frame knows, in table order.
enum TScopeColumnId {
  scNr,
  scShow,
  scColor,
  scName,
  scUnits,
  scValue,
  scCursor1,
  scCursor2,
  scDifference,
  scMin,
  scMax,
  scHexValue,
  scGroup,
  scColumnCount
};

// Table positions in the grid's default order, the order of the header menu.
extern const int kScopeColumnMenuOrder[scColumnCount];

// "Value", "Hex value" and "Group" show live values only.
bool IsLiveValueColumn(int id);
// The entry is drawn with a width: visible, and a live value column only
// while the frame shows live values.
bool ScopeColumnShown(const TScopeColumns& columns, int id, bool liveValueColumns);
// Table positions in display order (by Index, equal ones in table order).
std::vector<int> ScopeColumnOrder(const TScopeColumns& columns);

enum class TScopeColumnToggle { Toggled, LastVisible, Unknown };
// Switches entry `n` (1-based) on or off and writes its ScopeColumn<n>Visible
// key to the settings file at once; the only visible column stays.
TScopeColumnToggle ToggleScopeColumn(TScopeColumns& columns, int n, const std::string& settingsFile);
