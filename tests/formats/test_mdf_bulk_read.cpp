// Bulk reads take their records a block at a time; every value they give must
// be the one a seek to the value and the channel's own decoder give.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "MdfTestSupport.h"
#include "formats/MdfColumnReader.h"
#include "formats/MdfWriter.h"

using mdffix::Channel;
using mdffix::File;
using mdftest::Open;

namespace {

using mdffix::Ch;

// The parameters are stored offset first, so a raw value x becomes offset + factor * x.
mdffix::Conversion Linear(double offset, double factor) {
  mdffix::Conversion c;
  c.type = 0;
  c.params = {offset, factor};
  return c;
}

// Every kind of value side by side, 20,000 records of 48 bytes: more than one
// block of records.
File EveryKind(bool bigEndian, uint32_t records = 20000) {
  File f;
  f.bigEndian = bigEndian;
  // The third argument is the start bit and the fourth the length in bits; the record writer below
  // has to use the same places. Bit 96 is byte 12 and bit 352 is byte 44, which ends the record at
  // 48 bytes. The first eight bytes hold the time, and u12 starts at bit 67, inside a byte.
  std::vector<Channel> chans = {Ch("u12", 0, 67, 12),     Ch("s10", 1, 80, 10),    Ch("f32", 2, 96, 32),
                                Ch("f64", 3, 128, 64),    Ch("ube", 9, 192, 16),   Ch("sbe", 10, 208, 16),
                                Ch("fbe", 11, 224, 32),   Ch("text", 7, 256, 32),  Ch("vax", 4, 288, 32),
                                Ch("f32raw", 2, 320, 32), Ch("f32lin", 2, 352, 32)};
  chans[0].conversion = Linear(0.5, 2);
  mdffix::Conversion table;
  table.type = 1;
  // The table is made of pairs, -10 to 100 and 10 to 200. The f32 values swing between -12 and 12,
  // so they also pass both ends of the table.
  table.params = {-10, 100, 10, 200};
  chans[2].conversion = table;
  chans[3].conversion = Linear(-1, 0.001);
  chans[10].conversion = Linear(0.1, 0.3);
  f.groups.push_back(mdffix::TimedGroup(0.01, records, chans, 48, [=](uint32_t r, std::vector<uint8_t>& rec) {
    mdffix::PutF64(rec, 0, r * 0.01, bigEndian);
    mdffix::PutBits(rec, 67, 12, r * 7, bigEndian);
    mdffix::PutBits(rec, 80, 10, r * 13, bigEndian);
    mdffix::PutF32(rec, 12, std::sin(r * 0.1f) * 12, bigEndian);
    mdffix::PutF64(rec, 16, r * 1.25 - 3, bigEndian);
    // The channels ube, sbe and fbe are written big-endian whatever the file's byte order, so one
    // record mixes both orders in a little-endian file.
    mdffix::PutBits(rec, 192, 16, r * 3, true);
    mdffix::PutBits(rec, 208, 16, r * 5, true);
    mdffix::PutF32(rec, 28, r * -0.5f, true);
    const std::string s = std::to_string(r);
    // The text field is four bytes wide: shorter numbers are filled with zeros and longer ones
    // cut, so 12345 is stored as 1234.
    for (size_t i = 0; i < 4; ++i) rec[32 + i] = i < s.size() ? uint8_t(s[i]) : 0;
    mdffix::PutBits(rec, 288, 32, 0x40800000u + r * 4099, false);
    mdffix::PutF32(rec, 40, std::cos(r * 0.01f) * 1e5f, bigEndian);
    mdffix::PutF32(rec, 44, r * 0.37f - 100, bigEndian);
  }));
  return f;
}

// The value of each record read alone, as the single-value paths read it.
std::vector<double> OneByOne(TMDFReader& reader, TmdfCN* c) {
  std::vector<double> out;
  TmdfCG* g = c->Group();
  for (uint32_t r = 0; r < g->recordCount; ++r) {
    // A virtual channel has no bytes in the record and takes its value from this index, so it must
    // be set before decoding.
    c->virtualRecord = r;
    // The stream has to stand on the channel's own first byte before DecodeRecord, so the record
    // position and both channel offsets are added.
    EXPECT_TRUE(reader.SeekStream(*c->root, true, g->RecordPosition(r) + c->additionalOffset + c->byteOffset));
    EXPECT_TRUE(c->DecodeRecord(false));
    // Texts become NaN so that columns of every kind can be compared as doubles.
    out.push_back(c->physicalKind == mdfPhysText ? std::nan("") : double(c->physicalValue));
  }
  return out;
}

// Same bits, NaN included.
::testing::AssertionResult Same(const std::vector<double>& a, const std::vector<double>& b) {
  if (a.size() != b.size()) return ::testing::AssertionFailure() << a.size() << " values, not " << b.size();
  // Comparing bytes tells 0.0 from -0.0, which == would not. Two NaNs count as equal whatever
  // their bits.
  for (size_t i = 0; i < a.size(); ++i)
    if (std::memcmp(&a[i], &b[i], 8) != 0 && !(std::isnan(a[i]) && std::isnan(b[i])))
      return ::testing::AssertionFailure() << "value " << i << ": " << a[i] << " != " << b[i];
  return ::testing::AssertionSuccess();
}

// Whole columns read 777 records at a time.
std::vector<std::vector<double>> Columns(TMDFReader& reader, TmdfCG& group, const std::vector<TmdfCN*>& channels) {
  TmdfColumnReader columns(reader, group, channels);
  std::vector<std::vector<double>> all(channels.size()), block;
  // 777 does not divide the record count: 20,000 records are 25 full blocks and one of 575. The
  // next Read lies past the end and returns 0, which ends the loop.
  for (uint32_t first = 0; columns.Read(first, 777, block) > 0; first += 777)
    for (size_t k = 0; k < block.size(); ++k) all[k].insert(all[k].end(), block[k].begin(), block[k].end());
  return all;
}

}  // namespace

TEST(MdfBulkRead, WholeChannelsGiveTheValuesOfSingleReadsForEveryKindAndByteOrder) {
  for (bool bigEndian : {false, true}) {
    SCOPED_TRACE(bigEndian);
    qdektest::TempDir dir;
    TMDFReader reader;
    TmdfRoot* root = Open(reader, dir, EveryKind(bigEndian));
    ASSERT_NE(root, nullptr);
    TmdfCG& group = *root->FindChannel("u12")->Group();
    std::vector<TmdfCN*> channels;
    for (auto& c : group.channels) channels.push_back(c.get());
    const auto columns = Columns(reader, group, channels);
    // All channels of the group through one signal set, in one walk.
    auto set = reader.CreateSignalSet();
    for (TmdfCN* c : channels) set->Add(c);
    // The buffer is sized for the whole group so that one ReadData can hold a value for each
    // record.
    set->SetBufferSize(group.recordCount);
    set->ReadData(-1, 0, group.recordCount);
    for (size_t k = 0; k < channels.size(); ++k) {
      SCOPED_TRACE(channels[k]->name);
      // The single reads move the stream and change the channel's current value, so they run after
      // both bulk reads have been taken.
      const std::vector<double> expected = OneByOne(reader, channels[k]);
      std::vector<double> buffered;
      const TmdfBufferValues* values = set->FindValues(channels[k]);
      for (int32_t i = 0; i < values->count; ++i) buffered.push_back(values->Value(i));
      EXPECT_TRUE(Same(buffered, expected));
      EXPECT_TRUE(Same(columns[k], expected));
    }
    // Texts compare as NaN above, so one is checked by its characters here. Record 123 fills three
    // of the field's four bytes, and the last is cut off.
    EXPECT_EQ(set->FindValues(root->FindChannel("text"))->rawTexts[123].substr(0, 3), "123");
  }
}

TEST(MdfBulkRead, GroupsWithRecordIdsAndAVirtualTimeReadTheirOwnRecords) {
  qdektest::TempDir dir;
  File f;
  mdffix::DataGroup g;
  g.recordIds = 1;
  mdffix::Group fast, slow;
  fast.recordId = 1;
  fast.recordSize = 2;
  slow.recordId = 2;
  slow.recordSize = 8;
  // This time channel has a length of zero bits: its values come from the record index and the
  // rate of 0.5, not from the file.
  Channel virtualTime = Ch("t", 0, 0, 0);
  virtualTime.type = 1;
  virtualTime.rate = 0.5;
  fast.channels = {virtualTime, Ch("fast", 0, 0, 16)};
  Channel t = Ch("t", 3, 0, 64);
  t.type = 1;
  slow.channels = {t};
  slow.channels.push_back(Ch("slow", 3, 0, 64));
  slow.channels.back().startBit = 0;
  slow.recordSize = 8;
  for (uint32_t r = 0; r < 30000; ++r) {
    std::vector<uint8_t> a(2);
    mdffix::PutBits(a, 0, 16, r);
    // The leading number is the group's place in g.groups, 0 for fast and 1 for slow, and not its
    // record id, which is 1 or 2. Records of 2 and 8 bytes alternate irregularly, so a position
    // cannot be found by multiplying one record size.
    g.records.push_back({0, a});
    if (r % 3 == 0) {
      std::vector<uint8_t> b(8);
      mdffix::PutF64(b, 0, r * 0.25);
      g.records.push_back({1, b});
    }
  }
  // The counts must agree with the loop above, where every third of the 30,000 rounds adds a slow
  // record. They are set before the groups are copied into g.
  fast.recordCount = 30000;
  slow.recordCount = 10000;
  g.groups = {fast, slow};
  f.groups.push_back(g);
  TMDFReader reader;
  TmdfRoot* root = Open(reader, dir, f);
  ASSERT_NE(root, nullptr);
  for (const char* name : {"fast", "slow"}) {
    SCOPED_TRACE(name);
    TmdfCN* c = root->FindChannel(name);
    TmdfCG& group = *c->Group();
    // Columns come back in the order of the channels given, so the time is column 0 and the
    // channel itself column 1.
    const auto columns = Columns(reader, group, {group.timeChannel, c});
    EXPECT_TRUE(Same(columns[1], OneByOne(reader, c)));
    EXPECT_TRUE(Same(columns[0], OneByOne(reader, group.timeChannel)));
    EXPECT_TRUE(Same(mdftest::AllValues(reader, c), columns[1]));
  }
  // The group is also read without its time channel. Its last record holds 29999, which still fits
  // the 16 bits.
  EXPECT_EQ(Columns(reader, *root->FindChannel("fast")->Group(), {root->FindChannel("fast")})[0][29999], 29999);
}

TEST(MdfBulkRead, ExportsCopyEveryRecordOfEveryKindAcrossBlocks) {
  for (bool bigEndian : {false, true}) {
    SCOPED_TRACE(bigEndian);
    qdektest::TempDir dir;
    TMDFReader reader;
    TmdfRoot* root = Open(reader, dir, EveryKind(bigEndian));
    ASSERT_NE(root, nullptr);
    auto set = reader.CreateSignalSet();
    // Channels whose kind is not 0 are left out of the set, and the comparison below skips them by
    // the same test.
    for (TmdfCN* c : root->channels)
      if (c->kind == 0) set->Add(c);
    set->ResetJoin();
    TMDFWriter writer;
    writer.SetExportVersion(mdfwv320);
    ASSERT_TRUE(writer.ExportSignalSet(dir.file("out.mdf"), *set, std::nan(""), 0));
    TMDFReader copy;
    ASSERT_TRUE(copy.OpenFile(dir.file("out.mdf")));
    for (TmdfCN* c : root->channels) {
      if (c->kind != 0) continue;
      SCOPED_TRACE(c->name);
      // The copy may order its channels differently, so they are matched by name.
      TmdfCN* written = copy.GetFile(0)->FindChannel(c->name);
      ASSERT_NE(written, nullptr);
      EXPECT_TRUE(Same(mdftest::AllValues(copy, written), OneByOne(reader, c)));
    }
  }
}

// Readers that hold records at the same time, more of them than the read
// buffers they share, each reading blocks from a place of its own in turn;
// half of them made anew halfway: each keeps its own records.
TEST(MdfBulkRead, ReadersSideBySideKeepTheirOwnRecords) {
  qdektest::TempDir dir;
  TMDFReader reader;
  TmdfRoot* root = Open(reader, dir, EveryKind(false));
  ASSERT_NE(root, nullptr);
  TmdfCG& group = *root->FindChannel("u12")->Group();
  std::vector<TmdfCN*> wanted;
  for (int round = 0; round < 2; ++round)
    for (auto& c : group.channels) wanted.push_back(c.get());
  // Each channel is taken twice to get enough readers; with 16 or fewer the sharing described
  // above would not be put to the test.
  ASSERT_GT(wanted.size(), 16u);
  constexpr uint32_t kRows = 777;
  // Rounded up so that the short last block counts too: 20,000 records in rows of 777 make 26
  // blocks.
  const uint32_t blocks = (group.recordCount + kRows - 1) / kRows;
  std::vector<std::unique_ptr<TmdfColumnReader>> readers;
  for (TmdfCN* c : wanted) readers.push_back(std::make_unique<TmdfColumnReader>(reader, group, std::vector{c}));
  std::vector<std::vector<double>> all(wanted.size(), std::vector<double>(group.recordCount));
  std::vector<std::vector<double>> block;
  for (uint32_t step = 0; step < blocks; ++step) {
    // At step 13 the readers with an even index are replaced while the others still hold their
    // records, so giving up and taking buffers is tested in the middle of the reading.
    if (step == blocks / 2)
      for (size_t k = 0; k < readers.size(); k += 2)
        readers[k] = std::make_unique<TmdfColumnReader>(reader, group, std::vector{wanted[k]});
    for (size_t k = 0; k < readers.size(); ++k) {
      // Reader k starts 3k blocks ahead and wraps around: at step 0, reader 9 gets 27 % 26 = 1 and
      // begins at record 777. Over 26 steps each reader visits each block once, so its whole
      // column is filled.
      const uint32_t first = (step + uint32_t(k) * 3) % blocks * kRows;
      const uint32_t got = readers[k]->Read(first, kRows, block);
      ASSERT_GT(got, 0u);
      // The last block gives 575 values, so the count returned decides how many are copied; a full
      // 777 would run past the end of the column.
      std::copy_n(block[0].begin(), got, all[k].begin() + first);
    }
  }
  for (size_t k = 0; k < wanted.size(); ++k) {
    SCOPED_TRACE(wanted[k]->name);
    EXPECT_TRUE(Same(all[k], OneByOne(reader, wanted[k])));
  }
}
