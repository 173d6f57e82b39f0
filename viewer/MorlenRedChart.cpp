#include "viewer/MorlenRedChart.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>

#include "foundation/CUnitNXUtils.h"
#include "platform/FixedFormats.h"
#include "viewer/CModuleScopeActions.h"
#include "viewer/MorlenRedChartContainer.h"

namespace {
constexpr double kBandStart = 9999999999999.0;
constexpr double kBandEnd = -9999999999999.0;

TColor Brighter(TColor c) {
  auto channel = [](int v, double f) { return std::min(200, static_cast<int>(std::floor(v * f))); };
  const int r = c & 0xFF, g = (c >> 8) & 0xFF, b = (c >> 16) & 0xFF;
  return channel(r, 1.5) | (channel(g, 1.2) << 8) | (channel(b, 1.5) << 16);
}

// Exchanges every pair of entries i < j of the kind T whose labels compare
// greater, case-insensitively. Items come one at a time, each sorted in at its
// creation: a list so ordered but for its last entry meets only the exchanges
// with that entry, found in one pass, which keeps opening a file of thousands
// of channels from taking minutes. Any other list runs the pairs in full.
template <class T, class Entry, class Exchange>
void ExchangeByLabel(const std::vector<Entry*>& list, Exchange exchange) {
  std::vector<std::size_t> at;
  std::vector<std::string> key;
  for (std::size_t i = 0; i < list.size(); ++i)
    if (auto* entry = dynamic_cast<T*>(list[i])) {
      at.push_back(i);
      key.push_back(entry->LabelKey());
    }
  const std::size_t n = at.size();
  if (n < 2) return;
  if (std::is_sorted(key.begin(), key.end() - 1)) {
    // Only the last entry moves: it changes places with each earlier entry
    // whose label is above the one standing last at that moment.
    for (std::size_t i = 0; i + 1 < n; ++i)
      if (key[i] > key[n - 1]) {
        exchange(at[i], at[n - 1]);
        std::swap(key[i], key[n - 1]);
      }
    return;
  }
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = i + 1; j < n; ++j)
      if (key[i] > key[j]) {
        exchange(at[i], at[j]);
        std::swap(key[i], key[j]);
      }
}
}  // namespace

std::string FormatChartTime(double t) {
  if (!std::isfinite(t)) return FloatToStr(t);
  // Seven significant digits first, then three decimals.
  if (t != 0 && std::fabs(t) >= 1e7) return FloatToStrGeneral(t, 7);
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, t, std::chars_format::scientific, 6);
  double rounded = t;
  std::from_chars(buf, r.ptr, rounded);
  if (std::fabs(rounded) >= 1e7) return FloatToStrGeneral(rounded, 7);
  r = std::to_chars(buf, buf + sizeof buf, rounded, std::chars_format::fixed, 3);
  return std::string(buf, r.ptr);
}

TMorlenRedChart::TMorlenRedChart(TComponent* owner)
    : TComponent(owner), headlessForms_(std::make_unique<THeadlessChartForms>()) {
  forms_ = headlessForms_.get();
  const TColor base[6] = {0x000080, 0x800000, 0x008000, 0x006080, 0x800070, 0x806000};
  for (int i = 0; i < 6; ++i) TraceColor[i] = base[i];
  for (int i = 6; i < 18; ++i) TraceColor[i] = Brighter(TraceColor[i - 6]);
  Clock = [] {
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
  };
  // Appearance.
  LegendVisible = false;
  View3D = false;
  TChartAxis& left = LeftAxis();
  left.AxisPen = {clWhite, 1};
  left.TitleColor = left.LabelsColor = clWhite;
  left.Visible = true;
  left.StartPosition = 2;
  left.EndPosition = 98;
  left.SetMinMax(0, 100);
  TChartAxis& bottom = BottomAxis();
  bottom.AxisPen = {clWhite, 1};
  bottom.TitleColor = bottom.LabelsColor = clWhite;
  bottom.Title = "Time [seconds]";
  bottom.SetMinMax(0, 100);
  OnBeforeDrawAxes = [this] { ChartBeforeDrawAxes(); };
  OnBeforeDrawSeries = [this] { ChartBeforeDrawSeries(); };
  OnAfterDraw = [this] { ChartAfterDraw(); };
  OnResize = [this] { ChartResize(); };
  actions_ = std::make_unique<TModuleScopeActions>(this);
  actions_->ShowLast = [this](double seconds) { ShowLastSeconds(static_cast<int>(seconds)); };
}

TMorlenRedChart::~TMorlenRedChart() {
  for (auto& c : cursors_) c.reset();
  dtcLines_.clear();
  eventLines_.clear();
  locator_.reset();
  itemSelect_.reset();
  // Series last first; each frees its notes, overlay, sink pin and lone axis.
  while (!series_.empty()) series_.pop_back();
  axes_.clear();
  actions_.reset();
  ChartedPins.clear();
  scopeNotes_.clear();
}

void TMorlenRedChart::SetForms(IChartFormFactory* forms) { forms_ = forms ? forms : headlessForms_.get(); }

int TMorlenRedChart::TextWidth(const std::string& text) const {
  return MeasureText ? MeasureText(text) : TFixedTextMetrics::Width(text, 8);
}

void TMorlenRedChart::ForEachSeries(const std::function<void(TRedFastLineSeries&)>& fn) {
  for (auto* s : ItemSeries()) fn(*s);
}

const std::vector<TRedFastLineSeries*>& TMorlenRedChart::ItemSeriesInOrder() const {
  if (!itemSeriesValid_) {
    itemSeries_.clear();
    for (auto* s : SeriesList())
      if (auto* r = dynamic_cast<TRedFastLineSeries*>(s)) itemSeries_.push_back(r);
    itemSeriesValid_ = true;
  }
  return itemSeries_;
}

std::vector<TRedFastLineSeries*> TMorlenRedChart::ItemSeries() const { return ItemSeriesInOrder(); }

int TMorlenRedChart::PinCount() const { return static_cast<int>(ItemSeriesInOrder().size()); }

void TMorlenRedChart::SeriesAppended(TChartSeries* s) {
  if (auto* r = dynamic_cast<TRedFastLineSeries*>(s); r && itemSeriesValid_) itemSeries_.push_back(r);
}

void TMorlenRedChart::SeriesRemoved(TChartSeries* s) {
  auto* r = dynamic_cast<TRedFastLineSeries*>(s);
  if (!r || !itemSeriesValid_) return;
  const auto it = std::find(itemSeries_.begin(), itemSeries_.end(), r);
  if (it == itemSeries_.end()) {
    itemSeriesValid_ = false;
    return;
  }
  // Those left of an ordered run stay in order.
  if (static_cast<std::size_t>(it - itemSeries_.begin()) < sortedItems_) --sortedItems_;
  itemSeries_.erase(it);
}

void TMorlenRedChart::SeriesRemovedMany() {
  if (!itemSeriesValid_) return;
  const auto gone = [this](const TRedFastLineSeries* r) { return !HasSeries(r); };
  // Those left of an ordered run stay in order.
  std::size_t ordered = 0;
  for (std::size_t i = 0; i < itemSeries_.size() && i < sortedItems_; ++i) ordered += gone(itemSeries_[i]);
  sortedItems_ -= ordered;
  std::erase_if(itemSeries_, gone);
}

void TMorlenRedChart::SeriesReordered() {
  itemSeriesValid_ = false;
  sortedItems_ = 0;
}

void TMorlenRedChart::CustomAxisRemoved(std::size_t index) {
  if (index < sortedAxes_) --sortedAxes_;
}

void TMorlenRedChart::CustomAxesReordered() { sortedAxes_ = 0; }

void TMorlenRedChart::CountSourcePin(const TMorlenBaseOutputPin* pin, int change) {
  const auto it = sourcePins_.try_emplace(pin, 0).first;
  it->second += change;
  if (it->second <= 0) sourcePins_.erase(it);
}

// ---------------------------------------------------------------------------
// Broadcast properties

void TMorlenRedChart::SetAnalysisMode(bool v) {
  analysisMode_ = v;
  ForEachSeries([v](TRedFastLineSeries& s) { s.SetAnalysisMode(v); });
  Invalidate();
}

void TMorlenRedChart::SetAutoScaleMode(bool v) {
  autoScaleMode_ = v;
  ForEachSeries([v](TRedFastLineSeries& s) { s.SetAutoScaleMode(v); });
  Repaint();
}

void TMorlenRedChart::SetAxisBandsOn(bool v) {
  SettleLayout();
  axisBandsOn_ = v;
  ForEachSeries([v](TRedFastLineSeries& s) { s.SetAxisBandsOn(v); });
  Repaint();
}

void TMorlenRedChart::SetSilentMode(bool v) {
  silentMode_ = v;
  ForEachSeries([v](TRedFastLineSeries& s) { s.SetSilentMode(v); });
}

void TMorlenRedChart::SetDefaultColor(TColor v) {
  for (TChartAxis* a : {&BottomAxis(), &LeftAxis(), &RightAxis()}) {
    a->AxisPen.Color = v;
    a->LabelsColor = v;
    a->TitleColor = v;
  }
  ForEachSeries([v](TRedFastLineSeries& s) { s.SetDefaultColour(v); });
  Invalidate();
}

void TMorlenRedChart::SetFastDisplayMode(bool v) {
  ForEachSeries([v](TRedFastLineSeries& s) { s.SetFastDisplayMode(v); });
}

void TMorlenRedChart::SetRealTimeMode(bool v) {
  realTimeMode_ = v;
  realTimeRunMode_ = false;
  ForEachSeries([v](TRedFastLineSeries& s) { s.SetRealTimeMode(v); });
}

void TMorlenRedChart::SetRealTimeRunMode(bool v) {
  realTimeRunMode_ = v;
  ForEachSeries([v](TRedFastLineSeries& s) {
    s.SetRealTimeRunMode(v);
    if (v) s.ReceiveHeldPoints();
  });
}

void TMorlenRedChart::SetPointsOnly(bool v) {
  pointsOnly_ = v;
  ForEachSeries([v](TRedFastLineSeries& s) { s.SetPointsOnly(v); });
  Invalidate();
}

void TMorlenRedChart::SetTraceColor(int index, TColor c) {
  if (index >= 0 && index < 18) TraceColor[index] = c;
}

// ---------------------------------------------------------------------------
// Series

TRedFastChartAxis* TMorlenRedChart::AdoptAxis(std::unique_ptr<TRedFastChartAxis> axis) {
  axes_.push_back(std::move(axis));
  return axes_.back().get();
}

void TMorlenRedChart::FreeAxis(TRedFastChartAxis* axis) {
  std::erase_if(axes_, [axis](const auto& a) { return a.get() == axis; });
}

void TMorlenRedChart::ForgetSeries(TRedFastLineSeries* series) {
  if (removingSeries_ > 0) {
    forgottenSeries_.push_back(series);
    return;
  }
  // An axis counts the item series that draw on it (Users, what
  // CountAxisUsers counts), so a series going walks the axes once.
  std::vector<TRedFastChartAxis*> unused;
  for (auto& a : axes_) {
    if (a->Series() == series) {
      a->SetSeries(nullptr);
      if (a->Users() > 0)
        for (auto* s : ItemSeriesInOrder())
          if (s != series && s->Axis() == a.get()) {
            a->SetSeries(s);
            break;
          }
    }
    if (a->Users() == 0) unused.push_back(a.get());
  }
  for (auto* a : unused) FreeAxis(a);
}

TRedFastChartAxis* TMorlenRedChart::FindSharedAxis(TMorlenBaseOutputPin* pin) const {
  // A pin that feeds no series shares no axis: most series are a pin's first.
  if (!pin || !sourcePins_.count(pin)) return nullptr;
  for (auto* s : ItemSeriesInOrder())
    if (s->Axis() && s->InputPin() && s->InputPin()->SourcePin() == pin) return s->Axis();
  return nullptr;
}

int TMorlenRedChart::CountAxisUsers(const TChartAxis* axis) const {
  int n = 0;
  for (auto* s : ItemSeriesInOrder())
    if (s->Axis() == axis) ++n;
  return n;
}

TMorlenRedFastLineInputPin* TMorlenRedChart::AddSeries(TMorlenBaseOutputPin* pin) {
  // 1. The series, with SampleAdded as its per-sample callback.
  series_.push_back(std::make_unique<TRedFastLineSeries>(
      this, [this](double t) { SampleAdded(t); }, pin));
  TRedFastLineSeries* s = series_.back().get();
  TMorlenRedFastLineInputPin* sink = s->InputPin();
  // 2. Range, selection and cursors from the pin.
  if (pin) {
    sink->SetMinimum(pin->Minimum());
    sink->SetMaximum(pin->Maximum());
    sink->SetActiveSeries(pin->ActiveSeries());
    sink->SetSelected(pin->Selected());
    sink->DoSetCursor1(pin->Cursor1());
    sink->DoSetCursor2(pin->Cursor2());
  }
  // 3. Trace colour by the number of item series.
  const int n = NumberOfSeries();
  const TColor colour = TraceColor[static_cast<std::size_t>(n - 1) % 18];
  sink->SetColour(colour);
  s->TraceColour = colour;
  // 4. Modes.
  s->SetSilentMode(silentMode_);
  s->SetRealTimeMode(realTimeMode_);
  s->SetRealTimeRunMode(realTimeRunMode_);
  // 5. Buffered samples.
  if (pin) {
    s->Values().Reserve(static_cast<std::size_t>(std::max(pin->SampleCount, 0)));
    for (int32_t i = 0; i < pin->SampleCount && i < static_cast<int32_t>(pin->Samples.size()); ++i)
      s->AddXY(pin->Samples[i].Time, pin->Samples[i].Value);
  }
  // 6. From now on SampleAdded moves the window.
  hasSeries_ = true;
  // 7. The first series is the active one in single-axis mode.
  if (singleAxisMode_ && PinCount() == 1) sink->SetActiveSeries(true);
  // 8. The pin's owner chart.
  if (pin) pin->SourceChart = this;
  // 9. Layout: while series are being added, that of the new series now and
  // the others' once (a series sharing another's axis gets it in full).
  if (ChartVisible) {
    if (separate_)
      ShowSeparate();
    else if (addingSeries_ > 0 && s->Axis() && s->Axis()->Users() == 1)
      ArrangeAddedOverlaid(*s);
    else
      ShowOverlaid();
  }
  // 10. Single-axis mode.
  s->SetSingleAxisMode(singleAxisMode_);
  Invalidate();
  return sink;
}

void TMorlenRedChart::RemoveSeries(TMorlenRedFastLineInputPin* sink) {
  if (!sink) return;
  if (removingSeries_ > 0) {
    // Marked here, freed when the removals end.
    TRedFastLineSeries* s = sink->Series();
    if (!s || s->InputPin() != sink || s->removing_) return;
    s->removing_ = true;
    ++seriesMarked_;
    return;
  }
  // The layout owed counts places in the list as they were.
  SettleLayout();
  auto it = std::find_if(series_.begin(), series_.end(), [sink](const auto& s) { return s->InputPin() == sink; });
  if (it == series_.end()) return;
  std::erase(ChartedPins, (*it)->SourcePin());
  series_.erase(it);  // frees the axis when no other series uses it
  if (PinCount() == 0) TopAxisLabels.clear();
  if (!overlaid_) ArrangeAxesSeparate();
  Invalidate();
}

void TMorlenRedChart::BeginRemovingSeries() {
  if (removingSeries_++ > 0) return;
  SettleLayout();
  BeginRemovals();
}

void TMorlenRedChart::EndRemovingSeries() {
  if (removingSeries_ == 0) return;
  if (removingSeries_ > 1) {
    --removingSeries_;
    return;
  }
  // Still removing while the series and axes are freed: what they take out
  // of the lists is held.
  const bool removed = seriesMarked_ > 0;
  if (removed) {
    // Their pins leave the charted pins, and the series the list before
    // they are freed.
    std::vector<const TMorlenBaseOutputPin*> pins;
    std::vector<std::unique_ptr<TRedFastLineSeries>> going;
    // The lists get their room before anything is freed.
    pins.reserve(seriesMarked_);
    going.reserve(seriesMarked_);
    forgottenSeries_.reserve(seriesMarked_);
    std::size_t kept = 0;
    for (auto& s : series_) {
      if (s->removing_) {
        pins.push_back(s->SourcePin());
        going.push_back(std::move(s));
      } else {
        series_[kept++] = std::move(s);
      }
    }
    series_.resize(kept);
    std::sort(pins.begin(), pins.end());
    std::erase_if(ChartedPins,
                  [&pins](const TMorlenBaseOutputPin* p) { return std::binary_search(pins.begin(), pins.end(), p); });
    seriesMarked_ = 0;
    going.clear();
  }
  // The lists without the series, then their axes as ForgetSeries leaves
  // them: to the first other series on them, or freed when none is left.
  FlushRemovals();
  if (!forgottenSeries_.empty()) {
    std::sort(forgottenSeries_.begin(), forgottenSeries_.end());
    std::vector<char> unused(axes_.size(), 0);
    for (std::size_t i = 0; i < axes_.size(); ++i) {
      TRedFastChartAxis* a = axes_[i].get();
      if (std::binary_search(forgottenSeries_.begin(), forgottenSeries_.end(),
                             static_cast<const TRedFastLineSeries*>(a->Series()))) {
        a->SetSeries(nullptr);
        if (a->Users() > 0)
          for (auto* s : ItemSeriesInOrder())
            if (s->Axis() == a) {
              a->SetSeries(s);
              break;
            }
      }
      unused[i] = a->Users() == 0;
    }
    forgottenSeries_.clear();
    std::vector<std::unique_ptr<TRedFastChartAxis>> freed;
    freed.reserve(axes_.size());
    std::size_t kept = 0;
    for (std::size_t i = 0; i < axes_.size(); ++i) {
      if (unused[i])
        freed.push_back(std::move(axes_[i]));
      else
        axes_[kept++] = std::move(axes_[i]);
    }
    axes_.resize(kept);
    freed.clear();
  }
  removingSeries_ = 0;
  EndRemovals();
  if (removed) {
    if (PinCount() == 0) TopAxisLabels.clear();
    if (!overlaid_) ArrangeAxesSeparate();
  }
  Invalidate();
}

void TMorlenRedChart::ClearAllSeries() {
  auto all = ItemSeries();
  for (auto it = all.rbegin(); it != all.rend(); ++it) (*it)->Clear();
  Invalidate();
}

void TMorlenRedChart::ResetSeries() {
  ClearAllSeries();
  BottomAxis().SetMinMax(0, 10);
}

void TMorlenRedChart::AddPins(const std::vector<TMorlenBaseOutputPin*>& pins, TMorlenRedChartContainer& container) {
  SetAutoScaleMode(true);
  for (auto* p : pins) container.AddPin(p);
  if (separate_)
    ShowSeparate();
  else
    ShowOverlaid();
  BottomAxis().Automatic = true;
  double last = 0;
  if (!pins.empty() && pins[0] && pins[0]->SampleCount > 0) last = pins[0]->LastSampleTime;
  SampleAdded(last);
  SetAutoScaleMode(true);
  separate_ = false;
}

void TMorlenRedChart::SortSeriesByLabel() {
  // A list in order since the last sort but for the entry added last, which
  // sorts at its end, is left as it is without a walk over it.
  const auto& items = ItemSeriesInOrder();
  const std::size_t n = items.size();
  const bool itemsInOrder = sortedItems_ + 1 >= n && (n < 2 || !(items[n - 2]->LabelKey() > items[n - 1]->LabelKey()));
  if (!itemsInOrder) {
    // The layout owed counts places in the list as they were.
    SettleLayout();
    ExchangeByLabel<TRedFastLineSeries>(SeriesList(), [this](std::size_t i, std::size_t j) { ExchangeSeries(i, j); });
  }
  sortedItems_ = n;
  const auto& axes = CustomAxes();
  bool axesInOrder = sortedAxes_ + 1 >= axes.size();
  if (axesInOrder && !axes.empty()) {
    // Only the last entry may stand out of order: it is compared with the
    // axis of its kind before it.
    if (auto* last = dynamic_cast<TRedFastChartAxis*>(axes.back()))
      for (std::size_t i = axes.size() - 1; i-- > 0;)
        if (auto* before = dynamic_cast<TRedFastChartAxis*>(axes[i])) {
          axesInOrder = !(before->LabelKey() > last->LabelKey());
          break;
        }
  }
  if (!axesInOrder)
    ExchangeByLabel<TRedFastChartAxis>(CustomAxes(),
                                       [this](std::size_t i, std::size_t j) { ExchangeCustomAxes(i, j); });
  sortedAxes_ = CustomAxes().size();
}

bool TMorlenRedChart::IsItemShown(void* item) const {
  for (auto* s : ItemSeries())
    if (s->Item == item && s->Active) return true;
  return false;
}

void TMorlenRedChart::HighlightItem(void* item) {
  if (!overlaid_) return;
  for (auto* s : ItemSeries()) {
    s->SetColour(s->Item == item ? s->TraceColour : s->PaleColour);
    s->SetAnalysisMode(s->AnalysisMode());
    if (s->AnalysisSeries()) s->AnalysisSeries()->Active = s->Active && s->AnalysisSeries()->Pointer.Visible;
  }
}

void TMorlenRedChart::RestoreSeriesColours() {
  for (auto* s : ItemSeries()) {
    s->SetColour(s->TraceColour);
    s->SetAnalysisMode(s->AnalysisMode());
    if (s->AnalysisSeries()) s->AnalysisSeries()->Active = s->Active && s->AnalysisSeries()->Pointer.Visible;
  }
}

TRedFastChartAxis* TMorlenRedChart::FindItemAxis(void* item) const {
  for (auto* s : ItemSeries())
    if (s->Item == item) return s->Axis();
  return nullptr;
}

// ---------------------------------------------------------------------------
// Time window

void TMorlenRedChart::SetTime0(double x) {
  if (x >= BottomAxis().Maximum) return;
  BottomAxis().Automatic = false;
  BottomAxis().Minimum = x;
  Invalidate();
}

void TMorlenRedChart::SetTime1(double x) {
  if (!(x > BottomAxis().Minimum)) return;
  BottomAxis().Automatic = false;
  BottomAxis().Maximum = x;
  Invalidate();
}

void TMorlenRedChart::SetTimeWindow(double t0, double t1) {
  BottomAxis().SetMinMax(t0, t1);
  Invalidate();
}

void TMorlenRedChart::SampleAdded(double t) {
  if (!hasSeries_) return;
  LastFollowedTime = t;
  if (FollowMode)
    ScrollToTime(t);
  else
    ExtendToTime(t);
}

void TMorlenRedChart::ScrollToTime(double t) {
  if (t - 0.95 * ScrollTimeDistance > 0) SetTimeWindow(t - ScrollTimeDistance, t + 0.05 * ScrollTimeDistance);
}

void TMorlenRedChart::ExtendToTime(double t) {
  const double start = Time0();
  if (!(t > Time1())) return;
  const double d = t - start;
  const double end = d > 0 ? t + 0.4 * d : t;
  if (end > start) SetTimeWindow(start, end);
}

bool TMorlenRedChart::AskYesNo(const std::string& text) {
  return MessageDlg(text, mtWarning, TMsgDlgButtons{mbYes, mbNo}) == mrYes;
}

void TMorlenRedChart::ShowLastSeconds(int n) {
  if (n == ScrollTimeDistance && FollowMode) return;
  if (n > 30 && realTimeRunMode_ &&
      !AskYesNo("Updating more than 30 seconds of data in Online mode can slow down application!\r\nAre you sure?"))
    return;
  struct Busy {
    bool& flag;
    explicit Busy(bool& f) : flag(f) { flag = true; }
    ~Busy() { flag = false; }
  } busy(ShowLastBusy);
  if (realTimeRunMode_) {
    const bool wasVisible = ChartVisible;
    ChartVisible = false;
    if (ShowLastHandler) ShowLastHandler(n);
    ChartVisible = wasVisible;
  }
  if (n > 600) return;
  ScrollTimeDistance = n;
  if (n == -1) {
    FollowMode = false;
    return;
  }
  FollowMode = true;
  if (realTimeRunMode_) {
    const double d = std::max(Time1() - n, 0.0);
    SetTimeWindow(d, d + n);
  } else {
    const double start = Time0();
    SetTimeWindow(start, start + n);
  }
  if (extZoomInAction && extZoomInAction->OnExecute) extZoomInAction->OnExecute(nullptr);
}

void TMorlenRedChart::ZoomIn() {
  cursorsVisible_ = false;
  const double a = 0.1 * (Time1() - Time0());
  SetTimeWindow(Time0() + a, Time1() - a);
}

void TMorlenRedChart::ZoomOut() {
  cursorsVisible_ = false;
  const double a = 0.1 * (Time1() - Time0());
  SetTimeWindow(std::max(Time0() - a, 0.0), Time1() + a);
}

void TMorlenRedChart::ScaleBottomOnce() {
  // Automatic for one layout, then fixed at what it found.
  BottomAxis().Automatic = true;
  CalcLayout();
  BottomAxis().SetMinMax(BottomAxis().Minimum, BottomAxis().Maximum);
}

void TMorlenRedChart::ZoomReset() {
  HideCursors();
  LeftAxis().SetMinMax(0, 100);
  ScaleBottomOnce();
  Invalidate();
}

// ---------------------------------------------------------------------------
// Real time

void TMorlenRedChart::StartRealTime() {
  SetRealTimeMode(true);
  HideCursors();
  BottomAxis().Title = "Time [seconds]";
  TitleVisible = false;
  SetTimeWindow(0, 10);
  SetRealTimeRunMode(true);
}

void TMorlenRedChart::StopRealTime() {
  SetRealTimeRunMode(false);
  ScaleBottomOnce();
  Invalidate();
}

void TMorlenRedChart::PauseRealTime() { SetRealTimeRunMode(false); }

void TMorlenRedChart::UpdateRealTimeAxes() {
  const double now = Clock();
  if (now - lastRealTimeAxes_ < 100) return;
  FitAxesToReceived();
  lastRealTimeAxes_ = now;
}

void TMorlenRedChart::FitAxesToReceived() {
  for (auto* s : ItemSeries()) {
    const double lo = s->ReceivedMinimum(), hi = s->ReceivedMaximum();
    if (std::isnan(lo) || !s->Axis()) continue;
    double a, b;
    if (lo != hi) {
      const double t = 0.1 * (hi - lo);
      a = lo - t;
      b = hi + t;
    } else {
      a = lo - 0.01;
      b = hi + 0.01;
    }
    if (s->Axis()->Minimum != a || s->Axis()->Maximum != b) s->Axis()->SetMinMax(a, b);
  }
}

void TMorlenRedChart::FreezeValueAxes() {
  for (auto* s : ItemSeries()) {
    if (!s->Axis()) continue;
    s->Axis()->Automatic = false;
    if (s->Count() == 0) s->Axis()->SetMinMax(0, 0);
  }
}

// ---------------------------------------------------------------------------
// Layout

void TMorlenRedChart::SetSingleAxisMode(bool v) {
  if (!overlaid_) return;
  SettleLayout();
  singleAxisMode_ = v;
  ForEachSeries([v](TRedFastLineSeries& s) { s.SetSingleAxisMode(v); });
  if (v) {
    for (auto* s : ItemSeries())
      if (s->Active) {
        s->InputPin()->SetActiveSeries(true);
        break;
      }
  }
  if (cursorsVisible_) ShowCursors();
  Invalidate();
}

void TMorlenRedChart::ShowOverlaid() {
  LeftAxis().Visible = true;
  ArrangeAxesOverlaid();
}

void TMorlenRedChart::ShowSeparate() {
  LeftAxis().Visible = false;
  ArrangeAxesSeparate();
}

void TMorlenRedChart::BeginAddingSeries() { ++addingSeries_; }

void TMorlenRedChart::EndAddingSeries() {
  if (addingSeries_ > 0 && --addingSeries_ == 0) SettleLayout();
}

void TMorlenRedChart::ArrangeOverlaid(TRedFastLineSeries& s, std::size_t index) {
  TRedFastChartAxis* axis = s.Axis();
  if (!axis) return;
  if (s.Active) {
    axis->StartPosition = 0;
    axis->EndPosition = 100;
    const double x = 4.0 * index + 10;
    if (singleAxisMode_) {
      axis->OwnPosition = x;
      axis->PositionPercent = 0;
    } else {
      axis->PositionPercent = x;
      axis->Visible = true;
      axis->ArrowTool().Active = true;
    }
    axis->LabelsOnAxis = true;
  } else {
    axis->StartPosition = -500;
    axis->EndPosition = -500;
    axis->PositionPercent = -1;
  }
  s.SetColorBand(false);
}

void TMorlenRedChart::ArrangeAxesOverlaid() {
  SettleLayout();
  const bool silent = silentMode_;
  SetSilentMode(true);
  AutoRepaint = false;
  overlaid_ = true;
  const auto& list = SeriesList();
  for (std::size_t a = 0; a < list.size(); ++a)
    if (auto* s = dynamic_cast<TRedFastLineSeries*>(list[a])) ArrangeOverlaid(*s, a);
  separate_ = false;
  AutoRepaint = true;
  SetSilentMode(silent);
  Repaint();
}

void TMorlenRedChart::ArrangeAddedOverlaid(TRedFastLineSeries& s) {
  // ShowOverlaid as it comes out for the new series: the others' part of it
  // (their places, and the chart's silent mode, which the layout sets on
  // every series once it is done) is owed until SettleLayout.
  LeftAxis().Visible = true;
  AutoRepaint = false;
  overlaid_ = true;
  const int index = SeriesIndex(&s);
  if (index >= 0) ArrangeOverlaid(s, static_cast<std::size_t>(index));
  separate_ = false;
  AutoRepaint = true;
  s.SetSilentMode(silentMode_);
  layoutOwed_ = true;
  lastAdded_ = &s;
  Repaint();
}

void TMorlenRedChart::SettleLayout() {
  if (!layoutOwed_) return;
  layoutOwed_ = false;
  // The list is as it was when lastAdded_ came (anything that changes it
  // settles first), so each series gets the place that add's layout gave it.
  const auto& list = SeriesList();
  for (std::size_t a = 0; a < list.size(); ++a)
    if (auto* s = dynamic_cast<TRedFastLineSeries*>(list[a]); s && s != lastAdded_) ArrangeOverlaid(*s, a);
  for (auto* s : ItemSeriesInOrder()) s->SetSilentMode(silentMode_);
  lastAdded_ = nullptr;
  Invalidate();
}

int TMorlenRedChart::CountVisibleSeriesAxes() const {
  int n = 0;
  for (auto* a : CustomAxes())
    if (auto* r = dynamic_cast<TRedFastChartAxis*>(a); r && r->AxisPen.Visible) ++n;
  return n;
}

void TMorlenRedChart::ArrangeAxesSeparate() {
  SettleLayout();
  RestoreSeriesColours();
  AutoRepaint = false;
  const bool silent = silentMode_;
  SetSilentMode(true);
  SetSingleAxisMode(false);
  overlaid_ = false;
  LeftAxis().Visible = false;
  const int n = CountVisibleSeriesAxes();
  const int perPage = std::max(SeparateAxesPerPage, 1);
  const double h = n < 2 ? 100.0 : 100.0 / std::min(n, perPage);
  if (perPage >= n) SeparateFirstAxis = 0;
  int i = 0;
  for (auto* s : ItemSeries()) {
    if (s->LapNumber != 0 || !s->Axis()) continue;
    TRedFastChartAxis* axis = s->Axis();
    if (!axis->AxisPen.Visible) {
      axis->StartPosition = axis->EndPosition = -500;
      axis->PositionPercent = -1;
      continue;
    }
    if (i < SeparateFirstAxis || i >= SeparateFirstAxis + perPage) {
      axis->StartPosition = axis->EndPosition = -500;
      axis->PositionPercent = -1;
    } else {
      const int k = i - SeparateFirstAxis;
      axis->LabelsOnAxis = false;
      axis->StartPosition = h * k;
      axis->EndPosition = h * (k + 1);
      axis->PositionPercent = 0;
      axis->Visible = true;
      axis->ArrowTool().Active = true;
      s->SetColorBand(true);
      s->SetAxisBandsOn(true);
    }
    ++i;
  }
  separate_ = true;
  AutoRepaint = true;
  SetSilentMode(silent);
  Repaint();
}

void TMorlenRedChart::ResetColorBands() {
  if (separate_) ArrangeAxesSeparate();
  for (auto* t : Tools())
    if (auto* b = dynamic_cast<TColorBandTool*>(t)) {
      b->StartValue = kBandStart;
      b->EndValue = kBandEnd;
    }
  Invalidate();
}

void TMorlenRedChart::RedoLayout() {
  if (separate_)
    ShowSeparate();
  else
    ShowOverlaid();
}

// ---------------------------------------------------------------------------
// Drawing hooks

void TMorlenRedChart::ChartBeforeDrawAxes() {
  // The engine lays the chart out again after this hook.
  SettleLayout();
  for (auto* s : ItemSeries()) {
    if (s->Destroying() || !s->AnalysisSeries()) continue;
    try {
      s->AnalysisSeries()->Active = s->Active && s->AnalysisSeries()->Pointer.Visible;
      s->AnalysisSeries()->CopyPoints();
    } catch (...) {
    }
  }
  for (auto& c : cursors_)
    if (c) c->UpdatePosition();
  for (auto& l : dtcLines_) l->Refresh();
  for (auto& l : eventLines_) l->Refresh();
  if (locator_) locator_->Refresh();
  RepositionScopeNotes();
}

void TMorlenRedChart::ChartBeforeDrawSeries() {
  drawnOnTop_.clear();
  if (!overlaid_) return;
  for (auto* s : ItemSeries()) {
    if (!s->ActiveSeries()) continue;
    sortedBeforeDrawing_ = sortedItems_;
    for (TChartSeries* top : {static_cast<TChartSeries*>(s), static_cast<TChartSeries*>(s->AnalysisSeries())})
      if (const int place = top ? SeriesIndex(top) : -1; place >= 0) drawnOnTop_.emplace_back(top, std::size_t(place));
    std::sort(drawnOnTop_.begin(), drawnOnTop_.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
    MoveSeries(s, SeriesList().size());
    if (s->AnalysisSeries()) MoveSeries(s->AnalysisSeries(), SeriesList().size());
    break;
  }
}

void TMorlenRedChart::ChartAfterDraw() {
  // The active series and its overlay go back to their places, the nearer
  // to the front first, so the list is as it was (a sort's order kept).
  if (drawnOnTop_.empty()) return;
  bool all = true;
  for (const auto& [series, place] : drawnOnTop_) all = all && HasSeries(series);
  for (const auto& [series, place] : drawnOnTop_) MoveSeries(series, place);
  if (all) sortedItems_ = sortedBeforeDrawing_;
  drawnOnTop_.clear();
}

void TMorlenRedChart::ChartResize() {
  for (auto& c : cursors_)
    if (c) c->UpdatePosition();
  for (auto& l : dtcLines_) l->Refresh();
  for (auto& l : eventLines_) l->Refresh();
  if (locator_) locator_->Refresh();
}

void TMorlenRedChart::SetRepaintEnabled(bool on) {
  if (on == repaintEnabled_) return;
  repaintEnabled_ = on;
  if (on) {
    if (ChartVisible) {
      Repaint();
    } else {
      ChartVisible = true;
      // A paint asked for meanwhile was dropped: the whole chart is painted again.
      Invalidate();
    }
  }
}

void TMorlenRedChart::BeginSeriesUpdate() {
  for (auto* s : ItemSeries()) s->AutoRepaint = false;
}

void TMorlenRedChart::EndSeriesUpdate() { Repaint(); }

void TMorlenRedChart::Repaint() {
  if (!repaintEnabled_) return;
  Invalidate();
  try {
    if (OnRepaint) OnRepaint();
  } catch (...) {
    // A failing paint must not leave the chart frozen; the next one retries.
  }
}

bool TMorlenRedChart::SafeDraw(TChartCanvas& canvas) {
  try {
    Draw(canvas);
    return true;
  } catch (...) {
    // Drawing stopped half way: put the series list back in order and keep
    // the chart drawable for the next paint.
    ChartAfterDraw();
    canvas.ClearClip();
    return false;
  }
}
