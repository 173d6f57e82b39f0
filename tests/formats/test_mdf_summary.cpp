// The summaries of an MDF channel group: every block found from the
// records' bytes holds the very samples that decoding each record and
// comparing the values gives (first, last, lowest and highest, ties to the
// earliest), whatever the stored type, the conversion, NaNs, infinities or
// numbers that convert to one value; a stopped build resumes to the same.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "MdfTestSupport.h"
#include "formats/MdfBlockExtremes.h"
#include "formats/MdfBlocks.h"
#include "formats/MdfColumnReader.h"
#include "formats/MdfSummary.h"

namespace {

constexpr uint32_t kBlock = TmdfGroupSummary::kBlock;
constexpr uint32_t kRecords = 70000;  // three pieces of the pass, the last block short
constexpr uint16_t kRecordSize = 41;
// A NaN time and a NaN single as a block's last record, an infinity inside one.
constexpr uint32_t kNanTime = 6 * kBlock - 1, kNanFloat = 10 * kBlock - 1, kInfFloat = 11 * kBlock + 3;

mdffix::Conversion Linear(double p1, double p2) {
  mdffix::Conversion c;
  c.type = 0;
  c.params = {p1, p2};
  return c;
}

void PutF32(std::vector<uint8_t>& rec, size_t at, float f) { std::memcpy(rec.data() + at, &f, 4); }

// A block of records whose times go back 10 s, for files that ask for them.
constexpr uint32_t kBackFrom = 20 * kBlock, kBackTo = 21 * kBlock;

// One channel of each kind the record bytes may hold, after the time; with
// `table`, one more whose conversion is a table (read on one thread); with
// `back`, records kBackFrom to kBackTo have earlier times.
mdffix::File Fixture(bool table, bool back = false) {
  std::vector<mdffix::Channel> c{
      mdffix::Ch("Counter", 0, 8 * 8, 8),      // u8, wraps every 256 records
      mdffix::Ch("Wave", 1, 9 * 8, 16),        // i16 at an odd byte, two spikes
      mdffix::Ch("Falling", 0, 11 * 8, 32),    // u32, linear with a negative factor
      mdffix::Ch("Float", 2, 15 * 8, 32),      // single: signed zeros, a NaN, infinities
      mdffix::Ch("Double", 3, 19 * 8, 64),     // double, linear
      mdffix::Ch("Signed", 1, 27 * 8, 32),     // i32 either side of zero
      mdffix::Ch("Field", 0, 35 * 8 + 4, 12),  // a 12-bit field: decoded
      mdffix::Ch("Steps", 0, 37 * 8, 16),      // u16 steps: many ties
      mdffix::Ch("Crowded", 1, 39 * 8, 16),    // i16 whose conversion maps neighbours to one value
  };
  c[2].conversion = Linear(5, -0.25);
  c[4].conversion = Linear(1, 3);
  c[8].conversion = Linear(1e6, 1e-12);
  if (table) {
    c.push_back(mdffix::Ch("Table", 0, 31 * 8, 8));
    c.back().conversion.emplace();
    c.back().conversion->type = 1;
    c.back().conversion->params = {0, 100, 255, 200};
  }
  mdffix::File file;
  file.groups.push_back(
      mdffix::TimedGroup(0.001, kRecords, c, kRecordSize, [back](uint32_t r, std::vector<uint8_t>& rec) {
        if (r == kNanTime) mdffix::PutF64(rec, 0, std::nan(""));
        if (back && r >= kBackFrom && r < kBackTo) mdffix::PutF64(rec, 0, (r - 10000) * 0.001);
        mdffix::PutBits(rec, 8 * 8, 8, r % 256);
        const int wave = r == 1234 ? 30000 : r == 45678 ? -30000 : int(r / 100 % 50) - 25;
        mdffix::PutBits(rec, 9 * 8, 16, uint16_t(int16_t(wave)));
        mdffix::PutBits(rec, 11 * 8, 32, (r * 2654435761u) >> 7);
        // Block 2 never below zero: its lowest is the first of its zeros.
        float f = float(std::sin(r * 0.01)) * 100;
        if (r / kBlock == 2) f = std::fabs(f) + 1;
        if (r % kBlock < 4) f = r % 2 ? 0.0f : -0.0f;
        if (r == kNanFloat) f = std::nanf("");
        if (r == kInfFloat) f = -std::numeric_limits<float>::infinity();
        PutF32(rec, 15, f);
        mdffix::PutF64(rec, 19, std::cos(r * 0.003) * 1e3);
        mdffix::PutBits(rec, 27 * 8, 32, uint32_t(int32_t(r % 7001) * 99991 - 350000000));
        mdffix::PutBits(rec, 35 * 8 + 4, 12, (r * 7) % 4096);
        mdffix::PutBits(rec, 37 * 8, 16, r / 7 % 5);
        mdffix::PutBits(rec, 39 * 8, 16, uint16_t(int16_t(int(r % 301) - 150)));
        mdffix::PutBits(rec, 31 * 8, 8, r * 3 % 256);
      }));
  return file;
}

bool Same(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

void ExpectSameSample(const TSummarySample& got, const TSummarySample& want, const char* which) {
  EXPECT_TRUE(Same(got.time, want.time) && Same(got.raw, want.raw) && Same(got.value, want.value))
      << which << ": (" << got.time << ", " << got.raw << ", " << got.value << ") instead of (" << want.time << ", "
      << want.raw << ", " << want.value << ")";
}

// The samples an overview passed on, each with its channel's place, against
// those it should have passed on.
using TOverviewSamples = std::vector<std::pair<size_t, TSummarySample>>;
void ExpectSameOverview(const TOverviewSamples& got, const TOverviewSamples& want,
                        const std::vector<TmdfCN*>& channels) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t k = 0; k < got.size(); ++k) {
    SCOPED_TRACE(channels[want[k].first]->name + ", sample " + std::to_string(k));
    ASSERT_EQ(got[k].first, want[k].first);
    ExpectSameSample(got[k].second, want[k].second, "sample");
  }
}

class MdfSummary : public ::testing::Test {
 protected:
  void Open(bool table, bool back = false) {
    root = mdftest::Open(reader, dir, Fixture(table, back));
    ASSERT_NE(root, nullptr);
    for (TmdfCN* c : root->channels) {
      if (c->kind == 1) timer = c;
      if (c->kind == 0) channels.push_back(c);
    }
    ASSERT_NE(timer, nullptr);
    ASSERT_EQ(channels.size(), table ? 10U : 9U);
    group = timer->Group();
    ASSERT_EQ(group->recordCount, kRecords);
  }

  // Every block of every channel against the decoded records' own.
  void ExpectBlocksOfTheDecodedRecords(const TmdfGroupSummary& summary) {
    std::vector<size_t> rawColumn;
    auto columns = TmdfGroupSummary::ColumnsOf(reader, *group, timer, channels, rawColumn);
    std::vector<std::vector<double>> values;
    const uint64_t blocks = (kRecords + kBlock - 1) / kBlock;
    for (uint64_t b = 0; b < blocks; ++b) {
      const uint32_t n = columns->Read(uint32_t(b * kBlock), kBlock, values);
      for (size_t i = 0; i < channels.size(); ++i) {
        SCOPED_TRACE(channels[i]->name + ", block " + std::to_string(b));
        const TSummaryBlock want =
            TSampleSummary::Summarise(values[0].data(), values[rawColumn[i]].data(), values[i + 1].data(), n);
        const TSummaryBlock got = summary.Of(channels[i])->Range(b, b + 1);
        ASSERT_EQ(got.Empty(), want.Empty());
        if (want.Empty()) continue;
        ExpectSameSample(got.first, want.first, "first");
        ExpectSameSample(got.last, want.last, "last");
        ExpectSameSample(got.low, want.low, "lowest");
        ExpectSameSample(got.high, want.high, "highest");
      }
    }
  }

  qdektest::TempDir dir;
  TMDFReader reader;
  TmdfRoot* root = nullptr;
  TmdfCN* timer = nullptr;
  TmdfCG* group = nullptr;
  std::vector<TmdfCN*> channels;
};

TEST_F(MdfSummary, BlocksFromTheRecordsBytesHoldTheDecodedRecordsSamples) {
  ASSERT_NO_FATAL_FAILURE(Open(false));
  // The channels stored whole in their bytes are taken from them; the
  // bit field is decoded.
  std::vector<size_t> rawColumn;
  auto columns = TmdfGroupSummary::ColumnsOf(reader, *group, timer, channels, rawColumn);
  group->RecordPosition(0);
  TmdfBlockExtremes extremes(reader, *group, *columns, rawColumn, channels.size());
  for (size_t i = 0; i < channels.size(); ++i) EXPECT_EQ(extremes.Takes(i), channels[i]->name != "Field") << i;

  TmdfGroupSummary summary(timer, channels);
  ASSERT_TRUE(summary.Build(reader, *group, nullptr));
  ExpectBlocksOfTheDecodedRecords(summary);
  // The coarser levels: any run of blocks as the blocks merged one by one.
  const uint64_t blocks = (kRecords + kBlock - 1) / kBlock;
  for (const auto& [from, to] : {std::pair<uint64_t, uint64_t>{0, blocks}, {1, blocks}, {15, 33}, {16, 32}, {5, 6}}) {
    for (TmdfCN* c : channels) {
      const TSampleSummary& s = *summary.Of(c);
      TSummaryBlock want;
      for (uint64_t b = from; b < to; ++b) want.Merge(s.Range(b, b + 1));
      const TSummaryBlock got = s.Range(from, to);
      SCOPED_TRACE(c->name + " " + std::to_string(from) + " to " + std::to_string(to));
      ExpectSameSample(got.first, want.first, "first");
      ExpectSameSample(got.last, want.last, "last");
      ExpectSameSample(got.low, want.low, "lowest");
      ExpectSameSample(got.high, want.high, "highest");
    }
  }
  const TSummaryBlock wave = summary.Of(channels[1])->Range(0, blocks);
  EXPECT_EQ(wave.high.value, 30000);
  EXPECT_EQ(wave.low.value, -30000);
  EXPECT_DOUBLE_EQ(wave.low.time, 45.678);
}

// The overview's columns, a few hundred records each, their edges inside
// the summaries' blocks: each column holds the samples that decoding its
// records gives, whether the records at its edges are taken from their
// bytes or decoded, on whichever thread its run of columns was taken.
TEST_F(MdfSummary, OverviewColumnsHoldTheirDecodedRecordsSamples) {
  ASSERT_NO_FATAL_FAILURE(Open(false));
  TmdfGroupSummary summary(timer, channels);
  ASSERT_TRUE(summary.Build(reader, *group, nullptr));
  // No column edge falls by the record whose time is not a number.
  constexpr int kPoints = 300;
  const double start = 0.0005, width = (kRecords / 1000.0 - 0.01) / kPoints;
  TOverviewSamples got, want;
  summary.Overview(reader, *group, channels, start, width, kPoints, 0, kRecords - 1,
                   [&](size_t i, const TSummarySample& s) { got.emplace_back(i, s); });

  std::vector<size_t> rawColumn;
  auto columns = TmdfGroupSummary::ColumnsOf(reader, *group, timer, channels, rawColumn);
  std::vector<std::vector<double>> v;
  ASSERT_EQ(columns->Read(0, kRecords, v), kRecords);
  // Column c ends before the first record whose time is at least the
  // edge's; the records before the first edge and after the last are
  // columns of their own.
  std::vector<uint32_t> edges{0};
  for (int c = 0; c <= kPoints; ++c) {
    uint32_t r = edges.back();
    while (r < kRecords && !(v[0][r] >= start + c * width)) ++r;
    edges.push_back(r);
  }
  edges.push_back(kRecords);
  for (size_t c = 0; c + 1 < edges.size(); ++c)
    for (size_t i = 0; i < channels.size(); ++i) {
      const uint32_t a = edges[c], n = edges[c + 1] - a;
      PassBlock(TSampleSummary::Summarise(v[0].data() + a, v[rawColumn[i]].data() + a, v[i + 1].data() + a, n),
                [&](const TSummarySample& s) { want.emplace_back(i, s); });
    }
  ExpectSameOverview(got, want, channels);
}

// Where the records' times go back, the column edges found by the runs of
// columns taken on several threads are not those of one run after another:
// the overview is then that of one thread (here: the summaries of a channel
// with a table conversion, read on one thread).
TEST_F(MdfSummary, OverviewOfTimesThatGoBackIsThatOfOneThread) {
  ASSERT_NO_FATAL_FAILURE(Open(true, true));
  std::vector<TmdfCN*> plain = channels;
  plain.pop_back();
  ASSERT_EQ(channels.back()->name, "Table");
  TmdfGroupSummary one(timer, channels), several(timer, plain);
  ASSERT_TRUE(one.Build(reader, *group, nullptr));
  ASSERT_TRUE(several.Build(reader, *group, nullptr));
  constexpr int kPoints = 600;
  const double start = 0.0005, width = (kRecords / 1000.0 - 0.01) / kPoints;
  TOverviewSamples got, want;
  several.Overview(reader, *group, plain, start, width, kPoints, 0, kRecords - 1,
                   [&](size_t i, const TSummarySample& s) { got.emplace_back(i, s); });
  one.Overview(reader, *group, channels, start, width, kPoints, 0, kRecords - 1,
               [&](size_t i, const TSummarySample& s) {
                 if (i < plain.size()) want.emplace_back(i, s);
               });
  ExpectSameOverview(got, want, plain);
}

// One thread reads, and stops after the piece it was told to stop at.
TEST_F(MdfSummary, AStoppedBuildResumesToTheSameBlocks) {
  ASSERT_NO_FATAL_FAILURE(Open(true));
  TmdfGroupSummary summary(timer, channels);
  int calls = 0;
  EXPECT_FALSE(summary.Build(reader, *group, [&](double) { return ++calls < 1; }));
  EXPECT_FALSE(summary.Complete());
  ASSERT_TRUE(summary.Build(reader, *group, [](double) { return true; }));
  EXPECT_TRUE(summary.Complete());
  ExpectBlocksOfTheDecodedRecords(summary);
}

}  // namespace
