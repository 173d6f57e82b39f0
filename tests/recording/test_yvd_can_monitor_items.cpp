// CAN monitor items that become more or fewer signals than items: FlexRay
// items of one name read as one signal, and items of frames that carry source
// addresses read once per address.
#include <gtest/gtest.h>

#include <vector>

#include "OpenedRecording.h"
#include "TestSupport.h"
#include "YvdTestRecording.h"
#include "recording/TYVDReader.h"
#include "recording/TyvdMessagesReader.h"

using namespace yvdtest;

namespace {

struct MonitorFixture {
  qdektest::TempDir dir;
  TYVDReader reader;
  TyvdRoot* root = nullptr;
  explicit MonitorFixture(const fy::Recording& r) {
    const std::string path = dir.file("run.yvd");
    reader.SetIndexFolder(dir.file("Indexes"));
    EXPECT_TRUE(fy::WriteRecording(path, r));
    if (reader.OpenFile(path)) root = reader.FindFile(path);
    EXPECT_NE(root, nullptr);
  }
};

fy::Item U16(uint16_t handle, const std::string& name, uint8_t dataLength) {
  fy::Item it = CanItem(handle, name, 0, 16, true, 0, 1.0f);
  it.dataLength = dataLength;
  return it;
}

std::vector<std::string> Names(const TyvdRoot* root) {
  std::vector<std::string> names;
  for (const auto& s : root->signals) names.push_back(s->Name);
  return names;
}

}  // namespace

TEST(YvdCanMonitorItems, FlexRayItemsOfOneNameReadAsOneSignal) {
  fy::Recording r;
  fy::Structure st = fy::Structure::Simple();
  // Two frames carry the same value: one whole at bit 0, one at bit 16 only
  // when bit 0 of byte 7 (the selector) is set.
  fy::Item a = U16(11, "FrSig", 2);
  fy::Item b = U16(12, "FrSig", 2);
  b.shiftLeft = 16;
  b.selectorMode = 1;
  b.shiftRight = 56;
  fy::Item c = U16(13, "FrOther", 2);
  c.shiftLeft = 32;
  st.modules[0].canMessages = {{.handle = 0x0050, .rateCode = 3, .items = {a}, .frameKind = 1, .payloadWords = 4},
                               {.handle = 0x0060, .rateCode = 3, .items = {b, c}, .frameKind = 1, .payloadWords = 4}};
  r.yvs = fy::BuildYvs(st);
  r.daq.entries = {{.item = 11, .message = 0x0050}, {.item = 12, .message = 0x0060}, {.item = 13, .message = 0x0060}};
  fy::Tab tab;
  for (uint8_t i = 0; i < 10; ++i) {
    tab.messages.push_back({0x0050, 5000u + 20 * i, {i, 0}});
    const uint16_t v = 1000 + i;
    tab.messages.push_back(
        {0x0060, 5010u + 20 * i, {0, 0, uint8_t(v & 0xFF), uint8_t(v >> 8), uint8_t(i), 0, 0, uint8_t(i % 2 == 0)}});
  }
  r.tabs.push_back(tab);
  MonitorFixture f(r);
  ASSERT_NE(f.root, nullptr);
  EXPECT_EQ(Names(f.root), (std::vector<std::string>{"FrSig", "FrOther"}));
  auto* head = dynamic_cast<TyvdSignalCanMonitor*>(f.root->FindSignalByName("FrSig"));
  ASSERT_NE(head, nullptr);
  ASSERT_EQ(head->flexrayGroup.size(), 2u);
  EXPECT_EQ(head->flexrayGroup[1], head);
  EXPECT_EQ(head->flexrayGroup[0]->groupHead, head);

  std::vector<std::pair<uint32_t, double>> expected;
  for (uint32_t i = 0; i < 10; ++i) {
    expected.push_back({20 * i, double(i)});
    if (i % 2 == 0) expected.push_back({20 * i + 10, 1000.0 + i});
  }
  EXPECT_EQ(yvdtest::SignalValues(head), expected);
  // The other item of the second frame has no selector: every frame gives a value.
  const auto other = yvdtest::SignalValues(f.root->FindSignalByName("FrOther"));
  ASSERT_EQ(other.size(), 10u);
  EXPECT_EQ(other[3], (std::pair<uint32_t, double>{70, 3.0}));
  // The statistics count the group's values under the one signal.
  EXPECT_EQ(head->statistics[0].samples, expected.size());
}

TEST(YvdCanMonitorItems, SourceAddressFramesGiveOneSignalPerAddress) {
  fy::Recording r;
  fy::Structure st = fy::Structure::Simple();
  fy::Message m{.identifier = 0x18FEF100, .handle = 0x0070, .rateCode = 3, .items = {U16(21, "Pgn", 4)}};
  m.frameFlags = 0x81;
  st.modules[0].canMessages = {m};
  r.yvs = fy::BuildYvs(st);
  // A rebuilt table (type 2) keeps the tags the indexing pass found.
  r.daq.fixedForm = false;
  r.daq.type = 2;
  r.daq.entries = {{.item = 21, .message = 0x0070, .tag = 0x21}, {.item = 21, .message = 0x0070, .tag = 0x35}};
  fy::Tab tab;
  for (uint8_t i = 0; i < 8; ++i) {
    // Frame 0 names the sender (byte 3) and the length (byte 7); frame 1 the value.
    const uint8_t sa = i % 2 ? 0x35 : 0x21;
    const uint16_t v = (sa == 0x21 ? 100 : 500) + i;
    tab.messages.push_back({0x0070, 5000u + 10 * i, {0, 0, 0, sa, 0, 0, 0, 8}});
    tab.messages.push_back({0x0170, 5000u + 10 * i + 1, {uint8_t(v & 0xFF), uint8_t(v >> 8)}});
  }
  r.tabs.push_back(tab);
  MonitorFixture f(r);
  ASSERT_NE(f.root, nullptr);
  EXPECT_EQ(Names(f.root), (std::vector<std::string>{"Pgn [SA21]", "Pgn [SA35]"}));
  auto* first = dynamic_cast<TyvdSignalCanMonitor*>(f.root->signals[0].get());
  auto* copy = dynamic_cast<TyvdSignalCanMonitor*>(f.root->signals[1].get());
  ASSERT_TRUE(first && copy);
  EXPECT_EQ(first->nextSourceAddressCopy, copy);
  EXPECT_EQ(first->itemHandle, 21);
  EXPECT_NE(copy->itemHandle, 21);
  EXPECT_EQ(f.root->FindSignalByHandle(copy->itemHandle), copy);
  EXPECT_EQ(copy->Path, first->Path);
  const std::vector<std::pair<uint32_t, double>> fromFirst{{1, 100}, {21, 102}, {41, 104}, {61, 106}},
      fromCopy{{11, 501}, {31, 503}, {51, 505}, {71, 507}};
  EXPECT_EQ(yvdtest::SignalValues(first), fromFirst);
  EXPECT_EQ(yvdtest::SignalValues(copy), fromCopy);
}

// Items that name no length, or reach past the end of their frame: an item
// of length 0 reads as one of 8 bytes, and a FlexRay window that runs past
// the payload reads zeros there.
TEST(YvdCanMonitorItems, ItemsOfNoLengthOrPastTheirFrameReadInsideIt) {
  fy::Recording r;
  fy::Structure st = fy::Structure::Simple();
  fy::Item edge = U16(42, "Edge", 4);
  edge.bitLength = 32;
  edge.shiftLeft = 48;
  st.modules[0].canMessages = {{.identifier = 0x120, .handle = 0x0080, .rateCode = 3, .items = {U16(41, "Zero", 0)}},
                               {.handle = 0x0090, .rateCode = 3, .items = {edge}, .frameKind = 1, .payloadWords = 4}};
  r.yvs = fy::BuildYvs(st);
  r.daq.entries = {{.item = 41, .message = 0x0080}, {.item = 42, .message = 0x0090}};
  fy::Tab tab;
  for (uint8_t i = 0; i < 4; ++i) {
    tab.messages.push_back({0x0080, 5000u + 20 * i, {uint8_t(10 + i), 1}});
    tab.messages.push_back({0x0090, 5010u + 20 * i, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, uint8_t(i), 2}});
  }
  r.tabs.push_back(tab);
  MonitorFixture f(r);
  ASSERT_NE(f.root, nullptr);
  EXPECT_EQ(yvdtest::SignalValues(f.root->FindSignalByName("Zero")),
            (std::vector<std::pair<uint32_t, double>>{{0, 266}, {20, 267}, {40, 268}, {60, 269}}));
  EXPECT_EQ(yvdtest::SignalValues(f.root->FindSignalByName("Edge")),
            (std::vector<std::pair<uint32_t, double>>{{10, 512}, {30, 513}, {50, 514}, {70, 515}}));
}
