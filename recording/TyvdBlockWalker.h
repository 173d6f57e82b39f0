#pragma once
// The one rule by which every reader walks the 512-byte data blocks: slots of
// 14 bytes from byte 9; the last slot of a block is carried and completed by
// the next block's byte 8, or dropped when that block starts a tab or there is
// none. Reads the file directly in pieces of a chosen size.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "recording/TyvdLargeArrays.h"

class TyvdBlockWalker {
 public:
  // Per block: its index, bytes (L of them, L <= 512), and whether it starts a
  // tab. Answer false to end the walk before the block's messages.
  using BlockHandler = std::function<bool(int64_t block, const uint8_t* bytes, uint32_t length)>;
  // Per delivered message (14 bytes as stored). Answer false to end the walk.
  // Without one, the walk sees the blocks alone.
  using MessageHandler = std::function<bool(const uint8_t* message)>;

  TyvdBlockWalker(int fd, uint64_t dataOffset, size_t pieceSize)
      : fd_(fd), dataOffset_(dataOffset), piece_(pieceSize) {}

  // Walks from block `first` to block `last` (-1: to the end of the file).
  // `carryIntoFirst` false: the first block's carried slot is not delivered
  // (there is no previous block of this walk). False when a read fails.
  bool Walk(int64_t first, int64_t last, const BlockHandler& onBlock, const MessageHandler& onMessage);

  // Slot of the message being delivered: -1 for the carried slot.
  int CurrentSlot() const { return slot_; }
  // Bytes read from the file so far.
  uint64_t BytesRead() const { return bytesRead_; }

  static int SlotCount(uint32_t length) {
    if (length <= 8) return 0;
    int n = static_cast<int>((length - 8 + 13) / 14);
    return n < 36 ? n : 36;
  }

 private:
  int fd_;
  uint64_t dataOffset_;
  size_t piece_;
  uint64_t bytesRead_ = 0;
  int slot_ = 0;
  // Every byte is read into before it is looked at: a buffer of a MiB or
  // more, cleared and faulted in a page at a time, cost a small recording's
  // walk more than its reads.
  std::vector<uint8_t, yvd::TUninitialisedAllocator<uint8_t>> buffer_;
};
