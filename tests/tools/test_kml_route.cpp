// KML route export: document structure, escaping, colour wrap, failures.
#include <gtest/gtest.h>

#include "NxCapture.h"
#include "TestSupport.h"
#include "YvdFixture.h"
#include "foundation/CUnitNXUtils.h"
#include "platform/DateTime.h"
#include "recording/TYVDReader.h"
#include "recording/TyvdRoot.h"
#include "tools/KmlRoute.h"

namespace fy = fixture::yvd;

namespace {

// The search resumes one character after each hit, so overlapping matches count too.
size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The path goes into the command between single quotes, so it must not contain one itself. Only
// exit code 0 counts as well-formed; the tool's own output is dropped.
bool PassesXmllint(const std::string& file) { return qdektest::run("xmllint --noout '" + file + "' 2>&1").code == 0; }

constexpr uint16_t kGpsMessage = 0x0301;

// Two tabs; GPS positions only in the first, one event with a position in it.
fy::Recording GpsRecording() {
  fy::Structure s = fy::Structure::Simple();
  fy::AddGpsPosition(s);
  // The ampersand and angle brackets need escaping in XML, and \xE9 is a single Latin-1 byte that
  // the export must turn into the UTF-8 pair C3 A9.
  s.events.push_back({.id = 7, .name = "Crash & <Stop> caf\xE9", .action = 3});
  fy::Recording r;
  r.yvs = fy::BuildYvs(s);
  r.daq.entries = {{.item = 8, .message = kGpsMessage, .position = 0}};
  // eventId has to match the id 7 declared in the structure, which supplies the trigger name.
  r.events = {
      {.version = 3, .id = 0, .items = {{.eventId = 7, .time = 1500, .position = {48, 30, 0, 0, 11, 15, 0, 0}}}}};
  fy::Tab first;
  first.day = 25, first.month = 12, first.yearSince2000 = 19, first.hour = 14, first.minute = 30;
  // Positions are bytes of degrees, then minutes: 48, 30 is 48 + 30/60 = 48.5 and 11, 15 is 11.25.
  // The second sample, 48, 31 and 11, 16, gives 48.51666... and 11.26666...
  first.messages = {{kGpsMessage, 1000, {48, 30, 0, 0, 11, 15, 0, 0}},
                    {kGpsMessage, 2000, {48, 31, 0, 0, 11, 16, 0, 0}}};
  fy::Tab second;
  second.day = 26, second.month = 12, second.yearSince2000 = 19;
  // An identifier other than kGpsMessage, with no data, leaves this tab without a position.
  second.messages = {{0x0999, 1000, {}}};
  r.tabs = {first, second};
  return r;
}

TEST(KmlRoute, DatesLeaveOutMidnight) {
  const TDateTime start = EncodeDateTime(2019, 12, 25, 14, 30, 0, 0);
  EXPECT_EQ(ShortDateTimeText(start), "25/12/19 14:30");
  // 5400000 ms over the 86400000 ms of a day is 0.0625 day, or 90 minutes, which takes 14:30 to
  // 16:00.
  EXPECT_EQ(ShortDateTimeText(start + 5400000 / 86400000.0), "25/12/19 16:00");
  EXPECT_EQ(ShortDateTimeText(EncodeDate(2019, 12, 25)), "25/12/19");
}

TEST(KmlRoute, TracksMarkersAndEventsOfARecording) {
  qdektest::TempDir dir;
  TYVDReader reader;
  reader.SetIndexFolder(dir.file("Indexes"));
  const qdektest::TempFolderScope temp(dir.file("Temp"));
  // The ampersand in the file name has to reach the placemark names as an entity.
  const std::string path = dir.file("run & go.yvd");
  ASSERT_TRUE(fy::WriteRecording(path, GpsRecording()));
  const std::string out = dir.file("route.kml");
  ASSERT_TRUE(WriteKmlRoute(out, reader, {path}, "Q-Dek Cal", "2.23"));
  const std::string kml = qdektest::readAll(out);
  EXPECT_TRUE(PassesXmllint(out)) << kml;

  // The declaration is 38 characters long; CR and LF make it 40.
  EXPECT_EQ(kml.substr(0, 40), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n");
  EXPECT_NE(kml.find("    <description>Sorva GPS track log container exported by Q-Dek Cal 2.23</description>\r\n"),
            std::string::npos);
  // Files are numbered from 0 but recordings from 1, so this is the second tab's style.
  EXPECT_NE(kml.find("<Style id=\"File0Recording2\">"), std::string::npos);
  EXPECT_NE(kml.find("<name>run &amp; go.yvd [recording 001]</name>"), std::string::npos);
  EXPECT_NE(kml.find("<name>run &amp; go.yvd [recording 002]</name>"), std::string::npos);
  EXPECT_NE(kml.find("<styleUrl>#File0Recording2</styleUrl>"), std::string::npos);
  // KML puts longitude before latitude, the reverse of the recording's byte order.
  EXPECT_NE(kml.find("<coordinates>\r\n11.25,48.5,0\r\n11.2666666666667,48.5166666666667,0\r\n"), std::string::npos)
      << kml;
  // The second tab has no position: an empty track and no start or end marker.
  EXPECT_EQ(Count(kml, "<name>Beginning of log</name>"), 1u);
  EXPECT_EQ(Count(kml, "<name>Ending of log</name>"), 1u);
  // The end marker repeats the first tab's last sample.
  EXPECT_NE(kml.find("<coordinates>11.2666666666667,48.5166666666667,0</coordinates>"), std::string::npos);
  EXPECT_NE(kml.find("<name>Crash &amp; &lt;Stop&gt; caf\xC3\xA9</name>"), std::string::npos) << kml;
  EXPECT_NE(kml.find("<description>Trigger name: Crash &amp; &lt;Stop&gt; caf\xC3\xA9"), std::string::npos);
}

TEST(KmlRoute, FileWithoutGpsHasStylesOnlyAndColoursWrap) {
  TyvdRoot file(nullptr);
  file.shortName = "plain.yvd";
  // Default tabs hold no messages, so they yield styles but no placemarks.
  file.tabs.resize(20);
  const std::string kml = BuildKmlRoute({&file}, "Q-Dek Cal", "2.23");
  EXPECT_EQ(Count(kml, "<Placemark>"), 0u);
  EXPECT_EQ(Count(kml, "<Style id="), 3u + 20u);
  const size_t style19 = kml.find("<Style id=\"File0Recording19\">");
  ASSERT_NE(style19, std::string::npos);
  // The search starts at the style's own position, so it finds that style's colour and not an
  // earlier one. The whole element is 7 + 8 + 8 = 23 characters.
  EXPECT_EQ(kml.substr(kml.find("<color>", style19), 23), "<color>7f000080</color>");
}

TEST(KmlRoute, ReportsAFileThatCannotBeCreated) {
  qdektest::TempDir dir;
  TYVDReader reader;
  qdektest::NxCapture capture;
  // The folder "no" does not exist, so the output cannot be created; with an empty input list, no
  // recording can cause the error.
  const std::string out = dir.file("no/route.kml");
  EXPECT_FALSE(WriteKmlRoute(out, reader, {}, "Q-Dek Cal", "2.23"));
  ASSERT_EQ(capture.errors.size(), 1u);
  EXPECT_EQ(capture.errors[0], "File \"" + out + "\" cannot be created.");
}

}  // namespace
