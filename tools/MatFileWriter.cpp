/*
 * Writes a set of signals as MAT 5 files in three shapes: a matrix per item, one structure array
 * over all columns, or a structure per item. Array headers carry byte counts worked out before
 * their data, so each size formula must match the writes after it. An export runs Begin, a body
 * under RunWriter, then Finish. Streaming reuses the matrix and per-item bodies: with streaming_
 * set, RowCount answers from stream_ and the copy methods only leave room, which callers fill
 * later by appending or by row position. FinishStream closes unused room and lays out the headers
 * again where needed.
 */
#include "tools/MatFileWriter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "formats/TyddSignalSet.h"
#include "foundation/CUnitNXFileManipulator.h"
#include "foundation/CUnitNXUtils.h"
#include "platform/FileLimits.h"
#include "platform/Files.h"
#include "platform/FixedFormats.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// CopyValues divides this by the record size to get its rows per pass: 327,680 bytes hold 40,960
// records of 8 bytes, or 20,480 of the widest, 16 bytes. It must never be smaller than one record.
constexpr size_t kCopyBufferSize = 0x50000;
constexpr uint64_t kMaxElementBytes = 0xFFFFFFFFull;

// Rounds up to the 8-byte boundary on which MAT elements start: 0 stays 0, 5 gives 8 and 50 gives
// 56.
uint64_t Pad8(uint64_t bytes) { return (bytes + 7) & ~uint64_t(7); }

bool IsAsciiAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// A MAT element counts its bytes in 32 bits: a larger item cannot be stored.
struct TMatTooLarge {};
// A spooled file whose read failed: its rows are not there to be written.
struct TMatReadFailed {
  std::string fileName;
};

// A failed read ends a copy just as the end of the file does. Without this test after the copy,
// the lost rows would be filled with NaN and the file would look complete.
void CheckRead(const TnxCacheFileProcessor& file) {
  if (file.ReadFailed()) throw TMatReadFailed{file.FileName()};
}

void CheckElementSize(uint64_t bytes) {
  if (bytes > kMaxElementBytes) throw TMatTooLarge{};
}

// The order here must match the order in which ExportMatStructure writes the ten elements of each
// column, because a reader pairs names and values by position alone. Each name takes a slot of 32
// bytes, 320 in all.
const char* const kStructFields[] = {"chnum",  "chname", "samples", "samplerate", "basetime",
                                     "xtitle", "xunits", "ytitle",  "yunits",     "data"};
// Paired by position with the elements StructureExtBody writes: six texts, time, signals, min and
// max. The longest names have 11 characters, which with the closing zero just fill a slot of 12
// bytes; a longer name needs wider slots and new totals.
const char* const kExtFields[] = {"Channelname", "Channeltype", "unit",    "timeunit", "period",
                                  "device",      "time",        "signals", "min",      "max"};

// Bytes of a char element of m code units, its tag included.
uint64_t CharElementBytes(size_t units) { return 8 + 48 + Pad8(2 * uint64_t(units)); }

}  // namespace

// ---------------------------------------------------------------------------

TMatFileWriter::TMatFileWriter(TnxMultiCacheWriter& writer) : writer_(writer) {}

// Gives the bytes of one value in the spooled value files. Zero marks a precision that cannot be
// exported, and both Begin and BeginStream refuse it before any file is replaced.
int32_t TMatFileWriter::GetMatValueSize() const {
  if (ValuePrecision == int32_t(miSINGLE)) return 4;
  if (ValuePrecision == int32_t(miDOUBLE)) return 8;
  return 0;
}

// Turns free text into a variable name that is unique within the current file. Runs of other
// characters become one underscore, and a name must begin with a letter: "12 V (bat)" becomes
// "12_V_bat_", then "_12_V_bat_", loses its last underscore and ends as "A_12_V_bat". The order of
// the steps matters, as the digit rule relies on the later one to put the "A" in front. The result
// is recorded in Names, so calling twice with the same text gives two different names.
std::string TMatFileWriter::MakeMatlabName(const std::string& text) {
  std::string name;
  for (char c : text) {
    const char mapped = IsAsciiAlnum(c) ? c : '_';
    if (mapped == '_' && !name.empty() && name.back() == '_') continue;
    name.push_back(mapped);
  }
  if (!name.empty() && name[0] >= '0' && name[0] <= '9') name.insert(name.begin(), '_');
  if (!name.empty() && name.back() == '_') name.pop_back();
  if (!name.empty() && name[0] == '_') name.insert(name.begin(), 'A');
  if (name.size() > matMaxNameLength) name.resize(matMaxNameLength);

  auto taken = [this](const std::string& candidate) {
    return std::any_of(Names.begin(), Names.end(), [&](const std::string& n) { return SameText(n, candidate); });
  };
  // Reached for empty text and for text without a single letter or digit, such as "---", which
  // shrinks to one underscore and then to nothing.
  if (name.empty()) {
    for (int32_t k = 1;; ++k) {
      name = "Unknown_" + FormatFloat("0000", k);
      if (!taken(name)) break;
    }
  } else if (taken(name)) {
    // Items whose names sanitise alike must not overwrite each other's variable.
    for (int32_t k = 2;; ++k) {
      const std::string suffix = "_" + IntToStr(k);
      // The base is shortened to make room for the suffix, so the name stays within
      // matMaxNameLength and the number that makes it unique is never cut off.
      std::string candidate = name.substr(0, std::min(name.size(), matMaxNameLength - suffix.size())) + suffix;
      if (!taken(candidate)) {
        name = candidate;
        break;
      }
    }
  }
  Names.push_back(name);
  return name;
}

std::string TMatFileWriter::HeaderText() const {
  std::string text = "MATLAB 5.0 MAT-file, Platform: PCWIN, Created on: " +
                     FormatDateTime("ddd MMM dd hh:mm:ss yyyy", Clock ? Clock() : Now()) +
                     ", Application: " + ApplicationName + " " + FileVersion;
  // Pads with spaces or cuts, so that the fields after the text keep their fixed offsets however
  // long the application name is.
  text.resize(matHeaderTextSize, ' ');
  return text;
}

// The text is followed by eight zero bytes, which puts the version at offset 124 and "IM" at 126.
// As the words are stored low byte first, "IM" tells a reader the byte order.
bool TMatFileWriter::WriteMatFileHeader() {
  const std::string text = HeaderText();
  bool ok = writer_.Write(text.data(), int32_t(text.size()));
  WriteZeros(8);
  ok = writer_.WriteWord(0x0100) && ok;
  return writer_.Write("IM", 2) && ok;
}

// ---------------------------------------------------------------------------

void TMatFileWriter::WriteTag(uint32_t type, uint32_t bytes) {
  const uint32_t tag[2] = {type, bytes};
  writer_.Write(tag, 8);
}

// Packs an item of at most 4 bytes into 8 bytes in all: the length goes in the upper half of the
// first word and the type in the lower half, with the data in the second word. Four bytes of type
// 5 give 0x00040005. Sizes that count such an item must use 8, not 16.
void TMatFileWriter::WriteSmall(uint32_t type, uint32_t bytes, uint32_t data) {
  const uint32_t tag[2] = {(bytes << 16) | type, data};
  writer_.Write(tag, 8);
}

// Writes 40 bytes: the element's tag, the flags and the dimensions. The argument bytes leaves out
// the 8 bytes of the tag itself, so it must cover the other 32, the name and the data. A nameless
// array with one double has 32 + 8 + 8 + 8 = 56.
void TMatFileWriter::WriteArrayHeader(uint32_t bytes, uint32_t arrayClass, uint32_t rows, uint32_t columns) {
  const uint32_t words[8] = {miMATRIX, bytes, miUINT32, 8, arrayClass, 0, miINT32, 8};
  writer_.Write(words, sizeof words);
  const uint32_t dims[2] = {rows, columns};
  writer_.Write(dims, 8);
}

// The tag holds the true length while the padding fills up to padTo or the next multiple of 8,
// whichever is greater. The padding is not in the tag but must be in the size of the enclosing
// element.
void TMatFileWriter::WriteName(const std::string& name, size_t padTo) {
  WriteTag(miINT8, uint32_t(name.size()));
  if (!name.empty()) writer_.Write(name.data(), int32_t(name.size()));
  const size_t padded = std::max(padTo, size_t(Pad8(name.size())));
  WriteZeros(padded - name.size());
}

void TMatFileWriter::WriteZeros(size_t count) {
  static const uint8_t zeros[64] = {};
  while (count > 0) {
    const size_t n = std::min(count, sizeof zeros);
    writer_.Write(zeros, int32_t(n));
    count -= n;
  }
}

void TMatFileWriter::WriteChar(const std::u16string& units) {
  WriteTag(miUINT16, uint32_t(units.size() * 2));
  if (!units.empty()) writer_.Write(units.data(), int32_t(units.size() * 2));
  WriteZeros(Pad8(units.size() * 2) - units.size() * 2);
}

void TMatFileWriter::WriteCharField(const std::string& text) {
  const std::u16string units = Utf8ToUtf16(text);
  WriteArrayHeader(uint32_t(CharElementBytes(units.size()) - 8), mxCHAR_CLASS, 1, uint32_t(units.size()));
  WriteTag(miINT8, 0);
  WriteChar(units);
}

void TMatFileWriter::WriteDoubleScalar(double value) {
  WriteArrayHeader(56, mxDOUBLE_CLASS, 1, 1);
  WriteTag(miINT8, 0);
  WriteTag(miDOUBLE, 8);
  writer_.WriteDouble(value);
}

// Gives the rows that headers and columns are sized by. In a stream this is the room while
// BeginStream lays out the file and the rows really written when FinishStream does so again.
// Otherwise the value file decides, and a partial record at its end is not counted: 100 bytes of
// 8-byte values make 12 rows.
uint64_t TMatFileWriter::RowCount(const TyddRoot& root, int32_t columns) const {
  if (streaming_) return stream_[streamIndex_.at(&root)].rows;
  const int32_t size = GetMatValueSize();
  if (!root.TempFile2 || size == 0 || root.TempFile2->FileSize() <= 0) return 0;
  return uint64_t(root.TempFile2->FileSize()) / uint64_t(size * columns);
}

void TMatFileWriter::CopyTimes(TyddRoot& root, uint64_t count) {
  if (streaming_) return SkipColumn(count * 8, stream_[streamIndex_.at(&root)].timesAt);
  uint64_t written = 0;
  if (root.TempFile1) written = CopyWhole(*root.TempFile1, count, 8);
  // A time file shorter than its values keeps the matrix's shape.
  for (; written < count; ++written) writer_.WriteDouble(kNaN);
}

// Copies the whole records from the start of the file, at most count, without converting them. It
// returns how many the file's size allowed, and the caller has to make up the rest.
uint64_t TMatFileWriter::CopyWhole(TnxCacheFileProcessor& file, uint64_t count, int32_t record) {
  const int64_t size = file.FileSize();
  const uint64_t whole = std::min<uint64_t>(count, size > 0 ? uint64_t(size) / uint64_t(record) : 0);
  writer_.CopyFrom(file, 0, int64_t(whole * uint64_t(record)));
  CheckRead(file);
  return whole;
}

// Writes one column of count rows, as single or double. Matrices are stored column by column while
// the value file interleaves its columns, so a two-column item is read through once for each
// column. A lone column already of the wanted size is copied as it is; all others are picked out
// and converted in blocks.
void TMatFileWriter::CopyValues(TyddRoot& root, uint64_t count, int32_t columns, int32_t column, bool asSingle) {
  if (streaming_) return SkipColumn(count * (asSingle ? 4 : 8), stream_[streamIndex_.at(&root)].valuesAt);
  const int32_t size = GetMatValueSize();
  const int32_t record = size * columns;
  const int32_t outSize = asSingle ? 4 : 8;
  uint64_t written = 0;
  if (root.TempFile2 && record > 0 && columns == 1 && size == outSize) {
    written = CopyWhole(*root.TempFile2, count, record);
  } else if (root.TempFile2 && record > 0) {
    TnxCacheFileProcessor& file = *root.TempFile2;
    file.Rewind();
    converted_.resize(buffer_.size() / size_t(record) * size_t(outSize));
    while (written < count) {
      const uint64_t want = std::min<uint64_t>(count - written, buffer_.size() / size_t(record));
      // The division drops an incomplete record at the end of the file, and a result of zero or
      // less ends the loop.
      const int32_t got = file.Read(buffer_.data(), int32_t(want) * record) / record;
      if (got <= 0) break;
      for (int32_t i = 0; i < got; ++i) {
        const uint8_t* src = buffer_.data() + size_t(i) * size_t(record) + size_t(column) * size_t(size);
        double value;
        if (size == 4) {
          float f;
          std::memcpy(&f, src, 4);
          value = f;
        } else {
          std::memcpy(&value, src, 8);
        }
        uint8_t* dst = converted_.data() + size_t(i) * size_t(outSize);
        if (asSingle) {
          const float f = float(value);
          std::memcpy(dst, &f, 4);
        } else {
          std::memcpy(dst, &value, 8);
        }
      }
      writer_.Write(converted_.data(), got * outSize);
      written += uint64_t(got);
    }
    CheckRead(file);
  }
  // The header already promises count rows, so missing ones are filled with NaN; writing fewer
  // would shift everything behind them.
  for (; written < count; ++written) {
    if (asSingle) {
      const float f = std::numeric_limits<float>::quiet_NaN();
      writer_.Write(&f, 4);
    } else {
      writer_.WriteDouble(kNaN);
    }
  }
}

// ---------------------------------------------------------------------------

bool TMatFileWriter::Begin(const std::string& fileName, TyddSignalSet& set) {
  Names.clear();
  if (GetMatValueSize() == 0) return false;
  if (!set.ReopenTempFiles()) return false;
  if (!writer_.ReplaceFile(fileName)) {
    nxUtils.ShowError(WithOpenFailure("File cannot be created.", fileName));
    return false;
  }
  buffer_.assign(kCopyBufferSize, 0);
  WriteMatFileHeader();
  return true;
}

bool TMatFileWriter::Finish(const std::string& fileName) {
  const bool ok = writer_.Close();
  buffer_.clear();
  buffer_.shrink_to_fit();
  converted_.clear();
  converted_.shrink_to_fit();
  if (!ok) {
    // A cut-off file would load with wrong data: the new version is dropped
    // and any earlier file of that name stays.
    nxUtils.ShowError(WithWriteFailureCause("File " + fileName + " cannot be written completely."));
  }
  return ok;
}

namespace {

// Runs one writer's body between Begin and Finish; a file that cannot be
// finished (too large, or an exception) is closed and removed.
template <class Body>
bool RunWriter(TnxMultiCacheWriter& writer, const std::string& fileName, Body&& body) {
  try {
    body();
  } catch (const TMatTooLarge&) {
    writer.Discard();
    nxUtils.ShowError("File " + fileName + " cannot be written: an item is too large for a MAT file.");
    return false;
  } catch (const TMatReadFailed& failed) {
    writer.Discard();
    nxUtils.ShowError(ReadFailureMessage(failed.fileName) + " File " + fileName + " is not written.");
    return false;
  } catch (...) {
    writer.Discard();
    throw;
  }
  return true;
}

}  // namespace

// When RunWriter returns false it has already discarded the file and shown the reason, so Finish
// is skipped.
bool TMatFileWriter::ExportMatMatrices(const std::string& fileName, TyddSignalSet& set) {
  if (!Begin(fileName, set)) return false;
  const bool done = RunWriter(writer_, fileName, [&] { MatricesBody(set); });
  return done && Finish(fileName);
}

void TMatFileWriter::MatricesBody(TyddSignalSet& set) {
  for (auto& item : set.Roots) {
    TyddRoot& root = *item;
    const int32_t columns = root.TwoColumn ? 3 : 2;
    const uint64_t rows = RowCount(root, columns - 1);
    const std::string name = MakeMatlabName(Trim(root.Name));
    const uint64_t dataBytes = rows * uint64_t(columns) * 8;
    // The 48 bytes are flags 16, dimensions 16, name tag 8 and data tag 8. With 1000 rows, two
    // columns and the name "Speed" this gives 16,000 + 8 + 48 = 16,056. The check that follows
    // also makes the casts to 32 bits lossless.
    const uint64_t bytes = dataBytes + Pad8(name.size()) + 48;
    CheckElementSize(bytes);
    WriteArrayHeader(uint32_t(bytes), mxDOUBLE_CLASS, uint32_t(rows), uint32_t(columns));
    WriteName(name, 8);
    WriteTag(miDOUBLE, uint32_t(dataBytes));
    CopyTimes(root, rows);
    CopyValues(root, rows, columns - 1, 0, false);
    if (root.TwoColumn) CopyValues(root, rows, 2, 1, false);
  }
}

bool TMatFileWriter::ExportMatStructure(const std::string& fileName, TyddSignalSet& set) {
  if (!Begin(fileName, set)) return false;
  const bool done = RunWriter(writer_, fileName, [&] {
    struct TColumn {
      TyddRoot* root;
      std::string name, units;
      int32_t column;
      uint64_t rows;
      double baseTime;
    };
    std::vector<TColumn> columns;
    for (auto& item : set.Roots) {
      TyddRoot& root = *item;
      const int32_t width = root.TwoColumn ? 2 : 1;
      const uint64_t rows = RowCount(root, width);
      // Items without rows get no element here, unlike in the other two shapes, so channel numbers
      // count the columns written and not the roots.
      if (rows == 0) continue;
      double baseTime = kNaN;
      if (root.TempFile1) {
        root.TempFile1->Rewind();
        if (root.TempFile1->Read(&baseTime, 8) != 8) baseTime = kNaN;
      }
      if (root.TwoColumn) {
        columns.push_back({&root, "GPS Latitude", "Degrees", 0, rows, baseTime});
        columns.push_back({&root, "GPS Longitude", "Degrees", 1, rows, baseTime});
      } else {
        columns.push_back({&root, root.Name, root.Units, 0, rows, baseTime});
      }
    }

    // The rate is stored as a whole number of samples per second where that
    // is exact; otherwise as a Double, so that the period reads back right.
    const bool exactRate = SamplingRate > 0 && 1000 % SamplingRate == 0 && 1000 / SamplingRate <= 255;
    // SamplingRate is a period in milliseconds. 10 gives 100 per second, which fits one byte in a
    // small element; 2 gives 500, too large for a byte, and 3 leaves a remainder, so both need the
    // 8 bytes more of a full double.
    const uint64_t rateBytes = exactRate ? 48 : 56;
    auto padded = [](std::u16string text) {
      // Rounding up to four UTF-16 units makes the text fill whole 8-byte blocks, so the stated
      // length needs no padding term: "GPS Longitude" has 13 units and is stored as 16.
      text.resize((text.size() + 3) / 4 * 4, u'\0');
      return text;
    };
    // Counts the structure name at its full 16 bytes, though a short one takes 8. The sum is
    // therefore an upper bound, good for the size check but not for the tag, which is filled in at
    // the end.
    uint64_t total = 16 + 16 + 24 + 8 + 8 + 320;
    for (const TColumn& c : columns)
      total += 8 + 48 + 8 + 2 * uint64_t(padded(Utf8ToUtf16(c.name)).size()) + 48 + 8 + 48 + 8 + rateBytes + 8 + 56 +
               4 * (8 + 56) + 8 + Pad8(c.rows * 4 + 48);
    CheckElementSize(total);

    // The length stays zero until all columns are written and is then patched at offset 132.
    WriteTag(miMATRIX, 0);
    const uint32_t flags[4] = {miUINT32, 8, mxSTRUCT_CLASS, 0};
    writer_.Write(flags, sizeof flags);
    WriteTag(miINT32, 8);
    const uint32_t dims[2] = {1, uint32_t(columns.size())};
    writer_.Write(dims, 8);
    std::string structName = MakeMatlabName(ExtractFileName(ChangeFileExt(fileName, "")));
    if (structName.size() > 16) structName.resize(16);
    WriteName(structName, 8);
    WriteSmall(miINT32, 4, 32);
    WriteTag(miINT8, 320);
    for (const char* field : kStructFields) {
      char slot[32] = {};
      std::memcpy(slot, field, std::strlen(field));
      writer_.Write(slot, 32);
    }

    uint32_t k = 1;
    for (const TColumn& c : columns) {
      WriteArrayHeader(48, mxUINT32_CLASS, 1, 1);
      WriteTag(miINT8, 0);
      WriteSmall(miUINT32, 4, k++);

      const std::u16string chname = padded(Utf8ToUtf16(c.name));
      WriteArrayHeader(uint32_t(2 * chname.size() + 48), mxCHAR_CLASS, 1, uint32_t(chname.size()));
      WriteTag(miINT8, 0);
      WriteChar(chname);

      WriteArrayHeader(48, mxUINT32_CLASS, 1, 1);
      WriteTag(miINT8, 0);
      WriteSmall(miUINT32, 4, uint32_t(c.rows));

      if (exactRate) {
        WriteArrayHeader(48, mxDOUBLE_CLASS, 1, 1);
        WriteTag(miINT8, 0);
        // The array's class stays double although its data is a single byte; the format lets a
        // reader widen it.
        WriteSmall(miUINT8, 1, uint32_t(1000 / SamplingRate));
      } else {
        WriteDoubleScalar(SamplingRate > 0 ? 1000.0 / SamplingRate : 0.0);
      }
      WriteDoubleScalar(c.baseTime);

      // Exactly four units keep each of these elements at 56 bytes, as the total assumes. Longer
      // text is cut and shorter text is filled with zeros: "Degrees" becomes "Degr".
      auto fourUnits = [&](const std::u16string& text) {
        std::u16string units = text.substr(0, 4);
        units.resize(4, u'\0');
        WriteArrayHeader(56, mxCHAR_CLASS, 1, 4);
        WriteTag(miINT8, 0);
        WriteChar(units);
      };
      fourUnits(u"Time");
      fourUnits(u"secs");
      fourUnits(u"Data");
      fourUnits(Utf8ToUtf16(c.units));

      const uint64_t dataBytes = c.rows * 4;
      WriteArrayHeader(uint32_t(Pad8(dataBytes + 48)), mxSINGLE_CLASS, 1, uint32_t(c.rows));
      WriteTag(miINT8, 0);
      WriteTag(miSINGLE, uint32_t(dataBytes));
      CopyValues(*c.root, c.rows, c.root->TwoColumn ? 2 : 1, c.column, true);
      WriteZeros(Pad8(dataBytes) - dataBytes);
    }

    const uint64_t end = writer_.CurrentRegion()->CurrentPosition();
    TnxCacheObject* count = writer_.AddRegion(132);
    // The file header takes 128 bytes and the outer tag 8, so the content starts at 136, and the
    // tag's length field lies at 132.
    count->WriteLongWord(uint32_t(end - 136));
  });
  return done && Finish(fileName);
}

bool TMatFileWriter::ExportMatStructureExt(const std::string& fileName, TyddSignalSet& set) {
  if (!Begin(fileName, set)) return false;
  const bool done = RunWriter(writer_, fileName, [&] { StructureExtBody(set); });
  return done && Finish(fileName);
}

// Writes one structure variable per item, empty items included. All sizes are built from the
// inside out, values first, then signals, then the total, so a change to any inner element has to
// be carried into each sum that encloses it.
void TMatFileWriter::StructureExtBody(TyddSignalSet& set) {
  for (auto& item : set.Roots) {
    TyddRoot& root = *item;
    const int32_t width = root.TwoColumn ? 2 : 1;
    const uint64_t rows = RowCount(root, width);
    const std::string name = MakeMatlabName(root.Name);
    const std::string texts[6] = {root.Name, "DOUBLE", root.Units, "Seconds", "inconstant", "Sorva"};

    const uint64_t timeBytes = 48 + rows * 8;
    const uint64_t valuesBytes = 48 + rows * uint64_t(width) * 8;
    // The field-name lengths are small elements: Octave reads no other form.
    const uint64_t signalsBytes = 16 + 16 + 8 + 8 + 8 + 24 + (8 + valuesBytes) + 64;
    uint64_t total = 16 + 16 + 8 + Pad8(name.size()) + 8 + 8 + 120 + (8 + timeBytes) + (8 + signalsBytes) + 2 * 64;
    for (const std::string& text : texts) total += CharElementBytes(Utf8ToUtf16(text).size());
    CheckElementSize(total);

    WriteTag(miMATRIX, uint32_t(total));
    const uint32_t flags[4] = {miUINT32, 8, mxSTRUCT_CLASS, 0};
    writer_.Write(flags, sizeof flags);
    WriteTag(miINT32, 8);
    const uint32_t one[2] = {1, 1};
    writer_.Write(one, 8);
    WriteName(name, 8);
    WriteSmall(miINT32, 4, 12);
    WriteTag(miINT8, 120);
    for (const char* field : kExtFields) {
      char slot[12] = {};
      std::copy_n(field, std::strlen(field), slot);
      writer_.Write(slot, 12);
    }
    for (const std::string& text : texts) WriteCharField(text);

    WriteArrayHeader(uint32_t(timeBytes), mxDOUBLE_CLASS, uint32_t(rows), 1);
    WriteTag(miINT8, 0);
    WriteTag(miDOUBLE, uint32_t(rows * 8));
    CopyTimes(root, rows);

    WriteArrayHeader(uint32_t(signalsBytes), mxSTRUCT_CLASS, 1, 1);
    WriteTag(miINT8, 0);
    WriteSmall(miINT32, 4, 11);
    // Two slots of 11 bytes, enough for "dimensions" and its closing zero. The tag says 22 while
    // 24 are written, and signalsBytes counts the 24.
    WriteTag(miINT8, 22);
    char names[24] = {};
    std::copy_n("values", 6, names);
    std::copy_n("dimensions", 10, names + 11);
    writer_.Write(names, 24);
    WriteArrayHeader(uint32_t(valuesBytes), mxDOUBLE_CLASS, uint32_t(rows), uint32_t(width));
    WriteTag(miINT8, 0);
    WriteTag(miDOUBLE, uint32_t(rows * uint64_t(width) * 8));
    CopyValues(root, rows, width, 0, false);
    if (width == 2) CopyValues(root, rows, 2, 1, false);
    WriteDoubleScalar(width);

    WriteDoubleScalar(root.MinValue);
    WriteDoubleScalar(root.MaxValue);
  }
}

// ---------------------------------------------------------------------------
// Streaming

bool TMatFileWriter::BeginStream(const std::string& fileName, TyddSignalSet& set, const std::vector<uint64_t>& capacity,
                                 bool extendedStructures) {
  AbandonStream();
  Names.clear();
  if (GetMatValueSize() == 0 || capacity.size() != set.Roots.size()) return false;
  if (std::any_of(set.Roots.begin(), set.Roots.end(), [](const auto& root) { return root->TwoColumn; })) return false;
  if (!writer_.ReplaceFile(fileName)) return false;
  extended_ = extendedStructures;
  stream_.assign(set.Roots.size(), TStreamItem{});
  for (size_t i = 0; i < stream_.size(); ++i) {
    stream_[i].capacity = stream_[i].rows = capacity[i];
    streamIndex_[set.Roots[i].get()] = i;
  }
  WriteMatFileHeader();
  streaming_ = true;
  bool laidOut = false;
  try {
    laidOut = LayOutStream(set);
  } catch (const TMatTooLarge&) {
    laidOut = false;
  }
  if (!laidOut) {
    AbandonStream();
    return false;
  }
  // The file's blocks taken at once: its columns are then written into
  // place, without the file system allocating at each write.
  writer_.Reserve(writer_.CurrentRegion()->CurrentPosition());
  // Up to 8 MiB of rows gathered in all, at least 256 and at most 16,384 an
  // item (128 KiB a column): columns written in smaller pieces cost the file
  // system more, and the rows' memory takes huge pages. Taken at the first
  // row gathered (rows written in place need none), and left uninitialised,
  // as every row is written before it is read.
  streamBlock_ = std::clamp<size_t>((size_t(1) << 19) / std::max<size_t>(1, stream_.size()), 256, 16384);
  // The capacities were needed as row counts only for the layout. From here rows counts what is
  // really written, and capacity remains the limit.
  for (TStreamItem& item : stream_) {
    item.rows = 0;
    item.times = writer_.AddRegion(item.timesAt);
    item.values = writer_.AddRegion(item.valuesAt);
  }
  return true;
}

// Runs a body over the file again from just behind the file header. Names is cleared so that the
// second pass makes the same names as the first; otherwise each would count as taken, get a suffix
// and could shift the columns.
bool TMatFileWriter::LayOutStream(TyddSignalSet& set) {
  TnxCacheObject* region = writer_.CurrentRegion();
  if (!region) return false;
  region->Flush();
  region->SetOffset(matHeaderSize);
  Names.clear();
  if (extended_)
    StructureExtBody(set);
  else
    MatricesBody(set);
  return region->Flush();
}

// Notes where a column begins and steps over it without writing, so rows already in place survive
// a second layout. The flush comes first so that buffered header bytes are written before the
// offset changes.
void TMatFileWriter::SkipColumn(uint64_t bytes, uint64_t& at) {
  TnxCacheObject* region = writer_.CurrentRegion();
  region->Flush();
  at = region->CurrentPosition();
  region->SetOffset(at + bytes);
}

// Each item owns 2 * streamBlock_ doubles of streamRows_, its times first and its values after
// them. With a block of 16,384, item 3 starts at 98,304 and its values at 114,688. The two regions
// carry on from their own positions, not from s.rows.
bool TMatFileWriter::FlushStreamItem(size_t item) {
  TStreamItem& s = stream_[item];
  if (s.pending == 0) return true;
  const int32_t bytes = int32_t(s.pending * 8);
  const double* rows = streamRows_.data() + 2 * item * streamBlock_;
  bool ok = s.times->Write(rows, bytes);
  ok = s.values->Write(rows + streamBlock_, bytes) && ok;
  s.pending = 0;
  return ok;
}

void TMatFileWriter::GatherRows() { streamRows_.resize(2 * streamBlock_ * stream_.size()); }

// Needs an open stream and a valid item index. A run that does not fit the remaining room is
// refused whole, before anything is copied. Longer runs are split at block ends: with a block of
// 256 and 200 rows pending, 100 rows go in as 56, a flush, and 44.
bool TMatFileWriter::AppendRun(size_t item, const double* times, const double* values, size_t count) {
  TStreamItem& s = stream_[item];
  if (count > s.capacity - s.rows) return false;
  if (streamRows_.empty()) GatherRows();
  s.rows += count;
  while (count > 0) {
    const size_t n = std::min(count, streamBlock_ - s.pending);
    double* rows = streamRows_.data() + 2 * item * streamBlock_ + s.pending;
    std::memcpy(rows, times, n * 8);
    std::memcpy(rows + streamBlock_, values, n * 8);
    s.pending += n;
    times += n;
    values += n;
    count -= n;
    if (s.pending == streamBlock_) FlushStreamItem(item);
  }
  return true;
}

// Tests row before subtracting it, as the unsigned difference would wrap otherwise. The row count
// becomes the highest end seen, so blocks may arrive in any order, but rows left out below that
// end still count as written.
TMatFileWriter::TStreamItem* TMatFileWriter::RoomFor(size_t item, uint64_t row, size_t count) {
  if (!streaming_ || item >= stream_.size()) return nullptr;
  TStreamItem& s = stream_[item];
  if (row > s.capacity || count > s.capacity - row) return nullptr;
  s.rows = std::max(s.rows, row + count);
  return &s;
}

bool TMatFileWriter::WriteRowsAt(size_t item, uint64_t row, const double* times, const double* values, size_t count) {
  TStreamItem* s = RoomFor(item, row, count);
  if (!s) return false;
  bool ok = writer_.WriteAt(times, count * 8, s->timesAt + row * 8);
  return writer_.WriteAt(values, count * 8, s->valuesAt + row * 8) && ok;
}

// Times and values may be sent separately. Either call raises the row count that both columns
// share, so the same rows must be supplied for each.
bool TMatFileWriter::WriteTimesAt(size_t item, uint64_t row, const double* times, size_t count) {
  TStreamItem* s = RoomFor(item, row, count);
  return s && writer_.WriteAt(times, count * 8, s->timesAt + row * 8);
}

bool TMatFileWriter::WriteValuesAt(size_t item, uint64_t row, const double* values, size_t count) {
  TStreamItem* s = RoomFor(item, row, count);
  return s && writer_.WriteAt(values, count * 8, s->valuesAt + row * 8);
}

bool TMatFileWriter::FinishStream(const std::string& fileName, TyddSignalSet& set) {
  if (!streaming_ || stream_.size() != set.Roots.size()) return false;
  for (size_t i = 0; i < stream_.size(); ++i) FlushStreamItem(i);
  // Items that came short of their room: every column after moves down
  // over the rows that were not written, in file order, so that no column
  // is overwritten before it has moved.
  uint64_t shortfall = 0;
  std::vector<uint64_t> places;
  for (const TStreamItem& item : stream_) {
    const uint64_t bytes = item.rows * 8;
    for (const uint64_t at : {item.timesAt, item.valuesAt}) {
      // With room for 100 rows and 60 written, the item's times stay, its values move down by 320
      // bytes, and all that follows moves by 640. This has to happen before the headers are
      // rewritten, since a moved header can land on rows still waiting in their old place.
      places.push_back(at - shortfall);
      if (shortfall > 0) writer_.MoveDown(at, at - shortfall, bytes);
      shortfall += (item.capacity - item.rows) * 8;
    }
  }
  // The headers for the rows written; the columns lie where they were moved.
  // Matrices whose items all filled their room keep the headers laid out at
  // the start, which hold those rows already.
  bool laidOut = true;
  // The extended form is laid out again in any case, because its min and max stand behind the
  // columns and are taken from the set at this point. The places found must equal those the
  // columns were moved to; a name whose padded length has changed, for instance, makes the file
  // fail rather than point at wrong data.
  if (extended_ || shortfall > 0) {
    laidOut = LayOutStream(set);
    for (size_t i = 0; i < stream_.size(); ++i)
      laidOut = laidOut && stream_[i].timesAt == places[2 * i] && stream_[i].valuesAt == places[2 * i + 1];
  }
  if (laidOut && shortfall > 0) laidOut = writer_.Truncate(writer_.CurrentRegion()->CurrentPosition());
  streaming_ = false;
  stream_.clear();
  streamIndex_.clear();
  streamRows_.clear();
  streamRows_.shrink_to_fit();
  if (!laidOut) {
    writer_.Discard();
    nxUtils.ShowError(WithWriteFailureCause("File " + fileName + " cannot be written completely."));
    return false;
  }
  return Finish(fileName);
}

// Discards the file only when a stream was begun, so BeginStream can call this first without
// touching an idle writer. The test of streaming_ also covers a stream over an empty set, where
// stream_ has no items.
void TMatFileWriter::AbandonStream() {
  if (streaming_ || !stream_.empty()) writer_.Discard();
  streaming_ = false;
  stream_.clear();
  streamIndex_.clear();
  streamRows_.clear();
  streamRows_.shrink_to_fit();
}
