// Text table exports: column formats, and the tables of a PIN channel, an
// MDF channel and a recording signal.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "MdfFixture.h"
#include "NxCapture.h"
#include "PinFixture.h"
#include "TestSupport.h"
#include "YvdFixture.h"
#include "formats/MdfSignalSet.h"
#include "formats/TPinReader.h"
#include "formats/TamrixMDF.h"
#include "foundation/CUnitNXFileManipulator.h"
#include "foundation/CUnitNXUtils.h"
#include "recording/TYVDReader.h"
#include "recording/TyvdMessagesReader.h"
#include "recording/TyvdRoot.h"
#include "tools/TextTableWriter.h"

namespace fy = fixture::yvd;

namespace {

// Splits at CR LF and drops a tail that has none: "a\r\nb" gives just "a". The line counts in the
// tests therefore also prove that the last row is ended properly.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  for (size_t at = 0; at < text.size();) {
    const size_t end = text.find("\r\n", at);
    if (end == std::string::npos) break;
    lines.push_back(text.substr(at, end - at));
    at = end + 2;
  }
  return lines;
}

TEST(TextTableColumns, NumbersIntegersTextsAndTimes) {
  // The whole part ends at column 10 and the decimals follow, so the points of a column line up:
  // 12.5 has eight blanks before it and eight after.
  EXPECT_EQ(FormatNumberColumn(12.5, 20, 10), "        12.5        ");
  // Fifteen digits do not fit into the ten places before the point, so the number starts at the
  // left edge and loses no digit.
  EXPECT_EQ(FormatNumberColumn(123456789012345.0, 20, 10), "123456789012345     ");
  EXPECT_EQ(FormatNumberColumn(-0.25, 20, 10), "        -0.25       ");
  EXPECT_EQ(FormatNumberColumn(1.5e-7, 20, 10), "         1.5E-7     ");
  // A text wider than its column is kept whole and pushes the rest of the row along.
  EXPECT_EQ(PadTextColumn(std::string(25, 'x'), 20, true), std::string(25, 'x'));
  // The last argument chooses the side: false aligns to the right, true to the left.
  EXPECT_EQ(FormatIntColumn(7, 10, false), "         7");
  EXPECT_EQ(FormatIntColumn(1234567890, 10, false), "1234567890");
  EXPECT_EQ(FormatIntColumn(7, 10, true), "7         ");
  // 3725.5 s is 1 h, 2 min and 5.5 s.
  EXPECT_EQ(TableTimeText(3725.5), "01:02:05.500");
  // 90000 s is 25 hours: the clock starts again after 24, so no day is shown.
  EXPECT_EQ(TableTimeText(90000), "01:00:00.000");
}

TEST(TextTables, PinChannelRawBytesInHex) {
  qdektest::TempDir dir;
  fixtures::PinFileSpec spec;
  fixtures::PinChannelSpec channel;
  channel.name = "Speed";
  channel.rawSize = 2;
  // Times are in milliseconds, so 3725500 comes out as 01:02:05.500.
  channel.samples = {{1000, 5.5, {0x1A, 0x05}}, {3725500, -1, {0xFF, 0x00}}};
  spec.channels = {channel};
  const std::string pin = dir.file("live.pin");
  ASSERT_TRUE(fixtures::WritePinFile(pin, spec));
  TPinReader reader;
  TPinRoot* root = reader.OpenFile(pin);
  ASSERT_NE(root, nullptr);
  TnxMultiCacheWriter out;
  const std::string file = dir.file("pin.txt");
  ASSERT_TRUE(WritePinTextTable(file, out, *root->Channels[0], nullptr));
  const auto lines = Lines(qdektest::readAll(file));
  // Heading, dashed line and one row for each of the two samples.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], " Record    | Time        | Raw                 | Physical            | Notes");
  EXPECT_EQ(lines[1], std::string(100, '-'));
  // The raw bytes appear in the order they are stored, 1A then 05, and are not turned into a
  // number first.
  EXPECT_EQ(lines[2], "         1  00:00:01.000  0x1A05                         5.5          ");
  EXPECT_EQ(lines[3], "         2  01:02:05.500  0xFF00                        -1            ");
}

TEST(TextTables, MdfChannelReadWindowByWindow) {
  qdektest::TempDir dir;
  mdffix::Channel speed;
  speed.name = "speed";
  speed.dataType = 0;
  speed.startBit = 64;
  speed.bits = 16;
  mdffix::Conversion linear;  // physical = 1 + 2 * raw
  linear.type = 0;
  linear.units = "km/h";
  linear.params = {1, 2};
  speed.conversion = linear;
  mdffix::File f;
  // The time takes the first 8 bytes of the 10-byte record, which is why the value starts at bit
  // 64. Record r holds the time r * 0.5 and the raw value 10 * r.
  f.groups.push_back(mdffix::TimedGroup(0.5, 5, {speed}, 10, [](uint32_t r, std::vector<uint8_t>& rec) {
    mdffix::PutF64(rec, 0, r * 0.5);
    mdffix::PutBits(rec, 64, 16, 10 * r);
  }));
  const std::string mdf = dir.file("f.mdf");
  qdektest::writeAll(mdf, mdffix::Build(f));
  TMDFReader reader;
  ASSERT_TRUE(reader.OpenFile(mdf));
  TmdfRoot* root = reader.FindFile(mdf);
  auto set = reader.CreateSignalSet();
  TmdfCN* time = nullptr;
  // The time channel is made by the group and not by this test, so it is found by its kind rather
  // than by a name.
  for (TmdfCN* c : root->channels)
    if (c->kind == 1) time = c;
  ASSERT_NE(time, nullptr);
  // The time goes into the set before the value channel, as in the other MDF test.
  set->Add(time);
  set->Add(root->FindChannel("speed"));
  // Two records at a time make five records come in windows of 2, 2 and 1, so numbering and times
  // have to carry on across windows and the last window is not full.
  set->SetBufferSize(2);
  TnxMultiCacheWriter out;
  const std::string file = dir.file("mdf.txt");
  ASSERT_TRUE(WriteMdfTextTable(file, out, *set, nullptr));
  const auto lines = Lines(qdektest::readAll(file));
  ASSERT_EQ(lines.size(), 7u);
  const std::string blank20(20, ' ');
  EXPECT_EQ(lines[2], "         1  00:00:00.000  " + ("         0" + blank20.substr(10)) + "  " +
                          ("         1" + blank20.substr(10)) + "  ");
  // The last row is record 4 counted from 0: time 4 * 0.5 = 2 s, raw value 40, physical value 1 +
  // 2 * 40 = 81.
  EXPECT_EQ(lines[6], "         5  00:00:02.000  " + ("        40" + blank20.substr(10)) + "  " +
                          ("        81" + blank20.substr(10)) + "  ");
}

// A channel whose conversion gives texts shows each sample's text as its
// physical value (a file another tool wrote: states as a range table).
TEST(TextTables, MdfTextChannelShowsItsTexts) {
  qdektest::TempDir dir;
  TMDFReader reader;
  ASSERT_TRUE(reader.OpenFile(std::string(QDEK_SOURCE_DIR) + "/tests/formats/field/three-groups-330.mdf"));
  TmdfCN* gear = reader.GetFile(0)->FindChannel("Gear");
  ASSERT_NE(gear, nullptr);
  auto set = reader.CreateSignalSet();
  set->Add(gear->Group()->timeChannel);
  set->Add(gear);
  // The 200 records need four windows of 64, the last holding 8.
  set->SetBufferSize(64);
  TnxMultiCacheWriter out;
  const std::string file = dir.file("gear.txt");
  ASSERT_TRUE(WriteMdfTextTable(file, out, *set, nullptr));
  const auto lines = Lines(qdektest::readAll(file));
  ASSERT_EQ(lines.size(), 202u);
  const std::string blank20(20, ' ');
  // Rows are 0.1 s apart, so index 39 is record 40 at 3.9 s. This row and the next lie on either
  // side of a change of state, so a text shifted by one record would be noticed.
  EXPECT_EQ(lines[2 + 39], "        40  00:00:03.900  " + ("         0" + blank20.substr(10)) + "  P  ");
  EXPECT_EQ(lines[2 + 40], "        41  00:00:04.000  " + ("         1" + blank20.substr(10)) + "  R  ");
  EXPECT_EQ(lines[2 + 199], "       200  00:00:19.900  " + ("         0" + blank20.substr(10)) + "  P  ");
}

TEST(TextTables, RecordingSignalStopsAtItsLastMessage) {
  qdektest::TempDir dir;
  fy::Structure s = fy::Structure::Simple();
  fy::Item item;  // an unsigned byte, little-endian, factor 2
  item.handle = 1;
  item.name = "Speed";
  item.units = "km/h";
  item.bitLength = 8;
  item.bitFlags = 1;
  item.dataLength = 8;
  item.numFactor = 2;
  fy::Message message;
  message.identifier = 0x100;
  message.handle = 0x0101;
  message.items = {item};
  s.modules[0].canMessages.push_back(message);
  fy::Recording r;
  r.yvs = fy::BuildYvs(s);
  r.daq.entries = {{.item = 1, .message = 0x0101, .position = 0}};
  r.tabs.emplace_back();
  // The messages start at 1000 and come 100 apart, but the table counts time from the first one:
  // message 1 is at 00:00:00.100. Its raw value is 1, and the factor 2 makes the physical value 2.
  for (uint32_t i = 0; i < 40; ++i) r.tabs[0].messages.push_back({0x0101, 1000 + 100 * i, {uint8_t(i)}});
  const std::string path = dir.file("run.yvd");
  ASSERT_TRUE(fy::WriteRecording(path, r));
  TYVDReader reader;
  reader.SetIndexFolder(dir.file("Indexes"));
  const qdektest::TempFolderScope temp(dir.file("Temp"));
  ASSERT_TRUE(reader.OpenFile(path));
  TyvdSignal* speed = reader.GetFile(0)->FindSignalByName("Speed");
  ASSERT_NE(speed, nullptr);
  // The note's time is that of message 1, so it has to show up in the second row and not in the
  // third.
  speed->WriteNote(0, "gear change", 0.1);
  TyvdMessagesReader* messages = speed->AddMessagesReader(0);
  TnxMultiCacheWriter out;
  const std::string file = dir.file("rec.txt");
  // 100 is passed although the signal has 40 messages. The 42 lines are the two of the heading and
  // one per message, so nothing follows the last message.
  ASSERT_TRUE(WriteRecordingTextTable(file, out, *messages, 100, nullptr));
  const auto lines = Lines(qdektest::readAll(file));
  ASSERT_EQ(lines.size(), 42u);
  EXPECT_EQ(lines[0],
            " Record    | Time        | Raw                 | Physical            | Message                 | Notes");
  EXPECT_EQ(lines[1], std::string(126, '-'));
  // The first 24 characters are the record number (10), two blanks and the time (12).
  EXPECT_EQ(lines[3].substr(0, 24), "         2  00:00:00.100");
  // Raw and physical value, then the message bytes and the note at that time.
  const std::string one = "         1" + std::string(10, ' '), two = "         2" + std::string(10, ' ');
  // The message was given one byte; the row shows eight, filled up with zeros.
  EXPECT_EQ(lines[3].substr(24), "  " + one + "  " + two + "  " + "   01 00 00 00 00 00 00 00   gear change");
  // 46 characters cover the raw and physical columns of 20 with two blanks before, between and
  // after them.
  EXPECT_EQ(lines[4].substr(24, 46), "  " + two + "  " + "         4" + std::string(10, ' ') + "  ");
  EXPECT_EQ(lines[4].substr(lines[4].size() - 3), "   ");  // no note at 0.2 s
  // The reader was handed out by the signal, so it is given back to it here and not deleted; the
  // pointer must not be used afterwards.
  speed->RemoveMessagesReader(messages);
}

// A string item's bytes reach the table as printable text: bytes of 128 and
// up are blanks, so the file is plain ASCII (valid UTF-8).
TEST(TextTables, RecordingStringItemIsPlainText) {
  qdektest::TempDir dir;
  fy::Structure s = fy::Structure::Simple();
  fy::Item name;
  name.handle = 1;
  name.name = "Name";
  name.sourceKind = 2;
  name.valueType = 2;
  name.bitLength = 3;  // bytes
  s.modules[0].diagMonitor = true;
  s.modules[0].pids.push_back({.rateCode = 2, .items = {name}});
  fy::Recording r;
  r.yvs = fy::BuildYvs(s);
  // The text starts at byte 3 of the message, behind three zero bytes, and is three bytes long:
  // 'A', 0xE9 and 'B'.
  r.daq.entries = {{.item = 1, .message = 0x0040, .position = 3}};
  r.tabs.emplace_back();
  r.tabs[0].messages.push_back({0x0040, 1000, {0, 0, 0, 'A', 0xE9, 'B'}});
  const std::string path = dir.file("run.yvd");
  ASSERT_TRUE(fy::WriteRecording(path, r));
  TYVDReader reader;
  reader.SetIndexFolder(dir.file("Indexes"));
  const qdektest::TempFolderScope temp(dir.file("Temp"));
  ASSERT_TRUE(reader.OpenFile(path));
  TyvdSignal* signal = reader.GetFile(0)->FindSignalByName("Name");
  ASSERT_NE(signal, nullptr);
  TyvdMessagesReader* messages = signal->AddMessagesReader(0);
  TnxMultiCacheWriter out;
  const std::string file = dir.file("rec.txt");
  ASSERT_TRUE(WriteRecordingTextTable(file, out, *messages, 100, nullptr));
  signal->RemoveMessagesReader(messages);
  const std::string text = qdektest::readAll(file);
  // The cast is needed because char may be signed: 0xE9 would then be negative, count as below
  // 0x80 and let the check pass.
  EXPECT_TRUE(std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }));
  const auto lines = Lines(text);
  ASSERT_EQ(lines.size(), 3u);
  // Behind the two separating blanks the byte 0xE9 has become one blank, so the text keeps its
  // length and B its place.
  EXPECT_EQ(lines[2].substr(24, 5), "  A B");
}

}  // namespace
