// The data table's pages over MDF, PIN and recording items: the first and
// last pages, the scrolling rules at the edges, going to a time, the SPN
// readings of fault codes and the text export.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "../recording/OpenedRecording.h"
#include "../viewer/GpsRecording.h"
#include "MdfFixture.h"
#include "PinFixture.h"
#include "TestSupport.h"
#include "formats/TPinReader.h"
#include "formats/TamrixMDF.h"
#include "formats/TcsDataCustom.h"
#include "foundation/CUnitNXUtils.h"
#include "platform/Files.h"
#include "platform/MessageDialogs.h"
#include "recording/TYVDReader.h"
#include "recording/TyvdRoot.h"
#include "recording/TyvdSignal.h"
#include "tools/CUnitNXDataTable.h"

namespace {

// "Level": 1000 records every 10 ms (or without a sampling period), value r % 7
// as an unsigned 16-bit raw through 0.5 x + 1.
mdffix::File LevelFile(double rate, uint32_t records = 1000, const std::string& name = "Level") {
  mdffix::Channel level;
  level.name = name;
  level.startBit = 64;
  level.bits = 16;
  level.rate = rate;
  level.conversion = mdffix::Conversion{};
  level.conversion->type = 0;
  // The offset comes first, then the factor: raw 3 gives 1 + 0.5 * 3 = 2.5.
  level.conversion->params = {1, 0.5};
  mdffix::File file;
  file.groups.push_back(mdffix::TimedGroup(0.01, records, {level}, 10, [](uint32_t r, std::vector<uint8_t>& record) {
    mdffix::PutBits(record, 64, 16, r % 7);
  }));
  return file;
}

class DataTableTest : public ::testing::Test {
 protected:
  // Gives each file a new name and opens it in the shared reader, so one test can hold channels of
  // several files at once. The file opened last is the last in the reader, and the channel is
  // looked up there. The channel belongs to a file held by the fixture, so tables must not outlive
  // the test.
  TmdfCN* Mdf(const mdffix::File& file, const std::string& channel = "Level") {
    const std::string name = dir.file("f" + std::to_string(++files) + ".dat");
    EXPECT_TRUE(mdffix::WriteFile(file, name));
    EXPECT_TRUE(mdf.OpenFile(name));
    return mdf.GetFile(mdf.GetCount() - 1)->FindChannel(channel);
  }
  // Builds a channel whose sample i lies at i * stepMs milliseconds, with physical value i * 0.25
  // and the raw number i in two bytes, low byte first. The count must be at least 1, since
  // lastTime is computed unsigned from count - 1. The file name is fixed, so a second call in the
  // same test would write over the first file.
  TPinChannel* Pin(uint32_t count, uint32_t stepMs = 20) {
    fixtures::PinFileSpec spec;
    fixtures::PinChannelSpec channel;
    channel.name = "Volts";
    channel.rawSize = 2;
    channel.dataKind = 4;
    for (uint32_t i = 0; i < count; ++i)
      channel.samples.push_back({i * stepMs, i * 0.25, {uint8_t(i), uint8_t(i >> 8)}});
    channel.lastTime = (count - 1) * stepMs;
    spec.channels.push_back(channel);
    const std::string name = dir.file("v.pin");
    EXPECT_TRUE(fixtures::WritePinFile(name, spec));
    TPinRoot* root = pins.OpenFile(name);
    return root ? root->Channels[0].get() : nullptr;
  }
  // Takes the cells of one column from the rows now on the page, top to bottom; the headings are
  // kept apart in Headers and are not included.
  static std::vector<std::string> Column(const TnxDataTable& t, int column) {
    std::vector<std::string> values;
    for (const TDataTableRow& row : t.Rows) values.push_back(row[size_t(column)]);
    return values;
  }

  // Declared before the readers so that it is destroyed after them: the files are closed before
  // their directory goes.
  qdektest::TempDir dir;
  TMDFReader mdf;
  TPinReader pins;
  int files = 0;
};

// The page holds one row less than RowCount, so 5 gives four samples, and RowCount has to be set
// before LoadTable. The last page therefore starts at 1000 - 4 = 996, whose raw value is 996 % 7 =
// 2.
TEST_F(DataTableTest, MdfFirstAndLastPagesAndHex) {
  TnxDataTable t(Mdf(LevelFile(0.01)));
  t.RowCount = 5;
  t.LoadTable();
  EXPECT_EQ(t.Caption, "Data table [Level]");
  EXPECT_EQ(t.SampleCount, 1000);
  EXPECT_EQ(t.Widths[dtcMessage], TnxDataTable::kHidden);
  EXPECT_EQ(t.Widths[dtcSpnV1], TnxDataTable::kHidden);
  EXPECT_EQ(Column(t, dtcID), (std::vector<std::string>{"0", "1", "2", "3"}));
  EXPECT_EQ(Column(t, dtcTime), (std::vector<std::string>{"0", "0.01", "0.02", "0.03"}));
  EXPECT_EQ(Column(t, dtcRaw), (std::vector<std::string>{"0", "1", "2", "3"}));
  EXPECT_EQ(Column(t, dtcPhysical), (std::vector<std::string>{"1", "1.5", "2", "2.5"}));

  EXPECT_TRUE(t.GoToLastPoint());
  EXPECT_EQ(t.Position, 996);
  EXPECT_EQ(Column(t, dtcID), (std::vector<std::string>{"996", "997", "998", "999"}));
  EXPECT_EQ(Column(t, dtcRaw), (std::vector<std::string>{"2", "3", "4", "5"}));
  // On the last page each move forward reports false, and so does a second jump to the end,
  // because the position would not change.
  EXPECT_FALSE(t.LineDown());
  EXPECT_FALSE(t.PageDown());
  EXPECT_FALSE(t.GoToLastPoint());

  // Switching to hex refills the current page without another LoadTable and keeps the position.
  // The cells are padded to the raw width, four digits for 16 bits.
  t.SetShowHex(true);
  EXPECT_EQ(t.Headers[dtcRaw], "Hex");
  EXPECT_EQ(Column(t, dtcRaw), (std::vector<std::string>{"0x0002", "0x0003", "0x0004", "0x0005"}));
}

// 64-bit integers in hexadecimal: every stored bit, above the signed range
// too, and a negative signed number as its two's complement.
TEST_F(DataTableTest, HexOf64BitIntegersShowsEveryStoredBit) {
  // The first two numbers need all 64 bits. A double keeps only 53 significant bits, so a path
  // through one would turn 0x8000000000000001 into 0x8000000000000000 and fail here.
  const uint64_t numbers[] = {0xFEDCBA9876543211ull, 0x8000000000000001ull, 0x0123456789ABCDEFull};
  mdffix::File file;
  file.groups.push_back(mdffix::TimedGroup(0.01, 3, {mdffix::Ch("U64", 0, 64, 64), mdffix::Ch("S64", 1, 128, 64)}, 24,
                                           [&](uint32_t r, std::vector<uint8_t>& record) {
                                             mdffix::PutBits(record, 64, 64, numbers[r]);
                                             mdffix::PutBits(record, 128, 64, numbers[r]);
                                           }));
  // Both channels store the same bits, so the signed and the unsigned one must show the same text.
  for (const char* name : {"U64", "S64"}) {
    SCOPED_TRACE(name);
    TnxDataTable t(Mdf(file, name));
    t.RowCount = 4;
    t.LoadTable();
    t.SetShowHex(true);
    EXPECT_EQ(Column(t, dtcRaw),
              (std::vector<std::string>{"0xFEDCBA9876543211", "0x8000000000000001", "0x0123456789ABCDEF"}));
  }
}

// With 30 samples and 10 rows to a page, positions run from 0 to 20. A move returns true only when
// it changes the page.
TEST_F(DataTableTest, ScrollingStopsAtTheEdges) {
  TnxDataTable t(Mdf(LevelFile(0.01, 30)));
  t.RowCount = 11;  // a page of 10 rows
  t.LoadTable();
  EXPECT_FALSE(t.LineUp());
  EXPECT_FALSE(t.PageUp());
  EXPECT_TRUE(t.PageDown());
  EXPECT_EQ(t.Position, 10);
  // Page Up at or below the page size does not go to 0.
  EXPECT_FALSE(t.PageUp());
  // One line further, at 11, the position exceeds the page size of 10, so Page Up works and leads
  // to 1.
  EXPECT_TRUE(t.LineDown());
  EXPECT_TRUE(t.PageUp());
  EXPECT_EQ(t.Position, 1);
  // SetPosition clamps instead of refusing: 1000 becomes 30 - 10 = 20, and -5 becomes 0.
  EXPECT_TRUE(t.SetPosition(1000));
  EXPECT_EQ(t.Position, 20);
  EXPECT_TRUE(t.SetPosition(-5));
  EXPECT_EQ(t.Position, 0);

  // Fewer samples than rows: the rows beyond them stay empty and nothing scrolls.
  TnxDataTable few(Mdf(LevelFile(0.01, 3)));
  few.RowCount = 6;
  few.LoadTable();
  EXPECT_EQ(Column(few, dtcID), (std::vector<std::string>{"0", "1", "2", "", ""}));
  EXPECT_FALSE(few.LineDown());
  EXPECT_FALSE(few.PageDown());
}

TEST_F(DataTableTest, GoToTimeDividesBySamplingPeriodOrSearchesByTime) {
  // With a period of 0.01 s the position is 2.5 / 0.01 = 250. With 0 there is nothing to divide
  // by, and the search through the record times must find the same record.
  for (double rate : {0.01, 0.0}) {
    SCOPED_TRACE(rate);
    TnxDataTable t(Mdf(LevelFile(rate)));
    t.RowCount = 5;
    t.LoadTable();
    t.GoToTime(2.5);
    EXPECT_EQ(t.Position, 250);
    EXPECT_EQ(t.Rows[0][dtcID], "250");
  }
}

TEST_F(DataTableTest, Dm1SpnReadings) {
  // 201387 is 0x0312AB, so from the low end b0 = 0xAB, b1 = 0x12 and b2 = 0x03. V1 is b0 * 2048 +
  // b1 * 8 + 3 = 350355, V2 swaps b0 and b1 and gives 38235, and VP equals the low 15 bits of V1,
  // 22675.
  const TDm1SpnReadings r = DecodeDm1Spn(201387.0);
  EXPECT_EQ(r.V1, 350355u);
  EXPECT_EQ(r.V2, 38235u);
  EXPECT_EQ(r.VP, 22675u);

  // The data differ from the plain Level channel only in the name and the record count, and the
  // name is what brings up the SPN columns. The Physical column itself serves as the v4 reading,
  // so the separate v4 column stays hidden.
  TnxDataTable t(Mdf(LevelFile(0.01, 10, "SG_DM1_SPN"), "SG_DM1_SPN"));
  t.RowCount = 3;
  t.LoadTable();
  EXPECT_EQ(t.Headers[dtcPhysical], "SPN v4 (default)");
  EXPECT_EQ(t.Widths[dtcSpnV1], 120);
  EXPECT_EQ(t.Widths[dtcSpnV4], TnxDataTable::kHidden);
  // Record 1: physical 1.5, integer 1: b0 = 1.
  EXPECT_EQ(t.Rows[1][dtcSpnV1], "2048");
  EXPECT_EQ(t.Rows[1][dtcSpnV2], "8");
  EXPECT_EQ(t.Rows[1][dtcSpnVP], "2048");
}

// Values no whole number of 64 bits holds: NaN and infinite ones read as 0,
// a huge one by the low bits of its whole part, in the SPN cells and in hex.
TEST_F(DataTableTest, SpnAndHexCellsOfValuesBeyondTheIntegers) {
  // 1e20 is 0x56BC75E2D63100000, of which the low 64 bits remain. Its lowest three bytes are 00,
  // 00 and 10 hex, and only the low three bits of the third count, so all readings are 0. For -1
  // every bit is set, which fills the 19 bits of V1 and V2 (524287) and the 15 bits of VP (32767).
  const double values[] = {NAN, INFINITY, -INFINITY, 1e20, -1, 201387};
  mdffix::File file;
  file.groups.push_back(
      mdffix::TimedGroup(0.01, 6, {mdffix::Ch("SG_DM1_SPN", 3, 64, 64)}, 16,
                         [&](uint32_t r, std::vector<uint8_t>& record) { mdffix::PutF64(record, 8, values[r]); }));
  TnxDataTable t(Mdf(file, "SG_DM1_SPN"));
  t.RowCount = 7;
  t.LoadTable();
  t.SetShowHex(true);
  const std::vector<std::string> hex = {"0x0000000000000000", "0x0000000000000000", "0x0000000000000000",
                                        "0x6BC75E2D63100000", "0xFFFFFFFFFFFFFFFF", "0x00000000000312AB"};
  EXPECT_EQ(Column(t, dtcRaw), hex);
  EXPECT_EQ(Column(t, dtcSpnV1), (std::vector<std::string>{"0", "0", "0", "0", "524287", "350355"}));
  EXPECT_EQ(Column(t, dtcSpnV2), (std::vector<std::string>{"0", "0", "0", "0", "524287", "38235"}));
  EXPECT_EQ(Column(t, dtcSpnVP), (std::vector<std::string>{"0", "0", "0", "0", "32767", "22675"}));
}

// A time far past the end (the sample times of a PIN channel reach 1,198,000
// s, the milliseconds of 5,000,000 s lie past 32 bits; an MDF position past
// 64 bits) lands on the last page.
TEST_F(DataTableTest, GoToATimeFarPastTheEndLandsOnTheLastPage) {
  // A page has three rows here, so the last one starts at 600 - 3 = 597 or 1000 - 3 = 997. If the
  // 5,000,000,000 ms were cut to 32 bits, they would become 705,032,704 ms and land near sample
  // 352 instead.
  const struct {
    const char* what;
    TDataTableItem item;
    double time;
    int32_t position;
  } cases[] = {
      {"PIN", Pin(600, 2000000), 5e6, 597},
      {"MDF", Mdf(LevelFile(0.01)), 1e300, 997},
      {"MDF, from before the start", Mdf(LevelFile(0.01)), -1e300, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TnxDataTable t(c.item);
    t.RowCount = 4;
    t.LoadTable();
    // Starts away from both edges, so that a GoToTime that does nothing fails in every case.
    t.SetPosition(100);
    t.GoToTime(c.time);
    EXPECT_EQ(t.Position, c.position);
  }
}

// Sample 597 is stored as the bytes 55 02 and shown as 0x0255; its physical value is 597 * 0.25 =
// 149.25.
TEST_F(DataTableTest, PinPagesShowRawBytesLastFirst) {
  TnxDataTable t(Pin(600));
  t.RowCount = 4;
  t.LoadTable();
  EXPECT_EQ(t.Caption, "Data table [Volts]");
  EXPECT_EQ(Column(t, dtcRaw), (std::vector<std::string>{"0x0000", "0x0001", "0x0002"}));
  ASSERT_TRUE(t.GoToLastPoint());
  EXPECT_EQ(Column(t, dtcID), (std::vector<std::string>{"597", "598", "599"}));
  EXPECT_EQ(Column(t, dtcRaw), (std::vector<std::string>{"0x0255", "0x0256", "0x0257"}));
  EXPECT_EQ(Column(t, dtcPhysical), (std::vector<std::string>{"149.25", "149.5", "149.75"}));
  t.GoToTime(1.0);  // sample 50 at 1000 ms: the row before it comes first
  EXPECT_EQ(t.Rows[0][dtcID], "49");
}

// The page shows samples 0 to 2 only, so finding 0x0400, the raw value of sample 4, proves that
// the export covers the whole channel and not just the visible rows.
TEST_F(DataTableTest, ExportWritesTheTextTableEvenForASpreadsheetName) {
  TnxDataTable t(Pin(5));
  t.RowCount = 4;
  t.LoadTable();
  ASSERT_TRUE(t.Export(dir.file("volts.xls")));
  const std::string text = qdektest::readAll(dir.file("volts.xls"));
  EXPECT_NE(text.find(" Record    | Time"), std::string::npos);
  EXPECT_NE(text.find("0x0000"), std::string::npos);
  EXPECT_NE(text.find("0x0400"), std::string::npos);
}

TEST_F(DataTableTest, CalculatedItemSaysNotImplemented) {
  // Collects the messages instead of showing dialogs. It is declared before the scoped object that
  // installs it, so it is still alive when that object is destroyed.
  THeadlessMessageService messages;
  TScopedMessageService scoped(messages);
  TcsDataCustom signal(nullptr, nullptr);
  signal.Name = "Sum";
  TnxDataTable t(&signal);
  t.RowCount = 4;
  t.LoadTable();
  EXPECT_EQ(t.Caption, "Data table [Sum]");
  t.GoToTime(1);
  // Counted before Export is called, so the two messages come from the steps above. The check is
  // an ASSERT because the next line reads the first entry.
  ASSERT_EQ(messages.Requests().size(), 2u);
  EXPECT_EQ(messages.Requests()[0].Text, "This function is not implemented!");
  EXPECT_FALSE(t.Export(dir.file("sum.txt")));
  EXPECT_FALSE(FileExists(dir.file("sum.txt")));
}

TEST_F(DataTableTest, RecordingPagesWalkForwardAndGoToTime) {
  yvdtest::OpenedRecording run(yvdtest::Recording(300));
  ASSERT_TRUE(run.root);
  TyvdSignal* speed = run.root->FindSignalByName("Speed");
  ASSERT_TRUE(speed);
  // The recording is chosen before the table is built; index 0 appears as "Recording 1" in the
  // texts.
  speed->SetRecordingIndex(0);
  TnxDataTable t(speed);
  t.RowCount = 4;
  t.LoadTable();
  EXPECT_EQ(t.SampleCount, 300);
  EXPECT_EQ(t.ItemText, "Speed [Recording 1]");
  // Only the beginning is compared, as the caption goes on after "at"; rfind from position 0 tests
  // for a prefix.
  EXPECT_EQ(t.Caption.rfind("Data table [Speed [Recording 1 at ", 0), 0u);
  EXPECT_EQ(t.Widths[dtcMessage], 170);
  EXPECT_EQ(Column(t, dtcTime), (std::vector<std::string>{"0", "0.01", "0.02"}));
  EXPECT_EQ(Column(t, dtcPhysical), (std::vector<std::string>{"500", "501", "502"}));
  // The message column lists the bytes in stored order: EA 03 is 0x03EA = 1002, twice the physical
  // 501 of that row.
  EXPECT_EQ(t.Rows[1][dtcMessage].substr(0, 6), "EA 03 ");
  ASSERT_TRUE(t.GoToLastPoint());
  EXPECT_EQ(Column(t, dtcID), (std::vector<std::string>{"297", "298", "299"}));
  EXPECT_EQ(Column(t, dtcTime), (std::vector<std::string>{"2.97", "2.98", "2.99"}));
  // Message 101 lies at 1.01 s, and as with PIN channels the page starts one row earlier.
  t.GoToTime(1.005);  // the first message at or after it is number 101
  EXPECT_EQ(t.Rows[0][dtcID], "100");
}

// The logger records the GPS speed in knots: that is the raw value, and the
// conversion gives the km/h.
TEST_F(DataTableTest, GpsSpeedShowsKnotsAsRawAndKilometresPerHourAsPhysical) {
  yvdtest::OpenedRecording run(scopetest::logger::Recording(1, true));
  ASSERT_TRUE(run.root);
  TyvdSignal* speed = run.root->FindSignalByName("GPS Speed");
  ASSERT_TRUE(speed);
  speed->SetRecordingIndex(0);
  TnxDataTable t(speed);
  t.RowCount = 3;
  t.LoadTable();
  ASSERT_FALSE(t.Rows.empty());
  // 10 knots times 1.852 give 18.52 km/h.
  EXPECT_EQ(t.Rows[0][dtcRaw], "10");
  EXPECT_EQ(t.Rows[0][dtcPhysical], "18.52");
}

// A channel whose conversion gives texts shows them in its Physical column.
TEST_F(DataTableTest, MdfStateChannelShowsItsTextsAsPhysicalValues) {
  mdffix::Channel gear = mdffix::Ch("Gear", 0, 64, 8);
  gear.conversion = mdffix::Conversion{};
  gear.conversion->type = 11;
  // Each raw value selects its text, and r % 3 runs through all three, one for each row of the
  // page.
  gear.conversion->texts = {{0, "Park"}, {1, "Drive"}, {2, "Reverse"}};
  mdffix::File file;
  file.groups.push_back(mdffix::TimedGroup(
      0.01, 6, {gear}, 9, [](uint32_t r, std::vector<uint8_t>& record) { mdffix::PutBits(record, 64, 8, r % 3); }));
  TnxDataTable t(Mdf(file, "Gear"));
  t.RowCount = 4;
  t.LoadTable();
  EXPECT_NE(t.Widths[dtcPhysical], TnxDataTable::kHidden);
  EXPECT_EQ(Column(t, dtcPhysical), (std::vector<std::string>{"Park", "Drive", "Reverse"}));
  EXPECT_EQ(Column(t, dtcRaw), (std::vector<std::string>{"0", "1", "2"}));
}

// With "Show Hex values" the sample locator takes the raw value by the
// source: an MDF record's own raw value, a recording item's hex cell decoded
// as the item decodes its bytes, and no value for a PIN channel.
TEST_F(DataTableTest, HexLocatorValueFollowsTheSource) {
  mdffix::File file;
  file.groups.push_back(
      mdffix::TimedGroup(0.01, 5, {mdffix::Ch("S16", 1, 64, 16)}, 10, [](uint32_t r, std::vector<uint8_t>& record) {
        // Record 0 holds -5, stored as 0xFFFB. Reading the hex digits as a plain number would give
        // 65531, so this case shows that the sign is kept.
        mdffix::PutBits(record, 64, 16, uint16_t(int16_t(int(r) - 5)));
      }));
  namespace fy = fixture::yvd;
  fy::Structure st = yvdtest::Structure();
  const fy::Item ratio = yvdtest::CanItem(14, "Ratio", 0, 32, true, 2, 1.0f);
  const fy::Item level = yvdtest::CanItem(15, "Level", 32, 16, true, 1, 1.0f);
  st.modules[0].canMessages.push_back({.identifier = 0x200, .handle = 0x0080, .rateCode = 3, .items = {ratio, level}});
  fy::Recording r = yvdtest::Recording(0);
  // The structure is written again so that the recording knows items 14 and 15 and their message.
  r.yvs = fy::BuildYvs(st);
  r.daq.fixedForm = false;
  r.daq.type = 2;
  r.daq.entries.push_back({.item = 14, .message = 0x0080});
  // The float takes bytes 0 to 3 of the message, so the 16-bit item starts at byte 4, matching its
  // start bit 32.
  r.daq.entries.push_back({.item = 15, .message = 0x0080, .position = 4});
  for (uint32_t i = 0; i < 5; ++i) {
    const float value = 1.5f + float(i);
    // The first message holds -1, the bytes FF FF, which would read as 65535 without the sign.
    const auto whole = uint16_t(int16_t(-1 - int(i)));
    fy::Message14 m{0x0080, 5000 + 10 * i, {}};
    std::memcpy(m.data.data(), &value, 4);
    m.data[4] = uint8_t(whole);
    m.data[5] = uint8_t(whole >> 8);
    r.tabs[0].messages.push_back(m);
  }
  yvdtest::OpenedRecording run(r);
  ASSERT_TRUE(run.root);

  struct Case {
    const char* name;
    TDataTableItem item;
    double expected;  // NaN: no value
  };
  const double none = std::nan("");
  const Case cases[] = {
      {"signed recording item, FF FF", run.root->FindSignalByName("Level"), -1},
      {"float recording item", run.root->FindSignalByName("Ratio"), 1.5},
      {"PIN channel", Pin(10), none},
      {"signed MDF channel", Mdf(file, "S16"), -5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Only recording items need a recording chosen, and that has to happen before the table is
    // built from them.
    if (auto* s = std::get_if<TyvdSignal*>(&c.item)) {
      ASSERT_TRUE(*s);
      (*s)->SetRecordingIndex(0);
    }
    TnxDataTable t(c.item);
    t.RowCount = 4;
    t.LoadTable();
    t.SetShowHex(true);
    double time = 0, value = 0;
    int32_t digits = 0;
    ASSERT_TRUE(t.LocatorSample(0, 1, time, value, digits)) << t.Rows[0][dtcRaw];
    // The first sample is at 0 for every source, although the recording's first message carries
    // the time 5000.
    EXPECT_EQ(time, 0);
    // NaN is not equal even to itself, so a missing value has to be tested with isnan.
    if (std::isnan(c.expected))
      EXPECT_TRUE(std::isnan(value)) << value;
    else
      EXPECT_EQ(value, c.expected) << t.Rows[0][dtcRaw];
  }
}

TEST_F(DataTableTest, FileRemovalAndNotesReachOnlyTheirTable) {
  TPinChannel* volts = Pin(10);
  TnxDataTable t(volts);
  t.RowCount = 4;
  t.LoadTable();
  EXPECT_TRUE(t.BelongsTo(volts->Root));
  EXPECT_FALSE(t.BelongsTo(nullptr));
  // An unrelated address must not match; the table's own address serves as one here and in
  // NoteRead below.
  EXPECT_FALSE(t.BelongsTo(&t));
  t.SetPosition(3);
  EXPECT_FALSE(t.NoteRead(&t, 0));
  EXPECT_EQ(t.LastPosition, 3);
  // A note for the table's own channel is accepted, and the page still begins at sample 3 rather
  // than going back to the start.
  EXPECT_TRUE(t.NoteRead(volts, 0));
  EXPECT_EQ(t.Rows[0][dtcID], "3");
}

}  // namespace
