#include "formats/MdfRecordBlock.h"

#include <algorithm>
#include <bit>
#include <mutex>
#include <new>

#include "formats/MdfBlocks.h"
#include "formats/MdfReport.h"
#include "formats/TamrixMDF.h"
#include "foundation/HugePages.h"
#include "platform/FileLimits.h"

namespace {

// The read buffers of blocks of the usual size, slots of one huge page that
// stays for the process's life. A new process pays one fault for the page
// instead of one for each 4 KiB of each block's own buffer (about 64 a
// block, several blocks an export), and a later block finds its slot's
// pages mapped already.
class TBlockSlots {
 public:
  static constexpr size_t kSlotBytes = TmdfRecordBlock::kDefaultBlockBytes;
  static constexpr size_t kPageBytes = kHugePage;
  static_assert(kPageBytes % kSlotBytes == 0 && kPageBytes / kSlotBytes <= 32);

  // A free slot, or null when none is left.
  uint8_t* Take() {
    const std::lock_guard lock(mutex_);
    if (free_ == 0) return nullptr;
    if (!page_) {
      try {
        page_ = yvd::TUninitialisedAllocator<uint8_t>().allocate(kPageBytes);
      } catch (const std::bad_alloc&) {
        return nullptr;
      }
    }
    const int slot = std::countr_zero(free_);
    free_ &= ~(uint32_t(1) << slot);
    return page_ + size_t(slot) * kSlotBytes;
  }
  void Give(uint8_t* slot) {
    const std::lock_guard lock(mutex_);
    free_ |= uint32_t(1) << size_t(slot - page_) / kSlotBytes;
  }

 private:
  std::mutex mutex_;
  uint8_t* page_ = nullptr;
  uint32_t free_ = uint32_t((uint64_t(1) << (kPageBytes / kSlotBytes)) - 1);
};

// Never destroyed: a block may still be released while the program ends.
TBlockSlots& Slots() {
  static auto* slots = new TBlockSlots;
  return *slots;
}

}  // namespace

TmdfRecordBlock::TmdfRecordBlock(TMDFReader& reader, TmdfCG& group, uint32_t extent, uint32_t blockBytes)
    : reader_(reader), group_(group), extent_(extent), blockBytes_(std::max(blockBytes, extent)) {}

TmdfRecordBlock::~TmdfRecordBlock() {
  if (slot_) Slots().Give(slot_);
}

uint8_t* TmdfRecordBlock::Room(size_t bytes) {
  if (bytes <= TBlockSlots::kSlotBytes) {
    if (!slot_) slot_ = Slots().Take();
    if (slot_) return slot_;
  }
  if (bytes_.size() < bytes) bytes_.resize(bytes);
  return bytes_.data();
}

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
  stride_ = 0;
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
  uint32_t count = 1;
  if (!sparse && dg && !dg->Unsorted() && dg->recordSize > 0) {
    // Records one after another: as many as the block takes, without asking
    // for each one's place.
    const uint32_t size = dg->recordSize;
    const uint64_t fit = blockBytes_ >= extent_ ? (blockBytes_ - extent_) / size + 1 : 1;
    count = uint32_t(std::min<uint64_t>(group_.recordCount - r, fit));
    end = start + int64_t(count - 1) * size + extent_;
    stride_ = size;
  } else {
    // At most as many records as the block has bytes: records without bytes
    // all lie at one place.
    offsets_.push_back(0);
    const uint32_t most = uint32_t(std::min<uint64_t>(group_.recordCount, uint64_t{r} + blockBytes_));
    for (uint32_t next = r + 1; !sparse && next < most; ++next) {
      const int64_t at = group_.RecordPosition(next);
      if (at < start || at + extent_ - start > int64_t(blockBytes_)) break;
      offsets_.push_back(uint32_t(at - start));
      end = std::max(end, at + int64_t(extent_));
    }
    count = uint32_t(offsets_.size());
  }
  const size_t span = size_t(end - start);
  held_ = Room(span);
  if (!reader_.ReadBlockAt(*group_.root, held_, span, start)) {
    // A failed read is no end of the file: its zeros are no records.
    if (!readFailed_) MdfError(ReadFailureMessage(group_.root->FileName()));
    readFailed_ = true;
    return false;
  }
  first_ = r;
  count_ = count;
  return true;
}
