#pragma once
// The read cache of one open recording: one buffer of CacheSize bytes over the
// working file, 64-bit positions, and forward seeks within the next buffer's
// length served by reading on instead of seeking.
#include <cstdint>
#include <string>
#include <vector>

class TyvdDataChannel {
 public:
  explicit TyvdDataChannel(uint32_t cacheSize = 5120);
  ~TyvdDataChannel();
  TyvdDataChannel(const TyvdDataChannel&) = delete;
  TyvdDataChannel& operator=(const TyvdDataChannel&) = delete;

  // Opens the file and fills the first buffer; reports and answers false when
  // the file is missing or cannot be opened.
  bool Open(const std::string& fileName);
  void Close();
  bool IsOpen() const { return handle_ >= 0; }
  // The open file, for reads at positions of their own (pread), which leave
  // the channel's as they are; -1 when closed.
  int Handle() const { return handle_; }

  // Count of bytes copied; below count only at the end of the file or after
  // a failed read.
  int64_t Read(void* buffer, uint32_t count);
  bool Seek(bool fromBeginning, int64_t offset);
  int64_t ReadAt(void* buffer, uint32_t count, int64_t offset);
  // Drops the buffered bytes and reads them again from `offset`: after the
  // file was changed through another handle. False when the seek fails.
  bool RefillFrom(int64_t offset);
  // Read, then the bytes reversed (big-endian header fields).
  int64_t ReadReversed(void* buffer, uint32_t count);
  // Absolute read position; -1 when closed.
  int64_t GetPosition() const;

  int64_t FileSize() const { return size_; }
  const std::string& FileName() const { return fileName_; }
  uint32_t CacheSize() const { return static_cast<uint32_t>(buffer_.size()); }
  void SetCacheSize(uint32_t size);
  // Bytes fetched from the file so far (what a pass really read from disk).
  uint64_t BytesFetched() const { return fetched_; }
  // The last read from the file failed: the bytes read short of the end are
  // no end of the data. A later read that succeeds clears it (the channel
  // serves the recording for as long as it is open).
  bool ReadFailed() const { return readFailed_; }

 private:
  void Refill();

  std::string fileName_;
  int handle_ = -1;
  int64_t size_ = -1;
  int64_t bufferStart_ = 0;
  std::vector<uint8_t> buffer_;
  uint32_t valid_ = 0;
  int64_t cursor_ = -1;
  uint64_t fetched_ = 0;
  bool readFailed_ = false;
};
