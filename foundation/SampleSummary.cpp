/*
 * Reduces long runs of samples to blocks that keep their first, last, lowest and highest sample,
 * stacked in levels where a block covers up to four of the level below. The finest blocks must be
 * filled before BuildLevels or Fill derives the coarser ones from them. Range then joins the
 * largest aligned blocks that fit a window, and PassBlock hands a block's samples to a drawing.
 * Blocks have to be merged in position order, because the last sample is simply taken from the
 * later one.
 */
#include "foundation/SampleSummary.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <new>

#include "foundation/HugePages.h"

void* SummaryAllocate(size_t bytes) {
  if (bytes >= kHugePagesFrom) return HugePagesAllocate(bytes);
  // malloc may return null for zero bytes, which would look like exhausted memory, so at least one
  // byte is asked for.
  if (void* p = std::malloc(std::max<size_t>(bytes, 1))) return p;
  throw std::bad_alloc();
}

// The size picks the allocator again, so it must be the size passed to SummaryAllocate.
void SummaryFree(void* p, size_t bytes) {
  if (bytes >= kHugePagesFrom) return HugePagesFree(p, bytes);
  std::free(p);
}

void TSummaryBlock::Merge(const TSummaryBlock& later) {
  if (later.Empty()) return;
  if (Empty()) {
    *this = later;
    return;
  }
  last = later.last;
  // Strict comparisons keep the earliest of several equal extremes.
  if (later.low.value < low.value) low = later.low;
  if (later.high.value > high.value) high = later.high;
}

void TSummaryBlock::Take(const TSummarySample& s) {
  if (Empty()) {
    first = last = low = high = s;
    return;
  }
  last = s;
  if (s.value < low.value) low = s;
  if (s.value > high.value) high = s;
}

TSummaryBlock TSampleSummary::Summarise(const double* time, const double* raw, const double* value, size_t n) {
  TSummaryBlock b;
  // first == n means that no usable sample has been found yet.
  size_t first = n, last = 0, low = 0, high = 0;
  double lowest = INFINITY, highest = -INFINITY;
  for (size_t i = 0; i < n; ++i) {
    const double v = value[i];
    // Not a number and infinities fail both tests.
    if (!(v > -INFINITY && v < INFINITY) || std::isnan(time[i])) continue;
    if (first == n) first = i;
    last = i;
    if (v < lowest) {
      lowest = v;
      low = i;
    }
    if (v > highest) {
      highest = v;
      high = i;
    }
  }
  if (first == n) return b;
  const auto at = [&](size_t i) { return TSummarySample{time[i], raw[i], value[i]}; };
  b.first = at(first);
  b.last = at(last);
  b.low = at(low);
  b.high = at(high);
  return b;
}

void TSampleSummary::BuildLevels() {
  if (levels_.empty()) return;
  // Drops coarser levels built earlier, so the call can be repeated.
  levels_.resize(1);
  while (levels_.back().size() > kFactor) {
    const TLevel& below = levels_.back();
    // Rounds up, so 9 blocks below give (9 + 3) / 4 = 3, the last made of one block. The reference
    // to the level below is not used after push_back, which may move the levels.
    TLevel level((below.size() + kFactor - 1) / kFactor);
    for (size_t i = 0; i < below.size(); ++i) level[i / kFactor].Merge(below[i]);
    levels_.push_back(std::move(level));
  }
}

void TSampleSummary::Size(uint64_t blocks) {
  levels_.resize(1);
  levels_.front().assign(blocks, TSummaryBlock());
  // The sizes match those of BuildLevels: 100 finest blocks give levels of 25, 7 and 2.
  for (uint64_t n = blocks; n > kFactor;) {
    n = (n + kFactor - 1) / kFactor;
    levels_.emplace_back(n);
  }
}

void TSampleSummary::Fill(uint64_t from, uint64_t to, size_t level) {
  for (size_t l = level + 1; l < levels_.size(); ++l) {
    const TLevel& below = levels_[l - 1];
    // The blocks whose every block below lies in [from, to).
    const uint64_t first = (from + kFactor - 1) / kFactor;
    // Blocks [3, 9) of 16 complete only coarser block 1, made of 4 to 7. When the range reaches
    // the end of the level, a shorter last block counts as complete too.
    const uint64_t last = to >= below.size() ? levels_[l].size() : to / kFactor;
    if (last <= first) return;
    for (uint64_t b = first; b < last; ++b) {
      TSummaryBlock block;
      for (uint64_t i = b * kFactor; i < std::min<uint64_t>((b + 1) * kFactor, below.size()); ++i)
        block.Merge(below[i]);
      levels_[l][b] = block;
    }
    from = first;
    to = last;
  }
}

size_t TSampleSummary::Bytes() const {
  size_t bytes = 0;
  for (const auto& level : levels_) bytes += level.capacity() * sizeof(TSummaryBlock);
  return bytes;
}

void PassBlock(const TSummaryBlock& b, const TSummarySink& sink) {
  if (b.Empty()) return;
  std::array<const TSummarySample*, 4> order{&b.first, &b.low, &b.high, &b.last};
  // The lowest and the highest in the order they came; the first and the
  // last stay at the ends.
  if (order[2]->time < order[1]->time) std::swap(order[1], order[2]);
  const TSummarySample* passed = nullptr;
  for (const TSummarySample* s : order) {
    // A sample can fill several roles; a block of one sample calls the sink once, not four times.
    if (passed && s->time == passed->time && s->raw == passed->raw) continue;
    sink(*s);
    passed = s;
  }
}

TSummaryBlock TSampleSummary::Range(uint64_t from, uint64_t to) const {
  TSummaryBlock out;
  if (levels_.empty()) return out;
  to = std::min<uint64_t>(to, levels_.front().size());
  while (from < to) {
    size_t level = 0;
    uint64_t size = 1;
    // Climbs while the position is aligned and the larger block still ends within the range: [3,
    // 9) is read as block 3, the coarser block over 4 to 7, then block 8.
    while (level + 1 < levels_.size() && from % (size * kFactor) == 0 && from + size * kFactor <= to) {
      size *= kFactor;
      ++level;
    }
    out.Merge(levels_[level][from / size]);
    from += size;
  }
  return out;
}
