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
  tool->FirmwareFolder = "/opt/qdek/firmware/";
  module->flashLo = 100;  // 5.100: newer than 5.26
  EXPECT_FALSE(tool->CheckModuleFirmware());
  EXPECT_EQ(tool->Pages.FirmwareVersion, "5.100");
  module->flashLo = 26;
  EXPECT_FALSE(tool->CheckModuleFirmware());
  module->flashLo = 25;
  status.ResetStatusList();
  EXPECT_TRUE(tool->CheckModuleFirmware());
  EXPECT_EQ(offers, 1);
  EXPECT_FALSE(tool->FOfferFirmwareUpdate);
  EXPECT_TRUE(tool->DeviceCheckEnabled());
  // The warning names the shipped file, the entry after it where it is.
  std::vector<std::pair<uint8_t, std::string>> said;
  for (const auto& e : status.Entries()) said.emplace_back(e.MsgType, e.Data + "|" + e.Comment);
  EXPECT_EQ(said, (std::vector<std::pair<uint8_t, std::string>>{
                      {smWarning, "Old Firmware version|The new version 'QDek_B05_F026.hex'"},
                      {smHint, "|is in: '/opt/qdek/firmware/'"}}));
}

// The reader's percentage moves the progress bar while a file loads; the
// bar is back at its start after it.
TEST_F(Reprogramming, LoadingAFileMovesTheProgressBar) {
  std::vector<int> positions;
  tool->OnProgress = [&] { positions.push_back(tool->Progress.Position()); };
  ASSERT_TRUE(tool->LoadFirmwareFile(dir.file("fw.hex")));
  ASSERT_GT(positions.size(), 10u);
  EXPECT_EQ(positions.back(), 0);
  EXPECT_GE(positions[positions.size() - 2], 95);
  for (size_t i = 1; i + 1 < positions.size(); ++i) EXPECT_GT(positions[i], positions[i - 1]) << i;
  EXPECT_EQ(tool->Progress.Position(), 0);
  EXPECT_FALSE(tool->Progress.Visible());
}

// A module whose flash version is 14 or lower gets a second run when its
// first fails, from the device check once its wait is over: without the
// version query, as the first. A second failure is not tried again.
TEST_F(Reprogramming, AFailedRunOfOldFirmwareIsTriedOnceMore) {
  ASSERT_TRUE(qdektest::writeFirmware(dir.file("QDek_B05_F026.hex"), qdektest::firmwareImage(0x100, 26)));
  tool->FHexFileDir = dir.path().string() + "/";
  tool->AskYesNo = [](const std::string&) { return true; };
  module->flashLo = 14;
  module->errorReplies[135] = {5, 0};
  const auto packages = [&] {
    for (int guard = 0; tool->FProgramming && guard < 1000; ++guard) {
      simbus::world().advanceMs(100);
      tool->SafetyTick();
    }
  };
  ASSERT_TRUE(tool->CheckModuleFirmware());
  ASSERT_TRUE(tool->FProgramming);
  requests();
  packages();
  EXPECT_EQ(comments(smError), std::vector<std::string>{"Programming failed."});

  simbus::world().advanceMs(1000);
  tool->DeviceCheckTick();
  EXPECT_TRUE(tool->FProgramming);
  EXPECT_FALSE(tool->FOldFirmwareRun);
  packages();
  auto sent = requests();
  EXPECT_EQ(std::count(sent.begin(), sent.end(), 128), 1);
  EXPECT_EQ(std::count(sent.begin(), sent.end(), 133), 2);
  EXPECT_EQ(std::count(sent.begin(), sent.end(), 212), 0);
  // The second run began with an empty status list.
  EXPECT_EQ(comments(smError), std::vector<std::string>{"Programming failed."});

  for (int check = 0; check < 8; ++check) {
    simbus::world().advanceMs(1000);
    tool->DeviceCheckTick();
  }
  sent = requests();
  EXPECT_EQ(std::count(sent.begin(), sent.end(), 128), 0);
  EXPECT_FALSE(tool->FProgramming);
  EXPECT_TRUE(module->programmed.empty());
}

// Several modules on the bus: the shipped image is not offered. A ping that
// no module answers arms the offer again for the module that comes next.
TEST_F(ModuleSim, TheFirmwareOfferIsMadeOnlyToAModuleAloneOnTheBus) {
  start({1, 2});
  ASSERT_TRUE(qdektest::writeFirmware(dir.file("QDek_B05_F026.hex"), qdektest::firmwareImage(0x100, 26)));
  tool->FHexFileDir = dir.path().string() + "/";
  for (auto* m : modules) m->flashLo = 25;
  int asked = 0;
  tool->AskYesNo = [&](const std::string&) {
    ++asked;
    return false;
  };
  const auto check = [&] {
    simbus::world().advanceMs(1000);
    tool->DeviceCheckTick();
  };
  requests();
  check();
  EXPECT_EQ(asked, 0);
  auto sent = requests();
  EXPECT_EQ(std::count(sent.begin(), sent.end(), 128) + std::count(sent.begin(), sent.end(), 130), 0);
  EXPECT_FALSE(tool->FOfferFirmwareUpdate);

  // The second module leaves: the offer stays disarmed.
  modules[1]->silent = true;
  check();
  EXPECT_EQ(asked, 0);
  // Nobody answers, then one module does: it gets the offer.
  modules[0]->silent = true;
  check();
  EXPECT_TRUE(tool->FOfferFirmwareUpdate);
  modules[0]->silent = false;
  check();
  EXPECT_EQ(asked, 1);
}

// The image runs up to and including the last block's end address. A last
// byte that lies on a package boundary is sent like every other: a length
// of the end address itself would leave it out.
TEST_F(Reprogramming, TheLastByteOnAPackageBoundaryIsProgrammed) {
  auto image = qdektest::firmwareImage(0x2000);
  image.AddByte(0x10500, 0x5A);
  ASSERT_TRUE(qdektest::writeFirmware(dir.file("fw.hex"), image));
  ASSERT_TRUE(tool->LoadFirmwareFile(dir.file("fw.hex")));
  run();
  EXPECT_EQ(comments(smDone), std::vector<std::string>{"Programming is done."});
  EXPECT_EQ(tool->FFirmwareLength, 0x10600u);
  ASSERT_EQ(module->programmed.count(0x10500), 1u);
  EXPECT_EQ(module->programmed[0x10500], 0x5A);
}

// A file whose end record stands before further records gives an image of
// the records before it only: the run asks first. No sends nothing of a run;
// Yes programs the image as loaded.
TEST_F(Reprogramming, AnEndRecordBeforeFurtherRecordsIsAskedAbout) {
  std::string text = qdektest::readAll(dir.file("fw.hex"));
  std::vector<std::string> lines;
  for (size_t start = 0; start < text.size();) {
    const size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end + 1 - start));
    start = end + 1;
  }
  ASSERT_EQ(lines.back(), ":00000001FF\r\n");
  lines.pop_back();
  const size_t endLine = lines.size() * 6 / 10;
  lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(endLine), ":00000001FF\r\n");
  text.clear();
  for (const auto& l : lines) text += l;
  qdektest::writeAll(dir.file("early-end.hex"), text);
  ASSERT_TRUE(tool->LoadFirmwareFile(dir.file("early-end.hex")));
  const std::string lineText = std::to_string(endLine + 1), nextText = std::to_string(endLine + 2);
  EXPECT_EQ(comments(smWarning).back(), "The end-of-file record at line " + lineText +
                                            " stands before the record at line " + nextText +
                                            ": the records after line " + lineText + " are not part of the image.");
  std::vector<std::string> asked;
  bool answer = false;
  tool->AskYesNo = [&](const std::string& q) {
    asked.push_back(q);
    return answer;
  };
  const std::string question = "The firmware file '" + dir.file("early-end.hex") +
                               "' has its end-of-file record at line " + lineText + ", before the record at line " +
                               nextText + ": the records after line " + lineText +
                               " are not programmed.\nDo you want to continue?";
  requests();
  run();
  EXPECT_EQ(asked, std::vector<std::string>{question});
  EXPECT_TRUE(requests().empty());
  EXPECT_EQ(module->flashLo, 26);
  EXPECT_TRUE(module->programmed.empty());

  answer = true;
  run();
  EXPECT_EQ(asked.size(), 2u);
  EXPECT_EQ(comments(smDone), std::vector<std::string>{"Programming is done."});
  ASSERT_FALSE(module->programmed.empty());
  uint8_t b = 0;
  ASSERT_TRUE(tool->FFirmwareImage->GetByte(0x100, b));
  EXPECT_EQ(module->programmed[0x100], b);
}
