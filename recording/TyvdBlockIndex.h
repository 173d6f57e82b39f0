#pragma once
// The block index of a recording's data (the ".yif" side file): nine bytes
// per 512-byte block, in block order: the tab (LE16, counted from the first
// tab start; 65535 before it), the block's place in its tab (LE24) and a
// time stamp (LE32): for a tab's first block the tab header's, for every
// other block that of the message carried over from the block before.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "recording/TyvdLargeArrays.h"
#include "recording/YvdHelpers.h"

class TPosixFile;

namespace yvd {

inline constexpr size_t kBlockIndexEntry = 9;

// Entries made in memory, as the indexing pass makes them for the copy it
// writes: a large recording's take tens of MiB, which huge pages fill with
// few faults.
using TBlockIndexEntries = std::vector<uint8_t, TUninitialisedAllocator<uint8_t>>;

// One entry of the index, at `e`.
inline void PutBlockIndexEntry(uint8_t* e, uint16_t tab, uint32_t inTab, uint32_t time) {
  PutLE16(e, tab);
  e[2] = inTab & 0xFF;
  e[3] = (inTab >> 8) & 0xFF;
  e[4] = (inTab >> 16) & 0xFF;
  PutLE32(e + 5, time);
}

class TyvdBlockIndexWriter {
 public:
  // `onBlock` (may be empty) is called once per block walked, on the calling
  // thread; `piece`: the bytes read at once. Data of `teamFrom` bytes or
  // more is walked by a team of `members` threads (0: one per core, at most
  // eight).
  static constexpr uint64_t kTeamFrom = uint64_t(16) << 20;
  TyvdBlockIndexWriter(size_t piece, std::function<void()> onBlock, uint64_t teamFrom = kTeamFrom, int members = 0)
      : piece_(piece), onBlock_(std::move(onBlock)), teamFrom_(teamFrom), members_(members) {}

  // Walks the data of `data` from `dataOffset` and writes the index to
  // `out`. False when a read or a write fails.
  bool Write(TPosixFile& data, uint64_t dataOffset, TPosixFile& out);
  uint64_t BytesRead() const { return bytesRead_; }

 private:
  bool WriteAlone(TPosixFile& data, uint64_t dataOffset, TPosixFile& out);
  bool WriteWithTeam(TPosixFile& data, uint64_t dataOffset, uint64_t dataBytes, TPosixFile& out, int members);

  size_t piece_;
  std::function<void()> onBlock_;
  uint64_t teamFrom_;
  int members_;
  uint64_t bytesRead_ = 0;
};

}  // namespace yvd
