#include <algorithm>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>

#include "ModuleSimFixture.h"
#include "moduletool/InterfaceTree.h"
#include "moduletool/TPageHandlers.h"

using namespace qdek::moduletool;
using qdektest::ModuleSim;

TEST_F(ModuleSim, AdapterComesUpWithBusTraffic) {
  start({1});
  ASSERT_EQ(tool->Channels.size(), 19u);
  EXPECT_TRUE(tool->CheckInterface(true));
  EXPECT_EQ(tool->PingModules(), 0);
}

TEST_F(ModuleSim, ChecksAndQueriesGoThroughTheCommandLayer) {
  start({1});
  tool->PrepareRequest(RequestId);
  EXPECT_TRUE(tool->SendCommandQuick(cmd::InquireSerial));
  EXPECT_EQ(tool->ReplyHex(4, 2) + tool->ReplyHex(3, 2) + tool->ReplyHex(2, 2) + tool->ReplyHex(1, 2), "0001A2B3");
  // Not in configuration mode: the module stays silent.
  EXPECT_FALSE(tool->SendCommandChecked(cmd::StoreConfiguration));
  EXPECT_EQ(comments(smNoReply), std::vector<std::string>{"NOT responding"});
  // An error code gives the command's error text.
  modules[0]->errorReplies[cmd::StoreConfiguration] = {2, 0};
  tool->EnterConfigurationMode();
  EXPECT_FALSE(tool->SendCommandChecked(cmd::StoreConfiguration));
  EXPECT_EQ(tool->Context.ReplyStatus, 2u);
  EXPECT_EQ(comments(smReplyError).back(), "storage media access error");
  // No reply asked: true even without an answer.
  modules[0]->silent = true;
  EXPECT_TRUE(tool->SendCommandNoReply(cmd::SwitchModeGlobal, 0));
}

// Among several modules only an acknowledgement counts: a refusal of the
// selected module writes no error row and leaves the reply status alone.
// Requests go to the chosen channel's adapter, and to none when no channel
// is chosen; a channel whose rate is no number of kbit/s the adapter record
// holds in 32 bits of bits per second (a hand-edited "devices.ini") stays
// closed, and neither the interface tree nor the channel list shows a rate
// for it.
TEST_F(ModuleSim, RequestsReachOnlyAnOpenChosenChannel) {
  const struct {
    const char* rate;
    int channel;
    bool answered;
    uint8_t deviceType;
  } cases[] = {{"500", 1, true, 1},         {"500", -1, false, 0xFF}, {"3000000", 1, false, 1},
               {"5000000000", 1, false, 1}, {"abc", 1, false, 1},     {"", 1, false, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.rate) + " " + std::to_string(c.channel));
    TearDown();
    SetUp();
    modules.clear();
    start({1}, std::string(c.rate));
    const bool open = std::string(c.rate) == "500";
    EXPECT_EQ(simbus::world().callTexts("canlib32", "canBusOn").size(), open ? 1u : 0u);
    const int32_t shown = open ? 500 : NoNumber;
    EXPECT_EQ(tool->Channels[1].BitRate, shown);
    for (const auto& entry : qdek::moduletool::BuildPropList(tool->Settings, *link))
      if (entry->EntryName == "Channel A" && entry->FindProp("ID")->PropNumber == 1)
        EXPECT_EQ(entry->FindProp("BAUD-RATE")->PropNumber, shown);
    tool->SelectChannel(c.channel);
    tool->PrepareRequest(RequestId);
    EXPECT_EQ(tool->Context.DeviceType, c.deviceType);
    EXPECT_EQ(tool->SendCommandQuick(cmd::InquireSerial), c.answered);
    EXPECT_EQ(tool->CheckInterface(false), c.channel >= 0 && open);
  }
}

TEST_F(ModuleSim, ARefusalAmongSeveralModulesIsNoAnswer) {
  start({1, 2});
  tool->ForceScanOnNextPing();
  tool->PingModules();
  ASSERT_TRUE(tool->FMultiModule);
  simbus::SimIoModule* selected = modules[0]->config().node == tool->SelectedNode() ? modules[0] : modules[1];
  // Only the selected module is in configuration mode: the other is silent.
  tool->EnterConfigurationMode();
  selected->errorReplies[cmd::AdcConfig03] = {6, 0};
  EXPECT_FALSE(tool->ExecCommandData(cmd::AdcConfig03, 0x81, 1, 0, 0, 0x13, 2, 0));
  EXPECT_TRUE(comments(smReplyError).empty());
  EXPECT_EQ(tool->Context.ReplyStatus, 0u);
  selected->errorReplies.clear();
  EXPECT_TRUE(tool->ExecCommandData(cmd::AdcConfig03, 0x81, 1, 0, 0, 0x13, 2, 0));
  EXPECT_EQ(tool->ReplyByte(0), tool->SelectedNode());
  // A single request after it that the module refuses is told by its own
  // reply, not by the broadcast's whose byte 0 is the node.
  selected->errorReplies[cmd::AdcConfig47] = {6, 0};
  EXPECT_FALSE(tool->SendCommandChecked(cmd::AdcConfig47, 0x81, 1, 0, 0, 0x13, 2, 0));
  ASSERT_FALSE(comments(smReplyError).empty());
  EXPECT_EQ(comments(smReplyError).back(), tool->Errors.ErrorText(cmd::AdcConfig47, 6, 0));
}

TEST_F(ModuleSim, ScanNumbersModulesInAnswerOrderAndRenumbersDuplicates) {
  start({1, 1, 3});
  tool->ForceScanOnNextPing();
  EXPECT_EQ(tool->PingModules(), 0);
  ASSERT_EQ(tool->Nodes.size(), 3u);
  ASSERT_EQ(tool->NodeItems.size(), 3u);
  EXPECT_EQ(tool->NodeItems[0], "1\t\t\t\t   (S.N. 0x0001A2B3)");
  std::vector<int> nodes;
  for (auto* m : modules) nodes.push_back(m->stored().node);
  std::sort(nodes.begin(), nodes.end());
  EXPECT_EQ(nodes, (std::vector<int>{1, 2, 3}));
  EXPECT_TRUE(tool->FMultiModule);
  // Known modules: the next decision renumbers nothing.
  tool->ForceScanOnNextPing();
  requests();
  tool->PingModules();
  EXPECT_EQ(requests(), std::vector<int>{96});
  EXPECT_EQ(tool->FindNodeBySerial("1A2B4"), 1);
}

TEST_F(ModuleSim, LoadCommitLoadGivesTheWrittenValuesInTheProtocolsOrder) {
  start({1});
  tool->SetPage(pcAnalog);
  tool->Load();
  EXPECT_EQ(tool->Pages.Groups[0].IdText, "0x181");
  // The hardware range read rebuilds the software ranges after the module's
  // revision (92).
  EXPECT_EQ(requests(), (std::vector<int>{161, 163, 165, 167, 247, 243, 92,  245, 245, 245,
                                          245, 245, 245, 245, 245, 169, 193, 171, 173, 175}));
  auto& p = tool->Pages;
  p.Groups[0] = {"0x2A0", "100 ms"};
  p.Groups[2] = {"0x2A2", "50 ms"};
  p.Groups[5] = {"0x2A5", "10 ms"};
  p.Pins[0].Function = "RPM";
  p.Pins[0].EdgeIndex = 1;
  p.Pins[1].Function = "Output";
  p.Pins[1].OutModeIndex = 1;
  p.HwRangeIndex = 1;
  p.SwRangeIndex[3] = 0;
  p.TcTypeIndex = 2;
  tool->Commit(true);
  EXPECT_EQ(requests(), (std::vector<int>{4,   160, 162, 164, 166, 246, 242, 244, 244, 244, 244, 244,
                                          244, 244, 244, 23,  168, 170, 172, 174, 192, 23,  4}));
  EXPECT_EQ(modules[0]->stored().groups[5].flags, 0xAA);
  EXPECT_EQ(modules[0]->stored().outputPins12, 0x30);

  tool->Pages = TModulePages{};
  tool->Load();
  EXPECT_EQ(p.Groups[0].IdText, "0x2A0");
  EXPECT_EQ(p.Groups[0].RateText, "100 ms");
  EXPECT_EQ(p.Groups[2].RateText, "50 ms");
  EXPECT_EQ(p.Pins[0].Function, "RPM");
  EXPECT_EQ(p.Pins[0].EdgeIndex, 1);
  EXPECT_EQ(p.Pins[1].Function, "Output");
  EXPECT_EQ(p.Pins[1].OutModeIndex, 1);
  EXPECT_EQ(p.HwRangeIndex, 1);
  EXPECT_EQ(p.SwRangeIndex[3], 0);
  EXPECT_EQ(p.TcTypeIndex, 2);
}

// A module's groups may send on extended identifiers: Load shows them, the
// identifier box takes them, Commit writes all four bytes, and the module
// sends its frames as extended frames; beyond 29 bits Commit writes nothing.
TEST_F(ModuleSim, ExtendedIdentifiersLoadAndCommit) {
  start({1});
  modules[0]->editConfig().groups[0].id = 0x18FF1234;
  tool->SetPage(pcAnalog);
  tool->Load();
  auto& p = tool->Pages;
  EXPECT_EQ(p.Groups[0].IdText, "0x18FF1234");
  EXPECT_TRUE(comments(smError).empty());
  TIdComboRules rules(status);
  TIdCombo box{"ecbADC_ID03", p.Groups[0].IdText, {}, -1};
  rules.eComboIDExit(box, {}, false);
  EXPECT_EQ(box.Text, "0x18FF1234");
  EXPECT_TRUE(comments(smError).empty());

  p.Groups[1].IdText = "0x1FFFFFFF";
  tool->Commit(true);
  EXPECT_EQ(modules[0]->stored().groups[0].id, 0x18FF1234u);
  EXPECT_EQ(modules[0]->stored().groups[1].id, 0x1FFFFFFFu);
  EXPECT_EQ(status.Entries().back().Comment, "Node 1: the parameters are stored.");
  simbus::world().advanceMs(1000);
  bool extended = false;
  for (const auto& f : simbus::world().bus(0).wire) extended = extended || (f.id == 0x18FF1234 && f.extended);
  EXPECT_TRUE(extended);
  tool->Pages = TModulePages{};
  tool->Load();
  EXPECT_EQ(p.Groups[1].IdText, "0x1FFFFFFF");

  // One more bit is refused: the analog chain ends there and is not stored.
  p.Groups[0].IdText = "0x20000000";
  requests();
  tool->Commit(true);
  EXPECT_EQ(requests(), (std::vector<int>{4, 168, 170, 172, 174, 192, 23, 4}));
  EXPECT_EQ(modules[0]->stored().groups[0].id, 0x18FF1234u);
  const auto errors = comments(smError);
  EXPECT_NE(std::find(errors.begin(), errors.end(),
                      "'ADC (0-3) CAN ID' takes a CAN ID from 0x1 to 0x1FFFFFFF: 0x20000000 is refused."),
            errors.end());
}

// A Commit ends with what it stored: every part, or what it stored and then
// what it did not, never "stored" when something was left out.
TEST_F(ModuleSim, CommitEndsWithWhatItDidNotStore) {
  start({1});
  tool->SetPage(pcDigital);
  tool->Load();
  const auto last = [this] {
    const auto& e = status.Entries();
    return std::vector<std::string>{e[e.size() - 2].Comment, e.back().Comment};
  };
  tool->Pages.Groups[0].IdText = "";
  tool->Commit(true);
  EXPECT_EQ(last(), (std::vector<std::string>{"Node 1: Commit stored the digital channels.",
                                              "Node 1: Commit did not store the analog channels."}));
  EXPECT_EQ(status.Entries().back().MsgType, smError);

  // A group the module refuses does not end its chain, but is not stored.
  tool->Pages.Groups[0].IdText = "0x181";
  modules[0]->errorReplies[cmd::DigIn2Config] = {6, 0};
  tool->Commit(true);
  EXPECT_EQ(last(), (std::vector<std::string>{"Node 1: Commit stored the analog channels and the digital channels.",
                                              "Node 1: Commit did not store the group of 'Digital 2 CAN ID'."}));

  // A refused store stores nothing of its chain.
  modules[0]->errorReplies.clear();
  modules[0]->errorReplies[cmd::StoreConfiguration] = {2, 0};
  tool->Commit(true);
  EXPECT_EQ(status.Entries().back().Comment,
            "Node 1: Commit did not store the analog channels and the digital channels.");
}

TEST_F(ModuleSim, ManufacturerPageReadsAndWritesTheIdentity) {
  start({1});
  tool->SetPage(pcManufacturer);
  tool->Load();
  EXPECT_EQ(tool->Pages.SerialNumber, "0001A2B3");
  EXPECT_EQ(tool->Pages.RevisionNumber, "04020000");
  EXPECT_EQ(tool->Pages.ProductCode, "5144656B");
  EXPECT_EQ(tool->Pages.FirmwareVersion, "5.26");
  EXPECT_EQ(tool->Calibration.HwVersion(), "4.2");
  tool->Pages.RevisionNumber = "04030000";
  requests();
  tool->Commit(true);
  EXPECT_EQ(requests(), (std::vector<int>{4, 146, 23, 4}));
  EXPECT_EQ(modules[0]->stored().revision[1], 3);
}

TEST_F(ModuleSim, BitRateChangeSwitchesModulesAndAdapter) {
  start({1, 2});
  tool->ForceScanOnNextPing();
  tool->PingModules();
  tool->Pages.BitRateText = "250 kbit/s";
  requests();
  tool->ChangeModuleBitRate();
  EXPECT_EQ(requests(), (std::vector<int>{96, 4, 21, 19}));
  EXPECT_TRUE(tool->FBitRateWait);
  EXPECT_EQ(tool->FBitRateWaitTicks, 20);
  while (tool->BitRateWaitTick()) simbus::world().advanceMs(100);
  for (auto* m : modules) EXPECT_EQ(m->effectiveBitRate(), 250000);
  EXPECT_TRUE(tool->CheckInterface(true));
  EXPECT_EQ(tool->PingModules(), 0);
}

TEST_F(ModuleSim, BitRateScanFindsModulesAtAnotherRate) {
  start({1}, 500);
  modules[0]->bitRate = 250000;
  EXPECT_EQ(tool->PingModules(), -1);
  tool->ScanBitRate();
  EXPECT_EQ(tool->Pages.BitRateText, "250 kbit/s");
  EXPECT_EQ(comments(smDone).back(), "Baud rate is set on 250 kbit/s");
  EXPECT_EQ(tool->PingModules(), 0);
}

TEST_F(ModuleSim, DuplicateIdentifiersAreReported) {
  start({1, 2});
  tool->ForceScanOnNextPing();
  tool->PingModules();
  // Both modules send ADC 0-3 on 0x181.
  for (auto* m : modules) m->editConfig().groups[0].id = 0x181;
  tool->Pages.Groups[0].IdText = "0x181";
  EXPECT_TRUE(tool->CheckDuplicateIds(true));
  ASSERT_GE(tool->DuplicateReport.size(), 8u);
  EXPECT_EQ(tool->DuplicateReport[0], "\t\t\tDuplicate ID report");
  EXPECT_EQ(tool->DuplicateReport[4], "S.N. 1      : 0x0001A2B3");
  // Node 1's own other groups hold 0x182 to 0x188; node 2 then no longer clashes.
  EXPECT_EQ(tool->DuplicateReport.back(), "'ADC (0-3)'               CAN ID 0x181 can be changed to 0x189");
}

TEST_F(ModuleSim, NodeWarningFramesReachTheTraceCallbackOncePerNode) {
  start({3});
  tool->SetCanTrace(true);
  modules[0]->sendNodeWarning();
  modules[0]->sendNodeWarning();
  for (int i = 0; i < 100; ++i) {
    simbus::world().advanceMs(1);
    netquay->Pump();
  }
  EXPECT_EQ(comments(smWarning), std::vector<std::string>{"Node ID 3 is not correct programed!"});
  // Tearing the tool down with the trace running unhooks it first: later
  // batches reach nobody.
  tool.reset();
  modules[0]->sendNodeWarning();
  for (int i = 0; i < 50; ++i) {
    simbus::world().advanceMs(1);
    netquay->Pump();
  }
}

// Closing an adapter ends the library's trace on it: a trace switched on
// starts again when the adapter's channel is opened anew (a bit-rate change's
// reopening), or a running live measurement would get no more frames.
TEST_F(ModuleSim, ATraceSwitchedOnStartsAgainWhenItsAdapterReopens) {
  start({1});
  modules[0]->editConfig().groups[0].rate = 0x13;  // 100 ms
  modules[0]->reschedule();
  size_t live = 0;
  tool->OnLiveFrame = [&](const TTraceFrameRec&) { ++live; };
  tool->FLiveMeasurement = true;
  tool->SetCanTrace(true);
  const auto framesCome = [&] {
    live = 0;
    for (int i = 0; i < 300; ++i) {
      simbus::world().advanceMs(1);
      netquay->Pump();
    }
    return live > 0;
  };
  EXPECT_TRUE(framesCome());
  link->CloseDevice(1);
  EXPECT_FALSE(framesCome());
  link->InitDevices(tool->Settings, 1);
  EXPECT_TRUE(framesCome());
  tool->FLiveMeasurement = false;
}

// In calibration mode a frame of a calibration channel is a sample and goes
// on to the live conversion; one of no calibration channel ends there.
TEST_F(ModuleSim, CalibrationFramesAreSamplesAndLiveFrames) {
  start({1});
  std::vector<uint32_t> live;
  tool->OnLiveFrame = [&](const TTraceFrameRec& f) { live.push_back(f.Id); };
  std::vector<int> samples;
  tool->OnCalibrationSample = [&](int channel, const uint8_t*) { samples.push_back(channel); };
  tool->FCalibrationMode = true;
  tool->FLiveMeasurement = true;
  TTraceFrameRec frames[2]{};
  frames[0].Id = 0x3E1;
  frames[1].Id = 0x181;
  tool->CanTraceCallback(2, frames);
  EXPECT_EQ(samples, std::vector<int>{1});
  EXPECT_EQ(live, std::vector<uint32_t>{0x3E1});
  tool->FCalibrationMode = tool->FLiveMeasurement = false;
}

TEST_F(ModuleSim, DeviceCheckPauseEndsWithTheCheckAsItWas) {
  start({1});
  auto work = [&](bool fail) {
    auto pause = tool->PauseDeviceCheck();
    EXPECT_FALSE(tool->DeviceCheckEnabled());
    if (fail) throw std::runtime_error("export failed");
  };
  work(false);
  EXPECT_TRUE(tool->DeviceCheckEnabled());
  EXPECT_THROW(work(true), std::runtime_error);
  EXPECT_TRUE(tool->DeviceCheckEnabled());
  {
    // Work that pauses the check within a pause: the check stays off until
    // the outer pause ends, however the inner work ended.
    auto outer = tool->PauseDeviceCheck();
    work(false);
    EXPECT_FALSE(tool->DeviceCheckEnabled());
    EXPECT_THROW(work(true), std::runtime_error);
    EXPECT_FALSE(tool->DeviceCheckEnabled());
    requests();
    tool->DeviceCheckTick();
    EXPECT_EQ(requests(), std::vector<int>{});
  }
  EXPECT_TRUE(tool->DeviceCheckEnabled());
  requests();
  tool->DeviceCheckTick();
  // Ping, then the firmware check (serial and versions).
  EXPECT_EQ(requests(), (std::vector<int>{96, 93, 212}));
}

// A frame due on the bus goes out before the clock passes it, whichever
// thread moves the clock: a read waiting on one thread while another sends
// never sees a later frame first, nor its time-out before a frame due in it.
TEST(SimulatedBus, TheClockWaitsForAFrameAnotherThreadIsSending) {
  simbus::World& w = simbus::world();
  w.reset();
  std::mutex guard;
  std::vector<int> sent;
  const auto send = [&](int frame) {
    const std::lock_guard<std::mutex> held(guard);
    sent.push_back(frame);
  };
  std::promise<void> sending;
  std::promise<void> release;
  const std::shared_future<void> released = release.get_future().share();
  w.schedule(1000, [&] {
    sending.set_value();
    released.wait();
    send(1);
  });
  w.schedule(2000, [&] { send(2); });
  std::thread first([&] { w.advanceMs(5); });
  sending.get_future().wait();
  std::thread second([&] { w.advanceMs(5); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  release.set_value();
  first.join();
  second.join();
  EXPECT_EQ(sent, (std::vector<int>{1, 2}));
  w.reset();
}
