#pragma once
// The distribution of one signal: of its values ("Samples") or of the time
// between its successive samples ("Bus timings"). The samples are never held
// in memory whatever their number: every build and listing reads them again
// in blocks, straight from the file of an MDF or PIN channel, and from a point
// cache file (16-byte records) that a recording signal's tab is extracted to
// once.
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <variant>
#include <vector>

class TmdfCN;
class TPinChannel;
class TyvdSignal;

using THistogramSignal = std::variant<std::monostate, TyvdSignal*, TmdfCN*, TPinChannel*>;

// One bar: it stands at its bin's upper bound.
struct THistogramBar {
  double Bound = 0;
  double Value = 0;
  std::string Label;
};

// A vertical line over the chart (mean, mean ± k deviations).
struct THistogramLine {
  bool Active = false;
  double Value = 0;
};

class TnxHistogram {
 public:
  static constexpr int32_t kCacheBufferSize = 327680;
  static constexpr int32_t kReadBlockSize = 1 << 20;

  TnxHistogram();
  ~TnxHistogram();
  TnxHistogram(const TnxHistogram&) = delete;
  TnxHistogram& operator=(const TnxHistogram&) = delete;

  // Toggles of the form's actions.
  bool BusTiming = false;
  bool Cumulative = false;
  bool FullLabels = false;
  bool ShowPercent = false;
  bool ShowDeviations = false;
  // A recording signal's tab in which every signal has fewer samples is not
  // extracted (an empty histogram); 0 = none.
  int32_t MinimumSampleCount = 0;
  // Hides the sample listing: called where a new signal is started or the
  // bin count changes, not for a request that leaves the histogram as it is.
  std::function<void()> OnHideSamples;

  bool Busy = false;
  bool TimerEnabled = false;
  THistogramSignal PendingSignal;
  uint16_t PendingTab = 0;
  int32_t PendingLastSample = -1;
  THistogramSignal CurrentSignal;
  uint16_t CurrentTab = 0;
  int32_t CurrentLastSample = -1;
  std::string ItemName, ItemUnits, SourceName;
  std::string CacheFileName;
  std::vector<double> BinBounds;
  std::vector<uint32_t> BinCounts;
  int32_t SampleCount = 0;
  int32_t BinCount = 50;
  double BinWidth = 0;
  double ValueMin = kNaN, ValueMax = kNaN, ValueMean = 0, ValueDeviation = 0;
  double IntervalMin = kNaN, IntervalMax = kNaN, IntervalMean = 0, IntervalDeviation = 0;
  double CurrentMin = kNaN, CurrentMax = kNaN, CurrentMean = 0, CurrentDeviation = 0;
  bool SingleBit = false;
  bool NonNumeric = false;

  // What the chart shows after a build.
  std::string Title;
  std::string BottomAxisTitle;
  std::vector<THistogramBar> Bars;       // the distribution (running sums when cumulative)
  std::vector<THistogramBar> CountBars;  // the plain counts beside a cumulative one
  THistogramLine Mean;
  THistogramLine DeviationPlus[3];
  THistogramLine DeviationMinus[3];

  void ShowYVDSignal(TyvdSignal* signal, uint16_t tab);
  void ShowMDFChannel(TmdfCN* channel);
  void ShowPinChannel(TPinChannel* channel);
  // The retry of a postponed request, every 500 ms while TimerEnabled.
  void TimerTick();

  void BuildHistogram();
  void FillBars();
  void UpdateMeanLines();
  // False when the command does nothing in the current state.
  bool IncrementBinCount();
  bool DecrementBinCount();

  // Mark text of a bar value: empty for 0, else the value or its percentage.
  std::string MarkText(double value) const;
  // The bin of a value by the counting rule; -1 without bins, and for a value
  // that is no finite number (counted in no bin).
  int32_t BinOf(double value) const;
  // The listing of a clicked bin; empty when nothing is listed.
  std::string ListBin(int32_t bin) const;
  // The CSV report; False when it cannot be written (nothing shown included).
  bool ExportCsv(const std::string& fileName) const;
  // Proposed export name without extension.
  std::string ExportBaseName() const { return SourceName + "[" + ItemName + "]_histogram"; }
  void DeleteCache();
  // The signal leaves its source (its file is closed): when it is the one
  // shown or waiting, the histogram empties and forgets it.
  void Forget(const void* signal);

 private:
  static constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  // The bins of values or intervals from `low` to `high` by the current
  // settings: their number, width and upper bounds.
  struct TBinLayout {
    double Low = 0;
    int32_t Count = 0;
    double Width = 0;
    std::vector<double> Bounds;
  };
  TBinLayout LayOutBins(double low, double high) const;
  // Counts taken in the statistics' pass into bins laid out beforehand; the
  // next build takes them when its bins turn out the same.
  struct TCounted {
    bool BusTiming = false;
    std::vector<double> Bounds;
    std::vector<uint32_t> Counts;
  };
  TCounted counted_;
  // Bytes per record of CacheFileName: the time and a value, or a raw item's bytes.
  int32_t cacheRecordSize_ = 16;
  // The lowest and highest value of the channel shown, known without
  // decoding its samples: a PIN channel's stored values, an MDF channel's
  // summaries; False when nothing is known. Only a guess: the bins laid out
  // from it count only when the statistics confirm it.
  bool KnownValueRange(double& low, double& high) const;
  bool SameAsCurrent(const THistogramSignal& signal, uint16_t tab, int32_t lastSample) const;
  bool BeginShow(const THistogramSignal& signal, uint16_t tab, int32_t lastSample);
  void ShowRecording(TyvdSignal& signal, uint16_t tab);
  void ShowChannel(const THistogramSignal& signal);
  // The statistics of every sample shown; False when they cannot be read.
  // With `guess`, the values are counted into its bins in the same pass.
  bool TakeStatistics(bool warnDamaged, const TBinLayout* guess = nullptr);
  // Every sample shown, a block of times and values at a time: from the
  // cache of a recording signal, else from the channel, up to SampleCount
  // once that is known. False when the cache cannot be opened.
  using TSampleBlock = std::function<void(const double* times, const double* values, size_t count)>;
  bool ReadSamples(const TSampleBlock& block, bool warnDamaged = false) const;
  // What the percentages are of: the values (or intervals) in the bins.
  double PercentBase() const;
  uint64_t binTotal_ = 0;
};
