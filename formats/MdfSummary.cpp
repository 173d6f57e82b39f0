#include "formats/MdfSummary.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <memory>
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
  constexpr uint64_t kBase = TSampleSummary::kBase;
  const uint32_t total = group.recordCount;
  const uint64_t blocks = (uint64_t(total) + kBase - 1) / kBase;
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
      for (uint32_t at = 0; at < count; at += uint32_t(kBase)) {
        const uint32_t n = uint32_t(std::min<uint64_t>(kBase, count - at));
        const uint64_t b = (uint64_t(first) + at) / kBase;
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
      const uint64_t firstBlock = first / kBase, endBlock = (uint64_t(first) + count + kBase - 1) / kBase;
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
  constexpr size_t kPieceLevel = std::countr_zero(kPieceRecords / kBase) / std::countr_zero(TSampleSummary::kFactor);
  byChannel([&](TSampleSummary& s) {
    const size_t level = std::min(kPieceLevel, s.Levels() - 1);
    s.Fill(0, s.LevelSize(level), level);
  });
  complete_ = true;
  return true;
}

namespace {

// The decoded records of a few blocks of the summaries, the latest kept.
class TEdgeBlocks {
 public:
  TEdgeBlocks(std::unique_ptr<TmdfColumnReader> columns, uint32_t records)
      : columns_(std::move(columns)), records_(records) {}
  bool ReadsAlone() const { return columns_->ReadsAlone(); }
  // Block b's columns (times first); empty when it has no records.
  const std::vector<std::vector<double>>& Of(uint64_t b) {
    for (Held& h : held_)
      if (h.block == b) return h.values;
    Held& h = held_[next_++ % held_.size()];
    h.block = b;
    const uint64_t at = b * TSampleSummary::kBase;
    columns_->Read(at < records_ ? uint32_t(at) : records_, uint32_t(TSampleSummary::kBase), h.values);
    return h.values;
  }

 private:
  struct Held {
    uint64_t block = UINT64_MAX;
    std::vector<std::vector<double>> values;
  };
  std::unique_ptr<TmdfColumnReader> columns_;
  uint32_t records_;
  std::array<Held, 4> held_;
  size_t next_ = 0;
};

}  // namespace

void TmdfGroupSummary::Overview(TMDFReader& reader, TmdfCG& group, const std::vector<TmdfCN*>& channels, double start,
                                double width, int points, int64_t first, int64_t last,
                                const std::function<void(size_t, const TSummarySample&)>& sink) {
  constexpr uint64_t kBase = TSampleSummary::kBase;
  if (!complete_ || last < first || points < 1) return;
  std::vector<size_t> rawColumn;
  // A read takes one block's records.
  const TmdfDG* dg = group.DataGroup();
  const uint32_t recordBytes = dg ? std::max<uint32_t>(dg->recordSize, 1) : 1;
  const auto makeEdges = [&](std::vector<size_t>& raws) {
    return TEdgeBlocks(ColumnsOf(reader, group, timer_, channels_, raws,
                                 uint32_t(std::min<uint64_t>(kBase * recordBytes, 1 << 18))),
                       group.recordCount);
  };
  TEdgeBlocks own = makeEdges(rawColumn);
  // The first record at or after time t, within [low, high].
  const auto recordAt = [&](TEdgeBlocks& edges, double t, int64_t low, int64_t high) {
    const uint64_t b0 = uint64_t(low) / kBase, b1 = uint64_t(high) / kBase + 1;
    auto it = std::upper_bound(blockTimes_.begin() + b0, blockTimes_.begin() + b1, t);
    if (it == blockTimes_.begin() + b0) return low;
    const uint64_t b = uint64_t(it - blockTimes_.begin()) - 1;
    const std::vector<double>& times = edges.Of(b).front();
    const auto in = std::lower_bound(times.begin(), times.end(), t);
    return std::clamp<int64_t>(int64_t(b * kBase) + (in - times.begin()), low, high);
  };
  // Records [a, b) of summarised channel k as one block: the records of the
  // blocks at the ends from the file, the whole blocks between from the
  // summary.
  const auto part = [&](TEdgeBlocks& edges, size_t k, uint64_t a, uint64_t b) {
    TSummaryBlock out;
    const auto records = [&](uint64_t from, uint64_t to) {
      if (to <= from) return;
      const auto& v = edges.Of(from / kBase);
      const size_t at = size_t(from % kBase), n = std::min<size_t>(size_t(to - from), v.front().size() - at);
      if (at >= v.front().size()) return;
      out.Merge(TSampleSummary::Summarise(v[0].data() + at, v[rawColumn[k]].data() + at, v[k + 1].data() + at, n));
    };
    const uint64_t inner0 = (a + kBase - 1) / kBase, inner1 = b / kBase;
    if (inner0 >= inner1) {
      // Within one block, or across one edge between two.
      const uint64_t edge = std::min(b, std::max(a, inner1 * kBase));
      records(a, edge);
      records(edge, b);
      return out;
    }
    records(a, inner0 * kBase);
    out.Merge(summaries_[k].Range(inner0, inner1));
    records(inner1 * kBase, b);
    return out;
  };
  // The columns are taken in runs, a run a thread, when the blocks at their
  // edges may be read at once; each run's samples are passed on in order
  // once every run is done.
  const unsigned threads =
      own.ReadsAlone() ? unsigned(std::clamp<int64_t>(points / 128, 1, int64_t{Threads()})) : 1;
  struct Run {
    std::vector<std::pair<size_t, TSummarySample>> samples;
    std::vector<int64_t> found;  // the first record of each edge's time
  };
  std::vector<Run> runs(threads);
  // The channels by their time shift: each shift has its own column edges.
  // Column by column, all channels of a shift at once: the blocks at a
  // column's edges are read once.
  std::vector<bool> done(channels.size(), false);
  for (size_t i = 0; i < channels.size(); ++i) {
    if (done[i]) continue;
    const double shift = channels[i]->TimeShift;
    std::vector<std::pair<size_t, size_t>> mine;  // (index in channels, in the summaries)
    for (size_t j = i; j < channels.size(); ++j) {
      if (done[j] || channels[j]->TimeShift != shift) continue;
      done[j] = true;
      const auto at = std::find(channels_.begin(), channels_.end(), channels[j]);
      if (at != channels_.end()) mine.emplace_back(j, size_t(at - channels_.begin()));
    }
    // Column edges c0 to c1 (the columns between, and after the last edge
    // the records up to the last when c1 is past the last column), from the
    // edge `edge`.
    const auto columns = [&](TEdgeBlocks& edges, int c0, int c1, int64_t edge, Run& run) {
      const auto column = [&](int64_t a, int64_t b) {
        for (const auto& [j, k] : mine)
          PassBlock(part(edges, k, uint64_t(a), uint64_t(b)),
                    [&, j = j](const TSummarySample& s) { run.samples.emplace_back(j, s); });
      };
      for (int c = c0; c < c1; ++c) {
        run.found.push_back(recordAt(edges, start + c * width - shift, first, last + 1));
        const int64_t next = std::max(edge, run.found.back());
        column(edge, next);
        edge = next;
      }
      if (c1 > points) column(edge, last + 1);
    };
    const auto edgeAt = [&](TEdgeBlocks& edges, int c) {
      return c == 0 ? first : std::max(first, recordAt(edges, start + (c - 1) * width - shift, first, last + 1));
    };
    const auto runFrom = [&](unsigned t) { return int(int64_t(points + 1) * t / threads); };
    InParallel(threads, [&](unsigned t) {
      runs[t].samples.clear();
      runs[t].found.clear();
      const auto go = [&](TEdgeBlocks& edges) {
        columns(edges, runFrom(t), t + 1 == threads ? points + 1 : runFrom(t + 1), edgeAt(edges, runFrom(t)), runs[t]);
      };
      if (t == 0) return go(own);
      std::vector<size_t> raws;
      TEdgeBlocks edges = makeEdges(raws);
      go(edges);
    });
    // Each run began from the edge that the columns before it end at when
    // the edges' records never go back; else the columns are taken again in
    // one run.
    bool joined = true;
    for (int64_t edge = first; const Run& run : runs)
      for (const int64_t at : run.found) {
        joined = joined && at >= edge;
        edge = at;
      }
    if (!joined) {
      runs.assign(1, Run());
      columns(own, 0, points + 1, first, runs[0]);
    }
    for (const Run& run : runs)
      for (const auto& [j, s] : run.samples) sink(j, s);
    runs.resize(threads);
  }
}
