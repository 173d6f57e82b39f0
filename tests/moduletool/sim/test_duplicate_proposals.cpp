#include "ModuleSimFixture.h"

using namespace qdek::moduletool;
using qdektest::ModuleSim;

TEST_F(ModuleSim, DuplicateReportNeverProposesAReservedIdentifier) {
  start({1, 2});
  tool->ForceScanOnNextPing();
  tool->PingModules();
  tool->ReportFolder = dir.path().string() + "/";
  std::vector<std::string> opened;
  tool->OpenDocument = [&](const std::string& file) { opened.push_back(file); };
  for (auto* m : modules) m->editConfig().groups[0].id = 0x80;
  EXPECT_TRUE(tool->CheckDuplicateIds(true));
  EXPECT_EQ(tool->DuplicateReport.back(), "'ADC 0-3'                 CAN ID 0x80 can be changed to 0x82");
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(qdektest::readAll(opened[0]).find("can be changed to 0x82\r\n") != std::string::npos, true);
}
