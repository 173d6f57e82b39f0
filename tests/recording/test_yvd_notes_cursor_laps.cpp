// Signal notes in the recording's notes file, cursor values and lap reads.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <vector>

#include "OpenedRecording.h"
#include "TestSupport.h"
#include "YvdTestRecording.h"
#include "platform/Files.h"
#include "recording/TYVDReader.h"
#include "recording/TyvdSignalSet.h"

using namespace yvdtest;

namespace {

using Fixture = OpenedRecording;

struct NoteEvent {
  TyvdSignal* signal;
  uint16_t tab;
  double time;
  std::string note;
};

}  // namespace

TEST(YvdNotes, StoreEscapedPerSignalAndTabAndSurviveReopening) {
  Fixture f(Recording(50, true));
  std::vector<NoteEvent> events;
  f.reader.OnYvdNoteRead = [&](TyvdSignal* s, uint16_t tab, double time, const std::string& note) {
    events.push_back({s, tab, time, note});
  };
  TyvdSignal* speed = f.root->FindSignalByName("Speed");
  ASSERT_FALSE(f.root->IsTemporaryCopy());
  EXPECT_EQ(speed->NotesSection(0), "ItemHandle: 0001 RecordingNr: 00001");

  speed->WriteNote(0, "gear=3\r", 12.5);
  speed->WriteNote(0, "second", 0.25);
  speed->WriteNote(1, "other tab", 0.25);
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].signal, speed);
  EXPECT_EQ(events[0].note, "gear=3\r");
  EXPECT_DOUBLE_EQ(events[0].time, 12.5);
  EXPECT_EQ(speed->GetNote(0, 12.5), "gear=3\r");
  EXPECT_EQ(speed->GetNote(0, 1), "");

  // Written through at once: the file already holds the escaped text.
  const std::string file = qdektest::readAll(ChangeFileExt(f.root->workingFileName, " notes.ini"));
  EXPECT_NE(file.find("[ItemHandle: 0001 RecordingNr: 00001]"), std::string::npos) << file;
  EXPECT_NE(file.find("Time: 00012.500 sec=gear\\eq3\\n"), std::string::npos) << file;

  f.reader.CloseAll();
  f.Reopen();
  speed = f.root->FindSignalByName("Speed");
  events.clear();
  speed->ReadNotes(0);
  ASSERT_EQ(events.size(), 2u);
  std::map<double, std::string> read;
  for (const auto& e : events) {
    EXPECT_EQ(e.tab, 0);
    read[e.time] = e.note;
  }
  EXPECT_EQ(read, (std::map<double, std::string>{{0.25, "second"}, {12.5, "gear=3\r"}}));
  EXPECT_EQ(f.root->FindSignalByName("Temp")->GetNote(0, 12.5), "");
}

TEST(YvdCursorValue, InterpolatesHoldsAtTheEndAndIsEmptyBeforeTheStart) {
  // Speed every 10 ms from 0 s: raw 2 * (5000 + t) / 10, value raw / 2.
  Fixture f(Recording(1000));
  TyvdSignal* speed = f.root->FindSignalByName("Speed");
  struct Case {
    double cursor;
    bool convert;
    double expected;
  } cases[] = {{0.015, true, 501.5}, {0.02, true, 502}, {0.015, false, 1003}, {5.0, true, 1000},
               {9.995, true, 1499},  {50, true, 1499},  {0, true, 500},       {-1, true, NAN}};
  for (const auto& c : cases) {
    speed->cursorTime = c.cursor;
    speed->ReadCursorValue(0, c.convert);
    if (std::isnan(c.expected))
      EXPECT_TRUE(std::isnan(speed->cursorValue)) << c.cursor;
    else
      EXPECT_NEAR(speed->cursorValue, c.expected, 1e-9) << c.cursor << (c.convert ? " converted" : " raw");
  }
  // The time shift moves the samples, not the cursor.
  speed->TimeShift = 1;
  speed->cursorTime = 1.5;
  speed->ReadCursorValue(0, true);
  EXPECT_NEAR(speed->cursorValue, 550, 1e-9);
  speed->cursorTime = 0.5;
  speed->ReadCursorValue(0, true);
  EXPECT_TRUE(std::isnan(speed->cursorValue));
  speed->ReadCursorValue(7, true);
  EXPECT_TRUE(std::isnan(speed->cursorValue));
}

// A message stamped before its tab's first stamp has no time in the tab:
// the cursor value and the walk of a signal's messages pass it over.
TEST(YvdCursorValue, PassesOverAMessageStampedBeforeItsTab) {
  fy::Recording r = Recording(100);
  fy::Message14 stray = CanMessage(9000);  // Speed 900
  stray.time = 4990;
  r.tabs[0].messages.insert(r.tabs[0].messages.begin() + 3, stray);
  Fixture f(r);
  TyvdSignal* speed = f.root->FindSignalByName("Speed");
  speed->cursorTime = 0.005;
  speed->ReadCursorValue(0, true);
  EXPECT_NEAR(speed->cursorValue, 500.5, 1e-9);

  std::vector<uint32_t> times;
  f.root->WalkSignalMessages(speed, 0, [&](const uint8_t*, uint32_t inTab) {
    times.push_back(inTab);
    return true;
  });
  ASSERT_EQ(times.size(), 100u);
  EXPECT_EQ(times[0], 0u);
  EXPECT_EQ(times[1], 10u);
}

TEST(YvdSignalSet, ReadLapsTimesEachLapFromItsStart) {
  // About 70 blocks: every lap after the first starts well past the first blocks.
  Fixture f(Recording(1000));
  TyvdSignal* speed = f.root->FindSignalByName("Speed");
  speed->SetRecordingIndex(0);
  f.root->tabs[0].laps = {{.LapNumber = 1, .StartTime = 0, .EndTime = 3000, .Sectors = {}},
                          {.LapNumber = 2, .StartTime = 3000, .EndTime = 6000, .Sectors = {}},
                          {.LapNumber = 3, .StartTime = 6000, .EndTime = 9990, .Sectors = {}}};
  auto set = f.reader.CreateSignalSet();
  ASSERT_EQ(set->Add(speed), 0);
  std::map<int, std::vector<std::pair<double, double>>> laps;
  TByteDynArray lastRaw;
  set->OnYvdReadData = [&](int index, int lap, const TByteDynArray& raw, double time, const uint8_t*) {
    EXPECT_EQ(index, 0);
    TByteDynArray copy = raw;
    double v = NAN;
    speed->GetValue(copy, v);
    laps[lap].push_back({time, v});
  };
  std::vector<int> progress;
  set->OnReadProgress = [&](int percent, bool&) {
    if (percent >= 0) progress.push_back(percent);
  };
  set->ReadLaps(1000000, 0, -1);
  ASSERT_EQ(laps.size(), 3u);
  const uint32_t starts[] = {0, 3000, 6000}, counts[] = {301, 301, 400};
  for (int L = 0; L < 3; ++L) {
    ASSERT_EQ(laps[L].size(), counts[L]) << "lap " << L;
    for (uint32_t i = 0; i < counts[L]; ++i) {
      EXPECT_NEAR(laps[L][i].first, i * 0.01, 1e-9) << "lap " << L;
      EXPECT_NEAR(laps[L][i].second, Speed(5000 + starts[L] + 10 * i), 1e-9) << "lap " << L;
    }
  }
  for (const auto& lap : f.root->tabs[0].laps) EXPECT_GE(lap.FirstDataBlock, 0);
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back(), 100);
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));

  // A window of 1 s to 2 s within each lap, thinned to 10 points: the
  // window's blocks (and ten beyond) at one value per 100 ms.
  laps.clear();
  set->ReadLaps(10, 1, 2);
  ASSERT_EQ(laps.size(), 3u);
  for (auto& [L, values] : laps) {
    EXPECT_LE(values.front().first, 1.0) << L;
    EXPECT_GE(values.back().first, 2.0) << L;
    for (size_t i = 1; i < values.size(); ++i) EXPECT_GT(values[i].first - values[i - 1].first, 0.05) << L;
  }

  // Stopping at the first progress report reads nothing more.
  laps.clear();
  set->OnReadProgress = [](int, bool& stop) { stop = true; };
  set->ReadLaps(1000, 0, -1);
  EXPECT_TRUE(laps.empty());
}

// A lap's read thins on the tab's grid of intervals, as a read of the whole
// tab does, whatever time the lap starts at.
TEST(YvdSignalSet, ReadLapsThinsOnTheTabsGrid) {
  Fixture f(Recording(1000));
  TyvdSignal* speed = f.root->FindSignalByName("Speed");
  speed->SetRecordingIndex(0);
  f.root->tabs[0].laps = {{.LapNumber = 1, .StartTime = 3005, .EndTime = 5005, .Sectors = {}}};
  auto set = f.reader.CreateSignalSet();
  ASSERT_EQ(set->Add(speed), 0);
  std::vector<double> times;
  set->OnYvdReadData = [&](int, int, const TByteDynArray&, double time, const uint8_t*) { times.push_back(time); };
  set->ReadLaps(100, 0, -1);  // 20 ms intervals; messages every 10 ms from 0
  ASSERT_GE(times.size(), 7u);
  // 3010 / 20 = 150.5 and 3030 / 20 = 151.5 go to the even points 150 and 152.
  const double first[] = {0.005, 0.015, 0.025, 0.055, 0.065, 0.095, 0.105};
  for (size_t i = 0; i < 7; ++i) EXPECT_NEAR(times[i], first[i], 1e-9) << i;
}

TEST(YvdSignalSet, ReadLapsNeedsASetOfOneRecording) {
  Fixture f(Recording(100));
  const std::string second = f.dir.file("second.yvd");
  ASSERT_TRUE(fy::WriteRecording(second, Recording(100)));
  ASSERT_TRUE(f.reader.OpenFile(second));
  TyvdRoot* other = f.reader.FindFile(second);
  ASSERT_NE(other, nullptr);
  for (TyvdRoot* r : {f.root, other}) {
    r->SetSignalsRecording(0);
    r->tabs[0].laps = {{.LapNumber = 1, .StartTime = 0, .EndTime = 500, .Sectors = {}}};
  }
  auto set = f.reader.CreateSignalSet();
  ASSERT_GE(set->Add(f.root->FindSignalByName("Speed")), 0);
  ASSERT_GE(set->Add(other->FindSignalByName("Speed")), 0);
  int values = 0;
  set->OnYvdReadData = [&](int, int, const TByteDynArray&, double, const uint8_t*) { ++values; };
  set->ReadLaps(100, 0, -1);
  EXPECT_EQ(values, 0);
  set = f.reader.CreateSignalSet();
  ASSERT_GE(set->Add(other->FindSignalByName("Speed")), 0);
  set->OnYvdReadData = [&](int, int, const TByteDynArray&, double, const uint8_t*) { ++values; };
  set->ReadLaps(100, 0, -1);
  EXPECT_GT(values, 0);
}
