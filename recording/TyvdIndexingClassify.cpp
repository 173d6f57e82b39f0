// The indexing pass's main loop: the walk over the data, tab after tab, and
// the classifier that puts each kept message into its list.
#include "recording/TyvdIndexingPass.h"

#include <optional>

namespace yvd::indexing {

namespace {

// Members that live for the whole walk and classify a round of ranges at a
// time: starting a thread per range cost the walk's own thread about as much
// as putting the ranges' messages into the lists. What a member throws is
// thrown again by Join; the members finish their round and stop also when
// the calling thread throws.
class TRoundTeam {
 public:
  explicit TRoundTeam(int members) : members_(members) {}
  ~TRoundTeam() {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      done_.wait(lock, [this] { return busy_ == 0; });
      stop_ = true;
    }
    started_.notify_all();
    for (auto& member : threads_) member.join();
  }
  TRoundTeam(const TRoundTeam&) = delete;
  TRoundTeam& operator=(const TRoundTeam&) = delete;

  // Runs work(0) to work(members - 1) at once, one on each member; the
  // round before must have been joined.
  void Launch(std::function<void(int)> work) {
    if (threads_.empty()) {
      threads_.reserve(size_t(members_));
      for (int k = 0; k < members_; ++k) threads_.emplace_back([this, k] { Loop(k); });
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      work_ = std::move(work);
      busy_ = members_;
      ++round_;
    }
    started_.notify_all();
  }

  // Waits until the round in hand is done.
  void Join() {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      done_.wait(lock, [this] { return busy_ == 0; });
    }
    failure_.Rethrow();
  }

 private:
  void Loop(int k) {
    uint64_t seen = 0;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      started_.wait(lock, [&] { return stop_ || round_ != seen; });
      if (stop_) return;
      seen = round_;
      lock.unlock();
      // The caller leaves work_ alone until every member is done.
      failure_.Run([&] { work_(k); });
      lock.lock();
      if (--busy_ == 0) done_.notify_all();
    }
  }

  const int members_;
  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::condition_variable started_, done_;
  std::function<void(int)> work_;
  uint64_t round_ = 0;
  int busy_ = 0;
  bool stop_ = false;
  TThreadFailure failure_;
};

}  // namespace

inline TIndexingPass::TKind TIndexingPass::Decide(const uint8_t*& m, int64_t index, TDecideState& state,
                                                  uint8_t* repaired, bool conflictsHere) const {
  while (state.repair != state.repairsEnd && state.repair->index < index) ++state.repair;
  if (state.repair != state.repairsEnd && state.repair->index == index) {
    std::memcpy(repaired, m, 14);
    yvd::PutLE16(repaired, state.repair->handle);
    m = repaired;
  }
  const uint16_t h = yvd::GetLE16(m);
  std::atomic<uint8_t>& known = state.kinds[h];
  uint8_t kind = known.load(std::memory_order_relaxed);
  if (kind == kUnknownHandle) {
    kind = KindOfHandle(h);
    known.store(kind, std::memory_order_relaxed);
  }
  if (kind == kSlowHandle) return DecideByItems(m, index);
  if ((kind & kCheckConflicts) && conflictsHere)
    for (const auto& c : items_[size_t(itemOfHandle_.Find(h))].conflicts)
      if (c.start <= index && index < c.end) return TKind::conflict;
  kind &= ~kCheckConflicts;
  return TKind(kind - 1);
}

const TyvdSignal* TIndexingPass::DeciderOf(const uint8_t* m, bool* bytesMatter) const {
  const uint16_t h = yvd::GetLE16(m);
  const auto& byHandle = root_.daq->signalsByHandle.Find(h);
  if (!byHandle.empty()) return byHandle.front();
  const auto matches = [&](TyvdSignal* s) {
    if (bytesMatter && s->rule == TyvdSignal::Rule::Multiplexed && s->messageHandle == h) *bytesMatter = true;
    return s->MatchesMessage(m);
  };
  for (auto* s : root_.daq->wideSignals)
    if (matches(s)) return s;
  for (auto& s : root_.signals)
    if (matches(s.get())) return s.get();
  return nullptr;
}

bool TIndexingPass::KeptWithoutSignal(uint16_t h) const {
  return IsLoggerInternal(h) || (root_.gpsPositionHandle != 0 && (h & 0xFCFF) == root_.gpsPositionHandle);
}

TIndexingPass::TKind TIndexingPass::DecideByItems(const uint8_t* m, int64_t index) const {
  const uint16_t h = yvd::GetLE16(m);
  const TyvdSignal* decider = DeciderOf(m, nullptr);
  if (decider ? ValueRefused(decider, m) : !KeptWithoutSignal(h)) return TKind::invalid;
  const int i = itemOfHandle_.Find(h);
  if (i >= 0) {
    for (const auto& c : items_[i].conflicts)
      if (c.start <= index && index < c.end) return TKind::conflict;
  }
  return IsDiagnosticHandle(h) ? TKind::diagnostic : TKind::main;
}

uint8_t TIndexingPass::KindOfHandle(uint16_t h) const {
  const auto told = [](TKind kind) { return uint8_t(uint8_t(kind) + 1); };
  if (h == 0) return told(TKind::empty);
  // A message of the handle with no other bytes: DecideByItems's choice of
  // signal and rule of keeping, where neither reads the other bytes.
  uint8_t bare[14] = {};
  yvd::PutLE16(bare, h);
  bool bytesMatter = false;
  const TyvdSignal* decider = DeciderOf(bare, &bytesMatter);
  if (bytesMatter || (decider && MayRefuseValues(decider))) return kSlowHandle;
  if (!decider && !KeptWithoutSignal(h)) return told(TKind::invalid);
  const uint8_t kept = told(IsDiagnosticHandle(h) ? TKind::diagnostic : TKind::main);
  const int i = itemOfHandle_.Find(h);
  return i >= 0 && !items_[size_t(i)].conflicts.empty() ? uint8_t(kept | kCheckConflicts) : kept;
}

void TIndexingPass::Classify(const uint8_t* message, int64_t index) {
  const uint8_t* m = message;
  uint8_t repaired[14];
  TDecideState state = DecideFrom(repairAt_);
  const TKind kind = Decide(m, index, state, repaired);
  repairAt_ = size_t(state.repair - repairs_.data());
  if (kind == TKind::empty) return;
  if (kind == TKind::invalid) {
    if (events_.OnYvdInvalidMessage) events_.OnYvdInvalidMessage(&root_, m);
    return;
  }
  TPassRecord r;
  r.time = yvd::GetBE32(m + 2);
  std::memcpy(r.message, m, 14);
  // The walk meets the last slot of a block at the next block.
  Append(r, kind, (index + 1) / 36);
}

void TIndexingPass::Append(const TPassRecord& r, TKind kind, int64_t walkBlock) {
  walkBlock_ = walkBlock;
  if (MainTaken() >= budget_) {
    FlushAll();
  } else {
    if (conflict_.size() >= kConflictCapacity) FlushConflict();
    if (diagnostic_.size() >= kDiagnosticCapacity) FlushDiagnostic();
  }
  if (kind == TKind::conflict) {
    conflict_.push_back(r);
    if (events_.OnYvdConflictMessage) events_.OnYvdConflictMessage(&root_, r.message);
    return;
  }
  // What went out early lies below everything still to come.
  assert(r.time >= bound_);
  if (kind == TKind::diagnostic) {
    diagnostic_.push_back(r);
    leastDiagnostic_ = std::min(leastDiagnostic_, r.time);
  } else {
    MainRoom(1);
    main_.push_back(r);
    // One message at a time, as the walk of one thread puts them.
    const bool first = main_.size() == 1;
    mainInOrder_ = first || (mainInOrder_ && r.time >= mainMost_);
    mainMost_ = first ? r.time : std::max(mainMost_, r.time);
    leastMain_ = std::min(leastMain_, r.time);
  }
}

void TIndexingPass::NoteMainRun(bool inOrder, uint32_t least, uint32_t most, bool wasEmpty) {
  if (!inOrder) {
    mainInOrder_ = false;
  } else if (!wasEmpty && least < mainMost_) {
    // Ranges overlap: ordering them does not spare the sort.
    if (mainInOrder_) orderRanges_.store(false, std::memory_order_relaxed);
    mainInOrder_ = false;
  }
  mainMost_ = wasEmpty ? most : std::max(mainMost_, most);
}

void TIndexingPass::AppendRange(const TRangeResult& range, int64_t first) {
  const TPassRecord* r = range.records.data();
  const size_t n = range.records.size();
  const uint16_t main = uint16_t(TKind::main);
  // The range's records in time order, where the team gave them so.
  const TPassRecord* inTime = range.inOrder ? r : range.ordered.size() == n ? range.ordered.data() : nullptr;
  // The usual case: main messages alone, which fill no list.
  if (range.allMain && n > 0 && n <= budget_ - std::min(budget_, MainTaken()) && conflict_.size() < kConflictCapacity &&
      diagnostic_.size() < kDiagnosticCapacity) {
    if (inTime && EmitSettledRange(range, first, inTime)) return;
    MainRoom(n);
    const size_t before = main_.size();
    if (!inTime && orderRanges_.load(std::memory_order_relaxed)) {
      // Not ordered by its classifier: ordered here, as it goes in.
      main_.resize(before + n);
      SortCloseTimes(r, n, main_.data() + before, range.least, range.most, orderCounts_);
      NoteMainRun(true, range.least, range.most, before == 0);
    } else {
      main_.insert(main_.end(), inTime ? inTime : r, (inTime ? inTime : r) + n);
      NoteMainRun(inTime != nullptr, range.least, range.most, before == 0);
    }
    leastMain_ = std::min(leastMain_, range.least);
    walkBlock_ = first + (r[n - 1].tag >> 3);
    // What went out early lies below everything still to come.
    assert(std::all_of(r, r + n, [this](const TPassRecord& m) { return m.time >= bound_; }));
    return;
  }
  if (AppendMixedRange(range, first)) return;
  for (size_t i = 0; i < n;) {
    const bool room = conflict_.size() < kConflictCapacity && diagnostic_.size() < kDiagnosticCapacity;
    // A range of main messages alone that fills the list goes on in the next
    // one at once, so that its part there can be in time order too.
    if (range.allMain && room && MainTaken() >= budget_) {
      walkBlock_ = first + (r[i].tag >> 3);
      FlushAll();
    }
    if (MainTaken() < budget_ && room) {
      const size_t fit = std::min(n - i, budget_ - MainTaken());
      uint32_t least = 0xFFFFFFFFu, most = 0;
      size_t j = i;
      for (; j < i + fit && (r[j].tag & 7) == main; ++j) {
        least = std::min(least, r[j].time);
        most = std::max(most, r[j].time);
      }
      if (j > i) {
        MainRoom(j - i);
        const size_t before = main_.size();
        if (range.allMain && !range.inOrder) {
          // Put in time order as they go in: the main thread sorts at most a
          // range's worth here, at the end of each list.
          main_.resize(before + (j - i));
          SortCloseTimes(r + i, j - i, main_.data() + before, least, most, orderCounts_);
        } else {
          main_.insert(main_.end(), r + i, r + j);
        }
        NoteMainRun(range.allMain, least, most, before == 0);
        leastMain_ = std::min(leastMain_, least);
        walkBlock_ = first + (r[j - 1].tag >> 3);
        // What went out early lies below everything still to come.
        assert(std::all_of(r + i, r + j, [this](const TPassRecord& m) { return m.time >= bound_; }));
        i = j;
        continue;
      }
    }
    Append(r[i], TKind(r[i].tag & 7), first + (r[i].tag >> 3));
    ++i;
  }
}

bool TIndexingPass::AppendMixedRange(const TRangeResult& range, int64_t first) {
  const TPassRecord* r = range.records.data();
  const size_t n = range.records.size();
  if (n == 0) return false;
  size_t counts[8] = {};
  for (size_t i = 0; i < n; ++i) ++counts[r[i].tag & 7];
  const size_t mains = counts[size_t(TKind::main)];
  // A list that fills within the range flushes there, between its messages.
  if (MainTaken() + mains >= budget_ || conflict_.size() + counts[size_t(TKind::conflict)] >= kConflictCapacity ||
      diagnostic_.size() + counts[size_t(TKind::diagnostic)] >= kDiagnosticCapacity)
    return false;
  ReserveKept(mixedMain_, mains);
  mixedMain_.resize(mains);
  TPassRecord* const own = mixedMain_.data();
  size_t k = 0;
  uint32_t least = 0xFFFFFFFFu, most = 0;
  bool inOrder = true;
  for (size_t i = 0; i < n; ++i) {
    const auto kind = TKind(r[i].tag & 7);
    if (kind != TKind::main) {
      Append(r[i], kind, first + (r[i].tag >> 3));
      continue;
    }
    own[k++] = r[i];
    least = std::min(least, r[i].time);
    inOrder = inOrder && r[i].time >= most;
    most = std::max(most, r[i].time);
  }
  if (mains > 0) {
    MainRoom(mains);
    const size_t before = main_.size();
    if (inOrder) {
      main_.insert(main_.end(), own, own + mains);
    } else {
      main_.resize(before + mains);
      SortCloseTimes(own, mains, main_.data() + before, least, most, orderCounts_);
    }
    NoteMainRun(true, least, most, before == 0);
    leastMain_ = std::min(leastMain_, least);
    // What went out early lies below everything still to come.
    assert(std::all_of(own, own + mains, [this](const TPassRecord& m) { return m.time >= bound_; }));
  }
  walkBlock_ = first + (r[n - 1].tag >> 3);
  return true;
}

namespace {

// Slots `s` to `n` - 1 of block `p` whose handles tell them main messages
// (their kind in `kinds`, less the flag `ignored`, is `main`), up to the
// first that is not, put as they stand into `records` from `kept` on with
// `tag`, and into the range's least and greatest time and whether it is in
// order. Answers the slot that is no such message (`n` when none is). A
// function of its own, so that the walk keeps all it needs in registers.
[[gnu::noinline]] int TakeMainSlots(const uint8_t* p, int s, int n, const std::atomic<uint8_t>* kinds, uint8_t main,
                                    uint8_t ignored, uint16_t tag, TPassRecord* records, size_t& kept, uint32_t& least,
                                    uint32_t& most, bool& inOrder) {
  const auto mask = static_cast<uint8_t>(~ignored);
  // One pointer for the slots and one for the records.
  const uint8_t* m = p + 9 + 14 * s;
  const uint8_t* const end = p + 9 + 14 * n;
  TPassRecord* r = records + kept;
  uint32_t lo = least, hi = most;
  bool ordered = inOrder;
  for (; m != end; m += 14, ++r) {
    if ((kinds[yvd::GetLE16(m)].load(std::memory_order_relaxed) & mask) != main) break;
    const uint32_t time = yvd::GetBE32(m + 2);
    // The message's 14 bytes and the two after them, which the tag
    // replaces: a whole slot ends at least two bytes before its block's
    // 512 in the window.
    std::memcpy(reinterpret_cast<uint8_t*>(r) + offsetof(TPassRecord, message), m, 16);
    r->time = time;
    r->tag = tag;
    lo = std::min(lo, time);
    // One comparison for the order and the greatest time.
    const bool up = time >= hi;
    ordered = ordered & up;
    hi = up ? time : hi;
  }
  const size_t taken = size_t(r - records) - kept;
  kept += taken;
  least = lo;
  most = hi;
  inOrder = ordered;
  return s + int(taken);
}

// `list`, made of pieces each in time order that start at `starts`, put in
// time order as a whole, equal times in list order: where a piece begins
// before the end of those before it, the stretch where they meet is merged.
// False, with `list` left in pieces, where the stretches would come to more
// than half the list: it is then better ordered whole.
bool MergePieces(TRecordList& list, const std::vector<size_t>& starts, TRecordList& room) {
  const auto byTime = [](const TPassRecord& a, const TPassRecord& b) { return a.time < b.time; };
  TPassRecord* const r = list.data();
  size_t merged = 0;
  for (size_t k = 1; k < starts.size(); ++k) {
    const size_t at = starts[k], end = k + 1 < starts.size() ? starts[k + 1] : list.size();
    if (at >= end || r[at - 1].time <= r[at].time) continue;
    // The records before the piece that sort after its first, and those of
    // the piece that sort before the last of them.
    TPassRecord* const from = std::upper_bound(r, r + at, r[at], byTime);
    TPassRecord* const to = std::upper_bound(r + at, r + end, r[at - 1], byTime);
    merged += size_t(to - from);
    if (2 * merged > list.size()) return false;
    room.resize(size_t(to - from));
    std::merge(from, r + at, r + at, to, room.data(), byTime);
    std::copy(room.begin(), room.end(), from);
  }
  return true;
}

}  // namespace

void TIndexingPass::ClassifyRange(int64_t tabStart, int64_t first, int64_t count, TRangeResult& out, bool order,
                                  TBlockWindow* shared) const {
  out.ordered.clear();
  out.blocks = 0;
  out.stop = -1;
  out.bytes = 0;
  // The range's last slot is completed by the block after it.
  const int64_t last = first + count - 1;
  TDecideState state =
      DecideFrom(size_t(std::lower_bound(repairs_.begin(), repairs_.end(), 36 * (first - tabStart) - 1,
                                         [](const THandleRepair& r, int64_t index) { return r.index < index; }) -
                        repairs_.begin()));
  // Whether any conflict range reaches into the range's messages: most
  // ranges meet none, and their messages need not be checked one by one.
  const int64_t lowest = 36 * (first - tabStart), beyond = 36 * (last + 1 - tabStart);
  bool conflictsHere = false;
  for (const auto& item : items_)
    for (const auto& c : item.conflicts) conflictsHere = conflictsHere || (c.start < beyond && lowest < c.end);
  // What the walk finds is kept in locals and put into `out` at its end: a
  // record's bytes could be anything reached through `out`, and every
  // message would load and store those again. The walk meets at most 36
  // messages per block.
  ReserveKept(out.records, size_t(36 * (count + 1)));
  out.records.resize(size_t(36 * (count + 1)));
  TPassRecord* const records = out.records.data();
  size_t kept = 0;
  bool allMain = true, inOrder = true;
  uint32_t least = 0xFFFFFFFFu, most = 0;
  // The message of `slot` (-1: the one carried into it) of block `b` into
  // the records, unless it is dropped.
  const auto take = [&](const uint8_t* message, int64_t b, int slot) __attribute__((noinline)) {
    const uint8_t* m = message;
    uint8_t repaired[14];
    const TKind kind = Decide(m, 36 * (b - tabStart) + slot, state, repaired, conflictsHere);
    if (kind == TKind::empty || kind == TKind::invalid) return;
    TPassRecord& r = records[kept++];
    const uint32_t time = yvd::GetBE32(m + 2);
    r.time = time;
    std::memcpy(r.message, m, 14);
    r.tag = static_cast<uint16_t>(uint16_t(kind) | (b - first) << 3);
    allMain = allMain && kind == TKind::main;
    least = std::min(least, time);
    inOrder = inOrder && time >= most;
    most = std::max(most, time);
  };
  // What Decide answers for a main message whose handle tells it, with no
  // conflict range about.
  constexpr uint8_t kMainByHandle = uint8_t(TKind::main) + 1;
  static_assert(offsetof(TPassRecord, message) + 16 == sizeof(TPassRecord));
  int64_t block = first;
  // A range to be put in time order is ordered a piece at a time while its
  // records are fresh in the cache; pieces that follow each other in time
  // make the range's order (as a rule), else the range is ordered whole.
  const int64_t pieceBlocks = std::max<int64_t>(8, rangeBlocks_ / kOrderPieces);
  const bool byPieces = order && count > pieceBlocks && orderRanges_.load(std::memory_order_relaxed);
  if (byPieces) out.ordered.resize(out.records.size());
  size_t pieceStart = 0;
  std::vector<size_t> pieceStarts;
  // The least time of the pieces ordered, while `least` is the piece's.
  uint32_t leastBefore = 0xFFFFFFFFu;
  const auto orderPiece = [&] {
    if (!allMain || kept == pieceStart) return;
    // The walk keeps the piece's least time and the range's greatest so far,
    // which bound the piece's times: a walk over its records for their own
    // bounds cost as much as classifying them.
    const TPassRecord* r = records + pieceStart;
    const size_t n = kept - pieceStart;
    TPassRecord* const ordered = out.ordered.data();
    SortCloseTimes(r, n, ordered + pieceStart, least, most, out.counts);
    leastBefore = std::min(leastBefore, least);
    least = 0xFFFFFFFFu;
    pieceStarts.push_back(pieceStart);
    pieceStart = kept;
  };
  // The range and the block that completes its last slot, in one read,
  // unless the caller's window holds them.
  std::optional<TBlockWindow> own;
  if (!shared) own.emplace(fd_, root_.GetDataOffset(), dataBytes_, size_t(count + 1), out.buffer);
  TBlockWindow& window = shared ? *shared : *own;
  out.failed = !WalkBlockSlots(
      window, first, last + 1,
      [&](int64_t b, const uint8_t* p, uint32_t length) {
        block = b;
        if (p[0] == 0xC0 && b != tabStart) {
          if (b <= last) out.stop = b;
          return false;
        }
        if (b <= last) {
          ++out.blocks;
          out.bytes += length;
        }
        return true;
      },
      [&](const uint8_t* m) {
        take(m, block, -1);
        return true;
      },
      [&](int64_t b, const uint8_t* p, int n) {
        if (b > last) return false;
        // A piece ends with the message its last block carries over.
        if (byPieces && b > first && (b - first) % pieceBlocks == 0) orderPiece();
        const int64_t firstIndex = 36 * (b - tabStart);
        while (state.repair != state.repairsEnd && state.repair->index < firstIndex) ++state.repair;
        if (conflictsHere || (state.repair != state.repairsEnd && state.repair->index < firstIndex + n)) {
          for (int s = 0; s < n; ++s) take(p + 9 + 14 * s, b, s);
          return true;
        }
        // No repair and no conflict range in the block: the main messages
        // whose handles tell them go in as they stand, the walk's figures
        // kept in locals meanwhile; the others are taken one by one.
        const auto tag = static_cast<uint16_t>(uint16_t(TKind::main) | (b - first) << 3);
        for (int s = 0; s < n; ++s) {
          s = TakeMainSlots(p, s, n, state.kinds, kMainByHandle, kCheckConflicts, tag, records, kept, least, most,
                            inOrder);
          if (s < n) take(p + 9 + 14 * s, b, s);
        }
        return true;
      });
  out.records.resize(kept);
  out.allMain = allMain;
  out.least = std::min(least, leastBefore);
  out.most = most;
  out.inOrder = inOrder;
  if (order && out.allMain && !out.inOrder && !out.failed && orderRanges_.load(std::memory_order_relaxed)) {
    if (byPieces) orderPiece();
    out.ordered.resize(out.records.size());
    if (!byPieces || !MergePieces(out.ordered, pieceStarts, out.scratch))
      SortCloseTimes(out.records.data(), out.records.size(), out.ordered.data(), out.least, out.most, out.counts);
  } else if (byPieces) {
    out.ordered.clear();
  }
}

bool TIndexingPass::WalkData() {
  int tab = 0;
  UseTab(0);
  // A tab begins at `block`, whose bytes are `b`: the one before is closed.
  const auto beginTab = [&](int64_t block, const uint8_t* b, uint32_t length, bool first) {
    if (b[0] == 0xC0) {
      // Taken before closing the tab before.
      uint8_t header[8] = {};
      std::memcpy(header, b + 1, std::min<uint32_t>(8, length > 1 ? length - 1 : 0));
      if (!first) {
        ok_ = CloseTab() && ok_;
        ++tab;
        UseTab(tab);
      }
      std::memcpy(header_, header, 8);
    }
    // The pre-scan's view of the tab holds only when it began here too.
    if (size_t(tab) >= root_.tabs.size() || root_.tabs[tab].firstBlock != block) laterLeast_.clear();
  };
  // A team classifies the ranges of blocks of a round while this thread puts
  // the messages of the round before into the lists, in file order. Hosts
  // that watch dropped or moved messages are told in file order, by a walk
  // on this thread alone, message by message.
  const int members = std::max(1, TeamSize() - 1);
  const int64_t dataBytes = GetFileSize64(root_.Channel().FileName()) - int64_t(root_.GetDataOffset());
  if (!WalksByRanges() || dataBytes <= rangeBlocks_ * 512) {
    int64_t blockInTab = -1;
    bool first = true;
    return WalkBlocks(
        *feed_, 0, -1,
        [&](int64_t block, const uint8_t* b, uint32_t length) {
          if (events_.OnYvdIndexing) events_.OnYvdIndexing();
          if (first || b[0] == 0xC0) {
            beginTab(block, b, length, first);
            blockInTab = 0;
          } else {
            ++blockInTab;
          }
          first = false;
          return true;
        },
        [&](const uint8_t* m, int slot) {
          Classify(m, 36 * blockInTab + slot);
          return true;
        });
  }
  // Tab starts are read by this thread.
  TPiece headBuffer;
  TBlockWindow head(fd_, root_.GetDataOffset(), dataBytes_, 1, headBuffer);
  uint32_t length = 0;
  const uint8_t* p = head.Get(0, length);
  if (!p) return !head.Failed();
  beginTab(0, p, length, true);
  int64_t tabStart = 0;
  // Data too small for a team is classified a range at a time by this
  // thread, into one range's room: the ranges of main messages, each put
  // in time order, then make a list in time order as it stands, as the
  // team's do, and a list that needs no sort needs no second list either.
  if (!TeamWalks()) {
    TRangeResult range;
    range.buffer.swap(ownWindow_);
    const int64_t step = options_.IndexingRangeBlocks ? rangeBlocks_ : std::min(rangeBlocks_, kOwnRangeBlocks);
    // Several ranges are read at once: each read costs the system a fair
    // part of what it copies.
    TBlockWindow window(fd_, root_.GetDataOffset(), dataBytes_, size_t(std::max(kOwnReadBlocks, step + 1)),
                        range.buffer);
    for (int64_t b = 0;;) {
      ClassifyRange(tabStart, b, step, range, false, &window);
      if (range.failed) return false;
      if (events_.OnYvdIndexing)
        for (int64_t i = 0; i < range.blocks; ++i) events_.OnYvdIndexing();
      AppendRange(range, b - tabStart);
      FlushSettled();
      ownBytesRead_ += range.bytes;
      if (range.stop >= 0) {
        if (!(p = head.Get(range.stop, length))) return false;
        beginTab(range.stop, p, length, false);
        b = tabStart = range.stop;
      } else if (range.blocks < step) {
        return true;  // the end of the data
      } else {
        b += step;
      }
    }
  }
  std::vector<TRangeResult> rounds[2];
  rounds[0].resize(size_t(members));
  rounds[1].resize(size_t(members));
  // The read buffer and the room for ordering of each member, which only
  // its classifier uses: handed from round to round, so that their pages
  // are made once per member rather than once per range of a round. The
  // room is a huge page: a range's counts span a few hundred KiB.
  struct TMemberRoom {
    TPiece buffer;
    TWordList counts;
  };
  std::vector<TMemberRoom> rooms(static_cast<size_t>(members));
  for (auto& room : rooms) room.counts.reserve(kHugePagesFrom / sizeof(uint32_t));
  // The same for the ranges this thread orders as they go in.
  orderCounts_.reserve(kHugePagesFrom / sizeof(uint32_t));
  TRoundTeam team(members);
  const auto join = [&team] { team.Join(); };
  const auto launch = [&](int64_t from, int64_t startOfTab, std::vector<TRangeResult>& round) {
    team.Launch([this, &round, &rooms, from, startOfTab](int k) {
      if (options_.IndexingThreadProbe) options_.IndexingThreadProbe();
      TRangeResult& range = round[size_t(k)];
      TMemberRoom& room = rooms[size_t(k)];
      range.buffer.swap(room.buffer);
      range.counts.swap(room.counts);
      ClassifyRange(startOfTab, from + k * rangeBlocks_, rangeBlocks_, range);
      range.buffer.swap(room.buffer);
      range.counts.swap(room.counts);
    });
  };
  launch(0, tabStart, rounds[0]);
  for (int64_t b = 0, current = 0;; current ^= 1) {
    join();
    const std::vector<TRangeResult>& round = rounds[current];
    // How far the round reaches: to a tab start, the end of the data, or its
    // last range, after which the next round begins at once.
    int done = 0;
    int64_t next = -1;
    bool newTab = false;
    for (int k = 0; k < members; ++k) {
      const TRangeResult& range = round[size_t(k)];
      if (range.failed) return false;
      done = k + 1;
      if (range.stop >= 0) {
        next = range.stop;
        newTab = true;
        break;
      }
      if (range.blocks < rangeBlocks_) {
        next = -1;  // the end of the data
        break;
      }
      next = b + (k + 1) * rangeBlocks_;
    }
    if (next >= 0 && !newTab) launch(next, tabStart, rounds[current ^ 1]);
    for (int k = 0; k < done; ++k) {
      const TRangeResult& range = round[size_t(k)];
      const int64_t first = b + k * rangeBlocks_;
      if (events_.OnYvdIndexing)
        for (int64_t i = 0; i < range.blocks; ++i) events_.OnYvdIndexing();
      AppendRange(range, first - tabStart);
      FlushSettled();
      ownBytesRead_ += range.bytes;
    }
    if (next < 0) return true;
    if (newTab) {
      if (!(p = head.Get(next, length))) return false;
      beginTab(next, p, length, false);
      tabStart = next;
      launch(next, tabStart, rounds[current ^ 1]);
    }
    b = next;
  }
}

}  // namespace yvd::indexing
