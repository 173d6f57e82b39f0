/*
 * Holds the column table as editable text rows and writes them back on request. Fill builds the
 * rows in display order, and the hint in the fourth cell is the key by which EntryOf finds a row's
 * table entry again, since row order and table order can differ. Marks, captions and widths stay
 * in the rows until Apply, which checks them, tidies the widths through EditingDone, then updates
 * the table and last the settings file.
 */
#include "tools/CUnitNXScopeColumns.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "foundation/CUnitNXUtils.h"
#include "platform/FixedFormats.h"
#include "platform/IniFiles.h"
#include "platform/WriteFailures.h"

TnxScopeColumnsEditor::TnxScopeColumnsEditor(TScopeColumns& columns) : columns_(columns) { Fill(); }

void TnxScopeColumnsEditor::Fill() {
  std::vector<const TScopeColumn*> ordered;
  for (const TScopeColumn& c : columns_) ordered.push_back(&c);
  // Pointers are sorted, so the shared table keeps its own order; entries with equal Index stay in
  // table order.
  std::stable_sort(ordered.begin(), ordered.end(),
                   [](const TScopeColumn* a, const TScopeColumn* b) { return a->Index < b->Index; });
  Rows.clear();
  for (const TScopeColumn* c : ordered)
    Rows.push_back({c->Visible ? "1" : "0", c->Caption, IntToStr(c->Width), c->Hint});
}

// The first match wins, so a row reaches its own entry only while hints are unique.
TScopeColumn* TnxScopeColumnsEditor::EntryOf(const std::string& hint) {
  for (TScopeColumn& c : columns_)
    if (c.Hint == hint) return &c;
  return nullptr;
}

void TnxScopeColumnsEditor::FlipVisible(size_t row) {
  if (row < Rows.size()) Rows[row][0] = Rows[row][0] == "1" ? "0" : "1";
}

void TnxScopeColumnsEditor::SetAllVisible(bool visible) {
  for (auto& row : Rows) row[0] = visible ? "1" : "0";
}

bool TnxScopeColumnsEditor::MoveUp(size_t row) {
  if (row == 0 || row >= Rows.size()) return false;
  TScopeColumn* a = EntryOf(Rows[row][3]);
  TScopeColumn* b = EntryOf(Rows[row - 1][3]);
  if (!a || !b) return false;
  // The entries stay where they are and trade Index values: with 3 and 4, the moved row's entry
  // gets 3 and its neighbour 4.
  std::swap(a->Index, b->Index);
  // The rows keep what was typed; only their order follows the table.
  std::swap(Rows[row], Rows[row - 1]);
  return true;
}

bool TnxScopeColumnsEditor::MoveDown(size_t row) { return row + 1 < Rows.size() && MoveUp(row + 1); }

namespace {

// A width is kept as whole pixels; one that no pixel count can hold ("1e12")
// is no width at all.
bool HoldsPixels(double width) {
  // Rounding comes before the comparison: 2147483647.4 still fits, 2147483647.5 becomes 2147483648
  // and does not. A NaN fails both comparisons.
  const double pixels = std::round(width);
  return pixels >= double(std::numeric_limits<int32_t>::min()) && pixels <= double(std::numeric_limits<int32_t>::max());
}

}  // namespace

void TnxScopeColumnsEditor::EditingDone() {
  for (auto& row : Rows) {
    double width = 0;
    if (TryStrToFloat(row[2], width) && HoldsPixels(width)) {
      row[2] = FloatToStr(width);
    } else if (const TScopeColumn* c = EntryOf(row[3])) {
      row[2] = IntToStr(c->Width);
    }
  }
}

std::string TnxScopeColumnsEditor::Apply(const std::string& settingsFileName) {
  // Checked before anything is written; an empty row list is refused too.
  if (std::none_of(Rows.begin(), Rows.end(), [](const auto& row) { return row[0] == "1"; }))
    return "You have to leave at least one visible column!";
  // Replaces unusable widths first, so the rounding below gets a value within the int32 range.
  EditingDone();
  for (size_t r = 0; r < Rows.size(); ++r)
    if (TScopeColumn* c = EntryOf(Rows[r][3])) {
      c->Index = int32_t(r);
      c->Caption = Rows[r][1];
      // A fractional width is rounded to whole pixels.
      c->Width = int32_t(std::lround(StrToFloatDef(Rows[r][2], c->Width)));
      c->Visible = Rows[r][0] == "1";
    }
  if (!settingsFileName.empty()) {
    TMemIniFile ini(settingsFileName);
    // Keys are numbered by table position, not display position; the order on screen is kept in
    // the Index value.
    for (size_t n = 1; n <= columns_.size(); ++n) {
      const TScopeColumn& c = columns_[n - 1];
      const std::string key = "ScopeColumn" + IntToStr(int64_t(n));
      ini.WriteString("nxOscilloscope", key + "Caption", c.Caption);
      ini.WriteInteger("nxOscilloscope", key + "Width", c.Width);
      ini.WriteBool("nxOscilloscope", key + "Visible", c.Visible);
      ini.WriteInteger("nxOscilloscope", key + "Index", c.Index);
    }
    // The columns apply all the same; the file they would be kept in is named.
    if (!ini.UpdateFile()) nxUtils.ShowError(UpdateFailureText(ini));
  }
  return std::string();
}
