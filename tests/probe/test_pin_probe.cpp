// qdek-probe pin-live leaves a PIN file with every tester's samples.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>

#include "PinFixture.h"
#include "TestSupport.h"
#include "formats/PinFileLayout.h"
#include "formats/TPinReader.h"

namespace {

// Checks the PIN files written by pin-live, and how the probe's commands report bad arguments and
// damaged files. Sound files are read back through TPinReader or through the signals and read
// commands. For damage, a fixture file is built in memory, altered and saved, and then several
// commands run over it with their error output captured apart from their rows.
TEST(PinProbe, PinLiveWritesAReadableFile) {
  qdektest::TempDir dir;
  const std::string file = dir.file("live.pin");
  const auto r =
      qdektest::run(qdektest::probePath() + " pin-live --channels 3 --period 20 --seconds 1 --out '" + file + "' 2>&1");
  ASSERT_EQ(r.code, 0) << r.out;
  TPinReader reader;
  TPinRoot* root = reader.OpenFile(file);
  ASSERT_NE(root, nullptr);
  ASSERT_EQ(root->Channels.size(), 3u);
  for (const auto& c : root->Channels) {
    // One second at a 20 ms period gives 1000 / 20 = 50 steps, and 51 samples with the one at time
    // 0.
    EXPECT_EQ(c->SampleCount, 51u);
    EXPECT_EQ(c->LastTime, 1000u);
    double t, v;
    int n = 0;
    // Starts below zero so that a first sample at time 0 passes the strict comparison.
    double last = -1;
    while (c->ReadNextSample(t, v)) {
      EXPECT_GT(t, last);
      last = t;
      ++n;
    }
    // The samples actually read must agree with the count stated for the channel.
    EXPECT_EQ(n, 51);
  }
  EXPECT_EQ(root->Channels[1]->Name, "Channel 2");
}

TEST(PinProbe, SignalsAndReadOnAPinFile) {
  qdektest::TempDir dir;
  const std::string file = dir.file("live.pin");
  ASSERT_EQ(
      qdektest::run(qdektest::probePath() + " pin-live --channels 2 --period 100 --seconds 1 --out '" + file + "'")
          .code,
      0);
  const auto signals = qdektest::run(qdektest::probePath() + " signals '" + file + "'");
  EXPECT_EQ(signals.code, 0);
  EXPECT_EQ(signals.out, "0\tChannel 1\tV\n1\tChannel 2\tV\n");
  const auto read =
      qdektest::run(qdektest::probePath() + " read '" + file + "' --signal 'Channel 2' --from 0.2 --to 0.4");
  // Both ends of the range belong to it: 0.2 and 0.4 are printed. The third sample is (1000 + 2 x
  // 7) x 0.001 = 1.014; the long 1.021 shows that values are printed with enough digits to reveal
  // the rounding of the product.
  EXPECT_EQ(read.code, 0);
  // Channel 2 starts at raw 1000 and climbs 7 per sample, 0.001 per count.
  EXPECT_EQ(read.out, "0.2,1.014\n0.3,1.0210000000000001\n0.4,1.028\n");
  const std::string bad = dir.file("bad.pin");
  qdektest::writeAll(bad, "not a pin file");
  const auto refused = qdektest::run(qdektest::probePath() + " signals '" + bad + "' 2>&1");
  EXPECT_EQ(refused.code, 2);
  EXPECT_NE(refused.out.find("PIN structure cannot be read."), std::string::npos);
}

TEST(PinProbe, PinLiveRefusesBadArguments) {
  // Each row breaks one rule: no channels, a period of zero, or no output file.
  for (const char* args : {"--channels 0 --out x.pin", "--period 0 --out x.pin", "--channels 2"}) {
    const auto r = qdektest::run(qdektest::probePath() + " pin-live " + args + " 2>&1");
    EXPECT_EQ(r.code, 2) << args << ": " << r.out;
  }
}

// A damaged PIN file: the commands leave out a damaged channel and read a
// cut one, saying so, and read the channels the damage does not reach.
TEST(PinProbe, DamagedChannelsAreNamedAndTheOthersRead) {
  qdektest::TempDir dir;
  fixtures::PinFileSpec spec;
  for (const char* name : {"First", "Second", "Third"}) {
    fixtures::PinChannelSpec c;
    c.name = name;
    // Thirty samples 100 ms apart end at 29 x 100 = 2900, which lastTime below has to match.
    for (uint32_t i = 0; i < 30; ++i) c.samples.push_back({i * 100, double(i), fixtures::DoubleBytes(i)});
    c.lastTime = 2900;
    spec.channels.push_back(c);
  }
  const std::vector<uint8_t> intact = fixtures::BuildPinFile(spec);
  std::vector<uint8_t> rawSize = intact;
  // The name as the file stores it: a length byte, five letters and a closing zero. The explicit
  // length 7 keeps that zero, which a plain C string would drop.
  const std::string first(
      "\x05"
      "First"
      "\x00",
      7);
  // Finds the stored name and steps over it to the fixed fields behind it, so only the raw size of
  // First changes. The 267 bytes in the message below are this 255 plus 12 more per record.
  rawSize[size_t(std::search(rawSize.begin(), rawSize.end(), first.begin(), first.end()) - rawSize.begin()) +
          first.size() + offsetof(pin_layout::TPinChannelFixed, RawSize)] = 255;
  const std::string damaged = dir.file("raw.pin"), cut = dir.file("cut.pin");
  qdektest::writeAll(damaged, std::string(rawSize.begin(), rawSize.end()));
  // Half of the file ends within the samples of Second: First stays whole, 10 samples of Second
  // remain and Third is gone.
  qdektest::writeAll(cut, std::string(intact.begin(), intact.begin() + std::ptrdiff_t(intact.size() / 2)));
  const std::string refused = "warning: the PIN file " + damaged +
                              " is damaged: PIN channel \"First\" is damaged: its records of 267 bytes do not fit its "
                              "data; the channel is not read.\n";
  const std::string shortened = "warning: the PIN file " + cut +
                                " is damaged: PIN channel \"Second\" is cut: the file ends after 10 of its 30 "
                                "samples.\n";
  // A calculation over the refused channel.
  qdektest::writeAll(dir.file("calc.ccs"),
                     "<?xml version=\"1.0\"?><CCS><CCS-BODY><CALCULATED-SIGNALS><SIGNAL TYPE=\"GENERIC\"><NAME>Calc"
                     "</NAME><RATE>100</RATE><EXPRESSION>{raw.pin|First} * 2</EXPRESSION></SIGNAL>"
                     "</CALCULATED-SIGNALS></CCS-BODY></CCS>");
  // Drops the 9 characters of "warning: " and the final line break, 10 in all, because a failing
  // command puts its own name before the same text.
  const std::string refusedText = refused.substr(9, refused.size() - 10);
  struct Case {
    std::string args;
    int code;
    std::string err;
    size_t lines;
  };
  // A command that needs the refused channel ends with 2 and prints no rows; one that can do
  // without it ends with 0 after the warning. The cut channel still gives its 10 samples with code
  // 0.
  const Case cases[] = {
      {"merge --plain '" + damaged + ":First'", 2, "qdek-probe merge: " + refusedText + "\n", 0},
      {"calc '" + dir.file("calc.ccs") + "' --source '" + damaged + "' --signal Calc", 2,
       "qdek-probe calc: " + refusedText + " (" + dir.file("calc.ccs") + ": Calc: inputs not found: ", 0},
      {"signals '" + damaged + "'", 0, refused, 2},
      {"read '" + damaged + "' --signal Third", 0, refused, 30},
      {"read '" + damaged + "' --signal First", 2, "qdek-probe read: " + refused.substr(9), 0},
      {"export '" + damaged + "' --format mdf411 --out '" + dir.file("raw.mf4") + "'", 0, refused, 0},
      {"signals '" + cut + "'", 0, shortened, 2},
      {"read '" + cut + "' --signal Second", 0, shortened, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    // Errors go to a file of their own so that the line count below sees only standard output.
    const auto r = qdektest::run(qdektest::probePath() + " " + c.args + " 2>'" + dir.file("err") + "'");
    EXPECT_EQ(r.code, c.code);
    const std::string err = qdektest::readAll(dir.file("err"));
    // Only the beginning is compared, since the calc row's expected text stops before the list of
    // missing inputs.
    EXPECT_EQ(err.substr(0, c.err.size()), c.err);
    EXPECT_EQ(size_t(std::count(r.out.begin(), r.out.end(), '\n')), c.lines);
  }
}

}  // namespace
