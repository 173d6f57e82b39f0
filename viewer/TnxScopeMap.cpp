/*
 * Turns the GPS samples of a recording tab or a single MDF file into a script file of map points,
 * and drives the map page with short script statements. Showing a route first gets the page
 * initialised, then writes the route file once and remembers its name with the tab or file, then
 * points the page at it and draws it. Writing a route also fills RouteTimes under the same file
 * name, one time per point in the same order. Cursor syncing relies on that pairing to turn a
 * chart time into a point number, so a route has to be written before its cursors can follow.
 */
#include "viewer/TnxScopeMap.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "formats/CUnitNXPointReader.h"
#include "formats/MdfSignalSet.h"
#include "formats/TamrixMDF.h"
#include "platform/Files.h"
#include "platform/FixedFormats.h"
#include "platform/MessageDialogs.h"
#include "recording/TYVDReader.h"
#include "recording/TyvdRoot.h"
#include "recording/TyvdSignal.h"
#include "recording/TyvdSignalSet.h"
#include "recording/YvdHelpers.h"
#include "viewer/CUnitNXGlobal.h"
#include "viewer/ChannelBits.h"
#include "viewer/TnxScope.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Doubles as state: NoData compares the caption with this text to tell whether the user has been
// told already.
constexpr char kNoData[] = "GPS Map [no data]";

// Six decimals, used for the script text and also as the test for whether two positions count as
// the same.
std::string Coordinate(double v) { return FormatFloat("0.000000", v); }

// The points of a route bracket by bracket: a script array filled in chunks
// of 100 points, as one statement would grow too long for the page.
class RouteText {
 public:
  RouteText(std::string constructor, bool chunked) : constructor_(std::move(constructor)), chunked_(chunked) {
    text_ = "var PointsArray = [";
  }
  void Add(double latitude, double longitude) {
    // A chunk is closed when the next point arrives, not when it fills up. At count 100 the array
    // literal ends with "];" and the first push call opens; at 200 and later multiples the open
    // push call ends with "]);".
    if (chunked_ && count_ > 0 && count_ % 100 == 0) {
      text_ += count_ <= 100 ? "];" : "]);";
      text_ += "\r\nArray.prototype.push.apply(PointsArray, [";
    } else if (count_ > 0) {
      text_ += ",";
    }
    text_ += Point(latitude, longitude);
    ++count_;
  }
  std::string Point(double latitude, double longitude) const {
    return constructor_ + "(" + Coordinate(latitude) + "," + Coordinate(longitude) + ")";
  }
  // Must match what Add left open. Exactly 100 points are still inside the literal, so they end
  // with "];", while 101 points stand in a push call and need "]);". An empty route gives a valid
  // empty array.
  void Close() { text_ += count_ <= 100 || !chunked_ ? "];\r\n" : "]);\r\n"; }
  void Events(const std::vector<std::pair<double, double>>& points) {
    text_ += "var EventPointsArray = [";
    for (size_t i = 0; i < points.size(); ++i) {
      if (i > 0) text_ += ",";
      text_ += Point(points[i].first, points[i].second);
    }
    text_ += "];";
  }
  int64_t Count() const { return count_; }
  const std::string& Text() const { return text_; }

 private:
  std::string constructor_;
  bool chunked_;
  std::string text_;
  int64_t count_ = 0;
};

// Zero is rejected too, because a coordinate that was not decoded keeps its starting value of 0.
bool Usable(double v) { return !std::isnan(v) && v != 0; }

}  // namespace

TnxScopeMap::TnxScopeMap(TnxScope& scope) : scope_(scope) {}

std::string TnxScopeMap::ScriptString(const std::string& text) {
  static const char digits[] = "0123456789abcdef";
  std::string out = "\"";
  // The unsigned type keeps bytes from 0x80 up out of the control character test and the digit
  // index in range. Those bytes pass through unchanged, so UTF-8 text survives; "<" becomes \x3c.
  for (unsigned char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        // Control characters, and "<" and ">" that could close the script
        // element the statement might be placed in, as escapes.
        if (c < 0x20 || c == '<' || c == '>' || c == 0x7F) {
          out += "\\x";
          out += digits[c >> 4];
          out += digits[c & 15];
        } else {
          out += char(c);
        }
    }
  }
  // Line and paragraph separators end a statement in older script engines.
  size_t at = 0;
  while ((at = out.find("\xE2\x80\xA8", at)) != std::string::npos) out.replace(at, 3, "\\u2028");
  at = 0;
  while ((at = out.find("\xE2\x80\xA9", at)) != std::string::npos) out.replace(at, 3, "\\u2029");
  return out + "\"";
}

// With tab 2, "Trip.yvd" gives "_trip[2].js", or "_trip[2]_.js" if that exists. Once the file is
// written the same call gives another name, so callers keep the first result.
std::string TnxScopeMap::RouteFileName(const std::string& folder, const std::string& sourceFile, int tab) {
  std::string name = LowerCase(ExtractFileName(sourceFile));
  const std::string ext = ExtractFileExt(name);
  name = "_" + name.substr(0, name.size() - ext.size()) + (tab >= 0 ? "[" + std::to_string(tab) + "]" : "");
  while (FileExists(folder + name + ".js")) name += "_";
  return folder + name + ".js";
}

int64_t TnxScopeMap::WriteRecordingRoute(TyvdRoot& root, int tab, const std::string& fileName) {
  RouteText route(PointConstructor, true);
  // Map references stay valid while other routes are added, so the handler below can hold this one
  // during the read.
  std::vector<uint32_t>& times = RouteTimes[fileName];
  times.clear();
  // NaN in lastLat means no point has been kept yet. Decoded NaN values are turned into 0 below,
  // so it can't come back after the first point.
  double lastLat = kNaN, lastLon = kNaN;
  uint32_t lastTime = 0;
  if (root.reader) {
    auto& event = root.reader->OnYvdReadSpecificItem;
    event = [&](uint16_t, const uint8_t* data, uint32_t time) {
      double lat = 0, lon = 0;
      if (!yvd::DecodeLatitude(data, lat) || std::isnan(lat)) lat = 0;
      if (!yvd::DecodeLongitude(data, lon) || std::isnan(lon)) lon = 0;
      if (!std::isnan(lastLat)) {
        // Measured from the last point kept, not the last sample seen: with samples at 0, 60 and
        // 120 ms, 60 is dropped and 120 may be kept. The unsigned difference stays right when the
        // time counter wraps.
        if (static_cast<uint32_t>(time - lastTime) < 100) return;
        // Positions equal to six decimals add no point, so a standstill leaves one point however
        // long it lasts.
        if (Coordinate(lat) == Coordinate(lastLat) && Coordinate(lon) == Coordinate(lastLon)) return;
      }
      lastLat = lat;
      lastLon = lon;
      lastTime = time;
      route.Add(lat, lon);
      times.push_back(time);
    };
    root.ReadSpecificItems(static_cast<uint16_t>(tab), 2);
    // The handler holds this read's locals.
    event = nullptr;
  }
  route.Close();
  std::vector<std::pair<double, double>> events;
  if (root.events)
    if (const TyvdEventTable* table = root.events->FindTable(uint16_t(tab)))
      for (const TyvdEventItem& item : table->items)
        if (!std::isnan(item.latitude) && !std::isnan(item.longitude))
          events.emplace_back(item.latitude, item.longitude);
  route.Events(events);
  // A file that cannot be written leaves the page without a route; the
  // count stands all the same, so it is not tried again.
  WriteWholeFile(fileName, route.Text());
  return route.Count();
}

int64_t TnxScopeMap::WriteMdfRoute(TmdfRoot& root, TmdfCN& gps, const std::string& fileName) {
  RouteText route(PointConstructor, false);
  std::vector<uint32_t>& times = RouteTimes[fileName];
  times.clear();
  ForEachSampleBits(&gps, [&](double t, const uint8_t* raw) {
    double lat = 0, lon = 0;
    yvd::DecodeLatitude(raw, lat);
    yvd::DecodeLongitude(raw, lon);
    uint32_t ms = 0;
    // Point and time are skipped together, otherwise the cursor numbers would shift against the
    // route.
    if (!Usable(lat) || !Usable(lon) || !TnxGlobal::GpsTimeStamp(t, ms)) return;
    route.Add(lat, lon);
    times.push_back(ms);
  });
  route.Close();
  if (root.hd && root.hd->program && !root.hd->program->events.empty()) {
    std::vector<std::pair<double, double>> events;
    for (const auto& record : root.hd->program->events) {
      double lat = 0, lon = 0;
      yvd::DecodeLatitude(record.data() + 4, lat);
      yvd::DecodeLongitude(record.data() + 4, lon);
      events.emplace_back(lat, lon);
    }
    route.Events(events);
  }
  WriteWholeFile(fileName, route.Text());
  return route.Count();
}

// Returns false so that callers can pass it straight on. The message appears when the caption
// changes to the no-data text, so repeated calls stay quiet until a route has been shown in
// between.
bool TnxScopeMap::NoData() {
  const bool changed = Caption != kNoData;
  Caption = kNoData;
  if (changed) MessageDlg("This recording does not contain GPS data.", mtInformation, {mbOK});
  return false;
}

void TnxScopeMap::PointAndDraw(const std::string& fileName) {
  if (!RunScript) return;
  // The page gets the bare file name, as the route file lies in the page's own folder. The source
  // has to be set before DrawRoad is called.
  RunScript("document.getElementById(\"points\").src = " + ScriptString(ExtractFileName(fileName)) + ";");
  RunScript(std::string("DrawRoad(") + (ResetAxes && ResetAxes() ? "1" : "0") + ");");
}

void TnxScopeMap::ClearMap() {
  if (PageInitialised && RunScript) RunScript("ClearMap();");
}

bool TnxScopeMap::ShowRecordingRoute() {
  TyvdSignalSet* set = scope_.YvdSet();
  if (!set || set->GetCount() == 0 || !set->GetSignal(0)->root) return false;
  TyvdRoot& root = *set->GetSignal(0)->root;
  const int tab = scope_.CurrentTab();
  if (tab < 0 || size_t(tab) >= root.tabs.size()) return false;
  TyvdTab& t = root.tabs[size_t(tab)];
  if (root.HasGpsData(tab)) {
    // A failed InitPage leaves PageInitialised false and the point count untouched, so the next
    // call tries again.
    if (!PageInitialised && !(InitPage && (PageInitialised = InitPage()))) {
      MessageDlg("An error occured while trying to initialize map! Check your internet connection and try again!",
                 mtWarning, {mbOK});
      return false;
    }
  } else {
    t.gpsPointCount = 0;
  }
  // -1 means the route has not been written yet. Afterwards the count is 0 or more, and later
  // calls reuse the file without reading the recording again.
  if (t.gpsPointCount == -1) {
    if (t.gpsMapScript.empty()) t.gpsMapScript = RouteFileName(TemplatesFolder, root.fileName, tab);
    t.gpsPointCount = WriteRecordingRoute(root, tab, t.gpsMapScript);
  }
  if (t.gpsPointCount == 0) return NoData();
  Caption = "GPS Map [" + std::to_string(t.gpsPointCount) + " recorded points]";
  PointAndDraw(t.gpsMapScript);
  return true;
}

// Gives null unless exactly one file is loaded. `root` can be set even when the GPS channel is
// missing, so callers test the returned channel.
TmdfCN* TnxScopeMap::SingleMdfGps(TmdfRoot*& root) const {
  TmdfSignalSet* set = scope_.MdfSet();
  root = set && set->Roots.size() == 1 ? set->Roots.front() : nullptr;
  return root ? root->FindChannel("Sorva GPS") : nullptr;
}

bool TnxScopeMap::ShowMdfRoute() {
  TmdfRoot* root = nullptr;
  TmdfCN* gps = SingleMdfGps(root);
  if (!gps) return false;
  const TmdfCG* group = gps->Group();
  const uint32_t samples = group ? group->recordCount : 0;
  // Checked before the page is set up, so a file without samples does not need a working map.
  if (samples == 0) return NoData();
  if (!PageInitialised && !(InitPage && (PageInitialised = InitPage()))) {
    MessageDlg("An error occured while trying to initialize map! Check your internet connection and try again!",
               mtWarning, {mbOK});
    return false;
  }
  // The name stays with the file: one opened later never meets it.
  std::string& file = root->gpsMapScript;
  if (file.empty()) {
    file = RouteFileName(TemplatesFolder, root->fileNameGiven, -1);
    WriteMdfRoute(*root, *gps, file);
  }
  Caption = "GPS Map [" + std::to_string(samples) + " recorded points]";
  PointAndDraw(file);
  return true;
}

bool TnxScopeMap::ShowRoute() {
  if (scope_.TabModeRoot()) return ShowRecordingRoute();
  return ShowMdfRoute();
}

void TnxScopeMap::SyncMapCursors(bool cursorsShown, double cursor1, double cursor2) {
  if (!PageInitialised || !RunScript) return;
  if (!cursorsShown) {
    RunScript("RemoveCursors();");
    return;
  }
  // The route file of what is shown, and the times of its points.
  std::string file;
  if (TyvdRoot* recording = scope_.TabModeRoot()) {
    const int tab = scope_.CurrentTab();
    if (tab >= 0 && size_t(tab) < recording->tabs.size()) file = recording->tabs[size_t(tab)].gpsMapScript;
  } else {
    TmdfRoot* mdfRoot = nullptr;
    if (SingleMdfGps(mdfRoot)) file = mdfRoot->gpsMapScript;
  }
  auto it = RouteTimes.find(file);
  // Without a written route there are no points to count, and the map cursors stay as they are.
  if (file.empty() || it == RouteTimes.end() || it->second.empty()) return;
  const std::vector<uint32_t>& times = it->second;
  // Each map cursor stands on the first route point after its chart cursor,
  // counted from 1; past the route's end on its last point.
  auto index = [&times](double cursor, bool later) {
    for (size_t i = 0; i < times.size(); ++i) {
      const double t = times[i] / 1000.0;
      if (later ? t > cursor : cursor < t) return int64_t(i) + 1;
    }
    return int64_t(times.size());
  };
  RunScript("SetCursor1(" + std::to_string(index(cursor1, false)) + ");");
  RunScript("SetCursor2(" + std::to_string(index(cursor2, true)) + ");");
}
