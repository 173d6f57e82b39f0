#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>

#include "MdfTestSupport.h"
#include "formats/MdfColumnReader.h"
#include "formats/MdfConversion.h"
#include "formats/MdfSummary.h"

using mdffix::Channel;
using mdffix::DataGroup;
using mdffix::File;
using mdftest::AllValues;
using mdftest::Messages;
using mdftest::Open;

namespace {

using mdffix::Ch;

// One group, time double at byte 0, then: u12 at bit 68, s12 at bit 84,
// float at byte 12, double at byte 16, string of 4 at byte 24.
File MixedFile(uint16_t version, bool bigEndian) {
  // The two 12-bit fields start half way into a byte (68 = 8 * 8 + 4 and 84 = 10 * 8 + 4), so they
  // can be read only by shifting and masking. The float, the double and the string start on whole
  // bytes, and the string ends the record at byte 28.
  File f;
  f.version = version;
  f.bigEndian = bigEndian;
  f.comment = "file comment";
  // Ch takes the name, the data type number of the file, the first bit and the count of bits.
  // TimedGroup puts a time channel before these, so chans[0] ends up as channels[1] of its group.
  std::vector<Channel> chans = {Ch("u12", 0, 68, 12), Ch("s12", 1, 84, 12), Ch("f32", 2, 96, 32), Ch("f64", 3, 128, 64),
                                Ch("text", 7, 192, 32)};
  // A long name replaces the short one in the loaded structure: the tests look this channel up as
  // "unsigned twelve", not as "u12".
  chans[0].longName = "unsigned twelve";
  chans[0].displayName = "U12";
  chans[0].comment = "a bit field";
  f.groups.push_back(mdffix::TimedGroup(0.01, 5, chans, 28, [&](uint32_t r, std::vector<uint8_t>& rec) {
    mdffix::PutF64(rec, 0, r * 0.01, bigEndian);
    mdffix::PutBits(rec, 68, 12, 100 + r, bigEndian);
    // 0x800 is the lowest value of 12 bits in two's complement, -2048, and r counts up from there:
    // 0x801 is -2047. Without sign extension the reader would give 2048 and 2049.
    mdffix::PutBits(rec, 84, 12, (0x800 + r) & 0xFFF, bigEndian);  // negative values
    mdffix::PutF32(rec, 12, 1.5f * r, bigEndian);
    mdffix::PutF64(rec, 16, -2.25 * r, bigEndian);
    std::string s = "ab" + std::to_string(r);
    // "ab0" to "ab4" have three characters for a field of four bytes, so the last byte is a 0 that
    // must not show up in the text read back.
    for (size_t i = 0; i < 4; ++i) rec[24 + i] = i < s.size() ? static_cast<uint8_t>(s[i]) : 0;
  }));
  return f;
}

}  // namespace

TEST(MdfReader, ReadsEveryValueKindBackExactlyInEachVersion) {
  struct Case {
    uint16_t version;
    bool bigEndian;
  } cases[] = {{300, false}, {310, false}, {330, false}, {330, true}};
  // Version 3.30 runs in both byte orders; the expected values are the same for all the cases, as
  // the layout of bits and the numbers written do not depend on the version.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    qdektest::TempDir dir;
    TMDFReader reader;
    File f = MixedFile(c.version, c.bigEndian);
    TmdfRoot* root = Open(reader, dir, f);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->hd->GetComment(), "file comment");
    // The display name and the comment hang on the same channel as the long name, so one lookup
    // checks that all three were taken from the file.
    TmdfCN* u = root->FindChannel("unsigned twelve");
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(u->displayNameText, "U12");
    EXPECT_EQ(u->commentText, "a bit field");
    EXPECT_EQ(AllValues(reader, u), (std::vector<double>{100, 101, 102, 103, 104}));
    EXPECT_EQ(AllValues(reader, root->FindChannel("s12")), (std::vector<double>{-2048, -2047, -2046, -2045, -2044}));
    EXPECT_EQ(AllValues(reader, root->FindChannel("f32")), (std::vector<double>{0, 1.5, 3, 4.5, 6}));
    EXPECT_EQ(AllValues(reader, root->FindChannel("f64")), (std::vector<double>{0, -2.25, -4.5, -6.75, -9}));
    // The times are compared exactly: the file holds r * 0.01 as a double, and that product rounds
    // to the same double as the literals here.
    EXPECT_EQ(AllValues(reader, root->dataGroups[0]->groups[0]->timeChannel),
              (std::vector<double>{0, 0.01, 0.02, 0.03, 0.04}));
    // Text has no place in the doubles of AllValues, so the string channel goes through a signal
    // set: add the channel, read, then fetch its buffer. Record 3 holds "ab3".
    auto set = reader.CreateSignalSet();
    TmdfCN* text = root->FindChannel("text");
    set->Add(text);
    set->ReadData(-1, 0, 5);
    TmdfBufferValues* b = set->FindValues(text);
    ASSERT_EQ(b->count, 5);
    EXPECT_EQ(b->physTexts[3], "ab3");
    // The duration is the last time less the first, 4 * 0.01 for five records, not five periods.
    // It is a computed value, hence the tolerance.
    EXPECT_NEAR(root->dataGroups[0]->groups[0]->duration, 0.04, 1e-12);
  }
}

TEST(MdfReader, BigEndianTypesNeedVersion310AndReadInTheirOwnOrder) {
  qdektest::TempDir dir;
  Messages m;
  TMDFReader reader;
  File f;
  f.version = 310;
  // These types carry their own byte order whatever the file's is: 9 and 12 are written high byte
  // first below, 14 low byte first. Time, two fields of 2 bytes and a double make the 20 bytes of
  // a record.
  std::vector<Channel> chans = {Ch("ube", 9, 64, 16), Ch("sle", 14, 80, 16), Ch("dbe", 12, 96, 64)};
  f.groups.push_back(mdffix::TimedGroup(1, 2, chans, 20, [](uint32_t r, std::vector<uint8_t>& rec) {
    mdffix::PutBits(rec, 64, 16, 0x1234 + r, true);
    // As signed 16-bit values 0xFFFF is -1 and 0xFFFE is -2. In the wrong byte order the second
    // would read as 0xFEFF, which is -257, so the order is checked as well as the sign.
    mdffix::PutBits(rec, 80, 16, 0xFFFF - r, false);
    mdffix::PutF64(rec, 12, 0.5 + r, true);
  }));
  TmdfRoot* root = Open(reader, dir, f);
  ASSERT_NE(root, nullptr) << m.Dump();
  EXPECT_EQ(AllValues(reader, root->FindChannel("ube")), (std::vector<double>{0x1234, 0x1235}));
  EXPECT_EQ(AllValues(reader, root->FindChannel("sle")), (std::vector<double>{-1, -2}));
  EXPECT_EQ(AllValues(reader, root->FindChannel("dbe")), (std::vector<double>{0.5, 1.5}));
  EXPECT_EQ(root->FindChannel("ube")->GetValueKind(9), 3);
  EXPECT_EQ(root->FindChannel("sle")->GetValueKind(9), 2);

  // The same channel in a 3.00 file ends its group's chain with the version text.
  TMDFReader old;
  // The same description is written again with only its version changed, so whatever differs in
  // the result comes from the version check.
  f.version = 300;
  TmdfRoot* oldRoot = Open(old, dir, f, "old.mdf");
  ASSERT_NE(oldRoot, nullptr);
  EXPECT_TRUE(
      m.Has("E: Channel block: Read data type is not supported by current file version. Required version is "
            "3.10 or higher."))
      << m.Dump();
  // "ube" is the first channel after the time channel. Its refusal ends the chain there, so "sle"
  // and "dbe" are lost with it and the time channel alone is left, while the file itself still
  // loads.
  EXPECT_EQ(oldRoot->dataGroups[0]->groups[0]->channels.size(), 1u);

  // The little-endian types are read in a 3.00 file, as the field's writers
  // of 3.00 files use them; not in one of 2.x.
  for (uint16_t version : {300, 212}) {
    SCOPED_TRACE(version);
    Messages quiet;
    TMDFReader reader300;
    File le;
    le.version = version;
    le.groups.push_back(mdffix::TimedGroup(
        1, 2, {Ch("sle", 14, 64, 16)}, 10,
        [](uint32_t r, std::vector<uint8_t>& rec) { mdffix::PutBits(rec, 64, 16, 0xFFFF - r, false); }));
    TmdfRoot* leRoot = Open(reader300, dir, le, "le" + std::to_string(version) + ".mdf");
    ASSERT_NE(leRoot, nullptr);
    TmdfCN* sle = leRoot->FindChannel("sle");
    // Both checks turn on the version: in 3.00 the channel is there and nothing is reported, in
    // 2.12 the channel is missing and something is.
    EXPECT_EQ(sle != nullptr, version == 300) << quiet.Dump();
    EXPECT_EQ(quiet.Empty(), version == 300) << quiet.Dump();
    if (sle) {
      EXPECT_EQ(AllValues(reader300, sle), (std::vector<double>{-1, -2}));
    }
  }
}

// Two channel groups share one data block, their records mixed and told apart by record ID. The
// reader has to give each group its own records, in order, although they do not lie at even
// distances.
TEST(MdfReader, RecordsOfGroupsWithRecordIdsAreReadPerGroup) {
  qdektest::TempDir dir;
  TMDFReader reader;
  File f;
  DataGroup g;
  g.recordIds = 1;
  mdffix::Group fast, slow;
  fast.recordId = 1;
  fast.recordSize = 10;
  fast.recordCount = 4;
  slow.recordId = 2;
  slow.recordSize = 12;
  slow.recordCount = 2;
  Channel t = Ch("t", 3, 0, 64);
  t.type = 1;
  fast.channels = {t, Ch("fast", 0, 64, 16)};
  slow.channels = {t, Ch("slow", 3, 32, 64)};
  slow.channels[1].startBit = 32;
  // The slow group's time is a 4-byte float instead of the fast group's double. Its value
  // therefore starts at bit 32 and its record has 12 bytes, so the two groups differ in record
  // size as well as in ID.
  slow.channels[0].bits = 32;
  slow.channels[0].dataType = 2;
  g.groups = {fast, slow};
  auto fastRec = [](double time, uint16_t v) {
    std::vector<uint8_t> r(10, 0);
    mdffix::PutF64(r, 0, time);
    mdffix::PutBits(r, 64, 16, v);
    return r;
  };
  auto slowRec = [](float time, double v) {
    std::vector<uint8_t> r(12, 0);
    mdffix::PutF32(r, 0, time);
    mdffix::PutF64(r, 4, v);
    return r;
  };
  // The first number is the index into g.groups, not the record ID: 0 is the fast group with ID 1,
  // 1 the slow group with ID 2. The counts have to agree with recordCount above, four fast and two
  // slow.
  g.records = {{0, fastRec(0, 10)}, {1, slowRec(0, 0.25)}, {0, fastRec(1, 11)},
               {0, fastRec(2, 12)}, {1, slowRec(2, 0.75)}, {0, fastRec(3, 13)}};
  f.groups.push_back(g);
  for (uint16_t ids : {1, 2}) {
    SCOPED_TRACE(ids);
    // In MDF 3 a 1 here means an ID before each record, a 2 an ID before and after it. The second
    // form makes the step from record to record one byte longer, so a reader that skips only the
    // leading ID loses its place after the first record.
    f.groups[0].recordIds = ids;
    TMDFReader r;
    TmdfRoot* root = Open(r, dir, f, "ids" + std::to_string(ids) + ".mdf");
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(AllValues(r, root->FindChannel("fast")), (std::vector<double>{10, 11, 12, 13}));
    EXPECT_EQ(AllValues(r, root->FindChannel("slow")), (std::vector<double>{0.25, 0.75}));
    // Each group's duration comes from its own records: the slow ones are at 0 and 2, the fast
    // ones at 0 to 3.
    EXPECT_EQ(root->dataGroups[0]->groups[1]->duration, 2);
    EXPECT_EQ(root->dataGroups[0]->groups[0]->duration, 3);
  }
}

TEST(MdfReader, ReportsChainAndDependencyFaultsWithTheirTexts) {
  qdektest::TempDir dir;
  // Three sound data groups, each with a time channel and one byte channel, "c0" to "c2". The
  // blocks below each damage a fresh copy in one way.
  auto base = [] {
    File f;
    for (int i = 0; i < 3; ++i)
      f.groups.push_back(mdffix::TimedGroup(0.1, 3, {Ch("c" + std::to_string(i), 0, 64, 8)}, 9, nullptr));
    return f;
  };
  {
    Messages m;
    TMDFReader reader;
    File f = base();
    f.groups.pop_back();
    // Two groups are written while the header declares three. The chain ends early, which is a
    // warning: the two groups found stay loaded.
    f.dataGroupCount = 3;
    TmdfRoot* root = Open(reader, dir, f, "short.mdf");
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->dataGroups.size(), 2u);
    EXPECT_TRUE(m.Has("W: File must contain 3 data groups, but there is only 2.")) << m.Dump();
    // The damage entry holds the message's text with the block and the short file name before it,
    // so it can be understood without knowing which file was being opened.
    EXPECT_EQ(root->Damage.at(0), "Header block: \"short.mdf\": File must contain 3 data groups, but there is only 2.");
  }
  {
    Messages m;
    TMDFReader reader;
    File f = base();
    // One more group is linked behind the three the header declares. The count wins over the link,
    // so the fourth is reported and not loaded.
    f.extraChainedGroups = 1;
    TmdfRoot* root = Open(reader, dir, f, "long.mdf");
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->dataGroups.size(), 3u);
    EXPECT_TRUE(m.Has("W: There is link for data group which exceeds declared data groups count.")) << m.Dump();
  }
  // A chain whose link leads back to a block met before ends there, as a
  // chain cut short does: no group is read twice.
  {
    // These faults are made by patching the bytes of a sound file, as they are links that lead
    // backwards.
    const std::string sound = mdffix::Build(base());
    auto u32 = [&](size_t at) {
      uint32_t v;
      std::memcpy(&v, sound.data() + at, 4);
      return v;
    };
    // The header block starts at byte 64, and its link to the first data group is at 64 + 4. In a
    // data group block the link at 4 leads to the next data group and the one at 8 to its first
    // channel group.
    const uint32_t dg0 = u32(68), dg1 = u32(dg0 + 4), cg0 = u32(dg0 + 8);
    struct Loop {
      const char* what;
      std::function<void(std::string&)> damage;
      size_t dataGroups, channelGroups;
      const char* text;
    };
    // In the first case the second data group links back to the first, so two groups are read and
    // the third can no longer be reached. In the second the channel group links to itself; its
    // data group's count, at byte 20, is raised from 1 to 2 as well, so that the chain is one
    // short of what is declared. All three data groups then remain.
    const Loop loops[] = {
        {"data group chain", [&](std::string& b) { std::memcpy(b.data() + dg1 + 4, &dg0, 4); }, 2, 1,
         "File must contain 3 data groups, but there is only 2."},
        {"channel group chain",
         [&](std::string& b) {
           const uint16_t two = 2;
           std::memcpy(b.data() + dg0 + 20, &two, 2);
           std::memcpy(b.data() + cg0 + 4, &cg0, 4);
         },
         3, 1, "Data group must contain 2 channel groups, but there is only 1."},
    };
    for (const Loop& l : loops) {
      SCOPED_TRACE(l.what);
      Messages m;
      TMDFReader reader;
      std::string bytes = sound;
      l.damage(bytes);
      const std::string path = dir.file("loop.mdf");
      qdektest::writeAll(path, bytes);
      ASSERT_TRUE(reader.OpenFile(path)) << m.Dump();
      TmdfRoot* root = reader.FindFile(path);
      ASSERT_NE(root, nullptr);
      EXPECT_EQ(root->dataGroups.size(), l.dataGroups);
      EXPECT_EQ(root->dataGroups[0]->groups.size(), l.channelGroups);
      EXPECT_NE(m.Dump().find(l.text), std::string::npos) << m.Dump();
    }
  }
  {
    Messages m;
    TMDFReader reader;
    File f = base();
    mdffix::Dependency d;
    // A target names a data group, a channel group and a channel, all counted from 0: {0, 0, 1} is
    // the channel after the time channel in the first group, "c0". Once loaded, the entry points
    // at that very channel object.
    d.targets = {{0, 0, 1}};
    f.groups[1].groups[0].channels[1].dependency = d;
    TmdfRoot* root = Open(reader, dir, f, "dep.mdf");
    ASSERT_NE(root, nullptr) << m.Dump();
    TmdfCN* c1 = root->FindChannel("c1");
    ASSERT_TRUE(c1->dependency);
    EXPECT_EQ(c1->dependency->entries[0].channel, root->FindChannel("c0"));
    EXPECT_EQ(c1->dependency->GetDependencyTypeText(), "linear dependency");
  }
  struct Bad {
    const char* name;
    mdffix::Dependency dependency;
    const char* text;
  } bad[] = {
      {"elsewhere.mdf", {1, {{0, 0, 1}}, {}, 2}, "E: Invalid dependency link."},
      {"missing.mdf", {1, {}, {{1, 2, 3}}, -1}, "E: Dependency link not found."},
  };
  // A dependency that cannot be resolved costs the whole file, unlike a short chain: Open gives
  // null and the reader keeps no entry for it.
  for (auto& b : bad) {
    SCOPED_TRACE(b.name);
    Messages m;
    TMDFReader reader;
    File f = base();
    f.groups[1].groups[0].channels[1].dependency = b.dependency;
    EXPECT_EQ(Open(reader, dir, f, b.name), nullptr);
    EXPECT_TRUE(m.Has(b.text)) << m.Dump();
    EXPECT_TRUE(m.Has("E: MDF structure cannot be read. File is not loaded.")) << m.Dump();
    EXPECT_EQ(reader.GetCount(), 0);
  }
}

// Dependency types: 256 + n is a dependency of n + 1 dimensions, whose sizes
// follow the entries, from 3.01 on; other types are refused with the channel
// and the rest of its group.
TEST(MdfReader, DependencyTypesTakeTheirDimensions) {
  qdektest::TempDir dir;
  struct Case {
    uint16_t type, version;
    std::vector<uint16_t> sizes;
    const char* text;  // of the dependency; empty: refused
  } cases[] = {
      {2, 300, {}, "matrix dependency"},
      {256, 330, {5}, "multidimensional dependency"},
      {258, 330, {2, 3, 4}, "multidimensional dependency"},
      {256, 300, {5}, ""},
      {3, 330, {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.type) + " in " + std::to_string(c.version));
    Messages m;
    TMDFReader reader;
    File f;
    f.version = c.version;
    f.groups.push_back(
        mdffix::TimedGroup(0.1, 3, {Ch("c0", 0, 64, 8), Ch("c1", 0, 72, 8), Ch("c2", 0, 80, 8)}, 11, nullptr));
    mdffix::Dependency d;
    d.type = c.type;
    d.targets = {{0, 0, 1}};
    // The number of sizes goes with the type: 256 has one and 258, which is 256 + 2, has three.
    // The types below 256 have none.
    d.sizes = c.sizes;
    f.groups[0].groups[0].channels[2].dependency = d;  // c1 (after the time channel) on c0
    TmdfRoot* root = Open(reader, dir, f);
    ASSERT_NE(root, nullptr) << m.Dump();
    ASSERT_NE(root->FindChannel("c0"), nullptr);
    TmdfCN* c1 = root->FindChannel("c1");
    // An empty text marks a refused type. The fault ends the channel chain at "c1", so "c2" is
    // lost too, while the file and "c0" stay.
    if (!*c.text) {
      EXPECT_EQ(c1, nullptr);
      EXPECT_EQ(root->FindChannel("c2"), nullptr);
      EXPECT_TRUE(m.Has("E: Channel dependency block: Dependency type is invalid.")) << m.Dump();
      continue;
    }
    EXPECT_TRUE(m.Empty()) << m.Dump();
    ASSERT_TRUE(c1 && c1->dependency);
    EXPECT_EQ(c1->dependency->GetDependencyTypeText(), c.text);
    EXPECT_EQ(c1->dependency->entries.at(0).channel, root->FindChannel("c0"));
    EXPECT_EQ(c1->dependency->sizes, c.sizes);
    EXPECT_NE(root->FindChannel("c2"), nullptr);
  }
}

// A trigger block shorter than its count of events keeps its data group and
// the groups after it: the events its bytes hold are read, the rest are 0.
TEST(MdfReader, TriggerEventsPastTheBlocksEndReadAsZero) {
  qdektest::TempDir dir;
  const struct {
    const char* what;
    // The count the block declares, which may be higher than the number of events written into it.
    uint16_t count;
    std::vector<std::tuple<double, double, double>> written;
  } cases[] = {
      {"no event bytes for one event", 1, {}},
      {"one event's bytes for two", 2, {{1.5, 0.25, 2}}},
      {"both events' bytes", 2, {{1.5, 0.25, 2}, {3, 0.5, 4}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    File f;
    for (int i = 0; i < 2; ++i)
      f.groups.push_back(mdffix::TimedGroup(0.1, 3, {Ch("c" + std::to_string(i), 0, 64, 8)}, 9, nullptr));
    f.groups[0].triggers = c.written;
    // The count is set apart from the list of events, which is how a block comes to declare more
    // than its bytes hold.
    f.groups[0].triggerCount = c.count;
    Messages m;
    TMDFReader reader;
    TmdfRoot* root = Open(reader, dir, f);
    ASSERT_NE(root, nullptr) << m.Dump();
    ASSERT_EQ(root->dataGroups.size(), 2u) << m.Dump();
    // Just errors are ruled out here, not warnings. The second data group is checked above because
    // a trigger block that failed to load would end the chain of data groups.
    EXPECT_TRUE(m.capture.errors.empty()) << m.Dump();
    const TmdfTR* tr = root->dataGroups[0]->trigger.get();
    ASSERT_NE(tr, nullptr);
    ASSERT_EQ(tr->events.size(), c.count);
    for (size_t i = 0; i < tr->events.size(); ++i) {
      // An event past the written ones is compared with a value-initialized tuple, whose three
      // doubles are 0. In the second case event 0 is {1.5, 0.25, 2} and event 1 is all 0.
      const auto expected = i < c.written.size() ? c.written[i] : std::tuple<double, double, double>{};
      EXPECT_EQ(std::tie(tr->events[i].time, tr->events[i].preTime, tr->events[i].postTime), expected) << i;
    }
  }
}

TEST(MdfReader, RefusesFilesOfOtherVersionsWithTheirTexts) {
  qdektest::TempDir dir;
  struct Case {
    const char* name;
    uint16_t version;
    const char* formatId;
    // The text that tells the two cases apart. The mismatch is worded as a warning, yet it refuses
    // the file just as the unreadable identifier does: both end with the error that the block
    // cannot be read.
    const char* text;
  } cases[] = {
      {"mismatch.mdf", 320, "3.30    ", "W: Identification block: File version do not match with Format identifier."},
      {"garbled.mdf", 320, "3.x0    ", "E: Identification block: Format identifier is invalid."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Messages m;
    TMDFReader reader;
    File f;
    // The version stands in the file twice, as a number and as text. Setting formatId makes the
    // two disagree: 320 against "3.30", or against a text that is no number.
    f.version = c.version;
    f.formatId = c.formatId;
    f.groups.push_back(mdffix::TimedGroup(1, 1, {}, 8, nullptr));
    EXPECT_EQ(Open(reader, dir, f, c.name), nullptr);
    EXPECT_TRUE(m.Has(c.text)) << m.Dump();
    EXPECT_TRUE(m.Has("E: Identification block cannot be read.")) << m.Dump();
  }
  // An MDF 4 file passes the identification and fails at its header.
  Messages m;
  TMDFReader reader;
  // The identification block is 64 bytes long, with the version number in bytes 28 and 29, low
  // byte first: 410 is 0x019A, stored as 9A 01.
  std::string mdf4(64, '\0');
  std::memcpy(mdf4.data(), "MDF     4.10    ", 16);
  mdf4[28] = static_cast<char>(410 & 0xFF);
  mdf4[29] = static_cast<char>(410 >> 8);
  // MDF 4 block names have four characters. The reader takes the first two at byte 64 as the
  // block's name, so it finds "##" where it needs "HD".
  mdf4 += "##HD";
  mdf4 += std::string(100, '\0');
  qdektest::writeAll(dir.file("four.mf4"), mdf4);
  EXPECT_FALSE(reader.OpenFile(dir.file("four.mf4")));
  EXPECT_TRUE(m.Has("E: Header block: Invalid block identification. Required HD, but found ##.")) << m.Dump();
  EXPECT_TRUE(m.Has("E: Header block: Invalid header information.")) << m.Dump();
  EXPECT_TRUE(m.Has("E: Header block cannot be read.")) << m.Dump();
}

// A floating point channel whose bits contradict its type is loaded by its bits if they are 32 or
// 64, with a warning: type 2 with 64 bits becomes mdfDouble, type 3 with 32 bits becomes
// mdfSingle. With 16 bits no type fits and the channel is refused.
TEST(MdfReader, ChannelTypeChecksFollowTheirRules) {
  qdektest::TempDir dir;
  struct Case {
    const char* name;
    uint16_t version, dataType, bits;
    bool loads;
    uint8_t internal;
    const char* text;
  } cases[] = {
      {"single as double", 330, 2, 64, true, mdfDouble, "W: Channel block: Invalid bitcount for IEEE 754 Single type."},
      {"double as single", 330, 3, 32, true, mdfSingle,
       "W: Channel block: Invalid bitcount for IEEE 754 Double/Extended type."},
      {"double of 16 bits", 330, 3, 16, false, 0,
       "E: Channel block: Invalid bitcount for IEEE 754 Single/Extended type."},
      {"integer of 65 bits", 330, 0, 65, false, 0, "E: Channel block: Integer cannot exceed 64 bits."},
      {"string in 2.12", 212, 7, 16, false, 0,
       "E: Channel block: Read data type is not supported by current file version. Required version is 2.15 or "
       "higher."},
      {"unknown type", 330, 17, 8, false, 0, "E: Channel block: Data type is invalid."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Messages m;
    TMDFReader reader;
    File f;
    f.version = c.version;
    // The record has 18 bytes so that even the widest field fits: 65 bits from bit 64 on end in
    // byte 16. The refusal thus comes from the type check and not from the record's size.
    f.groups.push_back(mdffix::TimedGroup(1, 1, {Ch("x", c.dataType, 64, c.bits)}, 18, nullptr));
    TmdfRoot* root = Open(reader, dir, f);
    // A refused channel leaves the file loaded with its group; only the lookup of "x" tells the
    // cases apart.
    ASSERT_NE(root, nullptr);
    TmdfCN* x = root->FindChannel("x");
    EXPECT_EQ(x != nullptr, c.loads);
    if (x) {
      EXPECT_EQ(x->dataType, c.internal);
    }
    EXPECT_TRUE(m.Has(c.text)) << m.Dump();
  }
}

// Fields of no bits hold nothing: strings and byte arrays of no bytes are
// always empty, integers of no bits always 0; they and the channels after
// them in the group load and read on every path.
TEST(MdfReader, ZeroBitFieldsReadEmptyOrZero) {
  qdektest::TempDir dir;
  Messages m;
  TMDFReader reader;
  File f;
  // The five empty fields lie at the start of the double "d" and take no room, so time and "d"
  // fill the 16 bytes. "d" comes last in the chain: its values can be right only if none of the
  // empty fields stopped the loading of the group.
  f.groups.push_back(mdffix::TimedGroup(
      0.5, 3,
      {Ch("s", 7, 64, 0), Ch("b", 8, 64, 0), Ch("u", 0, 64, 0), Ch("i", 1, 67, 0), Ch("ube", 9, 64, 0),
       Ch("d", 3, 64, 64)},
      16, [](uint32_t r, std::vector<uint8_t>& rec) { mdffix::PutF64(rec, 8, r == 1 ? -1.5 : 1.5 * r); }));
  TmdfRoot* root = Open(reader, dir, f);
  ASSERT_NE(root, nullptr) << m.Dump();
  EXPECT_TRUE(m.Empty()) << m.Dump();
  TmdfCN* s = root->FindChannel("s");
  TmdfCN* b = root->FindChannel("b");
  ASSERT_TRUE(s && b && root->FindChannel("d"));
  EXPECT_EQ(mdftest::AllValues(reader, root->FindChannel("d")), (std::vector<double>{0, -1.5, 3}));
  // Strings and byte arrays are read through a set. Three records must still be counted, each with
  // an empty text, rather than no values at all.
  auto set = reader.CreateSignalSet();
  set->Add(s);
  set->Add(b);
  set->ReadData(-1, 0, 3);
  for (TmdfCN* c : {s, b}) {
    const TmdfBufferValues* v = set->FindValues(c);
    ASSERT_EQ(v->count, 3) << c->name;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(v->GetRawString(i), "") << c->name;
  }
  // The integers: record by record, as whole columns and as the overview's
  // lowest and highest.
  TmdfCG& group = *root->dataGroups[0]->groups[0];
  std::vector<TmdfCN*> integers;
  for (const char* name : {"u", "i", "ube"}) integers.push_back(root->FindChannel(name));
  ASSERT_TRUE(integers[0] && integers[1] && integers[2]);
  // The columns come back in the order of the channels passed in, so read[k] belongs to
  // integers[k] in the loop below.
  TmdfColumnReader columns(reader, group, integers);
  std::vector<std::vector<double>> read;
  ASSERT_EQ(columns.Read(0, 3, read), 3u);
  TmdfGroupSummary summary(group.timeChannel, integers);
  ASSERT_TRUE(summary.Build(reader, group, nullptr));
  for (size_t k = 0; k < integers.size(); ++k) {
    SCOPED_TRACE(integers[k]->name);
    EXPECT_EQ(mdftest::AllValues(reader, integers[k]), (std::vector<double>{0, 0, 0}));
    EXPECT_EQ(read[k], (std::vector<double>{0, 0, 0}));
    const TSummaryBlock block = summary.Of(integers[k])->Range(0, 1);
    EXPECT_EQ(block.low.value, 0);
    EXPECT_EQ(block.high.value, 0);
  }
  // Loading was checked for messages above; this covers the reads since then.
  EXPECT_TRUE(m.Empty()) << m.Dump();
}

// The recording time as text in the program's fixed settings (short date,
// long time), or "incorrect data" when the file gives none.
TEST(MdfReader, RecordingTimeTextTakesTheFixedSettings) {
  qdektest::TempDir dir;
  TMDFReader reader;
  File f;
  f.groups.push_back(mdffix::TimedGroup(1, 1, {Ch("x", 0, 64, 8)}, 9, nullptr));
  TmdfRoot* root = Open(reader, dir, f);
  ASSERT_NE(root, nullptr);
  // Day first, a year of two digits and no seconds, whatever the locale of the machine that runs
  // the test.
  EXPECT_EQ(root->hd->GetRecordingTimeText(), "31/12/07 23:59");
  // The text is made from recordingTime when asked for, so changing the field of the loaded header
  // is enough to get the text for a missing time.
  root->hd->recordingTime = 0;
  EXPECT_EQ(root->hd->GetRecordingTimeText(), "incorrect data");
}

TEST(MdfReader, FindsRecordsByTime) {
  qdektest::TempDir dir;
  TMDFReader reader;
  File f;
  f.groups.push_back(mdffix::TimedGroup(0.5, 10, {Ch("x", 0, 64, 8)}, 9, nullptr));
  TmdfRoot* root = Open(reader, dir, f);
  ASSERT_NE(root, nullptr);
  // Records lie at 0, 0.5 and so on to 4.5. The record wanted is the last one whose time is not
  // later than the given one, held to 0 and 9 at the ends: 2.0 is record 4, and 2.0 - 1e-6 is
  // still record 3.
  TmdfCG& g = *root->dataGroups[0]->groups[0];
  struct Case {
    // Where the search starts. It may be outside the group, as -7 and 99 are, and must not change
    // the result: 2.0 - 1e-13 gives record 4 from 0 as well as from 9.
    int hint;
    double time;
    int record;
  } cases[] = {{0, -3, 0},
               {0, 100, 9},
               {5, 2.0, 4},
               {-7, 4.5, 9},
               {99, 0.0, 0},
               {3, 1.5, 3},
               // A time below a record's by its last bits only is that record's,
               // from either side; a real gap below it is not.
               {0, 2.0 - 1e-13, 4},
               {9, 2.0 - 1e-13, 4},
               {0, 2.0 - 1e-6, 3},
               {0, 4.5 - 1e-13, 9}};
  for (const auto& c : cases) EXPECT_EQ(reader.FindRecordByTime(g, c.hint, c.time), c.record) << c.time;
}

// Records counts are outside input: a count far beyond the data block once sent
// every search and read into billions of failing reads (and an int overflow in
// the search by time). Counts are held to what the file can hold.
TEST(MdfReader, RecordsCountsBeyondTheFileAreHeldToItsSize) {
  qdektest::TempDir dir;
  struct Case {
    uint32_t declared;
    uint32_t written;
    uint32_t expected;
  } cases[] = {{2054514223u, 5, 5}, {0xFFFFFFFFu, 0, 0}, {7, 5, 5}, {5, 5, 5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.declared);
    File f;
    // The values count from 1, so a record that was read can be told from one left at 0.
    f.groups.push_back(mdffix::TimedGroup(0.5, c.written, {Ch("x", 0, 64, 8)}, 9,
                                          [](uint32_t r, std::vector<uint8_t>& rec) { rec[8] = uint8_t(r + 1); }));
    // TimedGroup has set the count to the records written; this puts the false one over it and
    // leaves the data as they are.
    f.groups[0].groups[0].recordCount = c.declared;
    Messages m;
    TMDFReader reader;
    TmdfRoot* root = Open(reader, dir, f);
    ASSERT_NE(root, nullptr) << m.Dump();
    TmdfCG& g = *root->dataGroups[0]->groups[0];
    EXPECT_EQ(g.recordCount, c.expected);
    // The warning must appear exactly when the count was cut. Its data group is counted from 1,
    // unlike the index into dataGroups, and the name in brackets is the group's channel besides
    // time.
    EXPECT_EQ(m.Has("W: Data group block: \"f.mdf\", data group 1 (\"x\") declares " + std::to_string(c.declared) +
                    " records, but the file holds at most " + std::to_string(c.written) + "."),
              c.declared != c.written);
    std::vector<double> expected;
    for (uint32_t r = 0; r < c.written; ++r) expected.push_back(r + 1);
    EXPECT_EQ(AllValues(reader, root->FindChannel("x")), expected);
    // A time far past the end gives the last record, 4 for five records. An empty group gives 0,
    // not -1, so a caller has to look at recordCount before using the result as an index.
    EXPECT_EQ(reader.FindRecordByTime(g, 0, 1e12), c.written ? int(c.written) - 1 : 0);
    auto set = reader.CreateSignalSet();
    set->Add(root->FindChannel("x"));
    // Nothing is checked afterwards: the call has to return, also for a group of no records and an
    // end time far past the data.
    set->ReadData(16, 0, 1e12);
  }
}

// Records without bytes take no room in the data block: a group of nothing
// but a time channel of 0 bits that declared four billion of them once made
// every read list each record's place, for minutes, up to gigabytes. They are
// counted no further than the data have bytes.
TEST(MdfReader, RecordsWithoutBytesAreCountedNoFurtherThanTheDataHaveBytes) {
  qdektest::TempDir dir;
  File f;
  DataGroup g;
  mdffix::Group group;
  group.recordSize = 0;
  group.recordCount = 0xFFFFFFFF;
  Channel time;
  time.name = "time";
  time.type = 1;
  time.bits = 0;
  // With no bits in the record, the time is the record's number times this rate, which gives
  // record 39 the time 39 * 0.5 = 19.5.
  time.rate = 0.5;
  group.channels = {time};
  g.groups = {group};
  g.records = {{0, std::vector<uint8_t>(40, 0)}};  // 40 bytes of data after the data group's link
  f.groups.push_back(g);
  Messages m;
  TMDFReader reader;
  TmdfRoot* root = Open(reader, dir, f);
  ASSERT_NE(root, nullptr) << m.Dump();
  TmdfCG& cg = *root->dataGroups[0]->groups[0];
  EXPECT_EQ(cg.recordCount, 40u);
  // This text has no names in brackets after the data group, as the group holds nothing but its
  // time channel.
  EXPECT_TRUE(
      m.Has("W: Data group block: \"f.mdf\", data group 1 declares 4294967295 records, but the file holds at most 40."))
      << m.Dump();
  auto set = reader.CreateSignalSet();
  set->Add(cg.timeChannel);
  set->ReadData(-1, 0, 0);  // to the group's end
  const TmdfBufferValues* times = set->FindValues(cg.timeChannel);
  ASSERT_EQ(times->count, 40);
  EXPECT_DOUBLE_EQ(times->Value(39), 19.5);
  set->ReadData(16, 0, 1e12);
  EXPECT_EQ(reader.FindRecordByTime(cg, 0, 1e12), 39);
}

// A structure cut short (a file cut inside its blocks, a link to a block of
// another kind) loses the parts after the cut: the message gives the count
// read in its block's words, and the damage the file notes names the file,
// the group and what of it is left out.
TEST(MdfReader, AStructureCutShortNamesTheFileTheGroupAndWhatIsLeftOut) {
  qdektest::TempDir dir;
  const std::string mixed = mdffix::Build(MixedFile(330, false));
  File three;
  for (int i = 0; i < 3; ++i)
    three.groups.push_back(mdffix::TimedGroup(0.1, 3, {Ch("c" + std::to_string(i), 0, 64, 8)}, 9, nullptr));
  const std::string threeGroups = mdffix::Build(three);
  const std::string field =
      qdektest::readAll(std::string(QDEK_SOURCE_DIR) + "/tests/formats/field/three-groups-330.mdf");
  // Copies the four bytes out instead of casting the pointer, since a link may stand at any offset
  // in the string.
  const auto u32 = [](const std::string& b, size_t at) {
    uint32_t v;
    std::memcpy(&v, b.data() + at, 4);
    return v;
  };
  // The fourth block of the mixed file's channel chain: "f32", after the
  // time channel, "unsigned twelve" and "s12".
  uint32_t f32 = u32(mixed, u32(mixed, u32(mixed, 68) + 8) + 8);
  // A channel block's link to the next channel is at byte 4. Three steps lead from the time
  // channel over "unsigned twelve" and "s12" to "f32".
  for (int i = 0; i < 3; ++i) f32 = u32(mixed, f32 + 4);
  // Follows the first link of the header and then the next links of two data groups. Cut ten bytes
  // into the third group, the file still holds a valid link to it but not the whole block. Two
  // groups of a time and a value channel remain, the 4 channels expected.
  const uint32_t thirdDg = u32(threeGroups, u32(threeGroups, u32(threeGroups, 68) + 4) + 4);
  struct Case {
    const char* what;
    std::string bytes;
    const char* message;
    const char* noted;
    size_t channels;  // read, time channels included
  } cases[] = {
      {"cut inside a channel block", mixed.substr(0, f32 + 100),
       "E: Channel group block: Only 3 channels from 6 are read. Next one cannot be read.",
       "Channel group block: \"cut.mdf\", data group 1 (\"unsigned twelve\", \"s12\"): Only 3 channels from 6 "
       "are read. Next one cannot be read. Its last 3 channels are left out.",
       3},
      {"a channel's conversion link to the header",
       [&] {
         std::string b = mixed;
         // The header's own offset: the link stays inside the file but leads to a block of the
         // wrong kind. The channel's block is whole here, so the damage can name "f32" as the
         // first channel lost, which it does not in the case of the cut block.
         const uint32_t header = 64;
         std::memcpy(b.data() + f32 + 8, &header, 4);
         return b;
       }(),
       "E: Channel group block: Only 3 channels from 6 are read. Next one cannot be read.",
       "Channel group block: \"cut.mdf\", data group 1 (\"unsigned twelve\", \"s12\"): Only 3 channels from 6 "
       "are read. Next one cannot be read. Its last 3 channels are left out, from \"f32\" on.",
       3},
      // Files written as the field's common library writes them hold their
      // data first and their channel groups last.
      {"cut before the last channel group", field.substr(0, 53000),
       "E: Data group block: Only 0 channel groups from 1 are read. Next one cannot be read.",
       "Data group block: \"cut.mdf\", data group 3: Only 0 channel groups from 1 are read. Next one cannot be "
       "read. Its channel group is left out with its channels.",
       5 + 3},
      {"cut inside the third data group", threeGroups.substr(0, thirdDg + 10),
       "E: Only 2 data groups from 3 are read. Next one cannot be read.",
       "\"cut.mdf\": Only 2 data groups from 3 are read. Next one cannot be read. Its last data group is left out "
       "with its channels.",
       4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    qdektest::writeAll(dir.file("cut.mdf"), c.bytes);
    Messages m;
    TMDFReader reader;
    // In all these cases the open succeeds with what was read before the fault, so the loss shows
    // only in the messages and in Damage.
    ASSERT_TRUE(reader.OpenFile(dir.file("cut.mdf"))) << m.Dump();
    EXPECT_TRUE(m.Has(c.message)) << m.Dump();
    EXPECT_EQ(reader.GetFile(0)->channels.size(), c.channels);
    const std::vector<std::string>& damage = reader.GetFile(0)->Damage;
    EXPECT_NE(std::find(damage.begin(), damage.end(), c.noted), damage.end());
  }
}

// Periods and durations far apart must not overflow the step counts.
TEST(MdfReader, ExtremePeriodsKeepStepCountsInRange) {
  qdektest::TempDir dir;
  File f;
  // The range read below is 1e300 long and would hold 1e600 periods of this group, more than a
  // double can express, let alone an int. The other group has the opposite extreme, a period as
  // long as the range.
  f.groups.push_back(mdffix::TimedGroup(1e-300, 3, {Ch("fast", 0, 64, 8)}, 9, nullptr));
  f.groups.push_back(mdffix::TimedGroup(1e300, 3, {Ch("slow", 0, 64, 8)}, 9, nullptr));
  Messages m;
  TMDFReader reader;
  TmdfRoot* root = Open(reader, dir, f);
  ASSERT_NE(root, nullptr) << m.Dump();
  auto set = reader.CreateSignalSet();
  set->Add(root->FindChannel("fast"));
  set->Add(root->FindChannel("slow"));
  set->ReadData(16, 0, 1e300);
  set->ReadData(16, -1e300, 1e300);
  // The count of steps ends at the highest int instead of wrapping to a negative number.
  EXPECT_EQ(set->StepCount, INT32_MAX);
}

TEST(MdfReader, SurvivesEveryTruncationOfAFile) {
  qdektest::TempDir dir;
  File f = MixedFile(330, false);
  // A conversion with texts adds blocks and links of its own to the file, so that cuts fall inside
  // those too.
  mdffix::Conversion cc;
  cc.type = 12;
  cc.ranges = {{0, 0, "default"}, {0, 10, "low"}};
  f.groups[0].groups[0].channels[1].conversion = cc;
  std::string bytes = mdffix::Build(f);
  Messages m;
  // 17 has no factor in common with field sizes of 2, 4 or 8 bytes, so successive cuts fall at
  // changing places within fields. The first file is empty, and the loop ends before the whole
  // one.
  for (size_t n = 0; n < bytes.size(); n += 17) {
    TMDFReader reader;
    qdektest::writeAll(dir.file("cut.mdf"), bytes.substr(0, n));
    // Both outcomes are allowed, a refusal and a partly loaded file. If it loads, its channels are
    // read in full, as a count or link that outlived the cut would do its harm there; the values
    // themselves are not compared.
    if (reader.OpenFile(dir.file("cut.mdf"))) {
      TmdfRoot* root = reader.GetFile(0);
      for (TmdfCN* c : root->channels) AllValues(reader, c);
    }
  }
  EXPECT_FALSE(m.Empty());
}

TEST(MdfReader, NeverChangesTheFileAndRefusesFilesBeyondItsLinks) {
  qdektest::TempDir dir;
  File f = MixedFile(330, false);
  std::string path = dir.file("ro.mdf");
  qdektest::writeAll(path, mdffix::Build(f));
  // Without write permission, an attempt to open the file for writing fails for an ordinary user.
  ASSERT_EQ(chmod(path.c_str(), 0444), 0);
  struct stat before, after;
  stat(path.c_str(), &before);
  {
    // The reader goes out of scope before the second stat, so anything done on closing is covered
    // as well.
    TMDFReader reader;
    ASSERT_TRUE(reader.OpenFile(path));
    AllValues(reader, reader.GetFile(0)->FindChannel("f64"));
  }
  stat(path.c_str(), &after);
  EXPECT_EQ(after.st_mode, before.st_mode);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  // The nanoseconds are compared too, since the whole test can run within one second.
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_EQ(qdektest::readAll(path), mdffix::Build(f));

  // A sparse file of 4 GiB: its tail lies beyond what any link can name.
  std::string big = dir.file("big.mdf");
  // A sound file comes first, so its size is the one reason left to refuse it.
  qdektest::writeAll(big, mdffix::Build(f));
  // Growing a file this way adds zeros without writing 4 GiB to disk. The shift needs the 64-bit
  // type, as 1 << 32 does not fit an int.
  ASSERT_EQ(truncate(big.c_str(), int64_t{1} << 32), 0);
  Messages m;
  TMDFReader reader;
  EXPECT_FALSE(reader.OpenFile(big));
  EXPECT_TRUE(m.Has("E: File is larger than the 4 GiB its 32-bit links can address.")) << m.Dump();
}

TEST(MdfReader, RefusesTheSameFileTwiceAndSortsByShortName) {
  qdektest::TempDir dir;
  Messages m;
  File f = MixedFile(330, false);
  // One content under three names: it is the path, not the bytes, that makes a file the same one.
  // They are opened in the order b, A, c, so sorting has something to change.
  for (const char* n : {"b.mdf", "A.mdf", "c.mdf"}) qdektest::writeAll(dir.file(n), mdffix::Build(f));
  TMDFReader reader;
  for (const char* n : {"b.mdf", "A.mdf", "c.mdf"}) ASSERT_TRUE(reader.OpenFile(dir.file(n)));
  EXPECT_EQ(reader.GetFile(0)->shortName, "A.mdf");
  EXPECT_EQ(reader.GetFile(2)->shortName, "c.mdf");
  // Spaces around the path are ignored when it is compared with the loaded ones. The second open
  // is refused with a mere information, and the count stays at 3.
  EXPECT_FALSE(reader.OpenFile("  " + dir.file("b.mdf") + " "));
  EXPECT_TRUE(m.Has("I: Loading file canceled. File is already loaded."));
  EXPECT_EQ(reader.GetCount(), 3);
  TMDFReader unsorted;
  // Set before the first open, so the files stay in the order in which they were opened.
  unsorted.AutoSortByShortName = false;
  for (const char* n : {"b.mdf", "A.mdf", "c.mdf"}) ASSERT_TRUE(unsorted.OpenFile(dir.file(n)));
  EXPECT_EQ(unsorted.GetFile(0)->shortName, "b.mdf");
  int removed = 0;
  // Called once for each file that CloseAll removes, which makes three.
  unsorted.OnBeforeRemoveMDF = [&](TmdfRoot*) { ++removed; };
  unsorted.CloseAll();
  EXPECT_EQ(removed, 3);
}

TEST(MdfReader, SuppressedMessagesStayAwayUntilRestored) {
  Messages m;
  TMDFReader reader;
  // Restoring without an earlier suppression must do no harm: messages stay enabled.
  reader.RestoreMessages();
  EXPECT_TRUE(nxUtils.ErrorEnabled);
  reader.SuppressMessages();
  EXPECT_FALSE(reader.OpenFile("/no/such/file.mdf"));
  EXPECT_TRUE(m.Empty());
  reader.RestoreMessages();
  // The same failing open as before, so the message that appears now is due to the restoring
  // alone. Ending in the restored state also keeps the shared nxUtils from silencing tests that
  // run later.
  EXPECT_FALSE(reader.OpenFile("/no/such/file.mdf"));
  EXPECT_TRUE(m.Has("E: File does not exist.")) << m.Dump();
}
