#pragma once
// What the scope frame's offscreen tests stand on: the Qt application, a
// temporary folder of the test's own (the readers' caches and indexes go
// there), message boxes that record their texts instead of showing, the four
// readers, and a frame over them.
#include <gtest/gtest.h>

// The readers before Qt, whose keyword macros would meet a recording's "signals".
#include "formats/TPinReader.h"
#include "formats/TamrixCS.h"
#include "formats/TamrixMDF.h"
#include "recording/TYVDReader.h"

#include <QAction>
#include <QApplication>
#include <QPointer>
#include <QString>
#include <QTableWidget>
#include <memory>
#include <string>

#include "../ScopeEnvironment.h"
#include "../TrackFixture.h"
#include "QtTestApp.h"
#include "TestSupport.h"
#include "foundation/CUnitNXUtils.h"
#include "platform/Files.h"
#include "platform/MessageDialogs.h"
#include "viewer/gui/CFormNXGlobal.h"
#include "viewer/gui/CFrameNXScope.h"
#include "viewer/gui/CUnitNXTrackOverlay.h"

namespace scopetest {

// The application beside the folder, message boxes and readers.
struct ScopeEnvironment : ScopeReaders {
  QApplication& app = qdektest::qtApp();
};

// A test with a frame over that environment. The frame goes before the
// readers; its open command takes the file named in `chosen`.
struct ScopeFrameTest : ::testing::Test, ScopeEnvironment {
  std::unique_ptr<TnxFrameScope> frame;
  QString chosen;

  // The frame, not shown yet: what a test sets before it shows goes here.
  TnxFrameScope& MakeFrame() {
    frame = std::make_unique<TnxFrameScope>(Readers());
    frame->ChooseOpenFile = [this] { return chosen; };
    return *frame;
  }
  void ShowFrame(int width, int height) {
    frame->resize(width, height);
    frame->show();
  }
  void TearDown() override { frame.reset(); }
  // The grid row whose name column holds `name`; -1 when none.
  int RowOf(const QString& name) {
    for (int r = 0; r < frame->Grid().rowCount(); ++r)
      if (frame->Grid().item(r, 3) && frame->Grid().item(r, 3)->text() == name) return r;
    return -1;
  }
  void Open(const std::string& path) {
    chosen = QString::fromStdString(path);
    frame->Action("actOpen")->trigger();
  }
  // A lap recording with GPS (300 samples, 0.5 s apart) shown in the frame;
  // its track file would lie beside it.
  void OpenCircuit() {
    frame->Core().AttachEmptySets();
    frame->TrackOverlay().Core().RacingTrackFileName = [this](const std::string&, int) {
      return dir.file("circuit.ytp");
    };
    ASSERT_TRUE(trackfixture::WriteCircuitMdf(dir.file("circuit.dat"), 300, 0.5));
    ASSERT_TRUE(frame->OpenFile(QString::fromStdString(dir.file("circuit.dat"))));
  }
};

// A frame shown at 1300 x 700, with its grid read by item name.
struct ShownScopeTest : ScopeFrameTest {
  void SetUp() override {
    MakeFrame();
    ShowFrame(1300, 700);
  }
  TMorlenRedChart& Chart() { return frame->Chart(); }
  QString Cell(int row, int column) { return frame->Grid().item(row, column)->text(); }
  // The row of an item by its name, also with the " [Rec n]" of a mixed view.
  int Row(const QString& name) {
    for (int r = 0; r < frame->Grid().rowCount(); ++r)
      if (Cell(r, 3) == name || Cell(r, 3).startsWith(name + " [")) return r;
    return -1;
  }
  TScopeCustomData* Item(const QString& name) { return frame->Core().ItemDataOfRow(Row(name) + 1); }
};

// The viewer state form with its own folders and readers, and a window
// holding a frame over those readers, registered as the program's are. The
// window may go (a closed last file ends it), so both are watched.
struct GlobalScopeTest : ::testing::Test {
  QApplication& app = qdektest::qtApp();
  qdektest::TempDir dir;
  THeadlessMessageService boxes;
  TScopedMessageService scopedBoxes{boxes};
  std::unique_ptr<TfrmGlobal> global;
  QPointer<QWidget> window;
  QPointer<TnxFrameScope> frame;

  void SetUp() override {
    TnxGlobal::TOptions o;
    o.DataFolder = dir.file("data");
    o.ProgramFolder = dir.file("program");
    o.ProgramIniFile = dir.file("QDekCal.ini");
    qdektest::writeAll(o.ProgramIniFile, "[nxCommonSettings]\nTempFolder=" + dir.file("temp") + "\n");
    ForceDirectories(o.ProgramFolder);
    global = std::make_unique<TfrmGlobal>(o);
    window = new QWidget;
    window->resize(1200, 600);
    frame = MakeFrame();
    window->show();
  }
  TnxFrameScope* MakeFrame() {
    TnxGlobal& g = global->Core();
    return new TnxFrameScope({g.MDFReader.get(), g.YVDReader.get(), g.CCSReader.get(), g.PinReader.get()},
                             window.data());
  }
  void TearDown() override {
    delete window.data();
    global.reset();
    nxUtils.SetTempFolder("");
  }
  TnxGlobal& Core() { return global->Core(); }
  // Opens a file of the test's folder through the open action.
  void Open(const std::string& name) {
    frame->ChooseOpenFile = [this, name] { return QString::fromStdString(dir.file(name)); };
    frame->Action("actOpen")->trigger();
  }
};

}  // namespace scopetest
