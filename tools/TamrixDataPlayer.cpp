// The writer of logger data simulation files and the packing of signal values
// into the simulated messages' data words.
#include "tools/TamrixDataPlayer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "platform/FixedFormats.h"

namespace {

// The bytes are set one by one, lowest first, so the file layout does not depend on the machine's
// byte order: 0x1234 is stored as 34 12.
void Put16(uint8_t* at, uint16_t v) {
  at[0] = static_cast<uint8_t>(v);
  at[1] = static_cast<uint8_t>(v >> 8);
}

void Put32(uint8_t* at, uint32_t v) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(v >> (8 * i));
}

// The text's first `width` characters, filled up with zero bytes.
void PutText(uint8_t* at, const std::string& text, size_t width) {
  // Clearing the whole field first gives a short text its zero tail. A text of `width` characters
  // or more fills the field and leaves no closing zero.
  std::memset(at, 0, width);
  std::memcpy(at, text.data(), std::min(width, text.size()));
}

}  // namespace

uint32_t TdsFileWriter::PackDateTime(TDateTime value) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, msec = 0;
  DecodeDate(value, year, month, day);
  DecodeTime(value, hour, minute, second, msec);
  // The year field has 7 bits; a year outside it would spill into the others.
  uint32_t y = static_cast<uint32_t>(std::clamp(year - 2000, 0, 127));
  // Milliseconds have no field, so two times within the same second pack alike.
  return y | static_cast<uint32_t>(month) << 7 | static_cast<uint32_t>(day) << 11 | static_cast<uint32_t>(hour) << 16 |
         static_cast<uint32_t>(minute) << 20 | static_cast<uint32_t>(second) << 26;
}

bool TdsFileWriter::CreateFile(const std::string& fileName, const TdsHeader& header) {
  // A file still open from an earlier call is given up here, not closed, before the new one
  // starts.
  if (file_.Mode() != cfpNone) file_.Discard();
  if (!file_.ReplaceFile(fileName)) return false;
  uint8_t block[dsBlockSize] = {};
  std::memcpy(block, "YVR", 3);
  Put16(block + 3, header.ValueA);
  block[5] = header.ValueB;
  Put32(block + 6, header.ValueC);
  block[10] = header.ValueD;
  block[11] = header.ValueE;
  // The 32 bytes fill offsets 12 to 43, which is why the first packed time stands at 44.
  std::memcpy(block + 12, header.BlockF.data(), header.BlockF.size());
  Put32(block + 44, PackDateTime(header.FirstDateTime));
  PutText(block + 48, header.FirstText, 40);
  Put32(block + 88, header.ValueG);
  Put32(block + 92, PackDateTime(header.SecondDateTime));
  PutText(block + 96, header.SecondText, 20);
  static_assert(96 + 20 == dsHeaderSize);
  file_.Write(block, dsBlockSize);  // header and zero padding to the first block
  // The header took a whole block, so the first record starts a fresh one at offset 512.
  recordCount_ = 0;
  return true;
}

// The record goes out field by field, lowest byte first. 28 records of 18 bytes make 504, and the
// 8 zero bytes added after the 28th complete the 512-byte block, so no record crosses a block
// boundary.
void TdsFileWriter::WriteRecord(const TdsMessageRecord& record) {
  uint8_t bytes[sizeof(TdsMessageRecord)];
  Put32(bytes, record.Identifier);
  bytes[4] = record.Bus;
  bytes[5] = record.DLC;
  Put32(bytes + 6, record.TimeMs);
  std::memcpy(bytes + 10, record.Data, 8);
  file_.Write(bytes, sizeof bytes);
  if (++recordCount_ == dsRecordsPerBlock) {
    static const uint8_t padding[dsBlockSize - dsRecordsPerBlock * sizeof(TdsMessageRecord)] = {};
    file_.Write(padding, sizeof padding);
    recordCount_ = 0;
  }
}

bool TdsFileWriter::Close() {
  if (file_.Mode() == cfpNone) return false;
  return file_.Close();
}

double TdsChannelRaw(const TdsConfigurationChannel& channel, double v) {
  double raw;
  if (channel.TableFlag) {
    const auto& x = channel.PhysicalTable;
    const auto& y = channel.RawTable;
    const size_t n = std::min(x.size(), y.size());
    if (n == 0) return std::numeric_limits<double>::quiet_NaN();
    // One point gives no slope, so its raw value holds for every v.
    if (n == 1) return y[0];
    // the segment that holds v; the outer segments extend beyond the table
    size_t j = 1;
    // With x = {0, 10, 20} and y = {0, 100, 300}, v = 15 moves j to 2 and gives 100 + 5 * 200 / 10
    // = 200. v = 25 takes the last segment and gives 400; v = -5 leaves j at 1 and gives -50.
    if (v >= x[n - 1]) {
      j = n - 1;
    } else if (v > x[0]) {
      while (j < n - 1 && !(x[j] > v)) ++j;
    }
    // Two equal physical values make a segment without width; its left raw value is taken instead
    // of dividing by zero.
    double dx = x[j] - x[j - 1];
    raw = dx == 0 ? y[j - 1] : y[j - 1] + (v - x[j - 1]) * (y[j] - y[j - 1]) / dx;
  } else {
    // A zero denominator gives an infinity or NaN, which the check below turns into NaN.
    raw = (v * channel.A + channel.B) / (v * channel.C + channel.D);
  }
  return std::isfinite(raw) ? raw : std::numeric_limits<double>::quiet_NaN();
}

// After False, `word` may already hold the channels packed before the failing one, so it is to be
// used only after True.
bool TdsBuildDataWord(const TdsConfigurationMesage& message, const std::vector<double>& values, uint64_t& word) {
  word = 0;
  for (const auto& channel : message.Channels) {
    if (channel.ValueIndex >= values.size() || std::isnan(values[channel.ValueIndex])) return false;
    double raw = TdsChannelRaw(channel, values[channel.ValueIndex]);
    if (std::isnan(raw)) return false;
    // whole numbers beyond 64 bits are held at the ends of the range
    raw = std::clamp(raw, -9.2e18, 9.2e18);
    // A negative number keeps its two's complement bits, cut to the field: -2 in 8 bits becomes
    // 0xFE. A number too wide loses its upper bits.
    uint64_t bits = static_cast<uint64_t>(Round(raw));
    // Shifting a 64-bit value by 64 is undefined, so a length of 64 or more skips the mask and
    // keeps every bit.
    if (channel.BitLength < 64) bits &= (uint64_t{1} << channel.BitLength) - 1;
    if (channel.StartBit < 64) word |= bits << channel.StartBit;
  }
  return true;
}

TdsMessageRecord TdsMakeRecord(const TdsConfigurationMesage& message, double timeSeconds, uint64_t word) {
  TdsMessageRecord record{};
  record.Identifier = message.Identifier;
  record.Bus = message.Bus;
  record.DLC = 8;
  // Times before zero count as 0, later ones stop at the largest 32-bit value, about 49.7 days,
  // and a time that is not finite becomes 0.
  double ms = std::isfinite(timeSeconds) ? std::clamp(timeSeconds * 1000.0, 0.0, 4294967295.0) : 0.0;
  record.TimeMs = static_cast<uint32_t>(Round(ms));
  // Bit 0 of the word is the lowest bit of Data[0], the same counting StartBit uses: a channel
  // with StartBit 8 begins in Data[1].
  for (int i = 0; i < 8; ++i) record.Data[i] = static_cast<uint8_t>(word >> (8 * i));
  return record;
}
