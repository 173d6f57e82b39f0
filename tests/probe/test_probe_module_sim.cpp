#include <gtest/gtest.h>

#include "TestSupport.h"

using qdektest::probePath;
using qdektest::run;

TEST(ProbeModuleSim, ScanListsEveryModule) {
  auto r = run(probePath() + " module --sim 3 scan");
  ASSERT_EQ(r.code, 0);
  EXPECT_EQ(r.out,
            "node 1 serial 0x0001A2B3 product 0x5144656B firmware 5.26\n"
            "node 2 serial 0x0001A2B4 product 0x5144656B firmware 5.26\n"
            "node 3 serial 0x0001A2B5 product 0x5144656B firmware 5.26\n");
}

TEST(ProbeModuleSim, CommitWritesWhatTheNextLoadReads) {
  auto r = run(probePath() + " module --sim 2 commit --node 2 --page digital pin1_function=RPM pin1_edge=Falling" +
               " pin2_function=Output 'pin2_out_mode=3.3 V' out_id=0x2F0");
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_NE(r.out.find("pin1_edge=Falling\npin1_function=RPM\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("pin2_function=Output\npin2_out_mode=3.3 V\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("out_id=0x2F0\n"), std::string::npos) << r.out;
  auto load = run(probePath() + " module --sim 1 load --page manufacturer");
  EXPECT_NE(load.out.find("serial=0001A2B3\n"), std::string::npos) << load.out;
}

TEST(ProbeModuleSim, BitRateChangeFindsTheModulesAgain) {
  auto r = run(probePath() + " module --sim 2 bitrate 125");
  EXPECT_EQ(r.code, 0);
  EXPECT_NE(r.out.find("status Done: Changing the baud rate is done.\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("modules at 125 kbit/s: found"), std::string::npos) << r.out;
}

TEST(ProbeModuleSim, BadInputExitsWithTwo) {
  for (const char* args : {" module scan", " module --sim 1", " module --sim 1 load --page nowhere",
                           " module --sim 1 commit --page analog nokey=1", " module --sim 1 bitrate 333",
                           " module --sim 2 load --node 9 --page general"})
    EXPECT_EQ(run(probePath() + args + " 2>/dev/null").code, 2) << args;
}
