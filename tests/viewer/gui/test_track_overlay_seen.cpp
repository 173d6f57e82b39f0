// The track overlay as a person meets it: a logger recording opened through
// the scope's Open, the overlay's panel button pressed, and what the panel
// then draws: the track in white over the map's grey, or a message where the
// recording holds too few fixes.
#include <gtest/gtest.h>

// The readers before Qt, whose keyword macros would meet a recording's "signals".
#include "../GpsRecording.h"
#include "ScopeFixture.h"
#include "formats/TPinReader.h"
#include "formats/TamrixCS.h"
#include "formats/TamrixMDF.h"
#include "recording/TYVDReader.h"

#include <QAction>
#include <QImage>
#include <QTest>
#include <QToolButton>
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "QtTestApp.h"
#include "TestSupport.h"
#include "YvdFixture.h"
#include "foundation/CUnitNXUtils.h"
#include "platform/MessageDialogs.h"
#include "viewer/gui/CFrameNXScope.h"
#include "viewer/gui/CScopePanelHost.h"
#include "viewer/gui/CUnitNXTrackOverlay.h"

namespace {

namespace fy = fixture::yvd;
namespace lg = scopetest::logger;

struct SeenTrack : scopetest::ScopeFrameTest {
  void SetUp() override {
    MakeFrame();
    ShowFrame(1300, 800);
  }
  // Presses the panel button the way a user does.
  void Press(const char* button) {
    auto* b = frame->findChild<QToolButton*>(button);
    ASSERT_NE(b, nullptr) << button;
    QTest::mouseClick(b, Qt::LeftButton);
    QTest::qWait(20);
  }
  // Pixels of the overlay's map drawn in the track's plain white.
  int TrackPixels() {
    const QImage image = frame->TrackOverlay().Map->grab().toImage().convertToFormat(QImage::Format_RGB32);
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x) count += image.pixel(x, y) == qRgb(255, 255, 255);
    return count;
  }
  void Shot(const char* name) {
    if (const char* folder = std::getenv("QDEK_SHOT_DIR")) frame->grab().save(QString(folder) + "/" + name + ".png");
  }
};

// A 30 s drive with a fix every 200 ms north-east: the panel opens on the
// whole track, drawn to the panel's size, from the first fix to the last.
TEST_F(SeenTrack, ALoggerRecordingShowsItsTrackWhenThePanelOpens) {
  const std::string path = dir.file("drive.yvd");
  ASSERT_TRUE(fy::WriteRecording(path, lg::Recording(30, true)));
  Open(path);
  ASSERT_TRUE(boxes.Requests().empty()) << boxes.Requests()[0].Text;
  QAction* overlay = frame->Action("actControlTrackOverlay");
  ASSERT_TRUE(overlay->isEnabled());
  Press("controlTrackOverlay");
  ASSERT_TRUE(overlay->isChecked());
  EXPECT_TRUE(boxes.Requests().empty());
  EXPECT_TRUE(frame->TrackOverlayPanel().isVisible());
  const TnxTrackOverlay& track = frame->TrackOverlay().Core();
  ASSERT_GE(track.PointCount(), 70);
  EXPECT_EQ(track.Points.front().Time, 0u);
  EXPECT_EQ(track.Points.back().Time, 30000u);
  EXPECT_GT(track.PixelsPerUnit, 0);
  EXPECT_GT(TrackPixels(), 100);
  Shot("track_overlay_seen");
}

// A drive due north is a track without width: the panel opens on an empty
// map, with no message.
TEST_F(SeenTrack, ADriveDueNorthLeavesThePanelEmpty) {
  std::vector<uint32_t> times;
  for (uint32_t t = 0; t < 30000; t += 1000) times.push_back(t);
  const std::string path = dir.file("north.yvd");
  ASSERT_TRUE(fy::WriteRecording(path, scopetest::GpsRecording(yvdtest::Recording(30), 0x0050, times, 0.0001)));
  Open(path);
  ASSERT_TRUE(boxes.Requests().empty()) << boxes.Requests()[0].Text;
  Press("controlTrackOverlay");
  EXPECT_TRUE(boxes.Requests().empty());
  EXPECT_TRUE(frame->Action("actControlTrackOverlay")->isChecked());
  EXPECT_EQ(frame->TrackOverlay().Core().PointCount(), 0);
  EXPECT_EQ(TrackPixels(), 0);
  Shot("track_overlay_north");
}

// A second's drive gives too few fixes for a track: the button says so and
// the panel stays closed.
TEST_F(SeenTrack, TooFewFixesAreToldAndThePanelStaysClosed) {
  const std::string path = dir.file("short.yvd");
  ASSERT_TRUE(fy::WriteRecording(path, lg::Recording(1, true)));
  Open(path);
  ASSERT_TRUE(boxes.Requests().empty()) << boxes.Requests()[0].Text;
  Press("controlTrackOverlay");
  EXPECT_FALSE(frame->Action("actControlTrackOverlay")->isChecked());
  EXPECT_FALSE(frame->TrackOverlayPanel().isVisible());
  ASSERT_EQ(boxes.Requests().size(), 1u);
  EXPECT_EQ(boxes.Requests()[0].Text, "Track analyzer can not display GPS data on a track. (No enough GPS data)");
  EXPECT_EQ(boxes.Requests()[0].Type, mtInformation);
}

}  // namespace
