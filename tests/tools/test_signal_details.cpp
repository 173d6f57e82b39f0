// The signal details pages per kind of object: which pages show, which are
// disabled, the first one chosen, and the texts of the MDF, recording and
// calculated-signal pages.
#include <gtest/gtest.h>

#include "../recording/OpenedRecording.h"
#include "MdfFixture.h"
#include "TestSupport.h"
#include "formats/MdfBlocks.h"
#include "formats/TamrixCS.h"
#include "formats/TamrixMDF.h"
#include "formats/TcsConversion.h"
#include "formats/TcsData.h"
#include "formats/TcsDataCustom.h"
#include "formats/TcsRoot.h"
#include "recording/TyvdRoot.h"
#include "recording/TyvdSignal.h"
#include "tools/CUnitNXSignalDetails.h"

namespace {

std::string Field(const TDetailsPageContent& page, const std::string& label) {
  for (const TDetailsField& f : page.Fields)
    if (f.Label == label) return f.Value;
  return "<none>";
}

// Collects one flag per page in the order of d.Pages, so a single comparison checks the whole set,
// and a page that shows up unasked fails the test as well as a missing one.
std::vector<bool> Visible(const TnxSignalDetails& d) {
  std::vector<bool> v;
  for (const auto& page : d.Pages) v.push_back(page.Visible);
  return v;
}

// Builds one group of five records of 11 bytes: 8 bytes before bit 64, then Ratio in bits 64 to 79
// and Gear in bits 80 to 87. The fill function writes nothing, because the tests look at
// descriptions and never at sample values.
mdffix::File TwoChannelFile(uint16_t version) {
  mdffix::Channel ratio;
  ratio.name = "Ratio";
  ratio.startBit = 64;
  ratio.bits = 16;
  ratio.rate = 0.01;
  ratio.conversion = mdffix::Conversion{};
  ratio.conversion->type = 9;
  // The six parameters appear on the page under the letters A to F, so C is the third one, 2, and
  // F the sixth, 1.
  ratio.conversion->params = {0, 1, 2, 0, 0, 1};
  mdffix::Channel gear;
  gear.name = "Gear";
  gear.startBit = 80;
  gear.bits = 8;
  gear.conversion = mdffix::Conversion{};
  gear.conversion->type = 12;
  // All three entries count as table rows, including the first, whose bounds are both 0.
  gear.conversion->ranges = {{0, 0, "unknown"}, {0, 0.5, "N"}, {1, 6, "D"}};
  mdffix::File file;
  file.version = version;
  file.groups.push_back(mdffix::TimedGroup(0.01, 5, {ratio, gear}, 11, [](uint32_t, std::vector<uint8_t>&) {}));
  return file;
}

class SignalDetailsTest : public ::testing::Test {
 protected:
  // The counter gives a new file name on each call, so one test can open several files. The file
  // just opened is the last in the reader's list.
  TmdfRoot* Open(const mdffix::File& file) {
    const std::string name = dir.file("f" + std::to_string(++files) + ".dat");
    // EXPECT and not ASSERT, since ASSERT returns without a value and cannot be used in a function
    // that returns one.
    EXPECT_TRUE(mdffix::WriteFile(file, name));
    EXPECT_TRUE(mdf.OpenFile(name));
    return mdf.GetFile(mdf.GetCount() - 1);
  }
  // Declared before the reader, so it is destroyed after it: the reader has let go of its files by
  // the time the folder's own destructor runs.
  qdektest::TempDir dir;
  TMDFReader mdf;
  int files = 0;
};

TEST_F(SignalDetailsTest, MdfChannelPagesWithRationalConversion) {
  TmdfRoot* file = Open(TwoChannelFile(330));
  TnxSignalDetails d;
  d.MdfChannel = file->FindChannel("Ratio");
  ASSERT_TRUE(d.MdfChannel);
  d.Show();
  EXPECT_EQ(d.Caption, "Item details [Ratio]");
  EXPECT_EQ(d.PanelCaption, "Specific item properties");
  // The first six of the twelve pages show for an MDF channel; the other six belong to the other
  // kinds of object.
  EXPECT_EQ(Visible(d),
            (std::vector<bool>{true, true, true, true, true, true, false, false, false, false, false, false}));
  // Enabled is kept apart from Visible, so the comparison above says nothing about it.
  EXPECT_FALSE(d.Pages[pgExtension].Enabled);
  EXPECT_EQ(d.ActivePage, pgBasic);
  EXPECT_EQ(Field(d.Pages[pgBasic], "Short name"), "Ratio");
  EXPECT_EQ(Field(d.Pages[pgBasic], "Bits number"), "16");
  EXPECT_EQ(Field(d.Pages[pgBasic], "Sampling rate"), "0.01");
  const TDetailsPageContent& conversion = d.Pages[pgConversion];
  EXPECT_NE(Field(conversion, "Conversion formula"), "<none>");
  EXPECT_EQ(Field(conversion, "C"), "2");
  EXPECT_EQ(Field(conversion, "F"), "1");
  // Six parameters end at F. A missing label proves that no empty seventh field is added.
  EXPECT_EQ(Field(conversion, "G"), "<none>");
  EXPECT_TRUE(conversion.Tables.empty());
  EXPECT_EQ(Field(d.Pages[pgGroup], "Records number"), "5");
  EXPECT_EQ(Field(d.Pages[pgGroup], "Trigger events"), "0");
  ASSERT_EQ(d.Pages[pgGroup].Lists.size(), 1u);
  // Ratio was put into the group first, yet Gear is listed first. The call to ShowChannel below
  // relies on this order when it takes entry 0.
  EXPECT_EQ(d.Pages[pgGroup].Lists[0].Names, (std::vector<std::string>{"Gear", "Ratio"}));
  EXPECT_NE(Field(d.Pages[pgRecording], "Time quality class"), "<none>");

  // A listed channel opens in the same pages.
  d.ShowChannel(d.Pages[pgGroup].Lists[0].Channels[0]);
  EXPECT_EQ(d.Caption, "Item details [Gear]");
  const TDetailsPageContent& gear = d.Pages[pgConversion];
  // The same object showed Ratio's formula a moment ago, so this also proves that the fields of
  // the previous channel are cleared and not added to.
  EXPECT_EQ(Field(gear, "Conversion formula"), "<none>");
  ASSERT_EQ(gear.Tables.size(), 1u);
  EXPECT_EQ(gear.Tables[0].Columns, (std::vector<std::string>{"Raw low bound", "Raw high bound", "Physical text"}));
  EXPECT_EQ(gear.Tables[0].Rows.size(), 3u);
}

TEST_F(SignalDetailsTest, MdfFileOfVersion300HidesTimeQuality) {
  TmdfRoot* file = Open(TwoChannelFile(300));
  TnxSignalDetails d;
  d.MdfFile = file;
  d.Show();
  EXPECT_EQ(d.PanelCaption, "Specific recording properties");
  EXPECT_EQ(d.ActivePage, pgRecording);
  // The version number 300 is shown as a decimal with two places.
  EXPECT_EQ(Field(d.Pages[pgRecording], "File version"), "3.00");
  // For version 330 the same label has a value; here the field is left out altogether, not shown
  // empty.
  EXPECT_EQ(Field(d.Pages[pgRecording], "Time quality class"), "<none>");
  EXPECT_EQ(Field(d.Pages[pgRecording], "Timer identification"), "<none>");
}

TEST_F(SignalDetailsTest, CalculatedSignalsConversionsAndContainers) {
  TCCSReader reader;
  TcsRoot* root = reader.GetDefaultRoot();
  auto conversion = std::make_unique<TcsConversionText>(&reader);
  // Added with 1 before 0, while the table expected below starts with 0: the rows do not follow
  // the order of adding.
  conversion->AddRecord(1, "on");
  conversion->AddRecord(0, "off");
  // The conversion is moved into the root here, so from now on the test uses the pointer handed
  // back.
  TcsConversion* owned = root->AdoptConversion(std::move(conversion));

  TcsDataFormula formula(&reader, root);
  formula.Name = "Power";
  formula.Expression = "[Speed] * 2";
  formula.Conversion = owned;
  TnxSignalDetails d;
  d.CsSignal = &formula;
  d.Show();
  EXPECT_EQ(d.Caption, "Item details [Power]");
  EXPECT_EQ(Visible(d),
            (std::vector<bool>{false, false, false, false, false, false, false, false, true, true, true, false}));
  EXPECT_EQ(Field(d.Pages[pgCcsSignal], "Formula expression"), "[Speed] * 2");
  EXPECT_EQ(Field(d.Pages[pgCcsSignal], "Input"), "<none>");
  ASSERT_EQ(d.Pages[pgCcsConversion].Tables.size(), 1u);
  EXPECT_EQ(d.Pages[pgCcsConversion].Tables[0].Rows,
            (std::vector<std::vector<std::string>>{{"0", "off"}, {"1", "on"}}));
  EXPECT_EQ(Field(d.Pages[pgCcsConversion], "Conversion formula"), "<none>");

  TcsDataBitwise bits(&reader, root);
  bits.Name = "Flags";
  // The mask is expected with all eight hex digits, leading zeros included.
  bits.SetSource(1, "Status", 0x0000F00F);
  TnxSignalDetails b;
  b.CsSignal = &bits;
  b.Show();
  EXPECT_EQ(Field(b.Pages[pgCcsSignal], "Mask"), "0x0000F00F");
  EXPECT_EQ(Field(b.Pages[pgCcsSignal], "Input"), "Status");
  // The first part is taken from the signal itself, so the test does not depend on its wording,
  // just on the "\Mask" added to it.
  EXPECT_EQ(Field(b.Pages[pgCcsSignal], "Signal type"), bits.GetKindName() + "\\Mask");
  // This signal was given no conversion, unlike the formula above, so its conversion page is
  // disabled.
  EXPECT_FALSE(b.Pages[pgCcsConversion].Enabled);

  // With a conversion alone there is no signal to describe: the signal page goes away and the
  // conversion page becomes the first one chosen.
  TnxSignalDetails c;
  c.CsConversion = owned;
  c.Show();
  EXPECT_FALSE(c.Pages[pgCcsSignal].Visible);
  EXPECT_EQ(c.ActivePage, pgCcsConversion);

  TnxSignalDetails f;
  f.CsFile = root;
  f.Show();
  EXPECT_EQ(f.ActivePage, pgCcsRecording);
  EXPECT_EQ(f.PanelCaption, "Specific recording properties");
}

TEST_F(SignalDetailsTest, RecordingSignalAndFile) {
  yvdtest::OpenedRecording run(yvdtest::Recording(20));
  ASSERT_TRUE(run.root);
  TyvdSignal* speed = run.root->FindSignalByName("Speed");
  TnxSignalDetails d;
  d.YvdSignal = speed;
  d.Show();
  EXPECT_EQ(d.Caption, "Item details [Speed]");
  EXPECT_EQ(d.ActivePage, pgYvdBasic);
  // Handles are written low byte first, so 0x0100 stands for handle 1 and 0x2000 for handle
  // 0x0020.
  EXPECT_EQ(Field(d.Pages[pgYvdBasic], "Item handle"), "0x0100");
  EXPECT_EQ(Field(d.Pages[pgYvdBasic], "Message handle"), "0x2000");
  EXPECT_EQ(Field(d.Pages[pgYvdRecording], "Alarm 1"), "Inactive");

  TnxSignalDetails f;
  f.YvdFile = run.root;
  f.Show();
  // With the file alone the signal's page is hidden, and the choice moves on to the recording
  // page.
  EXPECT_FALSE(f.Pages[pgYvdBasic].Visible);
  EXPECT_EQ(f.ActivePage, pgYvdRecording);
  EXPECT_EQ(Field(f.Pages[pgYvdRecording], "Alarm 2"), "Inactive");
}

// A FlexRay item of one name in two frames lists both members' handles and
// its frame's PDU name; an item of a message without a name shows none.
TEST_F(SignalDetailsTest, AMonitorItemsPduNameAndTheHandlesOfItsMembers) {
  namespace fy = fixture::yvd;
  fy::Recording r;
  fy::Structure st = fy::Structure::Simple();
  fy::Item a = yvdtest::CanItem(11, "FrSig", 0, 16, true, 0, 1.0f);
  // A copy keeps the name, which is what makes the two items one signal; the handle and the
  // position are then changed.
  fy::Item b = a;
  b.handle = 12;
  b.shiftLeft = 16;
  fy::Item c = yvdtest::CanItem(13, "FrOther", 0, 16, true, 0, 1.0f);
  c.shiftLeft = 32;
  // This must come before the messages are filled, as they take copies of the items.
  for (fy::Item* it : {&a, &b, &c}) it->dataLength = 2;
  st.modules[0].canMessages = {
      {.handle = 0x0050, .rateCode = 3, .items = {a}, .frameKind = 1, .flexrayText = "PDU_A", .payloadWords = 4},
      {.handle = 0x0060, .rateCode = 3, .items = {b, c}, .frameKind = 1, .payloadWords = 4}};
  r.yvs = fy::BuildYvs(st);
  r.daq.entries = {{.item = 11, .message = 0x0050}, {.item = 12, .message = 0x0060}, {.item = 13, .message = 0x0060}};
  fy::Tab tab;
  // No message of 0x0060 is recorded, and still its handles are expected: they come from the
  // structure and not from the data.
  tab.messages.push_back({0x0050, 5000u, {1, 0}});
  r.tabs.push_back(tab);
  yvdtest::OpenedRecording run(r);
  ASSERT_TRUE(run.root);
  // FrSig lists the later member first: 12 is 0x000C and reads 0x0C00, then 11 reads 0x0B00. The
  // message handles keep that order, 0x0060 before 0x0050. The PDU name is found although it
  // belongs to the message listed second.
  const struct {
    const char* name;
    const char* items;
    const char* messages;
    const char* pdu;
  } cases[] = {{"FrSig", "0x0C00, 0x0B00", "0x6000, 0x5000", "PDU_A"}, {"FrOther", "0x0D00", "0x6000", "<none>"}};
  for (const auto& row : cases) {
    TnxSignalDetails d;
    d.YvdSignal = run.root->FindSignalByName(row.name);
    ASSERT_NE(d.YvdSignal, nullptr) << row.name;
    d.Show();
    EXPECT_EQ(Field(d.Pages[pgYvdBasic], "Item handle"), row.items) << row.name;
    EXPECT_EQ(Field(d.Pages[pgYvdBasic], "Message handle"), row.messages) << row.name;
    EXPECT_EQ(Field(d.Pages[pgYvdBasic], "PDU name"), row.pdu) << row.name;
    EXPECT_EQ(Field(d.Pages[pgYvdBasic], "Message name"), "<none>") << row.name;
  }
}

}  // namespace
