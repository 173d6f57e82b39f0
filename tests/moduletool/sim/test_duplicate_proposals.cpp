/*
 * Gives simulated modules on one bus the same CAN ID and checks the resulting duplicate report:
 * the replacement it proposes, and the node selected when it opens. Each test pings the modules
 * first, then edits their configurations directly, and catches the report through OpenDocument.
 */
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
  // With 0x80 on both modules, the proposal skips 0x81 and lands on 0x82.
  EXPECT_EQ(tool->DuplicateReport.back(), "'ADC (0-3)'               CAN ID 0x80 can be changed to 0x82");
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(qdektest::readAll(opened[0]).find("can be changed to 0x82\r\n") != std::string::npos, true);
}

// Shown by the window itself, the report holds the window while its timers
// run: by then the node the user chose is selected again.
TEST_F(ModuleSim, DuplicateReportOpensWithTheChosenNodeSelected) {
  start({1, 2, 3});
  tool->ForceScanOnNextPing();
  tool->PingModules();
  ASSERT_EQ(tool->NodeItems.size(), 3u);
  tool->ReportFolder = dir.path().string() + "/";
  // Index 1 is the second entry, node number 2.
  tool->NodeIndex = 1;
  // No module has node number 0, so a report that never opens fails the check below.
  int selected = 0;
  tool->OpenDocument = [&](const std::string&) { selected = tool->SelectedNode(); };
  for (auto* m : modules) m->editConfig().groups[0].id = 0x300;
  EXPECT_TRUE(tool->CheckDuplicateIds(true));
  EXPECT_EQ(selected, 2);
  EXPECT_EQ(tool->SelectedNode(), 2);
}
