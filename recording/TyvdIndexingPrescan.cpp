// The indexing pass's pre-scan: conflict ranges of items that go back in
// time, and the handles of multi-frame diagnostic answers, found tab by tab
// before the sorted copy's header is written.
#include "recording/TyvdIndexingPass.h"

namespace yvd::indexing {

void TIndexingPass::SetHandle(int64_t index, uint64_t position, uint16_t handle) {
  repairs_.push_back({index, handle});
  // The working copy is rewritten as well; the main loop takes the handles
  // from the repair list, since its read buffer may already hold the block.
  if (repairFd_ >= 0) {
    uint8_t bytes[2];
    yvd::PutLE16(bytes, handle);
    if (::pwrite(repairFd_, bytes, 2, static_cast<off_t>(position)) != 2) {
      ::close(repairFd_);
      repairFd_ = -1;
    }
  }
}

void TIndexingPass::RepairFrame(const uint8_t* m, int64_t index, uint64_t position) {
  const uint16_t h = yvd::GetLE16(m);
  const unsigned kind = h >> 12, d = (h >> 8) & 0x0F;
  if (kind >= 8) return;
  if (d == 0) {
    // A first frame whose sequence never continued is emptied.
    if (frameState_ == TFrameState::firstPending) SetHandle(pendingIndex_, pendingPosition_, 0);
    frameState_ = TFrameState::firstPending;
    pendingIndex_ = index;
    pendingPosition_ = position;
    lastCounter_ = 0;
    return;
  }
  const unsigned expected = lastCounter_ == 15 ? 1 : lastCounter_ + 1;
  if (d == expected && frameState_ == TFrameState::firstPending && lastCounter_ == 0) {
    const uint8_t tag = static_cast<uint8_t>(kFrameKindTag[kind]);
    uint32_t identifier = yvd::GetLE32(m + 6);
    if (tag == 9) identifier = (identifier & 0xFFFFFF00u) | ((yvd::GetLE16(m + 10) >> 1) & 0xFFu);
    const TyvdBroadcastItem* item = root_.broadcasts->FindOrAddItem(identifier, tag);
    if (item) {
      sequenceHandle_ = static_cast<uint16_t>((*item)[4] << 8 | (*item)[5]);
      SetHandle(pendingIndex_, pendingPosition_, sequenceHandle_);
      SetHandle(index, position, 0);
      frameState_ = TFrameState::inSequence;
    } else {
      // No handle left for the answer's identifier: its frames are emptied,
      // as those of an answer that breaks off.
      SetHandle(pendingIndex_, pendingPosition_, 0);
      SetHandle(index, position, 0);
      frameState_ = TFrameState::none;
    }
  } else if (d == expected && frameState_ == TFrameState::inSequence) {
    SetHandle(index, position, sequenceHandle_);
  } else {
    // Out of sequence: the answer is incomplete.
    SetHandle(frameState_ == TFrameState::firstPending ? pendingIndex_ : index,
              frameState_ == TFrameState::firstPending ? pendingPosition_ : position, 0);
    frameState_ = TFrameState::none;
  }
  lastCounter_ = expected;
}

void TIndexingPass::UseTab(int tab) {
  orderRanges_.store(true, std::memory_order_relaxed);
  for (size_t h = 0; h < 65536; ++h) kindOfHandle_[h].store(kUnknownHandle, std::memory_order_relaxed);
  if (tab >= 0 && size_t(tab) < scans_.size() && scans_[tab].items.size() == root_.signals.size()) {
    items_ = std::move(scans_[tab].items);
    repairs_ = std::move(scans_[tab].repairs);
    laterLeast_ = std::move(scans_[tab].laterLeast);
    repairAt_ = 0;
  } else {
    ResetTab();
  }
}

void TIndexingPass::ResetTab() {
  for (const auto& s : root_.signals) itemOfHandle_.Set(s->messageHandle, -1);
  items_.clear();
  for (auto& s : root_.signals) {
    TYvdMessageConflictItem item;
    item.handle = s->messageHandle;
    item.signal = s.get();
    item.mayRefuse = MayRefuseValues(s.get());
    if (itemOfHandle_.Find(item.handle) < 0) itemOfHandle_.Set(item.handle, static_cast<int>(items_.size()));
    items_.push_back(item);
  }
  repairs_.clear();
  laterLeast_.clear();
  repairAt_ = 0;
  frameState_ = TFrameState::none;
  lastCounter_ = 255;
}

namespace {

// The least of `least` and the times of the messages in slots 0 to `n` - 1
// of block `p`; each message goes to `on(m, slot, handle, time)`, empty
// slots excepted.
template <class OnMessage>
inline uint32_t WalkStampedSlots(const uint8_t* p, int n, uint32_t least, OnMessage&& on) {
  for (int s = 0; s < n; ++s) {
    const uint8_t* m = p + 9 + 14 * s;
    const uint16_t h = yvd::GetLE16(m);
    if (h == 0) continue;
    const uint32_t stamp = yvd::GetBE32(m + 2);
    least = std::min(least, stamp);
    on(m, s, h, stamp);
  }
  return least;
}

// The pre-scan's walk of one thread over the whole slots of block `p` (`n`
// of them): the least time of the block's messages goes into `least`, and
// `held` is set when it holds any. The messages whose handle `onlyTimes`
// (null: none) does not mark as telling no more than their times go to
// `note(m, slot, handle, time)`. A function of its own, so that the walk
// keeps all it needs in registers.
template <class Note>
[[gnu::noinline]] void WalkSlotTimes(const uint8_t* p, int n, const uint8_t* onlyTimes, uint32_t& least, bool& held,
                                     const Note& note) {
  uint32_t blockLeast = least;
  if (!onlyTimes) {
    bool any = held;
    least = WalkStampedSlots(p, n, blockLeast, [&](const uint8_t* m, int s, uint16_t h, uint32_t stamp) {
      any = true;
      note(m, s, h, stamp);
    });
    held = any;
    return;
  }
  // Most messages tell only their times: five slots a round, with no
  // check for a table and two least times taken in turn (each message then
  // waits less for the one before), cost a handful of instructions each.
  uint32_t handles = 0, otherLeast = 0xFFFFFFFFu;
  const auto slot = [&](int s, uint32_t& slotLeast) {
    const uint8_t* m = p + 9 + 14 * s;
    const uint16_t h = yvd::GetLE16(m);
    if (h == 0) return;
    const uint32_t stamp = yvd::GetBE32(m + 2);
    handles |= h;
    slotLeast = std::min(slotLeast, stamp);
    if (!onlyTimes[h]) note(m, s, h, stamp);
  };
  int s = 0;
  for (; s + 5 <= n; s += 5) {
    slot(s, blockLeast);
    slot(s + 1, otherLeast);
    slot(s + 2, blockLeast);
    slot(s + 3, otherLeast);
    slot(s + 4, blockLeast);
  }
  for (; s < n; ++s) slot(s, blockLeast);
  blockLeast = std::min(blockLeast, otherLeast);
  least = blockLeast;
  held = held || handles != 0;
}

}  // namespace

void TIndexingPass::PreScan(int tab, std::vector<int64_t>* tabStarts) {
  ResetTab();
  nextTab_ = -1;
  if (tab < 0 || size_t(tab) >= root_.tabs.size() || fd_ < 0) return;
  const TyvdTab& t = root_.tabs[tab];
  std::vector<TyvdSignalCanMonitor*> sourceAddressItems;
  for (auto& s : root_.signals)
    if (auto* can = dynamic_cast<TyvdSignalCanMonitor*>(s.get()); can && can->sourceAddress)
      sourceAddressItems.push_back(can);
  // A team scans large tabs, unless source addresses assign multiplex tags
  // (which later matches depend on) or an item's messages are multi-frame
  // ones (whose repair then depends on the item's conflicts so far).
  bool team = TeamWalks() && sourceAddressItems.empty() && t.lastBlock - t.firstBlock >= rangeBlocks_;
  for (const auto& item : items_) team = team && !IsMultiFrameHandle(item.handle);
  // A main loop that classifies by ranges reads the data itself: the tab is
  // read through a window of its own, used again for every piece. Otherwise
  // tabs that fit in the block buffer are read once, for the pre-scan and
  // the main loop (all tabs so far when they fit together, else this one),
  // and a larger tab is scanned through a reader of its own.
  const bool windowed = !team && WalksByRanges() && dataBytes_ > uint64_t(rangeBlocks_) * 512;
  // The walk over the ranges that follows reads through the same buffer.
  TPiece& windowBuffer = ownWindow_;
  if (windowed) windowBuffer.reserve(size_t(kOwnReadBlocks) * 512);
  std::unique_ptr<TBlockWindow> window;
  std::unique_ptr<TBlockReader> own;
  TBlockReader* source = feed_.get();
  const int64_t from = root_.tabs[0].firstBlock;
  if (windowed) {
    window =
        std::make_unique<TBlockWindow>(fd_, root_.GetDataOffset(), dataBytes_, size_t(kOwnReadBlocks), windowBuffer);
  } else if (!team && !feed_->Hold(from, t.lastBlock - from + 1) &&
             !feed_->Hold(t.firstBlock, t.lastBlock - t.firstBlock + 1)) {
    own = std::make_unique<TBlockReader>(fd_, root_.GetDataOffset(), 8 << 20, 8 << 20);
    source = own.get();
  }
  if (!root_.readsRecording) repairFd_ = ::open(root_.Channel().FileName().c_str(), O_WRONLY | O_CLOEXEC);
  const uint64_t dataOffset = root_.GetDataOffset();
  int64_t currentBlock = 0;
  int64_t blockInTab = -1;
  bool atNextTab = false;
  // A read error leaves the team scan short: nothing it found holds.
  // A team that walks a tab whose end is not known yet walks all the rest
  // of the data: it notes every tab start there.
  if (tabStarts) tabStarts->clear();
  const bool teamScanned = !team || ScanWithTeam(t, blockInTab, atNextTab, tabStarts);
  // The least time of the block walked (its messages and the one it
  // completes, none when all are empty) and of the whole walk are kept in
  // locals while it runs; the block's goes to its group when the walk
  // leaves it.
  uint32_t blockLeast = 0xFFFFFFFFu, smallest = smallestStamp_;
  bool blockHeld = false;
  const auto leaveBlock = [&] {
    if (!blockHeld) return;
    const size_t group = size_t(blockInTab / kLaterGroup);
    if (laterLeast_.size() <= group) laterLeast_.resize(group + 1, 0xFFFFFFFFu);
    laterLeast_[group] = std::min(laterLeast_[group], blockLeast);
    blockLeast = 0xFFFFFFFFu;
    blockHeld = false;
  };
  const auto onBlock = [&](int64_t block, const uint8_t* b, uint32_t) {
    leaveBlock();
    if (block > t.firstBlock && b[0] == 0xC0) return !(atNextTab = true);
    ++blockInTab;
    currentBlock = block;
    return true;
  };
  // Per handle, whether its messages tell the walk no more than their
  // times: those of no item that are no frames of multi-frame answers, and
  // those of an item that went back twice already (which the walk passes
  // over from then on). Not with source addresses, whose frames every
  // message is matched against.
  std::vector<uint8_t> timesOnly;
  if (sourceAddressItems.empty() && !team) {
    timesOnly.assign(65536, 1);
    for (uint32_t high = 0; high < 256; ++high)
      for (uint32_t low = 0x08; low <= 0x0F; ++low) timesOnly[high << 8 | low] = 0;
    for (const auto& item : items_) timesOnly[item.handle] = 0;
  }
  uint8_t* const onlyTimes = timesOnly.empty() ? nullptr : timesOnly.data();
  // What message `m` (handle `h`, time `stamp`) of `slot` tells beyond its
  // time: its item's steps back in time, its multiplex tag, its frame.
  const auto noteMessage = [&](const uint8_t* m, int slot, uint16_t h, uint32_t stamp) __attribute__((noinline)) {
    const int64_t index = 36 * blockInTab + slot;
    for (auto* can : sourceAddressItems)
      if (can->messageHandle == h && can->MatchesMessage(m)) root_.daq->AssignMultiplexTag(can->daqEntryIndex, m);
    const int i = itemOfHandle_.Find(h);
    if (i >= 0) {
      auto& item = items_[i];
      if ((item.mayRefuse && !TyvdChannel::IsValueResponse(m + 6)) || item.conflicts.size() >= 2) return;
      if (!item.seen) {
        item.seen = true;
        item.firstIndex = index;
        item.firstTime = stamp;
      } else if (stamp < item.lastTime) {
        item.conflicts.push_back({0, index, stamp, item.lastTime});
        if (onlyTimes && item.conflicts.size() >= 2) onlyTimes[h] = 1;
      }
      item.lastTime = stamp;
    }
    if (IsMultiFrameHandle(h)) {
      const uint64_t position = slot < 0 ? dataOffset + uint64_t(currentBlock - 1) * 512 + 9 + 14 * 35
                                         : dataOffset + uint64_t(currentBlock) * 512 + 9 + 14 * uint64_t(slot);
      RepairFrame(m, index, position);
    }
  };
  const auto onCarried = [&](const uint8_t* m) {
    const uint16_t h = yvd::GetLE16(m);
    if (h == 0) return true;
    const uint32_t stamp = yvd::GetBE32(m + 2);
    blockLeast = std::min(blockLeast, stamp);
    blockHeld = true;
    smallest = std::min(smallest, stamp);
    if (!onlyTimes || !onlyTimes[h]) noteMessage(m, -1, h, stamp);
    return true;
  };
  // Most messages tell only their times, which a block's walk keeps in
  // registers until its end.
  const auto onSlots = [&](int64_t, const uint8_t* p, int n) {
    WalkSlotTimes(p, n, onlyTimes, blockLeast, blockHeld, noteMessage);
    smallest = std::min(smallest, blockLeast);
    return true;
  };
  const bool scanned =
      team || (window ? WalkBlockSlots(*window, t.firstBlock, t.lastBlock, onBlock, onCarried, onSlots)
                      : WalkBlockSlots(*source, t.firstBlock, t.lastBlock, onBlock, onCarried, onSlots));
  if (!team) {
    leaveBlock();
    smallestStamp_ = smallest;
  }
  if (atNextTab) nextTab_ = t.firstBlock + blockInTab + 1;
  if (repairFd_ >= 0) ::close(repairFd_);
  repairFd_ = -1;
  // A pending first frame stays as it is at the end of the tab. The main
  // loop meets the repairs in index order; the last write of an index wins.
  std::stable_sort(repairs_.begin(), repairs_.end(),
                   [](const THandleRepair& a, const THandleRepair& b) { return a.index < b.index; });
  size_t kept = 0;
  for (size_t k = 0; k < repairs_.size(); ++k) {
    if (kept > 0 && repairs_[kept - 1].index == repairs_[k].index)
      repairs_[kept - 1] = repairs_[k];
    else
      repairs_[kept++] = repairs_[k];
  }
  repairs_.resize(kept);
  // Resolve the ranges. The starts to search are collected first and found
  // in one walk over the tab, however many items went back in time.
  std::vector<TRangeSearch> searches;
  for (size_t k = items_.size(); k-- > 0;) {
    auto& item = items_[k];
    if (!item.seen || item.conflicts.empty()) {
      item.conflicts.clear();
      continue;
    }
    smallestStamp_ = std::min({smallestStamp_, item.firstTime, item.conflicts[0].newTime});
    if (item.firstTime < item.conflicts[0].newTime) {
      item.conflicts.resize(1);
      item.conflicts[0].start = item.conflicts[0].end;
      searches.push_back({&item, &item.conflicts[0], item.firstIndex});
    } else {
      item.conflicts[0].start = item.firstIndex;
      if (item.conflicts.size() > 1) {
        item.conflicts[1].start = item.conflicts[1].end;
        searches.push_back({&item, &item.conflicts[1], item.conflicts[0].end});
      }
    }
  }
  if (team || windowed) {
    // Read after the repairs were written; by one thread through the scan's
    // window.
    TPiece buffer;
    TBlockWindow fresh(fd_, dataOffset, dataBytes_, size_t(team ? kWindowBlocks : kOwnRangeBlocks),
                       team ? buffer : windowBuffer);
    SearchRangeStarts(t, fresh, searches);
  } else {
    SearchRangeStarts(t, *source, searches);
  }
  if (own) ownBytesRead_ += own->BytesRead();
  // The least later times hold only when the main loop will meet no message
  // of this tab that the scan did not: the scan must have ended where the
  // next tab or the file begins.
  if (!atNextTab) {
    uint8_t next = 0;
    const int64_t n =
        ReadDescriptor(fd_, &next, 1, int64_t(dataOffset + uint64_t(t.firstBlock + blockInTab + 1) * 512));
    if (!scanned || !teamScanned || n < 0 || (n == 1 && next != 0xC0)) laterLeast_.clear();
  }
  for (size_t g = laterLeast_.size(); g-- > 1;) laterLeast_[g - 1] = std::min(laterLeast_[g - 1], laterLeast_[g]);
  if (scans_.size() <= size_t(tab)) scans_.resize(size_t(tab) + 1);
  scans_[tab].items = std::move(items_);
  scans_[tab].repairs = std::move(repairs_);
  scans_[tab].laterLeast = std::move(laterLeast_);
  items_.clear();
  repairs_.clear();
  laterLeast_.clear();
}

bool TIndexingPass::WalksByRanges() const {
  return fd_ >= 0 && !events_.OnYvdInvalidMessage && !events_.OnYvdConflictMessage;
}

bool TIndexingPass::TeamWalks() const {
  return TeamSize() >= 2 && WalksByRanges() && dataBytes_ >= kTeamRanges * uint64_t(rangeBlocks_) * 512;
}

// What a member of the pre-scan's team found of one item in its span: the
// first message, the last time, and the first two times it went back.
struct TItemRun {
  bool seen = false;
  int64_t firstIndex = 0;
  uint32_t firstTime = 0, lastTime = 0;
  int backs = 0;
  TConflictRange back[2];
};

// A multi-frame message met in a span, repaired once the spans are taken up.
struct TFrameSeen {
  int64_t index;
  uint64_t position;
  uint8_t message[14];
};

struct TSpanScan {
  std::vector<TItemRun> items;
  std::vector<TFrameSeen> frames;
  uint32_t smallest = 0xFFFFFFFFu;
  // The span's last slot, met at the next span's first block.
  uint32_t tailLeast = 0xFFFFFFFFu;
  int64_t tailGroup = -1;
  int64_t lastWalked = -1, stop = -1;
  // The span's tab starts, where they are looked for: the stop and any
  // after it.
  std::vector<int64_t> starts;
  bool failed = false;
};

namespace {

// What a team member's walk makes of the messages of a handle, where they
// are of no item run (whose index it is otherwise, when it fits).
constexpr int16_t kLookedAt = -1, kTimesOnly = -2;

// A member's walk over the whole slots of block `p` (`n` of them): the least
// time of the block's messages goes into `least`; the messages of an item
// that go on in time move its run's last time on. The others go to
// `note(m, slot, handle, time)`. `kindOf` holds the kind of each handle. A
// function of its own, so that the walk keeps all it needs in registers.
template <class Note>
[[gnu::noinline]] void ScanSlots(const uint8_t* p, int n, const int16_t* kindOf, TItemRun* runs, uint32_t& least,
                                 const Note& note) {
  least = WalkStampedSlots(p, n, least, [&](const uint8_t* m, int s, uint16_t h, uint32_t stamp) {
    const int16_t kind = kindOf[h];
    if (kind == kTimesOnly) return;
    if (kind >= 0) {
      TItemRun& run = runs[size_t(kind)];
      if (run.seen && (stamp >= run.lastTime || run.backs >= 2)) {
        run.lastTime = stamp;
        return;
      }
    }
    note(m, s, h, stamp);
  });
}

}  // namespace

bool TIndexingPass::ScanWithTeam(const TyvdTab& t, int64_t& blockInTab, bool& atNextTab,
                                 std::vector<int64_t>* tabStarts) {
  const int64_t blocks = t.lastBlock - t.firstBlock + 1;
  const int members = TeamSize();
  // Spans hold whole groups of blocks, so each group is one member's.
  const int64_t perMember = (blocks + members - 1) / members;
  const int64_t spanBlocks = (perMember + kLaterGroup - 1) / kLaterGroup * kLaterGroup;
  const int spans = int((blocks + spanBlocks - 1) / spanBlocks);
  const uint64_t dataOffset = root_.GetDataOffset();
  std::vector<TSpanScan> scans(static_cast<size_t>(spans));
  // Whether each item's messages may refuse a value, taken from its signal
  // once rather than per message.
  std::vector<uint8_t> refusable(items_.size());
  for (size_t i = 0; i < items_.size(); ++i) refusable[i] = MayRefuseValues(items_[i].signal);
  // Per handle, what its messages tell beyond their times: nothing
  // (kTimesOnly) for those of no item that are no frames of multi-frame
  // answers; for those of an item whose values are never refused, their
  // item's run alone, whose index the entry is (16 bits: a table of 128 KiB
  // whose pages are soon made); the rest is looked at in full (kLookedAt).
  std::vector<int16_t> handleKind(65536, kTimesOnly);
  for (uint32_t high = 0; high < 256; ++high)
    for (uint32_t low = 0x08; low <= 0x0F; ++low) handleKind[high << 8 | low] = kLookedAt;
  for (const auto& item : items_) {
    const int i = itemOfHandle_.Find(item.handle);
    handleKind[item.handle] =
        refusable[size_t(i)] || IsMultiFrameHandle(item.handle) || i > INT16_MAX ? kLookedAt : static_cast<int16_t>(i);
  }
  // Each member notes the least time of its own groups in place.
  laterLeast_.assign(size_t((blocks + kLaterGroup - 1) / kLaterGroup), 0xFFFFFFFFu);
  RunTeam(spans, [&](int k) {
    TSpanScan& out = scans[size_t(k)];
    const int64_t first = t.firstBlock + k * spanBlocks, last = std::min(first + spanBlocks - 1, t.lastBlock);
    out.items.assign(items_.size(), TItemRun{});
    int64_t block = first;
    TPiece buffer;
    TBlockWindow window(fd_, dataOffset, dataBytes_, size_t(kWindowBlocks), buffer);
    // Kept in locals while the walk runs, and put into `out` at its end: a
    // frame's bytes could be anything reached through `out`.
    TItemRun* const runs = out.items.data();
    uint32_t* const leastOfGroup = laterLeast_.data() + size_t(k * spanBlocks / kLaterGroup);
    // An item whose run went back twice tells the span no more than its
    // times from then on: the member's own copy of the kinds says so.
    std::vector<int16_t> ownKinds;
    const int16_t* kinds = handleKind.data();
    uint32_t smallest = 0xFFFFFFFFu, tailLeast = 0xFFFFFFFFu;
    int64_t tailGroup = -1;
    // What message `m` (handle `h`, time `stamp`) of `slot` of the block
    // walked tells beyond its time: its item's run, its frame.
    const auto note = [&](const uint8_t* m, int slot, uint16_t h, uint32_t stamp) __attribute__((noinline)) {
      const int64_t index = 36 * (block - t.firstBlock) + slot;
      const int i = itemOfHandle_.Find(h);
      if (i >= 0 && !(refusable[size_t(i)] && !TyvdChannel::IsValueResponse(m + 6))) {
        TItemRun& run = runs[size_t(i)];
        if (!run.seen) {
          run.seen = true;
          run.firstIndex = index;
          run.firstTime = stamp;
        } else if (run.backs < 2 && stamp < run.lastTime) {
          run.back[run.backs++] = {0, index, stamp, run.lastTime};
          // Its last time is of no use once it went back twice.
          if (run.backs == 2 && kinds[h] >= 0) {
            if (ownKinds.empty()) ownKinds = handleKind;
            ownKinds[h] = kTimesOnly;
            kinds = ownKinds.data();
          }
        }
        run.lastTime = stamp;
      }
      if (IsMultiFrameHandle(h)) {
        TFrameSeen& f = out.frames.emplace_back();
        f.index = index;
        f.position = slot < 0 ? dataOffset + uint64_t(block - 1) * 512 + 9 + 14 * 35
                              : dataOffset + uint64_t(block) * 512 + 9 + 14 * uint64_t(slot);
        std::memcpy(f.message, m, 14);
      }
    };
    out.failed = !WalkBlockSlots(
        window, first, last < t.lastBlock ? last + 1 : last,
        [&](int64_t b, const uint8_t* p, uint32_t) {
          block = b;
          if (b > t.firstBlock && p[0] == 0xC0) {
            if (b <= last) out.stop = b;
            return false;
          }
          if (b <= last) out.lastWalked = b;
          return true;
        },
        [&](const uint8_t* m) {
          const uint16_t h = yvd::GetLE16(m);
          if (h == 0) return true;
          const uint32_t stamp = yvd::GetBE32(m + 2);
          if (block > last) {
            tailLeast = std::min(tailLeast, stamp);
            tailGroup = (block - t.firstBlock) / kLaterGroup;
          } else {
            uint32_t& least = leastOfGroup[size_t((block - first) / kLaterGroup)];
            least = std::min(least, stamp);
          }
          smallest = std::min(smallest, stamp);
          if (kinds[h] != kTimesOnly) note(m, -1, h, stamp);
          return true;
        },
        // The block's whole slots: most messages tell only their times, or
        // move their item's last time on, which is done here.
        [&](int64_t b, const uint8_t* p, int n) {
          if (b > last) return false;
          uint32_t& groupLeast = leastOfGroup[size_t((b - first) / kLaterGroup)];
          // The group's least time holds only the span's own messages.
          uint32_t least = groupLeast;
          ScanSlots(p, n, kinds, runs, least, note);
          groupLeast = least;
          smallest = std::min(smallest, least);
          return true;
        });
    // The rest of a span a tab start stopped, for any other tab start.
    if (tabStarts && out.stop >= 0 && !out.failed) {
      out.starts.push_back(out.stop);
      for (int64_t b = out.stop + 1; b <= last; ++b) {
        uint32_t length = 0;
        const uint8_t* p = window.Get(b, length);
        if (!p) {
          out.failed = window.Failed();
          break;
        }
        if (p[0] == 0xC0) out.starts.push_back(b);
      }
    }
    out.smallest = smallest;
    out.tailLeast = tailLeast;
    out.tailGroup = tailGroup;
  });
  if (tabStarts)
    for (const auto& scan : scans) tabStarts->insert(tabStarts->end(), scan.starts.begin(), scan.starts.end());
  for (const auto& scan : scans)
    if (scan.failed) return false;
  // Taken up in file order, up to a tab start or the end of the file: the
  // groups of the spans past it are not the tab's.
  int taken = 0;
  for (int k = 0; k < spans; ++k) {
    const TSpanScan& scan = scans[size_t(k)];
    taken = k + 1;
    if (scan.tailGroup >= 0)
      laterLeast_[size_t(scan.tailGroup)] = std::min(laterLeast_[size_t(scan.tailGroup)], scan.tailLeast);
    smallestStamp_ = std::min(smallestStamp_, scan.smallest);
    for (size_t i = 0; i < items_.size(); ++i) {
      const TItemRun& run = scan.items[i];
      auto& item = items_[i];
      if (!run.seen || item.conflicts.size() >= 2) continue;
      if (!item.seen) {
        item.seen = true;
        item.firstIndex = run.firstIndex;
        item.firstTime = run.firstTime;
      } else if (run.firstTime < item.lastTime) {
        item.conflicts.push_back({0, run.firstIndex, run.firstTime, item.lastTime});
      }
      item.lastTime = run.firstTime;
      for (int b = 0; b < run.backs && item.conflicts.size() < 2; ++b) {
        item.conflicts.push_back(run.back[b]);
        item.lastTime = run.back[b].newTime;
      }
      if (item.conflicts.size() < 2) item.lastTime = run.lastTime;
    }
    for (const auto& f : scan.frames) RepairFrame(f.message, f.index, f.position);
    if (scan.lastWalked >= 0) blockInTab = scan.lastWalked - t.firstBlock;
    if (scan.stop >= 0) {
      atNextTab = true;
      break;
    }
    if (scan.lastWalked < std::min(t.firstBlock + (k + 1) * spanBlocks - 1, t.lastBlock)) break;  // end of file
  }
  const size_t takenGroups = std::min(laterLeast_.size(), size_t(taken * spanBlocks / kLaterGroup));
  std::fill(laterLeast_.begin() + std::ptrdiff_t(takenGroups), laterLeast_.end(), 0xFFFFFFFFu);
  // As the walk of one thread leaves them: no group past the last message.
  while (!laterLeast_.empty() && laterLeast_.back() == 0xFFFFFFFFu) laterLeast_.pop_back();
  return true;
}

template <class Source>
void TIndexingPass::SearchRangeStarts(const TyvdTab& t, Source& source, std::vector<TRangeSearch>& searches) {
  if (searches.empty()) return;
  int64_t from = searches[0].from, end = 0;
  for (const auto& s : searches) {
    from = std::min(from, s.from);
    end = std::max(end, s.range->end);
  }
  const int64_t firstBlock = t.firstBlock + std::max<int64_t>(0, (from + 1) / 36 - 1);
  int64_t blockInTab = firstBlock - t.firstBlock - 1;
  size_t open = searches.size();
  WalkBlocks(
      source, firstBlock, t.lastBlock,
      [&](int64_t block, const uint8_t* b, uint32_t) {
        if (block > t.firstBlock && b[0] == 0xC0) return false;
        ++blockInTab;
        return 36 * blockInTab - 1 < end;
      },
      [&](const uint8_t* m, int slot) {
        const int64_t index = 36 * blockInTab + slot;
        if (index >= end) return false;
        const uint16_t h = yvd::GetLE16(m);
        const uint32_t stamp = yvd::GetBE32(m + 2);
        for (auto& s : searches) {
          if (s.done || index <= s.from || index >= s.range->end || h != s.item->handle) continue;
          if (ValueRefused(s.item->signal, m) || stamp < s.range->newTime) continue;
          s.range->start = index;
          s.done = true;
          --open;
        }
        return open > 0;
      });
}

}  // namespace yvd::indexing
