// qdek-probe over unsorted recordings, history caches and point caches.
#include <gtest/gtest.h>

#include "../recording/YvdTestRecording.h"
#include "TestSupport.h"

using namespace yvdtest;

TEST(ProbeYvdCaches, SortsUnsortedRecordingsAndWritesCaches) {
  qdektest::TempDir dir;
  const std::string path = dir.file("run.yvd");
  // A count of 0 gives the signal tables and an empty tab 0, so the messages set below are the
  // only samples.
  fy::Recording r = Recording(0);
  r.header->flags = 0;
  r.shuffle = true;
  // The time stamps step back twice, from 5040 to 5020 and from 5030 to 5010, so file order is not
  // time order.
  r.tabs[0].messages = {PidMessage(5000), PidMessage(5040), PidMessage(5020), PidMessage(5030), PidMessage(5010)};
  ASSERT_TRUE(fy::WriteRecording(path, r));
  auto read = qdektest::run(qdektest::probePath() + " read " + path + " --signal Load 2>/dev/null");
  ASSERT_EQ(read.code, 0);
  // Load goes back in time in the shuffled file: what is in time order stays
  // in tab 0, shown in non-decreasing time.
  double last = -1;
  size_t lines = 0;
  // Each output line is "time,value"; only the time before the comma is compared, and equal times
  // are accepted.
  for (size_t at = 0; at < read.out.size();) {
    size_t end = read.out.find('\n', at);
    double t = std::stod(read.out.substr(at, read.out.find(',', at) - at));
    EXPECT_GE(t, last);
    last = t;
    ++lines;
    at = end + 1;
  }
  // Without this, empty output would pass, as the loop above would check nothing.
  EXPECT_GE(lines, 1u);

  auto history = qdektest::run(qdektest::probePath() + " history " + path + " --signal Load --kind 1");
  ASSERT_EQ(history.code, 0);
  EXPECT_NE(history.out.find("# tab 0 "), std::string::npos) << history.out;

  auto extract = qdektest::run(qdektest::probePath() + " extract " + path + " --signal Load");
  ASSERT_EQ(extract.code, 0);
  // Position 0 means that the output begins with the comment line, not merely that it has one.
  EXPECT_EQ(extract.out.find("# "), 0u) << extract.out;
  EXPECT_NE(extract.out.find(".ydd\n"), std::string::npos) << extract.out;

  EXPECT_EQ(qdektest::run(qdektest::probePath() + " history " + path + " --signal Load --kind 7 2>/dev/null").code, 2);
}
