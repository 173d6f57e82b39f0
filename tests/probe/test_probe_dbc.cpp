/*
 * Runs the probe on DBC text written to a temporary folder and checks its exit codes, its printed
 * text and the bytes of the files it writes. The first three tests share one DBC text, which is
 * dumped, written back out, and turned into simulation files with either generated values or
 * values from a PIN file. Every test has its own folder, so none depends on another.
 */
#include <gtest/gtest.h>

#include <string>

#include "PinFixture.h"
#include "TestSupport.h"

using qdektest::probePath;
using qdektest::run;

namespace {

// One message whose signals differ on purpose: Speed is unsigned Intel (@1+) with a factor, Temp
// is signed and multiplexed (m2) with an offset and two receivers, Big is Motorola (@0+) with an
// empty unit.
const char* kDbc =
    "VERSION \"p\"\r\n\r\nNS_ :\r\n\r\nBS_:\r\n\r\nBU_: ECU ABS\r\n\r\n"
    "BO_ 100 Engine: 8 ECU\r\n SG_ Speed : 0|16@1+ (0.1,0) [0|6553.5] \"km/h\" ABS\r\n"
    " SG_ Temp m2 : 16|8@1- (1,-40) [-40|215] \"deg C\" ABS,ECU\r\n"
    " SG_ Big : 31|8@0+ (1,0) [0|255] \"\" ABS\r\n\r\n";

TEST(ProbeDbc, DumpsMessagesAndSignalsOnePerLine) {
  qdektest::TempDir dir;
  qdektest::writeAll(dir.file("a.dbc"), kDbc);
  auto r = run(probePath() + " dbc-dump " + dir.file("a.dbc"));
  ASSERT_EQ(r.code, 0);
  EXPECT_EQ(r.out,
            "message id=100 name=Engine dlc=8 transmitter=ECU signals=3\n"
            "signal id=100 name=Speed start=0 length=16 order=intel sign=unsigned factor=0.1 offset=0 min=0 "
            "max=6553.5 unit=\"km/h\" receivers=ABS mux=-\n"
            "signal id=100 name=Temp start=16 length=8 order=intel sign=signed factor=1 offset=-40 min=-40 max=215 "
            "unit=\"deg C\" receivers=ABS,ECU mux=m2\n"
            "signal id=100 name=Big start=31 length=8 order=motorola sign=unsigned factor=1 offset=0 min=0 max=255 "
            "unit=\"\" receivers=ABS mux=-\n");
}

TEST(ProbeDbc, RoundTripsAndWritesSimulationFiles) {
  qdektest::TempDir dir;
  qdektest::writeAll(dir.file("a.dbc"), kDbc);
  auto r = run(probePath() + " dbc-roundtrip " + dir.file("a.dbc") + " " + dir.file("b.dbc"));
  ASSERT_EQ(r.code, 0) << r.out;
  // Comparing dumps instead of bytes checks that the content survives, whatever the layout of the
  // written text.
  EXPECT_EQ(run(probePath() + " dbc-dump " + dir.file("b.dbc")).out,
            run(probePath() + " dbc-dump " + dir.file("a.dbc")).out);

  r = run(probePath() + " yvr " + dir.file("s.yvr") + " --dbc " + dir.file("a.dbc") + " --seconds 1 --rate 50");
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_NE(r.out.find("1 messages, 2 signals (generated), 50 records"), std::string::npos) << r.out;
  // Records of 18 bytes start at 512 and do not straddle a 512-byte block: 28 fit in the first
  // (504 bytes), so 22 of the 50 go into the next, which is not padded.
  EXPECT_EQ(qdektest::readAll(dir.file("s.yvr")).size(), 512u + 512u + 22u * 18u);

  // A signal whose bits reach past any word (start bit 500 of a CAN FD
  // frame) is passed over.
  std::string huge = kDbc;
  huge.insert(huge.find(" SG_ Big"), " SG_ Huge : 500|12@1+ (1,0) [0|1] \"\" ABS\r\n");
  qdektest::writeAll(dir.file("huge.dbc"), huge);
  r = run(probePath() + " yvr " + dir.file("h.yvr") + " --dbc " + dir.file("huge.dbc") + " --seconds 1 --rate 50");
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_NE(r.out.find("1 messages, 2 signals (generated), 50 records"), std::string::npos) << r.out;
}

// Values from a signal file: the equally named channels, merged in time; a
// message waits until every one of its signals has a value.
TEST(ProbeDbc, WritesASimulationFileFromASourcesSignals) {
  qdektest::TempDir dir;
  qdektest::writeAll(dir.file("a.dbc"), kDbc);
  fixtures::PinFileSpec spec;
  // Needs at least one sample, in time order, since the first and last times come from the ends of
  // the list.
  auto channel = [](const char* name, std::vector<std::pair<uint32_t, double>> samples) {
    fixtures::PinChannelSpec c;
    c.name = name;
    for (auto [t, v] : samples) c.samples.push_back({t, v, fixtures::DoubleBytes(v)});
    c.firstTime = samples.front().first;
    c.lastTime = samples.back().first;
    return c;
  };
  spec.channels = {channel("Speed", {{0, 1.5}, {10, 3}, {20, 4.5}}), channel("Temp", {{5, 20}, {15, 25}}),
                   channel("Other", {{7, 1}})};
  ASSERT_TRUE(fixtures::WritePinFile(dir.file("s.pin"), spec));
  auto r =
      run(probePath() + " yvr " + dir.file("s.yvr") + " --dbc " + dir.file("a.dbc") + " --source " + dir.file("s.pin"));
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_NE(r.out.find("1 messages, 2 signals (from "), std::string::npos) << r.out;
  const std::string bytes = qdektest::readAll(dir.file("s.yvr"));
  ASSERT_EQ(bytes.size(), 512u + 4 * 18u);
  auto u32 = [&bytes](size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(bytes[at + static_cast<size_t>(i)]);
    return v;
  };
  // Raw value is (value - offset) / factor, with Temp shifted to its start bit 16. At time 5,
  // Speed 1.5 gives 15 and Temp 20 gives 60. Time 0 has no record because Temp has no value yet,
  // and Other at 7 adds none because no signal has that name.
  const struct {
    uint32_t time, low;
  } expected[] = {{5, 15u | 60u << 16}, {10, 30u | 60u << 16}, {15, 30u | 65u << 16}, {20, 45u | 65u << 16}};
  for (size_t k = 0; k < 4; ++k) {
    const size_t at = 512 + k * 18;
    EXPECT_EQ(u32(at), 100u);
    EXPECT_EQ(u32(at + 6), expected[k].time);
    EXPECT_EQ(u32(at + 10), expected[k].low) << k;
    EXPECT_EQ(u32(at + 14), 0u);
  }
}

TEST(ProbeDbc, RefusesBadInputWithExitCodeTwo) {
  qdektest::TempDir dir;
  qdektest::writeAll(dir.file("bad.dbc"), "not a dbc file");
  EXPECT_EQ(run(probePath() + " dbc-dump " + dir.file("bad.dbc") + " 2>/dev/null").code, 2);
  EXPECT_EQ(run(probePath() + " dbc-dump " + dir.file("missing.dbc") + " 2>/dev/null").code, 2);
  EXPECT_EQ(run(probePath() + " dbc-roundtrip " + dir.file("bad.dbc") + " 2>/dev/null").code, 2);
  EXPECT_EQ(run(probePath() + " yvr " + dir.file("s.yvr") + " 2>/dev/null").code, 2);
}

}  // namespace
