#include "recording/TyvdSignalSet.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <thread>
#include <utility>

#include "platform/FixedFormats.h"
#include "platform/NumberCasts.h"
#include "recording/TyvdBlockWalker.h"
#include "recording/TyvdHandleTable.h"
#include "recording/TyvdReaderLinks.h"
#include "recording/TyvdRoot.h"
#include "recording/TyvdTabSummary.h"
#include "recording/YvdHelpers.h"

TyvdSignalSet::TyvdSignalSet(TyvdBlockSource* blocks, const TyvdReaderEvents* events) : blocks_(blocks) {
  if (events) OnYvdReadData = events->OnYvdReadData;
}

TyvdSignalSet::~TyvdSignalSet() { Clear(); }

void TyvdSignalSet::Release(void* data) {
  if (OnDataRelease) OnDataRelease(data);
}

int TyvdSignalSet::IndexOf(const TyvdSignal* signal) const {
  auto it = std::find(signals_.begin(), signals_.end(), signal);
  return it == signals_.end() ? -1 : static_cast<int>(it - signals_.begin());
}

int TyvdSignalSet::Add(TyvdSignal* signal) {
  if (!signal || IndexOf(signal) >= 0) return -1;
  if (signal->valueType == 0 && signal->sourceKind != 4 && signal->sourceKind != 6) return -1;
  signals_.push_back(signal);
  data_.push_back(nullptr);
  ranges_.push_back({signal->recordingIndex, -1, -1});
  if (std::find(files_.begin(), files_.end(), signal->root) == files_.end()) files_.push_back(signal->root);
  return static_cast<int>(signals_.size()) - 1;
}

bool TyvdSignalSet::Delete(int index) {
  if (index < 0 || index >= GetCount()) return false;
  void* data = data_[index];
  TyvdRoot* root = signals_[index]->root;
  signals_.erase(signals_.begin() + index);
  data_.erase(data_.begin() + index);
  ranges_.erase(ranges_.begin() + index);
  // The file list holds only recordings with a signal in the set: a
  // recording whose last signal left may be closed while the set lives on.
  if (std::none_of(signals_.begin(), signals_.end(), [root](const TyvdSignal* s) { return s->root == root; }))
    files_.erase(std::remove(files_.begin(), files_.end(), root), files_.end());
  Release(data);
  return true;
}

bool TyvdSignalSet::Remove(TyvdSignal* signal) { return Delete(IndexOf(signal)); }

void TyvdSignalSet::Clear() {
  std::vector<void*> data;
  data.swap(data_);
  signals_.clear();
  ranges_.clear();
  files_.clear();
  for (void* d : data) Release(d);
}

void* TyvdSignalSet::FindData(const TyvdSignal* signal) const {
  int i = IndexOf(signal);
  return i < 0 ? nullptr : data_[i];
}

TyvdReadRange* TyvdSignalSet::FindTabRange(const TyvdSignal* signal) {
  int i = IndexOf(signal);
  return i < 0 ? nullptr : &ranges_[i];
}

bool TyvdSignalSet::SetData(int index, void* data) {
  if (index < 0 || index >= GetCount()) return false;
  data_[index] = data;
  return true;
}

void TyvdSignalSet::SetTabForAll(int tab) {
  for (auto& r : ranges_) r.tab = tab;
}

void TyvdSignalSet::SortByName() {
  std::vector<size_t> order(signals_.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return LowerCase(signals_[a]->Name) < LowerCase(signals_[b]->Name); });
  std::vector<TyvdSignal*> s;
  std::vector<void*> d;
  std::vector<TyvdReadRange> r;
  for (size_t i : order) {
    s.push_back(signals_[i]);
    d.push_back(data_[i]);
    r.push_back(ranges_[i]);
  }
  signals_.swap(s);
  data_.swap(d);
  ranges_.swap(r);
}

std::vector<uint16_t> TyvdSignalSet::GetHandles() const {
  std::vector<uint16_t> h;
  for (auto* s : signals_) h.push_back(s->itemHandle);
  return h;
}

double TyvdSignalSet::GetMaxDuration() const {
  double best = 0;
  for (size_t i = 0; i < signals_.size(); ++i) {
    const TyvdRoot* root = signals_[i]->root;
    const size_t tab = ranges_[i].tab < 0 ? 0 : size_t(ranges_[i].tab);
    if (tab < root->tabs.size()) best = std::max(best, root->tabs[tab].duration / 1000.0);
  }
  return best;
}

namespace {

// The thinning grid's point of a time in the tab (ms): rounded, halves to
// even, and held within the index's range, however small the interval (no
// number is above no point).
int32_t PointIndex(uint32_t inTab, double interval) {
  return ClampedCast<int32_t>(std::nearbyint(inTab / interval), INT32_MIN);
}

}  // namespace

void TyvdSignalSet::SetReadRanges(double startTime, double endTime) {
  for (auto* f : files_)
    for (auto& t : f->tabs) t.readFirstBlock = t.readLastBlock = -1;
  // Each signal widens its tab's read range by its window plus ten blocks.
  for (size_t i = 0; i < signals_.size(); ++i) {
    TyvdSignal* s = signals_[i];
    TyvdRoot* root = s->root;
    const int tab = ranges_[i].tab;
    if (root->tabs.empty() || tab < 0 || size_t(tab) >= root->tabs.size()) continue;
    TyvdTab& t = root->tabs[tab];
    const double margin = size_t(tab) < s->statistics.size() ? s->statistics[tab].largestInterval : 0;
    int64_t first =
        blocks_->FindBlockByTime(root, uint16_t(tab), -1, -1, std::max(startTime - margin - s->TimeShift, 0.0));
    first = std::max<int64_t>(t.firstBlock, first - 10);
    int64_t last;
    if (endTime != -1) {
      last = std::min<int64_t>(
          t.lastBlock, blocks_->FindBlockByTime(root, uint16_t(tab), -1, -1, endTime + margin - s->TimeShift) + 10);
    } else {
      last = t.lastBlock;
    }
    if (t.readFirstBlock < 0 || first < t.readFirstBlock) t.readFirstBlock = first;
    if (t.readLastBlock < 0 || last > t.readLastBlock) t.readLastBlock = last;
    s->lastPointIndex = -1;
  }
}

void TyvdSignalSet::ReadData(int points, double startTime, double endTime) {
  if (!OnYvdReadData) return;
  SetReadRanges(startTime, endTime);
  TByteDynArray raw;
  for (TyvdRoot* root : files_) {
    int fd = ::open(root->Channel().FileName().c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    for (size_t tab = 0; tab < root->tabs.size(); ++tab) {
      TyvdTab& t = root->tabs[tab];
      if (t.readFirstBlock < 0 || t.readLastBlock < t.readFirstBlock) continue;
      const double end = endTime == -1 ? t.duration / 1000.0 : endTime;
      double interval = (end - startTime) * 1000 / std::max(points, 1);
      if (interval == 0) interval = 1;
      int lastPercent = -1;
      bool stop = false;
      const int64_t first = t.readFirstBlock, last = t.readLastBlock;
      auto report = [&](int percent) {
        if (!OnReadProgress) return;
        OnReadProgress(percent > lastPercent ? percent : -1, stop);
        if (percent > lastPercent) lastPercent = percent;
      };
      auto offer = [&](const uint8_t* m, TyvdSignal* s) {
        if (s->root != root) return;
        const int index = IndexOf(s);
        if (index < 0 || ranges_[index].tab != int(tab) || !s->ReadMessage(m)) return;
        const uint32_t inTab = yvd::GetBE32(m + 2) - t.firstTimeStamp;
        const int32_t point = PointIndex(inTab, interval);
        if (point > s->lastPointIndex && s->GetRawValue(raw)) {
          OnYvdReadData(index, -1, raw, inTab / 1000.0 + s->TimeShift, m + 6);
          s->lastPointIndex = point;
        }
      };
      auto onMessage = [&](const uint8_t* m) {
        const uint16_t h = yvd::GetLE16(m);
        if (h == 0) return true;
        // A message stamped before its tab's first stamp has no time in the
        // tab (the free-running counter may have wrapped in between).
        if (static_cast<int32_t>(yvd::GetBE32(m + 2) - t.firstTimeStamp) < 0) return true;
        for (auto* s : root->daq->signalsByHandle[h]) offer(m, s);
        for (auto* s : root->daq->wideSignals) offer(m, s);
        return true;
      };
      TyvdBlockWalker walker(fd, root->GetDataOffset(), 1 << 20);
      const bool walked = walker.Walk(
          first, last,
          [&](int64_t block, const uint8_t* b, uint32_t) {
            if (block > first && b[0] == 0xC0) return false;
            report(last == first ? 100 : static_cast<int>(std::ceil((block - first) * 100.0 / (last - first))));
            return !stop;
          },
          onMessage);
      blocks_->AddBytesRead(walker.BytesRead());
      // Values up to a failed read are no whole window: the read ends, said.
      if (!walked) root->ReportReadFailure();
      if (stop || !walked) {
        ::close(fd);
        return;
      }
    }
    ::close(fd);
  }
}

void TyvdSignalSet::ReadLaps(int points, double startTime, double endTime) {
  if (!OnYvdReadData || files_.size() != 1 || signals_.empty()) return;
  TyvdRoot* root = files_[0];
  const int tab = ranges_[0].tab;
  if (root->tabs.empty() || tab < 0 || size_t(tab) >= root->tabs.size()) return;
  TyvdTab& t = root->tabs[tab];
  TnxLaps& laps = t.laps;
  // 1. Each lap's blocks, searched once and kept with the lap.
  for (size_t L = 0; L < laps.size(); ++L) {
    TnxLapInfo& lap = laps[L];
    if (lap.FirstDataBlock != -1 && lap.LastDataBlock != -1) continue;
    // The search may end one block past the lap's first message, and the
    // previous lap's range reaches ten blocks into this lap: search the whole
    // tab and start ten blocks early, as every windowed read does.
    const int64_t first = blocks_->FindBlockByTime(root, uint16_t(tab), -1, -1, lap.StartTime / 1000.0);
    const int64_t last = blocks_->FindBlockByTime(root, uint16_t(tab), -1, -1, lap.EndTime / 1000.0);
    lap.FirstDataBlock = first < 0 ? -1 : std::max(t.firstBlock, first - 10);
    lap.LastDataBlock = last < 0 ? -1 : std::min(t.lastBlock, last + 10);
  }
  const double lapCount = static_cast<double>(laps.size());
  int lastPercent = -1;
  TByteDynArray raw;
  for (size_t L = 0; L < laps.size(); ++L) {
    const TnxLapInfo& lap = laps[L];
    if (lap.FirstDataBlock < 0 || lap.LastDataBlock < lap.FirstDataBlock) continue;
    // 2. The window within the lap.
    const double windowStart = lap.StartTime / 1000.0 + std::max(startTime, 0.0);
    int64_t first = lap.FirstDataBlock;
    if (startTime > 0)
      first = std::max(first, blocks_->FindBlockByTime(root, uint16_t(tab), -1, lap.FirstDataBlock, windowStart) - 10);
    double windowEnd = lap.EndTime / 1000.0;
    if (endTime != -1) windowEnd = std::min({endTime + lap.StartTime / 1000.0, windowEnd, t.duration / 1000.0});
    const int64_t found = blocks_->FindBlockByTime(root, uint16_t(tab), -1, -1, windowEnd);
    const int64_t last = found < 0 ? lap.LastDataBlock : std::min(lap.LastDataBlock, found + 10);
    if (last < first) continue;
    for (auto* s : signals_) s->lastPointIndex = -1;
    double interval = (windowEnd - windowStart) * 1000 / std::max(points, 1);
    if (interval == 0) interval = 1;
    // 3. The lap's messages, timed from the lap's start.
    bool stop = false;
    const bool walked = root->WalkCachedBlocks(
        first, last,
        [&](const uint8_t* m) {
          const uint16_t h = yvd::GetLE16(m);
          if (h == 0) return true;
          const uint32_t inTab = yvd::GetBE32(m + 2) - t.firstTimeStamp;
          if (inTab < lap.StartTime || inTab > lap.EndTime) return true;
          const uint32_t inLap = inTab - lap.StartTime;
          auto offer = [&](TyvdSignal* s) {
            if (s->root != root) return;
            const int index = IndexOf(s);
            if (index < 0 || ranges_[index].tab != tab || !s->ReadMessage(m)) return;
            // Thinned on the tab's grid, as a read of the whole tab is.
            const int32_t point = PointIndex(inTab, interval);
            if (point > s->lastPointIndex && s->GetRawValue(raw)) {
              OnYvdReadData(index, static_cast<int>(L), raw, inLap / 1000.0 + s->TimeShift, m + 6);
              s->lastPointIndex = point;
            }
          };
          for (auto* s : root->daq->signalsByHandle[h]) offer(s);
          for (auto* s : root->daq->wideSignals) offer(s);
          return true;
        },
        [&](int64_t block, const uint8_t*, uint32_t) {
          if (!OnReadProgress) return true;
          // 4. Progress over all laps.
          const double part = last == first ? 1.0 : double(block - first) / double(last - first);
          const int percent = static_cast<int>(std::nearbyint(100 * (L + part) / lapCount));
          const int report = percent > lastPercent ? percent : -1;
          if (percent > lastPercent) lastPercent = percent;
          OnReadProgress(report, stop);
          return !stop;
        });
    if (!walked) root->ReportReadFailure();
    if (stop || !walked) return;
  }
}

namespace {

// Seconds a tab lasts.
double TabSeconds(const TyvdRoot* root, int tab) { return root->tabs[size_t(tab)].duration / 1000.0; }

}  // namespace

bool TyvdSignalSet::CanReadOverview(int points, double startTime, double endTime) const {
  if (points < 1 || signals_.empty()) return false;
  for (size_t i = 0; i < signals_.size(); ++i) {
    const TyvdSignal* s = signals_[i];
    const int tab = ranges_[i].tab;
    if (tab < 0 || size_t(tab) >= s->root->tabs.size()) return false;
    const double seconds = TabSeconds(s->root, tab);
    const double end = endTime == -1 ? seconds : endTime;
    if (!(seconds > 0) || !(end > startTime)) return false;
    const double samples = size_t(tab) < s->statistics.size() ? s->statistics[size_t(tab)].samples : 0;
    const double inWindow = samples * std::min(1.0, (end - std::max(startTime, 0.0)) / seconds);
    if (inWindow / points < 2.0 * TSampleSummary::kBase) return false;
  }
  return true;
}

bool TyvdSignalSet::ReadOverview(int points, double startTime, double endTime,
                                 const std::function<void(int index, const TSummarySample& sample)>& sink) {
  if (points < 1) return true;
  for (size_t i = 0; i < signals_.size(); ++i) {
    TyvdSignal* s = signals_[i];
    const int tab = ranges_[i].tab;
    if (tab < 0 || size_t(tab) >= s->root->tabs.size()) continue;
    TyvdTab& t = s->root->tabs[size_t(tab)];
    if ((!t.summary || !t.summary->signals.count(s)) && !BuildSummaries(s->root, tab)) return false;
    if (!t.summary) continue;
    const auto found = t.summary->signals.find(s);
    if (found == t.summary->signals.end()) continue;
    const TyvdSignalSummary& ss = found->second;
    if (ss.blockTimes.empty()) continue;
    // Each column the blocks whose first sample falls in it, the first
    // column from the block holding its start, the last to the block
    // holding its end.
    const double end = endTime == -1 ? TabSeconds(s->root, tab) : endTime;
    const double width = (end - startTime) / points;
    const auto blockAt = [&](double time) {
      const auto it = std::upper_bound(ss.blockTimes.begin(), ss.blockTimes.end(), time - s->TimeShift);
      return uint64_t(std::max<ptrdiff_t>(0, it - ss.blockTimes.begin() - 1));
    };
    const auto pass = [&, index = int(i)](const TSummarySample& x) {
      sink(index, {x.time + s->TimeShift, x.raw, x.value});
    };
    uint64_t from = blockAt(startTime);
    for (int c = 1; c <= points + 1; ++c) {
      const uint64_t to = c <= points ? std::max(from, blockAt(startTime + c * width)) : blockAt(end) + 1;
      if (to > from) PassBlock(ss.summary.Range(from, to), pass);
      from = std::max(from, to);
    }
  }
  return true;
}

namespace {

// The columns of a column walk: column c holds the samples whose time, with
// the signal's TimeShift, lies in [start + c x width, start + (c + 1) x width);
// those before the first column are column -1, those after the last column
// `points`. A sample's time is its milliseconds in the tab over 1,000.
struct TColumns {
  double start = 0, width = 0;
  int points = 0;

  int64_t Of(uint64_t ms, double shift) const {
    if (!(width > 0)) return 0;
    const double at = double(ms) / 1000.0 + shift - start;
    return static_cast<int64_t>(std::clamp(std::floor(at / width), -1.0, double(points)));
  }
  // The first millisecond (up to 2^32) whose column is `c` or later.
  uint64_t FirstOf(int64_t c, double shift) const {
    constexpr uint64_t kEnd = uint64_t(1) << 32;
    if (c <= Of(0, shift)) return 0;
    if (c > Of(kEnd - 1, shift)) return kEnd;
    // A guess from the column's edge, then the exact one around it.
    const double guess = std::ceil((start + double(c) * width - shift) * 1000.0);
    uint64_t ms = guess <= 0 ? 0 : guess >= double(kEnd - 1) ? kEnd - 1 : uint64_t(guess);
    while (ms > 0 && Of(ms - 1, shift) >= c) --ms;
    while (Of(ms, shift) < c) ++ms;
    return ms;
  }
};

// A sample as a column walk keeps it: its milliseconds in the tab.
struct TKeptSample {
  uint32_t ms = 0;
  double number = 0, value = 0;
};

// A signal of a column walk: its place in the set, how its messages decode
// and the column it is filling.
struct TColumnMember {
  int index = 0;
  TyvdSignal* signal = nullptr;
  double shift = 0;
  // A signal that reads single CAN frames decodes each frame here, with no
  // call of the signal's own; the others read their messages themselves.
  bool single = false;
  uint16_t handle = 0;
  uint64_t mask = 0, value = 0;
  TyvdCanFrameDecoder decoder;
  uint64_t lastFrame = 0;
  bool taken = false;
  // The column being filled, the milliseconds it spans and what it holds.
  int64_t column = INT64_MIN;
  uint64_t fromMs = 1, toMs = 0;
  bool any = false;
  TKeptSample first, last, low, high;
  // The columns done, in order.
  std::vector<std::pair<int64_t, TSummaryBlock>> done;
  // A walk that builds summaries: the summary every sample goes to, in
  // place of columns.
  TyvdSignalSummary* summary = nullptr;

  explicit TColumnMember(TyvdSignal* s) : signal(s), shift(s->TimeShift), decoder(*s) {}
};

// Per message handle, the members that decode its frames here (they take a
// message of their own handle alone) and those that read it themselves.
struct TMemberList {
  std::vector<uint32_t> single, other;
};

// What every part of a column walk of one tab shares.
struct TColumnWalkPlan {
  TColumns columns;
  uint32_t firstTimeStamp = 0;
  yvd::THandleTable<uint32_t> listOf;  // index + 1 into lists; 0: none
  std::vector<TMemberList> lists;
  std::vector<uint32_t> wide;  // the members offered every message
};

// A column walk reports progress (where the window answers the user) every
// this many blocks: a redraw of 10 MiB about 300 times.
constexpr int64_t kReportEvery = 64;
// One part of a column walk: blocks [from, to] with members of its own.
class TColumnWalk {
 public:
  TColumnWalk(const TColumnWalkPlan& plan, std::vector<TColumnMember> members)
      : plan_(plan), members_(std::move(members)) {}

  std::vector<TColumnMember>& Members() { return members_; }
  // True when the walk met the start of another tab, where a walk of the
  // whole range would have ended.
  bool MetTabStart() const { return metTabStart_; }
  uint64_t BytesRead() const { return bytesRead_; }

  // Walks blocks [from, to] of the tab whose first block read is `first`.
  // A part that starts after `first` also reads block from - 1, for the
  // message the block carries into `from`. `goOn` hears each block's
  // share of the part done and answers false to stop; false when stopped.
  bool Walk(int fd, uint64_t dataOffset, int64_t first, int64_t from, int64_t to,
            const std::function<bool(double part)>& goOn) {
    const int64_t start = from > first ? from - 1 : from;
    int64_t current = start;
    bool stopped = false;
    TyvdBlockWalker walker(fd, dataOffset, 1 << 20);
    walker.Walk(
        start, to,
        [&](int64_t block, const uint8_t* b, uint32_t) {
          current = block;
          if (block > first && b[0] == 0xC0) {
            metTabStart_ = true;
            return false;
          }
          // Every so many blocks, and at the last.
          if (goOn && ((block - start) % kReportEvery == 0 || block == to) &&
              !goOn(to == from ? 1.0 : double(block - from) / double(to - from)))
            stopped = true;
          return !stopped;
        },
        [&](const uint8_t* m) {
          // The block before the part is another part's, but the message
          // it carries into the part's first block.
          if (current < from) return true;
          Take(m);
          return true;
        });
    bytesRead_ += walker.BytesRead();
    for (TColumnMember& m : members_) Flush(m);
    return !stopped;
  }

 private:
  void Take(const uint8_t* m) {
    const uint16_t h = yvd::GetLE16(m);
    if (h == 0) return;
    // A message stamped before its tab's first stamp has no time in the tab.
    if (static_cast<int32_t>(yvd::GetBE32(m + 2) - plan_.firstTimeStamp) < 0) return;
    if (const uint32_t list = plan_.listOf[h]) {
      const TMemberList& l = plan_.lists[list - 1];
      if (!l.single.empty()) {
        uint64_t frame;
        std::memcpy(&frame, m + 6, 8);
        const uint32_t ms = yvd::GetBE32(m + 2) - plan_.firstTimeStamp;
        for (const uint32_t k : l.single) TakeFrame(members_[k], frame, ms);
      }
      for (const uint32_t k : l.other) Read(members_[k], m);
    }
    for (const uint32_t k : plan_.wide) Read(members_[k], m);
  }

  // A frame of a member's own handle, which decodes it here.
  void TakeFrame(TColumnMember& m, uint64_t frame, uint32_t ms) {
    if ((frame & m.mask) != m.value) return;
    m.lastFrame = frame;
    m.taken = true;
    double number, value;
    if (m.decoder.Number(frame, number) && m.decoder.Converted(number, value)) TakeSample(m, ms, number, value);
  }

  // A message a member reads itself.
  void Read(TColumnMember& m, const uint8_t* message) {
    const uint32_t ms = yvd::GetBE32(message + 2) - plan_.firstTimeStamp;
    if (m.single) {
      uint64_t frame;
      std::memcpy(&frame, message + 6, 8);
      if (yvd::GetLE16(message) == m.handle) TakeFrame(m, frame, ms);
      return;
    }
    double number = 0;
    TyvdSignal* s = m.signal;
    if (!s->ReadMessage(message) || !s->GetRawValue(raw_) || !s->GetRawNumber(raw_, number)) return;
    const double value = s->Convert(number);
    if (!std::isfinite(number) || !std::isfinite(value)) return;
    TakeSample(m, ms, number, value);
  }

  void TakeSample(TColumnMember& m, uint32_t ms, double number, double value) {
    if (m.summary) {
      m.summary->Add({ms / 1000.0, number, value});
      return;
    }
    if (ms < m.fromMs || ms >= m.toMs) [[unlikely]]
      Next(m, ms);
    const TKeptSample k{ms, number, value};
    if (!m.any) [[unlikely]] {
      m.first = m.last = m.low = m.high = k;
      m.any = true;
      return;
    }
    m.last = k;
    // Without branches: a column's extremes change unforeseeably.
    const bool lower = value<m.low.value, higher = value> m.high.value;
    m.low.ms = lower ? ms : m.low.ms;
    m.low.number = lower ? number : m.low.number;
    m.low.value = lower ? value : m.low.value;
    m.high.ms = higher ? ms : m.high.ms;
    m.high.number = higher ? number : m.high.number;
    m.high.value = higher ? value : m.high.value;
  }

  // A sample out of the column's milliseconds starts the column it falls in.
  void Next(TColumnMember& m, uint32_t ms) {
    Flush(m);
    m.column = plan_.columns.Of(ms, m.shift);
    m.fromMs = plan_.columns.FirstOf(m.column, m.shift);
    m.toMs = plan_.columns.FirstOf(m.column + 1, m.shift);
  }

  static void Flush(TColumnMember& m) {
    if (!m.any) return;
    const auto sample = [&](const TKeptSample& k) {
      return TSummarySample{k.ms / 1000.0 + m.shift, k.number, k.value};
    };
    TSummaryBlock block;
    block.first = sample(m.first);
    block.last = sample(m.last);
    block.low = sample(m.low);
    block.high = sample(m.high);
    m.done.emplace_back(m.column, block);
    m.any = false;
  }

  const TColumnWalkPlan& plan_;
  std::vector<TColumnMember> members_;
  TByteDynArray raw_;
  bool metTabStart_ = false;
  uint64_t bytesRead_ = 0;
};

// A part of a column walk that several threads take has at least this many
// blocks (512 bytes each): a thread's start costs less than 1 % of its part.
constexpr int64_t kPartBlocks = 2048;

unsigned WalkThreads() { return std::clamp(std::thread::hardware_concurrency(), 1u, 4u); }

// The members of a walk of tab `tab` of `root` (those of `signals`, whose
// tabs `ranges` give) and the lists that offer them messages, as the
// recording's own lists say; `allSingle`: every member decodes its frames
// itself. False when no message goes to any.
bool PlanWalk(TyvdRoot* root, size_t tab, const std::vector<TyvdSignal*>& signals,
              const std::vector<TyvdReadRange>& ranges, std::vector<TColumnMember>& members, TColumnWalkPlan& plan,
              bool& allSingle) {
  allSingle = true;
  for (size_t i = 0; i < signals.size(); ++i) {
    TyvdSignal* s = signals[i];
    if (s->root != root || ranges[i].tab != int(tab)) continue;
    TColumnMember& m = members.emplace_back(s);
    m.index = int(i);
    m.single = s->ReadsSingleCanFrames() && m.decoder.Decodes();
    allSingle = allSingle && m.single;
    m.handle = s->messageHandle;
    if (s->rule == TyvdSignal::Rule::Multiplexed) {
      std::memcpy(&m.mask, s->multiplexMask, 8);
      std::memcpy(&m.value, s->multiplexValue, 8);
    }
  }
  if (members.empty()) return false;
  plan.firstTimeStamp = root->tabs[tab].firstTimeStamp;
  std::map<const TyvdSignal*, uint32_t> memberOf;
  for (size_t k = 0; k < members.size(); ++k) memberOf[members[k].signal] = uint32_t(k);
  for (uint32_t h = 1; h < 65536; ++h) {
    if (!root->daq->signalsByHandle.PageMade(uint16_t(h))) {
      h |= 0xFF;
      continue;
    }
    for (TyvdSignal* s : root->daq->signalsByHandle.Find(uint16_t(h))) {
      const auto found = memberOf.find(s);
      if (found == memberOf.end()) continue;
      const TColumnMember& m = members[found->second];
      if (m.single && m.handle != h) continue;
      if (!plan.listOf[uint16_t(h)]) {
        plan.lists.emplace_back();
        plan.listOf.Set(uint16_t(h)) = uint32_t(plan.lists.size());
      }
      TMemberList& list = plan.lists[plan.listOf[uint16_t(h)] - 1];
      (m.single ? list.single : list.other).push_back(found->second);
    }
  }
  for (TyvdSignal* s : root->daq->wideSignals)
    if (const auto found = memberOf.find(s); found != memberOf.end()) plan.wide.push_back(found->second);
  return !plan.lists.empty() || !plan.wide.empty();
}

// The frame each member that decodes its frames took last into its
// signal's assembly, as reading the messages itself would have left it;
// the parts of a walk latest first.
void PutBackFrames(const std::vector<std::vector<TColumnMember>*>& latestFirst) {
  if (latestFirst.empty()) return;
  for (size_t k = 0; k < latestFirst.front()->size(); ++k)
    for (const auto* part : latestFirst)
      if (const TColumnMember& m = (*part)[k]; m.single && m.taken) {
        std::memcpy(m.signal->assembly.data(), &m.lastFrame, 8);
        break;
      }
}

}  // namespace

bool TyvdSignalSet::BuildSummaries(TyvdRoot* root, int tab) {
  TyvdTab& t = root->tabs[size_t(tab)];
  auto built = std::make_shared<TyvdTabSummary>();
  for (size_t i = 0; i < signals_.size(); ++i)
    if (signals_[i]->root == root && ranges_[i].tab == tab) built->signals[signals_[i]];
  std::vector<TColumnMember> members;
  TColumnWalkPlan plan;
  bool allSingle = true;
  if (PlanWalk(root, size_t(tab), signals_, ranges_, members, plan, allSingle)) {
    const int fd = ::open(root->Channel().FileName().c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return true;
    for (TColumnMember& m : members) m.summary = &built->signals[m.signal];
    TColumnWalk walk(plan, std::move(members));
    int lastPercent = -1;
    const bool walked = walk.Walk(fd, root->GetDataOffset(), t.firstBlock, t.firstBlock, t.lastBlock, [&](double part) {
      bool stop = false;
      if (OnReadProgress) {
        const int percent = static_cast<int>(part * 100);
        OnReadProgress(percent > lastPercent ? percent : -1, stop);
        lastPercent = std::max(lastPercent, percent);
      }
      return !stop;
    });
    blocks_->AddBytesRead(walk.BytesRead());
    ::close(fd);
    PutBackFrames({&walk.Members()});
    if (!walked) return false;
  }
  for (auto& [signal, summary] : built->signals) summary.Finish();
  t.summary = std::move(built);
  return true;
}

bool TyvdSignalSet::ReadColumns(int points, double startTime, double endTime,
                                const std::function<void(int index, const TSummarySample& sample)>& sink) {
  if (points < 1 || signals_.empty()) return true;
  SetReadRanges(startTime, endTime);
  for (TyvdRoot* root : files_) {
    for (size_t tab = 0; tab < root->tabs.size(); ++tab) {
      TyvdTab& t = root->tabs[tab];
      if (t.readFirstBlock < 0 || t.readLastBlock < t.readFirstBlock) continue;
      std::vector<TColumnMember> members;
      TColumnWalkPlan plan;
      bool allSingle = true;
      if (!PlanWalk(root, tab, signals_, ranges_, members, plan, allSingle)) continue;
      const double end = endTime == -1 ? t.duration / 1000.0 : endTime;
      plan.columns = {startTime, (end - startTime) / points, points};
      const int fd = ::open(root->Channel().FileName().c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) continue;
      // A long window of signals that each decode their own frames is
      // walked in parts by a few threads, the first part on this one (which
      // reports progress); signals that keep state between messages are
      // walked on this thread alone.
      const int64_t first = t.readFirstBlock, last = t.readLastBlock;
      const int64_t blocks = last - first + 1;
      const auto parts = allSingle ? std::clamp<int64_t>(blocks / kPartBlocks, 1, WalkThreads()) : 1;
      std::vector<std::unique_ptr<TColumnWalk>> walks;
      for (int64_t p = 0; p < parts; ++p) walks.push_back(std::make_unique<TColumnWalk>(plan, members));
      const auto partFrom = [&](int64_t p) { return first + blocks * p / parts; };
      std::atomic<bool> stop{false};
      std::vector<std::thread> helpers;
      for (int64_t p = 1; p < parts; ++p)
        helpers.emplace_back([&, p] {
          walks[size_t(p)]->Walk(fd, root->GetDataOffset(), first, partFrom(p), partFrom(p + 1) - 1,
                                 [&](double) { return !stop; });
        });
      int lastPercent = -1;
      const bool walked =
          walks[0]->Walk(fd, root->GetDataOffset(), first, partFrom(0), partFrom(1) - 1, [&](double part) {
            bool halt = false;
            if (OnReadProgress) {
              const int percent = static_cast<int>(std::ceil(part * 100));
              OnReadProgress(percent > lastPercent ? percent : -1, halt);
              lastPercent = std::max(lastPercent, percent);
            }
            if (halt) stop = true;
            return !halt;
          });
      for (std::thread& helper : helpers) helper.join();
      ::close(fd);
      for (const auto& walk : walks) blocks_->AddBytesRead(walk->BytesRead());
      std::vector<std::vector<TColumnMember>*> latestFirst;
      for (auto part = walks.rbegin(); part != walks.rend(); ++part) latestFirst.push_back(&(*part)->Members());
      PutBackFrames(latestFirst);
      if (!walked || stop) return false;
      // The parts' columns in order, a column that two parts share as one,
      // up to a part that met another tab's start.
      for (size_t k = 0; k < members.size(); ++k) {
        std::vector<std::pair<int64_t, TSummaryBlock>> done;
        for (const auto& walk : walks) {
          for (const auto& [column, block] : walk->Members()[k].done) {
            if (!done.empty() && done.back().first == column)
              done.back().second.Merge(block);
            else
              done.emplace_back(column, block);
          }
          if (walk->MetTabStart()) break;
        }
        const int index = members[k].index;
        for (const auto& column : done) PassBlock(column.second, [&](const TSummarySample& x) { sink(index, x); });
      }
    }
  }
  return true;
}
