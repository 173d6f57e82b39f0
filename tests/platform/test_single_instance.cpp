// One copy of the program per program file: a later copy leaves its
// parameter for the running one and is told to end.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/SingleInstance.h"

namespace {

std::string programPath(const std::string& folder) {
  return "/tmp/qdek-single-" + std::to_string(getpid()) + "/" + folder + "/QDekCal";
}

TEST(SingleInstance, ALaterCopyHandsItsParameterOverAndEnds) {
  const std::string path = programPath("a");
  TSingleInstance first;
  ASSERT_FALSE(first.CheckSingleInstance(1234, {"QDekCal"}, path));
  EXPECT_TRUE(first.IsFirst());
  EXPECT_EQ(first.TakeParameter(), "");

  struct Case {
    std::vector<std::string> args;
    std::string handed;
  };
  const Case cases[] = {
      {{"QDekCal", "-o", "/data/run 1.yvd"}, "/data/run 1.yvd"},
      {{"QDekCal", "-u", "x"}, "x"},
      {{"QDekCal", "-O", "upper case is no switch"}, ""},
      {{"QDekCal", "/data/run.yvd"}, ""},
      {{"QDekCal"}, ""},
      {{"QDekCal", "-v", std::string(300, 'p')}, std::string(255, 'p')},
  };
  for (const Case& c : cases) {
    TSingleInstance later;
    EXPECT_TRUE(later.CheckSingleInstance(99, c.args, path));
    EXPECT_FALSE(later.IsFirst());
    // The running copy takes it once; the block is then empty again.
    EXPECT_EQ(first.TakeParameter(), c.handed);
    EXPECT_EQ(first.TakeParameter(), "");
  }
}

TEST(SingleInstance, CopiesInOtherFoldersRunSideBySideAndAFreedBlockIsTakenOver) {
  TSingleInstance a, b;
  EXPECT_FALSE(a.CheckSingleInstance(1, {"QDekCal"}, programPath("a")));
  EXPECT_FALSE(b.CheckSingleInstance(2, {"QDekCal"}, programPath("b")));
  EXPECT_NE(TSingleInstance::BlockName(programPath("a")), TSingleInstance::BlockName(programPath("b")));
  EXPECT_EQ(TSingleInstance::BlockName("/opt/q dek/QDekCal"), "/optq dekQDekCal");

  {
    TSingleInstance first;
    EXPECT_FALSE(first.CheckSingleInstance(3, {"QDekCal"}, programPath("c")));
  }
  // The first copy ended: the next one is first again.
  TSingleInstance next;
  EXPECT_FALSE(next.CheckSingleInstance(4, {"QDekCal"}, programPath("c")));

  // A very long path still names a valid block.
  const std::string longPath = "/" + std::string(300, 'x') + "/QDekCal";
  EXPECT_LE(TSingleInstance::BlockName(longPath).size(), 255u);
  TSingleInstance deep;
  EXPECT_FALSE(deep.CheckSingleInstance(5, {"QDekCal"}, longPath));
}

}  // namespace
