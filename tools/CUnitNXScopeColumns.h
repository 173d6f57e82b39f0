#pragma once
// The rows of the scope column settings: one per entry of the column table
// in display order, with the visible mark, caption, width and description.
// Moves change the shared table at once; OK writes the rest and the settings.
#include <array>
#include <string>
#include <vector>

#include "viewer/CUnitNXGlobal.h"

class TnxScopeColumnsEditor {
 public:
  explicit TnxScopeColumnsEditor(TScopeColumns& columns);

  // Cells per row: "1"/"0", caption, width, description (the entry's hint).
  std::vector<std::array<std::string, 4>> Rows;

  void Fill();
  void FlipVisible(size_t row);
  void SetAllVisible(bool visible);
  // Swaps the display positions of a row and its neighbour; False at the ends.
  bool MoveUp(size_t row);
  bool MoveDown(size_t row);
  // Width cells that are no numbers, or none a pixel count holds, take the
  // stored width again.
  void EditingDone();
  // Empty when the table and the settings file took the rows, else the refusal.
  std::string Apply(const std::string& settingsFileName);

 private:
  TScopeColumn* EntryOf(const std::string& hint);
  TScopeColumns& columns_;
};
