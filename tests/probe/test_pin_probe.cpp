// qdek-probe pin-live leaves a PIN file with every tester's samples.
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "formats/TPinReader.h"

namespace {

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
    EXPECT_EQ(c->SampleCount, 51u);
    EXPECT_EQ(c->LastTime, 1000u);
    double t, v;
    int n = 0;
    double last = -1;
    while (c->ReadNextSample(t, v)) {
      EXPECT_GT(t, last);
      last = t;
      ++n;
    }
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
  for (const char* args : {"--channels 0 --out x.pin", "--period 0 --out x.pin", "--channels 2"}) {
    const auto r = qdektest::run(qdektest::probePath() + " pin-live " + args + " 2>&1");
    EXPECT_EQ(r.code, 2) << args << ": " << r.out;
  }
}

}  // namespace
