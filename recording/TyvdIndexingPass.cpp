// The indexing pass: turns an unsorted recording's working copy into a sorted
// one. Messages are classified, sorted in bounded lists, flushed to ".chunk"
// files and merged per tab; conflicts (a signal going back in time) land in a
// conflict tab written right after their tab.
#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <queue>

#include "CUnitNXFileManipulator.h"
#include "Files.h"
#include "FixedFormats.h"
#include "TYVDReader.h"
#include "TyvdBlockWalker.h"
#include "YvdHelpers.h"
#include "YvdReport.h"

namespace {

constexpr uint32_t kMaxRecords = 7372800;
constexpr size_t kDiagnosticCapacity = 0x5E8000;
constexpr size_t kConflictCapacity = 8192;

// A kept message with its time in machine order and its place in the file,
// which decides between equal time stamps.
struct TPassRecord {
  uint32_t time;
  uint64_t order;
  uint8_t message[14];
};

bool IsDiagnosticHandle(uint16_t h) { return h != 0 && (h & 0xFF) >= 0x01 && (h & 0xFF) <= 0x0F; }

bool IsLoggerInternal(uint16_t h) {
  const uint8_t low = h & 0xFF, high = h >> 8;
  if (IsDiagnosticHandle(h) || low >= 0xE0) return true;
  if (low == 0xFA) {
    switch (high >> 4) {
      case 0x0:
      case 0x1:
      case 0x2:
      case 0x6:
      case 0x7:
      case 0x8:
      case 0xA:
      case 0xB:
      case 0xC:
        return true;
      default:
        return false;
    }
  }
  return false;
}

bool IsMultiFrameHandle(uint16_t h) { return (h & 0xFF) >= 0x08 && (h & 0xFF) <= 0x0F; }

// Broadcast tag of each multi-frame kind (bits 12-15 of the handle); kinds
// 8 to 15 have none and are left as they are.
constexpr int kFrameKindTag[8] = {0, 2, 1, 11, 12, 9, 13, 4};

// A handle rewritten by the pre-scan, by message index within the tab.
struct THandleRepair {
  int64_t index;
  uint16_t handle;
};

struct TConflictRange {
  int64_t start = 0, end = 0;
  uint32_t newTime = 0, previousTime = 0;
};

struct TYvdMessageConflictItem {
  uint16_t handle = 0;
  uint32_t lastTime = 0;
  bool seen = false;
  int64_t firstIndex = 0;
  uint32_t firstTime = 0;
  std::vector<TConflictRange> conflicts;
  TyvdSignal* signal = nullptr;
};

int64_t AvailableMemory() {
  const long pages = ::sysconf(_SC_AVPHYS_PAGES), size = ::sysconf(_SC_PAGESIZE);
  return pages > 0 && size > 0 ? int64_t(pages) * size : int64_t(1) << 30;
}

int64_t FreeBytes(const std::string& fileName) {
  struct statvfs st {};
  std::string folder = ExtractFileDir(fileName);
  if (folder.empty()) folder = ".";
  if (::statvfs(folder.c_str(), &st) != 0) return -1;
  return int64_t(st.f_bavail) * int64_t(st.f_frsize);
}

class TIndexingPass {
 public:
  TIndexingPass(TYVDReader& reader, TyvdRoot& root) : reader_(reader), root_(root) {}
  bool Run(std::string& output);

 private:
  bool ValueRefused(const TyvdSignal* s, const uint8_t* m) const {
    return (s->sourceKind == 2 || s->sourceKind == 3) && !TyvdChannel::IsValueResponse(m + 6);
  }
  struct TRangeSearch {
    TYvdMessageConflictItem* item;
    TConflictRange* range;
    int64_t from;
    bool done = false;
  };
  void PreScan(int tab);
  // Gives the frames of multi-frame diagnostic answers the handle of their
  // broadcast item: the first frame carries it, the first continuation is
  // emptied, later continuations carry it too; broken sequences are emptied.
  void RepairFrame(const uint8_t* m, int64_t index, uint64_t position);
  void SetHandle(int64_t index, uint64_t position, uint16_t handle);
  // Finds each range's start: the first message after `from` and before the
  // range's end with the item's handle, a value, and a time of at least the
  // range's new time; without one the range is empty.
  void SearchRangeStarts(int tab, std::vector<TRangeSearch>& searches);
  void Classify(const uint8_t* message, int64_t index);
  bool Flush(std::vector<TPassRecord>& list, std::vector<std::string>& group, int32_t buffer);
  bool FlushAll();
  bool CloseTab();
  bool Merge(std::vector<std::string>& group, int32_t readBuffer);

  TYVDReader& reader_;
  TyvdRoot& root_;
  TnxCacheFileProcessor out_;
  size_t budget_ = 0;
  std::vector<TPassRecord> main_, diagnostic_, conflict_;
  std::vector<std::string> group1_, group2_;
  std::vector<TYvdMessageConflictItem> items_;
  std::vector<int> itemOfHandle_ = std::vector<int>(65536, -1);
  uint32_t smallestStamp_ = 0xFFFFFFFFu;
  uint64_t order_ = 0;
  uint8_t header_[8] = {};
  std::vector<uint64_t> tabBlocks_;
  bool ok_ = true;
  // Multi-frame repair: the handles rewritten in the current tab (sorted by
  // index once the pre-scan is done) and the main loop's place in them.
  std::vector<THandleRepair> repairs_;
  size_t repairAt_ = 0;
  enum class TFrameState { none, firstPending, inSequence } frameState_ = TFrameState::none;
  unsigned lastCounter_ = 255;
  int64_t pendingIndex_ = -1;
  uint64_t pendingPosition_ = 0;
  uint16_t sequenceHandle_ = 0;
  int repairFd_ = -1;
};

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
    const TyvdBroadcastItem& item = root_.broadcasts->FindOrAddItem(identifier, tag);
    sequenceHandle_ = static_cast<uint16_t>(item[4] << 8 | item[5]);
    SetHandle(pendingIndex_, pendingPosition_, sequenceHandle_);
    SetHandle(index, position, 0);
    frameState_ = TFrameState::inSequence;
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

void TIndexingPass::PreScan(int tab) {
  items_.clear();
  std::fill(itemOfHandle_.begin(), itemOfHandle_.end(), -1);
  for (auto& s : root_.signals) {
    TYvdMessageConflictItem item;
    item.handle = s->messageHandle;
    item.signal = s.get();
    if (itemOfHandle_[item.handle] < 0) itemOfHandle_[item.handle] = static_cast<int>(items_.size());
    items_.push_back(item);
  }
  repairs_.clear();
  repairAt_ = 0;
  frameState_ = TFrameState::none;
  lastCounter_ = 255;
  if (tab < 0 || size_t(tab) >= root_.tabs.size()) return;
  const TyvdTab& t = root_.tabs[tab];
  int fd = ::open(root_.Channel().FileName().c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  repairFd_ = ::open(root_.Channel().FileName().c_str(), O_WRONLY | O_CLOEXEC);
  const uint64_t dataOffset = root_.GetDataOffset();
  int64_t currentBlock = 0;
  std::vector<TyvdSignalCanMonitor*> sourceAddressItems;
  for (auto& s : root_.signals)
    if (auto* can = dynamic_cast<TyvdSignalCanMonitor*>(s.get()); can && can->sourceAddress)
      sourceAddressItems.push_back(can);
  TyvdBlockWalker walker(fd, root_.GetDataOffset(), 1 << 20);
  int64_t blockInTab = -1;
  walker.Walk(
      t.firstBlock, t.lastBlock,
      [&](int64_t block, const uint8_t* b, uint32_t) {
        if (block > t.firstBlock && b[0] == 0xC0) return false;
        ++blockInTab;
        currentBlock = block;
        return true;
      },
      [&](const uint8_t* m) {
        const uint16_t h = yvd::GetLE16(m);
        if (h == 0) return true;
        const int slot = walker.CurrentSlot();
        const int64_t index = 36 * blockInTab + slot;
        const uint32_t stamp = yvd::GetBE32(m + 2);
        for (auto* can : sourceAddressItems)
          if (can->messageHandle == h && can->MatchesMessage(m))
            root_.daq->AssignMultiplexTag(can->daqEntryIndex, can->itemHandle, m);
        smallestStamp_ = std::min(smallestStamp_, stamp);
        const int i = itemOfHandle_[h];
        if (i >= 0) {
          auto& item = items_[i];
          if (ValueRefused(item.signal, m) || item.conflicts.size() >= 2) return true;
          if (!item.seen) {
            item.seen = true;
            item.firstIndex = index;
            item.firstTime = stamp;
          } else if (stamp < item.lastTime) {
            item.conflicts.push_back({0, index, stamp, item.lastTime});
          }
          item.lastTime = stamp;
        }
        if (IsMultiFrameHandle(h)) {
          const uint64_t position = slot < 0 ? dataOffset + uint64_t(currentBlock - 1) * 512 + 9 + 14 * 35
                                             : dataOffset + uint64_t(currentBlock) * 512 + 9 + 14 * uint64_t(slot);
          RepairFrame(m, index, position);
        }
        return true;
      });
  reader_.AddBytesRead(walker.BytesRead());
  ::close(fd);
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
  SearchRangeStarts(tab, searches);
}

void TIndexingPass::SearchRangeStarts(int tab, std::vector<TRangeSearch>& searches) {
  if (searches.empty()) return;
  const TyvdTab& t = root_.tabs[tab];
  int64_t from = searches[0].from, end = 0;
  for (const auto& s : searches) {
    from = std::min(from, s.from);
    end = std::max(end, s.range->end);
  }
  int fd = ::open(root_.Channel().FileName().c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  const int64_t firstBlock = t.firstBlock + std::max<int64_t>(0, (from + 1) / 36 - 1);
  int64_t blockInTab = firstBlock - t.firstBlock - 1;
  size_t open = searches.size();
  TyvdBlockWalker walker(fd, root_.GetDataOffset(), 1 << 20);
  walker.Walk(
      firstBlock, t.lastBlock,
      [&](int64_t block, const uint8_t* b, uint32_t) {
        if (block > t.firstBlock && b[0] == 0xC0) return false;
        ++blockInTab;
        return 36 * blockInTab - 1 < end;
      },
      [&](const uint8_t* m) {
        const int64_t index = 36 * blockInTab + walker.CurrentSlot();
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
  reader_.AddBytesRead(walker.BytesRead());
  ::close(fd);
}

void TIndexingPass::Classify(const uint8_t* message, int64_t index) {
  const uint8_t* m = message;
  uint8_t repaired[14];
  while (repairAt_ < repairs_.size() && repairs_[repairAt_].index < index) ++repairAt_;
  if (repairAt_ < repairs_.size() && repairs_[repairAt_].index == index) {
    std::memcpy(repaired, message, 14);
    yvd::PutLE16(repaired, repairs_[repairAt_].handle);
    m = repaired;
  }
  const uint16_t h = yvd::GetLE16(m);
  if (h == 0) return;
  const TyvdSignal* decider = nullptr;
  auto& byHandle = root_.daq->signalsByHandle[h];
  if (!byHandle.empty()) {
    decider = byHandle.front();
  } else {
    for (auto* s : root_.daq->wideSignals)
      if (s->MatchesMessage(m)) {
        decider = s;
        break;
      }
    if (!decider)
      for (auto& s : root_.signals)
        if (s->MatchesMessage(m)) {
          decider = s.get();
          break;
        }
  }
  bool keep;
  if (decider) {
    keep = !ValueRefused(decider, m);
  } else {
    keep = IsLoggerInternal(h) || (root_.gpsPositionHandle != 0 && (h & 0xFCFF) == root_.gpsPositionHandle);
  }
  if (!keep) {
    if (reader_.OnYvdInvalidMessage) reader_.OnYvdInvalidMessage(&root_, m);
    return;
  }
  if (main_.size() >= budget_) {
    FlushAll();
  } else {
    if (conflict_.size() >= kConflictCapacity) ok_ = Flush(conflict_, group2_, 10240) && ok_;
    if (diagnostic_.size() >= kDiagnosticCapacity) ok_ = Flush(diagnostic_, group1_, 0x2300000) && ok_;
  }
  TPassRecord r;
  r.time = yvd::GetBE32(m + 2);
  r.order = order_++;
  std::memcpy(r.message, m, 14);
  const int i = itemOfHandle_[h];
  if (i >= 0) {
    for (const auto& c : items_[i].conflicts)
      if (c.start <= index && index < c.end) {
        conflict_.push_back(r);
        if (reader_.OnYvdConflictMessage) reader_.OnYvdConflictMessage(&root_, m);
        return;
      }
  }
  (IsDiagnosticHandle(h) ? diagnostic_ : main_).push_back(r);
}

bool TIndexingPass::Flush(std::vector<TPassRecord>& list, std::vector<std::string>& group, int32_t buffer) {
  if (list.empty()) return true;
  // Sorting 8-byte keys (time, then place in the list, which is file order)
  // moves far less memory than sorting the records themselves.
  std::vector<uint64_t> keys(list.size());
  for (size_t i = 0; i < list.size(); ++i) keys[i] = uint64_t(list[i].time) << 32 | uint64_t(i);
  std::sort(keys.begin(), keys.end());
  const std::string name = nxUtils.GetTempFileName(".chunk");
  TnxCacheFileProcessor chunk;
  // A buffer larger than the list's bytes would only cost memory.
  chunk.SetCacheSize(static_cast<int32_t>(std::min<int64_t>(buffer, int64_t(list.size()) * 14 + 14)));
  if (name.empty() || !chunk.CreateFile(name)) return false;
  group.push_back(name);
  bool ok = true;
  for (uint64_t key : keys) {
    const TPassRecord& r = list[key & 0xFFFFFFFFu];
    uint8_t m[14];
    std::memcpy(m, r.message, 14);
    yvd::PutLE32(m + 2, r.time);  // machine order inside chunks
    ok = ok && chunk.Write(m, 14);
  }
  ok = chunk.Close() && ok;
  list.clear();
  return ok;
}

bool TIndexingPass::FlushAll() {
  bool ok = Flush(main_, group1_, 0x2300000);
  ok = Flush(diagnostic_, group1_, 0x2300000) && ok;
  ok = Flush(conflict_, group2_, 10240) && ok;
  ok_ = ok_ && ok;
  return ok;
}

bool TIndexingPass::Merge(std::vector<std::string>& group, int32_t readBuffer) {
  if (group.empty()) return true;
  const uint8_t start = 0xC0;
  bool ok = out_.Write(&start, 1) && out_.Write(header_, 8);
  // Read buffers shrink when a small budget made many chunks.
  const int32_t buffer = std::max<int32_t>(65536, std::min<int64_t>(readBuffer, (256 << 20) / int64_t(group.size())));
  std::vector<std::unique_ptr<TnxCacheFileProcessor>> chunks;
  std::vector<std::array<uint8_t, 14>> current(group.size());
  using Key = std::pair<uint32_t, size_t>;  // time, chunk index: equal times keep flush order
  std::priority_queue<Key, std::vector<Key>, std::greater<Key>> heap;
  for (size_t i = 0; i < group.size(); ++i) {
    auto c = std::make_unique<TnxCacheFileProcessor>();
    c->SetCacheSize(static_cast<int32_t>(std::min<int64_t>(buffer, GetFileSize64(group[i]) + 14)));
    if (!c->OpenForReading(group[i])) {
      yvd::ReportError("Failed on sorting cache file " + std::to_string(i));
      chunks.push_back(nullptr);
      continue;
    }
    if (c->Read(current[i].data(), 14) == 14) heap.push({yvd::GetLE32(current[i].data() + 2), i});
    chunks.push_back(std::move(c));
  }
  uint64_t k = 0;
  uint32_t base = heap.empty() ? 0 : heap.top().first;
  while (!heap.empty()) {
    const auto [time, i] = heap.top();
    heap.pop();
    uint8_t m[14];
    std::memcpy(m, current[i].data(), 14);
    yvd::PutBE32(m + 2, time - base);
    ++k;
    if (k % 36 != 0) {
      ok = out_.Write(m, 14) && ok;
    } else {
      ok = out_.Write(m, 13) && out_.Write(header_, 8) && out_.Write(m + 13, 1) && ok;
    }
    if (chunks[i]->Read(current[i].data(), 14) == 14) heap.push({yvd::GetLE32(current[i].data() + 2), i});
  }
  const uint64_t used = k % 36;
  static const uint8_t zeros[14] = {};
  for (uint64_t s = used; s < 35; ++s) ok = out_.Write(zeros, 14) && ok;
  ok = out_.Write(zeros, 13) && ok;
  tabBlocks_.push_back(k / 36);
  for (size_t i = 0; i < chunks.size(); ++i) {
    if (chunks[i]) chunks[i]->Close();
    DeleteFile(group[i]);
  }
  group.clear();
  return ok;
}

bool TIndexingPass::CloseTab() {
  bool ok = FlushAll();
  ok = Merge(group1_, 0x5E8000) && ok;
  ok = Merge(group2_, 0x48000) && ok;
  return ok;
}

bool TIndexingPass::Run(std::string& output) {
  budget_ = reader_.IndexingRecordBudget
                ? reader_.IndexingRecordBudget
                : size_t(std::min<int64_t>(AvailableMemory() * 6 / 10 / 40, kMaxRecords)) / 36 * 36;
  if (budget_ < 36) budget_ = 36;
  output = nxUtils.GetTempFileName(".chunk");
  out_.SetCacheSize(0x500000);
  if (output.empty() || !out_.CreateFile(output)) return false;
  const std::string& yvs = root_.yvs->Block();
  ok_ = out_.Write(yvs.data(), int32_t(yvs.size()));
  if (reader_.OnYvdIndexingStart) reader_.OnYvdIndexingStart(&root_, "Initializing " + root_.shortName + "...");

  PreScan(0);
  std::string head;
  root_.daq->BuildBlock();
  head += root_.daq->rebuiltBlock;
  root_.broadcasts->WriteTables(head);
  std::vector<uint32_t> firsts;
  for (const auto& t : root_.tabs) firsts.push_back(t.firstTimeStamp);
  root_.events->RebaseEventTimes(smallestStamp_, firsts);
  const uint64_t beforeEvents = yvs.size() + head.size();
  const size_t eventsAt = head.size();
  root_.events->WriteTables(head, beforeEvents);
  const uint64_t rebuiltFill = root_.events->tables.empty() ? 0 : (512 - beforeEvents % 512) % 512;
  root_.preTrigger->WriteBlock(head);
  root_.header->flags |= 0x81;
  root_.header->WriteHeader(head);
  ok_ = out_.Write(head.data(), int32_t(head.size())) && ok_;
  (void)eventsAt;

  int fd = ::open(root_.Channel().FileName().c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  TyvdBlockWalker walker(fd, root_.GetDataOffset(), 36700160);
  int tab = 0;
  int64_t blockInTab = -1;
  bool first = true;
  walker.Walk(
      0, -1,
      [&](int64_t, const uint8_t* b, uint32_t length) {
        if (reader_.OnYvdIndexing) reader_.OnYvdIndexing();
        if (b[0] == 0xC0) {
          if (!first) {
            ok_ = CloseTab() && ok_;
            ++tab;
            PreScan(tab);
          }
          blockInTab = 0;
          std::memset(header_, 0, 8);
          std::memcpy(header_, b + 1, std::min<uint32_t>(8, length > 1 ? length - 1 : 0));
        } else {
          ++blockInTab;
        }
        first = false;
        return true;
      },
      [&](const uint8_t* m) {
        Classify(m, 36 * blockInTab + walker.CurrentSlot());
        return true;
      });
  reader_.AddBytesRead(walker.BytesRead());
  ::close(fd);
  ok_ = CloseTab() && ok_;
  ok_ = out_.Close() && ok_;
  if (!ok_) return false;

  // The tab with the most blocks is noted in the first event table's id, at
  // its place in the rebuilt layout.
  if (!tabBlocks_.empty() && !root_.events->tables.empty()) {
    uint16_t best = 0;
    for (size_t i = 1; i < tabBlocks_.size(); ++i)
      if (tabBlocks_[i] > tabBlocks_[best]) best = static_cast<uint16_t>(i);
    uint8_t id[2];
    yvd::PutLE16(id, best);
    TPosixFile f;
    if (!f.Open(output, TPosixFile::fmOpenReadWrite) ||
        f.WriteAt(id, 2, int64_t(beforeEvents + rebuiltFill + 4)) != 2 || !f.Close())
      return false;
  }
  return true;
}

// One line per message: its 14 bytes in file order as hex digits (handle,
// time stamp, data), the way the logger's own tools print them.
void WriteMessageLine(TnxCacheFileProcessor& log, const uint8_t* m) {
  static const char digits[] = "0123456789ABCDEF";
  char line[34];
  size_t n = 0;
  for (int k = 0; k < 14; ++k) {
    if (k == 2 || k == 6) line[n++] = ' ';
    line[n++] = digits[m[k] >> 4];
    line[n++] = digits[m[k] & 0x0F];
  }
  line[n++] = '\r';
  line[n++] = '\n';
  log.Write(line, static_cast<int32_t>(n));
}

// With the debug flag, the dropped and the moved messages of a pass go to two
// text files beside the working copy; the host's handlers are still called
// first and are given back when the pass ends.
class TPassDebugWriters {
 public:
  TPassDebugWriters(TYVDReader& reader, TyvdRoot& root)
      : reader_(reader), hostInvalid_(reader.OnYvdInvalidMessage), hostConflict_(reader.OnYvdConflictMessage) {
    if (!yvd::DebugFlag()) return;
    invalid_.SetCacheSize(1 << 20);
    conflict_.SetCacheSize(1 << 20);
    if (invalid_.CreateFile(root.SideName(" debug[invalid msg].txt")))
      reader.OnYvdInvalidMessage = [this](TyvdRoot* r, const uint8_t* m) {
        if (hostInvalid_) hostInvalid_(r, m);
        WriteMessageLine(invalid_, m);
      };
    if (conflict_.CreateFile(root.SideName(" debug[conflict msg].txt")))
      reader.OnYvdConflictMessage = [this](TyvdRoot* r, const uint8_t* m) {
        if (hostConflict_) hostConflict_(r, m);
        WriteMessageLine(conflict_, m);
      };
  }
  ~TPassDebugWriters() { Release(); }
  void Release() {
    if (released_) return;
    released_ = true;
    reader_.OnYvdInvalidMessage = hostInvalid_;
    reader_.OnYvdConflictMessage = hostConflict_;
    invalid_.Close();
    conflict_.Close();
  }

 private:
  TYVDReader& reader_;
  std::function<void(TyvdRoot*, const uint8_t*)> hostInvalid_, hostConflict_;
  TnxCacheFileProcessor invalid_, conflict_;
  bool released_ = false;
};

}  // namespace

bool TYVDReader::IndexFile(TyvdRoot* root) {
  const std::string working = root->workingFileName;
  const int64_t size = GetFileSize64(working);
  const int64_t free = FreeSpace ? FreeSpace(working) : FreeBytes(working);
  if (free < 2 * size) {
    yvd::ReportError("There is not enough space on drive " + ExtractFileDir(working) + " to initialize YVD file.");
    return false;
  }
  std::string output;
  bool ok;
  TPassDebugWriters debug(*this, *root);
  {
    TIndexingPass pass(*this, *root);
    ok = pass.Run(output);
  }
  if (!ok) {
    if (!output.empty()) DeleteFile(output);
    return false;
  }
  const std::string loaded = root->fileName;
  const int64_t age = root->fileAge;
  const bool kept = root->keptBeside;
  auto saved = OnBeforeRemoveYVD;
  OnBeforeRemoveYVD = nullptr;
  CloseFile(root);
  OnBeforeRemoveYVD = saved;
  DeleteFile(working);
  if (!RenameFile(output, working)) {
    // The temporary folder may lie on another file system.
    TPosixFile in, outFile;
    bool copied = in.Open(output, TPosixFile::fmOpenRead) && outFile.Open(working, TPosixFile::fmCreate);
    std::vector<uint8_t> buffer(1 << 22);
    for (int64_t n; copied && (n = in.Read(buffer.data(), buffer.size())) > 0;)
      copied = outFile.Write(buffer.data(), size_t(n)) == n;
    copied = outFile.Close() && copied;
    DeleteFile(output);
    if (!copied) {
      DeleteFile(working);
      return false;
    }
  }
  if (OnYvdIndexingEnd) OnYvdIndexingEnd();
  debug.Release();
  if (!OpenFile(working)) return false;
  if (TyvdRoot* fresh = FindFile(working)) {
    fresh->keptBeside = kept;
    fresh->fileName = loaded;
    fresh->fileAge = age;
    fresh->shortName = ExtractFileName(loaded);
  }
  return true;
}
