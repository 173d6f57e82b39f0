#include "viewer/TnxScopeRead.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "formats/MdfSignalSet.h"
#include "formats/TPinChannelLive.h"
#include "formats/TPinSignalSet.h"
#include "recording/TyvdRoot.h"
#include "recording/TyvdSignalSet.h"

namespace {

// Wraps the caller's progress so that a stop is remembered after the set
// returns (the sets themselves do not report it).
struct ProgressRelay {
  const TScopeReadProgress& progress;
  bool stopped = false;
  std::function<void(int, bool&)> Hook() {
    if (!progress) return {};
    return [this](int percent, bool& stop) {
      progress(percent, stop);
      if (stop) stopped = true;
    };
  }
};

}  // namespace

bool ReadScopeWindow(TmdfSignalSet& set, int points, double start, double end, const TScopeSampleSink& sink,
                     const TScopeReadProgress& progress, bool laps) {
  if (set.GetCount() == 0) return true;
  ProgressRelay relay{progress};
  set.ReadMethod = mdfrmEvents;
  set.OnReadProgress = relay.Hook();
  // The drawn overview shows each column's first, lowest, highest and last
  // sample, from the groups' summaries or their records.
  if (!laps && points >= 1) {
    const bool read =
        set.ReadOverview(points, start, end < 0 ? set.LongestDuration : end, [&](int index, const TSummarySample& s) {
          if (index < 0) return;
          // Single precision is what a stored sample can carry at most.
          if (!std::isfinite(static_cast<float>(s.value)) || !std::isfinite(static_cast<float>(s.raw))) return;
          const TmdfCN* channel = set.GetSignal(index);
          const double t = std::round(s.time * 1000.0) / 1000.0 + channel->TimeShift;
          sink({index, -1, t, s.raw, s.value});
        });
    set.OnReadProgress = nullptr;
    return read && !relay.stopped;
  }
  // A window holding fewer records than points reads some records twice:
  // each record is passed on once.
  std::vector<double> lastTime(size_t(set.GetCount()), NAN);
  set.OnReadData = [&](TmdfCN* channel, TmdfCN* timer, int lap) {
    if (channel->kind == 1 || channel == timer) return;
    const int index = set.IndexOf(channel);
    if (index < 0) return;
    const double raw = static_cast<double>(channel->rawValue);
    const double phys = static_cast<double>(channel->physicalValue);
    // Single precision is what a stored sample can carry at most.
    if (!std::isfinite(static_cast<float>(phys)) || !std::isfinite(static_cast<float>(raw))) return;
    double t = timer ? static_cast<double>(timer->physicalValue) : 0;
    t = std::round(t * 1000.0) / 1000.0 + channel->TimeShift;
    if (t == lastTime[size_t(index)]) return;
    lastTime[size_t(index)] = t;
    sink({index, lap, t, raw, phys});
  };
  const double last = end < 0 ? set.LongestDuration : end;
  if (laps)
    set.ReadLaps(points, start, last);
  else
    set.ReadData(points, start, last);
  set.OnReadData = nullptr;
  set.OnReadProgress = nullptr;
  return !relay.stopped;
}

bool ReadScopeWindow(TyvdSignalSet& set, int points, double start, double end, const TScopeSampleSink& sink,
                     const TScopeReadProgress& progress, bool laps) {
  if (set.GetCount() == 0) return true;
  ProgressRelay relay{progress};
  set.OnReadProgress = relay.Hook();
  // The drawn overview of a long window comes from the tabs' summaries.
  if (!laps && set.CanReadOverview(points, start, end < 0 ? -1 : end)) {
    const bool read = set.ReadOverview(points, start, end < 0 ? -1 : end, [&](int index, const TSummarySample& s) {
      sink({index, -1, s.time, s.raw, s.value});
    });
    set.OnReadProgress = nullptr;
    return read && !relay.stopped;
  }
  // A shorter one from the window's messages; laps are read thinned.
  if (!laps && points >= 1) {
    const bool read = set.ReadColumns(points, start, end < 0 ? -1 : end, [&](int index, const TSummarySample& s) {
      sink({index, -1, s.time, s.raw, s.value});
    });
    set.OnReadProgress = nullptr;
    return read && !relay.stopped;
  }
  set.OnYvdReadData = [&](int index, int lap, const TByteDynArray& raw, double time, const uint8_t*) {
    TyvdSignal* s = set.GetSignal(index);
    double number = 0;
    if (!s->GetRawNumber(raw, number)) return;
    const double phys = s->Convert(number);
    if (!std::isfinite(phys)) return;
    sink({index, lap, time, number, phys});
  };
  if (laps)
    set.ReadLaps(points, start, end < 0 ? -1 : end);
  else
    set.ReadData(points, start, end < 0 ? -1 : end);
  set.OnYvdReadData = nullptr;
  set.OnReadProgress = nullptr;
  return !relay.stopped;
}

bool ReadScopeWindow(TPinSignalSet& set, int points, double start, double end, const TScopeSampleSink& sink,
                     const TScopeReadProgress& progress) {
  if (set.GetCount() == 0) return true;
  // A stored file's times are its own: the window starts at time 0.
  if (set.WindowStart == 0xFFFFFFFFu && !set.HasLiveChannels()) set.WindowStart = 0;
  const double last = end < 0 ? ScopeSetEndTime(set) : end;
  bool stopped = false;
  for (int32_t i = 0; i < set.GetCount() && !stopped; ++i) {
    TPinChannel* c = set.GetSignal(i);
    const TPinChannelLive* live = c->LiveChannel && !c->LiveChannel->Pauses.empty() ? c->LiveChannel : nullptr;
    int64_t previous = -1;
    set.OnReadWindowPoint = [&](TPinChannel*, int32_t, uint32_t* time, double* value, uint8_t*) {
      if (!value || !std::isfinite(*value)) return;
      if (live) {
        // The pauses are file times; the window's count from its start.
        const uint32_t at = *time + set.WindowStart;
        if (previous >= 0 && live->PausedBetween(uint32_t(previous), at)) {
          // Half way between the samples, so that a chart column of its own
          // holds it.
          const double middle = (double(previous) - double(set.WindowStart) + *time) / 2;
          TScopeSample gap{i, -1, middle / 1000.0, NAN, NAN};
          gap.Break = true;
          sink(gap);
        }
        previous = at;
      }
      sink({i, -1, *time / 1000.0, *value, *value});
    };
    c->ReadWindow(set, i, std::max(start, 0.0), last, points);
    if (progress) progress(static_cast<int>((i + 1) * 100 / set.GetCount()), stopped);
  }
  set.OnReadWindowPoint = nullptr;
  return !stopped;
}

double ScopeSetEndTime(const TmdfSignalSet& set) { return set.LongestDuration; }

double ScopeSetEndTime(const TyvdSignalSet& set) { return set.GetMaxDuration(); }

double ScopeSetEndTime(const TPinSignalSet& set) {
  double largest = 0;
  for (int32_t i = 0; i < set.GetCount(); ++i) {
    const TPinChannel* c = set.GetSignal(i);
    const double base = set.WindowStart == 0xFFFFFFFFu ? 0 : set.WindowStart;
    largest = std::max(largest, (c->LastTime - base) / 1000.0);
  }
  return largest;
}
