// The GPS map panel's logic over real files: route files chunked by 100
// points and thinned by time and place, written once per tab, named apart,
// the page's calls in order, MDF routes without fixes at 0, the cursors
// counted in route points, and the escaping of what reaches the page.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>

#include "../recording/YvdTestRecording.h"
#include "GpsRecording.h"
#include "ScopeEnvironment.h"
#include "TestSupport.h"
#include "TrackFixture.h"
#include "YvdFixture.h"
#include "formats/MdfSignalSet.h"
#include "formats/TPinReader.h"
#include "formats/TamrixCS.h"
#include "formats/TamrixMDF.h"
#include "foundation/CUnitNXUtils.h"
#include "platform/Files.h"
#include "platform/MessageDialogs.h"
#include "recording/TYVDReader.h"
#include "recording/TyvdRoot.h"
#include "recording/TyvdSignalSet.h"
#include "viewer/TnxScope.h"
#include "viewer/TnxScopeMap.h"

namespace fy = fixture::yvd;

namespace {

constexpr uint16_t kGpsMessage = 0x0050;

// A recording of the shared fixture's signals with GPS positions at the
// given times (ms), each fix 10 m north of the one before unless `stationary`.
fy::Recording GpsRecording(const std::vector<uint32_t>& times, bool stationary = false) {
  return scopetest::GpsRecording(yvdtest::Recording(20), kGpsMessage, times, stationary ? 0 : 0.0001);
}

std::vector<uint32_t> Every(uint32_t stepMs, size_t count, uint32_t from = 1000) {
  std::vector<uint32_t> t;
  for (size_t i = 0; i < count; ++i) t.push_back(from + uint32_t(i) * stepMs);
  return t;
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

struct ScopeMap : scopetest::ScopeCoreTest {
  std::unique_ptr<TnxScopeMap> map;
  std::vector<std::string> calls;
  bool pageLoads = true;
  int pageLoadsTried = 0;

  void SetUp() override {
    ForceDirectories(dir.file("Templates"));
    chart.SetSize(600, 300);
    scope = std::make_unique<TnxScope>(chart, Readers());
    scope->AttachEmptySets();
    map = std::make_unique<TnxScopeMap>(*scope);
    map->TemplatesFolder = dir.file("Templates") + "/";
    map->InitPage = [this] {
      ++pageLoadsTried;
      return pageLoads;
    };
    map->RunScript = [this](const std::string& s) { calls.push_back(s); };
  }
  void TearDown() override {
    map.reset();
    scope.reset();
  }
  std::vector<std::string> Messages() {
    std::vector<std::string> texts;
    for (const auto& r : boxes.Requests()) texts.push_back(r.Text);
    return texts;
  }
};

TEST_F(ScopeMap, RouteFilesChunkAndThinTheirPoints) {
  struct Case {
    const char* what;
    std::vector<uint32_t> times;
    bool stationary;
    int64_t points;
    bool chunked;
  } cases[] = {
      {"100 points", Every(200, 100), false, 100, false},
      {"101 points", Every(200, 101), false, 101, true},
      {"50 ms apart", Every(50, 40), false, 20, false},
      {"stationary", Every(500, 30), true, 1, false},
  };
  int n = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    const std::string path = dir.file("Run" + std::to_string(++n) + ".yvd");
    ASSERT_TRUE(fy::WriteRecording(path, GpsRecording(k.times, k.stationary)));
    scope->ClearScope();
    Open(path);
    calls.clear();
    ASSERT_TRUE(map->ShowRoute());
    EXPECT_EQ(map->Caption, "GPS Map [" + std::to_string(k.points) + " recorded points]");
    const std::string file = map->TemplatesFolder + "_run" + std::to_string(n) + "[0].js";
    const std::string text = qdektest::readAll(file);
    EXPECT_EQ(text.rfind("var PointsArray = [new L.LatLng(48.000000,11.000000)", 0), 0u) << text.substr(0, 80);
    EXPECT_EQ(Count(text, "new L.LatLng("), size_t(k.points));
    EXPECT_EQ(Count(text, "\r\nArray.prototype.push.apply(PointsArray, ["), k.chunked ? 1u : 0u);
    EXPECT_NE(text.find(k.chunked ? "]);\r\nvar EventPointsArray = [];" : "];\r\nvar EventPointsArray = [];"),
              std::string::npos);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0], "document.getElementById(\"points\").src = \"_run" + std::to_string(n) + "[0].js\";");
    EXPECT_EQ(calls[1], "DrawRoad(0);");
  }
  EXPECT_EQ(pageLoadsTried, 1);  // the page is loaded once
}

TEST_F(ScopeMap, ATabsRouteIsWrittenOnceAndNamesNeverMeet) {
  const std::string path = dir.file("Run1.yvd");
  ASSERT_TRUE(fy::WriteRecording(path, GpsRecording(Every(500, 30))));
  Open(path);
  ASSERT_TRUE(map->ShowRoute());
  const std::string file = map->TemplatesFolder + "_run1[0].js";
  ASSERT_TRUE(FileExists(file));
  DeleteFile(file);
  ASSERT_TRUE(map->ShowRoute());  // shown again: pointed at, not written
  EXPECT_FALSE(FileExists(file));

  // Another Run1.yvd elsewhere: one more underscore for each name taken.
  WriteWholeFile(file, "x");
  WriteWholeFile(map->TemplatesFolder + "_run1[0]_.js", "x");
  EXPECT_EQ(TnxScopeMap::RouteFileName(map->TemplatesFolder, "/other/RUN1.YVD", 0),
            map->TemplatesFolder + "_run1[0]__.js");
  EXPECT_EQ(TnxScopeMap::RouteFileName(map->TemplatesFolder, "/other/Trip.dat", -1), map->TemplatesFolder + "_trip.js");
}

TEST_F(ScopeMap, NoGpsOrNoPageTellsTheUserAndShowsNothing) {
  const std::string path = dir.file("plain.yvd");
  fy::Recording r = GpsRecording({});
  ASSERT_TRUE(fy::WriteRecording(path, r));
  Open(path);
  EXPECT_FALSE(map->ShowRoute());
  EXPECT_FALSE(map->ShowRoute());
  EXPECT_EQ(map->Caption, "GPS Map [no data]");
  EXPECT_EQ(Messages(), std::vector<std::string>{"This recording does not contain GPS data."});
  EXPECT_TRUE(calls.empty());

  boxes.ClearRequests();
  scope->ClearScope();
  const std::string gps = dir.file("gps.yvd");
  ASSERT_TRUE(fy::WriteRecording(gps, GpsRecording(Every(500, 30))));
  Open(gps);
  pageLoads = false;
  EXPECT_FALSE(map->ShowRoute());
  EXPECT_EQ(Messages(), std::vector<std::string>{"An error occured while trying to initialize map! Check your "
                                                 "internet connection and try again!"});
  EXPECT_FALSE(map->PageInitialised);
}

// An MDF trip of `records` fixes 1 s apart at latitude 48 + r (record 2 at
// latitude 0), longitude 11, with a speed beside them.
bool WriteTrip(
    const std::string& path, uint32_t records = 6,
    const std::function<double(uint32_t)>& timeOf = [](uint32_t r) { return double(r); }) {
  mdffix::Channel gps;
  gps.name = "Sorva GPS";
  gps.dataType = 3;
  gps.startBit = 64;
  gps.bits = 64;
  mdffix::Channel speed = gps;
  speed.name = "Speed";
  speed.startBit = 128;
  mdffix::File f;
  f.groups.push_back(mdffix::TimedGroup(1.0, records, {gps, speed}, 24, [&](uint32_t r, std::vector<uint8_t>& rec) {
    mdffix::PutF64(rec, 0, timeOf(r));
    mdffix::PutF64(rec, 8, r == 2 ? trackfixture::PackedPosition(0, 11) : trackfixture::PackedPosition(48 + r, 11));
    mdffix::PutF64(rec, 16, 10.0 * r);
  }));
  return mdffix::WriteFile(f, path);
}

TEST_F(ScopeMap, MdfRouteLeavesOutFixesAtZeroAndCursorsCountRoutePoints) {
  ASSERT_TRUE(WriteTrip(dir.file("Trip.dat")));
  Open(dir.file("Trip.dat"));
  ASSERT_TRUE(map->ShowRoute());
  EXPECT_EQ(map->Caption, "GPS Map [6 recorded points]");
  const std::string text = qdektest::readAll(map->TemplatesFolder + "_trip.js");
  EXPECT_EQ(text,
            "var PointsArray = [new L.LatLng(48.000000,11.000000),new L.LatLng(49.000000,11.000000),"
            "new L.LatLng(51.000000,11.000000),new L.LatLng(52.000000,11.000000),"
            "new L.LatLng(53.000000,11.000000)];\r\n");

  // Route points at 0, 1, 3, 4, 5 s: a cursor stands on the first point after it.
  calls.clear();
  map->SyncMapCursors(true, 1.5, 3.5);
  EXPECT_EQ(calls, (std::vector<std::string>{"SetCursor1(3);", "SetCursor2(4);"}));
  calls.clear();
  map->SyncMapCursors(true, 9, 9);
  EXPECT_EQ(calls, (std::vector<std::string>{"SetCursor1(5);", "SetCursor2(5);"}));
  calls.clear();
  map->SyncMapCursors(false, 0, 0);
  EXPECT_EQ(calls, std::vector<std::string>{"RemoveCursors();"});
}

// Route times as 32-bit millisecond stamps: times past 49.7 days, infinity
// among them, stand at the last stamp, after the others (4.3e6 s wrapped to
// 5,036 s, before a cursor at 6,000 s; infinity's cast is undefined).
TEST_F(ScopeMap, MdfRouteTimesPastTheStampsStayLast) {
  ASSERT_TRUE(WriteTrip(dir.file("Trip.dat"), 6, [](uint32_t r) { return r == 5 ? INFINITY : r == 4 ? 4.3e6 : r; }));
  Open(dir.file("Trip.dat"));
  ASSERT_TRUE(map->ShowRoute());
  calls.clear();
  map->SyncMapCursors(true, 0.5, 6000);
  EXPECT_EQ(calls, (std::vector<std::string>{"SetCursor1(2);", "SetCursor2(4);"}));
}

// An MDF file keeps the name of its route file; a file opened after it
// closed, wherever it lies in memory, writes and draws its own route.
TEST_F(ScopeMap, AnMdfRouteFileStaysWithItsFile) {
  ForceDirectories(dir.file("later"));
  ASSERT_TRUE(WriteTrip(dir.file("Trip.dat")));
  ASSERT_TRUE(WriteTrip(dir.file("later/Trip.dat"), 4));
  Open(dir.file("Trip.dat"));
  ASSERT_TRUE(map->ShowRoute());
  TmdfRoot* first = mdf.FindFile(dir.file("Trip.dat"));
  ASSERT_TRUE(first);
  EXPECT_EQ(first->gpsMapScript, map->TemplatesFolder + "_trip.js");
  scope->RemoveRootItems(dir.file("Trip.dat"));
  ASSERT_TRUE(mdf.CloseFile(first));

  calls.clear();
  Open(dir.file("later/Trip.dat"));
  ASSERT_TRUE(map->ShowRoute());
  EXPECT_EQ(map->Caption, "GPS Map [4 recorded points]");
  TmdfRoot* later = mdf.FindFile(dir.file("later/Trip.dat"));
  ASSERT_TRUE(later);
  EXPECT_EQ(later->gpsMapScript, map->TemplatesFolder + "_trip_.js");
  EXPECT_EQ(calls.at(0), "document.getElementById(\"points\").src = \"_trip_.js\";");
  EXPECT_EQ(Count(qdektest::readAll(later->gpsMapScript), "new L.LatLng"), 3u);
  // The cursors count the later file's route points: three, not five.
  calls.clear();
  map->SyncMapCursors(true, 9, 9);
  EXPECT_EQ(calls, (std::vector<std::string>{"SetCursor1(3);", "SetCursor2(3);"}));
}

TEST_F(ScopeMap, TextsReachThePageOnlyAsEscapedScriptStrings) {
  EXPECT_EQ(TnxScopeMap::ScriptString("_a\"b\\c</script>\r\n.js"), "\"_a\\\"b\\\\c\\x3c/script\\x3e\\r\\n.js\"");
  EXPECT_EQ(TnxScopeMap::ScriptString("x\xE2\x80\xA8y\x01"), "\"x\\u2028y\\x01\"");
  // A recording whose name would end the statement: the page gets it as a string.
  const std::string path = dir.file("a\"); alert(1); (\".yvd");
  ASSERT_TRUE(fy::WriteRecording(path, GpsRecording(Every(500, 30))));
  Open(path);
  ASSERT_TRUE(map->ShowRoute());
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls[0], "document.getElementById(\"points\").src = \"_a\\\"); alert(1); (\\\"[0].js\";");
}

}  // namespace
