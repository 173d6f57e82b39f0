#pragma once
// MATLAB level-5 MAT files (uncompressed, little-endian) from the spooled
// items of an export: one double matrix per item, one structure array of
// columns, or one structure per item. The items' samples are copied from
// their temporary files through one buffer; nothing is held per item.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/DateTime.h"
#include "platform/TextEncoding.h"

class TnxCacheFileProcessor;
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

  TnxMultiCacheWriter& writer_;
  std::vector<uint8_t> buffer_;
  std::vector<uint8_t> converted_;
};
