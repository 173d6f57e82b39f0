// Point items on channels of one MDF channel group share one walk over the
// group's records; each item must still get its own channel's samples, in
// every block, however the items and readers advance against each other.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>

#include "MdfFixture.h"
#include "TestSupport.h"
#include "formats/CUnitNXPointReader.h"
#include "formats/MdfBlocks.h"
#include "formats/MdfGroupWalk.h"
#include "formats/TamrixMDF.h"

namespace {

constexpr uint32_t kRecords = 37;

double AOf(uint32_t r) { return std::sin(r * 0.3) * 100; }
uint32_t BRaw(uint32_t r) { return (r * 977) % 65536; }
uint32_t StateOf(uint32_t r) { return r % 3; }

// One group of 37 records at 0.01 s: a double, a 16-bit value with a linear
// conversion and an 8-bit state with a text table.
mdffix::File OneGroupFile() {
  mdffix::Channel a;
  a.name = "A";
  a.dataType = 3;
  a.startBit = 64;
  a.bits = 64;
  mdffix::Channel b;
  b.name = "B";
  b.startBit = 128;
  b.bits = 16;
  b.conversion = mdffix::Conversion{};
  b.conversion->type = 0;
  b.conversion->params = {-5, 0.25};
  mdffix::Channel state;
  state.name = "State";
  state.startBit = 144;
  state.bits = 8;
  state.conversion = mdffix::Conversion{};
  state.conversion->type = 11;
  state.conversion->texts = {{0, "off"}, {1, "on"}, {2, "fault"}};
  mdffix::File file;
  file.groups.push_back(
      mdffix::TimedGroup(0.01, kRecords, {a, b, state}, 19, [](uint32_t r, std::vector<uint8_t>& record) {
        mdffix::PutF64(record, 8, AOf(r));
        mdffix::PutBits(record, 128, 16, BRaw(r));
        mdffix::PutBits(record, 144, 8, StateOf(r));
      }));
  return file;
}

class MdfWalkTest : public ::testing::Test {
 public:
  void SetUp() override {
    ASSERT_TRUE(mdffix::WriteFile(OneGroupFile(), dir.file("run.dat")));
    // Blocks of 4 records: every walk crosses many block ends.
    mdf.PointBuffer = 4;
    ASSERT_TRUE(mdf.OpenFile(dir.file("run.dat")));
    for (const char* name : {"A", "B", "State"}) {
      channels.push_back(mdf.GetFile(0)->FindChannel(name));
      ASSERT_NE(channels.back(), nullptr) << name;
    }
  }
  // What channel k holds at record r (a text table's item: its number).
  static double Expected(size_t k, uint32_t r) {
    if (k == 0) return AOf(r);
    if (k == 1) return BRaw(r) * 0.25 - 5;
    return StateOf(r);
  }

  qdektest::TempDir dir;
  TMDFReader mdf;
  std::vector<TmdfCN*> channels;
};

// The next plain-merge row: its time and each item's value.
bool NextRow(TnxPointReader& reader, double& time, std::vector<std::optional<double>>& row) {
  TValueList values;
  double progress = 0;
  const bool finished = reader.NextRow(values, progress);
  time = reader.Settings.RowTime;
  row.clear();
  for (const void* v : values) row.push_back(v ? std::optional(*static_cast<const double*>(v)) : std::nullopt);
  return !finished && !std::isnan(time);
}

// Walks every record: row r comes at r * 10 ms and holds, for each item i,
// what channel items[i] holds at record r.
void ExpectEveryRecord(TnxPointReader& reader, const std::vector<size_t>& items) {
  double time = 0;
  std::vector<std::optional<double>> row;
  for (uint32_t r = 0; r < kRecords; ++r) {
    SCOPED_TRACE(r);
    NextRow(reader, time, row);
    EXPECT_NEAR(time, r * 0.01, 1e-12);
    ASSERT_EQ(row.size(), items.size());
    for (size_t i = 0; i < items.size(); ++i) {
      ASSERT_TRUE(row[i].has_value()) << i;
      EXPECT_EQ(*row[i], MdfWalkTest::Expected(items[i], r)) << i;
    }
  }
}

TEST_F(MdfWalkTest, ItemsOnOneGroupEachGetTheirOwnChannelInEveryBlock) {
  TnxPointReader reader;
  // A channel twice, and the text-table channel beside the number channels.
  const std::vector<size_t> items = {0, 1, 0, 2};
  for (size_t k : items) reader.AddItem(channels[k]);
  EXPECT_EQ(reader.GetItem(1)->TotalCount, kRecords);
  ExpectEveryRecord(reader, items);
  for (const auto& item : reader.Items) EXPECT_DOUBLE_EQ(item->Progress, 1.0);
}

// A reader that defers its items' first reads: before them a caller learns
// each item's source and count and nothing is read; asked for them more than
// once, the items still begin at the first record.
TEST_F(MdfWalkTest, DeferredItemsReadTheirFirstSamplesOnceWhenAsked) {
  TnxPointReader reader;
  reader.DeferFirstReads = true;
  for (size_t k = 0; k < channels.size(); ++k) reader.AddItem(channels[k]);
  for (const auto& item : reader.Items) {
    EXPECT_EQ(item->TotalCount, kRecords);
    EXPECT_TRUE(std::isnan(item->CurTime) && std::isnan(item->NextTime));
  }
  reader.ReadFirstSamples();
  reader.ReadFirstSamples();
  reader.Start();
  ExpectEveryRecord(reader, {0, 1, 2});
  double time = 0;
  std::vector<std::optional<double>> row;
  EXPECT_FALSE(NextRow(reader, time, row));
}

// Two readers over the same group at once, one far ahead of the other, and a
// third made after the first is gone.
TEST_F(MdfWalkTest, ReadersOnOneGroupAdvanceIndependently) {
  auto ahead = std::make_unique<TnxPointReader>();
  ahead->AddItem(channels[0]);
  ahead->AddItem(channels[1]);
  TnxPointReader behind;
  behind.AddItem(channels[1]);
  double time = 0;
  std::vector<std::optional<double>> row;
  uint32_t aheadRow = 0, behindRow = 0;
  auto check = [&](TnxPointReader& reader, uint32_t& r, const std::vector<size_t>& items, uint32_t rows) {
    for (uint32_t end = std::min(kRecords, r + rows); r < end; ++r) {
      NextRow(reader, time, row);
      ASSERT_EQ(row.size(), items.size());
      for (size_t i = 0; i < items.size(); ++i) {
        ASSERT_TRUE(row[i].has_value()) << r;
        EXPECT_EQ(*row[i], Expected(items[i], r)) << r;
      }
    }
  };
  check(*ahead, aheadRow, {0, 1}, 21);
  check(behind, behindRow, {1}, 3);
  check(*ahead, aheadRow, {0, 1}, 5);
  check(behind, behindRow, {1}, 30);
  ahead.reset();
  TnxPointReader later;
  later.AddItem(channels[0]);
  uint32_t laterRow = 0;
  check(later, laterRow, {0}, kRecords);
  check(behind, behindRow, {1}, kRecords);
  EXPECT_EQ(behindRow, kRecords);
  EXPECT_FALSE(NextRow(later, time, row));
}

// Cursors that join while a block is held take their columns of it without
// disturbing the columns the others hold or took already; a cursor that
// leaves, and any block asked for twice, still read right.
TEST_F(MdfWalkTest, CursorsJoiningAtTheHeldBlockKeepEveryColumnRight) {
  TmdfGroupWalk walk(mdf, *channels[0]->Group(), 4);
  std::vector<double> times, values;
  auto take = [&](size_t slot, uint32_t block, size_t k) {
    SCOPED_TRACE(testing::Message() << "slot " << slot << " block " << block);
    ASSERT_EQ(walk.Take(slot, block, times, values), 4u);
    ASSERT_EQ(values.size(), 4u);
    for (uint32_t i = 0; i < 4; ++i) {
      EXPECT_NEAR(times[i], (4 * block + i) * 0.01, 1e-12);
      EXPECT_EQ(values[i], Expected(k, 4 * block + i)) << i;
    }
  };
  const size_t a = walk.Join(channels[0]);
  take(a, 0, 0);
  const size_t b = walk.Join(channels[1]);
  take(b, 0, 1);
  take(a, 0, 0);
  const size_t c = walk.Join(channels[2]);
  const size_t d = walk.Join(channels[0]);
  take(d, 0, 0);
  take(c, 0, 2);
  take(b, 0, 1);
  take(a, 1, 0);
  walk.Leave(b);
  const size_t e = walk.Join(channels[1]);
  take(e, 1, 1);
  take(c, 1, 2);
  take(d, 1, 0);
  take(a, 1, 0);
  take(e, 2, 1);
}

}  // namespace
