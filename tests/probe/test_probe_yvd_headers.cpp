// qdek-probe yvs and yvd-headers over fixture recordings.
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "YvdFixture.h"

namespace fy = fixture::yvd;

namespace {

// Writes one small recording whose parts refer to each other by number. Item 1 and message 0x0101
// join the structure, the data table, the broadcast and the logged message, and event 7 joins its
// definition to its occurrence. A number changed in one place must be changed in the others and in
// the texts the tests expect.
std::string WriteFixture(const qdektest::TempDir& dir) {
  fy::Structure s = fy::Structure::Simple();
  s.vehicleName = "Caf\xE9 Car";  // single-byte text from the logger
  fy::Item speed;
  speed.handle = 1;
  speed.name = "Speed";
  speed.units = "km/h";
  speed.numFactor = 0.5f;
  s.modules[0].canMessages.push_back({.identifier = 0x100, .handle = 0x0101, .items = {speed}});
  s.events.push_back({.id = 7, .name = "Crash", .action = 1, .options = 1, .postLogTime = 30});
  fy::Recording r;
  r.yvs = fy::BuildYvs(s);
  r.daq.entries = {{.item = 1, .message = 0x0101, .position = 0}};
  r.broadcasts.push_back({.id = 0, .items = {{0x100, 0x0101, 0}}});
  // An occurrence holds just the id and the time; the name "Crash" that the probe prints beside
  // 1500 ms has to come from the structure's event 7.
  r.events.push_back({.version = 3, .id = 0, .items = {{.eventId = 7, .time = 1500}}});
  r.preTrigger = fy::PreTrigger{.versionByte = 0x01, .rings = {{1, 1, 2}}};
  r.tabs.push_back({.messages = {{0x0101, 100, {1}}}});
  std::string path = dir.file("rec.yvd");
  fy::WriteRecording(path, r);
  return path;
}

}  // namespace

TEST(ProbeYvd, PrintsTheConfigurationStructure) {
  qdektest::TempDir dir;
  std::string path = WriteFixture(dir);
  auto r = qdektest::run(qdektest::probePath() + " yvs " + path);
  ASSERT_EQ(r.code, 0);
  // The logger's single byte E9 must come out as the UTF-8 pair C3 A9.
  EXPECT_NE(r.out.find("name \"Caf\xC3\xA9 Car\""), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("bus 1: CAN 0 (High Speed)"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("can message 0x00000100 handle 0x0101"), std::string::npos) << r.out;
  // The factor 0.5 comes from the fixture, while the offset is left at its default and prints as
  // 0.
  EXPECT_NE(r.out.find("item 0x0001 \"Speed\" [km/h] y = (0.5x + 0)"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("event 7 \"Crash\": action 1 (Start)"), std::string::npos) << r.out;
}

TEST(ProbeYvd, PrintsTheHeaderTablesWithoutChangingTheFile) {
  qdektest::TempDir dir;
  std::string path = WriteFixture(dir);
  // Taken before the probe runs, so that the last check can compare the whole file byte for byte.
  std::string before = qdektest::readAll(path);
  auto r = qdektest::run(qdektest::probePath() + " yvd-headers " + path);
  ASSERT_EQ(r.code, 0);
  EXPECT_NE(r.out.find("daq fixed, length 4096, entries 1"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("identifier 0x00000100 handle 0x0101 tag 0"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("event 7 \"Crash\" at 1500 ms"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("pre-trigger version 1, not rotated, rings 1"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("version 768, flags 0x00000081, firmware \"FW 1.00\""), std::string::npos) << r.out;
  EXPECT_EQ(qdektest::readAll(path), before);
}

TEST(ProbeYvd, RefusesBadInput) {
  qdektest::TempDir dir;
  // The explicit length of 10 keeps the zero byte and what follows it; a plain C string would end
  // after the first byte.
  qdektest::writeAll(dir.file("bad.yvd"), std::string("\x0A\x00\x40garbage", 10));
  EXPECT_EQ(qdektest::run(qdektest::probePath() + " yvs " + dir.file("bad.yvd") + " 2>/dev/null").code, 2);
  EXPECT_EQ(qdektest::run(qdektest::probePath() + " yvd-headers " + dir.file("missing.yvd") + " 2>/dev/null").code, 2);
  // A missing file argument gives the same exit code as a malformed or absent file.
  EXPECT_EQ(qdektest::run(qdektest::probePath() + " yvs 2>/dev/null").code, 2);
}
