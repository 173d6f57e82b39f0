/*
 * Turns GPS fixes from a recording or an MDF file into a projected track and times laps and
 * sectors on it. Loading thins the fixes into Points; FinishLoad then projects them, derives
 * headings, indexes the segments and loads the markers, in that order, because later steps read
 * what earlier ones wrote. The times at which the track crosses a line through a marker give the
 * laps, and from the laps come the sector values, the hover lines and the exports. A later change
 * to the markers runs ComputeLaps again and saves the marker file.
 */
#include "viewer/TnxTrackOverlay.h"

#include <algorithm>
#include <cfenv>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>

#include "formats/CUnitNXPointReader.h"
#include "formats/TamrixMDF.h"
#include "foundation/CUnitNXUtils.h"
#include "platform/Files.h"
#include "platform/FixedFormats.h"
#include "platform/GridExport.h"
#include "platform/IniFiles.h"
#include "platform/NumberCasts.h"
#include "platform/WriteFailures.h"
#include "recording/TYVDReader.h"
#include "recording/TyvdRoot.h"
#include "recording/YvdHelpers.h"
#include "viewer/CUnitNXGlobal.h"
#include "viewer/ChannelBits.h"

namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kMilesPerKm = 0.621371192237334;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr char kSection[] = "nxTrackOverlay";

// The result is zero for parallel vectors, which SegmentsIntersect relies on.
double cross(TTrackPointF a, TTrackPointF b) { return a.X * b.Y - a.Y * b.X; }

// The corners may come in either order, and points on the border count as inside.
bool inBox(TTrackPointF p, TTrackPointF a, TTrackPointF b) {
  return p.X >= std::min(a.X, b.X) && p.X <= std::max(a.X, b.X) && p.Y >= std::min(a.Y, b.Y) &&
         p.Y <= std::max(a.Y, b.Y);
}

// Subtracts the smaller from the larger, as an unsigned 3 - 5 would wrap to a huge number.
uint32_t absDiff(uint32_t a, uint32_t b) { return a > b ? a - b : b - a; }

// Appending keeps the list free of entries within a millisecond of the last.
void appendSegmentCrossing(std::vector<uint32_t>& list, uint32_t t) {
  // A line through the shared end of two segments hits both; after 1000, a hit at 1001 is dropped.
  // The test looks at the last entry alone, so callers must add in track order.
  if (!list.empty() && absDiff(list.back(), t) <= 1) return;
  list.push_back(t);
}

// The point's own time is exact, so it replaces a close interpolated entry: 1000 followed by an
// own time of 1001 leaves 1001.
void appendOwnTime(std::vector<uint32_t>& list, uint32_t t) {
  if (!list.empty() && absDiff(list.back(), t) <= 1)
    list.back() = t;
  else
    list.push_back(t);
}

}  // namespace

// ---------------------------------------------------------------- markers

void TTrackMarker::SetMarkerPoint(int32_t index) {
  // An index outside the track is ignored and the marker keeps its former point.
  if (index < 0 || index >= overlay_.PointCount()) return;
  MarkerPoint = index;
  // The cached crossings belong to the old point; Crossings() finds new ones on its next call.
  crossings_.clear();
  crossingsDone_ = false;
}

// Type 0 starts a lap and type 1 ends it, so one marker may hold each: the former holder becomes a
// measure marker, type 2. The caller has to run ComputeLaps afterwards.
void TTrackMarker::SetMarkerType(uint8_t type) {
  if (type == 0 || type == 1) {
    for (auto& m : overlay_.Markers)
      if (m.get() != this && m->MarkerType == type) m->MarkerType = 2;
  }
  MarkerType = type;
}

void TTrackMarker::SetHovered(bool hovered) { Hovered = hovered; }

TColor TTrackMarker::DrawColor(TColor background) const {
  return Hovered ? MarkerColor : TnxGlobal::FadeColor(MarkerColor, background, 50);
}

// Searches on the first call and then answers from the cache until SetMarkerPoint drops it. Adding
// a quarter turn to the heading lays the line across the track.
const std::vector<uint32_t>& TTrackMarker::Crossings() {
  if (!crossingsDone_ && HasPoint()) {
    crossings_ = overlay_.FindCrossings(MarkerPoint, overlay_.Points[MarkerPoint].Heading + kPi / 2);
    crossingsDone_ = true;
  }
  return crossings_;
}

// Assumes one crossing per lap from the first lap that has one, as collectMeasureMarkers recorded
// it. With FirstLap 1 and FirstCrossing 0, lap 3 takes entry 0 + 3 - 1 = 2. Earlier laps and laps
// past the end of the list give kNoCrossing.
uint32_t TTrackMarker::CrossingInLap(int lapIndex) const {
  if (lapIndex < FirstLap || FirstLap < 0) return kNoCrossing;
  const size_t j = static_cast<size_t>(FirstCrossing + lapIndex - FirstLap);
  return j < crossings_.size() ? crossings_[j] : kNoCrossing;
}

std::vector<TTrackPointF> TTrackMarker::Figure() const {
  if (!HasPoint()) return {};
  const auto& p = overlay_.Points[MarkerPoint];
  // The bar p0 to p1 lies across the track. From p1 a stem of 0.7 h runs along the heading to p2,
  // where two strokes of 0.3 h form an arrow head.
  const double a = p.Heading + kPi / 2;
  const double h = overlay_.MarkerHalfLength;
  const TTrackPointF p0{p.Longitude + h * std::cos(a), p.Latitude + h * std::sin(a)};
  const TTrackPointF p1{p.Longitude - h * std::cos(a), p.Latitude - h * std::sin(a)};
  const TTrackPointF p2{p1.X - 0.7 * h * std::cos(a + kPi / 2), p1.Y - 0.7 * h * std::sin(a + kPi / 2)};
  const TTrackPointF p3{p2.X - 0.3 * h * std::cos(a - 0.3 * kPi), p2.Y - 0.3 * h * std::sin(a - 0.3 * kPi)};
  const TTrackPointF p5{p2.X - 0.3 * h * std::cos(a - 0.7 * kPi), p2.Y - 0.3 * h * std::sin(a - 0.7 * kPi)};
  // p2 appears twice so that one unbroken line can draw both strokes of the arrow head; MarkerAt
  // walks the same line.
  return {p0, p1, p2, p3, p2, p5};
}

// ---------------------------------------------------------------- overlay

// A uniform grid over the segments' bounding boxes, so that a crossing line
// is tested only against segments near it.
struct TnxTrackOverlay::SegmentIndex {
  // Cells are square and stored row by row, at y * nx + x. An entry i stands for the segment from
  // point i to point i + 1.
  double minX = 0, minY = 0, cell = 1;
  int nx = 1, ny = 1;
  std::vector<std::vector<int32_t>> cells;

  // A place far off the grid (a long crossing line) lies in its edge cell.
  int cx(double x) const { return std::clamp(ClampedCast<int>(std::floor((x - minX) / cell)), 0, nx - 1); }
  int cy(double y) const { return std::clamp(ClampedCast<int>(std::floor((y - minY) / cell)), 0, ny - 1); }
};

// NaN in the last position means that no fix was accepted yet, which lets GpsSample take the first
// one without comparing.
TnxTrackOverlay::TnxTrackOverlay()
    : MinLatitude(kNaN),
      MaxLatitude(kNaN),
      MinLongitude(kNaN),
      MaxLongitude(kNaN),
      lastLatitude_(kNaN),
      lastLongitude_(kNaN) {}

TnxTrackOverlay::~TnxTrackOverlay() = default;

void TnxTrackOverlay::ReadSettings(const std::string& settingsFileName) {
  TMemIniFile ini(settingsFileName);
  const int32_t map = ini.ReadInteger(kSection, "ColorMap", 0);
  // An unknown number falls back to tcmNormal. The mode is stored without applyColors, so a loaded
  // track keeps its colours until they are next computed.
  colorMode_ = map >= 0 && map <= 2 ? static_cast<TTrackColorMode>(map) : tcmNormal;
  const int32_t units = ini.ReadInteger(kSection, "MeasureUnits", 0);
  units_ = units >= 0 && units <= 2 ? static_cast<TTrackUnits>(units) : tuMetric;
  // The settings dialog's range: a hand-edited size past it is held at its end.
  const double markerSize = ini.ReadFloat(kSection, "TrackMarkerSize", 20);
  // NaN is caught first because clamp would pass it through.
  TrackMarkerSize = std::isnan(markerSize) ? 20 : std::clamp(markerSize, 0.0, 100.0);
  SetTrackScale(ini.ReadFloat(kSection, "TrackScale", 100));
}

void TnxTrackOverlay::SetTrackColorMode(TTrackColorMode mode) {
  colorMode_ = mode;
  applyColors();
}

void TnxTrackOverlay::SetTrackUnits(TTrackUnits units) {
  units_ = units;
  // Units appear in the speed legend but not in the curvature legend, which is in radians, so
  // other modes need no recolouring.
  if (colorMode_ == tcmSpeed) applyColors();
}

// Linear in the scale: 100 gives 0.9 and 20 gives 0.1. The floor at 11 gives 0.01, so the factor
// stays above zero.
double TnxTrackOverlay::ScaleFactorOf(double scale) { return (std::max(scale, 11.0) - 20) * 0.8 / 80 + 0.1; }

// Takes effect on the drawing at the next LayoutTrack.
void TnxTrackOverlay::SetTrackScale(double scale) {
  trackScale_ = scale;
  ScaleFactor = ScaleFactorOf(scale);
}

// MeasureMarkers points into Markers, and markers, crossings and the index refer to points by
// number, so they have to go together with Points.
void TnxTrackOverlay::Clear() {
  Markers.clear();
  MeasureMarkers.clear();
  Points.clear();
  PointColors.clear();
  ScalePoints.clear();
  ReferenceCrossings = 0;
  Laps.clear();
  LapTexts.clear();
  BestLap = -1;
  HoveredPoint = -1;
  projected_ = false;
  index_.reset();
}

void TnxTrackOverlay::BeginLoad(const std::string& sourceFileName, int tabIndex) {
  SourceFileName = sourceFileName;
  TabIndex = tabIndex;
  MinLatitude = MaxLatitude = MinLongitude = MaxLongitude = kNaN;
  lastLatitude_ = lastLongitude_ = kNaN;
  Clear();
  // Clear saves nothing, so the previous track's marker file is left as it was. Without a name
  // here SaveMarkers writes nothing and LoadMarkers adds the default start marker.
  MarkerFileName = RacingTrackFileName ? RacingTrackFileName(sourceFileName, tabIndex) : std::string();
  Points.reserve(5000);
}

// The reader hands the GPS items to a temporary handler, which feeds GpsItemRead; the points are
// then counted after thinning.
bool TnxTrackOverlay::LoadRecording(TyvdRoot* root, int tabIndex) {
  if (root == nullptr || tabIndex < 0 || root->reader == nullptr) return false;
  BeginLoad(root->fileName, tabIndex);
  auto& event = root->reader->OnYvdReadSpecificItem;
  event = [this](uint16_t, const uint8_t* data, uint32_t time) { GpsItemRead(time, data); };
  root->ReadSpecificItems(static_cast<uint16_t>(tabIndex), 2);
  // The handler holds this overlay; nobody may call it after the read.
  event = nullptr;
  // Twenty accepted points are the minimum, not twenty raw samples.
  if (PointCount() >= 20) {
    FinishLoad();
    return true;
  }
  // Noted before Clear empties the points, because the message depends on it.
  const bool some = PointCount() > 0;
  Clear();
  MessageDlg(some ? "Track analyzer can not display GPS data on a track. (No enough GPS data)"
                  : "Track analyzer can not display GPS data on a track. (No GPS data)",
             mtInformation, {mbOK});
  return false;
}

bool TnxTrackOverlay::LoadMdfFile(TmdfRoot* root) {
  if (root == nullptr) return false;
  TmdfCN* gps = root->FindChannel("Sorva GPS");
  // A file without the GPS channel is refused without a message, and the track shown before stays.
  if (gps == nullptr) return false;
  BeginLoad(root->fileNameGiven, -1);
  const TmdfCG* group = gps->Group();
  // Counts raw records, before any thinning. BeginLoad has run by now, so the former track is
  // already gone.
  if (group == nullptr || group->recordCount < 20) {
    MessageDlg("No GPS data found!", mtInformation, {mbOK});
    return false;
  }
  // The position's eight bytes travel as the bits of the sample's Double.
  ForEachSampleBits(gps, [this](double t, const uint8_t* raw) {
    uint32_t ms = 0;
    // A sample whose time does not convert is skipped.
    if (TnxGlobal::GpsTimeStamp(t, ms)) GpsItemRead(ms, raw);
  });
  // Records without a single fix would leave an empty panel that looks loaded.
  if (PointCount() == 0) {
    MessageDlg("Track analyzer can not display GPS data on a track. (No GPS data)", mtInformation, {mbOK});
    return false;
  }
  FinishLoad();
  return true;
}

void TnxTrackOverlay::GpsItemRead(uint32_t time, const uint8_t raw[8]) {
  // One item of eight bytes carries both coordinates. They start at 0, the value GpsSample throws
  // out.
  double lat = 0, lon = 0;
  yvd::DecodeLatitude(raw, lat);
  yvd::DecodeLongitude(raw, lon);
  GpsSample(time, lat, lon);
}

// Appends one fix, given in degrees, as a point in radians with its distance from the point
// before. Fixes equal to the last accepted one to six decimals of a degree are dropped, so a
// standing car adds no points.
void TnxTrackOverlay::GpsSample(uint32_t time, double latitude, double longitude) {
  // A sample less than 300 ms after the last accepted one thins the track
  // out; a time that runs backwards passes (an unsigned difference).
  if (!std::isnan(lastLatitude_) && !std::isnan(lastLongitude_) &&
      (static_cast<uint32_t>(time - lastTime_) < 300 ||
       (FormatFloat("0.000000", latitude) == FormatFloat("0.000000", lastLatitude_) &&
        FormatFloat("0.000000", longitude) == FormatFloat("0.000000", lastLongitude_))))
    return;
  // Tested before the last position is updated, so a zero coordinate does not affect the thinning
  // of the next fix.
  if (latitude == 0 || longitude == 0) return;
  lastLatitude_ = latitude;
  lastLongitude_ = longitude;
  lastTime_ = time;
  const double lat = latitude * kPi / 180;
  const double lon = longitude * kPi / 180;
  double d = 0;
  if (!Points.empty()) {
    if (Points.back().Latitude == lat && Points.back().Longitude == lon) return;
    d = PointDistance(Points.back().Latitude, Points.back().Longitude, lat, lon);
    // A step under a metre replaces the last point instead of adding one, and the distance is
    // measured again from the point before it. With points at 0 and 50 m, a fix at 50.6 m removes
    // the second and gets a distance of 50.6.
    if (d < 1) {
      Points.pop_back();
      d = Points.empty() ? 0 : PointDistance(Points.back().Latitude, Points.back().Longitude, lat, lon);
    }
    MinLatitude = std::min(MinLatitude, lat);
    MaxLatitude = std::max(MaxLatitude, lat);
    MinLongitude = std::min(MinLongitude, lon);
    MaxLongitude = std::max(MaxLongitude, lon);
  } else {
    MinLatitude = MaxLatitude = lat;
    MinLongitude = MaxLongitude = lon;
  }
  // Grows in blocks of 5000 points so that a long recording reallocates rarely.
  if (Points.size() == Points.capacity()) Points.reserve(Points.size() + 5000);
  TTrackGPSPoint p;
  p.Time = time;
  p.Latitude = lat;
  p.Longitude = lon;
  p.Distance = d;
  if (!Points.empty()) {
    // Taken after a possible pop_back, so time and distance refer to the same previous point.
    const uint32_t dt = time - Points.back().Time;
    // Metres per millisecond, the same number as kilometres per second; equal times give 0 instead
    // of a division by zero.
    p.Speed = dt == 0 ? 0 : d / dt;
  }
  Points.push_back(std::move(p));
}

void TnxTrackOverlay::FinishLoad() {
  // Headings, crossings and layout work on the projected coordinates, so the projection comes
  // first.
  ProjectTrack();
  ComputeHeadings();
  double minX = 0, maxX = 0, minY = 0, maxY = 0;
  for (int32_t i = 0; i < PointCount(); ++i) {
    const auto& p = Points[i];
    if (i == 0 || p.Longitude < minX) minX = p.Longitude;
    if (i == 0 || p.Longitude > maxX) maxX = p.Longitude;
    if (i == 0 || p.Latitude < minY) minY = p.Latitude;
    if (i == 0 || p.Latitude > maxY) maxY = p.Latitude;
  }
  // A track without width or height (one place, or a straight line due
  // north or due east) is not laid out: the overlay stays empty.
  if (maxX - minX == 0 || maxY - minY == 0) {
    Clear();
    return;
  }
  // The crossing lines' length in map units does not depend on the panel.
  CrossingHalfLength = TrackMarkerSize / (KmPerMapUnit(maxX - minX) * 1000);
  // Without a panel size the layout waits for a later LayoutTrack call; the crossings need no more
  // than the length set above.
  if (Width > 0 && Height > 0) LayoutTrack(Width, Height);
  // The index must exist before the crossings are searched, and LoadMarkers needs
  // ReferenceCrossings from that search to build its laps.
  buildSegmentIndex();
  ComputePointCrossings();
  LoadMarkers();
  applyColors();
}

// Takes unprojected radians and returns metres. Treats the small patch between two points as flat,
// with the longitude difference shrunk by the cosine of the mean latitude. For 0.001 degree of
// latitude this gives about 111.2 m.
double TnxTrackOverlay::PointDistance(double lat1, double lon1, double lat2, double lon2) {
  const double x = (lon2 - lon1) * std::cos((lat1 + lat2) / 2);
  const double y = lat2 - lat1;
  return std::sqrt(x * x + y * y) * 6371 * 1000;
}

void TnxTrackOverlay::ProjectTrack() {
  TotalDistance = 0;
  for (auto& p : Points) {
    // Mercator projection, written over the latitude in place, so it may run once per load and no
    // fix may be appended after it. MinLatitude and MaxLatitude stay in plain radians, as
    // KmPerMapUnit expects.
    p.Latitude = std::log(std::tan(p.Latitude / 2 + kPi / 4));
    TotalDistance += p.Distance;
  }
  projected_ = true;
}

void TnxTrackOverlay::ComputeHeadings() {
  const int32_t n = PointCount();
  if (n < 3) return;
  // SegmentAngle belongs to the segment arriving at point i, so point 0 has none.
  for (int32_t i = 1; i < n; ++i)
    Points[i].SegmentAngle =
        std::atan2(Points[i].Latitude - Points[i - 1].Latitude, Points[i].Longitude - Points[i - 1].Longitude);
  // A heading is the mean of the arriving and the leaving segment's angle. The two end points lack
  // one of them and copy their neighbour's heading.
  for (int32_t i = 1; i <= n - 2; ++i) Points[i].Heading = (Points[i].SegmentAngle + Points[i + 1].SegmentAngle) / 2;
  Points[0].Heading = Points[1].Heading;
  Points[n - 1].Heading = Points[n - 2].Heading;
}

// ---------------------------------------------------------------- layout

double TnxTrackOverlay::MetricStep(double km, std::string& label) {
  // Tries the steps 5, 2 and 1 of each decade from the largest down and takes the first strictly
  // below km. For 0.3 km, 500 m is too long and the result is 0.2, labelled "200 m".
  static const double decades[] = {1000, 100, 10, 1, 0.1, 0.01, 0.001};
  // The number of zeros after 5, 2 or 1 in the label. It starts over at the fifth entry, where the
  // label changes from kilometres to metres.
  static const int zeros[] = {3, 2, 1, 0, 2, 1, 0};
  for (int d = 0; d < 7; ++d)
    for (int mult : {5, 2, 1}) {
      const double v = decades[d] * mult;
      if (v < km) {
        label = std::to_string(mult) + std::string(zeros[d], '0') + (d < 4 ? " km" : " m");
        return v;
      }
    }
  // Below the smallest step there is no label, and LayoutTrack draws that end with no length.
  label.clear();
  return -1;
}

double TnxTrackOverlay::ImperialStep(double miles, std::string& label) {
  // The last four decades are feet expressed in miles. For 0.5 miles, 5000 ft is too long, so the
  // result is 2000 ft.
  static const double decades[] = {1000, 100, 10, 1, 1000 / 5280.0, 100 / 5280.0, 10 / 5280.0, 1 / 5280.0};
  static const int zeros[] = {3, 2, 1, 0, 3, 2, 1, 0};
  for (int d = 0; d < 8; ++d)
    for (int mult : {5, 2, 1}) {
      const double v = decades[d] * mult;
      if (v < miles) {
        label = std::to_string(mult) + std::string(zeros[d], '0') + (d < 4 ? " mi" : " ft");
        return v;
      }
    }
  label.clear();
  return -1;
}

// The size is stored even without points, so that FinishLoad can lay out a track loaded later.
void TnxTrackOverlay::LayoutTrack(int width, int height) {
  Width = width;
  Height = height;
  if (Points.empty()) return;
  double minX = Points[0].Longitude, maxX = minX, minY = Points[0].Latitude, maxY = minY;
  for (const auto& p : Points) {
    minX = std::min(minX, p.Longitude);
    maxX = std::max(maxX, p.Longitude);
    minY = std::min(minY, p.Latitude);
    maxY = std::max(maxY, p.Latitude);
  }
  const double w = maxX - minX, h = maxY - minY;
  if (w == 0 || h == 0) {
    Clear();
    return;
  }
  // Leaves 120 pixels for the lap list and a border of 10 pixels on each side.
  const double availW = width - 140, availH = height - 20;
  // One scale serves both axes so that the track keeps its shape; the tighter direction decides
  // it.
  const double ppu = std::min(availH / h, availW / w) * ScaleFactor;
  // A panel too small to hold the track keeps its previous layout.
  if (!(ppu > 0)) return;
  PixelsPerUnit = ppu;
  const double g = availW / ppu;
  // Widens the range to the free area around the track's middle, which centres the track; the same
  // follows for Y.
  minX = (minX + maxX - g) / 2;
  maxX = minX + g;
  const double k = availH / ppu;
  minY = (minY + maxY - k) / 2;
  maxY = minY + k;
  // Ten pixels in map units. With the borders and the lap list added, the axis range covers
  // exactly the panel's width and height.
  const double m = 20 / (2 * ppu);
  LapListMargin = 120 / ppu;
  AxisMinX = minX - m - LapListMargin;
  AxisMaxX = maxX + m;
  AxisMinY = minY - m;
  AxisMaxY = maxY + m;
  // Kept squared so that UpdateHover can compare without a square root.
  HoverRadiusSq = (50 / ppu) * (50 / ppu);
  KmPerPixel = KmPerMapUnit(w) / ppu;

  // The length of 100 pixels in kilometres, the upper limit of the scale bar. At 0.003 km per
  // pixel this is 0.3 km, so the metric part shows 200 m in about 67 pixels.
  const double e = KmPerPixel * 100;
  const double lm = MetricStep(e, MetricScaleText);
  const double li = ImperialStep(e * kMilesPerKm, ImperialScaleText);
  // Where no step fits, that end of the bar stays at its start.
  const double bm = lm > 0 ? lm / (KmPerPixel * ppu) : 0;
  const double bi = li > 0 ? li / (KmPerPixel * ppu * kMilesPerKm) : 0;
  const double t = 5 / ppu, b = 11 / ppu, x0 = AxisMinX + t, y0 = AxisMinY;
  // One unbroken line: a tick at the start, the metric length ending in a tick upwards, then along
  // to the imperial length, which ends in a tick downwards.
  ScalePoints = {{x0, y0 + b},          {x0, y0 + b + 2 * t},      {x0, y0 + b + t},
                 {x0 + bm, y0 + b + t}, {x0 + bm, y0 + b + 2 * t}, {x0 + bm, y0 + b + t},
                 {x0 + bi, y0 + b + t}, {x0 + bi, y0 + b}};

  // The pixel scale cancels out here, so the value equals the one FinishLoad set, and a resize
  // does not change which crossings are found.
  CrossingHalfLength = TrackMarkerSize / (KmPerPixel * 1000 * ppu);
  // The drawn bar reaches at least 20 pixels to each side. At 2 m per pixel a size of 20 m would
  // be 10 pixels and is raised to 20, while the crossing search keeps the 20 m.
  MarkerHalfLength = std::max(TrackMarkerSize / (KmPerPixel * 1000), 20.0) / ppu;
}

double TnxTrackOverlay::KmPerMapUnit(double width) const {
  // The great-circle width of the track's box at its mean latitude, with 12742 km as the earth's
  // diameter. The width passed in is in map units and must not be zero; both callers reject a
  // track without width first.
  const double boxWidthKm = 12742 * std::asin(std::sin(std::fabs(MaxLongitude - MinLongitude) / 2) *
                                              std::cos(std::fabs(MaxLatitude + MinLatitude) / 2));
  return boxWidthKm / width;
}

TTrackPointF TnxTrackOverlay::ToPixels(double x, double y) const {
  // Map Y grows upwards and pixel Y downwards, hence the subtraction from Height.
  return {(x - AxisMinX) * PixelsPerUnit, Height - (y - AxisMinY) * PixelsPerUnit};
}

TTrackPointF TnxTrackOverlay::ToMap(double px, double py) const {
  // Before the first layout there is no scale to divide by, so the result is NaN.
  if (PixelsPerUnit <= 0) return {kNaN, kNaN};
  return {AxisMinX + px / PixelsPerUnit, AxisMinY + (Height - py) / PixelsPerUnit};
}

// ---------------------------------------------------------------- colours

TColor TnxTrackOverlay::RampColor(double f) {
  // Runs from blue at 0 through cyan at a third and yellow at two thirds to red at 1. At 0.5 the
  // sum is 384, giving red 128, green 255 and blue 127. Fractions outside 0 to 1 take the end
  // colours.
  if (std::isnan(f)) f = 0;
  const double a = 768 * f;
  const int red = static_cast<int>(std::floor(std::clamp(a - 256, 0.0, 255.0)));
  const int green = static_cast<int>(std::floor(std::clamp(std::min(a, 255.0) - std::max(a - 512, 0.0), 0.0, 255.0)));
  const int blue = 255 - static_cast<int>(std::ceil(std::clamp(a - 256, 0.0, 255.0)));
  return static_cast<TColor>(red | (green << 8) | (blue << 16));
}

void TnxTrackOverlay::applyColors() {
  const int32_t n = PointCount();
  // Colours and legends are reset first, so the early returns below leave a white track without
  // legend texts.
  PointColors.assign(static_cast<size_t>(n), clWhite);
  LegendLowText.clear();
  LegendHighText.clear();
  if (n < 2 || colorMode_ == tcmNormal) return;
  // Equal extremes would divide by zero; every point then takes the middle colour.
  auto fraction = [](double v, double lo, double hi) { return hi > lo ? (v - lo) / (hi - lo) : 0.5; };
  if (colorMode_ == tcmSpeed) {
    std::vector<double> v(static_cast<size_t>(n), 0);
    double sum = 0, lo = 0, hi = 0;
    for (int32_t i = 1; i < n; ++i) {
      const uint32_t dt = Points[i].Time - Points[i - 1].Time;
      // Point 0 has no segment before it, so speeds start at point 1 and point 0 stays white.
      v[i] = dt == 0 ? 0 : Points[i].Distance / dt;
      sum += v[i];
      if (i == 1 || v[i] < lo) lo = v[i];
      if (i == 1 || v[i] > hi) hi = v[i];
    }
    const double mean = sum / (n - 1);
    // The ramp is centred on the mean and reaches as far as the nearer extreme, so one outlier
    // does not flatten the rest. With 0, 10 and 100 as lowest, mean and highest, it spans 0 to 20,
    // and faster points take the end colour.
    const double d = std::min(hi - mean, mean - lo);
    lo = mean - d;
    hi = mean + d;
    for (int32_t i = 1; i < n; ++i) PointColors[i] = RampColor(fraction(v[i], lo, hi));
    if (units_ == tuMetric) {
      // Metres per millisecond times 3600 is km/h: 0.02 becomes 72.
      LegendLowText = FormatFloat("0.00", lo * 3600) + " km/h";
      LegendHighText = FormatFloat("0.00", hi * 3600) + " km/h";
    } else {
      LegendLowText = FormatFloat("0.00", lo * 3600 * kMilesPerKm) + " mph";
      LegendHighText = FormatFloat("0.00", hi * 3600 * kMilesPerKm) + " mph";
    }
    return;
  }
  // Point i needs the angles of points i, i - 1 and i - 2. Point 0 has no segment angle, so 3 is
  // the first usable index.
  if (n < 4) return;
  std::vector<double> c(static_cast<size_t>(n), 0);
  double lo = 0, hi = 0;
  for (int32_t i = 3; i < n; ++i) {
    double s = 0;
    for (int j = 0; j <= 1; ++j)
      s += std::fabs(std::fabs(Points[i - j].SegmentAngle) - std::fabs(Points[i - j - 1].SegmentAngle));
    // The mean of the last two changes in the angles' magnitude serves as the curvature.
    c[i] = s / 2;
    if (i == 3 || c[i] < lo) lo = c[i];
    if (i == 3 || c[i] > hi) hi = c[i];
  }
  for (int32_t i = 3; i < n; ++i) PointColors[i] = RampColor(fraction(c[i], lo, hi));
  // Counts down so that the colour of point 3 is passed on to points 2, 1 and 0.
  for (int32_t i = 2; i >= 0; --i) PointColors[i] = PointColors[i + 1];
  LegendLowText = FormatFloat("0.00", lo) + " rad";
  LegendHighText = FormatFloat("0.00", hi) + " rad";
}

// ---------------------------------------------------------------- hover

bool TnxTrackOverlay::MarkerHovered() const {
  return std::any_of(Markers.begin(), Markers.end(), [](const auto& m) { return m->Hovered; });
}

int32_t TnxTrackOverlay::UpdateHover(double px, double py) {
  HoveredPoint = -1;
  // A hovered marker takes precedence over the track, so the markers' Hovered flags must be up to
  // date before this call.
  if (MarkerHovered() || Points.empty() || PixelsPerUnit <= 0) return -1;
  const TTrackPointF c = ToMap(px, py);
  double best = 0;
  int32_t k = -1;
  for (int32_t i = 0; i < PointCount(); ++i) {
    const double dx = c.X - Points[i].Longitude, dy = c.Y - Points[i].Latitude;
    const double d = dx * dx + dy * dy;
    // On equal distances the earlier point stays.
    if (k < 0 || d < best) {
      best = d;
      k = i;
    }
  }
  // The nearest point counts within 50 pixels of the cursor.
  if (k >= 0 && best < HoverRadiusSq) HoveredPoint = k;
  return HoveredPoint;
}

// Searches from the last marker back, so of overlapping markers the one added later is found.
TTrackMarker* TnxTrackOverlay::MarkerAt(double px, double py) const {
  for (auto it = Markers.rbegin(); it != Markers.rend(); ++it) {
    const auto fig = (*it)->Figure();
    // Written as i + 1 < size because a marker without a point has an empty figure, and size - 1
    // would wrap.
    for (size_t i = 0; i + 1 < fig.size(); ++i) {
      const TTrackPointF a = ToPixels(fig[i].X, fig[i].Y), b = ToPixels(fig[i + 1].X, fig[i + 1].Y);
      const double dx = b.X - a.X, dy = b.Y - a.Y, len = dx * dx + dy * dy;
      // The place on the stroke closest to the cursor, 0 at a and 1 at b. The clamp keeps it
      // between the ends, and a stroke without length uses a.
      double t = len > 0 ? ((px - a.X) * dx + (py - a.Y) * dy) / len : 0;
      t = std::clamp(t, 0.0, 1.0);
      const double ex = a.X + t * dx - px, ey = a.Y + t * dy - py;
      // Within 4 pixels, compared as squares.
      if (ex * ex + ey * ey <= 16) return it->get();
    }
  }
  return nullptr;
}

// ---------------------------------------------------------------- markers

TTrackMarker* TnxTrackOverlay::AddMarker(const std::string& name, TColor color, uint8_t style, int32_t pointIndex,
                                         uint8_t type) {
  // Markers owns the new object; the returned pointer is valid until the marker is removed or the
  // track is cleared.
  Markers.push_back(std::make_unique<TTrackMarker>(*this));
  TTrackMarker* m = Markers.back().get();
  m->MarkerName = name;
  m->MarkerColor = color;
  m->SetMarkerPoint(pointIndex);
  m->MarkerStyle = style;
  m->SetMarkerType(type);
  // During LoadMarkers the laps wait until the whole set is in. SaveMarkers checks the same flag
  // itself.
  if (!LoadingMarkers) ComputeLaps();
  SaveMarkers();
  // A measure marker added by hand does not raise the event; during loading it is raised for each
  // marker.
  if ((LoadingMarkers || type == 0 || type == 1) && OnTrackMarkerChange) OnTrackMarkerChange();
  return m;
}

TTrackMarker* TnxTrackOverlay::StartMarker() const {
  // SetMarkerType takes the type from its former holder, so the first match is enough.
  for (auto& m : Markers)
    if (m->MarkerType == 0) return m.get();
  return nullptr;
}

TTrackMarker* TnxTrackOverlay::EndMarker() const {
  for (auto& m : Markers)
    if (m->MarkerType == 1) return m.get();
  return nullptr;
}

std::string TnxTrackOverlay::NewMarkerName() const {
  // Finds the lowest free number: with "Marker 1" and "Marker 3" present the result is "Marker 2".
  // Upper and lower case count as equal.
  for (int n = 1;; ++n) {
    const std::string name = "Marker " + std::to_string(n);
    if (std::none_of(Markers.begin(), Markers.end(), [&](const auto& m) { return SameText(m->MarkerName, name); }))
      return name;
  }
}

// Returns the message to show, or an empty string when the name is acceptable. Pass the marker
// being renamed so that its own name is not taken for a duplicate.
std::string TnxTrackOverlay::CheckMarkerName(const std::string& name, const TTrackMarker* marker) const {
  const std::string trimmed = Trim(name);
  if (trimmed.empty()) return "Please enter a marker name!";
  // Names become section headings of the marker file, where brackets and line breaks would damage
  // the structure.
  if (name.find_first_of("[]\r\n") != std::string::npos)
    return "A marker name may not contain brackets or line breaks!";
  for (const auto& m : Markers)
    if (m.get() != marker && SameText(m->MarkerName, name))
      return "A marker named \"" + m->MarkerName + "\" already exists!";
  return {};
}

bool TnxTrackOverlay::DeleteMarker(TTrackMarker* marker) {
  // The list is searched before the question is asked, so a pointer that is not in it is refused
  // without being read.
  auto it = std::find_if(Markers.begin(), Markers.end(), [&](const auto& m) { return m.get() == marker; });
  if (it == Markers.end()) return false;
  if (MessageDlg("Are you sure you want to remove \"" + marker->MarkerName + "\" ?", mtConfirmation, {mbYes, mbNo}) !=
      mrYes)
    return false;
  const bool lapMarker = marker->MarkerType == 0 || marker->MarkerType == 1;
  // The marker lives until the laps and sectors have let it go.
  const std::unique_ptr<TTrackMarker> gone = std::move(*it);
  // Erased before ComputeLaps, which must no longer find the marker as start, end or measure
  // marker.
  Markers.erase(it);
  ComputeLaps();
  SaveMarkers();
  if (lapMarker && OnTrackMarkerChange) OnTrackMarkerChange();
  return true;
}

bool TnxTrackOverlay::DeleteAllMarkers() {
  if (MessageDlg("Are you sure you want to remove all markers?", mtConfirmation, {mbYes, mbNo}) != mrYes) return false;
  // As in DeleteMarker, the objects outlive ComputeLaps, because MeasureMarkers still points to
  // them until then. Without markers the laps start at the track's first point.
  const std::vector<std::unique_ptr<TTrackMarker>> gone = std::move(Markers);
  Markers.clear();
  ComputeLaps();
  SaveMarkers();
  if (OnTrackMarkerChange) OnTrackMarkerChange();
  return true;
}

void TnxTrackOverlay::SetMarkerTypeCommand(TTrackMarker* marker, uint8_t type) {
  // Choosing the type a marker already has changes nothing, so there is no save and no event.
  if (marker == nullptr || marker->MarkerType == type) return;
  marker->SetMarkerType(type);
  ComputeLaps();
  SaveMarkers();
  if (OnTrackMarkerChange) OnTrackMarkerChange();
}

// Called after the marker's fields were changed; it brings the laps and the file up to date.
void TnxTrackOverlay::MarkerEdited(bool typeChanged) {
  ComputeLaps();
  SaveMarkers();
  if (typeChanged && OnTrackMarkerChange) OnTrackMarkerChange();
}

void TnxTrackOverlay::LoadMarkers() {
  if (!MarkerFileName.empty() && FileExists(MarkerFileName)) {
    TMemIniFile ini(MarkerFileName);
    std::vector<std::string> sections;
    ini.ReadSections(sections);
    // Keeps AddMarker from writing the half-read set back to the file and from computing the laps
    // for each section.
    LoadingMarkers = true;
    for (const auto& s : sections) {
      const int32_t point = ini.ReadInteger(s, "MarkerPoint", -1);
      // A section without a point number is not a marker and is skipped.
      if (point == -1) continue;
      const int32_t type = ini.ReadInteger(s, "MarkerType", 2);
      const int32_t color = ini.ReadInteger(s, "MarkerColor", 128);
      const int32_t style = ini.ReadInteger(s, "MarkerStyle", 0);
      // Values out of range are held at the nearest end: type 7 is read as 2. If two sections
      // claim type 0, the later one keeps it and the earlier becomes a measure marker.
      AddMarker(s, color, static_cast<uint8_t>(std::clamp(style, 0, 4)), point,
                static_cast<uint8_t>(std::clamp(type, 0, 2)));
    }
    LoadingMarkers = false;
    ComputeLaps();
    return;
  }
  // No marker file exists yet, so a start marker is put on point 0. LoadingMarkers is off here, so
  // this call computes the laps and saves the file at once.
  AddMarker("Start Marker", clMaroon, 0, 0, 0);
}

bool TnxTrackOverlay::SaveMarkers() {
  if (LoadingMarkers || MarkerFileName.empty()) return false;
  TMemIniFile ini(MarkerFileName);
  // Empties what was read from the existing file, since sections of deleted or renamed markers
  // would otherwise stay.
  ini.Clear();
  for (const auto& m : Markers) {
    ini.WriteInteger(m->MarkerName, "MarkerPoint", m->MarkerPoint);
    ini.WriteInteger(m->MarkerName, "MarkerType", m->MarkerType);
    ini.WriteInteger(m->MarkerName, "MarkerColor", m->MarkerColor);
    ini.WriteInteger(m->MarkerName, "MarkerStyle", m->MarkerStyle);
  }
  // The markers stay as they are on the track; the file is named.
  if (ini.UpdateFile()) return true;
  nxUtils.ShowError(UpdateFailureText(ini));
  return false;
}

// ---------------------------------------------------------------- crossings

bool TnxTrackOverlay::SegmentsIntersect(TTrackPointF a, TTrackPointF b, TTrackPointF c, TTrackPointF d,
                                        TTrackPointF& x) {
  // Cheap rejection: lines whose bounding boxes do not touch cannot meet.
  if (std::max(a.X, b.X) < std::min(c.X, d.X) || std::max(c.X, d.X) < std::min(a.X, b.X) ||
      std::max(a.Y, b.Y) < std::min(c.Y, d.Y) || std::max(c.Y, d.Y) < std::min(a.Y, b.Y))
    return false;
  const TTrackPointF r{b.X - a.X, b.Y - a.Y}, s{d.X - c.X, d.Y - c.Y}, ca{c.X - a.X, c.Y - a.Y};
  // Solves a + t * r = c + u * s. For (0,0) to (4,0) and (1,-1) to (1,1) the denominator is 8, t
  // is 0.25 and u is 0.5, so they meet at (1,0).
  const double den = cross(r, s);
  // Parallel lines, overlapping ones included, and lines without length count as not meeting.
  if (den == 0) return false;
  const double t = cross(ca, s) / den;
  const double u = cross(ca, r) / den;
  if (t < 0 || t > 1 || u < 0 || u > 1) return false;
  // Set before the last test, so the caller may use x only when the result is true.
  x = {a.X + t * r.X, a.Y + t * r.Y};
  return inBox(x, a, b) && inBox(x, c, d);
}

void TnxTrackOverlay::buildSegmentIndex() {
  // Until a new index is ready FindCrossings falls back to the full walk.
  index_.reset();
  const int32_t n = PointCount();
  if (n < 2) return;
  auto idx = std::make_unique<SegmentIndex>();
  double minX = Points[0].Longitude, maxX = minX, minY = Points[0].Latitude, maxY = minY;
  for (const auto& p : Points) {
    minX = std::min(minX, p.Longitude);
    maxX = std::max(maxX, p.Longitude);
    minY = std::min(minY, p.Latitude);
    maxY = std::max(maxY, p.Latitude);
  }
  const double extent = std::max(maxX - minX, maxY - minY);
  if (!(extent > 0)) return;
  // The square root of the point count along the longer side: 10000 points give 100 cells. The
  // limits bound the memory used.
  const int side = std::clamp(static_cast<int>(std::sqrt(static_cast<double>(n))), 1, 1024);
  idx->minX = minX;
  idx->minY = minY;
  idx->cell = extent / side;
  // The added cell takes points lying exactly on the far edge.
  idx->nx = std::clamp(static_cast<int>((maxX - minX) / idx->cell) + 1, 1, side + 1);
  idx->ny = std::clamp(static_cast<int>((maxY - minY) / idx->cell) + 1, 1, side + 1);
  idx->cells.resize(static_cast<size_t>(idx->nx) * idx->ny);
  for (int32_t i = 0; i + 1 < n; ++i) {
    const auto &p = Points[i], &q = Points[i + 1];
    // A segment is entered in each cell its bounding box touches, so a search can meet it several
    // times; FindCrossings removes the duplicates.
    const int x0 = idx->cx(std::min(p.Longitude, q.Longitude)), x1 = idx->cx(std::max(p.Longitude, q.Longitude));
    const int y0 = idx->cy(std::min(p.Latitude, q.Latitude)), y1 = idx->cy(std::max(p.Latitude, q.Latitude));
    for (int y = y0; y <= y1; ++y)
      for (int x = x0; x <= x1; ++x) idx->cells[static_cast<size_t>(y) * idx->nx + x].push_back(i);
  }
  index_ = std::move(idx);
}

// Tests the whole track without the grid; FindCrossings uses it when there is no index or
// UseSegmentIndex is off.
std::vector<uint32_t> TnxTrackOverlay::FindCrossingsPlain(int32_t k, double alpha) const {
  const int32_t n = PointCount();
  if (k < 0 || k >= n) return {};
  std::vector<int32_t> segments(static_cast<size_t>(n > 0 ? n - 1 : 0));
  for (int32_t i = 0; i + 1 < n; ++i) segments[static_cast<size_t>(i)] = i;
  return crossingsOver(k, alpha, segments);
}

std::vector<uint32_t> TnxTrackOverlay::FindCrossings(int32_t k, double alpha) const {
  const int32_t n = PointCount();
  if (!UseSegmentIndex || !index_ || k < 0 || k >= n) return FindCrossingsPlain(k, alpha);
  const crossingLine line = lineThrough(k, alpha);
  // Only segments whose boxes share a cell with the line's box can meet it;
  // walking them in track order keeps the list what the full walk gives.
  std::vector<int32_t> candidates;
  const int x0 = index_->cx(std::min(line.a.X, line.b.X)), x1 = index_->cx(std::max(line.a.X, line.b.X));
  const int y0 = index_->cy(std::min(line.a.Y, line.b.Y)), y1 = index_->cy(std::max(line.a.Y, line.b.Y));
  for (int y = y0; y <= y1; ++y)
    for (int x = x0; x <= x1; ++x) {
      const auto& cell = index_->cells[static_cast<size_t>(y) * index_->nx + x];
      candidates.insert(candidates.end(), cell.begin(), cell.end());
    }
  // This segment supplies point k's own time in crossingsOver, so it has to be in the list
  // whatever the grid returns. The last point has no segment after it and uses the one before.
  if (k < n - 1) candidates.push_back(k);
  if (k == n - 1 && k > 0) candidates.push_back(k - 1);
  // Sorting restores track order, which the millisecond test against the last entry depends on.
  std::sort(candidates.begin(), candidates.end());
  candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
  return crossingsOver(k, alpha, candidates);
}

TnxTrackOverlay::crossingLine TnxTrackOverlay::lineThrough(int32_t k, double alpha) const {
  // The line reaches this far to either side of point k, so its full length is twice the value.
  const double l = CrossingHalfLength;
  const TTrackPointF pk = point(k);
  return {{pk.X + l * std::cos(alpha), pk.Y + l * std::sin(alpha)},
          {pk.X - l * std::cos(alpha), pk.Y - l * std::sin(alpha)}};
}

// The crossing times of the line through point k with the given segments
// (each the segment from point i to i + 1), in the segments' order.
std::vector<uint32_t> TnxTrackOverlay::crossingsOver(int32_t k, double alpha,
                                                     const std::vector<int32_t>& segments) const {
  const int32_t n = PointCount();
  const crossingLine line = lineThrough(k, alpha);
  std::vector<uint32_t> list;
  // nearbyint below follows the current rounding mode, so it is set to nearest; the mode stays set
  // after the return.
  std::fesetround(FE_TONEAREST);
  for (int32_t i : segments) {
    // Point k lies on the line by definition, so its stored time is taken without an intersection.
    // A segment ending at k counts for the last point alone.
    if (i == k || (i + 1 == k && k == n - 1)) {
      appendOwnTime(list, Points[k].Time);
      continue;
    }
    // Neighbouring segments belong to the same pass and may cut the line in a tight bend, which
    // would look like another lap. For k = 100, segments 85 to 115 are left out, apart from 100
    // itself.
    if (std::abs(i - k) <= 15) continue;
    TTrackPointF x;
    if (!SegmentsIntersect(line.a, line.b, point(i), point(i + 1), x)) continue;
    const TTrackPointF p = point(i), q = point(i + 1);
    const double num = (x.X - p.X) * (x.X - p.X) + (x.Y - p.Y) * (x.Y - p.Y);
    const double den = (q.X - p.X) * (q.X - p.X) + (q.Y - p.Y) * (q.Y - p.Y);
    // The share of the segment covered before the crossing. The divisor is not zero, because
    // SegmentsIntersect rejects a segment without length.
    const double tau = std::sqrt(num / den);
    const uint32_t span = Points[i + 1].Time - Points[i].Time;
    // Interpolates at even speed: between 5000 and 5400 ms a crossing a quarter of the way along
    // gets 5100.
    appendSegmentCrossing(list, Points[i].Time + static_cast<uint32_t>(std::nearbyint(span * tau)));
  }
  return list;
}

// Finds the crossing times for the points in track order. The count at point 0 is the reference,
// and a longer list is matched to the list of the point before, so entry j stays with the same
// pass.
void TnxTrackOverlay::ComputePointCrossings() {
  const int32_t n = PointCount();
  ReferenceCrossings = 0;
  if (n == 0) return;
  Points[0].Crossings = FindCrossings(0, Points[0].Heading + kPi / 2);
  Points[0].CrossingsStored = true;
  ReferenceCrossings = static_cast<int32_t>(Points[0].Crossings.size());
  // Without a reference the other points are left to GetPointCrossings, which fills them on
  // demand.
  if (ReferenceCrossings == 0) return;
  const size_t ref = static_cast<size_t>(ReferenceCrossings);
  for (int32_t i = 1; i < n; ++i) {
    std::vector<uint32_t> l = FindCrossings(i, Points[i].Heading + kPi / 2);
    const std::vector<uint32_t>& p = Points[i - 1].Crossings;
    // A previous list without entries gives nothing to align with.
    if (l.size() > ref && !p.empty()) {
      // The first crossing later than the previous point's first one is taken as the same pass;
      // entries before it are dropped.
      const auto found = std::find_if(l.begin(), l.end(), [&](uint32_t v) { return v > p[0]; });
      const size_t keep = std::min(ref, p.size());
      if (found == l.end()) {
        // With no later crossing to start from, the previous list is reused, moved on by a
        // millisecond.
        l = p;
        for (auto& v : l) ++v;
      } else {
        const size_t a = static_cast<size_t>(found - l.begin());
        const size_t before = l.size();
        l.erase(l.begin(), l.begin() + static_cast<std::ptrdiff_t>(a));
        if (l.size() < keep) l.resize(keep);
        // Missing entries are filled from the previous point. With two reference crossings, a
        // previous list of 1000 and 61000 and a found list of 400, 900 and 1300, the result is
        // 1300 and 61001.
        for (size_t j = before - a; j < keep; ++j) l[j] = p[j] + 1;
        l.resize(keep);
      }
    }
    Points[i].Crossings = std::move(l);
    Points[i].CrossingsStored = true;
  }
}

// The index must lie within the track. Lists already stored by ComputePointCrossings are returned
// as they were aligned there.
const std::vector<uint32_t>& TnxTrackOverlay::GetPointCrossings(int32_t k) {
  auto& p = Points[k];
  if (!p.CrossingsStored) {
    p.Crossings = FindCrossings(k, p.Heading + kPi / 2);
    p.CrossingsStored = true;
  }
  return p.Crossings;
}

// ---------------------------------------------------------------- laps

void TnxTrackOverlay::ComputeLaps() {
  // If no laps can be built the former ones stay, but pointers to markers that were deleted or
  // changed type must still go.
  if (!rebuildLaps()) dropGoneMeasureMarkers();
}

// Gathers the start and end times for buildLaps. A false result before that call leaves the laps
// untouched.
bool TnxTrackOverlay::rebuildLaps() {
  if (Points.empty()) return false;
  // A marker whose point lies outside the track stands nowhere and counts as absent.
  TTrackMarker* start = StartMarker();
  if (start && !start->HasPoint()) start = nullptr;
  TTrackMarker* end = EndMarker();
  if (end && !end->HasPoint()) end = nullptr;
  // Copied, because buildLaps inserts into the list and the marker's cache must not change.
  std::vector<uint32_t> s = start ? start->Crossings() : GetPointCrossings(0);
  if (s.empty()) return false;
  // Without an end marker there are two cases. A track that passes its first point once is an open
  // run and ends at the last point; otherwise a lap ends where the next one starts, so both lists
  // are equal.
  std::vector<uint32_t> e;
  if (end)
    e = end->Crossings();
  else if (ReferenceCrossings == 1)
    e = GetPointCrossings(PointCount() - 1);
  else
    e = s;
  if (e.empty()) return false;
  return buildLaps(std::move(s), std::move(e));
}

void TnxTrackOverlay::dropGoneMeasureMarkers() {
  // The laps stay as they were; a marker that is no longer a measure marker
  // on the track leaves the measure markers, its column of the laps' marker
  // times and the sector list.
  bool dropped = false;
  // Walks backwards so that erasing an entry does not shift the ones still to be checked.
  for (size_t k = MeasureMarkers.size(); k-- > 0;) {
    const TTrackMarker* m = MeasureMarkers[k];
    const bool listed = std::any_of(Markers.begin(), Markers.end(), [m](const auto& o) { return o.get() == m; });
    // The marker is read only once it is known to be in Markers.
    if (listed && m->MarkerType == 2 && m->HasPoint()) continue;
    MeasureMarkers.erase(MeasureMarkers.begin() + std::ptrdiff_t(k));
    for (TTrackLap& lap : Laps)
      if (k < lap.MarkerTimes.size()) lap.MarkerTimes.erase(lap.MarkerTimes.begin() + std::ptrdiff_t(k));
    dropped = true;
  }
  if (dropped) fillSectorList();
}

// Pairs starts with ends; both lists must have an entry. With 1000, 61000 and 122000 in both and a
// last point at 150000, the ends become 61000, 122000 and 150000, which makes three laps, the last
// one unfinished.
bool TnxTrackOverlay::buildLaps(std::vector<uint32_t> s, std::vector<uint32_t> e) {
  // Equal first times mean that the lap would end where it starts, so the ends move up by one.
  if (s[0] == e[0]) e.erase(e.begin());
  // An end before the first start closes a lap that began with the track.
  if (!e.empty() && s[0] > e[0]) s.insert(s.begin(), Points[0].Time);
  // A start without an end runs to the last point. If the counts still differ, the former laps are
  // kept.
  if (e.size() < s.size()) e.push_back(Points.back().Time);
  if (s.size() != e.size()) return false;
  Laps.assign(s.size(), TTrackLap{});
  for (size_t i = 0; i < s.size(); ++i) {
    Laps[i].StartTime = s[i];
    Laps[i].EndTime = e[i];
    Laps[i].StartIndex = FindPointByTime(s[i]);
    // LapDistanceAt reads the lap's StartTime and StartIndex, so those are set first.
    Laps[i].Length = LapDistanceAt(static_cast<int>(i), e[i] - s[i]);
  }
  if (Laps.empty()) return true;
  // Needs the new laps, and fixes the order of the markers before the marker times are stored in
  // that order.
  collectMeasureMarkers();
  for (size_t i = 0; i < Laps.size(); ++i) {
    Laps[i].MarkerTimes.clear();
    for (auto* m : MeasureMarkers) Laps[i].MarkerTimes.push_back(m->CrossingInLap(static_cast<int>(i)));
  }
  fillSectorList();
  return true;
}

// Binary search over ascending times for the last point at or before t, or point 0 if t lies
// before the track. With times 0, 400 and 800, a t of 500 gives index 1.
int32_t TnxTrackOverlay::FindPointByTime(uint32_t t) const {
  int32_t lo = 0, hi = PointCount() - 1;
  if (hi < 0) return 0;
  for (;;) {
    // Rounded up, so that setting lo to mid makes progress when two points are left.
    const int32_t mid = (lo + hi + 1) / 2;
    const uint32_t tm = Points[mid].Time;
    if (tm == t) return mid;
    if (tm > t) {
      if (lo == mid) return mid;
      hi = mid - 1;
    } else {
      if (hi == mid) return mid;
      lo = mid;
    }
  }
}

void TnxTrackOverlay::collectMeasureMarkers() {
  MeasureMarkers.clear();
  int32_t b = -1;
  for (auto& m : Markers) {
    if (m->MarkerType != 2 || !m->HasPoint()) continue;
    const auto& c = m->Crossings();
    // Values from earlier laps must not survive, since CrossingInLap would use them.
    m->FirstCrossing = m->FirstLap = -1;
    // Finds the marker's first crossing that falls into a lap. On a time shared by two laps the
    // earlier lap gets it.
    for (size_t j = 0; j < c.size() && m->FirstLap < 0; ++j)
      for (size_t l = 0; l < Laps.size(); ++l)
        if (Laps[l].StartTime <= c[j] && c[j] <= Laps[l].EndTime) {
          m->FirstCrossing = static_cast<int32_t>(j);
          m->FirstLap = static_cast<int32_t>(l);
          break;
        }
    // A marker never crossed within a lap yields no sector and is left out.
    if (m->FirstLap < 0) continue;
    MeasureMarkers.push_back(m.get());
    // The latest first lap: from it on CrossingInLap can look into the list of each marker, so the
    // order is compared there.
    b = std::max(b, m->FirstLap);
  }
  // Sorts by the time of passing in lap b; a marker without a crossing there goes by the value of
  // kNoCrossing.
  for (size_t i = 0; i < MeasureMarkers.size(); ++i)
    for (size_t j = i + 1; j < MeasureMarkers.size(); ++j)
      if (MeasureMarkers[j]->CrossingInLap(b) < MeasureMarkers[i]->CrossingInLap(b))
        std::swap(MeasureMarkers[i], MeasureMarkers[j]);
}

void TnxTrackOverlay::fillSectorList() {
  // The selection is remembered by its text, because the numbers shift when markers come or go.
  const std::string selected =
      SelectedSector >= 0 && SelectedSector < static_cast<int>(SectorItems.size()) ? SectorItems[SelectedSector] : "";
  SectorItems = {"Entire lap"};
  // With markers A and B the list is Entire lap, Start -> A, A -> B, A -> End, Start -> B, B ->
  // End. sectorMarkers counts in the same order, so the two loops must change together.
  for (size_t i = 0; i < MeasureMarkers.size(); ++i) {
    const std::string& ni = MeasureMarkers[i]->MarkerName;
    SectorItems.push_back("Start -> " + ni);
    for (size_t j = i + 1; j < MeasureMarkers.size(); ++j)
      SectorItems.push_back(ni + " -> " + MeasureMarkers[j]->MarkerName);
    SectorItems.push_back(ni + " -> End");
  }
  // If the former sector no longer exists, the entire lap is selected.
  SelectedSector = 0;
  for (size_t i = 0; i < SectorItems.size(); ++i)
    if (SameText(SectorItems[i], selected)) {
      SelectedSector = static_cast<int>(i);
      break;
    }
  ComputeSectorValues(SelectedSector, SelectedMode);
}

const std::vector<std::string>& TnxTrackOverlay::ModeItems() {
  static const std::vector<std::string> items{"Timings", "Length"};
  return items;
}

void TnxTrackOverlay::sectorMarkers(int sector, TTrackMarker*& from, TTrackMarker*& to) const {
  // A null from stands for the lap's start and a null to for its end. Both stay null for a number
  // not in the list, which ComputeSectorValues treats as the entire lap. With markers A and B,
  // sector 2 gives A to B and sector 4 gives the start to B.
  from = to = nullptr;
  int index = 1;
  for (size_t i = 0; i < MeasureMarkers.size(); ++i) {
    if (index++ == sector) {
      to = MeasureMarkers[i];
      return;
    }
    for (size_t j = i + 1; j < MeasureMarkers.size(); ++j)
      if (index++ == sector) {
        from = MeasureMarkers[i];
        to = MeasureMarkers[j];
        return;
      }
    if (index++ == sector) {
      from = MeasureMarkers[i];
      return;
    }
  }
}

// Turns crossing times into milliseconds since the start of the lap, one entry per lap and -1
// where there is none. Laps of 1000 to 61000 and 61000 to 122000 with crossings at 31000 and 92000
// give 30000 and 31000.
std::vector<int64_t> TnxTrackOverlay::CrossingsToLapOffsets(std::vector<uint32_t> list) const {
  const size_t m = Laps.size();
  // Signed and wider than the times, so that -1 can stand beside the full 32-bit range.
  std::vector<int64_t> c(list.begin(), list.end());
  if (!c.empty() && m > 0) {
    // Lines the list up with the first lap: a crossing before it is dropped, a first crossing
    // after it leaves a gap.
    if (c[0] < Laps[0].StartTime)
      c.erase(c.begin());
    else if (c[0] > Laps[0].EndTime)
      c.insert(c.begin(), -1);
  }
  if (c.size() > m)
    c.resize(m);
  else if (c.size() < m && !Points.empty())
    c.push_back(Points.back().Time);
  for (size_t i = 0; i < c.size(); ++i) {
    // An entry outside its own lap counts as missing, including a last point's time added above
    // that does not fit.
    if (Laps[i].StartTime <= c[i] && c[i] <= Laps[i].EndTime)
      c[i] -= Laps[i].StartTime;
    else
      c[i] = -1;
  }
  if (c.size() < m) c.resize(m, -1);
  return c;
}

std::string TnxTrackOverlay::DistanceText(double meters) const {
  return units_ == tuMetric ? TnxGlobal::MetersToText(meters) : TnxGlobal::MetersToImperialText(meters);
}

// Fills one text per lap for a sector, as times for mode 0 and as lengths otherwise, and finds the
// lap with the smallest value.
void TnxTrackOverlay::ComputeSectorValues(int sector, int mode) {
  LapTexts.clear();
  BestLap = -1;
  if (Points.empty() || Laps.empty()) return;
  TTrackMarker *from = nullptr, *to = nullptr;
  if (sector > 0) sectorMarkers(sector, from, to);
  // The ends of the track stand in for a marker crossing missing on one side of a sector.
  const uint32_t first = Points.front().Time, last = Points.back().Time;
  const bool timings = mode == 0;
  std::vector<int64_t> offsets;
  if (sector > 0 && from == nullptr && to != nullptr) offsets = CrossingsToLapOffsets(to->Crossings());
  std::vector<double> values;
  for (size_t li = 0; li < Laps.size(); ++li) {
    const int i = static_cast<int>(li);
    const TTrackLap& lap = Laps[li];
    bool none = false;
    double v = 0;
    if (sector <= 0 || (from == nullptr && to == nullptr)) {
      v = timings ? static_cast<double>(lap.EndTime - lap.StartTime) : lap.Length;
    } else if (from == nullptr) {
      const int64_t o = offsets[li];
      if (o < 0)
        none = true;
      else
        v = timings ? static_cast<double>(o) : LapDistanceAt(i, static_cast<uint32_t>(o));
    } else if (to != nullptr) {
      uint32_t b = from->CrossingInLap(i), c = to->CrossingInLap(i);
      // With neither marker crossed the lap has no value; with one missing, the track's first or
      // last time takes its place.
      if (b == kNoCrossing && c == kNoCrossing) {
        none = true;
      } else {
        if (b == kNoCrossing)
          b = first;
        else if (c == kNoCrossing)
          c = last;
        v = timings ? static_cast<double>(static_cast<uint32_t>(c - b))
                    : LapDistanceAt(i, c - lap.StartTime) - LapDistanceAt(i, b - lap.StartTime);
      }
    } else {
      const uint32_t r = from->CrossingInLap(i);
      // In the first lap a missing crossing is replaced by the start of the track; later laps show
      // dashes.
      if (r == kNoCrossing && i > 0) {
        none = true;
      } else if (timings) {
        v = static_cast<double>(lap.EndTime - (r == kNoCrossing ? first : r));
      } else {
        v = r == kNoCrossing ? lap.Length : lap.Length - LapDistanceAt(i, r - lap.StartTime);
      }
    }
    if (none) {
      // The largest 32-bit value keeps a lap without a result from beating one with a result.
      values.push_back(4294967295.0);
      LapTexts.push_back("--");
    } else {
      values.push_back(v);
      LapTexts.push_back(timings ? FormatFloat("0.000", v / 1000) + " sec" : DistanceText(v));
    }
  }
  // The first lap wins ties, and it is also named when no lap has a value.
  BestLap = 0;
  for (size_t i = 1; i < values.size(); ++i)
    if (values[i] < values[BestLap]) BestLap = static_cast<int32_t>(i);
}

// Adds up the metres driven in the first a milliseconds of a lap, with an even speed within a
// segment. It does not stop at the lap's end; past the track's end it returns the distance to the
// last point.
double TnxTrackOverlay::LapDistanceAt(int lap, uint32_t a) const {
  if (lap < 0 || lap >= static_cast<int>(Laps.size()) || Points.empty()) return 0;
  const int32_t n = PointCount();
  int32_t i = Laps[lap].StartIndex;
  const uint32_t c = Laps[lap].StartTime;
  if (i >= n - 1) return 0;
  double d = 0;
  int32_t j;
  const auto& t = Points;
  // The lap starts between two points, so the first segment counts in part. With points 400 ms and
  // 10 m apart and a start at 100, 200 ms give 5 m; 500 ms give 7.5 m plus 5 m.
  if (t[i].Time < c) {
    const uint32_t span = t[i + 1].Time - t[i].Time;
    if (a < t[i + 1].Time - c) return t[i + 1].Distance * a / span;
    d = static_cast<double>(t[i + 1].Time - c) * t[i + 1].Distance / span;
    j = i + 2;
  } else {
    j = i + 1;
  }
  for (; j < n; ++j) {
    // The segment that contains the time is interpolated; segments before it are added whole.
    if (static_cast<uint32_t>(t[j].Time - c) >= a)
      return d + static_cast<double>(static_cast<uint32_t>(a + c - t[j - 1].Time)) * t[j].Distance /
                     static_cast<uint32_t>(t[j].Time - t[j - 1].Time);
    d += t[j].Distance;
  }
  return d;
}

// The counterpart of LapDistanceAt: takes a distance in metres and returns milliseconds since the
// start of the lap.
int64_t TnxTrackOverlay::LapTimeAt(int lap, double x) const {
  if (lap < 0 || lap >= static_cast<int>(Laps.size()) || Points.empty()) return 0;
  const int32_t n = PointCount();
  const int32_t i = Laps[lap].StartIndex;
  const uint32_t start = Laps[lap].StartTime;
  if (i >= n - 1) return 0;
  const auto& t = Points;
  int64_t sum = 0;
  int32_t j;
  if (t[i].Time < start) {
    const double span = static_cast<uint32_t>(t[i + 1].Time - t[i].Time);
    if (x < t[i + 1].Distance) return TnxGlobal::RoundHalfUp(x * span / t[i + 1].Distance);
    x -= static_cast<double>(t[i + 1].Time - start) * t[i + 1].Distance / span;
    sum = t[i + 1].Time - start;
    j = i + 2;
  } else {
    j = i + 1;
  }
  for (; j < n; ++j) {
    const uint32_t span = t[j].Time - t[j - 1].Time;
    // Whole segments are taken off x and their time is added. With segments of 10 m and 400 ms
    // from a start on a point, 25 m give 800 ms plus 200 ms for the remaining 5 m.
    if (x > t[j].Distance) {
      sum += span;
      x -= t[j].Distance;
    } else {
      return sum + TnxGlobal::RoundHalfUp(x * span / t[j].Distance);
    }
  }
  return sum;
}

double TnxTrackOverlay::MaxLapLength() const {
  double m = 0;
  for (const auto& l : Laps) m = std::max(m, l.Length);
  return m;
}

double TnxTrackOverlay::MaxLapDuration() const {
  double m = 0;
  // Lap times are in milliseconds, the result in seconds.
  for (const auto& l : Laps) m = std::max(m, (l.EndTime - l.StartTime) / 1000.0);
  return m;
}

void TnxTrackOverlay::TimeWindowToDistance(double& d0, double& d1, double t0, double t1) const {
  t0 = std::max(t0, 0.0);
  t1 = std::min(t1, MaxLapDuration());
  d0 = 0;
  d1 = 0;
  for (size_t i = 0; i < Laps.size(); ++i) {
    // The window is widened to whole seconds: 12.4 to 17.2 s is read as 12000 to 18000 ms.
    const double a = LapDistanceAt(static_cast<int>(i), ClampedCast<uint32_t>(std::floor(t0) * 1000));
    const double b = LapDistanceAt(static_cast<int>(i), ClampedCast<uint32_t>(std::ceil(t1) * 1000));
    // The smallest start and the largest end over the laps, so that the window covers the part
    // driven in each of them.
    d0 = i == 0 ? a : std::min(d0, a);
    d1 = i == 0 ? b : std::max(d1, b);
  }
  // Rounding up may have gone past the end of the longest lap.
  d1 = std::min(MaxLapLength(), d1);
}

void TnxTrackOverlay::DistanceWindowToTime(double& t0, double& t1, double d0, double d1) const {
  // Limits the window to the longest lap, then takes the widest time span over the laps; unlike
  // the other direction, nothing is rounded to whole seconds.
  d0 = std::max(d0, 0.0);
  d1 = std::min(d1, MaxLapLength());
  t0 = 0;
  t1 = 0;
  for (size_t i = 0; i < Laps.size(); ++i) {
    const double a = LapTimeAt(static_cast<int>(i), d0) / 1000.0;
    const double b = LapTimeAt(static_cast<int>(i), d1) / 1000.0;
    t0 = i == 0 ? a : std::min(t0, a);
    t1 = i == 0 ? b : std::max(t1, b);
  }
}

std::vector<std::string> TnxTrackOverlay::HoverLines(int32_t k) {
  if (k < 0 || k >= PointCount() || Laps.empty()) return {};
  const auto& c = GetPointCrossings(k);
  if (c.empty()) return {};
  // The function takes a copy, so the crossings stored at the point stay unchanged.
  const auto offsets = CrossingsToLapOffsets(c);
  std::vector<std::string> lines;
  bool any = false;
  for (size_t i = 0; i < offsets.size(); ++i) {
    std::string line = std::to_string(i + 1) + ": ";
    if (offsets[i] < 0) {
      line += "--";
    } else {
      any = true;
      line += DistanceText(LapDistanceAt(static_cast<int>(i), static_cast<uint32_t>(offsets[i]))) + " / " +
              FormatFloat("0.000", offsets[i] / 1000.0) + " sec";
    }
    lines.push_back(line);
  }
  // If no lap passes here, no lines are returned instead of a column of dashes.
  if (!any) lines.clear();
  return lines;
}

std::string TnxTrackOverlay::AverageLapText() const {
  // Also avoids dividing by zero laps.
  if (Laps.empty()) return "--";
  double sum = 0;
  for (const auto& l : Laps) sum += l.Length;
  return DistanceText(sum / static_cast<double>(Laps.size()));
}

// ---------------------------------------------------------------- exports

std::string TnxTrackOverlay::ExportBaseName() const { return TnxGlobal::ExtractFileBaseName(SourceFileName); }

// Collects the table by running ComputeSectorValues for each sector and mode. A lap has two rows,
// times first and lengths second, so lap 3 fills rows 4 and 5.
std::vector<std::vector<std::string>> TnxTrackOverlay::sectorRows() {
  std::vector<std::vector<std::string>> rows(Laps.size() * 2);
  for (int mode = 0; mode <= 1; ++mode)
    for (int s = 0; s < static_cast<int>(SectorItems.size()); ++s) {
      ComputeSectorValues(s, mode);
      for (size_t j = 0; j < LapTexts.size() && j < Laps.size(); ++j) rows[2 * j + mode].push_back(LapTexts[j]);
    }
  // The loop overwrote LapTexts and BestLap, so the selected sector is computed again for the
  // display.
  ComputeSectorValues(SelectedSector, SelectedMode);
  return rows;
}

std::string TnxTrackOverlay::SectorsCsvText() {
  const auto rows = sectorRows();
  std::string out;
  // The leading comma leaves the first heading empty, above the lap names.
  for (const auto& item : SectorItems) out += "," + CsvField(item);
  out += "\r\n";
  for (size_t r = 0; r < rows.size(); ++r) {
    // The name stands on the first of a lap's two rows.
    if (r % 2 == 0) out += "Lap " + std::to_string(r / 2 + 1);
    for (const auto& cell : rows[r]) out += "," + CsvField(cell);
    out += "\r\n";
  }
  return out;
}

std::string TnxTrackOverlay::SectorsHtmlText() {
  const auto rows = sectorRows();
  std::string out =
      "<style>table {border-collapse:collapse; margin: 0 auto 0 auto;}td {font: 12px Verdana; color: #003871; "
      "white-space: nowrap; border: 1px solid #005CB9; padding: 1 5px 1 5px;}div#caption {font: 20px Verdana; "
      "color: #003871; text-align: center; padding-bottom: 5px;}div#info {font: 12px Verdana; color: #003871; "
      "text-align: center; padding-bottom: 10px;}</style><div id=\"caption\">";
  out += XmlEscaped(ExportBaseName()) + "</div>";
  out += "<div id=\"info\">Average lap length: " + XmlEscaped(AverageLapText()) +
         "<br>Total length: " + XmlEscaped(TotalRunText()) + "</div>";
  out += "<table><tr><td>";
  // The text closes one cell and opens the next, so the first, empty cell is the one above the lap
  // names.
  for (const auto& item : SectorItems) out += "</td><td>" + XmlEscaped(item);
  out += "</td></tr>";
  for (size_t r = 0; r + 1 < rows.size(); r += 2) {
    // The lap's cell spans both rows, so the second row starts directly with its first value and
    // takes no separator before it.
    out += "<tr><td rowspan=2>Lap " + std::to_string(r / 2 + 1);
    for (const auto& cell : rows[r]) out += "</td><td>" + XmlEscaped(cell);
    out += "</td></tr><tr><td>";
    for (size_t c = 0; c < rows[r + 1].size(); ++c) out += (c ? "</td><td>" : "") + XmlEscaped(rows[r + 1][c]);
    out += "</td></tr>";
  }
  out += "</table>";
  return out;
}

bool TnxTrackOverlay::ExportSectors(const std::string& fileName, bool html) {
  const std::string target = ChangeFileExt(fileName, html ? ".html" : ".csv");
  const std::string text = html ? SectorsHtmlText() : SectorsCsvText();
  // Written under another name and renamed when complete, so a failed write does not damage an
  // earlier export.
  const std::string temp = target + ".tmp";
  bool ok = false;
  {
    // The inner block ends the file object's life before the rename.
    TPosixFile f;
    if (f.Open(temp, TPosixFile::fmCreate))
      ok = f.Write(text.data(), text.size()) == static_cast<int64_t>(text.size()) && f.Close();
  }
  if (ok) ok = RenameFile(temp, target);
  if (!ok) {
    // Removes what a failed attempt may have left behind.
    DeleteFile(temp);
    MessageDlg("File \"" + ExtractFileName(target) + "\" cannot be created.", mtError, {mbOK});
    return false;
  }
  MessageDlg("File \"" + ExtractFileName(target) + "\" created successfully!", mtInformation, {mbOK});
  return true;
}
