/*
 * Checks the probe's exit codes for help (0) and for an unknown or absent command (2), discarding
 * the error text.
 */
#include <gtest/gtest.h>

#include "TestSupport.h"

using qdektest::probePath;
using qdektest::run;

TEST(ProbeFrame, HelpListsCommandsAndSucceeds) {
  auto r = run(probePath() + " --help");
  EXPECT_EQ(r.code, 0);
  EXPECT_NE(r.out.find("usage: qdek-probe"), std::string::npos);
}

TEST(ProbeFrame, BadInputExitsWithTwo) {
  EXPECT_EQ(run(probePath() + " no-such-command 2>/dev/null").code, 2);
  EXPECT_EQ(run(probePath() + " 2>/dev/null").code, 2);
}
