#pragma once
// Finding an item in the scope's grid by a part of its name or units, forward
// or backward from the current row, wrapping round once.
#include <string>
#include <utility>
#include <vector>

// Rows as (name, units), the first being row 1. The text is matched without
// case and surrounding blanks; an empty text matches nothing. The answer is
// the matching row, or -1 when none matches or the current row lies before
// the grid (forward) or after it (backward).
int FindScopeRow(const std::vector<std::pair<std::string, std::string>>& rows, const std::string& text, int current,
                 bool forward);
