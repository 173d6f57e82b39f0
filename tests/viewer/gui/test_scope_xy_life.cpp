// The XY view over a scope whose items change under it: Clear, a file whose
// items go while its item is the X axis, and the item commands, each through
// the frame's own actions; and the chart's keys, which run the frame's zoom
// actions.
#include <gtest/gtest.h>

// The readers before Qt, whose keyword macros would meet a recording's "signals".
#include "ScopeFixture.h"
#include "formats/TPinReader.h"
#include "formats/TamrixMDF.h"

#include <QAction>
#include <QMenu>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>

#include "../ScopeTestFiles.h"
#include "KeypadKeys.h"
#include "viewer/TnxScopeColumns.h"

namespace {

struct ScopeXYLife : scopetest::GlobalScopeTest {
  void SetUp() override {
    GlobalScopeTest::SetUp();
    Core().KeepEmptyScope = true;
    ASSERT_TRUE(scopetest::WriteMdf(dir.file("a.dat")));
    ASSERT_TRUE(scopetest::WriteMdf(dir.file("b.dat"), 801));
    ASSERT_TRUE(scopetest::WritePin(dir.file("run.pin")));
  }
  int Row(const QString& name) {
    for (int r = 0; r < frame->Grid().rowCount(); ++r)
      if (frame->Grid().item(r, scName)->text() == name) return r;
    return -1;
  }
  TScopeCustomData* Item(const QString& name) { return frame->Core().ItemDataOfRow(Row(name) + 1); }
  void Mark(const std::vector<QString>& names) {
    QTableWidget& grid = frame->Grid();
    grid.clearSelection();
    grid.setCurrentCell(Row(names.front()), scName);
    for (const QString& n : names)
      grid.selectionModel()->select(grid.model()->index(Row(n), 0),
                                    QItemSelectionModel::Select | QItemSelectionModel::Rows);
  }
  // The XY button's menu as it was shown, beside the rows and the X item then.
  struct TPlotEntry {
    QString Name, Caption, Hint;
    bool Checked = false;
    QVariant Image;
    QColor Band, Corner;  // of the glyph: row 7 and row 0
  };
  struct TPlotMenu {
    std::vector<TPlotEntry> Entries;
    QStringList RowNames;
    std::vector<const TScopeCustomData*> RowItems;
    const TScopeCustomData* X = nullptr;
  };
  // Drops the XY button's menu down, as a click on its arrow does, reads it
  // and picks the entry captioned `pick` (none: the menu is closed).
  TPlotMenu DropDown(const QString& pick = {}) {
    TPlotMenu shown;
    auto* bar = frame->findChild<QToolBar*>("scopeToolbar");
    auto* button = bar ? qobject_cast<QToolButton*>(bar->widgetForAction(frame->Action("actPlot"))) : nullptr;
    if (!button) {
      ADD_FAILURE() << "no XY button";
      return shown;
    }
    QTimer::singleShot(0, [&] {
      auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
      if (!menu) return;
      for (int r = 0; r < frame->Grid().rowCount(); ++r) {
        shown.RowNames << frame->Grid().item(r, scName)->text();
        shown.RowItems.push_back(frame->Core().ItemDataOfRow(r + 1));
      }
      shown.X = frame->Core().XItem();
      QAction* chosen = nullptr;
      for (QAction* a : menu->actions()) {
        const QImage glyph = a->icon().pixmap(16, 16).toImage();
        shown.Entries.push_back({a->objectName(), a->text(), a->toolTip(), a->isChecked(), a->property("ImageIndex"),
                                 glyph.isNull() ? QColor() : glyph.pixelColor(8, 7),
                                 glyph.isNull() ? QColor() : glyph.pixelColor(8, 0)});
        if (a->text() == pick) chosen = a;
      }
      if (!chosen) {
        menu->close();
        return;
      }
      menu->setActiveAction(chosen);
      QTest::keyClick(menu, Qt::Key_Return);
    });
    button->showMenu();
    return shown;
  }
  // "Normal view" first, then one entry per row that names the row's item,
  // in its curve's colour, ticked when it is the X item.
  void ExpectEntriesOfTheRows(const TPlotMenu& menu) {
    ASSERT_EQ(menu.Entries.size(), size_t(menu.RowNames.size()) + 1);
    const TPlotEntry& reset = menu.Entries[0];
    EXPECT_EQ(reset.Name, "plotReset");
    EXPECT_EQ(reset.Caption, "Normal view");
    EXPECT_EQ(reset.Hint, "Switch to normal time based view");
    EXPECT_EQ(reset.Image.toInt(), 78);
    EXPECT_EQ(reset.Checked, menu.X == nullptr);
    for (int r = 0; r < menu.RowNames.size(); ++r) {
      const TPlotEntry& e = menu.Entries[size_t(r) + 1];
      const TScopeCustomData* d = menu.RowItems[size_t(r)];
      ASSERT_NE(d, nullptr);
      EXPECT_EQ(e.Name, QString("plotitem%1").arg(r + 1));
      EXPECT_EQ(e.Caption, menu.RowNames[r]);
      EXPECT_EQ(e.Hint, "Replace time axis by " + menu.RowNames[r]);
      EXPECT_EQ(e.Checked, d == menu.X) << e.Caption.toStdString();
      EXPECT_EQ(e.Band, ToQColor(d->Series->TraceColour)) << e.Caption.toStdString();
      EXPECT_EQ(e.Corner, QColor(Qt::black)) << e.Caption.toStdString();
    }
  }
  // "Show XY scatter" over the item of the row focused.
  void ShowXY(const QString& x) {
    frame->Grid().setCurrentCell(Row(x), scName);
    frame->Action("actPlot")->trigger();
    ASSERT_TRUE(frame->Core().PlotMode());
    ASSERT_EQ(frame->Core().XItem(), Item(x));
  }
  // The time view with the curves of the items named drawn over time, each
  // to the end of its data; the chart shows the time up to `end`.
  void ExpectTimeView(const std::vector<std::pair<QString, double>>& drawn, double end) {
    EXPECT_FALSE(frame->Core().PlotMode());
    EXPECT_EQ(frame->Core().XItem(), nullptr);
    EXPECT_FALSE(frame->Action("actPlot")->isChecked());
    EXPECT_TRUE(frame->Action("actShowPoints")->isEnabled());
    EXPECT_TRUE(frame->Action("actDecimal")->isVisible());
    EXPECT_EQ(frame->Chart().BottomAxis().Title, "Time [seconds]");
    EXPECT_NEAR(frame->Chart().Time1(), end, 0.5);
    for (const auto& [name, last] : drawn) {
      const TScopeCustomData* d = Item(name);
      ASSERT_NE(d, nullptr) << name.toStdString();
      EXPECT_TRUE(d->Visible) << name.toStdString();
      EXPECT_TRUE(d->Series->Active) << name.toStdString();
      ASSERT_GT(d->Series->Count(), 1) << name.toStdString();
      EXPECT_NEAR(d->Series->Values().X(0), 0, 0.05) << name.toStdString();
      EXPECT_NEAR(d->Series->Values().X(d->Series->Count() - 1), last, 0.05) << name.toStdString();
    }
  }
};

TEST_F(ScopeXYLife, ClearEndsTheXYViewAndTheNextFileIsDrawnOverTime) {
  Open("a.dat");
  ShowXY("Temp");
  EXPECT_FALSE(frame->Action("actShowPoints")->isEnabled());
  boxes.QueueAnswer(mrYes);
  frame->Action("actClear")->trigger();
  ASSERT_EQ(frame->Grid().rowCount(), 0);
  EXPECT_FALSE(frame->Core().PlotMode());
  EXPECT_FALSE(frame->Action("actPlot")->isChecked());

  Open("b.dat");
  ExpectTimeView({{"Temp", 8}, {"Load", 8}}, 8);
  // The XY view of the new file is left by unchecking "Show XY scatter", and
  // by its menu's "Normal view".
  ShowXY("Load");
  frame->Action("actPlot")->trigger();
  ExpectTimeView({{"Temp", 8}, {"Load", 8}}, 8);
  ShowXY("Temp");
  frame->ShowPlotDropDown();
  QAction* normal = frame->PlotItemsMenu().actions().front();
  ASSERT_EQ(normal->text(), "Normal view");
  normal->trigger();
  ExpectTimeView({{"Temp", 8}, {"Load", 8}}, 8);
}

// "Show points" stays ticked after the XY view and reaches the series of a
// file opened later, over time and in the XY view: a series made while it was
// ticked drew neither its points nor, in the XY view, anything.
TEST_F(ScopeXYLife, ShowPointsReachesTheCurvesOfTheNextFile) {
  Open("a.dat");
  ShowXY("Temp");
  boxes.QueueAnswer(mrYes);
  frame->Action("actClear")->trigger();
  ASSERT_TRUE(frame->Action("actShowPoints")->isChecked());
  Open("b.dat");
  auto pointsDrawn = [&](const QString& name) {
    const TRedFastLineSeries* s = Item(name)->Series;
    return s->Active && s->Count() > 1 && s->AnalysisSeries()->Active && s->AnalysisSeries()->Pointer.Visible;
  };
  EXPECT_TRUE(pointsDrawn("Temp"));
  EXPECT_TRUE(pointsDrawn("Load"));
  ShowXY("Temp");
  EXPECT_TRUE(pointsDrawn("Load"));
  // Unticked, the time view draws lines alone.
  frame->Action("actPlot")->trigger();
  frame->Action("actShowPoints")->trigger();
  EXPECT_FALSE(Item("Load")->Series->AnalysisSeries()->Active);
}

TEST_F(ScopeXYLife, TheXItemStaysHiddenAndTheRemoveCommandKeepsIt) {
  Open("a.dat");
  Open("run.pin");
  ASSERT_EQ(frame->Grid().rowCount(), 4);
  ShowXY("Temp");
  EXPECT_FALSE(Item("Temp")->Series->Active);
  frame->Action("actShowAllItems")->trigger();
  EXPECT_FALSE(Item("Temp")->Series->Active);
  EXPECT_TRUE(Item("Load")->Series->Active);
  Mark({"Temp", "Volt"});
  frame->Action("actShow")->trigger();
  EXPECT_FALSE(Item("Temp")->Series->Active);
  EXPECT_EQ(frame->Grid().item(Row("Temp"), scShow)->checkState(), Qt::Unchecked);

  // Removing every row removes all but the X item; one row left ends the view.
  Mark({"Temp", "Load", "Volt", "Amp"});
  boxes.QueueAnswer(mrYes);
  frame->Action("actRemovePin")->trigger();
  ASSERT_EQ(frame->Grid().rowCount(), 1);
  ExpectTimeView({{"Temp", 10}}, 10);
}

// The file of the X item closes while a file of other items stays: the view
// goes back to time with the items left drawn, and no step of the frame
// meets the X item again.
TEST_F(ScopeXYLife, TheXItemsFileClosingLeavesTheTimeViewOfWhatStays) {
  Open("a.dat");
  Open("run.pin");
  ShowXY("Load");
  ASSERT_TRUE(Core().MDFReader->CloseFile(Core().MDFReader->FindFile(dir.file("a.dat"))));
  ASSERT_EQ(frame->Grid().rowCount(), 2);
  ExpectTimeView({{"Volt", 1}, {"Amp", 1}}, 1);
  // A file opened next shows with them, over time.
  Open("b.dat");
  ExpectTimeView({{"Volt", 1}, {"Amp", 1}, {"Temp", 8}, {"Load", 8}}, 8);
  frame->ShowPlotDropDown();
  EXPECT_TRUE(frame->PlotItemsMenu().actions().front()->isChecked());
}

// A refused X item chosen while the XY view is shown ends the view, with
// the refusal's message.
TEST_F(ScopeXYLife, ARefusedXItemEndsTheXYViewShown) {
  Open("a.dat");
  scopetest::WriteCcs(dir.file("calc.ccs"), "a.dat");
  Open("calc.ccs");
  boxes.ClearRequests();
  ShowXY("Temp");
  frame->Grid().setCurrentCell(Row("Twice"), scName);
  frame->Action("actPlot")->trigger();  // unchecks: the view goes
  frame->Action("actPlot")->trigger();  // checks: "Twice" is refused
  ASSERT_EQ(boxes.Requests().size(), 1u);
  EXPECT_EQ(boxes.Requests()[0].Text,
            "Please select YVD or MDF item. Calculated signal cannot be used as source for X axis!");
  ShowXY("Temp");
  frame->ShowPlotDropDown();
  for (QAction* a : frame->PlotItemsMenu().actions())
    if (a->text() == "Twice") a->trigger();
  ASSERT_EQ(boxes.Requests().size(), 2u);
  // A calculated signal has no end of its own: the time shown runs to 100 s.
  ExpectTimeView({{"Temp", 10}, {"Load", 10}}, 100);
}

// The XY button's menu is made at each drop-down from the rows shown then:
// after another file, and after a row removed, every entry names the item
// of its row and makes that item the X axis.
TEST_F(ScopeXYLife, TheXYMenuNamesAndPicksTheItemsShownNow) {
  Open("a.dat");
  ExpectEntriesOfTheRows(DropDown());
  Open("run.pin");
  ASSERT_EQ(frame->Grid().rowCount(), 4);
  ExpectEntriesOfTheRows(DropDown("Temp"));
  ASSERT_TRUE(frame->Core().PlotMode());
  EXPECT_EQ(frame->Core().XItem(), Item("Temp"));
  ExpectEntriesOfTheRows(DropDown("Normal view"));
  ASSERT_FALSE(frame->Core().PlotMode());

  // The first row removed: the rows after it move up one.
  const QString removed = frame->Grid().item(0, scName)->text();
  const QString last = frame->Grid().item(3, scName)->text();
  Mark({removed});
  boxes.QueueAnswer(mrYes);
  frame->Action("actRemovePin")->trigger();
  ASSERT_EQ(frame->Grid().rowCount(), 3);
  const TPlotMenu menu = DropDown(last);
  ExpectEntriesOfTheRows(menu);
  for (const TPlotEntry& e : menu.Entries) EXPECT_NE(e.Caption, removed);
  ASSERT_TRUE(frame->Core().PlotMode());
  EXPECT_EQ(frame->Core().XItem(), Item(last));
  ExpectEntriesOfTheRows(DropDown());
}

using ScopeXYLaps = scopetest::ShownScopeTest;

// Lap mode draws each lap over time: starting it ends the XY view, and
// "Show XY scatter" waits until lap mode ends.
TEST_F(ScopeXYLaps, LapModeEndsTheXYView) {
  OpenCircuit();
  ASSERT_TRUE(scopetest::WritePin(dir.file("run.pin")));
  Open(dir.file("run.pin"));
  frame->Action("actControlTrackOverlay")->trigger();
  ASSERT_NE(frame->TrackOverlay().Core().AddMarker("Start", clRed, 0, 0, 0), nullptr);
  frame->TrackOverlay().TrackLoaded();
  frame->Grid().setCurrentCell(Row("Speed"), scName);
  frame->Action("actPlot")->trigger();
  ASSERT_TRUE(frame->Core().PlotMode());
  frame->Action("actLapView")->trigger();
  ASSERT_TRUE(frame->Action("actLapView")->isChecked());
  EXPECT_FALSE(frame->Core().PlotMode());
  EXPECT_FALSE(frame->Action("actPlot")->isChecked());
  EXPECT_FALSE(Item("Speed")->LapSeries.empty());
  EXPECT_FALSE(frame->Action("actPlot")->isEnabled());
  frame->Action("actLapView")->trigger();
  ASSERT_FALSE(frame->Action("actLapView")->isChecked());
  EXPECT_TRUE(frame->Action("actPlot")->isEnabled());
}

// A recording tab first read in the XY view is scaled by its first read in
// the time view: back in the time view, each curve lies on its axis.
TEST_F(ScopeXYLaps, ATabFirstShownAsXYIsScaledInTheTimeView) {
  ASSERT_TRUE(scopetest::WriteYvd(dir.file("run.yvd"), 300, true));
  Open(dir.file("run.yvd"));
  ASSERT_EQ(frame->RecordingTabs().count(), 2);
  frame->Grid().setCurrentCell(Row("Speed"), scName);
  frame->Action("actPlot")->trigger();
  ASSERT_TRUE(frame->Core().PlotMode());
  frame->RecordingTabs().setCurrentIndex(1);
  ASSERT_EQ(frame->Core().CurrentTab(), 1);
  frame->Action("actPlot")->trigger();
  ASSERT_FALSE(frame->Core().PlotMode());
  for (const char* name : {"Temp", "Torque"}) {
    const TRedFastLineSeries* s = Item(name)->Series;
    ASSERT_GT(s->Count(), 10) << name;
    double lo = s->Values().Y(0), hi = lo;
    for (size_t i = 0; i < s->Count(); ++i) {
      lo = std::min(lo, s->Values().Y(i));
      hi = std::max(hi, s->Values().Y(i));
    }
    EXPECT_LE(s->Axis()->Minimum, lo) << name;
    EXPECT_GE(s->Axis()->Maximum, hi) << name;
  }
}

using ScopeChartKeys = scopetest::ShownScopeTest;

// The keys on the chart run the frame's zoom actions: the numeric keypad's
// plus and minus zoom the time in and out (follow mode untouched), with
// Shift the value axes, with Alt both; Ctrl+F12 is "Normal".
TEST_F(ScopeChartKeys, TheChartsKeysRunTheZoomActions) {
  ASSERT_TRUE(scopetest::WriteMdf(dir.file("run.dat")));
  Open(dir.file("run.dat"));
  QWidget& chart = frame->ChartWidget();
  chart.setFocus();
  Chart().FollowMode = false;
  auto key = [&](Qt::Key k, Qt::KeyboardModifiers m) { QTest::keyClick(&chart, k, m); };
  Chart().SetTimeWindow(2, 6);
  key(Qt::Key_Plus, Qt::KeypadModifier);
  EXPECT_NEAR(Chart().Time0(), 2.4, 1e-9);
  EXPECT_NEAR(Chart().Time1(), 5.6, 1e-9);
  EXPECT_FALSE(Chart().FollowMode);
  key(Qt::Key_Minus, Qt::KeypadModifier);
  EXPECT_NEAR(Chart().Time0(), 2.08, 1e-9);
  EXPECT_NEAR(Chart().Time1(), 5.92, 1e-9);
  EXPECT_FALSE(Chart().FollowMode);
  key(Qt::Key_F12, Qt::ControlModifier);
  EXPECT_LE(Chart().Time0(), 0);
  EXPECT_NEAR(Chart().Time1(), 10, 0.5);

  TChartAxis& load = *Item("Load")->Series->Axis();
  const double lo = load.Minimum, hi = load.Maximum, t0 = Chart().Time0(), t1 = Chart().Time1();
  key(Qt::Key_Plus, Qt::ShiftModifier | Qt::KeypadModifier);
  EXPECT_NEAR(load.Minimum, lo + (hi - lo) * 0.1, 1e-9);
  EXPECT_NEAR(load.Maximum, hi - (hi - lo) * 0.1, 1e-9);
  EXPECT_EQ(Chart().Time0(), t0);
  EXPECT_EQ(Chart().Time1(), t1);
  key(Qt::Key_Minus, Qt::AltModifier | Qt::KeypadModifier);
  EXPECT_GT(Chart().Time1() - Chart().Time0(), t1 - t0);
  EXPECT_FALSE(Chart().FollowMode);

  // X11 leaves the keypad out of shortcuts and hands the key to the chart
  // itself: the same zoom.
  Chart().SetTimeWindow(2, 6);
  scopetest::TKeypadWithoutShortcuts x11(chart);
  key(Qt::Key_Plus, Qt::KeypadModifier);
  EXPECT_NEAR(Chart().Time0(), 2.4, 1e-9);
  EXPECT_NEAR(Chart().Time1(), 5.6, 1e-9);
  EXPECT_FALSE(Chart().FollowMode);
}

// Ctrl+M is "Group by units and rescale"'s, the first of the two commands
// that name it, from the item grid and from the chart alike; while it is
// disabled (an empty scope) the key reaches the chart, which toggles
// following the newest data.
TEST_F(ScopeChartKeys, CtrlMGroupsByUnitsAndOtherwiseTogglesFollowing) {
  ASSERT_TRUE(scopetest::WriteMdf(dir.file("run.dat")));
  Open(dir.file("run.dat"));
  QWidget& chart = frame->ChartWidget();
  Chart().FollowMode = false;
  auto grouped = [&] { return Item("Temp")->GroupName == "[degC]" && Item("Load")->GroupName == "[%]"; };
  for (QWidget* focus : {static_cast<QWidget*>(&frame->Grid()), &chart}) {
    frame->Action("actSelectAll")->trigger();
    frame->Action("actResetScaling")->trigger();
    ASSERT_FALSE(grouped());
    focus->setFocus();
    QTest::keyClick(focus, Qt::Key_M, Qt::ControlModifier);
    EXPECT_TRUE(grouped()) << focus->objectName().toStdString();
    EXPECT_FALSE(Chart().FollowMode);
  }
  boxes.QueueAnswer(mrYes);
  frame->Action("actClear")->trigger();
  ASSERT_FALSE(frame->Action("actGroupScalingByUnits")->isEnabled());
  chart.setFocus();
  QTest::keyClick(&chart, Qt::Key_M, Qt::ControlModifier);
  EXPECT_TRUE(Chart().FollowMode);
  QTest::keyClick(&chart, Qt::Key_M, Qt::ControlModifier);
  EXPECT_FALSE(Chart().FollowMode);
}

}  // namespace
