// Integer channels of every width from 1 to 64 bits, signed and unsigned, at
// bit offsets 0, 3 and 7, in the file's default byte order (either) and in a
// byte order of their own: every read path gives the stored numbers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "MdfTestSupport.h"
#include "formats/MdfBlockExtremes.h"
#include "formats/MdfColumnReader.h"
#include "formats/MdfSummary.h"
#include "formats/MdfWriter.h"

namespace intfields {

struct Field {
  std::string name;
  uint16_t dataType;
  // Both flags restate what dataType means in the file at hand, so that the expected value and the
  // stored bits can be worked out without the reader.
  bool isSigned, bigEndian;
  // startBit counts from the start of the record, time included.
  uint16_t bits, startBit;
};

// Bit patterns of each record; a field keeps its low bits.
const uint64_t kPatterns[] = {0,
                              1,
                              ~uint64_t{0},
                              ~uint64_t{0} >> 1,
                              0x8000000000000000ull,
                              0xA5A5A5A5A5A5A5A5ull,
                              0x5A5A5A5A5A5A5A5Aull,
                              0x0123456789ABCDEFull};
// One record is written for each pattern, so record r holds kPatterns[r] in every field.
constexpr size_t kFieldRecords = std::size(kPatterns);

// Shifting a 64-bit number by 64 is undefined, so full width returns early. For 12 bits,
// 0xA5A5A5A5A5A5A5A5 gives 0x5A5.
uint64_t Low(uint64_t pattern, unsigned bits) { return bits >= 64 ? pattern : pattern & ((uint64_t{1} << bits) - 1); }

// The value a field of `bits` holding the pattern's low bits stands for.
double Expected(const Field& f, uint64_t pattern) {
  const unsigned bits = f.bits;
  // The sign bit of each width set in some record.
  if (pattern == 0x8000000000000000ull) pattern = uint64_t{1} << (bits - 1);
  // This becomes the largest positive signed number of the width: 127 for 8 bits, and 0 for 1 bit,
  // where only the sign bit exists.
  if (pattern == (~uint64_t{0} >> 1)) pattern = Low(~uint64_t{0}, bits - 1);
  const uint64_t field = Low(pattern, bits);
  if (!f.isSigned) return double(field);
  // A set sign bit is extended upwards: 0x80 in 8 bits becomes -128, and a 1-bit field holding 1
  // becomes -1. The width test comes first because the shift is undefined at 64.
  if (bits < 64 && (field >> (bits - 1)) & 1) return double(int64_t(field | (~uint64_t{0} << bits)));
  // Numbers beyond 53 significant bits are rounded by the conversion to double, so the read paths
  // have to round alike to match exactly.
  return double(int64_t(field));
}

// The two special patterns are replaced just as in Expected. Change both functions together, or
// the file will hold other numbers than the test expects.
uint64_t Stored(const Field& f, uint64_t pattern) {
  if (pattern == 0x8000000000000000ull) return uint64_t{1} << (f.bits - 1);
  if (pattern == (~uint64_t{0} >> 1)) return Low(~uint64_t{0}, f.bits - 1);
  return Low(pattern, f.bits);
}

// Each field in 9 bytes of its own after the time.
std::vector<Field> Fields(bool fileBigEndian) {
  struct Kind {
    const char* prefix;
    uint16_t dataType;
    bool isSigned, bigEndian;
  };
  // Types 0 and 1 follow the file's default byte order, and the other two state the opposite order
  // themselves. Each file thus mixes both orders in one record.
  const std::vector<Kind> kinds =
      fileBigEndian
          ? std::vector<Kind>{{"u", 0, false, true},
                              {"s", 1, true, true},
                              {"ule", 13, false, false},
                              {"sle", 14, true, false}}
          : std::vector<Kind>{
                {"u", 0, false, false}, {"s", 1, true, false}, {"ube", 9, false, true}, {"sbe", 10, true, true}};
  std::vector<Field> fields;
  for (const Kind& k : kinds)
    for (uint16_t bits : {1, 7, 8, 12, 16, 24, 31, 32, 33, 48, 56, 63, 64})
      for (uint16_t offset : {0, 3, 7}) {
        // Nine bytes hold the worst case, 64 bits at offset 7, which needs 71 bits. The position
        // comes from the number of fields so far, so it must be taken before the push. With 156
        // fields the last one starts at byte 1403 and bit 11231 at most, well within 16 bits.
        const uint16_t byte = uint16_t(8 + 9 * fields.size());
        // Prefix, width and offset make each name unique, as in "ube12@3", which the later lookup
        // by name depends on.
        fields.push_back({std::string(k.prefix) + std::to_string(bits) + "@" + std::to_string(offset), k.dataType,
                          k.isSigned, k.bigEndian, bits, uint16_t(8 * byte + offset)});
      }
  return fields;
}

mdffix::File FileOf(const std::vector<Field>& fields, bool bigEndian) {
  mdffix::File f;
  f.bigEndian = bigEndian;
  std::vector<mdffix::Channel> channels;
  for (const Field& field : fields)
    channels.push_back(mdffix::Ch(field.name, field.dataType, field.startBit, field.bits));
  const auto size = uint16_t(8 + 9 * fields.size());
  f.groups.push_back(mdffix::TimedGroup(0.5, kFieldRecords, channels, size, [&](uint32_t r, std::vector<uint8_t>& rec) {
    // The time is written in the file's byte order too, since it is a channel of the default order
    // like any other.
    mdffix::PutF64(rec, 0, r * 0.5, bigEndian);
    for (const Field& field : fields)
      mdffix::PutBits(rec, field.startBit, field.bits, Stored(field, kPatterns[r]), field.bigEndian);
  }));
  return f;
}

}  // namespace intfields

// Reads the same fields four ways: through each channel's decoder, as whole columns, as summary
// extremes and back from an exported file. Comparisons are exact, without a tolerance.
TEST(MdfIntegerFields, EveryWidthOffsetAndByteOrderReadsItsNumbersOnEveryPath) {
  using namespace intfields;
  for (bool bigEndian : {false, true}) {
    SCOPED_TRACE(bigEndian ? "big-endian file" : "little-endian file");
    qdektest::TempDir dir;
    mdftest::Messages m;
    TMDFReader reader;
    const std::vector<Field> fields = Fields(bigEndian);
    TmdfRoot* root = mdftest::Open(reader, dir, FileOf(fields, bigEndian));
    ASSERT_NE(root, nullptr) << m.Dump();
    EXPECT_TRUE(m.Empty()) << m.Dump();
    TmdfCG& group = *root->dataGroups[0]->groups[0];
    // The extra channel is the group's time.
    ASSERT_EQ(group.channels.size(), fields.size() + 1);

    std::vector<TmdfCN*> channels;
    // Channels are collected in the order of fields, so one index k serves fields, channels and
    // the columns in read.
    for (const Field& f : fields) channels.push_back(root->FindChannel(f.name));
    TmdfColumnReader columns(reader, group, channels);
    std::vector<std::vector<double>> read;
    ASSERT_EQ(columns.Read(0, kFieldRecords, read), kFieldRecords);
    TmdfGroupSummary summary(group.timeChannel, channels);
    ASSERT_TRUE(summary.Build(reader, group, nullptr));

    for (size_t k = 0; k < fields.size(); ++k) {
      const Field& f = fields[k];
      SCOPED_TRACE(f.name);
      ASSERT_NE(channels[k], nullptr);
      std::vector<double> want;
      for (uint64_t p : kPatterns) want.push_back(Expected(f, p));
      // Record by record, through the channel's own decoder.
      EXPECT_EQ(mdftest::AllValues(reader, channels[k]), want);
      // Whole columns, straight from the records' bytes where they can be.
      EXPECT_EQ(read[k], want);
      // The overview's summary: lowest and highest of the block.
      const TSummaryBlock block = summary.Of(channels[k])->Range(0, 1);
      // The expected bounds span all eight records, so this holds only while they share the first
      // summary block.
      EXPECT_EQ(block.low.value, *std::min_element(want.begin(), want.end()));
      EXPECT_EQ(block.high.value, *std::max_element(want.begin(), want.end()));
    }

    // An MDF export of the channels holds the same numbers.
    auto set = reader.CreateSignalSet();
    for (TmdfCN* c : channels) set->Add(c);
    set->ResetJoin();
    TMDFWriter writer;
    writer.SetExportVersion(mdfwv320);
    ASSERT_TRUE(writer.ExportSignalSet(dir.file("out.mdf"), *set, std::nan(""), 0));
    TMDFReader copy;
    ASSERT_TRUE(copy.OpenFile(dir.file("out.mdf"))) << m.Dump();
    EXPECT_TRUE(m.Empty()) << m.Dump();
    for (size_t k = 0; k < fields.size(); ++k) {
      SCOPED_TRACE(fields[k].name);
      TmdfCN* written = copy.GetFile(0)->FindChannel(fields[k].name);
      ASSERT_NE(written, nullptr);
      // The copy is compared with the columns read from the source, which were themselves checked
      // against the expected numbers above.
      EXPECT_EQ(mdftest::AllValues(copy, written), read[k]);
    }
  }
}

// Signed 64-bit numbers stored whole are compared as stored, a register at
// a time: the negative ones stay below the positive ones.
TEST(MdfIntegerFields, WholeSigned64BitNumbersKeepTheirSignInTheFastExtremes) {
  qdektest::TempDir dir;
  TMDFReader reader;
  // The negative number of largest magnitude sits in record 3, away from either end, so its time
  // identifies the record as well.
  const int64_t numbers[] = {5, -3, int64_t{1} << 40, -(int64_t{1} << 50), 7};
  mdffix::File f;
  // Each record has 24 bytes: the time, the signed number at bit 64 and its magnitude at bit 128.
  f.groups.push_back(mdffix::TimedGroup(0.5, 5, {mdffix::Ch("s64", 1, 64, 64), mdffix::Ch("u64", 0, 128, 64)}, 24,
                                        [&](uint32_t r, std::vector<uint8_t>& rec) {
                                          mdffix::PutBits(rec, 64, 64, uint64_t(numbers[r]));
                                          mdffix::PutBits(rec, 128, 64, uint64_t(std::abs(numbers[r])));
                                        }));
  TmdfRoot* root = mdftest::Open(reader, dir, f);
  ASSERT_NE(root, nullptr);
  TmdfCG& group = *root->dataGroups[0]->groups[0];
  std::vector<TmdfCN*> channels = {root->FindChannel("s64"), root->FindChannel("u64")};
  std::vector<size_t> rawColumn;
  // ColumnsOf also fills rawColumn, which the extremes object needs along with the columns.
  auto columns = TmdfGroupSummary::ColumnsOf(reader, group, group.timeChannel, channels, rawColumn);
  group.RecordPosition(0);
  TmdfBlockExtremes extremes(reader, group, *columns, rawColumn, channels.size());
  // Both columns have to be accepted by the fast path, or the checks below would say nothing about
  // it.
  ASSERT_TRUE(extremes.Takes(0) && extremes.Takes(1));
  TSummaryBlock s64, u64;
  // Results are written through these pointers, so their order must match that of channels.
  TSummaryBlock* out[] = {&s64, &u64};
  std::vector<char> done(2, 0);
  double blockTime = 0;
  ASSERT_TRUE(extremes.Summarise(0, 5, blockTime, out, done));
  ASSERT_TRUE(done[0] && done[1]);
  // Compared as unsigned, -2^50 would have its top bit set and come out as the highest. Powers of
  // two convert to double exactly, so equality is fair.
  EXPECT_EQ(s64.low.value, -double(int64_t{1} << 50));
  // Record 3 at half a second each gives 1.5.
  EXPECT_EQ(s64.low.time, 1.5);
  EXPECT_EQ(s64.high.value, double(int64_t{1} << 40));
  // The unsigned column holds magnitudes, so its lowest is 3, from -3, and its highest is 2^50,
  // from the number that is lowest in the signed column.
  EXPECT_EQ(u64.low.value, 3);
  EXPECT_EQ(u64.high.value, double(int64_t{1} << 50));
}
