#include "tools/CUnitNXRecordingConverter.h"

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "formats/CUnitNXPointReader.h"
#include "formats/MdfBlocks.h"
#include "formats/MdfColumnReader.h"
#include "formats/MdfConversion.h"
#include "formats/MdfSignalSet.h"
#include "formats/MdfWriter.h"
#include "formats/PinFileLayout.h"
#include "formats/TPinSignalSet.h"
#include "formats/TamrixCS.h"
#include "formats/TyddSignalSet.h"
#include "foundation/CUnitNXFileManipulator.h"
#include "foundation/CUnitNXUtils.h"
#include "foundation/HugePages.h"
#include "platform/DateTime.h"
#include "platform/DynamicLibrary.h"
#include "platform/Files.h"
#include "platform/FixedFormats.h"
#include "recording/TyvdMessagesReader.h"
#include "recording/TyvdRoot.h"
#include "recording/TyvdSignalSet.h"
#include "recording/YvdHelpers.h"

const char* const rcTextEmptyAnalysis =
    "Export of empty analysis is not possible! Please load datalog file(s) and then choose item(s) to export.";
const char* const rcTextMixedFormats = "Export of items with different format is not allowed!";
const char* const rcTextWrongFormat = "Wrong output format!";
const char* const rcTextFileNotCreated = "Export process aborted. File cannot be created.";
const char* const rcTextExportRunning = "Another export is running. Please wait until it has finished.";
const char* const rcTextMdfCaption = "Exporting MDF file...";

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

class TNoProgress final : public IConverterProgress {
 public:
  void Start(const std::string&, int32_t) override {}
  void StartDual(const std::string&, int32_t, int32_t) override {}
  void SetSimplePosition(int32_t) override {}
  void SetMainPosition(int32_t) override {}
  void Step() override {}
  void Finish() override {}
};

bool HasChannels(const TmdfSignalSet* set) { return set && set->GetCount() > 0; }
bool HasChannels(const TPinSignalSet* set) { return set && set->GetCount() > 0; }

// True when all count numbers are finite, with their lowest and highest;
// of equal ones (0 and -0) the first, as a walk sample by sample keeps.
bool FiniteRun(const double* values, size_t count, double& low, double& high) {
  constexpr size_t kLanes = 4;
  double lows[kLanes], highs[kLanes], spoilt[kLanes] = {};
  for (size_t j = 0; j < kLanes; ++j) {
    lows[j] = std::numeric_limits<double>::infinity();
    highs[j] = -lows[j];
  }
  size_t k = 0;
  for (; k + kLanes <= count; k += kLanes)
    for (size_t j = 0; j < kLanes; ++j) {
      const double v = values[k + j];
      spoilt[j] += v - v;  // no number once v is infinite or no number
      lows[j] = v < lows[j] ? v : lows[j];
      highs[j] = v > highs[j] ? v : highs[j];
    }
  for (; k < count; ++k) {
    const double v = values[k];
    spoilt[0] += v - v;
    lows[0] = v < lows[0] ? v : lows[0];
    highs[0] = v > highs[0] ? v : highs[0];
  }
  low = lows[0];
  high = highs[0];
  for (size_t j = 1; j < kLanes; ++j) {
    if (spoilt[j] != 0 || std::isnan(spoilt[j])) spoilt[0] = spoilt[j];
    low = lows[j] < low ? lows[j] : low;
    high = highs[j] > high ? highs[j] : high;
  }
  if (std::isnan(spoilt[0])) return false;
  // The lanes lose the order in which equal numbers came: zeros in order.
  if (low == 0 || high == 0) {
    low = std::numeric_limits<double>::infinity();
    high = -low;
    for (k = 0; k < count; ++k) {
      if (values[k] < low) low = values[k];
      if (values[k] > high) high = values[k];
    }
  }
  return count > 0;
}

// True when all count numbers are finite: so is their sum, unless it grew
// past the largest number, when they are looked at one by one.
bool AllFinite(const double* values, size_t count) {
  constexpr size_t kLanes = 8;
  double sums[kLanes] = {};
  size_t k = 0;
  for (; k + kLanes <= count; k += kLanes)
    for (size_t j = 0; j < kLanes; ++j) sums[j] += values[k + j];
  double sum = 0;
  for (; k < count; ++k) sum += values[k];
  for (const double lane : sums) sum += lane;
  return std::isfinite(sum) || std::all_of(values, values + count, [](double v) { return std::isfinite(v); });
}

// Blocks of rows handed from the thread that decodes them to a thread that
// writes them into their items' columns, two blocks in turn: while one is
// written, the next is decoded. A block holds a time column and one column
// of values per item, each of up to blockRows rows.
class TColumnsPipe {
 public:
  TColumnsPipe(TMatFileWriter& mat, size_t items, uint32_t blockRows) : mat_(mat), items_(items) {
    for (TBlock& b : blocks_) {
      b.rows.Map((items + 1) * size_t(blockRows));
      for (size_t k = 0; k <= items; ++k) b.columns.push_back(b.rows.data + k * size_t(blockRows));
    }
    thread_ = std::thread([this] { Run(); });
  }
  ~TColumnsPipe() {
    {
      const std::lock_guard lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  TColumnsPipe(const TColumnsPipe&) = delete;
  TColumnsPipe& operator=(const TColumnsPipe&) = delete;

  // The columns of the block to decode next, the times first: as soon as
  // the block's last rows are written.
  double* const* NextColumns() {
    TBlock& b = blocks_[next_];
    // The second block's memory is mapped while the first is written.
    if (!b.populated) {
      b.rows.Populate();
      b.populated = true;
    }
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&b] { return !b.full; });
    return b.columns.data();
  }
  // The block just decoded: `count` rows from row `first` on.
  void Post(uint64_t first, uint32_t count) {
    TBlock& b = blocks_[next_];
    {
      const std::lock_guard lock(mutex_);
      b.first = first;
      b.count = count;
      b.full = true;
    }
    changed_.notify_all();
    next_ ^= 1;
  }
  // Waits until every block posted is written; false when a write failed.
  bool Drain() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return !blocks_[0].full && !blocks_[1].full; });
    return !failed_;
  }

 private:
  // Memory of its own for a block. A page's first touch costs far more than
  // the page itself: a large block takes huge pages, all of them mapped at
  // once.
  struct TRows {
    double* data = nullptr;
    size_t count = 0;
    void Map(size_t n) {
      count = n;
      data = yvd::TUninitialisedAllocator<double>().allocate(n);
    }
    // All pages at once, before the first is touched.
    void Populate() {
#ifdef MADV_POPULATE_WRITE
      const size_t bytes = count * sizeof(double);
      if (bytes >= kHugePagesFrom) ::madvise(data, HugePagesRounded(bytes), MADV_POPULATE_WRITE);
#endif
    }
    TRows() = default;
    TRows(const TRows&) = delete;
    TRows& operator=(const TRows&) = delete;
    ~TRows() {
      if (data) yvd::TUninitialisedAllocator<double>().deallocate(data, count);
    }
  };
  struct TBlock {
    TRows rows;
    std::vector<double*> columns;
    uint64_t first = 0;
    uint32_t count = 0;
    bool full = false;
    bool populated = false;
  };

  void Run() {
    for (size_t at = 0;; at ^= 1) {
      TBlock& b = blocks_[at];
      bool failed = false;
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return b.full || stop_; });
        if (stop_) return;
        failed = failed_;
      }
      // After a failed write the rest is not written: the file is lost.
      for (size_t i = 0; i < items_ && !failed; ++i)
        failed = !mat_.WriteRowsAt(i, b.first, b.columns[0], b.columns[i + 1], b.count);
      {
        const std::lock_guard lock(mutex_);
        b.full = false;
        failed_ = failed_ || failed;
      }
      changed_.notify_all();
    }
  }

  TMatFileWriter& mat_;
  size_t items_;
  TBlock blocks_[2];
  size_t next_ = 0;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool stop_ = false;
  bool failed_ = false;
  std::thread thread_;
};

// The helpers of a thread that decodes a group's pieces: the next piece to
// take and the helpers that may be at work on one.
struct TDecodeTeam {
  std::atomic<size_t> next{0};
  std::atomic<uint32_t> busy{0};

  // Returns once no helper is at work. A short spin first (about a tenth of
  // a millisecond): a thread that sleeps may, under load, wait as long again
  // for a processor. A helper still at work after it was most likely held
  // back by the system, and may take this thread's processor while it
  // sleeps.
  void AwaitHelpers() const {
    for (int spin = 0; spin < (1 << 12); ++spin) {
      if (busy == 0) return;
#if defined(__x86_64__) || defined(__i386__)
      __builtin_ia32_pause();
#endif
    }
    for (uint32_t now; (now = busy) != 0;) busy.wait(now);
  }
};

// The memory of a group held whole, kept from one export to the next of the
// process: the system clears a fresh mapping page by page at its first use,
// under load about as costly as decoding the records into it. Between
// exports the kept pages are offered back (MADV_FREE): the system takes them
// when it needs them, and otherwise the next export finds them mapped. One
// block is kept; an export beside another takes memory of its own.
class TKeptColumns {
 public:
  explicit TKeptColumns(size_t count) {
    {
      std::lock_guard<std::mutex> hold(Lock());
      columns_.swap(Kept());
    }
    if (columns_.capacity() < count) columns_ = TColumns(count);
    columns_.resize(count);
  }
  ~TKeptColumns() {
    const size_t bytes = columns_.capacity() * sizeof(double);
    if (bytes >= kHugePagesFrom) ::madvise(columns_.data(), HugePagesRounded(bytes), MADV_FREE);
    std::lock_guard<std::mutex> hold(Lock());
    if (Kept().capacity() < columns_.capacity()) Kept().swap(columns_);
  }
  TKeptColumns(const TKeptColumns&) = delete;
  TKeptColumns& operator=(const TKeptColumns&) = delete;
  double* data() { return columns_.data(); }

 private:
  using TColumns = std::vector<double, yvd::TUninitialisedAllocator<double>>;
  static std::mutex& Lock() {
    static std::mutex lock;
    return lock;
  }
  static TColumns& Kept() {
    static TColumns kept;
    return kept;
  }
  TColumns columns_;
};

// One stretch of a group's records, [from, to), decoded into whole columns
// and checked as the block walk checks them: with `timed` the first column
// holds the times, which must be sound numbers, in order from the
// stretch's first record on and no later than `latest`; the other columns
// hold values, which must be finite numbers. With `ranges`, each value
// column's lowest and highest value, NaN while none came.
struct TStretch {
  uint32_t from = 0, to = 0;
  bool sound = true;
  std::vector<double> low, high;

  void Decode(TmdfColumnReader& decoder, const std::vector<double*>& columns, bool timed, double latest, bool single,
              bool ranges) {
    // Rows decoded at a time: the values just written are still in the
    // processor's nearest caches when they are checked.
    constexpr uint32_t kRows = 512;
    const size_t firstValues = timed ? 1 : 0;
    low.assign(columns.size() - firstValues, kNaN);
    high.assign(low.size(), kNaN);
    std::vector<double*> at(columns.size());
    double previous = -std::numeric_limits<double>::max();
    for (uint32_t first = from; first < to && sound; first += kRows) {
      const uint32_t want = std::min(kRows, to - first);
      for (size_t k = 0; k < columns.size(); ++k) at[k] = columns[k] + first;
      const uint32_t got = decoder.Read(first, want, at.data());
      sound = got == want;
      for (uint32_t k = 0; timed && k < got && sound; ++k) {
        sound = at[0][k] >= previous && at[0][k] <= latest;
        previous = at[0][k];
      }
      for (size_t i = 0; i < low.size() && sound; ++i) {
        double* values = at[firstValues + i];
        if (!ranges) {
          sound = AllFinite(values, got);
        } else {
          double l = 0, h = 0;
          sound = FiniteRun(values, got, l, h);
          if (std::isnan(low[i]) || l < low[i]) low[i] = l;
          if (std::isnan(high[i]) || h > high[i]) high[i] = h;
        }
        if (single)
          for (uint32_t k = 0; k < got; ++k) values[k] = double(float(values[k]));
      }
    }
  }
};

}  // namespace

// ---------------------------------------------------------------- item sets

TExportItemSets::TExportItemSets() = default;
TExportItemSets::~TExportItemSets() = default;
TExportItemSets::TExportItemSets(TExportItemSets&&) noexcept = default;
TExportItemSets& TExportItemSets::operator=(TExportItemSets&&) noexcept = default;

void TExportItemSets::ReleaseOwned() {
  if (OwnedMdf && Mdf == OwnedMdf.get()) Mdf = nullptr;
  if (OwnedYvd && Yvd == OwnedYvd.get()) Yvd = nullptr;
  if (OwnedCs && Cs == OwnedCs.get()) Cs = nullptr;
  if (OwnedPin && Pin == OwnedPin.get()) Pin = nullptr;
  OwnedMdf.reset();
  OwnedYvd.reset();
  OwnedCs.reset();
  OwnedPin.reset();
}

// ---------------------------------------------------------------- object

TRecordingConverter::TRecordingConverter() : CacheWriter(std::make_unique<TnxMultiCacheWriter>()) {}

TRecordingConverter::~TRecordingConverter() = default;

TMDFWriter& TRecordingConverter::Writer() {
  if (MDFWriter) return *MDFWriter;
  if (!ownWriter_) ownWriter_ = std::make_unique<TMDFWriter>();
  return *ownWriter_;
}

std::unique_ptr<IConverterProgress> TRecordingConverter::NewProgress(bool ownedByMainForm) {
  std::unique_ptr<IConverterProgress> p;
  if (CreateProgress) p = CreateProgress(ownedByMainForm);
  if (!p) p = std::make_unique<TNoProgress>();
  return p;
}

std::string TRecordingConverter::GetFormatExtension(uint8_t format) {
  switch (format) {
    case rcfMdf:
      return ".dat";
    case rcfMat:
    case rcfMatStructure:
    case rcfMatStructureExt:
      return ".mat";
    case rcfCsv:
      return ".csv";
    default:
      return "";
  }
}

bool TRecordingConverter::AskFileName(std::string& fileName, const std::string& filter, bool noDialog) {
  fileName = Trim(fileName);
  if (noDialog) return !fileName.empty();
  if (!SaveRecording) return false;
  SaveRecording->Filter = filter;
  SaveRecording->DefaultExt = filter;
  SaveRecording->FilterIndex = 1;
  SaveRecording->FileName = fileName;
  if (!SaveRecording->Execute()) return false;
  fileName = SaveRecording->FileName;
  return true;
}

std::string TRecordingConverter::ResultText(uint8_t result, bool cancelled, const std::string& fileName) {
  if (cancelled) return "Export process cancelled. File '" + fileName + "' has not been created.";
  if (result == rcrFailed) return "Export process failed! File '" + fileName + "' cannot be created.";
  // Nothing to write is no failure, but no file was made either.
  if (result == rcrNothingToWrite)
    return "Export process finished. No item had data to export; file '" + fileName + "' has not been created.";
  return "Export process finished successfully. File '" + fileName + "' has been created.";
}

std::string TRecordingConverter::ResultText(uint8_t result, bool cancelled, const std::string& fileName,
                                            const std::vector<std::string>& warnings) {
  std::string text = ResultText(result, cancelled, fileName);
  if (warnings.empty()) return text;
  text += "\n\nWarnings:";
  const size_t listed = std::min(warnings.size(), kMaxListedWarnings);
  for (size_t i = 0; i < listed; ++i) text += "\n" + warnings[i];
  if (warnings.size() > listed) text += "\n... and " + std::to_string(warnings.size() - listed) + " more.";
  return text;
}

// ---------------------------------------------------------------- export options

bool TRecordingConverter::ExecuteExportOptions(uint8_t format, int32_t rate, uint8_t flags, uint8_t method,
                                               IConverterScope* scope, TExportItemSets& sets) {
  // The export options, from the dialog when there is one.
  std::unique_ptr<IDataExportOptionsDialog> dialog;
  if (CreateExportOptionsDialog) dialog = CreateExportOptionsDialog();
  Processing.ProcessSamples = false;
  const uint8_t low = flags & 15;
  const bool alignFirst = low == 1 || low == 3;
  const bool alignLast = low == 2 || low == 3;
  switch (format) {
    case rcfMdf: {
      // The dialog's answers; cancelled leaves nothing to do.
      bool ok = false;
      if (dialog) {
        dialog->SetScope(scope);
        ok = dialog->ShowModal();
      }
      Processing.StartTime = ok ? dialog->GetStartTime() : kNaN;
      Processing.EndTime = ok ? dialog->GetEndTime() : kNaN;
      if (ok) sets = dialog->GetItemSets();
      return ok;
    }
    case rcfMat:
    case rcfMatStructureExt:
    case rcfCsv:
      // Rate and sample settings for the writers.
      Processing.ProcessSamples = format == rcfCsv ? rate != 0 : rate > 0;
      Processing.FixedRate = rate > 0;
      Processing.SamplingRate = std::max(0, rate);
      Processing.AlignBeginning = Processing.FixedRate && alignFirst;
      Processing.AlignEnd = Processing.FixedRate && alignLast;
      Processing.ConversionMethod = method;
      return true;
    case rcfMatStructure:
      Processing.ProcessSamples = true;
      Processing.FixedRate = true;
      Processing.SamplingRate = std::max(10, rate);
      Processing.AlignBeginning = alignFirst;
      Processing.AlignEnd = alignLast;
      Processing.ConversionMethod = method;
      return true;
    default:
      // Done.
      return true;
  }
}

// ---------------------------------------------------------------- dispatch

uint8_t TRecordingConverter::ExportRecording(const std::string& fileName, uint8_t format, TmdfSignalSet* mdfSet,
                                             TyvdSignalSet* yvdSet, TcsSignalSet* csSet, TPinSignalSet* pinSet,
                                             int32_t tabIndex) {
  // The converter holds one export's state: exports must not overlap.
  if (busy_) {
    MessageDlg(rcTextExportRunning, mtInformation, TMsgDlgButtons{mbOK});
    return rcrFailed;
  }
  busy_ = true;
  // Why the export failed is kept for the message at its end.
  TFailureScope failure(lastFailure_);
  cancelled_ = false;
  warnings_.clear();
  staging_ = std::make_unique<TReplacementBatch>();
  // The warnings of the readers and writers are kept for the message at the
  // export's end; a listener already attached still hears them.
  const TnxMessageEvent listener = nxUtils.OnWarning;
  nxUtils.OnWarning = [this, &listener](const std::string& text) {
    warnings_.push_back(text);
    if (listener) listener(text);
  };
  struct TBusy {
    TRecordingConverter& c;
    const TnxMessageEvent& listener;
    ~TBusy() {
      nxUtils.OnWarning = listener;
      c.busy_ = false;
      c.progress_.reset();
      c.staging_.reset();
    }
  } guard{*this, listener};
  const uint8_t result = Dispatch(fileName, format, mdfSet, yvdSet, csSet, pinSet, tabIndex);
  if (cancelled_ || result == rcrFailed) {
    staging_->Discard();
    return rcrFailed;
  }
  // Files that cannot be put in place are no success either.
  return staging_->Commit() ? result : uint8_t(rcrFailed);
}

uint8_t TRecordingConverter::Dispatch(const std::string& fileName, uint8_t format, TmdfSignalSet* mdfSet,
                                      TyvdSignalSet* yvdSet, TcsSignalSet* csSet, TPinSignalSet* pinSet,
                                      int32_t tabIndex) {
  // Which kinds of source the sets hold.
  const bool hasMdf = HasChannels(mdfSet);
  const bool hasYvd = yvdSet && yvdSet->GetCount() > 0;
  const bool hasPin = HasChannels(pinSet);
  const int kinds = (hasMdf ? 1 : 0) | (hasYvd ? 2 : 0) | (hasPin ? 8 : 0);
  if (kinds == 0) {
    MessageDlg(rcTextEmptyAnalysis, mtError, TMsgDlgButtons{mbOK});
    return rcrFailed;
  }
  // The output name and format.
  if (SaveRecording) SaveRecording->FileName = fileName;
  saveFileName_ = fileName;
  OutputFormat = format;
  const int32_t minSamples = Settings.UseHidingChart ? Settings.ChartMinumumItemSamples : 0;
  switch (format) {
    case rcfMdf:
      // One kind only: its own export.
      if (kinds == 1) {
        SetOutputName(fileName, -1, -1);
        return ExportMdfToMdf(BuildOutputName(), *mdfSet);
      }
      if (kinds == 2) return RunPerTab(fileName, format, mdfSet, *yvdSet, csSet, pinSet, tabIndex, minSamples);
      if (kinds == 8) {
        SetOutputName(fileName, -1, -1);
        return ExportPinsToMdf(BuildOutputName(), *pinSet);
      }
      MessageDlg(rcTextMixedFormats, mtInformation, TMsgDlgButtons{mbOK});
      return rcrFailed;
    case rcfMat:
    case rcfMatStructure:
    case rcfMatStructureExt:
    case rcfCsv: {
      // No recording: point caches from the other sources.
      if (!hasYvd) {
        TyddSignalSet set;
        set.MinSamples = minSamples;
        SetOutputName(fileName, -1, -1);
        double startDate = kNaN;
        if (hasMdf && mdfSet->Roots.size() == 1) startDate = mdfSet->Roots.front()->RecordingTime();
        return WriteExtracted(format, set, mdfSet, pinSet, startDate);
      }
      return RunPerTab(fileName, format, mdfSet, *yvdSet, csSet, pinSet, tabIndex, minSamples);
    }
    default:
      // Anything else is not a format this export writes.
      MessageDlg(rcTextWrongFormat, mtError, TMsgDlgButtons{mbOK});
      return rcrFailed;
  }
}

namespace {

// True when any of the handles' items other than the GPS position item has
// data in the tab, with at least minSamples samples unless that is 0.
bool TabHasSignalData(const TyvdRoot& file, int32_t tab, int32_t minSamples, const std::vector<uint16_t>& handles) {
  for (const auto& s : file.signals) {
    if (s->IsGpsPosition()) continue;
    if (std::find(handles.begin(), handles.end(), s->itemHandle) == handles.end()) continue;
    if (tab < 0 || size_t(tab) >= s->statistics.size()) continue;
    const uint32_t samples = s->statistics[size_t(tab)].samples;
    if (samples > 0 && (minSamples <= 0 || samples >= uint32_t(minSamples))) return true;
  }
  return false;
}

}  // namespace

uint8_t TRecordingConverter::RunPerTab(const std::string& fileName, uint8_t format, TmdfSignalSet* mdfSet,
                                       TyvdSignalSet& yvdSet, TcsSignalSet* csSet, TPinSignalSet* pinSet,
                                       int32_t tabIndex, int32_t minSamples) {
  std::vector<uint16_t> handles = yvdSet.GetHandles();
  if (handles.empty() || yvdSet.Files().empty()) return rcrFailed;
  TyvdRoot& file = *yvdSet.Files().front();
  // The extraction lets the host's messages run: a close of the recording
  // asked meanwhile waits for the export.
  const TyvdRoot::THold hold(file);
  if (std::find(handles.begin(), handles.end(), uint16_t(0)) == handles.end() && file.GetGpsPositionSignal())
    handles.push_back(0);
  auto run = [&](int32_t tab, int32_t recIndex, int32_t recCount) -> uint8_t {
    SetOutputName(fileName, recIndex, recCount);
    if (format == rcfMdf) {
      yvdSet.SetTabForAll(tab);
      return ExportRecordingToMdf(BuildOutputName(), yvdSet);
    }
    return ExportTab(format, mdfSet, file, csSet, pinSet, tab, handles, minSamples);
  };
  if (tabIndex >= 0) return run(tabIndex, -1, -1);
  std::vector<int32_t> withData;
  for (int32_t t = 0; t < int32_t(file.tabs.size()); ++t)
    if (TabHasSignalData(file, t, minSamples, handles)) withData.push_back(t);
  uint8_t result = rcrWritten;
  uint8_t last = rcrNothingToWrite;
  for (int32_t t : withData) {
    last = run(t, t, int32_t(withData.size()));
    if (last != rcrWritten) result = last;
  }
  if (last != rcrWritten) result = last;
  return result;
}

uint8_t TRecordingConverter::ExportTab(uint8_t format, TmdfSignalSet* mdfSet, TyvdRoot& file, TcsSignalSet* csSet,
                                       TPinSignalSet* pinSet, int32_t tab, const std::vector<uint16_t>& handles,
                                       int32_t minSamples) {
  TyddSignalSet set;
  set.MinSamples = minSamples;
  set.KeepNeighbours = Processing.FixedRate;
  set.ExtractRecordingGroup(file, tab, handles, Processing.StartTime, Processing.EndTime);
  if (csSet) set.BuildCalculatedCaches(csSet, tab);
  double startDate = kNaN;
  if (HasChannels(mdfSet)) {
    if (mdfSet->Roots.size() == 1) startDate = mdfSet->Roots.front()->RecordingTime();
  } else if (tab >= 0 && size_t(tab) < file.tabs.size()) {
    startDate = file.tabs[size_t(tab)].start;
  }
  return WriteExtracted(format, set, mdfSet, pinSet, startDate);
}

uint8_t TRecordingConverter::WriteExtracted(uint8_t format, TyddSignalSet& set, TmdfSignalSet* mdfSet,
                                            TPinSignalSet* pinSet, double startDate) {
  struct TClearSet {
    TyddSignalSet& s;
    ~TClearSet() { s.Clear(); }
  } clear{set};
  // Nothing to write when every source is empty.
  const bool cachesEmpty = set.RecordingCachesEmpty();
  if (cachesEmpty && !HasChannels(mdfSet) && pinSet && !HasChannels(pinSet)) return rcrNothingToWrite;
  // A single MDF file's GPS channel stands in for the recording's positions.
  TmdfCN* positions = nullptr;
  if (cachesEmpty && HasChannels(mdfSet) && mdfSet->Roots.size() == 1) {
    positions = mdfSet->Roots.front()->FindChannel("Sorva GPS");
    if (positions) set.AddRoot(positions, nullptr);
  }
  // The MDF channels as cache roots.
  if (mdfSet)
    for (int i = 0; i < mdfSet->GetCount(); ++i) {
      TmdfCN* channel = mdfSet->GetSignal(i);
      if (channel && channel->kind != 1 && channel != positions) set.AddRoot(channel, nullptr);
    }
  if (pinSet)
    for (int32_t i = 0; i < pinSet->GetCount(); ++i) {
      TPinChannel* channel = pinSet->GetSignal(i);
      if (channel && channel->LiveChannel) set.AddRoot(channel, nullptr);
    }
  // PIN channels of loaded files are not exported in these formats: with
  // nothing else to write, say so instead of writing an empty file.
  if (cachesEmpty && std::all_of(set.Roots.begin(), set.Roots.end(),
                                 [](const auto& root) { return root->SourceKind == ydkRecording; }))
    return rcrNothingToWrite;
  // CSV, raw roots too: its rows are written as the items are walked, so
  // it needs no temporary files.
  if (format == rcfCsv) return ExportCsv(set, startDate);
  // The chosen MAT format, streamed where it can be, else through temporary files.
  set.RemoveRawRoots();
  if (const std::optional<uint8_t> streamed = StreamItems(set)) return *streamed;
  set.CreateTempFiles();
  return ExtractItems(set);
}

// ---------------------------------------------------------------- output naming

void TRecordingConverter::SetOutputName(const std::string& fileName, int32_t recIndex, int32_t recCount) {
  OutputName.Path = ExtractFilePath(fileName);
  std::string base = ExtractFileName(fileName);
  const std::string ext = ExtractFileExt(fileName);
  OutputName.FileBase = base.substr(0, base.size() - ext.size());
  OutputName.Ext = ext;
  OutputName.RecIndex = recIndex;
  OutputName.RecCount = recCount;
  OutputName.VolIndex = 0;
  OutputName.VolText.clear();
  OutputName.RecText.clear();
  if (recCount >= 2) {
    std::string number = std::to_string(recIndex + 1);
    const size_t digits = std::to_string(recCount).size();
    if (number.size() < digits) number.insert(0, digits - number.size(), '0');
    OutputName.RecText = " [" + number + "]";
  }
}

std::string TRecordingConverter::BuildOutputName() {
  const bool split = Settings.UseMatlabSplit &&
                     (OutputFormat == rcfMat || OutputFormat == rcfMatStructure || OutputFormat == rcfMatStructureExt);
  OutputName.VolText = split ? " (Vol " + FormatFloat("000", OutputName.VolIndex + 1) + ")" : "";
  OutputName.RecText.clear();
  if (OutputName.RecCount >= 2) {
    std::string number = std::to_string(OutputName.RecIndex + 1);
    const size_t digits = std::to_string(OutputName.RecCount).size();
    if (number.size() < digits) number.insert(0, digits - number.size(), '0');
    OutputName.RecText = " [" + number + "]";
  }
  // The pattern "%path%file%rec%vol%ext" with each key filled once: a value
  // put in (a folder or file name holding "%vol", say) is never a key.
  const std::string name =
      OutputName.Path + OutputName.FileBase + OutputName.RecText + OutputName.VolText + OutputName.Ext;
  if (staging_) staging_->Stage(name);
  return name;
}

// ---------------------------------------------------------------- extraction and volumes

namespace {

// The progress caption of an extraction, by the kinds of sources in the set.
const char* ExtractionCaption(uint8_t sourceTypes) {
  switch (sourceTypes) {
    case ydkRecording:
      return "Extracting YVD data...";
    case ydkMdf:
      return "Extracting MDF data...";
    case ydkPin:
      return "Extracting chart data...";
    default:
      return "Extracting data...";
  }
}

}  // namespace

uint8_t TRecordingConverter::ExtractItems(TyddSignalSet& set) {
  // The progress window, closed however the export ends.
  progress_ = NewProgress(false);
  progress_->Start(ExtractionCaption(set.GetSourceTypes()), 100);
  struct TEnd {
    IConverterProgress& p;
    ~TEnd() { p.Finish(); }
  } end{*progress_};
  // A point reader over every root at the chosen rates.
  TnxPointReader reader;
  SetProcessingRates(reader);
  reader.SetTimeCompare(0);
  for (auto& root : set.Roots) reader.AddItem(root.get());
  reader.Start();
  // Rows into the temporary files, a volume at a time.
  const size_t count = set.Roots.size();
  TValueList values;
  bool spooled = false;
  bool anyVolume = false;
  uint8_t result = rcrFailed;
  for (;;) {
    double fraction = 0;
    const bool finished = reader.NextRow(values, fraction);
    const double time = reader.Settings.RowTime;
    bool full = false;
    for (size_t i = 0; i < values.size() && i < count; ++i) {
      if (!values[i]) continue;
      if (StoreSample(*set.Roots[i], values[i], time)) full = true;
      spooled = true;
    }
    if (full) {
      // One failed volume fails the export, whatever the later ones do.
      const uint8_t volume = WriteVolume(set);
      if (!anyVolume || result != rcrFailed) result = volume;
      anyVolume = true;
      spooled = false;
    }
    if (!std::isnan(time)) progress_->SetSimplePosition(int32_t(100 * (count ? fraction / double(count) : fraction)));
    if (finished) break;
  }
  // Rows up to a failed read (the source reported it) are not the export.
  if (reader.ReadFailed()) return rcrFailed;
  // 5. A split that ended on the last row leaves nothing for another volume.
  if (spooled || !anyVolume) {
    const uint8_t volume = WriteVolume(set);
    if (!anyVolume || result != rcrFailed) result = volume;
  }
  return result;
}

std::optional<uint8_t> TRecordingConverter::StreamItems(TyddSignalSet& set) {
  if (set.Roots.empty() || SplitVolumes() || Processing.ProcessSamples || Processing.FixedRate) return std::nullopt;
  if (OutputFormat != rcfMat && OutputFormat != rcfMatStructureExt) return std::nullopt;
  if (std::any_of(set.Roots.begin(), set.Roots.end(), [](const auto& root) { return root->TwoColumn; }))
    return std::nullopt;
  // The same walk as the extraction's; its sources must be readable again
  // should the file need the temporary files after all.
  TnxPointReader reader;
  SetProcessingRates(reader);
  reader.SetTimeCompare(0);
  // A group written whole reads its records itself: the items read their
  // first samples only when the walk is taken.
  reader.DeferFirstReads = true;
  for (auto& root : set.Roots) reader.AddItem(root.get());
  std::vector<uint64_t> capacity;
  for (const auto& item : reader.Items) {
    if (item->SourceKind != pskMdf && item->SourceKind != pskCacheFile) return std::nullopt;
    capacity.push_back(item->TotalCount);
  }
  const std::string name = BuildOutputName();
  TMatFileWriter& mat = MatWriter();
  if (!mat.BeginStream(name, set, capacity, OutputFormat == rcfMatStructureExt)) return std::nullopt;
  // A walk that stops before its end leaves no file, and the roots' ranges
  // as they were.
  bool finished = false;
  struct TAbandon {
    TMatFileWriter& mat;
    TyddSignalSet& set;
    const bool& finished;
    ~TAbandon() {
      if (finished) return;
      mat.AbandonStream();
      for (auto& root : set.Roots) root->MinValue = root->MaxValue = kNaN;
    }
  } abandon{mat, set, finished};

  progress_ = NewProgress(false);
  progress_->Start(ExtractionCaption(set.GetSourceTypes()), 100);
  struct TEnd {
    IConverterProgress& p;
    ~TEnd() { p.Finish(); }
  } end{*progress_};

  const bool single = ValuePrecision == rcpSingle;
  const size_t count = set.Roots.size();
  bool room = true;
  const auto store = [&](size_t i, double time, double v) {
    TyddRoot& root = *set.Roots[i];
    room = mat.Append(i, time, single ? double(float(v)) : v) && room;
    if (!std::isnan(time) && !std::isnan(v)) {
      if (std::isnan(root.MinValue) || v < root.MinValue) root.MinValue = v;
      if (std::isnan(root.MaxValue) || v > root.MaxValue) root.MaxValue = v;
    }
  };
  const TWholeGroup whole = StreamWholeGroup(reader, set, mat, single);
  if (whole == TWholeGroup::Redo) {
    for (auto& root : set.Roots) root->MinValue = root->MaxValue = kNaN;
    if (!mat.BeginStream(name, set, capacity, OutputFormat == rcfMatStructureExt)) return std::nullopt;
  }
  if (whole != TWholeGroup::Written) {
    reader.ReadFirstSamples();
    reader.Start();
  }
  TValueList values;
  for (bool last = whole == TWholeGroup::Written; !last && room;) {
    double fraction = 0;
    if (const size_t rows = reader.NextRun(fraction)) {
      const double* times = reader.RunTimes();
      for (size_t i = 0; i < count; ++i) {
        const double* run = reader.RunValues(i);
        // Mostly a run of numbers: its range, then the rows as they are.
        double low = 0, high = 0;
        if (!FiniteRun(run, rows, low, high) || single) {
          for (size_t k = 0; k < rows; ++k)
            if (std::isfinite(run[k])) store(i, times[k], run[k]);
          continue;
        }
        TyddRoot& root = *set.Roots[i];
        room = mat.AppendRun(i, times, run, rows) && room;
        if (std::isnan(root.MinValue) || low < root.MinValue) root.MinValue = low;
        if (std::isnan(root.MaxValue) || high > root.MaxValue) root.MaxValue = high;
      }
    } else {
      last = reader.NextRow(values, fraction);
      const double time = reader.Settings.RowTime;
      for (size_t i = 0; i < values.size() && i < count; ++i) {
        if (!values[i]) continue;
        double v = 0;
        std::memcpy(&v, values[i], 8);
        store(i, time, v);
      }
      if (std::isnan(time)) continue;
    }
    progress_->SetSimplePosition(int32_t(100 * (count ? fraction / double(count) : fraction)));
  }
  // Rows up to a failed read (the source reported it) are not the export: no file.
  if (reader.ReadFailed()) return uint8_t(rcrFailed);
  // More samples than a source stated, or none at all: the temporary files
  // decide, as for any other export.
  uint64_t rows = 0;
  for (size_t i = 0; i < count; ++i) rows += mat.StreamRows(i);
  if (!room || rows == 0) return std::nullopt;
  finished = true;
  ++OutputName.VolIndex;
  const bool written = mat.FinishStream(name, set);
  for (auto& root : set.Roots) root->MinValue = root->MaxValue = kNaN;
  return written ? rcrWritten : rcrFailed;
}

TRecordingConverter::TWholeGroup TRecordingConverter::StreamWholeGroup(const TnxPointReader& reader, TyddSignalSet& set,
                                                                       TMatFileWriter& mat, bool single) {
  std::vector<TmdfCN*> channels;
  TmdfCG* group = nullptr;
  for (const auto& item : reader.Items) {
    TmdfCN* channel = item->WholeMdfChannel();
    if (!channel || !channel->reader || (group && channel->Group() != group)) return TWholeGroup::None;
    group = channel->Group();
    channels.push_back(channel);
  }
  if (!group || !group->timeChannel || group->recordCount == 0 || channels.size() != set.Roots.size())
    return TWholeGroup::None;
  for (const auto& item : reader.Items)
    if (item->TotalCount != group->recordCount) return TWholeGroup::None;
  // The walk ends a source at a time later than the group's last.
  const double latest = std::min(reader.Items.front()->TimeLimit, std::numeric_limits<double>::max());
  const size_t count = channels.size();
  channels.insert(channels.begin(), group->timeChannel);
  TmdfColumnReader decoder(*channels[1]->reader, *group, channels);
  // Blocks of 2 MiB (one huge page), or 4 MiB for a group of more than
  // sixteen such blocks; an eighth of a smaller group, at least 2,048 rows.
  // Each column of a block is one write, each write a system call, and each
  // page of a block's memory is cleared before its first use. The first
  // block is smaller, so that writing starts soon.
  const uint32_t total = group->recordCount;
  // A group whose output is held whole has its columns written in file
  // order, a few large writes in all, instead of a block of rows at a time
  // to scattered places.
  if ((count + 1) * size_t(total) * sizeof(double) <= WholeGroupMemory && decoder.ReadsAlone())
    return StreamWholeGroupInMemory(channels, latest, set, mat, single);
  const size_t hugeRows = std::max<size_t>(1, (size_t(2) << 20) / (8 * (count + 1)));
  const size_t most = total > 16 * hugeRows ? 2 * hugeRows : hugeRows;
  const uint32_t block =
      uint32_t(std::clamp<size_t>(total / 8, std::min<size_t>(std::min<size_t>(total, 2048), most), most));
  const uint32_t firstBlock = std::max(block / 8, std::min<uint32_t>(block, 256));
  TColumnsPipe pipe(mat, count, block);
  double previous = -std::numeric_limits<double>::max();
  for (uint32_t first = 0; first < total;) {
    double* const* columns = pipe.NextColumns();
    const uint32_t got = decoder.Read(first, first == 0 ? firstBlock : block, columns);
    if (got == 0) return TWholeGroup::Redo;
    // Sound times in order: each item's row k is then record k.
    const double* times = columns[0];
    for (uint32_t k = 0; k < got; ++k) {
      if (!(times[k] >= previous && times[k] <= latest)) return TWholeGroup::Redo;
      previous = times[k];
    }
    for (size_t i = 0; i < count; ++i) {
      double* values = columns[i + 1];
      double low = 0, high = 0;
      if (!FiniteRun(values, got, low, high)) return TWholeGroup::Redo;
      TyddRoot& root = *set.Roots[i];
      if (std::isnan(root.MinValue) || low < root.MinValue) root.MinValue = low;
      if (std::isnan(root.MaxValue) || high > root.MaxValue) root.MaxValue = high;
      if (single)
        for (uint32_t k = 0; k < got; ++k) values[k] = double(float(values[k]));
    }
    pipe.Post(first, got);
    first += got;
    progress_->SetSimplePosition(int32_t(100 * double(first) / double(total)));
  }
  // A block that did not go into its place is written again by the sample
  // walk, which reports a write that fails again.
  if (!pipe.Drain()) return TWholeGroup::Redo;
  return TWholeGroup::Written;
}

TRecordingConverter::TWholeGroup TRecordingConverter::StreamWholeGroupInMemory(const std::vector<TmdfCN*>& channels,
                                                                               double latest, TyddSignalSet& set,
                                                                               TMatFileWriter& mat, bool single) {
  TmdfCG& group = *channels[1]->Group();
  const uint32_t total = group.recordCount;
  const size_t count = channels.size() - 1;
  TKeptColumns memory((count + 1) * size_t(total));
  std::vector<double*> columns;
  for (size_t k = 0; k <= count; ++k) columns.push_back(memory.data() + k * size_t(total));
  // One pass over the records, times and values at once, in pieces that
  // up to three threads take in turn, each with a reader of its own (the
  // records' places are known before): the file's bytes are read once, and
  // a thread the system holds back delays the others by a piece at most.
  // Under load the system may start a helper only milliseconds later: this
  // thread then takes every piece itself and waits only for helpers at work
  // on one, never for one that has not started. A helper that starts after
  // the pieces are gone leaves at once, touching nothing but its team.
  group.RecordPosition(0);
  const uint32_t threads = std::clamp<uint32_t>(total / std::max<uint32_t>(StretchRows, 1), 1, 3);
  const uint32_t pieceRows = std::clamp<uint32_t>(StretchRows, 1, 8192);
  std::vector<TStretch> pieces((total + pieceRows - 1) / pieceRows);
  // Only the extended structures hold the items' ranges.
  const bool ranges = OutputFormat == rcfMatStructureExt;
  const auto team = std::make_shared<TDecodeTeam>();
  std::atomic<size_t>& next = team->next;
  const auto decode = [&] {
    std::optional<TmdfColumnReader> decoder;
    for (size_t p; (p = next.fetch_add(1)) < pieces.size();) {
      TStretch& piece = pieces[p];
      piece.from = uint32_t(p * pieceRows);
      piece.to = uint32_t(std::min<uint64_t>(total, uint64_t(p + 1) * pieceRows));
      if (!decoder) decoder.emplace(*channels[1]->reader, group, channels);
      piece.Decode(*decoder, columns, true, latest, single, ranges);
      // A piece that fails sends the export to the sample walk: no more.
      if (!piece.sound) next = pieces.size();
    }
  };
  const size_t pieceCount = pieces.size();
  for (uint32_t t = 1; t < threads; ++t)
    std::thread([team, pieceCount, &decode] {
      ++team->busy;
      if (team->next < pieceCount) decode();
      --team->busy;
      team->busy.notify_all();
    }).detach();
  {
    // However this thread leaves, no piece is taken after it and no helper
    // is at work any more.
    struct TStopHelpers {
      TDecodeTeam& team;
      size_t pieces;
      ~TStopHelpers() {
        team.next = pieces;
        team.AwaitHelpers();
      }
    } stop{*team, pieceCount};
    decode();
  }
  // Each piece checked its own times; a piece starts no earlier than the one
  // before ends. The items' ranges are taken piece by piece in the order of
  // their rows, so that of equal values the first is kept.
  for (size_t p = 0; p < pieces.size(); ++p) {
    const TStretch& piece = pieces[p];
    if (!piece.sound || piece.to == 0 || (p > 0 && !(columns[0][piece.from] >= columns[0][piece.from - 1])))
      return TWholeGroup::Redo;
    for (size_t i = 0; i < count && ranges; ++i) {
      TyddRoot& root = *set.Roots[i];
      if (std::isnan(root.MinValue) || piece.low[i] < root.MinValue) root.MinValue = piece.low[i];
      if (std::isnan(root.MaxValue) || piece.high[i] > root.MaxValue) root.MaxValue = piece.high[i];
    }
  }
  progress_->SetSimplePosition(50);
  // Each column in one write, in file order, all from this thread: writes
  // spread over the decoding threads cost the system far more, as it takes
  // the file's new pages on several processors. A write that failed sends
  // the export to the sample walk, which reports it should it fail again.
  for (size_t i = 0; i < count; ++i)
    if (!mat.WriteTimesAt(i, 0, columns[0], total) || !mat.WriteValuesAt(i, 0, columns[i + 1], total))
      return TWholeGroup::Redo;
  progress_->SetSimplePosition(100);
  return TWholeGroup::Written;
}

bool TRecordingConverter::StoreSample(TyddRoot& item, const void* value, double time) {
  // Both temporary files of the item.
  if (!item.TempFile1 || !item.TempFile2 || !value) return false;
  TnxCacheFileProcessor& times = *item.TempFile1;
  TnxCacheFileProcessor& values = *item.TempFile2;
  // The time.
  times.WriteDouble(time);
  // The value, as double or single precision.
  double v = 0;
  std::memcpy(&v, value, 8);
  const bool single = ValuePrecision == rcpSingle;
  if (item.TwoColumn) {
    uint8_t raw[8];
    std::memcpy(raw, value, 8);
    double latitude = kNaN, longitude = kNaN;
    if (!yvd::DecodeLatitude(raw, latitude)) latitude = kNaN;
    if (!yvd::DecodeLongitude(raw, longitude)) longitude = kNaN;
    if (single) {
      values.WriteSingle(float(latitude));
      values.WriteSingle(float(longitude));
    } else {
      values.WriteDouble(latitude);
      values.WriteDouble(longitude);
    }
  } else if (single) {
    values.WriteSingle(float(v));
  } else {
    values.WriteDouble(v);
  }
  // 4. The packed position of a two-value item is no value to compare.
  if (!std::isnan(time) && !item.TwoColumn && !std::isnan(v)) {
    if (std::isnan(item.MinValue) || v < item.MinValue) item.MinValue = v;
    if (std::isnan(item.MaxValue) || v > item.MaxValue) item.MaxValue = v;
  }
  // A full volume when the item may be split.
  return SplitVolumes() && !item.TwoColumn && times.FilePosition() / 8 >= Settings.MatlabMaxPoints;
}

bool TRecordingConverter::SplitVolumes() const {
  return Settings.UseMatlabSplit && Settings.MatlabMaxPoints > 0 &&
         (OutputFormat == rcfMat || OutputFormat == rcfMatStructure || OutputFormat == rcfMatStructureExt);
}

uint8_t TRecordingConverter::WriteVolume(TyddSignalSet& set) {
  // The volume's file name.
  const std::string name = BuildOutputName();
  ++OutputName.VolIndex;
  // Everything written so far on disk.
  for (auto& root : set.Roots) {
    if (root->TempFile1) root->TempFile1->Flush();
    if (root->TempFile2) root->TempFile2->Flush();
  }
  // 3.
  // The volume in the output format.
  bool written = false;
  switch (OutputFormat) {
    case rcfMat:
      written = ExportMatMatrices(name, set);
      break;
    case rcfMatStructure:
      written = ExportMatStructure(name, set);
      break;
    case rcfMatStructureExt:
      written = ExportMatStructureExt(name, set);
      break;
    default:
      break;
  }
  // 4.
  // Fresh temporary files and ranges for the next volume.
  for (auto& root : set.Roots) root->MinValue = root->MaxValue = kNaN;
  set.RecreateTempFiles();
  // Whether the volume was written.
  return written ? rcrWritten : rcrFailed;
}

// ---------------------------------------------------------------- MDF exports

void TRecordingConverter::SetupMdfWriter(const std::string& fileName, TMdfSource source) {
  TMDFWriter& w = Writer();
  const std::string base =
      ExtractFileName(fileName).substr(0, ExtractFileName(fileName).size() - ExtractFileExt(fileName).size());
  w.OnInitWritingDataGroup = nullptr;
  w.OnBeforeWriteData = nullptr;
  w.OnWriteData = nullptr;
  w.OnFinishWritingDataGroup = nullptr;
  w.OnProgressChange = [this](int progress) {
    if (progress_) {
      if (source_ == TMdfSource::Recording)
        progress_->SetMainPosition(progress);
      else
        progress_->SetSimplePosition(progress);
    }
  };
  source_ = source;
  w.SetSubject(base);
  w.SetProject(base);
  const std::string version = " v" + Settings.FileVersion;
  const double now = Now ? Now() : ::Now();
  // Every export describes its own file: nothing of an earlier export's
  // program block (the events of a recording) may reach the next file.
  w.ProgramData.clear();
  switch (source) {
    case TMdfSource::Recording:
      w.SetAuthor(Settings.ApplicationName + version);
      w.Comment = "User defined signals set - " + base;
      w.CombineSignals = mdfcsGroup;
      break;
    case TMdfSource::MdfSet:
      w.SetAuthor(Settings.ProgramBaseName + version);
      w.Comment = "User defined signals set";
      w.RecordingTime = now;
      w.CombineSignals = mdfcsLogic;
      break;
    case TMdfSource::Pins:
      w.SetAuthor(Settings.ProgramBaseName + version);
      w.Comment = "User defined signals set - " + base;
      w.RecordingTime = now;
      w.CombineSignals = mdfcsNone;
      break;
  }
}

bool TRecordingConverter::AcceptTime(double& time) const {
  const double start = Processing.StartTime, end = Processing.EndTime;
  if (std::isnan(start) || std::isnan(end)) return true;
  if (time < start || time > end) return false;
  time -= start;
  return true;
}

uint8_t TRecordingConverter::ExportMdfToMdf(const std::string& fileName, TmdfSignalSet& mdfSet) {
  // Duplicate names merged or the export given up.
  OutputFormat = rcfMdf;
  if (!ResolveDuplicateSignals(mdfSet)) {
    // Ended by the user in a merge dialog: nothing was written.
    cancelled_ = true;
    return rcrFailed;
  }
  // The writer and its progress.
  SetupMdfWriter(fileName, TMdfSource::MdfSet);
  progress_ = NewProgress(true);
  progress_->Start(rcTextMdfCaption, 100);
  // The signal set as one MDF file.
  const bool written = Writer().ExportSignalSet(fileName, mdfSet, Processing.StartTime, Processing.EndTime);
  progress_->Finish();
  Writer().OnProgressChange = nullptr;
  // A file the writer could not create or finish is no success.
  return written ? rcrWritten : rcrFailed;
}

bool TRecordingConverter::ResolveDuplicateSignals(TmdfSignalSet& mdfSet) {
  // Joins found again.
  mdfSet.ResetJoin();
  mdfSet.FindDuplicateNames();
  // Each duplicate name: merge its channels or keep them apart.
  std::vector<std::string> names;
  for (const TmdfCN* c : mdfSet.DuplicateNames) names.push_back(c->name);
  for (const std::string& name : names) {
    if (mdfSet.CanJoin(name)) {
      mdfSet.UpdateJoinedRecordCount(name);
      mdfSet.AddFilesOfChannel(name);
      continue;
    }
    const int answer = MergeDialogs ? MergeDialogs->ShowDuplicateSignal(mdfSet, name) : 3;
    if (answer == 1)
      mdfSet.JoinChannelsByName(name);
    else if (answer == 3)
      return false;
    else
      mdfSet.RemoveByName(name);
  }
  // Joined files in time order, as the user confirms.
  if (mdfSet.JoinedFiles.size() > 1) {
    mdfSet.SortJoinedFilesByTime();
    if (!MergeDialogs || !MergeDialogs->ShowFileOrder(mdfSet)) return false;
    mdfSet.NumberJoinedFiles();
    mdfSet.ChainDuplicateChannels();
  }
  return true;
}

namespace {

// MDF data type (the writer's numbering) of a PIN channel's value type; 0 skips it.
uint8_t PinDataType(uint8_t dataKind) {
  switch (dataKind) {
    case pin_layout::pdkSigned:
      return 2;
    case pin_layout::pdkUnsigned:
      return 1;
    case pin_layout::pdkFloat4:
      return 3;
    case pin_layout::pdkFloat8:
      return 4;
    default:
      return 0;
  }
}

// The average sample period in seconds; 0 below two samples.
double PinAveragePeriod(const TPinChannel& c) {
  if (c.SampleCount < 2) return 0;
  return (double(c.LastTime) - double(c.FirstTime)) / 1000.0 / double(c.SampleCount - 1);
}

void AddRationalOrLinear(TmdfCC& cc, double a, double b, double c, double d) {
  if (c != 0)
    cc.SetRationalParameters(0, a, b, 0, c, d);
  else
    cc.SetLinearParameters(b / d, a / d);
}

}  // namespace

uint8_t TRecordingConverter::ExportPinsToMdf(const std::string& fileName, TPinSignalSet& pinSet) {
  // The writer for live channels.
  OutputFormat = rcfMdf;
  TMDFWriter& w = Writer();
  SetupMdfWriter(fileName, TMdfSource::Pins);
  w.Clear();
  channelPins_.clear();
  w.OnInitWritingDataGroup = [this](TmdfDG* dg) { PinInit(*dg); };
  w.OnBeforeWriteData = [this](TmdfDG* dg, uint32_t, bool& stop) { PinBefore(*dg, stop); };
  w.OnWriteData = [this](TmdfCN* cn, uint32_t id, std::vector<uint8_t>& data) { PinData(*cn, id, data); };
  w.OnFinishWritingDataGroup = [this](TmdfDG* dg) { PinFinish(*dg); };
  progress_ = NewProgress(true);
  progress_->Start(rcTextMdfCaption, 100);
  struct TEnd {
    TRecordingConverter& c;
    ~TEnd() {
      c.progress_->Finish();
      c.channelPins_.clear();
      c.pinPass_ = {};
    }
  } end{*this};
  // The file.
  if (!w.CreateFile(fileName)) {
    MessageDlg(rcTextFileNotCreated, mtError, TMsgDlgButtons{mbOK});
    return rcrFailed;
  }
  // One data group per channel with its conversion.
  for (int32_t i = 0; i < pinSet.GetCount(); ++i) {
    TPinChannel* c = pinSet.GetSignal(i);
    if (!c) continue;
    const uint8_t type = PinDataType(c->DataKind);
    if (type == 0) continue;
    // A channel of a few bits of its raw bytes (a digital input's state)
    // gives those bits, as the PIN file reads them; a single bit has no sign.
    const int rawBits = std::min(255, c->RawSize * 8);
    const bool field = (type == 1 || type == 2) && c->BitCount > 0 && c->RightShift + c->BitCount <= rawBits;
    const uint8_t fieldType = field && c->BitCount == 1 ? uint8_t(1) : type;
    TmdfCN* cn = w.AddSignal(c->Name, c->Name, c->Name, "", "", 0, field ? c->RightShift : 0,
                             uint16_t(field ? c->BitCount : rawBits), c->RawSize, fieldType, PinAveragePeriod(*c),
                             false, 0, 0, 0);
    channelPins_[cn] = c;
    const TPinConversion* conv = c->Conversion;
    if (!conv) continue;
    switch (conv->Kind) {
      case pckCoefficients: {
        // value = (A x + B) / (C x + D)
        auto k = [conv](size_t n) { return n < conv->Coefficients.size() ? conv->Coefficients[n] : 0.0; };
        TmdfCC* cc = cn->CreateConversion(false, c->Units, 0, 0, k(2) != 0 ? 6 : 0);
        AddRationalOrLinear(*cc, k(0), k(1), k(2), k(3));
        break;
      }
      case pckTable:
      case pckTableInterpolated: {
        // A table without points converts nothing: the raw value stands.
        if (conv->Table.empty()) break;
        const bool interpolated = conv->Kind == pckTableInterpolated;
        TmdfCC* cc = cn->CreateConversion(false, c->Units, 0, 0, interpolated ? 1 : 2);
        for (const auto& e : conv->Table) {
          if (interpolated)
            cc->AddInterpolationPoint({e.Input, e.Output});
          else
            cc->AddTablePoint({e.Input, e.Output});
        }
        break;
      }
      case pckValueToText: {
        TmdfCC* cc = cn->CreateConversion(false, c->Units, 0, 0, 8);
        for (const auto& e : conv->Texts) cc->AddTextTableEntry({e.Value, e.Text});
        break;
      }
      case pckRangeToText: {
        TmdfCC* cc = cn->CreateConversion(false, c->Units, 0, 0, 9);
        for (const auto& e : conv->Ranges) cc->AddTextRangeEntry({e.Low, e.High, e.Text, 0});
        break;
      }
      default:
        break;
    }
  }
  // The data groups.
  const bool written = w.WriteDataGroups();
  return written ? rcrWritten : rcrFailed;
}

void TRecordingConverter::PinInit(TmdfDG& dg) {
  pinPass_ = {};
  TmdfCG& cg = *dg.groups.front();
  auto it = cg.channels.empty() ? channelPins_.end() : channelPins_.find(cg.channels.front().get());
  if (it == channelPins_.end()) return;
  pinPass_.channel = it->second;
  pinPass_.channel->OpenDataFile();
  progress_->Start("Writing " + pinPass_.channel->Name + " ...", int32_t(pinPass_.channel->SampleCount));
  MinTimeStep = LastTime = 0;
}

void TRecordingConverter::PinBefore(TmdfDG&, bool& stop) {
  TPinChannel* c = pinPass_.channel;
  pinPass_.ready = false;
  // Samples outside the export's time range give no record; the next one
  // inside is taken instead.
  while (c && !c->EndOfData()) {
    double time = 0;
    const uint8_t* raw = nullptr;
    if (!c->ReadNextRaw(time, raw) || !raw) break;
    if (!AcceptTime(time)) continue;
    pinPass_.time = time;
    pinPass_.raw.assign(raw, raw + c->RawSize);
    pinPass_.ready = true;
    break;
  }
  stop = !pinPass_.ready;
}

void TRecordingConverter::PinData(TmdfCN&, uint32_t id, std::vector<uint8_t>& data) {
  if (!pinPass_.ready) return;
  data.resize(8 + pinPass_.raw.size());
  std::memcpy(data.data(), &pinPass_.time, 8);
  std::memcpy(data.data() + 8, pinPass_.raw.data(), pinPass_.raw.size());
  progress_->SetSimplePosition(int32_t(id));
}

void TRecordingConverter::PinFinish(TmdfDG& dg) {
  if (pinPass_.channel) dg.groups.front()->period = PinAveragePeriod(*pinPass_.channel);
}

namespace {

// MDF data type (the writer's numbering) and byte count of a recording item;
// false for items that get no channel.
bool RecordingDataType(const TyvdSignal& s, uint8_t& type, uint16_t& bytes) {
  bytes = s.byteCount;
  const bool tableOnly = !s.rationalConversion && s.interpolate;
  if (s.sourceKind == 6) {
    // The physical value goes out as a Double, whatever the item stores.
    type = 4;
    bytes = 8;
    return true;
  }
  if (s.itemType == yvditCanMonitor) {
    switch (s.canValueKind) {
      case 1:
        type = 1;
        return true;
      case 2:
        type = tableOnly ? 1 : 2;
        return true;
      case 3:
        if (s.bitLength == 32) {
          type = 3;
          return true;
        }
        if (s.bitLength == 64) {
          type = 4;
          return true;
        }
        return false;
      default:
        return false;
    }
  }
  switch (s.valueType) {
    case 1:
      type = 9;
      return true;
    case 2:
      type = 8;
      return true;
    case 3:
    case 4:
    case 6:
    case 8:
      type = 1;
      return true;
    case 5:
    case 7:
    case 9:
      type = tableOnly ? 1 : 2;
      return true;
    case 10:
      type = 3;
      return true;
    case 11:
      type = 4;
      return true;
    case 12:
      type = 3;
      bytes = 4;
      return true;
    default:
      return false;
  }
}

void PutLE16(std::string& out, uint16_t v) {
  out.push_back(char(v & 0xFF));
  out.push_back(char(v >> 8));
}

void PutLE32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(char((v >> (8 * i)) & 0xFF));
}

}  // namespace

std::string TRecordingConverter::BuildEventStructure(TyvdRoot& file, int32_t tab) {
  if (!file.events || !file.yvs || tab < 0) return {};
  TyvdEventTable* table = file.events->FindTable(uint16_t(tab));
  if (!table || table->items.empty()) return {};
  const auto& configured = file.yvs->Structure().logger_header.events;
  std::string records;
  uint16_t count = 0;
  for (const TyvdEventItem& e : table->items) {
    const int index = file.yvs->IndexOfEvent(e.event_id);
    // Events the configuration does not know are left out, and not counted.
    if (index < 0 || size_t(index) >= configured.size() || count == 0xFFFF) continue;
    const auto& config = configured[size_t(index)];
    std::string r;
    PutLE32(r, e.time);
    // The entry's eight bytes from its time stamp on: the time stamp again
    // and the first four bytes of the latitude that follows it.
    PutLE32(r, e.time);
    uint8_t latitude[8];
    std::memcpy(latitude, &e.latitude, 8);
    r.append(reinterpret_cast<const char*>(latitude), 4);
    std::string name = file.yvs->GetEventName(e.event_id).substr(0, 35);
    r.push_back(char(name.size()));
    r += name;
    r.append(35 - name.size(), '\0');
    r.push_back(char(config.sample_method));
    r.push_back(char(config.options));
    r.push_back(char(config.action));
    PutLE16(r, config.time_index);
    PutLE16(r, config.post_log_time);
    records += r;
    ++count;
  }
  if (count == 0) return {};
  std::string out = "Tamrix Event Structure v1.0";
  PutLE16(out, count);
  return out + records;
}

uint8_t TRecordingConverter::ExportRecordingToMdf(const std::string& fileName, TyvdSignalSet& yvdSet) {
  // The writer for a recording.
  OutputFormat = rcfMdf;
  TMDFWriter& w = Writer();
  SetupMdfWriter(fileName, TMdfSource::Recording);
  w.OnInitWritingDataGroup = [this](TmdfDG* dg) { RecordingInit(*dg); };
  w.OnBeforeWriteData = [this](TmdfDG* dg, uint32_t, bool& stop) { RecordingBefore(*dg, stop); };
  w.OnWriteData = [this](TmdfCN* cn, uint32_t id, std::vector<uint8_t>& data) { RecordingData(*cn, id, data); };
  w.OnFinishWritingDataGroup = [this](TmdfDG* dg) { RecordingFinish(*dg); };
  MessageReaders.clear();
  channelItems_.clear();
  if (yvdSet.GetCount() == 0 || yvdSet.Files().empty()) return rcrFailed;
  TyvdRoot& file = *yvdSet.Files().front();
  if (!file.tabs.empty()) w.RecordingTime = file.tabs.front().start;
  w.Clear();
  // The progress window.
  progress_ = NewProgress(true);
  progress_->StartDual(rcTextMdfCaption, 100, 100);
  // The GPS position signal goes with the channels.
  const int32_t firstTab = std::max(0, yvdSet.GetTabRange(0)->tab);
  TyvdSignal* addedGps = nullptr;
  if (TyvdSignal* gps = file.GetGpsPositionSignal(); gps && yvdSet.IndexOf(gps) < 0) {
    const int index = yvdSet.Add(gps);
    if (index >= 0) {
      addedGps = gps;
      yvdSet.GetTabRange(index)->tab = firstTab;
    }
  }
  // 9. (on every path)
  struct TEnd {
    TRecordingConverter& c;
    TyvdSignalSet& set;
    TyvdSignal* gps;
    ~TEnd() {
      c.ReleaseMessageReaders();
      c.progress_->Finish();
      c.channelItems_.clear();
      if (gps) set.Remove(gps);
    }
  } end{*this, yvdSet, addedGps};
  // The event structure as program data.
  w.ProgramData = BuildEventStructure(file, firstTab);
  // The file.
  if (!w.CreateFile(fileName)) {
    MessageDlg(rcTextFileNotCreated, mtError, TMsgDlgButtons{mbOK});
    return rcrFailed;
  }
  // Vehicle and logger texts for the header.
  const auto& vehicle = file.yvs ? file.yvs->Structure().vehicle_info : Tvehicle_info_struct{};
  const std::string vehicleText =
      "Vehicle name: " + yvd::BufferToTrimmedString(vehicle.vehicle_name.data(), vehicle.vehicle_name.size()) + "\r\n" +
      "Vehicle VIN: " + yvd::BufferToTrimmedString(vehicle.vin.data(), vehicle.vin.size()) + "\r\n";
  int32_t nextGroupId = 65535;
  for (int i = 0; i < yvdSet.GetCount(); ++i) {
    TyvdSignal* s = yvdSet.GetSignal(i);
    const int32_t tab = yvdSet.GetTabRange(i)->tab;
    s->SetRecordingIndex(tab);
    uint8_t type = 0;
    uint16_t bytes = 0;
    if (!RecordingDataType(*s, type, bytes) || bytes == 0) continue;
    const bool gps = s->sourceKind == 6;
    int32_t groupId = s->messageHandle;
    if (s->valueLength > 8 || gps || s->IsMultiplexed()) groupId = nextGroupId++;
    const std::string description = vehicleText + "Module: " + s->Module + "\r\n";
    TmdfCN* cn = w.AddSignal(s->Name, s->Name, s->Name, description, "", 0, 0, uint16_t(bytes * 8), bytes, type,
                             s->samplingPeriod, false, 0, 0, groupId);
    channelItems_[cn] = {s, tab};
    // One data group per signal with its range.
    if (gps) continue;
    const double minimum = s->info ? s->info->minimum : 0;
    const double maximum = s->info ? s->info->maximum : 0;
    if (s->rationalConversion) {
      TmdfCC* cc = cn->CreateConversion(true, s->Units, minimum, maximum, s->C != 0 ? 6 : 0);
      AddRationalOrLinear(*cc, s->A, s->B, s->C, s->D);
    } else {
      TmdfCC* cc = cn->CreateConversion(true, s->Units, minimum, maximum, s->interpolate ? 1 : 2);
      for (size_t k = 0; k < s->tableX.size() && k < s->tableY.size(); ++k) {
        if (s->interpolate)
          cc->AddInterpolationPoint({s->tableX[k], s->tableY[k]});
        else
          cc->AddTablePoint({s->tableX[k], s->tableY[k]});
      }
    }
  }
  // The data groups.
  const bool written = w.WriteDataGroups();
  return written ? rcrWritten : rcrFailed;
}

void TRecordingConverter::ReleaseMessageReaders() {
  for (auto& c : recordingPass_)
    if (c.reader) c.item->RemoveMessagesReader(c.reader);
  recordingPass_.clear();
  MessageReaders.clear();
}

void TRecordingConverter::RecordingInit(TmdfDG& dg) {
  ReleaseMessageReaders();
  TmdfCG& cg = *dg.groups.front();
  for (auto& cn : cg.channels) {
    auto it = channelItems_.find(cn.get());
    if (it == channelItems_.end()) continue;
    TRecordingChannel c;
    c.channel = cn.get();
    c.item = it->second.item;
    c.tab = std::max(0, it->second.tab);
    c.gps = c.item->sourceKind == 6;
    c.bytes = cn->byteCount;
    // A signed bus value narrower than its bytes must carry its sign into
    // them, or the channel reads it as a large positive number.
    if (cn->dataType == 2 && c.item->itemType == yvditCanMonitor && c.item->bitLength > 0 &&
        c.item->bitLength < std::min(64, c.bytes * 8))
      c.signBits = c.item->bitLength;
    c.reader = c.item->AddMessagesReader(c.tab);
    if (c.reader && !c.reader->First()) {
      // Nothing of this item in the tab.
    }
    MessageReaders.push_back(c.reader);
    recordingPass_.push_back(std::move(c));
  }
  if (!recordingPass_.empty()) {
    const TRecordingChannel& first = recordingPass_.front();
    const TyvdRoot& root = *first.item->root;
    int32_t blocks = 0;
    if (size_t(first.tab) < root.tabs.size())
      blocks = int32_t(
          std::max<int64_t>(0, root.tabs[size_t(first.tab)].lastBlock - root.tabs[size_t(first.tab)].firstBlock + 1));
    progressBlocks_ = blocks;
    progress_->Start("Writing " + first.item->Name + " ...", blocks);
    // Event-driven items get the smallest step between their samples as rate.
    useFinishHandler_ = first.item->samplingPeriod == 0;
  }
  MinTimeStep = LastTime = 0;
}

bool TRecordingConverter::NextRecordingSample(TRecordingChannel& c) {
  c.ready = false;
  if (!c.reader) return false;
  const uint8_t* message = nullptr;
  double time = 0;
  TByteDynArray raw;
  while (!c.reader->Eof() && c.reader->Next(message, time)) {
    if (!c.item->ReadMessage(message)) continue;
    // Samples outside the export's time range give no record.
    if (!AcceptTime(time)) continue;
    if (c.gps) {
      double value = kNaN;
      if (c.item->GetRawValue(raw)) c.item->GetValue(raw, value);
      raw.resize(8);
      std::memcpy(raw.data(), &value, 8);
    } else {
      if (!c.item->GetRawValue(raw)) raw.clear();
      c.item->ExtractBits(raw);
    }
    // The record keeps its declared layout whatever the item delivered.
    raw.resize(c.bytes, 0);
    if (c.signBits > 0) {
      uint64_t v = 0;
      for (size_t i = std::min<size_t>(raw.size(), 8); i-- > 0;) v = v << 8 | raw[i];
      if ((v >> (c.signBits - 1)) & 1) v |= ~uint64_t(0) << c.signBits;
      for (size_t i = 0; i < raw.size() && i < 8; ++i) raw[i] = uint8_t(v >> (8 * i));
    }
    c.value.assign(raw.begin(), raw.end());
    c.time = time;
    c.ready = true;
    return true;
  }
  return false;
}

void TRecordingConverter::RecordingBefore(TmdfDG&, bool& stop) {
  stop = recordingPass_.empty() || !recordingPass_.front().reader;
  if (stop) return;
  // The first channel carries the record's time: the group ends with it.
  for (auto& c : recordingPass_) NextRecordingSample(c);
  stop = !recordingPass_.front().ready;
}

void TRecordingConverter::RecordingData(TmdfCN& cn, uint32_t, std::vector<uint8_t>& data) {
  auto it = std::find_if(recordingPass_.begin(), recordingPass_.end(),
                         [&](const TRecordingChannel& c) { return c.channel == &cn; });
  if (it == recordingPass_.end()) return;
  TRecordingChannel& c = *it;
  // A channel whose item has no further sample keeps its place with zeros.
  if (!c.ready) {
    data.assign(c.bytes, 0);
    return;
  }
  if (cn.additionalOffset == 0) {
    data.resize(8);
    std::memcpy(data.data(), &c.time, 8);
    if (LastTime > 0) MinTimeStep = MinTimeStep == 0 ? c.time - LastTime : std::min(MinTimeStep, c.time - LastTime);
    LastTime = c.time;
    const double duration = c.item->tabDuration;
    if (duration > 0) progress_->SetSimplePosition(int32_t(progressBlocks_ * std::min(1.0, c.time / duration)));
  }
  data.insert(data.end(), c.value.begin(), c.value.end());
}

void TRecordingConverter::RecordingFinish(TmdfDG& dg) {
  // Event-driven items get the smallest step between their samples; items
  // sampled at a period keep it.
  TmdfCG& cg = *dg.groups.front();
  if (useFinishHandler_)
    cg.period = MinTimeStep;
  else if (!recordingPass_.empty())
    cg.period = recordingPass_.front().item->samplingPeriod;
  ReleaseMessageReaders();
}

// ---------------------------------------------------------------- outside format libraries

bool TRecordingConverter::LoadBridgeLibrary(std::unique_ptr<TDynamicLibrary>& library, const std::string& name,
                                            const std::string& kind) {
  if (library && library->Loaded()) return true;
  library = std::make_unique<TDynamicLibrary>();
  if (library->Load(name)) return true;
  MessageDlg("The " + kind + " export library is not available. " + library->ErrorText(), mtError,
             TMsgDlgButtons{mbOK});
  library.reset();
  return false;
}

bool TRecordingConverter::LoadNCodeLibrary(const std::string& libraryName) {
  return LoadBridgeLibrary(nCodeLibrary_, libraryName, "nCode");
}

bool TRecordingConverter::LoadTdmLibrary(const std::string& libraryName) {
  return LoadBridgeLibrary(tdmLibrary_, libraryName, "TDM");
}
