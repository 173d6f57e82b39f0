/*
 * Serves reads of one open file from a sliding window: bufferStart_ is the file offset of the
 * first buffered byte, valid_ the count held and cursor_ the read place inside. Refill moves the
 * window on by what it held, so the descriptor's own offset must stay at bufferStart_ + valid_;
 * Seek and RefillFrom keep that by setting bufferStart_ and zeroing valid_ after an lseek. Open
 * comes first: Read on a closed channel copies nothing.
 */
#include "recording/TyvdDataChannel.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "platform/Files.h"
#include "recording/YvdReport.h"

// At least one byte, since a Refill into an empty buffer would fetch nothing and Read would take
// that for the end of the file.
TyvdDataChannel::TyvdDataChannel(uint32_t cacheSize) : buffer_(std::max<uint32_t>(cacheSize, 1)) {}

TyvdDataChannel::~TyvdDataChannel() { Close(); }

void TyvdDataChannel::SetCacheSize(uint32_t size) { buffer_.resize(std::max<uint32_t>(size, 1)); }

bool TyvdDataChannel::Open(const std::string& fileName) {
  Close();
  struct stat st {};
  if (::stat(fileName.c_str(), &st) != 0) {
    yvd::ReportError("File does not exist.");
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    yvd::ReportError("File cannot be opened. Not a regular file.");
    return false;
  }
  handle_ = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
  if (handle_ < 0) {
    yvd::ReportError("File cannot be opened.");
    return false;
  }
  fileName_ = fileName;
  size_ = st.st_size;
  bufferStart_ = 0;
  valid_ = 0;
  cursor_ = 0;
  Refill();
  bufferStart_ = 0;
  return true;
}

void TyvdDataChannel::Close() {
  if (handle_ >= 0) ::close(handle_);
  handle_ = -1;
  size_ = -1;
  fileName_.clear();
  bufferStart_ = 0;
  valid_ = 0;
  cursor_ = -1;
  readFailed_ = false;
}

void TyvdDataChannel::Refill() {
  bufferStart_ += valid_;
  valid_ = 0;
  cursor_ = 0;
  readFailed_ = false;
  // One call may deliver less than asked, so it repeats until the buffer is full, the end is
  // reached or a call fails; bytes got before a failure stay usable.
  while (valid_ < buffer_.size()) {
    const int64_t n = ReadDescriptor(handle_, buffer_.data() + valid_, buffer_.size() - valid_);
    if (n < 0) readFailed_ = true;
    if (n <= 0) break;
    valid_ += static_cast<uint32_t>(n);
  }
  fetched_ += valid_;
}

int64_t TyvdDataChannel::GetPosition() const { return handle_ < 0 ? -1 : bufferStart_ + cursor_; }

int64_t TyvdDataChannel::Read(void* buffer, uint32_t count) {
  if (handle_ < 0) return 0;
  auto* out = static_cast<uint8_t*>(buffer);
  int64_t copied = 0;
  // Each pass uses up the window and fetches the next: with 5120 bytes held, cursor_ at 5000 and
  // count 300, it copies 120, refills, then takes 180 below.
  while (cursor_ + (count - copied) > valid_) {
    if (cursor_ < valid_) {
      size_t part = static_cast<size_t>(valid_ - cursor_);
      std::memcpy(out + copied, buffer_.data() + cursor_, part);
      copied += part;
    }
    int64_t beyond = cursor_ > valid_ ? cursor_ - valid_ : 0;
    Refill();
    cursor_ = std::min<int64_t>(beyond, valid_);
    if (valid_ == 0) return copied;
  }
  size_t rest = static_cast<size_t>(count - copied);
  std::memcpy(out + copied, buffer_.data() + cursor_, rest);
  cursor_ += rest;
  return copied + static_cast<int64_t>(rest);
}

bool TyvdDataChannel::Seek(bool fromBeginning, int64_t offset) {
  int64_t position = GetPosition();
  if (position < 0) {
    yvd::ReportError("Cannot locate file position. File is not opened.");
    return false;
  }
  int64_t target = fromBeginning ? offset : position + offset;
  if (target < 0) return false;
  // After a failed read the bytes are read anew: what the buffer holds says
  // nothing of whether the file can be read now.
  if (readFailed_) return RefillFrom(target);
  int64_t fileEnd = bufferStart_ + valid_;
  // Back within the bytes read: no need to read them again.
  if (target < position && target >= bufferStart_) {
    cursor_ = target - bufferStart_;
    return true;
  }
  if (target < position) {
    if (::lseek(handle_, target, SEEK_SET) < 0) return false;
    bufferStart_ = target;
    valid_ = 0;
    Refill();
    return true;
  }
  if (target < fileEnd) {
    cursor_ = target - bufferStart_;
    return true;
  }
  // A short skip reads on: with bytes 0 to 5119 held in a 5120-byte buffer, offset 6000 gives past
  // = 880, so after Refill bufferStart_ is 5120 and cursor_ 880.
  int64_t past = target - fileEnd;
  if (past < static_cast<int64_t>(buffer_.size())) {
    Refill();
    cursor_ = past;
    return true;
  }
  // Relative to the descriptor, which stands at fileEnd, not at the caller's position.
  if (::lseek(handle_, past, SEEK_CUR) < 0) return false;
  bufferStart_ = target;
  valid_ = 0;
  Refill();
  bufferStart_ = target;
  return true;
}

bool TyvdDataChannel::RefillFrom(int64_t offset) {
  if (handle_ < 0 || offset < 0 || ::lseek(handle_, offset, SEEK_SET) < 0) return false;
  bufferStart_ = offset;
  valid_ = 0;
  Refill();
  return true;
}

int64_t TyvdDataChannel::ReadAt(void* buffer, uint32_t count, int64_t offset) {
  if (!Seek(true, offset)) return 0;
  return Read(buffer, count);
}

int64_t TyvdDataChannel::ReadReversed(void* buffer, uint32_t count) {
  int64_t n = Read(buffer, count);
  // All count bytes are turned round even after a short read, so the buffer is meaningful only
  // when the result equals count.
  std::reverse(static_cast<uint8_t*>(buffer), static_cast<uint8_t*>(buffer) + count);
  return n;
}
