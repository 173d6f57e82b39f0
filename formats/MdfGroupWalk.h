#pragma once
// One forward walk over a channel group's records shared by several cursors,
// each following one channel of the group (a merge of many channels of one
// group): a block of records is read and decoded once for every channel that
// follows it, not once per channel. Each cursor takes its own column of the
// block, so cursors that fall behind or run ahead still get their values;
// they only cost a second decoding of that block.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

class TMDFReader;
class TmdfCG;
class TmdfCN;
class TmdfColumnReader;

class TmdfGroupWalk {
 public:
  // The walk that `channel`'s group shares (a new one when none is running).
  static std::shared_ptr<TmdfGroupWalk> Of(TmdfCN& channel);

  TmdfGroupWalk(TMDFReader& reader, TmdfCG& group, uint32_t blockRecords);
  ~TmdfGroupWalk();
  TmdfGroupWalk(const TmdfGroupWalk&) = delete;
  TmdfGroupWalk& operator=(const TmdfGroupWalk&) = delete;

  // A cursor following `channel` (a channel of the group); answers its slot.
  size_t Join(TmdfCN* channel);
  void Leave(size_t slot);

  uint32_t BlockRecords() const { return blockRecords_; }
  // Block `block` (records block x BlockRecords() on) of the slot's channel:
  // the group's times and the channel's values, replacing what the vectors
  // held. Answers the number of records, 0 past the group's end.
  uint32_t Take(size_t slot, uint32_t block, std::vector<double>& times, std::vector<double>& values);

 private:
  // Decodes the block for the column `wanted` asks for, and every other
  // column that does not hold it yet.
  void Decode(uint32_t block, size_t wanted);

  TMDFReader& reader_;
  TmdfCG& group_;
  uint32_t blockRecords_;
  std::vector<TmdfCN*> channels_;  // by slot; null for a slot left
  // Decodes the group's time channel and every followed channel; rebuilt
  // when cursors join or leave.
  std::unique_ptr<TmdfColumnReader> columns_;
  std::vector<size_t> columnOf_;  // by slot: its column in decoded_
  std::vector<std::vector<double>> decoded_;
  std::vector<bool> fresh_;  // by slot: its column of the held block is still to take
  uint32_t held_ = UINT32_MAX;
  uint32_t heldCount_ = 0;
  // Columns from this one on were added after the held block was decoded (a
  // merge's items join one after another, each taking the first block at
  // once): only they need decoding for it.
  size_t addedFrom_ = SIZE_MAX;
};
