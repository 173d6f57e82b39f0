// qdek-probe pin-live leaves a PIN file with every tester's samples.
#include <gtest/gtest.h>

#include "TPinReader.h"
#include "TestSupport.h"

namespace {

TEST(PinProbe, PinLiveWritesAReadableFile) {
  qdektest::TempDir dir;
  const std::string file = dir.file("live.pin");
  const auto r = qdektest::run(qdektest::probePath() + " pin-live --channels 3 --period 20 --seconds 1 --out '" +
                               file + "' 2>&1");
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

TEST(PinProbe, PinLiveRefusesBadArguments) {
  for (const char* args : {"--channels 0 --out x.pin", "--period 0 --out x.pin", "--channels 2"}) {
    const auto r = qdektest::run(qdektest::probePath() + " pin-live " + args + " 2>&1");
    EXPECT_EQ(r.code, 2) << args << ": " << r.out;
  }
}

}  // namespace
