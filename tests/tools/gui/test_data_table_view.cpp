// The data table window driven by keys, wheel, scroll bar and its menu
// actions over a PIN channel and a recording signal.
#include <gtest/gtest.h>

// Before Qt: the recording's headers use a name that Qt takes as a keyword.
#include "../../recording/OpenedRecording.h"
#include "recording/TyvdRoot.h"
#include "recording/TyvdSignal.h"

#include <QAction>
#include <QComboBox>
#include <QHeaderView>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QTableWidget>
#include <QTest>
#include <QWheelEvent>
#include <memory>

#include "../../viewer/ViewerOptions.h"
#include "MdfFixture.h"
#include "PinFixture.h"
#include "QtTestApp.h"
#include "TestSupport.h"
#include "formats/TPinReader.h"
#include "formats/TamrixMDF.h"
#include "formats/TcsDataCustom.h"
#include "foundation/gui/CFormNXProgress.h"
#include "foundation/gui/CUnitNXFileChoice.h"
#include "platform/DateTime.h"
#include "platform/Files.h"
#include "platform/MessageDialogs.h"
#include "tools/gui/CFormNXTable.h"
#include "tools/gui/CUnitNXConverterWindows.h"
#include "viewer/gui/CFormNXGlobal.h"
#include "viewer/gui/CFormNXScopeSettings.h"

namespace {

class DataTableViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fixtures::PinFileSpec spec;
    fixtures::PinChannelSpec channel;
    channel.name = "Volts";
    channel.rawSize = 2;
    channel.dataKind = 4;
    for (uint32_t i = 0; i < 500; ++i) channel.samples.push_back({i * 20, i * 0.25, {uint8_t(i), uint8_t(i >> 8)}});
    channel.lastTime = 499 * 20;
    spec.channels.push_back(channel);
    ASSERT_TRUE(fixtures::WritePinFile(dir.file("v.pin"), spec));
    root = pins.OpenFile(dir.file("v.pin"));
    ASSERT_TRUE(root);
  }
  void TearDown() override { SetFileChoiceHandler(nullptr); }

  QApplication& app = qdektest::qtApp();
  qdektest::TempDir dir;
  TPinReader pins;
  TPinRoot* root = nullptr;
  THeadlessMessageService messages;
  TScopedMessageService scoped{messages};
};

TEST_F(DataTableViewTest, KeysAtTheEdgesScrollThePage) {
  TfrmTable form(root->Channels[0].get());
  form.resize(700, 300);
  form.show();
  // The grid's viewport takes its size once the shown window is laid out.
  QApplication::processEvents();
  form.LoadTable();
  QApplication::processEvents();
  QTableWidget* grid = form.Grid();
  EXPECT_EQ(form.windowTitle(), "Data table [Volts]");
  const int rows = grid->rowCount();
  ASSERT_GT(rows, 3);
  EXPECT_EQ(grid->item(0, dtcID)->text(), "0");
  EXPECT_EQ(form.Scroll()->maximum(), 500 - rows);

  grid->setFocus();
  grid->setCurrentCell(rows - 1, 0);
  QTest::keyClick(grid, Qt::Key_Down);
  EXPECT_EQ(form.Table().Position, 1);
  EXPECT_EQ(grid->item(0, dtcID)->text(), "1");
  QTest::keyClick(grid, Qt::Key_PageDown);
  EXPECT_EQ(form.Table().Position, 1 + rows);
  grid->setCurrentCell(0, 0);
  QTest::keyClick(grid, Qt::Key_Up);
  EXPECT_EQ(form.Table().Position, rows);

  form.Scroll()->setValue(form.Scroll()->maximum());
  EXPECT_EQ(grid->item(rows - 1, dtcID)->text(), "499");
  form.actGoToFirstPoint->trigger();
  EXPECT_EQ(grid->item(0, dtcID)->text(), "0");
  EXPECT_EQ(form.SelectedRow(), 0);
  form.actGoToLastPoint->trigger();
  EXPECT_EQ(form.SelectedRow(), rows - 1);

  form.GoToTime(2.0);  // sample 100 at 2000 ms
  EXPECT_EQ(grid->item(0, dtcID)->text(), "99");
  EXPECT_EQ(grid->item(0, dtcRaw)->text(), "0x0063");

  form.actSignalProperties->trigger();
  ASSERT_EQ(messages.Requests().size(), 1u);
  EXPECT_EQ(messages.Requests()[0].Text, "not supported");
}

// A wheel step moves the selection as an arrow key does; only at the edge
// row does the page scroll by one sample.
TEST_F(DataTableViewTest, TheWheelMovesTheSelectionAndScrollsAtTheEdge) {
  TfrmTable form(root->Channels[0].get());
  form.resize(700, 300);
  form.show();
  QApplication::processEvents();
  form.LoadTable();
  QApplication::processEvents();
  QTableWidget* grid = form.Grid();
  const int rows = grid->rowCount();
  ASSERT_GT(rows, 3);
  const auto wheel = [&](int delta) {
    const QPointF at(10, 10);
    QWheelEvent event(at, grid->viewport()->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(grid->viewport(), &event);
  };
  grid->setCurrentCell(1, 0);
  wheel(-120);
  EXPECT_EQ(form.SelectedRow(), 2);
  EXPECT_EQ(form.Table().Position, 0);
  wheel(120);
  EXPECT_EQ(form.SelectedRow(), 1);
  grid->setCurrentCell(rows - 1, 0);
  wheel(-120);
  EXPECT_EQ(form.SelectedRow(), rows - 1);
  EXPECT_EQ(form.Table().Position, 1);
  EXPECT_EQ(grid->item(0, dtcID)->text(), "1");
  grid->setCurrentCell(0, 0);
  wheel(120);
  EXPECT_EQ(form.Table().Position, 0);
  EXPECT_EQ(form.SelectedRow(), 0);
}

// "Go to Cursor" starts a recording or PIN table over at data row 1; an MDF
// table keeps the row that was selected.
TEST_F(DataTableViewTest, GoToCursorSelectsRowOneExceptForMdfItems) {
  mdffix::File file;
  file.groups.push_back(
      mdffix::TimedGroup(0.01, 500, {mdffix::Ch("Level", 0, 64, 16)}, 10,
                         [](uint32_t r, std::vector<uint8_t>& record) { mdffix::PutBits(record, 64, 16, r); }));
  ASSERT_TRUE(mdffix::WriteFile(file, dir.file("l.dat")));
  TMDFReader mdf;
  ASSERT_TRUE(mdf.OpenFile(dir.file("l.dat")));
  struct Case {
    const char* name;
    TDataTableItem item;
    int selected;
  };
  const Case cases[] = {{"MDF", mdf.GetFile(0)->FindChannel("Level"), 3}, {"PIN", root->Channels[0].get(), 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TfrmTable form(c.item);
    form.resize(700, 300);
    form.show();
    QApplication::processEvents();
    form.LoadTable();
    QApplication::processEvents();
    form.CursorTime = [](int) { return 2.0; };
    form.Grid()->setCurrentCell(3, 0);
    form.actGoToCursor1->trigger();
    EXPECT_NE(form.Grid()->item(0, dtcID)->text(), "0");
    EXPECT_EQ(form.SelectedRow(), c.selected);
  }
}

TEST_F(DataTableViewTest, ExportOffersTheItemNameAndWritesAnyExtension) {
  TfrmTable form(root->Channels[0].get());
  form.resize(600, 200);
  form.show();
  // The grid's viewport takes its size once the shown window is laid out.
  QApplication::processEvents();
  form.LoadTable();
  std::string proposed;
  SetFileChoiceHandler([&](TFileChoice& choice) {
    proposed = choice.FileName;
    EXPECT_EQ(choice.Title, "Export item data");
    EXPECT_EQ(choice.Filter, "Text file (*.txt)|*.txt");
    choice.FileName = dir.file("volts.xls");
    return true;
  });
  form.actExport->trigger();
  EXPECT_EQ(proposed, "Volts");
  EXPECT_TRUE(messages.Requests().empty());
  EXPECT_NE(qdektest::readAll(dir.file("volts.xls")).find(" Record    | Time"), std::string::npos);
}

// A calculated item's Export asks for a name like any other, then says that
// nothing is written; a cancelled choice says nothing.
TEST_F(DataTableViewTest, ACalculatedItemsExportAsksForANameThenSaysItIsNotImplemented) {
  TcsDataCustom signal(nullptr, nullptr);
  signal.Name = "Sum/2";
  for (const bool chosen : {true, false}) {
    SCOPED_TRACE(chosen ? "chosen" : "cancelled");
    TfrmTable form(&signal);
    form.resize(600, 200);
    form.show();
    QApplication::processEvents();
    form.LoadTable();
    messages.ClearRequests();
    std::string proposed;
    SetFileChoiceHandler([&](TFileChoice& choice) {
      proposed = choice.FileName;
      EXPECT_EQ(choice.Title, "Export item data");
      choice.FileName = dir.file("sum.txt");
      return chosen;
    });
    form.actExport->trigger();
    EXPECT_EQ(proposed, "Sum2");
    ASSERT_EQ(messages.Requests().size(), chosen ? 1u : 0u);
    if (chosen) {
      EXPECT_EQ(messages.Requests()[0].Text, "This function is not implemented!");
    }
    EXPECT_FALSE(FileExists(dir.file("sum.txt")));
  }
}

// An export runs to its end under a progress window without an Abort button
// or close box; one that fails says so once, with the writer's reason.
TEST_F(DataTableViewTest, AnExportCannotBeStoppedAndAFailedOneSaysItOnce) {
  TfrmTable form(root->Channels[0].get());
  form.resize(600, 200);
  form.show();
  QApplication::processEvents();
  form.LoadTable();
  std::string target;
  SetFileChoiceHandler([&](TFileChoice& choice) {
    choice.FileName = target;
    return true;
  });
  // Every look at the clock is two seconds on: the window shows and pumps at each line.
  int pumps = 0;
  bool abortOffered = false;
  TConverterProgressWindow::OnCreated = [&](TfrmProgress& w) {
    auto now = std::make_shared<TDateTime>(46000);
    w.Clock = [now] { return *now += 2.0 / 86400; };
    w.ProcessMessages = [&] {
      ++pumps;
      abortOffered = abortOffered || w.pnlAbort->isVisible() || w.btnAbort->isVisible() ||
                     w.windowFlags().testFlag(Qt::WindowCloseButtonHint);
    };
  };
  target = dir.file("volts.txt");
  form.actExport->trigger();
  TConverterProgressWindow::OnCreated = nullptr;
  EXPECT_GE(pumps, 3);
  EXPECT_FALSE(abortOffered);
  EXPECT_TRUE(messages.Requests().empty());
  EXPECT_TRUE(FileExists(target));

  messages.ClearRequests();
  target = dir.file("no/such/folder/volts.txt");
  form.actExport->trigger();
  ASSERT_EQ(messages.Requests().size(), 1u);
  EXPECT_NE(messages.Requests()[0].Text.find(target), std::string::npos) << messages.Requests()[0].Text;
}

TEST_F(DataTableViewTest, RecordingSignalShowsItsMessageAndHexBytes) {
  yvdtest::OpenedRecording run(yvdtest::Recording(100));
  ASSERT_TRUE(run.root);
  TyvdSignal* speed = run.root->FindSignalByName("Speed");
  speed->SetRecordingIndex(0);
  TfrmTable form(speed);
  form.resize(900, 260);
  form.show();
  // The grid's viewport takes its size once the shown window is laid out.
  QApplication::processEvents();
  form.LoadTable();
  QTableWidget* grid = form.Grid();
  EXPECT_FALSE(grid->isColumnHidden(dtcMessage));
  EXPECT_TRUE(grid->isColumnHidden(dtcSpnV1));
  EXPECT_EQ(grid->item(1, dtcPhysical)->text(), "501");
  form.actShowHex->trigger();
  EXPECT_EQ(grid->horizontalHeaderItem(dtcRaw)->text(), "Hex");
  EXPECT_EQ(grid->item(1, dtcRaw)->text(), "0x03EA");
}

TEST_F(DataTableViewTest, RemovingTheItemsFileClosesTheTable) {
  QPointer<TfrmTable> form = new TfrmTable(root->Channels[0].get());
  form->show();
  form->LoadTable();
  form->ViewerMessage(WM_SCOPE_REMOVEROOT, &pins);  // another file
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  ASSERT_FALSE(form.isNull());
  form->ViewerMessage(WM_SCOPE_REMOVEROOT, root);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(form.isNull());
}

// Under the viewer state form a table starts with the "Table values" of the
// settings dialog, registers for its relays (a removed file closes it) and
// exports with the progress window.
TEST_F(DataTableViewTest, TheSettingsTableValuesRegistrationAndExportProgress) {
  TfrmGlobal global(qdektest::ViewerOptions(dir, "program/QDekCal.ini", "Dastrel"));
  for (const auto& [entry, header] : {std::pair{0, "Hex"}, std::pair{1, "Raw"}}) {
    TfrmScopeSettings settings(global.Core());
    settings.show();
    settings.cbTableValues->setCurrentIndex(entry);
    QTest::mouseClick(settings.btnOk, Qt::LeftButton);
    TfrmTable form(root->Channels[0].get());
    form.show();
    QApplication::processEvents();
    form.LoadTable();
    EXPECT_EQ(form.actShowHex->isChecked(), entry == 0);
    EXPECT_EQ(form.Grid()->horizontalHeaderItem(dtcRaw)->text(), header);
  }

  QPointer<TfrmTable> form = new TfrmTable(root->Channels[0].get());
  form->show();
  QApplication::processEvents();
  form->LoadTable();
  EXPECT_TRUE(global.Core().IsTableRegistered(form.data()));
  int progressWindows = 0;
  TConverterProgressWindow::OnCreated = [&](TfrmProgress&) { ++progressWindows; };
  SetFileChoiceHandler([&](TFileChoice& choice) {
    choice.FileName = dir.file("volts.txt");
    return true;
  });
  form->actExport->trigger();
  TConverterProgressWindow::OnCreated = nullptr;
  EXPECT_EQ(progressWindows, 1);
  EXPECT_TRUE(FileExists(dir.file("volts.txt")));
  global.Core().RelayRemoveRoot(root);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(form.isNull());
}

}  // namespace
