// The signal importer driven as a user would: a DBC file loaded for a
// recording, a signal ticked and inserted, filters typed, and Import handing
// a monitor list that the recording turns into signals.
#include <gtest/gtest.h>

// Before Qt: the recording's headers use a name that Qt takes as a keyword.
#include "../../recording/OpenedRecording.h"
#include "recording/TyvdRoot.h"
#include "recording/TyvdSignalSet.h"

#include <QAction>
#include <QApplication>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>

#include "../../viewer/ViewerOptions.h"
#include "QtTestApp.h"
#include "TestSupport.h"
#include "foundation/gui/CUnitNXFileChoice.h"
#include "platform/IniFiles.h"
#include "platform/MessageDialogs.h"
#include "tools/gui/CFormNXImportSignals.h"
#include "tools/gui/CFormNXSignalDetails.h"
#include "viewer/gui/CFormNXGlobal.h"

namespace {

// The text of a field of the details window's Basic page, "<none>" without one.
QString BasicField(TyvdSignal* signal, const char* label) {
  TfrmSignalDetails details;
  details.Details().YvdSignal = signal;
  details.show();
  QWidget* page = details.Pages()->widget(details.TabOf(pgYvdBasic));
  auto* field = page ? page->findChild<QLineEdit*>(label) : nullptr;
  return field ? field->text() : "<none>";
}

// A tree's texts, each indented by two blanks per level.
std::vector<std::string> TreeTexts(QTreeWidget* tree) {
  std::vector<std::string> texts;
  const auto walk = [&](QTreeWidgetItem* node, int depth, auto&& self) -> void {
    texts.push_back(std::string(size_t(depth) * 2, ' ') + node->text(0).toStdString());
    for (int i = 0; i < node->childCount(); ++i) self(node->child(i), depth + 1, self);
  };
  for (int i = 0; i < tree->topLevelItemCount(); ++i) walk(tree->topLevelItem(i), 0, walk);
  return texts;
}

// A DBC file in the recording's folder: the ECU node and these messages.
std::string WriteDbc(yvdtest::OpenedRecording& run, const std::string& messages) {
  const std::string dbc = run.dir.file("engine.dbc");
  qdektest::writeAll(dbc, "VERSION \"\"\r\n\r\nNS_ : \r\n\r\nBS_:\r\n\r\nBU_: ECU\r\n\r\n" + messages);
  return dbc;
}

// Every case runs with the application and scripted message boxes.
class ImportSignalsDialog : public ::testing::Test {
 protected:
  QApplication& app = qdektest::qtApp();
  THeadlessMessageService messages;
  TScopedMessageService scoped{messages};
};

// The dialog shown over the recording, a DBC file of one message with the
// signal "Revs" loaded and all it holds inserted.
void ShowWithRevsInserted(TfrmImportSignals& dialog, yvdtest::OpenedRecording& run) {
  const std::string dbc =
      WriteDbc(run, "BO_ 256 Engine: 8 ECU\r\n SG_ Revs : 0|16@1+ (0.25,0) [0|16000] \"rpm\" Vector__XXX\r\n\r\n");
  dialog.SetRecording(run.root);
  dialog.show();
  dialog.LoadFiles({dbc});
  dialog.actInsertAll->trigger();
}

TEST_F(ImportSignalsDialog, SignalsFromADbcFileGoIntoTheRecording) {
  yvdtest::OpenedRecording run(yvdtest::Recording(20));
  ASSERT_TRUE(run.root);
  const std::string dbc =
      WriteDbc(run,
               "BO_ 256 Engine: 8 ECU\r\n SG_ Revs : 0|16@1+ (0.25,0) [0|16000] \"rpm\" Vector__XXX\r\n"
               " SG_ Load : 16|8@1+ (1,0) [0|100] \"%\" Vector__XXX\r\n\r\n"
               "BO_ 768 Other: 8 ECU\r\n SG_ Gone : 0|8@1+ (1,0) [0|1] \"\" Vector__XXX\r\n\r\n");
  TfrmImportSignals dialog;
  dialog.SettingsFileName = run.dir.file("settings.ini");
  dialog.SetRecording(run.root);
  dialog.show();
  dialog.LoadFiles({dbc});
  QTreeWidget* source = dialog.treeDBC;
  ASSERT_EQ(source->topLevelItemCount(), 1);
  QTreeWidgetItem* message = source->topLevelItem(0)->child(0);
  ASSERT_EQ(source->topLevelItem(0)->childCount(), 1);  // 0x300 is not in the recording
  EXPECT_EQ(message->text(0), "[0x00000100] Engine");
  QTreeWidgetItem* revs = message->child(1);
  EXPECT_EQ(revs->text(0), "Revs");
  EXPECT_EQ(revs->text(1), "rpm");
  revs->setCheckState(0, Qt::Checked);
  EXPECT_EQ(message->checkState(0), Qt::PartiallyChecked);
  dialog.actInsert->trigger();
  ASSERT_EQ(dialog.treeSelectedDBC->topLevelItemCount(), 1);
  EXPECT_EQ(dialog.treeSelectedDBC->topLevelItem(0)->child(0)->child(0)->text(0), "Revs");

  dialog.actShowFilter->trigger();
  QTest::keyClicks(dialog.edtSignal, "lo");
  dialog.RunFilters();
  EXPECT_TRUE(revs->isHidden());
  EXPECT_FALSE(message->child(0)->isHidden());

  QTest::mouseClick(dialog.btnImport, Qt::LeftButton);
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  ASSERT_TRUE(dialog.MonitorList);
  ASSERT_EQ(dialog.MonitorList->entries.size(), 1u);
  auto imported = run.root->ImportDbcSignals(*dialog.MonitorList);
  ASSERT_TRUE(imported);
  ASSERT_EQ(imported->GetCount(), 1);
  EXPECT_EQ(imported->GetSignal(0)->Name, "Revs");
  // Its details name its DBC message; the recording's own CAN items, whose
  // messages the logger does not name, show no such field.
  EXPECT_EQ(BasicField(imported->GetSignal(0), "PDU name"), "Engine");
  EXPECT_EQ(BasicField(imported->GetSignal(0), "Message name"), "<none>");
  EXPECT_EQ(BasicField(run.root->FindSignalByName("Speed"), "PDU name"), "<none>");
  EXPECT_EQ(BasicField(run.root->FindSignalByName("Speed"), "Message name"), "<none>");

  TMemIniFile settings(dialog.SettingsFileName);
  EXPECT_EQ(settings.ReadString("nxGeneral", "DBCFile0", ""), dbc);
}

// A DBC file with a broken signal line loads through Load DBC with the rest
// of its signals, and one warning names the line of the one left out.
TEST_F(ImportSignalsDialog, ALoadedFileWithABrokenSignalLineShowsTheReadersWarning) {
  yvdtest::OpenedRecording run(yvdtest::Recording(20));
  ASSERT_TRUE(run.root);
  const std::string dbc = WriteDbc(run,
                                   "BO_ 256 Engine: 8 ECU\r\n SG_ Revs : 0|16@1+ (0.25,0) [0|16000] \"rpm\" ECU\r\n"
                                   " SG_ Broken : 16|8@1+ (1,0 [0|100] \"%\" ECU\r\n"
                                   " SG_ Load : 24|8@1+ (1,0) [0|100] \"%\" ECU\r\n\r\n");
  SetFileChoiceHandler([&dbc](TFileChoice& choice) {
    choice.FileName = dbc;
    return true;
  });
  TfrmImportSignals dialog;
  dialog.SetRecording(run.root);
  dialog.show();
  dialog.actLoadDBC->trigger();
  SetFileChoiceHandler(nullptr);
  ASSERT_EQ(dialog.treeDBC->topLevelItemCount(), 1);
  QTreeWidgetItem* message = dialog.treeDBC->topLevelItem(0)->child(0);
  ASSERT_EQ(message->childCount(), 2);
  EXPECT_EQ(message->child(0)->text(0), "Load");
  EXPECT_EQ(message->child(1)->text(0), "Revs");
  ASSERT_EQ(messages.Requests().size(), 1u);
  EXPECT_EQ(messages.Requests()[0].Type, mtWarning);
  EXPECT_EQ(messages.Requests()[0].Text,
            dbc + ":\nDBC line 11: signal Broken has no (factor,offset); the signal is left out");
}

// A dialog made afresh, as the scope makes one for each import, offers the
// DBC files loaded before from its Load button's menu, newest first; the
// entry chosen there loads its file.
TEST_F(ImportSignalsDialog, TheLoadMenuOffersTheFilesLoadedBefore) {
  yvdtest::OpenedRecording run(yvdtest::Recording(20));
  ASSERT_TRUE(run.root);
  const std::string dbc =
      WriteDbc(run, "BO_ 256 Engine: 8 ECU\r\n SG_ Revs : 0|16@1+ (0.25,0) [0|16000] \"rpm\" Vector__XXX\r\n\r\n");
  const std::string settingsFile = run.dir.file("settings.ini");
  {
    TMemIniFile settings(settingsFile);
    settings.WriteString("nxGeneral", "DBCFile0", dbc);
    settings.WriteString("nxGeneral", "DBCFile1", run.dir.file("gone.dbc"));
    settings.UpdateFile();
  }
  TfrmImportSignals dialog;
  dialog.SettingsFileName = settingsFile;
  dialog.SetRecording(run.root);
  dialog.show();
  QToolButton* load = nullptr;
  for (QToolButton* b : dialog.findChildren<QToolButton*>())
    if (b->defaultAction() == dialog.actLoadDBC) load = b;
  ASSERT_TRUE(load);
  ASSERT_EQ(dialog.treeDBC->topLevelItemCount(), 0);

  // The menu is picked from while it is open, as the user does.
  QStringList offered;
  QTimer::singleShot(0, [&] {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (!menu) return;
    for (QAction* a : menu->actions()) offered << a->text();
    if (offered.isEmpty()) {
      menu->close();
      return;
    }
    menu->setActiveAction(menu->actions().value(0));
    QTest::keyClick(menu, Qt::Key_Return);
  });
  load->showMenu();
  EXPECT_EQ(offered, QStringList({"engine.dbc", "gone.dbc"}));
  ASSERT_EQ(dialog.treeDBC->topLevelItemCount(), 1);
  EXPECT_EQ(dialog.treeDBC->topLevelItem(0)->child(0)->text(0), "[0x00000100] Engine");
}

// "Load DBC" takes several files in one choice; each goes first in the
// recent list in turn, so the last one chosen is the newest.
TEST_F(ImportSignalsDialog, LoadDbcTakesSeveralFiles) {
  yvdtest::OpenedRecording run(yvdtest::Recording(20));
  ASSERT_TRUE(run.root);
  const std::string engine =
      WriteDbc(run, "BO_ 256 Engine: 8 ECU\r\n SG_ Revs : 0|16@1+ (0.25,0) [0|16000] \"rpm\" Vector__XXX\r\n\r\n");
  const std::string body = run.dir.file("body.dbc");
  qdektest::writeAll(body, qdektest::readAll(engine));
  TFileChoice asked;
  SetFileChoiceHandler([&](TFileChoice& choice) {
    asked = choice;
    choice.FileNames = {engine, body};
    return true;
  });
  TfrmImportSignals dialog;
  dialog.SettingsFileName = run.dir.file("settings.ini");
  dialog.SetRecording(run.root);
  dialog.show();
  dialog.actLoadDBC->trigger();
  SetFileChoiceHandler(nullptr);
  EXPECT_EQ(asked.Title, "Load DBC files");
  EXPECT_TRUE(asked.Multiple);
  EXPECT_FALSE(asked.Save);
  ASSERT_EQ(dialog.treeDBC->topLevelItemCount(), 2);
  TMemIniFile settings(dialog.SettingsFileName);
  EXPECT_EQ(settings.ReadString("nxGeneral", "DBCFile0", ""), body);
  EXPECT_EQ(settings.ReadString("nxGeneral", "DBCFile1", ""), engine);
}

// A mouse click on the check box of one of several selected signals ticks
// every selected signal and leaves them selected; a click on an item that is
// not selected makes it the only selected one and ticks it alone.
TEST_F(ImportSignalsDialog, ACheckBoxClickTicksEverySelectedItemOfItsLevel) {
  yvdtest::OpenedRecording run(yvdtest::Recording(20));
  ASSERT_TRUE(run.root);
  TfrmImportSignals dialog;
  dialog.SetRecording(run.root);
  dialog.resize(900, 600);
  dialog.show();
  dialog.LoadFiles({WriteDbc(run,
                             "BO_ 256 Engine: 8 ECU\r\n SG_ A : 0|8@1+ (1,0) [0|1] \"\" X\r\n"
                             " SG_ B : 8|8@1+ (1,0) [0|1] \"\" X\r\n SG_ C : 16|8@1+ (1,0) [0|1] \"\" X\r\n")});
  QTreeWidget* tree = dialog.treeDBC;
  QTreeWidgetItem* message = tree->topLevelItem(0)->child(0);
  ASSERT_EQ(message->childCount(), 3);
  QTreeWidgetItem *a = message->child(0), *b = message->child(1), *c = message->child(2);
  // The check box of an item: a few pixels into its row, before the text.
  const auto checkBox = [&](QTreeWidgetItem* item) {
    const QRect row = tree->visualItemRect(item);
    return QPoint(row.left() + tree->style()->pixelMetric(QStyle::PM_IndicatorWidth) / 2 + 3, row.center().y());
  };
  const auto click = [&](QTreeWidgetItem* item, Qt::KeyboardModifiers keys) {
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, keys, tree->visualItemRect(item).center());
  };
  const auto states = [&] {
    std::string out;
    for (QTreeWidgetItem* item : {a, b, c})
      out += std::string(item->checkState(0) == Qt::Checked ? "x" : "-") + (item->isSelected() ? "s" : " ");
    return out;
  };
  click(a, Qt::NoModifier);
  click(c, Qt::ControlModifier);
  ASSERT_EQ(states(), "-s- -s");
  QTest::mouseClick(tree->viewport(), Qt::LeftButton, Qt::NoModifier, checkBox(a));
  EXPECT_EQ(states(), "xs- xs");
  EXPECT_EQ(message->checkState(0), Qt::PartiallyChecked);
  QTest::mouseClick(tree->viewport(), Qt::LeftButton, Qt::NoModifier, checkBox(b));
  EXPECT_EQ(states(), "x xsx ");
  EXPECT_EQ(message->checkState(0), Qt::Checked);
}

// "Remove DBC" takes the chosen file away; the other file keeps its ticks,
// and the filters typed still hide what they hid.
TEST_F(ImportSignalsDialog, RemoveDbcKeepsTheOtherFilesTicksAndFilters) {
  yvdtest::OpenedRecording run(yvdtest::Recording(20));
  ASSERT_TRUE(run.root);
  const std::string a = WriteDbc(run,
                                 "BO_ 256 Engine: 8 ECU\r\n SG_ Speed : 0|8@1+ (1,0) [0|1] \"\" X\r\n"
                                 " SG_ Revs : 8|8@1+ (1,0) [0|1] \"\" X\r\n");
  const std::string b = run.dir.file("b.dbc");
  qdektest::writeAll(b, qdektest::readAll(a));
  TfrmImportSignals dialog;
  dialog.SetRecording(run.root);
  dialog.show();
  dialog.LoadFiles({a, b});
  QTreeWidget* tree = dialog.treeDBC;
  ASSERT_EQ(tree->topLevelItemCount(), 2);
  ASSERT_EQ(tree->topLevelItem(0)->text(0), "b");
  QTreeWidgetItem* engine = tree->topLevelItem(1);
  ASSERT_EQ(engine->text(0), "engine");
  engine->child(0)->child(0)->setCheckState(0, Qt::Checked);  // Revs
  dialog.actShowFilter->trigger();
  QTest::keyClicks(dialog.edtSignal, "spe");
  dialog.RunFilters();
  tree->clearSelection();
  tree->topLevelItem(0)->setSelected(true);
  dialog.actRemoveDBC->trigger();
  ASSERT_EQ(tree->topLevelItemCount(), 1);
  QTreeWidgetItem* message = tree->topLevelItem(0)->child(0);
  ASSERT_EQ(message->childCount(), 2);
  EXPECT_EQ(message->child(0)->text(0), "Revs");
  EXPECT_EQ(message->child(0)->checkState(0), Qt::Checked);
  EXPECT_TRUE(message->child(0)->isHidden());
  EXPECT_FALSE(message->child(1)->isHidden());
  EXPECT_EQ(dialog.edtSignal->text(), "spe");
}

// The preset is saved through the program's box for signal definitions: its
// folder, title and extension, and the vehicle's name proposed.
TEST_F(ImportSignalsDialog, PresetGoesThroughTheSignalDefinitionsBox) {
  yvdtest::OpenedRecording run(yvdtest::Recording(20));
  ASSERT_TRUE(run.root);
  TfrmGlobal global(qdektest::ViewerOptions(run.dir));
  TfrmImportSignals dialog;
  ShowWithRevsInserted(dialog, run);
  const std::string folder = global.Core().SettingsFolder(3);
  TFileChoice asked;
  SetFileChoiceHandler([&](TFileChoice& choice) {
    asked = choice;
    choice.FileName = folder + "mine.ysd";
    return true;
  });
  dialog.actSavePreset->trigger();
  SetFileChoiceHandler(nullptr);
  EXPECT_EQ(asked.Title, "Save signal definitions file");
  EXPECT_TRUE(asked.Save);
  EXPECT_EQ(asked.Folder, folder);
  EXPECT_EQ(asked.DefaultExt, "ysd");
  EXPECT_EQ(asked.FileName, folder + "Test Vehicle.ysd");
  EXPECT_TRUE(messages.Requests().empty());
  EXPECT_EQ(qdektest::readAll(folder + "mine.ysd").size(), 15u + 87u + 107u);
}

// "Insert item(s)" takes every ticked item: a ticked file brings all it
// holds, a ticked message without signals comes alone; a message inserted
// so stays when another item of the selection is removed.
TEST_F(ImportSignalsDialog, InsertTakesTickedFilesAndMessagesWithoutSignals) {
  qdektest::TempDir dir;
  const std::string dbc = dir.file("parts.dbc");
  qdektest::writeAll(dbc,
                     "VERSION \"\"\r\n\r\nNS_ : \r\n\r\nBS_:\r\n\r\nBU_: ECU\r\n\r\n"
                     "BO_ 256 Engine: 8 ECU\r\n SG_ Revs : 0|16@1+ (0.25,0) [0|16000] \"rpm\" Vector__XXX\r\n"
                     " SG_ Load : 16|8@1+ (1,0) [0|100] \"%\" Vector__XXX\r\n\r\n"
                     "BO_ 512 Status: 8 ECU\r\n\r\n");
  TfrmImportSignals dialog;
  dialog.show();
  dialog.LoadFiles({dbc});
  QTreeWidget* source = dialog.treeDBC;
  ASSERT_EQ(TreeTexts(source), (std::vector<std::string>{"parts", "  [0x00000100] Engine", "    Load", "    Revs",
                                                         "  [0x00000200] Status"}));
  QTreeWidgetItem* file = source->topLevelItem(0);
  QTreeWidgetItem* engine = file->child(0);
  QTreeWidgetItem* status = file->child(1);
  const auto tick = [&](const std::vector<QTreeWidgetItem*>& items) {
    dialog.actUncheckAll->trigger();
    dialog.actRemoveAll->trigger();
    source->clearSelection();
    for (QTreeWidgetItem* item : items) item->setCheckState(0, Qt::Checked);
    dialog.actInsert->trigger();
  };
  struct Case {
    const char* name;
    std::vector<QTreeWidgetItem*> ticked;
    std::vector<std::string> selection;
  } cases[] = {
      {"message without signals", {status}, {"parts", "  [0x00000200] Status"}},
      {"file", {file}, {"parts", "  [0x00000100] Engine", "    Load", "    Revs", "  [0x00000200] Status"}},
      {"signal", {engine->child(1)}, {"parts", "  [0x00000100] Engine", "    Revs"}},
  };
  for (const Case& c : cases) {
    tick(c.ticked);
    EXPECT_EQ(TreeTexts(dialog.treeSelectedDBC), c.selection) << c.name;
  }

  tick({status, engine->child(1)});
  QTreeWidgetItem* revs = dialog.treeSelectedDBC->topLevelItem(0)->child(0)->child(0);
  ASSERT_EQ(revs->text(0), "Revs");
  revs->setSelected(true);
  dialog.actRemove->trigger();
  EXPECT_EQ(TreeTexts(dialog.treeSelectedDBC), (std::vector<std::string>{"parts", "  [0x00000200] Status"}));
}

// "Save as filter" proposes the LAB kind: a name typed without an extension
// is a LAB file, since the box adds the default extension it is given.
TEST_F(ImportSignalsDialog, SaveAsFilterMakesANameWithoutExtensionALabFile) {
  yvdtest::OpenedRecording run(yvdtest::Recording(20));
  ASSERT_TRUE(run.root);
  TfrmImportSignals dialog;
  ShowWithRevsInserted(dialog, run);
  TFileChoice asked;
  SetFileChoiceHandler([&](TFileChoice& choice) {
    asked = choice;
    choice.FileName = run.dir.file("brakes");
    if (!choice.DefaultExt.empty()) choice.FileName += "." + choice.DefaultExt;
    return true;
  });
  dialog.actFilterSave->trigger();
  SetFileChoiceHandler(nullptr);
  EXPECT_EQ(asked.Title, "Save filter file");
  EXPECT_EQ(asked.DefaultExt, "lab");
  EXPECT_EQ(qdektest::readAll(run.dir.file("brakes.lab")), "[Label]\r\nRevs\r\n");
  EXPECT_TRUE(messages.Requests().empty());
}

// The identifier filter: "0x" and eight places, blank places matching any
// digit; only hexadecimal digits go in, and "0x" stays.
TEST_F(ImportSignalsDialog, IdentifierFilterHasEightPlacesOfWhichBlanksMatchAnyDigit) {
  qdektest::TempDir dir;
  const std::string dbc = dir.file("ids.dbc");
  qdektest::writeAll(dbc,
                     "VERSION \"\"\r\n\r\nNS_ : \r\n\r\nBS_:\r\n\r\nBU_: ECU\r\n\r\n"
                     "BO_ 256 A: 8 ECU\r\n SG_ S1 : 0|8@1+ (1,0) [0|1] \"\" Vector__XXX\r\n\r\n"
                     "BO_ 336 B: 8 ECU\r\n SG_ S2 : 0|8@1+ (1,0) [0|1] \"\" Vector__XXX\r\n\r\n"
                     "BO_ 592 C: 8 ECU\r\n SG_ S3 : 0|8@1+ (1,0) [0|1] \"\" Vector__XXX\r\n\r\n");
  TfrmImportSignals dialog;
  dialog.show();
  dialog.LoadFiles({dbc});
  dialog.actShowFilter->trigger();
  QLineEdit* ident = dialog.edtIdent;
  EXPECT_EQ(ident->displayText(), "0x        ");
  ident->setFocus();
  ident->setCursorPosition(2);
  for (int i = 0; i < 6; ++i) QTest::keyClick(ident, Qt::Key_Right);
  QTest::keyClicks(ident, "Z5");
  EXPECT_EQ(ident->displayText(), "0x      5 ");
  dialog.RunFilters();
  QTreeWidgetItem* file = dialog.treeDBC->topLevelItem(0);
  ASSERT_EQ(file->childCount(), 3);
  QStringList shown;
  for (int i = 0; i < file->childCount(); ++i)
    if (!file->child(i)->isHidden()) shown << file->child(i)->text(0);
  EXPECT_EQ(shown, (QStringList{"[0x00000150] B", "[0x00000250] C"}));
  QTest::keyClicks(ident, "a1");
  EXPECT_EQ(ident->displayText(), "0x      5A");
  ident->setCursorPosition(2);
  QTest::keyClick(ident, Qt::Key_Backspace);
  EXPECT_EQ(ident->displayText(), "0x      5A");
  QTest::keyClick(ident, Qt::Key_Delete);
  EXPECT_EQ(ident->displayText(), "0x      5A");
  ident->setCursorPosition(8);
  QTest::keyClick(ident, Qt::Key_Delete);
  EXPECT_EQ(ident->displayText(), "0x       A");
  dialog.actClearFilter->trigger();
  EXPECT_EQ(ident->displayText(), "0x        ");
}

// The filter edits stand over the source tree's columns: identifier 90
// pixels at the left, message up to half of the first column, signal the
// rest of it, units over the second, transmitter to the right edge; they
// follow the window's size and the columns' widths.
TEST_F(ImportSignalsDialog, FilterEditsStandOverTheSourceTreesColumns) {
  TfrmImportSignals dialog;
  dialog.resize(900, 500);
  dialog.show();
  dialog.actShowFilter->trigger();
  QHeaderView* header = dialog.treeDBC->header();
  // Left and right edges on the screen.
  const auto span = [](QWidget* w) {
    const int left = w->mapToGlobal(QPoint(0, 0)).x();
    return std::pair{left, left + w->width()};
  };
  const auto expectPlaced = [&](const char* when) {
    QCoreApplication::processEvents();
    const auto column = [&](int c) {
      const int left = header->viewport()->mapToGlobal(QPoint(header->sectionViewportPosition(c), 0)).x();
      return std::pair{left, left + header->sectionSize(c)};
    };
    const auto [first, firstEnd] = column(0);
    const int half = first + header->sectionSize(0) / 2;
    const struct {
      QLineEdit* edit;
      std::pair<int, int> expected;
    } cases[] = {{dialog.edtIdent, {first, first + 90}},
                 {dialog.edtMessage, {first + 90, half}},
                 {dialog.edtSignal, {half, firstEnd}},
                 {dialog.edtUnits, column(1)},
                 {dialog.edtTransmitter, {column(2).first, span(dialog.treeDBC).second}}};
    // The first column takes what the other two leave.
    EXPECT_EQ(column(2).second, span(dialog.treeDBC->viewport()).second) << when;
    for (const auto& c : cases) {
      EXPECT_TRUE(c.edit->isVisible()) << when;
      EXPECT_EQ(span(c.edit), c.expected) << when << ": " << c.edit->toolTip().toStdString();
    }
  };
  expectPlaced("shown");
  dialog.resize(1300, 500);
  expectPlaced("window widened");
  // The border between units and transmitter dragged to the right.
  const int border = header->sectionViewportPosition(2) - 1;
  const int y = header->height() / 2;
  const int units = header->sectionSize(1);
  QTest::mousePress(header->viewport(), Qt::LeftButton, {}, QPoint(border, y));
  QTest::mouseMove(header->viewport(), QPoint(border + 60, y));
  QTest::mouseRelease(header->viewport(), Qt::LeftButton, {}, QPoint(border + 60, y));
  ASSERT_EQ(header->sectionSize(1), units + 60);
  expectPlaced("units column widened");
}

// A click on a column the tree is not sorted by sorts it descending; the
// next click ascending.
TEST_F(ImportSignalsDialog, AFirstClickOnAColumnSortsItDescending) {
  qdektest::TempDir dir;
  const std::string dbc = dir.file("units.dbc");
  qdektest::writeAll(dbc,
                     "VERSION \"\"\r\n\r\nNS_ : \r\n\r\nBS_:\r\n\r\nBU_: ECU\r\n\r\n"
                     "BO_ 256 A: 8 ECU\r\n SG_ S1 : 0|8@1+ (1,0) [0|1] \"a\" Vector__XXX\r\n"
                     " SG_ S2 : 8|8@1+ (1,0) [0|1] \"c\" Vector__XXX\r\n"
                     " SG_ S3 : 16|8@1+ (1,0) [0|1] \"b\" Vector__XXX\r\n\r\n");
  TfrmImportSignals dialog;
  dialog.resize(900, 500);
  dialog.show();
  dialog.LoadFiles({dbc});
  QHeaderView* header = dialog.treeDBC->header();
  const auto units = [&] {
    QStringList texts;
    QTreeWidgetItem* message = dialog.treeDBC->topLevelItem(0)->child(0);
    for (int i = 0; i < message->childCount(); ++i) texts << message->child(i)->text(1);
    return texts;
  };
  const auto click = [&](int column) {
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                      QPoint(header->sectionViewportPosition(column) + 5, header->height() / 2));
  };
  click(1);
  EXPECT_EQ(header->sortIndicatorSection(), 1);
  EXPECT_EQ(header->sortIndicatorOrder(), Qt::DescendingOrder);
  EXPECT_EQ(units(), (QStringList{"c", "b", "a"}));
  click(1);
  EXPECT_EQ(header->sortIndicatorOrder(), Qt::AscendingOrder);
  EXPECT_EQ(units(), (QStringList{"a", "b", "c"}));

  // Another file loaded through "Load DBC": the tree is sorted ascending by
  // its first column again.
  click(1);
  ASSERT_EQ(units(), (QStringList{"c", "b", "a"}));
  const std::string more = dir.file("alpha.dbc");
  qdektest::writeAll(more,
                     "VERSION \"\"\r\n\r\nNS_ : \r\n\r\nBS_:\r\n\r\nBU_: ECU\r\n\r\n"
                     "BO_ 512 B: 8 ECU\r\n SG_ T1 : 0|8@1+ (1,0) [0|1] \"z\" Vector__XXX\r\n\r\n");
  SetFileChoiceHandler([&](TFileChoice& choice) {
    choice.FileNames = {more};
    return true;
  });
  dialog.actLoadDBC->trigger();
  SetFileChoiceHandler(nullptr);
  ASSERT_EQ(dialog.treeDBC->topLevelItemCount(), 2);
  EXPECT_EQ(header->sortIndicatorSection(), 0);
  EXPECT_EQ(header->sortIndicatorOrder(), Qt::AscendingOrder);
  EXPECT_EQ(dialog.treeDBC->topLevelItem(0)->text(0), "alpha");
  EXPECT_EQ(dialog.treeDBC->topLevelItem(1)->text(0), "units");
  const QTreeWidgetItem* message = dialog.treeDBC->topLevelItem(1)->child(0);
  QStringList signalNames;
  for (int i = 0; i < message->childCount(); ++i) signalNames << message->child(i)->text(0);
  EXPECT_EQ(signalNames, (QStringList{"S1", "S2", "S3"}));
}

// A signal of an event-triggered list shows the list's name as its
// message's; a diagnostic item of an unnamed request shows none.
TEST_F(ImportSignalsDialog, DetailsNameTheEventListOfItsSignals) {
  namespace fy = fixture::yvd;
  fy::Structure st = yvdtest::Structure();
  fy::Item burst;
  burst.handle = 10;
  burst.name = "BurstValue";
  st.modules[0].eventLists.push_back({.listId = 3, .name = " Crash burst ", .pids = {{.items = {burst}}}});
  fy::Recording r = yvdtest::Recording(20);
  r.yvs = fy::BuildYvs(st);
  yvdtest::OpenedRecording run(r);
  ASSERT_TRUE(run.root);
  TyvdSignal* signal = run.root->FindSignalByName("BurstValue");
  ASSERT_TRUE(signal);
  EXPECT_EQ(BasicField(signal, "Message name"), "Crash burst");
  EXPECT_EQ(BasicField(signal, "PDU name"), "<none>");
  EXPECT_EQ(BasicField(run.root->FindSignalByName("Load"), "Message name"), "<none>");
}

}  // namespace
