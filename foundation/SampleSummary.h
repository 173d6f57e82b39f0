#pragma once
// A channel's samples summarised at a few coarser resolutions, for drawing
// any window of a long file at any zoom without visiting most of its
// samples: for each block of kBase sample positions, and for each run of
// kFactor blocks of the level below, the block's first, last, lowest and
// highest sample. The finest level is filled once, in position order; the
// coarser levels come from it. A drawing asks for the whole blocks inside a
// column and gets the samples that show their extremes and join
// its line to its neighbours' (the caller takes the samples at the
// columns' edges from the file, so that each column holds its own).
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

// One sample: its time, its number as stored and the value drawn (the one
// compared for the extremes).
struct TSummarySample {
  double time = 0, raw = 0, value = 0;
};

struct TSummaryBlock {
  TSummarySample first, last, low, high;
  // A block without any sample has a first time that is not a number.
  TSummaryBlock() { first.time = std::nan(""); }
  bool Empty() const { return std::isnan(first.time); }
  // Widens this block by the samples of `later`, which come after its own.
  void Merge(const TSummaryBlock& later);
  // Takes one sample, coming after those taken before.
  void Take(const TSummarySample& s);
};

using TSummarySink = std::function<void(const TSummarySample&)>;

// The storage of a summary's levels; levels of a MiB or more in huge pages
// (foundation/HugePages.h).
void* SummaryAllocate(size_t bytes);
void SummaryFree(void* p, size_t bytes);

template <class T>
struct TSummaryAllocator {
  using value_type = T;
  TSummaryAllocator() = default;
  template <class U>
  explicit TSummaryAllocator(const TSummaryAllocator<U>& /*other*/) {}
  T* allocate(size_t n) { return static_cast<T*>(SummaryAllocate(n * sizeof(T))); }
  void deallocate(T* p, size_t n) { SummaryFree(p, n * sizeof(T)); }
  bool operator==(const TSummaryAllocator& /*other*/) const { return true; }
};

class TSampleSummary {
 public:
  static constexpr uint64_t kBase = 512;
  static constexpr uint64_t kFactor = 4;

  // The finest level: block b holds positions [b x kBase, (b + 1) x kBase).
  using TLevel = std::vector<TSummaryBlock, TSummaryAllocator<TSummaryBlock>>;
  TLevel& Base() { return levels_.empty() ? levels_.emplace_back() : levels_.front(); }
  // The block of the finest level that `n` samples (value and time arrays,
  // position order) make; samples whose value or time is not a number, or
  // whose value is infinite, are left out.
  static TSummaryBlock Summarise(const double* time, const double* raw, const double* value, size_t n);
  // Makes the coarser levels from the finest one; call once it is filled.
  void BuildLevels();
  // Or, for a finest level filled in pieces: sizes every level for `blocks`
  // finest blocks, each block empty; then, once blocks [from, to) of level
  // `level` are filled, Fill fills the coarser blocks made of them alone.
  void Size(uint64_t blocks);
  void Fill(uint64_t from, uint64_t to, size_t level = 0);
  size_t Levels() const { return levels_.size(); }
  uint64_t LevelSize(size_t level) const { return levels_[level].size(); }
  size_t Bytes() const;

  // The blocks of the finest level [from, to) as one, taken from the
  // coarsest blocks that fit.
  TSummaryBlock Range(uint64_t from, uint64_t to) const;

 private:
  std::vector<TLevel> levels_;
};

// Passes on a block's samples in time order, each once.
void PassBlock(const TSummaryBlock& block, const TSummarySink& sink);
