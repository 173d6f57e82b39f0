#include "formats/MdfRecordBlock.h"

#include <algorithm>

#include "formats/MdfBlocks.h"
#include "formats/TamrixMDF.h"

TmdfRecordBlock::TmdfRecordBlock(TMDFReader& reader, TmdfCG& group, uint32_t extent, uint32_t blockBytes)
    : reader_(reader), group_(group), extent_(extent), blockBytes_(std::max(blockBytes, extent)) {}

uint32_t TmdfRecordBlock::ExtentOf(const TmdfCN& channel) {
  return uint32_t(channel.additionalOffset) + channel.byteOffset + uint32_t(channel.ValueWidth());
}

const uint8_t* TmdfRecordBlock::Record(uint32_t r, double step) {
  if (r < first_ || r - first_ >= count_) {
    if (!Load(r, step)) return nullptr;
  }
  return bytes_.data() + offsets_[r - first_];
}

void TmdfRecordBlock::Widen(uint32_t extent) {
  if (extent <= extent_) return;
  extent_ = extent;
  count_ = 0;
  offsets_.clear();
}

bool TmdfRecordBlock::Load(uint32_t r, double step) {
  count_ = 0;
  offsets_.clear();
  if (r >= group_.recordCount || !group_.root) return false;
  const int64_t start = group_.RecordPosition(r);
  if (start < 0) return false;
  // Records far apart are read one by one: a block would hold mostly records
  // nobody asked for.
  const TmdfDG* dg = group_.DataGroup();
  const double stride = dg ? double(std::max<uint32_t>(dg->recordSize, 1)) : 1.0;
  const bool sparse = step > 1.5 && step * stride > double(blockBytes_) / 16;
  int64_t end = start + extent_;
  offsets_.push_back(0);
  for (uint32_t next = r + 1; !sparse && next < group_.recordCount; ++next) {
    const int64_t at = group_.RecordPosition(next);
    if (at < start || at + extent_ - start > int64_t(blockBytes_)) break;
    offsets_.push_back(uint32_t(at - start));
    end = std::max(end, at + int64_t(extent_));
  }
  const size_t span = size_t(end - start);
  if (bytes_.size() < span) bytes_.resize(span);
  reader_.ReadBlockAt(*group_.root, bytes_.data(), span, start);
  first_ = r;
  count_ = uint32_t(offsets_.size());
  return true;
}
