#pragma once
// The summaries of the channels of one channel group (TSampleSummary, one
// per channel, positions being record numbers), built in one pass over the
// group's records that decodes each record once, in pieces that a few
// threads take in turn. Kept with the group while its file is open.
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "foundation/SampleSummary.h"

class TMDFReader;
class TmdfCG;
class TmdfCN;
class TmdfColumnReader;

class TmdfGroupSummary {
 public:
  // `timer`: the channel whose values are the samples' times; `channels`:
  // the channels summarised, of the same group.
  TmdfGroupSummary(TmdfCN* timer, std::vector<TmdfCN*> channels);

  // Builds on from where an earlier call stopped. `goOn` hears the part
  // done (0 to 1) between pieces and answers false to stop; what was built
  // is kept for the next call. True once the summaries are whole.
  bool Build(TMDFReader& reader, TmdfCG& group, const std::function<bool(double part)>& goOn);
  bool Complete() const { return complete_; }
  // True when the summaries are those of `timer` and hold `channel`.
  bool Holds(const TmdfCN* timer, const TmdfCN* channel) const;
  const TSampleSummary* Of(const TmdfCN* channel) const;
  size_t Bytes() const;

  // The overview of records [first, last] of the summarised `channels` in
  // `points` columns of `width` seconds from `start`, each channel's column
  // edges moved by its TimeShift: per column its first, lowest, highest and
  // last sample (the records before the first column and after the last
  // are columns of their own). Whole blocks inside a column come from the
  // summaries, the records of the blocks at its edges from the file. Call
  // once Complete.
  void Overview(TMDFReader& reader, TmdfCG& group, const std::vector<TmdfCN*>& channels, double start, double width,
                int points, int64_t first, int64_t last,
                const std::function<void(size_t, const TSummarySample&)>& sink);

  // Records of a block of the summaries' finest level. A block holds a
  // channel's first, last, lowest and highest sample (96 bytes): the
  // summaries of 8 two-byte channels in records of 24 bytes take about 2 %
  // of the records' bytes. A column's records before and after its whole
  // blocks are read from the file.
  static constexpr uint32_t kBlock = 4 * TSampleSummary::kBase;
  // Records a piece of the pass takes; a multiple of the summaries' blocks.
  static constexpr uint32_t kPieceRecords = 16 * kBlock;
  // Threads the pass takes at most (the calling one among them).
  static unsigned Threads();
  // A reader of the columns the pass takes: the times, each channel's drawn
  // values, then the numbers as stored of the channels whose conversion
  // changes them; rawColumn[i] is the column of channel i's stored numbers.
  static std::unique_ptr<TmdfColumnReader> ColumnsOf(TMDFReader& reader, TmdfCG& group, TmdfCN* timer,
                                                     const std::vector<TmdfCN*>& channels,
                                                     std::vector<size_t>& rawColumn, uint32_t blockBytes = 1 << 18);

 private:
  TmdfCN* timer_;
  std::vector<TmdfCN*> channels_;
  std::vector<TSampleSummary> summaries_;
  // The time of the first record of each block of the summaries.
  std::vector<double> blockTimes_;
  uint64_t piecesDone_ = 0;
  bool complete_ = false;
};
