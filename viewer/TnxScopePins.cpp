/*
 * Keeps a list of pins, each owned here beside a pointer to the chart sink that draws it, and
 * turns requests from the item grid into changes to the chart's series and axes. A pin enters
 * through AddPin without a sink, gets one in ShowPins, and leaves with its series through
 * RemoveLivePin or ClearLivePins. Methods address a pin by its place in the list, so removing one
 * shifts the indexes after it. For a database window, ShowDBWindow turns a time range into scroll
 * bar values, and RequestDBWindow turns those into dates for the host's callback.
 */
#include "viewer/TnxScopePins.h"

#include <algorithm>
#include <cmath>

#include "platform/FixedFormats.h"
#include "viewer/TnxScope.h"

// Registers itself with the scope and keeps a reference to it. The scope must outlive this object,
// because the destructor still calls it.
TnxScopePins::TnxScopePins(TnxScope& scope) : scope_(scope) { scope_.SetPins(this); }

TnxScopePins::~TnxScopePins() {
  // The series go while their pins still exist, since the entries would otherwise be destroyed
  // only after this body.
  ClearLivePins();
  scope_.SetPins(nullptr);
}

void TnxScopePins::AddImportedFile(const std::string& fileName) {
  if (std::none_of(imported_.begin(), imported_.end(), [&](const std::string& f) { return SameText(f, fileName); }))
    imported_.push_back(fileName);
}

// The mode itself is not stored: RecordingMode works it out from the file list and the database
// flag. That is why switching to true has to empty the one and reset the other.
void TnxScopePins::SetRecordingMode(bool value) {
  TMorlenRedChart& chart = scope_.Chart();
  if (value) {
    ClearLivePins();
    dbPinMode_ = false;
    chart.SetSilentMode(false);
    chart.SetRealTimeMode(false);
    return;
  }
  // The items read window by window leave; the pins hold what they show.
  std::vector<void*> items;
  // The items are gathered first and removed in one call, so nothing is removed during the walk.
  for (TScopeCustomData* d : scope_.AllItemData())
    if (d->Kind != TScopeItemKind::Pin) items.push_back(d->Item);
  if (!items.empty()) scope_.RemoveItems(items);
  // Imported pins put the chart in real-time mode without a run in progress; database pins leave
  // that mode off.
  chart.SetRealTimeMode(!dbPinMode_);
  chart.SetRealTimeRunMode(false);
}

void TnxScopePins::AddPin(std::unique_ptr<TMorlenBaseOutputPin> pin) {
  // The null sink marks the pin as not drawn yet, which is what ShowPins looks for.
  if (pin) entries_.push_back({std::move(pin), nullptr});
}

void TnxScopePins::ShowPins() {
  TMorlenRedChart& chart = scope_.Chart();
  for (TEntry& e : entries_) {
    // Pins already drawn are skipped, so this can be called again after each import. A pin for
    // which the chart gave no sink is tried again on the next call.
    if (e.Sink) continue;
    e.Sink = chart.AddSeries(e.Pin.get());
    TRedFastLineSeries* s = e.Sink ? e.Sink->Series() : nullptr;
    if (!s) continue;
    // Samples come from the pin's buffer as the series is made; its axis
    // spans what they reach (a pin without a range of its own), gaps (NaN)
    // being no values.
    double lo = 0, hi = 0;
    if (s->Axis() && s->Values().YRange(lo, hi)) {
      ExpandRange(lo, hi);
      s->Axis()->SetMinMax(lo, hi);
    }
  }
  ZoomReset();
}

void TnxScopePins::MarkEmptySeries() {
  // The flag is written both ways, so a call after points have arrived clears it again.
  // SetPinShown and ApplyGridSelection read it to decide whether an axis may show.
  for (TRedFastLineSeries* s : scope_.Chart().ItemSeries()) s->SetEmptyItem(s->Values().Count() == 0);
}

TMorlenBaseOutputPin* TnxScopePins::Pin(int index) const {
  return index >= 0 && index < Count() ? entries_[size_t(index)].Pin.get() : nullptr;
}

TRedFastLineSeries* TnxScopePins::SeriesOfLivePin(int index) const {
  if (index < 0 || index >= Count()) return nullptr;
  TMorlenRedFastLineInputPin* sink = entries_[size_t(index)].Sink;
  // Null also covers a pin that is listed but not drawn yet, so callers must test the result even
  // for a valid index.
  return sink ? sink->Series() : nullptr;
}

bool TnxScopePins::SetPinShown(int index, bool shown) {
  TRedFastLineSeries* s = SeriesOfLivePin(index);
  if (!s) return false;
  TMorlenRedChart& chart = scope_.Chart();
  // Set for an empty curve too: PinShown then reports true although the axis stays hidden.
  s->Active = shown;
  if (TRedFastChartAxis* axis = s->Axis()) {
    const bool withAxis = shown && !s->EmptyItem();
    axis->Visible = withAxis;
    axis->AxisPen.Visible = withAxis;
    axis->ArrowTool().Active = withAxis;
    axis->SetAxisBandsOn(withAxis && chart.Separate());
  }
  chart.Invalidate();
  return true;
}

void TnxScopePins::ResetPinScaling(const std::vector<int>& indexes) {
  for (int index : indexes) {
    TRedFastLineSeries* s = SeriesOfLivePin(index);
    double lo = 0, hi = 0;
    if (s && s->Axis() && s->Values().YRange(lo, hi)) s->Axis()->SetMinMax(lo, hi);
  }
  scope_.Chart().Invalidate();
}

bool TnxScopePins::PinShown(int index) const {
  const TRedFastLineSeries* s = SeriesOfLivePin(index);
  return s && s->Active;
}

void TnxScopePins::SetPinColour(int index, TColor colour, bool axisToo) {
  TRedFastLineSeries* s = SeriesOfLivePin(index);
  if (!s) return;
  s->SetColour(colour);
  s->TraceColour = colour;
  if (axisToo && s->Axis()) s->Axis()->AxisPen.Color = colour;
  scope_.Chart().Invalidate();
}

bool TnxScopePins::RemoveLivePin(const TMorlenBaseOutputPin* pin) {
  const auto it = std::find_if(entries_.begin(), entries_.end(), [&](const TEntry& e) { return e.Pin.get() == pin; });
  if (it == entries_.end()) return false;
  // The series must leave the chart before the erase below destroys the pin it was made from. The
  // file list is not touched, so removing the last pin does not by itself bring back recording
  // mode.
  if (it->Sink) scope_.Chart().RemoveSeries(it->Sink);
  entries_.erase(it);
  return true;
}

void TnxScopePins::ClearLivePins() {
  TMorlenRedChart& chart = scope_.Chart();
  for (TEntry& e : entries_)
    if (e.Sink) chart.RemoveSeries(e.Sink);
  entries_.clear();
  imported_.clear();
}

std::vector<TScopeGridRow> TnxScopePins::Rows(bool cursors, bool ranges) const {
  std::vector<TScopeGridRow> rows;
  rows.reserve(entries_.size());
  const TMorlenRedChart& chart = scope_.Chart();
  for (int i = 0; i < Count(); ++i) {
    const TMorlenBaseOutputPin& pin = *entries_[size_t(i)].Pin;
    TScopeGridRow row;
    row.Number = i + 1;
    row.Item = entries_[size_t(i)].Pin.get();
    row.Name = pin.ItemLabel();
    row.Units = pin.ItemUnits();
    TRedFastLineSeries* s = SeriesOfLivePin(i);
    double lo = pin.Minimum(), hi = pin.Maximum();
    if (s && ranges) {
      // The curve's own range: a file's header may state none.
      lo = hi = 0;
      s->Values().YRange(lo, hi);
    }
    row.Min = FloatToStr(lo);
    row.Max = FloatToStr(hi);
    if (cursors && s) {
      const bool linear = !chart.StairMode();
      const double v1 = s->ValueAtTime(chart.Cursor1(), linear);
      const double v2 = s->ValueAtTime(chart.Cursor2(), linear);
      if (!std::isnan(v1)) row.Cursor1 = FloatToStr(v1);
      if (!std::isnan(v2)) row.Cursor2 = FloatToStr(v2);
      // The difference is NaN as soon as one cursor has no value, so it is filled in only when
      // both have one.
      if (!std::isnan(v2 - v1)) row.Difference = FloatToStr(v2 - v1);
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

void TnxScopePins::ApplyGridSelection(int focusedIndex) {
  TRedFastLineSeries* focused = SeriesOfLivePin(focusedIndex);
  if (!focused) return;
  TMorlenRedChart& chart = scope_.Chart();
  const bool axisMode = !chart.SingleAxisMode();
  TRedFastLineSeries* active = focused->Active ? focused : nullptr;
  // Runs only if the focused curve is hidden. With row 3 focused but hidden, and row 2 the first
  // one shown, row 2 becomes active. If no curve is shown, active stays null and the loop below
  // deselects each axis.
  for (int i = 0; i < Count() && !active; ++i)
    if (TRedFastLineSeries* s = SeriesOfLivePin(i); s && s->Axis() && s->Active) active = s;
  for (int i = 0; i < Count(); ++i) {
    TRedFastLineSeries* s = SeriesOfLivePin(i);
    if (!s || !s->Axis()) continue;
    const bool isActive = s == active;
    s->SetActiveSeries(isActive);
    TRedFastChartAxis* axis = s->Axis();
    axis->Visible = axisMode ? s->Active && !s->EmptyItem() : isActive;
    axis->SetSelected(isActive);
  }
  chart.Invalidate();
}

int TnxScopePins::AxisMargin(const std::function<int(const std::string&)>& measure) const {
  const TMorlenRedChart& chart = scope_.Chart();
  if (!chart.SingleAxisMode() && !chart.Separate()) return 5;
  int widest = 5;
  // Hidden pins are measured too, so switching one off does not move the margin. A widest label of
  // 40 pixels gives 60; without pins the result is 25.
  for (int i = 0; i < Count(); ++i)
    if (const TRedFastLineSeries* s = SeriesOfLivePin(i); s && s->Axis())
      for (double v : {s->Axis()->Minimum, s->Axis()->Maximum})
        if (std::isfinite(v)) widest = std::max(widest, measure(AxisMarginText(v)));
  return widest + 20;
}

double TnxScopePins::DataEndTime() const {
  double end = 0;
  // Looks at the last sample of each pin only, which relies on samples being stored in time order.
  for (const TEntry& e : entries_)
    if (e.Pin->SampleCount > 0) end = std::max(end, e.Pin->Samples[size_t(e.Pin->SampleCount - 1)].Time);
  return end;
}

void TnxScopePins::ZoomReset() {
  const double end = DataEndTime();
  // Without samples the window is 0 to 1, so it never has zero width.
  scope_.Chart().SetTimeWindow(0, end > 0 ? end : 1);
}

void TnxScopePins::FitToWindow(const std::vector<int>& indexes) {
  TMorlenRedChart& chart = scope_.Chart();
  const double t0 = chart.Time0(), t1 = chart.Time1();
  for (int index : indexes) {
    TRedFastLineSeries* s = SeriesOfLivePin(index);
    if (!s || !s->Axis()) continue;
    double lo = NAN, hi = NAN;
    const TChartValues& v = s->Values();
    for (size_t i = 0; i < v.Count(); ++i) {
      // Both window edges count as inside. For a window from 2 to 5 and points 9 at time 1, 4 at
      // time 3 and 6 at time 5, the axis becomes 4 to 6. NaN in lo and hi means no point has been
      // found yet.
      if (v.X(i) < t0 || v.X(i) > t1 || !std::isfinite(v.Y(i))) continue;
      lo = std::isnan(lo) ? v.Y(i) : std::min(lo, v.Y(i));
      hi = std::isnan(hi) ? v.Y(i) : std::max(hi, v.Y(i));
    }
    if (std::isnan(lo)) continue;
    if (lo == hi) ExpandRange(lo, hi);
    s->Axis()->SetMinMax(lo, hi);
  }
  chart.Invalidate();
}

std::vector<std::string> TnxScopePins::LiveValues() const {
  std::vector<std::string> values;
  values.reserve(entries_.size());
  for (const TEntry& e : entries_) {
    const TMorlenBaseOutputPin& p = *e.Pin;
    // A newest sample that is NaN or infinite also ends up as "--", and earlier samples are not
    // searched.
    const double v = p.SampleCount > 0 ? p.Samples[size_t(p.SampleCount - 1)].Value : NAN;
    values.push_back(std::isfinite(v) ? FloatToStr(v) : std::string("--"));
  }
  return values;
}

const std::vector<std::string>& TnxScopePins::OfflineOnlyActions() {
  static const std::vector<std::string> names{"actOpen",         "actSave",           "actZoomInHoriz",
                                              "actZoomOutHoriz", "actZoomResetHoriz", "actZoomInVert",
                                              "actZoomOutVert",  "actZoomResetVert"};
  return names;
}

// ------------------------------------------------------------------ database pin mode

void TnxScopePins::SetDbPinMode(bool value) {
  // The flag must be set first, because SetRecordingMode reads it. That call gets false in both
  // cases, so leaving database mode keeps the pins rather than returning to recording.
  dbPinMode_ = value;
  SetRecordingMode(false);
  TMorlenRedChart& chart = scope_.Chart();
  chart.SetRealTimeMode(false);
  // The host's window moves by time only.
  chart.ZoomDirectionSwitch = !value;
}

int TnxScopePins::WholeSeconds() const {
  // Seconds per day times the span in days: 89.9997 counts as 90, while 89.9 counts as 89.
  const double seconds = (DbEnd - DbStart) * 86400.0;
  // Date-times carry milliseconds as fractions of a day; a second that is
  // whole up to that precision counts.
  return seconds > 0 ? int(std::floor(seconds + 0.0005)) : 0;
}

void TnxScopePins::ShowDBWindow(bool initial, double t0, double t1) {
  TMorlenRedChart& chart = scope_.Chart();
  const int resolution = scope_.GetScopeResolution();
  const int third = resolution / 3;
  if (initial) {
    DbStart = t0;
    DbEnd = t1;
    ScrollPosition = 0;
    ScrollMax = ScrollPage = WholeSeconds();
    // Roughly the seconds one pixel covers, at least 1: a page of 3600 on 1200 pixels gives a step
    // of 3.
    ScrollStep = std::max(int(std::lround(double(ScrollPage) / resolution)), 1);
    chart.SetTimeWindow(-0.01, WholeSeconds());
  } else {
    // A window narrower than a third of the pixels is widened to that.
    const double end = std::max(t1, t0 + third);
    // With 900 pixels, t0 = 100.4 and t1 = 150, the end moves to 400.4. The page is then 300, the
    // step 1 and the position 100.
    ScrollPage = std::max(int(std::abs(std::lround(t0 - end))), third);
    ScrollStep = std::max(int(std::lround(double(ScrollPage) / resolution)), 1);
    ScrollPosition = std::isfinite(t0) ? std::max(0, int(std::floor(t0))) : 0;
    chart.SetTimeWindow(t0, end);
    // With a host callback set, this replaces the time window set just above by one made from the
    // rounded scroll values, 99.99 to 400 in the same example. Without a callback the exact window
    // stays.
    RequestDBWindow();
  }
  chart.SetRepaintEnabled(true);
  // The pins' series made since "Show points" was ticked show their points.
  chart.SetAnalysisMode(chart.AnalysisMode());
  scope_.SetResetAxes(false);
  if (OnDBWindowShown) OnDBWindowShown(true);
}

void TnxScopePins::RequestDBWindow() {
  if (!OnUpdateDataDB) return;
  const int resolution = scope_.GetScopeResolution();
  const int width = std::max(resolution / 3, ScrollPage);
  const double start = DbStart + ScrollPosition / 86400.0;
  const double end = DbStart + (ScrollPosition + width) / 86400.0;
  const double milliseconds = (end - start) * 86400000.0;
  // The host is called before the chart's window moves. 300 seconds on 900 pixels asks for 333
  // milliseconds per pixel, and the value never drops below 1.
  OnUpdateDataDB(start, end, std::max(int(std::lround(milliseconds / resolution)), 1));
  scope_.Chart().SetTimeWindow(ScrollPosition - 0.01, ScrollPosition + ScrollPage);
  if (OnDBWindowShown) OnDBWindowShown(false);
}

bool TnxScopePins::DbZoomed() const { return WholeSeconds() > scope_.Chart().Time1(); }

void TnxScopePins::ReportCursors(bool moving) {
  if (!dbPinMode_ || !OnCursorStatusChange) return;
  const TMorlenRedChart& chart = scope_.Chart();
  // Chart cursors count seconds from DbStart, so one at 43200 is reported as DbStart plus half a
  // day.
  OnCursorStatusChange(chart.CursorsVisible(), moving, DbStart + chart.Cursor1() / 86400.0,
                       DbStart + chart.Cursor2() / 86400.0);
}
