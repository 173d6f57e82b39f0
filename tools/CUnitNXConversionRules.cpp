/*
 * Keeps a conversion as the text the user typed and translates in both directions: ShowConversion
 * writes an existing conversion into the fields, and Build makes a new one from them. Kind decides
 * whether Parameters or Rows hold the content, and ConversionKindInfo gives the number of
 * parameters or columns that belong to it. Check has to pass before Build, because Build puts a
 * default in place of unreadable text instead of refusing it. While SelectFromItem is set, the
 * fields merely mirror another signal's conversion and Build returns nothing.
 */
#include "tools/CUnitNXConversionRules.h"

#include <algorithm>
#include <cstring>

#include "formats/TamrixCS.h"
#include "formats/TcsConversion.h"
#include "formats/TcsData.h"
#include "formats/TcsRoot.h"
#include "platform/FixedFormats.h"

namespace {

const char* const kParameterNames[6] = {"A", "B", "C", "D", "E", "F"};

double FloatOr(const std::string& text, double fallback) { return StrToFloatDef(text, fallback); }

}  // namespace

// The entries stand in the order of TConversionKind, as does the class list in ConversionKindOf; a
// new kind needs its place in all three.
const TConversionKindInfo& ConversionKindInfo(int32_t kind) {
  static const TConversionKindInfo kinds[ckKindCount] = {
      {"Linear (parametric)", 2, {}, "A * x + B"},
      {"Rational conversion formula", 6, {}, "(A * x^2 + B * x + C) / (D * x^2 + E * x + F)"},
      {"Tabular with interpolation",
       0,
       {"Input (Double)", "Output (Double)"},
       "out[k] + (x - in[k]) * (out[k+1] - out[k]) / (in[k+1] - in[k]); in[k] <= x < in[k+1]"},
      {"Tabular", 0, {"Input (Double)", "Output (Double)"}, "out[k]; in[k] <= x < in[k+1]"},
      {"Text table (ASAM-MCD2: COMPU_VTAB)", 0, {"Input (Integer)", "Output (Text)"}, "out[k]; in[k] = x"},
      {"Text range table (ASAM-MCD2: COMPU_VTAB_RANGE)",
       0,
       {"Low (Double)", "High (Double)", "Output (Text)"},
       "out[k]; low[k] <= x <= high[k]"},
  };
  // A kind out of range gets the nearest entry, so -1 reads as linear.
  return kinds[std::clamp(kind, 0, ckKindCount - 1)];
}

// Compares exact class names, and the index of the match is the kind. A class that is not listed
// gives -1, the same as no conversion.
int32_t ConversionKindOf(const TcsConversion* conversion) {
  if (!conversion) return -1;
  static const char* const classes[ckKindCount] = {"TcsConversionLinear",        "TcsConversionRational",
                                                   "TcsConversionInterpolation", "TcsConversionTabular",
                                                   "TcsConversionText",          "TcsConversionTextRange"};
  for (int32_t k = 0; k < ckKindCount; ++k)
    if (std::strcmp(conversion->ClassName(), classes[k]) == 0) return k;
  return -1;
}

TnxConversionRules::TnxConversionRules() { SetKind(ckLinear); }

// Drops the rows but keeps Parameters, so what was typed for A and B survives a switch between the
// formula kinds.
void TnxConversionRules::SetKind(int32_t kind) {
  Kind = std::clamp(kind, 0, ckKindCount - 1);
  Rows.clear();
  if (ColumnCount() > 0) Rows.push_back(std::vector<std::string>(size_t(ColumnCount())));
}

// Set ExcludedSignal before the call. The pointers are borrowed from the containers, so the list
// has to be filled again once signals are removed, and the old index is dropped because it counted
// in the old list.
void TnxConversionRules::FillItems(TCCSReader* reader) {
  Items.clear();
  ItemIndex = -1;
  if (!reader) return;
  for (int32_t r = 0; r < reader->GetRootCount(); ++r) {
    TcsRoot* root = reader->GetRoot(r);
    if (!root) continue;
    for (const auto& signal : root->Signals)
      if (signal->Conversion && signal.get() != ExcludedSignal) Items.push_back(signal.get());
  }
}

void TnxConversionRules::LoadConversion(const TcsConversion* conversion) {
  ItemIndex = -1;
  SelectFromItem = false;
  ShowConversion(conversion);
}

// Finds the signal in Items, so FillItems has to come first. A null or unlisted signal ends the
// selection and leaves the shown content as it is, and is not dereferenced.
void TnxConversionRules::SelectConversionSource(TcsData* signal) {
  const auto it = std::find(Items.begin(), Items.end(), signal);
  ItemIndex = it == Items.end() ? -1 : int32_t(it - Items.begin());
  SelectFromItem = ItemIndex >= 0;
  if (SelectFromItem) ShowConversion(signal->Conversion);
}

TcsData* TnxConversionRules::SelectedItem() const {
  return ItemIndex >= 0 && size_t(ItemIndex) < Items.size() ? Items[size_t(ItemIndex)] : nullptr;
}

// Null or an unknown class changes nothing. The kind is set first because the fields and the
// column count depend on it.
void TnxConversionRules::ShowConversion(const TcsConversion* conversion) {
  const int32_t kind = ConversionKindOf(conversion);
  if (kind < 0) return;
  SetKind(kind);
  for (auto& p : Parameters) p.clear();
  // Removes the blank row that SetKind has just added, so that the first record lands in row 0;
  // the last line puts one back if the table has no records.
  Rows.clear();
  if (auto* linear = dynamic_cast<const TcsConversionLinear*>(conversion)) {
    Parameters[0] = FloatToStr(linear->A);
    Parameters[1] = FloatToStr(linear->B);
  } else if (auto* rational = dynamic_cast<const TcsConversionRational*>(conversion)) {
    const double values[6] = {rational->A, rational->B, rational->C, rational->D, rational->E, rational->F};
    for (int i = 0; i < 6; ++i) Parameters[i] = FloatToStr(values[i]);
  } else if (auto* table = dynamic_cast<const TcsConversionNumberTable*>(conversion)) {
    // Interpolation and tabular conversions share this branch, as both derive from the number
    // table; Kind already tells them apart.
    for (int32_t i = 0; i < table->GetCount(); ++i)
      Rows.push_back({FloatToStr(table->GetInput(i)), FloatToStr(table->GetOutput(i))});
  } else if (auto* text = dynamic_cast<const TcsConversionText*>(conversion)) {
    for (int32_t i = 0; i < text->GetCount(); ++i) Rows.push_back({IntToStr(text->GetValue(i)), text->GetText(i)});
  } else if (auto* range = dynamic_cast<const TcsConversionTextRange*>(conversion)) {
    for (int32_t i = 0; i < range->GetCount(); ++i)
      Rows.push_back({FloatToStr(range->GetLowBound(i)), FloatToStr(range->GetHighBound(i)), range->GetText(i)});
  }
  if (ColumnCount() > 0 && Rows.empty()) Rows.push_back(std::vector<std::string>(size_t(ColumnCount())));
}

// A cell of blanks counts as empty. The row index must be valid.
bool TnxConversionRules::RowEmpty(size_t row) const {
  for (const std::string& cell : Rows[row])
    if (!Trim(cell).empty()) return false;
  return true;
}

void TnxConversionRules::Compact() {
  std::vector<std::vector<std::string>> kept;
  for (size_t r = 0; r < Rows.size(); ++r)
    if (!RowEmpty(r)) kept.push_back(Rows[r]);
  // A formula kind has no columns and ends with no rows at all.
  if (kept.empty() && ColumnCount() > 0) kept.push_back(std::vector<std::string>(size_t(ColumnCount())));
  Rows = std::move(kept);
}

void TnxConversionRules::AppendRow() { Rows.push_back(std::vector<std::string>(size_t(ColumnCount()))); }

// Stops at the first filled row from the end. With five rows, the last two blank, and `row` 3,
// rows 5 and 4 go and three remain; if row 5 is filled, nothing goes.
void TnxConversionRules::TrimEmptyRowsBelow(int32_t row) {
  // `row` is the grid row of the selection (data rows from 1).
  while (Rows.size() > 1 && int32_t(Rows.size()) > row && RowEmpty(Rows.size() - 1)) Rows.pop_back();
}

std::string TnxConversionRules::CellMessage(int32_t column, size_t row, bool empty) const {
  std::string header = ConversionKindInfo(Kind).Columns[size_t(column)];
  // The type in parentheses is cut off: "Input (Double)" in the first row gives "Input at row 1
  // value is empty!".
  const size_t paren = header.find('(');
  if (paren != std::string::npos) header.resize(paren);
  return Trim(header) + " at row " + IntToStr(int64_t(row) + 1) +
         (empty ? " value is empty!" : " value is in incorrect format!");
}

// Stops at the first refusal and sets the focus fields for it; they are reset first so that a
// passed check leaves all three at -1.
std::string TnxConversionRules::Check() {
  FocusParameter = FocusRow = FocusColumn = -1;
  const TConversionKindInfo& info = ConversionKindInfo(Kind);
  if (info.ParameterCount > 0) {
    double value = 0;
    for (int32_t p = 0; p < info.ParameterCount; ++p)
      if (!TryStrToFloat(Parameters[p], value)) {
        FocusParameter = p;
        return std::string("Parameter ") + kParameterNames[p] + " is in incorrect format!";
      }
    return std::string();
  }
  // Check changes the table here: with the blank rows gone, the row number in a message matches
  // the grid shown afterwards.
  Compact();
  size_t filled = 0;
  // Needed even after Compact, which leaves one blank row in an empty table; that row must not
  // count as a record.
  for (size_t r = 0; r < Rows.size(); ++r)
    if (!RowEmpty(r)) ++filled;
  switch (Kind) {
    case ckInterpolation:
      if (filled < 2) return "Interpolation conversion table must contain at least 2 records!";
      break;
    case ckTabular:
      if (filled < 2) return "Conversion table must contain at least 2 records!";
      break;
    case ckText:
      if (filled < 1) return "Text conversion table must contain at least 1 records!";
      break;
    default:
      if (filled < 1) return "Text range conversion table must contain at least 1 records!";
      break;
  }
  // Stores the cell for the focus and returns its message. The row gets 1 added because grid row 0
  // is the header.
  const auto refuse = [this](int32_t column, size_t row, bool empty) {
    FocusColumn = column;
    FocusRow = int32_t(row) + 1;
    return CellMessage(column, row, empty);
  };
  for (size_t r = 0; r < Rows.size(); ++r) {
    const auto& row = Rows[r];
    // The parsed numbers only prove that the text is readable; Build parses the cells again.
    double number = 0;
    int32_t integer = 0;
    if (Kind == ckInterpolation || Kind == ckTabular) {
      if (!TryStrToFloat(row[0], number)) return refuse(0, r, false);
      if (!TryStrToFloat(row[1], number)) return refuse(1, r, false);
    } else if (Kind == ckText) {
      if (!TryStrToInt(row[0], integer)) return refuse(0, r, false);
      if (Trim(row[1]).empty()) return refuse(1, r, true);
    } else {
      if (!TryStrToFloat(row[0], number)) return refuse(0, r, false);
      if (!TryStrToFloat(row[1], number)) return refuse(1, r, false);
      if (Trim(row[2]).empty()) return refuse(2, r, true);
    }
  }
  return std::string();
}

// A null result means that the caller has to take the conversion of SelectedItem instead.
std::unique_ptr<TcsConversion> TnxConversionRules::Build(TCCSReader* reader) const {
  if (SelectFromItem) return nullptr;
  switch (Kind) {
    case ckLinear: {
      auto c = std::make_unique<TcsConversionLinear>(reader);
      // The fallbacks give the identity, 1 * x + 0.
      c->SetParameters(FloatOr(Parameters[0], 1), FloatOr(Parameters[1], 0));
      return c;
    }
    case ckRational: {
      auto c = std::make_unique<TcsConversionRational>(reader);
      // The fallbacks again give x: (0 * x^2 + 1 * x + 0) / (0 * x^2 + 0 * x + 1).
      c->SetParameters(FloatOr(Parameters[0], 0), FloatOr(Parameters[1], 1), FloatOr(Parameters[2], 0),
                       FloatOr(Parameters[3], 0), FloatOr(Parameters[4], 0), FloatOr(Parameters[5], 1));
      return c;
    }
    case ckInterpolation:
    case ckTabular: {
      std::unique_ptr<TcsConversionNumberTable> c;
      if (Kind == ckInterpolation)
        c = std::make_unique<TcsConversionInterpolation>(reader);
      else
        c = std::make_unique<TcsConversionTabular>(reader);
      // Relies on Check having removed the blank rows; each one left would become a record from 0
      // to 0.
      for (const auto& row : Rows) c->AddRecord(FloatOr(row[0], 0), FloatOr(row[1], 0));
      return c;
    }
    case ckText: {
      auto c = std::make_unique<TcsConversionText>(reader);
      for (const auto& row : Rows) c->AddRecord(StrToIntDef(row[0], 0), row[1]);
      return c;
    }
    default: {
      auto c = std::make_unique<TcsConversionTextRange>(reader);
      // AddRecord takes the text first, so the third cell goes ahead of the two bounds.
      for (const auto& row : Rows) c->AddRecord(row[2], FloatOr(row[0], 0), FloatOr(row[1], 0));
      return c;
    }
  }
}
