#pragma once
// Walks several signals of different sources together in time, one row per
// step: plain merging (a row at every sample time of any item) or resampling
// (rows at a fixed rate or by per-item rules, values interpolated or held).
// Every item is a forward-only cursor over its source; to read again the
// consumer makes a new reader.
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <variant>
#include <vector>

class TnxCacheFileProcessor;
class TPinChannel;
class TcsData;
class TyvdSignal;
class TyddRoot;
class TmdfCN;
class TnxPointReader;

struct TnxResampleSettings {
  bool ChangeRate = false;
  bool FixedRate = false;
  uint32_t RateMs = 0;
  bool AlignFirst = false;
  bool AlignLast = false;
  uint8_t ConversionMethod = 0;  // 0 linear interpolation, 1 the last sample value held
  // The export range in seconds; NaN on either side: none. MDF and PIN
  // channels are cut to it and count from its start; rows at a fixed rate
  // lie inside it.
  double RangeStart = std::numeric_limits<double>::quiet_NaN();
  double RangeEnd = std::numeric_limits<double>::quiet_NaN();
  double Step = 0;
  double RowTime = 0;
};

enum : uint8_t { pcmInterpolate = 0, pcmHold = 1, pcmSamples = 2 };

struct TnxChannelSettings {
  uint16_t ItemHandle = 0;
  uint8_t Method = pcmInterpolate;
  uint32_t RateMs = 0;
  double Period = 0;
  double LastRowTime = 0;
};
using TnxChannelsSettings = std::vector<TnxChannelSettings>;

// The most rows a walk makes at fixed rates: the largest dimension of a MAT
// variable (32-bit signed), also the limit of every other output. A source
// whose last time is damaged (far in the future) would otherwise make rows
// up to it without end.
constexpr uint64_t kMaxRateRows = 2147483647;

// One pointer per item to its value in the current row; null without value.
using TValueList = std::vector<const void*>;

// The value of an item of whole numbers (TnxPointReader::WholeNumbers): the
// double first, so that a reader of numbers reads it as one, then, when the
// value is a sample's own rather than one between two samples, that
// sample's whole number as its 64 bits (two's complement for a signed one).
struct TWholeValue {
  double value;
  uint64_t bits;
  bool exact;
};

// What a point item can stand for. A calculated signal given directly gives
// an item without source.
using TPointSignal =
    std::variant<std::monostate, TPinChannel*, TnxCacheFileProcessor*, TyddRoot*, TyvdSignal*, TcsData*, TmdfCN*>;

enum : int32_t { pskNone = 0, pskMdf = 1, pskRecording = 2, pskPin = 8, pskCacheFile = 16 };

// The sample stream behind one item.
class TPointSampleSource {
 public:
  virtual ~TPointSampleSource() = default;
  virtual uint32_t TotalCount() const = 0;
  // One sample; raw items also get RawSize bytes into raw. False at the end.
  virtual bool ReadSample(double& time, double& value, uint8_t* raw) = 0;
  // Up to count samples of an item without raw bytes, fewer only at the end.
  // Sources read in blocks hand over several at once; the others one.
  virtual size_t ReadSamples(double* times, double* values, size_t count) {
    return count > 0 && ReadSample(times[0], values[0], nullptr) ? 1 : 0;
  }
  // Part of the source read, 0 to 1; items without a measure keep 0.
  virtual double Progress() const { return 0; }
  // True when the source holds no sample to read.
  virtual bool IsEmpty() const { return TotalCount() == 0; }
  // The time of the source's last sample as the source itself states it;
  // infinity when it states none. Samples come in time order, so a sample
  // later than this one is damaged.
  virtual double LastTime() const { return std::numeric_limits<double>::infinity(); }
  // The source as a warning names it.
  virtual std::string Name() const { return {}; }
  // A read of the source failed (and was reported): the samples it gave end
  // before its own end.
  virtual bool ReadFailed() const { return false; }
};

class TPointItem {
 public:
  TPointItem(TnxPointReader* reader, int32_t recordingIndex, TPointSignal signal);
  ~TPointItem();
  TPointItem(const TPointItem&) = delete;
  TPointItem& operator=(const TPointItem&) = delete;

  TnxPointReader* Reader;
  TPointSignal Signal;
  std::unique_ptr<TPointSampleSource> SourceReader;
  int32_t SourceKind = pskNone;

  double PrevTime, PrevValue, CurTime, CurValue, NextTime, NextValue;
  double LastTime, LastValue;
  std::vector<uint8_t> PrevRaw, CurRaw, NextRaw, AnswerRaw, WorkRaw;
  uint8_t RawSize = 8;
  uint32_t TotalCount = 0;
  int32_t ReadCount = 0;
  bool SourceAtEnd = true;
  bool Empty = true;
  bool TwoColumn = false;
  bool RawValues = false;
  bool RawAsText = false;
  // Whole numbers beside the doubles (TWholeValue): the samples' exact bits
  // travel in the raw buffers, and the item is read sample by sample.
  bool Whole = false;
  bool WholeSigned = false;
  TWholeValue LastWhole{};
  double Progress = 0;
  bool HasValue = false;
  bool Exhausted = true;
  // The source ended at a failed read, not at its end.
  bool SourceFailed = false;
  // No sample may lie later (the source's LastTime).
  double TimeLimit = std::numeric_limits<double>::infinity();
  // Samples taken from the source but not yet in the window (items without
  // raw bytes), from BatchUsed to BatchFilled. A batch starts with the two
  // samples of the window it was fetched for (kBatchLead), so the current
  // and next samples lie just before BatchUsed and a run of rows reads all
  // of its samples in one array. The counts lie beside the window that every
  // step reads, the samples after every other member.
  static constexpr size_t kBatch = 256;
  static constexpr size_t kBatchLead = 2;
  size_t BatchUsed = 0;
  size_t BatchFilled = 0;

  // Bytes of the value a row's list points to for this item.
  size_t ValueSize() const { return RawValues ? RawSize : Whole ? sizeof(TWholeValue) : sizeof(double); }

  // The MDF channel behind the item when its numbers are read whole (no
  // range, no raw bytes) through the walk its channel group shares; null
  // for every other item.
  TmdfCN* WholeMdfChannel() const;

  // Reads the first two samples into the window, once; the item does so when
  // it is made unless its reader defers it (TnxPointReader::DeferFirstReads).
  void ReadFirst();
  // Advances the window by one sample; False when none was read.
  bool ReadNext();
  // The item's value at a row time; value is set when HasValue.
  inline bool ValueAt(const void*& value, double t);
  // "," and the value's text (two fields for a two-column item), or the empty fields.
  void TextAt(std::string& field, double t);

 private:
  enum class TRoutine { Plain, TwoColumnHeld, TwoColumnExact, RawHeld, RawExact, Whole };
  TRoutine routine_ = TRoutine::Plain;
  // The source's Progress() when it was last asked, and whether it has been
  // read since.
  double sourceProgress_ = 0;
  bool progressStale_ = true;
  bool firstRead_ = false;
  void Describe(TPointSignal signal, int32_t recordingIndex);
  void ResizeRaw();
  // A row on the current sample's own time takes that sample.
  inline bool TakeCurrent(const void*& value, double t);
  bool ValueAtRoutine(const void*& value, double t);
  bool ValueAtPlain(const void*& value, double t);
  bool ValueAtHeldOrExact(const void*& value, double t, bool held);
  bool ValueAtWhole(const void*& value, double t);
  void ComputeProgress();
  void RefreshProgress();
  bool ReadNextFromSource();
  bool ReadRawSample(double& time, double& value);
  bool TakeSample(double& time, double& value);
  bool Same(double t, double sampleTime) const;
  bool After(double t, double sampleTime) const;
  void WarnDamagedTime(double time) const;
  friend class TnxSampleBlocks;
  void AppendValueText(std::string& line, const void* value) const;
  friend class TnxPointReader;

 public:
  double BatchTimes[kBatchLead + kBatch];
  double BatchValues[kBatchLead + kBatch];
};

class TnxPointReader {
 public:
  TnxPointReader();
  ~TnxPointReader();
  TnxPointReader(const TnxPointReader&) = delete;
  TnxPointReader& operator=(const TnxPointReader&) = delete;

  std::vector<std::unique_ptr<TPointItem>> Items;
  uint8_t TimeCompare = 1;
  double StartDateTime;
  bool SkipTwoColumnTimes = true;
  TnxResampleSettings Settings;
  TnxChannelsSettings Channels;
  // Rows at fixed rates end, with a warning, when this many were made.
  uint64_t MaxRateRows = kMaxRateRows;
  // Items added meanwhile over MDF channels of whole numbers from 50 bits on
  // (physical values as raw), which a double cannot hold with every digit,
  // give their samples' whole numbers too (TWholeValue), for texts of them.
  bool WholeNumbers = false;
  // Items added meanwhile read no samples until ReadFirstSamples: a caller
  // that may take the data another way learns the items' sources first.
  bool DeferFirstReads = false;

  int32_t AddItem(TPointSignal signal, int32_t recordingIndex = 0);
  bool Delete(int32_t index);
  void Clear();
  int32_t GetCount() const { return int32_t(Items.size()); }
  TPointItem* GetItem(int32_t index) const;

  void SetTimeCompare(uint8_t mode);
  static bool SameTimeExact(double a, double b);
  static bool SameTimeMs(double a, double b);
  bool SameTime(double a, double b) const { return sameTime_(a, b); }
  double GetNextTime() const;
  // An item's source ended at a failed read (reported by the source): the
  // rows walked are not all of the data.
  bool ReadFailed() const;

  // The first samples of every item that has not read them yet; Start
  // expects them.
  void ReadFirstSamples();
  void Start();
  // True when the reading is finished; that row can still hold values.
  bool NextRow(TValueList& values, double& progress);
  bool NextRowText(std::string& line, double& progress);

  // The next rows, when every item's next samples already fetched lie at
  // the same times (channels of one source, merged): row k is RunTimes()[k]
  // with each item's own sample RunValues(item)[k], a value that is no
  // finite number standing for an empty cell, exactly as NextRow would give
  // them. 0 when the next row is not such a row: NextRow makes it. A run
  // never holds the walk's last row; progress is that of its last row.
  // The arrays stay as they are up to the next NextRun or NextRow.
  size_t NextRun(double& progress);
  const double* RunTimes() const { return runTimes_; }
  const double* RunValues(size_t item) const { return runValues_[item]; }

 private:
  bool (*sameTime_)(double, double) = &SameTimeMs;
  TValueList rowValues_;
  // A run's samples, where the items' batches hold them.
  const double* runTimes_ = nullptr;
  std::vector<const double*> runValues_;
  uint64_t rateRows_ = 0;
  bool RateRowsExhausted(double rowTime);
};

// The samples of one signal from its first to its last, a block at a time,
// exactly as a point item over it takes them one by one: the first time that
// is no finite number or lies after the source's own last time ends them
// (warned of as the item does, when asked). Items of raw bytes or texts give
// values that are no numbers. For a walk over one signal that needs no rows,
// without the calls per sample of a merge.
class TnxSampleBlocks {
 public:
  // At most `limit` samples are read (negative: all of them).
  explicit TnxSampleBlocks(TPointSignal signal, bool warnDamaged = true, int64_t limit = -1);
  TnxSampleBlocks(const TnxSampleBlocks&) = delete;
  TnxSampleBlocks& operator=(const TnxSampleBlocks&) = delete;

  // True when the signal holds no sample (or has no source).
  bool Empty() const { return !item_ || !item_->SourceReader || item_->Empty; }
  // Up to `count` next samples; 0 at the end.
  size_t Read(double* times, double* values, size_t count);
  // The samples ended at a failed read (reported), not at the signal's end.
  bool ReadFailed() const { return reader_.ReadFailed(); }
  // Every remaining sample, `block(times, values, n)` for each block read.
  template <class Block>
  void ForEach(Block&& block) {
    for (size_t n; (n = Read(times_.data(), values_.data(), times_.size())) > 0;)
      block(static_cast<const double*>(times_.data()), static_cast<const double*>(values_.data()), n);
  }

 private:
  static constexpr size_t kBlock = 4096;
  TnxPointReader reader_;
  TPointItem* item_ = nullptr;
  bool warn_;
  bool atEnd_ = false;
  uint64_t left_;
  std::vector<double> times_, values_;
};

inline bool TPointItem::ReadNext() {
  // Most steps take a sample already fetched in the batch: shift the window
  // here, without the calls of the general path.
  if (BatchUsed < BatchFilled && !SourceAtEnd) {
    const double time = BatchTimes[BatchUsed];
    if (std::isfinite(time) && time <= TimeLimit) {
      PrevTime = CurTime;
      PrevValue = CurValue;
      CurTime = NextTime;
      CurValue = NextValue;
      NextTime = time;
      NextValue = BatchValues[BatchUsed++];
      ++ReadCount;
      return true;
    }
  }
  return ReadNextFromSource();
}

// A source's part read changes only when it is read: asked again only then.
inline void TPointItem::ComputeProgress() {
  if (progressStale_)
    RefreshProgress();
  else
    Progress = sourceProgress_;
}

// Nearly every value of a merge is an item's own sample at the row's time:
// taken here, without the calls and tests of the general routines.
inline bool TPointItem::ValueAt(const void*& value, double t) {
  value = nullptr;
  if (routine_ == TRoutine::Plain && t == CurTime) return TakeCurrent(value, t);
  return ValueAtRoutine(value, t);
}

inline bool TPointItem::TakeCurrent(const void*& value, double t) {
  ReadNext();
  const double v = PrevValue;
  Exhausted = std::isnan(CurTime);
  ComputeProgress();
  HasValue = std::isfinite(v);
  if (HasValue) {
    LastTime = t;
    LastValue = v;
    value = &LastValue;
  }
  return !Exhausted || HasValue;
}

// A row time later than a sample that the reader's compare still counts as
// the sample's own time (a rounding error of the summed row steps) is not after it.
// Times a millisecond or more apart are never the same under either compare:
// most samples a row passes are told without it.
inline bool TPointItem::Same(double t, double sampleTime) const {
  // Equal times are the same under either compare; a merge row lies on a sample's own time.
  if (t == sampleTime) return true;
  const double apart = t - sampleTime;
  if (apart >= 0.0011 || apart <= -0.0011) return false;
  return Reader->SameTime(t, sampleTime);
}

inline bool TPointItem::After(double t, double sampleTime) const { return t > sampleTime && !Same(t, sampleTime); }

// How a reader's rows are written as text, taken from its items when made
// (after every item is added). It reads no item afterwards, so other threads
// can make the text of rows already walked, from copies of their values,
// while the walk goes on and changes the items.
class TRowTextFormat {
 public:
  explicit TRowTextFormat(const TnxPointReader& reader);
  // NextRowText's text of a row with these values, appended to line.
  void Append(std::string& line, double rowTime, const TValueList& values) const;
  // True when every field is one number and the time is in seconds: such
  // rows can be written by AppendTime and FloatToChars alone.
  bool NumbersOnly() const { return numbersOnly_; }
  // The row time's text, appended to line.
  void AppendTime(std::string& line, double rowTime) const;

 private:
  struct TField {
    bool raw;
    bool twoColumn;
    bool rawAsText;
    uint8_t rawSize;
    bool whole;
    bool wholeSigned;
  };
  std::vector<TField> fields_;
  double startDateTime_;
  bool numbersOnly_ = true;
};
