#pragma once
// Files and folders on POSIX with 64-bit sizes and offsets throughout.
// Paths use "/"; PathDelim is the one delimiter.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

constexpr char PathDelim = '/';

// One open file descriptor. Reads and writes loop over partial transfers and
// EINTR, so a short count means end of file or a real failure.
class TPosixFile {
 public:
  enum TOpenMode {
    fmOpenRead,         // existing regular file, read only
    fmOpenWrite,        // existing file, write only, not truncated
    fmOpenReadWrite,    // existing file, read and write, not truncated
    fmCreate,           // create or truncate, write only
    fmCreateReadWrite,  // create or truncate, read and write
    // A new version of the named file. The bytes go to a temporary file in
    // the same folder; Close puts it in place under the name only when every
    // write succeeded, and until then the old file stays whole. Discard, a
    // failed write or destruction without Close removes the temporary file.
    fmReplace,
    fmReplaceReadWrite
  };

  TPosixFile() = default;
  ~TPosixFile();  // a replacement not yet closed is discarded
  TPosixFile(const TPosixFile&) = delete;
  TPosixFile& operator=(const TPosixFile&) = delete;
  TPosixFile(TPosixFile&& other) noexcept;
  TPosixFile& operator=(TPosixFile&& other) noexcept;

  bool Open(const std::string& fileName, TOpenMode mode);
  bool IsOpen() const { return fd_ >= 0; }
  int Handle() const { return fd_; }
  // Bytes transferred; less than count only at end of file (read) or on
  // failure, which ReadFailed and WriteFailed tell apart from the end.
  int64_t Read(void* buffer, size_t count);
  int64_t Write(const void* buffer, size_t count);
  // At an explicit offset, leaving the file pointer alone.
  int64_t ReadAt(void* buffer, size_t count, int64_t offset);
  int64_t WriteAt(const void* buffer, size_t count, int64_t offset);
  // count bytes of source from sourceOffset to this file at offset, copied
  // through a buffer (long copies by the system from file to file where it
  // can); neither file pointer moves. Bytes copied: fewer only when the
  // source ends first or a write fails (which counts as WriteAt's failures do).
  int64_t CopyFrom(TPosixFile& source, int64_t sourceOffset, int64_t count, int64_t offset);
  // whence: SEEK_SET, SEEK_CUR, SEEK_END. New position, or -1.
  int64_t Seek(int64_t offset, int whence);
  int64_t Position();
  int64_t Size() const;  // -1 when it cannot be told
  bool Truncate(int64_t size);
  // The file's first size bytes given their place on the disk at once (the
  // file grows to size, reading as zeros), where the file system can; false,
  // and the file as it was, where it cannot.
  bool Reserve(int64_t size);
  enum class TCloseFlush { WhenReplacing, Never };
  // False when the close reported an error (or nothing was open). For a
  // replacement: renames it over the target; False, with the temporary file
  // removed and the target untouched, when any write came back short or a
  // step failed. When a file of the target's name exists, the new one is
  // flushed to the disk first, so that a crash cannot leave an empty file
  // where the old one was; a new name gets its data as the system writes it,
  // as any new file does. Never: no flush even then, only for a file that
  // nothing accepts after a crash unless it was made durable later (a working
  // copy that is checked before use).
  bool Close(TCloseFlush flush = TCloseFlush::WhenReplacing);
  // Closes without keeping anything: a replacement's temporary file is
  // removed and the target stays as it was.
  void Discard();
  // A write came back short since the file was opened.
  bool WriteFailed() const { return writeFailed_; }
  // A read failed since the file was opened: a short read was no end of file.
  bool ReadFailed() const { return readFailed_.load(std::memory_order_relaxed); }
  bool IsReplacement() const { return !target_.empty(); }

 private:
  bool openReplacement(const std::string& fileName, bool readWrite);
  // Cuts a file just opened for creating to nothing; false (file closed) when it cannot.
  bool truncateCreated();
  int64_t allowedWrite(size_t count);
  void startWriteback(size_t written);

  static constexpr uint64_t kWritebackStep = 8u << 20;

  int fd_ = -1;
  bool writeFailed_ = false;
  // Threads may read at offsets of their own through one file.
  std::atomic<bool> readFailed_{false};
  uint64_t unflushed_ = 0;     // bytes written since the last writeback started
  bool replacesFile_ = false;  // a file of the target's name existed at the open
  std::string target_;         // a replacement's final name
  std::string temporary_;      // and its temporary file
};

// New versions of several files that belong together (the volumes of one
// export): replacements of a staged name closed on the thread that made the
// batch, while it lives, stay under their temporary names. Commit puts them
// all in place; a batch ended without Commit removes them, so the files of
// those names stay as they were.
class TReplacementBatch {
 public:
  TReplacementBatch();
  ~TReplacementBatch();
  TReplacementBatch(const TReplacementBatch&) = delete;
  TReplacementBatch& operator=(const TReplacementBatch&) = delete;

  void Stage(const std::string& fileName);
  // Renames every kept file over its name, in the order they were closed;
  // False when any of them could not be put in place.
  bool Commit();
  void Discard();
  // The batch of the calling thread that stages the name, or nil.
  static TReplacementBatch* For(const std::string& fileName);
  // A finished temporary file of a staged name; an older one of the same
  // name is dropped.
  void Keep(const std::string& fileName, const std::string& temporary);

 private:
  TReplacementBatch* previous_;
  std::vector<std::string> staged_;
  std::vector<std::pair<std::string, std::string>> kept_;  // name, temporary file
};

// Writes the bytes as a new version of the file (a replacement, see
// fmReplace): True only when all of them are in place under the name.
bool WriteWholeFile(const std::string& fileName, const std::string& bytes);
// A new version of the file holding `head` and then all of file `source`,
// put in place without a flush (a working copy, checked before use): True
// only when every byte was read and written; otherwise the file of that
// name stays as it was.
bool ReplaceWithCopyOf(const std::string& fileName, const std::string& source, const std::string& head = {});

// The temporary file name pattern of replacements: "." + target name + "."
// + eight letters + ".part", in the target's folder. Removes what killed runs
// left for that target.
bool IsReplacementFileOf(const std::string& entryName, const std::string& targetName);
bool IsReplacementFileName(const std::string& entryName);  // of any target
void RemoveStaleReplacements(const std::string& fileName);

// Why a file cannot be read as a regular file: empty when it can; otherwise
// "File does not exist.", "not a regular file" or "no permission to read it".
std::string FileReadProblem(const std::string& fileName);

// Clears a file's read-only attribute: a file its owner may not write gets
// the owner's write permission. True when it is clear (already or now).
bool ClearReadOnlyAttribute(const std::string& fileName);

// Tests stand in for a full disk: after `bytes` more bytes every write of
// every file comes back short (ENOSPC); a negative value ends it.
void SetWriteSpaceLimit(int64_t bytes);

// One read of an open file (read(2); pread(2) at offset when it is not
// negative), EINTR retried: bytes read, 0 at the end, -1 (errno set, the
// cause kept for ReadFailureCause) when it failed. Readers that keep a bare
// descriptor read through this.
int64_t ReadDescriptor(int fd, void* buffer, size_t count, int64_t offset = -1);
// Tests stand in for a failing disk: after `bytes` more bytes every read of
// every file fails (EIO); a negative value ends it. The bytes left of the
// limit before, or -1.
int64_t SetReadFailureLimit(int64_t bytes);

bool FileExists(const std::string& fileName);  // a regular file (or link to one)
bool DirectoryExists(const std::string& folder);
bool CreateDir(const std::string& folder);         // one level; False when it exists
bool ForceDirectories(const std::string& folder);  // the whole chain; True when it exists now
bool DeleteFile(const std::string& fileName);
bool RemoveDir(const std::string& folder);  // empty folder
bool RenameFile(const std::string& oldName, const std::string& newName);
int64_t GetFileSize64(const std::string& fileName);  // -1 when missing
// Creates the file only when no file of that name exists (O_EXCL), empty,
// readable and writable by the user alone.
bool CreateFileExclusive(const std::string& fileName);
// Names of the entries of a folder (no "." and ".."), unsorted.
bool ListFolder(const std::string& folder, std::vector<std::string>& names);

// Path texts.
std::string IncludeTrailingPathDelimiter(const std::string& path);
std::string ExcludeTrailingPathDelimiter(const std::string& path);
std::string ExtractFilePath(const std::string& fileName);  // folder with trailing "/"
std::string ExtractFileDir(const std::string& fileName);   // folder without it
std::string ExtractFileName(const std::string& fileName);
std::string ExtractFileExt(const std::string& fileName);  // with its ".", or empty
std::string ChangeFileExt(const std::string& fileName, const std::string& extension);
std::string ExpandFileName(const std::string& fileName);  // absolute, "." and ".." resolved
bool IsAbsolutePath(const std::string& path);

// The running executable and its folder (with trailing "/").
std::string ProgramFileName();
std::string ProgramFolder();
