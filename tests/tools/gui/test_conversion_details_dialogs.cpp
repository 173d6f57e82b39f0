// The conversion-rule dialog and the signal details dialog driven as a user
// would: kinds, grid keys, OK refusals through the message service, and the
// pages and channel lists of the details.
#include <gtest/gtest.h>

// Before Qt: the recording's headers use a name that Qt takes as a keyword.
#include "../../recording/OpenedRecording.h"
#include "../../viewer/GpsRecording.h"
#include "recording/TyvdRoot.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <functional>

#include "MdfFixture.h"
#include "QtTestApp.h"
#include "TestSupport.h"
#include "formats/TamrixCS.h"
#include "formats/TamrixMDF.h"
#include "formats/TcsConversion.h"
#include "formats/TcsData.h"
#include "formats/TcsRoot.h"
#include "platform/MessageDialogs.h"
#include "tools/gui/CFormNXConversion.h"
#include "tools/gui/CFormNXSignalDetails.h"

namespace {

// The tests here share one recording message service and an empty TCCSReader. scoped holds a
// reference to messages and is declared after it, so it is destroyed first; swapping the two would
// leave it referring to a dead service. Each test builds its dialog on the stack, after these
// members, sets what the dialog is to show, drives the widgets and then reads back the result, the
// built conversion or the recorded message requests.
class ToolDialogsTest : public ::testing::Test {
 protected:
  QApplication& app = qdektest::qtApp();
  THeadlessMessageService messages;
  TScopedMessageService scoped{messages};
  TCCSReader reader;
};

// Writes the text straight into the cell's item, without key events. A cell never filled has no
// item, so one is made first, and setItem hands it to the table. The row must already exist: for a
// row outside the grid Qt ignores setItem, item() stays null and the setText line would crash.
void TypeCell(QTableWidget* grid, int row, int column, const char* text) {
  if (!grid->item(row, column)) grid->setItem(row, column, new QTableWidgetItem);
  grid->item(row, column)->setText(text);
}

TEST_F(ToolDialogsTest, ConversionDialogKindsGridAndRefusals) {
  TfrmConversion dialog(&reader);
  dialog.show();
  EXPECT_EQ(dialog.cbConversionType->currentText(), "Linear (parametric)");
  EXPECT_EQ(dialog.edtConversionFormula->text(), "A * x + B");
  // Linear uses A and B only, so the second parameter field shows and the third stays hidden.
  EXPECT_TRUE(dialog.edtParameters[1]->isVisible());
  EXPECT_FALSE(dialog.edtParameters[2]->isVisible());
  EXPECT_FALSE(dialog.gridConversionTable->isVisible());
  // The reader holds no signal yet, so there is no conversion to take over and the box cannot be
  // ticked.
  EXPECT_FALSE(dialog.cbSelectFromItem->isEnabled());

  // The kind constants double as the indexes of the combo box, so its entries must stay in the
  // order of the constants.
  dialog.cbConversionType->setCurrentIndex(ckTextRange);
  QTableWidget* grid = dialog.gridConversionTable;
  EXPECT_TRUE(grid->isVisible());
  EXPECT_EQ(grid->columnCount(), 3);
  EXPECT_EQ(grid->horizontalHeaderItem(2)->text(), "Output (Text)");
  EXPECT_EQ(grid->rowCount(), 1);

  dialog.cbConversionType->setCurrentIndex(ckText);
  grid->setFocus();
  grid->setCurrentCell(0, 0);
  // Down on the last row appends a row. TypeCell needs this second row to exist before it fills it
  // below.
  QTest::keyClick(grid, Qt::Key_Down);
  EXPECT_EQ(grid->rowCount(), 2);
  TypeCell(grid, 0, 0, "1");
  TypeCell(grid, 0, 1, "on");
  // The text kind refuses 1.5 as an input and accepts the 2 typed later, so this cell alone causes
  // the refusal.
  TypeCell(grid, 1, 0, "1.5");
  TypeCell(grid, 1, 1, "off");
  QTest::mouseClick(dialog.btnOK, Qt::LeftButton);
  ASSERT_EQ(messages.Requests().size(), 1u);
  EXPECT_EQ(messages.Requests()[0].Text, "Input at row 2 value is in incorrect format!");
  EXPECT_EQ(messages.Requests()[0].Type, mtWarning);
  // The message counts rows from 1 and the grid from 0, so "row 2" is current row 1.
  EXPECT_EQ(grid->currentRow(), 1);
  EXPECT_TRUE(dialog.isVisible());
  TypeCell(grid, 1, 0, "2");
  QTest::mouseClick(dialog.btnOK, Qt::LeftButton);
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  // built owns the conversion and text only points into it, so built has to stay alive while text
  // is read.
  auto built = dialog.BuildConversion();
  auto* text = dynamic_cast<TcsConversionText*>(built.get());
  ASSERT_TRUE(text);
  EXPECT_EQ(text->GetCount(), 2);
}

TEST_F(ToolDialogsTest, ConversionDialogTakesAnotherSignalsConversion) {
  TcsRoot* root = reader.GetDefaultRoot();
  // Declared as a pointer to the base type because AddSignal takes this very variable by
  // reference; a unique_ptr to TcsDataFormula would not bind to it.
  std::unique_ptr<TcsData> source = std::make_unique<TcsDataFormula>(&reader, root);
  source->Name = "Scaled";
  auto linear = std::make_unique<TcsConversionLinear>(&reader);
  linear->SetParameters(4, 2);
  source->Conversion = root->AdoptConversion(std::move(linear));
  // Taken before AddSignal, which may empty the owning pointer; the checks below compare against
  // this raw pointer.
  TcsData* scaled = source.get();
  ASSERT_TRUE(root->AddSignal(source));

  TfrmConversion dialog(&reader);
  dialog.SelectConversionSource(scaled);
  dialog.show();
  EXPECT_TRUE(dialog.cbSelectFromItem->isChecked());
  EXPECT_EQ(dialog.cbItemList->currentText(), "Scaled");
  EXPECT_FALSE(dialog.cbConversionType->isEnabled());
  EXPECT_TRUE(dialog.edtParameters[0]->isReadOnly());
  // The 4 is the first argument of SetParameters(4, 2) above: the fields show the chosen signal's
  // parameters but cannot be edited.
  EXPECT_EQ(dialog.edtParameters[0]->text(), "4");
  QTest::mouseClick(dialog.btnOK, Qt::LeftButton);
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_EQ(dialog.SelectedSignal(), scaled);
  // With a signal chosen, OK yields that signal and no new conversion, so a caller must look at
  // SelectedSignal() before it relies on BuildConversion().
  EXPECT_EQ(dialog.BuildConversion(), nullptr);
}

// A change of kind keeps the typed parameters; ticking and unticking "Select
// conversion from item" with no entry chosen keeps parameters and table.
TEST_F(ToolDialogsTest, ConversionDialogKeepsWhatWasTypedThroughKindAndItemChanges) {
  TcsRoot* root = reader.GetDefaultRoot();
  std::unique_ptr<TcsData> source = std::make_unique<TcsDataFormula>(&reader, root);
  source->Name = "Scaled";
  // A signal with a conversion must exist, or the item box would stay disabled and the clicks on
  // it in the last two cases would change nothing.
  source->Conversion = root->AdoptConversion(std::make_unique<TcsConversionLinear>(&reader));
  ASSERT_TRUE(root->AddSignal(source));
  struct Case {
    const char* name;
    int kind;
    bool table;  // cells typed, else A and B
    // Run after the typing. Whatever it does, it must leave the item box unticked, as the check
    // after it expects.
    std::function<void(TfrmConversion&)> change;
  };
  const Case cases[] = {
      {"linear to rational", ckLinear, false,
       [](TfrmConversion& d) { d.cbConversionType->setCurrentIndex(ckRational); }},
      {"rational to linear", ckRational, false,
       [](TfrmConversion& d) { d.cbConversionType->setCurrentIndex(ckLinear); }},
      {"parameters, item ticked and unticked", ckLinear, false,
       [](TfrmConversion& d) {
         // The first click ticks the box and the second unticks it, with no entry of the item list
         // chosen in between.
         QTest::mouseClick(d.cbSelectFromItem, Qt::LeftButton);
         QTest::mouseClick(d.cbSelectFromItem, Qt::LeftButton);
       }},
      {"table, item ticked and unticked", ckText, true,
       [](TfrmConversion& d) {
         QTest::mouseClick(d.cbSelectFromItem, Qt::LeftButton);
         QTest::mouseClick(d.cbSelectFromItem, Qt::LeftButton);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh dialog for each case, so nothing typed in one case can make the next one pass.
    TfrmConversion dialog(&reader);
    dialog.show();
    dialog.cbConversionType->setCurrentIndex(c.kind);
    QTableWidget* grid = dialog.gridConversionTable;
    if (c.table) {
      grid->setFocus();
      grid->setCurrentCell(0, 0);
      QTest::keyClick(grid, Qt::Key_Down);
      TypeCell(grid, 0, 0, "1");
      TypeCell(grid, 0, 1, "on");
      TypeCell(grid, 1, 0, "0");
      TypeCell(grid, 1, 1, "off");
    } else {
      // Real key events, because setText would not emit the line edit's textEdited signal as
      // typing does.
      QTest::keyClicks(dialog.edtParameters[0], "2");
      QTest::keyClicks(dialog.edtParameters[1], "3");
    }
    ASSERT_TRUE(dialog.cbSelectFromItem->isEnabled());
    c.change(dialog);
    EXPECT_FALSE(dialog.cbSelectFromItem->isChecked());
    if (c.table) {
      // An assertion, since item() returns null for a lost row and the lines below would then
      // crash instead of failing.
      ASSERT_EQ(grid->rowCount(), 2);
      EXPECT_EQ(grid->item(0, 1)->text(), "on");
      EXPECT_EQ(grid->item(1, 1)->text(), "off");
    } else {
      EXPECT_EQ(dialog.edtParameters[0]->text(), "2");
      EXPECT_EQ(dialog.edtParameters[1]->text(), "3");
    }
  }
}

TEST_F(ToolDialogsTest, DetailsOfAnMdfChannelOpenListedChannels) {
  qdektest::TempDir dir;
  mdffix::Channel speed;
  speed.name = "Speed";
  speed.startBit = 64;
  speed.bits = 16;
  mdffix::Channel load;
  load.name = "Load";
  load.startBit = 80;
  load.bits = 8;
  mdffix::File file;
  // A record is 11 bytes: Speed takes bits 64 to 79 and Load bits 80 to 87, which ends at 88 bits.
  // The callback writes nothing because the test reads only the channels' descriptions, not their
  // values.
  file.groups.push_back(mdffix::TimedGroup(0.1, 3, {speed, load}, 11, [](uint32_t, std::vector<uint8_t>&) {}));
  ASSERT_TRUE(mdffix::WriteFile(file, dir.file("a.dat")));
  TMDFReader mdf;
  ASSERT_TRUE(mdf.OpenFile(dir.file("a.dat")));

  TfrmSignalDetails dialog;
  // A plain pointer into mdf, which is declared before the dialog and therefore outlives it.
  dialog.Details().MdfChannel = mdf.GetFile(0)->FindChannel("Speed");
  dialog.show();
  EXPECT_EQ(dialog.windowTitle(), "Item details [Speed]");
  EXPECT_EQ(dialog.Pages()->count(), 6);
  EXPECT_EQ(dialog.Pages()->currentIndex(), dialog.TabOf(pgBasic));
  EXPECT_FALSE(dialog.Pages()->isTabEnabled(dialog.TabOf(pgExtension)));
  // TabOf gives -1 for a page that was not made, whereas the extension page exists and is only
  // disabled.
  EXPECT_EQ(dialog.TabOf(pgChart), -1);
  EXPECT_FALSE(dialog.btnOK->isEnabled());

  auto* list = dialog.Pages()->widget(dialog.TabOf(pgGroup))->findChild<QListWidget*>("Recorded signals");
  ASSERT_TRUE(list);
  ASSERT_EQ(list->count(), 2);
  // Load comes first although the file was written with Speed first, so the list does not follow
  // the order in the file.
  EXPECT_EQ(list->item(0)->text(), "Load");
  // Emitting the signal spares the test from bringing the page to the front and aiming at the row.
  // The same dialog then changes over to the other channel.
  emit list->itemDoubleClicked(list->item(0));
  EXPECT_EQ(dialog.windowTitle(), "Item details [Load]");
  // Looked up only after the change of channel, so that the 8 bits read are Load's and not Speed's
  // 16.
  auto* bits = dialog.Pages()->widget(dialog.TabOf(pgBasic))->findChild<QLineEdit*>("Bits number");
  ASSERT_TRUE(bits);
  EXPECT_EQ(bits->text(), "8");
  QTest::mouseClick(dialog.btnClose, Qt::LeftButton);
  EXPECT_EQ(dialog.result(), QDialog::Rejected);
}

// A recording's pages: an alarm's time in the program's short date and time,
// and a GPS item (the speed's knots-to-km/h factor too) without a conversion
// where any other item shows its formula.
TEST_F(ToolDialogsTest, RecordingPagesShowAlarmsShortAndNoConversionOfGpsItems) {
  namespace fy = fixture::yvd;
  fy::Structure structure = yvdtest::Structure();
  fy::AddGpsPosition(structure);
  structure.alarm1 = std::array<uint8_t, 9>{0, 1, 24, 3, 5, 0, 14, 30, 15};
  fy::Recording recording = yvdtest::Recording(20);
  // The file image is built again from the changed structure and replaces the one from
  // Recording(20); without this the alarm and the GPS items would not be in the opened recording.
  recording.yvs = fy::BuildYvs(structure);
  yvdtest::OpenedRecording run(recording);
  ASSERT_TRUE(run.root);
  // A missing field gives "(none)", so the comparison fails with a readable text instead of
  // crashing on null.
  const auto field = [](TfrmSignalDetails& d, const char* name) {
    auto* edit = d.findChild<QLineEdit*>(name);
    return edit ? edit->text().toStdString() : std::string("(none)");
  };
  {
    TfrmSignalDetails dialog;
    dialog.Details().YvdFile = run.root;
    dialog.show();
    EXPECT_EQ(field(dialog, "Alarm 1"), "05/03/24 14:30");
    EXPECT_EQ(field(dialog, "Alarm 2"), "Inactive");
  }
  const struct {
    const char* item;
    bool formula;
  } cases[] = {{"Speed", true}, {"GPS Speed", false}, {"GPS Altitude", false}};
  for (const auto& c : cases) {
    TyvdSignal* signal = run.root->FindSignalByName(c.item);
    ASSERT_TRUE(signal) << c.item;
    TfrmSignalDetails dialog;
    dialog.Details().YvdSignal = signal;
    dialog.show();
    // The formula field is expected to be absent for GPS items, not merely empty, so its existence
    // is compared with the flag.
    EXPECT_EQ(dialog.findChild<QLineEdit*>("Conversion formula") != nullptr, c.formula) << c.item;
    EXPECT_EQ(dialog.findChild<QTableWidget*>("Conversion table"), nullptr) << c.item;
  }
}

}  // namespace
