// The track overlay panel: hovering the track and clicking opens the marker
// dialog, OK adds the marker, the marker menu deletes after asking, the
// sector and mode lists choose the lap texts, the export buttons write.
#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include "../TrackFixture.h"
#include "../ViewerOptions.h"
#include "QtTestApp.h"
#include "TestSupport.h"
#include "platform/IniFiles.h"
#include "platform/MessageDialogs.h"
#include "viewer/gui/CFormNXGlobal.h"
#include "viewer/gui/CFormNXScopeSettings.h"
#include "viewer/gui/CFormNXTrackMarkerProperties.h"
#include "viewer/gui/CUnitNXTrackOverlay.h"

using qdektest::TempDir;

namespace {

// Drives a real overlay widget with synthetic mouse events, list changes and menu triggers, then
// compares the core's data with what the widget shows. The fixture loads a synthetic circuit into
// a shown overlay, so a test can turn a track point into a map pixel and click there. The marker
// dialog and the file chooser are replaced through the overlay's callbacks and message boxes are
// collected, so nothing waits for a person. A test that adds markers through Core() calls
// TrackLoaded() before it uses the widget. The plain tests build their own settings and overlay.
struct TrackWidgetTest : ::testing::Test {
  TempDir dir;
  THeadlessMessageService boxes;
  TScopedMessageService scoped{boxes};
  // Declared last, so it is destroyed first, while the message service and the directory used by
  // its file name callback still exist.
  std::unique_ptr<TTrackOverlay> overlay;

  TrackWidgetTest() {
    qdektest::qtApp();
    overlay = std::make_unique<TTrackOverlay>();
    overlay->resize(900, 630);
    overlay->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(overlay.get()));
    auto& core = overlay->Core();
    // Set before the load begins. Tab 0 gives run1[0].ytp in the temporary directory, the file the
    // marker test reads back.
    core.RacingTrackFileName = [this](const std::string&, int tab) {
      return dir.file("run1[" + std::to_string(tab) + "].ytp");
    };
    core.BeginLoad("/data/run1.yvd", 0);
    trackfixture::Circuit{}.feed(core, 296);
    core.FinishLoad();
    // The points went straight to the core, so the widget is told once they are complete.
    overlay->TrackLoaded();
  }

  // Uses the core's own projection and rounds, because mouse positions are whole pixels. The index
  // must lie inside the loaded points.
  QPoint pixelOf(int point) {
    const auto& p = overlay->Core().Points[point];
    const auto q = overlay->Core().ToPixels(p.Longitude, p.Latitude);
    return QPoint(static_cast<int>(std::lround(q.X)), static_cast<int>(std::lround(q.Y)));
  }

  // Searches the menu's descendants first, which covers submenus, then the actions listed directly
  // in it, since those may have another parent. An unknown name gives null, and callers use the
  // result at once, so the name must exist.
  QAction* action(QMenu* menu, const char* name) {
    for (QAction* a : menu->findChildren<QAction*>())
      if (a->objectName() == name) return a;
    for (QAction* a : menu->actions())
      if (a->objectName() == name) return a;
    return nullptr;
  }
};

// The "Scale ratio" menu ticks the stored scale from the start; a scale the
// menu does not offer ticks none.
TEST(TrackOverlayMenu, ScaleRatioTicksTheStoredScale) {
  qdektest::qtApp();
  const struct {
    const char* stored;  // nothing stored: 100
    const char* ticked;
  } cases[] = {{nullptr, "100 %"}, {"60", "60 %"}, {"90", nullptr}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored ? c.stored : "default");
    TempDir dir;
    TfrmGlobal global(qdektest::ViewerOptions(dir));
    // The scale has to be in the file before the overlay is built: the ticks are read right after
    // construction, with no reload between.
    if (c.stored) {
      TMemIniFile ini(global.Core().GetSettingsFileName());
      ini.WriteString("nxTrackOverlay", "TrackScale", c.stored);
      ini.UpdateFile();
    }
    TTrackOverlay overlay;
    std::vector<QString> ticked;
    // Collects all ticked scales, so a second tick fails the test just as a missing one does.
    for (QAction* a : overlay.OverlayMenu->findChildren<QAction*>())
      if (a->objectName().startsWith("popupItemM3Sub") && a->isChecked()) ticked.push_back(a->text());
    EXPECT_EQ(ticked, c.ticked ? std::vector<QString>{c.ticked} : std::vector<QString>{});
  }
}

// The white track reads on the map whichever colour scheme is set: the map
// keeps a background of its own, not the scheme's (mostly white) form colour.
TEST(TrackOverlayLook, TheWhiteTrackReadsOnTheMapInEveryScheme) {
  qdektest::qtApp();
  TempDir dir;
  TfrmGlobal global(qdektest::ViewerOptions(dir));
  for (TColorSchema scheme : {csLightBlue, csDarkViolet, csMetroTamrix}) {
    SCOPED_TRACE(int(scheme));
    global.SetColorSchema(scheme);
    TTrackOverlay overlay;
    overlay.resize(400, 300);
    overlay.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&overlay));
    // No track is loaded here, so a pixel near the corner shows the map's plain background.
    const QImage image = overlay.Map->grab().toImage();
    EXPECT_NE(image.pixelColor(3, 3), QColor(Qt::white));
  }
}

// "Settings" of the overlay's menu opens the scope settings centred on the
// window, not on the panel the overlay fills.
TEST(TrackOverlayMenu, SettingsOpenCentredOnTheWindow) {
  qdektest::qtApp();
  TempDir dir;
  TfrmGlobal global(qdektest::ViewerOptions(dir));
  QWidget window;
  auto* layout = new QHBoxLayout(&window);
  // The stretch of 3 to 1 pushes the overlay to the right of the window, so that centring on the
  // panel and centring on the window give clearly different results.
  layout->addWidget(new QWidget, 3);
  auto* overlay = new TTrackOverlay;
  layout->addWidget(overlay, 1);
  window.setGeometry(0, 0, 700, 500);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  QPoint centre;
  QTimer poll;
  poll.setInterval(10);
  // The timer must run before the action is triggered: the dialog holds up trigger() in its own
  // event loop, and only this handler can note its position and close it.
  QObject::connect(&poll, &QTimer::timeout, [&] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* d = qobject_cast<TfrmScopeSettings*>(w); d && d->isVisible()) {
        poll.stop();
        centre = d->geometry().center();
        d->reject();
      }
  });
  poll.start();
  QAction* settings = nullptr;
  for (QAction* a : overlay->OverlayMenu->findChildren<QAction*>())
    if (a->objectName() == "popupItemM5") settings = a;
  for (QAction* a : overlay->OverlayMenu->actions())
    if (a->objectName() == "popupItemM5") settings = a;
  ASSERT_NE(settings, nullptr);
  settings->trigger();
  // Across the window, where the window's and the panel's centres differ.
  const int panel = overlay->mapTo(&window, overlay->rect().center()).x() + window.geometry().x();
  ASSERT_GT(std::abs(panel - window.geometry().center().x()), 100);
  // Had the dialog never been seen, centre would still be 0 and fail here, as the window's middle
  // is near 350.
  EXPECT_NEAR(centre.x(), window.geometry().center().x(), 4);
}

TEST_F(TrackWidgetTest, HoverAndClickAddAMarkerThroughTheDialog) {
  std::string shownName;
  // Stands in for running the dialog: the real form arrives filled in, is edited and confirmed by
  // its own OK button, and the returned bool tells the overlay whether to add the marker.
  overlay->ExecMarkerDialog = [&](TfrmTrackMarkerProperties& d) {
    shownName = d.edtName->text().toStdString();
    EXPECT_TRUE(d.rbMeasureMarker->isChecked());
    EXPECT_EQ(d.cbMarkerStyle->currentText(), "Solid");
    d.edtName->setText("Turn 1");
    d.cbMarkerStyle->setCurrentIndex(0);  // "Dash"
    QTest::mouseClick(d.btnOk, Qt::LeftButton);
    return d.result() == QDialog::Accepted;
  };
  // Slightly off the point on purpose: hovering has to pick point 30 from nearby, not only from
  // its exact pixel.
  const QPoint at = pixelOf(30) + QPoint(2, 1);
  QTest::mouseMove(overlay->Map, at);
  EXPECT_EQ(overlay->Core().HoveredPoint, 30);
  QTest::mouseClick(overlay->Map, Qt::LeftButton, {}, at);
  EXPECT_EQ(shownName, "Marker 1");
  ASSERT_EQ(overlay->Core().Markers.size(), 2u);
  const auto& m = *overlay->Core().Markers.back();
  EXPECT_EQ(m.MarkerName, "Turn 1");
  EXPECT_EQ(m.MarkerPoint, 30);
  // The style is not the list index: entry 0 is stored as 1.
  EXPECT_EQ(m.MarkerStyle, 1);
  // The start marker alone gives one entry; a second marker splits the lap in two, which makes
  // three with the entire lap.
  EXPECT_EQ(overlay->SectorBox->count(), 3);
  EXPECT_EQ(overlay->SectorBox->itemText(1), "Start -> Turn 1");
  EXPECT_NE(qdektest::readAll(dir.file("run1[0].ytp")).find("[Turn 1]"), std::string::npos);
}

TEST_F(TrackWidgetTest, DialogRefusesARepeatedName) {
  bool stayedOpen = false;
  overlay->ExecMarkerDialog = [&](TfrmTrackMarkerProperties& d) {
    d.edtName->setText("START MARKER");
    QTest::mouseClick(d.btnOk, Qt::LeftButton);
    // A refused OK leaves the result short of Accepted, which is how the test sees that the dialog
    // did not close. Returning false then ends it as a cancel.
    stayedOpen = d.result() != QDialog::Accepted;
    return false;
  };
  const QPoint at = pixelOf(40);
  QTest::mouseMove(overlay->Map, at);
  QTest::mouseClick(overlay->Map, Qt::LeftButton, {}, at);
  EXPECT_TRUE(stayedOpen);
  ASSERT_EQ(boxes.Requests().size(), 1u);
  EXPECT_EQ(boxes.Requests()[0].Type, mtWarning);
  EXPECT_EQ(overlay->Core().Markers.size(), 1u);
}

TEST_F(TrackWidgetTest, MarkerMenuDeletesAfterAsking) {
  overlay->Core().AddMarker("Turn 1", clRed, 0, 50, 2);
  overlay->TrackLoaded();
  const QPoint at = pixelOf(50);
  QTest::mouseMove(overlay->Map, at);
  QTest::mouseClick(overlay->Map, Qt::RightButton, {}, at);
  ASSERT_NE(overlay->MenuMarker(), nullptr);
  EXPECT_EQ(overlay->MenuMarker()->MarkerName, "Turn 1");
  EXPECT_TRUE(overlay->MarkerMenu->isVisible());
  overlay->MarkerMenu->hide();

  // The answer is queued first, because the question is asked and answered inside trigger().
  boxes.QueueAnswer(mrYes);
  action(overlay->MarkerMenu, "popupItem3")->trigger();
  ASSERT_EQ(boxes.Requests().size(), 1u);
  EXPECT_EQ(boxes.Requests()[0].Text, "Are you sure you want to remove \"Turn 1\" ?");
  EXPECT_EQ(overlay->Core().Markers.size(), 1u);
  // With the start marker alone again, only the entire lap is left to choose.
  EXPECT_EQ(overlay->SectorBox->count(), 1);

  // Away from any marker the right button opens the overlay's own menu.
  QTest::mouseClick(overlay->Map, Qt::RightButton, {}, QPoint(5, 5));
  EXPECT_TRUE(overlay->OverlayMenu->isVisible());
  overlay->OverlayMenu->hide();
  action(overlay->OverlayMenu, "popupItemM2Sub1")->trigger();
  EXPECT_EQ(overlay->Core().TrackColorMode(), tcmSpeed);
  EXPECT_TRUE(action(overlay->OverlayMenu, "popupItemM2Sub1")->isChecked());
  EXPECT_FALSE(action(overlay->OverlayMenu, "popupItemM2Sub0")->isChecked());
}

// The mouse over a marker highlights it; leaving the map leaves the marker too.
TEST_F(TrackWidgetTest, LeavingTheMapLeavesTheHoveredMarker) {
  overlay->Core().AddMarker("Turn 1", clRed, 0, 50, 2);
  overlay->TrackLoaded();
  const TTrackMarker& marker = *overlay->Core().Markers.back();
  // Starts away from the track, so the next move really arrives at the marker wherever the pointer
  // was before.
  QTest::mouseMove(overlay->Map, QPoint(5, 5));
  QTest::mouseMove(overlay->Map, pixelOf(50));
  ASSERT_TRUE(marker.Hovered);
  ASSERT_TRUE(overlay->Core().MarkerHovered());
  // Both moves stay inside the map, so the leave event is sent by hand. sendEvent delivers it at
  // once, and the flags can be checked straight after.
  QEvent leave(QEvent::Leave);
  QCoreApplication::sendEvent(overlay->Map, &leave);
  EXPECT_FALSE(marker.Hovered);
  EXPECT_FALSE(overlay->Core().MarkerHovered());
  EXPECT_EQ(marker.PenWidth(), 4);
  EXPECT_EQ(overlay->Core().HoveredPoint, -1);
}

TEST_F(TrackWidgetTest, ListsChooseTheLapTextsAndButtonsExport) {
  overlay->Core().AddMarker("Turn 1", clRed, 0, 25, 2);
  overlay->TrackLoaded();
  overlay->SectorBox->setCurrentIndex(1);
  // Entry 1 is Start -> Turn 1, and the marker at point 25 is reached after 25 seconds.
  EXPECT_EQ(overlay->Core().LapTexts[0], "25.000 sec");
  overlay->ModeBox->setCurrentIndex(1);
  EXPECT_EQ(overlay->Core().LapTexts[0], "157.05 m");
  action(overlay->OverlayMenu, "popupItemM4Sub2")->trigger();
  // The unit change rewrites the texts without touching either list: 157.05 m times 3.28084 is
  // 515.26 ft.
  EXPECT_EQ(overlay->Core().LapTexts[0], "515.26 ft");

  std::string proposed;
  // Records what the overlay proposes but returns another path, so the export must write to the
  // chosen file. The proposed name comes from run1.yvd, given to BeginLoad.
  overlay->ChooseSaveFile = [&](const std::string& filter, const std::string& name) {
    proposed = filter + "|" + name;
    return dir.file("sectors.csv");
  };
  QTest::mouseClick(overlay->CsvButton, Qt::LeftButton);
  EXPECT_EQ(proposed, "Comma delimited (*.csv)|*.csv|run1_TrackSectors.csv");
  EXPECT_NE(qdektest::readAll(dir.file("sectors.csv")).find(",Entire lap,Start -> Turn 1"), std::string::npos);
  // An empty path stands for a cancelled chooser.
  overlay->ChooseSaveFile = [](const std::string&, const std::string&) { return std::string(); };
  QTest::mouseClick(overlay->HtmlButton, Qt::LeftButton);
  EXPECT_EQ(boxes.Requests().size(), 1u);  // cancelled: no second message
}

}  // namespace
