// Sample notes of the series, free notes of the chart, and the note editor flows.
#include <algorithm>

#include "platform/FixedFormats.h"
#include "platform/NumberCasts.h"
#include "viewer/MorlenRedChart.h"

namespace {
// Leaves the carriage return as the one line separator of a sample note: "a\r\nb" becomes "a\rb".
std::string WithoutLineFeeds(std::string text) {
  std::erase(text, '\n');
  return text;
}

// Text of blanks alone comes out empty, which SetNote takes as a request to delete the note.
std::string CleanNote(const std::string& text) { return WithoutLineFeeds(Trim(text)); }

}  // namespace

// ---------------------------------------------------------------------------
// Sample notes

TSampleNote::TSampleNote(TMorlenRedChart* chart, double time, const std::string& text, TRedFastLineSeries* series)
    : TAnnotationTool(chart), redChart_(chart), series_(series), time_(time) {
  Text = WithoutLineFeeds(text);
  FontSize = 8;
  Color = chart->Color;
  Shape = TAnnotationShape::asRectangle;
  FontColor = series && series->Axis() ? series->Axis()->AxisPen.Color : clBlack;
  ShadowSize = 1;
  CalloutColor = FontColor;
  Active = false;
  chart->AddTool(this);
  Reposition();
}

// The chart may hold this note as the chosen or grabbed one; NoteGone clears those pointers before
// the memory goes.
TSampleNote::~TSampleNote() {
  if (redChart_) redChart_->NoteGone(this);
}

// Interpolates linearly between the two neighbouring samples and gives NAN where the curve has no
// value. With points (1, 10) and (3, 20), t = 2 finds index 1 and yields 10 + 1 * 10 / 2 = 15. A
// hit on a sample returns before the division.
double TSampleNote::ValueAt(double t) const {
  if (!series_ || !series_->Active) return NAN;
  const TChartValues& v = series_->Values();
  if (v.Empty() || t < v.X(0) || t > v.X(v.Count() - 1)) return NAN;
  const std::size_t i = v.LowerBound(t);
  if (i >= v.Count()) return NAN;
  if (v.X(i) == t) return v.Y(i);
  if (i == 0) return NAN;
  return v.Y(i - 1) + (t - v.X(i - 1)) * (v.Y(i) - v.Y(i - 1)) / (v.X(i) - v.X(i - 1));
}

void TSampleNote::Reposition() {
  if (!ParentChart() || !series_) return;
  double v = ValueAt(time_);
  const TChartAxis* axis = series_->GetVertAxis();
  if (!std::isnan(v) && axis) {
    // The value is turned into a whole pixel and back, so the test against the axis minimum is
    // made at the place where the note would be drawn.
    const int py = ChartPixel(axis->CalcPosValue(v));
    if (axis->CalcPosPoint(py) < axis->Minimum) v = NAN;
  }
  if (std::isnan(v) || !axis) {
    // Parked left of the visible area instead of switched off: Active keeps what SetMarkVisible
    // set, and a later Reposition can bring the note back.
    Left = -900;
    CalloutVisible = false;
    return;
  }
  CalloutX = ChartPixel(ParentChart()->BottomAxis().CalcPosValue(time_));
  CalloutY = ChartPixel(axis->CalcPosValue(v));
  Left = CalloutX + 11;
  Top = CalloutY + 11;
  CalloutVisible = Active;
}

// Reposition runs last because it may hide the callout again when the curve has no value at the
// note's time.
void TSampleNote::SetMarkVisible(bool v) {
  markVisible_ = v;
  Active = v;
  CalloutVisible = v;
  Reposition();
}

// Times are compared exactly, so callers pass the stored sample time and not one read back from
// formatted text.
TSampleNote* TRedFastLineSeries::FindNote(double time) const {
  for (auto& n : notes_)
    if (n->Time() == time) return n.get();
  return nullptr;
}

// Keeps at most one note per time. Text replaces that of an existing note, empty text deletes it,
// and empty text without a note does nothing.
void TRedFastLineSeries::SetNote(const std::string& text, double time) {
  const std::string clean = CleanNote(text);
  if (TSampleNote* note = FindNote(time)) {
    if (!clean.empty()) {
      note->Text = clean;
    } else {
      std::erase_if(notes_, [note](const auto& n) { return n.get() == note; });
    }
    if (redChart_) redChart_->Invalidate();
    return;
  }
  if (clean.empty()) return;
  auto note = std::make_unique<TSampleNote>(redChart_, time, clean, this);
  note->OnClick = [this](TAnnotationTool& n, bool left, bool dbl) {
    NoteClicked(static_cast<TSampleNote&>(n), left, dbl);
  };
  note->SetMarkVisible(notesVisible_);
  note->ShadowColor = Pen.Color;
  // Inserting before the first later note keeps the list in time order. The raw pointer taken from
  // the list stays good when the vector grows, since the note itself lives on the heap.
  auto at = std::find_if(notes_.begin(), notes_.end(), [time](const auto& n) { return n->Time() > time; });
  TSampleNote* added = notes_.insert(at, std::move(note))->get();
  if (OnAddLabel) OnAddLabel(added);
  if (redChart_) redChart_->Invalidate();
}

void TRedFastLineSeries::ClearNotes() {
  notes_.clear();
  if (redChart_) redChart_->Invalidate();
}

void TRedFastLineSeries::RepositionNotes() {
  for (auto& n : notes_) n->Reposition();
}

void TRedFastLineSeries::NoteClicked(TSampleNote& note, bool leftButton, bool doubleClick) {
  if (!redChart_) return;
  // ChartMouseDown calls this before it handles a double click; the box recorded here tells it
  // that the click was on a note, so the cursors stay put.
  redChart_->SetNoteRect(notesVisible_ ? std::optional<TPixelRect>(note.Bounds()) : std::nullopt);
  if (leftButton && doubleClick) redChart_->ChooseNote(&note, true);
}

void TRedFastLineSeries::EditSampleNote(int x, int y) {
  if (!OnNoteProcess || !redChart_) return;
  const int hit = Clicked(x, y);
  if (hit < 0) return;
  auto editor = redChart_->Forms().CreateNoteEditor();
  if (redChart_->OnCustomScopeFormInit) redChart_->OnCustomScopeFormInit(editor.get());
  // The sample after the hit; a hit on the last point keeps that point.
  const std::size_t i = std::min(static_cast<std::size_t>(hit) + 1, Count() - 1);
  const double t = Values().X(i), v = Values().Y(i);
  editor->SetCaption("Item: " + (sourcePin_ ? sourcePin_->ItemLabel() : std::string()));
  editor->SetPointTime(FloatToStrGeneral(t, 15));
  editor->SetPointValue(FloatToStrGeneral(v, 15));
  if (TSampleNote* note = FindNote(t)) editor->SetNoteText(note->Text);
  // The handler gets the exact time t, not the 15-digit text shown. The note list is left to the
  // handler, and an empty result is passed on as well.
  if (editor->Execute()) OnNoteProcess(this, t, CleanNote(editor->ResultText()));
}

// ---------------------------------------------------------------------------
// Free notes

TScopeNote::TScopeNote(TMorlenRedChart* chart, double time, double value, const std::string& text)
    : TAnnotationTool(chart), Time(time), NoteValue(value), NoteText(text), redChart_(chart) {
  FontSize = 8;
  Color = chart->Color;
  Shape = TAnnotationShape::asRoundRectangle;
  FontColor = chart->BottomAxis().AxisPen.Color;
  ShadowSize = 1;
  ShadowColor = FontColor;
  Active = false;
  chart->AddTool(this);
  Reposition();
}

TScopeNote::~TScopeNote() {
  if (redChart_) redChart_->NoteGone(this);
}

void TScopeNote::Reposition() {
  TCustomChart* chart = ParentChart();
  if (!chart) return;
  if (chart->BottomAxis().Minimum > Time || chart->LeftAxis().Minimum > NoteValue) {
    Left = -900;
    return;
  }
  // Pads the lines with two blanks at both ends: "ab\r\ncd" becomes "  ab  \r  cd  ". A carriage
  // return without a line feed is copied without padding.
  std::string shown = "  ";
  for (std::size_t i = 0; i < NoteText.size(); ++i) {
    if (NoteText[i] == '\r' && i + 1 < NoteText.size() && NoteText[i + 1] == '\n') {
      shown += "  \r  ";
      ++i;
    } else {
      shown += NoteText[i];
    }
  }
  Text = shown + "  ";
  Left = ChartPixel(chart->BottomAxis().CalcPosValue(Time));
  Top = ChartPixel(chart->LeftAxis().CalcPosValue(NoteValue));
}

// The shifted pixel place is turned back into time and value, so the note keeps its spot in the
// data through later zooming and scrolling.
void TScopeNote::MoveBy(int dx, int dy) {
  TCustomChart* chart = ParentChart();
  if (!chart) return;
  Time = chart->BottomAxis().CalcPosPoint(Left + dx);
  NoteValue = chart->LeftAxis().CalcPosPoint(Top + dy);
  Reposition();
}

void TScopeNote::SetMarkVisible(bool v) {
  markVisible_ = v;
  Active = v;
  Reposition();
}

TScopeNote* TMorlenRedChart::AddScopeNote(double time, double value, const std::string& text) {
  auto note = std::make_unique<TScopeNote>(this, time, value, text);
  note->SetMarkVisible(true);
  // A free note opens on a plain double click of the left button only.
  note->OnClick = [this](TAnnotationTool& n, bool, bool) {
    // The handler's own arguments carry no modifier keys; ChartMouseDown stores the shift state
    // just before it calls the handler.
    const TShiftState& s = clickShift_;
    if (s.Left && s.Double && !s.Right && !s.Middle && !s.Shift && !s.Ctrl && !s.Alt) ChooseNote(&n, false);
  };
  scopeNotes_.push_back(std::move(note));
  Invalidate();
  return scopeNotes_.back().get();
}

void TMorlenRedChart::ClearScopeNotes() {
  scopeNotes_.clear();
  Invalidate();
}

void TMorlenRedChart::RepositionScopeNotes() {
  for (auto& n : scopeNotes_) n->Reposition();
}

void TMorlenRedChart::ShowScopeNotes(bool on) {
  for (auto& n : scopeNotes_) n->SetMarkVisible(on);
  Invalidate();
}

// Tests a square of five by five pixels around the mouse and takes the first hit of each active
// series. The shifted pixel is stored because EditSampleNote repeats the hit test there and could
// miss at the mouse's own place.
std::vector<TNoteHit> TMorlenRedChart::FindNoteHits(int x, int y) const {
  std::vector<TNoteHit> hits;
  for (auto* s : ItemSeries()) {
    if (!s->Active) continue;
    bool found = false;
    for (int dx = -2; dx <= 2 && !found; ++dx)
      for (int dy = -2; dy <= 2 && !found; ++dy)
        if (s->Clicked(x + dx, y + dy) >= 0) {
          hits.push_back({s, x + dx, y + dy});
          found = true;
        }
  }
  return hits;
}

// False tells ChartMouseUp to add a free note instead. With two or more curves under the mouse the
// result is true at once, before the user has picked one.
bool TMorlenRedChart::EditNoteAt(int x, int y) {
  if (!extShowLabelsAction || !extShowLabelsAction->Visible || !extShowLabelsAction->Enabled) return false;
  CalcLayout();
  const std::vector<TNoteHit> hits = FindNoteHits(x, y);
  if (hits.size() >= 2) {
    Repaint();
    itemSelect_ = Forms().CreateItemSelect([](const TNoteHit& hit) {
      if (hit.Series) hit.Series->EditSampleNote(hit.X, hit.Y);
    });
    itemSelect_->ShowHits(hits, x, y);
    return true;
  }
  if (hits.size() == 1) {
    hits[0].Series->EditSampleNote(hits[0].X, hits[0].Y);
    return true;
  }
  return false;
}

void TMorlenRedChart::AddScopeNoteAt(int x, int y) {
  auto editor = Forms().CreateNoteEditor();
  if (OnCustomScopeFormInit) OnCustomScopeFormInit(editor.get());
  editor->SetScopeMode(true);
  if (!editor->Execute()) return;
  CalcLayout();
  TScopeNote* note = AddScopeNote(BottomAxis().CalcPosPoint(x), LeftAxis().CalcPosPoint(y), Trim(editor->ResultText()));
  if (OnScopeNoteAdd) OnScopeNoteAdd(note);
}

// Does not open the editor: it notes the choice and starts the timer, and NoteTimerFire opens the
// editor after the click has been handled. An editor still open is closed first.
void TMorlenRedChart::ChooseNote(TAnnotationTool* note, bool sampleNote) {
  noteTimer_ = false;
  if (OnNoteTimer) OnNoteTimer(false);
  if (openEditor_) openEditor_->Close();
  chosenNote_ = nullptr;
  if (sampleNote) {
    auto* n = static_cast<TSampleNote*>(note);
    TRedFastLineSeries* s = n->Series();
    if (!s || !s->OnNoteProcess) return;
    if (std::none_of(s->Notes().begin(), s->Notes().end(), [n](const auto& p) { return p.get() == n; })) return;
  }
  chosenNote_ = note;
  chosenIsSample_ = sampleNote;
  noteTimer_ = true;
  if (OnNoteTimer) OnNoteTimer(true);
}

void TMorlenRedChart::NoteGone(const TAnnotationTool* note) {
  if (chosenNote_ == note) chosenNote_ = nullptr;
  if (grabbedNote_ == note) grabbedNote_ = nullptr;
}

void TMorlenRedChart::NoteTimerFire() {
  noteTimer_ = false;
  if (OnNoteTimer) OnNoteTimer(false);
  if (!chosenNote_) return;
  TAnnotationTool* chosen = chosenNote_;
  chosenNote_ = nullptr;
  auto editor = Forms().CreateNoteEditor();
  openEditor_ = editor.get();
  if (OnCustomScopeFormInit) OnCustomScopeFormInit(editor.get());
  if (chosenIsSample_) {
    auto* note = static_cast<TSampleNote*>(chosen);
    TRedFastLineSeries* s = note->Series();
    editor->SetCaption("Item: " + (s->SourcePin() ? s->SourcePin()->ItemLabel() : std::string()));
    editor->SetPointTime(FloatToStrGeneral(note->Time(), 15));
    editor->SetPointValue(FloatToStrGeneral(note->ValueAt(note->Time()), 15));
    editor->SetNoteText(note->Text);
    // Copied first, since the handler may delete the note when the text is empty.
    const double time = note->Time();
    if (editor->Execute() && s->OnNoteProcess) s->OnNoteProcess(s, time, CleanNote(editor->ResultText()));
  } else {
    auto* note = static_cast<TScopeNote*>(chosen);
    editor->SetScopeMode(true);
    editor->SetNoteText(note->NoteText);
    if (editor->Execute()) {
      note->NoteText = editor->ResultText();
      if (!Trim(note->NoteText).empty())
        note->Reposition();
      else
        std::erase_if(scopeNotes_, [note](const auto& n) { return n.get() == note; });
    }
  }
  openEditor_ = nullptr;
  Invalidate();
}
