/*
 * Checks how raw channel values become physical numbers, texts and date-times, and how conversion
 * blocks and value buffers behave. The conversion tests build a one-channel file, open it through
 * the reader and compare what the signal set delivers, so block parsing and decoding are exercised
 * together. A refused block shows up as an empty result plus messages held by the caller. The
 * remaining tests call the block builders and the buffer class directly, without a file.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "MdfTestSupport.h"
#include "formats/MdfConversion.h"
#include "platform/DateTime.h"

using mdffix::Channel;
using mdffix::Conversion;
using mdffix::File;
using mdftest::Messages;
using mdftest::Open;

namespace {

struct Sample {
  // NAN compares unequal even to itself, so a sample that arrived as text can't pass a numeric
  // comparison by accident.
  double number = NAN;
  std::string text;
};

// One channel of the given raw type and conversion over the raw values
// given; returns each sample's physical number or text. The caller's
// capture holds the reader's messages while it lives.
std::vector<Sample> Convert(const Conversion& cc, uint16_t dataType, uint16_t bits, const std::vector<uint64_t>& raws,
                            [[maybe_unused]] Messages& m, uint16_t version = 330) {
  qdektest::TempDir dir;
  TMDFReader reader;
  File f;
  f.version = version;
  Channel c;
  c.name = "x";
  c.dataType = dataType;
  // The first 8 bytes of a record hold the time, so the channel starts at bit 64.
  c.startBit = 64;
  c.bits = bits;
  c.conversion = cc;
  // The bit count is rounded up to whole bytes: 56 bits need 7, which makes a 15-byte record.
  uint16_t size = static_cast<uint16_t>(8 + (bits + 7) / 8);
  f.groups.push_back(
      mdffix::TimedGroup(1, static_cast<uint32_t>(raws.size()), {c}, size, [&](uint32_t r, std::vector<uint8_t>& rec) {
        // Type 3 channels store a double, so the integer 5 is written as 5.0 and not as its bit
        // pattern.
        if (dataType == 3)
          mdffix::PutF64(rec, 8, static_cast<double>(raws[r]));
        else
          mdffix::PutBits(rec, 64, bits, raws[r]);
      }));
  TmdfRoot* root = Open(reader, dir, f);
  std::vector<Sample> out;
  // An empty result means that the file or its channel was refused; the refusal test relies on
  // this.
  if (!root || !root->FindChannel("x")) return out;
  TmdfCN* x = root->FindChannel("x");
  auto set = reader.CreateSignalSet();
  set->Add(x);
  // Records are one second apart, so a range from 0 to the number of raws covers them all.
  set->ReadData(-1, 0, static_cast<double>(raws.size()));
  TmdfBufferValues* b = set->FindValues(x);
  for (int i = 0; i < b->count; ++i) {
    Sample s;
    // A text conversion fills physTexts with one entry for each sample; when it is empty the
    // values are numeric.
    if (!b->physTexts.empty())
      s.text = b->physTexts[i];
    else
      s.number = b->Value(i);
    out.push_back(s);
  }
  return out;
}

std::vector<double> Numbers(const std::vector<Sample>& samples) {
  std::vector<double> v;
  for (const auto& s : samples) v.push_back(s.number);
  return v;
}

std::vector<std::string> Texts(const std::vector<Sample>& samples) {
  std::vector<std::string> v;
  for (const auto& s : samples) v.push_back(s.text);
  return v;
}

// sizeInfo is left at its default here; a test that needs a wrong size sets it afterwards.
Conversion Cc(uint16_t type, std::vector<double> params) {
  Conversion c;
  c.type = type;
  c.params = std::move(params);
  return c;
}

}  // namespace

// The linear case gives 1.5 + 0.25 * 4 = 2.5. For raw 5 between the points (0, 0) and (10, 100),
// interpolation gives 50 while the table keeps the lower entry, 0; both hold 100 beyond the last
// point. The polynomial gives (2 + 2) / 4 = 1 for raw 3, and the rational case gives 16 / 2 = 8
// for raw 4. With both P1 and P4 nonzero the exponential has no defined form and yields 0.
TEST(MdfConversion, NumericKindsGiveTheirPhysicalValues) {
  struct Case {
    const char* name;
    Conversion cc;
    uint16_t dataType, bits;
    std::vector<uint64_t> raws;
    std::vector<double> expected;
  } cases[] = {
      {"linear", Cc(0, {1.5, 0.25}), 0, 16, {0, 4, 100}, {1.5, 2.5, 26.5}},
      {"interpolation", Cc(1, {0, 0, 10, 100}), 3, 64, {0, 5, 10, 20}, {0, 50, 100, 100}},
      {"tabular", Cc(2, {0, 0, 10, 100}), 3, 64, {0, 5, 10, 20}, {0, 0, 100, 100}},
      // (P2 - P4 (x - P5)) / (P3 (x - P5) - P1) over an unsigned channel
      {"polynomial", Cc(6, {-4, 2, 0, -1, 1, 99}), 0, 8, {3, 5}, {1, 1.5}},
      {"exponential", Cc(7, {0, 0, 1, 1, 1, 0, 0}), 0, 8, {1}, {0}},
      {"logarithmic", Cc(8, {0, 0, 2, 1, 1, 0, 0}), 0, 8, {1}, {std::exp(2.0)}},
      {"exponential with both P1 and P4", Cc(7, {1, 1, 1, 1, 1, 1, 0}), 0, 8, {3}, {0}},
      {"rational", Cc(9, {1, 0, 0, 0, 0, 2}), 0, 8, {4}, {8}},
      {"identical", Cc(65535, {}), 0, 8, {7}, {7}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Messages m;
    auto samples = Convert(c.cc, c.dataType, c.bits, c.raws, m);
    EXPECT_EQ(Numbers(samples), c.expected) << m.Dump();
  }
  // A signed 8-bit raw value ignores P6; negative raws come as they are.
  Messages m;
  Conversion poly = Cc(6, {-4, 2, 0, -1, 1, 99});
  // 0xFE in 8 signed bits is -2, so the result is (2 - 3) / 4 = -0.25.
  EXPECT_EQ(Numbers(Convert(poly, 1, 8, {3, 0xFE}, m)), (std::vector<double>{1, -0.25}));
  // A formula is shown, not evaluated.
  Conversion formula;
  formula.type = 10;
  formula.formula = "x*2";
  EXPECT_EQ(Numbers(Convert(formula, 0, 8, {5}, m)), (std::vector<double>{5}));
}

TEST(MdfConversion, TextTablesAndRangesGiveTexts) {
  Messages m;
  Conversion table;
  table.type = 11;
  // Entries need not be sorted by value, and a raw value without an entry gives an empty text.
  table.texts = {{1, "ON"}, {0, "OFF"}};
  EXPECT_EQ(Texts(Convert(table, 0, 8, {1, 0, 2}, m)), (std::vector<std::string>{"ON", "OFF", ""}));
  Conversion ranges;
  ranges.type = 12;
  // The first entry is the default, used when no other range fits, as for 25.
  ranges.ranges = {{0, 0, "default"}, {0, 10, "low"}, {10, 20, "high"}};
  // With an integer channel the upper bound belongs to the range, so 10 is still "low".
  EXPECT_EQ(Texts(Convert(ranges, 0, 8, {10, 25, 3}, m)), (std::vector<std::string>{"low", "default", "low"}));
  // With a floating-point channel the upper bound is excluded, so the same 10 falls into "high".
  EXPECT_EQ(Texts(Convert(ranges, 3, 64, {10, 25}, m)), (std::vector<std::string>{"high", "default"}));
}

TEST(MdfConversion, DateAndTimePatternsBecomeDateTimes) {
  Messages m;
  Conversion date;
  date.type = 132;
  // Year byte 121 taken as it is, 1 June, 12:34:56.789.
  uint64_t ms = 56789;
  uint64_t weekday = static_cast<uint64_t>(DayOfWeek(EncodeDate(121, 6, 1)));
  // From the low end: 16 bits of milliseconds within the minute, a byte each for minute and hour,
  // 5 bits of day with the weekday in the 3 above them, then month and year bytes.
  uint64_t raw = ms | (34ull << 16) | (12ull << 24) | ((1ull | (weekday << 5)) << 32) | (6ull << 40) | (121ull << 48);
  auto samples = Convert(date, 8, 56, {raw}, m);
  ASSERT_EQ(samples.size(), 1u) << m.Dump();
  EXPECT_NEAR(samples[0].number, EncodeDateTime(121, 6, 1, 12, 34, 56, 789), 1e-9);
  // The wrong day of the week is an error and stores nothing.
  uint64_t wrong = raw ^ (1ull << 37);
  Convert(date, 8, 56, {wrong}, m);
  EXPECT_TRUE(m.Has("E: Channel conversion block: Invalid Date value. Day of week do not match.")) << m.Dump();
  Conversion time;
  time.type = 133;
  // The low 32 bits are milliseconds since midnight and the next 16 are days since 1 January 1984,
  // so this is one second into 3 January.
  auto t = Convert(time, 8, 48, {1000ull | (2ull << 32)}, m);
  ASSERT_EQ(t.size(), 1u);
  EXPECT_NEAR(t[0].number, EncodeDate(1984, 1, 3) + 1000 / 86400000.0, 1e-9);
}

TEST(MdfConversion, RefusesWrongSizesAndTypesTooNewForTheFile) {
  struct Case {
    const char* name;
    Conversion cc;
    uint16_t version;
    const char* text;
  } cases[] = {
      {"linear with S = 3",
       [] {
         auto c = Cc(0, {1, 2});
         c.sizeInfo = 3;
         return c;
       }(),
       330, "E: Channel conversion block: Conversion data size and(or) remaining data from block are invalid."},
      {"linear with 24 bytes", Cc(0, {1, 2, 3}), 330,
       "E: Channel conversion block: Conversion data size and(or) remaining data from block are invalid."},
      {"text table in 2.11",
       [] {
         Conversion c;
         c.type = 11;
         c.texts = {{1, "a"}};
         return c;
       }(),
       211, "E: Channel conversion block: Conversion type is invalid."},
      {"unknown type", Cc(3, {}), 330, "E: Channel conversion block: Conversion type is invalid."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Messages m;
    // The channel is lost as a whole, and two messages are expected: the conversion's own reason
    // and the channel's report that follows from it.
    EXPECT_TRUE(Convert(c.cc, 0, 8, {1}, m, c.version).empty());
    EXPECT_TRUE(m.Has(c.text)) << m.Dump();
    EXPECT_TRUE(m.Has("E: Channel block: Conversion block cannot be read.")) << m.Dump();
  }
}

TEST(MdfConversion, BuildersComposeBlocksTheReaderAccepts) {
  TmdfCN channel(nullptr, nullptr, 0, nullptr);
  TmdfCC* cc = channel.CreateConversion(true, "a very long unit name", -1, 1, 1);
  cc->AddInterpolationPoint({0, 0});
  cc->AddInterpolationPoint({10, 100});
  const auto& b = cc->writeBytes;
  // 46 bytes of fixed fields are followed by 16 bytes for each point, 78 in all; the block's own
  // size field must agree.
  ASSERT_EQ(b.size(), 46u + 32);
  EXPECT_EQ(b[2] | (b[3] << 8), 78);
  EXPECT_EQ(b[44] | (b[45] << 8), 2);
  // The unit field has 20 bytes including the closing zero, so a longer name is cut to 19
  // characters.
  EXPECT_EQ(std::string(b.begin() + 22, b.begin() + 42), std::string("a very long unit na") + '\0');
  EXPECT_EQ(b[42] | (b[43] << 8), 1);
  TmdfCC* lin = channel.CreateConversion(false, "V", 0, 0, 0);
  lin->SetLinearParameters(2, 3);
  // Two 8-byte parameters follow the 46 fixed bytes.
  EXPECT_EQ(lin->writeBytes.size(), 62u);
  lin->BuildMdf4Linear(2, 3);
  // An MDF 4 block has a 24-byte header and four 8-byte links, so its data begin at byte 56 with
  // the conversion type; byte 62 starts the parameter count.
  ASSERT_EQ(lin->mdf4Bytes.size(), 96u);
  EXPECT_EQ(std::string(lin->mdf4Bytes.begin(), lin->mdf4Bytes.begin() + 4), "##CC");
  EXPECT_EQ(lin->mdf4Bytes[56], 1);
  EXPECT_EQ(lin->mdf4Bytes[62], 2);
}

TEST(MdfBufferValues, AdvanceStopsAtCapacity) {
  TmdfBufferValues b(2, mdfPhysNumber, mdfUnsigned);
  EXPECT_TRUE(b.Advance());
  EXPECT_TRUE(b.Advance());
  EXPECT_FALSE(b.Advance());
  TmdfBufferValues bytes(1, mdfPhysText, mdfByteArray);
  bytes.Advance();
  // The explicit length keeps the embedded zero byte, which would otherwise end the string after
  // one character.
  bytes.PutRawText(std::string("\x41\x00\x7e", 3));
  EXPECT_EQ(bytes.GetRawText(0), "41007E");
}

// A buffer made smaller keeps no count past its columns: the samples within
// it stay, the last one is the newest that fits.
TEST(MdfBufferValues, ASmallerCapacityCutsTheCount) {
  TmdfBufferValues b(4, mdfPhysNumber, mdfUnsigned);
  for (int v : {10, 20, 30}) {
    ASSERT_TRUE(b.Advance());
    b.PutBoth(v);
  }
  b.SetCapacity(2);
  EXPECT_EQ(b.count, 2);
  EXPECT_EQ(b.Value(b.count - 1), 20);
  EXPECT_FALSE(b.Advance());
  // A negative capacity is taken as zero, and the count follows it down.
  b.SetCapacity(-1);
  EXPECT_EQ(b.capacity, 0);
  EXPECT_EQ(b.count, 0);
}
