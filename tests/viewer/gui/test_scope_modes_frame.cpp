// The scope frame's modes as a user meets them: the item commands on the
// pins of pin mode, the XY view refusing a recording tab its X item has no
// values in, the time scroll bar hidden while a long read runs, the file
// grid's "Invert selection", the space key in the item grid and the GPS
// commands of a reader that reads no GPS bus.
#include <gtest/gtest.h>

// The readers before Qt, whose keyword macros would meet a recording's "signals".
#include "../ScopeTestFiles.h"
#include "ScopeFixture.h"
#include "recording/CDLLStructure.h"
#include "recording/TYVDReader.h"

#include <QContextMenuEvent>
#include <QHeaderView>
#include <QMenu>
#include <QProgressBar>
#include <QScrollBar>
#include <QTabBar>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <algorithm>
#include <cmath>

#include "../../recording/YvdTestRecording.h"
#include "../ScopeTestFiles.h"
#include "recording/TyvdRoot.h"
#include "viewer/TnxScopeColumns.h"
#include "viewer/gui/CFormDTCPreview.h"

namespace {

struct ScopeModes : scopetest::ShownScopeTest {
  // Pins as an import makes them: `count` samples 0.5 s apart.
  void ImportPins(const std::vector<std::string>& labels, int count = 11) {
    frame->Pins().AddImportedFile(dir.file("log.csv"));
    frame->Pins().SetRecordingMode(false);
    for (const std::string& label : labels) frame->Pins().AddPin(scopetest::ImportedPin(label, count));
    frame->ShowImportedPins();
  }
  std::vector<bool> Shown() {
    std::vector<bool> out;
    for (int r = 0; r < frame->Grid().rowCount(); ++r) {
      out.push_back(frame->Pins().PinShown(r));
      EXPECT_EQ(frame->Grid().item(r, scShow)->checkState() == Qt::Checked, out.back()) << "row " << r;
    }
    return out;
  }
  void ClickShowBox(int row) {
    QTableWidget& grid = frame->Grid();
    const QRect cell = grid.visualItemRect(grid.item(row, scShow));
    QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, cell.center());
  }
};

TEST_F(ScopeModes, PinModeItemCommandsActOnThePins) {
  frame->Core().AttachEmptySets();
  ImportPins({"Pressure", "Flow", "Level"});
  ASSERT_EQ(frame->Grid().rowCount(), 3);
  EXPECT_TRUE(frame->Grid().item(0, scShow)->flags() & Qt::ItemIsUserCheckable);
  EXPECT_EQ(Shown(), (std::vector<bool>{true, true, true}));

  frame->SelectOnlyRow(2);
  frame->Action("actHide")->trigger();
  EXPECT_EQ(Shown(), (std::vector<bool>{true, false, true}));
  EXPECT_FALSE(frame->Pins().SeriesOfLivePin(1)->Axis()->Visible);
  frame->Action("actHideAllItems")->trigger();
  EXPECT_EQ(Shown(), (std::vector<bool>{false, false, false}));
  frame->Action("actShowAllItems")->trigger();
  EXPECT_EQ(Shown(), (std::vector<bool>{true, true, true}));
  // The box of a row shows or hides that row's pin.
  ClickShowBox(2);
  EXPECT_EQ(Shown(), (std::vector<bool>{true, true, false}));
  ClickShowBox(2);
  EXPECT_EQ(Shown(), (std::vector<bool>{true, true, true}));

  // A named colour goes to the marked pin's curve and axis.
  frame->SelectOnlyRow(1);
  QMenu* colours = frame->findChild<QMenu*>("pmColor");
  ASSERT_NE(colours, nullptr);
  colours->findChild<QAction*>("pmRed")->trigger();
  const TRedFastLineSeries* s = frame->Pins().SeriesOfLivePin(0);
  EXPECT_EQ(s->TraceColour, TColor(0x0000FF));
  EXPECT_EQ(s->Colour(), TColor(0x0000FF));
  EXPECT_EQ(s->Axis()->AxisPen.Color, TColor(0x0000FF));
  EXPECT_NE(frame->Pins().SeriesOfLivePin(1)->TraceColour, TColor(0x0000FF));
}

// A recording whose "Load" has values in the first tab only.
// Pin mode's own time scroll bar: it follows the window a zoom chose, a move
// of it pans the chart over the pins' samples, and a live run hides it.
TEST_F(ScopeModes, PinModeTimeScrollBarPansOverThePins) {
  frame->Core().AttachEmptySets();
  ImportPins({"Pressure", "Flow"}, 201);  // 0 .. 100 s
  QScrollBar& data = frame->DataScroll();
  QApplication::processEvents();
  ASSERT_TRUE(data.isVisible());
  EXPECT_FALSE(frame->ScrollBar().isVisible());
  frame->Action("actZoomInHoriz")->trigger();
  QApplication::processEvents();
  const double t0 = Chart().Time0(), width = Chart().Time1() - Chart().Time0();
  ASSERT_LT(width, 100);
  EXPECT_EQ(data.pageStep(), int(std::lround(width * 1000)));
  EXPECT_EQ(data.value(), int(std::floor(t0 * 1000 + 1e-6)));
  EXPECT_EQ(data.maximum(), 100000 - data.pageStep());
  // The thumb dragged 5 s to the right moves the window, and no samples go.
  const size_t points = frame->Pins().SeriesOfLivePin(0)->Values().Count();
  data.setSliderDown(true);
  data.setSliderPosition(data.value() + 5000);
  data.setSliderDown(false);
  EXPECT_NEAR(Chart().Time0(), t0 + 5, 0.002);
  EXPECT_NEAR(Chart().Time1() - Chart().Time0(), width, 0.002);
  // Zooming moves the thumb without moving the chart again.
  frame->Action("actZoomInHoriz")->trigger();
  QApplication::processEvents();
  EXPECT_EQ(data.value(), int(std::floor(Chart().Time0() * 1000 + 1e-6)));
  EXPECT_EQ(frame->Pins().SeriesOfLivePin(0)->Values().Count(), points);
  // The whole range again: the thumb fills the bar.
  frame->Action("actZoomResetHoriz")->trigger();
  QApplication::processEvents();
  EXPECT_EQ(data.maximum(), 0);
  EXPECT_NEAR(Chart().Time1(), 100, 1e-9);
  // A live run hides it; stopping brings it back.
  frame->actOnlineExecute();
  ASSERT_TRUE(frame->OnlineMode());
  QApplication::processEvents();
  EXPECT_FALSE(data.isVisible());
  frame->actOnlineExecute();
  QApplication::processEvents();
  EXPECT_TRUE(data.isVisible());
}

// Pins of a CSV whose times are Unix seconds (1.7e9 s): the bar counts a
// whole number of milliseconds a step, so that their times fit; its thumb
// stands at the window (it stood at 0), and an arrow press moves the window
// on by a step, keeping its width (it showed an empty 0.006 - 4.006 s).
TEST_F(ScopeModes, PinModeTimeScrollBarFollowsUnixSecondTimes) {
  frame->Core().AttachEmptySets();
  frame->Pins().AddImportedFile(dir.file("log.csv"));
  frame->Pins().SetRecordingMode(false);
  auto pin = std::make_unique<TMorlenBaseOutputPin>(nullptr);
  pin->SetItemLabel("Pressure");
  for (int i = 0; i < 201; ++i) pin->AddSample(1.7e9 + 0.5 * i, i);
  pin->SetMinimum(0);
  pin->SetMaximum(200);
  frame->Pins().AddPin(std::move(pin));
  frame->ShowImportedPins();
  // The pins' 100 s, then a tenth in from each end.
  Chart().SetTimeWindow(1.7e9, 1.7e9 + 100);
  frame->Action("actZoomInHoriz")->trigger();
  QApplication::processEvents();
  QScrollBar& data = frame->DataScroll();
  ASSERT_TRUE(data.isVisible());
  const double t0 = Chart().Time0(), width = Chart().Time1() - t0;
  ASSERT_NEAR(t0, 1.7e9 + 10, 1e-3);
  // Position, page and reach in one unit.
  const double perStep = frame->Pins().DataEndTime() / (data.maximum() + data.pageStep());
  EXPECT_NEAR(data.value() * perStep, t0, 2 * perStep);
  EXPECT_NEAR(data.pageStep() * perStep, width, 2 * perStep);
  data.triggerAction(QAbstractSlider::SliderSingleStepAdd);  // the right arrow
  EXPECT_GT(Chart().Time0(), t0);
  EXPECT_LE(Chart().Time0(), t0 + 2 * perStep * data.singleStep());
  EXPECT_NEAR(Chart().Time1() - Chart().Time0(), width, perStep);
}

// "Fit selected item(s) data" in pin mode fits the pins to their points in
// the window shown: from its tool button every pin, from the grid's menu the
// marked ones. A pin without a point there keeps its axis.
TEST_F(ScopeModes, FittingPinsTakesTheirPointsInTheWindow) {
  frame->Core().AttachEmptySets();
  ImportPins({"Pressure", "Flow"});                          // 2 t at t = 0 .. 5 s
  frame->Pins().AddPin(scopetest::ImportedPin("Level", 2));  // 0 .. 0.5 s only
  frame->ShowImportedPins();
  ASSERT_EQ(frame->Grid().rowCount(), 3);
  auto range = [this](int index) {
    const TChartAxis& a = *frame->Pins().SeriesOfLivePin(index)->Axis();
    return std::pair(a.Minimum, a.Maximum);
  };
  auto narrow = [this] {
    for (int index = 0; index < 3; ++index) frame->Pins().SeriesOfLivePin(index)->Axis()->SetMinMax(100, 101);
  };
  const std::pair<double, double> narrowed{100, 101}, fitted{4, 12};
  // The value zoom reaches every pin's axis.
  const auto [lo, hi] = range(2);
  frame->Action("actZoomInVert")->trigger();
  EXPECT_NEAR(range(2).first, lo + 0.1 * (hi - lo), 1e-9);
  EXPECT_NEAR(range(2).second, hi - 0.1 * (hi - lo), 1e-9);
  Chart().SetTimeWindow(1, 3);
  narrow();
  frame->SelectOnlyRow(2);
  QTableWidget& grid = frame->Grid();
  QAction* fit = frame->Action("actZoomResetVert");
  ASSERT_TRUE(grid.actions().contains(fit));
  bool fromMenu = false;
  QTimer::singleShot(0, [&] {
    if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
      fromMenu = true;
      menu->close();
      fit->trigger();
    }
  });
  const QPoint at = grid.visualItemRect(grid.item(1, scName)).center();
  QContextMenuEvent event(QContextMenuEvent::Mouse, at, grid.viewport()->mapToGlobal(at));
  QApplication::sendEvent(grid.viewport(), &event);
  ASSERT_TRUE(fromMenu);
  EXPECT_EQ(range(0), narrowed);
  EXPECT_EQ(range(1), fitted);
  EXPECT_EQ(range(2), narrowed);

  narrow();
  QWidget* button = frame->ScopeToolbar().widgetForAction(fit);
  ASSERT_NE(button, nullptr);
  ASSERT_TRUE(fit->isEnabled());
  QTest::mouseClick(button, Qt::LeftButton);
  EXPECT_EQ(range(0), fitted);
  EXPECT_EQ(range(1), fitted);
  EXPECT_EQ(range(2), narrowed);
}

// A row whose item has nothing to draw in the tab is grey, marked too: its
// text is E0E0E0 on the marking colour, not the marking's own text colour.
TEST_F(ScopeModes, AMarkedRowWithoutDataInTheTabStaysPale) {
  fixture::yvd::Recording r = yvdtest::Recording(200, true);
  std::erase_if(r.tabs[1].messages, [](const fixture::yvd::Message14& m) { return m.handle == yvdtest::kPidHandle; });
  ASSERT_TRUE(fixture::yvd::WriteRecording(dir.file("run.yvd"), r));
  Open(dir.file("run.yvd"));
  frame->RecordingTabs().setCurrentIndex(1);
  ASSERT_EQ(frame->Core().CurrentTab(), 1);
  const int row = Row("Load");
  ASSERT_GE(row, 0);
  ASSERT_TRUE(Item("Load")->Tabs[1].NoData);
  frame->SelectOnlyRow(row + 1);
  QTableWidget& grid = frame->Grid();
  ASSERT_TRUE(grid.selectionModel()->isRowSelected(row, {}));
  const QImage image = grid.viewport()->grab().toImage();
  // The brightest text pixel of the marked name cell: no channel above E0.
  const QRect cell = grid.visualItemRect(grid.item(row, scName)).adjusted(2, 2, -2, -2);
  int brightest = 0;
  for (int y = cell.top(); y <= cell.bottom(); ++y)
    for (int x = cell.left(); x <= cell.right(); ++x) {
      const QColor c = image.pixelColor(x, y);
      brightest = std::max(brightest, std::min({c.red(), c.green(), c.blue()}));
    }
  EXPECT_GE(brightest, 0xC0);
  EXPECT_LE(brightest, 0xE0);
}

TEST_F(ScopeModes, TheXYViewRefusesATabItsXItemHasNoValuesIn) {
  fixture::yvd::Recording r = yvdtest::Recording(200, true);
  std::erase_if(r.tabs[1].messages, [](const fixture::yvd::Message14& m) { return m.handle == yvdtest::kPidHandle; });
  ASSERT_TRUE(fixture::yvd::WriteRecording(dir.file("run.yvd"), r));
  Open(dir.file("run.yvd"));
  QTabBar& tabs = frame->RecordingTabs();
  ASSERT_EQ(tabs.count(), 2);
  for (const char* x : {"Load", "Speed"}) {
    SCOPED_TRACE(x);
    boxes.ClearRequests();
    frame->SelectXItem(Row(x) + 1);
    ASSERT_TRUE(frame->Core().PlotMode());
    tabs.setCurrentIndex(1);
    if (std::string(x) == "Load") {
      ASSERT_EQ(boxes.Requests().size(), 1u);
      EXPECT_EQ(boxes.Requests()[0].Text,
                "This tab can not be viewed as XY plot, because item selected for X axis does not contain data which "
                "can be used!");
      EXPECT_EQ(tabs.currentIndex(), 0);
      EXPECT_EQ(frame->Core().CurrentTab(), 0);
    } else {
      EXPECT_TRUE(boxes.Requests().empty());
      EXPECT_EQ(frame->Core().CurrentTab(), 1);
    }
    frame->LeaveXYView();
    tabs.setCurrentIndex(0);
  }
}

// A recording going online without live channels reads its live data again
// and shows its newest tab; the panels of a moment close.
TEST_F(ScopeModes, ARecordingGoingOnlineShowsItsNewestTab) {
  ASSERT_TRUE(scopetest::WriteYvd(dir.file("run.yvd"), 200, true));
  Open(dir.file("run.yvd"));
  ASSERT_EQ(frame->RecordingTabs().count(), 2);
  ASSERT_EQ(frame->Core().CurrentTab(), 0);
  frame->SelectXItem(Row("Speed") + 1);
  ASSERT_TRUE(frame->Core().PlotMode());
  frame->actOnlineExecute();
  EXPECT_TRUE(frame->OnlineMode());
  EXPECT_FALSE(frame->Core().PlotMode());
  EXPECT_EQ(frame->Core().CurrentTab(), 1);
  EXPECT_EQ(frame->RecordingTabs().currentIndex(), 1);
  for (TScopeCustomData* d : frame->Core().AllItemData()) EXPECT_EQ(d->Tabs.size(), 2u);
  EXPECT_FALSE(frame->ScrollBar().isVisible());
  frame->actOnlineExecute();
  EXPECT_FALSE(frame->OnlineMode());
  EXPECT_TRUE(frame->ScrollBar().isVisible());
}

// A read that takes longer than 200 ms hides the time scroll bar until it ends.
TEST_F(ScopeModes, ALongReadHidesTheScrollBarUntilItEnds) {
  ASSERT_TRUE(scopetest::WriteMdf(dir.file("long.dat"), 60001));
  Open(dir.file("long.dat"));
  ASSERT_TRUE(frame->ScrollBar().isVisible());
  bool hiddenDuringRead = false;
  bool waited = false;
  frame->Core().OnProcessMessages = [&] {
    if (!waited) {
      waited = true;
      QTest::qWait(300);
    }
    hiddenDuringRead = hiddenDuringRead || !frame->ScrollBar().isVisible();
  };
  frame->Action("actZoomInHoriz")->trigger();
  EXPECT_TRUE(waited);
  EXPECT_TRUE(hiddenDuringRead);
  EXPECT_TRUE(frame->ScrollBar().isVisible());
  EXPECT_FALSE(frame->HideScopeTimer().isActive());
}

// Past two seconds a recording's read shows its progress bar alone, an MDF
// file's over the chart; the end of the read shows the chart again.
TEST_F(ScopeModes, ALongRecordingReadShowsItsProgressInPlaceOfTheChart) {
  ASSERT_TRUE(scopetest::WriteYvd(dir.file("run.yvd"), 30000));
  ASSERT_TRUE(scopetest::WriteMdf(dir.file("long.dat"), 60001));
  auto* bar = frame->findChild<QProgressBar*>("progressLoad");
  ASSERT_NE(bar, nullptr);
  const struct {
    const char* file;
    bool hides;
  } cases[] = {{"run.yvd", true}, {"long.dat", false}};
  double now = 0;
  frame->Core().Clock = [&now] { return now; };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    Open(dir.file(c.file));
    bool barSeen = false, chartHidden = false;
    frame->Core().OnProcessMessages = [&] {
      now += 1500;
      barSeen = barSeen || bar->isVisible();
      chartHidden = chartHidden || (bar->isVisible() && !frame->ChartWidget().isVisible());
    };
    frame->Action("actZoomInHoriz")->trigger();
    frame->Core().OnProcessMessages = nullptr;
    EXPECT_TRUE(barSeen);
    EXPECT_EQ(chartHidden, c.hides);
    EXPECT_FALSE(bar->isVisible());
    EXPECT_TRUE(frame->ChartWidget().isVisible());
    boxes.QueueAnswer(mrYes);
    frame->Action("actClear")->trigger();
  }
  frame->Core().Clock = [] { return 0.0; };
}

TEST_F(ScopeModes, FilesInvertTheirSelectionAndSpaceChangesNoItem) {
  for (const char* name : {"a.dat", "b.dat", "c.dat"}) {
    ASSERT_TRUE(scopetest::WriteMdf(dir.file(name)));
    Open(dir.file(name));
  }
  QTableWidget& files = frame->FilesGrid();
  ASSERT_EQ(files.rowCount(), 3);
  files.clearSelection();
  files.selectRow(1);
  QAction* invert = frame->Action("actInvertSelectionFiles");
  ASSERT_TRUE(files.actions().contains(invert));
  invert->trigger();
  EXPECT_EQ(frame->MarkedFiles(), (std::vector<std::string>{dir.file("a.dat"), dir.file("c.dat")}));

  // Space on a focused row leaves the item's box alone.
  QTableWidget& grid = frame->Grid();
  grid.setFocus();
  frame->SelectOnlyRow(1);
  grid.setCurrentCell(0, scShow);
  const Qt::CheckState before = grid.item(0, scShow)->checkState();
  QTest::keyClick(&grid, Qt::Key_Space);
  EXPECT_EQ(grid.item(0, scShow)->checkState(), before);
  EXPECT_TRUE(Item(grid.item(0, scName)->text())->Visible);
}

// Statistic is offered for a recording's tab, never for MDF files; Route
// navigator and Track overlay for a recording's tab and for the one MDF file
// shown when it holds the GPS channel. A disabled button opens nothing.
TEST_F(ScopeModes, StatisticAndRouteCommandsFollowWhatTheScopeShows) {
  ASSERT_TRUE(scopetest::WriteMdf(dir.file("run.dat")));
  ASSERT_TRUE(scopetest::WriteMdf(dir.file("other.dat")));
  ASSERT_TRUE(trackfixture::WriteCircuitMdf(dir.file("circuit.dat"), 300, 0.5));
  ASSERT_TRUE(trackfixture::WriteCircuitMdf(dir.file("lap.dat"), 300, 0.5));
  ASSERT_TRUE(scopetest::WriteYvd(dir.file("run.yvd"), 300));
  struct Case {
    const char* what;
    std::vector<std::string> files;
    bool statistic, route;
  };
  const Case cases[] = {
      {"MDF file", {"run.dat"}, false, false},
      {"MDF file with GPS", {"circuit.dat"}, false, true},
      {"two MDF files, one with GPS", {"lap.dat", "other.dat"}, false, false},
      {"recording", {"run.yvd"}, true, true},
  };
  auto click = [&](TScopePanel p) {
    frame->PanelHost().HidePanelButtonCaptions();
    QTest::mouseClick(frame->PanelHost().ControlButton(p), Qt::LeftButton);
  };
  for (const Case& c : cases) {
    for (const std::string& f : c.files) Open(dir.file(f));
    ASSERT_GT(frame->Grid().rowCount(), 0) << c.what;
    EXPECT_EQ(frame->Action("actControlStatistic")->isEnabled(), c.statistic) << c.what;
    EXPECT_EQ(frame->Action("actControlGPS")->isEnabled(), c.route) << c.what;
    EXPECT_EQ(frame->Action("actControlTrackOverlay")->isEnabled(), c.route) << c.what;
    for (const char* name : {"actControlGPS", "actControlTrackOverlay"})
      EXPECT_TRUE(frame->Action(name)->isVisible()) << c.what << " " << name;
    if (!c.statistic) {
      click(TScopePanel::Statistic);
      EXPECT_FALSE(frame->PanelAction(TScopePanel::Statistic)->isChecked()) << c.what;
      EXPECT_FALSE(frame->PanelHost().Panel(TScopePanel::Statistic)->isVisible()) << c.what;
    }
    if (!c.route)
      for (TScopePanel p : {TScopePanel::GPS, TScopePanel::TrackOverlay}) {
        click(p);
        EXPECT_FALSE(frame->PanelAction(p)->isChecked()) << c.what;
        EXPECT_FALSE(frame->PanelHost().Panel(p)->isVisible()) << c.what;
      }
    EXPECT_TRUE(boxes.Requests().empty()) << c.what << ": " << boxes.Requests().front().Text;
    boxes.QueueAnswer(mrYes);
    frame->Action("actClear")->trigger();
    boxes.ClearRequests();
  }
}

// A track on view keeps its command when a second file comes in, which
// leaves the scope without one MDF file of its own: its button still closes
// the panel, and then the command is disabled.
TEST_F(ScopeModes, AShownTrackStaysClosableWhenAnotherFileJoins) {
  OpenCircuit();
  QAction* overlay = frame->Action("actControlTrackOverlay");
  auto click = [&] {
    frame->PanelHost().HidePanelButtonCaptions();
    QTest::mouseClick(frame->PanelHost().ControlButton(TScopePanel::TrackOverlay), Qt::LeftButton);
  };
  click();
  ASSERT_TRUE(overlay->isChecked());
  ASSERT_TRUE(scopetest::WriteMdf(dir.file("run.dat")));
  Open(dir.file("run.dat"));
  EXPECT_FALSE(frame->Action("actControlGPS")->isEnabled());
  EXPECT_TRUE(overlay->isEnabled());
  click();
  EXPECT_FALSE(overlay->isChecked());
  EXPECT_FALSE(frame->TrackOverlayPanel().isVisible());
  EXPECT_FALSE(overlay->isEnabled());
}

// A reader told to read no GPS bus offers neither map nor track; one told
// nothing, or the GPS bus among others, offers both.
TEST_F(ScopeModes, GpsCommandsFollowTheReadersBusses) {
  ASSERT_TRUE(scopetest::WriteMdf(dir.file("run.dat")));
  Open(dir.file("run.dat"));
  struct Case {
    std::set<uint8_t> busses;
    bool shown;
  };
  const Case cases[] = {{{}, true}, {{uint8_t(yvdbtCanHS)}, false}, {{uint8_t(yvdbtCanHS), uint8_t(yvdbtGps)}, true}};
  for (const Case& c : cases) {
    yvd.AllowedBusses = c.busses;
    frame->UpdateActions();
    for (const char* name : {"actControlGPS", "actControlTrackOverlay", "actLapView"})
      EXPECT_EQ(frame->Action(name)->isVisible(), c.shown) << name << " with " << c.busses.size() << " busses";
  }
}

}  // namespace

namespace {

// The DTC previews the chart made, top-level windows of their own.
std::vector<TfrmDTCPreview*> DtcPreviews() {
  std::vector<TfrmDTCPreview*> previews;
  for (QWidget* w : QApplication::allWidgets())
    if (auto* p = qobject_cast<TfrmDTCPreview*>(w)) previews.push_back(p);
  return previews;
}

}  // namespace

// Every code of a read-out has its row below the preview's header, the first
// one too, and a sensor state shows its column.
// Row 0 stands for the header row, which holds no code: a row given as 0
// writes nothing, the data rows start at 1.
TEST(DtcPreviewRows, TheHeaderRowTakesNoCode) {
  qdektest::qtApp();
  TfrmDTCPreview preview(nullptr);
  preview.SetRowCount(1);
  preview.SetRow(1, "P0123", "Sensor", "$2F");
  preview.SetRow(0, "P0999", "Header", "");
  const QTableWidget& grid = *preview.gridDTC;
  ASSERT_EQ(grid.rowCount(), 1);
  ASSERT_TRUE(grid.item(0, 0));
  EXPECT_EQ(grid.item(0, 0)->text(), "P0123");
  EXPECT_EQ(grid.item(0, 1)->text(), "Sensor");
}

TEST_F(ScopeModes, TheDtcPreviewListsEveryCodeOfItsLine) {
  ASSERT_TRUE(scopetest::WriteYvd(dir.file("run.yvd"), 200, true));
  Open(dir.file("run.yvd"));
  QTabBar& tabs = frame->RecordingTabs();
  ASSERT_EQ(tabs.count(), 2);
  TyvdRoot* root = yvd.GetFile(0);
  ASSERT_TRUE(root);
  TyvdDtcTimePoint point;
  point.tab = 1;
  point.dateTime = root->tabs[1].start + 0.5 / 86400;
  point.items = {{0x0123, true, 0x2F}, {0x4001, false, 0}, {0, false, 0}};
  root->dtcTimePoints = {point};
  tabs.setCurrentIndex(1);
  const std::vector<TfrmDTCPreview*> previews = DtcPreviews();
  ASSERT_EQ(previews.size(), 1u);
  const QTableWidget& grid = *previews[0]->gridDTC;
  ASSERT_EQ(grid.rowCount(), 3);
  const char* const rows[3][2] = {{"P0123", "$2F"}, {"C0001", ""}, {"No freeze frame stored", ""}};
  for (int r = 0; r < 3; ++r) {
    SCOPED_TRACE(r);
    ASSERT_TRUE(grid.item(r, 0) && grid.item(r, 2));
    EXPECT_EQ(grid.item(r, 0)->text(), rows[r][0]);
    EXPECT_EQ(grid.item(r, 2)->text(), rows[r][1]);
  }
  EXPECT_FALSE(grid.isColumnHidden(2));

  // Filled before it was ever shown, the preview keeps its 410 pixels and the
  // description takes what the code and the state leave of them.
  TfrmDTCPreview& preview = *previews[0];
  EXPECT_EQ(preview.width(), 410);
  EXPECT_EQ(grid.columnWidth(1), 410 - grid.columnWidth(0) - 4 - grid.columnWidth(2));
  ASSERT_EQ(Chart().DTCLines().size(), 1u);
  Chart().DTCLines()[0]->ShowPreview(5, 5);
  ASSERT_TRUE(preview.isVisible());
  EXPECT_EQ(preview.width(), 410);
  // The user draws the code column 30 pixels wider: the form grows by as much.
  QHeaderView* header = grid.horizontalHeader();
  const int edge = header->sectionViewportPosition(0) + header->sectionSize(0) - 1;
  QTest::mousePress(header->viewport(), Qt::LeftButton, {}, QPoint(edge, 9));
  QTest::mouseMove(header->viewport(), QPoint(edge + 30, 9));
  QTest::mouseRelease(header->viewport(), Qt::LeftButton, {}, QPoint(edge + 30, 9));
  EXPECT_EQ(preview.width(), 440);
}
