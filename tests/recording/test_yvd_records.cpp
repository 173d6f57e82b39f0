// Logger structure records: display names, sibling handles, preset images.
#include <gtest/gtest.h>

#include <cstring>

#include "recording/CDLLStructure.h"

// Checks that assigning the structure copies its nested lists. The source is reset after the copy,
// so a list shared between the two would show up as a missing module or entry.
TEST(YvdRecords, EmptyStructureCopiesAndClears) {
  Ttarget_vehicle_struct s = EmptyTargetVehicle();
  Ttarget_vehicle_struct copy = s;
  EXPECT_TRUE(copy.modules.empty());
  s.modules.resize(2);
  s.modules[0].daq.daq_in.can_monitor.message_list.entries.resize(1);
  copy = s;
  s = EmptyTargetVehicle();
  EXPECT_TRUE(s.modules.empty());
  ASSERT_EQ(copy.modules.size(), 2u);  // the copy owns its own lists
  EXPECT_EQ(copy.modules[0].daq.daq_in.can_monitor.message_list.entries.size(), 1u);
}

// Each case runs a raw name and units pair through ItemDisplayName. A 35-character name takes more
// text from units when units starts with a NUL. A shorter name does not, so "Short" keeps its name
// and "Tail" becomes the units.
TEST(YvdRecords, DisplayNameContinuesLongNamesInTheUnitsField) {
  struct Case {
    std::string name, units, wantName, wantUnits;
  };
  const std::string n35(35, 'N');
  // The explicit lengths keep the embedded NULs, where a plain literal would end at the first one.
  // In the third case "More" up to the second NUL extends the name, "rpm" is trimmed into the
  // units and the trailing "xyz" is dropped.
  const Case cases[] = {
      {"  Speed ", " km/h ", "Speed", "km/h"},
      {n35, std::string("\0Continuation!xx", 16), n35 + "Continuation!", ""},
      {n35, std::string("\0More\0  rpm    xyz", 18), n35 + "More", "rpm"},
      {n35, "rpm", n35, "rpm"},
      {"Short", std::string("\0Tail", 5), "Short", "Tail"},
  };
  for (const auto& c : cases) {
    Tdata_item_info_struct info;
    info.name = c.name;
    info.units = c.units;
    std::string name, units;
    ItemDisplayName(info, name, units);
    EXPECT_EQ(name, c.wantName);
    EXPECT_EQ(units, c.wantUnits);
  }
}

namespace {
Tcore_daq_item_struct ItemWith(uint16_t handle) {
  Tcore_daq_item_struct i;
  i.handle = handle;
  return i;
}
}  // namespace

TEST(YvdRecords, SiblingHandlesComeFromTheLastMatchingAddressEntry) {
  Ttarget_vehicle_struct s;
  // Size the modules before taking a0 and a1: a later resize could reallocate the vector and leave
  // both references dangling.
  s.modules.resize(2);
  auto& a0 = s.modules[0].daq.daq_in.diag_monitor.address_list.entries;
  a0.resize(1);
  a0[0].items = {ItemWith(5), ItemWith(6)};
  auto& a1 = s.modules[1].daq.daq_in.diag_monitor.address_list.entries;
  a1.resize(1);
  a1[0].items = {ItemWith(7), ItemWith(5), ItemWith(8)};
  // The stale 99 shows that the result replaces the old contents. Handle 5 is in both modules; the
  // second one wins, giving 7 and 8 in list order without 5 itself.
  std::vector<uint16_t> handles{99};
  EXPECT_TRUE(FindSiblingHandles(s, 5, handles));
  EXPECT_EQ(handles, (std::vector<uint16_t>{7, 8}));

  auto& c = s.modules[0].daq.daq_in.ccp_monitor.ccp_list.entries;
  c.resize(1);
  c[0].items = {ItemWith(20), ItemWith(21)};
  EXPECT_TRUE(FindSiblingHandles(s, 21, handles));
  EXPECT_EQ(handles, (std::vector<uint16_t>{20}));

  // An item alone in its entry has no siblings, so the call returns false and empties the output,
  // just as an unknown handle returns false.
  a0[0].items = {ItemWith(30)};
  EXPECT_FALSE(FindSiblingHandles(s, 30, handles));
  EXPECT_TRUE(handles.empty());
  EXPECT_FALSE(FindSiblingHandles(s, 999, handles));
}

TEST(YvdRecords, PresetImagesHaveTheFixedLayout) {
  Tmonitor_remote_list_struct list;
  list.version = 2;
  list.count = 1;
  Tcore_monitor_struct m;
  m.identifier = 0x18FEF100;
  m.handle = 0x0123;
  m.flexray.marker = 0x0A;
  m.flexray.payload_words = 4;
  // This text and the item comment are set so that the zero checks on the address bytes below mean
  // something.
  m.flexray.frame_text = "frame";
  m.item_count = 1;
  Tcore_daq_item_struct item;
  item.handle = 0x0456;
  item.comment = "a comment";
  item.info.name = "Speed";
  item.info.num_factor = 0.5f;
  item.info.lookup_table_id = 9;
  item.info.conv2_4 = 2.0f;
  m.items.push_back(item);
  list.entries.push_back(m);
  std::string image = ysd::BuildPreset(list);
  ASSERT_EQ(image.size(), ysd::kMonitorListSize + ysd::kMonitorSize + ysd::kItemSize);
  const auto* p = reinterpret_cast<const uint8_t*>(image.data());
  const uint8_t* mon = p + ysd::kMonitorListSize;
  const uint8_t* it = mon + ysd::kMonitorSize;
  EXPECT_EQ(p[6], 1);
  for (int i = 7; i < 11; ++i) EXPECT_EQ(p[i], 0) << "list address at " << i;
  EXPECT_EQ(mon[ysd::kMonitorFlexrayOffset], 0x0A);
  EXPECT_EQ(mon[ysd::kMonitorFlexrayOffset + 8], 4);
  for (int i = 11; i < 15; ++i) EXPECT_EQ(mon[ysd::kMonitorFlexrayOffset + i], 0) << "text address";
  uint32_t id;
  // Copying the bytes avoids a misaligned or wrongly typed read from the character buffer.
  std::memcpy(&id, mon + 64, 4);
  EXPECT_EQ(id, 0x18FEF100u);
  // The handle lies low byte first: 0x23 at 77 and 0x01 at 78.
  EXPECT_EQ(mon[77] | mon[78] << 8, 0x0123);
  EXPECT_EQ(mon[80], 1);  // default of opaque_byte_12
  EXPECT_EQ(mon[82], 1);
  for (int i = 83; i < 87; ++i) EXPECT_EQ(mon[i], 0);
  EXPECT_EQ(it[2] | it[3] << 8, 0x0456);
  for (int i = 21; i < 25; ++i) EXPECT_EQ(it[i], 0);
  float f;
  std::memcpy(&f, it + ysd::kItemInfoOffset + 17, 4);
  EXPECT_EQ(f, 0.5f);
  EXPECT_EQ(it[ysd::kItemInfoOffset + 63], 9);
  EXPECT_EQ(it[ysd::kItemInfoOffset + 64], 14);
  std::memcpy(&f, it + ysd::kItemInfoOffset + 78, 4);
  EXPECT_EQ(f, 2.0f);
}
