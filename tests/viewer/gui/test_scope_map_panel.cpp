// The GPS map panel with its page in a real web view: the route of an MDF
// file drawn by the page, the page's own log of the calls it got, the map
// cursors following the chart's, the track overlay giving way, and the
// warning of a page that does not load in time.
#include <gtest/gtest.h>

// The readers before Qt, whose keyword macros would meet a recording's "signals".
#include "ScopeFixture.h"
#include "formats/TPinReader.h"
#include "formats/TamrixCS.h"
#include "formats/TamrixMDF.h"
#include "recording/TYVDReader.h"

#include <QAction>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QTest>
#include <cstdlib>

#include "../TrackFixture.h"
#include "QtTestApp.h"
#include "TestSupport.h"
#include "foundation/CUnitNXUtils.h"
#include "platform/Files.h"
#include "platform/MessageDialogs.h"
#include "viewer/gui/CFrameNXScope.h"
#include "viewer/gui/CFrameNXScopeMap.h"
#include "viewer/gui/CScopePanelHost.h"
#include "viewer/gui/CUnitNXTrackOverlay.h"

// The web view's engine frees some of its objects through a base type of a
// different size, which the address checker would stop the whole program on.
// NOLINTNEXTLINE(bugprone-reserved-identifier)
extern "C" __attribute__((used)) const char* __asan_default_options() { return "new_delete_type_mismatch=0"; }

namespace {

struct MapPanel : scopetest::ScopeFrameTest {
  void SetUp() override {
    // The program's page, in a Templates folder of the test's own.
    ForceDirectories(dir.file("Templates"));
    ASSERT_TRUE(QFile::copy(QDEK_BINARY_DIR "/bin/Templates/GPSMapCloudMade.html",
                            QString::fromStdString(dir.file("Templates/GPSMapCloudMade.html"))));
    MakeFrame().MapPageFile = dir.file("Templates/GPSMapCloudMade.html");
    ShowFrame(1400, 800);
    OpenCircuit();
  }
  // The page's log once it holds `what` (or after a few seconds).
  QString LogWhen(const QString& what) {
    QElapsedTimer clock;
    clock.start();
    QString log;
    do {
      QTest::qWait(50);
      log = frame->MapView().Evaluate("MapLog.join(';')");
    } while (!log.contains(what) && clock.elapsed() < 10000);
    return log;
  }
};

TEST_F(MapPanel, ThePageDrawsTheRouteAndFollowsTheCursors) {
  QAction* gps = frame->Action("actControlGPS");
  gps->trigger();
  ASSERT_TRUE(gps->isChecked()) << (boxes.Requests().empty() ? "" : boxes.Requests()[0].Text);
  EXPECT_EQ(frame->PanelHost().Panel(TScopePanel::GPS)->CaptionLabel()->text(), "GPS Map [300 recorded points]");
  EXPECT_TRUE(FileExists(dir.file("Templates/_circuit.js")));
  const QString log = LogWhen("drawn");
  EXPECT_EQ(log, "DrawRoad(0);fitted;drawn 300");
  // Offline here: the page says so and draws on its plain background.
  EXPECT_EQ(frame->MapView().Evaluate("document.getElementById('status').style.display"), "block");

  frame->Action("actCursors")->trigger();
  const QString cursors = LogWhen("SetCursor2");
  EXPECT_TRUE(cursors.contains("SetCursor1(")) << cursors.toStdString();
  EXPECT_TRUE(cursors.contains("SetCursor2(")) << cursors.toStdString();
  if (const char* folder = std::getenv("QDEK_SHOT_DIR")) {
    QTest::qWait(300);
    frame->grab().save(QString(folder) + "/map_panel.png");
  }
  frame->Action("actCursors")->trigger();
  EXPECT_TRUE(LogWhen("RemoveCursors()").endsWith("RemoveCursors()"));

  // The track overlay takes the map's place.
  frame->Action("actControlTrackOverlay")->trigger();
  EXPECT_TRUE(frame->Action("actControlTrackOverlay")->isChecked());
  EXPECT_FALSE(gps->isChecked());
  // Shown again, the map is cleared and pointed at the same route file.
  gps->trigger();
  EXPECT_TRUE(gps->isChecked());
  EXPECT_FALSE(frame->Action("actControlTrackOverlay")->isChecked());
  EXPECT_TRUE(LogWhen("ClearMap()").contains("ClearMap();DrawRoad(0)"));
  EXPECT_FALSE(FileExists(dir.file("Templates/_circuit_.js")));
}

TEST_F(MapPanel, APageThatDoesNotLoadInTimeIsWarnedAbout) {
  frame->MapPageTimeoutMs = 1;
  QAction* gps = frame->Action("actControlGPS");
  gps->trigger();
  EXPECT_FALSE(gps->isChecked());
  ASSERT_EQ(boxes.Requests().size(), 1u);
  EXPECT_EQ(boxes.Requests()[0].Text,
            "An error occured while trying to initialize map! Check your internet connection and try again!");
  EXPECT_EQ(boxes.Requests()[0].Type, mtWarning);
}

}  // namespace
