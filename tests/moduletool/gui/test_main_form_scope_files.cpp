// The files the Measurement page's scope opens: the file shown is closed
// before the next one is read, so the readers hold only what is shown.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QTest>
#include <algorithm>
#include <string>

#include "../../viewer/MarkedRecording.h"
#include "../../viewer/ScopeTestFiles.h"
#include "MainWindowFixture.h"
#include "formats/TamrixMDF.h"
#include "moduletool/gui/MainForm.h"
#include "recording/TYVDReader.h"
#include "viewer/MorlenRedChart.h"
#include "viewer/gui/CFormNXGlobal.h"
#include "viewer/gui/CFrameNXScope.h"

namespace scopefiles {

class ScopeFilesWindow : public qdektest::SimMainWindow {
 protected:
  void SetUp() override {
    SimMainWindow::SetUp();
    addModule(0x1A2B3u, 1);
    open();
  }
};

TEST_F(ScopeFilesWindow, TheFileShownIsClosedBeforeTheNextOneIsRead) {
  auto* frame = qobject_cast<TnxFrameScope*>(form->nxFrameScope1);
  ASSERT_NE(frame, nullptr);
  ASSERT_TRUE(scopetest::WriteMdf(dir.file("long.dat")));
  ASSERT_TRUE(scopetest::WriteMdf(dir.file("short.dat"), 801));
  ASSERT_TRUE(scopetest::WriteYvd(dir.file("run.yvd"), 200, true));
  TMDFReader& mdf = *global->Core().MDFReader;
  TYVDReader& yvd = *global->Core().YVDReader;
  std::string chosen;
  form->ChooseScopeDataFile = [&] { return chosen; };
  auto open = [&](const char* name) {
    chosen = dir.file(name);
    frame->Action("actOpen")->trigger();
  };

  open("long.dat");
  EXPECT_EQ(mdf.GetCount(), 1);
  open("short.dat");
  EXPECT_EQ(mdf.GetCount(), 1);
  EXPECT_EQ(mdf.FindFile(dir.file("long.dat")), nullptr);
  ASSERT_NE(mdf.FindFile(dir.file("short.dat")), nullptr);
  // The 8 s file shows its own time, not the 10 s of the file before.
  EXPECT_NEAR(frame->Chart().BottomAxis().Maximum, 8, 0.5);
  // The file shown, opened again, is shown again.
  open("short.dat");
  EXPECT_EQ(mdf.GetCount(), 1);
  EXPECT_EQ(frame->Grid().rowCount(), 2);
  open("run.yvd");
  EXPECT_EQ(mdf.GetCount(), 0);
  EXPECT_EQ(yvd.GetCount(), 1);
  open("long.dat");
  EXPECT_EQ(yvd.GetCount(), 0);
  EXPECT_EQ(mdf.GetCount(), 1);
  EXPECT_EQ(frame->Grid().rowCount(), 2);
  EXPECT_TRUE(messages.Requests().empty());
  // A file that cannot be shown: the one shown before is closed all the same.
  for (const char* refused : {"gone.dat", "run.txt"}) {
    open(refused);
    EXPECT_EQ(mdf.GetCount(), 0) << refused;
    EXPECT_EQ(frame->Grid().rowCount(), 0) << refused;
    open("run.yvd");
    ASSERT_EQ(yvd.GetCount(), 1);
    open(refused);
    EXPECT_EQ(yvd.GetCount(), 0) << refused;
    open("long.dat");
  }
  EXPECT_EQ(messages.Requests().size(), 4u);
}

// A damaged file is refused with a box whose every line names the file.
TEST_F(ScopeFilesWindow, ADamagedFileIsRefusedInWordsThatNameIt) {
  auto* frame = qobject_cast<TnxFrameScope*>(form->nxFrameScope1);
  ASSERT_NE(frame, nullptr);
  ASSERT_TRUE(scopetest::WriteYvd(dir.file("whole.yvd"), 200, true));
  qdektest::writeAll(dir.file("cut.yvd"), qdektest::readAll(dir.file("whole.yvd")).substr(0, 40));
  // A MAT file whose header says it is of another byte order.
  qdektest::writeAll(dir.file("other order.mat"), std::string(124, ' ') + std::string("\x00\x01MI", 4));
  std::string chosen;
  form->ChooseScopeDataFile = [&] { return chosen; };
  for (const char* name : {"cut.yvd", "other order.mat"}) {
    SCOPED_TRACE(name);
    messages.ClearRequests();
    chosen = dir.file(name);
    frame->Action("actOpen")->trigger();
    ASSERT_EQ(messages.Requests().size(), 1u);
    EXPECT_EQ(messages.Requests().back().Type, mtError);
    const std::string& box = messages.Requests().back().Text;
    size_t lines = 0;
    for (size_t at = 0; at <= box.size(); ++lines) {
      const size_t end = std::min(box.find('\n', at), box.size());
      EXPECT_NE(box.substr(at, end - at).find(name), std::string::npos) << box;
      at = end + 1;
    }
    EXPECT_GE(lines, 1u);
  }
  EXPECT_EQ(global->Core().YVDReader->GetCount(), 0);
}

// The logger's event and fault code of a recording opened on the page are
// drawn by the scope's "Show events" and "Show DTCs" buttons at once (the
// page takes the frame's keys away).
TEST_F(ScopeFilesWindow, EventsAndFaultCodesOfAnOpenedRecordingShowOnTheirButtons) {
  auto* frame = qobject_cast<TnxFrameScope*>(form->nxFrameScope1);
  ASSERT_NE(frame, nullptr);
  ASSERT_TRUE(fixture::yvd::WriteRecording(dir.file("marked.yvd"), scopetest::MarkedRecording(200, false)));
  form->ChooseScopeDataFile = [&] { return dir.file("marked.yvd"); };
  showPage(qdek::moduletool::pcMeasurement);
  form->resize(1600, 900);
  form->show();
  QApplication::processEvents();
  frame->Action("actOpen")->trigger();
  ASSERT_EQ(frame->Grid().rowCount(), 4);
  for (const char* name : {"actEvents", "actDTC"}) {
    QWidget* button = frame->ScopeToolbar().widgetForAction(frame->Action(name));
    ASSERT_TRUE(button && button->isVisible()) << name;
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_TRUE(frame->Action(name)->isChecked()) << name;
  }
  TMorlenRedChart& chart = frame->Chart();
  ASSERT_EQ(chart.EventLines().size(), 1u);
  ASSERT_EQ(chart.DTCLines().size(), 1u);
  EXPECT_EQ(chart.EventLines()[0]->EventCaption(), "Brake");
  EXPECT_NEAR(chart.EventLines()[0]->Time(), 0.5, 1e-6);
  EXPECT_NEAR(chart.DTCLines()[0]->Time(), 1.0, 1e-3);
  EXPECT_TRUE(chart.EventLines()[0]->EventLineVisible());
  EXPECT_TRUE(chart.DTCLines()[0]->dtcLineVisible());
}

}  // namespace scopefiles
