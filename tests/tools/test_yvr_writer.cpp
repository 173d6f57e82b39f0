/*
 * Checks the simulation file writer by writing files into a temporary folder and decoding them
 * again at fixed byte offsets, so an error in the writer's own structures cannot hide itself. The
 * tests build a header or a message, pass it through the writer's packing functions, and compare
 * the bytes or words with values worked out by hand. Header layout, record blocks, date and time
 * packing, channel conversion and limits each have their own test. A file is decoded after Close
 * has succeeded.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "platform/DateTime.h"
#include "tools/TamrixDataPlayer.h"

namespace {

// A reader of simulation files written from the layout alone: little-endian
// fields at fixed offsets, 28 records of 18 bytes per 512-byte block.
struct YvrFile {
  std::string bytes;
  explicit YvrFile(const std::string& file) : bytes(qdektest::readAll(file)) {}
  uint32_t U(size_t at, int width) const {
    uint32_t v = 0;
    // Runs from the highest byte down so the lowest ends in the low bits. The cast stops a signed
    // char such as 0xEF from sign-extending, and at() throws past the end, so a short file fails
    // the test.
    for (int i = width - 1; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(bytes.at(at + static_cast<size_t>(i)));
    return v;
  }
  // Block 0 is the header. Record 27 starts at 512 + 27 * 18 = 998, while record 28 skips the
  // eight bytes of padding and starts at 1024.
  static size_t RecordOffset(size_t k) { return 512 + (k / 28) * 512 + (k % 28) * 18; }
  struct Record {
    uint32_t id, bus, dlc, time;
    uint64_t data;
  };
  Record At(size_t k) const {
    size_t o = RecordOffset(k);
    // U returns at most 32 bits, so the data word is joined from two halves, the low one first in
    // the file.
    uint64_t data = static_cast<uint64_t>(U(o + 14, 4)) << 32 | U(o + 10, 4);
    return {U(o, 4), U(o + 4, 1), U(o + 5, 1), U(o + 6, 4), data};
  }
};

TdsConfigurationMesage Message(uint32_t id, uint8_t bus) {
  TdsConfigurationMesage m;
  m.Identifier = id;
  m.Bus = bus;
  return m;
}

TEST(YvrWriter, WritesTheHeaderAndPadsItToTheFirstBlock) {
  qdektest::TempDir dir;
  TdsHeader h;
  h.ValueA = 0x1234;
  h.ValueB = 0x56;
  h.ValueC = 0x89ABCDEF;
  h.ValueD = 0x11;
  h.ValueE = 0x22;
  for (int i = 0; i < 32; ++i) h.BlockF[static_cast<size_t>(i)] = static_cast<uint8_t>(0xA0 + i);
  h.FirstDateTime = EncodeDateTime(2015, 6, 25, 14, 30, 45, 999);
  // 48 characters for a 40-byte field: the text must be cut without reaching ValueG at offset 88.
  h.FirstText = std::string(45, 'x') + "cut";
  h.ValueG = 0xCAFEF00D;
  h.SecondDateTime = EncodeDateTime(2020, 1, 2, 3, 4, 5, 0);
  h.SecondText = "short";
  h.Bytes = {1, 2, 3};
  TdsFileWriter w;
  ASSERT_TRUE(w.CreateFile(dir.file("h.yvr"), h));
  ASSERT_TRUE(w.Close());

  YvrFile f(dir.file("h.yvr"));
  ASSERT_EQ(f.bytes.size(), 512u);
  EXPECT_EQ(f.bytes.substr(0, 3), "YVR");
  EXPECT_EQ(f.U(3, 2), 0x1234u);
  EXPECT_EQ(f.U(5, 1), 0x56u);
  EXPECT_EQ(f.U(6, 4), 0x89ABCDEFu);
  EXPECT_EQ(f.U(10, 1), 0x11u);
  EXPECT_EQ(f.U(11, 1), 0x22u);
  for (size_t i = 0; i < 32; ++i) EXPECT_EQ(f.U(12 + i, 1), 0xA0u + i);
  // 15 | 6 << 7 | 25 << 11 | 14 << 16 | 30 << 20 | 45 << 26. The 999 ms are dropped, not rounded
  // up to second 46.
  EXPECT_EQ(f.U(44, 4), 3052325647u);
  EXPECT_EQ(f.bytes.substr(48, 40), std::string(40, 'x'));
  EXPECT_EQ(f.U(88, 4), 0xCAFEF00Du);
  EXPECT_EQ(f.U(92, 4), 20u | 1u << 7 | 2u << 11 | 3u << 16 | 4u << 20 | 5u << 26);
  EXPECT_EQ(f.bytes.substr(96, 20), std::string("short") + std::string(15, '\0'));
  // 116 + 396 = 512. The zeros start right after SecondText, so the values set in h.Bytes are not
  // expected in the header.
  EXPECT_EQ(f.bytes.substr(116), std::string(396, '\0'));
}

TEST(YvrWriter, FillsBlocksOf28RecordsAndEightZeroBytes) {
  qdektest::TempDir dir;
  // Exactly one full block, one record into the next, and two full blocks with four records over.
  for (size_t count : {size_t{28}, size_t{29}, size_t{60}}) {
    SCOPED_TRACE(count);
    const std::string file = dir.file("r" + std::to_string(count) + ".yvr");
    TdsFileWriter w;
    ASSERT_TRUE(w.CreateFile(file, TdsHeader{}));
    for (size_t k = 0; k < count; ++k)
      w.WriteRecord(TdsMakeRecord(Message(0x100 + static_cast<uint32_t>(k), static_cast<uint8_t>(k % 3)),
                                  static_cast<double>(k) * 0.01, 0x0102030405060708ull + k));
    ASSERT_TRUE(w.Close());
    YvrFile f(file);
    // Only a full block is padded to 512 bytes; a last partial one ends with its last record, so
    // 60 records give 512 + 1024 + 72 = 1608.
    const size_t expected = 512 + (count / 28) * 512 + (count % 28) * 18;
    ASSERT_EQ(f.bytes.size(), expected);
    if (count == 28) {
      EXPECT_EQ(f.bytes.size(), 1024u);
    }
    if (count == 29) {
      EXPECT_EQ(f.bytes.size(), 1042u);
    }
    for (size_t k = 0; k < count; ++k) {
      auto r = f.At(k);
      EXPECT_EQ(r.id, 0x100 + k);
      EXPECT_EQ(r.bus, k % 3);
      EXPECT_EQ(r.dlc, 8u);
      EXPECT_EQ(r.time, 10 * k);
      EXPECT_EQ(r.data, 0x0102030405060708ull + k);
    }
    for (size_t block = 1; block <= count / 28; ++block)
      EXPECT_EQ(f.bytes.substr(block * 512 + 504, 8), std::string(8, '\0'));
  }
}

TEST(YvrWriter, PacksDatesAndRoundsTimesHalfToEven) {
  EXPECT_EQ(TdsFileWriter::PackDateTime(EncodeDateTime(2015, 6, 25, 14, 30, 45, 0)), 3052325647u);
  EXPECT_EQ(TdsFileWriter::PackDateTime(EncodeDateTime(2015, 6, 25, 14, 30, 45, 750)), 3052325647u);
  // hours from 16 share bit 20 with the minutes, as the layout combines them
  EXPECT_EQ(TdsFileWriter::PackDateTime(EncodeDateTime(2001, 1, 1, 16, 0, 0, 0)), 1u | 1u << 7 | 1u << 11 | 16u << 16);
  // A year outside the 7-bit field is held at 2000 or 2127: year - 2000 as
  // it stands (-1 as all 32 bits, 200 with bit 7 set) would spill into the
  // month, day and time fields.
  EXPECT_EQ(TdsFileWriter::PackDateTime(EncodeDateTime(1999, 12, 31, 23, 0, 0, 0)), 12u << 7 | 31u << 11 | 23u << 16);
  EXPECT_EQ(TdsFileWriter::PackDateTime(EncodeDateTime(2200, 1, 1, 0, 0, 0, 0)), 127u | 1u << 7 | 1u << 11);

  const auto m = Message(1, 0);
  auto ms = [&m](double seconds) { return uint32_t{TdsMakeRecord(m, seconds, 0).TimeMs}; };
  // 2.5 ms goes down to 2 and 3.5 ms up to 4, the even neighbour each time; a negative time
  // becomes 0.
  EXPECT_EQ(ms(0.0025), 2u);
  EXPECT_EQ(ms(0.0035), 4u);
  EXPECT_EQ(ms(1.2344), 1234u);
  EXPECT_EQ(ms(-1), 0u);
}

TEST(YvrWriter, PacksChannelValuesIntoTheDataWord) {
  TdsConfigurationMesage m = Message(0x200, 1);
  TdsConfigurationChannel rational;  // raw = (v - 40) / 0.5 -> (v*1 + -40) / (v*0 + 0.5)
  rational.ValueIndex = 1;
  rational.StartBit = 8;
  rational.BitLength = 12;
  rational.B = -40;
  rational.D = 0.5;
  TdsConfigurationChannel table;
  table.ValueIndex = 0;
  table.StartBit = 0;
  table.BitLength = 8;
  table.TableFlag = 1;
  table.PhysicalTable = {0, 10, 20};
  table.RawTable = {0, 100, 120};
  m.Channels = {rational, table};

  uint64_t word = 0;
  // ValueIndex picks the value, not the channel's place in the list: the table takes 5 and gives
  // 50, the rational takes 45 and gives 5 / 0.5 = 10.
  ASSERT_TRUE(TdsBuildDataWord(m, {5, 45}, word));
  EXPECT_EQ(word, (10ull << 8) | 50);
  // a negative raw value keeps only its lowest bits
  ASSERT_TRUE(TdsBuildDataWord(m, {5, 39}, word));
  // (39 - 40) / 0.5 = -2, which is 0xFFE in 12 bits; the bits above must not leak into the rest of
  // the word.
  EXPECT_EQ(word, (0xFFEull << 8) | 50);
  // halves round to even
  ASSERT_TRUE(TdsBuildDataWord(m, {0.25, 41.25}, word));
  EXPECT_EQ(word, (2ull << 8) | 2);

  // The slope is 10 up to the value 10 and 2 after it. Outside the table the end segments are
  // extended: -5 gives -50, and 30 gives 120 + 10 * 2 = 140.
  const struct { double v, raw; } segments[] = {{-5, -50}, {0, 0}, {5, 50}, {10, 100}, {15, 110}, {20, 120}, {30, 140}};
  for (const auto& s : segments) EXPECT_DOUBLE_EQ(TdsChannelRaw(table, s.v), s.raw) << s.v;
  table.PhysicalTable = {7};
  table.RawTable = {3};
  // A single point has no slope, so its raw value holds for every input.
  EXPECT_DOUBLE_EQ(TdsChannelRaw(table, 100), 3);

  // no value, or no finite raw value: the message is not written at this step
  EXPECT_FALSE(TdsBuildDataWord(m, {5}, word));
  EXPECT_FALSE(TdsBuildDataWord(m, {NAN, 45}, word));
  m.Channels[0].D = 0;
  // With D zero the divisor is 0, and at 40 the numerator is 0 too, so the result is NaN rather
  // than infinity.
  EXPECT_FALSE(TdsBuildDataWord(m, {5, 40}, word));

  const auto r = TdsMakeRecord(m, 0, 0x1122334455667788ull);
  const uint32_t id = r.Identifier;  // a packed field is read by value
  EXPECT_EQ(id, 0x200u);
  EXPECT_EQ(int{r.Bus}, 1);
  EXPECT_EQ(int{r.Data[0]}, 0x88);
  EXPECT_EQ(int{r.Data[7]}, 0x11);
}

// Values out of the fields' reach are held at the ends of the range rather
// than wrapped or lost: a table with two points at one input, raw values
// beyond 64 bits and times beyond the 32-bit millisecond field.
TEST(YvrWriter, HoldsValuesOutOfTheFieldsReachAtTheirEnds) {
  TdsConfigurationChannel table;
  table.TableFlag = 1;
  table.PhysicalTable = {0, 10, 10};
  table.RawTable = {0, 100, 200};
  // The last segment runs from 10 to 10, so extending it would divide by zero; the raw value at
  // its start is used instead.
  EXPECT_DOUBLE_EQ(TdsChannelRaw(table, 10), 100);
  EXPECT_DOUBLE_EQ(TdsChannelRaw(table, 30), 100);
  table.PhysicalTable = {5, 5, 10};
  EXPECT_DOUBLE_EQ(TdsChannelRaw(table, 3), 0);

  TdsConfigurationMesage m = Message(0x300, 0);
  TdsConfigurationChannel wide;  // raw = v
  wide.StartBit = 0;
  wide.BitLength = 64;
  m.Channels = {wide};
  // The limit of 9.2e18 lies just inside the signed 64-bit range, and the negative end is stored
  // as two's complement.
  const struct {
    double v;
    uint64_t word;
  } raws[] = {{1e30, 9200000000000000000ull}, {-1e30, uint64_t(-9200000000000000000ll)}};
  for (const auto& r : raws) {
    uint64_t word = 0;
    ASSERT_TRUE(TdsBuildDataWord(m, {r.v}, word)) << r.v;
    EXPECT_EQ(word, r.word) << r.v;
  }

  // 5e6 s is 5e9 ms, above the 32-bit maximum, so it is held there. Infinite times become 0 like
  // NaN, not the maximum.
  const struct {
    double seconds;
    uint32_t ms;
  } times[] = {{5e6, 4294967295u}, {INFINITY, 0}, {NAN, 0}, {-INFINITY, 0}};
  for (const auto& t : times) EXPECT_EQ(uint32_t{TdsMakeRecord(m, t.seconds, 0).TimeMs}, t.ms) << t.seconds;
}

TEST(YvrWriter, RefusesAFileItCannotCreateAndACloseWithoutAFile) {
  qdektest::TempDir dir;
  TdsFileWriter w;
  EXPECT_FALSE(w.Close());
  EXPECT_FALSE(w.CreateFile(dir.file("no-such-folder/x.yvr"), TdsHeader{}));
  // A failed CreateFile leaves no file open, so Close still reports false.
  EXPECT_FALSE(w.Close());
}

}  // namespace
