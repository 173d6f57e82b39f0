#pragma once
// Intel HEX firmware files: a sparse memory image, the byte sources and sinks
// under it, and the reader and writer.
#include <cstdint>
#include <cstdio>
#include <functional>
#include <istream>
#include <memory>
#include <string>
#include <vector>

#include "platform/Files.h"

namespace qdek::moduletool {

// Abstract byte source and sink. A read past the end sets the end flag and
// returns 0xFF without consuming anything; a read that failed sets it too,
// with ReadFailure naming the failure, so that no reader takes it for the end.
class TMemProcess {
 public:
  virtual ~TMemProcess() = default;
  virtual uint8_t ReadByte() = 0;
  virtual bool WriteByte(uint8_t value) = 0;
  virtual bool Flush() = 0;

  int32_t BytesRead() const { return bytesRead_; }
  uint32_t BytesWritten() const { return bytesWritten_; }
  bool AtEnd() const { return end_; }
  uint32_t SourceSize() const { return sourceSize_; }
  // Empty unless a read failed before the end of the data.
  const std::string& ReadFailure() const { return readFailure_; }

 protected:
  int32_t bytesRead_ = 0;
  uint32_t bytesWritten_ = 0;
  bool end_ = false;
  uint32_t sourceSize_ = 0;
  std::string readFailure_;
};

class TFileProcess : public TMemProcess {
 public:
  enum Mode { Read = 0, Write = 1 };
  static constexpr uint32_t WriteLimit = 100000000;
  static constexpr uint32_t BufferSize = 10000;

  // Opens the file; ok() tells whether that worked. A written file is a new
  // version that takes the name only at Commit: until then, and after any
  // failure, an earlier file of that name stays as it was.
  TFileProcess(const std::string& fileName, Mode mode);
  bool ok() const { return in_.IsOpen() || out_.IsOpen(); }
  // Set when a write went past WriteLimit or the file refused bytes.
  const std::string& error() const { return error_; }
  // Why a file to write could not be created.
  const std::string& openFailure() const { return openFailure_; }

  uint8_t ReadByte() override;
  bool WriteByte(uint8_t value) override;
  bool Flush() override;
  // Flushes and puts the written file in place; False when any byte was lost.
  bool Commit();

 private:
  std::string fileName_;
  TPosixFile in_;   // the file read
  TPosixFile out_;  // the file written
  std::vector<uint8_t> buffer_;
  size_t fill_ = 0;
  size_t pos_ = 0;
  std::string error_;
  std::string openFailure_;
};

// Source over a caller's stream, which it does not own.
class TStreamProcess : public TMemProcess {
 public:
  explicit TStreamProcess(std::istream& stream);
  uint8_t ReadByte() override;
  bool WriteByte(uint8_t) override { return false; }
  bool Flush() override { return true; }

 private:
  std::istream& stream_;
};

struct TByteBlock {
  uint32_t StartAddress = 0;
  uint32_t EndAddress = 0;  // inclusive
  std::vector<uint8_t> Data;
  // Number of bytes the block holds; the end address is inclusive.
  uint32_t Length() const { return EndAddress - StartAddress + 1; }
};

// Address-to-byte map held as contiguous, non-overlapping blocks in ascending
// order. Blocks are never merged.
class TByteCollection {
 public:
  bool AddByte(uint32_t address, uint8_t value);
  bool GetByte(uint32_t address, uint8_t& value) const;
  bool FirstBlock();
  bool LastBlock();
  bool NextBlock();
  bool SelectBlock(int index);
  void Clear();

  int32_t Count() const { return count_; }
  uint32_t MaxAddress() const { return maxAddress_; }
  bool Empty() const { return blocks_.empty(); }
  int BlockCount() const { return static_cast<int>(blocks_.size()); }
  const TByteBlock& Block(int index) const { return blocks_[static_cast<size_t>(index)]; }
  // The selected block; only valid after a successful select.
  const TByteBlock& CurrentBlock() const { return blocks_[static_cast<size_t>(current_)]; }
  int CurrentIndex() const { return current_; }

 private:
  int findBlock(uint32_t address) const;

  std::vector<TByteBlock> blocks_;
  int32_t count_ = 0;
  uint32_t maxAddress_ = 0;
  int current_ = -1;
  mutable int lastHit_ = -1;
};

// Intel flavour of the HEX file component. Loads and saves return false and
// leave a readable text in ErrorText() where a failure stopped them.
class TNewIntelFile {
 public:
  using TBeforeReadFile = std::function<void(bool& cancel)>;
  using TProgressChange = std::function<void(int value, const std::string& msg, bool& cancel)>;
  using TAfterReadByte = std::function<void(uint32_t address, bool& skip, uint8_t& value)>;
  using TCheckSumErrorEvent = std::function<void(bool& cancel)>;
  using TAfterReadFile = std::function<void(uint32_t& bytesRead)>;
  using TBeforeSaveFile = std::function<void(bool& cancel)>;
  using TBeforeSaveByte = std::function<void(uint32_t address, bool& skip, uint8_t& value, bool& cancel)>;
  using TAfterSaveFile = std::function<void(uint32_t& bytesSaved)>;

  TBeforeReadFile OnBeforeReadFile;
  TProgressChange OnProgressChange;
  TAfterReadByte OnAfterReadByte;
  TCheckSumErrorEvent OnCheckSumErrorEvent;
  TAfterReadFile OnAfterReadFile;
  TBeforeSaveFile OnBeforeSaveFile;
  TBeforeSaveByte OnBeforeSaveByte;
  TAfterSaveFile OnAfterSaveFile;

  uint8_t FillByte = 0xFF;
  uint8_t RecordLength = 16;

  bool LoadFromFile(const std::string& fileName, TByteCollection& image);
  bool LoadFromStream(std::istream& stream, TByteCollection& image);
  bool SaveToFile(const std::string& fileName, const TByteCollection& image);

  const std::string& ErrorText() const { return error_; }
  // What a load that succeeded found amiss (a file that ends without its
  // end record may be cut; records after the end record are not read);
  // empty when nothing was.
  const std::string& WarningText() const { return warning_; }
  // The line (from 1) of the record a failed load stopped at; 0 when the
  // failure was not in a record.
  int32_t ErrorLine() const { return errorLine_; }
  // The line (from 1) of the last record of a file that a load read to its
  // end without an end-of-file record (the file may have lost its tail at a
  // record's end); 0 when the load met the end record.
  int32_t MissingEndLine() const { return missingEndLine_; }
  // The lines (from 1) of the end-of-file record and of the first record
  // after it, when the file holds records after its end record (they are
  // not read into the image); 0 otherwise.
  int32_t EndRecordLine() const { return recordAfterEndLine_ > 0 ? endRecordLine_ : 0; }
  int32_t RecordAfterEndLine() const { return recordAfterEndLine_; }

 private:
  bool load(TMemProcess& source, TByteCollection& image);
  bool save(TMemProcess& sink, const TByteCollection& image);

  std::string error_;
  std::string warning_;
  int32_t errorLine_ = 0;
  int32_t missingEndLine_ = 0;
  int32_t endRecordLine_ = 0;
  int32_t recordAfterEndLine_ = 0;
};

}  // namespace qdek::moduletool
