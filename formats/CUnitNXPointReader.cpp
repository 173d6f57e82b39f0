#include "formats/CUnitNXPointReader.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "formats/MdfBlocks.h"
#include "formats/MdfGroupWalk.h"
#include "formats/MdfSignalSet.h"
#include "formats/TPinReader.h"
#include "formats/TyddSignalSet.h"
#include "foundation/CUnitNXFileManipulator.h"
#include "foundation/CUnitNXUtils.h"
#include "platform/DateTime.h"
#include "platform/FileLimits.h"
#include "platform/FixedFormats.h"
#include "recording/TyvdMessagesReader.h"
#include "recording/TyvdRoot.h"
#include "recording/TyvdSignal.h"
#include "recording/YvdHelpers.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Straight line through (t0, v0) and (t1, v1) at t.
double Linear(double t0, double v0, double t1, double v1, double t) { return v0 + (v1 - v0) * (t - t0) / (t1 - t0); }

// A packed GPS position has no value when its bits read as a Double have
// every exponent bit set (the pattern of NaN and infinity).
bool PackedHasValue(double packed) {
  uint64_t bits;
  std::memcpy(&bits, &packed, 8);
  return (bits & 0x7FF0000000000000ull) != 0x7FF0000000000000ull;
}

class TPinSampleSource : public TPointSampleSource {
 public:
  TPinSampleSource(TPinChannel& channel, bool raw, uint8_t rawSize) : channel_(channel), raw_(raw), rawSize_(rawSize) {
    channel_.OpenDataFile();
  }
  uint32_t TotalCount() const override { return channel_.SampleCount; }
  bool ReadSample(double& time, double& value, uint8_t* raw) override {
    if (!raw_) return channel_.ReadNextSample(time, value);
    const uint8_t* bytes = nullptr;
    if (!channel_.ReadNextRaw(time, bytes)) return false;
    value = kNaN;
    if (bytes && raw) std::memcpy(raw, bytes, std::min<size_t>(rawSize_, channel_.RawSize));
    return true;
  }
  // Numbers a block of records at a time.
  size_t ReadSamples(double* times, double* values, size_t count) override {
    if (raw_) return TPointSampleSource::ReadSamples(times, values, count);
    const int32_t n = channel_.ReadNextSamples(times, values, int32_t(std::min<size_t>(count, INT32_MAX)));
    return n > 0 ? size_t(n) : 0;
  }
  // The channel reports its failed read itself.
  bool ReadFailed() const override { return channel_.ReadFailed(); }

 private:
  TPinChannel& channel_;
  bool raw_;
  uint8_t rawSize_;
};

// Point cache files: a time and then a Double, or ValueSize raw bytes, per record.
class TCacheSampleSource : public TPointSampleSource {
 public:
  explicit TCacheSampleSource(TnxCacheFileProcessor& file) : file_(file) {
    file_.Rewind();
    const int64_t count = file_.GetRecordCount();
    total_ = count > 0 ? uint32_t(std::min<int64_t>(count, UINT32_MAX)) : 0;
    // The last record's time, read once beside the walk.
    const int64_t recordSize = int64_t(file_.RawValues ? file_.ValueSize : 8) + 8;
    TPosixFile last;
    double time = kNaN;
    if (count > 0 && last.Open(file_.FileName(), TPosixFile::fmOpenRead) &&
        last.ReadAt(&time, 8, (count - 1) * recordSize) == 8 && std::isfinite(time))
      lastTime_ = time;
  }
  uint32_t TotalCount() const override { return total_; }
  bool ReadSample(double& time, double& value, uint8_t* raw) override {
    if (file_.RawValues) {
      if (file_.Read(&time, 8) != 8) return Ended();
      value = kNaN;
      return file_.Read(raw, file_.ValueSize) == file_.ValueSize || Ended();
    }
    double record[2];
    if (file_.Read(record, 16) != 16) return Ended();
    time = record[0];
    value = record[1];
    return true;
  }
  // Records of a time and a Double, as many as fit, taken where the file's
  // buffer holds them; a record cut by the buffer's end is read whole.
  size_t ReadSamples(double* times, double* values, size_t count) override {
    if (file_.RawValues) return TPointSampleSource::ReadSamples(times, values, count);
    const uint8_t* bytes = nullptr;
    const size_t held = size_t(std::max(0, file_.Buffered(bytes))) / 16;
    if (held == 0) {
      double record[2];
      if (count == 0) return 0;
      if (file_.Read(record, 16) != 16) return Ended();
      times[0] = record[0];
      values[0] = record[1];
      return 1;
    }
    const size_t n = std::min(count, held);
    for (size_t i = 0; i < n; ++i) {
      std::memcpy(times + i, bytes + 16 * i, 8);
      std::memcpy(values + i, bytes + 16 * i + 8, 8);
    }
    file_.Skip(int32_t(16 * n));
    return n;
  }
  double Progress() const override {
    const int64_t size = file_.FileSize();
    if (size <= 0) return 1;
    return std::min(1.0, double(file_.FilePosition()) / double(size));
  }
  double LastTime() const override { return lastTime_; }
  std::string Name() const override { return file_.FileName(); }
  bool ReadFailed() const override { return file_.ReadFailed(); }

 private:
  // No more records: reports a failed read, once.
  bool Ended() {
    if (file_.ReadFailed() && !reported_) {
      reported_ = true;
      nxUtils.ShowError(ReadFailureMessage(file_.FileName()));
    }
    return false;
  }

  bool reported_ = false;
  TnxCacheFileProcessor& file_;
  uint32_t total_ = 0;
  double lastTime_ = std::numeric_limits<double>::infinity();
};

// The records an MDF channel's group walks and its last time: without a time
// channel the records have no times to walk by; the group's duration is its
// last record's time, none when that record could not be read (0) or its
// time is no number.
void GroupSpan(const TmdfCG* group, uint32_t& total, double& lastTime) {
  if (group && group->timeChannel) total = group->recordCount;
  if (total > 0 && group->duration > 0 && std::isfinite(group->duration)) lastTime = group->duration;
}

// MDF raw and text channels: the channel's own signal set reads its group a block of
// BufferSize records at a time (records, not times), so the walk is one
// sequential pass whatever the file's length.
class TMdfSampleSource : public TPointSampleSource {
 public:
  // `whole`: numbers, each also as its whole number's 8 bytes into `raw`.
  TMdfSampleSource(TmdfCN& channel, bool raw, uint8_t rawSize, bool whole = false)
      : channel_(channel), raw_(raw), whole_(whole), rawSize_(rawSize), set_(channel.reader->CreateSignalSet()) {
    set_->Add(&channel_);
    // The walk needs the samples in the buffers, whatever read method the
    // reader hands its sets; events go to the reader's own listeners only.
    set_->ReadMethod = mdfrmBuffers;
    set_->OnReadData = nullptr;
    if (set_->BufferSize <= 1) set_->SetBufferSize(std::max<uint32_t>(2, channel_.reader->PointBuffer));
    GroupSpan(channel_.Group(), total_, lastTime_);
    block_ = std::max<uint32_t>(1, set_->BufferSize);
    if (total_ > 0) ReadBlock();
  }
  uint32_t TotalCount() const override { return total_; }
  bool ReadSample(double& time, double& value, uint8_t* raw) override {
    if (used_ >= filled_) {
      if (uint64_t(blockIndex_ + 1) * block_ >= total_ || filled_ == 0) return false;
      ++blockIndex_;
      ReadBlock();
      if (filled_ == 0) return false;
    }
    const int32_t i = used_++;
    time = times_->Value(i);
    if (raw_) {
      value = kNaN;
      if (!raw) return true;
      std::memset(raw, 0, rawSize_);
      if (values_->HasRawTexts()) {
        const std::string& bytes = values_->GetRawString(i);
        std::memcpy(raw, bytes.data(), std::min<size_t>(rawSize_, bytes.size()));
      }
    } else {
      value = NumberAt(i);
      if (whole_ && raw) {
        // The buffer keeps the number in a long double, which holds every
        // 64-bit whole number.
        const long double number = values_->physNumbers.empty() ? values_->GetRawValue(i) : values_->GetPhysValue(i);
        const uint64_t bits = number < 0 ? uint64_t(int64_t(number)) : uint64_t(number);
        std::memcpy(raw, &bits, 8);
      }
    }
    return true;
  }
  // The rest of the loaded block, or the next block.
  size_t ReadSamples(double* times, double* values, size_t count) override {
    if (raw_) return TPointSampleSource::ReadSamples(times, values, count);
    if (used_ >= filled_) {
      if (uint64_t(blockIndex_ + 1) * block_ >= total_ || filled_ == 0) return 0;
      ++blockIndex_;
      ReadBlock();
      if (filled_ == 0) return 0;
    }
    const size_t n = std::min(count, size_t(filled_ - used_));
    for (size_t k = 0; k < n; ++k) {
      times[k] = times_->Value(used_);
      values[k] = NumberAt(used_++);
    }
    return n;
  }
  double Progress() const override {
    if (total_ == 0) return 1;
    return std::min(1.0, (double(blockIndex_) * block_ + used_) / double(total_));
  }
  double LastTime() const override { return lastTime_; }
  std::string Name() const override { return channel_.name; }

 private:
  double NumberAt(int32_t i) const {
    // A conversion to text: the number behind it.
    if (values_->physicalKind == mdfPhysText) return values_->HasRawNumbers() ? double(values_->GetRawValue(i)) : kNaN;
    return values_->Value(i);
  }
  void ReadBlock() {
    set_->ReadData(-1, double(blockIndex_) * block_, block_);
    values_ = set_->FindValues(&channel_);
    times_ = set_->FindValues(channel_.Group()->timeChannel);
    filled_ = values_ && times_ ? std::min(values_->count, times_->count) : 0;
    used_ = 0;
  }

  TmdfCN& channel_;
  bool raw_;
  bool whole_;
  uint8_t rawSize_;
  std::unique_ptr<TmdfSignalSet> set_;
  uint32_t total_ = 0;
  uint32_t block_ = 1;
  int32_t blockIndex_ = 0;
  const TmdfBufferValues* values_ = nullptr;
  const TmdfBufferValues* times_ = nullptr;
  int32_t filled_ = 0;
  int32_t used_ = 0;
  double lastTime_ = std::numeric_limits<double>::infinity();
};

// MDF number channels: the walk over the group's records that every item on
// a channel of the same group shares, so a group's records are read and
// decoded once for all of its merged channels, a block at a time, straight
// into doubles.
class TMdfWalkSampleSource : public TPointSampleSource {
 public:
  TMdfWalkSampleSource(TmdfCN& channel, std::shared_ptr<TmdfGroupWalk> walk)
      : channel_(channel), walk_(std::move(walk)), slot_(walk_->Join(&channel_)) {
    GroupSpan(channel_.Group(), total_, lastTime_);
  }
  ~TMdfWalkSampleSource() override { walk_->Leave(slot_); }
  TMdfWalkSampleSource(const TMdfWalkSampleSource&) = delete;
  TMdfWalkSampleSource& operator=(const TMdfWalkSampleSource&) = delete;

  uint32_t TotalCount() const override { return total_; }
  bool ReadSample(double& time, double& value, uint8_t* /*raw*/) override {
    if (!Fill()) return false;
    time = times_[used_];
    value = values_[used_++];
    return true;
  }
  // The rest of the block at hand, or the next block.
  size_t ReadSamples(double* times, double* values, size_t count) override {
    if (!Fill()) return 0;
    const size_t n = std::min(count, filled_ - used_);
    std::copy_n(times_.begin() + std::ptrdiff_t(used_), n, times);
    std::copy_n(values_.begin() + std::ptrdiff_t(used_), n, values);
    used_ += n;
    return n;
  }
  double Progress() const override {
    if (total_ == 0) return 1;
    if (!started_) return 0;
    return std::min(1.0, (double(block_) * walk_->BlockRecords() + double(used_)) / double(total_));
  }
  double LastTime() const override { return lastTime_; }
  std::string Name() const override { return channel_.name; }
  TmdfCN& Channel() const { return channel_; }

 private:
  // True when a sample is at hand, taking the next block when needed.
  bool Fill() {
    if (used_ < filled_) return true;
    if (atEnd_) return false;
    const uint32_t next = started_ ? block_ + 1 : 0;
    if (uint64_t(next) * walk_->BlockRecords() >= total_) {
      atEnd_ = true;
      return false;
    }
    started_ = true;
    block_ = next;
    used_ = 0;
    filled_ = walk_->Take(slot_, block_, times_, values_);
    atEnd_ = filled_ == 0;
    return !atEnd_;
  }

  TmdfCN& channel_;
  std::shared_ptr<TmdfGroupWalk> walk_;
  size_t slot_;
  uint32_t total_ = 0;
  double lastTime_ = std::numeric_limits<double>::infinity();
  std::vector<double> times_, values_;
  uint32_t block_ = 0;
  bool started_ = false;
  bool atEnd_ = false;
  size_t filled_ = 0;
  size_t used_ = 0;
};

// An export range over a source that knows none: samples before Start are
// passed over and the first after End ends the source. The samples kept keep
// their own times, as a recording's extraction gives them, so that items of
// both kinds in one export share the rows of their times.
class TRangeSampleSource : public TPointSampleSource {
 public:
  TRangeSampleSource(std::unique_ptr<TPointSampleSource> inner, double start, double end)
      : inner_(std::move(inner)), start_(start), end_(end) {}
  uint32_t TotalCount() const override { return inner_->TotalCount(); }
  bool ReadSample(double& time, double& value, uint8_t* raw) override {
    while (!atEnd_ && inner_->ReadSample(time, value, raw)) {
      if (time < start_) continue;
      if (time > end_) break;
      return true;
    }
    atEnd_ = true;
    return false;
  }
  size_t ReadSamples(double* times, double* values, size_t count) override {
    size_t kept = 0;
    while (kept == 0 && !atEnd_) {
      const size_t n = inner_->ReadSamples(times, values, count);
      if (n == 0) atEnd_ = true;
      for (size_t i = 0; i < n; ++i) {
        if (times[i] < start_) continue;
        if (times[i] > end_) {
          atEnd_ = true;
          break;
        }
        times[kept] = times[i];
        values[kept++] = values[i];
      }
    }
    return kept;
  }
  double Progress() const override { return inner_->Progress(); }
  bool IsEmpty() const override { return inner_->IsEmpty(); }
  double LastTime() const override { return std::min(inner_->LastTime(), end_); }
  std::string Name() const override { return inner_->Name(); }
  bool ReadFailed() const override { return inner_->ReadFailed(); }

 private:
  std::unique_ptr<TPointSampleSource> inner_;
  double start_, end_;
  bool atEnd_ = false;
};

// The source of an MDF channel: numbers through the group's shared walk;
// raw bytes, the numbers behind texts and whole numbers with their bits
// through a signal set of its own.
std::unique_ptr<TPointSampleSource> MakeMdfSource(TmdfCN& channel, bool raw, uint8_t rawSize, bool whole) {
  if (!raw && !whole && channel.physicalKind != mdfPhysText && channel.Group() && channel.Group()->timeChannel)
    if (auto walk = TmdfGroupWalk::Of(channel)) return std::make_unique<TMdfWalkSampleSource>(channel, std::move(walk));
  return std::make_unique<TMdfSampleSource>(channel, raw, rawSize, whole);
}

// Recording signals: the messages of one tab, read through the signal's own
// messages reader a data block at a time.
class TRecordingSampleSource : public TPointSampleSource {
 public:
  TRecordingSampleSource(TyvdSignal& signal, int32_t tab) : signal_(signal), reader_(signal.AddMessagesReader(tab)) {
    TyvdRoot* root = signal_.root;
    if (signal_.IsGpsPosition()) {
      if (root && tab >= 0 && size_t(tab) < root->tabs.size() && root->tabs[size_t(tab)].gpsPointCount > 0)
        total_ = uint32_t(std::min<int64_t>(root->tabs[size_t(tab)].gpsPointCount, UINT32_MAX));
    } else if (tab >= 0 && size_t(tab) < signal_.statistics.size()) {
      total_ = signal_.statistics[size_t(tab)].samples;
    }
    // Raw-data and text items have no number to give.
    atEnd_ = !reader_ || !signal_.numeric || !reader_->First();
  }
  ~TRecordingSampleSource() override {
    if (reader_) signal_.RemoveMessagesReader(reader_);
  }
  uint32_t TotalCount() const override { return total_; }
  bool IsEmpty() const override { return atEnd_; }
  bool ReadSample(double& time, double& value, uint8_t* /*raw*/) override {
    if (atEnd_) return false;
    const uint8_t* message = nullptr;
    double t = 0;
    while (reader_->Next(message, t)) {
      // A message that completes no value (a frame of several, a selector
      // that is clear) or does not decode gives no sample; the ones after it still do.
      if (!signal_.ReadMessage(message) || !signal_.GetRawValue(raw_)) continue;
      double v = kNaN;
      const bool decoded = signal_.hasPhysicalValue ? signal_.GetValue(raw_, v) : signal_.GetRawNumber(raw_, v);
      if (!decoded) continue;
      time = t;
      value = v;
      ++read_;
      return true;
    }
    atEnd_ = true;
    return false;
  }
  double Progress() const override {
    if (atEnd_ || total_ == 0) return 1;
    return std::min(1.0, double(read_) / double(total_));
  }

 private:
  TyvdSignal& signal_;
  TyvdMessagesReader* reader_;
  TByteDynArray raw_;
  uint32_t total_ = 0;
  uint32_t read_ = 0;
  bool atEnd_ = true;
};

// PIN data kinds whose values are raw bytes rather than numbers.
constexpr uint8_t kPinByteArray = 1;
constexpr uint8_t kPinString = 2;

bool IsRecordingText(const TyvdSignal* signal) { return signal && signal->valueType == 2; }

// MDF strings and byte arrays are read as raw bytes.
bool IsMdfRaw(const TmdfCN& channel) { return channel.dataType == mdfString || channel.dataType == mdfByteArray; }

// MDF channels whose values are whole numbers that a double may not hold
// with every digit: 50 bits and more give numbers of 16 digits.
bool IsMdfWide(const TmdfCN& channel) { return channel.bitCount >= 50 && channel.PhysicalIsRawWhole(); }

bool IsMdfSigned(const TmdfCN& channel) {
  return channel.dataType == mdfSigned || channel.dataType == mdfSignedBE || channel.dataType == mdfSignedLE;
}

}  // namespace

// ---------------------------------------------------------------------------

TPointItem::TPointItem(TnxPointReader* reader, int32_t recordingIndex, TPointSignal signal)
    : Reader(reader),
      Signal(signal),
      PrevTime(kNaN),
      PrevValue(kNaN),
      CurTime(kNaN),
      CurValue(kNaN),
      NextTime(kNaN),
      NextValue(kNaN),
      LastTime(kNaN),
      LastValue(kNaN) {
  Describe(signal, recordingIndex);
  const bool changeRate = reader->Settings.ChangeRate;
  if (RawValues)
    routine_ = changeRate ? TRoutine::RawHeld : TRoutine::RawExact;
  else if (Whole)
    routine_ = TRoutine::Whole;
  else if (TwoColumn)
    routine_ = changeRate ? TRoutine::TwoColumnHeld : TRoutine::TwoColumnExact;
  ResizeRaw();
  if (SourceReader) {
    TotalCount = SourceReader->TotalCount();
    TimeLimit = SourceReader->LastTime();
    Empty = SourceReader->IsEmpty();
    SourceAtEnd = Empty;
  }
  ReadCount = 1;
  if (!reader || !reader->DeferFirstReads) ReadFirst();
}

void TPointItem::ReadFirst() {
  if (firstRead_) return;
  firstRead_ = true;
  if (SourceReader && !Empty) {
    ReadNext();
    ReadNext();
  }
  ReadCount = 1;
}

TPointItem::~TPointItem() = default;

void TPointItem::Describe(TPointSignal signal, int32_t recordingIndex) {
  RawSize = 8;
  // A root stands for its cache when it has one, else for its source item.
  const TyddSourceItem* origin = nullptr;
  if (auto* root = std::get_if<TyddRoot*>(&signal)) {
    if (!*root) return;
    origin = &(*root)->SourceItem;
    if ((*root)->Cache)
      signal = (*root)->Cache.get();
    else
      signal = std::visit(
          [](auto item) -> TPointSignal {
            if constexpr (std::is_pointer_v<decltype(item)>)
              return item;
            else
              return std::monostate{};
          },
          (*root)->SourceItem);
  }
  if (auto* pin = std::get_if<TPinChannel*>(&signal); pin && *pin) {
    TPinChannel& channel = **pin;
    SourceKind = pskPin;
    RawValues = channel.DataKind == kPinByteArray || channel.DataKind == kPinString;
    if (RawValues) {
      RawSize = channel.RawSize;
      RawAsText = channel.DataKind == kPinString;
    }
    SourceReader = std::make_unique<TPinSampleSource>(channel, RawValues, RawSize);
  } else if (auto* mdf = std::get_if<TmdfCN*>(&signal); mdf && *mdf) {
    TmdfCN& channel = **mdf;
    if (!channel.reader) return;
    SourceKind = pskMdf;
    TwoColumn = channel.shortName == "Sorva GPS";
    RawValues = IsMdfRaw(channel);
    if (RawValues) {
      RawSize = uint8_t(std::min<uint16_t>(channel.byteCount, 255));
      RawAsText = channel.dataType == mdfString;
    }
    Whole = Reader && Reader->WholeNumbers && !RawValues && !TwoColumn && IsMdfWide(channel);
    WholeSigned = Whole && IsMdfSigned(channel);
    SourceReader = MakeMdfSource(channel, RawValues, RawSize, Whole);
  } else if (auto* recording = std::get_if<TyvdSignal*>(&signal); recording && *recording) {
    SourceKind = pskRecording;
    TwoColumn = (*recording)->IsGpsPosition();
    SourceReader = std::make_unique<TRecordingSampleSource>(**recording, recordingIndex);
  } else if (auto* cache = std::get_if<TnxCacheFileProcessor*>(&signal); cache && *cache) {
    TnxCacheFileProcessor& file = **cache;
    if (file.Mode() != cfpReading) return;
    SourceKind = pskCacheFile;
    TwoColumn = file.GpsPosition;
    RawValues = file.RawValues;
    RawSize = file.ValueSize;
    if (origin) {
      if (auto* originSignal = std::get_if<TyvdSignal*>(origin)) RawAsText = IsRecordingText(*originSignal);
      if (auto* channel = std::get_if<TmdfCN*>(origin)) RawAsText = *channel && (*channel)->dataType == mdfString;
    }
    SourceReader = std::make_unique<TCacheSampleSource>(file);
  }
  // Calculated signals and anything else: no source.
  // Sources are cut to the export range here (calculated caches cover the
  // recording's whole time). Rows at a fixed rate are kept inside the range
  // by the reader itself: there the sources are read whole (recording caches
  // hold the samples next to the range), so that a row at the range's edge
  // lies between the samples around it.
  if (!Reader) return;
  const double start = Reader->Settings.RangeStart, end = Reader->Settings.RangeEnd;
  if (SourceReader && std::isfinite(start) && std::isfinite(end) && !Reader->Settings.FixedRate)
    SourceReader = std::make_unique<TRangeSampleSource>(std::move(SourceReader), start, end);
}

TmdfCN* TPointItem::WholeMdfChannel() const {
  const auto* walk = dynamic_cast<const TMdfWalkSampleSource*>(SourceReader.get());
  return walk && !RawValues && !TwoColumn ? &walk->Channel() : nullptr;
}

void TPointItem::ResizeRaw() {
  for (auto* buffer : {&PrevRaw, &CurRaw, &NextRaw, &AnswerRaw, &WorkRaw}) buffer->assign(RawSize, 0);
}

bool TPointItem::ReadNextFromSource() {
  if (SourceAtEnd) {
    if (!std::isnan(CurTime)) {
      PrevTime = CurTime;
      PrevValue = CurValue;
      PrevRaw.swap(CurRaw);
      CurTime = CurValue = NextTime = NextValue = kNaN;
    }
    return false;
  }
  double time = kNaN, value = kNaN;
  bool got = RawValues || Whole ? SourceReader && ReadRawSample(time, value) : TakeSample(time, value);
  if (got && !(std::isfinite(time) && time <= TimeLimit)) {
    WarnDamagedTime(time);
    got = false;
  }
  PrevTime = CurTime;
  PrevValue = CurValue;
  CurTime = NextTime;
  CurValue = NextValue;
  // prev <- cur <- next <- work, reusing the buffers; only raw and whole items fill them.
  if (RawValues || Whole) {
    PrevRaw.swap(CurRaw);
    CurRaw.swap(NextRaw);
    NextRaw.swap(WorkRaw);
  }
  if (got) {
    NextTime = time;
    NextValue = value;
  } else {
    NextTime = NextValue = kNaN;
    SourceAtEnd = true;
    SourceFailed = SourceReader && SourceReader->ReadFailed();
  }
  ++ReadCount;
  return got;
}

bool TPointItem::ReadRawSample(double& time, double& value) {
  progressStale_ = true;
  return SourceReader->ReadSample(time, value, WorkRaw.data());
}

bool TPointItem::TakeSample(double& time, double& value) {
  if (BatchUsed == BatchFilled) {
    // The window's samples lead the batch: the sample taken here becomes
    // the next one, after the current one that is now next.
    BatchTimes[0] = CurTime;
    BatchValues[0] = CurValue;
    BatchTimes[1] = NextTime;
    BatchValues[1] = NextValue;
    BatchUsed = BatchFilled = kBatchLead;
    progressStale_ = true;
    if (SourceReader)
      BatchFilled += SourceReader->ReadSamples(BatchTimes + kBatchLead, BatchValues + kBatchLead, kBatch);
    if (BatchFilled == kBatchLead) return false;
  }
  time = BatchTimes[BatchUsed];
  value = BatchValues[BatchUsed];
  ++BatchUsed;
  return true;
}

// A damaged time ends the source: one that is no finite number can never be
// reached by a row, and one past the source's own last time would make rows
// (at a fixed rate) all the way to it, however far that is.
void TPointItem::WarnDamagedTime(double time) const {
  std::string text = "\"" + SourceReader->Name() + "\" ends at a damaged sample time: ";
  if (std::isnan(time))
    text += "a time that is not a number.";
  else if (!std::isfinite(time))
    text += "an infinite time.";
  else
    text += FloatToStr(time) + " s lies after the last time its source states (" + FloatToStr(TimeLimit) + " s).";
  nxUtils.ShowWarning(text);
}

void TPointItem::RefreshProgress() {
  if (!SourceReader) return;
  const double p = SourceReader->Progress();
  sourceProgress_ = std::isfinite(p) ? std::min(p, 1.0) : 1.0;
  progressStale_ = false;
  Progress = sourceProgress_;
}

bool TPointItem::ValueAtRoutine(const void*& value, double t) {
  switch (routine_) {
    case TRoutine::Plain:
      return ValueAtPlain(value, t);
    case TRoutine::TwoColumnHeld:
    case TRoutine::RawHeld:
      return ValueAtHeldOrExact(value, t, true);
    case TRoutine::Whole:
      return ValueAtWhole(value, t);
    default:
      return ValueAtHeldOrExact(value, t, false);
  }
}

bool TPointItem::ValueAtPlain(const void*& value, double t) {
  // A row on the current sample's own time (every row of a merge has an
  // item there) takes that sample, whatever the settings.
  if (t == CurTime) return TakeCurrent(value, t);
  const TnxResampleSettings& s = Reader->Settings;
  const bool extrapolateFirst = s.ChangeRate && s.AlignFirst && s.FixedRate;
  const bool extrapolateLast = s.ChangeRate && s.AlignLast && s.FixedRate;
  const bool hold = s.ConversionMethod == pcmHold;
  double v = kNaN;
  bool have = false;
  Exhausted = true;
  HasValue = false;

  while (!std::isnan(NextTime) && After(t, CurTime)) ReadNext();
  if (std::isnan(CurTime)) {
    // After the last sample.
    if (!std::isnan(PrevTime) && hold) {
      v = PrevValue;
      have = true;
    }
    Progress = 1;
  } else if (After(t, CurTime) && std::isnan(NextTime)) {
    if (extrapolateLast || TotalCount == 1) {
      if (!hold && !std::isnan(PrevTime) && PrevTime != CurTime)
        v = Linear(PrevTime, PrevValue, CurTime, CurValue, t);
      else
        v = CurValue;
      have = true;
      Exhausted = false;
    } else if (hold) {
      // The held value carries on past the last sample, as in every later row.
      v = CurValue;
      have = true;
    }
    Progress = 1;
    ReadNext();
  } else {
    while (!std::isnan(CurTime) && After(t, CurTime)) ReadNext();
    if (std::isnan(CurTime) || After(t, CurTime)) {
      Progress = 1;
    } else {
      if (Same(t, CurTime)) {
        ReadNext();
        v = PrevValue;
        have = true;
      } else if (std::isnan(PrevTime)) {
        if (extrapolateFirst) {
          if (hold || std::isnan(NextTime) || NextTime == CurTime)
            v = CurValue;
          else
            v = Linear(CurTime, CurValue, NextTime, NextValue, t);
          have = true;
        }
      } else if (s.ChangeRate) {
        if (!hold && PrevTime != CurTime)
          v = Linear(PrevTime, PrevValue, CurTime, CurValue, t);
        else
          v = PrevValue;
        have = true;
      }
      Exhausted = std::isnan(CurTime);
      ComputeProgress();
    }
  }
  if (have && std::isfinite(v)) {
    HasValue = true;
    LastTime = t;
    LastValue = v;
    value = &LastValue;
  }
  return !Exhausted || HasValue;
}

// The plain routine's value, with the whole number of the sample it is when
// it is a sample's own (the plain routine moves the window past a sample it
// gives at its time, so that one is the previous sample then).
bool TPointItem::ValueAtWhole(const void*& value, double t) {
  const bool more = ValueAtPlain(value, t);
  if (!HasValue) return more;
  const auto bits = [](double v) { return std::bit_cast<uint64_t>(v); };
  const std::vector<uint8_t>* own = bits(LastValue) == bits(PrevValue)  ? &PrevRaw
                                    : bits(LastValue) == bits(CurValue) ? &CurRaw
                                                                        : nullptr;
  LastWhole.value = LastValue;
  LastWhole.exact = own != nullptr;
  LastWhole.bits = 0;
  if (own) std::memcpy(&LastWhole.bits, own->data(), sizeof LastWhole.bits);
  value = &LastWhole;
  return more;
}

// Two-column and raw items are never interpolated: a sample's own value, held
// between samples (held) or given only at its own time (exact).
bool TPointItem::ValueAtHeldOrExact(const void*& value, double t, bool held) {
  const TnxResampleSettings& s = Reader->Settings;
  Exhausted = true;
  HasValue = false;
  enum { kNone, kPrev, kCur } chosen = kNone;

  while (!std::isnan(NextTime) && After(t, CurTime)) ReadNext();
  if (held) {
    if (!std::isnan(CurTime) && After(t, CurTime) && std::isnan(NextTime)) {
      // After the last sample: the last one, and the window moves past it.
      chosen = kCur;
      Progress = 1;
      // Copy before the shift moves the current sample away.
      AnswerRaw = CurRaw;
      const double packed = CurValue;
      ReadNext();
      if (RawValues) {
        HasValue = true;
        value = AnswerRaw.data();
      } else if (PackedHasValue(packed)) {
        HasValue = true;
        LastTime = t;
        LastValue = packed;
        value = &LastValue;
      }
      return HasValue;
    }
    while (!std::isnan(CurTime) && After(t, CurTime)) ReadNext();
    if (std::isnan(CurTime)) {
      if (!std::isnan(PrevTime)) chosen = kPrev;
      Progress = 1;
    } else if (After(t, CurTime)) {
      chosen = kCur;
      Progress = 1;
    } else {
      if (Same(t, CurTime)) {
        ReadNext();
        chosen = kPrev;
      } else if (!std::isnan(PrevTime)) {
        chosen = kPrev;
      } else if (TwoColumn && s.ChangeRate && s.AlignFirst && s.FixedRate) {
        chosen = kCur;
      }
      Exhausted = std::isnan(PrevTime) && std::isnan(CurTime);
      ComputeProgress();
    }
  } else {
    while (!std::isnan(CurTime) && After(t, CurTime)) ReadNext();
    if (std::isnan(CurTime) || After(t, CurTime)) {
      Progress = 1;
    } else {
      if (Same(t, CurTime)) {
        ReadNext();
        chosen = kPrev;
      }
      Exhausted = false;
      ComputeProgress();
    }
  }
  if (chosen == kNone) return !Exhausted;
  const double packed = chosen == kPrev ? PrevValue : CurValue;
  if (RawValues) {
    AnswerRaw = chosen == kPrev ? PrevRaw : CurRaw;
    HasValue = true;
    value = AnswerRaw.data();
  } else if (PackedHasValue(packed)) {
    HasValue = true;
    LastTime = t;
    LastValue = packed;
    value = &LastValue;
  }
  return !Exhausted;
}

namespace {

// One item's field of a row: "," and the value's text (two fields for a
// two-column item), or the empty fields.
void AppendFieldText(std::string& line, const void* value, bool rawValues, bool twoColumn, bool rawAsText,
                     uint8_t rawSize, bool whole, bool wholeSigned) {
  if (!value) {
    line += twoColumn && !rawValues ? ",," : ",";
    return;
  }
  line += ',';
  if (rawValues) {
    const auto* bytes = static_cast<const uint8_t*>(value);
    // Printable bytes may hold ",", which would split the row's columns.
    std::string text = TnxUtils::BytesToText(std::vector<uint8_t>(bytes, bytes + rawSize), rawAsText);
    std::replace(text.begin(), text.end(), ',', '_');
    line += text;
  } else if (twoColumn) {
    uint8_t raw[8];
    std::memcpy(raw, value, 8);
    double latitude = kNaN, longitude = kNaN;
    yvd::DecodeLatitude(raw, latitude);
    yvd::DecodeLongitude(raw, longitude);
    AppendFloatToStr(line, latitude);
    line += ',';
    AppendFloatToStr(line, longitude);
  } else if (whole) {
    // A sample's whole number with every digit; a value between two as any number.
    const auto& number = *static_cast<const TWholeValue*>(value);
    if (!number.exact)
      AppendFloatToStr(line, number.value);
    else if (wholeSigned)
      line += std::to_string(int64_t(number.bits));
    else
      line += std::to_string(number.bits);
  } else {
    AppendFloatToStr(line, *static_cast<const double*>(value));
  }
}

// A row's time: seconds, or a date and time counted from startDateTime.
void AppendRowTime(std::string& line, double rowTime, double startDateTime) {
  static const TFloatPicture seconds("0.000");
  if (std::isnan(startDateTime))
    seconds.AppendTo(line, rowTime);
  else
    line += FormatDateTime("dd/mm/yyyy hh:mm:ss.zzz", startDateTime + rowTime / 86400.0);
}

}  // namespace

void TPointItem::AppendValueText(std::string& line, const void* value) const {
  AppendFieldText(line, value, RawValues, TwoColumn, RawAsText, RawSize, Whole, WholeSigned);
}

void TPointItem::TextAt(std::string& field, double t) {
  const void* value = nullptr;
  ValueAt(value, t);
  AppendValueText(field, HasValue ? value : nullptr);
}

// ---------------------------------------------------------------------------

TnxPointReader::TnxPointReader() : StartDateTime(kNaN) {}

TnxPointReader::~TnxPointReader() { Clear(); }

int32_t TnxPointReader::AddItem(TPointSignal signal, int32_t recordingIndex) {
  Items.push_back(std::make_unique<TPointItem>(this, recordingIndex, signal));
  return int32_t(Items.size()) - 1;
}

// ---------------------------------------------------------------------------

TnxSampleBlocks::TnxSampleBlocks(TPointSignal signal, bool warnDamaged, int64_t limit)
    : warn_(warnDamaged), left_(limit < 0 ? UINT64_MAX : uint64_t(limit)), times_(kBlock), values_(kBlock) {
  // The item only names the source and its last time: its own window of
  // samples is never read.
  reader_.DeferFirstReads = true;
  item_ = reader_.GetItem(reader_.AddItem(signal));
  atEnd_ = Empty();
}

size_t TnxSampleBlocks::Read(double* times, double* values, size_t count) {
  count = size_t(std::min<uint64_t>(count, left_));
  if (atEnd_ || count == 0) return 0;
  TPointSampleSource& source = *item_->SourceReader;
  size_t n = 0;
  if (item_->RawValues) {
    // The raw bytes are not wanted, but the source writes them somewhere.
    for (; n < count && source.ReadSample(times[n], values[n], item_->WorkRaw.data()); ++n) values[n] = kNaN;
  } else {
    // A source hands over what it holds at hand: fill the block.
    for (size_t got; n < count && (got = source.ReadSamples(times + n, values + n, count - n)) > 0;) n += got;
  }
  // Whether any time is damaged, without a test per sample: t - t is 0 for
  // finite times only, and the latest time must not lie after the limit.
  // Then where.
  const double limit = item_->TimeLimit;
  double zero[4] = {0, 0, 0, 0}, latest[4] = {times[0], times[0], times[0], times[0]};
  size_t i = 0;
#if defined(__SSE2__)
  {
    __m128d z01 = _mm_setzero_pd(), z23 = z01, l01 = _mm_set1_pd(times[0]), l23 = l01;
    for (; i + 4 <= n; i += 4) {
      const __m128d t01 = _mm_loadu_pd(times + i), t23 = _mm_loadu_pd(times + i + 2);
      z01 = _mm_add_pd(z01, _mm_sub_pd(t01, t01));
      z23 = _mm_add_pd(z23, _mm_sub_pd(t23, t23));
      // maxpd(t, l) is l < t ? t : l.
      l01 = _mm_max_pd(t01, l01);
      l23 = _mm_max_pd(t23, l23);
    }
    _mm_storeu_pd(zero, z01);
    _mm_storeu_pd(zero + 2, z23);
    _mm_storeu_pd(latest, l01);
    _mm_storeu_pd(latest + 2, l23);
  }
#endif
  for (; i + 4 <= n; i += 4)
    for (size_t j = 0; j < 4; ++j) {
      zero[j] += times[i + j] - times[i + j];
      latest[j] = latest[j] < times[i + j] ? times[i + j] : latest[j];
    }
  for (; i < n; ++i) {
    zero[0] += times[i] - times[i];
    latest[0] = latest[0] < times[i] ? times[i] : latest[0];
  }
  bool sound = n == 0;
  if (n > 0) {
    sound = true;
    for (size_t j = 0; j < 4; ++j) sound = sound && zero[j] == 0 && latest[j] <= limit;
  }
  for (size_t k = 0; !sound && k < n; ++k)
    if (!(std::isfinite(times[k]) && times[k] <= limit)) {
      if (warn_) item_->WarnDamagedTime(times[k]);
      n = k;
      atEnd_ = true;
      break;
    }
  if (n < count) atEnd_ = true;
  left_ -= n;
  return n;
}

bool TnxPointReader::Delete(int32_t index) {
  if (index < 0 || index >= GetCount()) return false;
  Items.erase(Items.begin() + index);
  return true;
}

void TnxPointReader::Clear() {
  while (Delete(0)) {
  }
}

TPointItem* TnxPointReader::GetItem(int32_t index) const {
  return index >= 0 && index < GetCount() ? Items[size_t(index)].get() : nullptr;
}

void TnxPointReader::SetTimeCompare(uint8_t mode) {
  TimeCompare = mode;
  if (mode == 0) sameTime_ = &SameTimeExact;
  if (mode == 1) sameTime_ = &SameTimeMs;
}

bool TnxPointReader::SameTimeExact(double a, double b) { return a == b; }

// Equal when both read the same with three decimals. Times a millisecond or
// more apart never do, and equal times always do: only near ones are formatted.
bool TnxPointReader::SameTimeMs(double a, double b) {
  if (a == b) return true;
  if (!(std::fabs(a - b) < 0.0011)) return false;
  // Both rounded to whole milliseconds as numbers. Below 2^40 ms the product
  // errs by less than 2^-13 ms, so a fraction clear of one half rounds as
  // the text does; times on a half go through the text itself.
  const double x = a * 1000.0, y = b * 1000.0;
  constexpr double kLimit = 1099511627776.0;  // 2^40
  if (std::fabs(x) < kLimit && std::fabs(y) < kLimit) {
    const double fx = std::floor(x), fy = std::floor(y);
    if (std::fabs(x - fx - 0.5) > 1e-3 && std::fabs(y - fy - 0.5) > 1e-3) {
      const double rx = x - fx < 0.5 ? fx : fx + 1;
      const double ry = y - fy < 0.5 ? fy : fy + 1;
      return rx == ry;  // -0 and 0 read the same, as "0.000" shows no sign
    }
  }
  return FormatFloat("0.000", a) == FormatFloat("0.000", b);
}

double TnxPointReader::GetNextTime() const {
  double best = kNaN;
  for (const auto& item : Items) {
    if (std::isnan(item->CurTime)) continue;
    if (SkipTwoColumnTimes && item->TwoColumn) continue;
    if (std::isnan(best) || item->CurTime < best) best = item->CurTime;
  }
  return best;
}

bool TnxPointReader::ReadFailed() const {
  return std::any_of(Items.begin(), Items.end(), [](const auto& item) { return item->SourceFailed; });
}

void TnxPointReader::ReadFirstSamples() {
  for (auto& item : Items) item->ReadFirst();
}

void TnxPointReader::Start() {
  rateRows_ = 0;
  const bool fromZero = Settings.ChangeRate && Settings.AlignFirst && Settings.FixedRate;
  if (!Channels.empty()) {
    const double next = GetNextTime();
    for (size_t i = 0; i < Channels.size() && i < Items.size(); ++i) {
      TnxChannelSettings& rule = Channels[i];
      if (rule.Method != pcmInterpolate && rule.Method != pcmHold) continue;
      if (rule.RateMs != 0) rule.Period = rule.RateMs / 1000.0;
      double first = 0;
      if (!fromZero) {
        const double cur = Items[i]->CurTime;
        // The later of the two; a missing one does not count.
        first = std::isnan(cur) ? next : std::isnan(next) ? cur : std::max(cur, next);
      }
      rule.LastRowTime = first - rule.Period;
    }
  } else if (Settings.FixedRate) {
    if (Settings.RateMs != 0) Settings.Step = Settings.RateMs / 1000.0;
    double first = Settings.ChangeRate && Settings.AlignFirst ? 0.0 : GetNextTime();
    // The rows of a walk over a range lie inside it: the first at its start at the earliest.
    if (first < Settings.RangeStart) first = Settings.RangeStart;
    Settings.RowTime = first - Settings.Step;
  }
}

bool TnxPointReader::NextRow(TValueList& values, double& progress) {
  bool finished = true;
  if (Channels.empty()) {
    // Every entry of a row is written below: the list is only emptied when a
    // walk ends, not cleared for every row.
    const auto ended = [&values, this] {
      values.assign(Items.size(), nullptr);
      return true;
    };
    const double previous = Settings.RowTime;
    Settings.RowTime = Settings.FixedRate ? Settings.RowTime + Settings.Step : GetNextTime();
    if (std::isnan(Settings.RowTime)) return ended();
    // Rows at a fixed rate that no longer move on (a step of nothing, or one
    // lost in the size of the time) would repeat the same row for ever.
    if (Settings.FixedRate && !(Settings.RowTime > previous)) return ended();
    if (Settings.FixedRate && RateRowsExhausted(Settings.RowTime)) return ended();
    // ... and the last no later than its end (within a thousandth of a step,
    // the rounding of the summed steps).
    if (Settings.FixedRate && Settings.RowTime > Settings.RangeEnd + Settings.Step * 1e-3) {
      Settings.RowTime = kNaN;
      return ended();
    }
    if (values.size() != Items.size()) values.resize(Items.size());
    // Locals: written through the items, the members would be read again for every item.
    const double rowTime = Settings.RowTime;
    const std::unique_ptr<TPointItem>* items = Items.data();
    const void** out = values.data();
    const size_t count = Items.size();
    double sum = 0;
    for (size_t i = 0; i < count; ++i) {
      TPointItem& item = *items[i];
      const void* value = nullptr;
      item.ValueAt(value, rowTime);
      finished = finished && item.Exhausted;
      out[i] = item.HasValue ? value : nullptr;
      const double part = item.Progress;
      if (std::isfinite(part))
        sum += part;
      else if (i > 0)
        sum *= double(i + 1) / double(i);  // counts as the average of those before it
    }
    progress = sum;
    return finished;
  }

  values.assign(Items.size(), nullptr);
  const size_t n = std::min(Channels.size(), Items.size());
  std::vector<double> due(n, kNaN);
  double rowTime = kNaN;
  for (size_t i = 0; i < n; ++i) {
    const TnxChannelSettings& rule = Channels[i];
    due[i] = rule.Method == pcmSamples ? Items[i]->CurTime : rule.LastRowTime + rule.Period;
    // The same for an entry whose rows no longer move on: it is never due again.
    if (rule.Method != pcmSamples && !(due[i] > rule.LastRowTime)) due[i] = kNaN;
    if (!std::isnan(due[i]) && (std::isnan(rowTime) || due[i] < rowTime)) rowTime = due[i];
  }
  Settings.RowTime = rowTime;
  if (std::isnan(rowTime)) return true;
  bool byRate = false;
  for (size_t i = 0; i < n; ++i) byRate = byRate || Channels[i].Method != pcmSamples;
  if (byRate && RateRowsExhausted(rowTime)) return true;
  for (size_t i = 0; i < n; ++i) {
    // A due time within 0.9 ms of the row counts as due.
    if (std::isnan(due[i]) || due[i] > rowTime + 0.0009) continue;
    TnxChannelSettings& rule = Channels[i];
    TPointItem& item = *Items[i];
    if (rule.Method == pcmSamples) {
      if (item.RawValues) {
        item.AnswerRaw = item.CurRaw;
        values[i] = item.AnswerRaw.data();
      } else if (item.TwoColumn ? PackedHasValue(item.CurValue) : std::isfinite(item.CurValue)) {
        item.LastTime = item.CurTime;
        item.LastValue = item.CurValue;
        values[i] = &item.LastValue;
        if (item.Whole) {
          item.LastWhole.value = item.CurValue;
          item.LastWhole.exact = true;
          std::memcpy(&item.LastWhole.bits, item.CurRaw.data(), sizeof item.LastWhole.bits);
          values[i] = &item.LastWhole;
        }
      }
      item.ReadNext();
      finished = false;
    } else {
      Settings.ConversionMethod = rule.Method;
      const void* value = nullptr;
      item.ValueAt(value, rowTime);
      if (item.HasValue) values[i] = value;
      if (!item.Exhausted) finished = false;
      rule.LastRowTime = rowTime;
    }
  }
  return finished;
}

namespace {

// How many numbers from the first on are equal in a and b. Most runs of
// times are the same bit for bit, found a block at a time; from the first
// block that is not, they are compared one by one (+0 and -0 are equal).
size_t EqualPrefix(const double* a, const double* b, size_t count) {
  constexpr size_t kBlock = 32;
  size_t k = 0;
  const auto* bytesA = reinterpret_cast<const unsigned char*>(a);
  const auto* bytesB = reinterpret_cast<const unsigned char*>(b);
  constexpr size_t kBlockBytes = kBlock * sizeof(double);
  while (k + kBlock <= count && std::memcmp(bytesA + k * sizeof(double), bytesB + k * sizeof(double), kBlockBytes) == 0)
    k += kBlock;
  while (k < count && a[k] == b[k]) ++k;
  return k;
}

// How many times from the first on are sound: finite (a time that is no
// number is not) and no later than `latest`. Eight at a time where the
// processor compares numbers side by side, then one by one.
size_t SoundPrefix(const double* times, size_t count, double latest) {
  constexpr double kLowest = -std::numeric_limits<double>::max();
  size_t k = 0;
#if defined(__SSE2__)
  const __m128d lowest = _mm_set1_pd(kLowest), last = _mm_set1_pd(latest);
  const auto sound = [&](size_t at) {
    const __m128d pair = _mm_loadu_pd(times + at);
    return _mm_and_pd(_mm_cmpge_pd(pair, lowest), _mm_cmple_pd(pair, last));
  };
  for (; k + 8 <= count; k += 8) {
    const __m128d all = _mm_and_pd(_mm_and_pd(sound(k), sound(k + 2)), _mm_and_pd(sound(k + 4), sound(k + 6)));
    if (_mm_movemask_pd(all) != 3) break;
  }
#endif
  while (k < count && times[k] >= kLowest && times[k] <= latest) ++k;
  return k;
}

}  // namespace

size_t TnxPointReader::NextRun(double& progress) {
  // Rows at a fixed rate or by per-item rules are NextRow's alone.
  if (!Channels.empty() || Settings.FixedRate || Items.empty()) return 0;
  const TPointItem& first = *Items.front();
  const double start = first.CurTime;
  if (std::isnan(start)) return 0;
  // Row k of a run is the row NextRow makes when every item's k-th sample
  // from its current one lies at the same time: each item then takes its
  // own sample (a plain item on the row's time always does), and its window
  // moves on by a sample already fetched. Row k shifts in the sample k + 2
  // places on, so the run ends where any item's fetched samples do, or
  // where one of them is no sound time.
  size_t rows = TPointItem::kBatch;
  const double* firstFetched = first.BatchTimes + first.BatchUsed;
  for (const auto& owned : Items) {
    const TPointItem& item = *owned;
    if (item.routine_ != TPointItem::TRoutine::Plain || item.SourceAtEnd || item.CurTime != start) return 0;
    const double* fetched = item.BatchTimes + item.BatchUsed;
    const size_t limit = std::min(rows, item.BatchFilled - item.BatchUsed);
    // Sound: a finite time no later than the source's own last.
    const double latest = std::min(item.TimeLimit, std::numeric_limits<double>::max());
    rows = SoundPrefix(fetched, limit, latest);
    if (rows > 1 && item.NextTime != first.NextTime) rows = 1;
    if (&item != &first && rows > 2) rows = 2 + EqualPrefix(fetched, firstFetched, rows - 2);
    if (rows == 0) return 0;
  }
  // A batch starts with the window's two samples just before the fetched
  // ones: the run is read where the batches hold it. Compared bit for bit,
  // so a value that is no number is the same sample too; an item whose
  // batch does not hold them leaves the row to NextRow.
  const auto leads = [](const TPointItem& item, const double* samples, double current, double next) {
    const auto bits = [](double value) { return std::bit_cast<uint64_t>(value); };
    return item.BatchUsed >= TPointItem::kBatchLead && bits(samples[item.BatchUsed - 2]) == bits(current) &&
           bits(samples[item.BatchUsed - 1]) == bits(next);
  };
  for (const auto& owned : Items) {
    const TPointItem& item = *owned;
    if (!leads(item, item.BatchTimes, item.CurTime, item.NextTime) ||
        !leads(item, item.BatchValues, item.CurValue, item.NextValue))
      return 0;
  }
  const size_t count = Items.size();
  runValues_.resize(count);
  runTimes_ = first.BatchTimes + first.BatchUsed - 2;
  double sum = 0;
  for (size_t i = 0; i < count; ++i) {
    TPointItem& item = *Items[i];
    const double* values = item.BatchValues + item.BatchUsed - 2;
    runValues_[i] = values;
    // The window as the rows' shifts leave it: the run's last sample before
    // it, and the two after.
    const double window[4] = {item.CurTime, item.CurValue, item.NextTime, item.NextValue};
    const double* fetchedTimes = item.BatchTimes + item.BatchUsed;
    const double* fetchedValues = item.BatchValues + item.BatchUsed;
    const auto sample = [&](size_t k, double& time, double& value) {
      time = k < 2 ? window[2 * k] : fetchedTimes[k - 2];
      value = k < 2 ? window[2 * k + 1] : fetchedValues[k - 2];
    };
    sample(rows - 1, item.PrevTime, item.PrevValue);
    sample(rows, item.CurTime, item.CurValue);
    sample(rows + 1, item.NextTime, item.NextValue);
    item.BatchUsed += rows;
    item.ReadCount += int32_t(rows);
    for (size_t k = rows; k-- > 0;)
      if (std::isfinite(values[k])) {
        item.LastTime = runTimes_[k];
        item.LastValue = values[k];
        break;
      }
    item.HasValue = std::isfinite(values[rows - 1]);
    item.Exhausted = false;
    item.ComputeProgress();
    const double part = item.Progress;
    if (std::isfinite(part))
      sum += part;
    else if (i > 0)
      sum *= double(i + 1) / double(i);
  }
  Settings.RowTime = runTimes_[rows - 1];
  progress = sum;
  return rows;
}

// Counts a row made at a fixed rate; past the limit the walk ends there with
// a warning that names how far it came, and the row is not made.
bool TnxPointReader::RateRowsExhausted(double rowTime) {
  if (++rateRows_ <= MaxRateRows) return false;
  nxUtils.ShowWarning("The rows at a fixed rate end at " + FloatToStr(rowTime) + " s, after " +
                      std::to_string(MaxRateRows) +
                      " rows, the most a merge or export makes; a later sample time of "
                      "a source may be damaged.");
  Settings.RowTime = kNaN;
  return true;
}

bool TnxPointReader::NextRowText(std::string& line, double& progress) {
  // The row's values are kept from row to row: one list for the whole walk.
  const bool finished = NextRow(rowValues_, progress);
  line.clear();
  if (std::isnan(Settings.RowTime)) return true;
  AppendRowTime(line, Settings.RowTime, StartDateTime);
  for (size_t i = 0; i < Items.size(); ++i) Items[i]->AppendValueText(line, rowValues_[i]);
  return finished;
}

TRowTextFormat::TRowTextFormat(const TnxPointReader& reader) : startDateTime_(reader.StartDateTime) {
  fields_.reserve(reader.Items.size());
  numbersOnly_ = std::isnan(startDateTime_);
  for (const auto& item : reader.Items) {
    fields_.push_back(
        {item->RawValues, item->TwoColumn, item->RawAsText, item->RawSize, item->Whole, item->WholeSigned});
    numbersOnly_ = numbersOnly_ && !item->RawValues && !item->TwoColumn && !item->Whole;
  }
}

void TRowTextFormat::AppendTime(std::string& line, double rowTime) const {
  AppendRowTime(line, rowTime, startDateTime_);
}

void TRowTextFormat::Append(std::string& line, double rowTime, const TValueList& values) const {
  AppendRowTime(line, rowTime, startDateTime_);
  for (size_t i = 0; i < fields_.size(); ++i) {
    const TField& field = fields_[i];
    AppendFieldText(line, i < values.size() ? values[i] : nullptr, field.raw, field.twoColumn, field.rawAsText,
                    field.rawSize, field.whole, field.wholeSigned);
  }
}
