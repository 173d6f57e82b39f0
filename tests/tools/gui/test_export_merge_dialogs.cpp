// The merge dialogs: ticking channels of one name that fit together, the file
// order moved with the keys, and an MDF export across two files that follows
// the order the user chose.
#include "ExportTestScope.h"

#include <QPushButton>
#include <QTableWidget>
#include <QTest>

#include "MdfFixture.h"
#include "formats/MdfSignalSet.h"
#include "platform/Files.h"
#include "tools/CUnitNXRecordingConverter.h"
#include "tools/gui/CFormNXDataExportOptions.h"
#include "tools/gui/CFormNXDuplicateSignal.h"
#include "tools/gui/CFormNXFileOrder.h"
#include "tools/gui/CUnitNXConverterWindows.h"

namespace {

// "speed" (raw first + r, x0.5) every `period` seconds, recorded on `date`.
std::string DatedMdfBytes(double period, uint32_t records, uint32_t first, const std::string& date, int bits = 16) {
  mdffix::File f;
  f.version = 320;
  f.date = date;
  // The channel starts at bit 64 and the record is 12 bytes long, which leaves exactly 32 bits for
  // it. Both widths used by the tests, 16 and 32, therefore fit without changing the record size.
  const mdffix::Channel speed = mdffix::Linear("speed", 64, uint16_t(bits), "km/h", 0, 0.5);
  f.groups.push_back(mdffix::TimedGroup(period, records, {speed}, 12, [=](uint32_t r, std::vector<uint8_t>& rec) {
    // With first = 100, record 3 stores raw 103 and reads back as 51.5, so a value tells which
    // file it came from.
    mdffix::PutBits(rec, 64, bits, first + r);
  }));
  return mdffix::Build(f);
}

// The tests come in two groups. The first three fill set through OpenAll and hand it straight to a
// dialog; the last two open files in the scope frame and reach the dialogs through its export
// action. The set works on channels owned by the fixture's reader, so those files must stay open
// while it is in use.
struct MergeDialogs : exporttest::ScopeFixture {
  std::unique_ptr<TmdfSignalSet> set;
  // Opens the files in the reader and puts every data channel in one set.
  void OpenAll(const std::vector<std::string>& bytes) {
    for (size_t i = 0; i < bytes.size(); ++i) {
      // Names count from 1 and files from 0: f1.mdf is GetFile(0).
      const std::string path = dir.file("f" + std::to_string(i + 1) + ".mdf");
      qdektest::writeAll(path, bytes[i]);
      ASSERT_TRUE(mdf.OpenFile(path));
    }
    set = mdf.CreateSignalSet();
    for (int i = 0; i < mdf.GetCount(); ++i)
      for (TmdfCN* c : mdf.GetFile(i)->channels)
        if (c->kind == 0) set->Add(c);
    // Done once after the last Add, so that the dialogs start from the complete set.
    set->ResetJoin();
  }
  // Clicks the middle of the row's first cell instead of setting the check state, so a disabled
  // row gets the chance to refuse. visualItemRect is in viewport coordinates, hence the click goes
  // to the viewport; the dialog must be shown first to have a layout.
  static void ClickBox(TfrmDuplicateSignal& d, int row) {
    const QRect r = d.gridSignals->visualItemRect(d.gridSignals->item(row, 0));
    QTest::mouseClick(d.gridSignals->viewport(), Qt::LeftButton, {}, r.center());
  }
  // Reads a column from top to bottom. Each of its cells must have an item, as null is not
  // checked.
  static std::vector<std::string> Column(QTableWidget& grid, int column) {
    std::vector<std::string> texts;
    texts.reserve(size_t(grid.rowCount()));
    for (int r = 0; r < grid.rowCount(); ++r) texts.push_back(grid.item(r, column)->text().toStdString());
    return texts;
  }
};

TEST_F(MergeDialogs, OnlyChannelsThatFitTheTickedOnesCanBeTicked) {
  // The three files differ in period, and that alone keeps their "speed" channels from fitting
  // together.
  OpenAll({DatedMdfBytes(0.01, 10, 0, "01:02:2020"), DatedMdfBytes(0.02, 10, 0, "02:02:2020"),
           DatedMdfBytes(0.05, 10, 0, "03:02:2020")});
  TfrmDuplicateSignal d(*set, "speed");
  d.show();
  EXPECT_EQ(d.windowTitle(), "Duplicate signal [speed]");
  EXPECT_EQ(Column(*d.gridSignals, 1), (std::vector<std::string>{"f1.mdf", "f2.mdf", "f3.mdf"}));
  EXPECT_EQ(Column(*d.gridSignals, 2)[1], "02/02/20 23:59");
  EXPECT_EQ(Column(*d.gridSignals, 3), (std::vector<std::string>{"0.01", "0.02", "0.05"}));
  EXPECT_EQ(Column(*d.gridSignals, 4)[0], "10");
  EXPECT_EQ(Column(*d.gridSignals, 5)[0], "Linear (parametric)");
  EXPECT_FALSE(d.btnMerge->isEnabled());
  EXPECT_TRUE(d.btnDontMerge->isEnabled());
  EXPECT_TRUE(d.btnCancel->isEnabled());

  ClickBox(d, 0);
  EXPECT_EQ(d.gridSignals->item(0, 0)->checkState(), Qt::Checked);
  EXPECT_TRUE(d.btnMerge->isEnabled());
  for (int row : {1, 2}) {
    // With the 0.01 s channel ticked, the 0.02 s and 0.05 s rows are locked. The click must leave
    // the dialog's core unchanged too, not just the look of the grid.
    EXPECT_FALSE(d.gridSignals->item(row, 0)->flags() & Qt::ItemIsEnabled) << row;
    ClickBox(d, row);
    EXPECT_FALSE(d.Core().Rows()[size_t(row)].Selected) << row;
  }
  ClickBox(d, 0);
  EXPECT_FALSE(d.btnMerge->isEnabled());
  // Unticking the last ticked row lifts the restriction, so the user can start again from another
  // channel.
  for (int row : {0, 1, 2}) EXPECT_TRUE(d.gridSignals->item(row, 0)->flags() & Qt::ItemIsEnabled) << row;

  // Merge keeps the ticked channel of the name; channels of other names stay untouched.
  ClickBox(d, 1);
  QTest::mouseClick(d.btnMerge, Qt::LeftButton);
  EXPECT_EQ(d.result(), mrOk);
  // The dialog only marks the choice; this call carries it out. Three "speed" entries become one,
  // and since row 1 was ticked it is the one from GetFile(1).
  set->JoinChannelsByName("speed");
  ASSERT_EQ(set->GetSignalCount(), 1);
  EXPECT_EQ(set->FindByName("speed")->root, mdf.GetFile(1));
}

TEST_F(MergeDialogs, ButtonsAndEscapeGiveTheirResults) {
  OpenAll({DatedMdfBytes(0.01, 10, 0, "01:02:2020"), DatedMdfBytes(0.02, 10, 0, "02:02:2020")});
  TfrmDuplicateSignal dontMerge(*set, "speed");
  dontMerge.show();
  QTest::mouseClick(dontMerge.btnDontMerge, Qt::LeftButton);
  // Declining the merge gives mrCancel while Escape gives mrAbort, so a caller must not treat the
  // two alike.
  EXPECT_EQ(dontMerge.result(), mrCancel);
  TfrmDuplicateSignal escape(*set, "speed");
  escape.show();
  QTest::keyClick(&escape, Qt::Key_Escape);
  EXPECT_EQ(escape.result(), mrAbort);
}

TEST_F(MergeDialogs, FileOrderMovesFilesAndKeepsTheNumbers) {
  OpenAll({DatedMdfBytes(0.01, 10, 0, "01:02:2020"), DatedMdfBytes(0.01, 10, 0, "02:02:2020")});
  set->AddFilesOfChannel("speed");
  // A recording time of 0 is shown as "incorrect data". It has to be set before the dialog is
  // made, which reads the times for its grid.
  mdf.GetFile(1)->hd->recordingTime = 0;
  TfrmFileOrder d(*set);
  d.show();
  EXPECT_EQ(d.windowTitle(), "File order");
  EXPECT_EQ(Column(*d.gridFiles, 1), (std::vector<std::string>{"f1.mdf", "f2.mdf"}));
  EXPECT_EQ(Column(*d.gridFiles, 2), (std::vector<std::string>{"01/02/20 23:59", "incorrect data"}));
  EXPECT_FALSE(d.actMoveUp->isEnabled());
  EXPECT_TRUE(d.actMoveDown->isEnabled());
  d.gridFiles->selectRow(1);
  EXPECT_TRUE(d.actMoveUp->isEnabled());
  EXPECT_FALSE(d.actMoveDown->isEnabled());
  d.activateWindow();
  // Key shortcuts of a window work only while it is active, so Ctrl+Up must wait for that.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&d));
  d.gridFiles->setFocus();
  QTest::keyClick(d.gridFiles, Qt::Key_Up, Qt::ControlModifier);
  // The first column numbers the positions, so it still reads 1, 2 after the files have changed
  // places.
  EXPECT_EQ(Column(*d.gridFiles, 0), (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(Column(*d.gridFiles, 1), (std::vector<std::string>{"f2.mdf", "f1.mdf"}));
  EXPECT_EQ(d.gridFiles->currentRow(), 0);
  // The move reaches the set at once, without Apply being pressed.
  EXPECT_EQ(set->JoinedFiles[0], mdf.GetFile(1));
  EXPECT_FALSE(d.actMoveUp->isEnabled());
}

TEST_F(MergeDialogs, AnExportAcrossTwoFilesFollowsTheChosenOrder) {
  qdektest::writeAll(dir.file("a.mdf"), DatedMdfBytes(0.01, 10, 0, "01:02:2020"));
  // Raw values start at 100 here and at 0 in a.mdf, so the joined values show which file came
  // first.
  qdektest::writeAll(dir.file("b.mdf"), DatedMdfBytes(0.01, 10, 100, "02:02:2020"));
  Open(dir.file("a.mdf"));
  Open(dir.file("b.mdf"));
  auto converter = std::make_shared<TRecordingConverter>();
  WireScopeExport(*frame, converter, frame.get());
  saveAs = dir.file("joined.dat");
  saveFilter = 2;
  std::vector<std::string> orderShown;
  // Both handlers must be in place before the action is triggered, because a modal dialog holds up
  // trigger() until it is closed.
  exporttest::WhenModal<TfrmDataExportOptions>(
      [](TfrmDataExportOptions& d) { QTest::mouseClick(d.btnOk, Qt::LeftButton); });
  exporttest::WhenModal<TfrmFileOrder>([&orderShown](TfrmFileOrder& d) {
    // Copied before the move, to keep the order the dialog offered.
    orderShown = Column(*d.gridFiles, 1);
    d.gridFiles->selectRow(1);
    d.actMoveUp->trigger();
    QTest::mouseClick(d.btnApply, Qt::LeftButton);
  });
  frame->Action("actExport")->trigger();
  // Sorted by recording time first.
  EXPECT_EQ(orderShown, (std::vector<std::string>{"a.mdf", "b.mdf"}));
  ASSERT_EQ(Texts().size(), 1u);
  EXPECT_NE(Texts()[0].find("has been created"), std::string::npos) << Texts()[0];
  TMDFReader back;
  ASSERT_TRUE(back.OpenFile(saveAs));
  TmdfCN* speed = back.FindFile(saveAs)->FindChannel("speed");
  ASSERT_NE(speed, nullptr);
  const std::vector<double> values = exporttest::ChannelValues(back, speed);
  ASSERT_EQ(values.size(), 20u);
  // b.mdf now leads: records 0 to 9 give 50 to 54.5, then a.mdf gives 0 to 4.5. The subtraction is
  // reached only from r = 10 on, so the unsigned value never wraps.
  for (uint32_t r = 0; r < 20; ++r) EXPECT_EQ(values[r], (r < 10 ? 100 + r : r - 10) * 0.5) << r;
}

TEST_F(MergeDialogs, CancelInTheDuplicateDialogEndsTheExportWithoutAFile) {
  qdektest::writeAll(dir.file("a.mdf"), DatedMdfBytes(0.01, 10, 0, "01:02:2020"));
  // The period is the same but the width is 32 bits against 16, so the channels do not fit and the
  // duplicate dialog appears.
  qdektest::writeAll(dir.file("b.mdf"), DatedMdfBytes(0.01, 10, 0, "02:02:2020", 32));
  Open(dir.file("a.mdf"));
  Open(dir.file("b.mdf"));
  auto converter = std::make_shared<TRecordingConverter>();
  WireScopeExport(*frame, converter, frame.get());
  saveAs = dir.file("never.dat");
  saveFilter = 2;
  exporttest::WhenModal<TfrmDataExportOptions>(
      [](TfrmDataExportOptions& d) { QTest::mouseClick(d.btnOk, Qt::LeftButton); });
  exporttest::WhenModal<TfrmDuplicateSignal>(
      [](TfrmDuplicateSignal& d) { QTest::mouseClick(d.btnCancel, Qt::LeftButton); });
  frame->Action("actExport")->trigger();
  EXPECT_FALSE(FileExists(saveAs));
  ASSERT_EQ(Texts().size(), 1u);
  // Position 0 means that the message begins with this text; finding it further on would fail.
  EXPECT_EQ(Texts()[0].find("Export process cancelled"), 0u) << Texts()[0];
}

}  // namespace
