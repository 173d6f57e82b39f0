// Scope templates: the file's keys and note encoding, a round trip through a
// scope (items, display state, windows and notes equal), damaged note keys,
// files that are no template, and which scopes can be saved.
#include <gtest/gtest.h>

#include <cmath>

#include "ScopeEnvironment.h"
#include "ScopeTestFiles.h"
#include "formats/MdfSignalSet.h"
#include "formats/TPinReader.h"
#include "formats/TamrixCS.h"
#include "formats/TamrixMDF.h"
#include "foundation/CUnitNXUtils.h"
#include "platform/FixedFormats.h"
#include "platform/IniFiles.h"
#include "platform/MessageDialogs.h"
#include "recording/TYVDReader.h"
#include "viewer/CUnitNXGlobal.h"
#include "viewer/TnxScope.h"
#include "viewer/TnxScopeTemplate.h"

namespace {

struct ScopeTemplate : scopetest::ScopeCoreTest {
  TMorlenRedChart chart2;  // a second scope's

  void SetUp() override {
    chart.SetSize(400, 300);
    scope = std::make_unique<TnxScope>(chart, Readers());
  }
  void TearDown() override { scope.reset(); }
  TScopeCustomData* Item(const std::string& name) {
    for (TScopeCustomData* d : scope->AllItemData())
      if (scope->GetItemName(*d) == name) return d;
    return nullptr;
  }
};

TEST(ScopeTemplateFile, NoteKeysAndTextsAsTheFileKeepsThem) {
  EXPECT_EQ(ScopeNoteKey(1.0, -2.0), "HexX(000000000000F03F) HexY(00000000000000C0)");
  EXPECT_EQ(ScopeNoteKey(1.0, -2.0).size(), 45u);
  double t = 0, v = 0;
  ASSERT_TRUE(ParseScopeNoteKey("HexX(000000000000F03F) HexY(00000000000000C0)", t, v));
  EXPECT_EQ(t, 1.0);
  EXPECT_EQ(v, -2.0);
  // A key of that shape whose digits are no number is a conversion error;
  // other keys are no note keys.
  EXPECT_THROW(ParseScopeNoteKey("HexX(00000000000GF03F) HexY(00000000000000C0)", t, v), EConvertError);
  EXPECT_THROW(ParseScopeNoteKey("HexX(000000000000F03F) HexY(00000000", t, v), EConvertError);
  EXPECT_FALSE(ParseScopeNoteKey("HexY(000000000000F03F) HexX(00000000000000C0)", t, v));
  EXPECT_FALSE(ParseScopeNoteKey("Other", t, v));
  EXPECT_EQ(EncodeScopeNoteText("a=b\r\nc"), "a\\eqb\\nc");
  EXPECT_EQ(DecodeScopeNoteText("a\\eqb\\nc"), "a=b\rc");
}

TEST_F(ScopeTemplate, RoundTripThroughAFreshScopeKeepsStateAndNotes) {
  ASSERT_TRUE(scopetest::WriteMdf(dir.file("run.dat")));
  Open(dir.file("run.dat"));
  TScopeCustomData* temp = Item("Temp");
  TScopeCustomData* load = Item("Load");
  ASSERT_TRUE(temp && load);
  scope->SetItemsColour({temp}, 0x00FF00);
  temp->Series->SetLineWidth(3);
  temp->Series->SetLineStyle(TPenStyle::psDash);
  scope->ApplyItemVisibility(*load, false);
  scope->SetTimeOffset({temp}, 1.5);
  scope->GroupAndRescale({temp, load});
  scope->ShowTimeRange(false, 2, 6);
  chart.BackgroundColor = 0x202020;
  chart.AddScopeNote(3.25, 12.5, "two\rlines = one");
  chart.AddScopeNote(4, -1, "plain");

  TScopeTemplate saved;
  scope->CaptureTemplate(saved);
  EXPECT_FALSE(saved.Recording);
  ASSERT_EQ(saved.Items.size(), 2u);
  // The tab's window as its record holds it: the tab was never left.
  ASSERT_EQ(saved.TabWindows.size(), 1u);
  EXPECT_EQ(saved.TabWindows[0].Time0, 0);
  EXPECT_EQ(saved.TabWindows[0].Time1, -1);
  std::string error;
  ASSERT_TRUE(WriteScopeTemplate(dir.file("look.yst"), saved, "Q-Dek Cal", error)) << error;

  // Another scope over the same file, all items plain.
  scope.reset();
  chart2.SetSize(400, 300);
  scope = std::make_unique<TnxScope>(chart2, Readers());
  scope->AttachEmptySets();
  auto set = mdf.CreateSignalSet();
  for (TmdfCN* c : mdf.GetFile(0)->channels) set->Add(c);
  scope->AddMDFItems(std::move(set));
  scope->ShowTimeRange(true, 0, -1);
  ASSERT_TRUE(Item("Load")->Visible);

  TScopeTemplate read;
  read.TabWindows = scope->TabWindows();
  ASSERT_TRUE(ReadScopeTemplate(dir.file("look.yst"), read));
  scope->LoadTemplateItems(read);
  temp = Item("Temp");
  load = Item("Load");
  ASSERT_TRUE(temp && load);
  EXPECT_FALSE(load->Visible);
  EXPECT_EQ(temp->Series->TraceColour, 0x00FF00u);
  EXPECT_EQ(temp->Series->LineWidth(), 3);
  EXPECT_EQ(temp->Series->LineStyle(), TPenStyle::psDash);
  EXPECT_DOUBLE_EQ(temp->Tabs[0].OffsetTime, 1.5);
  EXPECT_EQ(temp->GroupName, saved.Items[0].Name == "Temp" ? saved.Items[0].GroupName : saved.Items[1].GroupName);
  EXPECT_FALSE(temp->GroupName.empty());
  EXPECT_EQ(temp->GroupID, load->GroupID);
  EXPECT_EQ(chart2.BackgroundColor, 0x202020u);
  // The whole time range, as the items were laid in.
  EXPECT_LT(chart2.Time0(), 0.01);
  EXPECT_GT(chart2.Time1(), 9.99);
  ASSERT_EQ(chart2.ScopeNotes().size(), 2u);
  TScopeTemplate again;
  scope->CaptureTemplate(again);
  ASSERT_EQ(again.Notes.size(), saved.Notes.size());
  for (size_t i = 0; i < saved.Notes.size(); ++i) {
    EXPECT_EQ(again.Notes[i].Time, saved.Notes[i].Time);
    EXPECT_EQ(again.Notes[i].Value, saved.Notes[i].Value);
    // CR LF line breaks come back as CR.
    EXPECT_EQ(again.Notes[i].Text, i == 0 ? "two\rlines = one" : "plain");
  }
  for (size_t i = 0; i < saved.Items.size(); ++i) {
    EXPECT_EQ(again.Items[i].Name, saved.Items[i].Name);
    EXPECT_EQ(again.Items[i].Visible, saved.Items[i].Visible);
    EXPECT_EQ(again.Items[i].Color, saved.Items[i].Color);
    EXPECT_EQ(again.Items[i].GroupName, saved.Items[i].GroupName);
    EXPECT_EQ(again.Items[i].DisplayMode, saved.Items[i].DisplayMode);
  }
}

// A note key whose digits are no number stops the load there with the
// conversion's message: the items, the settings and the notes before it stay,
// and the axis groups are not synchronised by that load.
TEST_F(ScopeTemplate, DamagedNoteKeyStopsTheLoadWhereItStands) {
  ASSERT_TRUE(scopetest::WriteMdf(dir.file("run.dat")));
  const std::string head =
      "[ScopeSettings]\nFileFormat=TamrixScopeTemplate\nScopeColor=4210752\n"
      "[Item0]\nName=Temp\nGroupID=0\nGroupName=A\n[Item1]\nName=Load\nGroupID=0\nGroupName=A\n"
      "[Notes]\nHexX(0000000000000840) HexY(0000000000001040)=kept\\nsecond\nOther=ignored\n";
  const std::string tail = "HexX(0000000000001440) HexY(0000000000001840)=after\n";
  const struct {
    const char* damaged;  // a note key between the first note and the last
    size_t notes;
    const char* error;
  } cases[] = {{"", 2, ""},
               {"HexX(00000000000000ZZ) HexY(0000000000000040)=lost\n", 1, "'$ZZ' is not a valid integer value"}};
  Open(dir.file("run.dat"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.damaged);
    qdektest::writeAll(dir.file("look.yst"), head + c.damaged + tail);
    TScopeTemplate t;
    t.TabWindows = scope->TabWindows();
    ASSERT_TRUE(ReadScopeTemplate(dir.file("look.yst"), t));
    EXPECT_EQ(t.NoteError, c.error);
    ASSERT_EQ(t.Notes.size(), c.notes);
    EXPECT_EQ(t.Notes[0].Time, 3.0);
    EXPECT_EQ(t.Notes[0].Value, 4.0);
    EXPECT_EQ(t.Notes[0].Text, "kept\rsecond");
    EXPECT_EQ(scope->LoadTemplateItems(t), !*c.damaged);
    ASSERT_EQ(scope->AllItemData().size(), 2u);
    EXPECT_EQ(Item("Temp")->GroupName, "A");
    EXPECT_EQ(chart.BackgroundColor, 4210752u);
    EXPECT_EQ(chart.ScopeNotes().size(), c.notes);
    // Synchronised, the group's two axes share one range; not, each keeps
    // the range of its own data.
    const TChartAxis& temp = *Item("Temp")->Series->Axis();
    const TChartAxis& load = *Item("Load")->Series->Axis();
    EXPECT_EQ(temp.Minimum == load.Minimum && temp.Maximum == load.Maximum, !*c.damaged);
  }
}

// An item's stored colour is its drawn colour (a "Group and scale to..."
// recolouring included), but its own colour while the sample locator dims
// it; loaded, the pale colour is the stored one faded 80 % towards the
// chart's background.
TEST_F(ScopeTemplate, ColoursAreTheDrawnOnesAndLoadFaded) {
  ASSERT_TRUE(scopetest::WriteMdf(dir.file("run.dat")));
  Open(dir.file("run.dat"));
  TScopeCustomData* temp = Item("Temp");
  TScopeCustomData* load = Item("Load");
  ASSERT_TRUE(temp && load);
  temp->Series->SetColour(0x0000FF);
  const TColor loadOwn = load->Series->TraceColour;
  chart.ShowSampleLocator(0, "Temp", 1, 1, temp->Item);
  ASSERT_NE(load->Series->Colour(), loadOwn);
  TScopeTemplate saved;
  scope->CaptureTemplate(saved);
  auto colourOf = [&](const char* name) {
    for (const TScopeTemplateItem& i : saved.Items)
      if (i.Name == name) return i.Color;
    return int64_t(-1);
  };
  EXPECT_EQ(colourOf("Load"), loadOwn);
  chart.RemoveSampleLocator();
  temp->Series->SetColour(0x0000FF);
  scope->CaptureTemplate(saved);
  EXPECT_EQ(colourOf("Temp"), 0x0000FF);

  chart.Color = 0x404040;
  scope->LoadTemplateItems(saved);
  temp = Item("Temp");
  ASSERT_NE(temp, nullptr);
  EXPECT_EQ(temp->Series->Colour(), 0x0000FFu);
  EXPECT_EQ(temp->Series->PaleColour, TnxGlobal::FadeColor(0x0000FF, 0x404040, 80));
}

// The file's tab windows are read whole, also past the windows the scope
// has before the load: its tabs come with the items laid in.
TEST_F(ScopeTemplate, EveryTabWindowOfTheFileIsRead) {
  qdektest::writeAll(dir.file("tabs.yst"),
                     "[ScopeSettings]\nFileFormat=TamrixScopeTemplate\n"
                     "ScopeTab0ScopeStartTime=1\nScopeTab0ScopeEndTime=5\nScopeTab0Time0=1\nScopeTab0Time1=5\n"
                     "ScopeTab1ScopeStartTime=2\nScopeTab1ScopeEndTime=7\nScopeTab1Time0=2\nScopeTab1Time1=7\n"
                     "ScopeTab1GPSVisible=1\n");
  TScopeTemplate t;
  t.TabWindows.assign(1, TScopeTabWindow{});
  ASSERT_TRUE(ReadScopeTemplate(dir.file("tabs.yst"), t));
  ASSERT_EQ(t.TabWindows.size(), 2u);
  EXPECT_EQ(t.TabWindows[0].Time1, 5);
  EXPECT_EQ(t.TabWindows[1].Time0, 2);
  EXPECT_EQ(t.TabWindows[1].Time1, 7);
  EXPECT_TRUE(t.TabWindows[1].GPSVisible);
}

TEST_F(ScopeTemplate, OtherFilesAreNoTemplate) {
  qdektest::writeAll(dir.file("other.yst"), "[ScopeSettings]\nFileFormat=Something\n");
  TScopeTemplate t;
  EXPECT_FALSE(ReadScopeTemplate(dir.file("other.yst"), t));
  EXPECT_FALSE(ReadScopeTemplate(dir.file("missing.yst"), t));
}

TEST_F(ScopeTemplate, OnlyScopesOfOneFileCount) {
  EXPECT_EQ(scope->CountSourceFiles(), 0);
  ASSERT_TRUE(scopetest::WriteMdf(dir.file("run.dat")));
  ASSERT_TRUE(scopetest::WritePin(dir.file("run.pin")));
  scopetest::WriteCcs(dir.file("calc.ccs"), "run.dat");
  Open(dir.file("calc.ccs"));
  EXPECT_EQ(scope->CountSourceFiles(), 0);
  Open(dir.file("run.dat"));
  EXPECT_EQ(scope->CountSourceFiles(), 1);
  Open(dir.file("run.pin"));
  EXPECT_EQ(scope->CountSourceFiles(), 2);
}

// A template names its items; the scope lists them in the file's order, as
// a set picked from the file does, whatever order the template wrote. The
// order shows where names differ in case only: the set is kept sorted by
// name with such ties in the order they came in.
TEST_F(ScopeTemplate, TheItemsComeInTheFilesOrder) {
  mdffix::Channel lower;
  lower.name = "Temp";
  lower.dataType = 0;
  lower.startBit = 64;
  lower.bits = 16;
  mdffix::Channel upper = lower;
  upper.name = "TEMP";
  upper.startBit = 80;
  mdffix::File file;
  file.groups.push_back(mdffix::TimedGroup(0.01, 100, {lower, upper}, 12, [](uint32_t r, std::vector<uint8_t>& rec) {
    mdffix::PutBits(rec, 64, 16, r);
    mdffix::PutBits(rec, 80, 16, 2 * r);
  }));
  ASSERT_TRUE(mdffix::WriteFile(file, dir.file("run.dat")));
  Open(dir.file("run.dat"));
  qdektest::writeAll(dir.file("upper-first.yst"),
                     "[ScopeSettings]\nFileFormat=TamrixScopeTemplate\n[Item0]\nName=TEMP\n[Item1]\nName=Temp\n");
  TScopeTemplate t;
  t.TabWindows = scope->TabWindows();
  ASSERT_TRUE(ReadScopeTemplate(dir.file("upper-first.yst"), t));
  scope->LoadTemplateItems(t);
  TScopeTemplate again;
  scope->CaptureTemplate(again);
  std::vector<std::string> names;
  for (const TScopeTemplateItem& item : again.Items) names.push_back(item.Name);
  EXPECT_EQ(names, (std::vector<std::string>{"Temp", "TEMP"}));
}

TEST_F(ScopeTemplate, RecordingItemsAreFoundByPathNameOrHandle) {
  ASSERT_TRUE(scopetest::WriteYvd(dir.file("run.yvd"), 300));
  Open(dir.file("run.yvd"));
  TScopeTemplate saved;
  scope->CaptureTemplate(saved);
  ASSERT_TRUE(saved.Recording);
  ASSERT_GE(saved.Items.size(), 2u);
  std::string error;
  ASSERT_TRUE(WriteScopeTemplate(dir.file("rec.yst"), saved, "", error));
  TMemIniFile ini(dir.file("rec.yst"));
  EXPECT_EQ(ini.ReadInteger("Item0", "Handle", -2), saved.Items[0].Handle);
  EXPECT_TRUE(ini.ValueExists("Item0", "Path"));
  // Only the first item, shown, the second hidden by name alone.
  qdektest::writeAll(dir.file("two.yst"),
                     "[ScopeSettings]\nFileFormat=TamrixScopeTemplate\n[Item0]\nName=" + saved.Items[0].Name +
                         "\nPath=" + saved.Items[0].Path + "\nHandle=" + std::to_string(saved.Items[0].Handle) +
                         "\n[Item1]\nName=" + saved.Items[1].Name + "\nVisible=0\n");
  TScopeTemplate t;
  t.TabWindows = scope->TabWindows();
  ASSERT_TRUE(ReadScopeTemplate(dir.file("two.yst"), t));
  scope->LoadTemplateItems(t);
  ASSERT_EQ(scope->AllItemData().size(), 2u);
  EXPECT_TRUE(Item(saved.Items[0].Name)->Visible);
  EXPECT_FALSE(Item(saved.Items[1].Name)->Visible);
}

}  // namespace
