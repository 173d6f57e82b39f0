// Pin mode of the scope frame (files imported whole, shown as pins) as a
// user meets it: the focused row picks the active curve in both axis modes,
// "Clear" takes the pins away, the header menu and the "Min"/"Max" columns,
// double clicks on the grid's cells, separate mode after hiding, showing and
// removing pins, the left margin after an import, and how the mouse marks
// the grid's rows in both modes.
#include <gtest/gtest.h>

// The readers before Qt, whose keyword macros would meet a recording's "signals".
#include "../ScopeTestFiles.h"
#include "ScopeFixture.h"

#include <QColorDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cmath>

#include "viewer/TnxScopeColumns.h"

namespace {

// A pin as an import makes it: `count` samples 0.5 s apart, the value
// `scale` * i + `offset`, and the range its file's header states.
std::unique_ptr<TMorlenBaseOutputPin> Pin(const std::string& label, double scale, double offset = 0,
                                          double headerMin = 0, double headerMax = 0, int count = 21) {
  auto p = std::make_unique<TMorlenBaseOutputPin>(nullptr);
  p->SetItemLabel(label);
  p->SetItemUnits("km/h");
  for (int i = 0; i < count; ++i) p->AddSample(0.5 * i, scale * i + offset);
  p->SetMinimum(headerMin);
  p->SetMaximum(headerMax);
  return p;
}

struct ScopePinMode : scopetest::ShownScopeTest {
  const TScopeColumns savedColumns = ScopeColumns;
  void TearDown() override {
    ScopeColumns = savedColumns;
    ScopeFrameTest::TearDown();
  }
  void Import(std::vector<std::unique_ptr<TMorlenBaseOutputPin>> pins) {
    frame->Core().AttachEmptySets();
    frame->Pins().AddImportedFile(dir.file("drive.csv"));
    frame->Pins().SetRecordingMode(false);
    for (auto& p : pins) frame->Pins().AddPin(std::move(p));
    frame->ShowImportedPins();
  }
  void ImportSpeedAndLoad() {
    std::vector<std::unique_ptr<TMorlenBaseOutputPin>> pins;
    pins.push_back(Pin("Speed", 10));
    pins.push_back(Pin("Load", -2, 5));
    Import(std::move(pins));
    ASSERT_EQ(frame->Grid().rowCount(), 2);
  }
  TRedFastLineSeries& Series(int row) { return *frame->Pins().SeriesOfLivePin(row); }
  QPoint CellCentre(int row, int column) {
    QTableWidget& grid = frame->Grid();
    return grid.visualItemRect(grid.item(row, column)).center();
  }
  void Click(int row, Qt::KeyboardModifiers keys = Qt::NoModifier, Qt::MouseButton button = Qt::LeftButton) {
    QTest::mouseClick(frame->Grid().viewport(), button, keys, CellCentre(row, scName));
  }
  // A drag of the left button from the press on `from` over the rows `over`.
  void Drag(int from, const std::vector<int>& over, Qt::KeyboardModifiers keys) {
    QWidget* viewport = frame->Grid().viewport();
    QTest::mousePress(viewport, Qt::LeftButton, keys, CellCentre(from, scName));
    for (int row : over) {
      const QPoint at = CellCentre(row, scName);
      QMouseEvent move(QEvent::MouseMove, at, viewport->mapToGlobal(at), Qt::NoButton, Qt::LeftButton, keys);
      QApplication::sendEvent(viewport, &move);
    }
    QTest::mouseRelease(viewport, Qt::LeftButton, keys, CellCentre(over.back(), scName));
  }
  std::vector<int> Marked() {
    std::vector<int> rows;
    for (const QModelIndex& i : frame->Grid().selectionModel()->selectedRows()) rows.push_back(i.row());
    std::sort(rows.begin(), rows.end());
    return rows;
  }
  std::vector<int> Where(const std::function<bool(int row)>& test) {
    std::vector<int> rows;
    for (int r = 0; r < frame->Grid().rowCount(); ++r)
      if (test(r)) rows.push_back(r);
    return rows;
  }
  void Answer(TModalResult answer, const char* action) {
    boxes.QueueAnswer(answer);
    frame->Action(action)->trigger();
  }
};

// The focused row's pin is the active curve (drawn on top) when it is shown,
// else the first pin shown; with "Axis mode" off only its axis shows, on
// every shown pin's. "Print" needs a curve shown.
TEST_F(ScopePinMode, TheFocusedRowPicksTheActiveCurveInBothAxisModes) {
  ImportSpeedAndLoad();
  // An import starts at the first row.
  EXPECT_EQ(Marked(), std::vector<int>{0});
  EXPECT_EQ(frame->Grid().currentRow(), 0);
  const struct {
    bool axisMode;
    int focus;
    int hidden;  // -1: none
    int active;  // -1: none
    std::vector<int> axes;
  } cases[] = {
      {false, 0, -1, 0, {0}},   {false, 1, -1, 1, {1}}, {false, 1, 1, 0, {0}}, {true, 0, -1, 0, {0, 1}},
      {true, 1, -1, 1, {0, 1}}, {true, 0, 0, 1, {1}},   {false, 0, 2, -1, {}}, {true, 1, 2, -1, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "axis mode " << c.axisMode << ", focus " << c.focus << ", hidden " << c.hidden);
    frame->Action("actShowAllItems")->trigger();
    if (frame->Action("actAxisMode")->isChecked() != c.axisMode) frame->Action("actAxisMode")->trigger();
    // 2 hides both.
    for (int r = 0; r < 2; ++r)
      if (c.hidden == r || c.hidden == 2) {
        Click(r);
        frame->Action("actHide")->trigger();
      }
    Click(c.focus);
    ASSERT_EQ(frame->Grid().currentRow(), c.focus);
    EXPECT_EQ(Where([&](int r) { return Series(r).ActiveSeries(); }),
              c.active < 0 ? std::vector<int>{} : std::vector<int>{c.active});
    EXPECT_EQ(Where([&](int r) { return Series(r).Axis()->Visible; }), c.axes);
    EXPECT_EQ(frame->Action("actPrint")->isEnabled(), c.hidden != 2);
  }
}

// "Clear" asks, then takes the pins and the list of imported files: the
// scope is back in recording mode and a file opened next is drawn.
TEST_F(ScopePinMode, ClearRemovesTheImportedPins) {
  ImportSpeedAndLoad();
  Answer(mrNo, "actClear");
  EXPECT_EQ(frame->Pins().Count(), 2);
  EXPECT_EQ(frame->Grid().rowCount(), 2);
  EXPECT_EQ(frame->Pins().ImportedFiles().size(), 1u);
  EXPECT_FALSE(frame->Pins().RecordingMode());

  Answer(mrYes, "actClear");
  EXPECT_EQ(frame->Pins().Count(), 0);
  EXPECT_EQ(frame->Grid().rowCount(), 0);
  EXPECT_TRUE(frame->Pins().ImportedFiles().empty());
  EXPECT_TRUE(frame->Pins().RecordingMode());
  EXPECT_TRUE(Chart().ItemSeries().empty());
  EXPECT_FALSE(frame->DataScroll().isVisible());

  ASSERT_TRUE(scopetest::WriteMdf(dir.file("run.dat")));
  Open(dir.file("run.dat"));
  ASSERT_NE(Item("Load"), nullptr);
  EXPECT_GT(Item("Load")->Series->Count(), 0u);
}

// The header menu switches columns in pin mode too, and "Min" and "Max" read
// the curve's range, not the one its file's header states.
TEST_F(ScopePinMode, HeaderMenuShowsTheCurvesRangeInMinAndMax) {
  ScopeColumns = DefaultScopeColumns();
  std::vector<std::unique_ptr<TMorlenBaseOutputPin>> pins;
  pins.push_back(Pin("Speed", 10, -40));  // header 0 .. 0, curve -40 .. 160
  pins.push_back(Pin("Load", 0.5, 1, -100, 100));
  Import(std::move(pins));
  QTableWidget& grid = frame->Grid();
  ASSERT_TRUE(grid.isColumnHidden(scMin));
  ASSERT_TRUE(grid.isColumnHidden(scNr));
  for (const char* name : {"popupCol10", "popupCol11", "popupCol1"})
    frame->ColumnMenu()->findChild<QAction*>(name)->trigger();
  for (int column : {scMin, scMax, scNr}) EXPECT_FALSE(grid.isColumnHidden(column)) << column;
  EXPECT_EQ(grid.columnWidth(scNr), 20);
  EXPECT_EQ(Cell(0, scNr), "1");
  EXPECT_EQ(Cell(0, scMin), "-40");
  EXPECT_EQ(Cell(0, scMax), "160");
  EXPECT_EQ(Cell(1, scMin), "1");
  EXPECT_EQ(Cell(1, scMax), "11");
}

// A pin's gaps (NaN, as a MAT column may start) are no values: its axis and
// its "Min" and "Max" span the values it has. "Reset scaling" gives each
// marked pin's axis its values' range and leaves the other pins' axes.
TEST_F(ScopePinMode, ValueAxesSpanThePinsValuesAndResetScalingRestoresThem) {
  ScopeColumns = DefaultScopeColumns();
  ScopeColumns[scMin].Visible = ScopeColumns[scMax].Visible = true;
  std::vector<std::unique_ptr<TMorlenBaseOutputPin>> pins;
  pins.push_back(Pin("Speed", 10));  // 0 .. 200
  auto holes = std::make_unique<TMorlenBaseOutputPin>(nullptr);
  holes->SetItemLabel("Gap");
  holes->AddSample(0, std::nan(""));
  for (int i = 1; i <= 6; ++i) holes->AddSample(0.5 * i, 4.0 + i);  // 5 .. 10
  pins.push_back(std::move(holes));
  Import(std::move(pins));
  const int gap = Row("Gap"), speed = Row("Speed");
  ASSERT_TRUE(gap >= 0 && speed >= 0);
  EXPECT_DOUBLE_EQ(Series(gap).Axis()->Minimum, 4.5);
  EXPECT_DOUBLE_EQ(Series(gap).Axis()->Maximum, 10.5);
  EXPECT_EQ(Cell(gap, scMin), "5");
  EXPECT_EQ(Cell(gap, scMax), "10");

  frame->Action("actZoomInVert")->trigger();
  const double speedLo = Series(speed).Axis()->Minimum, speedHi = Series(speed).Axis()->Maximum;
  ASSERT_GT(speedLo, -20);
  frame->SelectOnlyRow(gap + 1);
  frame->Action("actResetScaling")->trigger();
  EXPECT_DOUBLE_EQ(Series(gap).Axis()->Minimum, 5);
  EXPECT_DOUBLE_EQ(Series(gap).Axis()->Maximum, 10);
  EXPECT_DOUBLE_EQ(Series(speed).Axis()->Minimum, speedLo);
  EXPECT_DOUBLE_EQ(Series(speed).Axis()->Maximum, speedHi);
}

// The item search goes through the pins the grid lists, and "Clear" of the
// point data, once confirmed, empties their curves as well.
TEST_F(ScopePinMode, SearchFindsPinsAndClearEmptiesTheirCurves) {
  ImportSpeedAndLoad();
  frame->Action("actItemSearch")->trigger();
  auto* find = frame->findChild<QLineEdit*>("edtFind");
  ASSERT_NE(find, nullptr);
  struct Case {
    const char* text;
    int marked;  // the only marked row, also current
  };
  const int load = Row("Load"), speed = Row("Speed");
  for (const Case& c : {Case{"load", load}, Case{"KM/H", speed}, Case{"xyz", speed}}) {
    SCOPED_TRACE(c.text);
    find->setText(c.text);
    QTest::keyClick(find, Qt::Key_Return);
    EXPECT_EQ(Marked(), std::vector<int>{c.marked});
    EXPECT_EQ(frame->Grid().currentRow(), c.marked);
  }

  boxes.QueueAnswer(mrCancel);
  frame->Action("actClearPointData")->trigger();
  EXPECT_GT(Series(0).Values().Count(), 0u);
  boxes.QueueAnswer(mrOk);
  frame->Action("actClearPointData")->trigger();
  EXPECT_EQ(Series(0).Values().Count(), 0u);
  EXPECT_EQ(Series(1).Values().Count(), 0u);
}

// A double click on the colour cell picks a colour for the marked curves; on
// any other cell but the show box it opens the item's details (a pin has
// none).
TEST_F(ScopePinMode, DoubleClicksOnTheColourAndOtherCells) {
  ScopeColumns = DefaultScopeColumns();
  ScopeColumns[scNr].Visible = true;
  int details = 0;
  frame->ShowItemDetails = [&](TScopeCustomData&, int) {
    ++details;
    return false;
  };
  const QColor picked(0x30, 0x60, 0x90);
  const TColor pickedColour = TColor(0x906030);
  // Double clicks `column` of row 0; true when the colour box came (and was
  // answered with `picked`).
  auto doubleClick = [&](int column) {
    bool shown = false;
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, [&] {
      if (auto* d = qobject_cast<QColorDialog*>(QApplication::activeModalWidget())) {
        poll.stop();
        shown = true;
        d->setCurrentColor(picked);
        d->accept();
      }
    });
    poll.start();
    // As the window system reports a double click: a click, then the second press.
    QWidget* viewport = frame->Grid().viewport();
    const QPoint at = CellCentre(0, column);
    QTest::mouseClick(viewport, Qt::LeftButton, {}, at);
    QTest::mouseDClick(viewport, Qt::LeftButton, {}, at);
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, at);
    return shown;
  };
  const struct {
    bool pins;
    int column;
    bool colourBox;
    bool details;
  } cases[] = {{false, scNr, false, true},   {false, scColor, true, false}, {false, scShow, false, false},
               {false, scName, false, true}, {true, scColor, true, false},  {true, scNr, false, false}};
  bool pinsShown = false;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.pins ? "pins" : "recording") << ", column " << c.column);
    if (c.pins && !pinsShown) {
      ImportSpeedAndLoad();
      pinsShown = true;
    } else if (!c.pins && frame->Grid().rowCount() == 0) {
      ASSERT_TRUE(scopetest::WriteMdf(dir.file("run.dat")));
      Open(dir.file("run.dat"));
    }
    const int before = details;
    EXPECT_EQ(doubleClick(c.column), c.colourBox);
    EXPECT_EQ(details - before, c.details ? 1 : 0);
    if (c.colourBox) {
      const TRedFastLineSeries* s = c.pins ? frame->Pins().SeriesOfLivePin(0) : frame->Core().ItemDataOfRow(1)->Series;
      EXPECT_EQ(s->TraceColour, pickedColour);
    }
  }
}

// Importing, hiding, showing and removing pins lay separate mode's stripes
// out again: every stripe holds a curve.
TEST_F(ScopePinMode, SeparateStripesFollowImportedHiddenShownAndRemovedPins) {
  ImportSpeedAndLoad();
  frame->Action("actSeparate")->trigger();
  ASSERT_TRUE(Chart().Separate());
  // Each shown pin's axis: where its stripe starts and ends; at the plot's
  // left edge.
  auto stripes = [&] {
    std::vector<std::pair<double, double>> out;
    for (int r = 0; r < frame->Pins().Count(); ++r) {
      const TRedFastChartAxis& a = *Series(r).Axis();
      if (!Series(r).Active) continue;
      out.emplace_back(a.StartPosition, a.EndPosition);
      EXPECT_EQ(a.PositionPercent, 0) << r;
    }
    std::sort(out.begin(), out.end());
    return out;
  };
  using Stripes = std::vector<std::pair<double, double>>;
  ASSERT_EQ(stripes(), (Stripes{{0, 50}, {50, 100}}));
  Click(0);
  frame->Action("actHide")->trigger();
  EXPECT_EQ(stripes(), (Stripes{{0, 100}}));
  EXPECT_EQ(frame->SeparateScrollBar().maximum(), 0);
  frame->Action("actShow")->trigger();
  EXPECT_EQ(stripes(), (Stripes{{0, 50}, {50, 100}}));
  Answer(mrYes, "actRemovePin");
  ASSERT_EQ(frame->Pins().Count(), 1);
  EXPECT_EQ(frame->Pins().Pin(0)->ItemLabel(), "Load");
  EXPECT_EQ(stripes(), (Stripes{{0, 100}}));
  EXPECT_TRUE(Series(0).ActiveSeries());
  // A file imported while separate mode is on is stacked at once.
  Answer(mrYes, "actClear");
  ASSERT_TRUE(frame->Action("actSeparate")->isChecked());
  ImportSpeedAndLoad();
  EXPECT_EQ(stripes(), (Stripes{{0, 50}, {50, 100}}));
}

// The chart's left margin after an import holds the widest bound of the
// pins' value axes; "Axis mode" without separate mode needs none.
TEST_F(ScopePinMode, TheLeftMarginFitsThePinsAxesAfterAnImport) {
  std::vector<std::unique_ptr<TMorlenBaseOutputPin>> pins;
  pins.push_back(Pin("Speed", 10));
  pins.push_back(Pin("Pressure", 12345.5, -250000));
  Import(std::move(pins));
  int widest = 0;
  for (int r = 0; r < 2; ++r)
    for (double v : {Series(r).Axis()->Minimum, Series(r).Axis()->Maximum})
      widest = std::max(widest, Chart().TextWidth(AxisMarginText(v)));
  ASSERT_GE(widest, Chart().TextWidth("-250,000.000"));
  EXPECT_EQ(Chart().LeftMargin, widest + 20);
  frame->Action("actAxisMode")->trigger();
  EXPECT_EQ(Chart().LeftMargin, 5);
  frame->Action("actSeparate")->trigger();
  EXPECT_EQ(Chart().LeftMargin, widest + 20);
}

// The mouse marks rows one by one, the focused row apart: a right press
// changes nothing, Ctrl toggles a row's mark and unmarking the focused row
// hands the focus on, a Ctrl drag toggles the rows it crosses. The same in
// recording mode and in pin mode; the active curve follows the focus.
TEST_F(ScopePinMode, TheMouseMarksRowsOneByOne) {
  struct Step {
    int row;
    Qt::KeyboardModifiers keys;
    Qt::MouseButton button;
    std::vector<int> dragOver;  // rows the held button moves over
  };
  const Qt::KeyboardModifiers none = Qt::NoModifier, ctrl = Qt::ControlModifier, shift = Qt::ShiftModifier;
  const struct {
    const char* what;
    std::vector<Step> steps;
    std::vector<int> marked;
    int focus;
  } cases[] = {
      {"right press", {{0, none, Qt::LeftButton, {}}, {1, none, Qt::RightButton, {}}}, {0}, 0},
      {"ctrl on the focused second",
       {{0, none, Qt::LeftButton, {}}, {1, ctrl, Qt::LeftButton, {}}, {1, ctrl, Qt::LeftButton, {}}},
       {0},
       0},
      {"ctrl on the focused first",
       {{1, none, Qt::LeftButton, {}}, {0, ctrl, Qt::LeftButton, {}}, {0, ctrl, Qt::LeftButton, {}}},
       {1},
       1},
      {"ctrl on another", {{0, none, Qt::LeftButton, {}}, {2, ctrl, Qt::LeftButton, {}}}, {0, 2}, 2},
      {"shift", {{1, none, Qt::LeftButton, {}}, {2, shift, Qt::LeftButton, {}}}, {1, 2}, 2},
      {"ctrl drag", {{0, none, Qt::LeftButton, {}}, {1, ctrl, Qt::LeftButton, {2}}}, {0, 1, 2}, 2},
      {"ctrl drag and back", {{0, none, Qt::LeftButton, {}}, {1, ctrl, Qt::LeftButton, {2, 1}}}, {0, 1}, 1},
      {"drag", {{2, none, Qt::LeftButton, {1, 0}}}, {0, 1, 2}, 0},
  };
  for (bool pinMode : {false, true}) {
    MakeFrame();
    ShowFrame(1300, 700);
    if (pinMode) {
      std::vector<std::unique_ptr<TMorlenBaseOutputPin>> pins;
      for (const char* name : {"Flow", "Level", "Pressure"}) pins.push_back(Pin(name, 1));
      Import(std::move(pins));
    } else {
      ASSERT_TRUE(scopetest::WriteYvd(dir.file("run.yvd")));
      Open(dir.file("run.yvd"));
    }
    ASSERT_GE(frame->Grid().rowCount(), 3);
    auto active = [&](int row) {
      const TRedFastLineSeries* s =
          pinMode ? frame->Pins().SeriesOfLivePin(row) : frame->Core().ItemDataOfRow(row + 1)->Series;
      return s->ActiveSeries();
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << (pinMode ? "pins: " : "recording: ") << c.what);
      for (const Step& s : c.steps)
        if (!s.dragOver.empty())
          Drag(s.row, s.dragOver, s.keys);
        else
          Click(s.row, s.keys, s.button);
      EXPECT_EQ(Marked(), c.marked);
      EXPECT_EQ(frame->Grid().currentRow(), c.focus);
      EXPECT_EQ(Where(active), std::vector<int>{c.focus});
    }
    // After a right press "Hide item(s)" hides the marked rows, not the one pressed.
    Click(0);
    Click(1, none, Qt::RightButton);
    frame->Action("actHide")->trigger();
    const std::vector<int> hidden = Where(
        [&](int r) { return pinMode ? !frame->Pins().PinShown(r) : !frame->Core().ItemDataOfRow(r + 1)->Visible; });
    EXPECT_EQ(hidden, std::vector<int>{0});
  }
}

}  // namespace
