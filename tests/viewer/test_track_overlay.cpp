// The track overlay's model: accepted GPS points, layout and scale bar,
// colour maps, crossing lines, markers and their file, laps, sectors and the
// sector exports, on a synthetic circuit.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "MdfFixture.h"
#include "NxCapture.h"
#include "TestSupport.h"
#include "TrackFixture.h"
#include "formats/TamrixMDF.h"
#include "platform/IniFiles.h"
#include "platform/MessageDialogs.h"
#include "viewer/TnxTrackOverlay.h"

using qdektest::TempDir;
using trackfixture::Circuit;

namespace {

struct TrackTest : ::testing::Test {
  TempDir dir;
  THeadlessMessageService boxes;
  TScopedMessageService scoped{boxes};
  TnxTrackOverlay overlay;
  int changes = 0;

  TrackTest() {
    overlay.RacingTrackFileName = [this](const std::string& file, int tab) {
      return dir.file(file.substr(file.rfind('/') + 1, file.rfind('.') - file.rfind('/') - 1) + "[" +
                      std::to_string(tab) + "].ytp");
    };
    overlay.OnTrackMarkerChange = [this] { ++changes; };
    overlay.LayoutTrack(800, 600);
  }

  // Three passes of a 100-sample circle, the third stopping short of the start.
  void loadCircuit(int samples = 296, const Circuit& c = Circuit{}) {
    overlay.BeginLoad("/data/run1.yvd", 0);
    c.feed(overlay, samples);
    overlay.FinishLoad();
  }
};

TEST_F(TrackTest, AcceptsSamplesByTimeFixAndDistance) {
  overlay.BeginLoad("/data/a.yvd", 0);
  overlay.GpsSample(1000, 48.0, 11.0);
  overlay.GpsSample(1200, 48.001, 11.0);      // under 300 ms after the last
  overlay.GpsSample(1400, 0.0, 11.0);         // no fix: not remembered
  overlay.GpsSample(1500, 48.0000004, 11.0);  // same six decimals as the last
  ASSERT_EQ(overlay.PointCount(), 1);
  overlay.GpsSample(1600, 48.001, 11.0);  // 0.6 s after the last accepted one
  ASSERT_EQ(overlay.PointCount(), 2);
  EXPECT_NEAR(overlay.Points[1].Distance, 111.2, 0.1);
  EXPECT_NEAR(overlay.Points[1].Speed, 111.2 / 600, 1e-3);

  // Within a metre of the last point: that point gives way to the newer one,
  // and the bounds still hold the replaced position.
  overlay.GpsSample(2000, 48.001005, 11.0);
  ASSERT_EQ(overlay.PointCount(), 2);
  EXPECT_EQ(overlay.Points[1].Time, 2000u);
  EXPECT_NEAR(overlay.Points[1].Distance, 111.8, 0.1);
  EXPECT_NEAR(overlay.MaxLatitude, 48.001005 * M_PI / 180, 1e-12);
  EXPECT_NEAR(overlay.MinLatitude, 48.0 * M_PI / 180, 1e-12);

  // The last sample of a load less than 300 ms after the one before it is
  // dropped like any other.
  overlay.BeginLoad("/data/b.yvd", 0);
  for (uint32_t t : {0u, 300u, 600u, 700u}) overlay.GpsSample(t, 48.0 + t * 1e-5, 11.0 + t * 1e-5);
  overlay.FinishLoad();
  ASSERT_EQ(overlay.PointCount(), 3);
  EXPECT_EQ(overlay.Points.back().Time, 600u);
}

TEST_F(TrackTest, StartMarkerAloneGivesThreeLapsAndWritesTheMarkerFile) {
  loadCircuit();
  ASSERT_EQ(overlay.Markers.size(), 1u);
  EXPECT_EQ(overlay.Markers[0]->MarkerName, "Start Marker");
  EXPECT_EQ(overlay.ReferenceCrossings, 3);
  ASSERT_EQ(overlay.Laps.size(), 3u);
  const uint32_t starts[] = {0, 100000, 200000}, ends[] = {100000, 200000, 295000};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(overlay.Laps[i].StartTime, starts[i]) << i;
    EXPECT_EQ(overlay.Laps[i].EndTime, ends[i]) << i;
  }
  const double lap = 100 * 2 * 100 * std::sin(M_PI / 100);  // a hundred chords
  EXPECT_NEAR(overlay.Laps[0].Length, lap, 0.5);
  EXPECT_NEAR(overlay.Laps[2].Length, lap * 0.95, 0.5);
  EXPECT_NEAR(overlay.TotalDistance, lap * 2.95, 1.0);
  EXPECT_EQ(overlay.LapTexts, (std::vector<std::string>{"100.000 sec", "100.000 sec", "95.000 sec"}));
  EXPECT_EQ(overlay.BestLap, 2);

  TMemIniFile ini(dir.file("run1[0].ytp"));
  EXPECT_EQ(ini.ReadInteger("Start Marker", "MarkerPoint", -1), 0);
  EXPECT_EQ(ini.ReadInteger("Start Marker", "MarkerType", -1), 0);
  EXPECT_EQ(ini.ReadInteger("Start Marker", "MarkerColor", -1), 128);
  EXPECT_EQ(ini.ReadInteger("Start Marker", "MarkerStyle", -1), 0);
  EXPECT_EQ(changes, 1);
}

// An MDF file with a "Sorva GPS" channel (the position bytes packed into a
// Double) beside a speed channel, one record every `stepS` seconds.
std::string WriteGpsMdf(const TempDir& dir, const std::string& name, uint32_t records, double stepS,
                        const std::function<double(uint32_t)>& packed, const std::string& channel = "Sorva GPS") {
  mdffix::Channel gps;
  gps.name = channel;
  gps.dataType = 3;
  gps.startBit = 64;
  gps.bits = 64;
  mdffix::Channel speed = gps;
  speed.name = "Speed";
  speed.startBit = 128;
  mdffix::File f;
  f.groups.push_back(mdffix::TimedGroup(stepS, records, {gps, speed}, 24, [&](uint32_t r, std::vector<uint8_t>& rec) {
    mdffix::PutF64(rec, 8, packed(r));
    mdffix::PutF64(rec, 16, 50.0);
  }));
  const std::string path = dir.file(name);
  EXPECT_TRUE(mdffix::WriteFile(f, path));
  return path;
}

TEST_F(TrackTest, MdfTrackMatchesTheSamePositionsFedDirectly) {
  const Circuit c;
  // Three laps of the circuit, a sample every 0.5 s, with two records
  // without a fix that must not count.
  auto position = [&c](uint32_t r) {
    if (r == 10 || r == 11) return trackfixture::PackedPosition(0, 0);
    const double theta = 2 * M_PI * r / c.perLap;
    return trackfixture::PackedPosition(c.latAt(theta), c.lonAt(theta));
  };
  const std::string path = WriteGpsMdf(dir, "circuit.dat", 296, 0.5, position);
  TMDFReader reader;
  ASSERT_TRUE(reader.OpenFile(path));
  TmdfRoot* root = reader.FindFile(path);
  ASSERT_NE(root, nullptr);
  ASSERT_TRUE(overlay.LoadMdfFile(root));
  EXPECT_TRUE(boxes.Requests().empty());
  EXPECT_EQ(overlay.TabIndex, -1);
  EXPECT_EQ(overlay.SourceFileName, path);

  // The same bytes fed as a recording's samples give the same track.
  TnxTrackOverlay direct;
  direct.LayoutTrack(800, 600);
  direct.BeginLoad("/data/direct.yvd", 0);
  for (uint32_t r = 0; r < 296; ++r) {
    double packed = position(r);
    uint8_t raw[8];
    std::memcpy(raw, &packed, 8);
    direct.GpsItemRead(r * 500, raw);
  }
  direct.FinishLoad();
  ASSERT_GT(direct.PointCount(), 200);
  ASSERT_EQ(overlay.PointCount(), direct.PointCount());
  for (int32_t i = 0; i < overlay.PointCount(); ++i) {
    EXPECT_EQ(overlay.Points[i].Time, direct.Points[i].Time) << i;
    EXPECT_DOUBLE_EQ(overlay.Points[i].Latitude, direct.Points[i].Latitude) << i;
    EXPECT_DOUBLE_EQ(overlay.Points[i].Longitude, direct.Points[i].Longitude) << i;
  }
  // The start marker of a loaded track gives its laps as for a recording.
  ASSERT_NE(overlay.AddMarker("Start", clRed, 0, 0, 0), nullptr);
  EXPECT_EQ(overlay.Laps.size(), 3u);
}

// GPS times as 32-bit millisecond stamps: a time past 49.7 days, infinity
// among them, stands at the last stamp, so the track's times keep rising
// (cast as they stood, a time past the range wrapped to the track's start,
// and infinity's cast is undefined).
TEST_F(TrackTest, MdfGpsTimesPastTheStampsKeepTheTrackRising) {
  const Circuit c;
  const double start = 4294967.295 - 60;  // a minute before the stamps end
  mdffix::Channel gps;
  gps.name = "Sorva GPS";
  gps.dataType = 3;
  gps.startBit = 64;
  gps.bits = 64;
  mdffix::File f;
  f.groups.push_back(mdffix::TimedGroup(0.5, 296, {gps}, 16, [&](uint32_t r, std::vector<uint8_t>& rec) {
    mdffix::PutF64(rec, 0, r == 295 ? INFINITY : start + r * 0.5);
    const double theta = 2 * M_PI * r / c.perLap;
    mdffix::PutF64(rec, 8, trackfixture::PackedPosition(c.latAt(theta), c.lonAt(theta)));
  }));
  const std::string path = dir.file("late.dat");
  ASSERT_TRUE(mdffix::WriteFile(f, path));
  TMDFReader reader;
  ASSERT_TRUE(reader.OpenFile(path));
  ASSERT_TRUE(overlay.LoadMdfFile(reader.FindFile(path)));
  ASSERT_GE(overlay.PointCount(), 120);
  EXPECT_LE(overlay.PointCount(), 122);
  EXPECT_EQ(overlay.Points[0].Time, uint32_t(std::trunc(start * 1000 + 0.5)));
  for (int32_t i = 1; i < overlay.PointCount(); ++i) EXPECT_GT(overlay.Points[i].Time, overlay.Points[i - 1].Time) << i;
}

TEST_F(TrackTest, MdfFilesWithoutUsableGpsLoadNothing) {
  auto fix = [](uint32_t r) { return trackfixture::PackedPosition(48.0 + r * 0.001, 11.0 + r * 0.001); };
  struct Case {
    const char* what;
    uint32_t records;
    std::function<double(uint32_t)> packed;
    std::string channel;
    std::vector<std::string> messages;
  } cases[] = {
      {"no GPS channel", 40, fix, "Position", {}},
      {"19 records", 19, fix, "Sorva GPS", {"No GPS data found!"}},
      {"no fix at all",
       40,
       [](uint32_t) { return trackfixture::PackedPosition(0, 0); },
       "Sorva GPS",
       {"Track analyzer can not display GPS data on a track. (No GPS data)"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    boxes.ClearRequests();
    loadCircuit();
    const std::string path = WriteGpsMdf(dir, std::string(k.what) + ".dat", k.records, 0.5, k.packed, k.channel);
    TMDFReader reader;
    ASSERT_TRUE(reader.OpenFile(path));
    EXPECT_FALSE(overlay.LoadMdfFile(reader.FindFile(path)));
    std::vector<std::string> texts;
    for (const auto& r : boxes.Requests()) texts.push_back(r.Text);
    EXPECT_EQ(texts, k.messages);
    if (!k.messages.empty()) {
      EXPECT_EQ(overlay.PointCount(), 0);
    }
  }
  EXPECT_FALSE(overlay.LoadMdfFile(nullptr));
}

TEST_F(TrackTest, LapEndsWithoutStartMarker) {
  loadCircuit();
  overlay.Markers.clear();
  overlay.Laps.clear();
  overlay.ComputeLaps();  // the first point's line starts the laps
  EXPECT_EQ(overlay.Laps.size(), 3u);

  // A track that passes its first point once: the last point's line ends the lap.
  loadCircuit(80);
  overlay.Markers.clear();
  overlay.ComputeLaps();
  EXPECT_EQ(overlay.ReferenceCrossings, 1);
  ASSERT_EQ(overlay.Laps.size(), 1u);
  EXPECT_EQ(overlay.Laps[0].StartTime, 0u);
  EXPECT_EQ(overlay.Laps[0].EndTime, 79000u);
}

TEST_F(TrackTest, MeasureMarkersGiveSectorsInBothModes) {
  loadCircuit();
  overlay.AddMarker("B", clRed, 0, 50, 2);
  overlay.AddMarker("A", clRed, 0, 25, 2);
  ASSERT_EQ(overlay.MeasureMarkers.size(), 2u);
  EXPECT_EQ(overlay.MeasureMarkers[0]->MarkerName, "A");  // ordered along the track
  EXPECT_EQ(overlay.SectorItems,
            (std::vector<std::string>{"Entire lap", "Start -> A", "A -> B", "A -> End", "Start -> B", "B -> End"}));
  EXPECT_EQ(overlay.Laps[1].MarkerTimes, (std::vector<uint32_t>{125000, 150000}));

  struct Case {
    int sector, mode;
    std::vector<std::string> texts;
  } cases[] = {
      {1, 0, {"25.000 sec", "25.000 sec", "25.000 sec"}}, {2, 0, {"25.000 sec", "25.000 sec", "25.000 sec"}},
      {3, 0, {"75.000 sec", "75.000 sec", "70.000 sec"}}, {5, 0, {"50.000 sec", "50.000 sec", "45.000 sec"}},
      {1, 1, {"157.05 m", "157.05 m", "157.05 m"}},
  };
  for (const auto& c : cases) {
    overlay.ComputeSectorValues(c.sector, c.mode);
    EXPECT_EQ(overlay.LapTexts, c.texts) << c.sector << "/" << c.mode;
  }
  overlay.ComputeSectorValues(3, 0);
  EXPECT_EQ(overlay.BestLap, 2);
  overlay.SetTrackUnits(tuUS);
  overlay.ComputeSectorValues(0, 1);
  EXPECT_EQ(overlay.LapTexts[0], "2061.07 ft");
}

TEST_F(TrackTest, MarkerMissedInALapShowsDashes) {
  // The third pass stops at sample 260: marker A (sample 40) is crossed in
  // the third lap, marker B (sample 70) is not.
  loadCircuit(261);
  overlay.AddMarker("A", clRed, 0, 40, 2);
  overlay.AddMarker("B", clRed, 0, 70, 2);
  ASSERT_EQ(overlay.Laps.size(), 3u);
  struct Case {
    int sector;
    std::vector<std::string> texts;
    int best;
  } cases[] = {
      {2, {"30.000 sec", "30.000 sec", "20.000 sec"}, 2},  // A -> B: B missing, the track's end stands in
      {5, {"30.000 sec", "30.000 sec", "--"}, 0},          // B -> End
      {4, {"70.000 sec", "70.000 sec", "60.000 sec"}, 2},  // Start -> B: the track's end stands in once
  };
  for (const auto& c : cases) {
    overlay.ComputeSectorValues(c.sector, 0);
    EXPECT_EQ(overlay.LapTexts, c.texts) << c.sector;
    EXPECT_EQ(overlay.BestLap, c.best) << c.sector;
  }
}

TEST_F(TrackTest, MeasureMarkerNeverCrossedInALapMakesNoSector) {
  loadCircuit();
  overlay.AddMarker("End", clRed, 0, 90, 1);  // laps run 0-90, 100-190, 200-290 s
  overlay.AddMarker("Gap", clRed, 0, 95, 2);  // crossed only between laps
  overlay.AddMarker("A", clRed, 0, 40, 2);
  overlay.AddMarker("Off", clRed, 0, 5000, 2);  // outside the track: no point
  EXPECT_FALSE(overlay.Markers.back()->HasPoint());
  ASSERT_EQ(overlay.Laps.size(), 3u);
  EXPECT_EQ(overlay.Laps[2].EndTime, 290000u);
  EXPECT_EQ(overlay.SectorItems, (std::vector<std::string>{"Entire lap", "Start -> A", "A -> End"}));
  overlay.ComputeSectorValues(2, 0);
  EXPECT_EQ(overlay.LapTexts, (std::vector<std::string>{"50.000 sec", "50.000 sec", "50.000 sec"}));
}

TEST_F(TrackTest, WindowConversionsWorkInWholeSeconds) {
  loadCircuit();
  double d0 = -1, d1 = -1;
  overlay.TimeWindowToDistance(d0, d1, 0.4, 2.2);
  EXPECT_DOUBLE_EQ(d0, 0);
  EXPECT_NEAR(d1, 3 * 6.2822, 0.01);
  double t0 = -1, t1 = -1;
  overlay.DistanceWindowToTime(t0, t1, -5, 6.2822 * 2.5);
  EXPECT_DOUBLE_EQ(t0, 0);
  EXPECT_DOUBLE_EQ(t1, 2.5);
  EXPECT_DOUBLE_EQ(overlay.MaxLapDuration(), 100);
  EXPECT_NEAR(overlay.MaxLapLength(), overlay.Laps[0].Length, 1e-9);
  // A start past what 32-bit milliseconds hold lies at their end: its
  // milliseconds cast and multiplied in 32 bits wrapped to 0.7 s (4,294,968 s).
  double e0 = -1, e1 = -1;
  overlay.TimeWindowToDistance(e0, e1, 100, 100);
  overlay.TimeWindowToDistance(d0, d1, 4294968, 1e300);
  EXPECT_GE(d0, e0);
  overlay.TimeWindowToDistance(d0, d1, NAN, 2.2);
  EXPECT_DOUBLE_EQ(d0, 0);
}

TEST_F(TrackTest, IndexedCrossingSearchMatchesTheFullWalk) {
  Circuit wobbly;
  wobbly.perLap = 37;  // crossings fall inside segments, not on points
  loadCircuit(200, wobbly);
  for (int k = 0; k < overlay.PointCount(); ++k) {
    const double a = overlay.Points[k].Heading + M_PI / 2;
    ASSERT_EQ(overlay.FindCrossings(k, a), overlay.FindCrossingsPlain(k, a)) << k;
  }
  EXPECT_EQ(overlay.FindCrossings(10, overlay.Points[10].Heading + M_PI / 2).size(), 6u);
  // A line reaching far past the grid lies in its edge cells.
  overlay.CrossingHalfLength = 1e12;
  for (int k : {0, 10, 150}) {
    const double a = overlay.Points[k].Heading + M_PI / 2;
    EXPECT_EQ(overlay.FindCrossings(k, a), overlay.FindCrossingsPlain(k, a)) << k;
  }
}

TEST_F(TrackTest, CrossingListsDropNearDuplicatesAndNearbySegments) {
  loadCircuit();
  // Point 100 lies on the first point's line: the segments before and after
  // it meet the line at the same time, which is listed once.
  EXPECT_EQ(overlay.Points[0].Crossings, (std::vector<uint32_t>{0, 100000, 200000}));
  // Segments within 15 points of the line's own point give no crossings,
  // however long the line.
  overlay.CrossingHalfLength *= 1000;
  const auto list = overlay.FindCrossingsPlain(50, overlay.Points[50].Heading + M_PI / 2);
  EXPECT_NE(std::find(list.begin(), list.end(), 50000u), list.end());
  for (uint32_t t : list) EXPECT_TRUE(t == 50000 || t < 34000 || t > 66000) << t;
}

TEST_F(TrackTest, LayoutScaleAndScaleBar) {
  loadCircuit();
  struct Case {
    double scale, share;
  } cases[] = {{100, 0.9}, {15, 0.05}, {11, 0.01}, {10, 0.01}, {0, 0.01}, {20, 0.1}};
  for (const auto& c : cases) {
    overlay.SetTrackScale(c.scale);
    overlay.LayoutTrack(840, 420);  // 700 x 400 available: the height limits
    ASSERT_GT(overlay.PixelsPerUnit, 0) << c.scale;
    double minY = 1e9, maxY = -1e9;
    for (const auto& p : overlay.Points) {
      minY = std::min(minY, p.Latitude);
      maxY = std::max(maxY, p.Latitude);
    }
    EXPECT_NEAR((maxY - minY) * overlay.PixelsPerUnit / 400, c.share, 1e-9) << c.scale;
    const auto p = overlay.ToPixels(overlay.AxisMaxX, overlay.AxisMinY);
    EXPECT_NEAR(p.X, 840, 1e-6);
    EXPECT_NEAR(p.Y, 420, 1e-6);
  }
  // 100 pixels cover about 0.2 km on a 200 m circle drawn 360 pixels high.
  // At 20 % (the last case) the 200 m circle is 40 pixels high: 100 pixels
  // cover half a kilometre.
  EXPECT_EQ(overlay.MetricScaleText, "500 m");
  EXPECT_EQ(overlay.ImperialScaleText, "1000 ft");
  ASSERT_EQ(overlay.ScalePoints.size(), 8u);
  const double bm = overlay.ScalePoints[3].X - overlay.ScalePoints[0].X;
  EXPECT_NEAR(bm * overlay.PixelsPerUnit * overlay.KmPerPixel, 0.5, 1e-9);

  std::string label;
  struct Step {
    double value;
    double step;
    const char* label;
  } metric[] = {
      {6000, 5000, "5000 km"}, {1.5, 1, "1 km"}, {0.3, 0.2, "200 m"}, {0.0015, 0.001, "1 m"}, {0.0005, -1, ""}};
  for (const auto& s : metric) {
    EXPECT_DOUBLE_EQ(TnxTrackOverlay::MetricStep(s.value, label), s.step);
    EXPECT_EQ(label, s.label);
  }
  EXPECT_NEAR(TnxTrackOverlay::ImperialStep(0.5, label), 2000 / 5280.0, 1e-12);
  EXPECT_EQ(label, "2000 ft");
}

// A track without width or height (a drive due north or due east, or
// standing still) leaves the overlay empty after its layout.
TEST_F(TrackTest, StraightTracksLeaveTheOverlayEmpty) {
  const struct {
    const char* name;
    double dLat, dLon;
  } cases[] = {{"north", 0.0001, 0}, {"south", -0.0001, 0}, {"east", 0, 0.0001}, {"still", 0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    overlay.BeginLoad("/data/line.yvd", 0);
    for (int i = 0; i < 30; ++i) overlay.GpsSample(i * 1000, 48.0 + i * c.dLat, 11.0 + i * c.dLon);
    overlay.FinishLoad();
    overlay.LayoutTrack(800, 600);
    EXPECT_EQ(overlay.PointCount(), 0);
    EXPECT_TRUE(overlay.Markers.empty());
  }
}

TEST_F(TrackTest, ColourMaps) {
  EXPECT_EQ(TnxTrackOverlay::RampColor(0), 0xFF0000);  // blue (0x00BBGGRR)
  EXPECT_EQ(TnxTrackOverlay::RampColor(-1), 0xFF0000);
  EXPECT_EQ(TnxTrackOverlay::RampColor(1), 0x0000FF);  // red
  EXPECT_EQ(TnxTrackOverlay::RampColor(2), 0x0000FF);
  EXPECT_EQ(TnxTrackOverlay::RampColor(1.0 / 3), 0xFFFF00);  // cyan

  // An even pace everywhere: highest equals lowest, a defined colour for all.
  loadCircuit();
  for (auto& p : overlay.Points) p.Distance = 5;
  overlay.SetTrackColorMode(tcmSpeed);
  EXPECT_EQ(overlay.PointColors[0], clWhite);
  for (size_t i = 1; i < overlay.PointColors.size(); ++i)
    ASSERT_EQ(overlay.PointColors[i], TnxTrackOverlay::RampColor(0.5)) << i;
  EXPECT_EQ(overlay.LegendLowText, "18.00 km/h");
  overlay.SetTrackUnits(tuImperial);
  EXPECT_EQ(overlay.LegendHighText, "11.18 mph");

  // A burst of speed in the middle draws red, slow parts blue.
  overlay.BeginLoad("/data/b.yvd", 0);
  Circuit c;
  for (int i = 0; i < 100; ++i) {
    const double th = 2 * M_PI * i / 100;
    overlay.GpsSample(i < 50 ? i * 1000 : 50000 + (i - 50) * 500, c.latAt(th), c.lonAt(th));
  }
  overlay.FinishLoad();
  overlay.SetTrackColorMode(tcmSpeed);
  EXPECT_EQ(overlay.PointColors[10], 0xFF0000);
  EXPECT_EQ(overlay.PointColors[60], 0x0000FF);

  overlay.SetTrackColorMode(tcmAngle);
  EXPECT_EQ(overlay.LegendLowText.substr(overlay.LegendLowText.size() - 4), " rad");
  EXPECT_EQ(overlay.PointColors[0], overlay.PointColors[3]);
  overlay.SetTrackColorMode(tcmNormal);
  EXPECT_EQ(overlay.PointColors[60], clWhite);
  EXPECT_TRUE(overlay.LegendLowText.empty());
}

TEST_F(TrackTest, MarkerNamesTypesAndFile) {
  loadCircuit();
  EXPECT_EQ(overlay.NewMarkerName(), "Marker 1");
  overlay.AddMarker("marker 1", clRed, 1, 30, 2);
  EXPECT_EQ(overlay.NewMarkerName(), "Marker 2");
  EXPECT_FALSE(overlay.CheckMarkerName("MARKER 1", nullptr).empty());
  EXPECT_TRUE(overlay.CheckMarkerName("MARKER 1", overlay.Markers.back().get()).empty());
  EXPECT_FALSE(overlay.CheckMarkerName("Turn [3]", nullptr).empty());
  // A line break would split the marker's section of the marker file.
  EXPECT_FALSE(overlay.CheckMarkerName("Turn\n3", nullptr).empty());
  EXPECT_FALSE(overlay.CheckMarkerName("Turn\r3", nullptr).empty());
  EXPECT_FALSE(overlay.CheckMarkerName("  ", nullptr).empty());
  EXPECT_TRUE(overlay.CheckMarkerName("Turn 3", nullptr).empty());

  // A second start marker turns the old one into a measure marker.
  changes = 0;
  overlay.AddMarker("New start", clBlue, 4, 10, 0);
  EXPECT_EQ(overlay.Markers[0]->MarkerType, 2);
  EXPECT_EQ(overlay.StartMarker(), overlay.Markers.back().get());
  EXPECT_EQ(changes, 1);

  TMemIniFile ini(dir.file("run1[0].ytp"));
  std::vector<std::string> sections;
  ini.ReadSections(sections);
  EXPECT_EQ(sections, (std::vector<std::string>{"Start Marker", "marker 1", "New start"}));
  EXPECT_EQ(ini.ReadInteger("New start", "MarkerStyle", -1), 4);
  EXPECT_EQ(ini.ReadInteger("Start Marker", "MarkerType", -1), 2);

  // Reloading reads the markers back; another tab has a file of its own.
  loadCircuit();
  EXPECT_EQ(overlay.Markers.size(), 3u);
  EXPECT_EQ(overlay.StartMarker()->MarkerName, "New start");
  overlay.BeginLoad("/data/run1.yvd", 1);
  Circuit{}.feed(overlay, 296);
  overlay.FinishLoad();
  EXPECT_EQ(overlay.Markers.size(), 1u);
  EXPECT_TRUE(qdektest::readAll(dir.file("run1[1].ytp")).find("[Start Marker]") != std::string::npos);
}

// A marker file that cannot be written (its folder taken by a regular file)
// is named at each change; the markers stay on the track.
TEST_F(TrackTest, AMarkerFileThatCannotBeWrittenIsNamed) {
  qdektest::writeAll(dir.file("blocked"), "");
  overlay.RacingTrackFileName = [this](const std::string&, int) { return dir.file("blocked/run1[0].ytp"); };
  loadCircuit();
  qdektest::NxCapture nx;
  overlay.AddMarker("Turn 3", clRed, 1, 30, 2);
  ASSERT_EQ(overlay.Markers.size(), 2u);
  ASSERT_EQ(nx.errors.size(), 1u);
  EXPECT_EQ(nx.errors[0].rfind("File '" + dir.file("blocked/run1[0].ytp") + "' cannot be written: ", 0), 0u)
      << nx.errors[0];
}

// A marker file of another hand may hold types and styles the overlay has
// not: they are read as the nearest it has.
TEST_F(TrackTest, MarkerTypesAndStylesOutOfRangeAreClampedOnRead) {
  qdektest::writeAll(dir.file("run1[0].ytp"),
                     "[High]\r\nMarkerPoint=20\r\nMarkerType=7\r\nMarkerStyle=99\r\n"
                     "[Low]\r\nMarkerPoint=40\r\nMarkerType=-3\r\nMarkerStyle=-1\r\n");
  loadCircuit();
  ASSERT_EQ(overlay.Markers.size(), 2u);
  EXPECT_EQ(overlay.Markers[0]->MarkerType, 2);
  EXPECT_EQ(overlay.Markers[0]->MarkerStyle, 4);
  EXPECT_EQ(overlay.Markers[1]->MarkerType, 0);
  EXPECT_EQ(overlay.Markers[1]->MarkerStyle, 0);
  EXPECT_EQ(overlay.StartMarker(), overlay.Markers[1].get());
}

// A panel too narrow for the lap list and the track keeps the layout it had.
TEST_F(TrackTest, APanelTooSmallKeepsItsLayout) {
  loadCircuit();
  const double ppu = overlay.PixelsPerUnit, minX = overlay.AxisMinX, maxY = overlay.AxisMaxY;
  ASSERT_GT(ppu, 0);
  for (const int width : {140, 100}) {
    overlay.LayoutTrack(width, 600);
    EXPECT_EQ(overlay.PixelsPerUnit, ppu) << width;
    EXPECT_EQ(overlay.AxisMinX, minX) << width;
    EXPECT_EQ(overlay.AxisMaxY, maxY) << width;
  }
}

TEST_F(TrackTest, DeletingMarkersAsksFirst) {
  loadCircuit();
  overlay.AddMarker("Turn 1", clRed, 0, 30, 2);
  TTrackMarker* m = overlay.Markers.back().get();
  boxes.QueueAnswer(mrNo);
  EXPECT_FALSE(overlay.DeleteMarker(m));
  ASSERT_EQ(boxes.Requests().size(), 1u);
  EXPECT_EQ(boxes.Requests()[0].Text, "Are you sure you want to remove \"Turn 1\" ?");
  boxes.QueueAnswer(mrYes);
  EXPECT_TRUE(overlay.DeleteMarker(m));
  EXPECT_TRUE(overlay.MeasureMarkers.empty());
  EXPECT_EQ(overlay.SectorItems.size(), 1u);

  boxes.QueueAnswer(mrYes);
  EXPECT_TRUE(overlay.DeleteAllMarkers());
  EXPECT_EQ(boxes.Requests().back().Text, "Are you sure you want to remove all markers?");
  EXPECT_TRUE(overlay.Markers.empty());
  EXPECT_EQ(qdektest::readAll(dir.file("run1[0].ytp")).find('['), std::string::npos);
}

// A figure of eight started on one loop: an end marker set on its crossing
// is passed twice a lap, so the laps cannot be rebuilt and stay. A measure
// marker deleted then leaves the sector list, the laps' marker times and the
// exports all the same.
TEST_F(TrackTest, AMarkerDeletedWhileTheLapsStayLeavesTheSectors) {
  overlay.BeginLoad("/data/run1.yvd", 0);
  trackfixture::FeedFigureEight(overlay, 296);
  overlay.FinishLoad();
  overlay.Markers[0]->SetMarkerPoint(25);  // the start, on the first loop
  overlay.MarkerEdited(false);
  overlay.AddMarker("A", clRed, 0, 40, 2);
  overlay.AddMarker("B", clRed, 0, 60, 2);
  ASSERT_EQ(overlay.Laps.size(), 3u);
  ASSERT_EQ(overlay.SectorItems,
            (std::vector<std::string>{"Entire lap", "Start -> A", "A -> B", "A -> End", "Start -> B", "B -> End"}));
  const std::vector<TTrackLap> laps = overlay.Laps;
  overlay.AddMarker("Finish", clRed, 0, 0, 1);
  ASSERT_EQ(overlay.Laps[0].StartTime, laps[0].StartTime) << "the laps were rebuilt";

  boxes.QueueAnswer(mrYes);
  ASSERT_TRUE(overlay.DeleteMarker(overlay.Markers[1].get()));  // A
  EXPECT_EQ(overlay.Laps.size(), laps.size());
  EXPECT_EQ(overlay.SectorItems, (std::vector<std::string>{"Entire lap", "Start -> B", "B -> End"}));
  // Every lap keeps B's times, and only B's.
  for (size_t i = 0; i < laps.size(); ++i)
    EXPECT_EQ(overlay.Laps[i].MarkerTimes, std::vector<uint32_t>{laps[i].MarkerTimes[1]}) << i;
  // "Start -> B" shows B's offsets; the export writes them under its header.
  overlay.ComputeSectorValues(1, 0);
  const std::vector<std::string> startToB = overlay.LapTexts;
  ASSERT_TRUE(overlay.ExportSectors(dir.file("sectors.csv"), false));
  const std::string csv = qdektest::readAll(dir.file("sectors.csv"));
  EXPECT_EQ(csv.substr(0, csv.find("\r\n")), ",Entire lap,Start -> B,B -> End");
  const size_t row = csv.find("\r\nLap 1,");
  ASSERT_NE(row, std::string::npos);
  const std::string first = csv.substr(row + 2, csv.find("\r\n", row + 2) - row - 2);
  EXPECT_EQ(first.substr(first.find(',', first.find(',') + 1) + 1).substr(0, startToB[0].size()), startToB[0]);

  // The last measure marker goes too.
  boxes.QueueAnswer(mrYes);
  ASSERT_TRUE(overlay.DeleteMarker(overlay.Markers[1].get()));  // B
  EXPECT_EQ(overlay.SectorItems, std::vector<std::string>{"Entire lap"});
  EXPECT_TRUE(overlay.Laps[0].MarkerTimes.empty());
}

TEST_F(TrackTest, SectorExportsQuoteAndEscapeNames) {
  loadCircuit();
  overlay.AddMarker("Turn \"1\", <left>", clRed, 0, 25, 2);
  const std::string csv = dir.file("out.txt");
  ASSERT_TRUE(overlay.ExportSectors(csv, false));
  EXPECT_EQ(boxes.Requests().back().Text, "File \"out.csv\" created successfully!");
  const auto py = qdektest::run(
      "/usr/bin/python3 -c \"import csv\n"
      "rows = list(csv.reader(open('" +
      dir.file("out.csv") +
      "', newline='')))\n"
      "print(len(rows), rows[0][2], '|', rows[1][0], rows[1][1], '|', rows[2][1])\"");
  ASSERT_EQ(py.code, 0);
  EXPECT_EQ(py.out, "7 Start -> Turn \"1\", <left> | Lap 1 100.000 sec | 628.22 m\n");

  ASSERT_TRUE(overlay.ExportSectors(dir.file("out"), true));
  const auto html = qdektest::run(
      "/usr/bin/python3 -c \"from html.parser import HTMLParser\n"
      "class P(HTMLParser):\n"
      "  def __init__(s): super().__init__(); s.cells=[]; s.tags=0\n"
      "  def handle_starttag(s,t,a): s.tags += t == 'table'\n"
      "  def handle_data(s,d): s.cells.append(d)\n"
      "p=P(); p.feed(open('" +
      dir.file("out.html") + "').read()); print(p.tags, p.cells[1], '|', p.cells[2], '|', p.cells[5])\"");
  ASSERT_EQ(html.code, 0);
  EXPECT_EQ(html.out, "1 run1 | Average lap length: 617.74 m | Start -> Turn \"1\", <left>\n");

  // No laps: the average is a dash, not a division by zero.
  overlay.Laps.clear();
  EXPECT_EQ(overlay.AverageLapText(), "--");
  EXPECT_NE(overlay.SectorsHtmlText().find("Average lap length: --<br>"), std::string::npos);

  EXPECT_FALSE(overlay.ExportSectors(dir.file("missing/out.csv"), false));
  EXPECT_EQ(boxes.Requests().back().Text, "File \"out.csv\" cannot be created.");
  EXPECT_EQ(boxes.Requests().back().Type, mtError);
}

TEST_F(TrackTest, SettingsAndHoverTooltip) {
  qdektest::writeAll(dir.file("settings.ini"),
                     "[nxTrackOverlay]\nColorMap=2\nMeasureUnits=1\nTrackMarkerSize=35\nTrackScale=60\n");
  overlay.ReadSettings(dir.file("settings.ini"));
  EXPECT_EQ(overlay.TrackColorMode(), tcmAngle);
  EXPECT_EQ(overlay.TrackUnits(), tuImperial);
  EXPECT_DOUBLE_EQ(overlay.TrackMarkerSize, 35);
  EXPECT_DOUBLE_EQ(overlay.ScaleFactor, 0.5);
  // A hand-edited marker size is held within the settings dialog's range.
  for (const auto& [text, size] : {std::pair{"1e10", 100.0}, {"-7", 0.0}, {"100", 100.0}}) {
    qdektest::writeAll(dir.file("edited.ini"), std::string("[nxTrackOverlay]\nTrackMarkerSize=") + text + "\n");
    overlay.ReadSettings(dir.file("edited.ini"));
    EXPECT_DOUBLE_EQ(overlay.TrackMarkerSize, size) << text;
  }
  overlay.ReadSettings(dir.file("settings.ini"));

  overlay.SetTrackUnits(tuMetric);
  loadCircuit();
  const auto p = overlay.ToPixels(overlay.Points[25].Longitude, overlay.Points[25].Latitude);
  EXPECT_EQ(overlay.UpdateHover(p.X + 3, p.Y), 25);
  EXPECT_EQ(overlay.UpdateHover(0, 0), -1);
  EXPECT_EQ(overlay.HoverLines(25), (std::vector<std::string>{"1: 157.05 m / 25.000 sec", "2: 157.05 m / 25.000 sec",
                                                              "3: 157.05 m / 25.000 sec"}));
}

}  // namespace
