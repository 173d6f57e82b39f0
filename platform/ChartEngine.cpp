/*
 * Lays out, draws and hit-tests a chart made of axes, series and tools, and keeps the lists that
 * tie them together. CalcLayout sets the plot rectangle and then each axis' pixel mapping; series,
 * tools and click tests read those mappings, so they see the state of the last layout. Draw runs
 * the layout and paints in fixed layers, calling the host's hooks in between. Series, custom axes
 * and tools hold a pointer back to the chart and take themselves off its lists when destroyed,
 * while a chart that goes first clears those pointers. Removals can be held back and carried out
 * in one pass by FlushRemovals.
 */
#include "platform/ChartEngine.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "platform/FixedFormats.h"
#include "platform/NumberCasts.h"
#include "platform/TextEncoding.h"

namespace {

// Pixel height of a text line at font size 8, the size used for axis labels and the legend;
// TFixedTextMetrics scales other sizes from it.
constexpr int kLineHeight = 12;

// Writes a value with just enough decimals for the step. A step of 0.05 gives ceil(1.30) = 2
// decimals, and a step of 1 or more gives none.
std::string FormatTick(double v, double step) {
  int decimals = 0;
  // The 1e-9 keeps a step such as 0.01 from gaining a decimal when its logarithm comes out a hair
  // above a whole number.
  if (step > 0 && step < 1) decimals = std::min(12, static_cast<int>(std::ceil(-std::log10(step) - 1e-9)));
  if (std::fabs(v) < step * 1e-9) v = 0;  // no "-0.00" at the origin
  // A value whose fixed notation does not fit into 64 characters, such as 1e70, ends in an empty
  // label.
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
  if (res.ec != std::errc()) return {};
  return std::string(buf, res.ptr);
}

}  // namespace

// Uses the axis' own format unless the step is below 0.001, where FormatTick picks the decimals
// from the step instead. The small tolerance admits a computed step of 0.001, and the negated test
// also sends a NaN step to FormatTick.
std::string ValueLabel(const TChartAxis& axis, double value, double step) {
  if (axis.ValueFormat.empty() || !(step >= 0.001 - 1e-12)) return FormatTick(value, step);
  if (std::fabs(value) < step * 1e-9) value = 0;
  return FormatFloat(axis.ValueFormat, value);
}

namespace {

// Projects the point onto the line and clamps the place to the segment, so beyond an end the
// distance is to that end. From (13, 4) to the segment (0, 0)-(10, 0), t is 1.3, clamped to 1, and
// the distance is 5. A segment of zero length counts as its first point.
double DistanceToSegment(double px, double py, double ax, double ay, double bx, double by) {
  const double dx = bx - ax, dy = by - ay;
  const double len2 = dx * dx + dy * dy;
  double t = len2 > 0 ? ((px - ax) * dx + (py - ay) * dy) / len2 : 0;
  t = std::clamp(t, 0.0, 1.0);
  const double cx = ax + t * dx - px, cy = ay + t * dy - py;
  return std::sqrt(cx * cx + cy * cy);
}

}  // namespace

// Estimates the width without a canvas, at about three quarters of the font size per character. It
// multiplies before dividing, so rounding down happens once for the whole text: ten characters at
// size 8 give 520 / 8 = 65.
int TFixedTextMetrics::Width(const std::string& text, int fontSize) {
  // Code points, not bytes.
  const int chars = static_cast<int>(Utf8Length(text));
  return chars * (6 * std::max(fontSize, 1) + 4) / 8;
}

// The added 4 rounds to the nearest pixel: size 8 gives 12 and size 9 gives 14. Sizes below 1
// count as 1.
int TFixedTextMetrics::Height(int fontSize) { return (kLineHeight * std::max(fontSize, 1) + 4) / 8; }

// ---------------------------------------------------------------------------
// Axes

TChartAxis::TChartAxis(TCustomChart* chart, bool horizontal, bool custom)
    : chart_(chart), horizontal_(horizontal), custom_(custom) {
  // Only custom axes join the list; the chart holds its left, right and bottom axes itself and
  // lays them out separately.
  if (custom_ && chart_) chart_->AddCustomAxis(this);
}

TChartAxis::~TChartAxis() {
  if (custom_ && chart_) chart_->RemoveCustomAxis(this);
}

// Sets a fixed range and turns automatic scaling off, since the next layout would otherwise
// overwrite it. Swapped limits are put in order. The pixel mapping stays as it was until the next
// layout.
void TChartAxis::SetMinMax(double lo, double hi) {
  Automatic = false;
  if (lo > hi) std::swap(lo, hi);
  // Keeps the range from collapsing to zero width. The relative part stays above the rounding of
  // large doubles, and the absolute part covers limits that are both 0.
  const double minSpan = std::max(std::fabs(lo), std::fabs(hi)) * 1e-12 + 1e-12;
  if (hi - lo < minSpan) hi = lo + minSpan;
  Minimum = lo;
  Maximum = hi;
}

// Accepts the axis line with two pixels of slack, plus the label strip on the axis' own side. An
// axis at x = 46 with a label width of 40 and labels to the left takes x from 4 to 48.
bool TChartAxis::Clicked(int x, int y) const {
  if (!Visible) return false;
  if (horizontal_) {
    return x >= IStartPos() && x <= IEndPos() && y >= posAxis_ - 2 && y <= posAxis_ + 2 + labelsWidth_;
  }
  if (y < IStartPos() || y > IEndPos()) return false;
  if (OtherSide) return x >= posAxis_ - 2 && x <= posAxis_ + 2 + labelsWidth_;
  return x >= posAxis_ - 2 - labelsWidth_ && x <= posAxis_ + 2;
}

// Asks GetVertAxis, not the VertAxis field, so series without an axis of their own count for the
// left axis.
bool TChartAxis::HasActiveSeries() const {
  if (!chart_) return false;
  for (auto* s : chart_->SeriesList())
    if (s->Active && s->GetVertAxis() == this) return true;
  return false;
}

// ---------------------------------------------------------------------------
// Series

TChartSeries::TChartSeries(TCustomChart* chart) : chart_(chart), values_(std::make_shared<TChartValues>()) {}

TChartSeries::~TChartSeries() {
  // chart_ is null when the chart was destroyed first, as its destructor clears the pointer.
  if (chart_) chart_->RemoveSeries(this);
}

// A null VertAxis stands for the chart's left axis. The result is null just when the series has
// neither an axis of its own nor a chart.
TChartAxis* TChartSeries::GetVertAxis() const {
  if (VertAxis) return VertAxis;
  return chart_ ? &chart_->LeftAxis() : nullptr;
}

TChartAxis* TChartSeries::GetHorizAxis() const { return chart_ ? &chart_->BottomAxis() : nullptr; }

// Gives the series a fresh, empty value store. Any other holder of the previous store keeps it
// with its contents.
void TChartSeries::OwnValues() { values_ = std::make_shared<TChartValues>(); }

// Values can be dropped from the front alone; with any other start index the call leaves them
// unchanged.
void TChartSeries::Delete(std::size_t first, std::size_t count) {
  if (first == 0) values_->DeleteFirst(count);
}

// Minus one means no hit; series that can be clicked override this and return the index of a
// value.
int TChartSeries::Clicked(int, int) const { return -1; }

void TFastLineSeries::Draw(TChartCanvas& canvas) {
  if (!Pen.Draws() || !chart_) return;
  // The values are first reduced using both axis mappings, so the result fits the current layout
  // only and is built anew on each paint. Each run is drawn as a separate line.
  ReduceToColumns(*values_, GetHorizAxis()->Mapping(), GetVertAxis()->Mapping(), Stairs, runs_);
  for (const auto& run : runs_) canvas.Polyline(run, Pen);
}

// Returns the index of the value hit, or -1. Searching the times within 1.5 pixels of the click
// narrows the work to a few values, even in a long series.
int TFastLineSeries::Clicked(int x, int y) const {
  if (!chart_ || values_->Empty()) return -1;
  const TAxisMapping& mx = GetHorizAxis()->Mapping();
  const TAxisMapping& my = GetVertAxis()->Mapping();
  const double t0 = mx.Value(x - 1.5), t1 = mx.Value(x + 1.5);
  const TChartValues& v = *values_;
  // The smaller and larger time are sorted out here because a reversed axis yields them the other
  // way round.
  std::size_t i0 = v.LowerBound(std::min(t0, t1));
  std::size_t i1 = v.UpperBound(std::max(t0, t1));
  // Steps back one value so that a segment starting left of the window and crossing it is tested
  // too.
  if (i0 > 0) --i0;
  // The upper bound may be the count itself; the loops below include i1, so it must be a valid
  // index.
  if (i1 >= v.Count()) i1 = v.Count() - 1;
  // Half the pen width plus half a pixel: a pen 1 wide allows 1 pixel, a pen 3 wide allows 2.
  const double tolerance = 0.5 + Pen.Width / 2.0;
  // A point under the pixel wins over the segments that end in it.
  for (std::size_t i = i0; i <= i1; ++i) {
    const double ax = mx.Pixel(v.X(i)), ay = my.Pixel(v.Y(i));
    // A NaN value fails these comparisons, so a gap in the data cannot be hit here.
    if (std::fabs(ax - x) <= tolerance && std::fabs(ay - y) <= tolerance) return static_cast<int>(i);
  }
  for (std::size_t i = i0; i <= i1; ++i) {
    const double ax = mx.Pixel(v.X(i)), ay = my.Pixel(v.Y(i));
    if (std::isnan(ay)) continue;
    if (i + 1 < v.Count()) {
      double bx = mx.Pixel(v.X(i + 1)), by = my.Pixel(v.Y(i + 1));
      // A segment needs two real ends; one that leads into a gap is not drawn as a hit target.
      if (std::isnan(by)) continue;
      if (Stairs) {
        // Horizontal step to the next time, then the rise at that time.
        if (DistanceToSegment(x, y, ax, ay, bx, ay) <= tolerance) return static_cast<int>(i);
        // The rise belongs to the value the step started from, so i is returned here although the
        // next value sets its far end.
        if (DistanceToSegment(x, y, bx, ay, bx, by) <= tolerance) return static_cast<int>(i);
      } else if (DistanceToSegment(x, y, ax, ay, bx, by) <= tolerance) {
        return static_cast<int>(i);
      }
    }
  }
  return -1;
}

// The pen is hidden because no line joins the points; its colour still paints the pointers.
TPointSeries::TPointSeries(TCustomChart* chart) : TChartSeries(chart) { Pen.Visible = false; }

void TPointSeries::Draw(TChartCanvas& canvas) {
  if (!chart_ || !Pointer.Visible) return;
  const TAxisMapping& mx = GetHorizAxis()->Mapping();
  const TAxisMapping& my = GetVertAxis()->Mapping();
  const TChartValues& v = *values_;
  // Limits the loop to the visible time range; min and max keep this right when the axis runs
  // backwards.
  std::size_t i0 = v.LowerBound(std::min(mx.Minimum, mx.Maximum));
  const std::size_t i1 = v.UpperBound(std::max(mx.Minimum, mx.Maximum));
  // One pointer per pixel place: dense data would stamp the same spot again.
  int lastX = std::numeric_limits<int>::min(), lastY = lastX;
  for (; i0 < i1; ++i0) {
    const double py = my.Pixel(v.Y(i0));
    if (std::isnan(py)) continue;
    const int x = ChartPixel(mx.Pixel(v.X(i0))), y = ChartPixel(py);
    // Compares with the last pointer drawn, so just successive values on the same pixel are
    // skipped.
    if (x == lastX && y == lastY) continue;
    canvas.Pointer(x, y, Pointer.Style, Pointer.HorizSize, Pointer.VertSize, Pen.Color);
    lastX = x;
    lastY = y;
  }
}

// ---------------------------------------------------------------------------
// Tools

TChartTool::~TChartTool() {
  // A tool whose chart is already gone, or that was made without one, has no list to leave.
  if (chart_) chart_->RemoveTool(this);
}

// Draws the line across the plot at right angles to its axis. A value outside the visible range is
// left out, not moved to the edge.
void TColorLineTool::Draw(TChartCanvas& canvas) {
  if (!Axis || !chart_ || !Pen.Draws()) return;
  const TPixelRect& plot = chart_->ChartRect();
  const int p = ChartPixel(Axis->CalcPosValue(Value));
  if (Axis->Horizontal()) {
    if (p < plot.Left || p > plot.Right) return;
    canvas.Line(p, plot.Top, p, plot.Bottom, Pen);
  } else {
    // Checks against the axis' own span, which may cover just part of the plot height when
    // StartPosition and EndPosition are set.
    if (p < Axis->IStartPos() || p > Axis->IEndPos()) return;
    canvas.Line(plot.Left, p, plot.Right, p, Pen);
  }
}

// Fills the strip between two values, trimmed to the visible part. Min and max are needed because
// pixels fall as values rise on a vertical axis, and because the two values may come in either
// order.
void TColorBandTool::Draw(TChartCanvas& canvas) {
  if (!Axis || !chart_) return;
  const TPixelRect& plot = chart_->ChartRect();
  const double a = Axis->CalcPosValue(StartValue), b = Axis->CalcPosValue(EndValue);
  TPixelRect r = plot;
  if (Axis->Horizontal()) {
    r.Left = std::max(plot.Left, ChartPixel(std::min(a, b)));
    r.Right = std::min(plot.Right, ChartPixel(std::max(a, b)));
  } else {
    r.Top = std::max(Axis->IStartPos(), ChartPixel(std::min(a, b)));
    r.Bottom = std::min(Axis->IEndPos(), ChartPixel(std::max(a, b)));
  }
  // A band wholly outside ends up inverted: pixels 420 to 450 in a plot ending at 400 give left
  // 420, right 400 and a width of -20.
  if (r.Width() <= 0 || r.Height() <= 0) return;
  canvas.BlendRect(r, Color, Transparency);
}

void TCursorTool::Draw(TChartCanvas& canvas) {
  if (!chart_ || !Pen.Draws()) return;
  const TPixelRect& plot = chart_->ChartRect();
  const int x = ChartPixel(chart_->BottomAxis().CalcPosValue(XValue));
  if (x < plot.Left || x > plot.Right) return;
  // A negative TopPixel or BottomPixel means that the line runs to the plot's edge on that end.
  canvas.Line(x, TopPixel >= 0 ? TopPixel : plot.Top, x, BottomPixel >= 0 ? BottomPixel : plot.Bottom, Pen);
}

// Allows three pixels to either side, so that a thin line can be grabbed with the mouse.
bool TCursorTool::Clicked(int x, int y) const {
  if (!chart_ || !Active) return false;
  const TPixelRect& plot = chart_->ChartRect();
  const double px = chart_->BottomAxis().CalcPosValue(XValue);
  return y >= plot.Top && y <= plot.Bottom && std::fabs(px - x) <= 3;
}

int TChartShape::TextWidth() const {
  int w = 0;
  for (const auto& l : Lines) w = std::max(w, TFixedTextMetrics::Width(l, FontSize));
  return w;
}

// Splits at CR, LF or CR LF. There is always at least one line, and a final break adds none: "a"
// with a break after it gives one line, an empty text one empty line, while two breaks between "a"
// and "b" give three lines.
void TChartShape::SetText(const std::string& text) {
  Lines.clear();
  std::string line;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r' || c == '\n') {
      // Skips the LF of a CR LF pair, which would otherwise count as a second, empty line.
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      Lines.push_back(line);
      line.clear();
    } else {
      line += c;
    }
  }
  if (!line.empty() || Lines.empty()) Lines.push_back(line);
}

// Joins with CR LF whatever breaks SetText was given, so a text may come back with different
// breaks and without its final one.
std::string TChartShape::Text() const {
  std::string s;
  for (std::size_t i = 0; i < Lines.size(); ++i) {
    if (i) s += "\r\n";
    s += Lines[i];
  }
  return s;
}

void TChartShape::Draw(TChartCanvas& canvas) {
  canvas.Box(Rect, Fill, Border, false);
  int y = Rect.Top + 1;
  for (const auto& l : Lines) {
    const int w = canvas.TextWidth(l, FontSize, false);
    // Centres each line by its width on the canvas; a line wider than the box sticks out equally
    // on both sides.
    canvas.Text(Rect.Left + (Rect.Width() - w) / 2, y, l, FontColor, FontSize, false, 0);
    y += kLineHeight;
  }
}

// Works out the box from the estimated text size, so it can be known without a canvas. Two lines
// of two characters at size 8 give 13 + 6 = 19 wide and 24 + 4 = 28 high. The probe shape has no
// chart and serves just to split and measure the text.
TPixelRect TAnnotationTool::Bounds() const {
  TChartShape probe(nullptr);
  probe.FontSize = FontSize;
  probe.SetText(Text);
  const int lines = static_cast<int>(probe.Lines.size());
  return {Left, Top, Left + probe.TextWidth() + 6, Top + lines * TFixedTextMetrics::Height(FontSize) + 4};
}

bool TAnnotationTool::Clicked(int x, int y) const { return Active && Bounds().Contains(x, y); }

// Paints from back to front: callout, shadow, box, then text, so the box hides the part of the
// callout line that runs beneath it. The box comes from Bounds, the same one that Clicked tests.
void TAnnotationTool::Draw(TChartCanvas& canvas) {
  const TPixelRect r = Bounds();
  if (CalloutVisible) {
    TChartPen pen;
    pen.Color = CalloutColor;
    canvas.Line(r.Left, r.Top, CalloutX, CalloutY, pen);
    canvas.Pointer(CalloutX, CalloutY, TPointerStyle::psRectangle, 2, 2, CalloutColor);
  }
  const bool rounded = Shape == TAnnotationShape::asRoundRectangle;
  if (ShadowSize > 0) {
    const TPixelRect sh{r.Left + ShadowSize, r.Top + ShadowSize, r.Right + ShadowSize, r.Bottom + ShadowSize};
    canvas.Box(sh, ShadowColor, ShadowColor, rounded);
  }
  canvas.Box(r, Color, FontColor, rounded);
  TChartShape lines(nullptr);
  lines.SetText(Text);
  // The offsets of 2 and 3 pixels are half of the extra height and width that Bounds adds, which
  // keeps the margins even.
  int y = r.Top + 2;
  for (const auto& l : lines.Lines) {
    canvas.Text(r.Left + 3, y, l, FontColor, FontSize, false, 0);
    y += TFixedTextMetrics::Height(FontSize);
  }
}

void TAxisArrowTool::Draw(TChartCanvas& canvas) {
  if (!Axis || !Axis->Visible || Axis->Horizontal()) return;
  const int x = Axis->PosAxis();
  canvas.Pointer(x, Axis->IStartPos() + 3, TPointerStyle::psTriangle, 4, 4, BrushColor);
  canvas.Pointer(x, Axis->IEndPos() - 3, TPointerStyle::psDownTriangle, 4, 4, BrushColor);
}

// Scrolls a vertical axis by a share of its range when one of its end arrows is hit, and returns
// true if the click was used. With 0 to 100 and ScrollPercent 10, the top arrow gives 10 to 110.
bool TAxisArrowTool::Click(int x, int y) {
  if (!Active || !Axis || !Axis->Visible || Axis->Horizontal()) return false;
  const int ax = Axis->PosAxis();
  if (x < ax - 5 || x > ax + 5) return false;
  // These centres must match the places where Draw puts the arrows, or clicks would miss them.
  const int top = Axis->IStartPos() + 3, bottom = Axis->IEndPos() - 3;
  int direction = 0;
  if (y >= top - 5 && y <= top + 5) direction = 1;
  if (y >= bottom - 5 && y <= bottom + 5) direction = -1;
  if (direction == 0) return false;
  if (InvertScroll) direction = -direction;
  const double delta = direction * (Axis->Maximum - Axis->Minimum) * ScrollPercent / 100;
  // Both limits move by the same amount, so the span is kept. SetMinMax also ends automatic
  // scaling, which would undo the scroll at the next layout; the handler runs afterwards and sees
  // the new range.
  Axis->SetMinMax(Axis->Minimum + delta, Axis->Maximum + delta);
  if (OnClick) OnClick(*this);
  return true;
}

// ---------------------------------------------------------------------------
// Chart

TCustomChart::TCustomChart()
    : left_(std::make_unique<TChartAxis>(this, false, false)),
      bottom_(std::make_unique<TChartAxis>(this, true, false)),
      right_(std::make_unique<TChartAxis>(this, false, false)) {
  right_->OtherSide = true;
  right_->Visible = false;
  bottom_->TitleAngle = 0;
}

// Series, custom axes and tools are detached here, not deleted; they may outlive the chart.
TCustomChart::~TCustomChart() {
  // Whatever still points at the chart must not call back into it.
  for (auto* s : series_) s->chart_ = nullptr;
  for (auto* a : customAxes_) a->chart_ = nullptr;
  for (auto* t : tools_) t->chart_ = nullptr;
}

// The set decides whether the series is new, so adding it twice neither draws it twice nor calls
// SeriesAppended again.
void TCustomChart::AddSeries(TChartSeries* s) {
  if (seriesSet_.insert(s).second) {
    series_.push_back(s);
    SeriesAppended(s);
  }
  Invalidate();
}

// While removals are held back, the series leaves the lookup alone and series_ keeps the pointer
// until FlushRemovals. In between, membership must be asked of the lookup, as the object behind a
// listed pointer may be gone.
void TCustomChart::RemoveSeries(TChartSeries* s) {
  if (removals_ > 0) {
    if (seriesSet_.erase(s)) seriesRemoved_ = true;
    Invalidate();
    return;
  }
  // The index has to be found before the lookup entry goes, because SeriesIndex answers -1 for a
  // series the lookup does not know.
  const int i = SeriesIndex(s);
  if (i >= 0) {
    series_.erase(series_.begin() + i);
    seriesSet_.erase(s);
    SeriesRemoved(s);
  }
  Invalidate();
}

void TCustomChart::ExchangeSeries(std::size_t a, std::size_t b) {
  if (a < series_.size() && b < series_.size()) {
    std::swap(series_[a], series_[b]);
    SeriesReordered();
  }
}

// The index is the series' final place, capped at the last one. Moving A to 2 in A, B, C, D gives
// B, C, A, D. Unknown series are ignored, and no reorder is reported when nothing moves.
void TCustomChart::MoveSeries(TChartSeries* s, std::size_t index) {
  const int i = SeriesIndex(s);
  if (i < 0) return;
  index = std::min(index, series_.size() - 1);
  if (static_cast<std::size_t>(i) == index) return;
  series_.erase(series_.begin() + i);
  series_.insert(series_.begin() + static_cast<std::ptrdiff_t>(index), s);
  SeriesReordered();
}

// Puts the listed series first, in the order given, and leaves the rest in their present order.
// For A, B, C, D and the list C, A the result is C, A, B, D, built in one pass and reported once.
void TCustomChart::MoveSeriesToFront(const std::vector<TChartSeries*>& front) {
  // Moved one at a time, a series missing from the list (or named twice)
  // leaves a place that the next one skips: that walk is kept for such a list.
  const bool all = front.size() <= series_.size() &&
                   std::all_of(front.begin(), front.end(), [this](auto* s) { return HasSeries(s); });
  const std::unordered_set<const TChartSeries*> moved(front.begin(), front.end());
  if (!all || moved.size() != front.size()) {
    // With X unknown and the list X, C, the series A, B, C become A, C, B: C goes to place 1,
    // since X used up place 0.
    for (std::size_t k = 0; k < front.size(); ++k) MoveSeries(front[k], k);
    return;
  }
  // Nothing is reported when the order already fits. The size check above ensures that series_ has
  // enough entries to compare.
  if (std::equal(front.begin(), front.end(), series_.begin())) return;
  std::vector<TChartSeries*> order(front);
  order.reserve(series_.size());
  for (auto* s : series_)
    if (!moved.count(s)) order.push_back(s);
  series_ = std::move(order);
  SeriesReordered();
}

int TCustomChart::SeriesIndex(const TChartSeries* s) const {
  if (!HasSeries(s)) return -1;
  // From both ends: series just added and those added first are found at once.
  for (std::size_t i = 0, j = series_.size(); i < j;) {
    if (series_[i] == s) return static_cast<int>(i);
    // The loop condition keeps j at 1 or more here, so the unsigned index cannot wrap below zero.
    if (series_[--j] == s) return static_cast<int>(j);
    ++i;
  }
  return -1;
}

void TCustomChart::AddCustomAxis(TChartAxis* a) { customAxes_.push_back(a); }

// Takes the axis off the list, reports its former place and clears every reference to it: its
// series fall back to the left axis, and the tools are told to forget it. During held-back
// removals the pointer is just noted for FlushRemovals.
void TCustomChart::RemoveCustomAxis(TChartAxis* a) {
  if (removals_ > 0) {
    removedAxes_.push_back(a);
    return;
  }
  const auto at = std::find(customAxes_.begin(), customAxes_.end(), a);
  if (at != customAxes_.end()) {
    // The place is worked out before the erase, since it cannot be found afterwards.
    const auto index = static_cast<std::size_t>(at - customAxes_.begin());
    std::erase(customAxes_, a);
    CustomAxisRemoved(index);
  }
  for (auto* s : series_)
    if (s->VertAxis == a) s->VertAxis = nullptr;
  for (auto* t : tools_) t->ForgetAxis(a);
}

void TCustomChart::ExchangeCustomAxes(std::size_t a, std::size_t b) {
  if (a < customAxes_.size() && b < customAxes_.size()) {
    std::swap(customAxes_[a], customAxes_[b]);
    CustomAxesReordered();
  }
}

// Tools keep the order in which they were added, and that is their painting order within each
// layer of Draw.
void TCustomChart::AddTool(TChartTool* t) {
  if (toolSet_.insert(t).second) tools_.push_back(t);
  Invalidate();
}

void TCustomChart::RemoveTool(TChartTool* t) {
  if (removals_ > 0) {
    if (toolSet_.erase(t)) toolsRemoved_ = true;
  } else if (toolSet_.erase(t)) {
    std::erase(tools_, t);
  }
  Invalidate();
}

// Held-back removals can be nested; just the call that brings the count to zero does the work, and
// a surplus call does nothing.
void TCustomChart::EndRemovals() {
  if (removals_ > 0 && --removals_ == 0) FlushRemovals();
}

// Carries out the held-back removals in one pass per list. Series and tools must be purged before
// the axes are handled, because that step reads through the remaining pointers and a removed
// object may no longer exist.
void TCustomChart::FlushRemovals() {
  // The lists keep the members of the lookups.
  if (seriesRemoved_) {
    seriesRemoved_ = false;
    std::erase_if(series_, [this](const TChartSeries* s) { return !HasSeries(s); });
    SeriesRemovedMany();
  }
  if (toolsRemoved_) {
    toolsRemoved_ = false;
    std::erase_if(tools_, [this](const TChartTool* t) { return !HasTool(t); });
  }
  if (!removedAxes_.empty()) {
    // Sorted so that each test below is a binary search. The removed axes are compared by address
    // and not read, as they may already be destroyed.
    std::sort(removedAxes_.begin(), removedAxes_.end());
    const auto removed = [this](const TChartAxis* a) {
      return std::binary_search(removedAxes_.begin(), removedAxes_.end(), a);
    };
    // Each axis' place as it stood, told from the last to the first.
    std::vector<std::size_t> places;
    for (std::size_t i = 0; i < customAxes_.size(); ++i)
      if (removed(customAxes_[i])) places.push_back(i);
    std::erase_if(customAxes_, removed);
    // Going from the last place to the first keeps the remaining numbers valid: after place 3 is
    // taken out, place 1 still means the same axis.
    for (auto it = places.rbegin(); it != places.rend(); ++it) CustomAxisRemoved(*it);
    for (auto* s : series_)
      if (removed(s->VertAxis)) s->VertAxis = nullptr;
    for (auto* t : tools_) t->ForgetAxes(removedAxes_);
    removedAxes_.clear();
  }
  Invalidate();
}

bool TCustomChart::HasTool(const TChartTool* t) const { return toolSet_.count(t) != 0; }

// Sizes below 1 count as 1, and an unchanged size does nothing. The layout comes before OnResize
// so that the handler finds the new plot rectangle.
void TCustomChart::SetSize(int width, int height) {
  width = std::max(width, 1);
  height = std::max(height, 1);
  if (width == width_ && height == height_) return;
  width_ = width;
  height_ = height;
  CalcLayout();
  if (OnResize) OnResize();
  Invalidate();
}

void TCustomChart::Invalidate() {
  dirty_ = true;
  // Changes made by the drawing hooks belong to the paint under way; asking
  // the host for another one would repaint for ever.
  if (OnInvalidate && !drawing_) OnInvalidate();
}

// Fits the axis to the active series that use it. Starting with lo above hi marks that nothing was
// found, and then the old range stays.
void TCustomChart::AutoScale(TChartAxis& a) {
  double lo = std::numeric_limits<double>::infinity(), hi = -lo;
  for (auto* s : series_) {
    if (!s->Active || s->Count() == 0) continue;
    if (a.Horizontal()) {
      if (s->GetHorizAxis() != &a) continue;
      double first, last;
      if (s->Values().XReach(first, last)) {
        lo = std::min(lo, first);
        hi = std::max(hi, last);
      }
    } else {
      if (s->GetVertAxis() != &a) continue;
      double l, h;
      if (s->Values().YRange(l, h)) {
        lo = std::min(lo, l);
        hi = std::max(hi, h);
      }
    }
  }
  if (lo > hi) return;
  // A single value or a flat line would give a range of zero; 5 becomes 4 to 6.
  if (hi == lo) {
    lo -= 1;
    hi += 1;
  }
  a.Minimum = lo;
  a.Maximum = hi;
}

// Turns an axis' range and position settings into pixels. StartPosition and EndPosition are
// percentages of the plot height from the top: 50 to 100 in a plot 400 high starting at 16 gives
// pixels 216 to 416.
void TCustomChart::LayoutAxis(TChartAxis& a) {
  if (a.Automatic) AutoScale(a);
  if (a.Horizontal()) {
    a.mapping_ = {a.Minimum, a.Maximum, plot_.Left, plot_.Right};
    a.posAxis_ = a.OtherSide ? plot_.Top : plot_.Bottom;
    a.labelsWidth_ = kLineHeight + 4;
    return;
  }
  const double h = plot_.Height();
  const int top = plot_.Top + static_cast<int>(std::lround(h * a.StartPosition / 100.0));
  const int bottom = plot_.Top + static_cast<int>(std::lround(h * a.EndPosition / 100.0));
  // The minimum maps to the bottom pixel, because pixel rows count downwards while values grow
  // upwards.
  a.mapping_ = {a.Minimum, a.Maximum, bottom, top};
  if (&a == left_.get())
    a.posAxis_ = plot_.Left;
  else if (&a == right_.get())
    a.posAxis_ = plot_.Right;
  else
    a.posAxis_ = plot_.Left + static_cast<int>(std::lround(plot_.Width() * a.PositionPercent / 100.0));
  a.labelsWidth_ = a.LabelsVisible ? a.LabelsSize : 0;
}

// Computes the plot rectangle first, since each LayoutAxis call depends on it. At 800 by 600 with
// automatic left margin, left axis shown, and no right axis, legend or title, it is 46, 16, 788,
// 568. The max calls keep it at least one pixel wide and high.
void TCustomChart::CalcLayout() {
  const int left = LeftMargin >= 0 ? LeftMargin : (left_->Visible ? 46 : 8);
  const int right = (LegendVisible ? 150 : 0) + (right_->Visible ? 46 : 12);
  const int top = TitleVisible ? 30 : 16;
  plot_ = {left, top, std::max(left + 1, width_ - right), std::max(top + 1, height_ - 32)};
  LayoutAxis(*bottom_);
  LayoutAxis(*left_);
  LayoutAxis(*right_);
  for (auto* a : customAxes_) LayoutAxis(*a);
}

void TCustomChart::DrawAxis(TChartCanvas& canvas, TChartAxis& a) {
  if (!a.Visible) return;
  const TAxisMapping& m = a.mapping_;
  if (a.Horizontal()) {
    const int y = a.posAxis_;
    if (a.AxisPen.Draws()) canvas.Line(plot_.Left, y, plot_.Right, y, a.AxisPen);
    for (double t : AxisTicks(a.Minimum, a.Maximum, plot_.Width(), 90)) {
      const int x = ChartPixel(m.Pixel(t));
      if (a.TicksVisible && a.AxisPen.Draws()) canvas.Line(x, y, x, y + 4, a.AxisPen);
      if (a.GridVisible) canvas.Line(x, plot_.Top, x, plot_.Bottom, TChartPen{a.AxisPen.Color, 1, TPenStyle::psDot});
      if (!a.LabelsVisible) continue;
      const std::string tick = FormatTick(t, (a.Maximum - a.Minimum) / 10);
      // The hook receives the default text as well, so the host can keep, extend or replace it.
      const std::string text = OnGetAxisLabel ? OnGetAxisLabel(t, tick) : tick;
      const int w = canvas.TextWidth(text, 8, false);
      canvas.Text(x - w / 2, y + 5, text, a.LabelsColor, 8, false, 0);
    }
    if (!a.Title.empty()) {
      const int w = canvas.TextWidth(a.Title, 8, false);
      canvas.Text(plot_.Left + (plot_.Width() - w) / 2, y + 5 + kLineHeight, a.Title, a.TitleColor, 8, false, 0);
    }
    return;
  }
  const int x = a.posAxis_;
  const int top = a.IStartPos(), bottom = a.IEndPos();
  if (a.AxisPen.Draws()) canvas.Line(x, top, x, bottom, a.AxisPen);
  // AxisTicks needs rising limits, so a reversed range is put in order here; the mapping still
  // places the ticks in the right direction.
  const auto ticks = AxisTicks(std::min(a.Minimum, a.Maximum), std::max(a.Minimum, a.Maximum), bottom - top, 28);
  // With fewer than two ticks there is no distance to measure, and the whole range stands in for
  // the step.
  const double step = ticks.size() > 1 ? ticks[1] - ticks[0] : (a.Maximum - a.Minimum);
  std::vector<std::string> texts;
  int widest = 0;
  for (double t : ticks) {
    const std::string text = ValueLabel(a, t, step);
    // All texts are made and measured before anything is drawn, because the widest one decides on
    // which side of the line the labels go.
    texts.push_back(OnGetValueAxisLabel ? OnGetValueAxisLabel(a, t, text) : text);
    widest = std::max(widest, canvas.TextWidth(texts.back(), 8, false));
  }
  // Labels go beside the line on the axis' side; where that side has no room
  // (an axis at the chart's left edge) they go inside the plot instead.
  const int titleRoom = a.Title.empty() ? 0 : kLineHeight + 2;
  bool right = a.OtherSide;
  // For x = 46 and labels 36 wide, 4 pixels remain on the left; a title needs 14 more, so the
  // labels move to the right. If the right side has no room either, the next test puts them back
  // on the left.
  if (!right && x - 6 - widest - titleRoom < 0) right = true;
  if (right && x + 6 + widest + titleRoom > width_) right = false;
  const int dir = right ? 1 : -1;
  // The left axis leaves its ticks and labels to a value axis standing on the same line.
  bool labels = a.LabelsVisible;
  // The other axis must be visible, stand on the same pixel column and overlap in height; a
  // neighbour above or below does not count.
  if (&a == left_.get())
    for (auto* c : customAxes_)
      if (c->Visible && c->posAxis_ == x && c->IStartPos() < bottom && c->IEndPos() > top) labels = false;
  for (std::size_t i = 0; i < ticks.size(); ++i) {
    const int y = ChartPixel(m.Pixel(ticks[i]));
    // Leaving out the labels also leaves out the tick marks and grid lines, so the two axes' grids
    // do not mix.
    if (!labels) continue;
    if (a.TicksVisible && a.AxisPen.Draws()) canvas.Line(x, y, x + dir * 4, y, a.AxisPen);
    if (a.GridVisible) canvas.Line(plot_.Left, y, plot_.Right, y, TChartPen{a.AxisPen.Color, 1, TPenStyle::psDot});
    const int w = canvas.TextWidth(texts[i], 8, false);
    const int tx = right ? x + 6 : x - 6 - w;
    canvas.Text(tx, y - kLineHeight / 2, texts[i], a.LabelsColor, 8, false, 0);
  }
  if (!a.Title.empty() && labels) {
    const int w = canvas.TextWidth(a.Title, 8, false);
    const int tx = right ? x + 8 + widest : x - 8 - widest - kLineHeight;
    // Starts half the text's length below the middle, which centres a title turned to read
    // upwards.
    canvas.Text(tx, (top + bottom) / 2 + w / 2, a.Title, a.TitleColor, 8, false, a.TitleAngle);
  }
}

void TCustomChart::DrawLegend(TChartCanvas& canvas) {
  std::vector<TChartSeries*> shown;
  for (auto* s : series_)
    if (s->Active && s->ShowInLegend) shown.push_back(s);
  // Without a series to show, not even an empty box is drawn. Otherwise each entry takes 14
  // pixels, so three series give a box 48 high.
  if (shown.empty()) return;
  const int left = plot_.Right + 10, top = plot_.Top;
  const TPixelRect box{left, top, width_ - 6, top + static_cast<int>(shown.size()) * 14 + 6};
  canvas.Box(box, Color, clBlack, false);
  int y = top + 4;
  for (auto* s : shown) {
    // Works on a copy, so the solid, wider sample line leaves the series' own pen unchanged.
    TChartPen pen = s->Pen;
    pen.Style = TPenStyle::psSolid;
    pen.Width = 2;
    canvas.Line(left + 4, y + 6, left + 20, y + 6, pen);
    canvas.Text(left + 24, y, s->Title, clBlack, 8, false, 0);
    y += 14;
  }
}

void TCustomChart::Draw(TChartCanvas& canvas) {
  // Lowers the flag on leaving the function, even by an exception from a hook; otherwise
  // Invalidate would stop asking the host for repaints.
  struct Drawing {
    bool& flag;
    explicit Drawing(bool& f) : flag(f) { flag = true; }
    ~Drawing() { flag = false; }
  } drawing(drawing_);
  // The first layout gives OnBeforeDrawAxes current positions to read, and the second takes in
  // what the hook changed. There is none after OnBeforeDrawSeries, so a range changed there shows
  // at the next paint.
  CalcLayout();
  if (OnBeforeDrawAxes) OnBeforeDrawAxes();
  CalcLayout();
  canvas.ClearClip();
  canvas.FillRect({0, 0, width_, height_}, Color);
  canvas.SetClip(plot_);
  // Bands first, then the lines drawn behind the series.
  for (auto* t : tools_)
    if (t->Active && dynamic_cast<TColorBandTool*>(t)) t->Draw(canvas);
  for (auto* t : tools_)
    if (t->Active && t->DrawBehind() && !dynamic_cast<TColorBandTool*>(t)) t->Draw(canvas);
  canvas.ClearClip();
  DrawAxis(canvas, *left_);
  DrawAxis(canvas, *right_);
  DrawAxis(canvas, *bottom_);
  for (auto* a : customAxes_) DrawAxis(canvas, *a);
  if (OnBeforeDrawSeries) OnBeforeDrawSeries();
  canvas.SetClip(plot_);
  // A hook may reorder the list; draw from a copy.
  const std::vector<TChartSeries*> order = series_;
  for (auto* s : order) {
    if (!s->Active) continue;
    s->Draw(canvas);
    if (s->OnAfterDrawValues) s->OnAfterDrawValues(*s);
  }
  // Tools in front of the series are still clipped to the plot; notes and shapes are held back for
  // the unclipped pass below.
  for (auto* t : tools_)
    if (t->Active && !t->DrawBehind() && !dynamic_cast<TAnnotationTool*>(t) && !dynamic_cast<TChartShape*>(t))
      t->Draw(canvas);
  canvas.ClearClip();
  // Labels and notes may stand outside the plot (time labels below it).
  for (auto* t : tools_)
    if (t->Active && (dynamic_cast<TAnnotationTool*>(t) || dynamic_cast<TChartShape*>(t))) t->Draw(canvas);
  if (Zoom.Active) {
    TChartPen pen{clBlack, 1, TPenStyle::psDot};
    // The user may drag in any direction, so the corners are sorted; the first is repeated to
    // close the frame.
    const int x0 = std::min(Zoom.X0, Zoom.X1), x1 = std::max(Zoom.X0, Zoom.X1);
    const int y0 = std::min(Zoom.Y0, Zoom.Y1), y1 = std::max(Zoom.Y0, Zoom.Y1);
    canvas.Polyline({{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}, {x0, y0}}, pen);
  }
  if (LegendVisible) DrawLegend(canvas);
  if (OnAfterDraw) OnAfterDraw();
  // Cleared after the last hook, so changes made by hooks count as part of this paint.
  dirty_ = false;
}

// Picks a round step of 1, 2, 5 or 10 times a power of ten that is not below the ideal one. For 3
// to 47 over 280 pixels at spacing 28, the ideal is 4.4 and the step 5, giving ticks from 5 to 45.
// An empty, reversed or non-finite range gives none.
std::vector<double> AxisTicks(double lo, double hi, int pixels, int spacing) {
  std::vector<double> ticks;
  if (!(hi > lo) || !std::isfinite(lo) || !std::isfinite(hi) || pixels <= 0) return ticks;
  const int count = std::max(2, pixels / std::max(spacing, 1));
  const double raw = (hi - lo) / count;
  const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
  double step = magnitude;
  for (double f : {1.0, 2.0, 5.0, 10.0}) {
    step = f * magnitude;
    if (step >= raw) break;
  }
  const double first = std::ceil(lo / step) * step;
  for (int i = 0; i < 1000; ++i) {
    // Multiplying from the first tick avoids the rounding error that repeated adding would pile
    // up. The small tolerance on the next line keeps a tick that falls on the upper limit.
    const double t = first + i * step;
    if (t > hi + step * 1e-9) break;
    ticks.push_back(t);
  }
  return ticks;
}
