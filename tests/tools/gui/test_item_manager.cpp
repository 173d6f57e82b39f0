// The item manager as the editor's picker: the files of the readers, the
// items of the chosen one, and the reference handed back to the formula.
#include <gtest/gtest.h>

// Before Qt: the recording's headers use a name that Qt takes as a keyword.
#include "../../recording/OpenedRecording.h"
#include "recording/TyvdRoot.h"
#include "recording/TyvdSignal.h"

#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "MdfFixture.h"
#include "QtTestApp.h"
#include "formats/TamrixCS.h"
#include "formats/TamrixMDF.h"
#include "formats/TcsData.h"
#include "formats/TcsRoot.h"
#include "tools/gui/CFormNXAddSignal.h"
#include "tools/gui/CFormNXCalculated.h"

namespace {

TEST(ItemManager, ListsFilesAndHandsBackReferences) {
  qdektest::qtApp();
  yvdtest::OpenedRecording run(yvdtest::Recording(20));
  ASSERT_TRUE(run.root);
  mdffix::Channel level;
  level.name = "Level";
  level.startBit = 64;
  level.bits = 16;
  mdffix::File file;
  file.groups.push_back(mdffix::TimedGroup(0.1, 3, {level}, 10, [](uint32_t, std::vector<uint8_t>&) {}));
  ASSERT_TRUE(mdffix::WriteFile(file, run.dir.file("tank.dat")));
  TMDFReader mdf;
  ASSERT_TRUE(mdf.OpenFile(run.dir.file("tank.dat")));
  TCCSReader cs;

  TfrmAddSignal picker(&cs, &mdf, &run.reader);
  // The empty built-in container is not offered.
  ASSERT_EQ(picker.lstFiles->count(), 2);
  EXPECT_EQ(picker.lstFiles->item(0)->text(), "tank.dat");
  EXPECT_EQ(picker.lstFileItems->count(), 1);
  EXPECT_EQ(picker.SelectedReference(), run.dir.file("tank.dat") + "|Level");
  picker.lstFiles->setCurrentRow(1);
  EXPECT_EQ(picker.lstFileItems->item(0)->text(), "Load");
  picker.lstFileItems->setCurrentRow(1);
  EXPECT_EQ(picker.lstFileItems->currentItem()->text(), "Speed");
  EXPECT_EQ(picker.SelectedReference(), run.root->fileName + "|0001|Speed");
  TcsItemRecord record;
  ASSERT_TRUE(TCCSReader::ParseItemReference(picker.SelectedReference(), record));
  EXPECT_EQ(record.SignalName, "Speed");

  // The editor's "..." opens the picker on the preselected file.
  TfrmCalculated editor(&cs);
  editor.SetReaders(&mdf, &run.reader);
  editor.PreselectFile = "tank.dat";
  editor.show();
  QTimer::singleShot(0, [] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* dialog = qobject_cast<QDialog*>(w); dialog && dialog->windowTitle() == "Item manager") dialog->accept();
  });
  QTest::mouseClick(editor.TokenButton("..."), Qt::LeftButton);
  EXPECT_EQ(editor.Editor().Formula, "{" + run.dir.file("tank.dat") + "|Level}");
}

}  // namespace
