#include "formats/MdfSummary.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <memory>
#include <optional>
#include <thread>

#include "formats/MdfBlockExtremes.h"
#include "formats/MdfBlocks.h"
#include "formats/MdfColumnReader.h"
#include "formats/MdfConversion.h"

TmdfGroupSummary::TmdfGroupSummary(TmdfCN* timer, std::vector<TmdfCN*> channels)
    : timer_(timer), channels_(std::move(channels)), summaries_(channels_.size()) {}

std::unique_ptr<TmdfColumnReader> TmdfGroupSummary::ColumnsOf(TMDFReader& reader, TmdfCG& group, TmdfCN* timer,
                                                              const std::vector<TmdfCN*>& channels,
                                                              std::vector<size_t>& rawColumn, uint32_t blockBytes) {
  std::vector<TmdfCN*> list{timer};
  list.insert(list.end(), channels.begin(), channels.end());
  auto columns = std::make_unique<TmdfColumnReader>(reader, group, list, blockBytes);
  rawColumn.resize(channels.size());
  size_t count = list.size();
  for (size_t i = 0; i < channels.size(); ++i) {
    TmdfCN* c = channels[i];
    rawColumn[i] = i + 1;
    if (!c->conversion || !c->conversion->evaluator) continue;
    rawColumn[i] = count++;
    columns->AddUnconverted(c);
  }
  return columns;
}

namespace {

// Runs job(t) for each t below `threads`, job(0) on the calling thread.
void InParallel(unsigned threads, const std::function<void(unsigned)>& job) {
  std::vector<std::thread> helpers;
  for (unsigned t = 1; t < threads; ++t) helpers.emplace_back(job, t);
  job(0);
  for (std::thread& helper : helpers) helper.join();
}

}  // namespace

unsigned TmdfGroupSummary::Threads() { return std::clamp(std::thread::hardware_concurrency(), 1u, 4u); }

bool TmdfGroupSummary::Holds(const TmdfCN* timer, const TmdfCN* channel) const {
  return timer == timer_ && std::find(channels_.begin(), channels_.end(), channel) != channels_.end();
}

const TSampleSummary* TmdfGroupSummary::Of(const TmdfCN* channel) const {
  const auto at = std::find(channels_.begin(), channels_.end(), channel);
  return at == channels_.end() ? nullptr : &summaries_[size_t(at - channels_.begin())];
}

size_t TmdfGroupSummary::Bytes() const {
  size_t bytes = 0;
  for (const TSampleSummary& s : summaries_) bytes += s.Bytes();
  return bytes;
}

bool TmdfGroupSummary::Build(TMDFReader& reader, TmdfCG& group, const std::function<bool(double part)>& goOn) {
  if (complete_) return true;
  const uint32_t total = group.recordCount;
  const uint64_t blocks = (uint64_t(total) + kBlock - 1) / kBlock;
  const uint64_t pieces = (uint64_t(total) + kPieceRecords - 1) / kPieceRecords;
  // Each thread sizes (and so first touches) the summaries of a few
  // channels.
  const auto byChannel = [&](const std::function<void(TSampleSummary&)>& job) {
    const unsigned threads = unsigned(std::min<size_t>(Threads(), std::max<size_t>(summaries_.size(), 1)));
    InParallel(threads, [&](unsigned t) {
      for (size_t i = t; i < summaries_.size(); i += threads) job(summaries_[i]);
    });
  };
  if (piecesDone_ == 0) byChannel([&](TSampleSummary& s) { s.Size(blocks); });
  blockTimes_.resize(blocks, std::nan(""));
  std::vector<size_t> rawColumn;
  // The helpers' column lists are those of the calling thread's.
  const auto makeReader = [&](std::vector<size_t>& raws) { return ColumnsOf(reader, group, timer_, channels_, raws); };
  // The records' places are known before any thread reads.
  group.RecordPosition(0);
  std::unique_ptr<TmdfColumnReader> own = makeReader(rawColumn);
  const uint64_t left = pieces - std::min(pieces, piecesDone_);
  const unsigned threads = own->ReadsAlone() ? unsigned(std::min<uint64_t>(Threads(), std::max<uint64_t>(left, 1))) : 1;
  std::atomic<uint64_t> next{piecesDone_};
  std::atomic<bool> stop{false};
  const auto work = [&](TmdfColumnReader& columns, bool reporting) {
    // The blocks of the channels whose numbers lie plainly in the records
    // are found from the records' bytes; the others, and the blocks those
    // cannot tell, from the decoded columns.
    TmdfBlockExtremes extremes(reader, group, columns, rawColumn, channels_.size());
    std::vector<std::vector<double>> values;
    std::vector<TSummaryBlock*> out(channels_.size());
    std::vector<char> done(channels_.size());
    for (uint64_t p; !stop && (p = next.fetch_add(1)) < pieces;) {
      const uint32_t first = uint32_t(p * kPieceRecords);
      const uint32_t count = uint32_t(std::min<uint64_t>(kPieceRecords, total - first));
      uint32_t got = 0;
      bool read = false;
      for (uint32_t at = 0; at < count; at += uint32_t(kBlock)) {
        const uint32_t n = uint32_t(std::min<uint64_t>(kBlock, count - at));
        const uint64_t b = (uint64_t(first) + at) / kBlock;
        for (size_t i = 0; i < channels_.size(); ++i) out[i] = &summaries_[i].Base()[b];
        std::fill(done.begin(), done.end(), 0);
        const bool timed = extremes.TakesAny() && extremes.Summarise(b, n, blockTimes_[b], out.data(), done);
        if (std::all_of(done.begin(), done.end(), [](char d) { return d != 0; })) continue;
        if (!read) {
          got = columns.Read(first, kPieceRecords, values);
          read = true;
        }
        if (at >= got) break;
        const size_t m = std::min<size_t>(n, got - at);
        if (!timed) blockTimes_[b] = values[0][at];
        for (size_t i = 0; i < channels_.size(); ++i)
          if (!done[i])
            *out[i] = TSampleSummary::Summarise(values[0].data() + at, values[rawColumn[i]].data() + at,
                                                values[i + 1].data() + at, m);
      }
      // The coarser blocks of the piece's, while they are at hand.
      const uint64_t firstBlock = first / kBlock, endBlock = (uint64_t(first) + count + kBlock - 1) / kBlock;
      for (TSampleSummary& s : summaries_) s.Fill(firstBlock, endBlock);
      if (reporting && goOn && !goOn(double(p + 1) / double(pieces))) stop = true;
    }
  };
  InParallel(threads, [&](unsigned t) {
    if (t == 0) return work(*own, true);
    std::vector<size_t> raws;
    std::unique_ptr<TmdfColumnReader> columns = makeReader(raws);
    work(*columns, false);
  });
  // Every piece below the next one to take was taken, and a piece taken is
  // finished.
  piecesDone_ = std::min(pieces, next.load());
  if (piecesDone_ < pieces) return false;
  // The levels above those that a piece fills alone.
  constexpr size_t kPieceLevel = std::countr_zero(kPieceRecords / kBlock) / std::countr_zero(TSampleSummary::kFactor);
  byChannel([&](TSampleSummary& s) {
    const size_t level = std::min(kPieceLevel, s.Levels() - 1);
    s.Fill(0, s.LevelSize(level), level);
  });
  complete_ = true;
  return true;
}

namespace {

// The records of a few blocks of the summaries: the plain numbers taken
// from their bytes, the others decoded, the latest blocks kept.
class TEdgeBlocks {
 public:
  TEdgeBlocks(TMDFReader& reader, TmdfCG& group, std::unique_ptr<TmdfColumnReader> columns,
              const std::vector<size_t>& rawColumn, size_t channels)
      : columns_(std::move(columns)),
        records_(group.recordCount),
        rawColumn_(rawColumn),
        out_(channels),
        done_(channels) {
    for (auto& e : extremes_) e = std::make_unique<TmdfBlockExtremes>(reader, group, *columns_, rawColumn, channels, 1);
  }
  bool ReadsAlone() const { return columns_->ReadsAlone(); }

  // The first of block b's records whose time is not below t, counted
  // from the block's first; the block's count when there is none.
  uint64_t FirstFrom(uint64_t b, double t) {
    const uint64_t at = b * TmdfGroupSummary::kBlock;
    const uint64_t n = at < records_ ? std::min<uint64_t>(TmdfGroupSummary::kBlock, records_ - at) : 0;
    // A binary search as std::lower_bound's, over the times in the bytes.
    uint64_t low = 0, length = n;
    double time = 0;
    TmdfBlockExtremes& extremes = ExtremesOf(b);
    bool read = extremes.TakesAny();
    while (read && length > 0) {
      const uint64_t half = length >> 1;
      read = extremes.TimeOf(at + low + half, time);
      if (time < t) {
        low += half + 1;
        length -= half + 1;
      } else {
        length = half;
      }
    }
    if (read) return low;
    const std::vector<double>& times = Of(b).front();
    return uint64_t(std::lower_bound(times.begin(), times.end(), t) - times.begin());
  }

  // Records [from, to), of one block, as one summary block of each
  // summarised channel in `wanted`: out[k] for channel k.
  void Part(uint64_t from, uint64_t to, const std::vector<size_t>& wanted, std::vector<TSummaryBlock>& out) {
    out.assign(out_.size(), TSummaryBlock());
    if (to <= from) return;
    std::fill(done_.begin(), done_.end(), 0);
    for (size_t k = 0; k < out.size(); ++k) out_[k] = &out[k];
    double time = 0;
    if (from < records_ &&
        ExtremesOf(from / TmdfGroupSummary::kBlock)
            .SummariseRecords(from, uint32_t(std::min<uint64_t>(to, records_) - from), time, out_.data(), done_) &&
        std::all_of(wanted.begin(), wanted.end(), [&](size_t k) { return done_[k] != 0; }))
      return;
    const auto& v = Of(from / TmdfGroupSummary::kBlock);
    const size_t at = size_t(from % TmdfGroupSummary::kBlock);
    if (at >= v.front().size()) return;
    const size_t n = std::min<size_t>(size_t(to - from), v.front().size() - at);
    for (const size_t k : wanted)
      if (!done_[k])
        out[k] = TSampleSummary::Summarise(v[0].data() + at, v[rawColumn_[k]].data() + at, v[k + 1].data() + at, n);
  }

 private:
  // The records' bytes of the latest two blocks asked for: a column's first
  // and last records lie in the blocks of its two edges.
  TmdfBlockExtremes& ExtremesOf(uint64_t b) {
    if (extremesBlock_[latest_] != b) {
      latest_ ^= 1;
      extremesBlock_[latest_] = b;
    }
    return *extremes_[latest_];
  }
  // Block b's decoded columns (times first); empty when it has no records.
  const std::vector<std::vector<double>>& Of(uint64_t b) {
    for (Held& h : held_)
      if (h.block == b) return h.values;
    Held& h = held_[next_++ % held_.size()];
    h.block = b;
    const uint64_t at = b * TmdfGroupSummary::kBlock;
    columns_->Read(at < records_ ? uint32_t(at) : records_, uint32_t(TmdfGroupSummary::kBlock), h.values);
    return h.values;
  }

  struct Held {
    uint64_t block = UINT64_MAX;
    std::vector<std::vector<double>> values;
  };
  std::unique_ptr<TmdfColumnReader> columns_;
  uint32_t records_;
  std::vector<size_t> rawColumn_;
  std::array<std::unique_ptr<TmdfBlockExtremes>, 2> extremes_;
  std::array<uint64_t, 2> extremesBlock_{UINT64_MAX, UINT64_MAX};
  size_t latest_ = 0;
  std::array<Held, 4> held_;
  size_t next_ = 0;
  std::vector<TSummaryBlock*> out_;
  std::vector<char> done_;
};

}  // namespace

void TmdfGroupSummary::Overview(TMDFReader& reader, TmdfCG& group, const std::vector<TmdfCN*>& channels, double start,
                                double width, int points, int64_t first, int64_t last,
                                const std::function<void(size_t, const TSummarySample&)>& sink) {
  if (!complete_ || last < first || points < 1) return;
  // A read takes one block's records.
  const TmdfDG* dg = group.DataGroup();
  const uint32_t recordBytes = dg ? std::max<uint32_t>(dg->recordSize, 1) : 1;
  const auto makeEdges = [&] {
    std::vector<size_t> rawColumn;
    auto columns = ColumnsOf(reader, group, timer_, channels_, rawColumn,
                             uint32_t(std::min<uint64_t>(kBlock * recordBytes, 1 << 18)));
    return TEdgeBlocks(reader, group, std::move(columns), rawColumn, channels_.size());
  };
  TEdgeBlocks own = makeEdges();
  // The first record at or after time t, within [low, high].
  const auto recordAt = [&](TEdgeBlocks& edges, double t, int64_t low, int64_t high) {
    const uint64_t b0 = uint64_t(low) / kBlock, b1 = uint64_t(high) / kBlock + 1;
    auto it = std::upper_bound(blockTimes_.begin() + b0, blockTimes_.begin() + b1, t);
    if (it == blockTimes_.begin() + b0) return low;
    const uint64_t b = uint64_t(it - blockTimes_.begin()) - 1;
    return std::clamp<int64_t>(int64_t(b * kBlock + edges.FirstFrom(b, t)), low, high);
  };
  // The columns are taken in runs on a few threads when the blocks at their
  // edges may be read at once; the runs' samples are passed on in order.
  const unsigned threads =
      own.ReadsAlone() && width > 0 ? unsigned(std::clamp<int64_t>(points / 128, 1, int64_t{Threads()})) : 1;
  struct Run {
    std::vector<std::pair<size_t, TSummarySample>> samples;
  };
  std::vector<Run> runs;
  // The channels by their time shift: each shift has its own column edges.
  // Column by column, all channels of a shift at once: the blocks at a
  // column's edges are read once.
  std::vector<bool> done(channels.size(), false);
  for (size_t i = 0; i < channels.size(); ++i) {
    if (done[i]) continue;
    const double shift = channels[i]->TimeShift;
    std::vector<std::pair<size_t, size_t>> mine;  // (index in channels, in the summaries)
    std::vector<size_t> wanted;                   // in the summaries
    for (size_t j = i; j < channels.size(); ++j) {
      if (done[j] || channels[j]->TimeShift != shift) continue;
      done[j] = true;
      const auto at = std::find(channels_.begin(), channels_.end(), channels[j]);
      if (at == channels_.end()) continue;
      mine.emplace_back(j, size_t(at - channels_.begin()));
      wanted.push_back(mine.back().second);
    }
    // Column edges c0 to c1 (the columns between, and after the last edge
    // the records up to the last when c1 is past the last column), from the
    // edge `edge`.
    const auto columns = [&](TEdgeBlocks& edges, int c0, int c1, int64_t edge, Run& run) {
      std::vector<TSummaryBlock> head, tail;
      // Records [a, b) of each channel as one block: the records of the
      // blocks at the ends from the file, the whole blocks between from the
      // summary.
      const auto column = [&](int64_t a, int64_t b) {
        const uint64_t inner0 = (uint64_t(a) + kBlock - 1) / kBlock, inner1 = uint64_t(b) / kBlock;
        const bool whole = inner0 < inner1;
        // Within one block, or across one edge between two.
        const uint64_t split =
            whole ? inner0 * kBlock : std::min<uint64_t>(uint64_t(b), std::max<uint64_t>(uint64_t(a), inner1 * kBlock));
        edges.Part(uint64_t(a), split, wanted, head);
        edges.Part(whole ? inner1 * kBlock : split, uint64_t(b), wanted, tail);
        for (const auto& [j, k] : mine) {
          TSummaryBlock out = head[k];
          if (whole) out.Merge(summaries_[k].Range(inner0, inner1));
          out.Merge(tail[k]);
          PassBlock(out, [&, j = j](const TSummarySample& s) { run.samples.emplace_back(j, s); });
        }
      };
      for (int c = c0; c < c1; ++c) {
        const int64_t next = std::max(edge, recordAt(edges, start + c * width - shift, first, last + 1));
        column(edge, next);
        edge = next;
      }
      if (c1 > points) column(edge, last + 1);
    };
    const auto edgeAt = [&](TEdgeBlocks& edges, int c) {
      return c == 0 ? first : std::max(first, recordAt(edges, start + (c - 1) * width - shift, first, last + 1));
    };
    // Runs of columns, a few a thread, taken in turn; a run begins from
    // the edge that the columns before it end at, as the first record at or
    // after a time comes no earlier for a later time (the edges' times grow
    // with the columns), whatever the records' times: each test of the
    // searches turns once as the time grows. The
    // calling thread passes on each run's samples as soon as the runs before
    // it are passed on, while the others go on.
    const unsigned count = threads > 1 ? 4 * threads : 1;
    const auto runFrom = [&](unsigned r) { return int(int64_t(points + 1) * r / count); };
    runs.assign(count, Run());
    std::vector<std::atomic<bool>> ready(count);
    std::atomic<unsigned> next{0};
    unsigned passed = 0;
    const auto passOn = [&] {
      for (; passed < count && ready[passed].load(std::memory_order_acquire); ++passed)
        for (const auto& [j, s] : runs[passed].samples) sink(j, s);
    };
    InParallel(threads, [&](unsigned t) {
      std::optional<TEdgeBlocks> helper;
      if (t > 0) helper.emplace(makeEdges());
      TEdgeBlocks& edges = t > 0 ? *helper : own;
      for (unsigned r; (r = next.fetch_add(1)) < count;) {
        columns(edges, runFrom(r), r + 1 == count ? points + 1 : runFrom(r + 1), edgeAt(edges, runFrom(r)), runs[r]);
        ready[r].store(true, std::memory_order_release);
        if (t == 0) passOn();
      }
    });
    passOn();
  }
}
