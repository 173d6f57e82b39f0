#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <vector>

#include "FailingReads.h"
#include "TestSupport.h"
#include "moduletool/NewHexFilesComponents.h"
#include "platform/FileLimits.h"
#include "platform/FixedFormats.h"

using namespace qdek::moduletool;
using qdektest::TempDir;

namespace {

std::map<uint32_t, int> imageMap(const TByteCollection& image) {
  std::map<uint32_t, int> m;
  for (int i = 0; i < image.BlockCount(); ++i) {
    const auto& b = image.Block(i);
    for (uint32_t a = b.StartAddress; a <= b.EndAddress; ++a) m[a] = b.Data[a - b.StartAddress];
  }
  return m;
}

// The address-to-byte map python3-intelhex reads from a file.
std::map<uint32_t, int> pythonMap(const std::string& file) {
  auto r = qdektest::run(
      "/usr/bin/python3 -c \"import intelhex,sys\n"
      "ih=intelhex.IntelHex('" +
      file +
      "')\n"
      "for a in ih.addresses(): print(a, ih[a])\"");
  EXPECT_EQ(r.code, 0);
  std::map<uint32_t, int> m;
  std::istringstream in(r.out);
  uint32_t a;
  int v;
  while (in >> a >> v) m[a] = v;
  return m;
}

bool loadText(const std::string& text, TByteCollection& image, std::string* error = nullptr) {
  std::istringstream in(text);
  TNewIntelFile f;
  bool ok = f.LoadFromStream(in, image);
  if (error) *error = f.ErrorText();
  return ok;
}

}  // namespace

TEST(IntelHex, WrittenImageReadsBackTheSameInPythonIntelhex) {
  TempDir dir;
  TByteCollection image;
  // Sparse, crossing a 64 KiB page inside a block, with an odd-length tail.
  for (uint32_t a = 0; a < 0x25; ++a) image.AddByte(a, static_cast<uint8_t>(a * 7));
  for (uint32_t a = 0xFFF5; a < 0x10013; ++a) image.AddByte(a, static_cast<uint8_t>(a ^ 0x5A));
  image.AddByte(0x7FFFF, 0xA5);
  TNewIntelFile f;
  ASSERT_TRUE(f.SaveToFile(dir.file("out.hex"), image));
  EXPECT_EQ(pythonMap(dir.file("out.hex")), imageMap(image));

  TByteCollection back;
  ASSERT_TRUE(f.LoadFromFile(dir.file("out.hex"), back)) << f.ErrorText();
  EXPECT_EQ(imageMap(back), imageMap(image));
  EXPECT_EQ(back.Count(), image.Count());
  EXPECT_EQ(back.MaxAddress(), 0x7FFFFu);
}

TEST(IntelHex, ReadsWhatPythonIntelhexWrites) {
  TempDir dir;
  auto r = qdektest::run(
      "/usr/bin/python3 -c \"import intelhex\n"
      "ih=intelhex.IntelHex()\n"
      "for a in range(0x1800,0x1900): ih[a]=(a*13)&255\n"
      "for a in range(0x103F0,0x10410): ih[a]=(a*5)&255\n"
      "ih.write_hex_file('" +
      dir.file("py.hex") + "')\"");
  ASSERT_EQ(r.code, 0);
  TByteCollection image;
  TNewIntelFile f;
  ASSERT_TRUE(f.LoadFromFile(dir.file("py.hex"), image)) << f.ErrorText();
  EXPECT_EQ(imageMap(image), pythonMap(dir.file("py.hex")));
}

TEST(IntelHex, TwoBlocksWriteBackAsThePagedRecords) {
  TempDir dir;
  TByteCollection image;
  for (uint32_t a = 0; a < 16; ++a) image.AddByte(a, 0x11);
  for (uint32_t a = 0x20; a < 0x30; ++a) image.AddByte(a, 0x22);
  EXPECT_EQ(image.Count(), 32);
  EXPECT_EQ(image.MaxAddress(), 0x2Fu);
  EXPECT_EQ(image.BlockCount(), 2);
  TNewIntelFile f;
  ASSERT_TRUE(f.SaveToFile(dir.file("two.hex"), image));
  EXPECT_EQ(qdektest::readAll(dir.file("two.hex")),
            ":020000040000FA\r\n"
            ":1000000011111111111111111111111111111111E0\r\n"
            ":1000200022222222222222222222222222222222B0\r\n"
            ":00000001FF\r\n");
}

TEST(IntelHex, RecordStartsAndAddressing) {
  TByteCollection image;
  // A ':' inside a line starts nothing; CR LF and LF line ends both work.
  ASSERT_TRUE(
      loadText(":020000040001F9\r\n:0400000011223344"
               "52 x:0100000099\n:00000001FF\n",
               image));
  uint8_t v = 0;
  ASSERT_TRUE(image.GetByte(0x10000, v));
  EXPECT_EQ(v, 0x11);
  ASSERT_TRUE(image.GetByte(0x10003, v));
  EXPECT_EQ(v, 0x44);
  EXPECT_EQ(image.Count(), 4);

  TByteCollection seg;
  ASSERT_TRUE(
      loadText(":020000021000EC\n:0100040077"
               "84\n",
               seg));
  ASSERT_TRUE(seg.GetByte(0x10004, v));
  EXPECT_EQ(v, 0x77);
}

// The format's failure texts stand as they are; a refusal of the program's
// own (a checksum that does not match) names the line.
TEST(IntelHex, BadRecordsAreRefusedWithTheirTexts) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {":0100000003FC\n:01000003AA52\n", "Error in determining record type.   3"},
      {":0100000011EE\r\n:0100000011EE\r\n:0100010022DD\n", "Error in record checksum. (line 3)"},
      {":1", "Error in reading record length field."},
      {":G1", "Error in reading record length field."},
      {":0100", "Error in address making."},
      {":01ZZ0000", "Error in determining address."},
      {":010000", "Error in record type."},
      {":010000QQ", "Error in reading record type."},
      {":0200000011", "Error in reading data field."},
      {":0100000011", "Error in reading cheksum."},
  };
  for (const auto& c : cases) {
    TByteCollection image;
    std::string error;
    EXPECT_FALSE(loadText(c.text, image, &error)) << c.text;
    EXPECT_EQ(error, c.error) << c.text;
  }
}

TEST(IntelHex, BadChecksumNeverLeavesFillBytesBehind) {
  TByteCollection image;
  bool told = false;
  std::istringstream in(":04000000DEADBEEF00\n:00000001FF\n");
  TNewIntelFile f;
  f.OnCheckSumErrorEvent = [&](bool&) { told = true; };
  EXPECT_FALSE(f.LoadFromStream(in, image));
  EXPECT_TRUE(told);
  uint8_t v = 0;
  ASSERT_TRUE(image.GetByte(0, v));
  EXPECT_NE(v, 0xFF);  // what was read stays as read, and the load failed
}

TEST(IntelHex, ImageStorageKeepsCountAndLastByte) {
  TByteCollection image;
  for (uint32_t a = 0x100; a <= 0x1FF; ++a) image.AddByte(a, 1);
  image.AddByte(0x150, 9);
  EXPECT_EQ(image.Count(), 256);
  ASSERT_TRUE(image.LastBlock());
  EXPECT_EQ(image.CurrentBlock().EndAddress, 0x1FFu);
  EXPECT_EQ(image.CurrentBlock().Length(), 256u);
  // Bytes stored below an existing block make a new block before it.
  image.AddByte(0x10, 2);
  EXPECT_EQ(image.BlockCount(), 2);
  ASSERT_TRUE(image.FirstBlock());
  EXPECT_EQ(image.CurrentBlock().StartAddress, 0x10u);
  EXPECT_TRUE(image.NextBlock());
  EXPECT_FALSE(image.NextBlock());
  EXPECT_FALSE(image.SelectBlock(2));
}

// A file of many short runs, each on its own 64 KiB page behind an extended
// address record, once held 10,000 bytes of room per run: 65,536 runs of 4
// bytes took hundreds of megabytes. The room kept follows the bytes held.
TEST(IntelHex, ManyShortRunsKeepRoomInProportionToTheirBytes) {
  std::string text;
  const auto record = [&text](uint8_t length, uint16_t address, uint8_t type, const std::vector<uint8_t>& data) {
    uint32_t sum = length + (address >> 8) + (address & 0xFF) + type;
    text += ':' + IntToHex(length, 2) + IntToHex(address, 4) + IntToHex(type, 2);
    for (uint8_t b : data) {
      text += IntToHex(b, 2);
      sum += b;
    }
    text += IntToHex((256 - (sum & 0xFF)) & 0xFF, 2) + "\r\n";
  };
  constexpr uint32_t kPages = 65536;
  for (uint32_t page = 0; page < kPages; ++page) {
    record(2, 0, 4, {uint8_t(page >> 8), uint8_t(page)});
    record(4, 0x10, 0, {uint8_t(page), 1, 2, 3});
  }
  record(0, 0, 1, {});
  TByteCollection image;
  ASSERT_TRUE(loadText(text, image));
  ASSERT_EQ(image.BlockCount(), int(kPages));
  EXPECT_EQ(image.Count(), int(4 * kPages));
  size_t room = 0;
  for (int i = 0; i < image.BlockCount(); ++i) room += image.Block(i).Data.capacity();
  EXPECT_LE(room, 2 * size_t(image.Count()));
  uint8_t v = 0;
  ASSERT_TRUE(image.GetByte(0xFFFF0010u, v));
  EXPECT_EQ(v, 0xFF);
}

TEST(IntelHex, EmptyOrMissingFilesLoadNothing) {
  TempDir dir;
  qdektest::writeAll(dir.file("empty.hex"), "");
  TByteCollection image;
  TNewIntelFile f;
  EXPECT_FALSE(f.LoadFromFile(dir.file("empty.hex"), image));
  EXPECT_EQ(f.ErrorText(), "");
  EXPECT_FALSE(f.LoadFromFile(dir.file("none.hex"), image));
  EXPECT_EQ(f.ErrorText(), "File not found!");
  EXPECT_FALSE(f.SaveToFile(dir.file("x.hex"), image));
}

TEST(IntelHex, RefusesAddressesPastFourGiBAndNamesTheLine) {
  // Upper address 0xFFFF, offset 0xFFFF: the record's second byte would land at 4 GiB.
  std::istringstream in(":02000004FFFFFC\n:02FFFF00AABB9B\n:00000001FF\n");
  TNewIntelFile f;
  TByteCollection image;
  EXPECT_FALSE(f.LoadFromStream(in, image));
  EXPECT_EQ(f.ErrorText(), "Record address is beyond 4 GiB. (line 2)");
  EXPECT_EQ(f.ErrorLine(), 2);
}

// The load ends at the end record. Records standing after it are not read
// into the image, and the load says where they begin; blank lines or a line
// end after it are no such record.
TEST(IntelHex, RecordsAfterTheEndRecordAreNamedNotRead) {
  const std::string a = ":0400000001020304F2\r\n", b = ":0400040005060708DE\r\n", c = ":0400080009000000EB\r\n";
  const std::string d = ":04000C000A0B0C0DC2\r\n";
  const std::string end = ":00000001FF\r\n";
  struct Case {
    const char* what;
    std::string text;
    int32_t endLine, afterLine, count;
  };
  const Case cases[] = {
      {"end record after three of five records", a + b + c + end + d, 4, 5, 12},
      {"blank lines after it", a + end + "\r\n\r\n  \n", 0, 0, 4},
      {"a record after blank lines", a + end + "\r\n\n" + b, 2, 5, 4},
      {"no line end after it", a + b + ":00000001FF", 0, 0, 8},
      {"a ':' inside the line after it starts nothing", a + ":00000001FF x:0100000099\n", 0, 0, 4},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    std::istringstream in(k.text);
    TNewIntelFile f;
    TByteCollection image;
    ASSERT_TRUE(f.LoadFromStream(in, image));
    EXPECT_EQ(f.EndRecordLine(), k.endLine);
    EXPECT_EQ(f.RecordAfterEndLine(), k.afterLine);
    EXPECT_EQ(f.MissingEndLine(), 0);
    EXPECT_EQ(image.Count(), k.count);
    uint8_t v = 0;
    EXPECT_FALSE(image.GetByte(0x0C, v));
    if (k.afterLine == 0) {
      EXPECT_EQ(f.WarningText(), "");
      continue;
    }
    EXPECT_EQ(f.WarningText(), "The end-of-file record at line " + std::to_string(k.endLine) +
                                   " stands before the record at line " + std::to_string(k.afterLine) +
                                   ": the records after line " + std::to_string(k.endLine) +
                                   " are not part of the image.");
  }
}

// A disk that fails while the file is read: the load fails and names the
// file, whether the failure falls at a record's end (where it once passed for
// a file cut after its last record, offered for flashing) or inside one
// (where it once passed for bad content).
TEST(IntelHex, AFailedReadFailsTheLoadAndIsNeitherTheEndNorBadContent) {
  TempDir dir;
  const std::string file = dir.file("fw.hex");
  std::string text;
  const size_t records = 400;  // more than one buffer of the reader
  for (size_t r = 0; r < records; ++r) {
    const uint32_t address = static_cast<uint32_t>(r * 16);
    uint32_t sum = 16 + (address >> 8) + (address & 0xFF);
    std::string line = ":10" + IntToHex(address, 4) + "00";
    for (int i = 0; i < 16; ++i) {
      line += IntToHex(static_cast<uint32_t>(i), 2);
      sum += static_cast<uint32_t>(i);
    }
    text += line + IntToHex((256 - (sum & 0xFF)) & 0xFF, 2) + "\n";
  }
  text += ":00000001FF\n";
  qdektest::writeAll(file, text);
  const int64_t lineBytes = 44;
  for (const int64_t limit : {int64_t{100} * lineBytes, int64_t{100} * lineBytes + 20, int64_t(text.size() - 12)}) {
    SCOPED_TRACE(limit);
    TNewIntelFile f;
    TByteCollection image;
    qdektest::FailingReads failing(limit);
    EXPECT_FALSE(f.LoadFromFile(file, image));
    EXPECT_EQ(f.ErrorText(), ReadFailureMessage(file));
    EXPECT_EQ(f.WarningText(), "");
  }
  TNewIntelFile f;
  TByteCollection image;
  ASSERT_TRUE(f.LoadFromFile(file, image));
  EXPECT_EQ(image.Count(), static_cast<int32_t>(records * 16));
}
