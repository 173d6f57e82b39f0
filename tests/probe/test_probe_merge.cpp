// qdek-probe merge over MDF and PIN files and a point cache.
#include <gtest/gtest.h>

#include "MdfFixture.h"
#include "PinFixture.h"
#include "PointCacheFixture.h"
#include "TestSupport.h"

namespace {

// Gives each test a PIN file with Speed = 0, 20, 40 at 0, 0.2 and 0.4 s, and a point cache with 5
// and 7 at 0.1 and 0.3 s. The sample times interleave, so a row shows at once which source had a
// sample there.
class ProbeMerge : public ::testing::Test {
 protected:
  ProbeMerge() {
    fixtures::PinFileSpec spec;
    fixtures::PinChannelSpec channel;
    channel.name = "Speed";
    // PIN sample times are in milliseconds, those of the point cache below in seconds.
    for (uint32_t ms : {0u, 200u, 400u}) channel.samples.push_back({ms, ms / 10.0, fixtures::DoubleBytes(ms / 10.0)});
    channel.lastTime = 400;
    spec.channels.push_back(channel);
    EXPECT_TRUE(fixtures::WritePinFile(pin, spec));
    EXPECT_TRUE(fixtures::WritePointCache(cache, {{0.1, 5}, {0.3, 7}}));
  }
  qdektest::RunResult Merge(const std::string& options) {
    return qdektest::run(qdektest::probePath() + " merge " + options + " '" + pin + ":Speed' '" + cache + ":x' 2>&1");
  }
  // Must stay ahead of the two paths: members are initialised in the order of declaration, and
  // both paths call dir.file().
  qdektest::TempDir dir;
  std::string pin = dir.file("a.pin");
  std::string cache = dir.file("b.ydd");
};

// A row every 100 ms. Interpolation gives 6 at 0.2, halfway between 5 and 7, and leaves cells
// empty outside a source's samples. Holding repeats the last value, even past the source's end (7
// at 0.4), but has nothing before its first sample.
TEST_F(ProbeMerge, FixedRateRowsInterpolatedOrHeld) {
  const auto interp = Merge("--fixed 100 --interp");
  ASSERT_EQ(interp.code, 0) << interp.out;
  EXPECT_EQ(interp.out, "0.000,0,\n0.100,10,5\n0.200,20,6\n0.300,30,7\n0.400,40,\n");
  const auto hold = Merge("--fixed 100 --hold");
  ASSERT_EQ(hold.code, 0) << hold.out;
  EXPECT_EQ(hold.out, "0.000,0,\n0.100,0,5\n0.200,20,5\n0.300,20,7\n0.400,40,7\n");
}

TEST_F(ProbeMerge, PlainRowsAtEverySampleTime) {
  const auto r = Merge("--plain");
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(r.out, "0.000,0,\n0.100,,5\n0.200,20,\n0.300,,7\n0.400,40,\n");
}

TEST_F(ProbeMerge, MdfChannelWithAPinChannel) {
  mdffix::Channel level = mdffix::Ch("Level", 3, 64, 64);
  mdffix::File file;
  // Samples at 0, 0.25 and 0.5 s fall between the rows: the row at 0.3 holds 101, taken at 0.25.
  file.groups.push_back(mdffix::TimedGroup(
      0.25, 3, {level}, 16, [](uint32_t r, std::vector<uint8_t>& record) { mdffix::PutF64(record, 8, 100.0 + r); }));
  const std::string mdf = dir.file("c.dat");
  ASSERT_TRUE(mdffix::WriteFile(file, mdf));
  const auto r =
      qdektest::run(qdektest::probePath() + " merge --fixed 100 --hold '" + mdf + ":Level' '" + pin + ":Speed' 2>&1");
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(r.out, "0.000,100,0\n0.100,100,0\n0.200,100,20\n0.300,101,20\n0.400,101,40\n0.500,102,40\n");
  EXPECT_EQ(qdektest::run(qdektest::probePath() + " merge --plain '" + mdf + ":time' 2>&1").code, 2);
}

TEST_F(ProbeMerge, SourceWithADamagedTimeEndsThereWithAWarning) {
  // 0.3 s of samples, and between them one whose time is far beyond them.
  ASSERT_TRUE(fixtures::WritePointCache(cache, {{0.1, 5}, {1e300, 6}, {0.3, 7}}));
  // Only the first sample is left: the one at 0.3 comes after the damaged time and is dropped too.
  const auto r = qdektest::run(qdektest::probePath() + " merge --fixed 100 --interp '" + cache + ":x' 2>/dev/null");
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(r.out, "0.100,5\n");
  // The order of the redirections matters: standard error goes to the captured pipe first, then
  // standard output is thrown away, so only messages remain.
  const auto messages =
      qdektest::run(qdektest::probePath() + " merge --fixed 100 --interp '" + cache + ":x' 2>&1 >/dev/null");
  EXPECT_NE(messages.out.find("warning: \"" + cache + "\" ends at a damaged sample time: 1E300 s lies after"),
            std::string::npos)
      << messages.out;
}

TEST_F(ProbeMerge, BadInputExitsWithTwo) {
  // In turn: a zero interval, two kinds of rows at once, no kind at all, and two ways to fill a
  // row.
  for (const std::string options : {"--fixed 0", "--fixed 100 --plain", "", "--fixed 100 --interp --hold"})
    EXPECT_EQ(Merge(options).code, 2) << options;
  EXPECT_EQ(qdektest::run(qdektest::probePath() + " merge --plain '" + pin + ":Nope' 2>&1").code, 2);
}

}  // namespace
