// The signal importer's content: messages offered only when the recording
// holds them, the filters, the selection, the monitor list with its limits,
// the preset file and the recent-files list.
#include <gtest/gtest.h>

#include <algorithm>

#include "../recording/OpenedRecording.h"
#include "NxCapture.h"
#include "TestSupport.h"
#include "platform/Files.h"
#include "platform/IniFiles.h"
#include "recording/CDLLStructure.h"
#include "recording/TyvdRoot.h"
#include "tools/CUnitNXImportSignals.h"
#include "tools/DBCProcess.h"

namespace {

std::string Dbc(const std::vector<std::pair<uint32_t, std::vector<std::string>>>& messages) {
  std::string text = "VERSION \"\"\r\n\r\nNS_ : \r\n\r\nBS_:\r\n\r\nBU_: ECU\r\n\r\n";
  for (const auto& [id, signals] : messages) {
    text += "BO_ " + std::to_string(id) + " Msg" + std::to_string(id) + ": 8 ECU\r\n";
    int bit = 0;
    for (const std::string& s : signals) {
      text += " SG_ " + s + " : " + std::to_string(bit) + "|4@1+ (0.5,1) [0|7] \"V\" Vector__XXX\r\n";
      bit = (bit + 4) % 64;
    }
    text += "\r\n";
  }
  return text;
}

std::vector<std::string> Texts(const TImportItem& item) {
  std::vector<std::string> texts;
  for (const auto& child : item.Children)
    if (!child->Hidden) texts.push_back(child->Text);
  return texts;
}

class ImportSignalsTest : public ::testing::Test {
 protected:
  std::string Write(const std::string& name, const std::string& text) {
    qdektest::writeAll(dir.file(name), text);
    return dir.file(name);
  }
  qdektest::TempDir dir;
};

TEST_F(ImportSignalsTest, OnlyMessagesOfTheRecordingAreOffered) {
  yvdtest::OpenedRecording run(yvdtest::Recording(20));
  ASSERT_TRUE(run.root);
  run.root->CollectMessageIdentifiers(-1);
  TnxImportSignals import;
  import.Recording = run.root;
  ASSERT_TRUE(import.LoadDbc(Write("a.dbc", Dbc({{0x100, {"Speed"}}, {0x300, {"X"}}, {0x400, {"Y"}}}))));
  ASSERT_TRUE(import.LoadDbc(Write("b.dbc", Dbc({{0x500, {"Z"}}}))));
  EXPECT_TRUE(import.LoadDbc(dir.file("a.dbc")));  // loaded once
  EXPECT_EQ(import.DbcProcesses.size(), 2u);
  EXPECT_FALSE(import.LoadDbc(dir.file("missing.dbc")));
  import.FillTree();
  ASSERT_EQ(Texts(import.Source), (std::vector<std::string>{"a"}));
  EXPECT_EQ(Texts(*import.Source.Children[0]), (std::vector<std::string>{"[0x00000100] Msg256"}));
}

TEST_F(ImportSignalsTest, FiltersHideItemsAndTheirEmptyParents) {
  TnxImportSignals import;
  ASSERT_TRUE(import.LoadDbc(
      Write("f.dbc", Dbc({{0x123, {"EngineSpeed", "Oil"}}, {0x124, {"Gear"}}, {0x200, {"EngineTemp"}}}))));
  import.FillTree();
  const TImportItem& file = *import.Source.Children[0];
  import.IdentFilter = "0x000001  ";
  import.ApplyFilters();
  EXPECT_EQ(Texts(file), (std::vector<std::string>{"[0x00000123] Msg291", "[0x00000124] Msg292"}));
  import.IdentFilter = "0x";
  import.SignalFilter = "engine";
  import.ApplyFilters();
  EXPECT_EQ(Texts(file), (std::vector<std::string>{"[0x00000123] Msg291", "[0x00000200] Msg512"}));
  EXPECT_EQ(Texts(*file.Children[0]), (std::vector<std::string>{"EngineSpeed"}));
  import.SignalFilter.clear();
  import.FilterNames = {"GEAR"};
  import.ApplyFilters();
  EXPECT_EQ(Texts(file), (std::vector<std::string>{"[0x00000124] Msg292"}));
  import.FilterNames.clear();
  import.MessageFilter = "msg5";
  import.ApplyFilters();
  EXPECT_EQ(Texts(file), (std::vector<std::string>{"[0x00000200] Msg512"}));
  import.UnitsFilter = "A";
  import.ApplyFilters();
  EXPECT_TRUE(file.Hidden);
}

TEST_F(ImportSignalsTest, ChecksPropagateAndTheSelectionGrowsAndShrinks) {
  TnxImportSignals import;
  ASSERT_TRUE(import.LoadDbc(Write("s.dbc", Dbc({{0x10, {"A", "B"}}, {0x20, {"C"}}}))));
  import.FillTree();
  TImportItem& file = *import.Source.Children[0];
  TImportItem& a = *file.Children[0]->Children[0];
  import.ClickCheck(a);
  EXPECT_EQ(file.Children[0]->State, 2);
  EXPECT_EQ(file.State, 2);
  import.InsertChecked();
  import.InsertChecked();  // again: nothing new
  EXPECT_EQ(import.SelectedSignalNames(), (std::vector<std::string>{"A"}));
  ASSERT_EQ(import.Target.Children.size(), 1u);
  EXPECT_EQ(import.Target.Children[0]->Children[0]->Text, "[0x00000010] Msg16");
  import.ClickCheck(*file.Children[0]);  // mixed becomes ticked
  EXPECT_EQ(file.Children[0]->Children[1]->State, 1);
  import.InsertAll();
  EXPECT_EQ(import.SelectedSignalNames(), (std::vector<std::string>{"A", "B", "C"}));
  // Removing the last signal of a message takes the message along, then the file.
  import.Target.Children[0]->Children[1]->Children[0]->Selected = true;
  import.RemoveSelected();
  EXPECT_EQ(import.Target.Children[0]->Children.size(), 1u);
  for (auto& leaf : import.Target.Children[0]->Children[0]->Children) leaf->Selected = true;
  import.RemoveSelected();
  EXPECT_TRUE(import.Target.Children.empty());
}

TEST_F(ImportSignalsTest, MonitorListGroupsByMessageAndCountsWhatIsLeftOut) {
  std::vector<std::pair<uint32_t, std::vector<std::string>>> messages;
  for (uint32_t m = 0; m < 257; ++m) messages.push_back({0x100 + m, {"S" + std::to_string(m)}});
  messages[0].second.push_back("T0");
  TnxImportSignals import;
  ASSERT_TRUE(import.LoadDbc(Write("m.dbc", Dbc(messages))));
  import.FillTree();
  import.InsertAll();
  auto list = import.BuildMonitorList();
  ASSERT_EQ(list->entries.size(), 255u);
  EXPECT_EQ(list->count, 255);
  EXPECT_EQ(import.LeftOut, 2);
  const Tcore_monitor_struct& first = list->entries[0];
  EXPECT_EQ(first.identifier, 0x100u);
  EXPECT_EQ(first.handle, 0x100);
  ASSERT_EQ(first.items.size(), 2u);
  const Tdata_item_info_struct& info = first.items[0].info;
  EXPECT_EQ(info.name, "S0");
  EXPECT_EQ(info.num_factor, 0.5f);
  EXPECT_EQ(info.source_kind, 4);
  EXPECT_EQ(first.items[1].info.start_bit, 4);
  EXPECT_EQ(first.items[1].info.bit_flags, 1 + 2 * 5);  // Intel, (4 + 1) mod 8

  ASSERT_TRUE(import.SavePreset(dir.file("p.ysd")));
  const std::string bytes = qdektest::readAll(dir.file("p.ysd"));
  EXPECT_EQ(bytes.size(), 15u + 255u * 87u + 256u * 107u);
  EXPECT_EQ(uint8_t(bytes[6]), 255);
  // References carry zeros.
  EXPECT_EQ(bytes.substr(7, 4), std::string(4, '\0'));
  EXPECT_EQ(bytes.substr(15 + 83, 4), std::string(4, '\0'));
  EXPECT_EQ(uint8_t(bytes[15 + 87 + 107 + 71]), 11);
  EXPECT_FALSE(import.SavePreset(dir.file("no/such/folder/p.ysd")));
}

// An item record holds a start bit in one byte: a signal whose start bit is
// past it is left out with a warning naming it, the others keep theirs and
// the place of StartBit + 1 within its byte beside the Intel flag.
TEST_F(ImportSignalsTest, SignalsWhoseStartBitAnItemCannotHoldAreLeftOutByName) {
  TnxImportSignals import;
  ASSERT_TRUE(import.LoadDbc(Write("long.dbc",
                                   "VERSION \"\"\r\n\r\nNS_ : \r\n\r\nBS_:\r\n\r\nBU_: ECU\r\n\r\n"
                                   "BO_ 16 M: 64 ECU\r\n"
                                   " SG_ T : 8|8@1+ (1,0) [0|1] \"\" ECU\r\n"
                                   " SG_ Edge : 255|1@0+ (1,0) [0|1] \"\" ECU\r\n"
                                   " SG_ Far : 264|8@1+ (1,0) [0|1] \"\" ECU\r\n"
                                   " SG_ Last : 511|1@1+ (1,0) [0|1] \"\" ECU\r\n")));
  import.FillTree();
  import.InsertAll();
  qdektest::NxCapture capture;
  auto list = import.BuildMonitorList();
  ASSERT_EQ(list->entries.size(), 1u);
  std::vector<std::string> items;
  for (const Tcore_daq_item_struct& item : list->entries[0].items)
    items.push_back(item.info.name + " " + std::to_string(item.info.start_bit) + " " +
                    std::to_string(item.info.bit_length) + " " + std::to_string(item.info.bit_flags));
  // Without this, Far reads T's bits: its start bit 264 is 8 in the item's byte.
  EXPECT_EQ(items, (std::vector<std::string>{"Edge 255 1 0", "T 8 8 3"}));
  EXPECT_EQ(list->entries[0].item_count, 2);
  EXPECT_EQ(capture.warnings,
            (std::vector<std::string>{
                "2 signal(s) were left out: a list item holds start bits and lengths up to 255 and multiplexer "
                "values up to 127, and a multiplexed signal needs its switch (Far: 264, Last: 511)."}));
}

// Lengths past a byte and multiplexer values past the mark's seven bits are
// left out by name as well, and so is a multiplexed signal whose switch is
// left out: the switch named once.
TEST_F(ImportSignalsTest, SignalsWhoseLengthMuxValueOrSwitchAnItemCannotHoldAreLeftOutByName) {
  const std::string head = "VERSION \"\"\r\n\r\nNS_ : \r\n\r\nBS_:\r\n\r\nBU_: ECU\r\n\r\n";
  const auto sg = [](const std::string& name, const std::string& place) {
    return " SG_ " + name + " : " + place + "@1+ (1,0) [0|255] \"\" ECU\r\n";
  };
  const struct {
    const char* name;
    std::string dbc;
    std::vector<std::string> picked, items;
    std::string named;
  } cases[] = {
      // Without this, W's length 264 reads as 8.
      {"length", "BO_ 16 M: 64 ECU\r\n" + sg("W", "0|264") + sg("T", "0|8"), {}, {"T 0"}, "W: length 264"},
      // Without this, V's mark picks the frames of selector 2 (130) or 127 (-1).
      {"multiplexer values",
       "BO_ 528 Mux: 8 ECU\r\n" + sg("Sel M", "0|8") + sg("V m130", "8|8") + sg("N m-1", "16|8") + sg("U m127", "24|8"),
       {"V", "N", "U"},
       {"Sel 1", "U 255"},
       "N: multiplexer value -1, V: multiplexer value 130"},
      // Without this, V comes in with its mark and no switch: it reads every frame.
      {"switch not picked",
       "BO_ 528 Mux: 64 ECU\r\n" + sg("Sel M", "264|8") + sg("V m3", "8|8"),
       {"V"},
       {},
       "V: switch Sel"},
      // Without this, Sel is named twice: picked, and again as V's switch.
      {"switch picked",
       "BO_ 528 Mux: 64 ECU\r\n" + sg("Sel M", "264|8") + sg("V m3", "8|8") + sg("P", "16|8"),
       {},
       {"P 0"},
       "Sel: 264, V: switch Sel"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TnxImportSignals import;
    ASSERT_TRUE(import.LoadDbc(Write("m.dbc", head + c.dbc)));
    import.FillTree();
    if (c.picked.empty()) {
      import.InsertAll();
    } else {
      for (const auto& leaf : import.Source.Children[0]->Children[0]->Children)
        if (std::find(c.picked.begin(), c.picked.end(), leaf->Text) != c.picked.end()) import.ClickCheck(*leaf);
      import.InsertChecked();
    }
    qdektest::NxCapture capture;
    const auto list = import.BuildMonitorList();
    std::vector<std::string> items;
    for (const auto& entry : list->entries)
      for (const Tcore_daq_item_struct& item : entry.items)
        items.push_back(item.info.name + " " + std::to_string(item.multiplex_mark));
    std::sort(items.begin(), items.end());
    EXPECT_EQ(items, c.items);
    ASSERT_EQ(capture.warnings.size(), 1u);
    EXPECT_NE(capture.warnings[0].find("(" + c.named + ")."), std::string::npos) << capture.warnings[0];
  }
}

// A multiplexed signal carries its multiplex mark, and its message's switch
// comes along when it was not picked.
TEST_F(ImportSignalsTest, AMultiplexedSignalBringsItsMarkAndItsSwitch) {
  TnxImportSignals import;
  ASSERT_TRUE(import.LoadDbc(Write("mux.dbc",
                                   "VERSION \"\"\r\n\r\nNS_ : \r\n\r\nBS_:\r\n\r\nBU_: ECU\r\n\r\n"
                                   "BO_ 528 Mux: 8 ECU\r\n"
                                   " SG_ V1 m2 : 16|8@1+ (1,0) [0|255] \"\" ECU\r\n"
                                   " SG_ Sel M : 0|8@1+ (1,0) [0|255] \"\" ECU\r\n"
                                   " SG_ V2 m3 : 8|8@1+ (1,0) [0|255] \"\" ECU\r\n"
                                   " SG_ Plain : 24|8@1+ (1,0) [0|255] \"\" ECU\r\n")));
  import.FillTree();
  TImportItem& message = *import.Source.Children[0]->Children[0];
  const auto marks = [&] {
    std::vector<std::string> out;
    const auto list = import.BuildMonitorList();
    for (const auto& entry : list->entries)
      for (const Tcore_daq_item_struct& item : entry.items)
        out.push_back(item.info.name + " " + std::to_string(item.multiplex_mark));
    return out;
  };
  for (const auto& leaf : message.Children)
    if (leaf->Text == "V2") import.ClickCheck(*leaf);
  import.InsertChecked();
  // Without this, V2 reads every frame of 0x210: the values of the other
  // selectors as well as its own.
  EXPECT_EQ(marks(), (std::vector<std::string>{"V2 131", "Sel 1"}));
  // The switch picked too, and a plain signal: nothing more comes along.
  import.InsertAll();
  EXPECT_EQ(marks(), (std::vector<std::string>{"Plain 0", "Sel 1", "V1 130", "V2 131"}));
}

TEST_F(ImportSignalsTest, RecentFilesMoveToTheTop) {
  TMemIniFile settings(dir.file("settings.ini"));
  for (int i = 0; i < 10; ++i) TnxImportSignals::PutRecentFirst(settings, "/d/f" + std::to_string(i) + ".dbc");
  TnxImportSignals::PutRecentFirst(settings, "/D/F3.DBC");
  const auto files = TnxImportSignals::RecentFiles(settings);
  EXPECT_EQ(files[0], "/D/F3.DBC");
  EXPECT_EQ(files[1], "/d/f9.dbc");
  EXPECT_EQ(std::count(files.begin(), files.end(), "/d/f3.dbc"), 0);
  EXPECT_EQ(files[9], "/d/f0.dbc");
  TMemIniFile reread(dir.file("settings.ini"));
  EXPECT_EQ(reread.ReadString("nxGeneral", "DBCFile0", ""), "/D/F3.DBC");
}

}  // namespace
