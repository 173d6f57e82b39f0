// What a window read of the scope frame leaves on screen, and what the
// frame's commands show around it, driven through its actions offscreen:
// separate mode's stripes after a read, live channels' axes after a live
// run, and the commands that follow the scope's mode.
#include <gtest/gtest.h>

// The readers before Qt, whose keyword macros would meet a recording's "signals".
#include "../ScopeTestFiles.h"
#include "ScopeFixture.h"
#include "formats/TPinReader.h"
#include "formats/TamrixMDF.h"
#include "recording/TYVDReader.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QHelpEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <QToolTip>
#include <cmath>

#include "MdfFixture.h"
#include "TestSupport.h"
#include "viewer/TnxScopeColumns.h"
#include "viewer/gui/CFrameNXScope.h"

namespace {

struct ScopeRefresh : scopetest::ShownScopeTest {
  QPoint At(double t, int y = 200) {
    Chart().CalcLayout();
    return {int(std::lround(Chart().BottomAxis().CalcPosValue(t))), y};
  }
  void Send(QEvent::Type type, QPoint p, Qt::MouseButton button, Qt::MouseButtons buttons) {
    QMouseEvent e(type, p, frame->ChartWidget().mapToGlobal(p), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(&frame->ChartWidget(), &e);
  }
  void AskForMenu(QPoint p) {
    QContextMenuEvent ask(QContextMenuEvent::Mouse, p, frame->ChartWidget().mapToGlobal(p));
    QApplication::sendEvent(&frame->ChartWidget(), &ask);
  }
};

// Counts the pop-up menus that show meanwhile and closes them.
struct MenuWatch {
  int menus = 0;
  QTimer poll;
  MenuWatch() {
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, [this] {
      if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
        ++menus;
        menu->close();
      }
    });
    poll.start();
  }
};

// "Temp" and "Load" with a text channel "Tag" beside them, 0.1 s apart.
bool WriteTaggedMdf(const std::string& path) {
  mdffix::Channel temp;
  temp.name = "Temp";
  temp.dataType = 3;
  temp.startBit = 64;
  temp.bits = 64;
  mdffix::Channel load = temp;
  load.name = "Load";
  load.startBit = 128;
  mdffix::Channel tag;
  tag.name = "Tag";
  tag.dataType = 7;
  tag.startBit = 192;
  tag.bits = 32;
  mdffix::File file;
  file.groups.push_back(
      mdffix::TimedGroup(0.1, 50, {temp, load, tag}, 28, [](uint32_t r, std::vector<uint8_t>& record) {
        mdffix::PutF64(record, 8, 20.0 + r);
        mdffix::PutF64(record, 16, 100.0 - r);
        for (size_t i = 0; i < 4; ++i) record[24 + i] = uint8_t('a' + (r + i) % 26);
      }));
  return mdffix::WriteFile(file, path);
}

// Separate mode stacks the items that have something to draw: a text
// channel, which draws nothing, takes no stripe after the read.
TEST_F(ScopeRefresh, SeparateStripesGoToTheItemsDrawn) {
  qdektest::writeAll(dir.file("settings.ini"), "[nxOscilloscope]\nSeparateMode=1\n");
  frame->ApplySettings(dir.file("settings.ini"));
  ASSERT_TRUE(WriteTaggedMdf(dir.file("tagged.dat")));
  Open(dir.file("tagged.dat"));
  ASSERT_TRUE(Chart().Separate());
  ASSERT_EQ(frame->Grid().rowCount(), 3);
  std::vector<std::pair<int, int>> stripes;
  for (const char* name : {"Load", "Temp"}) {
    const TRedFastChartAxis* axis = Item(name)->Series->Axis();
    stripes.emplace_back(int(std::lround(axis->StartPosition)), int(std::lround(axis->EndPosition)));
  }
  std::sort(stripes.begin(), stripes.end());
  EXPECT_EQ(stripes, (std::vector<std::pair<int, int>>{{0, 50}, {50, 100}}));
}

// A right press while the left button drags a selection ends the selection
// there and shows no menu; the left release after it selects nothing more.
TEST_F(ScopeRefresh, TheMenuAskedForDuringASelectionEndsIt) {
  ASSERT_TRUE(scopetest::WriteMdf(dir.file("run.dat"), 10001, 0.001));
  Open(dir.file("run.dat"));
  MenuWatch watch;
  QTest::mousePress(&frame->ChartWidget(), Qt::LeftButton, Qt::NoModifier, At(2));
  QTest::mouseMove(&frame->ChartWidget(), At(4));
  const QPoint end = At(4);
  Send(QEvent::MouseButtonPress, end, Qt::RightButton, Qt::LeftButton | Qt::RightButton);
  AskForMenu(end);
  Send(QEvent::MouseButtonRelease, end, Qt::RightButton, Qt::LeftButton);
  EXPECT_FALSE(Chart().Zoom.Active);
  EXPECT_NEAR(Chart().Time0(), 2, 0.05);
  EXPECT_NEAR(Chart().Time1(), 4, 0.05);
  QTest::mouseMove(&frame->ChartWidget(), At(3.5));
  QTest::mouseRelease(&frame->ChartWidget(), Qt::LeftButton, Qt::NoModifier, At(3.5));
  QTest::qWait(20);
  EXPECT_EQ(watch.menus, 0);
  EXPECT_NEAR(Chart().Time0(), 2, 0.05);
  EXPECT_NEAR(Chart().Time1(), 4, 0.05);
  EXPECT_FALSE(frame->ShowPointsTimer().isActive());
}

// A free note dragged leaves the hand pointer over the chart; a right click
// brings the default pointer back.
TEST_F(ScopeRefresh, ARightClickBringsTheDefaultPointerBack) {
  ASSERT_TRUE(scopetest::WriteMdf(dir.file("run.dat")));
  Open(dir.file("run.dat"));
  TScopeNote* note = Chart().AddScopeNote(3, 50, "here");
  frame->ChartWidget().repaint();
  const QPoint grip(note->Left + 3, note->Top + 3);
  QTest::mousePress(&frame->ChartWidget(), Qt::LeftButton, Qt::NoModifier, grip);
  QTest::mouseMove(&frame->ChartWidget(), grip + QPoint(30, 10));
  QTest::mouseRelease(&frame->ChartWidget(), Qt::LeftButton, Qt::NoModifier, grip + QPoint(30, 10));
  ASSERT_EQ(frame->ChartWidget().cursor().shape(), Qt::PointingHandCursor);
  MenuWatch watch;
  const QPoint p = At(6);
  Send(QEvent::MouseButtonPress, p, Qt::RightButton, Qt::RightButton);
  Send(QEvent::MouseButtonRelease, p, Qt::RightButton, Qt::NoButton);
  EXPECT_EQ(frame->ChartWidget().cursor().shape(), Qt::ArrowCursor);
}

// The chart menu's entries show their hints as the mouse rests on them.
TEST_F(ScopeRefresh, TheChartMenusEntriesShowTheirHints) {
  ASSERT_TRUE(scopetest::WriteMdf(dir.file("run.dat")));
  Open(dir.file("run.dat"));
  const QPoint p = At(6);
  std::unique_ptr<QMenu> menu = frame->ChartWidget().BuildPopupMenu(p.x(), p.y());
  QMenu* scale = menu->findChild<QMenu*>("Scale2");
  ASSERT_NE(scale, nullptr);
  QAction* five = nullptr;
  for (QAction* a : scale->actions())
    if (a->text() == "5 seconds") five = a;
  ASSERT_NE(five, nullptr);
  scale->popup(frame->ChartWidget().mapToGlobal(p));
  QTest::qWait(20);
  const QPoint on = scale->actionGeometry(five).center();
  QHelpEvent hover(QEvent::ToolTip, on, scale->mapToGlobal(on));
  QApplication::sendEvent(scale, &hover);
  EXPECT_EQ(QToolTip::text(), "Show last 5 seconds of logged data");
  scale->close();
  QToolTip::hideText();
}

// Pins hold all their samples: the zoom buttons and a pan move the chart's
// window (the data scroll bar follows), read nothing, and leave the row
// clicked marked with its curve the active one.
TEST_F(ScopeRefresh, PinModesZoomAndPanMoveOnlyTheWindow) {
  frame->Pins().AddImportedFile(dir.file("log.csv"));
  frame->Pins().SetRecordingMode(false);
  for (const char* label : {"Speed", "Load"}) frame->Pins().AddPin(scopetest::ImportedPin(label, 41));
  frame->ShowImportedPins();
  QTableWidget& grid = frame->Grid();
  QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, grid.visualItemRect(grid.item(1, scName)).center());
  ASSERT_EQ(grid.currentRow(), 1);
  ASSERT_TRUE(frame->Pins().SeriesOfLivePin(1)->ActiveSeries());
  const int refreshes = frame->Core().RefreshCount();
  auto expectLoadStays = [&](const char* step) {
    EXPECT_FALSE(frame->ShowPointsTimer().isActive()) << step;
    QTest::qWait(250);
    EXPECT_EQ(frame->Core().RefreshCount(), refreshes) << step;
    EXPECT_EQ(grid.currentRow(), 1) << step;
    ASSERT_EQ(grid.selectionModel()->selectedRows().size(), 1) << step;
    EXPECT_EQ(grid.selectionModel()->selectedRows()[0].row(), 1) << step;
    EXPECT_TRUE(frame->Pins().SeriesOfLivePin(1)->ActiveSeries()) << step;
    EXPECT_EQ(frame->DataScroll().value(), int(std::floor(Chart().Time0() * 1000 + 1e-6))) << step;
  };
  frame->Action("actZoomInHoriz")->trigger();
  EXPECT_NEAR(Chart().Time0(), 2, 1e-9);
  EXPECT_NEAR(Chart().Time1(), 18, 1e-9);
  expectLoadStays("zoom in");
  const QPoint from = At(10);
  Send(QEvent::MouseButtonPress, from, Qt::RightButton, Qt::RightButton);
  Send(QEvent::MouseMove, from - QPoint(80, 0), Qt::RightButton, Qt::RightButton);
  Send(QEvent::MouseButtonRelease, from - QPoint(80, 0), Qt::RightButton, Qt::NoButton);
  EXPECT_GT(Chart().Time0(), 2.5);
  EXPECT_NEAR(Chart().Time1() - Chart().Time0(), 16, 1e-6);
  expectLoadStays("pan");
  frame->Action("actZoomOutHoriz")->trigger();
  EXPECT_NEAR(Chart().Time1() - Chart().Time0(), 16 * 1.2, 1e-6);
  expectLoadStays("zoom out");
}

// Database pin mode: the host is asked for every window the user moves to,
// by the zoom buttons, the time scroll bar, a pan once it rests and "Normal".
TEST_F(ScopeRefresh, DatabasePinModeAsksTheHostForEveryWindowMovedTo) {
  TnxScopePins& pins = frame->Pins();
  std::vector<std::pair<double, double>> asked;
  const double day = 46000.0;
  pins.OnUpdateDataDB = [&](double start, double end, int) {
    asked.emplace_back((start - day) * 86400, (end - day) * 86400);
  };
  pins.SetDbPinMode(true);
  pins.AddPin(scopetest::ImportedPin("Speed", 11));
  frame->ShowImportedPins();
  pins.ShowDBWindow(true, day, day + 7200.0 / 86400);
  QScrollBar& bar = frame->ScrollBar();
  EXPECT_TRUE(bar.isVisibleTo(frame.get()));
  auto lastAsked = [&](double t0, double t1, const char* step) {
    ASSERT_FALSE(asked.empty()) << step;
    EXPECT_NEAR(asked.back().first, t0, 1e-3) << step;
    EXPECT_NEAR(asked.back().second, t1, 1e-3) << step;
    EXPECT_EQ(bar.value(), int(std::floor(t0 + 1e-6))) << step;
    EXPECT_EQ(bar.pageStep(), int(std::lround(t1 - t0))) << step;
  };
  // The whole window shows from -0.01 s: a tenth of it in from each end.
  frame->Action("actZoomInHoriz")->trigger();
  lastAsked(719, 6479, "zoom in");
  bar.setValue(1000);
  lastAsked(1000, 6760, "scroll bar");
  const size_t before = asked.size();
  const QPoint from = At(3000);
  Send(QEvent::MouseButtonPress, from, Qt::RightButton, Qt::RightButton);
  Send(QEvent::MouseMove, from - QPoint(100, 0), Qt::RightButton, Qt::RightButton);
  Send(QEvent::MouseButtonRelease, from - QPoint(100, 0), Qt::RightButton, Qt::NoButton);
  const double panned = Chart().Time0();
  EXPECT_GT(panned, 1000);
  EXPECT_EQ(asked.size(), before);
  QTRY_COMPARE(asked.size(), before + 1);
  EXPECT_NEAR(asked.back().first, std::floor(panned), 1e-3);
  frame->Action("actZoomResetHoriz")->trigger();
  lastAsked(0, 7200, "Normal");
}

// The time scroll bar reads the window it is moved to at once.
TEST_F(ScopeRefresh, TheTimeScrollBarReadsItsWindowAtOnce) {
  ASSERT_TRUE(scopetest::WriteMdf(dir.file("run.dat"), 2001, 0.05));
  Open(dir.file("run.dat"));
  frame->Action("actZoomInHoriz")->trigger();
  const int refreshes = frame->Core().RefreshCount();
  frame->ScrollBar().setValue(200);
  EXPECT_EQ(frame->Core().RefreshCount(), refreshes + 1);
  EXPECT_FALSE(frame->ShowPointsTimer().isActive());
  EXPECT_NEAR(frame->Core().TabWindows()[0].ScopeStartTime, 10, 1e-9);
}

// An MDF file of 1e-5 s steps over 29,990 s holds more steps than the bar's
// int: the bar counts a few of them a step, so that it reaches the file's
// end (it stopped at 21,475 s), and an arrow press from 25,000 s moves the
// window on by its small step (it jumped back to 1.49 s).
TEST_F(ScopeRefresh, TheTimeScrollBarReachesTheEndOfManyFineSteps) {
  mdffix::File f;
  f.groups.push_back(mdffix::TimedGroup(1e-5, 100, {mdffix::Ch("Fast", 0, 64, 16)}, 10, nullptr));
  f.groups.push_back(mdffix::TimedGroup(10, 3000, {mdffix::Ch("Slow", 0, 64, 16)}, 10, nullptr));
  ASSERT_TRUE(mdffix::WriteFile(f, dir.file("fine.dat")));
  Open(dir.file("fine.dat"));
  QScrollBar& bar = frame->ScrollBar();
  const TScopeTabWindow& window = frame->Core().TabWindows()[0];
  frame->Action("actZoomInHoriz")->trigger();
  const double width = window.ScopeEndTime - window.ScopeStartTime;
  ASSERT_NEAR(width, 29990 * 0.8, 1);
  // The bar counts in one unit: its page over its whole reach is the
  // window's width over the file's.
  EXPECT_NEAR(double(bar.pageStep()) / (bar.maximum() + bar.pageStep()), width / 29990, 1e-6);
  // The thumb dragged to the bar's end shows the file's end.
  bar.setSliderDown(true);
  bar.setSliderPosition(bar.maximum());
  bar.setSliderDown(false);
  EXPECT_NEAR(window.ScopeEndTime, 29990, 0.01);
  EXPECT_NEAR(window.ScopeEndTime - window.ScopeStartTime, width, 0.01);
  // A click on the bar's right arrow from 25,000 s.
  frame->Core().ShowTimeRange(false, 25000, 25100);
  ASSERT_NEAR(window.ScopeStartTime, 25000, 1e-9);
  const int at = bar.value();
  QStyleOptionSlider option;
  option.initFrom(&bar);
  option.orientation = bar.orientation();
  option.minimum = bar.minimum();
  option.maximum = bar.maximum();
  option.sliderPosition = option.sliderValue = bar.value();
  option.pageStep = bar.pageStep();
  option.singleStep = bar.singleStep();
  const QRect arrow = bar.style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarAddLine, &bar);
  ASSERT_TRUE(arrow.isValid());
  QTest::mouseClick(&bar, Qt::LeftButton, {}, arrow.center());
  EXPECT_EQ(bar.value(), at + bar.singleStep());
  EXPECT_GT(window.ScopeStartTime, 25000);
  EXPECT_LT(window.ScopeStartTime, 25001);
  EXPECT_NEAR(window.ScopeEndTime - window.ScopeStartTime, 100, 0.01);
}

}  // namespace
