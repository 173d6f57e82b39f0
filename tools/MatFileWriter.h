#pragma once
// MATLAB level-5 MAT files (uncompressed, little-endian) from the items of
// an export: one double matrix per item, one structure array of columns, or
// one structure per item. The items' samples are copied from their spooled
// temporary files through one buffer, or, for matrices and item structures,
// streamed in as an export walks its sources: each item's times and values
// go straight to their places in the file.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/DateTime.h"
#include "platform/TextEncoding.h"
#include "recording/TyvdLargeArrays.h"

class TnxCacheFileProcessor;
class TnxCacheObject;
class TnxMultiCacheWriter;
class TyddSignalSet;
class TyddRoot;

// MAT data types and array classes used here.
enum : uint32_t {
  miINT8 = 1,
  miUINT8 = 2,
  miUINT16 = 4,
  miINT32 = 5,
  miUINT32 = 6,
  miSINGLE = 7,
  miDOUBLE = 9,
  miMATRIX = 14,
};
enum : uint32_t { mxSTRUCT_CLASS = 2, mxCHAR_CLASS = 4, mxDOUBLE_CLASS = 6, mxSINGLE_CLASS = 7, mxUINT32_CLASS = 13 };

constexpr int32_t matHeaderSize = 128;
constexpr int32_t matHeaderTextSize = 116;
// MATLAB refuses longer variable names.
constexpr size_t matMaxNameLength = 63;

class TMatFileWriter {
 public:
  explicit TMatFileWriter(TnxMultiCacheWriter& writer);

  // 7: the value files hold Singles, 9: Doubles.
  int32_t ValuePrecision = 9;
  // Fixed resampling period in ms of a structure export.
  int32_t SamplingRate = 100;
  std::string ApplicationName;
  std::string FileVersion;
  TClock Clock = Now;
  // MATLAB names given out in the file being written.
  std::vector<std::string> Names;

  bool ExportMatMatrices(const std::string& fileName, TyddSignalSet& set);
  bool ExportMatStructure(const std::string& fileName, TyddSignalSet& set);
  bool ExportMatStructureExt(const std::string& fileName, TyddSignalSet& set);

  // Streaming. BeginStream lays the file out for up to capacity[i] rows of
  // the set's i-th item (matrices, or structures with extendedStructures);
  // Append adds one row of an item, false when the item has no room left
  // for it; FinishStream writes the headers for the rows given and puts the
  // file in place, the items' minima and maxima taken from their roots.
  // AbandonStream drops the file. The roots need no temporary files.
  bool BeginStream(const std::string& fileName, TyddSignalSet& set, const std::vector<uint64_t>& capacity,
                   bool extendedStructures);
  inline bool Append(size_t item, double time, double value);
  // count rows of an item at once: false, and none added, when they do not fit.
  bool AppendRun(size_t item, const double* times, const double* values, size_t count);
  // count rows of an item written in place at once from row `row` on, past
  // the rows gathered by Append: the item's times and its values. The item
  // then holds at least row + count rows. False, and nothing written, when
  // they do not fit in its room; false too when a write failed.
  bool WriteRowsAt(size_t item, uint64_t row, const double* times, const double* values, size_t count);
  // The same for one of the item's two columns alone.
  bool WriteTimesAt(size_t item, uint64_t row, const double* times, size_t count);
  bool WriteValuesAt(size_t item, uint64_t row, const double* values, size_t count);
  bool FinishStream(const std::string& fileName, TyddSignalSet& set);
  void AbandonStream();
  uint64_t StreamRows(size_t item) const { return item < stream_.size() ? stream_[item].rows : 0; }

  std::string HeaderText() const;
  bool WriteMatFileHeader();
  // A valid MATLAB name for the text, unique in Names (ignoring case), and recorded there.
  std::string MakeMatlabName(const std::string& text);
  int32_t GetMatValueSize() const;

 private:
  bool Begin(const std::string& fileName, TyddSignalSet& set);
  bool Finish(const std::string& fileName);
  void WriteTag(uint32_t type, uint32_t bytes);
  void WriteSmall(uint32_t type, uint32_t bytes, uint32_t data);
  void WriteArrayHeader(uint32_t bytes, uint32_t arrayClass, uint32_t rows, uint32_t columns);
  void WriteName(const std::string& name, size_t padTo);
  void WriteChar(const std::u16string& units);
  void WriteCharField(const std::string& text);
  void WriteDoubleScalar(double value);
  void WriteZeros(size_t count);
  // Copies the time file as Doubles.
  void CopyTimes(TyddRoot& root, uint64_t count);
  // Copies column `column` (0 or 1 of a pair, 0 of a single value) of the
  // value file as Doubles or, with asSingle, Singles.
  void CopyValues(TyddRoot& root, uint64_t count, int32_t columns, int32_t column, bool asSingle);
  uint64_t RowCount(const TyddRoot& root, int32_t columns) const;
  // The file's first records, up to count whole ones, copied unchanged from
  // file to file; answers how many.
  uint64_t CopyWhole(TnxCacheFileProcessor& file, uint64_t count, int32_t record);

  void MatricesBody(TyddSignalSet& set);
  void StructureExtBody(TyddSignalSet& set);
  // Lays the body out in the file for the streamed items' rows: their
  // columns are skipped, their places noted.
  bool LayOutStream(TyddSignalSet& set);
  void SkipColumn(uint64_t bytes, uint64_t& at);
  bool FlushStreamItem(size_t item);

  TnxMultiCacheWriter& writer_;
  std::vector<uint8_t> buffer_;
  std::vector<uint8_t> converted_;

  // One streamed item: rows up to capacity, its two columns' places in the
  // file and the rows not yet written there.
  struct TStreamItem {
    uint64_t capacity = 0;
    uint64_t rows = 0;
    uint64_t timesAt = 0;
    uint64_t valuesAt = 0;
    size_t pending = 0;
    TnxCacheObject* times = nullptr;
    TnxCacheObject* values = nullptr;
  };
  bool streaming_ = false;
  bool extended_ = false;
  std::vector<TStreamItem> stream_;
  // The streamed item's room for rows [row, row + count): its place for
  // them, or null when they do not fit; the item then holds them.
  TStreamItem* RoomFor(size_t item, uint64_t row, size_t count);
  std::map<const TyddRoot*, size_t> streamIndex_;
  // Rows gathered per item before they go to the file: item i's times at
  // 2 * i * streamBlock_, its values right after them. Large enough to take
  // whole pages (a few MiB), which cost one page fault each.
  size_t streamBlock_ = 0;
  std::vector<double, yvd::TUninitialisedAllocator<double>> streamRows_;
  void GatherRows();
};

inline bool TMatFileWriter::Append(size_t item, double time, double value) {
  TStreamItem& s = stream_[item];
  if (s.rows == s.capacity) return false;
  if (streamRows_.empty()) GatherRows();
  const size_t at = 2 * item * streamBlock_ + s.pending;
  streamRows_[at] = time;
  streamRows_[at + streamBlock_] = value;
  ++s.rows;
  if (++s.pending == streamBlock_) FlushStreamItem(item);
  return true;
}
