#include "formats/TPinReader.h"
#include "formats/PinSamplesAt.h"
#include "foundation/SignalSourceReader.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <thread>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "formats/TPinChannelLive.h"
#include "formats/TPinSignalSet.h"
#include "foundation/CUnitNXFileManipulator.h"
#include "foundation/CUnitNXUtils.h"
#include "foundation/FileMessages.h"
#include "platform/FileLimits.h"
#include "platform/FixedFormats.h"
#include "platform/IniFiles.h"
#include "platform/SampleTally.h"
#include "platform/TextEncoding.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr const char* kStructureError = "PIN structure cannot be read.";
// Bytes of records a walk forward reads at a time: a sample at a time (many
// channels may walk side by side), and a block of samples at a time.
constexpr size_t kAheadBytes = 64 * 1024;
constexpr size_t kBulkAheadBytes = 256 * 1024;

// Times in milliseconds as seconds, each exactly ms / 1000.0, in a loop
// that runs on vector registers: an unsigned number is converted as the
// signed one 2^31 below it, 2^31 added back (both exact).
constexpr int32_t kScaleChunk = 1024;
void MillisecondsToSeconds(const uint32_t* ms, double* seconds, int32_t n) {
  for (int32_t i = 0; i < n; ++i) seconds[i] = (double(int32_t(ms[i] ^ 0x80000000u)) + 2147483648.0) / 1000.0;
}

// Counted reads from a buffered stream; every short read ends the record.
class TCountedReader {
 public:
  explicit TCountedReader(TnxCacheFileProcessor& stream) : stream_(&stream) {}
  TCountedReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool Bytes(void* dest, size_t n) {
    if (n == 0) return true;
    if (stream_) {
      const int32_t got = stream_->Read(dest, int32_t(n));
      if (got > 0) count_ += uint32_t(got);
      return got == int32_t(n);
    }
    if (n > size_ - count_) return false;
    std::memcpy(dest, data_ + count_, n);
    count_ += uint32_t(n);
    return true;
  }
  template <class T>
  bool Value(T& v) {
    return Bytes(&v, sizeof(T));
  }
  // A text of the file: one byte per character, kept in memory as UTF-8.
  bool Text(std::string& s) {
    uint8_t n = 0;
    if (!Value(n)) return false;
    std::string bytes(n, '\0');
    if (!Bytes(bytes.data(), n)) return false;
    s = Windows1252ToUtf8(bytes);
    return true;
  }
  uint32_t Count() const { return count_; }

 private:
  TnxCacheFileProcessor* stream_ = nullptr;
  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
  uint32_t count_ = 0;
};

// Notes side file: one section per channel, one key per note time; line
// breaks and "=" are escaped so a note stays one INI value.
std::string NoteSection(const std::string& name) { return "Item: " + name; }
std::string NoteKey(double time) { return FormatFloat("Time: 00000.000 sec", time); }

double Extended80ToDouble(const uint8_t* p) {
  uint64_t mantissa = 0;
  std::memcpy(&mantissa, p, 8);
  const uint16_t se = uint16_t(p[8] | (p[9] << 8));
  const bool negative = (se & 0x8000) != 0;
  const int exponent = se & 0x7FFF;
  double v;
  if (exponent == 0 && mantissa == 0)
    v = 0.0;
  else if (exponent == 0x7FFF)
    v = (mantissa << 1) == 0 ? std::numeric_limits<double>::infinity() : kNaN;
  else
    v = std::ldexp(double(mantissa), exponent - 16383 - 63);
  return negative ? -v : v;
}

}  // namespace

// ---------------------------------------------------------------- TPinCore

TPinCore::TPinCore(TPinRoot* root) : Root(root), OwnConversion(std::make_unique<TPinConversion>(this)) {
  Conversion = OwnConversion.get();
  ResetStatistics();
}

TPinCore::~TPinCore() = default;

void TPinCore::ResetStatistics() {
  Minimum = Maximum = Sum = SumOfSquares = MinTimeSpan = MaxTimeSpan = SumOfSquaredTimeSpans = kNaN;
  NonFiniteValues = 0;
}

// ---------------------------------------------------------------- TPinChannel

TPinChannel::TPinChannel(TPinRoot* root) : TPinCore(root) {}

TPinChannel* TPinChannel::Create(TPinRoot* root) {
  return root->Adopt(std::unique_ptr<TPinChannel>(new TPinChannel(root)));
}

TPinChannel::~TPinChannel() = default;

TPinChannel* TPinChannel::Clone() {
  TPinChannel* c = Create(Root);
  c->DataStart = DataStart;
  c->LiveChannel = LiveChannel;
  c->RecordSize = RecordSize;
  c->Name = Name;
  c->Units = Units;
  c->DataKind = DataKind;
  c->ValueStored = ValueStored;
  c->RawSize = RawSize;
  c->RightShift = RightShift;
  c->BitCount = BitCount;
  c->RecordLength = RecordLength;
  // The clone reads the same samples: their count and the read window go with it.
  c->SampleCount = SampleCount;
  c->WindowFirst = WindowFirst;
  c->WindowLast = WindowLast;
  c->WindowStartTime = WindowStartTime;
  c->OwnConversion.reset();
  c->Conversion = Conversion;
  c->AllocateRecordBuffer();
  return c;
}

void TPinChannel::AllocateRecordBuffer() {
  RecordBuffer.assign(size_t(std::max<int32_t>(RecordSize, 4)), 0);
  Record.Time = reinterpret_cast<uint32_t*>(RecordBuffer.data());
  Record.Value = ValueStored ? reinterpret_cast<double*>(RecordBuffer.data() + 4) : nullptr;
  Record.Raw = RecordBuffer.data() + (ValueStored ? 12 : 4);
}

bool TPinChannel::OpenDataFile() {
  if (!DataHandle.IsOpen() && Root) DataHandle.Open(Root->GetFileName(), TPosixFile::fmOpenRead);
  CurrentSample = -1;
  aheadCount_ = 0;
  return DataHandle.IsOpen();
}

int64_t TPinChannel::ReadData(void* buffer, size_t count, int64_t offset) {
  const int64_t got = DataHandle.ReadAt(buffer, count, offset);
  if (DataHandle.ReadFailed()) ReportReadFailure();
  return got;
}

void TPinChannel::ReportReadFailure() {
  if (failureReported_) return;
  failureReported_ = true;
  nxUtils.ShowError(ReadFailureMessage(Root ? Root->GetFileName() : std::string()));
}

bool TPinChannel::SeekSample(int32_t index) {
  if (!DataHandle.IsOpen() && !OpenDataFile()) return false;
  CurrentSample = WindowFirst + index;
  aheadCount_ = 0;
  return CurrentSample >= 0;
}

bool TPinChannel::EndOfData() const {
  // The sample index counts from the file's first record; a window of a live
  // channel holds SampleCount samples from its first one.
  return CurrentSample >= int64_t(std::max(WindowFirst, 0)) + int64_t(SampleCount);
}

bool TPinChannel::ReadRecordAt(int32_t index) {
  if (!DataHandle.IsOpen() || index < 0 || RecordSize <= 0) return false;
  return ReadData(RecordBuffer.data(), size_t(RecordSize), DataStart + int64_t(index) * RecordSize) == RecordSize;
}

bool TPinChannel::ReadAhead(int32_t index, size_t bytes) {
  aheadCount_ = 0;
  if (!DataHandle.IsOpen() || index < 0 || RecordSize <= 0) return false;
  const int64_t records = std::min<int64_t>(std::max<size_t>(1, bytes / size_t(RecordSize)),
                                            std::max<int64_t>(1, int64_t(WindowLast) - index + 1));
  ahead_.resize(size_t(records) * size_t(RecordSize));
  const int64_t got = ReadData(ahead_.data(), ahead_.size(), DataStart + int64_t(index) * RecordSize);
  aheadFirst_ = index;
  aheadCount_ = got > 0 ? int32_t(got / RecordSize) : 0;
  return aheadCount_ > 0;
}

bool TPinChannel::ReadTimeAt(int32_t index, uint32_t& time) {
  if (!DataHandle.IsOpen() || index < 0 || RecordSize <= 0) return false;
  return ReadData(&time, 4, DataStart + int64_t(index) * RecordSize) == 4;
}

bool TPinChannel::ReadNext(double& time) {
  if (!DataHandle.IsOpen() && !OpenDataFile()) return false;
  if (CurrentSample < 0) CurrentSample = std::max(WindowFirst, 0);
  // Records earlier than the window's start have no time in the window: skip
  // them rather than answer the previous record's time.
  const size_t size = size_t(RecordSize);
  for (;;) {
    if (CurrentSample > WindowLast) return false;
    if (uint32_t(CurrentSample - aheadFirst_) >= uint32_t(aheadCount_) && !ReadAhead(CurrentSample, kAheadBytes))
      return false;
    const uint8_t* record = ahead_.data() + size_t(CurrentSample - aheadFirst_) * size;
    ++CurrentSample;
    uint32_t t;
    std::memcpy(&t, record, 4);
    if (t < WindowStartTime) continue;
    // The common record sizes (no raw bytes, or 8 of them) copy as fixed sizes.
    if (size == 20)
      std::memcpy(RecordBuffer.data(), record, 20);
    else if (size == 12)
      std::memcpy(RecordBuffer.data(), record, 12);
    else
      std::memcpy(RecordBuffer.data(), record, size);
    t -= WindowStartTime;
    std::memcpy(Record.Time, &t, 4);
    time = t / 1000.0;
    return true;
  }
}

double TPinChannel::DecodeRaw(const uint8_t* raw) const { return Conversion->Value(RawNumber(raw)); }

double TPinChannel::RawNumber(const uint8_t* raw) const {
  using namespace pin_layout;
  const size_t n = std::min<size_t>(RawSize, 8);
  double x = kNaN;
  switch (DataKind) {
    case pdkSigned:
    case pdkUnsigned: {
      if (n == 0) break;
      uint64_t u = 0;
      std::memcpy(&u, raw, n);
      u >>= RightShift < 64 ? RightShift : 63;
      const unsigned bits = BitCount > 0 && BitCount < 64 ? BitCount : unsigned(n * 8);
      if (bits < 64) u &= (uint64_t(1) << bits) - 1;
      if (DataKind == pdkSigned && bits < 64 && (u >> (bits - 1)) & 1) u |= ~((uint64_t(1) << bits) - 1);
      x = DataKind == pdkSigned ? double(int64_t(u)) : double(u);
      break;
    }
    case pdkFloat4:
      if (RawSize >= 4) {
        float f;
        std::memcpy(&f, raw, 4);
        x = f;
      }
      break;
    case pdkFloat8:
      if (RawSize >= 8) std::memcpy(&x, raw, 8);
      break;
    case pdkFloat10:
      if (RawSize >= 10) x = Extended80ToDouble(raw);
      break;
    default:
      if (RawSize >= 8) std::memcpy(&x, raw, 8);
      break;
  }
  return x;
}

bool TPinChannel::ReadSampleAtOrBefore(double timeSeconds) {
  if (!(timeSeconds >= 0) || WindowFirst < 0 || WindowLast < WindowFirst) return false;
  const double ms = std::floor(timeSeconds * 1000.0 + 1e-6);
  const uint64_t target = uint64_t(std::min(ms, 4294967295.0)) + WindowStartTime;
  if (target > 0xFFFFFFFFu) return false;
  if (!DataHandle.IsOpen()) OpenDataFile();
  int32_t k = Search(uint32_t(target), WindowFirst, WindowLast);
  uint32_t t = 0;
  if (k < 0 || !ReadTimeAt(k, t)) return false;
  if (t > target) {
    if (k == WindowFirst) return false;
    --k;
  }
  if (!ReadRecordAt(k)) return false;
  return true;
}

std::vector<double> TPinChannel::SampleTimes() {
  std::vector<double> times;
  if (WindowFirst < 0 || WindowLast < WindowFirst) return times;
  if (!DataHandle.IsOpen()) OpenDataFile();
  times.reserve(size_t(WindowLast - WindowFirst + 1));
  std::vector<uint8_t> block(size_t(RecordSize) * 4096);
  for (int32_t i = WindowFirst; i <= WindowLast;) {
    const int32_t want = std::min<int32_t>(4096, WindowLast - i + 1);
    const int64_t got = ReadData(block.data(), size_t(want) * size_t(RecordSize), DataStart + int64_t(i) * RecordSize);
    const int32_t records = got > 0 ? int32_t(got / RecordSize) : 0;
    for (int32_t k = 0; k < records; ++k) {
      uint32_t t;
      std::memcpy(&t, block.data() + size_t(k) * size_t(RecordSize), 4);
      if (t >= WindowStartTime) times.push_back((t - WindowStartTime) / 1000.0);
    }
    if (records < want) break;
    i += want;
  }
  return times;
}

double TPinChannel::RecordValue() const {
  if (Record.Value) {
    double v;
    std::memcpy(&v, Record.Value, 8);
    return v;
  }
  return DecodeRaw(Record.Raw);
}

bool TPinChannel::ReadNextSample(double& time, double& value) {
  if (!ReadNext(time)) return false;
  // The stored value from the block read ahead, which holds the same bytes
  // as the record's copy.
  if (Record.Value)
    std::memcpy(&value, ahead_.data() + size_t(CurrentSample - 1 - aheadFirst_) * size_t(RecordSize) + 4, 8);
  else
    value = DecodeRaw(Record.Raw);
  return true;
}

int32_t TPinChannel::ReadNextSamples(double* times, double* values, int32_t count) {
  if (!DataHandle.IsOpen() && !OpenDataFile()) return 0;
  if (CurrentSample < 0) CurrentSample = std::max(WindowFirst, 0);
  const size_t size = size_t(RecordSize);
  const uint8_t* last = nullptr;
  int32_t n = 0;
  while (n < count && CurrentSample <= WindowLast) {
    if (uint32_t(CurrentSample - aheadFirst_) >= uint32_t(aheadCount_) && !ReadAhead(CurrentSample, kBulkAheadBytes))
      break;
    const int32_t end = std::min(aheadCount_, WindowLast - aheadFirst_ + 1);
    int32_t k = CurrentSample - aheadFirst_;
    const uint8_t* record = ahead_.data() + size_t(k) * size;
    const uint32_t start = WindowStartTime;
    if (ValueStored) {
      // A run of records none of which lies before the window's start (every
      // run of a file whose times do not go back, once past the start): the
      // times and values taken apart first, then the times scaled in a loop
      // of their own that runs on vector registers.
      const int32_t run = std::min(end - k, count - n);
      uint32_t earliest = UINT32_MAX;
      for (int32_t i = 0; start > 0 && i < run; ++i) {
        uint32_t t;
        std::memcpy(&t, record + size_t(i) * size, 4);
        earliest = std::min(earliest, t);
      }
      if (run > 0 && (start == 0 || earliest >= start)) {
        uint32_t relative[kScaleChunk];
        for (int32_t done = 0; done < run;) {
          const int32_t chunk = std::min<int32_t>(kScaleChunk, run - done);
          for (int32_t i = 0; i < chunk; ++i, record += size) {
            std::memcpy(&relative[i], record, 4);
            relative[i] -= start;
            std::memcpy(&values[n + i], record + 4, 8);
          }
          MillisecondsToSeconds(relative, times + n, chunk);
          n += chunk;
          done += chunk;
        }
        last = record - size;
        k += run;
      }
      for (; k < end && n < count; ++k, record += size) {
        uint32_t t;
        std::memcpy(&t, record, 4);
        // Records earlier than the window's start have no time in the window.
        if (t < start) continue;
        times[n] = (t - start) / 1000.0;
        std::memcpy(&values[n], record + 4, 8);
        last = record;
        ++n;
      }
    } else {
      for (; k < end && n < count; ++k, record += size) {
        uint32_t t;
        std::memcpy(&t, record, 4);
        if (t < start) continue;
        times[n] = (t - start) / 1000.0;
        values[n] = DecodeRaw(record + 4);
        last = record;
        ++n;
      }
    }
    CurrentSample = aheadFirst_ + k;
  }
  // The last sample's record stays at hand, as after ReadNextSample.
  if (last) {
    std::memcpy(RecordBuffer.data(), last, size);
    uint32_t t;
    std::memcpy(&t, last, 4);
    t -= WindowStartTime;
    std::memcpy(Record.Time, &t, 4);
  }
  return n;
}

namespace {

// The lowest and highest number among the values of records [first, last],
// stored 4 bytes into records of `size` bytes from `dataStart`, on four lanes
// (so that each comparison does not wait for the one before); a value that
// is no finite number never becomes an extreme, nor does one of a record
// earlier than `start`. A short read ends the records.
void ScanStoredValues(TPosixFile& file, int64_t dataStart, size_t size, int32_t first, int32_t last, uint32_t start,
                      double lo[4], double hi[4]) {
  const int32_t perBlock = int32_t(std::max<size_t>(1, kBulkAheadBytes / size));
  std::vector<uint8_t> block(size_t(std::min(perBlock, last - first + 1)) * size);
  for (int32_t i = first; i <= last;) {
    const int32_t want = std::min(perBlock, last - i + 1);
    const int64_t got = file.ReadAt(block.data(), size_t(want) * size, dataStart + int64_t(i) * int64_t(size));
    const int32_t records = got > 0 ? int32_t(got / int64_t(size)) : 0;
    const uint8_t* record = block.data();
    int32_t k = 0;
#if defined(__SSE2__)
    if (start == 0) {
      // No record lies before the start: the values two at a time, on two
      // pairs of lanes.
      __m128d lo01 = _mm_loadu_pd(lo), lo23 = _mm_loadu_pd(lo + 2), hi01 = _mm_loadu_pd(hi),
              hi23 = _mm_loadu_pd(hi + 2);
      const __m128d zero = _mm_setzero_pd();
      for (; k + 4 <= records; k += 4, record += 4 * size) {
        // The values lie 4 bytes into their records: copied, not loaded in place.
        double v[4];
        for (size_t j = 0; j < 4; ++j) std::memcpy(&v[j], record + j * size + 4, 8);
        __m128d v01 = _mm_set_pd(v[1], v[0]), v23 = _mm_set_pd(v[3], v[2]);
        // v + v * 0 is v itself when finite (-0 included), else no number.
        v01 = _mm_add_pd(v01, _mm_mul_pd(v01, zero));
        v23 = _mm_add_pd(v23, _mm_mul_pd(v23, zero));
        // minpd(v, lo) is v < lo ? v : lo, maxpd(v, hi) is hi < v ? v : hi.
        lo01 = _mm_min_pd(v01, lo01);
        lo23 = _mm_min_pd(v23, lo23);
        hi01 = _mm_max_pd(v01, hi01);
        hi23 = _mm_max_pd(v23, hi23);
      }
      _mm_storeu_pd(lo, lo01);
      _mm_storeu_pd(lo + 2, lo23);
      _mm_storeu_pd(hi, hi01);
      _mm_storeu_pd(hi + 2, hi23);
    }
#endif
    const auto take = [start](const uint8_t* r, double& l, double& h) {
      uint32_t t;
      double v;
      std::memcpy(&t, r, 4);
      std::memcpy(&v, r + 4, 8);
      v = t < start || !IsSampleValue(v) ? kNaN : v;
      l = v < l ? v : l;
      h = h < v ? v : h;
    };
    for (; k + 4 <= records; k += 4, record += 4 * size) {
      take(record, lo[0], hi[0]);
      take(record + size, lo[1], hi[1]);
      take(record + 2 * size, lo[2], hi[2]);
      take(record + 3 * size, lo[3], hi[3]);
    }
    for (; k < records; ++k, record += size) take(record, lo[0], hi[0]);
    if (records < want) break;
    i += want;
  }
}

}  // namespace

bool TPinChannel::StoredValueRange(double& low, double& high) {
  if (!ValueStored || RecordSize < 12 || WindowFirst < 0 || WindowLast < WindowFirst) return false;
  if (!DataHandle.IsOpen() && !OpenDataFile()) return false;
  // Pieces of 8 MiB of records that a few threads take in turn: each keeps
  // its own extremes, which are joined at the end.
  const size_t size = size_t(RecordSize);
  const int64_t perPiece = std::max<int64_t>(1, int64_t((8 << 20) / size));
  const int64_t pieces = (int64_t(WindowLast) - WindowFirst + perPiece) / perPiece;
  const unsigned threads = unsigned(std::min<int64_t>(pieces, std::clamp(std::thread::hardware_concurrency(), 1u, 4u)));
  constexpr double kInf = std::numeric_limits<double>::infinity();
  std::vector<std::array<double, 8>> found(threads, {kInf, kInf, kInf, kInf, -kInf, -kInf, -kInf, -kInf});
  std::atomic<int64_t> next{0};
  const auto work = [&](unsigned w) {
    for (int64_t piece; (piece = next++) < pieces;) {
      const int64_t first = WindowFirst + piece * perPiece;
      const int64_t last = std::min<int64_t>(first + perPiece - 1, WindowLast);
      ScanStoredValues(DataHandle, DataStart, size, int32_t(first), int32_t(last), WindowStartTime, found[w].data(),
                       found[w].data() + 4);
    }
  };
  std::vector<std::thread> helpers;
  for (unsigned w = 1; w < threads; ++w) {
    try {
      helpers.emplace_back(work, w);
    } catch (...) {
      break;  // the pieces left go to the threads at hand
    }
  }
  work(0);
  for (std::thread& helper : helpers) helper.join();
  // The pieces' threads read the file themselves: a failure is reported here.
  if (DataHandle.ReadFailed()) {
    ReportReadFailure();
    return false;
  }
  double lo = kInf, hi = -kInf;
  for (const auto& f : found)
    for (int j = 0; j < 4; ++j) {
      lo = f[size_t(j)] < lo ? f[size_t(j)] : lo;
      hi = hi < f[size_t(j) + 4] ? f[size_t(j) + 4] : hi;
    }
  if (!(lo <= hi)) return false;
  low = lo;
  high = hi;
  return true;
}

bool PreparePinSamplesAt(TPinChannel& channel) {
  // Without a window start no record is skipped; without stored values
  // none needs its conversion.
  if (!channel.ValueStored || channel.RecordSize < 12 || channel.WindowStartTime != 0 || channel.WindowFirst < 0 ||
      channel.SampleCount == 0 || int64_t(channel.WindowLast) - channel.WindowFirst + 1 != int64_t(channel.SampleCount))
    return false;
  return channel.DataHandle.IsOpen() || channel.OpenDataFile();
}

int32_t ReadPinSamplesAt(TPinChannel& channel, int64_t index, int32_t count, double* times, double* values,
                         std::vector<uint8_t>& buffer) {
  const int64_t first = int64_t(channel.WindowFirst) + index;
  if (index < 0 || count <= 0 || first > channel.WindowLast) return 0;
  count = int32_t(std::min<int64_t>(count, int64_t(channel.WindowLast) - first + 1));
  const size_t size = size_t(channel.RecordSize);
  buffer.resize(size_t(count) * size);
  const int64_t got = channel.ReadData(buffer.data(), buffer.size(), channel.DataStart + first * int64_t(size));
  const int32_t n = got > 0 ? int32_t(got / int64_t(size)) : 0;
  const uint8_t* record = buffer.data();
  uint32_t ms[kScaleChunk];
  for (int32_t done = 0; done < n;) {
    const int32_t chunk = std::min<int32_t>(kScaleChunk, n - done);
    for (int32_t i = 0; i < chunk; ++i, record += size) {
      std::memcpy(&ms[i], record, 4);
      std::memcpy(&values[done + i], record + 4, 8);
    }
    MillisecondsToSeconds(ms, times + done, chunk);
    done += chunk;
  }
  return n;
}

bool TPinChannel::ReadNextSampleAndRaw(double& time, double& value, const uint8_t*& raw) {
  if (!ReadNextSample(time, value)) return false;
  raw = Record.Raw;
  return true;
}

bool TPinChannel::ReadNextRaw(double& time, const uint8_t*& raw) {
  if (!ReadNext(time)) return false;
  raw = Record.Raw;
  return true;
}

int32_t TPinChannel::Search(uint32_t timeMs, int32_t low, int32_t high) {
  int32_t mid = low;
  while (low <= high) {
    mid = low + (high - low) / 2;
    uint32_t t = 0;
    if (!ReadTimeAt(mid, t)) return -1;
    if (t == timeMs) return mid;
    if (t < timeMs) {
      if (mid == high) return mid;
      low = mid + 1;
    } else {
      if (mid == low) return mid;
      high = mid - 1;
    }
  }
  return mid;
}

int32_t TPinChannel::FindSampleIndex(uint32_t timeMs) {
  OpenDataFile();
  if (WindowFirst < 0 || WindowLast < WindowFirst) return -1;
  // A time past the last millisecond a sample can carry is the end, not a
  // time that wrapped round to the start.
  const uint64_t at = std::min<uint64_t>(uint64_t(timeMs) + WindowStartTime, UINT32_MAX);
  const int32_t found = Search(uint32_t(at), WindowFirst, WindowLast);
  return found < 0 ? -1 : found - WindowFirst;
}

int32_t TPinChannel::FindSampleIndexInWindow(uint32_t timeMs, int32_t low, int32_t high) {
  // The window's last sample is readable like every other: a window of one
  // sample must find it.
  if (high < 0) high = WindowLast;
  low = std::max(low, WindowFirst);
  if (low < 0 || high < low) return -1;
  OpenDataFile();
  return Search(timeMs, low, high);
}

void TPinChannel::AddSample(double timeSeconds, double value) {
  if (Samples.size() == Samples.capacity()) Samples.reserve(Samples.size() + 1000);
  Samples.push_back({timeSeconds, value});
}

void TPinChannel::ClearSamples() {
  if (Samples.empty()) return;
  Samples.clear();
  if (LiveChannel) {
    WindowFirst = WindowLast = -1;
    FirstTime = LastTime = 0;
  }
}

void TPinChannel::SetSelected(bool value) {
  Selected = value;
  if (!Root) return;
  if (value) {
    Root->Selected = true;
    return;
  }
  bool any = false;
  for (const auto& c : Root->Channels) any = any || c->Selected;
  Root->Selected = any;
}

std::string TPinChannel::GetNote(double time) {
  if (!Root || !Root->Notes) return {};
  return UnescapeNote(Root->Notes->ReadString(NoteSection(Name), NoteKey(time), ""));
}

bool TPinChannel::SetNote(const std::string& note, double time) {
  if (!Root || !Root->Notes) return true;
  Root->Notes->WriteString(NoteSection(Name), NoteKey(time), EscapeNote(note));
  Root->NotesChanged = true;
  const bool saved = SaveNotesFile(*Root->Notes);
  if (Root->Reader && Root->Reader->OnPinNoteRead) Root->Reader->OnPinNoteRead(this, time, note);
  return saved;
}

void TPinChannel::LoadNotes() {
  if (!Root || !Root->Notes || !Root->Reader || !Root->Reader->OnPinNoteRead) return;
  std::vector<std::string> keys;
  Root->Notes->ReadSection(NoteSection(Name), keys);
  for (const std::string& key : keys) {
    const double time = key.size() > 6 ? StrToFloatDef(key.substr(6, 9), -1) : -1;
    if (time > -1)
      Root->Reader->OnPinNoteRead(this, time, UnescapeNote(Root->Notes->ReadString(NoteSection(Name), key, "")));
  }
}

bool TPinChannel::ReadDescriptor(const uint8_t* record, size_t size) {
  using namespace pin_layout;
  TCountedReader r(record, size);
  uint16_t recordLength = 0;
  if (!r.Value(recordLength)) return false;
  RecordLength = recordLength;
  TPinChannelFixed f{};
  if (!r.Text(Name) || !r.Text(Units) || !r.Value(f)) return false;
  DataKind = f.DataKind;
  ValueStored = f.ValueStored ? 1 : 0;
  FirstTime = f.FirstTime;
  LastTime = f.LastTime;
  SampleCount = f.SampleCount;
  Minimum = f.Statistics[0];
  Maximum = f.Statistics[1];
  Sum = f.Statistics[2];
  SumOfSquares = f.Statistics[3];
  MinTimeSpan = f.Statistics[4];
  MaxTimeSpan = f.Statistics[5];
  SumOfSquaredTimeSpans = f.Statistics[6];
  RawSize = f.RawSize;
  RightShift = f.RightShift;
  BitCount = f.BitCount;
  TPinConversion& conv = *Conversion;
  conv.Kind = f.ConversionKind;
  conv.Count = f.EntryCount;
  conv.Coefficients.clear();
  conv.Table.clear();
  conv.Texts.clear();
  conv.Ranges.clear();
  // Entries must lie inside the record: stop as soon as the sum passes it.
  for (uint32_t i = 0; i < f.EntryCount; ++i) {
    if (r.Count() > recordLength) return false;
    switch (f.ConversionKind) {
      case pckCoefficients: {
        double c;
        if (!r.Value(c)) return false;
        conv.Coefficients.push_back(c);
        break;
      }
      case pckTable:
      case pckTableInterpolated: {
        TPinConvTable e;
        if (!r.Value(e.Input) || !r.Value(e.Output)) return false;
        conv.Table.push_back(e);
        break;
      }
      case pckValueToText: {
        TPinConvText e;
        if (!r.Value(e.Value) || !r.Text(e.Text)) return false;
        conv.Texts.push_back(std::move(e));
        break;
      }
      case pckRangeToText: {
        TPinConvRange e;
        if (!r.Value(e.Low) || !r.Value(e.High) || !r.Text(e.Text)) return false;
        conv.Ranges.push_back(std::move(e));
        break;
      }
      default:
        i = f.EntryCount;  // no entries for other kinds
        break;
    }
  }
  if (conv.Kind == pckCoefficients) conv.PrepareCoefficients();
  if (r.Count() != recordLength) return false;
  conv.Prepare();
  return true;
}

// ---------------------------------------------------------------- TPinRoot

TPinRoot::TPinRoot(TPinReader* reader)
    : Reader(reader), Stream(std::make_unique<TnxCacheFileProcessor>()), TimeStamp(kNaN) {
  if (reader) Stream->SetCacheSize(int32_t(reader->CacheSize));
}

TPinRoot::~TPinRoot() {
  if (Notes && NotesChanged) SaveNotesFile(*Notes);
  Channels.clear();
  Stream.reset();
}

TPinChannel* TPinRoot::Adopt(std::unique_ptr<TPinChannel> channel) {
  channel->IndexInRoot = int32_t(Channels.size());
  Channels.push_back(std::move(channel));
  return Channels.back().get();
}

void TPinRoot::RemoveChannel(TPinChannel* channel) {
  if (!channel) return;
  const int32_t i = channel->IndexInRoot;
  if (i < 0 || i >= int32_t(Channels.size()) || Channels[size_t(i)].get() != channel) return;
  std::unique_ptr<TPinChannel> gone = std::move(Channels[size_t(i)]);
  if (size_t(i) + 1 != Channels.size()) {
    Channels[size_t(i)] = std::move(Channels.back());
    Channels[size_t(i)]->IndexInRoot = i;
  }
  Channels.pop_back();
  gone->IndexInRoot = -1;
}

void TPinRoot::SetSelected(bool value) {
  Selected = value;
  for (auto& c : Channels) c->Selected = value;
}

bool TPinRoot::Open(const std::string& fileName) {
  FileName = fileName;
  if (!Stream->OpenForReading(fileName)) return false;
  if (!ReadHeader() || !ReadChannels()) return false;
  Notes = std::make_unique<TMemIniFile>(ChangeFileExt(fileName, " notes.ini"));
  return true;
}

bool TPinRoot::ReadHeader() {
  using namespace pin_layout;
  char signature[kSignatureSize];
  if (Stream->Read(signature, int32_t(kSignatureSize)) != int32_t(kSignatureSize)) return false;
  if (std::memcmp(signature, kSignature, kSignatureSize) != 0) return false;
  TCountedReader r(*Stream);
  uint16_t headerLength = 0;
  if (!r.Value(headerLength) || !r.Text(ApplicationName) || !r.Text(ApplicationVersion) || !r.Value(FormatValue) ||
      !r.Value(TimeStamp) || !r.Text(Comment))
    return false;
  return r.Count() == headerLength;
}

bool TPinRoot::ReadChannels() {
  int64_t offset = Stream->FilePosition();
  while (ReadOneChannel(offset)) {
  }
  return !Channels.empty();
}

void TPinRoot::ReportDamage(const std::string& text) {
  Damage.push_back(text);
  nxUtils.ShowWarning(text);
}

int32_t TPinRoot::FittingRecordSize(TPosixFile& file, int64_t start, uint32_t count, int64_t size, int32_t stated) {
  using namespace pin_layout;
  if (count == 0) return 0;
  // Time, an optional value and up to 255 raw bytes.
  for (int32_t value = 0; value <= 8; value += 8)
    for (int32_t raw = 0; raw <= 255; ++raw) {
      const int32_t recordSize = int32_t(kSampleTimeBytes) + value + raw;
      if (recordSize == stated) continue;
      const int64_t end = start + int64_t(recordSize) * count;
      if (end > size || (end != size && !ChannelRecordAt(file, end, size))) continue;
      const uint32_t probe = std::min<uint32_t>(count, 64);
      if (CountOwnSamples(file, start, recordSize, size, probe) == probe) return recordSize;
    }
  return 0;
}

bool TPinRoot::ChannelRecordAt(TPosixFile& file, int64_t at, int64_t size) {
  using namespace pin_layout;
  uint16_t recordLength = 0;
  if (at < 0 || at + 2 > size || file.ReadAt(&recordLength, 2, at) != 2) return false;
  if (recordLength < kChannelFixedBytes || at + recordLength > size) return false;
  std::vector<uint8_t> record(recordLength);
  if (file.ReadAt(record.data(), recordLength, at) != recordLength) return false;
  TPinChannel probe(nullptr);
  return probe.ReadDescriptor(record.data(), record.size());
}

uint32_t TPinRoot::CountOwnSamples(TPosixFile& file, int64_t start, int32_t recordSize, int64_t size, uint32_t stated) {
  using namespace pin_layout;
  const int64_t whole = std::max<int64_t>(0, size - start) / recordSize;
  const int64_t limit = std::min<int64_t>(whole, stated);
  constexpr int64_t kBlockRecords = 4096;
  std::vector<uint8_t> block(size_t(recordSize) * kBlockRecords);
  uint32_t previous = 0;
  for (int64_t i = 0; i < limit;) {
    const int64_t want = std::min(kBlockRecords, limit - i);
    const int64_t got = file.ReadAt(block.data(), size_t(want) * size_t(recordSize), start + i * recordSize);
    const int64_t records = got > 0 ? got / recordSize : 0;
    for (int64_t k = 0; k < records; ++k, ++i) {
      uint32_t time;
      std::memcpy(&time, block.data() + size_t(k) * size_t(recordSize), 4);
      if (i > 0 && time < previous) return uint32_t(i);
      // A record that begins like a channel record (its length first) is
      // looked at as one.
      if ((time & 0xFFFF) >= kChannelFixedBytes && ChannelRecordAt(file, start + i * recordSize, size))
        return uint32_t(i);
      previous = time;
    }
    if (records < want) return uint32_t(i);
  }
  return uint32_t(limit);
}

bool TPinRoot::ReadOneChannel(int64_t& offset) {
  using namespace pin_layout;
  TPinChannel* channel = TPinChannel::Create(this);
  // The channel read before this one, when there is one.
  const TPinChannel* previous = Channels.size() >= 2 ? Channels[Channels.size() - 2].get() : nullptr;
  auto fail = [&] {
    RemoveChannel(channel);
    return false;
  };
  if (!channel->OpenDataFile()) return fail();
  TPosixFile& file = channel->DataHandle;
  const int64_t size = file.Size();
  // Bytes after the last channel that do not read as a channel record: the
  // channels that may follow are lost, and the reader says so. After a
  // channel that states no samples they are its samples (the file of a live
  // channel keeps the count it was written with): reading ends there.
  auto damagedRecord = [&] {
    if (offset < size && previous && previous->SampleCount != 0)
      ReportDamage("PIN channel record at byte " + std::to_string(offset) +
                   " cannot be read; the channels from there on are not read.");
    return fail();
  };
  uint16_t recordLength = 0;
  if (file.ReadAt(&recordLength, 2, offset) != 2 || recordLength < kChannelFixedBytes) return damagedRecord();
  std::vector<uint8_t> record(recordLength);
  if (file.ReadAt(record.data(), recordLength, offset) != recordLength) return damagedRecord();
  if (!channel->ReadDescriptor(record.data(), record.size())) return damagedRecord();
  channel->RecordSize = int32_t(channel->ValueStored) * 8 + channel->RawSize + 4;
  channel->DataStart = offset + recordLength;
  // A sample count that does not end where the file or the next channel
  // record begins (a truncated or damaged file) may run past the channel's
  // own records: they end at the first time that goes back, or at the end of
  // the file. The channels after it still read.
  const int64_t end = channel->DataStart + int64_t(channel->RecordSize) * channel->SampleCount;
  bool cut = false;
  if (end != size && !ChannelRecordAt(file, end, size)) {
    // Records of another size that do end there: the sizes in the channel
    // record are damaged, so its samples cannot be told apart. The channel
    // is left out; the next one starts after its data.
    if (const int32_t fitting =
            FittingRecordSize(file, channel->DataStart, channel->SampleCount, size, channel->RecordSize)) {
      ReportDamage("PIN channel \"" + channel->Name + "\" is damaged: its records of " +
                   std::to_string(channel->RecordSize) + " bytes do not fit its data; the channel is not read.");
      offset = channel->DataStart + int64_t(fitting) * channel->SampleCount;
      RemoveChannel(channel);
      return true;
    }
    const uint32_t own = CountOwnSamples(file, channel->DataStart, channel->RecordSize, size, channel->SampleCount);
    if (own != channel->SampleCount) {
      cut = channel->DataStart + int64_t(own + 1) * channel->RecordSize > size;
      ReportDamage(cut ? "PIN channel \"" + channel->Name + "\" is cut: the file ends after " + std::to_string(own) +
                             " of its " + std::to_string(channel->SampleCount) + " samples."
                       : "PIN channel \"" + channel->Name + "\" holds " + std::to_string(own) + " samples, not the " +
                             std::to_string(channel->SampleCount) + " its record states.");
      channel->SampleCount = own;
    }
  }
  channel->WindowFirst = 0;
  channel->WindowLast = int32_t(channel->SampleCount) - 1;
  channel->AllocateRecordBuffer();
  // A cut channel is the file's last: after its whole records comes the cut one.
  offset = cut ? size : channel->DataStart + int64_t(channel->RecordSize) * channel->SampleCount;
  return true;
}

// ---------------------------------------------------------------- TPinReader

TPinReader::TPinReader() = default;

TPinReader::~TPinReader() {
  while (!Files.empty()) CloseFileAt(int32_t(Files.size()) - 1);
}

TPinRoot* TPinReader::OpenFile(const std::string& fileName) {
  TFailureScope failure(lastFailure_);
  const std::string name = Trim(fileName);
  TFileMessageScope fileMessages(name);
  if (TPinRoot* loaded = FindFile(name)) return loaded;
  Files.push_back(std::make_unique<TPinRoot>(this));
  TPinRoot* root = Files.back().get();
  if (!root->Open(name)) {
    nxUtils.ShowError(kStructureError);
    CloseFile(root);
    return nullptr;
  }
  return root;
}

TPinRoot* TPinReader::FindFile(const std::string& fileName) const {
  for (const auto& f : Files)
    if (SameText(f->GetFileName(), fileName)) return f.get();
  return nullptr;
}

int32_t TPinReader::IndexOfFile(const TPinRoot* root) const {
  for (size_t i = 0; i < Files.size(); ++i)
    if (Files[i].get() == root) return int32_t(i);
  return -1;
}

bool TPinReader::CloseFileAt(int32_t index) {
  if (index < 0 || index >= int32_t(Files.size())) return false;
  if (OnPinFileBeforeRemove) {
    try {
      OnPinFileBeforeRemove(Files[size_t(index)].get());
    } catch (...) {
      // A holder failing to let go must not keep the file open.
    }
  }
  std::unique_ptr<TPinRoot> gone = std::move(Files[size_t(index)]);
  if (size_t(index) + 1 != Files.size()) Files[size_t(index)] = std::move(Files.back());
  Files.pop_back();
  return true;
}

bool TPinReader::CloseFile(TPinRoot* root) {
  const int32_t i = IndexOfFile(root);
  return i >= 0 && CloseFileAt(i);
}

void TPinReader::SetAllSelected(bool value) {
  for (auto& f : Files) f->SetSelected(value);
}

std::unique_ptr<TPinSignalSet> TPinReader::CreateSignalSet() { return std::make_unique<TPinSignalSet>(this); }

std::unique_ptr<TPinSignalSet> TPinReader::CreateSelectedSignalSet() {
  auto set = CreateSignalSet();
  for (auto& f : Files) {
    if (!f->Selected) continue;
    for (auto& c : f->Channels)
      if (c->Selected) set->Add(c.get());
  }
  return set;
}

bool TPinReader::WriteFileHeader(TnxCacheFileProcessor& stream, const std::string& comment, double timeStamp) {
  using namespace pin_layout;
  const std::string name = nxUtils.GetTempFileName(".pin");
  if (!stream.CreateFile(name)) return false;
  // One byte per character in the file, at most 255 of them.
  auto cut = [](const std::string& s) {
    const std::string bytes = Utf8ToWindows1252(s);
    return bytes.substr(0, std::min(bytes.size(), kMaxText));
  };
  const std::string app = cut(ApplicationName), version = cut(ApplicationVersion), note = cut(comment);
  std::vector<uint8_t> out(kSignature, kSignature + kSignatureSize);
  auto put = [&out](const void* p, size_t n) {
    const uint8_t* b = static_cast<const uint8_t*>(p);
    out.insert(out.end(), b, b + n);
  };
  auto text = [&](const std::string& s) {
    const uint8_t n = uint8_t(s.size());
    put(&n, 1);
    put(s.data(), s.size());
  };
  const uint16_t headerLength = uint16_t(kHeaderFixedBytes + app.size() + version.size() + note.size());
  put(&headerLength, 2);
  text(app);
  text(version);
  const uint16_t format = kFormatValue;
  put(&format, 2);
  put(&timeStamp, 8);
  text(note);
  return stream.Write(out.data(), int32_t(out.size())) && stream.Flush();
}

std::unique_ptr<TPinChannelLive> TPinReader::CreateLiveChannel() { return std::make_unique<TPinChannelLive>(this); }

std::unique_ptr<IPinLiveChannel> TPinReader::NewLiveChannel() { return CreateLiveChannel(); }

void TPinReader::UpdateLiveRoot(const std::string& fileName) {
  TPinRoot* root = FindFile(fileName);
  if (!root) return;
  for (size_t i = 1; i < root->Channels.size(); ++i) {
    TPinChannel* c = root->Channels[i].get();
    if (c->WindowFirst >= 0 && c->LiveChannel) c->FirstTime = c->LiveChannel->LastWrittenTime;
  }
}
