// Header blocks of a recording: YVS and DAQ blocks, broadcast, event and
// pre-trigger tables and the datalog header, over fixture recordings.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>

#include "ReportCapture.h"
#include "TestSupport.h"
#include "YvdFixture.h"
#include "recording/TyvdDAQ.h"
#include "recording/TyvdDataChannel.h"
#include "recording/TyvdRoot.h"
#include "recording/YvdHelpers.h"

namespace fy = fixture::yvd;

namespace {

// Smallest recording the header tests share; each test changes a copy. The DaqForms assertions
// depend on these numbers: entry 0 expects position 2, and item 0x1234 of entry 1 must stay the
// highest handle. Both messages of the tab use handles that the DAQ entries announce.
fy::Recording BaseRecording() {
  fy::Recording r;
  r.yvs = fy::BuildYvs(fy::Structure::Simple());
  r.daq.entries = {{.item = 1, .message = 0x0101, .position = 2}, {.item = 0x1234, .message = 0x0102}};
  r.tabs.push_back({.messages = {{0x0101, 500, {1}}, {0x0102, 510, {2}}}});
  return r;
}

// Writes a recording to disk and reads its header blocks back through a real channel. Member order
// matters: path is initialised from dir, so dir has to be declared first, and root, declared after
// both, is destroyed before the directory object. Tests read the outcome from ok, since some of
// them expect the header read to fail.
struct Opened {
  qdektest::TempDir dir;
  std::string path;
  TyvdRoot root{nullptr};
  bool ok = false;
  explicit Opened(const fy::Recording& r) : path(dir.file("rec.ydf")) {
    // EXPECT rather than ASSERT, because a fatal gtest assertion returns from the function and
    // cannot be used in a constructor. A failure here is recorded and the test goes on.
    EXPECT_TRUE(fy::WriteRecording(path, r));
    EXPECT_TRUE(root.Channel().Open(path));
    ok = root.ReadHeaderBlocks();
  }
  // Takes raw bytes instead of a fixture, for files too malformed to be described as a Recording.
  explicit Opened(const std::string& bytes) : path(dir.file("rec.ydf")) {
    qdektest::writeAll(path, bytes);
    EXPECT_TRUE(root.Channel().Open(path));
    ok = root.ReadHeaderBlocks();
  }
};

}  // namespace

TEST(YvdHeaders, DataOffsetAddsUpTheBlocks) {
  fy::Recording r = BaseRecording();
  r.broadcasts.push_back({.id = 0, .items = {{0x18FEF100, 0x0101, 0}, {0x200, 0x0102, 1}}});
  r.events.push_back({.version = 2, .id = 0, .items = {{.eventId = 1, .time = 100}}});
  // In the version byte the low part is the version, 1, and 0x80 marks the rings as already
  // rotated. An empty ring list still adds the block itself to the data offset.
  r.preTrigger = fy::PreTrigger{.versionByte = 0x81, .rings = {}};
  Opened o(r);
  ASSERT_TRUE(o.ok);
  // The expected offset is computed by the fixture from the same description, so every block added
  // above has to be counted alike by writer and reader.
  EXPECT_EQ(o.root.GetDataOffset(), fy::DataOffset(r));
  EXPECT_TRUE(o.root.CheckDataVersion());
  EXPECT_EQ(o.root.header->version, 768u);
  EXPECT_EQ(o.root.header->flags, 0x81u);
  EXPECT_EQ(o.root.header->firmware, "FW 1.00");
  ASSERT_EQ(o.root.broadcasts->tables.size(), 1u);
  auto* t = o.root.broadcasts->FindTable(0);
  ASSERT_NE(t, nullptr);
  EXPECT_NE(t->FindItem(0x18FEF100, true), nullptr);
  EXPECT_NE(t->FindItemByHandle(0x0102), nullptr);
  EXPECT_NE(t->FindItemWithTag(0x200, 1), nullptr);
  // The tag takes part in the match: id 0x200 was stored with tag 1, so asking for tag 0 finds
  // nothing although the id exists.
  EXPECT_EQ(t->FindItemWithTag(0x200, 0), nullptr);
}

TEST(YvdHeaders, YvsBlockLengthLimits) {
  ReportCapture capture;
  // The explicit size keeps the embedded zero bytes, which would otherwise end the string after
  // 0x0A. Byte 0 is the block id and bytes 1 and 2 the length, high byte first. The length is 2
  // here, less than the three bytes that id and length take themselves.
  Opened tooShort(std::string("\x0A\x00\x02\x00\x00\x00", 6));
  EXPECT_FALSE(tooShort.ok);
  ASSERT_GE(capture.errors.size(), 2u);
  EXPECT_EQ(capture.errors[0], "YVS: Length of structure is larger than availible bytes in block.");
  EXPECT_EQ(capture.errors[1], "Vehicle structure block cannot be read.");

  capture.errors.clear();
  // The id is 0x07 instead of 0x0A. The declared length 0x10 also exceeds the three bytes in the
  // file, yet the first error reported is the one about the id.
  Opened badId(std::string("\x07\x00\x10", 3));
  EXPECT_FALSE(badId.ok);
  ASSERT_FALSE(capture.errors.empty());
  EXPECT_EQ(capture.errors[0], "Invalid YVD identification block.");

  // A length of 3 is read (the parse, not the read, refuses it).
  capture.errors.clear();
  TyvdDataChannel channel;
  qdektest::TempDir dir;
  qdektest::writeAll(dir.file("a"), std::string("\x0A\x00\x03", 3) + std::string(4096, '\0'));
  ASSERT_TRUE(channel.Open(dir.file("a")));
  TyvdYVS yvs(&channel, nullptr);
  EXPECT_TRUE(yvs.Read());
  EXPECT_EQ(yvs.BlockLength(), 3u);
  EXPECT_FALSE(yvs.Parse());
}

TEST(YvdHeaders, DaqForms) {
  {
    fy::Recording r = BaseRecording();
    r.daq.entries[1].lowByteFirst = true;
    // Only the low three bits of the stored position count: 0xFA is binary 11111010, whose last
    // three bits give 2, as asserted below.
    r.daq.entries[0].position = 0xFA;
    Opened o(r);
    ASSERT_TRUE(o.ok);
    EXPECT_EQ(o.root.daq->blockLength, 4096);
    EXPECT_EQ(o.root.daq->headerLength, 0u);
    ASSERT_EQ(o.root.daq->entries.size(), 2u);
    // This entry was stored low byte first and must still be found under 0x1234, not under the
    // swapped 0x3412.
    EXPECT_EQ(o.root.daq->IndexOfHandle(0x1234), 1);
    EXPECT_EQ(o.root.daq->entries[1][0], 0x11);
    EXPECT_EQ(TyvdDAQ::Position(o.root.daq->entries[0]), 2);
    EXPECT_EQ(o.root.daq->highestHandle, 0x1234);
    EXPECT_TRUE(o.root.daq->HasMessageHandle(0x0102));
    // Handle 0 stands for no message, so it is not reported as present.
    EXPECT_FALSE(o.root.daq->HasMessageHandle(0));
  }
  {
    fy::Recording r = BaseRecording();
    r.daq.fixedForm = false;
    r.daq.type = 2;
    r.daq.entries[0].tag = 0x42;
    Opened o(r);
    ASSERT_TRUE(o.ok);
    // In this form the length follows the entries: two entries of 17 bytes are 0x22 (34), plus 3
    // bytes in front, 37 in total. The fixed form above has 4096 whatever the number of entries.
    EXPECT_EQ(o.root.daq->blockLength, 0x22 + 3);
    EXPECT_EQ(o.root.daq->entries.size(), 2u);
    EXPECT_EQ(TyvdDAQ::Tag(o.root.daq->entries[0]), 0x42u);  // type 2 keeps tags
  }
  {
    fy::Recording r = BaseRecording();
    r.daq.fixedForm = false;
    r.daq.type = 1;
    r.daq.entries[0].tag = 0x42;
    Opened o(r);
    ASSERT_TRUE(o.ok);
    // The same stored tag 0x42 reads as 0 in a type 1 block, so callers cannot take a tag from the
    // entry bytes without regard to the block type.
    EXPECT_EQ(TyvdDAQ::Tag(o.root.daq->entries[0]), 0u);
  }
  {
    // A length that wraps in 16 bits is refused.
    ReportCapture capture;
    fy::Recording r = BaseRecording();
    r.daq.fixedForm = false;
    // With the 3 leading bytes added, 0xFFFE becomes 65,537, which is 1 in 16 bits. Taken as it
    // is, that would pass for a tiny block, so the read has to fail instead.
    r.daq.declaredLength = 0xFFFE;
    Opened o(r);
    EXPECT_FALSE(o.ok);
    ASSERT_FALSE(capture.errors.empty());
    EXPECT_EQ(capture.errors.back(), "DAQ block cannot be read.");
  }
}

TEST(YvdHeaders, DaqAnnouncementsAndTags) {
  TyvdDAQ daq(nullptr, nullptr);
  // No block is read here, so the type is set by hand. Type 2 is the one that keeps tags, which
  // the second half of the test needs.
  daq.blockType = 2;
  // An announcement has handle 0x8888 and a zero time stamp in bytes 2 to 5. Bytes 6 and 7 give
  // item handle 7, high byte first, while bytes 8 and 9 give the message handle low byte first: 03
  // 01 reads as 0x0103. Of 0x0D the low three bits are the position, 5.
  uint8_t m[14] = {0x88, 0x88, 0, 0, 0, 0, 0x00, 0x07, 0x03, 0x01, 0x0D};
  EXPECT_TRUE(daq.AcceptAnnouncement(m));
  ASSERT_EQ(daq.entries.size(), 1u);
  EXPECT_EQ(TyvdDAQ::ItemHandle(daq.entries[0]), 7);
  EXPECT_EQ(TyvdDAQ::MessageHandle(daq.entries[0]), 0x0103);
  EXPECT_EQ(TyvdDAQ::Position(daq.entries[0]), 5);
  m[5] = 1;  // a time stamp makes it an ordinary message
  EXPECT_FALSE(daq.AcceptAnnouncement(m));

  // Byte 9 carries the sender. The first sender's tag goes into the still untagged entry 0, the
  // same sender again changes nothing, and a different sender gets an entry of its own at the end.
  uint8_t a[14] = {0x01, 0x01, 0, 0, 0, 0, 0, 0, 0, 0x11};
  daq.AssignMultiplexTag(0, a);
  EXPECT_EQ(TyvdDAQ::Tag(daq.entries[0]), 0x11u);
  daq.AssignMultiplexTag(0, a);
  EXPECT_EQ(daq.entries.size(), 1u);
  a[9] = 0x22;
  daq.AssignMultiplexTag(0, a);
  ASSERT_EQ(daq.entries.size(), 2u);
  EXPECT_EQ(TyvdDAQ::Tag(daq.entries[1]), 0x22u);
  // The entry of the second sender meets the first sender's frames, and
  // both meet them again: one entry per sender, whoever asks.
  for (int round = 0; round < 3; ++round)
    for (int entry : {0, 1})
      for (uint8_t sender : {0x11, 0x22}) {
        a[9] = sender;
        daq.AssignMultiplexTag(entry, a);
      }
  EXPECT_EQ(daq.entries.size(), 2u);

  daq.BuildBlock();
  // Again 17 bytes for each entry plus 3 in front, 37 for two entries, with the block type as the
  // first byte.
  EXPECT_EQ(daq.rebuiltLength, 17 * 2 + 3);
  EXPECT_EQ(static_cast<uint8_t>(daq.rebuiltBlock[0]), 2);
  EXPECT_EQ(daq.NextHandle(), 1);  // highest handle was never read here
}

TEST(YvdHeaders, SignalsByHandleWalkInHandleOrderAcrossPages) {
  TyvdSignalsByHandle table;
  // The elements serve only as five distinct addresses. The cast pointers are compared and never
  // dereferenced, so no real signals are needed.
  std::vector<TyvdSignal*> fake(5);
  // Inserted out of order, with 0x00FF and 0x0100 as neighbours whose high bytes differ. The walk
  // must give 0x0001, 0x00FF, 0x0100, 0x8000, 0xFFFF, which are the indexes 3, 2, 1, 4, 0 expected
  // below.
  const uint16_t handles[] = {0xFFFF, 0x0100, 0x00FF, 0x0001, 0x8000};
  for (size_t i = 0; i < 5; ++i) table[handles[i]].push_back(reinterpret_cast<TyvdSignal*>(&fake[i]));
  EXPECT_TRUE(table.Find(0x1234).empty());
  EXPECT_EQ(table.Find(0x0100).size(), 1u);
  std::vector<TyvdSignal*> walked;
  for (auto& list : table) walked.insert(walked.end(), list.begin(), list.end());
  auto at = [&](size_t i) { return reinterpret_cast<TyvdSignal*>(&fake[i]); };
  EXPECT_EQ(walked, (std::vector<TyvdSignal*>{at(3), at(2), at(1), at(4), at(0)}));
}

TEST(YvdHeaders, EventTableVersionsAndFill) {
  fy::Recording r = BaseRecording();
  r.events.push_back({.version = 1, .id = 0, .items = {{.eventId = 1, .time = 100}, {.eventId = 2, .time = 200}}});
  // The first four position bytes are the latitude: 51 degrees, then 0x9E, whose top bit makes it
  // negative and whose other bits give 30 minutes, then 30 and 40 as the decimals .30 and .0040.
  // That is 30.304 minutes, so the latitude is about -51.50507.
  fy::EventItem placed{.eventId = 3, .time = 300, .position = {51, 0x9E, 30, 40, 1, 2, 0, 0}};
  r.events.push_back({.version = 2, .id = 1, .items = {placed}});
  r.events.push_back({.version = 3, .id = 2, .items = {{.eventId = 4, .time = 400}}});
  Opened o(r);
  ASSERT_TRUE(o.ok);
  auto& ev = *o.root.events;
  ASSERT_EQ(ev.tables.size(), 3u);
  const uint32_t before = static_cast<uint32_t>(r.yvs.size() + 4096);
  // Fill bytes bring the event tables to a 512-byte boundary: 100 bytes past a boundary need 412.
  // The outer remainder turns a full 512 into 0 when the blocks before already end on one.
  EXPECT_EQ(ev.fillLength, (512 - before % 512) % 512);
  EXPECT_EQ(ev.tables[0]->lengthRead, 512);
  EXPECT_EQ(ev.tables[0]->items.size(), 2u);
  // A version 1 item has no position, and NaN says so; 0 would be a valid place on the equator.
  // The version 3 item written without a position reads as NaN too.
  EXPECT_TRUE(std::isnan(ev.tables[0]->items[0].latitude));
  EXPECT_NEAR(ev.tables[1]->items[0].latitude, -(51 + (30 + 0.30 + 0.0040) / 60), 1e-9);
  EXPECT_TRUE(std::isnan(ev.tables[2]->items[0].longitude));
  EXPECT_EQ(ev.tables[2]->items[0].time, 400u);
}

TEST(YvdHeaders, EventTableCountsAndMarkers) {
  ReportCapture capture;
  // The table claims five items but holds three. Parsing still succeeds, corrects itemCount to 3
  // and gives a single warning, so a wrong count does not cost the events that are there.
  fy::EventTable t{
      .version = 3, .id = 0, .items = {{.eventId = 1}, {.eventId = 2}, {.eventId = 3}}, .declaredCount = 5};
  TyvdEventTable table(nullptr);
  ASSERT_TRUE(table.Parse(fy::BuildEventTable(t)));
  EXPECT_EQ(table.itemCount, 3);
  ASSERT_EQ(capture.warnings.size(), 1u);
  EXPECT_EQ(capture.warnings[0], "Wrong count of event items.");

  // An event id of 0x44 ("D") ends the item list.
  fy::EventTable v1{.version = 1, .items = {{.eventId = 1}, {.eventId = 0x44}, {.eventId = 2}}};
  TyvdEventTable old(nullptr);
  ASSERT_TRUE(old.Parse(fy::BuildEventTable(v1)));
  // The item with id 2 after the marker is dropped as well: what follows 0x44 is not read as
  // events.
  EXPECT_EQ(old.items.size(), 1u);
  EXPECT_FALSE(old.Parse(std::string("3\x04", 2)));
}

// Handles are given out from 0x0801 up to 0xFFFF, and a table holds at most
// 65,535 items: beyond, nothing is added (never handle 0, never a count that
// reads back as no table).
TEST(YvdHeaders, AddItemGivesTheLowestFreeHandleOrNone) {
  // Ids differ from item to item and stay clear of the 0x12345678 added below, so the outcome
  // depends on the handles and the item count alone.
  auto table = [](uint32_t count, const std::function<uint16_t(uint32_t)>& handleOf) {
    fy::BroadcastTable t{.id = 0, .items = {}};
    for (uint32_t k = 0; k < count; ++k) t.items.push_back({0x10000 + k, handleOf(k), 0});
    return t;
  };
  // The counts sit on the edges. Handles 1 to 2048 end at 0x0800, so 0x0801 is still free. 63,486
  // items from 0x0801 reach 0xFFFE and leave just 0xFFFF, and one more takes that too. In the last
  // case nearly all handles are free, but the table is full by count.
  const struct {
    const char* what;
    fy::BroadcastTable table;
    int handle;  // -1: refused
  } cases[] = {
      {"gap after 0x0802", {.id = 0, .items = {{0x100, 0x0801, 1}, {0x7FF, 0x0802, 0}, {0x7FE, 0x0804, 0}}}, 0x0803},
      {"handles below 0x0801 taken", table(2048, [](uint32_t k) { return uint16_t(k + 1); }), 0x0801},
      {"all but the last", table(0xFFFF - 0x0801, [](uint32_t k) { return uint16_t(0x0801 + k); }), 0xFFFF},
      {"0x0801 to 0xFFFF taken", table(0x10000 - 0x0801, [](uint32_t k) { return uint16_t(0x0801 + k); }), -1},
      {"65,535 items", table(0xFFFF, [](uint32_t) { return uint16_t(1); }), -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TyvdBroadcastTable b(nullptr);
    ASSERT_TRUE(b.Parse(fy::BuildBroadcast(c.table)));
    const size_t before = b.items.size();
    TyvdBroadcastItem* item = b.AddItem(0x12345678, 3);
    // A refusal returns null and must leave the table as it was, so a caller can still write it.
    if (c.handle < 0) {
      EXPECT_EQ(item, nullptr);
      EXPECT_EQ(b.items.size(), before);
      continue;
    }
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item, &b.items.back());
    // Bytes 4 and 5 of an item hold its handle, high byte first.
    EXPECT_EQ(yvd::GetBE16(item->data() + 4), c.handle);
    EXPECT_EQ(b.FindItemWithTag(0x12345678, 3), item);
  }
}

TEST(YvdHeaders, RebuiltTablesReadBackEqual) {
  fy::BroadcastTable bt{.id = 3, .items = {{0x100, 0x0801, 1}, {0x7FF, 0x0802, 0}}};
  TyvdBroadcastTable b(nullptr);
  ASSERT_TRUE(b.Parse(fy::BuildBroadcast(bt)));
  b.AddItem(0x333, 2);
  EXPECT_EQ(yvd::GetBE16(b.items.back().data() + 4), 0x0803);
  b.Build();
  TyvdBroadcastTable back(nullptr);
  ASSERT_TRUE(back.Parse(b.builtBytes));
  EXPECT_EQ(back.tableId, 3);
  EXPECT_EQ(back.items, b.items);

  fy::EventItem e1{.eventId = 1, .time = 10, .position = {1, 2, 3, 4, 5, 6, 7, 8}};
  fy::EventTable et{.version = 2, .id = 1, .items = {e1, {.eventId = 2, .time = 20}}};
  TyvdEventTable t(nullptr);
  ASSERT_TRUE(t.Parse(fy::BuildEventTable(et)));
  t.Build();
  EXPECT_EQ(t.builtLength % 512, 0u);
  TyvdEventTable t2(nullptr);
  ASSERT_TRUE(t2.Parse(t.builtBytes));
  // Build writes version 3 even though a version 2 table was parsed. Positions and times have to
  // survive that change of version.
  EXPECT_EQ(t2.version, 3);
  ASSERT_EQ(t2.items.size(), 2u);
  EXPECT_EQ(t2.items[0].position, t.items[0].position);
  EXPECT_EQ(t2.items[1].time, 20u);
  EXPECT_EQ(t2.tableId, 1);
}

// A rebuilt table's length is a 16-bit field: tables whose last 512-byte
// step would reach 65,536 end at 65,535 and read back whole; more events
// than such a table holds are refused, never written as a table of length 0.
TEST(YvdHeaders, RebuiltEventTablesOfThousandsOfEventsReadBackWhole) {
  // 65,024 is the last multiple of 512 that fits a 16-bit length. Tables that need more take
  // 65,535, so the length is checked against an upper bound here and not as a multiple of 512.
  for (size_t count : {size_t(4643), size_t(4644), size_t(4680)}) {
    SCOPED_TRACE(count);
    TyvdEventTable t(nullptr);
    t.tableId = 2;
    // The ids run from 1 to 7 and so avoid 0x44, which would end the item list on reading. A plain
    // 1 + i would hit it at i = 67 and the table would come back cut short.
    for (size_t i = 0; i < count; ++i) t.items.push_back({.event_id = uint8_t(1 + i % 7), .time = uint32_t(10 * i)});
    ASSERT_TRUE(t.Build());
    EXPECT_LE(t.builtLength, 0xFFFFu);
    EXPECT_EQ(t.builtBytes.size(), t.builtLength);
    TyvdEventTable back(nullptr);
    ReportCapture capture;
    ASSERT_TRUE(back.Parse(t.builtBytes));
    EXPECT_TRUE(capture.warnings.empty());
    ASSERT_EQ(back.items.size(), count);
    EXPECT_EQ(back.items.back().time, uint32_t(10 * (count - 1)));
    EXPECT_EQ(back.tableId, 2);
  }
  TyvdEventsStructure ev(nullptr, 0);
  ev.tables.push_back(std::make_unique<TyvdEventTable>(nullptr));
  ev.tables.back()->tableId = 1;
  // One event more than a table may hold. WriteTables must leave the output string untouched, and
  // its message counts tabs from 1, so table id 1 is named as tab 2.
  ev.tables.back()->items.resize(TyvdEventTable::kMaxItems + 1);
  ReportCapture capture;
  std::string out = "head";
  EXPECT_FALSE(ev.WriteTables(out, 4));
  EXPECT_EQ(out, "head");
  ASSERT_EQ(capture.errors.size(), 1u);
  EXPECT_NE(capture.errors[0].find("tab 2"), std::string::npos) << capture.errors[0];
}

TEST(YvdHeaders, SplitAndRebaseEventTimes) {
  TyvdEventsStructure ev(nullptr, 0);
  auto table = std::make_unique<TyvdEventTable>(nullptr);
  table->tableId = 0;
  for (uint32_t t : {100u, 200u, 300u, 400u, 500u}) table->items.push_back({.event_id = 1, .time = t});
  ev.tables.push_back(std::move(table));
  auto later = std::make_unique<TyvdEventTable>(nullptr);
  later->tableId = 1;
  later->items.push_back({.event_id = 2, .time = 50});
  ev.tables.push_back(std::move(later));

  // Events from 250 on move to a new table with id 1, and the table that had id 1 becomes id 2.
  // That one keeps its place at index 1 of the vector, so vector order no longer follows the ids
  // and tables have to be looked up with FindTable.
  ev.SplitTable(0, 250);
  ASSERT_EQ(ev.tables.size(), 3u);
  EXPECT_EQ(ev.tables[1]->tableId, 2);
  auto* fresh = ev.FindTable(1);
  ASSERT_NE(fresh, nullptr);
  ASSERT_EQ(fresh->items.size(), 3u);
  EXPECT_EQ(fresh->items[0].time, 500u);  // last first
  EXPECT_EQ(fresh->items[2].time, 300u);
  EXPECT_EQ(ev.FindTable(0)->items.size(), 2u);

  // Each table subtracts its own start, chosen by table id, but at most the limit 150. Table 0
  // subtracts 120, so 100 stops at 0 instead of wrapping and 200 gives 80. Table 1 subtracts 150
  // rather than 1000, and table 2 turns 50 into 40. A second call that still applied would leave
  // 30 there.
  ev.RebaseEventTimes(150, {120, 1000, 10});
  EXPECT_EQ(ev.FindTable(0)->items[0].time, 0u);
  EXPECT_EQ(ev.FindTable(0)->items[1].time, 80u);
  EXPECT_EQ(ev.FindTable(1)->items[0].time, 350u);  // limit 150 is smaller
  EXPECT_EQ(ev.FindTable(2)->items[0].time, 40u);
  ev.RebaseEventTimes(150, {120, 1000, 10});  // only once
  EXPECT_EQ(ev.FindTable(2)->items[0].time, 40u);
}

namespace {

// A recording whose sectors 100.. carry their own number in bytes 2-5, as a
// time stamp would.
std::string RingFile(uint32_t sectors) {
  std::string bytes(size_t(sectors) * 512, '\0');
  // Bytes 0 and 1 stay zero. The tests below place the pre-trigger block at offset 0, where byte 1
  // of the file is its version byte, so the numbering must not touch it.
  for (uint32_t s = 0; s < sectors; ++s) yvd::PutBE32(reinterpret_cast<uint8_t*>(&bytes[size_t(s) * 512 + 2]), s);
  return bytes;
}

uint32_t SectorTag(const std::string& bytes, uint32_t s) {
  return yvd::GetBE32(reinterpret_cast<const uint8_t*>(&bytes[size_t(s) * 512 + 2]));
}

}  // namespace

TEST(YvdHeaders, RingsRotateIntoTimeOrder) {
  qdektest::TempDir dir;
  std::string file = dir.file("ring.ydf");
  qdektest::writeAll(file, RingFile(121));
  TyvdPreTriggerStructure p(nullptr, 0);
  p.version = 1;
  // A ring is given as first sector, last sector written and final sector. After 104 the oldest
  // data starts at 105, so 105 to 109 move to the front and 100 to 104 follow. The second ring was
  // last written at its final sector and is in time order already.
  p.items = {{100, 104, 109}, {110, 119, 119}};
  ASSERT_TRUE(p.RotateRings(file));
  std::string after = qdektest::readAll(file);
  for (uint32_t k = 0; k < 5; ++k) EXPECT_EQ(SectorTag(after, 100 + k), 105 + k);
  for (uint32_t k = 0; k < 5; ++k) EXPECT_EQ(SectorTag(after, 105 + k), 100 + k);
  EXPECT_EQ(SectorTag(after, 115), 115u);  // wrap at the last sector: in order
  // Version 1 with the 0x80 mark, written to the file so that a later open does not rotate the
  // rings a second time.
  EXPECT_EQ(static_cast<uint8_t>(after[1]), 0x81);
  EXPECT_TRUE(p.rotated);
}

// A ring reaching past the end of the file is cleared as far as the file
// holds it, its last partial sector too, and the file does not grow; one that
// ends with the file's last sector is rotated.
TEST(YvdHeaders, RingPastTheEndClearsWhatTheFileHoldsOfIt) {
  const struct {
    const char* what;
    size_t size;
    bool rotated;
  } cases[] = {
      {"ends half a sector past the file", 109 * 512 + 256, false},
      {"ends with the file's last sector", 110 * 512, true},
      {"ends before the file's last sector", 111 * 512, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    qdektest::TempDir dir;
    std::string file = dir.file("ring.ydf");
    std::string bytes = RingFile(111);
    bytes.resize(c.size);
    qdektest::writeAll(file, bytes);
    TyvdPreTriggerStructure p(nullptr, 0);
    p.version = 1;
    p.items = {{100, 104, 109}};
    ASSERT_TRUE(p.RotateRings(file));
    std::string after = qdektest::readAll(file);
    ASSERT_EQ(after.size(), c.size);
    EXPECT_EQ(SectorTag(after, 99), 99u);
    if (c.rotated) {
      for (uint32_t k = 0; k < 5; ++k) EXPECT_EQ(SectorTag(after, 100 + k), 105 + k);
      for (uint32_t k = 0; k < 5; ++k) EXPECT_EQ(SectorTag(after, 105 + k), 100 + k);
    } else {
      // From the first ring sector to the end of the file there are only zeros, the half sector
      // included. Sector 99 above shows that clearing does not start too early.
      EXPECT_EQ(after.find_first_not_of('\0', 100 * 512), std::string::npos);
    }
  }
}

// The rotation changes the file under the reader's read cache, which is
// read again: what it then serves is the rotated data.
TEST(YvdHeaders, TheReadCacheServesTheRotatedSectors) {
  qdektest::TempDir dir;
  std::string file = dir.file("ring.ydf");
  qdektest::writeAll(file, RingFile(10));
  TyvdDataChannel channel;
  ASSERT_TRUE(channel.Open(file));
  uint8_t b[4];
  ASSERT_EQ(channel.ReadAt(b, 4, 2 * 512 + 2), 4);  // within the first buffer
  EXPECT_EQ(yvd::GetBE32(b), 2u);
  TyvdPreTriggerStructure p(&channel, 0);
  p.version = 1;
  p.items = {{2, 4, 7}};
  ASSERT_TRUE(p.RotateRings(file));
  for (uint32_t k = 0; k < 6; ++k) {
    ASSERT_EQ(channel.ReadAt(b, 4, int64_t(2 + k) * 512 + 2), 4);
    // The ring covers sectors 2 to 7 and was last written at 4, so the order becomes 5, 6, 7, 2,
    // 3, 4: for k = 3 the expected number is 2.
    EXPECT_EQ(yvd::GetBE32(b), k < 3 ? 5 + k : k - 1);
  }

  // Bytes changed through another handle come back after the refill.
  int fd = ::open(file.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  // Offset 3072 is the start of sector 6, whose first two bytes are zero in the ring file, so 0x12
  // can only come from this write. The channel does not notice a write through another descriptor;
  // RefillFrom is what makes it visible.
  ASSERT_EQ(::pwrite(fd, "\x12\x34", 2, 3072), 2);
  ::close(fd);
  ASSERT_EQ(channel.ReadAt(b, 2, 3072), 2);
  EXPECT_NE(b[0], 0x12);  // still the buffered bytes
  ASSERT_TRUE(channel.RefillFrom(0));
  ASSERT_EQ(channel.ReadAt(b, 2, 3072), 2);
  EXPECT_EQ(b[0], 0x12);
  EXPECT_EQ(b[1], 0x34);
}

// A sector that cannot be written stops the rotation with its cause; the
// block is not marked as rotated, so the next open tries again.
TEST(YvdHeaders, AFailedRingRotationSaysWhyAndLeavesTheBlockUnmarked) {
  qdektest::TempDir dir;
  std::string file = dir.file("ring.ydf");
  qdektest::writeAll(file, RingFile(121));
  TyvdPreTriggerStructure p(nullptr, 0);
  p.version = 1;
  p.items = {{100, 104, 109}};
  // Makes the write of sector 103 fail, in the middle of ring 100 to 109, so some sectors may have
  // been moved by then. The mark in byte 1 must therefore not be written before the sectors are
  // done.
  p.SectorWriteProbe = [](uint64_t sector) { return sector != 103; };
  try {
    p.RotateRings(file);
    ADD_FAILURE() << "the rotation went through";
  } catch (const std::exception& e) {
    EXPECT_NE(std::string(e.what()).find("Sector 103"), std::string::npos) << e.what();
  }
  EXPECT_FALSE(p.rotated);
  EXPECT_EQ(static_cast<uint8_t>(qdektest::readAll(file)[1]), 0x00);
}

TEST(YvdHeaders, RotatedPreTriggerIsLeftAlone) {
  fy::Recording r = BaseRecording();
  r.preTrigger = fy::PreTrigger{.versionByte = 0x81, .rings = {{1, 1, 3}}};
  Opened o(r);
  ASSERT_TRUE(o.ok);
  EXPECT_EQ(o.root.preTrigger->version, 1);
  EXPECT_TRUE(o.root.preTrigger->rotated);
  EXPECT_EQ(o.root.header->baseLength, 496u);
  // Compared byte for byte with what the fixture built: opening a recording whose rings are marked
  // as rotated must not write to it.
  EXPECT_EQ(qdektest::readAll(o.path), fy::BuildRecording(r));
}

TEST(YvdHeaders, PreTriggerVersionsAreChecked) {
  struct Case {
    uint8_t versionByte;
    const char* error;
  } cases[] = {{0x00, "Wrong PreTrigger version!"},
               {0x02, "Newer version of PreTrigger block found! Please update your software!"}};
  for (const auto& c : cases) {
    // Has to exist before Opened, whose constructor already reads the blocks and reports the
    // errors checked here.
    ReportCapture capture;
    fy::Recording r = BaseRecording();
    r.preTrigger = fy::PreTrigger{.versionByte = c.versionByte, .rings = {}};
    Opened o(r);
    EXPECT_FALSE(o.root.preTrigger->rotated);
    ASSERT_FALSE(capture.errors.empty());
    EXPECT_EQ(capture.errors[0], c.error);
  }
}

TEST(YvdHeaders, DescribesTriggers) {
  fy::Structure s = fy::Structure::Simple();
  s.modules[0].eventLists.push_back({.listId = 3, .name = "  Burst  "});
  s.events.push_back(
      {.id = 7, .name = "Crash", .action = 3, .options = 2, .sampleMethod = 8, .timeIndex = 2, .postLogTime = 30});
  TyvdYVS yvs(nullptr, nullptr);
  ASSERT_TRUE(TYVSFunctions().Parse(yvs.Structure(), fy::BuildYvs(s)));
  TyvsTriggerFields f;
  ASSERT_TRUE(yvs.GetTriggerFields(7, f));
  EXPECT_EQ(f.TriggerName, "Crash");
  EXPECT_EQ(f.Action, "Start and sample");
  // The text for this sample method is the name of the module's event list, with the padding
  // spaces trimmed.
  EXPECT_EQ(f.SampleMethod, "Burst");
  EXPECT_EQ(f.Options, "after first event log for the defined time");
  EXPECT_EQ(f.PostLogTime, 30);
  EXPECT_EQ(f.TimeWindow, 10);
  // The fields still hold the texts of event 7. A trigger with 255 must clear them to empty or -1,
  // so a caller can reuse one TyvsTriggerFields without old values showing through.
  yvs.DescribeTrigger(255, 1, 1, 1, 1, f);
  EXPECT_TRUE(f.Action.empty() && f.Options.empty() && f.PostLogTime == -1 && f.TimeWindow == -1);
  EXPECT_FALSE(yvs.GetTriggerFields(9, f));
  // An unknown event gets a name made from its id, whereas GetTriggerFields reports failure for
  // the same id.
  EXPECT_EQ(yvs.GetEventName(9), "Event 9");
  EXPECT_EQ(yvs.GetEventName(7), "Crash");
  EXPECT_TRUE(yvs.HasStartEvents());
  EXPECT_EQ(yvs.FindLookupTable(0), nullptr);
  EXPECT_EQ(TyvdYVS::GetBusTypeText(14), "DBC Signals");
  EXPECT_EQ(TyvdYVS::GetBusTypeText(15), "");
  auto& v = yvs.GetVirtualModule();
  EXPECT_EQ(v.module_id, 0xE0);
  // A second call returns the same module, at the end of the structure's list, instead of adding
  // another.
  EXPECT_EQ(&yvs.GetVirtualModule(), &yvs.Structure().modules.back());
}
