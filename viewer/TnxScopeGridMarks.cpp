#include "viewer/TnxScopeGridMarks.h"

#include <algorithm>

void TScopeGridMarks::MarkRange(int from, int to, bool on) {
  for (int r = std::max(std::min(from, to), 0); r <= std::max(from, to) && r < int(Marked.size()); ++r)
    Marked[size_t(r)] = on;
}

void TScopeGridMarks::MouseDown(int row, bool shift, bool ctrl) {
  if (!Valid(row)) return;
  Last = row;
  if (shift) {
    Focus = row;
    if (!ctrl && !ShiftKeepsMarks) Marked.assign(Marked.size(), false);
    MarkRange(std::min(Anchor, int(Marked.size()) - 1), row, true);
    return;
  }
  if (ctrl) {
    // Unmarking the focused row of several hands the focus to another
    // marked row: the first, or the second when the first is this one.
    if (row == Focus && std::count(Marked.begin(), Marked.end(), true) > 1) {
      std::vector<int> marked;
      for (int r = 0; r < int(Marked.size()); ++r)
        if (Marked[size_t(r)]) marked.push_back(r);
      Focus = marked[0] == row ? marked[1] : marked[0];
    }
    Marked[size_t(row)] = !Marked[size_t(row)];
    if (Marked[size_t(row)]) Focus = row;
    Anchor = row;
    return;
  }
  Anchor = row;
  Marked.assign(Marked.size(), false);
  Marked[size_t(row)] = true;
  Focus = row;
}

void TScopeGridMarks::MouseMove(int row, bool ctrl) {
  if (!Valid(row) || row == Last) return;
  if (!ctrl) {
    Focus = row;
    if (Valid(Last)) MarkRange(Anchor, Last, false);
    MarkRange(Anchor, row, true);
    Last = row;
    return;
  }
  // Each step toggles the rows it crosses, leaving out the one the step
  // before toggled, so that going back undoes it.
  int lo = std::min(Last, row), hi = std::max(Last, row);
  if (lo < Anchor && hi <= Anchor) --hi;
  if (lo >= Anchor) ++lo;
  const int oldFocus = Focus;
  for (int r = std::max(lo, 0); r <= hi && r < int(Marked.size()); ++r) Marked[size_t(r)] = !Marked[size_t(r)];
  if (Valid(oldFocus) && oldFocus >= lo && oldFocus <= hi) {
    std::vector<int> marked;
    for (int r = 0; r < int(Marked.size()); ++r)
      if (Marked[size_t(r)]) marked.push_back(r);
    if (marked.empty())
      Focus = row;
    else if (marked.size() == 1)
      Focus = marked[0];
    else
      Focus = marked[0] != oldFocus ? marked[0] : marked[1];
    Marked[size_t(oldFocus)] = false;
  }
  Last = row;
  if (Marked[size_t(row)]) Focus = row;
  if (Valid(Focus)) Marked[size_t(Focus)] = true;
}
