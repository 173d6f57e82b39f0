// The two measurement cursors and the sample locator of the scope chart.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "platform/FixedFormats.h"
#include "platform/NumberCasts.h"
#include "viewer/MorlenRedChart.h"

namespace {
constexpr TColor kCursorColour = 0x00D8FF;
constexpr TColor kCursorBorder = 0x008CFF;
constexpr TColor kLocatorColour = 0x00D374;
constexpr TColor kLocatorBorder = 0x00A85C;
}  // namespace

// ---------------------------------------------------------------------------
// Cursor

TScopeCursor::TScopeCursor(TMorlenRedChart* chart, int number)
    : TCursorTool(chart),
      redChart_(chart),
      number_(number),
      numberLabel_(std::make_unique<TChartShape>(nullptr)),
      timeLabel_(std::make_unique<TChartShape>(nullptr)) {
  // The values set here are only a start: ShowCursorsAt places the cursor right after creating it.
  Pen = {kCursorColour, 2};
  XValue = 0;
  YValue = 50;
  FollowMouse = false;
  for (TChartShape* l : {numberLabel_.get(), timeLabel_.get()}) {
    l->Fill = kCursorColour;
    l->Border = kCursorBorder;
    l->FontColor = clBlack;
  }
  // The number is fixed for the cursor's life, so its label is written once; the time label is
  // rewritten at each layout and drag step.
  numberLabel_->SetText(std::to_string(number));
  Active = true;
  chart->AddTool(this);
}

TScopeCursor::~TScopeCursor() {
  // The labels are owned here but also listed as tools of the chart, so they must leave its list
  // before they are freed.
  if (ParentChart()) {
    ParentChart()->RemoveTool(numberLabel_.get());
    ParentChart()->RemoveTool(timeLabel_.get());
  }
}

double TScopeCursor::XMinimum() const { return redChart_ ? redChart_->BottomAxis().Minimum : 0; }
double TScopeCursor::XMaximum() const { return redChart_ ? redChart_->BottomAxis().Maximum : 0; }
double TScopeCursor::YMinimum() const { return redChart_ ? redChart_->LeftAxis().Minimum : 0; }
double TScopeCursor::YMaximum() const { return redChart_ ? redChart_->LeftAxis().Maximum : 0; }

// Shows or hides the two labels by adding them to the chart's tools or taking them out. The flag
// is set first because LayoutLabels does nothing while it is false.
void TScopeCursor::SetMarkVisible(bool v) {
  markVisible_ = v;
  if (!redChart_) return;
  for (TChartShape* l : {numberLabel_.get(), timeLabel_.get()}) {
    if (v)
      redChart_->AddTool(l);
    else
      redChart_->RemoveTool(l);
  }
  if (v) LayoutLabels();
}

void TScopeCursor::LayoutLabels() {
  if (!redChart_ || !markVisible_) return;
  try {
    // The axes turn values into pixels from the current layout, so that is brought up to date
    // first.
    redChart_->CalcLayout();
    const int x = ChartPixel(redChart_->BottomAxis().CalcPosValue(XValue));
    // Two pixels of margin on each side of the text. The right edge is left plus width, so odd
    // widths lose nothing to the halving: x = 100 and nw = 11 give 95 to 106.
    const int nw = redChart_->TextWidth(numberLabel_->Lines.empty() ? "" : numberLabel_->Lines[0]) + 4;
    numberLabel_->Rect = {x - nw / 2, 1, x - nw / 2 + nw, 13};
    timeLabel_->SetText(FormatChartTime(XValue));
    const int tw = redChart_->TextWidth(timeLabel_->Lines[0]) + 4;
    const int bottom = ChartPixel(redChart_->LeftAxis().CalcPosValue(YMinimum()));
    timeLabel_->Rect = {x - tw / 2, bottom, x - tw / 2 + tw, bottom + 12};
    // The cursor's vertical extent runs from the top of the number label to the bottom of the time
    // label, so it follows both rectangles.
    TopPixel = numberLabel_->Rect.Top;
    BottomPixel = timeLabel_->Rect.Bottom;
  } catch (...) {
  }
}

// Recomputes the pixel from XValue, which is the leading value here; needed after XValue is set
// directly, as ApplyCursors does for locked cursors.
void TScopeCursor::UpdatePosition() {
  if (!redChart_) return;
  pixelX_ = ChartPixel(redChart_->BottomAxis().CalcPosValue(XValue));
  if (markVisible_) LayoutLabels();
}

void TScopeCursor::PlaceDefault() {
  // Cursor 1 lands at a quarter of the visible range and cursor 2 at half: on an axis from 100 to
  // 300 they stand at 150 and 200.
  XValue = XMinimum() + number_ * (XMaximum() - XMinimum()) / 4;
  UpdatePosition();
  SetMarkVisible(true);
}

void TScopeCursor::MoveTo(double t) {
  XValue = t;
  UpdatePosition();
  SetMarkVisible(true);
}

void TScopeCursor::MoveToPixel(int x) {
  // Shifting by the cursor number keeps the two apart when both are sent to the same pixel: x =
  // 100 gives 101 and 102. Here the pixel leads and the time is derived from it.
  pixelX_ = x + number_;
  XValue = redChart_->BottomAxis().CalcPosPoint(pixelX_);
  SetMarkVisible(true);
}

// Labels are hidden for the drag, so DragTo does not have to lay them out. The start time is kept,
// and moved_ stays false until the first DragTo.
void TScopeCursor::BeginDrag() {
  SetMarkVisible(false);
  moved_ = false;
  dragStartTime_ = XValue;
}

void TScopeCursor::DragTo(int x) {
  XValue = redChart_->BottomAxis().CalcPosPoint(x);
  timeLabel_->SetText(FormatChartTime(XValue));
  pixelX_ = x;
  moved_ = true;
  // Called last, so the handler sees the new time and pixel. ShowCursorsAt connects it to
  // CursorMoved, which passes the move on to the other cursor and the series.
  if (OnChange) OnChange(*this);
}

// ---------------------------------------------------------------------------
// Chart: cursors

void TMorlenRedChart::SetCursorsVisible(bool v) {
  if (v) {
    ShowCursorsAt(PendingCursor1, PendingCursor2);
    // The pending times are used once; the next show without new ones falls back to the default
    // places.
    PendingCursor1 = PendingCursor2 = NAN;
  } else {
    HideCursors();
  }
}

void TMorlenRedChart::SetCursorsUpDown(bool v) {
  if (!cursorsVisible_) return;
  for (auto& c : cursors_)
    if (c) c->SetMarkVisible(v);
  Invalidate();
}

// NaN means there is no such cursor; ShowCursorsAt reads the same value as a request for the
// default place.
double TMorlenRedChart::Cursor1() const { return cursors_[0] ? cursors_[0]->XValue : NAN; }
double TMorlenRedChart::Cursor2() const { return cursors_[1] ? cursors_[1]->XValue : NAN; }

TScopeCursor* TMorlenRedChart::Cursor(int number) const {
  return number >= 1 && number <= 2 ? cursors_[number - 1].get() : nullptr;
}

void TMorlenRedChart::ShowCursors() { ShowCursorsAt(NAN, NAN); }

// Creates missing cursors and reuses existing ones. Each time is judged alone: t1 = 5 with t2 =
// NaN puts cursor 1 at 5 and cursor 2 at the middle of the axis.
void TMorlenRedChart::ShowCursorsAt(double t1, double t2) {
  cursorsVisible_ = true;
  CalcLayout();
  for (int n = 1; n <= 2; ++n) {
    auto& c = cursors_[n - 1];
    if (!c) {
      c = std::make_unique<TScopeCursor>(this, n);
      c->OnChange = [this](TScopeCursor& moved) { CursorMoved(moved); };
    }
    const double t = n == 1 ? t1 : t2;
    if (std::isnan(t))
      c->PlaceDefault();
    else
      c->MoveTo(t);
    c->LayoutLabels();
  }
  if ((!std::isnan(t1) || !std::isnan(t2)) && OnChangeCursors) OnChangeCursors();
  // Null means neither cursor led the move, so the lock is not applied and the series just receive
  // both times.
  ApplyCursors(nullptr);
  Invalidate();
}

// Passing no times puts both cursors back at their default places on the current axis range.
void TMorlenRedChart::RefreshCursors() {
  if (cursorsVisible_) ShowCursors();
}

// Frees the cursors instead of just hiding them, so their times are lost and Cursor1 and Cursor2
// give NaN. The lock is dropped with them.
void TMorlenRedChart::HideCursors() {
  cursorsVisible_ = false;
  if (lockedCursors_) lockedCursors_ = false;
  for (auto& c : cursors_) c.reset();
  Invalidate();
}

void TMorlenRedChart::SetLockedCursors(bool v) {
  lockedCursors_ = v;
  // The distance is signed, first minus second. With cursors at 2 and 5 it is -3: dragging the
  // first to 4 puts the second at 7, and dragging the second to 10 puts the first at 7.
  if (v && cursors_[0] && cursors_[1]) LockDistance = cursors_[0]->XValue - cursors_[1]->XValue;
}

void TMorlenRedChart::CursorMoved(TScopeCursor& cursor) {
  ApplyCursors(&cursor);
  if (OnChangeCursors) OnChangeCursors();
  Invalidate();
}

void TMorlenRedChart::ApplyCursors(TScopeCursor* moved) {
  // The series get their times as a pair, so nothing is sent until both cursors exist; this also
  // covers the first drag-free setup steps.
  if (!cursors_[0] || !cursors_[1]) return;
  if (lockedCursors_ && moved) {
    if (moved->Number() == 1)
      cursors_[1]->XValue = cursors_[0]->XValue - LockDistance;
    else
      cursors_[0]->XValue = cursors_[1]->XValue + LockDistance;
    for (auto& c : cursors_) c->UpdatePosition();
  }
  const double t1 = cursors_[0]->XValue, t2 = cursors_[1]->XValue;
  for (auto* s : ItemSeries()) {
    s->SetCursor1(t1);
    s->SetCursor2(t2);
  }
}

void TMorlenRedChart::SetStairMode(bool v) {
  const double t1 = Cursor1(), t2 = Cursor2();
  stairMode_ = v;
  for (auto* s : ItemSeries()) {
    // The mode is switched before the times are sent again, so each series takes them under the
    // new mode.
    s->SetStairMode(v);
    if (cursorsVisible_) {
      s->SetCursor1(t1);
      s->SetCursor2(t2);
    }
  }
  if (cursorsVisible_ && OnChangeCursors) OnChangeCursors();
  Invalidate();
}

// ---------------------------------------------------------------------------
// Locator

TSampleLocator::TSampleLocator(TMorlenRedChart* chart)
    : TColorLineTool(chart),
      redChart_(chart),
      valueLine_(std::make_unique<TColorLineTool>(chart)),
      caption_(std::make_unique<TChartShape>(nullptr)),
      timeLabel_(std::make_unique<TChartShape>(nullptr)),
      valueLabel_(std::make_unique<TChartShape>(nullptr)) {
  AllowDrag = false;
  DrawBehindSeries = true;
  Pen = {kLocatorColour, 2};
  // The locator itself is the line at a time on the bottom axis; valueLine_ crosses it at the
  // value. Both start inactive until Refresh decides they may show.
  Axis = &chart->BottomAxis();
  Value = 0;
  Active = false;
  valueLine_->AllowDrag = false;
  valueLine_->DrawBehindSeries = true;
  valueLine_->Pen = {kLocatorColour, 2};
  valueLine_->Axis = &chart->LeftAxis();
  valueLine_->Value = 0;
  valueLine_->Active = false;
  for (TChartShape* l : {caption_.get(), timeLabel_.get(), valueLabel_.get()}) {
    l->Fill = kLocatorColour;
    l->Border = kLocatorBorder;
    l->FontColor = clWhite;
  }
  chart->AddTool(this);
  chart->AddTool(valueLine_.get());
  locationLineVisible_ = chart->LocationLineSwitch();
  HexDigits = -1;
}

TSampleLocator::~TSampleLocator() {
  // The chart lists the labels as tools, so they are taken out before their owner frees them.
  if (ParentChart())
    for (TChartShape* l : {caption_.get(), timeLabel_.get(), valueLabel_.get()}) ParentChart()->RemoveTool(l);
}

double TSampleLocator::XMinimum() const { return redChart_->BottomAxis().Minimum; }
double TSampleLocator::XMaximum() const { return redChart_->BottomAxis().Maximum; }

std::string TSampleLocator::ValueText() const {
  const double v = valueLine_->Value;
  // A value no 64-bit integer holds (beyond 2^64) has no hexadecimal form.
  std::uint64_t bits = 0;
  // A HexDigits of -1 asks for decimal text. Otherwise the fraction is dropped downwards, so 255.7
  // is shown as 255 in hexadecimal.
  if (HexDigits == -1 || !WholeNumberBits(std::floor(v), bits)) return FloatToStrGeneral(v, 15);
  const std::string hex = IntToHex(bits, HexDigits);
  const std::size_t keep = static_cast<std::size_t>(std::max(HexDigits, 0));
  // Keeps the lowest digits when there are too many: "12AB" with HexDigits 2 becomes "0xAB".
  return "0x" + (hex.size() > keep ? hex.substr(hex.size() - keep) : hex);
}

void TSampleLocator::Locate(int hexDigits, const std::string& caption, double time, double value, void* item) {
  HexDigits = hexDigits;
  item_ = item;
  // An item without an axis leaves the value line on the axis it had.
  if (TRedFastChartAxis* axis = redChart_->FindItemAxis(item)) valueLine_->Axis = axis;
  Value = time;
  valueLine_->Value = value;
  SetMarkVisible(true);
  caption_->SetText(caption);
  // Laid out again because the caption's width has just changed. While the locator is inactive
  // this does nothing, and the Refresh that follows in ShowSampleLocator does the layout through
  // Show.
  LayoutLabels();
}

void TSampleLocator::SetMarkVisible(bool v) {
  // The chart's location line switch overrules the request, for the labels and the value line
  // alike.
  markVisible_ = v && locationLineVisible_;
  for (TChartShape* l : {caption_.get(), timeLabel_.get(), valueLabel_.get()}) {
    if (markVisible_)
      redChart_->AddTool(l);
    else
      redChart_->RemoveTool(l);
  }
  valueLine_->Active = markVisible_ && Active;
  if (markVisible_) LayoutLabels();
}

void TSampleLocator::SetLocationLineVisible(bool v) {
  locationLineVisible_ = v;
  Refresh();
}

void TSampleLocator::LayoutLabels() {
  if (!Active) return;
  redChart_->CalcLayout();
  const int x = ChartPixel(redChart_->BottomAxis().CalcPosValue(Value));
  int w = 0;
  // The widest caption line sets the width for all of them.
  for (const auto& l : caption_->Lines) w = std::max(w, redChart_->TextWidth(l));
  w += 4;
  caption_->Rect = {x - w / 2, 1, x - w / 2 + w, 13};
  timeLabel_->SetText(FormatChartTime(Value));
  const int tw = redChart_->TextWidth(timeLabel_->Lines[0]) + 4;
  const TPixelRect& plot = redChart_->ChartRect();
  timeLabel_->Rect = {x - tw / 2, plot.Bottom, x - tw / 2 + tw, plot.Bottom + 12};
  valueLabel_->SetText(ValueText());
  const int vw = redChart_->TextWidth(valueLabel_->Lines[0]) + 4;
  // The value label ends at the right end of the bottom axis and is placed by the item's own axis,
  // which may scale differently from the left one.
  const int right = ChartPixel(redChart_->BottomAxis().CalcPosValue(XMaximum()));
  const TChartAxis* axis = valueLine_->Axis ? valueLine_->Axis : &redChart_->LeftAxis();
  const int y = ChartPixel(axis->CalcPosValue(valueLine_->Value));
  valueLabel_->Rect = {right - vw, y - 6, right, y + 13};
}

void TSampleLocator::Show() {
  // Active comes first because SetMarkVisible reads it for the value line and LayoutLabels returns
  // while it is false.
  Active = true;
  SetMarkVisible(true);
}

void TSampleLocator::Hide() {
  Active = false;
  SetMarkVisible(false);
}

void TSampleLocator::Refresh() {
  // The limits are exclusive: on an axis from 0 to 10 a sample at 10 is hidden. The item must be
  // shown and the line switched on as well; the item is highlighted in either case.
  if (Value > XMinimum() && Value < XMaximum() && redChart_->IsItemShown(item_) && locationLineVisible_)
    Show();
  else
    Hide();
  redChart_->HighlightItem(item_);
}

void TMorlenRedChart::ShowSampleLocator(int hexDigits, const std::string& caption, double time, double value,
                                        void* item) {
  if (std::isnan(time)) {
    FreeLocator();
    return;
  }
  if (!locator_) locator_ = std::make_unique<TSampleLocator>(this);
  // An infinite or NaN value leaves the locator at its last sample; one just created stays
  // inactive.
  if (std::isfinite(value)) {
    locator_->Locate(hexDigits, caption, time, value, item);
    locator_->Refresh();
  }
  Invalidate();
}

void TMorlenRedChart::RemoveSampleLocator() {
  if (locator_) FreeLocator();
}

void TMorlenRedChart::ShowLocationLine(bool v) {
  locationLine_ = v;
  if (locator_) locator_->SetLocationLineVisible(v);
}

void TMorlenRedChart::FreeLocator() {
  locator_.reset();
  // Refresh highlights the located item, so the series colours are restored when the locator goes.
  RestoreSeriesColours();
  Invalidate();
}
