#include "tools/CUnitNXHistogram.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "formats/CUnitNXPointReader.h"
#include "formats/MdfBlocks.h"
#include "formats/TPinReader.h"
#include "formats/TamrixMDF.h"
#include "foundation/CUnitNXFileManipulator.h"
#include "foundation/CUnitNXUtils.h"
#include "platform/Files.h"
#include "platform/FixedFormats.h"
#include "recording/TyvdExtract.h"
#include "recording/TyvdRoot.h"
#include "recording/TyvdSignal.h"

namespace {

constexpr int32_t kRecordSize = 16;

// Count, mean and spread of a stream of numbers in one pass. The running
// form keeps the variance from cancelling into a negative number, which the
// plain sum of squares does for large values of small spread.
struct TRunningStatistics {
  int64_t Count = 0;
  double Mean = 0;
  double M2 = 0;
  double Min = std::numeric_limits<double>::quiet_NaN();
  double Max = std::numeric_limits<double>::quiet_NaN();

  void Add(double x) {
    if (Count == 0) {
      Min = Max = x;
    } else {
      Min = std::min(Min, x);
      Max = std::max(Max, x);
    }
    ++Count;
    const double delta = x - Mean;
    Mean += delta / double(Count);
    M2 += delta * (x - Mean);
  }
  double Deviation() const { return Count > 0 ? std::sqrt(std::max(0.0, M2 / double(Count))) : 0; }
};

// The time and value of each cache record, in file order.
class TCacheScanner {
 public:
  TCacheScanner(TRunningStatistics& values, TRunningStatistics& intervals) : values_(values), intervals_(intervals) {}
  void Add(double time, double value, bool numeric) {
    if (!std::isnan(previous_)) intervals_.Add(time - previous_);
    previous_ = time;
    values_.Add(numeric ? value : 0);
  }

 private:
  TRunningStatistics& values_;
  TRunningStatistics& intervals_;
  double previous_ = std::numeric_limits<double>::quiet_NaN();
};

std::string General7(double value) { return FloatToStrGeneral(value, 7); }

std::string BaseName(const std::string& fileName) { return ChangeFileExt(ExtractFileName(fileName), ""); }

bool IsRecordingText(const TyvdSignal& signal) { return signal.valueType == 1 || signal.valueType == 2; }

}  // namespace

TnxHistogram::TnxHistogram() = default;

TnxHistogram::~TnxHistogram() { DeleteCache(); }

void TnxHistogram::DeleteCache() {
  if (!CacheFileName.empty()) DeleteFile(CacheFileName);
  CacheFileName.clear();
}

bool TnxHistogram::SameAsCurrent(const THistogramSignal& signal, uint16_t tab, int32_t lastSample) const {
  if (signal != CurrentSignal) return false;
  if (std::holds_alternative<TyvdSignal*>(signal)) return tab == CurrentTab;
  if (std::holds_alternative<TPinChannel*>(signal)) return lastSample == CurrentLastSample;
  return true;
}

bool TnxHistogram::BeginShow(const THistogramSignal& signal, uint16_t tab, int32_t lastSample) {
  if (SameAsCurrent(signal, tab, lastSample)) return false;
  if (Busy) {
    PendingSignal = signal;
    PendingTab = tab;
    PendingLastSample = lastSample;
    TimerEnabled = true;
    return false;
  }
  CurrentSignal = signal;
  CurrentTab = tab;
  CurrentLastSample = lastSample;
  if (std::holds_alternative<std::monostate>(signal)) return false;
  DeleteCache();
  SampleCount = 0;
  return true;
}

void TnxHistogram::ShowYVDSignal(TyvdSignal* signal, uint16_t tab) {
  THistogramSignal request = signal ? THistogramSignal(signal) : THistogramSignal();
  if (!BeginShow(request, tab, -1)) return;
  Busy = true;
  ShowRecording(*signal, tab);
  BuildHistogram();
  Busy = false;
}

void TnxHistogram::ShowMDFChannel(TmdfCN* channel) {
  THistogramSignal request = channel ? THistogramSignal(channel) : THistogramSignal();
  if (!BeginShow(request, 0, -1)) return;
  Busy = true;
  ShowChannel(request);
  BuildHistogram();
  Busy = false;
}

void TnxHistogram::ShowPinChannel(TPinChannel* channel) {
  THistogramSignal request = channel ? THistogramSignal(channel) : THistogramSignal();
  if (!BeginShow(request, 0, channel ? channel->WindowLast : -1)) return;
  Busy = true;
  ShowChannel(request);
  BuildHistogram();
  Busy = false;
}

void TnxHistogram::TimerTick() {
  if (Busy) return;
  TimerEnabled = false;
  const THistogramSignal pending = PendingSignal;
  PendingSignal = std::monostate{};
  if (auto* s = std::get_if<TyvdSignal*>(&pending))
    ShowYVDSignal(*s, PendingTab);
  else if (auto* m = std::get_if<TmdfCN*>(&pending))
    ShowMDFChannel(*m);
  else if (auto* p = std::get_if<TPinChannel*>(&pending))
    ShowPinChannel(*p);
}

void TnxHistogram::ShowRecording(TyvdSignal& signal, uint16_t tab) {
  TyvdRoot* root = signal.root;
  if (!root) return;
  root->BuildTabPointInfo();
  if (tab >= signal.statistics.size() || signal.statistics[tab].samples == 0) return;

  TnxExtractSettings settings;
  settings.tab = tab;
  settings.handles = {signal.itemHandle};
  settings.minimumSamples = MinimumSampleCount;
  // Raw-data and text items go into the cache as 8 bytes, like numbers: the
  // times are what a bus-timing histogram of them needs.
  const bool text = IsRecordingText(signal);
  const uint32_t savedLength = signal.valueLength;
  if (text) signal.valueLength = 8;
  TnxCacheFileProcessorCollection handed;
  const bool extracted = ExtractSignals(*root, settings, handed);
  if (text) signal.valueLength = savedLength;
  // The extraction hands its writers over to the caller.
  std::vector<std::unique_ptr<TnxCacheFileProcessor>> writers;
  for (auto* writer : handed) writers.emplace_back(writer);
  for (size_t i = 0; i < writers.size(); ++i) {
    const std::string name = writers[i]->FileName();
    writers[i]->Close();
    if (extracted && i == 0)
      CacheFileName = name;
    else
      DeleteFile(name);
  }
  if (CacheFileName.empty()) return;

  SourceName = BaseName(root->fileName);
  ItemName = signal.Name;
  ItemUnits = signal.Units;
  SingleBit = signal.GetBitCount() == 1;
  NonNumeric = text;
  StatisticsFromCache();
}

void TnxHistogram::ShowChannel(const THistogramSignal& signal) {
  TnxPointReader reader;
  if (auto* m = std::get_if<TmdfCN*>(&signal)) {
    TmdfCN& channel = **m;
    reader.AddItem(&channel);
    SourceName = channel.root ? BaseName(channel.root->fileNameGiven) : std::string();
    ItemName = channel.name.empty() ? channel.shortName : channel.name;
    ItemUnits = channel.units;
    SingleBit = channel.bitCount == 1;
    NonNumeric = channel.dataType == mdfString || channel.dataType == mdfByteArray;
  } else if (auto* p = std::get_if<TPinChannel*>(&signal)) {
    TPinChannel& channel = **p;
    reader.AddItem(&channel);
    SourceName.clear();
    ItemName = channel.Name;
    ItemUnits = channel.Units;
    SingleBit = channel.BitCount == 1;
    // Data kinds 1 and 2 hold byte arrays and texts.
    NonNumeric = channel.DataKind == 1 || channel.DataKind == 2;
  } else {
    return;
  }
  TPointItem* item = reader.GetItem(0);
  if (!item || item->Empty) return;
  // The item holds its current sample and reads one ahead.
  FillCache([item](double& time, double& value) {
    if (std::isnan(item->CurTime)) return false;
    time = item->CurTime;
    value = item->CurValue;
    item->ReadNext();
    return true;
  });
}

bool TnxHistogram::FillCache(const TSampleSource& next) {
  DeleteCache();
  SampleCount = 0;
  TnxCacheFileProcessor cache;
  cache.SetCacheSize(kCacheBufferSize);
  const std::string name = nxUtils.GetTempFileName(".ydd");
  if (!cache.CreateFile(name)) return false;

  TRunningStatistics values, intervals;
  TCacheScanner scanner(values, intervals);
  const double zero = 0;
  double time = 0, value = 0;
  bool written = true;
  while (written && next(time, value)) {
    scanner.Add(time, value, !NonNumeric);
    written = cache.Write(&time, 8) && cache.Write(NonNumeric ? &zero : &value, 8);
  }
  if (!cache.Close() || !written) {
    DeleteFile(name);
    return false;
  }
  CacheFileName = name;
  SampleCount = int32_t(std::min<int64_t>(GetFileSize64(name) / kRecordSize, INT32_MAX));
  ValueMin = values.Min;
  ValueMax = values.Max;
  ValueMean = values.Mean;
  ValueDeviation = values.Deviation();
  IntervalMin = intervals.Min;
  IntervalMax = intervals.Max;
  IntervalMean = intervals.Mean;
  IntervalDeviation = intervals.Deviation();
  return true;
}

bool TnxHistogram::StatisticsFromCache() {
  TRunningStatistics values, intervals;
  TCacheScanner scanner(values, intervals);
  const bool numeric = !NonNumeric;
  if (!ReadCache([&](double t, double v) { scanner.Add(t, v, numeric); })) {
    SampleCount = 0;
    return false;
  }
  SampleCount = int32_t(std::min<int64_t>(values.Count, INT32_MAX));
  ValueMin = values.Min;
  ValueMax = values.Max;
  ValueMean = values.Mean;
  ValueDeviation = values.Deviation();
  IntervalMin = intervals.Min;
  IntervalMax = intervals.Max;
  IntervalMean = intervals.Mean;
  IntervalDeviation = intervals.Deviation();
  return true;
}

bool TnxHistogram::ReadCache(const std::function<void(double time, double value)>& record) const {
  if (CacheFileName.empty()) return false;
  TPosixFile file;
  if (!file.Open(CacheFileName, TPosixFile::fmOpenRead)) return false;
  std::vector<uint8_t> block(kReadBlockSize);
  for (;;) {
    const int64_t got = file.Read(block.data(), block.size());
    if (got <= 0) break;
    // A trailing partial record is no sample.
    const int64_t records = got / kRecordSize;
    for (int64_t r = 0; r < records; ++r) {
      double t, v;
      std::memcpy(&t, &block[size_t(r * kRecordSize)], 8);
      std::memcpy(&v, &block[size_t(r * kRecordSize + 8)], 8);
      record(t, v);
    }
    if (got < int64_t(block.size())) break;
  }
  return true;
}

double TnxHistogram::PercentBase() const { return BusTiming ? double(SampleCount - 1) : double(SampleCount); }

void TnxHistogram::BuildHistogram() {
  // Bus timing needs two samples for one interval.
  const bool empty = SampleCount == 0 || (BusTiming && SampleCount < 2);
  if (empty) {
    Title.clear();
    BottomAxisTitle.clear();
    BinBounds.clear();
    BinCounts.clear();
    UpdateMeanLines();
    Bars.clear();
    CountBars.clear();
    return;
  }
  if (BusTiming) {
    BottomAxisTitle = "Milliseconds";
    CurrentMin = IntervalMin;
    CurrentMax = IntervalMax;
    CurrentMean = IntervalMean;
    CurrentDeviation = IntervalDeviation;
  } else {
    BottomAxisTitle = ItemUnits;
    CurrentMin = ValueMin;
    CurrentMax = ValueMax;
    CurrentMean = ValueMean;
    CurrentDeviation = ValueDeviation;
  }
  const double range = CurrentMax - CurrentMin;
  // Bins narrower than 1 ms say nothing of bus timing: 1 ms bins instead.
  const bool narrow = BusTiming && double(BinCount) / 1000.0 > range;
  if (narrow) BinCount = std::max<int32_t>(1, int32_t(std::ceil((range + 0.0001) * 1000)));
  BinWidth = range / double(BinCount);
  if (BusTiming && !narrow) BinWidth = range / double(BinCount) - 0.0001;

  if (BusTiming) {
    Title = "Item: " + ItemName + " / Bin size: " + IntToStr(int64_t(std::ceil(BinWidth * 1000))) + " ms";
  } else {
    if (SingleBit) BinWidth = 1;
    Title = "Item: " + ItemName + " / Bin size: " + General7(BinWidth) + " " + ItemUnits;
  }

  if (BusTiming || !SingleBit) {
    const int32_t entries = BinWidth == 0 ? 1 : BinCount;
    BinBounds.assign(size_t(entries), 0);
    for (int32_t i = 1; i < entries; ++i) BinBounds[size_t(i - 1)] = double(i) * BinWidth + CurrentMin;
    BinBounds.back() = CurrentMax;
  } else {
    BinBounds = {CurrentMin, CurrentMax};
  }
  std::vector<uint32_t> counts(BinBounds.size(), 0);
  if (!NonNumeric || BusTiming) {
    double previous = std::numeric_limits<double>::quiet_NaN();
    const bool busTiming = BusTiming;
    const bool read = ReadCache([&](double t, double v) {
      if (busTiming) {
        if (!std::isnan(previous)) ++counts[size_t(BinOf(t - previous))];
        previous = t;
      } else {
        ++counts[size_t(BinOf(v))];
      }
    });
    if (!read) return;
  }
  BinCounts = std::move(counts);
  UpdateMeanLines();
  FillBars();
}

int32_t TnxHistogram::BinOf(double value) const {
  if (BinBounds.empty()) return -1;
  // The first bin whose bound is not below the value; the last takes the rest.
  const auto last = BinBounds.end() - 1;
  const auto it = std::lower_bound(BinBounds.begin(), last, value);
  return int32_t(it - BinBounds.begin());
}

void TnxHistogram::FillBars() {
  Bars.clear();
  CountBars.clear();
  if (SampleCount == 0 || BinCounts.size() != BinBounds.size()) return;
  double running = 0;
  for (size_t i = 0; i < BinBounds.size(); ++i) {
    const double bound = BinBounds[i];
    std::string label;
    if (!BusTiming)
      label = General7(bound);
    else if (!FullLabels && BinWidth <= 0.001)
      label = IntToStr(int64_t(std::ceil((bound - BinWidth) * 1000)));
    else
      label = IntToStr(int64_t(std::ceil(bound * 1000)));
    if (FullLabels && !SingleBit) {
      const std::string lower =
          BusTiming ? IntToStr(int64_t(std::ceil((bound - BinWidth) * 1000))) : General7(bound - BinWidth);
      if (lower != label) label = lower + " .. " + label;
    }
    const double count = BinCounts[i];
    running += count;
    if (Cumulative) {
      Bars.push_back({bound, running, label});
      CountBars.push_back({bound, count, std::string()});
    } else {
      Bars.push_back({bound, count, label});
    }
  }
}

std::string TnxHistogram::MarkText(double value) const {
  if (value == 0) return std::string();
  if (!ShowPercent) return General7(value);
  const double base = PercentBase();
  if (base <= 0) return std::string();
  return FormatFloat("0.00", value * 100 / base) + " %";
}

void TnxHistogram::UpdateMeanLines() {
  Mean = {};
  for (int k = 0; k < 3; ++k) DeviationPlus[k] = DeviationMinus[k] = {};
  if (SampleCount == 0 || BinBounds.empty()) return;
  double value = CurrentMean;
  if (!(SingleBit && !BusTiming)) value += BinWidth / 2;
  const auto inside = [this](double v) { return v >= CurrentMin && v <= CurrentMax; };
  Mean.Value = value;
  Mean.Active = inside(value) && ShowDeviations;
  for (int k = 0; k < 3; ++k) {
    DeviationPlus[k].Value = value + (k + 1) * CurrentDeviation;
    DeviationMinus[k].Value = value - (k + 1) * CurrentDeviation;
    const bool can = Mean.Active && CurrentDeviation > 0;
    DeviationPlus[k].Active = can && inside(DeviationPlus[k].Value);
    DeviationMinus[k].Active = can && inside(DeviationMinus[k].Value);
  }
}

bool TnxHistogram::IncrementBinCount() {
  if (SingleBit) return false;
  BinCount = std::min(BinCount + 5, 100);
  BuildHistogram();
  return true;
}

bool TnxHistogram::DecrementBinCount() {
  if (SingleBit) return false;
  if (BusTiming && double(BinCount) / 1000.0 > CurrentMax - CurrentMin) return false;
  BinCount = std::max(BinCount - 5, 2);
  BuildHistogram();
  return true;
}

std::string TnxHistogram::ListBin(int32_t bin) const {
  if (BusTiming || bin < 0 || size_t(bin) >= BinCounts.size() || BinCounts[size_t(bin)] == 0) return std::string();
  const double bound = BinBounds[size_t(bin)];
  std::string range = General7(bound);
  if (!SingleBit) range = General7(bound - BinWidth) + " .. " + range;
  std::string text = "Bin range: " + range + "\n" + std::string(40, '-') + "\n";
  const bool read = ReadCache([&](double t, double v) {
    if (BinOf(v) == bin) text += FormatFloat("0.000", t) + " : " + General7(v) + "\n";
  });
  return read ? text : std::string();
}

bool TnxHistogram::ExportCsv(const std::string& fileName) const {
  if (SampleCount == 0 || Bars.empty()) return false;
  std::string text = "File: " + SourceName + "\r\n";
  std::string title = Trim(Title);
  for (size_t p = title.find("/ "); p != std::string::npos; p = title.find("/ ", p + 2)) title.replace(p, 2, "\r\n");
  text += title + "\r\n";
  text += std::string("Data type: ") + (Cumulative ? "Cumulative " : "Normal ") +
          (BusTiming ? "Bus timings" : "Samples") + "\r\n\r\n";
  text += "Value range, Sample count, Frequency %\r\n";
  const double base = PercentBase();
  for (const THistogramBar& bar : Bars) {
    const double percent = base > 0 ? bar.Value * 100 / base : 0;
    text += bar.Label + "," + IntToStr(int64_t(std::floor(bar.Value))) + "," + FormatFloat("0.00", percent) + " %\r\n";
  }
  const std::string temporary = fileName + ".tmp";
  TPosixFile file;
  if (!file.Open(temporary, TPosixFile::fmCreate)) return false;
  const bool written = file.Write(text.data(), text.size()) == int64_t(text.size());
  if (!file.Close() || !written || !RenameFile(temporary, fileName)) {
    DeleteFile(temporary);
    return false;
  }
  return true;
}
