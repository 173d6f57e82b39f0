#include "viewer/TnxScopeLive.h"

#include <algorithm>
#include <cmath>

#include "formats/TPinChannelLive.h"
#include "formats/TPinSignalSet.h"
#include "platform/FixedFormats.h"
#include "platform/NumberCasts.h"
#include "viewer/TnxScope.h"

namespace {

constexpr uint32_t kNotSet = 0xFFFFFFFFu;

// Ring position of the k-th newest entry (0 = the newest).
int32_t RingIndex(const TPinLiveStreamCache& cache, int32_t k) {
  const int32_t n = cache.EntryCount();
  return ((cache.Newest - k) % n + n) % n;
}

std::string HexOfNewest(const TPinLiveStreamCache& cache, size_t rawSize) {
  static const char digits[] = "0123456789ABCDEF";
  std::string text = "0x";
  const size_t at = size_t(cache.Newest) * rawSize;
  if (rawSize == 0 || cache.Raw.size() < at + rawSize) return text;
  // The last byte first, as the value reads in memory of a little-endian device.
  for (size_t i = rawSize; i-- > 0;) {
    const uint8_t b = cache.Raw[at + i];
    text += digits[b >> 4];
    text += digits[b & 15];
  }
  return text;
}

}  // namespace

TnxScopeLive::TnxScopeLive(TnxScope& scope) : scope_(scope) {}

bool TnxScopeLive::HasLiveChannels() const {
  const TPinSignalSet* pins = scope_.PinSet();
  return pins && pins->HasLiveChannels();
}

void TnxScopeLive::EnterOnlineChart() {
  TMorlenRedChart& chart = scope_.Chart();
  chart.StartRealTime();
  chart.SetFastDisplayMode(false);
  chart.SetSilentMode(false);
  // Every series starts its real-time state afresh.
  chart.SetRealTimeMode(true);
  chart.SetRealTimeRunMode(true);
}

void TnxScopeLive::LeaveOnlineChart() {
  TMorlenRedChart& chart = scope_.Chart();
  chart.SetFastDisplayMode(false);
  chart.SetRealTimeMode(false);
  // The window reads feed the curves through the same pins, so the series
  // keep listening; the bottom axis stays at the range the run ended with.
  chart.StopRealTime();
}

void TnxScopeLive::MarkFed() {
  fed_.clear();
  fedTime_.clear();
  if (TPinSignalSet* pins = scope_.PinSet())
    for (int32_t i = 0; i < pins->GetCount(); ++i)
      if (const TPinChannel* c = pins->GetSignal(i); c && c->LiveChannel) {
        fed_[c] = c->LiveChannel->SampleCount;
        if (c->LiveChannel->SampleCount > 0) fedTime_[c] = c->LiveChannel->LastWrittenTime;
      }
}

void TnxScopeLive::SetOnlineMode(bool value) {
  online_ = value;
  TPinSignalSet* pins = scope_.PinSet();
  TMorlenRedChart& chart = scope_.Chart();
  if (pins && pins->HasLiveChannels()) {
    // A start past the stamps' range is held at their last one that is no
    // "not set".
    uint32_t start = 0;
    if (!value && MillisecondStamp(std::trunc(chart.RunStartTime * 1000), start))
      pins->WindowStart = std::min(start, kNotSet - 1);
    pins->SetOnlineMode(value);
    if (!value) {
      LeaveOnlineChart();
      // The next run continues on the same time base.
      if (pins->WindowStart != kNotSet) chart.RunStartTime = pins->WindowStart / 1000.0;
    } else {
      MarkFed();
      EnterOnlineChart();
    }
  }
  if (OnStateChanged) OnStateChanged();
}

void TnxScopeLive::OnlineExecute() {
  if (busy_) return;
  struct Busy {
    bool& flag;
    ~Busy() { flag = false; }
  } busy{busy_ = true};
  TPinSignalSet* pins = scope_.PinSet();
  TMorlenRedChart& chart = scope_.Chart();
  const bool going = !online_;
  if (pins && pins->HasLiveChannels()) {
    if (going) {
      if (OnCloseDataPanels) OnCloseDataPanels();
      pins->ClearSamples();
      chart.ScrollTimeDistance = 10;
      chart.FollowMode = true;
      if (pins->WindowStart != kNotSet && pins->WindowStart < pins->WindowEnd) {
        const double d = (double(pins->WindowEnd) - double(pins->WindowStart)) / 1000.0;
        scope_.ShowTimeRange(false, std::max(d - 10, 0.0), std::max(d, 10.0));
      }
    }
    SetOnlineMode(going);
    if (OnInteraction) OnInteraction(going);
    chart.FollowMode = going;
    if (!going) scope_.ShowTimeRange(false, 0, -1);
  } else {
    // A scope without live channels has nothing to follow: the switch only
    // changes state, and leaving it resets the horizontal zoom.
    if (!going) scope_.ZoomReset();
    if (going && OnCloseDataPanels) OnCloseDataPanels();
    SetOnlineMode(going);
    if (OnInteraction) OnInteraction(going);
    if (going) {
      scope_.RefreshLiveRecording();
      if (OnLiveRecordingRefreshed) OnLiveRecordingRefreshed();
    }
  }
  if (OnStateChanged) OnStateChanged();
}

void TnxScopeLive::ApplyLiveSpan(double seconds) {
  TPinSignalSet* pins = scope_.PinSet();
  if (!pins || !pins->HasLiveChannels()) return;
  if (pins->Reader)
    pins->Reader->InitialLiveTimeWindow =
        std::max<uint32_t>(uint32_t(std::max(0.0, std::round(seconds * 1000))), pins->Reader->InitialLiveTimeWindow);
  if (!pins->OnlineMode) return;
  SetOnlineMode(false);
  TMorlenRedChart& chart = scope_.Chart();
  for (TRedFastLineSeries* s : chart.ItemSeries()) s->Clear();
  chart.ScrollTimeDistance = seconds;
  if (pins->WindowStart != kNotSet && pins->WindowStart < pins->WindowEnd) {
    const double d = (double(pins->WindowEnd) - double(pins->WindowStart)) / 1000.0;
    scope_.ShowTimeRange(false, std::max(d - seconds, 0.0), std::max(d, seconds));
  }
  SetOnlineMode(true);
}

int TnxScopeLive::FeedLiveSamples() {
  TPinSignalSet* pins = scope_.PinSet();
  if (!online_ || !pins) return 0;
  struct TFresh {
    double Time, Value;
    TScopeCustomData* Data;
  };
  std::vector<TFresh> fresh;
  const size_t tab = size_t(scope_.CurrentTab());
  for (int32_t i = 0; i < pins->GetCount(); ++i) {
    TPinChannel* c = pins->GetSignal(i);
    if (!c || !c->LiveChannel || !c->LiveChannel->Cache) continue;
    auto* d = static_cast<TScopeCustomData*>(pins->GetData(i));
    const TPinLiveStreamCache& cache = *c->LiveChannel->Cache;
    const uint32_t count = c->LiveChannel->SampleCount;
    auto [it, added] = fed_.try_emplace(c, count);
    if (added || count <= it->second || cache.Size() == 0) {
      it->second = count;
      continue;
    }
    // Samples that left the ring before the feed came round are gone.
    const int32_t n = int32_t(std::min<uint32_t>(count - it->second, uint32_t(cache.Size())));
    it->second = count;
    if (!d || !d->OutputPin) continue;
    const double offset = tab < d->Tabs.size() ? double(d->Tabs[tab].Phys.Offset) : 0.0;
    const auto fedTime = fedTime_.find(c);
    int64_t previous = fedTime == fedTime_.end() ? -1 : int64_t(fedTime->second);
    for (int32_t k = n - 1; k >= 0; --k) {
      const int32_t at = RingIndex(cache, k);
      const uint32_t time = cache.Times[size_t(at)];
      // The source paused since the sample before: the curve breaks (NaN).
      // Half way between the samples, so that a chart column of its own holds it.
      if (previous >= 0 && c->LiveChannel->PausedBetween(uint32_t(previous), time))
        fresh.push_back({(double(previous) + time) / 2000.0, NAN, d});
      previous = time;
      const double v = cache.Values[size_t(at)] + offset;
      if (std::isfinite(v)) fresh.push_back({time / 1000.0, v, d});
    }
    if (previous >= 0) fedTime_[c] = uint32_t(previous);
  }
  // The chart runs on the newest time it was given and drops anything
  // older, so the channels' samples go out merged in time order.
  std::stable_sort(fresh.begin(), fresh.end(), [](const TFresh& a, const TFresh& b) { return a.Time < b.Time; });
  TMorlenRedChart& chart = scope_.Chart();
  for (const TFresh& f : fresh) {
    if (std::isnan(f.Value)) {
      // A gap goes to the curve alone, on the chart's time base, after the
      // curve's last point.
      TRedFastLineSeries* series = f.Data->Series;
      if (series && series->Count() > 0 && !std::isnan(chart.RunStartTime))
        series->AddXY(std::max(f.Time - chart.RunStartTime, series->Values().X(series->Count() - 1)), NAN);
      continue;
    }
    // The time travels with the value, as every window read sends it.
    f.Data->OutputPin->LastSampleTime = f.Time;
    f.Data->OutputPin->SetValue(f.Value);
  }
  return int(fresh.size());
}

void TnxScopeLive::CellsCleared() {
  for (auto& [item, cells] : cells_) cells.Value = cells.Hex = "--";
}

std::vector<TLiveValueCells> TnxScopeLive::LivePoint() {
  std::vector<TLiveValueCells> changed;
  TPinSignalSet* pins = scope_.PinSet();
  if (!pins || !pins->OnlineMode) return changed;
  for (int32_t i = 0; i < pins->GetCount(); ++i) {
    TPinChannel* c = pins->GetSignal(i);
    if (!c || !c->LiveChannel) continue;
    TLiveValueCells cells;
    cells.Item = c;
    auto [entry, first] = cells_.try_emplace(c, TLiveValueCells{c});
    TLiveValueCells& shown = entry->second;
    const TPinLiveStreamCache* cache = c->LiveChannel->Cache.get();
    if (!cache || cache->Size() == 0) {
      if (first || shown.Value != "--" || shown.Hex != "--") changed.push_back(cells);
      shown = cells;
      lastLook_.erase(c);
      continue;
    }
    const double newest = cache->Values[size_t(cache->Newest)];
    auto look = lastLook_.find(c);
    if (look != lastLook_.end() && look->second == newest && shown.Value != "--") continue;
    lastLook_[c] = newest;
    if (std::isfinite(newest)) {
      cells.Value = FloatToStr(newest);
      cells.Hex = HexOfNewest(*cache, c->LiveChannel->RawSize);
    }
    shown = cells;
    changed.push_back(cells);
  }
  return changed;
}
