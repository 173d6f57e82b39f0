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
#include <memory>

#include "../../viewer/ViewerOptions.h"
#include "PinFixture.h"
#include "QtTestApp.h"
#include "TestSupport.h"
#include "formats/TPinReader.h"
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

// An export the user stops says nothing more; one that fails says so once,
// with the writer's reason.
TEST_F(DataTableViewTest, AStoppedExportSaysNothingAndAFailedOneSaysItOnce) {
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
  // Every look at the clock is two seconds on: the window pumps at each line.
  TConverterProgressWindow::OnCreated = [](TfrmProgress& w) {
    auto now = std::make_shared<TDateTime>(46000);
    w.Clock = [now] { return *now += 2.0 / 86400; };
    auto pumps = std::make_shared<int>(0);
    w.ProcessMessages = [&w, pumps] {
      if (++*pumps == 3) w.btnAbort->click();
    };
  };
  messages.QueueAnswer(mrYes);
  target = dir.file("stopped.txt");
  form.actExport->trigger();
  TConverterProgressWindow::OnCreated = nullptr;
  ASSERT_EQ(messages.Requests().size(), 1u);
  EXPECT_EQ(messages.Requests()[0].Text, "Are you sure you want to abort the process?");
  EXPECT_FALSE(FileExists(target));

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
