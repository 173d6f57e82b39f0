// Notes, the pop-up menu, and mouse and keyboard handling.
#include "ChartTestSupport.h"
#include "viewer/CModuleScopeActions.h"

namespace {

// Times and values are turned into pixels with X and Y, mouse and key events are fed to the chart
// there, and the resulting notes, callbacks and form requests are checked. No editor waits for a
// user: the answer is queued in forms beforehand, and the request is looked up afterwards. Pixels
// depend on the axis ranges, so ranges are set and the layout calculated before positions are
// taken. The fixture supplies a label action and a window of 0 to 10, and MouseTest is the same
// fixture under a second name.
struct NoteTest : charttest::ChartFixture {
  TAction labels;
  std::vector<std::pair<double, std::string>> stored;
  NoteTest() {
    chart.extShowLabelsAction = &labels;
    chart.SetTimeWindow(0, 10);
  }
  // The owner's side of a note: store it and hand it back to the series.
  void Store(TRedFastLineSeries* s) {
    // SetNote must not call this handler again, or the two would recurse without end. Edits of all
    // series given this handler land in stored, in the order they were made.
    s->OnNoteProcess = [this](TRedFastLineSeries* sender, double t, const std::string& text) {
      stored.emplace_back(t, text);
      sender->SetNote(text, t);
    };
  }
};

TEST_F(NoteTest, ASampleNotePointsAtTheCurveAndLeavesWhenThePointsGo) {
  TRedFastLineSeries* s = AddLine("a", {{4, 10}, {6, 20}});
  // A fixed scale keeps the pixel of value 15 independent of the data.
  s->Axis()->SetMinMax(0, 40);
  s->SetNote("look", 5);
  TSampleNote* note = s->Notes()[0].get();
  // Time 5 lies halfway between the points (4, 10) and (6, 20), so the curve is read as 10 + 0.5 *
  // 10 = 15.
  EXPECT_DOUBLE_EQ(note->ValueAt(5), 15);
  chart.CalcLayout();
  note->Reposition();
  EXPECT_EQ(note->CalloutX, X(5));
  EXPECT_EQ(note->CalloutY, Y(s, 15));
  // The box sits 11 pixels right of and below the point that the callout marks.
  EXPECT_EQ(note->Left, X(5) + 11);
  EXPECT_EQ(note->Top, Y(s, 15) + 11);
  // The new points run from 7 to 8, so the curve has no value at the note's time 5. The note
  // itself stays, but is parked at -900 with its callout off.
  s->Clear();
  s->AddXY(7, 1);
  s->AddXY(8, 2);
  note->Reposition();
  EXPECT_EQ(note->Left, -900);
  EXPECT_FALSE(note->CalloutVisible);
}

TEST_F(NoteTest, NotesAreCleanedOrderedAndDeletedByAnEmptyText) {
  TRedFastLineSeries* s = AddLine("a", {{0, 0}, {10, 10}});
  int added = 0;
  s->OnAddLabel = [&](void*) { ++added; };
  // Set in the order 3, 1, 2 to show that notes are kept by time and not by insertion.
  s->SetNote("three", 3);
  // The outer blanks are dropped and the CR LF pair becomes a single CR.
  s->SetNote(" one\r\nline ", 1);
  s->SetNote("two", 2);
  ASSERT_EQ(s->Notes().size(), 3u);
  EXPECT_EQ(s->Notes()[0]->Time(), 1);
  EXPECT_EQ(s->Notes()[1]->Time(), 2);
  EXPECT_EQ(s->Notes()[2]->Time(), 3);
  EXPECT_EQ(s->Notes()[0]->Text, "one\rline");
  EXPECT_EQ(added, 3);
  // The time identifies the note, so an empty text at time 1 removes that one.
  s->SetNote("", 1);
  EXPECT_EQ(s->Notes().size(), 2u);
  s->SetNote("", 4);  // an empty text never creates a note
  EXPECT_EQ(s->Notes().size(), 2u);
}

TEST_F(NoteTest, CtrlClickOnCrossingCurvesAsksWhichItem) {
  TRedFastLineSeries* up = AddLine("Up", {{0, 0}, {10, 10}});
  TRedFastLineSeries* down = AddLine("Down", {{0, 10}, {10, 0}});
  down->VertAxis = up->Axis();  // same scale, so the curves cross at 5
  down->SetAxis(up->Axis());
  up->Axis()->SetMinMax(0, 10);
  Store(up);
  Store(down);
  chart.CalcLayout();
  forms.QueueNoteAnswer(true, "crossing");
  // At time 5 both curves have the value 5, so one pixel hits both and the chart has to ask which
  // is meant.
  chart.ChartMouseDown(mbLeft, {.Ctrl = true, .Left = true}, X(5), Y(up, 5));
  chart.ChartMouseUp(mbLeft, {.Ctrl = true}, X(5), Y(up, 5));
  ASSERT_EQ(forms.ShownHits().size(), 2u);
  EXPECT_EQ(forms.ShownHits()[0].Series, up);
  EXPECT_EQ(forms.ShownHits()[1].Series, down);
  // The index follows the order of ShownHits, so 1 picks Down. The answer queued before the click
  // is used for its note.
  forms.Choose(1);
  ASSERT_EQ(forms.NoteRequests().size(), 1u);
  EXPECT_EQ(forms.NoteRequests()[0].Caption, "Item: Down");
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(down->Notes().size(), 1u);
}

TEST_F(NoteTest, TheEditorOfTheLastPointNeverReadsBeyondIt) {
  TRedFastLineSeries* s = AddLine("a", {{0, 0}, {5, 5}, {10, 10}});
  s->Axis()->SetMinMax(0, 10);
  Store(s);
  chart.CalcLayout();
  forms.QueueNoteAnswer(true, "end");
  // The last point has no following one to interpolate towards, so time and value must come from
  // the point itself.
  s->EditSampleNote(X(10), Y(s, 10));
  ASSERT_EQ(forms.NoteRequests().size(), 1u);
  EXPECT_EQ(forms.NoteRequests()[0].PointTime, "10");
  EXPECT_EQ(forms.NoteRequests()[0].PointValue, "10");
  ASSERT_EQ(stored.size(), 1u);
  // Compared exactly, with no tolerance for the rounding of the pixel.
  EXPECT_EQ(stored[0].first, 10);
}

TEST_F(NoteTest, CtrlClickAwayFromCurvesMakesAFreeNote) {
  AddLine("a", {{0, 0}, {10, 10}});
  int added = 0;
  chart.OnScopeNoteAdd = [&](TScopeNote*) { ++added; };
  chart.CalcLayout();
  forms.QueueNoteAnswer(true, "first\r\nsecond");
  const int y = chart.ChartRect().Top + 5;
  chart.ChartMouseDown(mbLeft, {.Ctrl = true, .Left = true}, X(8), y);
  chart.ChartMouseUp(mbLeft, {.Ctrl = true}, X(8), y);
  ASSERT_EQ(chart.ScopeNotes().size(), 1u);
  EXPECT_TRUE(forms.NoteRequests()[0].ScopeMode);
  TScopeNote* note = chart.ScopeNotes()[0].get();
  // The time is worked back from a whole pixel, so it is only close to 8.
  EXPECT_NEAR(note->Time, 8, 0.05);
  // Free notes pad each line with two blanks on both sides, where sample notes are trimmed. CR LF
  // becomes CR in both.
  EXPECT_EQ(note->Text, "  first  \r  second  ");
  EXPECT_EQ(added, 1);
  // The label action unavailable: a Ctrl+click on the curve also makes a free note.
  labels.Enabled = false;
  forms.QueueNoteAnswer(true, "x");
  chart.ChartMouseDown(mbLeft, {.Ctrl = true, .Left = true}, X(5), chart.ChartRect().Bottom - 5);
  chart.ChartMouseUp(mbLeft, {.Ctrl = true}, X(5), chart.ChartRect().Bottom - 5);
  EXPECT_EQ(chart.ScopeNotes().size(), 2u);
}

TEST_F(NoteTest, AFreeNoteOpensOnAPlainLeftDoubleClickOnly) {
  TScopeNote* note = chart.AddScopeNote(5, 50, "n");
  chart.CalcLayout();
  note->Reposition();
  const TPixelRect box = note->Bounds();
  // Only the bare left double-click may open the note: each further modifier or button held with
  // it must block that.
  const struct {
    TShiftState shift;
    bool opens;
  } cases[] = {
      {{.Left = true, .Double = true}, true},
      {{.Shift = true, .Left = true, .Double = true}, false},
      {{.Ctrl = true, .Left = true, .Double = true}, false},
      {{.Alt = true, .Left = true, .Double = true}, false},
      {{.Left = true, .Right = true, .Double = true}, false},
  };
  for (const auto& c : cases) {
    chart.ChartMouseDown(mbLeft, c.shift, box.Left + 2, box.Top + 2);
    chart.ChartMouseUp(mbLeft, {}, box.Left + 2, box.Top + 2);
    EXPECT_EQ(chart.NoteTimerActive(), c.opens) << c.shift.Shift << c.shift.Ctrl << c.shift.Alt << c.shift.Right;
    forms.QueueNoteAnswer(false, "");
    // Fired for the blocked cases too. With no timer running it must ask nothing, which is why a
    // single request is left after five rounds.
    chart.NoteTimerFire();
  }
  EXPECT_EQ(forms.NoteRequests().size(), 1u);
}

TEST_F(NoteTest, DoubleClickedFreeNoteOpensAfterTheTimerAndAnEmptyTextDeletesIt) {
  TScopeNote* note = chart.AddScopeNote(5, 50, "old");
  chart.CalcLayout();
  note->Reposition();
  bool timer = false;
  // The chart only asks for a timer to be started or stopped. The test plays that timer by calling
  // NoteTimerFire itself.
  chart.OnNoteTimer = [&](bool start) { timer = start; };
  const TPixelRect box = note->Bounds();
  chart.ChartMouseDown(mbLeft, {.Left = true, .Double = true}, box.Left + 2, box.Top + 2);
  EXPECT_TRUE(timer);
  EXPECT_TRUE(forms.NoteRequests().empty());
  // An accepted empty text deletes the note, so the pointer note must not be used after the timer
  // has fired.
  forms.QueueNoteAnswer(true, "");
  chart.NoteTimerFire();
  ASSERT_EQ(forms.NoteRequests().size(), 1u);
  EXPECT_EQ(forms.NoteRequests()[0].Text, "old");
  EXPECT_TRUE(chart.ScopeNotes().empty());
}

using MouseTest = NoteTest;

TEST_F(MouseTest, HorizontalDragReportsAWindowBeyondTheMinimumDistance) {
  AddLine("a", {{0, 0}, {10, 10}});
  std::vector<std::tuple<double, double, bool>> reports;
  chart.OnMouseSelection = [&](double t0, double t1, double v0, double v1, TTeeZoomDirection d, bool reset) {
    // A horizontal drag leaves the value range alone and reports -1 for both of its ends.
    EXPECT_EQ(v0, -1);
    EXPECT_EQ(v1, -1);
    EXPECT_EQ(d, TTeeZoomDirection::tzdHorizontal);
    reports.emplace_back(t0, t1, reset);
  };
  chart.CalcLayout();
  const int y = chart.ChartRect().Top + 10;
  const int x = X(2);
  // Eight pixels are too short to report and nine are enough. A drag to the left reports a reset,
  // so three drags give two reports.
  for (int dx : {8, 9, -30}) {
    chart.ChartMouseDown(mbLeft, {.Left = true}, x, y);
    chart.ChartMouseUp(mbLeft, {}, x + dx, y);
  }
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_NEAR(std::get<0>(reports[0]), 2, 0.02);
  EXPECT_FALSE(std::get<2>(reports[0]));
  EXPECT_TRUE(std::get<2>(reports[1]));
  // A span below a millisecond still reports a millisecond.
  chart.SetTimeWindow(0, 0.0001);
  chart.CalcLayout();
  chart.ChartMouseDown(mbLeft, {.Left = true}, chart.ChartRect().Left + 10, y);
  // The whole window is 0.0001 long, so these 30 pixels cover even less and the reported span is
  // widened to 0.001.
  chart.ChartMouseUp(mbLeft, {}, chart.ChartRect().Left + 40, y);
  ASSERT_EQ(reports.size(), 3u);
  EXPECT_NEAR(std::get<1>(reports[2]) - std::get<0>(reports[2]), 0.001, 1e-12);
}

TEST_F(MouseTest, AltAndShiftChooseTwoWayAndVerticalZoom) {
  AddLine("a", {{0, 0}, {10, 10}});
  std::vector<TTeeZoomDirection> kinds;
  chart.OnMouseSelection = [&](double, double, double, double, TTeeZoomDirection d, bool) { kinds.push_back(d); };
  chart.CalcLayout();
  const int x = X(2), y = chart.ChartRect().Top + 10;
  chart.ChartMouseDown(mbLeft, {.Alt = true, .Left = true}, x, y);
  chart.ChartMouseUp(mbLeft, {}, x + 20, y + 20);
  chart.ChartMouseDown(mbLeft, {.Shift = true, .Left = true}, x, y);
  // Only y moves, so a vertical zoom cannot depend on the horizontal minimum distance.
  chart.ChartMouseUp(mbLeft, {}, x, y + 20);
  // With the switch off, Shift no longer changes the direction and the same press gives a
  // horizontal zoom.
  chart.ZoomDirectionSwitch = false;
  chart.ChartMouseDown(mbLeft, {.Shift = true, .Left = true}, x, y);
  // The drag now counts as horizontal, so x has to move beyond the minimum distance as well.
  chart.ChartMouseUp(mbLeft, {}, x + 20, y + 20);
  EXPECT_EQ(kinds, (std::vector<TTeeZoomDirection>{TTeeZoomDirection::tzdBoth, TTeeZoomDirection::tzdVertical,
                                                   TTeeZoomDirection::tzdHorizontal}));
}

TEST_F(MouseTest, PressingAnAxisSelectsItsItemOnlyAndNeverZooms) {
  // Each series needs an axis of its own here, or a press on an axis could not tell a from b.
  chart.SetSingleAxisMode(false);
  TMorlenBaseOutputPin* pa = Pin("a", {{0, 0}, {10, 10}});
  TMorlenBaseOutputPin* pb = Pin("b", {{0, 0}, {10, 10}});
  TRedFastLineSeries* a = Add(pa);
  TRedFastLineSeries* b = Add(pb);
  chart.ArrangeAxesOverlaid();
  // Selected beforehand, so that the press on b's axis has a selection to take away.
  pa->SetSelected(true);
  int zooms = 0;
  chart.OnMouseSelection = [&](double, double, double, double, TTeeZoomDirection, bool) { ++zooms; };
  chart.CalcLayout();
  const int x = b->Axis()->PosAxis();
  const int y = (chart.ChartRect().Top + chart.ChartRect().Bottom) / 2;
  chart.ChartMouseDown(mbLeft, {.Left = true}, x, y);
  // Forty pixels would be a zoom inside the plot, so the count of zero shows that the press on the
  // axis cancelled the drag.
  chart.ChartMouseUp(mbLeft, {}, x + 40, y);
  EXPECT_TRUE(pb->Selected());
  EXPECT_FALSE(pa->Selected());
  EXPECT_TRUE(b->Selected());
  EXPECT_EQ(zooms, 0);
  EXPECT_TRUE(chart.CancelMouse);
  (void)a;
}

TEST_F(MouseTest, DoubleClickMovesTheCursorsExceptOnASampleNote) {
  TRedFastLineSeries* s = AddLine("a", {{0, 0}, {10, 10}});
  s->Axis()->SetMinMax(0, 10);
  Store(s);
  chart.ShowCursors();
  chart.CalcLayout();
  const int y = chart.ChartRect().Top + 10;
  chart.ChartMouseDown(mbLeft, {.Left = true, .Double = true}, X(7), y);
  // The cursors land one and two pixels right of the click, not on it, and so never on the same
  // time.
  EXPECT_NEAR(chart.Cursor1(), chart.BottomAxis().CalcPosPoint(X(7) + 1), 1e-9);
  EXPECT_NEAR(chart.Cursor2(), chart.BottomAxis().CalcPosPoint(X(7) + 2), 1e-9);
  s->SetNote("n", 5);
  chart.ChartBeforeDrawAxes();
  // A new note has to be positioned before its Bounds can be used as a place to click.
  s->RepositionNotes();
  const TPixelRect box = s->Notes()[0]->Bounds();
  const double before = chart.Cursor1();
  chart.ChartMouseDown(mbLeft, {.Left = true, .Double = true}, box.Left + 2, box.Top + 2);
  EXPECT_EQ(chart.Cursor1(), before);
  EXPECT_TRUE(chart.NoteTimerActive());  // the note opens instead
}

TEST_F(MouseTest, DraggingAFreeNoteMovesIt) {
  TScopeNote* note = chart.AddScopeNote(5, 50, "n");
  chart.CalcLayout();
  note->Reposition();
  const int x0 = note->Left + 2, y0 = note->Top + 2;
  chart.ChartMouseDown(mbLeft, {.Left = true}, x0, y0);
  chart.ChartMouseMove({.Left = true}, x0 + 30, y0 + 10);
  EXPECT_EQ(chart.CursorShape, 2020);
  chart.ChartMouseUp(mbLeft, {}, x0 + 30, y0 + 10);
  // The note moves by the distance dragged, starting from its own pixel X(5). The two pixels
  // between its corner and the grab point do not shift it.
  EXPECT_NEAR(note->Time, chart.BottomAxis().CalcPosPoint(X(5) + 30), 1e-9);
}

TEST_F(MouseTest, NumericPadKeysDoubleAndHalveTheFollowedSpan) {
  AddLine("a", {});
  chart.SetTimeWindow(0, 100);
  struct Case {
    double distance;
    int key;
    double expected;
  };
  // Halves round to the even neighbour: 5 gives 2.5 and then 2, 3 gives 1.5 and then 2. For 1 the
  // result 0.5 would round to 0, so the span is held at 1.
  for (const Case c :
       {Case{5, VK_SUBTRACT, 2}, Case{3, VK_SUBTRACT, 2}, Case{1, VK_SUBTRACT, 1}, Case{5, VK_ADD, 10}}) {
    chart.ScrollTimeDistance = c.distance;
    // Switched off in each round, so that the key press itself has to turn following on.
    chart.FollowMode = false;
    int key = c.key;
    chart.ChartKeyDown(key, {});
    EXPECT_EQ(chart.ScrollTimeDistance, c.expected) << c.distance;
    EXPECT_TRUE(chart.FollowMode);
  }
  int m = 'M';
  chart.ChartKeyDown(m, {.Ctrl = true});
  EXPECT_FALSE(chart.FollowMode);
}

TEST_F(MouseTest, MenuShowsOnlyEntriesWithVisibleActions) {
  // The fixture set this action. Without it no entry has an action, and what stays visible is the
  // separators and Scale.
  chart.extShowLabelsAction = nullptr;
  TModuleScopeActions& menu = chart.Actions();
  menu.PopupMenuGeneralPopup(100, 100);
  std::vector<std::string> visible;
  for (auto& item : menu.PopupMenuGeneral.Items)
    if (item->Visible) visible.push_back(item->Caption);
  EXPECT_EQ(visible, (std::vector<std::string>{"-", "-", "Scale", "-", "-"}));
  for (TMenuItem* zoom : {menu.popupZoomIn, menu.popupZoomOut, menu.popupZoomReset}) EXPECT_FALSE(zoom->Visible);
  TAction separate;
  separate.Caption = "Separate view";
  separate.Visible = true;
  chart.extSeparateAction = &separate;
  TAction hidden;
  hidden.Visible = false;
  chart.extPrintAction = &hidden;
  // Visibility and captions are taken from the actions when the menu pops up, so changed actions
  // need another popup.
  menu.PopupMenuGeneralPopup(100, 100);
  EXPECT_TRUE(menu.popupSeparate->Visible);
  EXPECT_EQ(menu.popupSeparate->Caption, "Separate view");
  EXPECT_FALSE(menu.popupPrint->Visible);
}

TEST_F(MouseTest, MenuListsTheCurvesUnderTheMouseForNotes) {
  TRedFastLineSeries* up = AddLine("Up", {{0, 0}, {10, 10}});
  TRedFastLineSeries* down = AddLine("Down", {{0, 10}, {10, 0}});
  down->SetAxis(up->Axis());
  up->Axis()->SetMinMax(0, 10);
  // Only Down gets a handler, since only its menu entry is clicked below.
  Store(down);
  chart.CalcLayout();
  TModuleScopeActions& menu = chart.Actions();
  // At time 1 the higher curve is at 9 of 10, a tenth of the plot below the top, so three pixels
  // from the top hit nothing.
  menu.PopupMenuGeneralPopup(X(1), chart.ChartRect().Top + 3);
  EXPECT_FALSE(menu.popupSetNoteTo->Visible);  // no curve there
  menu.PopupMenuGeneralPopup(X(5), Y(up, 5));
  ASSERT_TRUE(menu.popupSetNoteTo->Visible);
  ASSERT_EQ(menu.popupSetNoteTo->Items.size(), 2u);
  EXPECT_EQ(menu.popupSetNoteTo->Items[0]->Name, "popupSeries0");
  EXPECT_EQ(menu.popupSetNoteTo->Items[0]->Caption, "Up");
  EXPECT_EQ(menu.popupSetNoteTo->Items[1]->BandColour, down->TraceColour);
  forms.QueueNoteAnswer(true, "from menu");
  // The entry already names its series, so the editor opens for Down without the chooser that a
  // Ctrl+click on a crossing brings up.
  menu.popupSetNoteTo->Items[1]->Click();
  EXPECT_EQ(forms.NoteRequests().back().Caption, "Item: Down");
  EXPECT_EQ(down->Notes().size(), 1u);
}

TEST_F(MouseTest, ScaleCommandsShowTheLastSecondsAndAskOnLiveData) {
  AddLine("a", {});
  chart.SetTimeWindow(0, 1000);
  chart.Actions().act10Seconds.Execute();
  EXPECT_EQ(chart.Time1() - chart.Time0(), 10);
  chart.SetRealTimeRunMode(true);
  // On live data the command asks first. After No the span stays 10 instead of becoming 600.
  boxes.QueueAnswer(mrNo);
  chart.Actions().act10Minutes.Execute();
  // One request in total, so the first command, run before live mode, asked nothing.
  EXPECT_EQ(boxes.Requests().size(), 1u);
  EXPECT_EQ(chart.ScrollTimeDistance, 10);
}

}  // namespace
