// The interface tree as data: properties of the entries, which adapters
// become nodes, the channel list and its captions, and the digit helper.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestSupport.h"
#include "foundation/CommonFunc.h"
#include "moduletool/InterfaceManager.h"
#include "moduletool/InterfaceTree.h"

using namespace qdek::moduletool;
using qdektest::TempDir;
using qdektest::writeAll;

namespace {

// NAME, STATUS and EMPTY are added with the last flag set. The first two move ahead of ID, which
// was added earlier, and keep their own order; EMPTY has only blanks as its value and stays where
// it was added. The second "id" changes the number of the existing entry, whose spelling and place
// remain.
TEST(InterfaceTree, FrontPropertiesGoFirstInTheirOrderAndBlankOnesDoNot) {
  TPropData d;
  d.AddNumberProp("ID", 1, 0, true, false);
  d.AddTextProp("NAME", "A & B", 0, true, true);
  d.AddTextProp("STATUS", "Initialized", 0, true, true);
  d.AddTextProp("EMPTY", "  ", 0, true, true);
  d.AddNumberProp("id", 7, 0, true, false);  // replaces, whatever the case
  std::vector<std::string> names;
  for (int i = 0; i < d.PropCount(); ++i) names.push_back(d.GetProp(i).PropName);
  EXPECT_EQ(names, (std::vector<std::string>{"NAME", "STATUS", "ID", "EMPTY"}));
  // The ampersand becomes " and " with spaces of its own, which join those already there: two on
  // each side.
  EXPECT_EQ(d.FindProp("name")->PropValue, "A  and  B");
  EXPECT_EQ(d.FindProp("ID")->PropNumber, 7);
  // Once locked, an added property is dropped without an error.
  d.Locked = true;
  d.AddTextProp("MORE", "x", 0, true, false);
  EXPECT_EQ(d.FindProp("MORE"), nullptr);
}

// The text is changed in place: what the scan has passed becomes blanks, so the length stays the
// same. Without fromStart the scan runs from the end and stops before the last run of digits:
// "a12b34" gives 34 and leaves "a12b" with two blanks. A text with no digits, or a number too
// large for int32_t, gives NoNumber and is blanked too.
TEST(InterfaceTree, DigitsToInt) {
  struct Case {
    std::string text;
    bool fromStart;
    int32_t value;
    std::string blanked;
  };
  const Case cases[] = {
      {"1000 kbit/s", false, 1000, "           "},     {"1000 kbit/s", true, 1000, "     kbit/s"},
      {"Not Use", false, NoNumber, "       "},         {"a12b34", false, 34, "a12b  "},
      {"99999999999", false, NoNumber, "           "},
  };
  for (const Case& c : cases) {
    // A copy is passed because the case table is const and the call overwrites its text.
    std::string text = c.text;
    EXPECT_EQ(DigitsToInt(text, true, c.fromStart), c.value) << c.text;
    EXPECT_EQ(text, c.blanked) << c.text;
  }
}

TEST(InterfaceTree, OnlyTheShownAdaptersBecomeNodes) {
  TempDir dir;
  // Only a Vector card is switched on: it stays out of the tree.
  writeAll(dir.file("devices.ini"),
           "[Vector PCMCIA Card]\nACTIVE=ON\nACTIVE_1=1\n[Kvaser Memorator HS/HS]\nACTIVE=OFF\nACTIVE_2=1\n");
  TTessbusLibrary library;  // not loaded: nothing is opened
  TInterfaceManager link(library);
  // The file has to be named before LoadDeviceSettings, which reads the switches from it.
  link.SetSettingsFile(dir.file("devices.ini"));
  PTCANDeviceSettings settings;
  link.LoadDeviceSettings(settings);
  TPropDataList props = BuildPropList(settings, link);
  TDeviceTree tree;
  TDeviceRecArr channels;
  BuildDeviceTree(props, tree, channels);

  std::vector<std::string> texts;
  // The tree is a flat list in which a node refers to its parent by index; a negative Parent marks
  // an adapter, and its channels follow it.
  for (const auto& n : tree) texts.push_back((n.Parent < 0 ? "" : "  ") + n.Text);
  EXPECT_EQ(texts,
            (std::vector<std::string>{"Kvaser Leaf Light HS", "  Channel A", "Kvaser Memorator HS/HS", "  Channel A",
                                      "  Channel B", "Tamrix Sorva KX/KW", "  Channel HS", "  Channel MS"}));
  ASSERT_EQ(channels.size(), 5u);
  std::vector<std::string> captions;
  for (const auto& c : channels) captions.push_back(c.DeviceName);
  // An adapter with a single channel is captioned by its name alone; the channel is added only
  // where there are several to tell apart.
  EXPECT_EQ(captions, (std::vector<std::string>{"Kvaser Leaf Light HS", "Kvaser Memorator HS/HS, Channel A",
                                                "Kvaser Memorator HS/HS, Channel B", "Tamrix Sorva KX/KW, Channel HS",
                                                "Tamrix Sorva KX/KW, Channel MS"}));
  // Channel numbers run across all adapters, the hidden ones included.
  EXPECT_EQ(channels[0].DeviceType, 1);
  EXPECT_EQ(channels[2].Channel, 1);
  // The section says ACTIVE=OFF for the adapter but ACTIVE_2=1, and its second channel still
  // counts as on.
  EXPECT_TRUE(channels[2].ActiveOn);
  EXPECT_GT(channels[1].AdapterIndex, channels[0].AdapterIndex);
  EXPECT_EQ(tree[4].Data.FindProp("PARENT"), "Kvaser Memorator HS/HS");
  EXPECT_EQ(tree[4].Data.FindProp("STATUS"), "NOT Initialized");
  // The file has no section for this adapter, so the rate is a default.
  EXPECT_EQ(tree[1].Data.FindProp("BAUD-RATE"), "500");
  EXPECT_EQ(tree[0].Data.FindProp("PICTURE"), "kvaser.jpg");
}

}  // namespace
