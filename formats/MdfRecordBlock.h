#pragma once
// The records of one channel group read a block at a time: one file read per
// block of records instead of one seek and read per value. Bytes past the
// file's end read as zero, as they do for a single value.
#include <cstdint>
#include <vector>

#include "recording/TyvdLargeArrays.h"

class TMDFReader;
class TmdfCG;
class TmdfCN;

class TmdfRecordBlock {
 public:
  // `extent`: how many bytes from a record's first byte its wanted channels
  // reach (ExtentOf); `blockBytes`: about how much one read takes.
  TmdfRecordBlock(TMDFReader& reader, TmdfCG& group, uint32_t extent, uint32_t blockBytes = kDefaultBlockBytes);
  ~TmdfRecordBlock();
  TmdfRecordBlock(const TmdfRecordBlock&) = delete;
  TmdfRecordBlock& operator=(const TmdfRecordBlock&) = delete;

  // The bytes of record r, at least `extent` of them; null when the record has
  // no place in the file. `step`: how far apart the records asked for lie,
  // so that sparse reads take single records instead of whole blocks.
  const uint8_t* Record(uint32_t r, double step = 1) {
    if ((r < first_ || r - first_ >= count_) && !Load(r, step)) return nullptr;
    return held_ + (stride_ ? size_t(r - first_) * stride_ : offsets_[r - first_]);
  }
  // How many records from r on are held: their bytes stay where Record gave
  // them until a record outside them is asked for.
  uint32_t HeldFrom(uint32_t r) const { return r >= first_ && r - first_ < count_ ? first_ + count_ - r : 0; }
  // Bytes from one held record to the next when they lie evenly apart (the
  // records of a sorted group), else 0.
  uint32_t Stride() const { return stride_; }

  // Records from now on reach at least `extent` bytes (a channel further on
  // is wanted too); the records held are read again when next asked for.
  void Widen(uint32_t extent);

  // A read of the file failed (reported once): the records it held gave null.
  bool ReadFailed() const { return readFailed_; }

  // Bytes from a record's first byte to the end of the channel's value.
  static uint32_t ExtentOf(const TmdfCN& channel);

  static constexpr uint32_t kDefaultBlockBytes = 1 << 18;

 private:
  bool Load(uint32_t r, double step);
  // Room for `bytes` bytes read from the file.
  uint8_t* Room(size_t bytes);

  TMDFReader& reader_;
  TmdfCG& group_;
  uint32_t extent_;
  uint32_t blockBytes_;
  // Where the held records' bytes lie: a slot shared by the process's
  // blocks while this one lives, or bytes_ for larger blocks or when every
  // slot is taken. Not cleared: every byte is read from the file before it
  // is used.
  uint8_t* held_ = nullptr;
  uint8_t* slot_ = nullptr;
  std::vector<uint8_t, yvd::TUninitialisedAllocator<uint8_t>> bytes_;
  std::vector<uint32_t> offsets_;  // of each held record in bytes_, when they lie unevenly
  uint32_t first_ = 0;
  uint32_t count_ = 0;
  uint32_t stride_ = 0;
  bool readFailed_ = false;
};
