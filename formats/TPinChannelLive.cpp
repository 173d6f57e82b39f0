/*
 * Writes a live source's samples as fixed-size records into a temporary PIN file, while a growing
 * ring keeps the newest ones in memory. Configure takes over the description and calls
 * WriteHeader, which creates the file; from then on the stream's writing mode is what lets
 * AddSample through. Each accepted sample goes to the stream first, then into the value range and
 * the ring. Pauses are kept in memory only. The destructor closes the file in the reader before
 * deleting it.
 */
#include "formats/TPinChannelLive.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "foundation/CUnitNXFileManipulator.h"
#include "foundation/CUnitNXUtils.h"
#include "platform/Files.h"
#include "platform/SampleTally.h"
#include "platform/TextEncoding.h"

// ---------------------------------------------------------------- ring

TPinLiveStreamCache::TPinLiveStreamCache(TPinChannelLive* owner) : Owner(owner) {
  const size_t n = std::max<uint32_t>(owner->Reader->InitialLiveSamplesBuffer, 1);
  Times.assign(n, 0);
  Values.assign(n, 0.0);
}

size_t TPinLiveStreamCache::RawSize() const { return Owner->RawSize; }

void TPinLiveStreamCache::SizeRaw() { Raw.assign(Times.size() * RawSize(), 0); }

int32_t TPinLiveStreamCache::Size() const {
  if (Oldest < 0) return 0;
  // Once the ring has wrapped, the tail and the front part add up: 8 entries with Oldest 5 and
  // Newest 2 give 8 - 5 + 2 + 1 = 6.
  return Newest >= Oldest ? Newest - Oldest + 1 : EntryCount() - Oldest + Newest + 1;
}

void TPinLiveStreamCache::Add(uint32_t time, const uint8_t* raw, double value) {
  const size_t rawSize = RawSize();
  if (Raw.size() != Times.size() * rawSize) Raw.resize(Times.size() * rawSize, 0);
  int32_t count = EntryCount();
  Newest = Newest + 1 >= count ? 0 : Newest + 1;
  if (Newest == Oldest) {
    // AddSample lets no time go back, so this unsigned difference does not wrap. While the oldest
    // entry is younger than the window, the ring grows rather than reuse its slot.
    if (time - Times[size_t(Oldest)] < Owner->Reader->InitialLiveTimeWindow) {
      const int32_t grow = int32_t(std::max<uint32_t>(Owner->Reader->InitialLiveSamplesBuffer, 1));
      Times.resize(size_t(count + grow), 0);
      Values.resize(size_t(count + grow), 0.0);
      Raw.resize(size_t(count + grow) * rawSize, 0);
      // The entries that wrapped to the front follow the old end.
      for (int32_t i = 0; i < Newest; ++i) {
        Times[size_t(count + i)] = Times[size_t(i)];
        Values[size_t(count + i)] = Values[size_t(i)];
        if (rawSize) std::memcpy(&Raw[size_t(count + i) * rawSize], &Raw[size_t(i) * rawSize], rawSize);
      }
      Newest += count;
      count += grow;
    }
    Oldest = Oldest + 1 >= count ? 0 : Oldest + 1;
  }
  Times[size_t(Newest)] = time;
  Values[size_t(Newest)] = value;
  if (raw && rawSize) std::memcpy(&Raw[size_t(Newest) * rawSize], raw, rawSize);
  if (Oldest == -1) Oldest = 0;
}

bool TPinLiveStreamCache::LastValueChanged() const {
  if (Newest < 0) return true;
  const int32_t before = Newest == 0 ? EntryCount() - 1 : Newest - 1;
  return Values[size_t(Newest)] != Values[size_t(before)];
}

// ---------------------------------------------------------------- live channel

TPinChannelLive::TPinChannelLive(TPinReader* reader)
    : TPinCore(nullptr), Reader(reader), Stream(std::make_unique<TnxCacheFileProcessor>()) {
  ValueStored = 1;
  Stream->SetCacheSize(int32_t(reader->CacheSize));
  Cache = std::make_unique<TPinLiveStreamCache>(this);
}

TPinChannelLive::~TPinChannelLive() {
  const std::string name = FileName();
  // Without a name there is no file to close or delete. The reader must outlive this channel,
  // since its list of open files is searched here.
  if (!name.empty()) {
    // Holders of the file's channels drop them before the file goes away.
    if (TPinRoot* root = Reader->FindFile(name)) Reader->CloseFile(root);
    Stream->CloseAndDelete();
  }
}

bool TPinChannelLive::IsWriting() const { return Stream->Mode() == cfpWriting; }

std::string TPinChannelLive::FileName() const { return Stream->FileName(); }

void TPinChannelLive::FlushStream() {
  if (IsWriting()) Stream->Flush();
}

bool TPinChannelLive::WriteHeader() {
  using namespace pin_layout;
  if (IsWriting()) return true;
  // 4 bytes of time, 8 of value, then the raw bytes: RawSize 8 makes 20. AddSample must write
  // exactly this many.
  RecordSize = int32_t(kSampleTimeBytes + kSampleValueBytes) + RawSize;
  Cache->SizeRaw();
  if (!Reader->WriteFileHeader(*Stream, Comment, TimeStamp)) return false;

  // One byte per character in the file, at most 255 of them.
  auto cut = [](const std::string& s) {
    const std::string bytes = Utf8ToWindows1252(s);
    return bytes.substr(0, std::min(bytes.size(), kMaxText));
  };
  const std::string name = cut(Name), units = cut(Units);
  const TPinConversion& conv = *Conversion;
  std::vector<uint8_t> out;
  auto put = [&out](const void* p, size_t n) {
    const uint8_t* b = static_cast<const uint8_t*>(p);
    out.insert(out.end(), b, b + n);
  };
  auto text = [&](const std::string& s) {
    const std::string c = cut(s);
    const uint8_t n = uint8_t(c.size());
    put(&n, 1);
    put(c.data(), c.size());
  };
  // The record length counts the texts as written; it is set once they are.
  const uint16_t noLength = 0;
  put(&noLength, 2);
  text(name);
  text(units);
  TPinChannelFixed f{};
  f.DataKind = DataKind;
  f.ValueStored = ValueStored;
  f.FirstTime = FirstTime;
  f.LastTime = LastTime;
  f.SampleCount = 0;  // readers take the count from the live channel
  const double stats[7] = {Minimum, Maximum, Sum, SumOfSquares, MinTimeSpan, MaxTimeSpan, SumOfSquaredTimeSpans};
  std::memcpy(f.Statistics, stats, sizeof stats);
  f.RawSize = RawSize;
  f.RightShift = RightShift;
  f.BitCount = BitCount;
  f.ConversionKind = conv.Kind;
  f.EntryCount = conv.Count;
  put(&f, sizeof f);
  for (size_t i = 0; i < conv.Count; ++i) {
    switch (conv.Kind) {
      case pckCoefficients: {
        const double c = i < conv.Coefficients.size() ? conv.Coefficients[i] : 0.0;
        put(&c, 8);
        break;
      }
      case pckTable:
      case pckTableInterpolated:
        put(&conv.Table.at(i).Input, 8);
        put(&conv.Table.at(i).Output, 8);
        break;
      case pckValueToText:
        put(&conv.Texts.at(i).Value, 8);
        text(conv.Texts.at(i).Text);
        break;
      case pckRangeToText:
        put(&conv.Ranges.at(i).Low, 8);
        put(&conv.Ranges.at(i).High, 8);
        text(conv.Ranges.at(i).Text);
        break;
      default:
        break;
    }
  }
  // Configure sets up either four coefficients or a table of at most 255 points, so its record
  // takes at most 79 + 2 * 255 + 255 * 16 = 4669 bytes and fits the u16.
  const uint16_t recordLength = uint16_t(out.size());
  std::memcpy(out.data(), &recordLength, 2);
  return Stream->Write(out.data(), int32_t(out.size())) && Stream->Flush();
}

bool TPinChannelLive::Configure(const TPinLiveDescription& d) {
  // Once the file exists its header is fixed: a later description is ignored and still answered
  // with true.
  if (IsWriting()) return true;
  // The entry count is one byte in the file: a longer table cannot be stored,
  // and cutting it would convert the upper range wrongly without a word.
  if (!d.Linear && d.Table.size() > 255) {
    nxUtils.ShowError("Conversion table of \"" + d.Name + "\" has " + std::to_string(d.Table.size()) +
                      " points; a live PIN channel stores at most 255.");
    return false;
  }
  Name = d.Name;
  Units = d.Units;
  DataKind = d.DataKind;
  // LastWrittenTime keeps its old value; AddSample does not look at it while SampleCount is 0.
  FirstTime = LastTime = SampleCount = 0;
  Pauses.clear();
  ResetStatistics();
  RawSize = d.RawSize;
  RightShift = d.RightShift;
  BitCount = d.BitCount;
  TPinConversion& conv = *Conversion;
  conv.Coefficients.clear();
  conv.Table.clear();
  conv.Texts.clear();
  conv.Ranges.clear();
  if (d.Linear) {
    conv.Kind = pckCoefficients;
    // The value is (Scale * x + Offset) / (0 * x + 1): scale 0.5 and offset -40 turn raw 200 into
    // 60.
    conv.Coefficients = {d.Scale, d.Offset, 0.0, 1.0};
    conv.Count = 4;
  } else {
    conv.Kind = pckTable;
    for (const auto& [x, y] : d.Table) conv.Table.push_back({x, y});
    // Fits one byte thanks to the check above. An empty table gives Count 0, for which Prepare
    // passes raw values through.
    conv.Count = uint8_t(d.Table.size());
  }
  conv.Prepare();
  return WriteHeader();
}

void TPinChannelLive::MarkPause() {
  // Before the first sample there is nothing to break, and repeated calls without a later sample
  // time store one entry. This keeps Pauses strictly rising, which the binary search in
  // PausedBetween needs.
  if (SampleCount == 0 || (!Pauses.empty() && Pauses.back() == LastWrittenTime)) return;
  Pauses.push_back(LastWrittenTime);
}

bool TPinChannelLive::PausedBetween(uint32_t a, uint32_t b) const {
  // The first pause at or after a counts if it lies before b. With a pause stored at 1000, the
  // span 1000 to 5000 is broken, while 500 to 1000 is not.
  const auto it = std::lower_bound(Pauses.begin(), Pauses.end(), a);
  return it != Pauses.end() && *it < b;
}

void TPinChannelLive::AddSample(uint32_t timeMs, const uint8_t* raw, double value) {
  if (!IsWriting()) return;
  // Readers find records by a binary search over their times, so a sample that goes back is
  // dropped; an equal time is kept.
  if (SampleCount > 0 && timeMs < LastWrittenTime) return;
  Stream->Write(&timeMs, 4);
  Stream->Write(&value, 8);
  if (RawSize) {
    if (raw) {
      Stream->Write(raw, RawSize);
    } else {
      // Readers find sample i at i * RecordSize, so a sample without raw bytes must still fill
      // their place.
      static const uint8_t zeros[255] = {};
      Stream->Write(zeros, RawSize);
    }
  }
  ++SampleCount;
  LastWrittenTime = timeMs;
  // The reader copies LastWrittenTime into FirstTime of the file's opened live channels, so it
  // must be set before this call.
  if (SampleCount == 1) Reader->UpdateLiveRoot(FileName());
  WidenRange(Minimum, Maximum, value);
  Cache->Add(timeMs, raw, value);
}
