/*
 * Keeps an ordered list of channels, each with a consumer's data pointer, and feeds their samples
 * to OnReadWindowPoint. ReadData walks the entries, first refreshing the bounds of live channels
 * while online, and hands each channel to ReadWindow, which reads records in blocks, thins them to
 * one point per time step and gathers statistics on request. WindowStart and WindowEnd, in
 * milliseconds, are shared by all entries. Leaving online mode fixes them from the live recordings
 * and raises GatherStatistics, which the next ReadData uses and then clears.
 */
#include "formats/TPinSignalSet.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "formats/TPinChannelLive.h"
#include "platform/Files.h"
#include "platform/FixedFormats.h"
#include "platform/SampleTally.h"

namespace {
// Means "no window fixed" in WindowStart. As the largest 32-bit value it also loses every std::min
// against a real time.
constexpr uint32_t kNotSet = 0xFFFFFFFFu;

// Milliseconds of a time in seconds, kept inside the 32-bit range.
uint32_t ToMs(double seconds) {
  const double ms = std::trunc(seconds * 1000.0);
  // Written as a negation so that NaN gives 0 too, as do negative times. Fractions are cut: 1.2345
  // s becomes 1234 ms.
  if (!(ms > 0)) return 0;
  return ms >= 4294967295.0 ? kNotSet : uint32_t(ms);
}

// Two decimals, half up; a statistic that was never set stays NaN.
double RoundTwoDecimals(double x) { return std::isnan(x) ? x : std::trunc(x / 0.01 + 0.5) * 0.01; }

bool CaseInsensitiveLess(const std::string& a, const std::string& b) { return LowerCase(a) < LowerCase(b); }
}  // namespace

TPinSignalSet::TPinSignalSet(TPinReader* reader) : Reader(reader) {}

TPinSignalSet::~TPinSignalSet() { Clear(); }

int32_t TPinSignalSet::IndexOf(const TPinChannel* channel) const {
  for (size_t i = 0; i < Entries.size(); ++i)
    if (Entries[i].Channel == channel) return int32_t(i);
  return -1;
}

int32_t TPinSignalSet::Add(TPinChannel* channel) {
  // A channel may stand in the set only once, because lookups by channel stop at the first match.
  if (!channel || IndexOf(channel) >= 0) return -1;
  Entries.push_back({channel, nullptr});
  if (channel->Root && std::find(Roots.begin(), Roots.end(), channel->Root) == Roots.end())
    Roots.push_back(channel->Root);
  return int32_t(Entries.size()) - 1;
}

bool TPinSignalSet::Delete(int32_t index) {
  if (index < 0 || index >= GetCount()) return false;
  void* data = Entries[size_t(index)].Data;
  // The handler runs while the entry is still in the list, and also when its data is null.
  // Afterwards the entries behind it move down by one index.
  if (OnDataRelease) OnDataRelease(data);
  Entries.erase(Entries.begin() + index);
  return true;
}

bool TPinSignalSet::Remove(TPinChannel* channel) { return Delete(IndexOf(channel)); }

// Also runs from the destructor, so OnDataRelease must still be callable when the set is
// destroyed.
void TPinSignalSet::Clear() {
  if (OnDataRelease)
    for (const TEntry& e : Entries) OnDataRelease(e.Data);
  Entries.clear();
}

TPinChannel* TPinSignalSet::GetSignal(int32_t index) const {
  return index >= 0 && index < GetCount() ? Entries[size_t(index)].Channel : nullptr;
}

void* TPinSignalSet::GetData(int32_t index) const {
  return index >= 0 && index < GetCount() ? Entries[size_t(index)].Data : nullptr;
}

void* TPinSignalSet::FindData(const TPinChannel* channel) const { return GetData(IndexOf(channel)); }

bool TPinSignalSet::SetData(int32_t index, void* data) {
  if (index < 0 || index >= GetCount()) return false;
  Entries[size_t(index)].Data = data;
  return true;
}

bool TPinSignalSet::Contains(const TPinChannel* channel) const { return IndexOf(channel) >= 0; }

void TPinSignalSet::SortByName() {
  // Whole entries move, so data stays with its channel, but indexes taken earlier no longer hold.
  // Names that differ only in case keep their relative order.
  std::stable_sort(Entries.begin(), Entries.end(), [](const TEntry& a, const TEntry& b) {
    return CaseInsensitiveLess(a.Channel->Name, b.Channel->Name);
  });
}

int32_t TPinSignalSet::AddLiveChannel(TPinChannelLive* liveChannel) {
  const int32_t existing = IndexOfLiveChannel(liveChannel);
  // Adding the same live channel again answers its present index; null answers -1.
  if (existing >= 0 || !liveChannel) return existing;
  // The file is opened by name below, so samples still buffered have to reach it first.
  liveChannel->FlushStream();
  TPinRoot* root = Reader->OpenFile(liveChannel->FileName());
  if (!root || root->Channels.empty()) return -1;
  // The set works on a clone, so the live link and the window bounds set here leave the root's
  // first channel unchanged. The root owns the clone.
  TPinChannel* clone = root->Channels.front()->Clone();
  clone->LiveChannel = liveChannel;
  // The set fixes the window of a live channel itself (online mode).
  clone->WindowFirst = clone->WindowLast = -1;
  return Add(clone);
}

int32_t TPinSignalSet::IndexOfLiveChannel(const TPinChannelLive* liveChannel) const {
  if (!liveChannel) return -1;
  for (size_t i = 0; i < Entries.size(); ++i)
    if (Entries[i].Channel->LiveChannel == liveChannel) return int32_t(i);
  return -1;
}

bool TPinSignalSet::HasLiveChannels() const {
  return std::any_of(Entries.begin(), Entries.end(), [](const TEntry& e) { return e.Channel->LiveChannel; });
}

void TPinSignalSet::SetOnlineMode(bool value) {
  if (value == OnlineMode) return;
  OnlineMode = value;
  if (value) {
    for (TEntry& e : Entries) {
      TPinChannel* c = e.Channel;
      // The window begins at the next sample to be written: with 500 samples present, WindowFirst
      // becomes 500. A channel that already has a start keeps it.
      if (c->LiveChannel && c->WindowFirst < 0) c->WindowFirst = int32_t(c->LiveChannel->SampleCount);
    }
    return;
  }
  // With no start fixed yet, the earliest first sample among the live channels becomes the common
  // start.
  if (WindowStart == kNotSet) {
    for (TEntry& e : Entries) {
      TPinChannel* c = e.Channel;
      TPinChannelLive* live = c->LiveChannel;
      // WindowFirst equal to SampleCount means that nothing was recorded since going online, so
      // there is no first time to read.
      if (!live || c->WindowFirst == -1 || int64_t(c->WindowFirst) >= int64_t(live->SampleCount)) continue;
      live->FlushStream();
      c->OpenDataFile();
      const uint32_t savedStart = c->WindowStartTime;
      const int32_t savedLast = c->WindowLast;
      c->WindowStartTime = 0;
      // The window shrinks to its first sample for this one read; the saved bounds are put back
      // whether or not it succeeds.
      c->WindowLast = c->WindowFirst;
      double t = 0;
      if (c->ReadNext(t)) {
        c->FirstTime = ToMs(t);
        WindowStart = std::min(WindowStart, c->FirstTime);
      }
      c->WindowStartTime = savedStart;
      c->WindowLast = savedLast;
    }
  }
  if (WindowStart == kNotSet) return;
  for (TEntry& e : Entries) {
    TPinChannel* c = e.Channel;
    TPinChannelLive* live = c->LiveChannel;
    if (!live || c->WindowFirst == -1) continue;
    c->WindowStartTime = WindowStart;
    c->WindowLast = std::max<int32_t>(0, int32_t(live->SampleCount) - 1);
    if (live->LastWrittenTime != kNotSet) c->LastTime = live->LastWrittenTime;
    live->FlushStream();
    if (c->DataStart < GetFileSize64(live->FileName())) {
      // Both bounds are inclusive: first 500 and last 799 make 300 samples.
      c->SampleCount = uint32_t(std::max<int32_t>(0, c->WindowLast - c->WindowFirst + 1));
      WindowEnd = std::max(WindowEnd, c->LastTime);
    } else {
      // The file ends at or before the place where samples start, so this channel's window is
      // dropped.
      c->WindowFirst = -1;
      c->SampleCount = 0;
    }
    GatherStatistics = true;
  }
}

void TPinSignalSet::ResetLiveWindow() {
  WindowStart = kNotSet;
  WindowEnd = 0;
  for (TEntry& e : Entries) {
    TPinChannel* c = e.Channel;
    if (!c->LiveChannel) continue;
    // With -1 here, the next switch to online mode takes a new start from the live sample count.
    // Channels of plain files keep their bounds.
    c->WindowFirst = c->WindowLast = -1;
    c->FirstTime = c->LastTime = 0;
  }
}

void TPinSignalSet::ClearSamples() {
  for (TEntry& e : Entries) e.Channel->ClearSamples();
}

double TPinSignalSet::GetEndTime() const {
  // A fixed window decides alone: 2000 to 7500 ms gives 5.5 s. Otherwise the latest channel end
  // counts, taken from loaded samples where there are some, and never below 0.
  if (WindowStart != kNotSet && WindowEnd != kNotSet) return (double(WindowEnd) - double(WindowStart)) / 1000.0;
  double largest = 0;
  for (const TEntry& e : Entries) {
    const TPinChannel* c = e.Channel;
    double end;
    if (!c->Samples.empty()) {
      end = c->Samples.back().Time;
    } else {
      const uint32_t origin = c->Root ? c->Root->TimeOrigin : 0;
      end = (double(c->LastTime) - double(origin)) / 1000.0;
    }
    largest = std::max(largest, end);
  }
  return largest;
}

void TPinSignalSet::ReadData(int32_t points, double startTime, double endTime) {
  for (size_t i = 0; i < Entries.size(); ++i) {
    TPinChannel* c = Entries[i].Channel;
    TPinChannelLive* live = c->LiveChannel;
    if (OnlineMode && live) {
      c->WindowLast = std::max<int32_t>(0, int32_t(live->SampleCount) - 1);
      // A channel that has written nothing yet has no last time either.
      if (live->LastWrittenTime != kNotSet) {
        c->LastTime = live->LastWrittenTime;
        WindowEnd = std::max(WindowEnd, c->LastTime);
      }
      live->FlushStream();
      // With WindowFirst 500 and no new sample the last index is 499, which gives a count of 0.
      c->SampleCount = uint32_t(std::max<int64_t>(0, int64_t(c->WindowLast) - c->WindowFirst + 1));
    }
    c->ReadWindow(*this, int32_t(i), startTime, endTime, points);
  }
  // Cleared only after the loop, since ReadWindow tests the flag for every channel.
  GatherStatistics = false;
}

// ---------------------------------------------------------------- window read

void TPinChannel::ReadWindow(TPinSignalSet& set, int32_t index, double startTime, double endTime, int32_t points) {
  // Times count from the window of live data the set fixed; a plain file's
  // channel counts from its file's origin while the set has fixed none.
  const uint32_t origin = set.WindowStart == kNotSet && !LiveChannel ? (Root ? Root->TimeOrigin : 0) : set.WindowStart;
  // A live channel has no origin until the set fixes a start, so it delivers nothing before that.
  // A record of 4 bytes or fewer holds no more than its time.
  if (!set.OnReadWindowPoint || origin == kNotSet || RecordSize <= 4) return;
  Minimum = std::numeric_limits<double>::quiet_NaN();
  MinTimeSpan = std::numeric_limits<double>::quiet_NaN();
  startTime = std::max(startTime, 0.0);
  // Milliseconds per point: 10 s over 500 points gives 20. An empty or reversed window falls back
  // to 1.
  double step = (endTime - startTime) * 1000.0 / double(std::max(points, 1));
  if (!(step > 0)) step = 1;

  // Added in 64 bits so that a late start plus the origin cannot wrap round to an early time.
  const uint64_t startMs = uint64_t(ToMs(startTime)) + origin;
  if (startMs > kNotSet) return;
  int32_t first = FindSampleIndexInWindow(uint32_t(startMs), WindowFirst);
  if (first < 0) return;
  // Ten records of margin on either side let neighbours just outside the requested times through,
  // within the channel's own window.
  first = std::max({first - 10, 0, WindowFirst});
  const uint64_t endMs = std::min<uint64_t>(uint64_t(ToMs(endTime)) + origin, kNotSet);
  const int32_t lastFound = FindSampleIndexInWindow(uint32_t(endMs), first);
  const int32_t last = std::min(lastFound < 0 ? WindowLast : lastFound + 10, WindowLast);

  // Records are read in blocks of the reader's cache size straight from the
  // file, so a window costs the same wherever it lies in the file.
  const size_t recordSize = size_t(RecordSize);
  // A cache of 20480 bytes holds 1706 records of 12 bytes; a record larger than the cache is still
  // read, one at a time.
  const size_t perBlock = std::max<size_t>(1, (Root && Root->Reader ? Root->Reader->CacheSize : 20480) / recordSize);
  std::vector<uint8_t> block(perBlock * recordSize);
  int64_t lastPoint = -1;
  bool firstStat = true;
  TSampleTally values;
  uint32_t t0 = 0;
  bool firstSpan = true;
  // A record is a 4-byte time, an 8-byte value if stored, then the raw bytes.
  const size_t valueOffset = 4, rawOffset = ValueStored ? 12 : 4;
  if (!DataHandle.IsOpen()) OpenDataFile();

  for (int32_t i = first; i <= last;) {
    const size_t want = std::min<size_t>(perBlock, size_t(last - i + 1));
    const int64_t got = ReadData(block.data(), want * recordSize, DataStart + int64_t(i) * RecordSize);
    const size_t records = got > 0 ? size_t(got) / recordSize : 0;
    for (size_t k = 0; k < records; ++k) {
      uint8_t* rec = block.data() + k * recordSize;
      uint32_t t;
      std::memcpy(&t, rec, 4);
      // Also keeps the unsigned subtraction of the origin further down from wrapping.
      if (t < origin) continue;
      // With a step of 20, times 1000 and 1005 both fall in bucket 50 and only the first is
      // delivered; 1012 opens bucket 51.
      const int64_t bucket = Round(double(t) / step);
      if (bucket <= lastPoint && !set.GatherStatistics) continue;
      double v;
      if (ValueStored) {
        std::memcpy(&v, rec + valueOffset, 8);
      } else {
        v = DecodeRaw(rec + rawOffset);
      }
      if (set.GatherStatistics) {
        // Statistics take each record that gets here, before thinning and including the margin.
        values.Take(v);
        if (firstStat) {
          firstStat = false;
          t0 = t;
        } else {
          const double d = (double(t) - double(t0)) / 1000.0;
          if (firstSpan) {
            firstSpan = false;
            MinTimeSpan = MaxTimeSpan = d;
            SumOfSquaredTimeSpans = d * d;
          } else {
            MinTimeSpan = std::min(MinTimeSpan, d);
            MaxTimeSpan = std::max(MaxTimeSpan, d);
            SumOfSquaredTimeSpans += d * d;
          }
        }
      }
      if (bucket > lastPoint) {
        // The consumer gets aligned copies of time and value; a value-less
        // record is handed its decoded value the same way.
        uint32_t relative = t - origin;
        // The pointers lead to locals and to the block buffer, so the handler must copy what it
        // wants to keep.
        set.OnReadWindowPoint(this, index, &relative, &v, rec + rawOffset);
        lastPoint = bucket;
      }
    }
    // A short block means the end of the data or a failed read; ReadFailed tells them apart after
    // the loop.
    if (records < want) break;
    i += int32_t(want);
  }
  // A failed read (reported by ReadData) leaves no statistics of part of the window.
  if (ReadFailed()) {
    MinTimeSpan = MaxTimeSpan = SumOfSquaredTimeSpans = std::numeric_limits<double>::quiet_NaN();
    return;
  }
  if (!firstStat) {
    // A value that is not a finite number is counted and kept out of the
    // extremes and the sums; its record's time still counts.
    Minimum = values.Lowest();
    Maximum = values.Highest();
    const double none = std::numeric_limits<double>::quiet_NaN();
    Sum = values.Empty() ? none : static_cast<double>(values.Sum());
    SumOfSquares = values.Empty() ? none : static_cast<double>(values.SumOfSquares());
    NonFiniteValues = uint32_t(values.Skipped());
  }
  SumOfSquares = RoundTwoDecimals(SumOfSquares);
  SumOfSquaredTimeSpans = RoundTwoDecimals(SumOfSquaredTimeSpans);
}
