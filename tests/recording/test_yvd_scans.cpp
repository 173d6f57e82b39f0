// Walks of a recording beyond signal values: trouble codes, chosen message
// kinds, identifiers, signals from a CAN database, the debug dump and the
// files of the same structure.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <vector>

#include "FailingReads.h"
#include "OpenedRecording.h"
#include "ReportCapture.h"
#include "TestSupport.h"
#include "YvdTestRecording.h"
#include "platform/FileLimits.h"
#include "platform/Files.h"
#include "platform/FixedFormats.h"
#include "recording/TYVDReader.h"
#include "recording/TyvdMessagesReader.h"
#include "recording/TyvdSignalSet.h"
#include "recording/YvdHelpers.h"
#include "recording/YvdReport.h"

using namespace yvdtest;

namespace {

struct ScanFixture : OpenedRecording {
  explicit ScanFixture(const fy::Recording& r, bool fixedGps = false) : OpenedRecording(r, "run.yvd", fixedGps) {}
};

fy::Message14 Msg(uint16_t handle, uint32_t time, std::array<uint8_t, 8> data = {}) { return {handle, time, data}; }

// Every value of a signal in tab 0 through its messages reader.
std::vector<std::pair<double, double>> Values(TyvdSignal* s, int tab = 0) {
  std::vector<std::pair<double, double>> out;
  auto* r = s->AddMessagesReader(tab);
  const uint8_t* m;
  double t;
  TByteDynArray raw;
  if (r->First())
    while (r->Next(m, t)) {
      double v;
      if (s->ReadMessage(m) && s->GetRawValue(raw) && s->GetValue(raw, v)) out.push_back({t, v});
    }
  s->RemoveMessagesReader(r);
  return out;
}

}  // namespace

TEST(YvdDtcScan, JoinsResponseFramesIntoTimePoints) {
  fy::Recording r = Recording(0);
  r.tabs[0].messages = {
      CanMessage(5000), Msg(0x12E7, 5010),  // an address: handle bytes swapped, cut to 12 bits
      // Confirmed codes (0xA0) in two frames: from byte 4 of the first, then bytes 1-7.
      Msg(0xA0FA, 5020, {0x10, 0x09, 0x43, 0x02, 0x01, 0x23, 0x00, 0x00}),
      Msg(0x0FE1, 5025),  // a new address, noted before the last frame
      Msg(0xA1FA, 5030, {0x21, 0x04, 0x56, 0x00, 0x00, 0x07, 0x89, 0xAB}),
      // A negative response adds nothing to the pending one.
      Msg(0xB0FA, 5040, {0x03, 0x7F, 0x07, 0x11, 0, 0, 0, 0}), Msg(0xB1FA, 5045, {0x03, 0x7F, 0x07, 0x11, 0, 0, 0, 0}),
      // Advanced codes (0x10): 3-byte items with a status.
      Msg(0x10FA, 5050, {0x06, 0x59, 0x02, 0x12, 0x34, 0x08, 0, 0}),
      // Pending codes, single frame from byte 3, ended by the end of the data.
      Msg(0xB0FA, 5060, {0x04, 0x47, 0x02, 0x05, 0x55, 0x00, 0x00, 0x00}), CanMessage(5070), CanMessage(5080)};
  ScanFixture f(r);
  std::vector<uint16_t> fired;
  f.reader.OnYvdReadDTCItem = [&](TyvdDtcItem* item) { fired.push_back(item->code); };
  f.root->ReadDtcTimePoints(false);
  const auto& points = f.root->dtcTimePoints;
  ASSERT_EQ(points.size(), 4u);

  EXPECT_EQ(points[0].kind, 3);
  EXPECT_EQ(points[0].text, "Emissions DTC - Confirmed");
  EXPECT_EQ(points[0].responseHandle, 0xFAA0);
  EXPECT_EQ(points[0].time, 20u);
  EXPECT_EQ(points[0].address, 0x010F);
  EXPECT_NEAR(points[0].dateTime, f.root->tabs[0].start + 20 / 86400000.0, 1e-12);
  std::vector<uint16_t> codes;
  for (const auto& i : points[0].items) {
    codes.push_back(i.code);
    EXPECT_FALSE(i.hasStatus);
  }
  // 01 23 | 00 00 (skipped) | 04 56 | 00 00 (skipped) | 07 89; AB is half an item.
  EXPECT_EQ(codes, (std::vector<uint16_t>{0x0123, 0x0456, 0x0789}));

  // The two negative frames form an empty response of service 0xB0.
  EXPECT_EQ(points[1].kind, 7);
  EXPECT_TRUE(points[1].items.empty());

  EXPECT_EQ(points[2].kind, 24);
  EXPECT_EQ(points[2].text, "Advanced DTC");
  ASSERT_EQ(points[2].items.size(), 1u);
  EXPECT_EQ(points[2].items[0].code, 0x1234);
  EXPECT_TRUE(points[2].items[0].hasStatus);
  EXPECT_EQ(points[2].items[0].status, 0x08);

  EXPECT_EQ(points[3].kind, 7);
  EXPECT_EQ(points[3].time, 60u);
  ASSERT_EQ(points[3].items.size(), 1u);
  EXPECT_EQ(points[3].items[0].code, 0x0555);
  EXPECT_EQ(fired, (std::vector<uint16_t>{0x0123, 0x0456, 0x0789, 0x1234, 0x0555}));

  // Done once unless forced.
  f.root->dtcTimePoints.clear();
  f.root->ReadDtcTimePoints(false);
  EXPECT_TRUE(f.root->dtcTimePoints.empty());
  f.root->ReadDtcTimePoints(true);
  EXPECT_EQ(f.root->dtcTimePoints.size(), 4u);
}

TEST(YvdScans, SpecificItemsByKindAndIdentifiers) {
  fy::Recording r = Recording(0, true);
  auto fill = [](uint32_t base) {
    return std::vector<fy::Message14>{CanMessage(base),      Msg(0x0103, base + 1), Msg(0xE0FF, base + 2),
                                      Msg(0xE1FF, base + 3), Msg(0xE2FF, base + 4), Msg(0xE3FF, base + 5),
                                      Msg(0x02E5, base + 6), Msg(0x00FB, base + 7), InstMessage(base + 8),
                                      Msg(0x0207, base + 9), CanMessage(base + 10)};
  };
  r.tabs[0].messages = fill(5000);
  r.tabs[1].messages = fill(9000);
  r.tabs[1].messages.push_back(Msg(0x0405, 9011));
  ScanFixture f(r, true);
  ASSERT_EQ(f.root->gpsPositionHandle, 0xE0FF);
  std::vector<std::pair<uint16_t, uint32_t>> got;
  f.reader.OnYvdReadSpecificItem = [&](uint16_t h, const uint8_t*, uint32_t t) { got.push_back({h, t}); };
  struct Case {
    uint8_t kind;
    std::vector<uint16_t> handles;
  } cases[] = {{1, {0xE0FF, 0xE1FF, 0xE2FF, 0xE3FF}},
               {2, {0xE0FF}},
               {3, {0xE1FF}},
               {4, {0xE2FF}},
               {5, {0xE3FF}},
               {6, {0xE0FF, 0xE1FF, 0xE2FF, 0xE3FF, 0x02E5, 0x00FB}},
               {7, {0x00FB}},
               {8, {0x0020, 0x0103, 0x0207, 0x0020}},
               {9, {}}};
  for (const auto& c : cases) {
    got.clear();
    f.root->ReadSpecificItems(0, c.kind);
    std::vector<uint16_t> handles;
    for (const auto& [h, t] : got) handles.push_back(h);
    EXPECT_EQ(handles, c.handles) << int(c.kind);
  }
  got.clear();
  f.root->ReadSpecificItems(1, 0);
  ASSERT_EQ(got.size(), 12u);
  EXPECT_EQ(got.front(), (std::pair<uint16_t, uint32_t>{0x0020, 0}));
  EXPECT_EQ(got.back(), (std::pair<uint16_t, uint32_t>{0x0405, 11}));
  // Clearing the event ends the walk.
  int seen = 0;
  f.reader.OnYvdReadSpecificItem = [&](uint16_t, const uint8_t*, uint32_t) {
    if (++seen == 3) f.reader.OnYvdReadSpecificItem = nullptr;
  };
  f.root->ReadSpecificItems(0, 0);
  EXPECT_EQ(seen, 3);

  f.root->CollectMessageIdentifiers(0);
  EXPECT_EQ(f.root->identifierList, (std::vector<uint32_t>{0x100, 0x0301, 0x0702}));
  f.root->CollectMessageIdentifiers(-1);
  EXPECT_EQ(f.root->identifierList, (std::vector<uint32_t>{0x100, 0x0301, 0x0702, 0x0504}));
}

TEST(YvdScans, ImportsDbcSignalsOnce) {
  ScanFixture f(Recording(100));
  const size_t before = f.root->signals.size();
  // The import form's list: Speed's layout under another name, on the known
  // identifier 0x100, and one item on an identifier the recording lacks.
  const auto& own = f.root->yvs->Structure().modules[0].daq.daq_in.can_monitor.message_list;
  Tmonitor_remote_list_struct list = own;
  list.entries.resize(2, own.entries[0]);
  for (auto& e : list.entries) e.items.resize(1, own.entries[0].items[0]);
  list.entries[0].handle = 0x100;
  list.entries[0].items[0].info.name = "DbcSpeed";
  list.entries[1].identifier = list.entries[1].handle = 0x555;
  list.entries[1].items[0].info.name = "Other";
  auto set = f.root->ImportDbcSignals(list);
  ASSERT_NE(set, nullptr);
  ASSERT_EQ(set->GetCount(), 2);
  ASSERT_EQ(f.root->signals.size(), before + 2);
  TyvdSignal* dbc = set->GetSignal(0);
  EXPECT_EQ(dbc->Name, "DbcSpeed");
  EXPECT_EQ(dbc->Path, "DBC Signals \\ Virtual \\ DBC");
  EXPECT_EQ(dbc->busType, yvdbtDBC);
  EXPECT_EQ(dbc->messageHandle, kCanHandle);
  EXPECT_EQ(set->GetSignal(1)->messageHandle, 0x5505);
  EXPECT_NE(dbc->itemHandle, set->GetSignal(1)->itemHandle);
  EXPECT_EQ(f.root->FindSignalByHandle(dbc->itemHandle), dbc);
  const auto values = Values(dbc);
  ASSERT_EQ(values.size(), 100u);
  for (size_t i = 0; i < values.size(); ++i) EXPECT_DOUBLE_EQ(values[i].second, Speed(5000 + 10 * i));
  // Statistics were rebuilt with the new signal.
  ASSERT_EQ(dbc->statistics.size(), 1u);
  EXPECT_EQ(dbc->statistics[0].samples, 100u);

  // Importing the same names again gives the signals already made.
  auto again = f.root->ImportDbcSignals(list);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->GetSignal(0), dbc);
  EXPECT_EQ(f.root->signals.size(), before + 2);
  EXPECT_EQ(f.root->ImportDbcSignals(Tmonitor_remote_list_struct{}), nullptr);
}

// A recording whose GPS position item is logged under a handle of its own:
// with the fixed GPS handle its acquisition entry takes 0xE0FF, which a
// rebuilt table keeps; without it, the position handle is the entry's.
TEST(YvdScans, TheGpsPositionHandleOfTheAcquisitionEntry) {
  fy::Structure s = Structure();
  fy::AddGpsPosition(s);
  fy::Recording r = Recording(5);
  r.yvs = fy::BuildYvs(s);
  r.daq.entries.push_back({.item = 8, .message = 0x00E8, .position = 0});
  for (const bool fixed : {true, false}) {
    SCOPED_TRACE(fixed);
    ScanFixture f(r, fixed);
    ASSERT_NE(f.root, nullptr);
    const uint16_t handle = fixed ? 0xE0FF : 0x00E8;
    EXPECT_EQ(f.root->gpsPositionHandle, handle);
    const int entry = f.root->daq->IndexOfHandle(8);
    ASSERT_GE(entry, 0);
    EXPECT_EQ(TyvdDAQ::MessageHandle(f.root->daq->entries[size_t(entry)]), handle);
    EXPECT_EQ(f.root->daq->HasMessageHandle(0xE0FF), fixed);
  }
}

TEST(YvdScans, DebugDumpListsEveryBlockAndSlot) {
  fy::Recording r = Recording(0);
  r.tabs[0].messages = {CanMessage(5000), Msg(0xE0FF, 5001, {51, 0x9E, 30, 40, 1, 2, 3, 4})};
  for (uint32_t i = 0; i < 40; ++i) r.tabs[0].messages.push_back(CanMessage(5010 + i));
  ScanFixture f(r, true);
  const std::string name = f.dir.file("dump.txt");
  ASSERT_TRUE(f.root->SaveDebugDump(name));
  const std::string dump = qdektest::readAll(name);
  const std::string blocks = qdektest::readAll(f.dir.file("dump-blocks.txt"));
  const std::string gps = qdektest::readAll(f.dir.file("dump-gps.txt"));
  EXPECT_EQ(dump.rfind("Tab #0\r\nBlock #0\r\nHeader bytes: 0401011800000C00\r\n", 0), 0u) << dump.substr(0, 80);
  // Handles with their bytes swapped: as they lie in the slot.
  EXPECT_NE(dump.find("\r\n2000 00001388 E803E0C000000000\r\n"), std::string::npos);
  EXPECT_NE(dump.find("Block #1\r\nHeader bytes: "), std::string::npos);
  // Slot 35 lacks its last byte, which opens the next block.
  const size_t second = dump.find("Block #1");
  ASSERT_NE(second, std::string::npos);
  EXPECT_EQ(dump.substr(second - 4, 4), "  \r\n");
  EXPECT_EQ(gps, "FFE0 00001389 339E1E2801020304 -51.505067,1.033840\r\n");
  EXPECT_EQ(blocks.rfind("Tab #0 Block #0 Header bytes: 0401011800000C00 FirstTS: 00001388 (HIGHER) LowestTS: "
                         "00001388 HighestTS: 000013B3 (HIGHER) (HIGHER)\r\nTab #0 Block #1 Header bytes: 01",
                         0),
            0u)
      << blocks;
}

// A walk that a failed read cuts short is no walk of the whole recording,
// and says so by the working file's name: the debug dump is not reported
// written, the trouble code scan keeps no part of its points as all of them
// (and runs whole once reads are sound), the reads of values stop, and the
// cursor gets no value held from before the failure.
TEST(YvdScans, AWalkAFailedReadCutsShortSaysSo) {
  fy::Recording r = Recording(2000);
  // Trouble codes after the data: an address and a confirmed code, then a
  // pending one that the end of the data completes.
  for (const fy::Message14& m :
       {Msg(0x12E7, 30010), Msg(0xA0FA, 30020, {0x10, 0x09, 0x43, 0x02, 0x01, 0x23, 0x00, 0x00}),
        Msg(0xA1FA, 30030, {0x21, 0x04, 0x56, 0x00, 0x00, 0x07, 0x89, 0xAB}),
        Msg(0xB0FA, 30060, {0x04, 0x47, 0x02, 0x05, 0x55, 0x00, 0x00, 0x00})})
    r.tabs[0].messages.push_back(m);
  const struct {
    const char* what;
    int64_t limit;
    std::function<void(ScanFixture&)> walk;
    std::function<void(ScanFixture&)> afterwards;  // with sound reads
    bool said = true;  // the failure reported (the cursor, read at every move, shows no value alone)
  } cases[] = {
      {"debug dump", 15000, [](ScanFixture& f) { EXPECT_FALSE(f.root->SaveDebugDump(f.dir.file("dump.txt"))); },
       [](ScanFixture& f) { EXPECT_TRUE(f.root->SaveDebugDump(f.dir.file("dump.txt"))); }},
      {"trouble codes", 15000, [](ScanFixture& f) { f.root->ReadDtcTimePoints(false); },
       [](ScanFixture& f) {
         f.root->ReadDtcTimePoints(false);
         EXPECT_EQ(f.root->dtcTimePoints.size(), 2u);
       }},
      {"cursor value", 4096,
       [](ScanFixture& f) {
         TyvdSignal* speed = f.root->FindSignalByName("Speed");
         speed->cursorTime = 15;
         speed->ReadCursorValue(0, true);
         EXPECT_TRUE(std::isnan(speed->cursorValue)) << speed->cursorValue;
       },
       [](ScanFixture& f) {
         TyvdSignal* speed = f.root->FindSignalByName("Speed");
         speed->ReadCursorValue(0, true);
         EXPECT_NEAR(speed->cursorValue, Speed(20000), 1e-9);
       },
       false},
      {"signal set", 15000,
       [](ScanFixture& f) {
         auto set = f.reader.CreateSignalSet();
         TyvdSignal* speed = f.root->FindSignalByName("Speed");
         speed->SetRecordingIndex(0);
         ASSERT_GE(set->Add(speed), 0);
         size_t values = 0;
         set->OnYvdReadData = [&](int, int, const TByteDynArray&, double, const uint8_t*) { ++values; };
         set->ReadData(1000000, 0, -1);
         EXPECT_LT(values, 2000u);
       },
       nullptr},
      {"messages reader", 15000,
       [](ScanFixture& f) { EXPECT_LT(Values(f.root->FindSignalByName("Speed")).size(), 2000u); },
       [](ScanFixture& f) { EXPECT_EQ(Values(f.root->FindSignalByName("Speed")).size(), 2000u); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScanFixture f(r);
    ASSERT_NE(f.root, nullptr);
    {
      ReportCapture capture;
      qdektest::FailingReads reads(c.limit);
      c.walk(f);
      std::vector<std::string> said;
      if (c.said) said.push_back(ReadFailureMessage(f.root->Channel().FileName()));
      EXPECT_EQ(capture.errors, said);
    }
    if (c.afterwards) {
      ReportCapture capture;
      c.afterwards(f);
      EXPECT_TRUE(capture.errors.empty());
    }
  }
}

// A tab's head that cannot be read gives the tab no start of the time it was
// read at: the read fails and says so.
TEST(YvdScans, ATabHeadAFailedReadMissesGivesNoStart) {
  ScanFixture f(Recording(20));
  ASSERT_NE(f.root, nullptr);
  const TDateTime start = f.root->tabs[0].start;
  ReportCapture capture;
  uint64_t bytes = 0;
  {
    qdektest::FailingReads reads(0);
    EXPECT_FALSE(f.root->ReadTabStarts(bytes));
  }
  EXPECT_EQ(f.root->tabs[0].start, start);
  EXPECT_EQ(capture.errors, std::vector<std::string>{ReadFailureMessage(f.root->Channel().FileName())});
}

TEST(YvdReaderFiles, FindsFilesWithTheSameStructure) {
  ScanFixture f(Recording(20));
  // Same structure: one long enough to judge by its first bytes, one short
  // that must be loaded; another structure; a text file.
  fy::Recording longer = Recording(4000);
  ASSERT_TRUE(fy::WriteRecording(f.dir.file("b_long.YVD"), longer));
  ASSERT_TRUE(fy::WriteRecording(f.dir.file("c_short.yvd"), Recording(10)));
  fy::Recording other = Recording(10);
  fy::Structure s = Structure();
  s.modules[0].name = "Gearbox";
  other.yvs = fy::BuildYvs(s);
  ASSERT_TRUE(fy::WriteRecording(f.dir.file("d_other.yvd"), other));
  qdektest::writeAll(f.dir.file("e.txt"), "x");
  const auto names = f.reader.FindFilesWithSameStructure(f.root);
  EXPECT_EQ(names, (std::vector<std::string>{"b_long.YVD", "c_short.yvd", "run.yvd"}));
  EXPECT_NE(f.reader.FindFile(f.dir.file("c_short.yvd")), nullptr);
  EXPECT_EQ(f.reader.FindFile(f.dir.file("b_long.YVD")), nullptr);
}

TEST(YvdLookups, SignalsByTextsKindsAndDataPresence) {
  ScanFixture f(Recording(50, true));
  ASSERT_NE(f.root, nullptr);
  TyvdSignal* speed = f.root->FindSignalByName("Speed");
  ASSERT_NE(speed, nullptr);
  EXPECT_EQ(f.root->FindSignal(UpperCase(speed->Bus), UpperCase(speed->Module), UpperCase(speed->Protocol), "SPEED"),
            speed);
  EXPECT_EQ(f.root->FindSignal(speed->Bus, speed->Module, "no such protocol", "Speed"), nullptr);
  EXPECT_EQ(f.root->FindSignalByPath(UpperCase(speed->Path), "speed"), speed);
  EXPECT_EQ(f.root->FindSignalByPath("", "Speed"), speed->Path.empty() ? speed : nullptr);

  // CAN items by their value kind, the others by value type.
  const std::pair<const char*, uint8_t> kinds[] = {{"Speed", 3}, {"Torque", 2}, {"Temp", 3}, {"Load", 3}};
  for (const auto& [name, kind] : kinds) EXPECT_EQ(f.root->FindSignalByName(name)->GetNumericKind(), kind) << name;

  // No GPS position signal in this recording; data presence by statistics.
  EXPECT_FALSE(f.root->HasGpsData(0));
  const uint16_t handles[] = {speed->itemHandle};
  const uint32_t samples = speed->statistics.at(0).samples;
  ASSERT_GT(samples, 0u);
  EXPECT_TRUE(f.root->HasSignalData(0, int(samples), {handles[0]}));
  EXPECT_FALSE(f.root->HasSignalData(0, int(samples) + 1, {handles[0]}));
  EXPECT_TRUE(f.root->HasSignalData(0, -1, {0x7777, handles[0]}));
  EXPECT_FALSE(f.root->HasSignalData(0, -1, {0x7777}));
  EXPECT_FALSE(f.root->HasSignalData(99, -1, {handles[0]}));
}

TEST(YvdLookups, FreezeFrameTroubleCodeTexts) {
  EXPECT_EQ(yvd::FreezeFrameDtcText(0), "No freeze frame stored");
  EXPECT_EQ(yvd::FreezeFrameDtcText(0x4123), "C0123");
  EXPECT_EQ(yvd::FreezeFrameDtcText(0x0001), "P0001");
  EXPECT_EQ(yvd::FreezeFrameDtcText(0xBFFF), "B3FFF");
  EXPECT_EQ(yvd::FreezeFrameDtcText(0xC0AB), "U00AB");
}
