// The GPS map panel of a recording with two tabs: the map follows the tab
// the user picks (cleared and redrawn, or closed where the tab has no
// position), each tab remembers whether the map was shown for it, and the
// route menu opens over a recording's map only. The page's calls are
// recorded instead of run in a browser.
#include <gtest/gtest.h>

// The readers before Qt, whose keyword macros would meet a recording's "signals".
#include "../GpsRecording.h"
#include "ScopeFixture.h"
#include "formats/TPinReader.h"
#include "formats/TamrixCS.h"
#include "formats/TamrixMDF.h"
#include "recording/TYVDReader.h"

#include <QAction>
#include <QCursor>
#include <QMenu>
#include <QMouseEvent>
#include <QTabBar>
#include <QTest>
#include <QToolButton>
#include <algorithm>
#include <cstdlib>

#include "../../recording/YvdTestRecording.h"
#include "../TrackFixture.h"
#include "QtTestApp.h"
#include "TestSupport.h"
#include "YvdFixture.h"
#include "foundation/CUnitNXUtils.h"
#include "platform/Files.h"
#include "platform/MessageDialogs.h"
#include "recording/TyvdRoot.h"
#include "viewer/gui/CFormNXGlobal.h"
#include "viewer/gui/CFrameNXScope.h"
#include "viewer/gui/CScopePanelHost.h"

namespace {

namespace fy = fixture::yvd;

// The shared recording's two tabs; positions every 200 ms in the first only.
fy::Recording TwoTabsGpsInFirst() {
  std::vector<uint32_t> times;
  times.reserve(15);
  for (uint32_t i = 0; i < 15; ++i) times.push_back(5000 + 200 * i);
  return scopetest::GpsRecording(yvdtest::Recording(300, true), 0x0050, times, 0.0001);
}

struct MapTabs : scopetest::ScopeFrameTest {
  std::vector<std::string> calls;

  void SetUp() override {
    ForceDirectories(dir.file("Templates"));
    MakeFrame().MapPageFile = dir.file("Templates/GPSMap.html");
    frame->Map().InitPage = [] { return true; };
    frame->Map().RunScript = [this](const std::string& s) { calls.push_back(s); };
    ShowFrame(1200, 700);
    frame->Core().AttachEmptySets();
    ASSERT_TRUE(fy::WriteRecording(dir.file("Run1.yvd"), TwoTabsGpsInFirst()));
    ASSERT_TRUE(frame->OpenFile(QString::fromStdString(dir.file("Run1.yvd"))));
    ASSERT_EQ(frame->RecordingTabs().count(), 2);
  }
  bool Called(const std::string& what) const { return std::find(calls.begin(), calls.end(), what) != calls.end(); }
};

TEST_F(MapTabs, TheMapFollowsTheChosenTabAndEachTabKeepsItsVisibility) {
  QAction* gps = frame->Action("actControlGPS");
  gps->trigger();
  ASSERT_TRUE(gps->isChecked()) << (boxes.Requests().empty() ? "" : boxes.Requests()[0].Text);
  EXPECT_TRUE(frame->Core().TabWindows()[0].GPSVisible);
  EXPECT_FALSE(frame->Core().TabWindows()[1].GPSVisible);
  EXPECT_TRUE(FileExists(dir.file("Templates/_run1[0].js")));

  // The second tab has no positions: the map is cleared, then closed with the reason.
  calls.clear();
  frame->RecordingTabs().setCurrentIndex(1);
  EXPECT_EQ(frame->Core().CurrentTab(), 1);
  EXPECT_TRUE(Called("ClearMap();"));
  EXPECT_FALSE(gps->isChecked());
  ASSERT_EQ(boxes.Requests().size(), 1u);
  EXPECT_EQ(boxes.Requests()[0].Text, "This recording does not contain GPS data.");
  EXPECT_TRUE(frame->Core().TabWindows()[0].GPSVisible);
  EXPECT_FALSE(frame->Core().TabWindows()[1].GPSVisible);

  // Back on the first tab the map is shown again on request and draws that tab's route.
  frame->RecordingTabs().setCurrentIndex(0);
  calls.clear();
  gps->trigger();
  ASSERT_TRUE(gps->isChecked());
  EXPECT_TRUE(Called("DrawRoad(1);") || Called("DrawRoad(0);"));
  // Switched off by the user: the tab forgets it.
  gps->trigger();
  EXPECT_FALSE(frame->Core().TabWindows()[0].GPSVisible);
}

// The map fits the route into view when first drawn after an explorer
// switch to another recording, not when the panel is shown again.
TEST_F(MapTabs, AnExplorerSwitchFitsTheNewRouteIntoView) {
  ASSERT_TRUE(fy::WriteRecording(dir.file("Run2.yvd"), TwoTabsGpsInFirst()));
  QAction* gps = frame->Action("actControlGPS");
  gps->trigger();
  ASSERT_TRUE(gps->isChecked());
  frame->PanelHost().HidePanelButtonCaptions();
  QApplication::processEvents();
  QTest::mouseClick(frame->PanelHost().ControlButton(TScopePanel::Explorer), Qt::LeftButton);
  ASSERT_EQ(frame->ExplorerGrid().rowCount(), 2);
  calls.clear();
  ASSERT_TRUE(frame->SwitchExplorerTo(1));
  ASSERT_TRUE(gps->isChecked());
  EXPECT_TRUE(Called("DrawRoad(1);"));
  EXPECT_FALSE(Called("DrawRoad(0);"));
  // Shown again after the chart read a window: the page keeps the user's view.
  frame->Action("actZoomInHoriz")->trigger();
  gps->trigger();
  calls.clear();
  gps->trigger();
  EXPECT_TRUE(Called("DrawRoad(0);"));
}

TEST_F(MapTabs, TheRouteMenuOpensOverARecordingsMap) {
  QAction* route = frame->Action("actExportRoute");
  ASSERT_NE(route, nullptr);
  EXPECT_EQ(route->toolTip(), "Export GPS route data");
  std::string name;
  const TyvdRoot* exported = nullptr;
  frame->ExportGpsRoute = [&](const std::string& scopeName, TyvdRoot* recording) {
    name = scopeName;
    exported = recording;
    return true;
  };
  frame->SetScopeName("Session A");
  frame->Action("actControlGPS")->trigger();
  QWidget* map = frame->PanelBody(TScopePanel::GPS);
  EXPECT_TRUE(frame->ShowRouteMenu(map->mapToGlobal(QPoint(60, 40))));
  EXPECT_TRUE(frame->RouteMenu().isVisible());
  if (const char* folder = std::getenv("QDEK_SHOT_DIR")) {
    QTest::qWait(300);
    const std::string shot = std::string(folder) + "/route_menu.png";
    EXPECT_EQ(std::system(("import -window root '" + shot + "'").c_str()), 0);
  }
  frame->RouteMenu().hide();
  route->trigger();
  EXPECT_EQ(name, "Session A");
  EXPECT_EQ(exported, frame->Core().TabModeRoot());

  frame->Core().ClearScope();
  EXPECT_FALSE(frame->ShowRouteMenu(QPoint(20, 20)));
}

// The same recording in a window of the program, over the viewer state
// form's readers, the map shown.
struct MapInWindow : scopetest::GlobalScopeTest {
  void SetUp() override {
    GlobalScopeTest::SetUp();
    ForceDirectories(dir.file("Templates"));
    frame->MapPageFile = dir.file("Templates/GPSMap.html");
    frame->Map().InitPage = [] { return true; };
    frame->Map().RunScript = [](const std::string&) {};
    ASSERT_TRUE(fy::WriteRecording(dir.file("Run1.yvd"), TwoTabsGpsInFirst()));
    Open("Run1.yvd");
    ASSERT_NE(frame->Core().TabModeRoot(), nullptr);
    frame->Action("actControlGPS")->trigger();
    ASSERT_TRUE(frame->Action("actControlGPS")->isChecked());
  }
  QWidget* MapView() { return frame->findChild<QWidget*>("GPSMapView"); }
};

// The right button released over the map reaches the frames registered with
// the viewer state form, never the map itself: a registered frame opens its
// route menu there, one taken out of the registry (as the module tool's own
// frame is) opens nothing.
TEST_F(MapInWindow, TheRightButtonOverTheMapReachesRegisteredFramesOnly) {
  struct Watch : QObject {
    int releases = 0;
    bool eventFilter(QObject*, QEvent* e) override {
      if (e->type() == QEvent::MouseButtonRelease) ++releases;
      return false;
    }
  };
  for (bool registered : {true, false}) {
    SCOPED_TRACE(registered);
    if (!registered) global->UnregisterScope(frame);
    QWidget* map = MapView();
    ASSERT_NE(map, nullptr);
    ASSERT_TRUE(map->isVisible());
    Watch watch;
    map->installEventFilter(&watch);
    const QPoint at = map->mapToGlobal(QPoint(map->width() / 2, map->height() / 2));
    QCursor::setPos(at);
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(map->width() / 2, map->height() / 2), QPointF(at),
                        Qt::RightButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(map, &release);
    EXPECT_EQ(watch.releases, 0);
    EXPECT_EQ(frame->RouteMenu().isVisible(), registered);
    frame->RouteMenu().hide();
    map->removeEventFilter(&watch);
  }
}

}  // namespace
