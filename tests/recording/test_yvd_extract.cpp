// Extraction of recording signals into point caches.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include "TestSupport.h"
#include "YvdTestRecording.h"
#include "platform/DateTime.h"
#include "recording/TYVDReader.h"
#include "recording/TyvdExtract.h"
#include "recording/TyvdSignalSet.h"

using namespace yvdtest;

namespace {

struct ExtractFixture {
  qdektest::TempDir dir;
  TYVDReader reader;
  std::string path;
  explicit ExtractFixture(const fy::Recording& r) : path(dir.file("run.yvd")) {
    reader.SetIndexFolder(dir.file("Indexes"));
    nxUtils.SetTempFolder(dir.file("Temp"));
    EXPECT_TRUE(fy::WriteRecording(path, r));
  }
};

std::vector<std::pair<double, double>> Extract(TyvdRoot* root, TnxExtractSettings settings) {
  TnxCacheFileProcessorCollection writers;
  EXPECT_TRUE(ExtractSignals(*root, settings, writers));
  std::vector<std::unique_ptr<TnxCacheFileProcessor>> owned(writers.begin(), writers.end());
  std::vector<std::pair<double, double>> points;
  if (owned.empty()) return points;
  std::string name = owned[0]->FileName();
  for (auto& w : owned) w->Close();
  std::string bytes = qdektest::readAll(name);
  EXPECT_EQ(bytes.size() % 16, 0u);
  for (size_t at = 0; at + 16 <= bytes.size(); at += 16) {
    double t, v;
    std::memcpy(&t, bytes.data() + at, 8);
    std::memcpy(&v, bytes.data() + at + 8, 8);
    points.push_back({t, v});
  }
  std::remove(name.c_str());
  return points;
}

fy::Recording Ramp(const std::vector<std::pair<uint32_t, uint8_t>>& samples) {
  fy::Recording r = Recording(0);
  r.tabs[0].messages.clear();
  for (auto [t, v] : samples) {
    fy::Message14 m{kPidHandle, t, {}};
    m.data[3] = v;
    r.tabs[0].messages.push_back(m);
  }
  return r;
}

}  // namespace

TEST(YvdExtract, WritesTimesAndValuesWithinStartAndEnd) {
  ExtractFixture f(Recording(1000));
  ASSERT_TRUE(f.reader.OpenFile(f.path));
  TyvdRoot* root = f.reader.GetFile(0);
  TnxExtractSettings s;
  s.handles = {root->FindSignalByName("Speed")->itemHandle};
  s.startTime = 2;
  s.endTime = 5;
  auto points = Extract(root, s);
  ASSERT_EQ(points.size(), 301u);
  EXPECT_EQ(points.front().first, 2);
  EXPECT_EQ(points.back().first, 5);
  for (const auto& [t, v] : points) EXPECT_EQ(v, Speed(5000 + uint32_t(std::lround(t * 1000))));
}

TEST(YvdExtract, CorrectionRulesLimitAndSmooth) {
  ExtractFixture f(Ramp({{5000, 0}, {6000, 100}, {7000, 100}, {8000, 5}}));
  ASSERT_TRUE(f.reader.OpenFile(f.path));
  TyvdRoot* root = f.reader.GetFile(0);
  const uint16_t load = root->FindSignalByName("Load")->itemHandle;
  TnxExtractSettings slope;
  slope.handles = {load};
  slope.correctionRules.push_back({.handle = load, .slopeLimit = 10});
  auto points = Extract(root, slope);
  ASSERT_EQ(points.size(), 4u);
  EXPECT_EQ(points[1].second, 10);  // a jump of 100 within 1 s is limited to 10
  EXPECT_EQ(points[2].second, 20);
  EXPECT_EQ(points[3].second, 10);

  TnxExtractSettings lower;
  lower.handles = {load};
  lower.correctionRules.push_back({.handle = load, .lowerLimit = 50});
  points = Extract(root, lower);
  ASSERT_EQ(points.size(), 2u);
  EXPECT_EQ(points[0].second, 100);

  TnxExtractSettings mean;
  mean.handles = {load};
  mean.correctionRules.push_back({.handle = load, .runningMean = true});
  points = Extract(root, mean);
  ASSERT_EQ(points.size(), 4u);
  EXPECT_DOUBLE_EQ(points[3].second, 205.0 / 4);

  // At the same time any change is steeper than the limit: none is let through.
  ExtractFixture same(Ramp({{5000, 0}, {5000, 100}, {6000, 100}}));
  ASSERT_TRUE(same.reader.OpenFile(same.path));
  root = same.reader.GetFile(0);
  slope.handles = {root->FindSignalByName("Load")->itemHandle};
  slope.correctionRules = {{.handle = slope.handles[0], .slopeLimit = 10}};
  EXPECT_EQ(Extract(root, slope), (std::vector<std::pair<double, double>>{{0, 0}, {0, 0}, {1, 10}}));
}

namespace {

// Two tabs of Load once a second for 40 s: k in tab 0, 100 + k in tab 1.
fy::Recording Seconds() {
  fy::Structure st = Structure();
  st.events = {{.id = 1}, {.id = 2}};
  fy::Recording r = Recording(0, true);
  r.yvs = fy::BuildYvs(st);
  for (size_t tab = 0; tab < 2; ++tab) {
    r.tabs[tab].messages.clear();
    for (uint32_t k = 0; k <= 40; ++k) {
      fy::Message14 m{kPidHandle, (tab ? 100000 : 5000) + 1000 * k, {}};
      m.data[3] = static_cast<uint8_t>(tab * 100 + k);
      r.tabs[tab].messages.push_back(m);
    }
  }
  return r;
}

// Points (from + i s, first + i) for i from 0 to last - first.
std::vector<std::pair<double, double>> Piece(double from, double first, double last) {
  std::vector<std::pair<double, double>> points;
  for (double v = first; v <= last; ++v) points.push_back({from + (v - first), v});
  return points;
}

}  // namespace

// The messages around chosen events, piece after piece: a piece goes on from
// the end of the area before it + the gap, counted from where its tab's
// output began, so the output times never go back.
TEST(YvdExtract, TriggerAreasJoinTheirPieces) {
  using Points = std::vector<std::pair<double, double>>;
  auto join = [](std::initializer_list<Points> pieces) {
    Points all;
    for (const auto& p : pieces) all.insert(all.end(), p.begin(), p.end());
    return all;
  };
  const struct {
    const char* what;
    std::vector<fy::EventItem> tab0, tab1;  // times in the tab
    TnxrcTriggerAreaDynArray areas;
    uint32_t gap;
    Points points;
  } cases[] = {
      {"two areas of a tab",
       {{.eventId = 1, .time = 15000}, {.eventId = 1, .time = 35000}},
       {},
       {{0, 5, 5}},
       0,
       join({Piece(0, 10, 20), Piece(20, 30, 40)})},
      {"straight from one area into the next",
       {{.eventId = 1, .time = 15000}, {.eventId = 1, .time = 26000}},
       {},
       {{0, 5, 5}},
       0,
       join({Piece(0, 10, 20), Piece(20, 21, 31)})},
      {"areas of a later tab",
       {{.eventId = 2, .time = 20000}},
       {{.eventId = 1, .time = 10000}, {.eventId = 1, .time = 25000}},
       {{0, 5, 5}, {1, 20, 20}},
       1000,
       join({Piece(0, 0, 40), Piece(41, 105, 115), Piece(57, 120, 130)})},
      {"an area that holds an earlier one",
       {{.eventId = 1, .time = 15000}, {.eventId = 2, .time = 20000}},
       {},
       {{0, 5, 5}, {1, 15, 10}},
       0,
       Piece(0, 5, 30)},
      {"seconds before below 0", {{.eventId = 1, .time = 15000}}, {}, {{0, -2, 5}}, 0, Piece(0, 17, 20)},
      {"an end before its start", {{.eventId = 1, .time = 15000}}, {}, {{0, 0, -1}}, 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fy::Recording r = Seconds();
    r.events = {{.version = 3, .id = 0, .items = c.tab0}, {.version = 3, .id = 1, .items = c.tab1}};
    ExtractFixture f(r);
    ASSERT_TRUE(f.reader.OpenFile(f.path));
    TyvdRoot* root = f.reader.GetFile(0);
    TnxExtractSettings s;
    s.handles = {root->FindSignalByName("Load")->itemHandle};
    s.triggerAreas = c.areas;
    s.gap = c.gap;
    EXPECT_EQ(Extract(root, s), c.points);
  }
}

// A message stamped before its tab's first stamp has no time in the tab:
// it neither ends an extraction with an end time nor moves later points.
TEST(YvdExtract, AMessageStampedBeforeItsTabsStartIsLeftOut) {
  ExtractFixture f(Ramp({{5000, 1}, {4000, 2}, {6000, 3}, {9000, 4}, {11000, 5}}));
  ASSERT_TRUE(f.reader.OpenFile(f.path));
  TyvdRoot* root = f.reader.GetFile(0);
  TnxExtractSettings s;
  s.handles = {root->FindSignalByName("Load")->itemHandle};
  s.endTime = 5;
  EXPECT_EQ(Extract(root, s), (std::vector<std::pair<double, double>>{{0, 1}, {1, 3}, {4, 4}}));

  // Nor does it count in the statistics or reach a read of the tab.
  TyvdSignal* load = root->FindSignalByName("Load");
  ASSERT_EQ(load->statistics.size(), 1u);
  const TyvdSignalTabPointInfoRec& R = load->statistics[0];
  EXPECT_EQ(R.samples, 4u);
  EXPECT_EQ(R.firstTime, 0u);
  EXPECT_EQ(R.lastTime, 6000u);
  EXPECT_EQ(R.lowest, 1);
  EXPECT_EQ(R.largestInterval, 3);
  load->SetRecordingIndex(0);
  auto set = f.reader.CreateSignalSet();
  ASSERT_EQ(set->Add(load), 0);
  std::vector<double> times;
  set->OnYvdReadData = [&](int, int, const TByteDynArray&, double time, const uint8_t*) { times.push_back(time); };
  set->ReadData(1000000, 0, -1);
  EXPECT_EQ(times, (std::vector<double>{0, 1, 4, 6}));
  times.clear();
  ASSERT_TRUE(set->ReadColumns(10, 0, -1, [&](int, const TSummarySample& c) { times.push_back(c.time); }));
  ASSERT_FALSE(times.empty());
  EXPECT_EQ(*std::max_element(times.begin(), times.end()), 6);
}

// A read that fails during the walk does not pass for the end of the data:
// the extraction fails and leaves no point cache.
TEST(YvdExtract, AReadThatFailsFailsTheExtraction) {
  ExtractFixture f(Recording(300));
  ASSERT_TRUE(f.reader.OpenFile(f.path));
  TyvdRoot* root = f.reader.GetFile(0);
  TnxExtractSettings s;
  s.handles = {root->FindSignalByName("Speed")->itemHandle};
  // The working copy's name now names a folder: it opens, but reads fail.
  const std::string working = root->Channel().FileName();
  ASSERT_EQ(std::rename(working.c_str(), (working + ".kept").c_str()), 0);
  ASSERT_TRUE(std::filesystem::create_directory(working));
  TnxCacheFileProcessorCollection writers;
  EXPECT_FALSE(ExtractSignals(*root, s, writers));
  EXPECT_TRUE(writers.empty());
  for (const auto& entry : std::filesystem::directory_iterator(f.dir.file("Temp")))
    EXPECT_NE(entry.path().extension(), ".ydd") << entry.path();
  std::filesystem::remove(working);
  std::rename((working + ".kept").c_str(), working.c_str());
}

// The walk lets the host's messages run at most every 500 ms of its clock,
// and a close of the recording asked meanwhile waits until the walk is done:
// closed at once, the recording would be freed under the walk, which goes on
// reading its blocks and signals (freed memory read).
TEST(YvdExtract, TheWalkLetsTheHostRunAndAClosePutOffUntilItEnds) {
  ExtractFixture f(Recording(3000));
  ASSERT_TRUE(f.reader.OpenFile(f.path));
  TyvdRoot* root = f.reader.GetFile(0);
  TDateTime now = 45000;
  f.reader.ProcessClock = [&] {
    now += 70 / MSecsPerDay;  // every look at the clock is 70 ms later
    return now;
  };
  std::vector<double> pumpedAt;
  bool closedDuringWalk = false, removed = false;
  f.reader.OnBeforeRemoveYVD = [&](TyvdRoot*) { removed = true; };
  f.reader.OnProcessMessages = [&] {
    pumpedAt.push_back(now * MSecsPerDay);
    if (pumpedAt.size() == 2) {
      EXPECT_TRUE(f.reader.CloseFile(root));
      closedDuringWalk = removed;
    }
  };
  TnxExtractSettings settings;
  settings.handles = {root->FindSignalByName("Speed")->itemHandle};
  const auto points = Extract(root, settings);
  EXPECT_EQ(points.size(), 3000u);  // the walk ran to its end
  ASSERT_GE(pumpedAt.size(), 3u);
  for (size_t i = 1; i < pumpedAt.size(); ++i) EXPECT_GE(pumpedAt[i] - pumpedAt[i - 1], 500 - 1e-6);
  EXPECT_FALSE(closedDuringWalk);
  EXPECT_TRUE(removed);
  EXPECT_EQ(f.reader.GetCount(), 0);

  // Opened again before the walk ends, the recording stays open.
  ASSERT_TRUE(f.reader.OpenFile(f.path));
  root = f.reader.GetFile(0);
  removed = false;
  f.reader.OnProcessMessages = [&] {
    f.reader.CloseFile(root);
    EXPECT_FALSE(f.reader.OpenFile(f.path));
  };
  settings.handles = {root->FindSignalByName("Speed")->itemHandle};
  EXPECT_EQ(Extract(root, settings).size(), 3000u);
  EXPECT_FALSE(removed);
  EXPECT_EQ(f.reader.FindFile(f.path), root);
}
