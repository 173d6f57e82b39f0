#pragma once
// The content of the conversion-rule dialog: a conversion kind with its
// parameters A to F or its table, or another calculated signal whose
// conversion is taken over. Checks what the user typed in the fixed order of
// the dialog and builds the conversion from it.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class TCCSReader;
class TcsConversion;
class TcsData;

enum TConversionKind : int32_t {
  ckLinear = 0,
  ckRational,
  ckInterpolation,
  ckTabular,
  ckText,
  ckTextRange,
  ckKindCount
};

struct TConversionKindInfo {
  const char* Text;
  int32_t ParameterCount;            // A.. fields shown; 0 for table kinds
  std::vector<const char*> Columns;  // grid header texts; empty for formula kinds
  const char* Formula;
};
const TConversionKindInfo& ConversionKindInfo(int32_t kind);
// The kind of an existing conversion, -1 for none.
int32_t ConversionKindOf(const TcsConversion* conversion);

class TnxConversionRules {
 public:
  TnxConversionRules();

  int32_t Kind = ckLinear;
  std::string Parameters[6];  // A .. F as typed
  // Data rows of the table (the grid's rows 1..); cells as typed.
  std::vector<std::vector<std::string>> Rows;
  bool SelectFromItem = false;
  // Calculated signals that have a conversion, the excluded one left out.
  std::vector<TcsData*> Items;
  int32_t ItemIndex = -1;
  TcsData* ExcludedSignal = nullptr;

  // Where the last refused check points: a parameter (0..5) or a cell.
  int32_t FocusParameter = -1;
  int32_t FocusRow = -1;  // grid row (1-based data rows)
  int32_t FocusColumn = -1;

  int32_t ColumnCount() const { return int32_t(ConversionKindInfo(Kind).Columns.size()); }
  // A new kind: an empty data row for table kinds.
  void SetKind(int32_t kind);
  // Lists the signals of every container that carry a conversion.
  void FillItems(TCCSReader* reader);
  void LoadConversion(const TcsConversion* conversion);
  void SelectConversionSource(TcsData* signal);
  void ShowConversion(const TcsConversion* conversion);
  TcsData* SelectedItem() const;
  // Moves non-empty rows up over empty ones; keeps one data row at least.
  void Compact();
  // Down in the last row; Up or a click: the empty rows below `row` go.
  void AppendRow();
  void TrimEmptyRowsBelow(int32_t row);
  // The first refused input's message; empty when everything passes.
  std::string Check();
  // The conversion of the dialog's content (nullptr when taken from an item).
  std::unique_ptr<TcsConversion> Build(TCCSReader* reader) const;

 private:
  bool RowEmpty(size_t row) const;
  std::string CellMessage(int32_t column, size_t row, bool empty) const;
};
