/*
 * Turns the GPS messages and events of recordings into KML text and writes it to a file.
 * WriteKmlRoute opens the recordings through the reader and passes them to WriteKmlDocument, which
 * opens the output, has BuildKmlRoute make the whole text and then writes it. The helpers append
 * to one TKmlText, which also tracks the indentation. Placemarks find their styles by id, so the
 * ids and the "#" references must be built alike. Positions travel as latitude, longitude and are
 * swapped only when written.
 */
#include "tools/KmlRoute.h"

#include <cmath>
#include <cstring>

#include "formats/TXmlTextWriter.h"
#include "foundation/CUnitNXUtils.h"
#include "platform/DateTime.h"
#include "platform/Files.h"
#include "platform/FixedFormats.h"
#include "platform/TextEncoding.h"
#include "recording/TYVDReader.h"
#include "recording/TyvdRoot.h"
#include "recording/YvdHelpers.h"

const char* const kmlTrackColours[18] = {"000080", "800000", "008000", "006080", "800070", "806000",
                                         "0000C0", "C00000", "009900", "0073C0", "C000A8", "C07300",
                                         "0000C8", "C80000", "00B700", "008AC8", "C800C8", "C88A00"};

namespace {

const char* const kIconServer = "http://maps.google.com";

// Recording texts come in the logger's 8-bit character set unless they are
// UTF-8 already; XML takes no control characters besides tab and line ends.
std::string XmlText(const std::string& raw) {
  return TXmlTextWriter::Escape(IsValidUtf8(raw) ? raw : Windows1252ToUtf8(raw));
}

// Elements one per line, two blanks of indent per level.
class TKmlText {
 public:
  // The level rises after the tag's own line and Close lowers it before its line, so both tags
  // line up. Each Open needs a Close with the same tag, which nothing checks. Attributes are
  // written unescaped, so callers must pass text that is valid XML.
  void Open(const std::string& tag, const std::string& attributes = "") {
    Line("<" + tag + (attributes.empty() ? "" : " " + attributes) + ">");
    ++depth_;
  }
  void Close(const std::string& tag) {
    --depth_;
    Line("</" + tag + ">");
  }
  // The value is escaped here, so callers pass raw text; text escaped beforehand would be escaped
  // twice. The tag is written as given.
  void Value(const std::string& tag, const std::string& value) {
    Line("<" + tag + ">" + XmlText(value) + "</" + tag + ">");
  }
  // Positions go straight into the text, one per line without indentation. An empty list leaves an
  // element without positions.
  void Coordinates(const std::vector<std::pair<double, double>>& positions) {
    Line("<coordinates>");
    for (const auto& [latitude, longitude] : positions) text_ += Position(latitude, longitude) + "\r\n";
    Line("</coordinates>");
  }
  void Line(const std::string& line) { text_ += std::string(size_t(depth_) * 2, ' ') + line + "\r\n"; }
  // KML expects longitude first and altitude last: latitude 48.5 and longitude 9.25 give
  // "9.25,48.5,0".
  static std::string Position(double latitude, double longitude) {
    return FloatToStr(longitude) + "," + FloatToStr(latitude) + ",0";
  }
  std::string& Text() { return text_; }

 private:
  std::string text_;
  // Number of elements now open; it is back at 0 once every Open has met its Close.
  int depth_ = 0;
};

void Point(TKmlText& kml, double latitude, double longitude) {
  kml.Open("Point");
  kml.Value("extrude", "1");
  kml.Value("altitudeMode", "relativeToGround");
  kml.Value("coordinates", TKmlText::Position(latitude, longitude));
  kml.Close("Point");
}

void Marker(TKmlText& kml, const std::string& name, const std::string& description, const std::string& style,
            double latitude, double longitude) {
  kml.Open("Placemark");
  kml.Value("name", name);
  kml.Value("visibility", "1");
  kml.Value("description", description);
  kml.Value("styleUrl", style);
  Point(kml, latitude, longitude);
  kml.Close("Placemark");
}

// The id is what Marker later receives with a "#" in front, so a renamed id must change in both
// places.
void IconStyle(TKmlText& kml, const std::string& id, const std::string& path) {
  kml.Open("Style", "id=\"" + id + "\"");
  kml.Open("IconStyle");
  kml.Open("Icon");
  kml.Value("href", std::string(kIconServer) + path);
  kml.Close("Icon");
  kml.Value("scale", "1.0");
  // KML orders colour digits as alpha, blue, green, red, so this is opaque red.
  kml.Value("color", "ff0000ff");
  kml.Close("IconStyle");
  kml.Open("LineStyle");
  kml.Value("width", "2");
  kml.Close("LineStyle");
  kml.Close("Style");
}

// Adds one marker per event of a tab, counted from 0. Nothing is added when the file lacks its
// events or yvs part, or when the tab's table is missing or of version 1 or lower. Events without
// trigger fields or without a position are passed over one by one.
void EventMarkers(TKmlText& kml, TyvdRoot& file, int tab) {
  if (!file.events || !file.yvs) return;
  TyvdEventTable* table = file.events->FindTable(uint16_t(tab));
  if (!table || table->version <= 1) return;
  for (const TyvdEventItem& item : table->items) {
    TyvsTriggerFields fields;
    if (!file.yvs->GetTriggerFields(item.event_id, fields)) continue;
    if (std::isnan(item.latitude) || std::isnan(item.longitude)) continue;
    const std::string name = file.yvs->GetEventName(item.event_id);
    std::string description = "Trigger name: " + name;
    if (!fields.Action.empty()) description += "\r\nAction: " + fields.Action;
    if (!fields.SampleMethod.empty()) description += "\r\nSample method: " + fields.SampleMethod;
    if (!fields.Options.empty()) description += "\r\nOptions: " + fields.Options;
    // A negative time means there is none to show; 0 is a real value and is written.
    if (fields.PostLogTime >= 0) description += "\r\nPost log time: " + IntToStr(fields.PostLogTime);
    Marker(kml, name, description, "#EventIcon", item.latitude, item.longitude);
  }
}

// The positions of the tab's GPS messages; undecodable ones are left out and a
// read failure ends the track.
std::vector<std::pair<double, double>> TrackOf(TyvdRoot& file, TyvdSignal& gps, int tab) {
  std::vector<std::pair<double, double>> positions;
  TByteDynArray raw;
  // The callback returns true on every path, so a message that cannot be used is skipped and the
  // walk goes on to the next one.
  file.WalkSignalMessages(&gps, tab, [&](const uint8_t* message, uint32_t) {
    // The length test must come before the no-fix test, which reads bytes 6 and 7.
    if (!gps.ReadMessage(message) || !gps.GetRawValue(raw) || raw.size() < 8) return true;
    // A position without a fix has every exponent bit set when read as a Double.
    const bool noFix = (raw[7] & 0x7F) == 0x7F && (raw[6] & 0xF0) == 0xF0;
    // With raw[6] = 0xF8 and raw[7] = 0xFF the masks leave 0xF0 and 0x7F, so the message counts as
    // having no fix. That test comes first and keeps such bytes away from the decoders.
    double latitude, longitude;
    if (noFix || !yvd::DecodeLatitude(raw.data(), latitude) || !yvd::DecodeLongitude(raw.data(), longitude))
      return true;
    if (!std::isfinite(latitude) || !std::isfinite(longitude)) return true;
    positions.push_back({latitude, longitude});
    return true;
  });
  return positions;
}

}  // namespace

std::string ShortDateTimeText(double dateTime) {
  std::string text = FormatDateTime("dd/mm/yy", dateTime);
  if (dateTime != std::floor(dateTime)) text += " " + FormatDateTime("hh:mm", dateTime);
  return text;
}

std::string BuildKmlRoute(const std::vector<TyvdRoot*>& files, const std::string& applicationName,
                          const std::string& fileVersion) {
  TKmlText kml;
  kml.Line("<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
  kml.Open("kml", "xmlns=\"http://www.opengis.net/kml/2.2\"");
  kml.Open("Document");
  kml.Value("name", "Sorva Device GPS log");
  kml.Value("description", "Sorva GPS track log container exported by " + applicationName + " " + fileVersion);
  IconStyle(kml, "StartIcon", "/mapfiles/kml/shapes/placemark_square.png");
  IconStyle(kml, "EndIcon", "/mapfiles/kml/shapes/placemark_circle.png");
  IconStyle(kml, "EventIcon", "/mapfiles/kml/paddle/red-circle.png");

  int styles = 0;
  // The index is part of the style ids, and null entries count too: with files[1] null, the ids go
  // from File0 to File2. A null entry uses up no colour.
  for (size_t f = 0; f < files.size(); ++f) {
    TyvdRoot* file = files[f];
    if (!file) continue;
    // Counts from 1 because ids carry the recording number as shown to the user; the track loop
    // below counts from 0 and adds 1 to reach the same id.
    for (size_t r = 1; r <= file->tabs.size(); ++r) {
      // The counter runs on across files, so neighbouring files start with different colours; the
      // 19th track takes the first colour again. The divisor must match the size of
      // kmlTrackColours.
      const std::string colour = kmlTrackColours[styles++ % 18];
      kml.Open("Style", "id=\"File" + IntToStr(int32_t(f)) + "Recording" + IntToStr(int32_t(r)) + "\"");
      kml.Open("LineStyle");
      kml.Value("color", "7f" + colour);
      kml.Value("width", "4");
      kml.Close("LineStyle");
      kml.Open("PolyStyle");
      kml.Value("color", "ff" + colour);
      kml.Close("PolyStyle");
      kml.Close("Style");
    }
    // The styles are already written here, so a file without a GPS signal leaves unused styles but
    // no tracks, and its events get no markers either.
    TyvdSignal* gps = file->GetGpsPositionSignal();
    if (!gps) continue;
    for (size_t t = 0; t < file->tabs.size(); ++t) {
      const TyvdTab& tab = file->tabs[t];
      EventMarkers(kml, *file, int(t));
      const auto positions = TrackOf(*file, *gps, int(t));
      kml.Open("Placemark");
      kml.Value("name", file->shortName + " [recording " + FormatFloat("000", double(t + 1)) + "]");
      kml.Value("description", "Sorva GPS track logged on " + ShortDateTimeText(tab.start));
      kml.Value("styleUrl", "#File" + IntToStr(int32_t(f)) + "Recording" + IntToStr(int32_t(t + 1)));
      kml.Open("LineString");
      kml.Value("tessellate", "1");
      kml.Coordinates(positions);
      kml.Close("LineString");
      kml.Close("Placemark");
      // The track's placemark is written even without positions, but the start and end markers
      // need at least one, as front() and back() are undefined on an empty vector.
      if (positions.empty()) continue;
      Marker(kml, "Beginning of log", "Datalog started at " + ShortDateTimeText(tab.start), "#StartIcon",
             positions.front().first, positions.front().second);
      // The start counts in days and the duration in milliseconds, 86400000 to a day: a duration
      // of 43200000 adds 0.5, which is twelve hours.
      Marker(kml, "Ending of log", "Datalog ended at " + ShortDateTimeText(tab.start + tab.duration / 86400000.0),
             "#EndIcon", positions.back().first, positions.back().second);
    }
  }
  kml.Close("Document");
  kml.Close("kml");
  // Text() returns a reference to a member, so without the move the whole document would be
  // copied.
  return std::move(kml.Text());
}

bool WriteKmlDocument(const std::string& fileName, const std::vector<TyvdRoot*>& files,
                      const std::string& applicationName, const std::string& fileVersion) {
  TPosixFile out;
  if (!out.Open(fileName, TPosixFile::fmReplace)) {
    nxUtils.ShowError("File \"" + fileName + "\" cannot be created.");
    return false;
  }
  std::string text;
  // The output is already open while the text is built. If building throws, the file is discarded
  // before the exception goes on to the caller.
  try {
    text = BuildKmlRoute(files, applicationName, fileVersion);
  } catch (...) {
    out.Discard();
    throw;
  }
  out.Write(text.data(), text.size());
  if (!out.Close()) {
    nxUtils.ShowError("File \"" + fileName + "\" cannot be created.");
    return false;
  }
  return true;
}

bool WriteKmlRoute(const std::string& fileName, TYVDReader& reader, const std::vector<std::string>& recordings,
                   const std::string& applicationName, const std::string& fileVersion) {
  std::vector<TyvdRoot*> files;
  for (const std::string& name : recordings) {
    // A recording already open is found by its name.
    reader.OpenFile(name);
    // The result is added even when it is null, so later recordings keep their numbers;
    // BuildKmlRoute skips such entries.
    files.push_back(reader.FindFile(name));
  }
  return WriteKmlDocument(fileName, files, applicationName, fileVersion);
}
