/*
 * Wraps POSIX descriptors for reading, writing, copying and replacing files, with helpers for
 * folders and path text. A replacement is written to a temporary file beside its target; Close
 * renames it over the target, or hands it to the thread's TReplacementBatch that staged the name,
 * whose Commit does the renaming. Discard, which Open and the destructor also run, deletes a
 * temporary that was not closed. Failed reads and writes set a flag on the file and leave their
 * errno in process-wide atomics, from which the cause messages are made.
 */
#include "platform/Files.h"
#include "platform/FileLimits.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

namespace {

// Byte budgets shared by all files and threads, with -1 for no limit. They count down as they are
// used up, so at 0 the next transfer that wants bytes fails.
std::atomic<int64_t> writeSpaceLimit{-1};
std::atomic<int64_t> readFailureLimit{-1};
// The last read failure of any thread.
std::atomic<int> lastReadErrno{0};

// A temporary for "a.txt" is named like ".a.txt.qwertyui.part". IsReplacementFileOf recognises
// exactly this shape and stale files are deleted by it, so the name and the test must change
// together.
constexpr size_t kReplacementLetters = 8;
const char* const kReplacementSuffix = ".part";

std::string replacementPrefix(const std::string& targetName) { return "." + targetName + "."; }

thread_local TReplacementBatch* currentBatch = nullptr;

}  // namespace

void SetWriteSpaceLimit(int64_t bytes) { writeSpaceLimit = bytes < 0 ? -1 : bytes; }

// Gives back the limit that was in force, or what is left of it, so that a caller can restore it.
int64_t SetReadFailureLimit(int64_t bytes) { return readFailureLimit.exchange(bytes < 0 ? -1 : bytes); }

// A negative offset reads from the descriptor's own position and moves it; any other offset uses
// pread and leaves the position alone.
int64_t ReadDescriptor(int fd, void* buffer, size_t count, int64_t offset) {
  // Under a test's limit the read gets what is left of it, then fails.
  int64_t limit = readFailureLimit.load();
  // With 10 bytes left, a request for 16 is cut to 10 and the next one fails with EIO. When
  // another thread changes the budget in between, the exchange reloads limit and the loop works
  // out the grant again.
  while (limit >= 0) {
    if (limit == 0 && count > 0) {
      errno = EIO;
      lastReadErrno = EIO;
      return -1;
    }
    const int64_t granted = std::min<int64_t>(limit, static_cast<int64_t>(count));
    if (readFailureLimit.compare_exchange_weak(limit, limit - granted)) {
      count = static_cast<size_t>(granted);
      break;
    }
  }
  ssize_t n;
  do {
    n = offset < 0 ? ::read(fd, buffer, count) : ::pread(fd, buffer, count, static_cast<off_t>(offset));
  } while (n < 0 && errno == EINTR);
  if (n < 0) lastReadErrno = errno;
  return n;
}

std::string ReadFailureCause() {
  // A later successful read does not reset the value, so the cause is meaningful only right after
  // a read has failed.
  const int err = lastReadErrno;
  return err == 0 ? std::string() : std::strerror(err);
}

std::string ReadFailureMessage(const std::string& fileName) {
  return WithReadFailureCause("File named " + fileName + " cannot be read.");
}

std::string WithReadFailureCause(const std::string& text) {
  const std::string cause = ReadFailureCause();
  if (cause.empty()) return text;
  if (!text.empty() && text.back() == '.') return text.substr(0, text.size() - 1) + ": " + cause + ".";
  return text + ": " + cause;
}

TPosixFile::~TPosixFile() { Discard(); }

TPosixFile::TPosixFile(TPosixFile&& other) noexcept
    : fd_(other.fd_),
      writeFailed_(other.writeFailed_),
      readFailed_(other.readFailed_.load()),
      unflushed_(other.unflushed_),
      replacesFile_(other.replacesFile_),
      target_(std::move(other.target_)),
      temporary_(std::move(other.temporary_)) {
  // A moved-from string may still hold its text. Without the clearing, the source's destructor
  // could unlink the temporary that now belongs to this object.
  other.fd_ = -1;
  other.target_.clear();
  other.temporary_.clear();
}

TPosixFile& TPosixFile::operator=(TPosixFile&& other) noexcept {
  if (this != &other) {
    Discard();
    fd_ = other.fd_;
    writeFailed_ = other.writeFailed_;
    readFailed_ = other.readFailed_.load();
    unflushed_ = other.unflushed_;
    replacesFile_ = other.replacesFile_;
    target_ = std::move(other.target_);
    temporary_ = std::move(other.temporary_);
    other.fd_ = -1;
    other.target_.clear();
    other.temporary_.clear();
  }
  return *this;
}

bool TPosixFile::openReplacement(const std::string& fileName, bool readWrite) {
  const std::string folder = ExtractFilePath(fileName);
  const std::string name = ExtractFileName(fileName);
  // An empty name means that the path is empty or ends in a slash; EISDIR lets OpenFailureCause
  // say that it is a folder.
  if (name.empty()) {
    errno = EISDIR;
    return false;
  }
  // This deletes every temporary of the same target, even one that is still being written, so a
  // target must not have two replacements open at once.
  RemoveStaleReplacements(fileName);
  struct stat existing {};
  // lstat does not follow links, so a link under the target name counts as something to replace,
  // and the rename replaces the link itself. The result decides on early writeback here and on the
  // flush in Close.
  replacesFile_ = ::lstat(fileName.c_str(), &existing) == 0;
  // Each thread names its files with letters of its own.
  static thread_local std::mt19937_64 generator{std::random_device{}()};
  std::uniform_int_distribution<int> letter(0, 25);
  const int flags = O_CLOEXEC | O_CREAT | O_EXCL | (readWrite ? O_RDWR : O_WRONLY);
  // O_EXCL refuses a name that is already taken, so no existing file is overwritten. Only that
  // case tries new letters; any other error ends the loop at once with errno intact for the
  // caller's message.
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string temporary = folder + replacementPrefix(name);
    for (size_t i = 0; i < kReplacementLetters; ++i) temporary.push_back(static_cast<char>('a' + letter(generator)));
    temporary += kReplacementSuffix;
    // 0666 under the umask: the finished file gets the permissions of any
    // other file the program writes.
    do {
      fd_ = ::open(temporary.c_str(), flags, 0666);
    } while (fd_ < 0 && errno == EINTR);
    if (fd_ >= 0) {
      target_ = fileName;
      temporary_ = temporary;
      return true;
    }
    if (errno != EEXIST) return false;
  }
  return false;
}

namespace {

// The last failure of any thread: writers may write on worker threads.
std::atomic<int> lastWriteErrno{0};

}  // namespace

void NoteWriteFailure() {
  // Must run before any call that may change errno. An errno of 0 keeps the cause noted earlier.
  if (errno != 0) lastWriteErrno = errno;
}

namespace {

// What a failed write or create with `err` says of the disk.
std::string DiskFailureCause(int err) {
  switch (err) {
    case ENOSPC:
      return "no space left on the disk";
    case EDQUOT:
      return "the disk quota is used up";
    case EROFS:
      return "the disk is read-only";
    case EFBIG:
      return "the file is larger than the file system allows";
    default:
      return std::strerror(err);
  }
}

}  // namespace

std::string WriteFailureCause() {
  const int err = lastWriteErrno;
  return err == 0 ? std::string() : DiskFailureCause(err);
}

std::string OpenFailureCause() {
  switch (errno) {
    case 0:
      return "unknown cause";
    case ENOENT:
      return "its folder does not exist";
    case EISDIR:
      return "it is a folder";
    default:
      return DiskFailureCause(errno);
  }
}

std::string WithOpenFailure(const std::string& text, const std::string& fileName) {
  return text + " (" + fileName + ": " + OpenFailureCause() + ")";
}

std::string WithWriteFailureCause(const std::string& text) {
  const std::string cause = WriteFailureCause();
  if (cause.empty()) return text;
  if (!text.empty() && text.back() == '.') return text.substr(0, text.size() - 1) + ": " + cause + ".";
  return text + ": " + cause;
}

bool TPosixFile::Open(const std::string& fileName, TOpenMode mode) {
  // A replacement still open here is dropped unfinished and its target stays as it was. The flags
  // start afresh, so failures of the former file do not count against the new one.
  Discard();
  writeFailed_ = false;
  readFailed_ = false;
  unflushed_ = 0;
  if (mode == fmReplace || mode == fmReplaceReadWrite) return openReplacement(fileName, mode == fmReplaceReadWrite);
  int flags = O_CLOEXEC;
  switch (mode) {
    case fmOpenRead:
      // Not blocking: a FIFO opened for reading would wait for a writer
      // before the check below could refuse it.
      flags |= O_RDONLY | O_NONBLOCK;
      break;
    case fmOpenWrite:
      flags |= O_WRONLY;
      break;
    case fmOpenReadWrite:
      flags |= O_RDWR;
      break;
    case fmCreate:
      // O_TRUNC is left out because truncateCreated cuts the file after the open, and only when it
      // holds data.
      flags |= O_WRONLY | O_CREAT;
      break;
    case fmCreateReadWrite:
      flags |= O_RDWR | O_CREAT;
      break;
    case fmReplace:
    case fmReplaceReadWrite:
      break;
  }
  do {
    fd_ = ::open(fileName.c_str(), flags, 0666);
  } while (fd_ < 0 && errno == EINTR);
  if (fd_ >= 0 && (mode == fmCreate || mode == fmCreateReadWrite)) return truncateCreated();
  if (fd_ < 0 || mode != fmOpenRead) return fd_ >= 0;
  // Reading a device, a FIFO or a folder as a file would never end or never
  // start: only regular files are read.
  struct stat st {};
  if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd_);
    fd_ = -1;
    // Set after the close, which may change errno itself.
    errno = EINVAL;
    return false;
  }
  ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
  return true;
}

bool TPosixFile::truncateCreated() {
  // Only a file that holds data is cut to nothing. Delayed-allocation file
  // systems take any cut to zero as a file rewritten in place and write it
  // all to the disk as soon as it is closed; a temporary file whose name was
  // just reserved is empty, and its data is left to the normal writeback.
  struct stat st {};
  // A device such as /dev/null cannot be cut, and ftruncate would fail on it; anything that is not
  // a regular file therefore counts as created as it stands.
  if (::fstat(fd_, &st) == 0 && (!S_ISREG(st.st_mode) || st.st_size == 0)) return true;
  if (::ftruncate(fd_, 0) == 0) return true;
  // The close may overwrite errno, and the caller needs the reason why the cut failed.
  const int error = errno;
  ::close(fd_);
  fd_ = -1;
  errno = error;
  return false;
}

// Takes up to count bytes out of the write budget and returns how many may be written. With 100
// left and a count of 150 it grants 100 and leaves 0; the caller sees less than it asked for and
// reports a full disk.
int64_t TPosixFile::allowedWrite(size_t count) {
  int64_t limit = writeSpaceLimit.load();
  while (limit >= 0) {
    const int64_t granted = std::min<int64_t>(limit, static_cast<int64_t>(count));
    if (writeSpaceLimit.compare_exchange_weak(limit, limit - granted)) return granted;
  }
  return static_cast<int64_t>(count);
}

// A replacement reaches the disk before it is put in place. Its bytes are
// sent on their way while the rest is still being written, so that the
// closing flush waits for the last few megabytes instead of the whole file.
void TPosixFile::startWriteback(size_t written) {
  // Early writeback keeps the flush at the close short; a file that will not
  // be flushed is left to the system.
  if (!IsReplacement() || !replacesFile_) return;
  unflushed_ += written;
  if (unflushed_ < kWritebackStep) return;
  // Offset 0 with length 0 covers the file up to its end. The call only starts the writing and
  // does not wait for it to finish, so Close still needs its fsync; a failure here costs nothing
  // but time, and the result is ignored.
  unflushed_ = 0;
  ::sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
}

// Reads until count bytes are there, since one system call may give fewer. A short result means
// the end of the file or a failure; readFailed_ tells the two apart, and bytes read before a
// failure are still counted.
int64_t TPosixFile::Read(void* buffer, size_t count) {
  if (fd_ < 0) return 0;
  size_t done = 0;
  auto* p = static_cast<char*>(buffer);
  while (done < count) {
    const int64_t n = ReadDescriptor(fd_, p + done, count - done);
    if (n < 0) readFailed_.store(true, std::memory_order_relaxed);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  return static_cast<int64_t>(done);
}

// A short write sets writeFailed_, which stays set until the next Open and keeps Close from
// putting a replacement in place. Callers may therefore write many pieces and look only at the
// result of Close.
int64_t TPosixFile::Write(const void* buffer, size_t count) {
  if (fd_ < 0) return 0;
  const size_t allowed = static_cast<size_t>(allowedWrite(count));
  size_t done = 0;
  auto* p = static_cast<const char*>(buffer);
  while (done < allowed) {
    ssize_t n = ::write(fd_, p + done, allowed - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  if (done < count) {
    writeFailed_ = true;
    // A write cut short by the budget has no error from the system; ENOSPC makes it look like a
    // full disk.
    if (allowed < count) errno = ENOSPC;
    NoteWriteFailure();
  }
  startWriteback(done);
  return static_cast<int64_t>(done);
}

int64_t TPosixFile::ReadAt(void* buffer, size_t count, int64_t offset) {
  // A negative offset must stop here, because ReadDescriptor would take it as a read from the
  // current position.
  if (fd_ < 0 || offset < 0) return 0;
  size_t done = 0;
  auto* p = static_cast<char*>(buffer);
  while (done < count) {
    const int64_t n = ReadDescriptor(fd_, p + done, count - done, offset + static_cast<int64_t>(done));
    if (n < 0) readFailed_.store(true, std::memory_order_relaxed);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  return static_cast<int64_t>(done);
}

int64_t TPosixFile::WriteAt(const void* buffer, size_t count, int64_t offset) {
  if (fd_ < 0 || offset < 0) {
    // Marks the file as failed without noting a cause, as no system call was made.
    if (count > 0) writeFailed_ = true;
    return 0;
  }
  const size_t allowed = static_cast<size_t>(allowedWrite(count));
  size_t done = 0;
  auto* p = static_cast<const char*>(buffer);
  while (done < allowed) {
    ssize_t n = ::pwrite(fd_, p + done, allowed - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  if (done < count) {
    writeFailed_ = true;
    if (allowed < count) errno = ENOSPC;
    NoteWriteFailure();
  }
  startWriteback(done);
  return static_cast<int64_t>(done);
}

namespace {

constexpr int64_t kCopyStep = 1 << 20;

// Kept for the thread's life: a buffer made for each copy had its pages
// faulted in again for every one (an export copies once per item).
char* CopyBuffer() {
  thread_local std::unique_ptr<char[]> buffer;
  if (!buffer) buffer = std::make_unique_for_overwrite<char[]>(size_t(kCopyStep));
  return buffer.get();
}

}  // namespace

// Returns the bytes copied, fewer than count when the source ends early or a step fails. Both
// sides use explicit offsets, so neither file's position moves. A failed read in the buffered copy
// shows only in the source's flag, so callers have to check both files.
int64_t TPosixFile::CopyFrom(TPosixFile& source, int64_t sourceOffset, int64_t count, int64_t offset) {
  if (fd_ < 0 || source.fd_ < 0 || offset < 0 || sourceOffset < 0) {
    if (count > 0) writeFailed_ = true;
    return 0;
  }
  // The system's file-to-file copy moves a pipe's worth (64 KiB) per step and
  // took half as long again as a read and write through a buffer that stays
  // in the core's cache, for copies of up to some megabytes (an export's
  // spooled values); on copies of a whole large file it ran steadier.
  constexpr int64_t kBufferedUpTo = int64_t(32) << 20;
  // A test's read limit reaches the reads of the buffered copy alone.
  char* buffer = count <= kBufferedUpTo || readFailureLimit >= 0 ? CopyBuffer() : nullptr;
  int64_t done = 0;
  while (done < count) {
    const auto step = static_cast<size_t>(std::min(count - done, kCopyStep));
    int64_t n = 0;
    if (!buffer) {
      const auto allowed = static_cast<size_t>(allowedWrite(step));
      auto in = static_cast<off_t>(sourceOffset + done), out = static_cast<off_t>(offset + done);
      ssize_t r = 0;
      do {
        r = allowed > 0 ? ::copy_file_range(source.fd_, &in, fd_, &out, allowed, 0) : 0;
      } while (r < 0 && errno == EINTR);
      // These errors say that the system cannot copy between the two files in this way. Since done
      // has not moved, the same step runs again through the buffer, and the rest of the copy stays
      // with it.
      if (r < 0 && (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL)) {
        buffer = CopyBuffer();
        continue;
      }
      if (r < 0) {
        writeFailed_ = true;
        NoteWriteFailure();
        break;
      }
      n = r;
      startWriteback(static_cast<size_t>(n));
      // The budget ran out within this step. With 300 KiB left and a step of 1 MiB, the 300 KiB
      // are copied and counted, then the copy fails. Without this check a grant of 0 would pass
      // for the end of the source.
      if (allowed < step && static_cast<size_t>(n) == allowed) {
        done += n;
        writeFailed_ = true;
        errno = ENOSPC;
        NoteWriteFailure();
        break;
      }
    } else {
      n = source.ReadAt(buffer, step, sourceOffset + done);
      const int64_t written = n > 0 ? WriteAt(buffer, static_cast<size_t>(n), offset + done) : 0;
      // WriteAt has already set the flag and noted the cause; what did reach the file still
      // counts.
      if (written != n) {
        done += written;
        break;
      }
    }
    if (n == 0) break;  // the source ends
    done += n;
  }
  return done;
}

int64_t TPosixFile::Seek(int64_t offset, int whence) {
  if (fd_ < 0) return -1;
  static_assert(sizeof(off_t) == 8, "64-bit file offsets required");
  return static_cast<int64_t>(::lseek(fd_, static_cast<off_t>(offset), whence));
}

int64_t TPosixFile::Position() { return Seek(0, SEEK_CUR); }

int64_t TPosixFile::Size() const {
  struct stat st {};
  if (fd_ < 0 || ::fstat(fd_, &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

bool TPosixFile::Truncate(int64_t size) { return fd_ >= 0 && ::ftruncate(fd_, static_cast<off_t>(size)) == 0; }

// This fallocate mode also raises the file's size to the given one when it is smaller, so a caller
// that writes less has to Truncate afterwards. False, for instance on a file system without
// support, does not mark the file as failed.
bool TPosixFile::Reserve(int64_t size) {
  return fd_ >= 0 && size > 0 && ::fallocate(fd_, 0, 0, static_cast<off_t>(size)) == 0;
}

// False for a replacement means that the target was left as it was. For any other file the result
// covers the close alone: earlier failed writes do not show in it.
bool TPosixFile::Close(TCloseFlush flush) {
  if (fd_ < 0) return false;
  if (IsReplacement()) {
    // Over an existing file the data reaches the disk before the name does,
    // so a crash after the rename cannot leave an empty file where the old
    // one was. A new name has nothing to lose.
    struct stat existing {};
    // The second look finds a target that has appeared since Open.
    const bool replaces =
        flush == TCloseFlush::WhenReplacing && (replacesFile_ || ::lstat(target_.c_str(), &existing) == 0);
    // After a failed write the flush is skipped, because the temporary is going to be deleted
    // anyway.
    bool ok = !writeFailed_ && (!replaces || ::fsync(fd_) == 0);
    int r = ::close(fd_);
    fd_ = -1;
    ok = ok && (r == 0 || errno == EINTR);
    // With a batch, true means that the data is complete and kept; the target name shows its old
    // content until Commit.
    if (TReplacementBatch* batch = ok ? TReplacementBatch::For(target_) : nullptr)
      batch->Keep(target_, temporary_);
    else
      ok = ok && std::rename(temporary_.c_str(), target_.c_str()) == 0;
    if (!ok) ::unlink(temporary_.c_str());
    // Clearing the names ends the replacement, so the destructor's Discard cannot delete a
    // temporary that the batch now holds.
    target_.clear();
    temporary_.clear();
    return ok;
  }
  int r = ::close(fd_);
  fd_ = -1;
  // A close interrupted by a signal has still released the descriptor on Linux.
  return r == 0 || errno == EINTR;
}

// A plain file is only closed and keeps what was written to it. Repeated calls change nothing
// further, so callers need no check beforehand.
void TPosixFile::Discard() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (IsReplacement()) ::unlink(temporary_.c_str());
  target_.clear();
  temporary_.clear();
}

TReplacementBatch::TReplacementBatch() : previous_(currentBatch) { currentBatch = this; }

TReplacementBatch::~TReplacementBatch() {
  Discard();
  // Batches of one thread must end in the reverse order of their making: only the innermost one
  // hands its place back to the batch around it.
  if (currentBatch == this) currentBatch = previous_;
}

// Names are compared as plain text. A file staged as "a.txt" but opened as "./a.txt" is not found,
// and Close renames it at once.
void TReplacementBatch::Stage(const std::string& fileName) {
  if (std::find(staged_.begin(), staged_.end(), fileName) == staged_.end()) staged_.push_back(fileName);
}

// Looks from the innermost batch outwards. The list belongs to the calling thread, so a file
// closed on another thread does not find a batch made here.
TReplacementBatch* TReplacementBatch::For(const std::string& fileName) {
  for (TReplacementBatch* b = currentBatch; b; b = b->previous_)
    if (std::find(b->staged_.begin(), b->staged_.end(), fileName) != b->staged_.end()) return b;
  return nullptr;
}

// A later replacement of the same name displaces the earlier one, whose temporary is deleted, and
// goes to the end of the order in which Commit renames.
void TReplacementBatch::Keep(const std::string& fileName, const std::string& temporary) {
  for (auto it = kept_.begin(); it != kept_.end(); ++it)
    if (it->first == fileName) {
      if (it->second != temporary) ::unlink(it->second.c_str());
      kept_.erase(it);
      break;
    }
  kept_.emplace_back(fileName, temporary);
}

// The renames happen one by one in the order kept, and a failure neither stops nor undoes the
// others: after false, some names may have new content and some the old. The staged names remain,
// so the batch can collect further files.
bool TReplacementBatch::Commit() {
  bool ok = true;
  for (const auto& [name, temporary] : kept_)
    if (std::rename(temporary.c_str(), name.c_str()) != 0) {
      ::unlink(temporary.c_str());
      ok = false;
    }
  kept_.clear();
  return ok;
}

void TReplacementBatch::Discard() {
  for (const auto& kept : kept_) ::unlink(kept.second.c_str());
  kept_.clear();
}

// stat follows links, so a link to a regular file counts as a file and a dangling one does not
// exist.
bool FileExists(const std::string& fileName) {
  struct stat st {};
  return !fileName.empty() && ::stat(fileName.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool DirectoryExists(const std::string& folder) {
  struct stat st {};
  return !folder.empty() && ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool CreateDir(const std::string& folder) { return ::mkdir(ExcludeTrailingPathDelimiter(folder).c_str(), 0777) == 0; }

bool ForceDirectories(const std::string& folder) {
  std::string f = ExcludeTrailingPathDelimiter(folder);
  if (f.empty()) return false;
  if (DirectoryExists(f)) return true;
  std::string parent = ExtractFileDir(f);
  // For "/a/b/c" with only "/a" present, the recursion makes "/a/b" first. It ends at "/", which
  // is its own parent, and at a relative name without a slash, whose parent is empty.
  if (!parent.empty() && parent != f && !ForceDirectories(parent)) return false;
  // The second check accepts a folder that someone else made between the test above and mkdir.
  return ::mkdir(f.c_str(), 0777) == 0 || DirectoryExists(f);
}

bool DeleteFile(const std::string& fileName) { return ::unlink(fileName.c_str()) == 0; }

bool RemoveDir(const std::string& folder) { return ::rmdir(ExcludeTrailingPathDelimiter(folder).c_str()) == 0; }

bool RenameFile(const std::string& oldName, const std::string& newName) {
  return std::rename(oldName.c_str(), newName.c_str()) == 0;
}

int64_t GetFileSize64(const std::string& fileName) {
  struct stat st {};
  if (::stat(fileName.c_str(), &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

// Of several callers racing for one name, only one gets true. The empty file stays as the
// reservation, readable and writable by its owner alone.
bool CreateFileExclusive(const std::string& fileName) {
  int fd;
  do {
    fd = ::open(fileName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

bool WriteWholeFile(const std::string& fileName, const std::string& bytes) {
  TPosixFile file;
  if (!file.Open(fileName, TPosixFile::fmReplace)) return false;
  // The result can be ignored: a short write makes Close return false and leave the old file in
  // place.
  file.Write(bytes.data(), bytes.size());
  return file.Close();
}

// Writes head followed by the whole source. The source may be fileName itself, since the copy goes
// to a temporary and the old file stays readable through its descriptor. It is opened first, so a
// missing source makes no temporary.
bool ReplaceWithCopyOf(const std::string& fileName, const std::string& source, const std::string& head) {
  TPosixFile in, out;
  if (!in.Open(source, TPosixFile::fmOpenRead) || !out.Open(fileName, TPosixFile::fmReplace)) return false;
  const int64_t size = in.Size();
  const auto at = static_cast<int64_t>(head.size());
  // A source that shrinks during the copy gives fewer bytes than size and is refused; bytes added
  // to it after Size was taken are not copied.
  if (size < 0 || out.Write(head.data(), head.size()) != at || out.CopyFrom(in, 0, size, at) != size ||
      in.ReadFailed()) {
    out.Discard();
    return false;
  }
  // Without a flush the new content may not have reached the disk when the rename is done.
  return out.Close(TPosixFile::TCloseFlush::Never);
}

bool IsReplacementFileOf(const std::string& entryName, const std::string& targetName) {
  const std::string prefix = replacementPrefix(targetName);
  const size_t suffix = std::char_traits<char>::length(kReplacementSuffix);
  // For "a.txt" the length must be 7 + 8 + 5 = 20. The exact length keeps the letter loop in range
  // and stops a temporary of "a.b" from passing for one of "a", which would get it deleted.
  if (entryName.size() != prefix.size() + kReplacementLetters + suffix) return false;
  if (entryName.compare(0, prefix.size(), prefix) != 0) return false;
  if (entryName.compare(entryName.size() - suffix, suffix, kReplacementSuffix) != 0) return false;
  for (size_t i = prefix.size(); i < prefix.size() + kReplacementLetters; ++i)
    if (entryName[i] < 'a' || entryName[i] > 'z') return false;
  return true;
}

bool IsReplacementFileName(const std::string& entryName) {
  // "." + at least one character + "." + letters + ".part"
  const size_t suffix = std::char_traits<char>::length(kReplacementSuffix);
  // Two dots, eight letters and ".part" make 15, so the shortest match has 16 characters, as in
  // ".a.qwertyui.part". What remains in the middle is taken as the target and the full test checks
  // the rest.
  const size_t fixed = 2 + kReplacementLetters + suffix;
  if (entryName.size() <= fixed || entryName[0] != '.') return false;
  const std::string target = entryName.substr(1, entryName.size() - fixed);
  return IsReplacementFileOf(entryName, target);
}

void RemoveStaleReplacements(const std::string& fileName) {
  const std::string folder = ExtractFilePath(fileName);
  const std::string name = ExtractFileName(fileName);
  std::vector<std::string> entries;
  // Listing the working folder needs ".", while the unlink below works with the empty folder text
  // as it is.
  if (name.empty() || !ListFolder(folder.empty() ? "." : folder, entries)) return;
  for (const std::string& entry : entries)
    if (IsReplacementFileOf(entry, name)) ::unlink((folder + entry).c_str());
}

std::string FileReadProblem(const std::string& fileName) {
  struct stat st {};
  if (fileName.empty() || ::stat(fileName.c_str(), &st) != 0) return "File does not exist.";
  if (!S_ISREG(st.st_mode)) return "not a regular file";
  if (::access(fileName.c_str(), R_OK) != 0) return "no permission to read it";
  return std::string();
}

bool ClearReadOnlyAttribute(const std::string& fileName) {
  struct stat st {};
  if (::stat(fileName.c_str(), &st) != 0) return false;
  if (st.st_mode & S_IWUSR) return true;
  // Adds the owner's write bit and keeps the other permission bits: 0444 becomes 0644. The mask
  // drops the file type, which st_mode also holds.
  return ::chmod(fileName.c_str(), (st.st_mode & 07777) | S_IWUSR) == 0;
}

// Names come without their folder, in the order the system gives them, hidden ones included. The
// list is emptied even when the folder cannot be opened.
bool ListFolder(const std::string& folder, std::vector<std::string>& names) {
  names.clear();
  DIR* d = ::opendir(folder.c_str());
  if (!d) return false;
  while (dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(n);
  }
  ::closedir(d);
  return true;
}

std::string IncludeTrailingPathDelimiter(const std::string& path) {
  if (!path.empty() && path.back() == PathDelim) return path;
  return path + PathDelim;
}

std::string ExcludeTrailingPathDelimiter(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == PathDelim) p.pop_back();
  return p;
}

// Keeps the final slash, unlike ExtractFileDir: "/a/b.txt" gives "/a/" here and "/a" there. A
// plain name gives an empty text in both.
std::string ExtractFilePath(const std::string& fileName) {
  size_t pos = fileName.rfind(PathDelim);
  return pos == std::string::npos ? std::string() : fileName.substr(0, pos + 1);
}

std::string ExtractFileDir(const std::string& fileName) {
  size_t pos = fileName.rfind(PathDelim);
  if (pos == std::string::npos) return std::string();
  if (pos == 0) return "/";
  return fileName.substr(0, pos);
}

std::string ExtractFileName(const std::string& fileName) {
  size_t pos = fileName.rfind(PathDelim);
  return pos == std::string::npos ? fileName : fileName.substr(pos + 1);
}

// The dot is part of the result: "a.tar.gz" gives ".gz". A dot in a folder's name does not count,
// so "/a.b/c" has no extension, while ".profile" is all extension.
std::string ExtractFileExt(const std::string& fileName) {
  size_t slash = fileName.rfind(PathDelim);
  size_t dot = fileName.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return std::string();
  return fileName.substr(dot);
}

std::string FitFileName(const std::string& path, size_t maxBytes) {
  const std::string name = ExtractFileName(path);
  if (name.size() <= maxBytes) return path;
  uint64_t hash = 14695981039346656037ull;
  // Reading the bytes as unsigned gives the same hash whether or not plain char is signed.
  for (unsigned char c : name) hash = (hash ^ c) * 1099511628211ull;
  char tag[18];
  std::snprintf(tag, sizeof tag, "~%016llx", static_cast<unsigned long long>(hash));
  std::string extension = ExtractFileExt(name);
  // An overlong extension is dropped so that it cannot crowd out the name. With at most half of
  // maxBytes for it and 17 for the tag, the result fits whenever maxBytes is 33 or more.
  if (extension.size() > maxBytes / 2) extension.clear();
  // For a 300-byte name ending in ".txt" and a maxBytes of 200, room is 200 - 4 - 17 = 179, and
  // 179 + 17 + 4 makes 200 again.
  const size_t room = maxBytes > extension.size() + 17 ? maxBytes - extension.size() - 17 : 0;
  size_t keep = std::min(room, name.size() - ExtractFileExt(name).size());
  // Not inside a UTF-8 character.
  while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
  return ExtractFilePath(path) + name.substr(0, keep) + tag + extension;
}

// The new extension must bring its own dot; an empty one removes the old.
std::string ChangeFileExt(const std::string& fileName, const std::string& extension) {
  size_t slash = fileName.rfind(PathDelim);
  size_t dot = fileName.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return fileName + extension;
  return fileName.substr(0, dot) + extension;
}

bool IsAbsolutePath(const std::string& path) { return !path.empty() && path[0] == PathDelim; }

// Works on the text alone: the file need not exist and links are not resolved. "/a/./b/../c/"
// becomes "/a/c/", with the final slash kept. If the working folder cannot be found, the name
// comes back unchanged.
std::string ExpandFileName(const std::string& fileName) {
  std::string full = fileName;
  if (!IsAbsolutePath(full)) {
    char cwd[PATH_MAX];
    if (!::getcwd(cwd, sizeof cwd)) return fileName;
    full = IncludeTrailingPathDelimiter(cwd) + fileName;
  }
  std::vector<std::string> parts;
  size_t start = 1;
  bool trailing = full.size() > 1 && full.back() == PathDelim;
  while (start <= full.size()) {
    size_t end = full.find(PathDelim, start);
    if (end == std::string::npos) end = full.size();
    std::string part = full.substr(start, end - start);
    if (part == "..") {
      // At the root there is nothing left to step out of, so "/../a" becomes "/a".
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = end + 1;
  }
  std::string out;
  for (const auto& p : parts) out += PathDelim + p;
  if (out.empty()) return "/";
  if (trailing) out += PathDelim;
  return out;
}

std::string ProgramFileName() {
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return std::string();
  // readlink does not end the text with a null byte, so its length has to come from n.
  return std::string(buf, static_cast<size_t>(n));
}

std::string ProgramFolder() { return ExtractFilePath(ProgramFileName()); }
