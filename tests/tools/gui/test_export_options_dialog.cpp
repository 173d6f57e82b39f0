// The export options dialog over a real scope frame: the time fields of each
// range, the refusals of OK, the times and item sets read back, and an MDF
// export that keeps to the range chosen in it.
#include "ExportTestScope.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QTest>
#include <cmath>

#include "MdfFixture.h"
#include "PinFixture.h"
#include "formats/MdfSignalSet.h"
#include "formats/TPinChannelLive.h"
#include "formats/TPinSignalSet.h"
#include "platform/Files.h"
#include "recording/TyvdSignalSet.h"
#include "tools/CUnitNXRecordingConverter.h"
#include "tools/gui/CFormNXDataExportOptions.h"
#include "tools/gui/CUnitNXConverterWindows.h"

namespace {

// "speed" (16 bits, x0.5) and "load" (8 bits) every `period` seconds.
std::string MdfBytes(double period, uint32_t records) {
  mdffix::File f;
  f.version = 320;
  const mdffix::Channel speed = mdffix::Linear("speed", 64, 16, "km/h", 0, 0.5);
  const mdffix::Channel load = mdffix::Ch("load", 0, 80, 8);
  // A record is 11 bytes: 64 bits ahead of the channels, 16 for "speed" and 8 for "load".
  f.groups.push_back(mdffix::TimedGroup(period, records, {speed, load}, 11, [](uint32_t r, std::vector<uint8_t>& rec) {
    mdffix::PutBits(rec, 64, 16, r);
    // The remainder keeps the value within 8 bits: record 199 stores 199 and record 200 starts
    // again at 0.
    mdffix::PutBits(rec, 80, 8, r % 200);
  }));
  return mdffix::Build(f);
}

// Tests call Load first, to put a recording into the scope frame, and then Make, to build the
// dialog over that frame. They change the dialog's widgets, press OK or Escape and read the times
// and item sets back from it. The dialog belongs to this derived fixture, so it is destroyed
// before the frame held by the base.
struct ExportOptions : exporttest::ScopeFixture {
  std::unique_ptr<TfrmDataExportOptions> dialog;
  void Load(double period, uint32_t records) {
    qdektest::writeAll(dir.file("run.dat"), MdfBytes(period, records));
    Open(dir.file("run.dat"));
    // One row for each of the two data channels. A failed assertion leaves only this helper, not
    // the test that called it.
    ASSERT_EQ(frame->Grid().rowCount(), 2);
  }
  void Make() {
    dialog = std::make_unique<TfrmDataExportOptions>(frame.get());
    // SetScope makes the dialog take in the state of its frame; tests call it again when the frame
    // has changed or the dialog is used a second time.
    dialog->SetScope(nullptr);
    dialog->show();
  }
  // The texts as displayed, so the comparisons cover the formatting as well as the values.
  std::pair<std::string, std::string> Fields() const {
    return {dialog->edtStartTime->text().toStdString(), dialog->edtEndTime->text().toStdString()};
  }
};

TEST_F(ExportOptions, TimeFieldsFollowTheChosenRange) {
  // The last of 1001 records lies at 1000 periods, 123.45678 s, which the end field shows rounded
  // as 123.457.
  Load(0.12345678, 1001);  // data end 123.45678 s
  Make();
  EXPECT_TRUE(dialog->rbEntireLog->isChecked());
  EXPECT_TRUE(dialog->rbAllItems->isChecked());
  EXPECT_EQ(Fields(), (std::pair<std::string, std::string>{"0", "123.457"}));
  EXPECT_FALSE(dialog->edtStartTime->isEnabled());
  EXPECT_FALSE(dialog->cbItem->isEnabled());
  // No cursors shown: that range cannot be chosen.
  EXPECT_FALSE(dialog->rbCursorsTimeRange->isEnabled());

  // A chart range reaching before 0 starts the export at 0.
  frame->Chart().SetTime0(-5);
  frame->Chart().SetTime1(60.25);
  dialog->rbCurrentTimeRange->click();
  EXPECT_EQ(Fields(), (std::pair<std::string, std::string>{"0", "60.25"}));

  // The cursors are given in reverse order, yet the fields read 20 and 50: the earlier one becomes
  // the start.
  frame->Chart().ShowCursorsAt(50, 20);
  // Needed again because the cursors appeared after Make; until then their range is disabled.
  dialog->SetScope(nullptr);
  ASSERT_TRUE(dialog->rbCursorsTimeRange->isEnabled());
  dialog->rbCursorsTimeRange->click();
  EXPECT_EQ(Fields(), (std::pair<std::string, std::string>{"20", "50"}));

  // The custom range starts from what is shown and becomes editable.
  dialog->rbCustomTimeRange->click();
  EXPECT_TRUE(dialog->edtStartTime->isEnabled());
  EXPECT_EQ(Fields(), (std::pair<std::string, std::string>{"20", "50"}));
}

TEST_F(ExportOptions, OkRefusesBadFieldsAndAMissingCustomItem) {
  Load(0.01, 100);
  Make();
  dialog->rbCustomTimeRange->click();
  struct Case {
    const char* start;
    const char* end;
    // True selects the single custom item with none chosen in the list. That case also has its
    // start after its end, and still only the item is complained about.
    bool custom;
    const char* message;
  } cases[] = {
      {"abc", "1", false, "Start date field is in incorrect format!"},
      {"1", "", false, "End date field is in incorrect format!"},
      {"1", "0.5", true, "Custom item is not specified!"},
  };
  for (const Case& c : cases) {
    // Cleared for each case, so that the count of one below belongs to this click alone.
    boxes.ClearRequests();
    dialog->edtStartTime->setText(c.start);
    dialog->edtEndTime->setText(c.end);
    (c.custom ? dialog->rbCustomItem : dialog->rbAllItems)->click();
    QTest::mouseClick(dialog->btnOk, Qt::LeftButton);
    ASSERT_EQ(boxes.Requests().size(), 1u) << c.message;
    EXPECT_EQ(boxes.Requests()[0].Text, c.message);
    EXPECT_EQ(boxes.Requests()[0].Type, mtError);
    // A refusal keeps the dialog open, which lets the next case go on with the same one.
    EXPECT_TRUE(dialog->isVisible()) << c.message;
  }
  // Start after end is accepted as it stands.
  dialog->cbItem->setCurrentIndex(1);
  QTest::mouseClick(dialog->btnOk, Qt::LeftButton);
  EXPECT_FALSE(dialog->isVisible());
  EXPECT_EQ(dialog->GetStartTime(), 1);
  // The two times come back as typed, neither swapped nor refused.
  EXPECT_EQ(dialog->GetEndTime(), 0.5);
  TExportItemSets sets = dialog->GetItemSets();
  // A choice of a single item cannot use the scope's sets, so new ones are made and belong to the
  // result.
  ASSERT_TRUE(sets.OwnsSets());
  ASSERT_EQ(sets.Mdf->GetSignalCount(), 1);
  // The other three sets are empty but not null, so they can be read without a check.
  EXPECT_EQ(sets.Yvd->GetCount() + sets.Cs->GetCount() + sets.Pin->GetCount(), 0);
}

TEST_F(ExportOptions, CancelAndTheEntireLogReadBackAsNaN) {
  Load(0.01, 100);
  Make();
  dialog->rbCustomTimeRange->click();
  dialog->edtStartTime->setText("0.2");
  QTest::keyClick(dialog.get(), Qt::Key_Escape);
  EXPECT_FALSE(dialog->isVisible());
  // Escape drops the typed 0.2. NaN stands for "no limit", so callers must test with isnan, as
  // comparing with NaN is always false.
  EXPECT_TRUE(std::isnan(dialog->GetStartTime()));
  EXPECT_TRUE(std::isnan(dialog->GetEndTime()));

  // OK with the entire log: no limits, and all items are the scope's own sets.
  dialog->SetScope(nullptr);
  dialog->show();
  QTest::mouseClick(dialog->btnOk, Qt::LeftButton);
  EXPECT_TRUE(std::isnan(dialog->GetStartTime()));
  TExportItemSets sets = dialog->GetItemSets();
  // For all items the result merely points to the scope's sets. They must not be freed through it
  // and are valid only as long as the frame keeps them.
  EXPECT_FALSE(sets.OwnsSets());
  EXPECT_EQ(sets.Mdf, frame->Core().MdfSet());
}

// "Custom (single item)" offers the items of the scope's mode: the live items
// while it holds any, else its MDF, recording and calculated items.
TEST_F(ExportOptions, TheCustomItemListHoldsTheItemsOfTheScopesMode) {
  fixtures::PinFileSpec spec;
  fixtures::PinChannelSpec pressure;
  pressure.name = "Pressure";
  pressure.samples.push_back({0, 1.0, fixtures::DoubleBytes(1.0)});
  spec.channels.push_back(pressure);
  ASSERT_TRUE(fixtures::WritePinFile(dir.file("run.pin"), spec));
  std::unique_ptr<TPinChannelLive> live = pin.CreateLiveChannel();
  TPinLiveDescription volt;
  volt.Name = "Volt";
  volt.DataKind = 6;
  volt.RawSize = 8;
  ASSERT_TRUE(live->Configure(volt));
  Load(0.01, 100);
  TPinRoot* root = pin.OpenFile(dir.file("run.pin"));
  ASSERT_NE(root, nullptr);
  // Step by step: a PIN file's channel beside the MDF channels, then a live one.
  const struct {
    const char* what;
    TPinChannel* channel;
    TPinChannelLive* live;
    // Expected entries of the item list. The file channel "Pressure" is missing from the first
    // step, and in the second the live item replaces the MDF channels.
    std::vector<std::string> listed;
  } steps[] = {
      {"recording view with a PIN file's channel", root->Channels[0].get(), nullptr, {"load", "speed"}},
      {"live view", nullptr, live.get(), {"Volt"}},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    auto pins = pin.CreateSignalSet();
    if (step.channel) pins->Add(step.channel);
    // A negative index would mean that the live channel was not added.
    if (step.live) ASSERT_GE(pins->AddLiveChannel(step.live), 0);
    // The set is handed over here, so pins must not be used afterwards.
    frame->Core().AddPinItems(std::move(pins));
    // The items went in through the core, so the frame's grid is filled again explicitly before
    // the dialog is built on it.
    frame->FillItemGrid();
    Make();
    dialog->rbCustomItem->click();
    ASSERT_TRUE(dialog->cbItem->isEnabled());
    std::vector<std::string> listed;
    for (int i = 0; i < dialog->cbItem->count(); ++i) listed.push_back(dialog->cbItem->itemText(i).toStdString());
    EXPECT_EQ(listed, step.listed);
    // The dialog was built on the frame, so it must be gone before the frame is reset after the
    // loop.
    dialog.reset();
  }
  // The scope lets go of the live channel before it ends.
  frame.reset();
}

TEST_F(ExportOptions, VisibleAndSelectedItemsMakeNewSets) {
  Load(0.01, 100);
  frame->Grid().selectRow(1);  // rows sorted by name: "load", "speed"
  // Hide acts on the selected row, "speed", which leaves "load" as the only visible item.
  frame->Action("actHide")->trigger();
  // Without this the hidden row could stay selected and blur the difference between the two
  // choices tested below.
  frame->Grid().clearSelection();
  frame->Grid().selectRow(0);
  Make();
  dialog->rbVisibleItems->click();
  QTest::mouseClick(dialog->btnOk, Qt::LeftButton);
  TExportItemSets visible = dialog->GetItemSets();
  ASSERT_TRUE(visible.OwnsSets());
  ASSERT_EQ(visible.Mdf->GetSignalCount(), 1);
  EXPECT_NE(visible.Mdf->FindByName("load"), nullptr);

  // OK has closed the dialog, and the same object is prepared for a second choice without being
  // built anew.
  dialog->SetScope(nullptr);
  dialog->rbSelectedItems->click();
  QTest::mouseClick(dialog->btnOk, Qt::LeftButton);
  TExportItemSets selected = dialog->GetItemSets();
  ASSERT_EQ(selected.Mdf->GetSignalCount(), 1);
  EXPECT_NE(selected.Mdf->FindByName("load"), nullptr);
}

TEST_F(ExportOptions, AnMdfExportKeepsToTheCustomRangeAndItem) {
  Load(0.01, 100);
  auto converter = std::make_shared<TRecordingConverter>();
  WireScopeExport(*frame, converter, frame.get());
  ASSERT_TRUE(frame->Action("actExport")->isVisible());
  ASSERT_TRUE(frame->Action("actExport")->isEnabled());
  // The extension is deliberately a foreign one: the export must replace it by that of the chosen
  // filter, giving part.dat.
  saveAs = dir.file("part.anything");
  saveFilter = 2;  // "Vector MDF 3.2 files (*.dat)"
  // Registered before the action is triggered, since the modal dialog opens inside that call.
  exporttest::WhenModal<TfrmDataExportOptions>([](TfrmDataExportOptions& d) {
    d.rbCustomTimeRange->click();
    d.edtStartTime->setText("0.2");
    d.edtEndTime->setText("0.5");
    d.rbCustomItem->click();
    // Found by name, so the test does not depend on the order of the list.
    d.cbItem->setCurrentIndex(d.cbItem->findText("speed"));
    QTest::mouseClick(d.btnOk, Qt::LeftButton);
  });
  frame->Action("actExport")->trigger();
  ASSERT_EQ(choices.size(), 1u);
  EXPECT_EQ(choices[0].Title, "Save recording");
  EXPECT_EQ(choices[0].FilterIndex, 1);
  const std::string out = dir.file("part.dat");
  ASSERT_EQ(Texts(),
            std::vector<std::string>{"Export process finished successfully. File '" + out + "' has been created."});
  TMDFReader back;
  ASSERT_TRUE(back.OpenFile(out));
  TmdfRoot& file = *back.FindFile(out);
  // The custom item was "speed" alone, so the group's other channel must not be written.
  EXPECT_EQ(file.FindChannel("load"), nullptr);
  TmdfCN* speed = file.FindChannel("speed");
  ASSERT_NE(speed, nullptr);
  // 0.20 .. 0.50 s: 31 records, shifted to start at 0.
  ASSERT_EQ(speed->Group()->recordCount, 31u);
  const std::vector<double> times = exporttest::ChannelValues(back, speed->Group()->timeChannel);
  const std::vector<double> values = exporttest::ChannelValues(back, speed);
  ASSERT_EQ(values.size(), 31u);
  EXPECT_NEAR(times.front(), 0, 1e-9);
  // The last time is 0.5 - 0.2 = 0.3 s, because the times are shifted to start at 0.
  EXPECT_NEAR(times.back(), 0.3, 1e-9);
  // At 0.01 s per record, 0.2 s is record 20 and 0.5 s is record 50. Both ends are kept, 50 - 20 +
  // 1 = 31 records, with values from 10 to 25.
  EXPECT_EQ(values.front(), 20 * 0.5);
  EXPECT_EQ(values.back(), 50 * 0.5);
}

}  // namespace
