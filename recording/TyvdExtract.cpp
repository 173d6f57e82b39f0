#include "recording/TyvdExtract.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>

#include "foundation/CUnitNXUtils.h"
#include "platform/DateTime.h"
#include "platform/Files.h"
#include "recording/TyvdBlockWalker.h"
#include "recording/TyvdRoot.h"
#include "recording/YvdHelpers.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TyvdFileTimeRanges TriggerRanges(TyvdRoot& root, const TnxExtractSettings& settings) {
  TyvdFileTimeRanges ranges(root.tabs.size());
  for (const auto& table : root.events->tables) {
    if (table->tableId >= root.tabs.size()) continue;
    for (const auto& item : table->items) {
      const int index = root.yvs->IndexOfEvent(item.event_id);
      if (index < 0) continue;
      for (const auto& area : settings.triggerAreas) {
        if (area.eventIndex != index) continue;
        // [time - Min(before, time), time + after]; seconds below 0 move the
        // ends the other way, and a range that ends before it starts holds
        // no message.
        const int64_t time = item.time;
        const int64_t start = time - std::min<int64_t>(int64_t(area.secondsBefore) * 1000, time);
        const int64_t end = std::min<int64_t>(time + int64_t(area.secondsAfter) * 1000, UINT32_MAX);
        if (end >= start) ranges[table->tableId].push_back({uint32_t(start), uint32_t(end)});
        break;
      }
    }
  }
  // Overlapping ranges are joined into one (taken in the order of their
  // events, a range that holds an earlier one whole would stay beside it, and
  // the output times would go back where they overlap).
  for (auto& tab : ranges) {
    std::sort(tab.begin(), tab.end(), [](const TyvdTimeRange& a, const TyvdTimeRange& b) { return a.start < b.start; });
    TyvdTabTimeRanges merged;
    for (const auto& r : tab) {
      if (!merged.empty() && r.start <= merged.back().end) {
        merged.back().end = std::max(merged.back().end, r.end);
      } else {
        merged.push_back(r);
      }
    }
    tab = merged;
  }
  return ranges;
}

// The signal's correction rule; false when the value is refused.
bool Correct(TnxCorrectionRule& rule, TyvdSignal& s, int tab, double time, double& value) {
  if (!std::isnan(rule.lowerLimit) && value < rule.lowerLimit) return false;
  if (!std::isnan(rule.deviationFactor)) {
    if (tab < 0 || size_t(tab) >= s.statistics.size() || s.statistics[tab].samples == 0) return false;
    const auto& R = s.statistics[tab];
    const double n = R.samples, mean = R.sum / n;
    double deviation = std::sqrt(std::max(0.0, R.sumOfSquares / n - mean * mean));
    deviation = std::floor(deviation * 100 + 0.5) / 100;
    const double e = deviation * rule.deviationFactor;
    if (mean - e > value || value > mean + e) return false;
  }
  if (!std::isnan(rule.slopeLimit)) {
    const double D = rule.slopeLimit;
    if (rule.count > 0) {
      const double dt = time - s.lastExtractedTime;
      const double change = value - s.lastExtractedValue;
      const double damping = std::isnan(rule.slopeDamping) ? 1.0 : 1.0 - rule.slopeDamping;
      // At the same time any change is steeper than the limit, which allows
      // none then.
      const double slope = dt != 0 ? change / dt : change > 0 ? INFINITY : change < 0 ? -INFINITY : 0;
      if (slope < -D) value = s.lastExtractedValue - D * dt * damping;
      if (slope > D) value = s.lastExtractedValue + D * dt * damping;
    }
    s.lastExtractedValue = value;
    s.lastExtractedTime = time;
  }
  if (rule.runningMean) {
    rule.runningSum = rule.count == 0 ? value : rule.runningSum + value;
    value = rule.runningSum / (rule.count + 1);
  }
  ++rule.count;
  return true;
}

// Processes the host's messages at most every 500 ms of its clock while a
// walk runs; nothing without a host's message queue.
class TMessagePump {
 public:
  explicit TMessagePump(const TyvdReaderEvents* events)
      : pump_(events ? events->OnProcessMessages : nullptr), clock_(events ? events->ProcessClock : nullptr) {
    if (!clock_) clock_ = SteadyClock;
    if (pump_) last_ = clock_();
  }
  void Tick() {
    if (!pump_) return;
    const TDateTime now = clock_();
    if ((now - last_) * MSecsPerDay < 500) return;
    last_ = now;
    pump_();
  }

 private:
  // A monotonic clock in days: cheap enough to ask at every block.
  static TDateTime SteadyClock() {
    const auto t = std::chrono::steady_clock::now().time_since_epoch();
    return std::chrono::duration<double, std::milli>(t).count() / MSecsPerDay;
  }
  std::function<void()> pump_;
  TClock clock_;
  TDateTime last_ = 0;
};

}  // namespace

bool ExtractSignals(TyvdRoot& root, TnxExtractSettings& settings, TnxCacheFileProcessorCollection& writers) {
  const bool triggered = !settings.triggerAreas.empty();
  TyvdFileTimeRanges ranges;
  if (triggered) {
    ranges = TriggerRanges(root, settings);
    bool any = false;
    for (const auto& r : ranges) any = any || !r.empty();
    if (!any) return true;
  }
  int fd = ::open(root.Channel().FileName().c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;  // an unreadable working copy is a failed extraction, not an empty one
  // The host's messages run during the walk: a close of the recording they
  // ask for waits until it ends.
  const TyvdRoot::THold hold(root);
  TMessagePump pump(root.links.events);

  // 3. The extraction's own lists: by message handle, and the signals offered every message.
  std::vector<std::vector<TyvdSignal*>> byHandle(65536);
  std::vector<TyvdSignal*> everyMessage, chosen;
  for (uint16_t h : settings.handles) {
    TyvdSignal* s = h == 0 ? root.GetGpsPositionSignal() : root.FindSignalByHandle(h);
    if (!s || std::find(chosen.begin(), chosen.end(), s) != chosen.end()) continue;
    chosen.push_back(s);
    if (s->assembly.size() > 8 || (s->rule != TyvdSignal::Rule::Single && s->rule != TyvdSignal::Rule::Multiplexed))
      everyMessage.push_back(s);
    else
      byHandle[s->messageHandle].push_back(s);
  }
  // 4. One writer per signal.
  std::vector<std::unique_ptr<TnxCacheFileProcessor>> owned;
  bool ok = true;
  for (TyvdSignal* s : chosen) {
    auto w = std::make_unique<TnxCacheFileProcessor>();
    w->SetCacheSize(0x50000);
    const std::string name = nxUtils.GetTempFileName(".ydd");
    ok = !name.empty() && w->CreateFile(name) && ok;
    w->GpsPosition = s->IsGpsPosition();
    w->RawValues = s->valueType == 1 || s->valueType == 2;
    if (w->RawValues) w->ValueSize = s->byteCount;
    owned.push_back(std::move(w));
  }
  std::vector<TnxCorrectionRule*> ruleOf(chosen.size(), nullptr);
  for (size_t i = 0; i < chosen.size(); ++i)
    for (auto& r : settings.correctionRules)
      if (r.handle == chosen[i]->itemHandle) {
        ruleOf[i] = &r;
        break;
      }

  const int requested = settings.tab;
  int64_t firstBlock = 0;
  if (requested >= 0) {
    if (size_t(requested) >= root.tabs.size())
      firstBlock = -1;
    else
      firstBlock = root.tabs[requested].firstBlock;
  }
  int tab = requested >= 0 ? requested - 1 : -1;
  bool keep = false, anyKept = false, ended = false, inArea = false;
  uint32_t offset = 0, tabOffset = 0, areaStart = 0, areaEnd = 0, lastOutput = 0, tabFirst = 0;
  TByteDynArray raw;
  // Kept neighbours: each signal's last sample before the range, written
  // with its next sample, and whether it had its sample after the range.
  struct TNeighbour {
    bool held = false;
    double time = 0, value = 0;
    TByteDynArray raw;
  };
  std::vector<TNeighbour> before(chosen.size());
  std::vector<bool> after(chosen.size(), false);
  size_t afterCount = 0;
  TyvdBlockWalker walker(fd, root.GetDataOffset(), 50 << 20);
  bool walked = true;
  if (firstBlock >= 0)
    walked = walker.Walk(
        firstBlock, -1,
        [&](int64_t, const uint8_t* b, uint32_t) {
          pump.Tick();
          if (ended || !ok) return false;
          if (b[0] != 0xC0) return true;
          ++tab;
          if (requested >= 0 && tab > requested) return false;
          keep = !root.TabHasFewSamples(tab, settings.minimumSamples) &&
                 !(triggered && (size_t(tab) >= ranges.size() || ranges[tab].empty()));
          tabFirst = size_t(tab) < root.tabs.size() ? root.tabs[tab].firstTimeStamp : 0;
          inArea = false;
          areaStart = areaEnd = 0;
          if (keep) {
            if (anyKept) offset = lastOutput + settings.gap;
            anyKept = true;
            tabOffset = offset;
          }
          return true;
        },
        [&](const uint8_t* m) {
          if (!keep || ended) return !ended;
          const uint16_t h = yvd::GetLE16(m);
          if (h == 0) return true;
          const uint32_t stamp = yvd::GetBE32(m + 2);
          // A message stamped before its tab's first stamp has no time in
          // the tab (the free-running counter may have wrapped in between).
          if (static_cast<int32_t>(stamp - tabFirst) < 0) return true;
          if (triggered) {
            const uint32_t inTab = stamp - tabFirst;
            const TyvdTimeRange* hit = nullptr;
            for (const auto& r : ranges[tab])
              if (inTab >= r.start && inTab <= r.end) hit = &r;
            // Leaving an area, also straight into the next one, the output
            // goes on from the area's end + the gap, counted from where the
            // tab's output began (from a later tab's start alone, a later
            // area would be written back below the earlier tabs).
            if (inArea && (!hit || hit->start != areaStart)) {
              offset = tabOffset + areaEnd + settings.gap;
              inArea = false;
            }
            if (!hit) return true;
            if (!inArea) {
              areaStart = hit->start;
              areaEnd = hit->end;
              inArea = true;
            }
          }
          // One sample of the signal `index` into its cache.
          auto write = [&](size_t index, TyvdSignal* s, double time, TByteDynArray& bytes, double value) {
            TnxCacheFileProcessor* w = owned[index].get();
            if (w->RawValues) {
              bytes.resize(w->ValueSize, 0);
              ok = w->WriteDouble(time) && w->Write(bytes.data(), w->ValueSize) && ok;
              return;
            }
            if (std::isnan(value)) return;
            if (ruleOf[index] && !Correct(*ruleOf[index], *s, tab, time, value)) return;
            ok = w->WriteDouble(time) && w->WriteDouble(value) && ok;
          };
          auto offer = [&](TyvdSignal* s) {
            if (!s->ReadMessage(m) || !s->GetRawValue(raw)) return;
            const uint32_t output = stamp + offset - tabFirst - (triggered ? areaStart : 0);
            double value = kNaN;
            if (s->numeric) {
              if (!s->GetValue(raw, value)) return;
            } else if (!s->GetRawNumber(raw, value)) {
              value = kNaN;
            }
            const double time = output / 1000.0;
            const bool early = !std::isnan(settings.startTime) && time < settings.startTime;
            const bool late = !std::isnan(settings.endTime) && time > settings.endTime;
            if (early && !settings.keepNeighbours) return;
            if (late && !settings.keepNeighbours) {
              ended = true;
              return;
            }
            const size_t index = std::find(chosen.begin(), chosen.end(), s) - chosen.begin();
            if (early || late) {
              if (!owned[index]->RawValues && std::isnan(value)) return;
              if (early) {
                before[index] = {true, time, value, raw};
                return;
              }
              if (after[index]) return;
              after[index] = true;
              ended = ++afterCount == chosen.size();
            } else {
              lastOutput = std::max(lastOutput, output);
            }
            if (TNeighbour& n = before[index]; n.held) {
              n.held = false;
              write(index, s, n.time, n.raw, n.value);
            }
            write(index, s, time, raw, value);
          };
          for (auto* s : byHandle[h]) offer(s);
          for (auto* s : everyMessage) offer(s);
          return !ended;
        });
  if (root.links.blocks) root.links.blocks->AddBytesRead(walker.BytesRead());
  ::close(fd);
  // A read that failed did not end the data: what was written is cut off.
  ok = walked && ok;
  for (auto& w : owned) ok = w->Flush() && ok;
  if (!ok) {
    // A cut-off point cache must not reach the caller.
    for (auto& w : owned) w->CloseAndDelete();
    return false;
  }
  for (auto& w : owned) writers.push_back(w.release());
  return true;
}
