/*
 * Buffers binary file access in two ways: a sequential reader or writer with a single buffer, and
 * a writer whose regions each collect bytes for their own offset in one shared file. A sequential
 * object works in one mode at a time, chosen by the call that opens it, and its read and write
 * calls refuse the other mode. Regions flush through their owning writer. Both kinds remember a
 * failed write until the next open, and closing after such a failure discards the file instead of
 * completing it.
 */
#include "foundation/CUnitNXFileManipulator.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "foundation/CUnitNXUtils.h"

namespace {

// Puts the lowest byte first whatever the byte order of the machine: 0x1234 in 2 bytes is stored
// as 34 12.
void putLE(std::vector<uint8_t>& out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

}  // namespace

// ---------------------------------------------------------------------------
// TnxCacheFileProcessor

TnxCacheFileProcessor::TnxCacheFileProcessor() : buffer_(nxDefaultCacheSize) {}

TnxCacheFileProcessor::~TnxCacheFileProcessor() {
  // A replacement nobody closed was abandoned half-way: it must not replace anything.
  if (file_.IsReplacement())
    Discard();
  else
    Close();
}

void TnxCacheFileProcessor::SetCacheSize(int32_t size) {
  if (size <= 0 || size == CacheSize()) return;
  buffer_.assign(static_cast<size_t>(size), 0);
  if (validCount_ > size) validCount_ = size;
  if (cursor_ > size) cursor_ = size;
}

// Reads from the current file pointer and leaves bufferStart_ and cursor_ alone. Callers therefore
// add the old validCount_ to bufferStart_ before the call, while that count is still known, and
// reset cursor_ themselves. False means end of file or a failed read; readFailed_ tells the two
// apart.
bool TnxCacheFileProcessor::refill() {
  int64_t n = file_.Read(buffer_.data(), buffer_.size());
  validCount_ = static_cast<int32_t>(n);
  if (file_.ReadFailed()) readFailed_ = true;
  return n > 0;
}

bool TnxCacheFileProcessor::OpenForReading(const std::string& fileName) {
  TFailureScope failure(lastFailure_);
  if (mode_ != cfpNone) Close();
  fileName_ = fileName;
  try {
    const std::string problem = FileReadProblem(fileName);
    if (problem == "File does not exist.") {
      nxUtils.ShowError("File named " + fileName + " does not exist.");
      return false;
    }
    if (!problem.empty()) {
      nxUtils.ShowError("File named " + fileName + " cannot be opened: " + problem + ".");
      return false;
    }
    bufferStart_ = 0;
    validCount_ = 0;
    readFailed_ = false;
    if (!file_.Open(fileName, TPosixFile::fmOpenRead)) {
      bufferStart_ = -1;
      nxUtils.ShowError("File named " + fileName + " cannot be opened.");
      return false;
    }
    // The size is taken once, at opening, and Eof compares against this value. The pointer must
    // return to the start before the first refill.
    fileSize_ = file_.Seek(0, SEEK_END);
    file_.Seek(0, SEEK_SET);
    refill();
    cursor_ = 0;
    mode_ = cfpReading;
    writeFailed_ = false;
    return true;
  } catch (...) {
    file_.Close();
    bufferStart_ = -1;
    fileSize_ = -1;
    nxUtils.ShowError("An unexpected error is occured while trying to open " + fileName + " .");
    return false;
  }
}

// Shared by all the ways to open for writing. An unfinished replacement is dropped, while any
// other open file is closed with its pending bytes written. From here on cursor_ counts the bytes
// waiting in the buffer, and bufferStart_ is the file offset at which they belong.
bool TnxCacheFileProcessor::openWrite(const std::string& fileName, TPosixFile::TOpenMode mode) {
  if (file_.IsReplacement())
    Discard();
  else if (mode_ != cfpNone)
    Close();
  fileName_ = fileName;
  if (!file_.Open(fileName, mode)) return false;
  cursor_ = 0;
  validCount_ = 0;
  bufferStart_ = 0;
  fileSize_ = -1;
  mode_ = cfpWriting;
  writeFailed_ = false;
  readFailed_ = false;
  return true;
}

bool TnxCacheFileProcessor::CreateFile(const std::string& fileName) { return CreateFileEx(fileName, false); }

bool TnxCacheFileProcessor::CreateFileEx(const std::string& fileName, bool createFolders) {
  if (createFolders) {
    std::string folder = ExtractFileDir(fileName);
    if (!folder.empty()) ForceDirectories(folder);
  }
  return openWrite(fileName, TPosixFile::fmCreate);
}

bool TnxCacheFileProcessor::ReplaceFile(const std::string& fileName) {
  return openWrite(fileName, TPosixFile::fmReplace);
}

// Opens existing files only; a missing one is not created, but its name is still remembered in
// fileName_.
bool TnxCacheFileProcessor::OpenForWriting(const std::string& fileName) {
  if (!FileExists(fileName)) {
    if (mode_ != cfpNone) Close();
    fileName_ = fileName;
    return false;
  }
  return openWrite(fileName, TPosixFile::fmOpenWrite);
}

int32_t TnxCacheFileProcessor::Read(void* destination, int32_t count) {
  if (mode_ != cfpReading || count <= 0) return 0;
  auto* out = static_cast<uint8_t*>(destination);
  // The common case: the whole request sits in the buffer.
  if (cursor_ + count <= validCount_) {
    std::memcpy(out, buffer_.data() + cursor_, static_cast<size_t>(count));
    cursor_ += count;
    return count;
  }
  // The buffer is used up, so the next block is loaded before the copying starts.
  if (cursor_ >= validCount_) {
    bufferStart_ += validCount_;
    refill();
    cursor_ = 0;
  }
  int32_t total = 0;
  int32_t remaining = count;
  // Runs as long as the request reaches beyond the buffered bytes, so that afterwards the
  // remainder lies wholly in the buffer. With 10 unread bytes in a 100-byte buffer, Read of 150
  // takes 10, then a full block of 100, and leaves 40 for the copy below. If the file ends first,
  // the shorter total is returned.
  while (cursor_ + remaining - 1 >= validCount_) {
    int32_t avail = validCount_ - cursor_;
    if (avail > 0) {
      std::memcpy(out + total, buffer_.data() + cursor_, static_cast<size_t>(avail));
      total += avail;
      remaining -= avail;
    }
    bufferStart_ += validCount_;
    cursor_ = 0;
    if (!refill()) return total;
  }
  if (validCount_ > 0) {
    std::memcpy(out + total, buffer_.data() + cursor_, static_cast<size_t>(remaining));
    cursor_ += remaining;
    total += remaining;
  }
  return total;
}

// Lends out the unread bytes without copying or consuming them; the caller moves on with Skip. The
// pointer is good only until the buffer is refilled or resized. A result of 0 comes with a null
// pointer and means end of file, a failed read or the wrong mode.
int32_t TnxCacheFileProcessor::Buffered(const uint8_t*& bytes) {
  bytes = nullptr;
  if (mode_ != cfpReading) return 0;
  if (cursor_ >= validCount_) {
    bufferStart_ += validCount_ > 0 ? validCount_ : 0;
    cursor_ = 0;
    if (!refill()) {
      validCount_ = 0;
      return 0;
    }
  }
  bytes = buffer_.data() + cursor_;
  return validCount_ - cursor_;
}

int32_t TnxCacheFileProcessor::Skip(int32_t count) {
  if (mode_ != cfpReading || count <= 0) return 0;
  if (cursor_ + count <= validCount_) {
    cursor_ += count;
    return count;
  }
  // Past the buffer: move the file pointer instead of reading what is skipped.
  int64_t avail = validCount_ > cursor_ ? validCount_ - cursor_ : 0;
  // The file pointer stands at the end of the buffered block, so the unread rest of the buffer is
  // subtracted from the distance. With a 100-byte block at offset 0 and the cursor at 90, Skip(50)
  // seeks to 140. If the file has only 120 bytes the target becomes 120 and the result is 30.
  int64_t next = bufferStart_ + (validCount_ > 0 ? validCount_ : 0);
  int64_t end = file_.Size();
  int64_t target = next + (count - avail);
  if (end >= 0 && target > end) target = end;
  if (target < next) target = next;
  if (file_.Seek(target, SEEK_SET) < 0) return static_cast<int32_t>(avail);
  bufferStart_ = target;
  cursor_ = 0;
  refill();
  return static_cast<int32_t>(avail + (target - next));
}

// Leading CR and LF bytes are passed over, which handles CR LF pairs and also swallows blank
// lines: "a", an empty line and "b" come back as "a" then "b". An empty result therefore means
// that no further text was found.
std::string TnxCacheFileProcessor::ReadLine() {
  std::string line;
  uint8_t c;
  while (Read(&c, 1) == 1) {
    if (c != 13 && c != 10) {
      line.push_back(static_cast<char>(c));
      break;
    }
  }
  if (line.empty()) return line;
  while (!Eof()) {
    if (Read(&c, 1) != 1 || c == 13 || c == 10) break;
    line.push_back(static_cast<char>(c));
  }
  return line;
}

// Gives up whatever is still unread in the current block and loads the one after it.
bool TnxCacheFileProcessor::ReadNextBuffer() {
  if (mode_ != cfpReading) return false;
  bufferStart_ += validCount_;
  bool got = refill();
  cursor_ = 0;
  return got;
}

void TnxCacheFileProcessor::Rewind() {
  if (mode_ != cfpReading) return;
  bufferStart_ = 0;
  file_.Seek(0, SEEK_SET);
  refill();
  cursor_ = 0;
}

// A failed read also counts as the end once the buffered bytes are used up; otherwise a caller
// looping until Eof would wait for a position that is never reached.
bool TnxCacheFileProcessor::Eof() const {
  return FilePosition() >= fileSize_ || (readFailed_ && cursor_ >= validCount_);
}

// The buffer counts as empty afterwards even if the write fell short, so those bytes are not tried
// again. writeFailed_ keeps the failure for Flush and Close.
bool TnxCacheFileProcessor::writePending() {
  if (cursor_ <= 0) return true;
  int64_t n = file_.Write(buffer_.data(), static_cast<size_t>(cursor_));
  bool ok = n == cursor_;
  bufferStart_ += cursor_;
  cursor_ = 0;
  if (!ok) writeFailed_ = true;
  return ok;
}

bool TnxCacheFileProcessor::Write(const void* source, int32_t count) {
  if (mode_ != cfpWriting) return false;
  if (count <= 0) return true;
  const int32_t size = CacheSize();
  bool result = true;
  // Pending bytes go out first to keep the file in order. In a 100-byte buffer holding 90, a write
  // of 20 flushes the 90 and buffers the 20; a write of 200 flushes and then goes straight to the
  // file.
  if (cursor_ + count > size) result = writePending();
  if (count > size) {
    bufferStart_ += count;
    bool all = file_.Write(source, static_cast<size_t>(count)) == count;
    if (!all) writeFailed_ = true;
    return result && all;
  }
  std::memcpy(buffer_.data() + cursor_, source, static_cast<size_t>(count));
  cursor_ += count;
  return result;
}

bool TnxCacheFileProcessor::WriteString(const std::string& text) {
  if (text.empty()) return false;
  return Write(text.data(), static_cast<int32_t>(text.size()));
}

bool TnxCacheFileProcessor::WriteDouble(double value) { return Write(&value, sizeof value); }

bool TnxCacheFileProcessor::WriteSingle(float value) { return Write(&value, sizeof value); }

// Reports success only if no write since opening has failed, not just the one made here.
bool TnxCacheFileProcessor::Flush() {
  if (mode_ != cfpWriting) return false;
  bool ok = writePending();
  fileSize_ = bufferStart_;
  return ok && !writeFailed_;
}

// Usable only when writing, because Flush refuses otherwise. The flush comes first since the
// pending bytes belong at the old position.
bool TnxCacheFileProcessor::Seek(int64_t offset, bool fromBeginning) {
  if (!Flush()) return false;
  return file_.Seek(offset, fromBeginning ? SEEK_SET : SEEK_CUR) >= 0;
}

bool TnxCacheFileProcessor::Close() {
  if (!file_.IsOpen()) return false;
  bool result = true;
  if (mode_ == cfpWriting) result = writePending() && !writeFailed_;
  // After a failed write the file is discarded, so that an incomplete replacement does not take
  // effect.
  if (!result)
    file_.Discard();
  else if (!file_.Close())
    result = false;
  bufferStart_ = -1;
  fileSize_ = -1;
  fileName_.clear();
  mode_ = cfpNone;
  validCount_ = 0;
  cursor_ = 0;
  return result;
}

void TnxCacheFileProcessor::Discard() {
  if (!file_.IsReplacement()) {
    Close();
    return;
  }
  file_.Discard();
  bufferStart_ = -1;
  fileSize_ = -1;
  fileName_.clear();
  mode_ = cfpNone;
  validCount_ = 0;
  cursor_ = 0;
}

bool TnxCacheFileProcessor::CloseAndDelete() {
  if (!file_.IsOpen()) return false;
  if (file_.IsReplacement()) {
    Discard();
    return true;
  }
  // Close clears fileName_, so the name is saved first. The deletion is attempted even when
  // closing reported a failure.
  std::string name = fileName_;
  bool result = Close();
  return DeleteFile(name) && result;
}

// Compares addresses as integers against the last valid byte. An empty buffer counts as past the
// end.
bool TnxCacheFileProcessor::DataPointerPastEnd() const {
  if (validCount_ <= 0) return true;
  auto p = reinterpret_cast<uintptr_t>(DataPointer);
  auto last = reinterpret_cast<uintptr_t>(buffer_.data()) + static_cast<uintptr_t>(validCount_) - 1;
  return p > last;
}

int64_t TnxCacheFileProcessor::GetRecordCount() const {
  if (fileSize_ < 0) return -1;
  // A record takes ValueSize + 8 bytes, or 16 when ValueSize is 0. With ValueSize 4, a file of 160
  // bytes holds 13 records; the incomplete remainder is not counted.
  int64_t recordSize = ValueSize == 0 ? 16 : ValueSize + 8;
  return fileSize_ / recordSize;
}

// ---------------------------------------------------------------------------
// TnxCacheObject

TnxCacheObject::TnxCacheObject(TnxMultiCacheWriter& writer, int32_t cacheSize, uint64_t offset)
    : writer_(writer), cacheSize_(cacheSize) {
  Init(offset);
}

TnxCacheObject::~TnxCacheObject() { Release(); }

void TnxCacheObject::Init(uint64_t offset) {
  released_ = false;
  pending_ = 0;
  offset_ = offset;
}

// Can be called repeatedly: only the first call flushes. Afterwards the region refuses data until
// Init revives it.
bool TnxCacheObject::Release() {
  bool ok = released_ ? true : Flush();
  buffer_.reset();
  released_ = true;
  return ok;
}

bool TnxCacheObject::Flush() { return writer_.FlushRegion(*this); }

bool TnxCacheObject::Write(const void* source, int32_t count) {
  if (count <= 0) return true;
  if (released_) return false;
  // Data larger than the buffer bypasses it, after a flush so that earlier bytes keep their place.
  // offset_ advances by what was really written.
  if (count > cacheSize_) {
    bool ok = Flush();
    int64_t n = writer_.file_.WriteAt(source, static_cast<size_t>(count), static_cast<int64_t>(offset_));
    if (n > 0) offset_ += static_cast<uint64_t>(n);
    if (n != count) writer_.writeFailed_ = true;
    return ok && n == count;
  }
  bool ok = true;
  if (pending_ + count > cacheSize_) ok = Flush();
  // Allocated at the first buffered write, so an unused region costs no buffer. Its contents start
  // uninitialised, which is fine because only the first pending_ bytes are ever written out.
  if (!buffer_) buffer_ = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(cacheSize_));
  std::memcpy(buffer_.get() + pending_, source, static_cast<size_t>(count));
  pending_ += count;
  return ok;
}

bool TnxCacheObject::WriteBytes(const std::vector<uint8_t>& values) {
  return Write(values.data(), static_cast<int32_t>(values.size()));
}

bool TnxCacheObject::WriteWord(uint16_t value) {
  std::vector<uint8_t> b;
  putLE(b, value, 2);
  return WriteBytes(b);
}

bool TnxCacheObject::WriteWords(const std::vector<uint16_t>& values) {
  std::vector<uint8_t> b;
  for (uint16_t v : values) putLE(b, v, 2);
  return WriteBytes(b);
}

bool TnxCacheObject::WriteLongWord(uint32_t value) {
  std::vector<uint8_t> b;
  putLE(b, value, 4);
  return WriteBytes(b);
}

bool TnxCacheObject::WriteLongWords(const std::vector<uint32_t>& values) {
  std::vector<uint8_t> b;
  for (uint32_t v : values) putLE(b, v, 4);
  return WriteBytes(b);
}

bool TnxCacheObject::WriteDouble(double value) {
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  std::vector<uint8_t> b;
  putLE(b, bits, 8);
  return WriteBytes(b);
}

bool TnxCacheObject::WriteString(const std::string& text) {
  if (text.empty()) return true;
  return Write(text.data(), static_cast<int32_t>(text.size()));
}

// The source must be open for reading. Its file is read at the explicit sourceOffset, past its
// buffer, and the region's offset moves on by the bytes copied.
bool TnxCacheObject::CopyFrom(TnxCacheFileProcessor& source, int64_t sourceOffset, int64_t count) {
  if (count <= 0) return true;
  if (released_ || source.mode_ != cfpReading) return false;
  // What the region holds lands first, then the copy after it.
  bool ok = Flush();
  const int64_t n = writer_.file_.CopyFrom(source.file_, sourceOffset, count, static_cast<int64_t>(offset_));
  if (n > 0) offset_ += static_cast<uint64_t>(n);
  if (n != count) writer_.writeFailed_ = true;
  return ok && n == count;
}

// Does not flush. A flush uses the offset valid at that moment, so bytes still pending go to the
// new position.
void TnxCacheObject::SetOffset(uint64_t offset) { offset_ = offset; }

void TnxCacheObject::MoveToEnd() {
  // This is the size on disk; bytes still waiting in regions are not included.
  int64_t size = writer_.file_.Size();
  if (size >= 0) offset_ = static_cast<uint64_t>(size);
}

// ---------------------------------------------------------------------------
// TnxMultiCacheWriter

TnxMultiCacheWriter::TnxMultiCacheWriter() = default;

TnxMultiCacheWriter::~TnxMultiCacheWriter() {
  // A replacement nobody closed was abandoned half-way: it must not replace anything.
  if (file_.IsReplacement()) {
    Discard();
    return;
  }
  // Releasing flushes through this writer, so it has to happen while file_ is still open.
  for (auto& r : regions_) r->Release();
  regions_.clear();
  file_.Close();
}

bool TnxMultiCacheWriter::open(const std::string& fileName, TPosixFile::TOpenMode mode) {
  // A replacement left open was never finished: it replaces nothing.
  if (file_.IsReplacement())
    Discard();
  else if (file_.IsOpen())
    Close();
  writeFailed_ = false;
  if (!file_.Open(fileName, mode)) return false;
  // Every opened file starts with one region at offset 0, already selected, so the Write calls
  // work at once.
  regions_.push_back(std::make_unique<TnxCacheObject>(*this, regionCacheSize_, 0));
  current_ = static_cast<int32_t>(regions_.size()) - 1;
  return true;
}

bool TnxMultiCacheWriter::CreateFile(const std::string& fileName) {
  return open(fileName, TPosixFile::fmCreateReadWrite);
}

bool TnxMultiCacheWriter::ReplaceFile(const std::string& fileName) {
  return open(fileName, TPosixFile::fmReplaceReadWrite);
}

// Destroying a region releases it, and that would flush. Setting pending_ to 0 before the regions
// are cleared turns this flush into a no-op.
void TnxMultiCacheWriter::Discard() {
  // The regions' buffers go without being written.
  for (auto& r : regions_) r->pending_ = 0;
  regions_.clear();
  current_ = -1;
  file_.Discard();
}

// The new region is not selected; SelectRegion does that. The writer keeps ownership, and the
// pointer stays valid as more regions are added, until Close or Discard.
TnxCacheObject* TnxMultiCacheWriter::AddRegion(uint64_t offset) {
  regions_.push_back(std::make_unique<TnxCacheObject>(*this, regionCacheSize_, offset));
  return regions_.back().get();
}

// A pointer that is not one of this writer's regions leaves the selection as it was.
void TnxMultiCacheWriter::SelectRegion(TnxCacheObject* region) {
  for (size_t i = 0; i < regions_.size(); ++i)
    if (regions_[i].get() == region) current_ = static_cast<int32_t>(i);
}

bool TnxMultiCacheWriter::Write(const void* source, int32_t count) {
  TnxCacheObject* r = CurrentRegion();
  return r && r->Write(source, count);
}

bool TnxMultiCacheWriter::WriteBytes(const std::vector<uint8_t>& values) {
  TnxCacheObject* r = CurrentRegion();
  return r && r->WriteBytes(values);
}

bool TnxMultiCacheWriter::WriteWords(const std::vector<uint16_t>& values) {
  TnxCacheObject* r = CurrentRegion();
  return r && r->WriteWords(values);
}

bool TnxMultiCacheWriter::WriteLongWords(const std::vector<uint32_t>& values) {
  TnxCacheObject* r = CurrentRegion();
  return r && r->WriteLongWords(values);
}

bool TnxMultiCacheWriter::WriteWord(uint16_t value) {
  TnxCacheObject* r = CurrentRegion();
  return r && r->WriteWord(value);
}

bool TnxMultiCacheWriter::WriteLongWord(uint32_t value) {
  TnxCacheObject* r = CurrentRegion();
  return r && r->WriteLongWord(value);
}

bool TnxMultiCacheWriter::WriteDouble(double value) {
  TnxCacheObject* r = CurrentRegion();
  return r && r->WriteDouble(value);
}

bool TnxMultiCacheWriter::WriteString(const std::string& text) {
  TnxCacheObject* r = CurrentRegion();
  // Empty text is reported as false here, whereas the region's own WriteString accepts it.
  if (!r || text.empty()) return false;
  return r->WriteString(text);
}

bool TnxMultiCacheWriter::CopyFrom(TnxCacheFileProcessor& source, int64_t sourceOffset, int64_t count) {
  TnxCacheObject* r = CurrentRegion();
  return r && r->CopyFrom(source, sourceOffset, count);
}

// Writes directly, without touching region buffers or offsets. A region that flushes later over
// the same range overwrites these bytes.
bool TnxMultiCacheWriter::WriteAt(const void* source, size_t count, uint64_t offset) {
  if (count == 0) return true;
  if (file_.WriteAt(source, count, static_cast<int64_t>(offset)) == static_cast<int64_t>(count)) return true;
  writeFailed_ = true;
  return false;
}

bool TnxMultiCacheWriter::FlushRegion(TnxCacheObject& region) {
  if (region.pending_ <= 0) return true;
  int64_t n =
      file_.WriteAt(region.buffer_.get(), static_cast<size_t>(region.pending_), static_cast<int64_t>(region.offset_));
  bool ok = n == region.pending_;
  if (n > 0) region.offset_ += static_cast<uint64_t>(n);
  // Cleared even after a short write; the lost bytes are not retried, and writeFailed_ makes Close
  // discard the file.
  region.pending_ = 0;
  if (!ok) writeFailed_ = true;
  return ok;
}

bool TnxMultiCacheWriter::FlushCurrent() {
  TnxCacheObject* r = CurrentRegion();
  return r && FlushRegion(*r);
}

bool TnxMultiCacheWriter::FlushAll() {
  bool ok = true;
  // The flush stands before the && so that the remaining regions are still flushed after one has
  // failed.
  for (auto& r : regions_) ok = FlushRegion(*r) && ok;
  return ok;
}

bool TnxMultiCacheWriter::MoveDown(uint64_t from, uint64_t to, uint64_t count) {
  bool ok = FlushAll();
  if (to > from) return false;
  if (to == from || count == 0) return ok;
  std::vector<uint8_t> buffer(static_cast<size_t>(std::min<uint64_t>(count, 1u << 20)));
  // Copies front to back in pieces of at most 1 MiB. As the target lies below the source, a piece
  // can only overwrite bytes already read. Moving from 1,500,000 to 500,000, the first piece ends
  // at 1,548,576 while the next read starts at 2,548,576. The file keeps its length; Truncate
  // shortens it.
  for (uint64_t done = 0; done < count;) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(count - done, buffer.size()));
    if (file_.ReadAt(buffer.data(), n, static_cast<int64_t>(from + done)) != static_cast<int64_t>(n) ||
        file_.WriteAt(buffer.data(), n, static_cast<int64_t>(to + done)) != static_cast<int64_t>(n)) {
      writeFailed_ = true;
      return false;
    }
    done += n;
  }
  return ok;
}

bool TnxMultiCacheWriter::Truncate(uint64_t size) {
  // Flushed first, so that pending bytes beyond the new size are cut off too instead of extending
  // the file again later.
  bool ok = FlushAll();
  if (!file_.Truncate(static_cast<int64_t>(size))) {
    writeFailed_ = true;
    return false;
  }
  return ok;
}

// A failure is only returned and does not set writeFailed_, so the file can still be completed.
bool TnxMultiCacheWriter::Reserve(uint64_t size) { return file_.Reserve(static_cast<int64_t>(size)); }

bool TnxMultiCacheWriter::Close() {
  bool ok = true;
  // Release comes before the && so that each region is written and freed even after an earlier
  // failure. With no file open and no failure recorded, the result is true.
  for (auto& r : regions_) ok = r->Release() && ok;
  regions_.clear();
  current_ = -1;
  ok = ok && !writeFailed_;
  if (!ok)
    file_.Discard();
  else if (file_.IsOpen() && !file_.Close())
    ok = false;
  return ok;
}
