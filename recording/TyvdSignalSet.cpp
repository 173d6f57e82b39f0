#include "recording/TyvdSignalSet.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "platform/FixedFormats.h"
#include "recording/TyvdBlockWalker.h"
#include "recording/TyvdReaderLinks.h"
#include "recording/TyvdRoot.h"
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
  signals_.erase(signals_.begin() + index);
  data_.erase(data_.begin() + index);
  ranges_.erase(ranges_.begin() + index);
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

void TyvdSignalSet::ReadData(int points, double startTime, double endTime) {
  if (!OnYvdReadData) return;
  for (auto* f : files_)
    for (auto& t : f->tabs) t.readFirstBlock = t.readLastBlock = -1;
  // 2. Each signal widens its tab's read range by its window plus ten blocks.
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
  TByteDynArray raw;
  // A thinned read walking every message keeps, per signal and point, the
  // lowest and the highest sample besides the point's first one, passed on
  // (in time order) when the point is done: a fast signal drawn in the
  // overview spans its whole band, never an alias of it.
  struct Extreme {
    bool any = false;
    double time = 0, value = 0;
    TByteDynArray raw;
    std::array<uint8_t, 8> data{};
  };
  struct Column {
    Extreme low, high;
  };
  std::vector<Column> columns(signals_.size());
  bool keepExtremes = false;
  const auto flush = [&](int index) {
    Column& c = columns[size_t(index)];
    Extreme* order[2] = {&c.low, &c.high};
    if (c.high.time < c.low.time) std::swap(order[0], order[1]);
    for (int i = 0; i < 2; ++i)
      if (order[i]->any && (i == 0 || !order[0]->any || order[1]->time != order[0]->time))
        OnYvdReadData(index, -1, order[i]->raw, order[i]->time, order[i]->data.data());
    c.low.any = c.high.any = false;
  };
  const auto widen = [&](int index, const uint8_t* m, double time) {
    double v = 0;
    TyvdSignal* s = signals_[size_t(index)];
    if (!s->GetRawNumber(raw, v) || !std::isfinite(v)) return;
    Column& c = columns[size_t(index)];
    for (Extreme* e : {&c.low, &c.high}) {
      if (e->any && (e == &c.low ? !(v < e->value) : !(v > e->value))) continue;
      e->any = true;
      e->time = time;
      e->value = v;
      e->raw = raw;
      std::copy(m + 6, m + 14, e->data.begin());
    }
  };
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
        const int32_t point = static_cast<int32_t>(std::nearbyint(inTab / interval));
        if (point > s->lastPointIndex) {
          if (keepExtremes) flush(index);
          if (s->GetRawValue(raw)) {
            OnYvdReadData(index, -1, raw, inTab / 1000.0 + s->TimeShift, m + 6);
            s->lastPointIndex = point;
          }
        } else if (keepExtremes && point == s->lastPointIndex && s->GetRawValue(raw)) {
          widen(index, m, inTab / 1000.0 + s->TimeShift);
        }
      };
      auto onMessage = [&](const uint8_t* m) {
        const uint16_t h = yvd::GetLE16(m);
        if (h == 0) return true;
        for (auto* s : root->daq->signalsByHandle[h]) offer(m, s);
        for (auto* s : root->daq->wideSignals) offer(m, s);
        return true;
      };
      // Far more blocks than points: jump through the index to where each
      // point's interval starts and read only until every signal of the tab
      // has its point there, so the cost follows the points, not the file.
      constexpr int64_t kBlocksPerPointToJump = 16;
      if (points > 0 && last - first > kBlocksPerPointToJump * points) {
        std::vector<TyvdSignal*> mine;
        for (size_t i = 0; i < signals_.size(); ++i)
          if (signals_[i]->root == root && ranges_[i].tab == int(tab)) mine.push_back(signals_[i]);
        TyvdBlockWalker walker(fd, root->GetDataOffset(), 2 * 512);
        const int64_t p0 = std::max<int64_t>(0, int64_t(std::floor(startTime * 1000 / interval)));
        const int64_t p1 = int64_t(std::ceil(end * 1000 / interval));
        int64_t next = first, walked = first - 1, stride = (last - first) / std::max<int64_t>(1, p1 - p0 + 1);
        for (int64_t p = p0; p <= p1 && !stop; ++p) {
          const int64_t from = std::max(walked + 1, next - 1);
          // The next interval starts about as far on as this one did: search
          // there first, and the whole rest of the tab only when it is not.
          const double at = (p + 0.5) * interval / 1000;
          const int64_t low = std::max(from, first), near = std::min(last, low + 4 * stride + 16);
          next = blocks_->FindBlockByTime(root, uint16_t(tab), near, low, at);
          if (next >= near && near < last) next = blocks_->FindBlockByTime(root, uint16_t(tab), last, near, at);
          stride = std::max<int64_t>(1, next - low);
          if (from > last) break;
          const int64_t to = std::min(last, std::max(from, next));
          walker.Walk(
              from, to,
              [&](int64_t block, const uint8_t* b, uint32_t) {
                if (block > from && b[0] == 0xC0) return false;
                if (std::all_of(mine.begin(), mine.end(), [p](TyvdSignal* s) { return s->lastPointIndex >= p; }))
                  return false;
                walked = block;
                return true;
              },
              onMessage);
          report(p1 == p0 ? 100 : static_cast<int>((p - p0) * 100 / (p1 - p0)));
        }
        blocks_->AddBytesRead(walker.BytesRead());
        if (stop) {
          ::close(fd);
          return;
        }
        continue;
      }
      keepExtremes = KeepExtremes && points > 0;
      TyvdBlockWalker walker(fd, root->GetDataOffset(), 1 << 20);
      walker.Walk(
          first, last,
          [&](int64_t block, const uint8_t* b, uint32_t) {
            if (block > first && b[0] == 0xC0) return false;
            report(last == first ? 100 : static_cast<int>(std::ceil((block - first) * 100.0 / (last - first))));
            return !stop;
          },
          onMessage);
      blocks_->AddBytesRead(walker.BytesRead());
      if (stop) {
        ::close(fd);
        return;
      }
      if (keepExtremes)
        for (size_t i = 0; i < signals_.size(); ++i)
          if (signals_[i]->root == root && ranges_[i].tab == int(tab)) flush(int(i));
      keepExtremes = false;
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
    root->WalkCachedBlocks(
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
            const int32_t point = static_cast<int32_t>(std::nearbyint(inLap / interval));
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
          const int percent = static_cast<int>(std::lround(100 * (L + part) / lapCount));
          const int report = percent > lastPercent ? percent : -1;
          if (percent > lastPercent) lastPercent = percent;
          OnReadProgress(report, stop);
          return !stop;
        });
    if (stop) return;
  }
}
