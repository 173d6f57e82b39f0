/*
 * Turns the sums gathered for a set of signals or channels into a text table with a title row, and
 * hands that table to the exporters. Showing a set remembers it and runs the fill, which copies
 * each item's figures into a common source record, formats them and appends a row if the filters
 * allow it. The table is a snapshot: after a change to the filter flags or the set's data, the
 * fill has to run again before display or export follows.
 */
#include "tools/CUnitNXStatistic.h"

#include <cmath>

#include "formats/TPinReader.h"
#include "formats/TPinSignalSet.h"
#include "platform/Files.h"
#include "platform/FixedFormats.h"
#include "recording/TyvdRoot.h"
#include "recording/TyvdSignal.h"
#include "recording/TyvdSignalSet.h"

// The order is a contract with the row code, which places cells by position: the names first, then
// the twelve figures of FormatRow. A recording row has 5 + 12 = 17 cells, a PIN row 2 + 12 = 14.
const TStatisticColumn kStatisticColumns[17] = {
    {"Bus", 50, true, false},         {"Module", 70, true, false},        {"Protocol", 90, true, false},
    {"Name", 130, true, true},        {"Units", 90, true, true},          {"Samples", 60, true, true},
    {"Start [sec]", 80, true, true},  {"End [sec]", 80, true, true},      {"Duration [sec]", 90, true, true},
    {"Lowest value", 90, true, true}, {"Highest value", 90, true, true},  {"Average value", 95, true, true},
    {"RMS", 80, true, true},          {"Std. Deviation", 90, true, true}, {"Min rate", 60, true, true},
    {"Max rate", 60, true, true},     {"Average rate", 90, true, true},
};

const char* const TnxStatistic::TextExported = "Statistic report successfully exported!";
const char* const TnxStatistic::TextCannotCreate =
    "File cannot be created! Please ensure file is not in use by other applications!";
const char* const TnxStatistic::ExportFilter =
    "Comma delimited (*.csv)|*.csv|Excel Workbook (*.xlsx)|*.xlsx|HTML Files (*.html)|*.html";

namespace {

const char* const kNA = "N/A";

// A figure in its pattern; what cannot be computed keeps the placeholder.
std::string Figure(const char* pattern, double value) {
  return std::isfinite(value) ? FormatFloat(pattern, value) : std::string(kNA);
}

}  // namespace

std::vector<std::string> TnxStatistic::FormatRow(const TStatisticSource& s, bool recording) {
  // Samples, start, end, duration, lowest, highest, average, RMS, deviation, min, max and average rate.
  std::vector<std::string> row(12, kNA);
  row[0] = IntToStr(s.Samples);
  if (s.Samples == 0) return row;
  const double n = s.Samples;
  row[1] = Figure("0.000", s.FirstTime / 1000);
  row[2] = Figure("0.000", s.LastTime / 1000);
  row[3] = Figure("0.000", (s.LastTime - s.FirstTime) / 1000);
  row[4] = Figure("0.000000", s.Lowest);
  row[5] = Figure("0.000000", s.Highest);
  // With no finite value the divisor is NaN, so the average reads N/A while RMS and deviation fall
  // to their zero text. The comparison also keeps the unsigned subtraction from wrapping.
  const double values = s.NonFinite < s.Samples ? s.Samples - s.NonFinite : NAN;
  const double average = s.Sum / values;
  row[6] = Figure("0.000000", average);
  const double meanSquare = s.SumOfSquares / values;
  row[7] = meanSquare >= 0 && std::isfinite(meanSquare) ? FormatFloat("0.000000", std::sqrt(meanSquare)) : "0.000000";
  // Population variance from the sums: values 1 and 3 give average 2 and mean square 10 / 2 = 5,
  // so the radicand is 1 and the deviation 1. For near-constant values rounding can push it
  // slightly below zero, which is shown as zero instead of reaching the square root.
  const double radicand = meanSquare - average * average;
  if (recording) {
    // Two decimals, halves rounded up.
    row[8] = radicand >= 0 && std::isfinite(radicand)
                 ? FormatFloat("0.00", std::floor(std::sqrt(radicand) * 100 + 0.5) / 100)
                 : "0.00";
  } else {
    row[8] = radicand >= 0 && std::isfinite(radicand) ? FormatFloat("0.000000", std::sqrt(radicand)) : "0.000000";
  }
  // A single sample has no interval, so its three rate cells keep the placeholder.
  if (s.Samples > 1) {
    row[9] = Figure("0.000", s.SmallestInterval);
    row[10] = Figure("0.000", s.LargestInterval);
    // Times are in ms and n samples span n - 1 intervals: 11 samples from 0 to 1000 ms give 1000 /
    // 1000 / 10 = 0.100 seconds.
    const double mean = recording ? s.MeanInterval : (s.LastTime - s.FirstTime) / 1000 / (n - 1);
    row[11] = Figure("0.000", mean);
  }
  return row;
}

void TnxStatistic::ShowYVDSet(TyvdSignalSet* set, int tab) {
  yvd_ = set;
  tab_ = tab;
  // One set pointer is cleared when the other is set, because the columns and the row layout
  // follow from which one is present.
  pin_ = nullptr;
  Fill();
}

void TnxStatistic::ShowPinSet(TPinSignalSet* set) {
  pin_ = set;
  yvd_ = nullptr;
  Fill();
}

void TnxStatistic::AddRow(const std::vector<std::string>& names, const TStatisticSource& s) {
  if (s.Samples > 0 ? !ItemsLogged : !ItemsNotLogged) return;
  std::vector<std::string> row = names;
  const std::vector<std::string> figures = FormatRow(s, IsRecording());
  row.insert(row.end(), figures.begin(), figures.end());
  cells_.push_back(std::move(row));
}

void TnxStatistic::Fill() {
  const bool recording = IsRecording();
  // Drops the old rows but keeps an empty row 0 for the titles, so item rows start at 1 even when
  // the filters reject everything.
  cells_.assign(1, {});
  widths_.clear();
  for (const TStatisticColumn& c : kStatisticColumns) {
    if (!(recording ? c.Recording : c.Pin)) continue;
    cells_[0].push_back(c.Title);
    widths_.push_back(c.Width);
  }
  if (yvd_) {
    for (int i = 0; i < yvd_->GetCount(); ++i) {
      const TyvdSignal* signal = yvd_->GetSignal(i);
      TStatisticSource s;
      // A signal without an entry for this tab keeps zero samples and so counts as not logged.
      if (tab_ >= 0 && size_t(tab_) < signal->statistics.size()) {
        const TyvdSignalTabPointInfoRec& r = signal->statistics[size_t(tab_)];
        s.Samples = r.samples;
        s.FirstTime = r.firstTime;
        s.LastTime = r.lastTime;
        s.Lowest = r.lowest;
        s.Highest = r.highest;
        s.Sum = r.sum;
        s.SumOfSquares = r.sumOfSquares;
        s.SmallestInterval = r.smallestInterval;
        s.LargestInterval = r.largestInterval;
        s.MeanInterval = r.meanInterval;
      }
      AddRow({signal->Bus, signal->Module, signal->Protocol, signal->Name, signal->Units}, s);
    }
  } else if (pin_) {
    // Times become relative to the window start, or stay as they are when it is 0xFFFFFFFF.
    // Converting to double before subtracting lets a time ahead of the start come out negative.
    const double start = pin_->WindowStart == 0xFFFFFFFFu ? 0 : double(pin_->WindowStart);
    for (int i = 0; i < pin_->GetCount(); ++i) {
      const TPinChannel* channel = pin_->GetSignal(i);
      TStatisticSource s;
      s.Samples = channel->SampleCount;
      s.FirstTime = double(channel->FirstTime) - start;
      s.LastTime = double(channel->LastTime) - start;
      s.Lowest = channel->Minimum;
      s.Highest = channel->Maximum;
      s.Sum = channel->Sum;
      s.SumOfSquares = channel->SumOfSquares;
      s.NonFinite = channel->NonFiniteValues;
      s.SmallestInterval = channel->MinTimeSpan;
      s.LargestInterval = channel->MaxTimeSpan;
      AddRow({channel->Name, channel->Units}, s);
    }
  }
}

TyvdSignal* TnxStatistic::RowSignal(int row) const {
  // Filtered items leave no row, so a row number is no index into the set; the signal is looked up
  // by the names in its cells instead.
  if (!yvd_ || row < 1 || size_t(row) >= cells_.size() || yvd_->GetCount() == 0) return nullptr;
  TyvdRoot* file = yvd_->GetSignal(0)->root;
  if (!file) return nullptr;
  const std::vector<std::string>& r = cells_[size_t(row)];
  return file->FindSignal(r[0], r[1], r[2], r[3]);
}

std::string TnxStatistic::DefaultExportName() const {
  // A recording file "run1.abc" gives "run1_statistic".
  if (yvd_ && yvd_->GetCount() > 0 && yvd_->GetSignal(0)->root)
    return ChangeFileExt(ExtractFileName(yvd_->GetSignal(0)->root->fileName), "") + "_statistic";
  if (yvd_) return "_statistic";
  return "Statistic";
}

std::string TnxStatistic::FilterExtension(int filterIndex) {
  switch (filterIndex) {
    case 2:
      return ".xlsx";
    case 3:
      return ".html";
    default:
      return ".csv";
  }
}

// The filter index alone picks the format; the name is passed on unchanged, so the caller adds the
// extension. Index 1 and unknown values mean CSV, as in FilterExtension.
bool TnxStatistic::Export(const std::string& fileName, int filterIndex) const {
  switch (filterIndex) {
    case 2:
      return SaveGridToXLSX(cells_, fileName);
    case 3:
      return SaveGridToHTML(cells_, fileName);
    default:
      return SaveGridToCSV(cells_, fileName);
  }
}
