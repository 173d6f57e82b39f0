#pragma once
// The item grid's marks under the mouse. Rows are marked one by one and the
// focused row is kept apart from them: a press with Ctrl can leave a row
// marked without the focus, or unmark the focused row and hand the focus to
// another marked one. The anchor is where the last plain or Ctrl press
// happened; a press with Shift and every drag mark from it.
#include <vector>

struct TScopeGridMarks {
  // One flag per data row (rows from 0).
  std::vector<bool> Marked;
  int Focus = -1;
  int Anchor = 0;
  // The last row a press or a drag reached.
  int Last = -1;
  // A press with Shift adds its range to the marks (the loaded-files grid)
  // in place of marking that range alone.
  bool ShiftKeepsMarks = false;

  // A press of the left button on a data row.
  void MouseDown(int row, bool shift, bool ctrl);
  // The left button held and moved onto a data row other than the last one.
  void MouseMove(int row, bool ctrl);

 private:
  bool Valid(int row) const { return row >= 0 && row < int(Marked.size()); }
  void MarkRange(int from, int to, bool on);
};
