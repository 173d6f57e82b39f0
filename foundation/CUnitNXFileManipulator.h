#pragma once
// Buffered file access for caches, indexes and exports: one file read forward
// or written by appending through one buffer (TnxCacheFileProcessor), and one
// new file written through several independently buffered regions
// (TnxMultiCacheWriter with its TnxCacheObject regions). Positions, sizes and
// offsets are 64-bit. Nothing throws: failures come back as False or a short
// count; a failed open for reading is also reported on nxUtils' error channel.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/LastFailure.h"
#include "platform/Files.h"

enum TcfpMode { cfpNone, cfpReading, cfpWriting };

constexpr int32_t nxDefaultCacheSize = 5120;

class TnxCacheFileProcessor {
 public:
  // Why the last call failed: the error texts it reported, joined by a
  // space; empty after a call that reported none.
  const std::string& LastError() const { return lastFailure_.Text(); }
  TnxCacheFileProcessor();
  ~TnxCacheFileProcessor();
  TnxCacheFileProcessor(const TnxCacheFileProcessor&) = delete;
  TnxCacheFileProcessor& operator=(const TnxCacheFileProcessor&) = delete;

  bool OpenForReading(const std::string& fileName);
  bool CreateFile(const std::string& fileName);
  bool CreateFileEx(const std::string& fileName, bool createFolders);
  bool OpenForWriting(const std::string& fileName);  // existing file, not truncated, from byte 0
  // A new version of fileName, written beside it under a temporary name:
  // Close puts it in place only when every byte was written; Discard, a
  // failed write or destruction without Close leaves the old file as it was.
  bool ReplaceFile(const std::string& fileName);

  // Bytes copied; short only at the end of the file or after a failed read.
  int32_t Read(void* destination, int32_t count);
  int32_t Skip(int32_t count);
  // The bytes from the reading position that the buffer holds, where they
  // lie (the next part of the file is read in when it holds none); Skip
  // moves past what the caller took. 0 at the end of the file.
  int32_t Buffered(const uint8_t*& bytes);
  std::string ReadLine();
  bool ReadNextBuffer();
  void Rewind();
  // Nothing more comes: the end of the file, or a read failed (ReadFailed)
  // and the bytes read before it are used up.
  bool Eof() const;
  // A read failed since the file was opened: what was read stops short of
  // the end, and the reader must not take it for the whole file.
  bool ReadFailed() const { return readFailed_; }

  // False when bytes could not be written. A failed write also makes the
  // following Flush and Close answer False, so a cut-off file is never
  // reported as complete.
  bool Write(const void* source, int32_t count);
  bool WriteString(const std::string& text);  // False without writing for an empty text
  bool WriteDouble(double value);
  bool WriteSingle(float value);
  bool Flush();
  // Flushes, then moves the file pointer (not the layer's own position) to
  // patch bytes already written.
  bool Seek(int64_t offset, bool fromBeginning);
  bool Close();
  bool CloseAndDelete();
  // Ends writing without keeping anything of a replacement (the target stays
  // as it was); any other open file is closed.
  void Discard();

  uint8_t* GetBuffer() { return buffer_.data(); }
  // Callers walking records inside the buffer keep their pointer here.
  const uint8_t* DataPointer = nullptr;
  bool DataPointerPastEnd() const;
  // FileSize / (ValueSize + 8), or / 16 when ValueSize is 0; -1 while FileSize is -1.
  int64_t GetRecordCount() const;

  const std::string& FileName() const { return fileName_; }
  int64_t FilePosition() const { return bufferStart_ + cursor_; }
  int64_t FileSize() const { return fileSize_; }
  int32_t CacheSize() const { return static_cast<int32_t>(buffer_.size()); }
  void SetCacheSize(int32_t size);  // contents are not kept; set before opening
  TcfpMode Mode() const { return mode_; }
  bool WriteFailed() const { return writeFailed_; }

  bool GpsPosition = false;  // each record's value is a packed GPS position
  bool RawValues = false;    // each record's value is ValueSize raw bytes
  uint8_t ValueSize = 8;

 private:
  friend class TnxCacheObject;
  bool refill();
  bool writePending();
  bool openWrite(const std::string& fileName, TPosixFile::TOpenMode mode);

  std::string fileName_;
  int64_t fileSize_ = -1;
  int64_t bufferStart_ = -1;
  std::vector<uint8_t> buffer_;
  int32_t validCount_ = 0;
  int32_t cursor_ = 0;
  TcfpMode mode_ = cfpNone;
  TPosixFile file_;
  bool writeFailed_ = false;
  bool readFailed_ = false;

 private:
  TLastFailure lastFailure_;
};

// The collections list processors without owning them.
using TnxCacheFileProcessorCollection = std::vector<TnxCacheFileProcessor*>;
using TnxCacheFileProcessorCollectionGroups = std::vector<TnxCacheFileProcessorCollection>;

class TnxMultiCacheWriter;

// One buffered region of a TnxMultiCacheWriter: its bytes land at its own
// file offset, whatever the other regions do.
class TnxCacheObject {
 public:
  TnxCacheObject(TnxMultiCacheWriter& writer, int32_t cacheSize, uint64_t offset);
  ~TnxCacheObject();  // Release
  TnxCacheObject(const TnxCacheObject&) = delete;
  TnxCacheObject& operator=(const TnxCacheObject&) = delete;

  bool Write(const void* source, int32_t count);
  bool WriteBytes(const std::vector<uint8_t>& values);
  bool WriteWord(uint16_t value);
  bool WriteWords(const std::vector<uint16_t>& values);
  bool WriteLongWord(uint32_t value);
  bool WriteLongWords(const std::vector<uint32_t>& values);
  bool WriteDouble(double value);
  bool WriteString(const std::string& text);  // an empty text writes nothing and answers True
  // count bytes of a file open for reading, from its byte sourceOffset, at
  // the region's position, copied by the system from file to file. False
  // when fewer bytes came (a failed write, or a source that ends first): the
  // file then counts as not written completely.
  bool CopyFrom(TnxCacheFileProcessor& source, int64_t sourceOffset, int64_t count);
  bool Flush();
  void SetOffset(uint64_t offset);  // file offset of the next flush
  void MoveToEnd();                 // offset := the file's current end
  void Init(uint64_t offset);
  bool Release();  // flush, then free the buffer

  int32_t CacheSize() const { return cacheSize_; }
  // The file position at which the next byte written to this region lands.
  uint64_t CurrentPosition() const { return offset_ + static_cast<uint64_t>(pending_); }

 private:
  friend class TnxMultiCacheWriter;
  TnxMultiCacheWriter& writer_;
  int32_t cacheSize_;
  // Taken at the first write that is buffered: a region written only in
  // large pieces (or not at all) touches no memory of its own.
  std::unique_ptr<uint8_t[]> buffer_;
  bool released_ = false;
  int32_t pending_ = 0;
  uint64_t offset_ = 0;
};

class TnxMultiCacheWriter {
 public:
  TnxMultiCacheWriter();
  ~TnxMultiCacheWriter();  // flushes and frees the regions still listed, closes the file
  TnxMultiCacheWriter(const TnxMultiCacheWriter&) = delete;
  TnxMultiCacheWriter& operator=(const TnxMultiCacheWriter&) = delete;

  // Creates or truncates the file; region 0 at offset 0 becomes current.
  bool CreateFile(const std::string& fileName);
  // The same for a new version of fileName written under a temporary name:
  // Close puts it in place only when every byte was written; Discard, a
  // failed write or destruction without Close leaves the old file as it was.
  bool ReplaceFile(const std::string& fileName);
  void Discard();
  // A new region at that offset, appended to Regions; it does not become current.
  TnxCacheObject* AddRegion(uint64_t offset);
  void SelectRegion(TnxCacheObject* region);  // ignored for a region of another writer
  TnxCacheObject* CurrentRegion() const { return current_ >= 0 ? regions_[current_].get() : nullptr; }
  int32_t CurrentRegionIndex() const { return current_; }
  int32_t RegionCount() const { return static_cast<int32_t>(regions_.size()); }
  TnxCacheObject* Regions(int32_t index) const { return regions_.at(index).get(); }

  bool Write(const void* source, int32_t count);
  bool WriteBytes(const std::vector<uint8_t>& values);
  bool WriteWords(const std::vector<uint16_t>& values);
  bool WriteLongWords(const std::vector<uint32_t>& values);
  bool WriteWord(uint16_t value);
  bool WriteLongWord(uint32_t value);
  bool WriteDouble(double value);
  bool WriteString(const std::string& text);  // False for an empty text or no current region
  bool CopyFrom(TnxCacheFileProcessor& source, int64_t sourceOffset, int64_t count);  // into the current region

  // count bytes written at that file offset at once, past every region's
  // buffer. A short write fails the file.
  bool WriteAt(const void* source, size_t count, uint64_t offset);

  bool FlushRegion(TnxCacheObject& region);
  bool FlushCurrent();
  bool FlushAll();
  // count bytes already in the file moved from its offset `from` down to
  // `to` (no later than from), copied front to back; regions are flushed
  // first. False (and the file not written completely) when a read or
  // write came back short.
  bool MoveDown(uint64_t from, uint64_t to, uint64_t count);
  // The file cut (or extended with zeros) to size bytes, regions flushed first.
  bool Truncate(uint64_t size);
  // Room on the disk for a file of size bytes taken before it is written
  // (it then reads as zeros up to there), where the file system allows: the
  // writes that follow only fill it. False, and nothing changed, elsewhere.
  bool Reserve(uint64_t size);
  // False when any write since the file was created came back short, so a
  // cut-off file is never reported as complete.
  bool Close();

  int32_t RegionCacheSize() const { return regionCacheSize_; }
  bool IsOpen() const { return file_.IsOpen(); }
  bool WriteFailed() const { return writeFailed_; }

 private:
  friend class TnxCacheObject;
  bool open(const std::string& fileName, TPosixFile::TOpenMode mode);
  bool writeFailed_ = false;
  int32_t regionCacheSize_ = nxDefaultCacheSize;
  int32_t current_ = -1;
  std::vector<std::unique_ptr<TnxCacheObject>> regions_;
  TPosixFile file_;
};
