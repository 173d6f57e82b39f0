// The item manager as the editor's picker: the files of the readers, the
// items of the chosen one, and the reference handed back to the formula.
#include <gtest/gtest.h>

// Before Qt: the recording's headers use a name that Qt takes as a keyword.
#include "../../recording/OpenedRecording.h"
#include "recording/TyvdRoot.h"
#include "recording/TyvdSignal.h"

#include <QAction>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <functional>

#include "MdfFixture.h"
#include "QtTestApp.h"
#include "ScriptedFileBoxes.h"
#include "formats/TamrixCS.h"
#include "formats/TamrixMDF.h"
#include "formats/TcsData.h"
#include "formats/TcsRoot.h"
#include "platform/MessageDialogs.h"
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
  picker.SetSingleMode(true);
  // The empty built-in container is not offered; the files stand by their
  // names, the recording above the MDF file, and the first one is open.
  ASSERT_EQ(picker.lstFiles->count(), 2);
  EXPECT_EQ(picker.lstFiles->item(0)->text(), "run.yvd");
  EXPECT_EQ(picker.lstFiles->item(1)->text(), "tank.dat");
  EXPECT_EQ(picker.lstFileItems->item(0)->text(), "Load");
  picker.lstFileItems->setCurrentRow(1);
  EXPECT_EQ(picker.lstFileItems->currentItem()->text(), "Speed");
  EXPECT_EQ(picker.SelectedReference(), run.root->fileName + "|0001|Speed");
  TcsItemRecord record;
  ASSERT_TRUE(TCCSReader::ParseItemReference(picker.SelectedReference(), record));
  EXPECT_EQ(record.SignalName, "Speed");
  picker.lstFiles->setCurrentRow(1);
  EXPECT_EQ(picker.lstFileItems->count(), 1);
  EXPECT_EQ(picker.SelectedReference(), run.dir.file("tank.dat") + "|Level");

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

// Manager mode over two recordings (the second with 12 recordings), an MDF
// file and the built-in calculated-signal container.
struct ManagerMode : ::testing::Test {
  QApplication& app = qdektest::qtApp();
  THeadlessMessageService boxes;
  TScopedMessageService scopedBoxes{boxes};
  yvdtest::OpenedRecording run{yvdtest::Recording(20)};
  std::string second = run.dir.file("long.yvd");
  TMDFReader mdf;
  TCCSReader cs;
  std::unique_ptr<TfrmAddSignal> form;

  void SetUp() override {
    yvdtest::fy::Recording twelve = yvdtest::Recording(20, true);
    while (twelve.tabs.size() < 12) {
      twelve.tabs.push_back(twelve.tabs.back());
      twelve.tabs.back().day = uint8_t(twelve.tabs.size());
    }
    ASSERT_TRUE(yvdtest::fy::WriteRecording(second, twelve));
    ASSERT_TRUE(run.reader.OpenFile(second));
    mdffix::Channel level;
    level.name = "Level";
    level.startBit = 64;
    level.bits = 16;
    mdffix::File file;
    file.groups.push_back(mdffix::TimedGroup(0.1, 3, {level}, 10, [](uint32_t, std::vector<uint8_t>&) {}));
    ASSERT_TRUE(mdffix::WriteFile(file, run.dir.file("tank.dat")));
    ASSERT_TRUE(mdf.OpenFile(run.dir.file("tank.dat")));
    form = std::make_unique<TfrmAddSignal>(&cs, &mdf, &run.reader);
    form->show();
    // Keys reach a list's shortcuts only in the active window.
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
  }
  void TearDown() override {
    form.reset();
    mdf.DeleteHistoryCaches();
  }
  int FileRow(const QString& name) {
    for (int r = 0; r < form->lstFiles->count(); ++r)
      if (form->lstFiles->item(r)->text() == name) return r;
    return -1;
  }
  void Choose(const QString& file, const QString& item) {
    form->lstFiles->setCurrentRow(FileRow(file));
    form->lstFileItems->clearSelection();
    for (int r = 0; r < form->lstFileItems->count(); ++r)
      if (form->lstFileItems->item(r)->text() == item) {
        form->lstFileItems->setCurrentRow(r);
        form->lstFileItems->item(r)->setSelected(true);
      }
    form->actInsert->trigger();
  }
  QStringList SelectedTexts() {
    QStringList texts;
    for (int r = 0; r < form->lstSelectedItems->count(); ++r) texts << form->lstSelectedItems->item(r)->text();
    return texts;
  }
};

TEST_F(ManagerMode, RecordingItemsOfASecondFileWaitForMixedContent) {
  // The MDF file lists its data channel only, never its time channel.
  form->lstFiles->setCurrentRow(FileRow("tank.dat"));
  ASSERT_EQ(form->lstFileItems->count(), 1);
  EXPECT_FALSE(form->btnSelect->isEnabled());
  Choose("run.yvd", "Speed");
  Choose("long.yvd", "Load");
  EXPECT_EQ(SelectedTexts(), QStringList{"Speed"});
  EXPECT_TRUE(form->btnSelect->isEnabled());
  EXPECT_TRUE(boxes.Requests().empty());

  // Twelve recordings are numbered with two digits.
  form->actMixedYVD->trigger();
  ASSERT_TRUE(form->actMixedYVD->isChecked());
  form->lstFiles->setCurrentRow(FileRow("long.yvd"));
  EXPECT_TRUE(form->pnlRecordings->isVisibleTo(form.get()));
  ASSERT_EQ(form->lstRecordings->count(), 12);
  EXPECT_TRUE(form->lstRecordings->item(0)->text().startsWith("Recording 01 at "));
  EXPECT_TRUE(form->lstRecordings->item(11)->text().startsWith("Recording 12 at "));
  form->lstRecordings->setCurrentRow(2);
  Choose("long.yvd", "Load");
  EXPECT_EQ(SelectedTexts(), (QStringList{"Load [Rec 03]", "Speed [Rec 1]"}));
  EXPECT_EQ(static_cast<TyvdSignal*>(form->Manager().Selected[0].Object)->recordingIndex, 2);

  // Items of two files are selected: mixed content stays on, with a warning.
  form->actMixedYVD->trigger();
  EXPECT_TRUE(form->actMixedYVD->isChecked());
  ASSERT_EQ(boxes.Requests().size(), 1u);
  EXPECT_EQ(boxes.Requests()[0].Text,
            "Please remove conflicted items from selection before switch off multi YVD file support.");
  // Once they come from one file it switches off again.
  form->lstSelectedItems->setCurrentRow(0);
  form->lstSelectedItems->clearSelection();
  form->lstSelectedItems->item(0)->setSelected(true);
  form->actDelete->trigger();
  form->actMixedYVD->trigger();
  EXPECT_FALSE(form->actMixedYVD->isChecked());
  EXPECT_EQ(SelectedTexts(), QStringList{"Speed"});
}

// Delete closes the chosen data file whichever list has the focus; "Remove
// item(s)" shows the key and removes through its button.
TEST_F(ManagerMode, DeleteClosesTheChosenDataFileFromEveryList) {
  Choose("run.yvd", "Speed");
  Choose("tank.dat", "Level");
  ASSERT_EQ(SelectedTexts(), (QStringList{"Level", "Speed"}));
  EXPECT_EQ(form->actDelete->shortcut(), QKeySequence(Qt::Key_Delete));
  const struct {
    const char* file;
    QListWidget* list;
  } cases[] = {{"tank.dat", form->lstSelectedItems}, {"long.yvd", form->lstFileItems}, {"run.yvd", form->lstFiles}};
  for (const auto& c : cases) {
    ASSERT_GE(FileRow(c.file), 0) << c.file;
    const int files = form->lstFiles->count();
    form->lstFiles->setCurrentRow(FileRow(c.file));
    c.list->setFocus();
    QTest::keyClick(c.list, Qt::Key_Delete);
    EXPECT_EQ(FileRow(c.file), -1) << c.file;
    EXPECT_EQ(form->lstFiles->count(), files - 1) << c.file;
  }
  EXPECT_EQ(mdf.GetCount(), 0);
  EXPECT_EQ(run.reader.GetCount(), 0);
  EXPECT_TRUE(SelectedTexts().isEmpty());
  EXPECT_TRUE(boxes.Requests().empty());
}

TEST_F(ManagerMode, EmptyingTheBuiltInContainerAsksFirstAndKeepsTheContainer) {
  TcsRoot* builtIn = cs.GetDefaultRoot();
  ASSERT_NE(builtIn, nullptr);
  auto formula = std::make_unique<TcsDataFormula>(&cs, builtIn);
  formula->Name = "Double";
  formula->Expression = "2";
  std::unique_ptr<TcsData> signal = std::move(formula);
  ASSERT_TRUE(builtIn->AddSignal(signal));
  form->Refresh();
  ASSERT_EQ(FileRow("< Calculated Signals >"), 0);
  form->lstFiles->setCurrentRow(0);
  // Delete meant for "Selected items" asks before the signals go.
  form->lstSelectedItems->setFocus();
  boxes.QueueAnswer(mrNo);
  QTest::keyClick(form->lstSelectedItems, Qt::Key_Delete);
  ASSERT_EQ(boxes.Requests().size(), 1u);
  EXPECT_EQ(boxes.Requests()[0].Type, mtConfirmation);
  EXPECT_EQ(boxes.Requests()[0].Text,
            "Calculated signals of \"< Calculated Signals >\" have not been saved. Do you want to remove them?");
  EXPECT_EQ(builtIn->Signals.size(), 1u);
  boxes.QueueAnswer(mrYes);
  form->actCloseFile->trigger();
  EXPECT_TRUE(builtIn->Signals.empty());
  EXPECT_EQ(cs.GetDefaultRoot(), builtIn);
  EXPECT_EQ(FileRow("< Calculated Signals >"), -1);
}

}  // namespace

namespace {

// The item information's sampling rate is what the channel block states,
// also 0 beside the group's time channel.
TEST_F(ManagerMode, ItemInformationGivesTheSamplingRateOfTheChannelBlock) {
  mdffix::Channel gear = mdffix::Ch("Gear", 0, 64, 8);
  mdffix::DataGroup slow = mdffix::TimedGroup(0.1, 200, {gear}, 9, [](uint32_t, std::vector<uint8_t>&) {});
  for (mdffix::Channel& c : slow.groups[0].channels) c.rate = 0;
  mdffix::File file;
  file.groups.push_back(std::move(slow));
  ASSERT_TRUE(mdffix::WriteFile(file, run.dir.file("field.mdf")));
  ASSERT_TRUE(mdf.OpenFile(run.dir.file("field.mdf")));
  form->Refresh();
  struct Case {
    QString file, item, rate;
  } cases[] = {{"field.mdf", "Gear", "Sampling rate: 0"}, {"tank.dat", "Level", "Sampling rate: 0.1"}};
  for (const Case& c : cases) {
    ASSERT_GE(FileRow(c.file), 0) << c.file.toStdString();
    form->lstFiles->setCurrentRow(FileRow(c.file));
    ASSERT_EQ(form->lstFileItems->count(), 1);
    QTest::mouseClick(form->lstFileItems->viewport(), Qt::LeftButton, {},
                      form->lstFileItems->visualItemRect(form->lstFileItems->item(0)).center());
    EXPECT_EQ(form->lblInfo[4]->text(), c.rate) << c.file.toStdString();
  }
}

// A click on an entry of a list shows its information, as a user sees it.
void ClickEntry(QListWidget* list, int row) {
  list->setFocus();
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(row)).center());
}

// The type of an MDF item names what its values become.
TEST_F(ManagerMode, MdfTypeNamesTheOutputOfTheChannel) {
  mdffix::Channel gear = mdffix::Ch("Gear", 0, 64, 8);
  gear.conversion = mdffix::Conversion{};
  gear.conversion->type = 11;
  gear.conversion->texts = {{0, "Park"}, {1, "Drive"}};
  const mdffix::Channel level = mdffix::Ch("Level", 0, 72, 16);
  const mdffix::Channel name = mdffix::Ch("Name", 7, 88, 64);
  mdffix::File file;
  file.groups.push_back(mdffix::TimedGroup(0.1, 3, {gear, level, name}, 19, [](uint32_t, std::vector<uint8_t>&) {}));
  ASSERT_TRUE(mdffix::WriteFile(file, run.dir.file("types.mdf")));
  ASSERT_TRUE(mdf.OpenFile(run.dir.file("types.mdf")));
  form->Refresh();
  form->lstFiles->setCurrentRow(FileRow("types.mdf"));
  ASSERT_EQ(form->lstFileItems->count(), 3);
  const QString expected[] = {"Type: 8bit Unsigned Integer (Little Endian) output as string",
                              "Type: 16bit Unsigned Integer (Little Endian) output as value",
                              "Type: String value (8 characters) output as string"};
  for (int row = 0; row < 3; ++row) {  // Gear, Level, Name
    ClickEntry(form->lstFileItems, row);
    EXPECT_EQ(form->lblInfo[0]->text(), expected[row]) << row;
  }
}

// The recording chosen for a file stays with the file, also after Cancel;
// the samples count of a file item is that of the chosen recording, that of
// a selected item the one of its "[Rec NN]".
TEST_F(ManagerMode, TheChosenRecordingStaysWithTheFileAndCountsItsSamples) {
  form->actMixedYVD->trigger();
  form->lstFiles->setCurrentRow(FileRow("long.yvd"));
  ASSERT_EQ(form->lstRecordings->count(), 12);
  EXPECT_EQ(form->lstRecordings->currentRow(), 0);
  form->lstRecordings->setCurrentRow(2);
  form->btnCancel->click();

  form = std::make_unique<TfrmAddSignal>(&cs, &mdf, &run.reader);
  form->show();
  form->actMixedYVD->trigger();
  form->lstFiles->setCurrentRow(FileRow("long.yvd"));
  EXPECT_EQ(form->lstRecordings->currentRow(), 2);
  Choose("long.yvd", "Load");
  EXPECT_EQ(SelectedTexts(), QStringList{"Load [Rec 03]"});
  EXPECT_EQ(static_cast<TyvdSignal*>(form->Manager().Selected[0].Object)->recordingIndex, 2);

  // Speed: 20 samples in recording 1, 10 in every later one.
  form->lstRecordings->setCurrentRow(0);
  Choose("long.yvd", "Speed");
  form->lstRecordings->setCurrentRow(1);
  const int speed = form->lstFileItems->currentRow();
  ASSERT_EQ(form->lstFileItems->item(speed)->text(), "Speed");
  ClickEntry(form->lstFileItems, speed);
  EXPECT_EQ(form->lblInfo[1]->text(), "Samples count: 10");
  ASSERT_EQ(SelectedTexts(), (QStringList{"Load [Rec 03]", "Speed [Rec 01]"}));
  ClickEntry(form->lstSelectedItems, 1);
  EXPECT_EQ(form->lblInfo[1]->text(), "Samples count: 20");
}

// A calculated signal whose inputs are missing never shows in the selection
// colours: not when the list opens on it, nor when it is selected with the
// rest; a resolved one does.
TEST_F(ManagerMode, AnUnresolvedCalculatedSignalNeverShowsAsSelected) {
  TcsRoot* builtIn = cs.GetDefaultRoot();
  ASSERT_NE(builtIn, nullptr);
  for (const char* name : {"Broken", "Double"}) {
    auto formula = std::make_unique<TcsDataFormula>(&cs, builtIn);
    formula->Name = name;
    formula->Expression = "2";
    std::unique_ptr<TcsData> signal = std::move(formula);
    ASSERT_TRUE(builtIn->AddSignal(signal));
  }
  builtIn->FindSignal("Broken")->Resolved = false;
  form->Refresh();
  form->lstFiles->setCurrentRow(FileRow("< Calculated Signals >"));
  QListWidget* items = form->lstFileItems;
  ASSERT_EQ(items->count(), 2);
  ASSERT_EQ(items->item(0)->text(), "Broken");
  // The list opens on its first entry, selected.
  EXPECT_TRUE(items->item(0)->isSelected());
  const QColor highlight = items->palette().color(QPalette::Active, QPalette::Highlight);
  const QColor base = items->palette().color(QPalette::Base);
  // The background of a row, right of its text.
  const auto background = [&](int row) {
    const QRect rect = items->visualItemRect(items->item(row));
    return items->viewport()->grab().toImage().pixelColor(rect.right() - 3, rect.center().y());
  };
  struct Case {
    const char* when;
    std::function<void()> act;
    QColor broken, doubled;
  } cases[] = {
      {"opened", [] {}, base, base},
      {"Double clicked", [&] { ClickEntry(items, 1); }, base, highlight},
      {"all selected", [&] { QTest::keyClick(items, Qt::Key_A, Qt::ControlModifier); }, base, highlight},
  };
  for (const Case& c : cases) {
    c.act();
    EXPECT_EQ(background(0).name().toStdString(), c.broken.name().toStdString()) << c.when;
    EXPECT_EQ(background(1).name().toStdString(), c.doubled.name().toStdString()) << c.when;
  }
}

// The form's keys work from every list.
TEST_F(ManagerMode, KeysOfTheFormWorkWhicheverListHasTheFocus) {
  int loads = 0;
  form->OnLoadFile = [&] { ++loads; };
  form->Refresh();
  const auto key = [&](QListWidget* list, QKeySequence sequence) {
    list->setFocus();
    QTest::keySequence(list, sequence);
  };
  form->lstFiles->setCurrentRow(FileRow("run.yvd"));
  ASSERT_EQ(form->lstFileItems->currentItem()->text(), "Load");
  key(form->lstFiles, QKeySequence(Qt::Key_Insert));
  EXPECT_EQ(SelectedTexts(), QStringList{"Load"});
  key(form->lstSelectedItems, QKeySequence(Qt::CTRL | Qt::Key_Insert));
  EXPECT_EQ(SelectedTexts().size(), 4);
  key(form->lstFiles, QKeySequence(Qt::CTRL | Qt::Key_Delete));
  EXPECT_TRUE(SelectedTexts().isEmpty());
  key(form->lstSelectedItems, QKeySequence(Qt::CTRL | Qt::Key_O));
  EXPECT_EQ(loads, 1);
  key(form->lstFileItems, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Delete));
  EXPECT_EQ(mdf.GetCount(), 0);
  EXPECT_EQ(run.reader.GetCount(), 0);
}

// The information panel shows the entry the user went to in either list;
// with no selected entry in that list its values are empty.
TEST_F(ManagerMode, InformationFollowsTheListTheUserWentTo) {
  Choose("run.yvd", "Speed");
  form->lstFiles->setCurrentRow(FileRow("long.yvd"));
  ASSERT_EQ(form->lstFileItems->currentItem()->text(), "Load");
  ASSERT_TRUE(form->lstFileItems->currentItem()->isSelected());
  ASSERT_EQ(SelectedTexts(), QStringList{"Speed"});
  struct Case {
    const char* step;
    std::function<void()> act;
    QString shown;
  } cases[] = {
      {"click into the selected items", [&] { ClickEntry(form->lstSelectedItems, 0); }, "Display name: Speed"},
      // The file item is current and selected already: no row changes.
      {"click on the file item again", [&] { ClickEntry(form->lstFileItems, 0); }, "Display name: Load"},
      {"a key in the selected items", [&] { QTest::keyClick(form->lstSelectedItems, Qt::Key_Home); },
       "Display name: Speed"},
      {"Ctrl+click takes the only file item out of the selection",
       [&] {
         ClickEntry(form->lstFileItems, 0);
         QTest::mouseClick(form->lstFileItems->viewport(), Qt::LeftButton, Qt::ControlModifier,
                           form->lstFileItems->visualItemRect(form->lstFileItems->item(0)).center());
       },
       "Display name: "},
  };
  for (const Case& c : cases) {
    c.act();
    EXPECT_EQ(form->lblInfo[2]->text(), c.shown) << c.step;
  }
  EXPECT_EQ(form->lblInfo[0]->text(), "Type: ");
}

// The recordings panel shows while mixed content is on and a recording file
// is chosen; with no data file it goes at the refresh and comes back with a
// click on "Allow mixed YVD content".
TEST_F(ManagerMode, RecordingsPanelWithoutAnyDataFile) {
  form->actMixedYVD->trigger();
  form->lstFiles->setCurrentRow(FileRow("run.yvd"));
  EXPECT_TRUE(form->pnlRecordings->isVisibleTo(form.get()));
  form->actCloseAllFiles->trigger();
  ASSERT_EQ(form->lstFiles->count(), 0);
  EXPECT_TRUE(form->actMixedYVD->isChecked());
  EXPECT_FALSE(form->pnlRecordings->isVisibleTo(form.get()));
  form->actMixedYVD->trigger();
  EXPECT_FALSE(form->pnlRecordings->isVisibleTo(form.get()));
  form->actMixedYVD->trigger();
  EXPECT_TRUE(form->pnlRecordings->isVisibleTo(form.get()));
  EXPECT_EQ(form->lstRecordings->count(), 0);
}

// Key "1" in the data files saves the chosen recording's diagnostic dump
// through the recording save box.
TEST_F(ManagerMode, DebugDumpOfTheChosenRecording) {
  qdektest::ScriptedFileBoxes files;
  files.answer = run.dir.file("dump.txt");
  form->lstFiles->setCurrentRow(FileRow("tank.dat"));
  form->lstFiles->setFocus();
  QTest::keyClick(form->lstFiles, Qt::Key_1);
  EXPECT_TRUE(files.asked.empty());
  form->lstFiles->setCurrentRow(FileRow("run.yvd"));
  QTest::keyClick(form->lstFiles, Qt::Key_1);
  ASSERT_EQ(files.asked.size(), 1u);
  EXPECT_EQ(files.asked[0].Title, "Save recording");
  EXPECT_EQ(files.asked[0].Filter, "Can Debug (*.txt)|*.txt");
  EXPECT_EQ(files.asked[0].DefaultExt, "txt");
  EXPECT_EQ(files.asked[0].FileName, run.dir.file("run.txt"));
  ASSERT_EQ(boxes.Requests().size(), 1u);
  EXPECT_EQ(boxes.Requests()[0].Text, "Can debug information is successfully exported!");
}

// The lists' context menus, a separator before their last entry; the items
// only mode hides the file tool bar's separator with the file actions.
TEST_F(ManagerMode, ContextMenusAndTheItemsOnlyMode) {
  const auto entries = [](QMenu* menu) {
    QStringList texts;
    for (QAction* a : menu->actions()) texts << (a->isSeparator() ? "-" : a->text());
    return texts;
  };
  const struct {
    QListWidget* list;
    QStringList shown;
  } cases[] = {
      {form->lstFiles, {"Load file(s)", "Close data file(s)", "Close all data files", "-", "Recording properties"}},
      {form->lstFileItems, {"Insert item(s)", "Insert all", "-", "Item properties"}},
      {form->lstSelectedItems, {"Remove item(s)", "Remove all items", "-", "Item properties"}},
  };
  Choose("run.yvd", "Load");
  for (const auto& c : cases) {
    const QPoint at = c.list->visualItemRect(c.list->item(0)).center();
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, c.list->viewport()->mapToGlobal(at));
    QApplication::sendEvent(c.list->viewport(), &event);
    QMenu* menu = nullptr;
    for (QMenu* m : c.list->findChildren<QMenu*>())
      if (m->isVisible()) menu = m;
    ASSERT_TRUE(menu) << c.list->objectName().toStdString();
    EXPECT_EQ(entries(menu), c.shown) << c.list->objectName().toStdString();
    menu->close();
  }
  form->SetItemsOnlyMode(true);
  EXPECT_FALSE(form->tbSeparatorOpenSave->isVisible());
  EXPECT_FALSE(form->actCloseFile->isVisible());
  form->SetItemsOnlyMode(false);
  EXPECT_TRUE(form->tbSeparatorOpenSave->isVisible());
}

}  // namespace
