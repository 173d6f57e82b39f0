// DTC and event lines of the scope chart.
#include "platform/NumberCasts.h"
#include "viewer/MorlenRedChart.h"

namespace {
// TColor holds blue in the high byte and red in the low one: 0x0000C0 is a dark red, while
// 0xFF4732 has blue FF, green 47 and red 32.
constexpr TColor kDTCColour = 0x0000C0;
constexpr TColor kEventColour = 0xFF4732;
}  // namespace

// Starts inactive and without its labels in the chart's tool list. The constructors of the DTC and
// event lines decide on showing by running Refresh at their end.
TScopeMarkerLine::TScopeMarkerLine(TMorlenRedChart* chart, const std::string& caption, double time, TColor colour)
    : TColorLineTool(chart),
      redChart_(chart),
      caption_(std::make_unique<TChartShape>(nullptr)),
      timeLabel_(std::make_unique<TChartShape>(nullptr)) {
  AllowDrag = false;
  DrawBehindSeries = true;
  Pen = {colour, 1};
  Axis = &chart->BottomAxis();
  Value = time;
  Active = false;
  for (TChartShape* l : {caption_.get(), timeLabel_.get()}) {
    l->Fill = colour;
    l->Border = colour;
    l->FontColor = clWhite;
  }
  caption_->SetText(caption);
  chart->AddTool(this);
}

// The labels are members of this line, so they must leave the chart's tool list before they are
// destroyed, or the list would keep pointers to freed shapes.
TScopeMarkerLine::~TScopeMarkerLine() {
  if (ParentChart()) {
    ParentChart()->RemoveTool(caption_.get());
    ParentChart()->RemoveTool(timeLabel_.get());
  }
}

// Adds or removes the two labels and leaves Active alone, so a mouse press can take the labels
// away while the line stays; Refresh brings them back on release.
void TScopeMarkerLine::SetMarkVisible(bool v) {
  markVisible_ = v;
  for (TChartShape* l : {caption_.get(), timeLabel_.get()}) {
    if (v)
      redChart_->AddTool(l);
    else
      redChart_->RemoveTool(l);
  }
  // An exception while laying out ends here and leaves the labels with the rectangles they had.
  try {
    LayoutLabels();
  } catch (...) {
  }
}

void TScopeMarkerLine::LayoutLabels() {
  if (!Active) return;
  const int x = ChartPixel(redChart_->BottomAxis().CalcPosValue(Value));
  int w = 0;
  for (const auto& l : caption_->Lines) w = std::max(w, redChart_->TextWidth(l));
  w += 4;
  // Left plus w, not x plus w / 2, keeps the full width when w is odd: x = 100 and w = 45 give 78
  // to 123.
  caption_->Rect = {x - w / 2, 1, x - w / 2 + w, CaptionBottom()};
  timeLabel_->SetText(FormatChartTime(Value));
  const int tw = redChart_->TextWidth(timeLabel_->Lines[0]) + 4;
  const int bottom = ChartPixel(redChart_->LeftAxis().CalcPosValue(redChart_->LeftAxis().Minimum));
  timeLabel_->Rect = {x - tw / 2, bottom, x - tw / 2 + tw, bottom + 12};
}

void TScopeMarkerLine::Show() {
  Active = true;
  SetMarkVisible(true);
}

void TScopeMarkerLine::Hide() {
  Active = false;
  SetMarkVisible(false);
}

// Both comparisons are strict: with a window of 0 to 10 s, a line at exactly 0 or 10 is hidden.
void TScopeMarkerLine::Refresh() {
  if (redChart_->Time0() < Value && Value < redChart_->Time1() && SwitchedOn())
    Show();
  else
    Hide();
}

// The rectangles keep their last place when the labels are hidden, hence the check of markVisible_
// first.
bool TScopeMarkerLine::LabelsContain(int x, int y) const {
  return markVisible_ && (caption_->Rect.Contains(x, y) || timeLabel_->Rect.Contains(x, y));
}

TScopeDTCLine::TScopeDTCLine(TMorlenRedChart* chart, const std::string& caption, double time)
    : TScopeMarkerLine(chart, caption, time, kDTCColour), preview_(chart->Forms().CreateDTCPreview()) {
  if (chart->OnCustomScopeFormInit) chart->OnCustomScopeFormInit(preview_.get());
  SetdtcLineVisible(chart->DTCSwitch());
}

void TScopeDTCLine::SetdtcLineVisible(bool v) {
  visible_ = v;
  Refresh();
}

void TScopeDTCLine::SetPreviewRow(int row, const std::string& code, const std::string& description,
                                  const std::string& state) {
  preview_->SetRow(row, code, description, state);
}

void TScopeDTCLine::SetPreviewRowCount(int rows) { preview_->SetRowCount(rows); }
void TScopeDTCLine::FitPreviewColumns() { preview_->FitColumns(); }
void TScopeDTCLine::ShowPreview(int x, int y) { preview_->ShowAt(x, y); }
void TScopeDTCLine::HidePreview() { preview_->Hide(); }

TScopeEvent::TScopeEvent(TMorlenRedChart* chart, const std::string& caption, double time)
    : TScopeMarkerLine(chart, caption, time, kEventColour), preview_(chart->Forms().CreateEventsPreview()) {
  SetEventCaption(caption);
  if (chart->OnCustomScopeFormInit) chart->OnCustomScopeFormInit(preview_.get());
  SetEventLineVisible(chart->EventSwitch());
}

void TScopeEvent::SetEventLineVisible(bool v) {
  visible_ = v;
  Refresh();
}

// The bound i + 1 < size() also covers empty text, where size() - 1 would wrap around. "A\rB"
// counts two lines, "A\r" and "" one.
void TScopeEvent::SetEventCaption(const std::string& text) {
  caption_->SetText(text);
  // One line more per carriage return, a trailing one not counted.
  lineCount_ = 1;
  for (std::size_t i = 0; i + 1 < text.size(); ++i)
    if (text[i] == '\r') ++lineCount_;
}

void TScopeEvent::AddPreviewEvent(const std::string& title, const std::string& action, const std::string& sampleMethod,
                                  const std::string& options, const std::string& preLog, const std::string& postLog) {
  preview_->AddEvent(title, action, sampleMethod, options, preLog, postLog);
}

void TScopeEvent::ShowPreview(int x, int y) {
  std::string text = preview_->Text();
  const auto notBlank = text.find_first_not_of(" \t\r\n");
  if (notBlank == std::string::npos) return;
  preview_->ShowAt(x, y);
}

void TScopeEvent::HidePreview() { preview_->Hide(); }

// The chart keeps ownership; the returned pointer is good until the line is cleared.
TScopeDTCLine* TMorlenRedChart::AddDTCLine(const std::string& caption, double time) {
  dtcLines_.push_back(std::make_unique<TScopeDTCLine>(this, caption, time));
  return dtcLines_.back().get();
}

TScopeEvent* TMorlenRedChart::AddEventLine(const std::string& caption, double time) {
  eventLines_.push_back(std::make_unique<TScopeEvent>(this, caption, time));
  return eventLines_.back().get();
}

void TMorlenRedChart::ShowDTCLines(bool on) {
  dtcSwitch_ = on;
  for (auto& l : dtcLines_) l->SetdtcLineVisible(on);
  Invalidate();
}

void TMorlenRedChart::ShowEventLines(bool on) {
  eventSwitch_ = on;
  for (auto& l : eventLines_) l->SetEventLineVisible(on);
  Invalidate();
}

void TMorlenRedChart::ClearDTCLines() {
  while (!dtcLines_.empty()) dtcLines_.pop_back();
  Invalidate();
}

void TMorlenRedChart::ClearEventLines() {
  // The earlier value is put back, so a chart that was hidden before stays hidden.
  const bool wasVisible = ChartVisible;
  ChartVisible = false;
  while (!eventLines_.empty()) eventLines_.pop_back();
  ChartVisible = wasVisible;
  Invalidate();
}

// A preview opens when the mouse enters a label and stays where it opened, as ShowAt is not called
// again while it shows. It closes on the first move outside both labels.
void TMorlenRedChart::HoverLines(int x, int y) {
  for (auto& l : dtcLines_) {
    if (l->LabelsContain(x, y)) {
      if (!l->Preview().Showing()) l->ShowPreview(x, y);
    } else if (l->Preview().Showing()) {
      l->HidePreview();
    }
  }
  for (auto& l : eventLines_) {
    if (l->LabelsContain(x, y)) {
      if (!l->Preview().Showing()) l->ShowPreview(x, y);
    } else if (l->Preview().Showing()) {
      l->HidePreview();
    }
  }
}
