// The scope frame offscreen: files of every kind opened through the open
// action, zoom, pan, cursors and grid clicks driven with QTest.
#include <gtest/gtest.h>

// The readers before Qt, whose keyword macros would meet a recording's "signals".
#include "ScopeFixture.h"
#include "formats/TPinReader.h"
#include "formats/TamrixCS.h"
#include "formats/TamrixMDF.h"
#include "formats/TcsData.h"
#include "formats/TcsRoot.h"
#include "recording/TYVDReader.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QScrollBar>
#include <QTabBar>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cstdlib>

#include "../ScopeTestFiles.h"
#include "QtTestApp.h"
#include "foundation/CUnitNXUtils.h"
#include "foundation/gui/CUnitNXFileChoice.h"
#include "platform/Files.h"
#include "platform/FixedFormats.h"
#include "platform/IniFiles.h"
#include "platform/MessageDialogs.h"
#include "viewer/TnxScopeColumns.h"
#include "viewer/TnxScopeMap.h"
#include "viewer/gui/CFormNXGlobal.h"
#include "viewer/gui/CFormNXScopeSettings.h"
#include "viewer/gui/CFrameNXScope.h"

namespace {

struct ScopeFrame : scopetest::ShownScopeTest {
  // An MDF file, a PIN file and a calculated-signal container over the MDF file.
  void OpenOneOfEachKind() {
    ASSERT_TRUE(scopetest::WriteMdf(dir.file("run.dat")));
    ASSERT_TRUE(scopetest::WritePin(dir.file("run.pin")));
    scopetest::WriteCcs(dir.file("calc.ccs"), dir.file("run.dat"));
    Open(dir.file("run.dat"));
    Open(dir.file("run.pin"));
    Open(dir.file("calc.ccs"));
  }
  QPoint At(double t, int y = 200) { return {int(std::lround(Chart().BottomAxis().CalcPosValue(t))), y}; }
  void Right(QEvent::Type type, QPoint p, Qt::MouseButtons buttons) {
    QMouseEvent e(type, p, frame->ChartWidget().mapToGlobal(p), Qt::RightButton, buttons, Qt::NoModifier);
    QApplication::sendEvent(&frame->ChartWidget(), &e);
  }
};

// Every file box of the frame goes through the program's file choice, where
// tests answer them all in one place.
TEST_F(ScopeFrame, ItsFileBoxesGoThroughTheProgramsFileChoice) {
  ASSERT_EQ(frmGlobal, nullptr);
  TnxFrameScope fresh(Readers());
  std::vector<TFileChoice> asked;
  const TFileChoiceHandler previous = SetFileChoiceHandler([&](TFileChoice& choice) {
    asked.push_back(choice);
    choice.FileName = "/data/chosen";
    return true;
  });
  struct Case {
    std::function<std::string()> run;
    std::string title;
    bool save;
    std::string pattern;
  };
  const Case cases[] = {
      {[&] { return fresh.ChooseOpenFile().toStdString(); }, "Open", false, "|*.yvd;*.ydf;*.mdf;*.dat;*.pin;*.ccs"},
      {[&] { return fresh.ChooseImageFile(); }, "Save scope to image file", true, "|*.jpg;"},
      {[&] { return fresh.ChooseDbcFile(); }, "Load DBC file", false, "|*.dbc"},
      {[&] { return fresh.ChooseCalculatedFile(); }, "Load calculated signals", false, "|*.ccs"},
      {[&] { return fresh.ChooseTemplateFile(true, "laps"); }, "Save template", true, "|*.yst"},
  };
  for (const Case& c : cases) {
    asked.clear();
    EXPECT_EQ(c.run(), "/data/chosen") << c.title;
    ASSERT_EQ(asked.size(), 1u) << c.title;
    EXPECT_EQ(asked[0].Title, c.title);
    EXPECT_EQ(asked[0].Save, c.save) << c.title;
    EXPECT_NE(asked[0].Filter.find(c.pattern), std::string::npos) << asked[0].Filter;
  }
  // A cancelled box chooses nothing.
  SetFileChoiceHandler([](TFileChoice&) { return false; });
  EXPECT_TRUE(fresh.ChooseOpenFile().isEmpty());
  EXPECT_EQ(fresh.ChooseImageFile(), "");
  SetFileChoiceHandler(previous);
}

TEST_F(ScopeFrame, OpensEveryKindOfFileAndFillsBothGrids) {
  ASSERT_NO_FATAL_FAILURE(OpenOneOfEachKind());
  // No box: "Elsewhere", whose file is not loaded, reads the shown channel of its name.
  EXPECT_TRUE(boxes.Requests().empty());
  // Rows sorted by name over every kind.
  QStringList names;
  for (int r = 0; r < frame->Grid().rowCount(); ++r) names << Cell(r, 3);
  EXPECT_EQ(names, (QStringList{"Amp", "Elsewhere", "Load", "Ramp", "Temp", "Twice", "Volt"}));
  EXPECT_EQ(Cell(RowOf("Temp"), 4), "degC");
  EXPECT_EQ(Cell(RowOf("Volt"), 0), "7");
  ASSERT_EQ(frame->FilesGrid().rowCount(), 3);
  EXPECT_EQ(frame->FilesGrid().item(0, 1)->text(), "calc.ccs");
  EXPECT_EQ(frame->FilesGrid().item(2, 2)->text(), "0 sec");
  EXPECT_EQ(Chart().PinCount(), 7);
  EXPECT_TRUE(frame->ScrollBar().isVisible());
  EXPECT_FALSE(frame->RecordingTabs().isVisible());
  EXPECT_EQ(frame->OwnerCaption(), " [3 files analysed]");
}

TEST_F(ScopeFrame, ARecordingShowsItsTabsAndAFailedOpenShowsTheReadersMessage) {
  ASSERT_TRUE(scopetest::WriteYvd(dir.file("run.yvd"), 200, true));
  Open(dir.file("run.yvd"));
  EXPECT_TRUE(frame->RecordingTabs().isVisible());
  EXPECT_EQ(frame->RecordingTabs().count(), 2);
  EXPECT_EQ(frame->Grid().rowCount(), 4);
  frame->RecordingTabs().setCurrentIndex(1);
  EXPECT_EQ(frame->Core().CurrentTab(), 1);
  qdektest::writeAll(dir.file("broken.pin"), "no pin structure here");
  Open(dir.file("broken.pin"));
  ASSERT_EQ(boxes.Requests().size(), 1u);
  EXPECT_EQ(boxes.Requests()[0].Type, mtError);
  EXPECT_FALSE(boxes.Requests()[0].Text.empty());
  EXPECT_EQ(frame->Grid().rowCount(), 4);
  EXPECT_EQ(frame->FilesGrid().rowCount(), 1);
}

TEST_F(ScopeFrame, ZoomPanAndSelectionChangeTheWindow) {
  ASSERT_TRUE(scopetest::WriteMdf(dir.file("run.dat"), 10001, 0.001));
  Open(dir.file("run.dat"));
  EXPECT_NEAR(Chart().Time1(), 10, 1e-9);
  frame->Action("actZoomInHoriz")->trigger();
  EXPECT_NEAR(Chart().Time0(), 1, 0.01);
  EXPECT_NEAR(Chart().Time1(), 9, 0.01);
  frame->Action("actZoomResetHoriz")->trigger();
  EXPECT_NEAR(Chart().Time1(), 10, 1e-9);
  // A left-button drag selects a new window.
  QTest::mousePress(&frame->ChartWidget(), Qt::LeftButton, Qt::NoModifier, At(2));
  QTest::mouseMove(&frame->ChartWidget(), At(4));
  QTest::mouseRelease(&frame->ChartWidget(), Qt::LeftButton, Qt::NoModifier, At(4));
  EXPECT_NEAR(Chart().Time0(), 2, 0.05);
  EXPECT_NEAR(Chart().Time1(), 4, 0.05);
  // A right-button drag pans at once and reads the window once, later.
  const int refreshes = frame->Core().RefreshCount();
  const QPoint from = At(3);
  Right(QEvent::MouseButtonPress, from, Qt::RightButton);
  Right(QEvent::MouseMove, from - QPoint(40, 0), Qt::RightButton);
  Right(QEvent::MouseMove, from - QPoint(80, 0), Qt::RightButton);
  Right(QEvent::MouseButtonRelease, from - QPoint(80, 0), Qt::NoButton);
  EXPECT_GT(Chart().Time0(), 2.1);
  EXPECT_TRUE(frame->ShowPointsTimer().isActive());
  EXPECT_EQ(frame->Core().RefreshCount(), refreshes);
  const double panned = Chart().Time0();
  QTRY_VERIFY(!frame->ShowPointsTimer().isActive());
  EXPECT_EQ(frame->Core().RefreshCount(), refreshes + 1);
  EXPECT_DOUBLE_EQ(frame->Core().TabWindows()[0].ScopeStartTime, panned);
  const TChartValues& temp = frame->Core().AllItemData()[0]->Series->Values();
  ASSERT_GT(temp.Count(), 0u);
  EXPECT_GE(temp.X(0), panned - 0.01);
  // The scroll bar follows the window in milliseconds.
  EXPECT_EQ(frame->ScrollBar().value(), int(std::floor(panned * 1000)));
}

// Where the window system asks for the chart's menu at a right press (X11),
// a right-button drag still pans without the menu, and a right click still
// opens it, at the release.
TEST_F(ScopeFrame, ARightDragPansWithoutTheMenuAskedForAtThePress) {
  ASSERT_TRUE(scopetest::WriteMdf(dir.file("run.dat"), 10001, 0.001));
  Open(dir.file("run.dat"));
  frame->Action("actZoomInHoriz")->trigger();
  int menus = 0;
  QTimer poll;
  poll.setInterval(5);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
      ++menus;
      menu->close();
    }
  });
  poll.start();
  auto pressAskingForTheMenu = [&](QPoint p) {
    Right(QEvent::MouseButtonPress, p, Qt::RightButton);
    QContextMenuEvent ask(QContextMenuEvent::Mouse, p, frame->ChartWidget().mapToGlobal(p));
    QApplication::sendEvent(&frame->ChartWidget(), &ask);
  };
  const QPoint from = At(5);
  const double t0 = Chart().Time0();
  pressAskingForTheMenu(from);
  Right(QEvent::MouseMove, from - QPoint(40, 0), Qt::RightButton);
  Right(QEvent::MouseMove, from - QPoint(80, 0), Qt::RightButton);
  Right(QEvent::MouseButtonRelease, from - QPoint(80, 0), Qt::NoButton);
  EXPECT_EQ(menus, 0);
  EXPECT_GT(Chart().Time0(), t0 + 0.1);
  pressAskingForTheMenu(from);
  Right(QEvent::MouseButtonRelease, from, Qt::NoButton);
  QTest::qWait(20);
  EXPECT_EQ(menus, 1);
}

// A window read lets pending input run at each progress report: a click on
// Open, or on Clear, meanwhile would free what the read walks. Such a click
// is dropped while the read runs (the items stay, and the command works once
// the read is over); a pan still stops the read for the newer window.
TEST_F(ScopeFrame, CommandsClickedWhileAWindowIsReadAreDropped) {
  ASSERT_TRUE(scopetest::WriteYvd(dir.file("run.yvd"), 2000));
  ASSERT_TRUE(scopetest::WriteMdf(dir.file("other.dat")));
  Open(dir.file("run.yvd"));
  const int rows = frame->Grid().rowCount();
  ASSERT_GT(rows, 0);
  for (const char* name : {"actOpen", "actClear"}) {
    QWidget* button = frame->ScopeToolbar().widgetForAction(frame->Action(name));
    ASSERT_NE(button, nullptr) << name;
    boxes.QueueAnswer(mrYes);
    chosen = QString::fromStdString(dir.file("other.dat"));
    bool clicked = false;
    QTimer::singleShot(0, [&] {
      clicked = frame->Core().Refreshing();
      QTest::mouseClick(button, Qt::LeftButton);
    });
    frame->Action("actZoomInHoriz")->trigger();
    ASSERT_TRUE(clicked) << name;
    EXPECT_EQ(frame->Grid().rowCount(), rows) << name;
    boxes.ClearRequests();
  }
  const int refreshes = frame->Core().RefreshCount();
  QTimer::singleShot(0, [&] {
    const QPoint from = At(Chart().Time0() + 1);
    Right(QEvent::MouseButtonPress, from, Qt::RightButton);
    Right(QEvent::MouseMove, from - QPoint(60, 0), Qt::RightButton);
    Right(QEvent::MouseButtonRelease, from - QPoint(60, 0), Qt::NoButton);
  });
  frame->Action("actZoomInHoriz")->trigger();
  EXPECT_EQ(frame->Core().RefreshCount(), refreshes);
  EXPECT_TRUE(frame->ShowPointsTimer().isActive());
  QTRY_VERIFY(!frame->ShowPointsTimer().isActive());
  boxes.QueueAnswer(mrYes);
  QTest::mouseClick(frame->ScopeToolbar().widgetForAction(frame->Action("actClear")), Qt::LeftButton);
  EXPECT_EQ(frame->Grid().rowCount(), 0);
}

// An MDF file sampled every 50 ms: the time scroll bar counts its time
// steps, so its thumb spans the window and a step moves by one sample.
TEST_F(ScopeFrame, TheScrollBarOfAnMdfFileCountsItsTimeSteps) {
  ASSERT_TRUE(scopetest::WriteMdf(dir.file("run.dat"), 2001, 0.05));
  Open(dir.file("run.dat"));
  frame->Action("actZoomInHoriz")->trigger();
  QScrollBar& bar = frame->ScrollBar();
  const double window = Chart().Time1() - Chart().Time0();
  EXPECT_NEAR(bar.pageStep(), window / 0.05, 1);
  EXPECT_NEAR(bar.maximum() + bar.pageStep(), 2000, 2);
  EXPECT_EQ(bar.value(), int(std::floor(Chart().Time0() / 0.05 + 1e-4)));
  // Moving the thumb to step 200 shows the window from 10 s.
  bar.setValue(200);
  EXPECT_NEAR(Chart().Time0(), 10, 1e-9);
  EXPECT_NEAR(Chart().Time1(), 10 + bar.pageStep() * 0.05, 1e-9);
  bar.triggerAction(QAbstractSlider::SliderSingleStepAdd);
  EXPECT_GT(Chart().Time0(), 10);
}

TEST_F(ScopeFrame, CursorsFillTheirColumnsAndTheCaption) {
  ASSERT_TRUE(scopetest::WritePin(dir.file("run.pin")));
  Open(dir.file("run.pin"));
  frame->Action("actCursors")->trigger();
  ASSERT_TRUE(Chart().CursorsVisible());
  EXPECT_TRUE(frame->ScopeCaption().text().startsWith("Oscilloscope [Cursor difference: "));
  const int volt = RowOf("Volt");
  EXPECT_NE(Cell(volt, scCursor1), "--");
  EXPECT_NE(Cell(volt, scDifference), "--");
  Chart().ShowCursorsAt(0.2, 0.7);
  Chart().OnChangeCursors();
  EXPECT_EQ(frame->ScopeCaption().text(), "Oscilloscope [Cursor difference: 0.500 sec]");
  EXPECT_EQ(Cell(volt, scCursor1), "2");
  EXPECT_EQ(Cell(volt, scCursor2), "7");
  EXPECT_EQ(Cell(volt, scDifference), "5");
  frame->Action("actCursors")->trigger();
  EXPECT_EQ(frame->ScopeCaption().text(), "Oscilloscope");
  EXPECT_EQ(Cell(volt, scCursor1), "--");
}

TEST_F(ScopeFrame, CursorsGoWithTheLastItemAndStayOffForTheNextFile) {
  ASSERT_TRUE(scopetest::WritePin(dir.file("run.pin")));
  ASSERT_TRUE(scopetest::WriteMdf(dir.file("run.dat")));
  Open(dir.file("run.pin"));
  frame->Action("actCursors")->trigger();
  ASSERT_TRUE(Chart().CursorsVisible());
  frame->Grid().selectAll();
  boxes.QueueAnswer(mrYes);
  frame->Action("actRemovePin")->trigger();
  ASSERT_EQ(frame->Grid().rowCount(), 0);
  EXPECT_FALSE(frame->Action("actCursors")->isChecked());
  EXPECT_FALSE(Chart().CursorsVisible());
  EXPECT_FALSE(frame->Action("actLockedCursors")->isEnabled());
  Open(dir.file("run.dat"));
  ASSERT_GT(frame->Grid().rowCount(), 0);
  EXPECT_FALSE(frame->Action("actCursors")->isChecked());
  EXPECT_FALSE(Chart().CursorsVisible());
  EXPECT_EQ(frame->ScopeCaption().text(), "Oscilloscope");
}

// Files other tools write open through the open action without a box, and
// the cursor cells show numbers in the fixed number format, also for a
// channel whose conversion gives texts: the value of its state at or before
// the cursor, never a number between two states.
TEST_F(ScopeFrame, FieldFilesOpenWithoutABoxAndCursorCellsShowNumbers) {
  for (const char* name : {"three-groups-330.mdf", "three-groups-320.mdf"}) {
    SCOPED_TRACE(name);
    const std::string path = std::string(QDEK_SOURCE_DIR) + "/tests/formats/field/" + name;
    qdektest::writeAll(dir.file(name), qdektest::readAll(path));
    Open(dir.file(name));
    EXPECT_TRUE(boxes.Requests().empty()) << (boxes.Requests().empty() ? "" : boxes.Requests()[0].Text);
    ASSERT_GE(RowOf("Gear"), 0);
    if (!Chart().CursorsVisible()) frame->Action("actCursors")->trigger();
    Chart().ShowCursorsAt(3.95, 11.5);
    Chart().OnChangeCursors();
    EXPECT_EQ(Cell(RowOf("Gear"), scCursor1), "0");  // "P"
    EXPECT_EQ(Cell(RowOf("Gear"), scCursor2), "2");  // "N"
    EXPECT_EQ(Cell(RowOf("Gear"), scDifference), "2");
    EXPECT_EQ(Cell(RowOf("Mode"), scCursor1), "0");          // "Idle", the sample of 3 s
    EXPECT_EQ(Cell(RowOf("Level"), scCursor2), "11");        // "high"
    EXPECT_EQ(Cell(RowOf("Pressure"), scCursor2), "111.5");  // numbers are read between samples
    for (int r = 0; r < frame->Grid().rowCount(); ++r)
      for (int column : {scCursor1, scCursor2, scDifference}) {
        const std::string text = Cell(r, column).toStdString();
        double value = 0;
        EXPECT_TRUE(text == "--" || (TryStrToFloat(text, value) && FloatToStr(value) == text)) << text;
      }
    boxes.QueueAnswer(mrYes);
    frame->Action("actClear")->trigger();
    boxes.ClearRequests();
  }
}

TEST_F(ScopeFrame, GridClicksHideItemsAndGroupTheSelection) {
  ASSERT_TRUE(scopetest::WritePin(dir.file("run.pin")));
  Open(dir.file("run.pin"));
  QTableWidget& grid = frame->Grid();
  const int volt = RowOf("Volt");
  TScopeCustomData* d = frame->Core().ItemDataOfRow(volt + 1);
  ASSERT_NE(d, nullptr);
  const QRect cell = grid.visualItemRect(grid.item(volt, 1));
  QTest::mouseClick(grid.viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
  EXPECT_FALSE(d->Visible);
  EXPECT_FALSE(d->Series->Active);
  QTest::mouseClick(grid.viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
  EXPECT_TRUE(d->Series->Active);
  grid.selectAll();
  EXPECT_TRUE(frame->Action("actGroupScaling")->isEnabled());
  frame->Action("actGroupScaling")->trigger();
  EXPECT_TRUE(frame->AxisGroupTabs().isVisible());
  EXPECT_EQ(frame->AxisGroupTabs().tabText(1), "A");
  frame->AxisGroupTabs().setCurrentIndex(1);
  EXPECT_EQ(grid.rowCount(), 2);
  grid.selectAll();
  frame->Action("actResetScaling")->trigger();
  EXPECT_FALSE(frame->AxisGroupTabs().isVisible());
}

TEST_F(ScopeFrame, ClearAsksFirst) {
  ASSERT_TRUE(scopetest::WritePin(dir.file("run.pin")));
  // The colour menu and each of its colours serve items only.
  const QMenu* colours = frame->findChild<QMenu*>("pmColor");
  ASSERT_NE(colours, nullptr);
  const auto colourStates = [&] {
    std::vector<bool> states{colours->menuAction()->isEnabled(), frame->Action("actCustomColor")->isEnabled()};
    for (const char* name : {"pmRed", "pmBlue"}) states.push_back(colours->findChild<QAction*>(name)->isEnabled());
    return states;
  };
  EXPECT_EQ(colourStates(), std::vector<bool>(4, false));
  Open(dir.file("run.pin"));
  EXPECT_EQ(colourStates(), std::vector<bool>(4, true));
  boxes.QueueAnswer(mrNo);
  frame->Action("actClear")->trigger();
  ASSERT_EQ(boxes.Requests().size(), 1u);
  EXPECT_EQ(boxes.Requests()[0].Text,
            "This operation will remove all items from the oscilloscope. Do you want to continue?");
  EXPECT_EQ(frame->Grid().rowCount(), 2);
  boxes.QueueAnswer(mrYes);
  frame->Action("actClear")->trigger();
  EXPECT_EQ(frame->Grid().rowCount(), 0);
  EXPECT_EQ(frame->FilesGrid().rowCount(), 0);
  EXPECT_FALSE(frame->Action("actClear")->isEnabled());
  EXPECT_TRUE(frame->Action("actOpen")->isEnabled());
  EXPECT_EQ(colourStates(), std::vector<bool>(4, false));
}

// Del removes what its own grid lists: in the item grid the marked items
// (after asking), in the loaded-files grid the marked file's items.
TEST_F(ScopeFrame, DeleteInEachGridRemovesWhatThatGridLists) {
  ASSERT_TRUE(scopetest::WritePin(dir.file("run.pin")));
  ASSERT_TRUE(scopetest::WriteMdf(dir.file("run.dat")));
  Open(dir.file("run.pin"));
  Open(dir.file("run.dat"));
  QTableWidget& grid = frame->Grid();
  ASSERT_EQ(grid.rowCount(), 4);
  grid.setFocus();
  frame->SelectOnlyRow(RowOf("Temp") + 1);
  boxes.QueueAnswer(mrYes);
  QTest::keyClick(&grid, Qt::Key_Delete);
  ASSERT_EQ(boxes.Requests().size(), 1u);
  EXPECT_EQ(grid.rowCount(), 3);
  EXPECT_LT(RowOf("Temp"), 0);
  EXPECT_GE(RowOf("Load"), 0);
  QTableWidget& files = frame->FilesGrid();
  ASSERT_EQ(files.rowCount(), 2);
  frame->PanelAction(TScopePanel::Files)->trigger();
  ASSERT_TRUE(files.isVisible());
  files.setFocus();
  files.selectRow(0);  // run.dat
  QTest::keyClick(&files, Qt::Key_Delete);
  EXPECT_EQ(boxes.Requests().size(), 1u);
  EXPECT_EQ(grid.rowCount(), 2);
  EXPECT_LT(RowOf("Load"), 0);
  EXPECT_GE(RowOf("Volt"), 0);
}

TEST_F(ScopeFrame, FileTimeOffsetMovesTheFilesCurves) {
  ASSERT_TRUE(scopetest::WritePin(dir.file("run.pin")));
  ASSERT_TRUE(scopetest::WriteMdf(dir.file("run.dat")));
  Open(dir.file("run.pin"));
  Open(dir.file("run.dat"));
  QString proposal = "unset";
  frame->AskTimeOffset = [&](const QString& p, double& value) {
    proposal = p;
    value = 2.5;
    return true;
  };
  frame->FilesGrid().selectRow(1);  // run.pin
  frame->Action("actSetFileTimeOffset")->trigger();
  EXPECT_EQ(proposal, "0");
  EXPECT_EQ(frame->FilesGrid().item(1, 2)->text(), "2.5 sec");
  const TChartValues& volt = frame->Core().ItemDataOfRow(RowOf("Volt") + 1)->Series->Values();
  ASSERT_GT(volt.Count(), 0u);
  EXPECT_DOUBLE_EQ(volt.X(0), 2.5);
  // The files' menu reaches the items' commands as well.
  QStringList captions;
  for (QAction* a : frame->FilesGrid().actions()) captions << a->text();
  for (const char* caption : {"Fit selected item(s) data", "Show all items", "Hide all items",
                              "Edit current analysis name", "File properties"})
    EXPECT_TRUE(captions.contains(caption)) << caption;
}

// In the loaded-files grid a Shift click adds the rows from the anchor to
// the marks the grid holds.
TEST_F(ScopeFrame, ShiftClickInTheFilesGridKeepsTheOtherMarks) {
  ASSERT_NO_FATAL_FAILURE(OpenOneOfEachKind());
  frame->PanelAction(TScopePanel::Files)->trigger();
  QTableWidget& files = frame->FilesGrid();
  ASSERT_EQ(files.rowCount(), 3);
  ASSERT_TRUE(files.isVisible());
  const auto click = [&](int row, Qt::KeyboardModifiers keys) {
    QTest::mouseClick(files.viewport(), Qt::LeftButton, keys, files.visualItemRect(files.item(row, 1)).center());
  };
  const auto marked = [&] {
    std::vector<int> rows;
    for (const QModelIndex& i : files.selectionModel()->selectedRows()) rows.push_back(i.row());
    std::sort(rows.begin(), rows.end());
    return rows;
  };
  click(0, Qt::NoModifier);
  click(2, Qt::ControlModifier);  // the anchor
  ASSERT_EQ(marked(), (std::vector<int>{0, 2}));
  click(1, Qt::ShiftModifier);
  EXPECT_EQ(marked(), (std::vector<int>{0, 1, 2}));
  // The anchor stays; a shorter range takes no mark away.
  click(2, Qt::ShiftModifier);
  EXPECT_EQ(marked(), (std::vector<int>{0, 1, 2}));
  click(1, Qt::NoModifier);
  EXPECT_EQ(marked(), (std::vector<int>{1}));
}

// Pictures for a person to look at: QDEK_SHOT_DIR=folder runs it.
TEST_F(ScopeFrame, Screenshot) {
  const char* folder = std::getenv("QDEK_SHOT_DIR");
  if (!folder) GTEST_SKIP() << "QDEK_SHOT_DIR not set";
  ASSERT_TRUE(scopetest::WriteYvd(dir.file("run.yvd"), 3000, true));
  ASSERT_TRUE(scopetest::WriteMdf(dir.file("engine.dat"), 3001, 0.01));
  frame->resize(1500, 900);
  Open(dir.file("run.yvd"));
  Open(dir.file("engine.dat"));
  frame->Grid().selectAll();
  frame->Action("actGroupScalingByUnits")->trigger();
  frame->Action("actCursors")->trigger();
  Chart().ShowCursorsAt(8, 17);
  Chart().OnChangeCursors();
  frame->Grid().selectRow(2);
  QTest::qWait(100);
  frame->grab().save(QString(folder) + "/scope-frame.png");
  frame->Action("actAxisMode")->trigger();
  frame->Grid().selectAll();
  frame->Action("actGroupScaling")->trigger();
  QTest::qWait(100);
  frame->grab().save(QString(folder) + "/scope-frame-axes.png");
}

// The ID column is as wide as the count of the sets' items needs, the MDF
// file's time channel among them: 10 pixels a digit, at least 20.
TEST_F(ScopeFrame, TheIdColumnCountsEveryItemOfTheSets) {
  const TScopeColumns saved = ScopeColumns;
  ScopeColumns[scNr].Visible = true;
  struct Case {
    uint16_t channels;  // data channels beside the time channel
    int width;
  };
  for (const Case& c : {Case{9, 20}, Case{99, 30}}) {
    SCOPED_TRACE(c.channels);
    std::vector<mdffix::Channel> channels;
    for (uint16_t i = 0; i < c.channels; ++i)
      channels.push_back(mdffix::Ch("C" + std::to_string(i), 0, uint16_t(64 + 8 * i), 8));
    mdffix::File file;
    file.groups.push_back(
        mdffix::TimedGroup(0.1, 5, channels, uint16_t(8 + c.channels), [](uint32_t, std::vector<uint8_t>&) {}));
    const std::string name = dir.file("c" + std::to_string(c.channels) + ".dat");
    ASSERT_TRUE(mdffix::WriteFile(file, name));
    Open(name);
    ASSERT_EQ(frame->Grid().rowCount(), c.channels);
    EXPECT_EQ(frame->Grid().columnWidth(scNr), c.width);
    frame->Core().ClearScope();
  }
  ScopeColumns = saved;
}

// A frame in a window of its own, registered with the viewer state form and
// reading through its readers.
using RegisteredScope = scopetest::GlobalScopeTest;

// "Edit calculated signal" on a signal of a container file: after OK the
// file may take the change (a Yes rewrites it); after Cancel nothing is asked.
TEST_F(RegisteredScope, EditedCalculatedSignalOffersToSaveItsContainer) {
  ASSERT_TRUE(scopetest::WriteMdf(dir.file("run.dat")));
  scopetest::WriteCcs(dir.file("calc.ccs"), "run.dat");
  Open("run.dat");
  frame->ChooseCalculatedFile = [this] { return dir.file("calc.ccs"); };
  frame->Action("actLoadCalculatedSignals")->trigger();
  int twice = -1;
  for (int r = 0; r < frame->Grid().rowCount(); ++r)
    if (frame->Grid().item(r, 3)->text() == "Twice") twice = r;
  ASSERT_GE(twice, 0);
  frame->SelectOnlyRow(twice + 1);
  ASSERT_TRUE(frame->Action("actEditCalculated")->isEnabled());
  bool accept = false;
  frame->EditCalculatedSignal = [&](TcsData* signal) {
    if (!accept) return false;
    auto* formula = static_cast<TcsDataFormula*>(signal);
    formula->Expression = "{run.dat|Temp} * 3";
    // As the editor updates a signal: compiled, its rate item found again.
    formula->Compile();
    formula->ResolveRateItem();
    formula->Modified = true;
    return true;
  };
  boxes.ClearRequests();
  frame->Action("actEditCalculated")->trigger();
  EXPECT_TRUE(boxes.Requests().empty());
  accept = true;
  boxes.QueueAnswer(mrYes);
  frame->Action("actEditCalculated")->trigger();
  ASSERT_EQ(boxes.Requests().size(), 1u);
  EXPECT_EQ(boxes.Requests()[0].Text,
            "Calculated signal configuration has been changed. Do you want to apply these changes to its file?");
  EXPECT_NE(qdektest::readAll(dir.file("calc.ccs")).find("{run.dat|Temp} * 3"), std::string::npos);
}

TEST_F(RegisteredScope, ClosingTheLastFileEndsTheWindowUnlessEmptyScopesAreKept) {
  ASSERT_TRUE(scopetest::WriteMdf(dir.file("run.dat")));
  ASSERT_TRUE(scopetest::WriteMdf(dir.file("two.dat")));
  EXPECT_TRUE(global->IsScopeRegistered(frame));
  frame->SetScopeName("Scope 1");
  ASSERT_TRUE(frame->OpenFile(QString::fromStdString(dir.file("run.dat"))));
  EXPECT_EQ(window->windowTitle(), "Scope 1 [run.dat]");
  ASSERT_TRUE(frame->OpenFile(QString::fromStdString(dir.file("two.dat"))));
  EXPECT_EQ(window->windowTitle(), "Scope 1 [2 files analysed]");
  EXPECT_EQ(frame->Grid().rowCount(), 4);

  // One file closes in the reader: its rows go, the window stays.
  Core().MDFReader->CloseFile(Core().MDFReader->FindFile(dir.file("two.dat")));
  EXPECT_EQ(frame->Grid().rowCount(), 2);
  EXPECT_EQ(window->windowTitle(), "Scope 1 [run.dat]");
  Core().KeepEmptyScope = true;
  Core().MDFReader->CloseFile(Core().MDFReader->FindFile(dir.file("run.dat")));
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  ASSERT_TRUE(window);
  EXPECT_EQ(frame->Grid().rowCount(), 0);
  EXPECT_EQ(window->windowTitle(), "Scope 1 [Empty]");

  Core().KeepEmptyScope = false;
  ASSERT_TRUE(frame->OpenFile(QString::fromStdString(dir.file("run.dat"))));
  TnxFrameScope* gone = frame;
  Core().MDFReader->CloseFile(Core().MDFReader->FindFile(dir.file("run.dat")));
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(window);
  EXPECT_FALSE(frame);
  EXPECT_FALSE(global->IsScopeRegistered(gone));
  EXPECT_TRUE(Core().ScopeList().empty());
}

// Imported pins are no files of the caption: the scope's name stands alone.
TEST_F(RegisteredScope, PinModeCaptionIsTheScopeNameAlone) {
  frame->SetScopeName("Scope 1");
  EXPECT_EQ(window->windowTitle(), "Scope 1 [Empty]");
  frame->Pins().AddImportedFile(dir.file("drive.csv"));
  frame->Pins().SetRecordingMode(false);
  auto pin = std::make_unique<TMorlenBaseOutputPin>(nullptr);
  pin->SetItemLabel("Speed");
  pin->AddSample(0, 1);
  pin->AddSample(1, 2);
  frame->Pins().AddPin(std::move(pin));
  frame->ShowImportedPins();
  EXPECT_EQ(window->windowTitle(), "Scope 1");
}

TEST_F(RegisteredScope, NotesAndTheGridIndicatorArriveThroughTheRelay) {
  ASSERT_TRUE(scopetest::WriteMdf(dir.file("run.dat")));
  ASSERT_TRUE(scopetest::WriteMdf(dir.file("two.dat")));
  ASSERT_TRUE(frame->OpenFile(QString::fromStdString(dir.file("run.dat"))));
  ASSERT_TRUE(frame->OpenFile(QString::fromStdString(dir.file("two.dat"))));
  TScopeCustomData* first = frame->Core().ItemDataOfRow(1);
  ASSERT_NE(first, nullptr);
  Core().RelayNoteRead(first->Item, 0, 2.5, "hot");
  EXPECT_NE(first->Series->FindNote(2.5), nullptr);
  EXPECT_FALSE(frame->Grid().item(0, 3)->text().contains("<a"));
  global->SetScopeGridFileIndicator(true);
  EXPECT_TRUE(frame->Grid().item(0, 3)->text().startsWith("(<a href="));
}

TEST_F(RegisteredScope, AppliedSettingsHideTabsWithTooFewSamples) {
  // The second tab holds 15 samples of each signal.
  ASSERT_TRUE(scopetest::WriteYvd(dir.file("run.yvd"), 30, true));
  frame->Core().UseHidingChart = false;
  ASSERT_TRUE(frame->OpenFile(QString::fromStdString(dir.file("run.yvd"))));
  QTabBar& tabs = frame->RecordingTabs();
  ASSERT_EQ(tabs.count(), 2);
  EXPECT_TRUE(tabs.isTabVisible(1));
  // Applied settings select the first visible tab, also when the tab shown is visible.
  tabs.setCurrentIndex(1);
  ASSERT_EQ(frame->Core().CurrentTab(), 1);
  for (TnxViewerReceiver* s : Core().ScopeList()) s->ViewerMessage(WM_SCOPE_APPLYSETTINGS, nullptr);
  EXPECT_EQ(tabs.currentIndex(), 0);
  EXPECT_EQ(frame->Core().CurrentTab(), 0);
  Core().UseHidingChart = true;
  Core().ChartMinItemSamples = 20;
  for (TnxViewerReceiver* s : Core().ScopeList()) s->ViewerMessage(WM_SCOPE_APPLYSETTINGS, nullptr);
  EXPECT_TRUE(tabs.isTabVisible(0));
  EXPECT_FALSE(tabs.isTabVisible(1));
  EXPECT_TRUE(frame->findChild<QWidget*>("pnlScope")->isVisible());
  // "Tab 2" counts the visible tabs: there is none.
  frame->Action("actScopeTabs2")->trigger();
  EXPECT_EQ(tabs.currentIndex(), 0);
  frame->Action("actScopeTabs1")->trigger();
  EXPECT_EQ(tabs.currentIndex(), 0);
  Core().ChartMinItemSamples = 100;
  for (TnxViewerReceiver* s : Core().ScopeList()) s->ViewerMessage(WM_SCOPE_APPLYSETTINGS, nullptr);
  EXPECT_FALSE(frame->findChild<QWidget*>("pnlScope")->isVisible());
  // Without a visible tab the item data panel has nothing to show.
  frame->CreateItemDataWindow = [](QWidget* parent, TScopeCustomData&) -> QWidget* { return new QLabel(parent); };
  frame->Grid().selectRow(0);
  frame->PanelHost().HidePanelButtonCaptions();
  QTest::mouseClick(frame->PanelHost().ControlButton(TScopePanel::ItemData), Qt::LeftButton);
  EXPECT_FALSE(frame->PanelAction(TScopePanel::ItemData)->isChecked());
  // The date and time axis of the settings file.
  EXPECT_EQ(frame->Chart().BottomAxis().Title, "Time [seconds]");
  qdektest::writeAll(Core().GetSettingsFileName(), "[nxOscilloscope]\nFullTimeAxis=1\n");
  for (TnxViewerReceiver* s : Core().ScopeList()) s->ViewerMessage(WM_SCOPE_APPLYSETTINGS, nullptr);
  EXPECT_EQ(frame->Chart().BottomAxis().Title, "Date logged");
  EXPECT_TRUE(frame->Core().UseRealDateTime());
}

// A frame made takes from the settings file whether lap curves run over
// the distance along the lap; without the key they do.
TEST_F(RegisteredScope, ANewFrameTakesTheLapAxisFromTheSettingsFile) {
  struct Case {
    const char* settings;
    bool distance;
  };
  const Case cases[] = {
      {"", true}, {"[nxTrackOverlay]\nDistanceAxis=0\n", false}, {"[nxTrackOverlay]\nDistanceAxis=1\n", true}};
  for (const Case& c : cases) {
    qdektest::writeAll(Core().GetSettingsFileName(), c.settings);
    const std::unique_ptr<TnxFrameScope> made(MakeFrame());
    EXPECT_EQ(made->Laps().DistanceAxisMode, c.distance) << c.settings;
  }
}

// The GPS map's page and points are those of the map provider set when the
// panel first shows the map, not when the frame was made.
TEST_F(RegisteredScope, TheMapPageIsTheProvidersOfTheFirstShowing) {
  ASSERT_TRUE(trackfixture::WriteCircuitMdf(dir.file("circuit.dat"), 300, 0.5));
  Open("circuit.dat");
  frame->MapPageTimeoutMs = 1;
  Core().SetMapProvider(nxmpGoogle);
  frame->Action("actControlGPS")->trigger();
  EXPECT_EQ(frame->MapPageFile, Core().GetMapTemplateFileName(0));
  EXPECT_EQ(ExtractFileName(frame->MapPageFile), "GPSMap.html");
  EXPECT_EQ(frame->Map().PointConstructor, "new GLatLng");
}

// A signal added with "Add custom" lives in the built-in container, which is
// no file: with one MDF file the bottom axis still reads the file's date.
TEST_F(RegisteredScope, ACalculatedSignalIsNoSecondFileForTheDateAxis) {
  ASSERT_TRUE(scopetest::WriteMdf(dir.file("run.dat")));
  Open("run.dat");
  frame->NewCalculatedSignal = [this](const std::string&) -> std::unique_ptr<TcsData> {
    auto f = std::make_unique<TcsDataFormula>(Core().CCSReader.get(), Core().CCSReader->GetDefaultRoot());
    f->Name = "One";
    f->Expression = "1";
    f->Compile();
    return f;
  };
  frame->Action("actAddCalculated")->trigger();
  ASSERT_NE(frame->Core().CsSet()->FindByName("One"), nullptr);
  qdektest::writeAll(Core().GetSettingsFileName(), "[nxOscilloscope]\nFullTimeAxis=1\n");
  for (TnxViewerReceiver* s : Core().ScopeList()) s->ViewerMessage(WM_SCOPE_APPLYSETTINGS, nullptr);
  EXPECT_TRUE(frame->Core().UseRealDateTime());
  EXPECT_EQ(frame->Chart().BottomAxis().Title, "Date logged");
}

// A frame that opens a container leaves the shared reader as the viewer
// state form set it: a container loaded afterwards anywhere takes every
// reference to another file as it is.
TEST_F(RegisteredScope, OpeningAContainerLeavesTheSharedReadersReferencesAlone) {
  ASSERT_TRUE(scopetest::WriteMdf(dir.file("run.dat")));
  scopetest::WriteCcs(dir.file("calc.ccs"), "run.dat");
  scopetest::WriteCcs(dir.file("other.ccs"), "gone.dat", "none.dat");
  Open("run.dat");
  Open("calc.ccs");
  ASSERT_NE(Core().CCSReader->FindRootByFileName(dir.file("calc.ccs")), nullptr);
  ASSERT_TRUE(Core().CCSReader->LoadFromFile(dir.file("other.ccs")));
  TcsRoot* other = Core().CCSReader->FindRootByFileName(dir.file("other.ccs"));
  ASSERT_NE(other, nullptr);
  ASSERT_FALSE(other->Signals.empty());
  for (const auto& signal : other->Signals) EXPECT_TRUE(signal->Resolved) << signal->Name;
}

TEST_F(RegisteredScope, TheHeaderMenuSwitchesColumnsAndKeepsTheLastOne) {
  const TScopeColumns saved = ScopeColumns;
  ScopeColumns = DefaultScopeColumns();
  ASSERT_TRUE(scopetest::WriteMdf(dir.file("run.dat")));
  ASSERT_TRUE(frame->OpenFile(QString::fromStdString(dir.file("run.dat"))));
  QTableWidget& grid = frame->Grid();
  QHeaderView* header = grid.horizontalHeader();
  // The table's defaults: no ID, Min or Max; the live value columns only
  // while the frame shows live values; "Group" placed before "Name".
  EXPECT_TRUE(grid.isColumnHidden(scNr));
  EXPECT_TRUE(grid.isColumnHidden(scValue));
  EXPECT_FALSE(grid.isColumnHidden(scCursor1));
  EXPECT_LT(header->visualIndex(scGroup), header->visualIndex(scName));
  EXPECT_EQ(grid.horizontalHeaderItem(scName)->text(), "Name");

  QMenu* menu = frame->ColumnMenu();
  QStringList names;
  for (QAction* a : menu->actions())
    if (!a->isSeparator()) names << a->objectName();
  EXPECT_EQ(names, (QStringList{"popupCol1", "popupCol2", "popupCol3", "popupCol13", "popupCol4", "popupCol5",
                                "popupCol6", "popupCol12", "popupCol7", "popupCol8", "popupCol9", "popupCol10",
                                "popupCol11", "actCustomizeColumns"}));
  QAction* value = menu->findChild<QAction*>("popupCol6");
  EXPECT_TRUE(value->isChecked());
  EXPECT_FALSE(value->isEnabled());
  EXPECT_EQ(menu->findChild<QAction*>("popupCol2")->text(), "Item visible status (checkbox)");

  // Showing "ID" writes the settings file at once; the column shows the numbers.
  menu->findChild<QAction*>("popupCol1")->trigger();
  EXPECT_FALSE(grid.isColumnHidden(scNr));
  EXPECT_EQ(grid.columnWidth(scNr), 20);
  EXPECT_EQ(grid.item(0, scNr)->text(), "1");
  EXPECT_TRUE(TMemIniFile(Core().GetSettingsFileName()).ReadBool("nxOscilloscope", "ScopeColumn1Visible", false));

  // Down to one column; hiding that one too is refused with a warning.
  for (TScopeColumn& c : ScopeColumns) c.Visible = false;
  ScopeColumns[scName].Visible = true;
  frame->ToggleColumn(scName + 1);
  EXPECT_TRUE(ScopeColumns[scName].Visible);
  ASSERT_EQ(boxes.Requests().size(), 1u);
  EXPECT_EQ(boxes.Requests()[0].Text, "You have to leave at least one visible column!");
  ScopeColumns = saved;
}

TEST_F(RegisteredScope, AFileLinkInANameShowsThatFilesDetails) {
  ASSERT_TRUE(scopetest::WriteMdf(dir.file("a.dat")));
  ASSERT_TRUE(scopetest::WriteMdf(dir.file("b.dat")));
  ASSERT_TRUE(frame->OpenFile(QString::fromStdString(dir.file("b.dat"))));
  ASSERT_TRUE(frame->OpenFile(QString::fromStdString(dir.file("a.dat"))));
  global->SetScopeGridFileIndicator(true);
  std::vector<std::string> shown;
  frame->ShowFileDetails = [&](const std::string& path) { shown.push_back(path); };
  QTableWidget& grid = frame->Grid();
  // Rows by name: "Load" of both files first; the link numbers follow the
  // files' sorted paths.
  const QString first = grid.item(0, scName)->text();
  EXPECT_TRUE(first.startsWith("(<a href=\"")) << first.toStdString();
  const QRect cell = grid.visualItemRect(grid.item(0, scName));
  // The link is the "1" or "2" just after the opening parenthesis.
  QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, QPoint(cell.left() + 8, cell.center().y()));
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_TRUE(shown[0] == dir.file("a.dat") || shown[0] == dir.file("b.dat"));
  // Past the link, on the name itself, nothing is followed.
  QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, QPoint(cell.right() - 4, cell.center().y()));
  EXPECT_EQ(shown.size(), 1u);
}

}  // namespace
