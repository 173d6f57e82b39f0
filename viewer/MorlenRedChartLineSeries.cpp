/*
 * Draws one item's live or stored values as a chart line, with its own value axis, an overlay of
 * point marks and a sink pin that takes values from the item's source pin. A value enters through
 * the pin's ReceiveValue, passes to the series' Receive, becomes a point there, and is then
 * reported through callbacks. The series owns the pin and the overlay, while the chart owns the
 * axis, which series of the same source pin share under a user count. Setters on the pin pass down
 * to the series, and from there to the axis and overlay. Construction and teardown depend on their
 * order, since the parts hold raw pointers to each other.
 */
#include "viewer/MorlenRedChartLineSeries.h"

#include <algorithm>

#include "platform/FixedFormats.h"
#include "viewer/MorlenRedChart.h"

namespace {
// The start lies above the end; the axis constructor hands both to its band tool, as limits far
// beyond ordinary item values on either side.
constexpr double kBandStart = 9999999999999.0;
constexpr double kBandEnd = -9999999999999.0;

// With stars, an empty part shows as "***": an empty label with units "V" and a two-space gap
// gives "***  [V]". Without stars the empty part stays empty, but the brackets are still written.
std::string Bracketed(const std::string& label, const std::string& units, const char* gap, bool stars) {
  const std::string l = stars && label.empty() ? "***" : label;
  const std::string u = stars && units.empty() ? "***" : units;
  return l + gap + "[" + u + "]";
}
}  // namespace

// ---------------------------------------------------------------------------
// Sink pin

TMorlenRedFastLineInputPin::TMorlenRedFastLineInputPin(TMorlenRedChart* chart, std::function<void(double)> sampleAdded)
    : TMorlenBaseInputPin(chart, [this](TOWFloatSinkPin&, double v) { ReceiveValue(v); }),
      chart_(chart),
      sampleAdded_(std::move(sampleAdded)) {}

TMorlenRedFastLineInputPin::~TMorlenRedFastLineInputPin() = default;

// The cast gives null when nothing is connected or the source is of another pin type, so callers
// must check the result.
TMorlenBaseOutputPin* TMorlenRedFastLineInputPin::SourceOutputPin() const {
  return dynamic_cast<TMorlenBaseOutputPin*>(SourcePin());
}

// The pin keeps its own copy even with no series attached. series_ is null before the series hooks
// itself in and again while it is torn down, so this setter and those below test it.
void TMorlenRedFastLineInputPin::SetItemLabel(const std::string& v) {
  ItemLabel = v;
  if (series_) series_->SetItemLabel(v);
}
void TMorlenRedFastLineInputPin::SetItemUnits(const std::string& v) {
  ItemUnits = v;
  if (series_) series_->SetItemUnits(v);
}
void TMorlenRedFastLineInputPin::SetMinimum(double v) {
  minimum_ = v;
  if (series_) series_->SetMinimum(v);
}
void TMorlenRedFastLineInputPin::SetMaximum(double v) {
  maximum_ = v;
  if (series_) series_->SetMaximum(v);
}
void TMorlenRedFastLineInputPin::SetColour(TColor v) {
  colour_ = v;
  if (series_) series_->SetColour(v);
}
void TMorlenRedFastLineInputPin::SetSelected(bool v) {
  selected_ = v;
  if (series_) series_->SetSelected(v);
}
void TMorlenRedFastLineInputPin::SetActiveSeries(bool v) {
  activeSeries_ = v;
  if (series_) series_->SetActiveSeries(v);
}
// Without a series only the flag is stored; with one, the line, its axis band and a redraw follow.
void TMorlenRedFastLineInputPin::SetActive(bool v) {
  active_ = v;
  if (!series_) return;
  // A layout owed was worked out with the series' state as it stood.
  if (chart_) chart_->SettleLayout();
  series_->Active = v;
  if (series_->Axis()) series_->Axis()->BandTool().Active = v;
  if (series_->Chart()) series_->Chart()->Invalidate();
}
void TMorlenRedFastLineInputPin::SetStairsActive(bool v) {
  stairsActive_ = v;
  if (series_) series_->SetStairsActive(v);
}
void TMorlenRedFastLineInputPin::SetNotesShow(bool v) {
  notesShow_ = v;
  if (series_) series_->SetNotesVisible(v);
}
void TMorlenRedFastLineInputPin::SetFixedAxis(bool v) {
  fixedAxis_ = v;
  if (series_) series_->SetFixedAxis(v);
}
void TMorlenRedFastLineInputPin::SetFixedAxisColor(bool v) {
  fixedAxisColor_ = v;
  if (series_) series_->SetFixedAxisColor(v);
}
// Either change of mode ends a run, so the run flag has to be set after the mode, not before it.
void TMorlenRedFastLineInputPin::SetRealTimeMode(bool v) {
  realTimeMode_ = v;
  RealTimeRunMode = false;
}

// Values are dropped until the series has its axis. The series connects the pin before it creates
// the axis, so anything delivered during that connect stops here.
void TMorlenRedFastLineInputPin::ReceiveValue(double value) {
  if (!IsConnected() || !series_ || !series_->Axis() || SilentMode) return;
  series_->Receive(value);
}

// ---------------------------------------------------------------------------
// Axis

TRedFastChartAxis::TRedFastChartAxis(TMorlenRedChart* chart, TRedFastLineSeries* series)
    : TChartAxis(chart, false, true),
      redChart_(chart),
      series_(series),
      band_(std::make_unique<TColorBandTool>(chart)),
      arrows_(std::make_unique<TAxisArrowTool>(chart)) {
  ZPosition = 0;
  TitleAngle = 90;
  LabelsVisible = true;
  LabelsExponent = false;
  LabelsOnAxis = false;
  LabelsSize = 30;
  // A fixed range of -1 to 1 holds until data, a pin range or automatic scaling replaces it.
  Automatic = false;
  Minimum = -1;
  Maximum = 1;
  OtherSide = false;
  AxisPen.Width = 1;
  TicksVisible = true;
  GridVisible = false;
  // The colour is copied once from the series' pen, so the series must set its pen colour before
  // it creates the axis.
  const TColor line = series ? series->Pen.Color : clBlack;
  AxisPen.Color = line;
  colour_ = line;
  textColor_ = clBlack;
  LabelsColor = clBlack;
  TitleColor = clBlack;
  band_->Axis = this;
  band_->Transparency = 80;
  band_->Color = chart->Color;
  band_->StartValue = kBandStart;
  band_->EndValue = kBandEnd;
  band_->Active = false;
  arrows_->Axis = this;
  arrows_->BrushColor = line;
  arrows_->InvertScroll = true;
  // Only the arrows join the chart here; the band is added when SetAxisBandsOn first turns it on.
  chart->AddTool(arrows_.get());
}

// The series lets go of the axis first, while users_ can still be counted down. The tools must
// then leave the chart, because this object owns them and they are destroyed with it.
TRedFastChartAxis::~TRedFastChartAxis() {
  if (series_ && series_->Axis() == this) series_->SetAxis(nullptr);
  if (ParentChart()) {
    ParentChart()->RemoveTool(band_.get());
    ParentChart()->RemoveTool(arrows_.get());
  }
}

void TRedFastChartAxis::UpdateTitle() { Title = Bracketed(itemLabel_, itemUnits_, "  ", true); }

void TRedFastChartAxis::SetItemLabel(const std::string& v) {
  if (v != itemLabel_) {
    if (redChart_) {
      // An axis added last is not yet among those in order.
      const auto& axes = redChart_->CustomAxes();
      // A new axis at the end of the list, beyond the sorted part, needs no notice, as its label
      // cannot upset an order it has not joined. Other label changes are reported to the chart.
      if (!(!axes.empty() && axes.back() == this && redChart_->sortedAxes_ < axes.size())) redChart_->LabelChanged();
    }
    labelKey_ = LowerCase(v);
  }
  itemLabel_ = v;
  UpdateTitle();
}
void TRedFastChartAxis::SetItemUnits(const std::string& v) {
  itemUnits_ = v;
  UpdateTitle();
}

// Turning bands off leaves the tool in the chart but inactive; the destructor takes it out.
void TRedFastChartAxis::SetAxisBandsOn(bool v) {
  if (v) {
    if (ParentChart()) ParentChart()->AddTool(band_.get());
    band_->Active = true;
  } else {
    band_->Active = false;
  }
}

// The active item's band shows the series' pale colour, while others take the chart's background
// colour and so blend into it. White is the fallback without a chart.
void TRedFastChartAxis::UpdateBandColour() {
  band_->Color = activeSeries_ && series_ ? series_->PaleColour : (redChart_ ? redChart_->Color : clWhite);
}

void TRedFastChartAxis::SetSelected(bool v) {
  selected_ = v;
  AxisPen.Width = v ? 2 : 1;
}

void TRedFastChartAxis::SetActiveSeries(bool v) {
  activeSeries_ = v;
  // In single-axis mode the axis and its arrows show only while their item is the active one.
  if (singleAxisMode_) {
    Visible = v;
    arrows_->Active = v;
  }
  AxisPen.Width = v ? 2 : 1;
  UpdateBandColour();
}

// Pen, arrows and band change together, and FixedAxisColor reads true afterwards until it is
// assigned again.
void TRedFastChartAxis::SetColour(TColor v) {
  colour_ = v;
  arrows_->BrushColor = v;
  AxisPen.Color = v;
  UpdateBandColour();
  FixedAxisColor = true;
}

void TRedFastChartAxis::SetTextColor(TColor v) {
  textColor_ = v;
  TitleColor = v;
  LabelsColor = v;
}

// A positive zoom widens the series' set range by that percentage on both sides: 20 on a range of
// 0 to 10 gives a margin of 2, so -2 to 12. Zero returns to automatic scaling unless the axis is
// fixed.
void TRedFastChartAxis::SetZoom(int v) {
  if (v == zoom_) return;
  zoom_ = v;
  if (!series_) return;
  if (v > 0) {
    const double mn = series_->Minimum(), mx = series_->Maximum();
    const double a = v / 100.0 * (mx - mn);
    SetMinMax(mn - a, mx + a);
  } else if (v == 0 && !FixedAxis) {
    Automatic = true;
  }
}

void TRedFastChartAxis::SetSingleAxisMode(bool v) {
  // This return protects OwnPosition: entering the mode twice would otherwise save the 0 set below
  // as the place to return to.
  if (v == singleAxisMode_) return;
  singleAxisMode_ = v;
  if (v) {
    // An axis at 14 percent remembers 14, moves to 0 and stays hidden until SetActiveSeries shows
    // it; leaving the mode puts it back at 14.
    OwnPosition = PositionPercent;
    Visible = false;
    arrows_->Active = false;
    PositionPercent = 0;
  } else {
    PositionPercent = OwnPosition;
    Visible = false;
    arrows_->Active = false;
  }
}

// ---------------------------------------------------------------------------
// Analysis overlay

TRedAnalysisLineSeries::TRedAnalysisLineSeries(TMorlenRedChart* chart, TRedFastLineSeries* owner)
    : TPointSeries(chart), owner_(owner) {
  ShowInLegend = false;
  XValuesSorted = false;
  Pointer.Draw3D = false;
  Pointer.Visible = false;
  Pen.Visible = false;
  Active = false;
}

void TRedAnalysisLineSeries::SetActiveSeries(bool v) {
  activeSeries_ = v;
  if (!v) Pointer.HorizSize = Pointer.VertSize = 3;
}

// The vertical axis is read from the owner only here, so a change of the owner's axis reaches the
// overlay at the next call.
void TRedAnalysisLineSeries::CopyPoints() {
  if (owner_) ShareValues(*owner_);
  VertAxis = owner_ ? owner_->VertAxis : nullptr;
}

// ---------------------------------------------------------------------------
// Series

TRedFastLineSeries::TRedFastLineSeries(TMorlenRedChart* chart, std::function<void(double)> sampleAdded,
                                       TMorlenBaseOutputPin* source)
    : TFastLineSeries(chart), redChart_(chart), sourcePin_(source) {
  // 1. The line itself.
  OnAddLabel = nullptr;
  OnNoteProcess = nullptr;
  notesVisible_ = true;
  Item = nullptr;
  // 2. The sink pin, connected to the item's pin.
  inputPin_ = std::make_unique<TMorlenRedFastLineInputPin>(chart, std::move(sampleAdded));
  // The back pointer is set before connecting, so pin setters called from then on reach this
  // series.
  inputPin_->series_ = this;
  inputPin_->colour_ = Pen.Color;
  if (source) source->Connect(*inputPin_);
  const std::string label = source ? source->ItemLabel() : std::string();
  const std::string units = source ? source->ItemUnits() : std::string();
  // 3. Pen and drawing.
  lineWidth_ = 1;
  pointsOnly_ = chart->PointsOnly();
  lineStyle_ = TPenStyle::psSolid;
  DrawAllPoints = true;
  AutoRepaint = false;
  Values().Clear();
  ApplyPen();
  // 4. Axis flags and colour.
  if (source) {
    fixedAxis_ = source->FixedAxis();
    fixedAxisColor_ = source->FixedColorAxis();
    // This has to come before the axis is created, because the axis constructor copies the pen
    // colour.
    if (fixedAxisColor_) Pen.Color = source->Colour();
  }
  // 5. Join the chart (arrival order, no sorting).
  chart->TCustomChart::AddSeries(this);
  // 6. The value axis: shared with another series of the same pin, or new.
  if (TRedFastChartAxis* shared = chart->FindSharedAxis(source)) {
    axis_ = shared;
  } else {
    auto axis = std::make_unique<TRedFastChartAxis>(chart, this);
    // The count is read after the series has joined the chart, so the first one sees 1.
    const int count = chart->PinCount();  // this series included
    // Each further item moves its axis 4 percent along: a count of 1 gives 10 percent, 2 gives 14.
    axis->PositionPercent = 4.0 * count + 6;
    axis->OwnPosition = axis->PositionPercent;
    axis->SetTextColor(chart->BottomAxis().AxisPen.Color);
    // The chart takes ownership here and axis_ stays a plain pointer, valid only as long as the
    // chart keeps the axis.
    axis_ = chart->AdoptAxis(std::move(axis));
  }
  VertAxis = axis_;
  // Counted by hand, because axis_ is already set: SetAxis with the same axis would subtract one
  // and add one, leaving this user uncounted. The destructor's SetAxis(nullptr) takes it off
  // again.
  ++axis_->users_;
  if (source) chart->CountSourcePin(source, 1);
  axis_->FixedAxis = fixedAxis_;
  axis_->FixedAxisColor = fixedAxisColor_;
  if (fixedAxisColor_) axis_->SetColour(Pen.Color);
  // 7. The point overlay, right after the series in the list.
  analysisMode_ = false;
  analysis_ = std::make_unique<TRedAnalysisLineSeries>(chart, this);
  chart->TCustomChart::AddSeries(analysis_.get());
  analysis_->SetColour(Pen.Color);
  analysis_->CopyPoints();
  // 8. A fixed range comes from the pin.
  if (fixedAxis_ && source) {
    // Both limits start at 0 and the axis is touched only when minimum is below maximum. For 10 to
    // 20 the first call only stores 10, and the second applies the range.
    SetMinimum(source->Minimum());
    SetMaximum(source->Maximum());
  }
  // 9. Titles.
  SetItemLabel(label);
  SetItemUnits(units);
  // 10. Charted pins.
  if (source) chart->ChartedPins.push_back(source);
  // 11. Notes follow the drawn values.
  OnAfterDrawValues = [this](TChartSeries&) { RepositionNotes(); };
  // 12. Received range, lookups and cursors start empty (member defaults).
  emptyItem_ = false;
}

// The series gives back its axis use and pin count and leaves the chart before its parts are
// destroyed, reversing what the constructor registered.
TRedFastLineSeries::~TRedFastLineSeries() {
  destroying_ = true;
  notes_.clear();
  SetAxis(nullptr);
  if (sourcePin_ && redChart_) redChart_->CountSourcePin(sourcePin_, -1);
  if (redChart_) redChart_->ForgetSeries(this);
  if (redChart_) redChart_->TCustomChart::RemoveSeries(this);
  analysis_.reset();
  if (inputPin_) {
    // Cleared before disconnecting, so a value that still arrives finds no series and is dropped
    // in ReceiveValue.
    inputPin_->series_ = nullptr;
    inputPin_->Disconnect();
  }
  inputPin_.reset();
}

// Keeps the user counts of the old and new axis right; null is allowed and just releases the old
// one. VertAxis must change along with axis_, as it is the one the base series holds.
void TRedFastLineSeries::SetAxis(TRedFastChartAxis* axis) {
  if (axis_) --axis_->users_;
  axis_ = axis;
  VertAxis = axis;
  if (axis_) ++axis_->users_;
}

// An active line is one pixel wider and solid whatever its own style: a dashed line of width 1
// becomes solid at 2, then returns to dashed at 1. With points only, the line is clear in both
// states.
void TRedFastLineSeries::ApplyPen() {
  const bool clear = pointsOnly_;
  if (activeSeries_) {
    Pen.Style = clear ? TPenStyle::psClear : TPenStyle::psSolid;
    Pen.Width = lineWidth_ + 1;
  } else {
    Pen.Width = lineWidth_;
    Pen.Style = clear ? TPenStyle::psClear : lineStyle_;
  }
}

void TRedFastLineSeries::SetAnalysisMode(bool v) {
  analysisMode_ = v;
  if (!analysis_) return;
  // Point marks appear only while the pen has the trace colour, so a series drawn in another
  // colour gets none even in analysis mode.
  if (v && Pen.Color == TraceColour) {
    analysis_->Active = Active;
    analysis_->Pointer.Visible = true;
    // The range check guards the cast to the style type; an index outside 0 to 10 leaves the
    // current symbol as it is.
    if (redChart_->PointSymbol >= 0 && redChart_->PointSymbol <= 10)
      analysis_->Pointer.Style = static_cast<TPointerStyle>(redChart_->PointSymbol);
    analysis_->Pointer.HorizSize = analysis_->Pointer.VertSize = redChart_->SymbolSize;
    // Stops automatic scaling, so the axis holds its range during analysis.
    if (axis_) axis_->Automatic = false;
  } else {
    analysis_->Active = false;
    analysis_->Pointer.Visible = false;
  }
}

void TRedFastLineSeries::SetAxisBandsOn(bool v) {
  if (axis_) axis_->SetAxisBandsOn(v);
}

// A fixed axis is left alone both ways. Otherwise, switching off fits the range to the present
// points once, and switching on lets the axis scale itself.
void TRedFastLineSeries::SetAutoScaleMode(bool v) {
  if (!axis_) return;
  if (!v) {
    if (!fixedAxis_) FitAxisToData();
  } else if (!fixedAxis_) {
    axis_->Automatic = true;
  }
}

void TRedFastLineSeries::SetSelected(bool v) {
  selected_ = v;
  if (analysisMode_) {
    Pen.Width = v ? 2 : 1;
    Pen.Style = pointsOnly_ ? TPenStyle::psClear : TPenStyle::psSolid;
  }
  if (axis_) axis_->SetSelected(v);
  if (analysis_) {
    analysis_->Selected = v;
    // Pointer.Visible records whether SetAnalysisMode gave this series marks, so selecting it
    // cannot bring up an overlay that was turned off.
    analysis_->Active = Active && analysis_->Pointer.Visible;
  }
}

void TRedFastLineSeries::SetActiveSeries(bool v) {
  activeSeries_ = v;
  ApplyPen();
  if (axis_) axis_->SetActiveSeries(v);
  if (analysis_) {
    // An empty item's overlay is never made active, even when its line is.
    analysis_->SetActiveSeries(v && !emptyItem_);
    analysis_->Active = Active && analysis_->Pointer.Visible;
  }
}

void TRedFastLineSeries::SetLineWidth(int v) {
  lineWidth_ = v;
  ApplyPen();
}

void TRedFastLineSeries::SetLineStyle(TPenStyle v) {
  lineStyle_ = v;
  ApplyPen();
}

void TRedFastLineSeries::SetPointsOnly(bool v) {
  pointsOnly_ = v;
  Pen.Style = v ? TPenStyle::psClear : lineStyle_;
}

void TRedFastLineSeries::SetColour(TColor v) {
  Pen.Color = v;
  // Only lap 0 recolours the axis and the notes; other laps change just their line and overlay,
  // which leaves a shared axis in the colour of lap 0. LapNumber must therefore be set before the
  // colour.
  if (LapNumber == 0 && axis_) axis_->SetColour(v);
  if (analysis_) analysis_->SetColour(v);
  if (LapNumber == 0)
    for (auto& n : notes_) {
      n->ShadowColor = v;
      n->FontColor = v;
    }
}

TColor TRedFastLineSeries::DefaultColour() const {
  if (axis_) return axis_->TextColor();
  return redChart_ ? redChart_->BottomAxis().AxisPen.Color : clBlack;
}

void TRedFastLineSeries::SetDefaultColour(TColor v) {
  if (axis_) axis_->SetTextColor(v);
}

int TRedFastLineSeries::Zoom() const { return axis_ ? axis_->Zoom() : -1; }

void TRedFastLineSeries::SetZoom(int v) {
  if (!axis_) return;
  axis_->SetZoom(v);
  if (!fixedAxis_) axis_->Automatic = true;
}

void TRedFastLineSeries::SetMinimum(double v) {
  minimum_ = v;
  // An empty or reversed range is stored but not applied, so the axis keeps its last range until
  // both limits fit together.
  if (axis_ && minimum_ < maximum_) axis_->SetMinMax(minimum_, maximum_);
}

void TRedFastLineSeries::SetMaximum(double v) {
  maximum_ = v;
  if (axis_ && minimum_ < maximum_) axis_->SetMinMax(minimum_, maximum_);
}

bool TRedFastLineSeries::ColorBand() const { return axis_ && axis_->BandTool().Active; }

void TRedFastLineSeries::SetColorBand(bool v) {
  if (axis_) axis_->BandTool().Active = v;
}

void TRedFastLineSeries::SetFixedAxis(bool v) {
  fixedAxis_ = v;
  if (axis_) axis_->FixedAxis = v;
}

void TRedFastLineSeries::SetFixedAxisColor(bool v) {
  fixedAxisColor_ = v;
  if (axis_) axis_->FixedAxisColor = v;
}

void TRedFastLineSeries::SetSingleAxisMode(bool v) {
  if (axis_) axis_->SetSingleAxisMode(v);
}

void TRedFastLineSeries::SetItemLabel(const std::string& v) {
  if (v != itemLabel_) {
    // A series added last is not yet among those in order.
    const auto& items = redChart_->ItemSeriesInOrder();
    // As with the axis, a series just added beyond the sorted part is not reported, since it has
    // no place in the order yet.
    if (!(!items.empty() && items.back() == this && redChart_->sortedItems_ < items.size())) redChart_->LabelChanged();
    labelKey_ = LowerCase(v);
  }
  itemLabel_ = v;
  Title = Bracketed(itemLabel_, itemUnits_, " ", false);
  if (axis_) axis_->SetItemLabel(v);
}

void TRedFastLineSeries::SetItemUnits(const std::string& v) {
  itemUnits_ = v;
  Title = Bracketed(itemLabel_, itemUnits_, " ", false);
  if (axis_) axis_->SetItemUnits(v);
}

void TRedFastLineSeries::SetStairsActive(bool v) { Stairs = v; }

void TRedFastLineSeries::SetNotesVisible(bool v) {
  notesVisible_ = v;
  for (auto& n : notes_) n->SetMarkVisible(v);
}

// Hides only the axis line; SetActiveSeries reads the flag later to keep the overlay inactive.
void TRedFastLineSeries::SetEmptyItem(bool v) {
  emptyItem_ = v;
  if (axis_) axis_->AxisPen.Visible = !v;
}

void TRedFastLineSeries::Clear() {
  TFastLineSeries::Clear();
  // NaN means nothing received yet, so the next value sets both ends of the range anew.
  receivedMin_ = receivedMax_ = NAN;
}

// Widens the received range rather than replacing it, and skips values that are not finite. Laps
// other than 0 are ignored.
void TRedFastLineSeries::ReceiveHeldPoints() {
  if (LapNumber != 0) return;
  const TChartValues& v = Values();
  for (std::size_t i = 0; i < v.Count(); ++i) {
    const double y = v.Y(i);
    if (!std::isfinite(y)) continue;
    if (std::isnan(receivedMin_)) {
      receivedMin_ = receivedMax_ = y;
    } else {
      receivedMin_ = std::min(receivedMin_, y);
      receivedMax_ = std::max(receivedMax_, y);
    }
  }
}

double TRedFastLineSeries::ValueAtTime(double t, bool linear) {
  const TChartValues& v = Values();
  // The last answer is reused while the points' generation and the time are unchanged. Both
  // results are stored, so asking for linear and then step at the same time searches once. The
  // stored time starts as NaN, which equals nothing, so the first call computes.
  if (v.Generation() == lookupGeneration_ && t == lookupTime_) return linear ? lookupLinear_ : lookupStep_;
  double lin = NAN, step = NAN;
  const std::size_t n = v.Count();
  if (n == 1) {
    // A single point spans no interval, so it answers only at its exact time.
    if (v.X(0) == t) lin = step = v.Y(0);
  } else if (n >= 2) {
    std::size_t lo = 0, hi = n - 1;
    bool found = false;
    if (t >= v.X(0) && t <= v.X(n - 1)) {
      while (lo <= hi) {
        const std::size_t m = (lo + hi) / 2;
        const double tm = v.X(m);
        if (tm == t) {
          lin = step = v.Y(m);
          found = true;
          break;
        }
        if (tm < t) {
          lo = m + 1;
        } else {
          // The indexes are unsigned, so m - 1 at 0 would wrap round to a huge value.
          if (m == 0) break;
          hi = m - 1;
        }
      }
      // Ended between hi and lo = hi + 1.
      if (!found && hi + 1 < n && v.X(hi) < t && t < v.X(hi + 1)) {
        const std::size_t i = hi;
        // With points (0, 10) and (2, 20) and t = 0.5, the search ends at hi = 0: linear gives 10
        // + 0.5 * 10 / 2 = 12.5, step holds 10.
        lin = v.Y(i) + (t - v.X(i)) * (v.Y(i + 1) - v.Y(i)) / (v.X(i + 1) - v.X(i));
        step = v.Y(i);
      }
    }
  }
  lookupGeneration_ = v.Generation();
  lookupTime_ = t;
  lookupLinear_ = lin;
  lookupStep_ = step;
  return linear ? lin : step;
}

// Index is 0 or 1. Both readings are stored per cursor, so after a switch of stairs the same time
// gives the other one without a lookup. The value goes to the pin even when the time has not
// changed.
void TRedFastLineSeries::SetCursor(int index, double t) {
  if (!redChart_ || !inputPin_) return;
  const bool linear = !Stairs;
  if (!(t == cursorTime_[index] && !std::isnan(cursorTime_[index]))) {
    cursorLinear_[index] = ValueAtTime(t, true);
    cursorStep_[index] = ValueAtTime(t, false);
    cursorTime_[index] = t;
  }
  const double value = linear ? cursorLinear_[index] : cursorStep_[index];
  if (index == 0)
    inputPin_->DoSetCursor1(value);
  else
    inputPin_->DoSetCursor2(value);
}

// Needed when points change under a standing cursor, because SetCursor reuses its stored values
// for an unchanged time. A cursor not yet placed has time NaN and is skipped.
void TRedFastLineSeries::RefreshCursorValues() {
  // Forget the stored values so both are computed again from the points.
  for (int i = 0; i < 2; ++i) {
    const double t = cursorTime_[i];
    if (std::isnan(t)) continue;
    cursorTime_[i] = NAN;
    SetCursor(i, t);
  }
}

void TRedFastLineSeries::FitAxisToData() {
  if (!axis_) return;
  double mn = 0, mx = 0;
  if (!Values().YRange(mn, mx)) mn = mx = 0;
  double m = (mx - mn) / 10;
  if (m == 0) {
    if (mx > 0)
      mn = 0;
    else if (mx < 0)
      mx = 0;
    else
      mn = -1, mx = 1;
    m = (mx - mn) / 10;
  }
  axis_->SetMinMax(mn - m, mx + m);
  // The fitted range is also passed on through the pin, which needs a connection.
  if (inputPin_->IsConnected()) {
    inputPin_->DoSetMinimum(mn - m);
    inputPin_->DoSetMaximum(mx + m);
  }
}

void TRedFastLineSeries::Receive(double value) {
  TMorlenBaseOutputPin* src = inputPin_->SourceOutputPin();
  const double t = src ? src->LastSampleTime : 0;
  double at = t;
  if (!inputPin_->RealTimeMode()) {
    if (LapNumber == 0) AddXY(t, value);
  } else {
    TMorlenRedChart& chart = *redChart_;
    // LastTime belongs to the chart, so a sample older than the newest one seen by any of its
    // series is dropped; an equal time is accepted.
    if (!std::isnan(chart.LastTime) && t < chart.LastTime) return;
    // Time moves on even while no run is going, so the clock is current when one starts.
    chart.LastTime = t;
    if (!inputPin_->RealTimeRunMode) return;
    // The first sample of a run sets its zero for the whole chart: with a start of 100, a sample
    // at 105 is drawn at 5.
    if (std::isnan(chart.RunStartTime)) chart.RunStartTime = chart.LastTime;
    // The range is kept for every lap and apart from the stored points, so it still covers values
    // whose points are trimmed below.
    if (std::isnan(receivedMin_)) {
      receivedMin_ = receivedMax_ = value;
    } else if (!(value >= receivedMin_)) {
      receivedMin_ = value;
    } else if (value > receivedMax_) {
      receivedMax_ = value;
    }
    const double x = chart.LastTime - chart.RunStartTime;
    at = x;
    if (LapNumber == 0) {
      try {
        AddXY(x, value);
        if (analysis_ && analysis_->Active) {
          // The overlay draws the series' storage, so it is shared again after a point is added.
          analysis_->CopyPoints();
          chart.Invalidate();
        }
        TChartValues& v = Values();
        const double span = chart.ScrollTimeDistance;
        // Trimming waits until the points span twice the scroll distance, then cuts back to about
        // 1.2 times, so it does not run on each sample. With a distance of 10 and a point every
        // second, x = 21 triggers it and points 0 to 8 go.
        if (v.Count() >= 11 && x - v.X(0) > 2 * span) {
          std::size_t i = 0;
          while (i < v.Count() && !(x - v.X(i) < 1.2 * span)) ++i;
          // One point older than the limit is kept, so the line still enters from beyond the
          // window's edge.
          v.DeleteFirst(i > 0 ? i - 1 : 0);
        }
      } catch (...) {
        // A live value must never break the producer's timer.
      }
    }
    chart.UpdateRealTimeAxes();
  }
  // Fast display skips both callbacks. Otherwise listeners get the run-relative time in real-time
  // mode and the source's sample time in the other.
  if (!inputPin_->FastDisplayMode) {
    if (inputPin_->sampleAdded_) inputPin_->sampleAdded_(at);
    if (redChart_->OnLivePoint) redChart_->OnLivePoint(this);
  }
}
