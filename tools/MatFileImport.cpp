/*
 * Imports a little-endian MAT file, making one output pin per channel. ImportMatFile checks the
 * file and its header, looks at the class of the first variable and hands over to ImportMatrices
 * or ImportStructure. Both read forward through one TMatCursor, which checks lengths and reports
 * the first failure only. ReadArrayHead, ReadDataTag and ReadDataBytes each start where the last
 * read stopped, so they must be called in the order of the file. A failure ends the import with
 * false, and pins made before it stay in the target.
 */
#include "tools/MatFileImport.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "foundation/CUnitNXFileManipulator.h"
#include "foundation/CUnitNXUtils.h"
#include "foundation/FileMessages.h"
#include "platform/FileLimits.h"
#include "platform/Files.h"
#include "platform/FixedFormats.h"
#include "platform/SampleTally.h"
#include "tools/ImportPinTarget.h"
#include "tools/MatFileWriter.h"

namespace {

const char* const kPastEnd = "Invalid Matlab file! A data element runs past the end of the file.";

// Why a read came back short: a failed read is no end of the file.
std::string ShortRead(const TnxCacheFileProcessor& file, const std::string& atEnd) {
  return file.ReadFailed() ? ReadFailureMessage(file.FileName()) : atEnd;
}

// Forward reads of one MAT file with every length checked against its size.
class TMatCursor {
 public:
  explicit TMatCursor(TnxCacheFileProcessor& file) : file_(file) {}

  int64_t Position() const { return file_.FilePosition(); }
  int64_t Size() const { return file_.FileSize(); }
  // Compares with the bytes left instead of adding to the position, so a huge count cannot
  // overflow. This needs a position that is never past the size, since the difference is taken as
  // unsigned.
  bool Fits(uint64_t bytes) const { return uint64_t(Size() - Position()) >= bytes; }

  // The file's own Read counts in 32-bit signed numbers, so long reads are split into pieces of at
  // most 1 GiB; 3 GiB take three calls. After a failure the destination may be partly filled.
  bool Read(void* destination, uint64_t bytes) {
    if (!Fits(bytes)) return Fail(kPastEnd);
    auto* out = static_cast<uint8_t*>(destination);
    while (bytes > 0) {
      const int32_t chunk = int32_t(std::min<uint64_t>(bytes, 1u << 30));
      if (file_.Read(out, chunk) != chunk) return Fail(ShortRead(file_, kPastEnd));
      out += chunk;
      bytes -= uint64_t(chunk);
    }
    return true;
  }
  bool U32(uint32_t& value) { return Read(&value, 4); }
  // Moves forward only. A target behind the current position means that the lengths in the file
  // contradict each other, and it fails like one past the end.
  bool SkipTo(int64_t position) {
    if (position < Position() || position > Size()) return Fail(kPastEnd);
    while (Position() < position) {
      const int32_t chunk = int32_t(std::min<int64_t>(position - Position(), 1 << 30));
      if (file_.Skip(chunk) != chunk) return Fail(kPastEnd);
    }
    return true;
  }
  // Returns false so that callers can report and leave in one statement. Only the first text is
  // shown; later failures of the same import stay silent.
  bool Fail(const std::string& text) {
    if (!failed_) nxUtils.ShowError(text);
    failed_ = true;
    return false;
  }

 private:
  TnxCacheFileProcessor& file_;
  bool failed_ = false;
};

// One data sub-element: its type, byte count and where its bytes start; a
// small element keeps its (at most 4) bytes in the tag's second word.
struct TMatData {
  uint32_t type = 0;
  uint32_t bytes = 0;
  int64_t start = 0;
  uint8_t small[4] = {};
  bool isSmall = false;
};

// A tag whose upper 16 bits are not zero is a small element: 0x00040005 means type 5 with 4 bytes.
// Otherwise the first word is the type and the next one the byte count. After a small element the
// cursor is already past its data, after a normal one it stands on the first data byte.
bool ReadDataTag(TMatCursor& in, TMatData& data) {
  uint32_t word;
  if (!in.U32(word)) return false;
  if ((word >> 16) != 0) {
    data.isSmall = true;
    data.type = word & 0xFFFF;
    data.bytes = word >> 16;
    if (data.bytes > 4) return in.Fail("Invalid Matlab file! A small data element holds more than 4 bytes.");
    data.start = in.Position();
    // All 4 bytes are read even when fewer are used, as a small element always fills 8 bytes
    // together with its tag.
    return in.Read(data.small, 4);
  }
  data.isSmall = false;
  data.type = word;
  if (!in.U32(data.bytes)) return false;
  data.start = in.Position();
  return true;
}

// Reads a data element's bytes and moves past its padding.
bool ReadDataBytes(TMatCursor& in, const TMatData& data, std::vector<uint8_t>& bytes) {
  // Checked before the buffer is sized, so a damaged count of up to 4 GiB fails here instead of
  // claiming that much memory.
  if (!data.isSmall && !in.Fits(data.bytes)) return in.Fail(kPastEnd);
  bytes.resize(data.bytes);
  if (data.isSmall) {
    std::memcpy(bytes.data(), data.small, data.bytes);
    return true;
  }
  if (!in.Read(bytes.data(), data.bytes)) return false;
  // Elements are padded to a multiple of 8: 13 bytes become (13 + 7) & ~7 = 16. The limit to the
  // file size accepts a last element whose padding is missing.
  return in.SkipTo(std::min(in.Size(), data.start + int64_t((uint64_t(data.bytes) + 7) & ~uint64_t(7))));
}

// The head of a miMATRIX element: class, dimensions, name.
struct TMatArray {
  // File position just past the whole element; importers skip to it when they are done with the
  // array or pass it over.
  int64_t end = 0;
  uint32_t arrayClass = 0;
  std::vector<uint32_t> dims;
  std::string name;
};

// Reads the parts in their fixed order of tag, flags, dimensions and name, and leaves the cursor
// right behind the name, where the array's content starts. The limit is the end of the enclosing
// element, or of the file at the top level, so a nested array cannot reach beyond its parent.
bool ReadArrayHead(TMatCursor& in, TMatArray& array, int64_t limit) {
  uint32_t tag[2];
  if (!in.Read(tag, 8)) return false;
  if (tag[0] != miMATRIX)
    return in.Fail("Invalid or not supported Matlab file! Data element of type " + IntToStr(int32_t(tag[0])) +
                   " is not supported.");
  array.end = in.Position() + int64_t(tag[1]);
  if (array.end > limit) return in.Fail(kPastEnd);

  TMatData flags;
  std::vector<uint8_t> bytes;
  if (!ReadDataTag(in, flags) || !ReadDataBytes(in, flags, bytes)) return false;
  if (bytes.size() < 4) return in.Fail("Invalid Matlab file! Array flags are missing.");
  // The class is the lowest byte of the first flags word, which comes first in little-endian
  // order.
  array.arrayClass = bytes[0];

  TMatData dims;
  if (!ReadDataTag(in, dims) || !ReadDataBytes(in, dims, bytes)) return false;
  // At least two dimensions of 4 bytes each are required, so after a successful return dims[0] and
  // dims[1] exist.
  if (dims.bytes < 8 || dims.bytes % 4 != 0) return in.Fail("Invalid Matlab file! Array dimensions are missing.");
  array.dims.assign(bytes.size() / 4, 0);
  std::memcpy(array.dims.data(), bytes.data(), bytes.size());

  TMatData name;
  if (!ReadDataTag(in, name)) return false;
  // Tested before the name is read, so an overlong one is never loaded.
  if (name.bytes > matImportMaxName)
    return in.Fail("Matlab variable names longer than " + IntToStr(int32_t(matImportMaxName)) +
                   " bytes are not supported!");
  if (!ReadDataBytes(in, name, bytes)) return false;
  array.name.assign(bytes.begin(), bytes.end());
  // The parts above were checked against the file size only; this makes sure they also stayed
  // inside their own element. Callers rely on it when they subtract the position from the end.
  if (in.Position() > array.end) return in.Fail(kPastEnd);
  return true;
}

std::string DimsText(const std::vector<uint32_t>& dims) {
  std::string text;
  for (uint32_t d : dims) text += (text.empty() ? "" : " x ") + std::to_string(d);
  return text;
}

template <class T>
double Load(const uint8_t* p) {
  // Copied instead of cast, because the pointer may not be aligned for the type.
  T v;
  std::memcpy(&v, p, sizeof v);
  return double(v);
}

// The caller must make sure that TypeSize(type) bytes are there. Types without a case give NaN.
double NumberAt(const uint8_t* p, uint32_t type) {
  switch (type) {
    case miINT8:
      return Load<int8_t>(p);
    case miUINT8:
      return Load<uint8_t>(p);
    case miUINT16:
      return Load<uint16_t>(p);
    case miINT32:
      return Load<int32_t>(p);
    case miUINT32:
      return Load<uint32_t>(p);
    case miSINGLE:
      return Load<float>(p);
    case miDOUBLE:
      return Load<double>(p);
    default:
      return std::numeric_limits<double>::quiet_NaN();
  }
}

// Gives 0 for types that NumberAt cannot read. Both switches must list the same types, as
// ImportStructure relies on the 0 to refuse the others.
uint32_t TypeSize(uint32_t type) {
  switch (type) {
    case miINT8:
    case miUINT8:
      return 1;
    case miUINT16:
      return 2;
    case miINT32:
    case miUINT32:
    case miSINGLE:
      return 4;
    case miDOUBLE:
      return 8;
    default:
      return 0;
  }
}

// An odd last byte is dropped: 7 bytes give 3 units, and only 6 bytes are copied.
std::string TrimmedUtf16(const std::vector<uint8_t>& bytes) {
  std::u16string units(bytes.size() / 2, u'\0');
  std::memcpy(units.data(), bytes.data(), units.size() * 2);
  return Trim(Utf16ToUtf8(units));
}

// Smallest and largest of the finite values added; 0 for both when there are
// none.
struct TRange {
  // NaN stands for "no value yet", so a real 0 is not mistaken for an empty range.
  double low = std::numeric_limits<double>::quiet_NaN();
  double high = std::numeric_limits<double>::quiet_NaN();
  void Add(double v) { WidenRange(low, high, v); }
  void Apply(TMorlenBaseOutputPin& pin) const {
    pin.SetMinimum(std::isnan(low) ? 0 : low);
    pin.SetMaximum(std::isnan(high) ? 0 : high);
  }
};

// Two-column double matrices (time, value); others are passed over.
bool ImportMatrices(TMatCursor& in, const std::string& fileName, TImportPinTarget& target) {
  std::vector<double> times;
  std::vector<uint8_t> chunk;
  while (in.Position() < in.Size()) {
    TMatArray array;
    if (!ReadArrayHead(in, array, in.Size())) return false;
    // A matrix of doubles that declares more values than its element can
    // hold is damaged, whatever its shape: refused by name, not passed over.
    if (array.arrayClass == mxDOUBLE_CLASS) {
      // Multiplied as long double because 64-bit integers could wrap: 2^31 x 2^31 values of 8
      // bytes are 2^65 bytes, which would come out as 0 and pass the test.
      long double values = 1;
      for (uint32_t d : array.dims) values *= d;
      if (values * 8 > static_cast<long double>(array.end - in.Position()))
        return in.Fail("Invalid Matlab file! Variable \"" + Trim(array.name) + "\" declares " + DimsText(array.dims) +
                       " values, more than its " + std::to_string(array.end - in.Position()) + " bytes hold.");
    }
    // The dimensions are rows, then columns, so the second one must be 2.
    const bool pair = array.arrayClass == mxDOUBLE_CLASS && array.dims.size() == 2 && array.dims[1] == 2;
    TMatData real;
    if (pair && !ReadDataTag(in, real)) return false;
    // Each row takes 16 bytes, a time and a value of 8 each, so 100 rows must state exactly 1600
    // bytes. For arrays of another shape no data tag has been read, and they are skipped from
    // behind their name.
    const uint64_t rows = pair ? array.dims[0] : 0;
    // A (time, value) matrix of doubles whose data does not hold its rows is
    // damaged: refused, not passed over as if it were another kind.
    if (pair && !real.isSmall && real.type == miDOUBLE && real.bytes != rows * 16)
      return in.Fail("Invalid Matlab file! Variable \"" + Trim(array.name) + "\" holds " + std::to_string(real.bytes) +
                     " data bytes, not the " + std::to_string(rows * 16) + " of its " + std::to_string(rows) +
                     " rows.");
    if (!pair || real.isSmall || real.type != miDOUBLE) {
      if (!in.SkipTo(array.end)) return false;
      continue;
    }
    // The byte count in the tag has not yet been compared with the end of the element. Doing it
    // here comes before the pin is made and memory is claimed for the times.
    if (uint64_t(array.end - in.Position()) < rows * 16) return in.Fail(kPastEnd);

    TMorlenBaseOutputPin& pin = target.NewPin();
    pin.SetFromFile(fileName);
    pin.SetItemLabel(Trim(array.name));
    pin.SetItemUnits("");
    // MAT files store matrices column by column: all times come first, then all values. The times
    // must therefore be kept whole, while the values can be paired with them as they are read.
    times.resize(rows);
    if (!in.Read(times.data(), rows * 8)) return false;
    TRange range;
    // Values are read a chunk at a time; a short matrix is not given (and
    // made to clear) the room of a long one.
    constexpr uint64_t kChunk = 65536;
    // The buffer only grows from one matrix to the next: 10 rows need 80 bytes, and it never
    // exceeds 65536 * 8 = 524288.
    chunk.resize(std::max<size_t>(chunk.size(), std::min(kChunk, rows) * 8));
    // 100000 rows take two passes, of 65536 and 34464 values; done is the row at which the current
    // pass starts.
    for (uint64_t done = 0; done < rows;) {
      const uint64_t n = std::min(kChunk, rows - done);
      if (!in.Read(chunk.data(), n * 8)) return false;
      for (uint64_t i = 0; i < n; ++i) {
        double value;
        std::memcpy(&value, chunk.data() + i * 8, 8);
        pin.AddSample(times[done + i], value);
        range.Add(value);
      }
      done += n;
    }
    range.Apply(pin);
    if (!in.SkipTo(array.end)) return false;
  }
  return true;
}

// The field names of a structure: the name length element, then the names.
bool ReadFieldNames(TMatCursor& in, uint32_t& length, std::vector<std::string>& fields) {
  TMatData lengthData, names;
  std::vector<uint8_t> bytes;
  if (!ReadDataTag(in, lengthData) || !ReadDataBytes(in, lengthData, bytes)) return false;
  if (bytes.size() < 4 || lengthData.type != miINT32)
    return in.Fail("Invalid Matlab file! The structure's field name length is missing.");
  const double value = NumberAt(bytes.data(), miINT32);
  // Refusing 0 also keeps the remainder below from dividing by zero.
  if (!(value >= 1 && value <= 64)) return in.Fail("Invalid Matlab file! The structure's field name length is wrong.");
  length = uint32_t(value);
  if (!ReadDataTag(in, names) || !ReadDataBytes(in, names, bytes)) return false;
  if (bytes.size() % length != 0)
    return in.Fail("Invalid Matlab file! The structure's field names do not fill whole names.");
  fields.clear();
  for (size_t at = 0; at < bytes.size(); at += length) {
    const auto first = bytes.begin() + std::ptrdiff_t(at);
    // A name ends at its first zero byte, or fills all its bytes if there is none. With length 32,
    // 320 bytes give ten names.
    fields.emplace_back(first, std::find(first, first + std::ptrdiff_t(length), uint8_t(0)));
  }
  return true;
}

// A structure array of sampled columns with the ten fields of the structure export.
bool ImportStructure(TMatCursor& in, const std::string& fileName, TImportPinTarget& target) {
  TMatArray top;
  if (!ReadArrayHead(in, top, in.Size())) return false;
  if (top.dims.size() < 2) return in.Fail("Invalid Matlab file! Array dimensions are missing.");
  // The second dimension is taken as the element count: a 1 x 5 structure has five elements and
  // gives five pins.
  const uint32_t elements = top.dims[1];

  uint32_t length = 0;
  std::vector<std::string> fields;
  if (!ReadFieldNames(in, length, fields)) return false;
  if (length != 32) return in.Fail("Invalid Matlab file! The structure's field names are not 32 characters long.");
  constexpr uint32_t kFields = 10;
  if (fields.size() != kFields)
    return in.Fail("Invalid Matlab file! The structure does not have the " + std::to_string(kFields) + " fields.");
  std::vector<uint8_t> bytes;

  std::vector<uint8_t> values;
  // The fields of one element follow each other in the file before the next element starts. They
  // are told apart by position, counted from 0, not by name. Name, rate and units (fields 1, 3 and
  // 8) come before the samples in field 9, so they are known when the pin is made; declaring them
  // here clears them for each element.
  for (uint32_t e = 0; e < elements; ++e) {
    std::string name, units;
    double rate = 0;
    for (uint32_t f = 0; f < kFields; ++f) {
      TMatArray field;
      TMatData data;
      if (!ReadArrayHead(in, field, top.end) || !ReadDataTag(in, data)) return false;
      // ReadDataBytes checks against the file size only, so the limit of the field has to be
      // tested here.
      if (!data.isSmall && uint64_t(field.end - in.Position()) < data.bytes) return in.Fail(kPastEnd);
      switch (f) {
        case 1:
        case 8:
          if (!ReadDataBytes(in, data, bytes)) return false;
          (f == 1 ? name : units) = TrimmedUtf16(bytes);
          break;
        case 3:
          if (!ReadDataBytes(in, data, bytes)) return false;
          // Refuses unknown types and data too short for one number, since NumberAt would read
          // past the buffer.
          if (bytes.size() < TypeSize(data.type) || TypeSize(data.type) == 0) return in.Fail("Invalid Matlab file!");
          rate = NumberAt(bytes.data(), data.type);
          // Written as a negation so that NaN is refused too; the rate is a divisor further down.
          if (!(rate > 0) || !std::isfinite(rate))
            return in.Fail("Invalid Matlab file! The sample rate of " + name + " is not a positive number.");
          break;
        case 9: {
          // The class of the array and the type of its data must agree, because the size chosen
          // here is also the step from one value to the next.
          const uint32_t size = field.arrayClass == mxDOUBLE_CLASS ? 8 : 4;
          if ((field.arrayClass != mxDOUBLE_CLASS && field.arrayClass != mxSINGLE_CLASS) ||
              data.type != (size == 8 ? miDOUBLE : miSINGLE))
            return in.Fail("Invalid Matlab file! The values of element " + std::to_string(e + 1) + " (" + name +
                           ") are not of the type their array states.");
          // Counts whole values only: 20 bytes of doubles give 2, and the remaining 4 bytes are
          // ignored.
          const uint64_t count = data.bytes / size;
          TMorlenBaseOutputPin& pin = target.NewPin();
          pin.SetFromFile(fileName);
          pin.SetItemLabel(name);
          pin.SetItemUnits(units);
          if (!ReadDataBytes(in, data, values)) return false;
          const double period = 1000.0 / rate;
          TRange range;
          for (uint64_t i = 0; i < count; ++i) {
            const double value = NumberAt(values.data() + i * size, data.type);
            // The period is in milliseconds and sample times are in seconds from 0: at a rate of
            // 50 the period is 20, so the sample with index 3 lies at 0.06.
            pin.AddSample(double(i) * period / 1000.0, value);
            range.Add(value);
          }
          range.Apply(pin);
          break;
        }
        default:
          break;
      }
      // Runs after every field, which is also how the fields without a case of their own are
      // passed over.
      if (!in.SkipTo(field.end)) return false;
    }
  }
  return true;
}

}  // namespace

bool CheckMatHeader(TnxCacheFileProcessor& file) {
  // Reads from the start whatever the position was, and on success leaves the file right behind
  // the 128 header bytes. ImportMatFile counts on that for its look at the first variable.
  file.Rewind();
  uint8_t header[128];
  if (file.Read(header, 128) != 128) {
    nxUtils.ShowError(ShortRead(file, "Invalid or not supported Matlab version!"));
    return false;
  }
  uint16_t version;
  std::memcpy(&version, header + 124, 2);
  if (version != 0x0100) {
    nxUtils.ShowError("Invalid or not supported Matlab version!");
    return false;
  }
  if (header[126] != 'I' || header[127] != 'M') {
    nxUtils.ShowError("Motorola byte order is not supported!");
    return false;
  }
  return true;
}

bool ImportMatFile(const std::string& fileName, TImportPinTarget& target) {
  TFileMessageScope fileMessages(fileName);
  const std::string problem = FileReadProblem(fileName);
  // A missing file returns false without a message from here. The text must match what
  // FileReadProblem returns exactly, or such a file would be reported like any other problem.
  if (problem == "File does not exist.") return false;
  if (!problem.empty()) {
    nxUtils.ShowError("File " + fileName + " cannot be opened: " + problem + ".");
    return false;
  }
  TnxCacheFileProcessor file;
  file.SetCacheSize(ImportCacheSize(fileName, matImportCacheSize));
  if (!file.OpenForReading(fileName)) return false;
  if (!CheckMatHeader(file)) return false;
  // The class of the first element's array flags tells the layout.
  uint8_t head[24];
  if (file.Read(head, 24) != 24) {
    nxUtils.ShowError(ShortRead(file, kPastEnd));
    return false;
  }
  // The matrix tag and the tag of its flags take 8 bytes each, so the flags start at byte 16 with
  // the class.
  const uint8_t arrayClass = head[16];
  // The bytes just looked at belong to the first variable and must be read again by ReadArrayHead,
  // so the file goes back to the end of the header.
  file.Rewind();
  file.Skip(matHeaderSize);
  TMatCursor in(file);
  if (arrayClass == mxDOUBLE_CLASS) return ImportMatrices(in, fileName, target);
  if (arrayClass == mxSTRUCT_CLASS) return ImportStructure(in, fileName, target);
  nxUtils.ShowError("Invalid Matlab file! The first variable is neither a double matrix nor a structure.");
  return false;
}
