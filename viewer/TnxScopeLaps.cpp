/*
 * Draws the items of a single file once per lap by steering the scope through hooks and a lap
 * array kept in the data. The overlay supplies the laps, checks_ and colours_ hold the selector's
 * state, and StoreLaps copies the lap boundaries into the data. Entering lap mode or changing the
 * markers runs selector, curves, stored laps and redraw in that order, because the curves take the
 * selector's colours and the redraw depends on the stored laps.
 */
#include "viewer/TnxScopeLaps.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <utility>

#include "formats/MdfSignalSet.h"
#include "formats/TamrixMDF.h"
#include "platform/NumberCasts.h"
#include "recording/TyvdRoot.h"
#include "recording/TyvdSignal.h"
#include "recording/TyvdSignalSet.h"
#include "viewer/CUnitNXGlobal.h"
#include "viewer/TnxScope.h"
#include "viewer/TnxTrackOverlay.h"

// The hooks capture this object, so the destructor has to take them off again, and the scope must
// outlive it.
TnxScopeLaps::TnxScopeLaps(TnxScope& scope) : scope_(scope) {
  scope_.OnItemDataCreated = [this](TScopeCustomData& d) { BuildLapSeries(d); };
  scope_.OnItemDataDisposing = [this](TScopeCustomData& d) { FreeLapSeries(&d); };
  scope_.LapShown = [this](size_t index) {
    const TnxLaps* laps = LapArray();
    return SingleFile() && laps && !laps->empty() && index < checks_.size() && checks_[index];
  };
  scope_.LapX = [this](int lap, double seconds) {
    if (!DistanceAxisMode || !Overlay) return seconds;
    // Cut down to whole milliseconds: 12.3456 s asks for the distance at 12345 ms.
    return Overlay->LapDistanceAt(lap, ClampedCast<uint32_t>(std::floor(seconds * 1000)));
  };
  // Over distance the shown window is in metres; the laps are read by time.
  scope_.LapReadWindow = [this](double& start, double& end) {
    if (!DistanceAxisMode || !Overlay) return;
    double t0 = 0, t1 = 0;
    // A negative end stands for the whole range, which over distance ends at the longest lap's
    // length.
    Overlay->DistanceWindowToTime(t0, t1, start, end < 0 ? Overlay->MaxLapLength() : end);
    // Rounded outwards to whole seconds, so that the edges of the window are not lost: 12.7 to
    // 15.2 is read as 12 to 16.
    start = std::max(0.0, std::floor(t0));
    end = std::ceil(t1);
  };
  scope_.LapEnd = [this] {
    if (!Overlay) return 0.0;
    return DistanceAxisMode ? Overlay->MaxLapLength() : Overlay->MaxLapDuration();
  };
}

TnxScopeLaps::~TnxScopeLaps() {
  scope_.OnItemDataCreated = nullptr;
  scope_.OnItemDataDisposing = nullptr;
  scope_.LapShown = nullptr;
  scope_.LapX = nullptr;
  scope_.LapReadWindow = nullptr;
  scope_.LapEnd = nullptr;
  scope_.LapRead = false;
}

bool TnxScopeLaps::SingleFile() const {
  size_t files = 0;
  if (const TmdfSignalSet* mdf = scope_.MdfSet()) files += mdf->Roots.size();
  if (const TyvdSignalSet* yvd = scope_.YvdSet()) {
    // Several signals can share a root; the set counts each recording once.
    std::set<const TyvdRoot*> roots;
    for (int i = 0; i < yvd->GetCount(); ++i)
      if (const TyvdSignal* s = yvd->GetSignal(i); s && s->root) roots.insert(s->root);
    files += roots.size();
  }
  return files == 1;
}

TnxLaps* TnxScopeLaps::LapArray() const {
  if (!SingleFile()) return nullptr;
  if (TmdfSignalSet* mdf = scope_.MdfSet(); mdf && !mdf->Roots.empty()) return &mdf->Roots.front()->Laps;
  TyvdSignalSet* yvd = scope_.YvdSet();
  if (!yvd || yvd->GetCount() == 0 || !yvd->GetSignal(0)->root) return nullptr;
  TyvdRoot* root = yvd->GetSignal(0)->root;
  // The current tab applies to the tab-mode recording alone; another recording is read by its
  // first tab.
  const size_t tab = size_t(scope_.TabModeRoot() == root ? scope_.CurrentTab() : 0);
  return tab < root->tabs.size() ? &root->tabs[tab].laps : nullptr;
}

bool TnxScopeLaps::LapChecked(int lapNumber) const {
  return lapNumber >= 1 && lapNumber <= LapCount() && checks_[size_t(lapNumber - 1)];
}

TColor TnxScopeLaps::LapColour(int lapNumber) const {
  return lapNumber >= 1 && lapNumber <= LapCount() ? colours_[size_t(lapNumber - 1)] : clBlack;
}

void TnxScopeLaps::SetLapChecked(int lapNumber, bool checked) {
  if (lapNumber < 1 || lapNumber > LapCount()) return;
  checks_[size_t(lapNumber - 1)] = checked;
  ApplyLapVisibility();
}

void TnxScopeLaps::SetLapColour(int lapNumber, TColor colour) {
  if (lapNumber < 1 || lapNumber > LapCount()) return;
  colours_[size_t(lapNumber - 1)] = colour;
  const TColor pale = TnxGlobal::FadeColor(colour, scope_.Chart().BackgroundColor, 80);
  for (TScopeCustomData* d : scope_.AllItemData()) {
    if (d->Kind != TScopeItemKind::Mdf && d->Kind != TScopeItemKind::Recording) continue;
    // An item whose lap curves are not built has nothing to recolour here; BuildLapSeries takes
    // the stored colour later.
    if (size_t(lapNumber) > d->LapSeries.size()) continue;
    TRedFastLineSeries* s = d->LapSeries[size_t(lapNumber - 1)];
    s->SetColour(colour);
    s->TraceColour = colour;
    s->PaleColour = pale;
  }
  scope_.Chart().Invalidate();
}

void TnxScopeLaps::BuildLapSelector(bool selectFirst) {
  const size_t laps = Overlay ? Overlay->Laps.size() : 0;
  const TMorlenRedChart& chart = scope_.Chart();
  // Starts at the old count, so that laps that stay keep their entries: going from 3 laps to 5
  // adds only indexes 3 and 4, while going down to 2 is left to the resize.
  for (size_t n = checks_.size(); n < laps; ++n) {
    checks_.push_back(false);
    colours_.push_back(chart.GetTraceColor(int(n)));
  }
  checks_.resize(laps);
  colours_.resize(laps);
  if (selectFirst)
    for (size_t n = 0; n < laps; ++n) checks_[n] = n == 0;
  if (OnSelectorChanged) OnSelectorChanged();
}

// Frees before it checks, so a repeated call does not double the curves and a call outside lap
// mode leaves the item without any.
void TnxScopeLaps::BuildLapSeries(TScopeCustomData& d) {
  FreeLapSeries(&d);
  if (!OverlayShown || !lapMode_ || !Overlay || !SingleFile() || !d.OutputPin || !d.Series) return;
  TMorlenRedChart& chart = scope_.Chart();
  const TColor background = chart.BackgroundColor;
  for (size_t i = 0; i < Overlay->Laps.size(); ++i) {
    TMorlenRedFastLineInputPin* sink = chart.AddSeries(d.OutputPin);
    TRedFastLineSeries* s = sink ? sink->Series() : nullptr;
    if (!s) continue;
    s->LapNumber = int(i) + 1;
    const TColor colour = i < colours_.size() ? colours_[i] : chart.GetTraceColor(int(i));
    s->SetColour(colour);
    s->TraceColour = colour;
    s->PaleColour = TnxGlobal::FadeColor(colour, background, 80);
    s->SetStairMode(d.Series->StairsActive());
    // The lap curves of the active item are drawn with the active pen too.
    s->SetActiveSeries(d.Series->ActiveSeries());
    d.LapSeries.push_back(s);
  }
  // Adding curves hands out trace colours; the item keeps its own.
  d.Series->SetColour(d.Series->TraceColour);
  // Each curve was laid out as it came, before it was a lap's: the separate
  // layout, which leaves lap curves to their item's axis, counted it as an
  // item of its own and moved that axis off the chart.
  if (!d.LapSeries.empty() && chart.Separate()) chart.ArrangeAxesSeparate();
}

void TnxScopeLaps::FreeLapSeries(TScopeCustomData* d) {
  if (!d) {
    for (TScopeCustomData* item : scope_.AllItemData()) FreeLapSeries(item);
    return;
  }
  TMorlenRedChart& chart = scope_.Chart();
  for (TRedFastLineSeries* s : d->LapSeries) chart.RemoveSeries(s->InputPin());
  d->LapSeries.clear();
}

void TnxScopeLaps::BuildAllLapSeries() {
  if (!OverlayShown || !SingleFile()) return;
  for (TScopeCustomData* d : scope_.AllItemData())
    if (d->Kind == TScopeItemKind::Recording) BuildLapSeries(*d);
  for (TScopeCustomData* d : scope_.AllItemData())
    if (d->Kind == TScopeItemKind::Mdf) BuildLapSeries(*d);
}

void TnxScopeLaps::StoreLaps() {
  TnxLaps* laps = LapArray();
  if (!laps) return;
  if (!lapMode_ || !Overlay) {
    laps->clear();
    return;
  }
  // Boundaries that stay keep the read positions the readers found for them.
  std::vector<std::pair<uint32_t, int64_t>> known;
  // With laps 0 to 60000 and 60000 to 118000, a new marker at 30000 leaves the positions of 0,
  // 60000 and 118000 as they were; only 30000 gets the -1 of a time not found.
  for (const TnxLapInfo& l : *laps) {
    known.emplace_back(l.StartTime, l.FirstDataBlock);
    known.emplace_back(l.EndTime, l.LastDataBlock);
  }
  auto position = [&known](uint32_t time) {
    for (const auto& [t, p] : known)
      if (t == time) return p;
    return int64_t(-1);
  };
  TnxLaps rebuilt;
  for (size_t i = 0; i < Overlay->Laps.size(); ++i) {
    const TTrackLap& o = Overlay->Laps[i];
    TnxLapInfo l;
    // Counted from 0 here, while the curves' LapNumber and the selector count from 1.
    l.LapNumber = int32_t(i);
    l.StartTime = o.StartTime;
    l.EndTime = o.EndTime;
    l.FirstDataBlock = position(o.StartTime);
    l.LastDataBlock = position(o.EndTime);
    l.Sectors = o.MarkerTimes;
    rebuilt.push_back(std::move(l));
  }
  *laps = std::move(rebuilt);
}

// An item's own curve and its lap curves exclude each other: the own one shows only with an empty
// lap array and no lap curves, a lap's curve only with laps stored and its check set. Both also
// need the item to be visible.
void TnxScopeLaps::ApplyLapVisibility() {
  if (!SingleFile()) return;
  const TnxLaps* laps = LapArray();
  const bool empty = !laps || laps->empty();
  for (TScopeCustomData* d : scope_.AllItemData()) {
    if (d->Kind != TScopeItemKind::Mdf && d->Kind != TScopeItemKind::Recording) continue;
    if (d->Series) d->Series->Active = empty && d->Visible && d->LapSeries.empty();
    for (size_t i = 0; i < d->LapSeries.size(); ++i)
      d->LapSeries[i]->Active = !empty && i < checks_.size() && checks_[i] && d->Visible;
  }
  scope_.Chart().Invalidate();
}

// Reading by laps needs a filled lap array, so StoreLaps has to run before this.
void TnxScopeLaps::applyReadMode() { scope_.LapRead = lapMode_ && SingleFile() && LapArray() && !LapArray()->empty(); }

void TnxScopeLaps::Redraw() {
  TMorlenRedChart& chart = scope_.Chart();
  const bool cursors = chart.CursorsVisible();
  // Cursor times come back at single precision, as they are kept while the
  // curves are made again.
  const float c1 = float(chart.Cursor1()), c2 = float(chart.Cursor2());
  if (cursors) chart.SetCursorsVisible(false);
  // The switches are saved first, because the calls below turn them off; they are put back once
  // the new window is read.
  const bool dtc = chart.DTCSwitch(), events = chart.EventSwitch(), locator = chart.LocationLineSwitch();
  chart.ShowDTCLines(false);
  chart.ShowEventLines(false);
  chart.ShowLocationLine(false);
  applyReadMode();
  // The whole data: read lap by lap, it ends with the longest lap.
  scope_.ShowTimeRange(false, -1, -1);
  if (cursors) chart.ShowCursorsAt(c1, c2);
  chart.ShowDTCLines(dtc);
  chart.ShowEventLines(events);
  chart.ShowLocationLine(locator);
  scope_.FitListedItems();
  ApplyLapVisibility();
}

bool TnxScopeLaps::CanStartLapMode() const { return Overlay && !Overlay->Laps.empty() && OverlayShown; }

bool TnxScopeLaps::SetLapMode(bool on) {
  if (on && !CanStartLapMode()) return false;
  // A request for the current state succeeds without rebuilding anything, so changed laps have to
  // come in through TrackMarkersChanged.
  if (on == lapMode_) return true;
  lapMode_ = on;
  if (on) {
    BuildLapSelector(true);
    BuildAllLapSeries();
  } else {
    // Emptied before OnSelectorChanged is called, so that the listener finds a LapCount of 0.
    checks_.clear();
    colours_.clear();
    FreeLapSeries(nullptr);
    if (OnSelectorChanged) OnSelectorChanged();
  }
  // On leaving, lapMode_ is already false and this empties the lap array, which lets the redraw
  // bring back the items' own curves.
  StoreLaps();
  Redraw();
  return true;
}

void TnxScopeLaps::TrackMarkersChanged() {
  if (!lapMode_) return;
  // A track being loaded has no laps until its markers are all read: the
  // owner tells once the load is done.
  if (Overlay && Overlay->LoadingMarkers) return;
  if (!Overlay || Overlay->Laps.empty()) {
    SetLapMode(false);
    return;
  }
  // Laps that remain keep their checks, and added ones start unchecked.
  BuildLapSelector(false);
  BuildAllLapSeries();
  StoreLaps();
  Redraw();
}

void TnxScopeLaps::ApplyAxisSettings(bool fullTimeAxis, bool distanceAxis) {
  const bool changed = DistanceAxisMode != distanceAxis;
  // Set before the scope is called, because LapX, LapReadWindow and LapEnd read it.
  DistanceAxisMode = distanceAxis;
  if (!scope_.ApplyAxisSettings(fullTimeAxis, lapMode_ && DistanceAxisMode)) return;
  if (!lapMode_ || !changed || !Overlay) return;
  const TMorlenRedChart& chart = scope_.Chart();
  // The mode is already the new one while the chart's window is still in the old unit, so the
  // conversion goes from old to new: entering distance mode turns seconds into metres.
  double a = 0, b = 0;
  if (DistanceAxisMode)
    Overlay->TimeWindowToDistance(a, b, chart.Time0(), chart.Time1());
  else
    Overlay->DistanceWindowToTime(a, b, chart.Time0(), chart.Time1());
  scope_.ShowTimeRange(false, a, b);
}
