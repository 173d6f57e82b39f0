// The viewer state form: reader events reach registered widgets as Qt events
// in relay order, the map view's right button goes to the scope frames, and
// the colour schemes theme forms and dialogs.
#include <gtest/gtest.h>

// Before Qt: the recording's headers use a name that Qt takes as a keyword.
#include "recording/TYVDReader.h"

#include <QApplication>
#include <QDialog>
#include <QMouseEvent>
#include <QProxyStyle>
#include <QStyle>
#include <QStyleFactory>
#include <QTableWidget>
#include <QTest>
#include <QVBoxLayout>
#include <memory>
#include <string>
#include <vector>

#include "../../recording/YvdTestRecording.h"
#include "../ViewerOptions.h"
#include "QtTestApp.h"
#include "TestSupport.h"
#include "foundation/CUnitNXUtils.h"
#include "foundation/gui/CFormNXProgress.h"
#include "foundation/gui/CUnitNXCommonDialog.h"
#include "platform/Files.h"
#include "viewer/gui/CFormNXGlobal.h"

using qdektest::TempDir;

namespace {

class Listener : public QWidget {
 public:
  Listener(std::vector<std::string>& log, std::string name, QWidget* parent = nullptr)
      : QWidget(parent), log_(log), name_(std::move(name)) {}
  std::function<void()> onRemove;

 protected:
  bool event(QEvent* e) override {
    if (!TnxViewerEvent::IsViewerEvent(e)) return QWidget::event(e);
    auto* v = static_cast<TnxViewerEvent*>(e);
    std::string entry = name_ + ":" + std::to_string(v->Message() - 0x8000);
    if (v->Message() == WM_SCOPE_NOTEREAD) entry += ":" + static_cast<const TnxmsgNoteRead*>(v->Param())->Note;
    log_.push_back(entry);
    if (v->Message() == WM_SCOPE_REMOVEROOT && onRemove) onRemove();
    return true;
  }

 private:
  std::vector<std::string>& log_;
  std::string name_;
};

class MapView : public QWidget {
 public:
  int releases = 0;

 protected:
  void mouseReleaseEvent(QMouseEvent*) override { ++releases; }
};

class GlobalForm : public ::testing::Test {
 protected:
  void SetUp() override {
    qdektest::qtApp();
    form = std::make_unique<TfrmGlobal>(qdektest::ViewerOptions(dir, "QDekCal.ini"));
  }
  void TearDown() override {
    form.reset();
    nxUtils.SetTempFolder("");
  }
  TempDir dir;
  std::unique_ptr<TfrmGlobal> form;
};

TEST_F(GlobalForm, ToolTipsShowAfterAHintPauseOf100Milliseconds) {
  form.reset();
  QApplication::setStyle(QStyleFactory::create("Fusion"));
  ASSERT_NE(QApplication::style()->styleHint(QStyle::SH_ToolTip_WakeUpDelay), 100);
  form = std::make_unique<TfrmGlobal>(qdektest::ViewerOptions(dir, "QDekCal.ini"));
  EXPECT_EQ(QApplication::style()->styleHint(QStyle::SH_ToolTip_WakeUpDelay), 100);
  // The look stays the one the application had.
  const auto* proxy = dynamic_cast<const QProxyStyle*>(QApplication::style());
  ASSERT_NE(proxy, nullptr);
  EXPECT_EQ(proxy->baseStyle()->name(), "fusion");
}

TEST_F(GlobalForm, ReaderEventsArriveAsEventsTablesFirstEachListFromItsEnd) {
  EXPECT_EQ(frmGlobal, form.get());
  std::vector<std::string> log;
  Listener s1(log, "s1"), s2(log, "s2");
  auto* t1 = new Listener(log, "t1");
  auto* t2 = new Listener(log, "t2");
  form->RegisterScope(&s1);
  form->RegisterScope(&s2);
  form->RegisterTable(t1);
  form->RegisterTable(t2);
  form->Core().MDFReader->OnMDFNoteRead(nullptr, 1.0, "n");
  EXPECT_EQ(log, (std::vector<std::string>{"t2:2:n", "t1:2:n", "s2:2:n", "s1:2:n"}));

  // A table that goes while it handles a file's removal: the others still hear.
  log.clear();
  t2->onRemove = [&] {
    form->UnregisterTable(t2);
    t2->deleteLater();
  };
  form->Core().PinReader->OnPinFileBeforeRemove(nullptr);
  EXPECT_EQ(log, (std::vector<std::string>{"t2:1", "t1:1", "s2:1", "s1:1"}));
  EXPECT_FALSE(form->IsTableRegistered(t2));
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

  // A widget that is destroyed leaves the registry with it.
  delete t1;
  EXPECT_TRUE(form->Core().TableList().empty());
  EXPECT_TRUE(form->UnregisterScope(&s1));
  EXPECT_FALSE(form->UnregisterScope(&s1));
}

TEST_F(GlobalForm, RightButtonOverTheMapViewGoesToPlacedScopes) {
  std::vector<std::string> log;
  QWidget window;
  auto* placed = new Listener(log, "placed", &window);
  Listener loose(log, "loose");
  form->RegisterScope(placed);
  form->RegisterScope(&loose);
  auto* map = new MapView;
  map->setParent(&window);
  map->setProperty(TfrmGlobal::kMapViewProperty, true);
  map->resize(50, 50);
  window.show();
  auto release = [map](Qt::MouseButton button) {
    QMouseEvent e(QEvent::MouseButtonRelease, QPointF(5, 5), map->mapToGlobal(QPointF(5, 5)), button, Qt::NoButton,
                  Qt::NoModifier);
    QCoreApplication::sendEvent(map, &e);
  };
  release(Qt::RightButton);
  EXPECT_EQ(log, (std::vector<std::string>{"placed:4"}));
  EXPECT_EQ(map->releases, 0);
  release(Qt::LeftButton);
  EXPECT_EQ(map->releases, 1);
  EXPECT_EQ(log.size(), 1u);
}

TEST_F(GlobalForm, SchemesColourTheSelectionOfEveryDialog) {
  for (TColorSchema schema : {csDarkViolet, csMetroFennock}) {
    form->SetColorSchema(schema);
    QDialog dialog;
    auto* layout = new QVBoxLayout(&dialog);
    auto* grid = new QTableWidget(3, 2, &dialog);
    layout->addWidget(grid);
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 2; ++c) grid->setItem(r, c, new QTableWidgetItem(""));
    dialog.resize(300, 200);
    dialog.show();  // themed when first shown
    EXPECT_TRUE(dialog.property("nxThemed").toBool());
    grid->selectRow(1);
    QApplication::processEvents();
    const QRect cell = grid->visualRect(grid->model()->index(1, 0));
    const QColor pixel = grid->viewport()->grab().toImage().pixelColor(cell.center());
    // The style may shade a selection a little; the colour is the scheme's.
    const QColor want = ToQColor(form->Core().HighlightColor);
    EXPECT_NEAR(pixel.red(), want.red(), 16) << int(schema);
    EXPECT_NEAR(pixel.green(), want.green(), 16) << int(schema);
    EXPECT_NEAR(pixel.blue(), want.blue(), 16) << int(schema);
    EXPECT_EQ(dialog.palette().color(QPalette::HighlightedText), ToQColor(form->Core().HighlightTextColor));
  }
}

TEST_F(GlobalForm, AThemeHookReplacesTheSchemes) {
  std::vector<QWidget*> themed;
  form->ThemeHook = [&](QWidget* w) { themed.push_back(w); };
  QDialog dialog;
  form->ApplyColorSchema(&dialog);
  form->ApplyColorSchema(form.get());
  form->ApplyColorSchema(nullptr);
  EXPECT_EQ(themed, std::vector<QWidget*>{&dialog});
}

// Every pass that rewrites or indexes a recording (the block index of a
// sorted one, the indexing pass of an unsorted one, the gap search) ends its
// progress however it ends: with the disk filling at any point of the pass,
// the window it disabled is enabled again, the wait cursor is gone, and the
// next open (with room again) does the same.
TEST_F(GlobalForm, AFailedIndexingPassLeavesEveryWindowEnabled) {
  using namespace yvdtest;
  QWidget window;
  window.resize(200, 100);
  window.show();
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  ASSERT_EQ(QApplication::activeWindow(), &window);
  SetApplicationMainWindow(&window);

  fy::Recording unsorted = Recording(400);
  unsorted.header->flags = 0;
  std::swap(unsorted.tabs[0].messages[5], unsorted.tabs[0].messages[50]);
  fy::Recording gapped = Recording(400);
  for (size_t i = gapped.tabs[0].messages.size() / 2; i < gapped.tabs[0].messages.size(); ++i)
    gapped.tabs[0].messages[i].time += 120000;
  // A sorted recording whose block index cannot be written opens without it;
  // the indexing pass and the gap search fail the load.
  const struct {
    const char* name;
    fy::Recording recording;
    bool gaps;
    bool loadFails;
  } cases[] = {
      {"sorted", Recording(400), false, false}, {"unsorted", unsorted, false, true}, {"gapped", gapped, true, true}};
  TYVDReader& reader = *form->Core().YVDReader;
  int starts = 0;
  form->Core().OnIndexingStart = [&, shown = form->Core().OnIndexingStart](int64_t b, const std::string& t) {
    ++starts;
    shown(b, t);
  };
  int n = 0;
  for (const auto& c : cases) {
    // Some room runs out after a pass started its progress.
    bool failedMidPass = false;
    for (const int64_t room : {0, 3000, 30000, 60000, 100000, -1}) {
      SCOPED_TRACE(std::string(c.name) + " " + std::to_string(room));
      const std::string path = dir.file("run" + std::to_string(n++) + ".yvd");
      ASSERT_TRUE(fy::WriteRecording(path, c.recording));
      reader.UseGapToTabConvert = c.gaps;
      reader.MaximumGapAllowed = 60000;
      starts = 0;
      SetWriteSpaceLimit(room);
      const bool opened = reader.OpenFile(path);
      SetWriteSpaceLimit(-1);
      EXPECT_TRUE(room >= 0 || opened);
      failedMidPass = failedMidPass || (room >= 0 && !opened && starts > 0);
      EXPECT_TRUE(window.isEnabled());
      EXPECT_EQ(QApplication::overrideCursor(), nullptr);
      for (QWidget* w : QApplication::topLevelWidgets()) {
        if (qobject_cast<TfrmProgress*>(w)) {
          EXPECT_FALSE(w->isVisible());
        }
      }
      reader.CloseAll();
    }
    EXPECT_EQ(failedMidPass, c.loadFails) << c.name;
  }
}

// The indexing window is owned by the main window, whichever window is
// active as the pass starts (another form of the program, or none while
// another program is active): the main window takes no input while the pass
// lets the events run, and takes it again afterwards.
TEST_F(GlobalForm, TheIndexingWindowIsOwnedByTheMainWindow) {
  using namespace yvdtest;
  QWidget main, other;
  SetApplicationMainWindow(&main);
  for (QWidget* w : {&main, &other}) {
    w->resize(200, 100);
    w->show();
  }
  fy::Recording unsorted = Recording(400);
  unsorted.header->flags = 0;
  std::swap(unsorted.tabs[0].messages[5], unsorted.tabs[0].messages[50]);
  TYVDReader& reader = *form->Core().YVDReader;
  struct Seen {
    QWidget* owner = nullptr;
    bool mainEnabled = true;
    int steps = 0;
  } seen;
  form->Core().OnIndexingStep = [&, step = form->Core().OnIndexingStep] {
    step();
    if (seen.steps++ > 0) return;
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* progress = qobject_cast<TfrmProgress*>(w)) seen.owner = progress->parentWidget();
    seen.mainEnabled = main.isEnabled();
  };
  for (const bool otherActive : {true, false}) {
    SCOPED_TRACE(otherActive ? "another form active" : "no form active");
    if (otherActive) {
      other.activateWindow();
      ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    } else {
      other.hide();
      QApplication::processEvents();
      ASSERT_NE(QApplication::activeWindow(), &main);
    }
    seen = {};
    const std::string path = dir.file(otherActive ? "a.yvd" : "b.yvd");
    ASSERT_TRUE(fy::WriteRecording(path, unsorted));
    ASSERT_TRUE(reader.OpenFile(path));
    ASSERT_GT(seen.steps, 0);
    EXPECT_EQ(seen.owner, &main);
    EXPECT_FALSE(seen.mainEnabled);
    EXPECT_TRUE(main.isEnabled());
    reader.CloseAll();
  }
  SetApplicationMainWindow(nullptr);
}

// Holding Pause or "1" in any window while a recording loads asks the load
// for debug files; letting go ends it.
TEST_F(GlobalForm, PauseOrOneHeldDownAsksTheReaderForDebugFiles) {
  QWidget window;
  window.show();
  ASSERT_TRUE(form->Core().YVDReader->DebugKeysHeld);
  for (const Qt::Key key : {Qt::Key_Pause, Qt::Key_1}) {
    EXPECT_FALSE(form->Core().YVDReader->DebugKeysHeld()) << key;
    QTest::keyPress(&window, key);
    EXPECT_TRUE(form->Core().YVDReader->DebugKeysHeld()) << key;
    QTest::keyRelease(&window, key);
  }
  QTest::keyClick(&window, Qt::Key_2);
  EXPECT_FALSE(form->Core().YVDReader->DebugKeysHeld());
}

}  // namespace
