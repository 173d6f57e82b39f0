/*
 * Reads the data blocks in order with positioned reads, hands each block to `onBlock`, then its
 * messages to `onMessage`. The state that links one block to the next is `carried`, the start of a
 * block's last slot, which waits until the following block shows whether it is completed or
 * dropped. A handler that answers false ends the walk with true; false is kept for a failed read.
 */
#include "recording/TyvdBlockWalker.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "platform/Files.h"

bool TyvdBlockWalker::Walk(int64_t first, int64_t last, const BlockHandler& onBlock, const MessageHandler& onMessage) {
  size_t piece = piece_ < 512 ? 512 : piece_ / 512 * 512;
  // Never hold (and clear) more buffer than the walk can read: small files
  // and short ranges are walked often.
  uint64_t span = UINT64_MAX;
  if (last >= 0) span = last >= first ? uint64_t(last - first + 1) * 512 : 0;
  struct stat st {};
  const uint64_t start = dataOffset_ + uint64_t(first) * 512;
  if (::fstat(fd_, &st) == 0 && uint64_t(st.st_size) >= start)
    span = std::min<uint64_t>(span, uint64_t(st.st_size) - start);
  if (span < piece) piece = span < 512 ? 512 : size_t((span + 511) / 512 * 512);
  buffer_.resize(piece);
  const bool messages = static_cast<bool>(onMessage);
  uint8_t carried[14];
  bool haveCarried = false;
  int64_t block = first;
  uint64_t offset = dataOffset_ + uint64_t(first) * 512;
  for (;;) {
    if (last >= 0 && block > last) return true;
    size_t want = piece;
    if (last >= 0) {
      uint64_t remaining = uint64_t(last - block + 1) * 512;
      if (remaining < want) want = static_cast<size_t>(remaining);
    }
    size_t got = 0;
    // A short read is repeated until the piece is full, so `got` below `want` means the end of the
    // file, and only the file's last block can be shorter than 512 bytes.
    while (got < want) {
      const int64_t n = ReadDescriptor(fd_, buffer_.data() + got, want - got, int64_t(offset + got));
      if (n < 0) return false;
      if (n == 0) break;
      got += static_cast<size_t>(n);
    }
    bytesRead_ += got;
    if (got == 0) return true;
    offset += got;
    for (size_t at = 0; at < got; at += 512, ++block) {
      const uint8_t* b = buffer_.data() + at;
      const uint32_t length = static_cast<uint32_t>(got - at < 512 ? got - at : 512);
      if (!onBlock(block, b, length)) return true;
      if (!messages) continue;
      if (b[0] == 0xC0) {
        haveCarried = false;
      } else if (haveCarried && length > 8) {
        carried[13] = b[8];
        slot_ = -1;
        if (!onMessage(carried)) return true;
        haveCarried = false;
      }
      const int n = SlotCount(length);
      for (int s = 0; s < n - 1; ++s) {
        slot_ = s;
        if (!onMessage(b + 9 + 14 * s)) return true;
      }
      if (n > 0) {
        const size_t lastSlot = 9 + 14 * size_t(n - 1);
        // In a full block slot 35 starts at 9 + 14 * 35 = 499, which leaves 13 bytes; the 14th is
        // the next block's byte 8. The copy is needed because the next read overwrites `buffer_`.
        const size_t have = length - lastSlot < 14 ? length - lastSlot : 14;
        std::memset(carried, 0, sizeof carried);
        std::memcpy(carried, b + lastSlot, have);
        haveCarried = true;
      }
    }
    if (got < want) return true;
  }
}
