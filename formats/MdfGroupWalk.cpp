#include "formats/MdfGroupWalk.h"

#include <algorithm>

#include "formats/MdfBlocks.h"
#include "formats/MdfColumnReader.h"
#include "formats/TamrixMDF.h"

std::shared_ptr<TmdfGroupWalk> TmdfGroupWalk::Of(TmdfCN& channel) {
  TmdfCG* group = channel.Group();
  if (!group || !channel.reader) return nullptr;
  if (auto walk = group->walk.lock()) return walk;
  // Blocks of at most 512 records: each cursor keeps its own columns of a
  // block, and a merge of many channels touches less fresh memory (a page
  // fault each 4 KiB) with no more reads of the file.
  constexpr uint32_t kMostRecords = 512;
  auto walk = std::make_shared<TmdfGroupWalk>(*channel.reader, *group,
                                              std::clamp<uint32_t>(channel.reader->PointBuffer, 2, kMostRecords));
  group->walk = walk;
  return walk;
}

TmdfGroupWalk::TmdfGroupWalk(TMDFReader& reader, TmdfCG& group, uint32_t blockRecords)
    : reader_(reader), group_(group), blockRecords_(std::max<uint32_t>(1, blockRecords)) {}

TmdfGroupWalk::~TmdfGroupWalk() = default;

size_t TmdfGroupWalk::Join(TmdfCN* channel) {
  channels_.push_back(channel);
  fresh_.push_back(false);
  if (columns_ && channel) {
    // A column behind the others: theirs stay as they are.
    addedFrom_ = std::min(addedFrom_, columns_->Channels().size());
    columns_->Add(channel);
    columnOf_.push_back(columns_->Channels().size() - 1);
  } else {
    columns_.reset();
  }
  return channels_.size() - 1;
}

void TmdfGroupWalk::Leave(size_t slot) {
  if (slot >= channels_.size()) return;
  channels_[slot] = nullptr;
  fresh_[slot] = false;
  columns_.reset();
}

uint32_t TmdfGroupWalk::Take(size_t slot, uint32_t block, std::vector<double>& times, std::vector<double>& values) {
  if (slot >= channels_.size() || !channels_[slot] || !group_.timeChannel) return 0;
  if (block != held_ || !fresh_[slot] || !columns_) Decode(block, slot);
  fresh_[slot] = false;
  const std::vector<double>& time = decoded_[0];
  times.assign(time.begin(), time.begin() + heldCount_);
  // The column is this slot's alone: hand it over instead of copying it.
  values.swap(decoded_[columnOf_[slot]]);
  values.resize(heldCount_);
  return heldCount_;
}

void TmdfGroupWalk::Decode(uint32_t block, size_t wanted) {
  size_t from = 0;
  if (columns_ && block == held_ && heldCount_ > 0 && columnOf_[wanted] >= addedFrom_) from = addedFrom_;
  addedFrom_ = SIZE_MAX;
  if (!columns_) {
    // The time channel first, then a column for every cursor.
    std::vector<TmdfCN*> list{group_.timeChannel};
    columnOf_.assign(channels_.size(), 0);
    for (size_t s = 0; s < channels_.size(); ++s) {
      if (!channels_[s]) continue;
      columnOf_[s] = list.size();
      list.push_back(channels_[s]);
    }
    columns_ = std::make_unique<TmdfColumnReader>(reader_, group_, std::move(list));
  }
  const uint64_t first = uint64_t(block) * blockRecords_;
  if (first < group_.recordCount) {
    heldCount_ = columns_->Read(uint32_t(first), blockRecords_, decoded_, from);
  } else {
    heldCount_ = 0;
    decoded_.resize(columns_->Channels().size());
  }
  held_ = block;
  // The columns before `from` were left as they were, taken or not.
  for (size_t s = 0; s < channels_.size(); ++s)
    if (!channels_[s] || columnOf_[s] >= from) fresh_[s] = channels_[s] != nullptr;
}
