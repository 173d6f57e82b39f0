#include "formats/MdfRecordBlock.h"

#include <algorithm>

#include "formats/MdfBlocks.h"
#include "formats/TamrixMDF.h"

TmdfRecordBlock::TmdfRecordBlock(TMDFReader& reader, TmdfCG& group, uint32_t extent, uint32_t blockBytes)
    : reader_(reader), group_(group), extent_(extent), blockBytes_(std::max(blockBytes, extent)) {}

uint32_t TmdfRecordBlock::ExtentOf(const TmdfCN& channel) {
  return uint32_t(channel.additionalOffset) + channel.byteOffset + uint32_t(channel.ValueWidth());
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
  if (!sparse && dg && !dg->Unsorted() && dg->recordSize > 0) {
    // Records one after another: as many as the block takes, without asking
    // for each one's place.
    const uint32_t size = dg->recordSize;
    const uint64_t fit = blockBytes_ >= extent_ ? (blockBytes_ - extent_) / size + 1 : 1;
    const auto n = uint32_t(std::min<uint64_t>(group_.recordCount - r, fit));
    offsets_.resize(n);
    for (uint32_t i = 1; i < n; ++i) offsets_[i] = i * size;
    end = start + int64_t(n - 1) * size + extent_;
  } else {
    for (uint32_t next = r + 1; !sparse && next < group_.recordCount; ++next) {
      const int64_t at = group_.RecordPosition(next);
      if (at < start || at + extent_ - start > int64_t(blockBytes_)) break;
      offsets_.push_back(uint32_t(at - start));
      end = std::max(end, at + int64_t(extent_));
    }
  }
  const size_t span = size_t(end - start);
  if (bytes_.size() < span) bytes_.resize(span);
  reader_.ReadBlockAt(*group_.root, bytes_.data(), span, start);
  first_ = r;
  count_ = uint32_t(offsets_.size());
  return true;
}
