// The indexing pass's output: lists sorted and flushed to ".chunk" files,
// and the chunks and lists merged into each output tab.
#include "recording/TyvdIndexingPass.h"

#include <barrier>

namespace yvd::indexing {

// Lists of at least this many records are sorted by several threads.
constexpr size_t kTeamSortFrom = 8192;
// The output's stage, and the piece the writer has in hand: each is made once
// per pass, and every fresh page of them costs the kernel a clearing, so they
// stay small; a write of a MiB costs no more per byte than one of eight.
constexpr uint64_t kStageBytes = uint64_t(1) << 20;
// The stage of a pass that writes on its own thread, which has one buffer
// only: smaller still, and the statistics tap reads each piece sooner.
constexpr uint64_t kOwnStageBytes = uint64_t(256) << 10;
// The first piece of a pass whose statistics are gathered as it writes:
// the statistics thread can begin only once it is in the file.
constexpr uint64_t kFirstPiece = uint64_t(64) << 10;
// Room of the stage past its piece: at least a block's last message and
// header, and the two bytes a record copied whole writes beyond them.
constexpr size_t kStageSlack = 64;
// Pieces below this size go out whole, wherever they end.
constexpr uint64_t kLeastAlign = 4096;
// A main list goes out early once it holds at least this many messages.
constexpr size_t kSettledFrom = 4096;

namespace {

// Counts turned into the places where their records start, in order.
template <class List>
void CountsToPlaces(List& counts) {
  uint32_t placed = 0;
  for (auto& c : counts) {
    const uint32_t here = c;
    c = placed;
    placed += here;
  }
}

}  // namespace

// `list` ordered by time into `out`, equal times in list order. The records
// are first distributed into buckets by the high bits of the time, then each
// bucket, small enough to stay in the cache, is ordered by its low bits (a
// counting sort, or a merge sort for wide buckets). Large lists are sorted by
// a team: each member distributes a slice of the list through offsets of its
// own in every bucket, which keeps list order between slices, and then
// orders a share of the buckets. Lists are nearly sorted as a rule, so the
// distribution moves records almost in sequence.
void SortRecords(const TPassRecord* list, size_t n, TPassRecord* out, bool team) {
  if (n == 0) return;
  const auto byTime = [](const TPassRecord& a, const TPassRecord& b) { return a.time < b.time; };
  const int threads = !team || n < kTeamSortFrom ? 1 : TeamSize();
  const auto slice = [n, threads](int t) { return std::pair<size_t, size_t>{n * t / threads, n * (t + 1) / threads}; };
  std::vector<uint32_t> lows(threads), highs(threads);
  // Each member's count, then offset, in every bucket (at most 2^16 of them),
  // and where each bucket starts; counts are cleared by their member.
  std::vector<uint32_t, TUninitialisedAllocator<uint32_t>> at, start;
  if (n >= 4096) {
    at.resize(size_t(threads) << 16);
    start.resize((size_t(1) << 16) + 1);
  }
  uint32_t low = 0, mask = 0;
  int lowBits = 0;
  size_t buckets = 0;
  bool distribute = false;
  // Between the steps, one member sets what the next step needs.
  const auto span = [&] {
    low = *std::min_element(lows.begin(), lows.end());
    const int bits = std::bit_width(*std::max_element(highs.begin(), highs.end()) - low);
    distribute = n >= 4096 && bits != 0;
    const int highBits = std::min(std::max(bits - 11, 0), 16);
    lowBits = bits - highBits;
    mask = (1u << lowBits) - 1;
    buckets = size_t(1) << highBits;
  };
  const auto offsets = [&] {
    uint32_t sum = 0;
    for (size_t b = 0; b < buckets; ++b) {
      start[b] = sum;
      for (int t = 0; t < threads; ++t) {
        uint32_t& c = at[size_t(t) * buckets + b];
        const uint32_t here = c;
        c = sum;
        sum += here;
      }
    }
    start[buckets] = sum;
  };
  // One team for every step: starting threads anew for each cost more than
  // a step of a list that fits the cache.
  int steps = 0;
  const auto between = [&]() noexcept {
    if (steps == 0) span();
    if (steps == 1) offsets();
    ++steps;
  };
  std::barrier step(threads, between);
  RunTeam(threads, [&](int t) {
    const auto [from, to] = slice(t);
    uint32_t least = 0xFFFFFFFFu, most = 0;
    for (size_t i = from; i < to; ++i) {
      least = std::min(least, list[i].time);
      most = std::max(most, list[i].time);
    }
    lows[t] = least;
    highs[t] = most;
    step.arrive_and_wait();
    if (!distribute) return;
    uint32_t* count = at.data() + size_t(t) * buckets;
    std::fill(count, count + buckets, 0);
    for (size_t i = from; i < to; ++i) ++count[(list[i].time - low) >> lowBits];
    step.arrive_and_wait();
    uint32_t* place = at.data() + size_t(t) * buckets;
    for (size_t i = from; i < to; ++i) out[place[(list[i].time - low) >> lowBits]++] = list[i];
    step.arrive_and_wait();
    // Each member orders the buckets that start in its slice.
    size_t b =
        size_t(std::lower_bound(start.begin(), start.begin() + ptrdiff_t(buckets), uint32_t(from)) - start.begin());
    std::vector<uint32_t> counts(lowBits <= 11 ? size_t(1) << lowBits : 0);
    TRecordList scratch;
    for (; b < buckets && start[b] < to; ++b) {
      const size_t first = start[b], last = start[b + 1];
      if (last - first < 2) continue;
      if (last - first < 64 || lowBits > 11) {
        std::stable_sort(out + first, out + last, byTime);
        continue;
      }
      std::fill(counts.begin(), counts.end(), 0);
      for (size_t i = first; i < last; ++i) ++counts[(out[i].time - low) & mask];
      CountsToPlaces(counts);
      scratch.resize(last - first);
      for (size_t i = first; i < last; ++i) scratch[counts[(out[i].time - low) & mask]++] = out[i];
      std::copy(scratch.begin(), scratch.end(), out + first);
    }
  });
  if (!distribute) {
    std::copy(list, list + n, out);
    if (low != *std::max_element(highs.begin(), highs.end())) std::stable_sort(out, out + n, byTime);
  }
}

void SortCloseTimes(const TPassRecord* list, size_t n, TPassRecord* out, uint32_t least, uint32_t most,
                    TWordList& counts) {
  // A count per time costs little while the times are at most a few per
  // record apart.
  const uint64_t span = uint64_t(most) - least + 1;
  if (n == 0 || most < least || span > 4 * uint64_t(n) + 4096) {
    SortRecords(list, n, out, false);
    return;
  }
  assert(std::all_of(list, list + n, [=](const TPassRecord& r) { return r.time >= least && r.time <= most; }));
  counts.assign(size_t(span), 0);
  // Through a pointer of its own: a record's bytes could be anything, the
  // vector's own too, and every store of one would load it again.
  uint32_t* const count = counts.data();
  for (size_t i = 0; i < n; ++i) ++count[list[i].time - least];
  CountsToPlaces(counts);
  for (size_t i = 0; i < n; ++i) out[count[list[i].time - least]++] = list[i];
}

void SortRecords(const TRecordList& list, TRecordList& out) {
  out.clear();  // nothing to keep if the array grows
  out.resize(list.size());
  SortRecords(list.data(), list.size(), out.data(), true);
}

// One sorted run of a merge: a ".chunk" file (14-byte messages, time in
// machine order) read in large pieces, or a list still in memory.
struct TMergeSource {
  // File runs.
  int fd = -1;
  std::unique_ptr<uint8_t[]> buffer;  // not cleared: every byte used is read first
  size_t capacity = 0, at = 0, filled = 0;
  // Sorted runs in memory.
  const TRecordList* list = nullptr;
  size_t next = 0;
  // The current message and its time.
  const uint8_t* message = nullptr;
  uint32_t time = 0;
  // A read of the file failed: the run ended before its end.
  bool failed = false;
  const std::function<bool()>* readProbe = nullptr;

  bool Advance() {
    if (list) {
      if (next >= list->size()) return false;
      const TPassRecord& r = (*list)[next++];
      message = r.message;
      time = r.time;
      return true;
    }
    if (at + 14 > filled) {
      size_t got = 0;
      while (got < capacity) {
        const bool refused = readProbe && *readProbe && !(*readProbe)();
        const int64_t n = refused ? -1 : ReadDescriptor(fd, buffer.get() + got, capacity - got);
        if (n < 0) {
          failed = true;
          return false;
        }
        if (n == 0) break;
        got += size_t(n);
      }
      filled = got;
      at = 0;
      if (filled < 14) return false;
    }
    message = buffer.get() + at;
    time = yvd::GetLE32(message + 2);
    at += 14;
    return true;
  }
  ~TMergeSource() {
    if (fd >= 0) ::close(fd);
  }
};

uint32_t TIndexingPass::LeastLater() const {
  const size_t group = size_t(walkBlock_ / kLaterGroup);
  return group < laterLeast_.size() ? laterLeast_[group] : 0;
}

// One sorted run of group 1 waiting in memory: the messages left over from
// earlier flushes, or a sorted list.
struct TGroupRun {
  TRecordList* list = nullptr;
  size_t end = 0;  // messages below the limit
  const TPassRecord& At(size_t k) const { return (*list)[k]; }
  size_t Size() const { return list ? list->size() : 0; }
};

bool TIndexingPass::FlushGroup1(TRecordList* first, TRecordList* second, uint32_t below) {
  // The leftovers ran before these lists in the merge, so they win equal
  // times, as does the first list over the second.
  TGroupRun runs[3] = {{&leftover_}, {first}, {second}};
  size_t emitted = 0, left = 0;
  for (auto& r : runs) {
    // Each run is sorted: the first message at or above the limit.
    for (size_t count = r.Size(); count > 0;) {
      const size_t half = count / 2;
      if (r.At(r.end + half).time < below) {
        r.end += half + 1;
        count -= half + 1;
      } else {
        count = half;
      }
    }
    emitted += r.end;
    left += r.Size() - r.end;
  }
  // Merges [from, to) of every run in merge order into `sink`, which takes
  // the stretches of a run that go out together.
  const auto merge = [&runs](const size_t* from, const size_t* to, auto&& sink) {
    size_t at[3] = {from[0], from[1], from[2]};
    for (;;) {
      int best = -1;
      for (int r = 0; r < 3; ++r)
        if (at[r] < to[r] && (best < 0 || runs[r].At(at[r]).time < runs[best].At(at[best]).time)) best = r;
      if (best < 0) return true;
      // The best run goes on alone while it stays below the others.
      bool alone = true;
      uint32_t limit = 0;
      for (int r = 0; r < 3; ++r)
        if (r != best && at[r] < to[r]) {
          limit = alone ? runs[r].At(at[r]).time : std::min(limit, runs[r].At(at[r]).time);
          alone = false;
        }
      const TPassRecord* r = runs[best].list->data();
      const size_t stop = to[best], k = at[best];
      const auto underLimit = [limit](const TPassRecord& m) { return m.time < limit; };
      const size_t end = alone ? stop : size_t(std::partition_point(r + k + 1, r + stop, underLimit) - r);
      if (!sink(r + k, end - k)) return false;
      at[best] = end;
    }
  };
  const size_t zero[3] = {0, 0, 0}, ends[3] = {runs[0].end, runs[1].end, runs[2].end};
  const size_t sizes[3] = {runs[0].Size(), runs[1].Size(), runs[2].Size()};
  if (emitted > 0) {
    if (!tabOpen_) {
      uint32_t base = 0xFFFFFFFFu;
      for (const auto& r : runs)
        if (r.end > 0) base = std::min(base, r.At(0).time);
      if (!OpenTab(base, emitted + left)) return false;
    }
    if (!merge(zero, ends, [this](const TPassRecord* r, size_t n) { return EmitRun(r, n); })) return false;
  }
  // A few leftovers wait in memory for the next flush; many go to chunks,
  // each run in its place in the merge's order.
  bool ok = true;
  if (left <= budget_ / 8) {
    TRecordList kept;
    kept.reserve(left);
    merge(ends, sizes, [&kept](const TPassRecord* r, size_t n) {
      kept.insert(kept.end(), r, r + n);
      return true;
    });
    for (auto& r : runs)
      if (r.list) r.list->clear();
    leftover_.swap(kept);
  } else {
    for (auto& r : runs) {
      if (r.end >= r.Size()) continue;
      leastInChunks_ = std::min(leastInChunks_, r.At(r.end).time);
      ok = WriteChunk(*r.list, r.end, group1_, 0x2300000) && ok;
    }
    for (auto& r : runs)
      if (r.list) r.list->clear();
  }
  return ok;
}

bool TIndexingPass::WriteChunk(TRecordList& list, size_t from, std::vector<std::string>& group, int32_t buffer) {
  if (from >= list.size()) {
    list.clear();
    return true;
  }
  const std::string name = nxUtils.GetTempFileName(".chunk");
  TnxCacheFileProcessor chunk;
  // Messages are staged in large pieces and written past the layer's buffer.
  chunk.SetCacheSize(14);
  if (name.empty() || !chunk.CreateFile(name)) return false;
  group.push_back(name);
  const size_t piece = std::max<size_t>(1, std::min<size_t>(size_t(buffer) / 14, 1 << 16));
  TPiece& bytes = chunkBytes_;
  bytes.resize(std::max(bytes.size(), std::min(piece, list.size() - from) * 14));
  bool ok = true;
  for (size_t i = from; i < list.size() && ok;) {
    const size_t n = std::min(piece, list.size() - i);
    for (size_t k = 0; k < n; ++k) {
      const TPassRecord& r = list[i + k];
      uint8_t* m = bytes.data() + 14 * k;
      std::memcpy(m, r.message, 14);
      yvd::PutLE32(m + 2, r.time);  // machine order inside chunks
    }
    ok = chunk.Write(bytes.data(), static_cast<int32_t>(14 * n));
    i += n;
  }
  ok = chunk.Close() && ok;
  list.clear();
  return ok;
}

// Messages below everything the merge could still meet (the rest of the tab,
// the group's lists left in memory, its runs already in chunk files) are the
// merge's next output as they stand: they go straight to the output tab, and
// only the others into chunks. Nearly sorted recordings, the usual kind, so
// rarely make a chunk at all. Conflict runs wait for their own tab.
bool TIndexingPass::SortLists() {
  const bool ok = flusher_->Wait();
  for (auto [list, sorted] : {std::pair{&main_, &sortedMain_}, std::pair{&diagnostic_, &sortedDiagnostic_},
                              std::pair{&conflict_, &sortedConflict_}}) {
    // A main list in time order as it stands goes out as it is.
    if (list == &main_ && mainInOrder_)
      list->swap(*sorted);
    else
      SortRecords(*list, *sorted);
    list->clear();
  }
  mainGone_ = 0;
  mainInOrder_ = true;
  return ok;
}

void TIndexingPass::FlushAll() {
  // The main and the diagnostic list go out together, main first.
  ok_ = SortLists() && ok_;
  leastMain_ = leastDiagnostic_ = 0xFFFFFFFFu;
  const uint32_t bound = LeastLater();
  NoteBound(bound);
  flusher_->Start([this, bound] {
    const bool ok = FlushGroup1(&sortedMain_, &sortedDiagnostic_, std::min(leastInChunks_, bound));
    return WriteChunk(sortedConflict_, 0, group2_, 10240) && ok;
  });
}

void TIndexingPass::FlushDiagnostic() {
  ok_ = flusher_->Wait() && ok_;
  SortRecords(diagnostic_, sortedDiagnostic_);
  diagnostic_.clear();
  leastDiagnostic_ = 0xFFFFFFFFu;
  const uint32_t bound = std::min(leastMain_, LeastLater());
  NoteBound(bound);
  flusher_->Start([this, bound] { return FlushGroup1(&sortedDiagnostic_, nullptr, std::min(leastInChunks_, bound)); });
}

void TIndexingPass::FlushConflict() {
  ok_ = flusher_->Wait() && ok_;
  SortRecords(conflict_, sortedConflict_);
  conflict_.clear();
  flusher_->Start([this] { return WriteChunk(sortedConflict_, 0, group2_, 10240); });
}

void TIndexingPass::FlushSettled() {
  if (!mainInOrder_ || !diagnostic_.empty() || main_.size() < kSettledFrom) return;
  // The flush before must be done with the leftovers.
  ok_ = flusher_->Wait() && ok_;
  const uint32_t bound = SettledBelow();
  const auto below = [bound](const TPassRecord& r) { return r.time < bound; };
  const auto stays = [&below](const TRecordList& list) {
    return size_t(list.end() - std::partition_point(list.begin(), list.end(), below));
  };
  // What stays waits in memory as leftovers.
  if (!FewStay(stays(leftover_) + stays(main_), main_.size() + leftover_.size())) return;
  if (!settledEarly_) {
    NoteBound(bound);
    ok_ = EmitSettled(bound) && ok_;
    return;
  }
  mainInOrder_ = true;
  leastMain_ = 0xFFFFFFFFu;
  NoteBound(bound);
  // Without a flush thread the list goes out at once, and stays the one
  // list whose pages are made.
  if (!flusher_->Threaded()) {
    ok_ = FlushGroup1(&main_, nullptr, bound) && ok_;
    return;
  }
  main_.swap(sortedMain_);
  main_.clear();
  flusher_->Start([this, bound] { return FlushGroup1(&sortedMain_, nullptr, bound); });
}

bool TIndexingPass::EmitSettled(uint32_t below) {
  const auto under = [below](const TPassRecord& r) { return r.time < below; };
  const TPassRecord* const l = leftover_.data();
  const TPassRecord* const m = main_.data();
  const size_t leftEnd = size_t(std::partition_point(l, l + leftover_.size(), under) - l);
  const size_t mainEnd = size_t(std::partition_point(m, m + main_.size(), under) - m);
  if (leftEnd + mainEnd == 0) return true;
  if (!tabOpen_) {
    const uint32_t base = std::min(leftEnd > 0 ? l[0].time : 0xFFFFFFFFu, mainEnd > 0 ? m[0].time : 0xFFFFFFFFu);
    // The stage as a flush of a full main list makes it.
    if (!OpenTab(base, budget_)) return false;
  }
  // The merge's order: the leftovers first where times are equal.
  bool ok = true;
  for (size_t a = 0, b = 0; ok && (a < leftEnd || b < mainEnd);) {
    if (b == mainEnd || (a < leftEnd && l[a].time <= m[b].time)) {
      const size_t end =
          b == mainEnd ? leftEnd
                       : size_t(std::partition_point(l + a + 1, l + leftEnd,
                                                     [t = m[b].time](const TPassRecord& r) { return r.time <= t; }) -
                                l);
      ok = EmitRun(l + a, end - a);
      a = end;
    } else {
      const size_t end =
          a == leftEnd ? mainEnd
                       : size_t(std::partition_point(m + b + 1, m + mainEnd,
                                                     [t = l[a].time](const TPassRecord& r) { return r.time < t; }) -
                                m);
      ok = EmitRun(m + b, end - b);
      b = end;
    }
  }
  leftover_.erase(leftover_.begin(), leftover_.begin() + ptrdiff_t(leftEnd));
  main_.erase(main_.begin(), main_.begin() + ptrdiff_t(mainEnd));
  mainGone_ += mainEnd;
  return ok;
}

bool TIndexingPass::EmitSettledRange(const TRangeResult& range, int64_t first, const TPassRecord* inTime) {
  const size_t n = range.records.size(), before = main_.size();
  // What FlushSettled asks of the list the range would make, and where it
  // puts its messages out on this thread, as they stand.
  if (settledEarly_ || !diagnostic_.empty() || !mainInOrder_ || n == 0 || before + n < kSettledFrom ||
      (before > 0 && range.least < mainMost_))
    return false;
  // The flush before must be done with the leftovers and the stage.
  ok_ = flusher_->Wait() && ok_;
  if (!tabOpen_ || !leftover_.empty()) return false;
  walkBlock_ = first + (range.records.back().tag >> 3);
  const uint32_t bound = SettledBelow();
  if (before > 0 && main_.back().time >= bound) return false;
  const auto under = [bound](const TPassRecord& m) { return m.time < bound; };
  const auto going = size_t(std::partition_point(inTime, inTime + n, under) - inTime);
  // What stays waits in the list.
  const size_t left = n - going;
  if (!FewStay(left, before + n) || before + going == 0) return false;
  // What went out early lies below everything still to come.
  assert(range.least >= bound_);
  NoteMainRun(true, range.least, range.most, before == 0);
  leastMain_ = std::min(leastMain_, range.least);
  NoteBound(bound);
  const bool ok = EmitRun(main_.data(), before) && EmitRun(inTime, going);
  main_.clear();
  MainRoom(left);
  main_.insert(main_.end(), inTime + going, inTime + n);
  mainGone_ += before + going;
  ok_ = ok && ok_;
  return true;
}

void TIndexingPass::NoteBound(uint32_t bound) { bound_ = std::max(bound_, bound); }

uint32_t TIndexingPass::SettledBelow() const { return std::min(leastInChunks_, LeastLater()); }

bool TIndexingPass::FewStay(size_t left, size_t held) const { return left <= budget_ / 8 && 2 * left <= held; }

uint64_t TIndexingPass::StageBytes() const { return writer_->Threaded() ? kStageBytes : kOwnStageBytes; }

size_t TIndexingPass::StageFor(uint64_t records) const {
  return size_t(std::min<uint64_t>(StageBytes(), std::bit_ceil(22 * (records + 1))));
}

bool TIndexingPass::FlushStage(bool all) {
  size_t piece = staged_;
  // The stage holds a whole aligned piece and its slack, so a full stage
  // always reaches past the next multiple of the piece.
  const uint64_t align = std::bit_floor(stage_.size() - std::min(stage_.size(), kStageSlack));
  if (!all && !writer_->Threaded() && align >= kLeastAlign) {
    const uint64_t start = headBytes_ + dataWritten_;
    const uint64_t end = (start + staged_) / align * align;
    if (end > start) piece = size_t(end - start);
  }
  const size_t kept = staged_ - piece;
  if (kept) carry_.assign(stage_.begin() + std::ptrdiff_t(piece), stage_.begin() + std::ptrdiff_t(staged_));
  if (piece) {
    dataWritten_ += piece;
    // Past the output's buffer, a piece goes to the file at once, after
    // what the buffer held: the tap may read up to its end once written.
    std::function<void()> written;
    if (tap_ && piece > kOutputBuffer) written = [tap = tap_.get(), upTo = dataWritten_] { tap->Written(upTo); };
    writer_->Write(out_, stage_, piece, std::move(written));
  }
  const size_t room = std::max(stageSize_, kept) + kStageSlack;
  ReserveKept(stage_, room);
  if (stage_.size() < room) stage_.resize(room);
  if (kept) std::memcpy(stage_.data(), carry_.data(), kept);
  staged_ = kept;
  return true;
}

bool TIndexingPass::OpenTab(uint32_t base, uint64_t records) {
  const uint8_t start = 0xC0;
  tabOpen_ = true;
  // Larger than the output's buffer, so staged messages are written directly.
  stageSize_ = StageFor(records);
  // The first piece of the data, smaller, goes out sooner; the stage grows
  // once it is written.
  const size_t first = tap_ && dataWritten_ == 0 ? std::min<size_t>(stageSize_, kFirstPiece) : stageSize_;
  ReserveKept(stage_, stageSize_ + kStageSlack);
  if (stage_.size() < first + kStageSlack) stage_.resize(first + kStageSlack);
  staged_ = 0;
  written_ = 0;
  base_ = base;
  // The first block's entry takes the time of the first message, none: 0.
  ++indexTab_;
  firstEntry_ = index_.size();
  NoteBlock(0);
  dataWritten_ += 9;
  return writer_->Wait() && out_.Write(&start, 1) && out_.Write(header_, 8);
}

// Writes one message of the output tab: its time made relative to the tab's
// base; every 36th ends a block and is split around the next block's header.
inline bool TIndexingPass::Emit(const uint8_t* message, uint32_t time) {
  if (stage_.size() - staged_ < 14 + 8 && !FlushStage()) return false;
  uint8_t* m = stage_.data() + staged_;
  std::memcpy(m, message, 14);
  yvd::PutBE32(m + 2, time - base_);
  ++written_;
  NoteBlockTime(time - base_);
  if (written_ % 36 != 0) {
    staged_ += 14;
  } else {
    m[21] = m[13];
    std::memcpy(m + 13, header_, 8);
    staged_ += 22;
  }
  return true;
}

// Emit for each record of a sorted run in turn, a block's records at a time.
bool TIndexingPass::EmitRun(const TPassRecord* r, size_t n) {
  static_assert(offsetof(TPassRecord, message) + 16 <= sizeof(TPassRecord));
  while (n > 0) {
    // The records up to the one that ends the block, which the next block's
    // header splits.
    const auto toEnd = size_t(36 - written_ % 36);
    const size_t k = std::min(n, toEnd);
    const bool endsBlock = k == toEnd;
    const size_t bytes = 14 * k + (endsBlock ? 8 : 0);
    // Each record is copied as 16 bytes, the last two of which the next
    // record writes over or are left beyond what is staged.
    if (stage_.size() - staged_ < bytes + 2) {
      if (!Emit(r->message, r->time)) return false;
      ++r;
      --n;
      continue;
    }
    if (written_ == 0) NoteFirstTime(r->time - base_);
    uint8_t* m = stage_.data() + staged_;
    for (size_t i = 0; i < k; ++i, m += 14) {
      std::memcpy(m, reinterpret_cast<const uint8_t*>(r + i) + offsetof(TPassRecord, message), 16);
      yvd::PutBE32(m + 2, r[i].time - base_);
    }
    if (endsBlock) {
      m -= 14;
      m[21] = m[13];
      std::memcpy(m + 13, header_, 8);
    }
    staged_ += bytes;
    written_ += k;
    if (endsBlock) NoteBlock(r[k - 1].time - base_);
    r += k;
    n -= k;
  }
  return true;
}

bool TIndexingPass::Merge(std::vector<std::string>& group, std::initializer_list<TRecordList*> lists,
                          int32_t readBuffer) {
  size_t count = group.size();
  for (auto* l : lists) count += l->empty() ? 0 : 1;
  if (count == 0 && !tabOpen_) return true;
  bool ok = true;
  // Read buffers shrink when a small budget made many chunks.
  const size_t buffer = size_t(std::max<int64_t>(65536, std::min<int64_t>(readBuffer, (256 << 20) / int64_t(count))));
  std::vector<std::unique_ptr<TMergeSource>> sources;
  uint64_t records = 0;
  for (size_t i = 0; i < group.size(); ++i) {
    auto s = std::make_unique<TMergeSource>();
    const bool refused = options_.ChunkOpenProbe && !options_.ChunkOpenProbe();
    s->fd = refused ? -1 : ::open(group[i].c_str(), O_RDONLY | O_CLOEXEC);
    if (s->fd < 0) {
      // Its messages would be missing from the sorted copy: the merge fails,
      // as it does when a chunk cannot be read.
      yvd::ReportError("Failed on sorting cache file " + std::to_string(i));
      ok = false;
      continue;
    }
    const int64_t size = GetFileSize64(group[i]);
    records += uint64_t(std::max<int64_t>(size, 0)) / 14;
    s->capacity = std::max<size_t>(14, std::min<size_t>(buffer, size_t(std::max<int64_t>(size, 0))) / 14 * 14);
    s->buffer.reset(new uint8_t[s->capacity]);
    s->readProbe = &options_.ChunkReadProbe;
    sources.push_back(std::move(s));
  }
  for (auto* l : lists) {
    if (l->empty()) continue;
    auto s = std::make_unique<TMergeSource>();
    s->list = l;
    records += l->size();
    sources.push_back(std::move(s));
  }
  // Min-heap of (time, run): equal times go in run order, the earlier flush
  // first, so equal time stamps keep their file order.
  std::vector<uint64_t> heap;
  for (size_t i = 0; i < sources.size(); ++i)
    if (sources[i]->Advance()) heap.push_back(uint64_t(sources[i]->time) << 32 | i);
  std::make_heap(heap.begin(), heap.end(), std::greater<>());
  for (const auto& s : sources) ok = !s->failed && ok;
  if (!tabOpen_) {
    ok = OpenTab(heap.empty() ? 0 : uint32_t(heap.front() >> 32), records) && ok;
  } else {
    stageSize_ = std::max(stageSize_, StageFor(records));
    if (stage_.size() < stageSize_ + kStageSlack) stage_.resize(stageSize_ + kStageSlack);  // keeps what is staged
  }
  auto siftDown = [&heap]() {
    const size_t n = heap.size();
    const uint64_t top = heap[0];
    size_t at = 0;
    for (;;) {
      size_t child = 2 * at + 1;
      if (child >= n) break;
      if (child + 1 < n && heap[child + 1] < heap[child]) ++child;
      if (heap[child] >= top) break;
      heap[at] = heap[child];
      at = child;
    }
    heap[at] = top;
  };
  while (!heap.empty() && ok) {
    // The run of the top source that stays below every other source's
    // current message goes out without touching the heap.
    const uint64_t run = heap[0] & 0xFFFFFFFFu;
    TMergeSource& s = *sources[run];
    uint64_t limit = UINT64_MAX;
    if (heap.size() > 1) limit = heap[1];
    if (heap.size() > 2) limit = std::min(limit, heap[2]);
    uint64_t key;
    if (s.list) {
      // A sorted list in memory: the whole stretch below the limit at once.
      const TPassRecord* r = s.list->data();
      const size_t from = s.next - 1;
      const auto below = [run, limit](const TPassRecord& m) { return (uint64_t(m.time) << 32 | run) < limit; };
      const auto end = size_t(std::partition_point(r + from + 1, r + s.list->size(), below) - r);
      ok = EmitRun(r + from, end - from);
      s.next = end;
      key = s.Advance() ? uint64_t(s.time) << 32 | run : UINT64_MAX;
    } else {
      do {
        ok = Emit(s.message, s.time);
        key = s.Advance() ? uint64_t(s.time) << 32 | run : UINT64_MAX;
      } while (key < limit && ok);
    }
    // A read that fails is no end of the run: the merge fails.
    ok = !s.failed && ok;
    if (key != UINT64_MAX) {
      heap[0] = key;
    } else {
      heap[0] = heap.back();
      heap.pop_back();
      if (heap.empty()) break;
    }
    siftDown();
  }
  ok = FlushStage(true) && ok;
  ok = writer_->Wait() && ok;
  // Fill the last block with empty slots.
  static const uint8_t zeros[14 * 36] = {};
  const uint64_t used = written_ % 36;
  dataWritten_ += 14 * (35 - used) + 13;
  ok = out_.Write(zeros, static_cast<int32_t>(14 * (35 - used) + 13)) && ok;
  tabBlocks_.push_back(written_ / 36);
  tabOpen_ = false;
  leastMain_ = leastDiagnostic_ = leastInChunks_ = 0xFFFFFFFFu;
  sources.clear();
  for (const auto& name : group) DeleteFile(name);
  group.clear();
  for (auto* l : lists) l->clear();
  return ok;
}

bool TIndexingPass::CloseTab() {
  // What is left in the lists is merged from memory; only the runs that
  // overflowed the budget went through chunk files.
  bool ok = SortLists();
  ok = Merge(group1_, {&leftover_, &sortedMain_, &sortedDiagnostic_}, 0x5E8000) && ok;
  ok = Merge(group2_, {&sortedConflict_}, 0x48000) && ok;
  bound_ = 0;
  return ok;
}

}  // namespace yvd::indexing
