#include "FirmwareImage.h"
#include "ModuleSimFixture.h"

using namespace qdek::moduletool;
using qdektest::ModuleSim;

namespace {

class Reprogramming : public ModuleSim {
 public:
  void SetUp() override {
    ModuleSim::SetUp();
    start({1});
    module = modules[0];
    module->packageSize = 256;
    tool->Clock = [] { return UnixMsToDateTime(simbus::world().nowMs()); };
    ASSERT_TRUE(qdektest::writeFirmware(dir.file("fw.hex"), qdektest::firmwareImage(0x2000)));
    ASSERT_TRUE(tool->LoadFirmwareFile(dir.file("fw.hex")));
  }

  // Runs the update as the safety timer does: one package per 100 ms tick.
  void run() {
    tool->StartReprogramming();
    for (int guard = 0; tool->FProgramming && guard < 10000; ++guard) {
      simbus::world().advanceMs(100);
      tool->SafetyTick();
    }
  }

  simbus::SimIoModule* module = nullptr;
};

}  // namespace

TEST_F(Reprogramming, ProgrammedImageEqualsTheHexFile) {
  EXPECT_EQ(tool->FileInfo[5], "Size ,bytes  : 8199");
  EXPECT_EQ(tool->FileInfo[9], "Flash SW ver.: F027");
  requests();
  run();
  EXPECT_EQ(comments(smDone), std::vector<std::string>{"Programming is done."});
  // The image ends at 0x10402 (inclusive): 0x10403 bytes, rounded to 0x10500.
  EXPECT_EQ(tool->FFirmwareLength, 0x10500u);
  EXPECT_EQ(module->packagesAccepted, 0x105);
  auto expected = qdektest::pythonImage(dir.file("fw.hex"));
  ASSERT_EQ(module->programmed.size(), 0x10500u);
  for (const auto& [a, v] : module->programmed) {
    auto it = expected.find(a);
    ASSERT_EQ(v, it == expected.end() ? 0xFF : it->second) << std::hex << a;
  }
  EXPECT_EQ(module->flashLo, 27);
  EXPECT_EQ(module->state(), simbus::SimIoModule::Waiting);
  auto sent = requests();
  ASSERT_GE(sent.size(), 12u);
  EXPECT_EQ(std::vector<int>(sent.begin(), sent.begin() + 11),
            (std::vector<int>{212, 4, 93, 145, 23, 128, 129, 136, 132, 130, 133}));
  EXPECT_EQ(std::vector<int>(sent.end() - 2, sent.end()), (std::vector<int>{131, 4}));
}

TEST_F(Reprogramming, PackageSizeZeroStopsTheUpdate) {
  module->packageSize = 0;
  requests();
  run();
  EXPECT_EQ(comments(smError), std::vector<std::string>{"The module reported a package size of 0 bytes."});
  auto sent = requests();
  EXPECT_EQ(std::count(sent.begin(), sent.end(), 132), 0);
  EXPECT_EQ(sent.back(), 4);
  EXPECT_FALSE(tool->FProgramming);
}

TEST_F(Reprogramming, RefusedCommandsEndTheRunWithTheirTexts) {
  const std::pair<uint8_t, const char*> cases[] = {
      {132, "very large code length"}, {130, "programming mode"}, {133, "not completed previous Start package"}};
  for (auto [command, text] : cases) {
    module->errorReplies = {{command, {command == 133 ? 6 : command == 130 ? 3 : 5, 0}}};
    status.ResetStatusList();
    run();
    // Written by the command layer and, for the reply frame, by the status callback.
    ASSERT_FALSE(comments(smReplyError).empty()) << int(command);
    EXPECT_EQ(comments(smReplyError).back(), text) << int(command);
    EXPECT_TRUE(comments(smDone).empty());
    EXPECT_FALSE(tool->FProgramming);
  }
}

TEST_F(Reprogramming, LostReplyMidUpdateEndsClearlyAndTheModuleCanBeFinished) {
  tool->StartReprogramming();
  for (int i = 0; i < 10; ++i) {
    simbus::world().advanceMs(100);
    tool->SafetyTick();
  }
  module->silentFor[135] = -1;  // the module stops confirming packages
  for (int guard = 0; tool->FProgramming && guard < 100; ++guard) {
    simbus::world().advanceMs(100);
    tool->SafetyTick();
  }
  EXPECT_FALSE(tool->FProgramming);
  EXPECT_EQ(comments(smNoReply), std::vector<std::string>{"NOT responding"});
  EXPECT_EQ(comments(smError), std::vector<std::string>{"Programming failed."});
  EXPECT_TRUE(module->programmed.empty());
  // After a power cycle the module reports the unfinished update (state 2);
  // the device check sends it back to waiting, and a new run completes.
  module->silentFor.clear();
  module->powerCycle();
  EXPECT_EQ(module->state(), simbus::SimIoModule::Programming);
  tool->FReinitAfterFailure = false;
  tool->FAfterProgrammingWait = false;
  tool->FOfferFirmwareUpdate = false;
  requests();
  tool->DeviceCheckTick();
  EXPECT_EQ(requests().at(1), 4);
  EXPECT_EQ(module->state(), simbus::SimIoModule::Waiting);
  status.ResetStatusList();
  run();
  EXPECT_EQ(comments(smDone), std::vector<std::string>{"Programming is done."});
}

TEST_F(Reprogramming, IdenticalVersionAsksAndNoProgramsNothing) {
  module->flashLo = 27;
  std::vector<std::string> asked;
  tool->AskYesNo = [&](const std::string& text) {
    asked.push_back(text);
    return false;
  };
  run();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0], "The flash firmware version of Q-Dek device is identical with loaded.\nDo you want to continue?");
  EXPECT_TRUE(module->programmed.empty());
  EXPECT_EQ(module->state(), simbus::SimIoModule::Waiting);
}

TEST_F(Reprogramming, OnlyOlderFirmwareIsOffered) {
  int offers = 0;
  tool->AskYesNo = [&](const std::string&) {
    ++offers;
    return false;
  };
  module->flashLo = 100;  // 5.100: newer than 5.26
  EXPECT_FALSE(tool->CheckModuleFirmware());
  EXPECT_EQ(tool->Pages.FirmwareVersion, "5.100");
  module->flashLo = 26;
  EXPECT_FALSE(tool->CheckModuleFirmware());
  module->flashLo = 25;
  EXPECT_TRUE(tool->CheckModuleFirmware());
  EXPECT_EQ(offers, 1);
  EXPECT_FALSE(tool->FOfferFirmwareUpdate);
  EXPECT_TRUE(tool->DeviceCheckEnabled());
}
