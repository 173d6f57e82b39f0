#pragma once
// Per-item statistics of the scope's data in one table: for a recording the
// figures of every signal in one recording tab, for PIN data those of every
// channel. The readers gather the sums; this selects, derives and formats
// them, filters the rows and exports the table.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/GridExport.h"

class TyvdSignalSet;
class TyvdSignal;
class TPinSignalSet;

struct TStatisticColumn {
  const char* Title;
  int Width;
  bool Recording;
  bool Pin;
};

extern const TStatisticColumn kStatisticColumns[17];

// The figures of one item as the readers keep them.
struct TStatisticSource {
  uint32_t Samples = 0;
  // Of those, the samples whose value is not a finite number: left out of the
  // value figures, which average over the others.
  uint32_t NonFinite = 0;
  double FirstTime = 0, LastTime = 0;  // ms
  double Lowest = 0, Highest = 0, Sum = 0, SumOfSquares = 0;
  double SmallestInterval = 0, LargestInterval = 0;  // seconds
  double MeanInterval = 0;                           // seconds; recordings only
};

class TnxStatistic {
 public:
  static const char* const TextExported;
  static const char* const TextCannotCreate;
  static const char* const ExportFilter;

  // Remembers the set (borrowed) and the tab and fills the table.
  void ShowYVDSet(TyvdSignalSet* set, int tab);
  void ShowPinSet(TPinSignalSet* set);
  // Fills the table again from the remembered set.
  void Fill();

  bool ItemsLogged = true;
  bool ItemsNotLogged = true;

  bool IsRecording() const { return yvd_ != nullptr; }
  // Row 0 holds the titles; the other rows one item each, in set order.
  const TGridCells& Cells() const { return cells_; }
  const std::vector<int>& Widths() const { return widths_; }
  // The recording signal of a row (1-based as the table), found by its names
  // in the set's first file; null for PIN data or when not found.
  TyvdSignal* RowSignal(int row) const;

  // The default export name without extension, the extension of a filter
  // index (1 CSV, 2 Excel, 3 HTML) and the export itself.
  std::string DefaultExportName() const;
  static std::string FilterExtension(int filterIndex);
  bool Export(const std::string& fileName, int filterIndex) const;

  // The row of one item's figures in the columns of its kind.
  static std::vector<std::string> FormatRow(const TStatisticSource& s, bool recording);

 private:
  void AddRow(const std::vector<std::string>& names, const TStatisticSource& s);

  TyvdSignalSet* yvd_ = nullptr;
  int tab_ = 0;
  TPinSignalSet* pin_ = nullptr;
  TGridCells cells_;
  std::vector<int> widths_;
};
