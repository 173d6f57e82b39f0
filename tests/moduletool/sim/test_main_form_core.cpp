// The main window's core against simulated adapters and modules: start-up,
// the interface tree, the two timers with time passed on by hand, the refused
// close and the saving at shut-down.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "SimCanlib32Setup.h"
#include "SimIoModule.h"
#include "SimWorld.h"
#include "TestSupport.h"
#include "moduletool/MainFormCore.h"
#include "platform/Files.h"
#include "platform/IniFiles.h"
#include "platform/MessageDialogs.h"

using namespace qdek::moduletool;
using qdektest::readAll;
using qdektest::TempDir;
using qdektest::writeAll;

namespace {

class MainFormCoreSim : public ::testing::Test {
 protected:
  void SetUp() override {
    simbus::world().reset();
    program = dir.file("program") + "/";
    ForceDirectories(program + "ini");
  }
  void TearDown() override {
    core.reset();
    simbus::world().reset();
  }

  void modules(int count) {
    auto& w = simbus::world();
    for (int i = 0; i < count; ++i)
      w.bus(0).addNode<simbus::SimIoModule>(0x1A2B3u + uint32_t(i), uint8_t(i + 1)).start();
  }
  void devices(const std::string& text) { writeAll(program + "ini/devices.ini", text); }
  void start() {
    TMainFormCore::TOptions o;
    o.ProgramFolder = program;
    o.TessbusPath = std::string(QDEK_BINARY_DIR) + "/lib/libtessbus.so";
    o.Sleep = [](uint32_t ms) { simbus::world().advanceMs(ms); };
    core = std::make_unique<TMainFormCore>(o);
    core->Create();
  }
  // Module requests put on the wire since the last call.
  int requests() {
    auto& wire = simbus::world().bus(0).wire;
    const auto n = std::count_if(wire.begin() + static_cast<std::ptrdiff_t>(seen_), wire.end(),
                                 [](const simbus::Frame& f) { return f.id == 0x7E5; });
    seen_ = wire.size();
    return static_cast<int>(n);
  }
  std::vector<std::string> comments(uint8_t type) const {
    std::vector<std::string> out;
    for (const auto& e : core->Status.Entries())
      if (e.MsgType == type) out.push_back(e.Comment);
    return out;
  }
  std::vector<std::string> treeTexts() const {
    std::vector<std::string> out;
    for (const auto& n : core->Tree) out.push_back((n.Parent < 0 ? "" : "  ") + n.Text);
    return out;
  }

  TempDir dir;
  std::string program;
  std::unique_ptr<TMainFormCore> core;
  THeadlessMessageService messages;
  TScopedMessageService scoped{messages};

 private:
  size_t seen_ = 0;
};

const char* const kLeafOn = "[Kvaser Leaf Light HS]\r\nACTIVE=ON\r\nACTIVE_1=1\r\nRATE_1=500\r\n";

TEST_F(MainFormCoreSim, StartUpBuildsFoldersTreeAndGoesOnline) {
  simbus::canlib32::addLeaf(simbus::world(), 0);
  simbus::canlib32::addMemorator(simbus::world(), 1, 2);
  modules(1);
  devices(kLeafOn);
  start();

  for (const char* folder : {"ini", "log", "log/Calibration", "etc", "firmware"})
    EXPECT_TRUE(DirectoryExists(program + folder)) << folder;
  EXPECT_TRUE(DirectoryExists(dir.file("Common Files/Q-Dek Cal/ConvTables")));
  EXPECT_TRUE(FileExists(program + "ini/default.ini"));

  // Only the three shown adapters are nodes; channels are numbered across them.
  EXPECT_EQ(treeTexts(),
            (std::vector<std::string>{"Kvaser Leaf Light HS", "  Channel A", "Kvaser Memorator HS/HS", "  Channel A",
                                      "  Channel B", "Tamrix Sorva KX/KW", "  Channel HS", "  Channel MS"}));
  ASSERT_EQ(core->Tool->Channels.size(), 5u);
  EXPECT_EQ(core->Tool->Channels[0].DeviceName, "Kvaser Leaf Light HS");
  EXPECT_EQ(core->Tool->Channels[1].DeviceName, "Kvaser Memorator HS/HS, Channel A");
  EXPECT_EQ(core->SelectedNode, 1);
  EXPECT_EQ(core->Tool->FSelectedChannel, 0);

  EXPECT_EQ(core->StatusBar.Panels[1], "ON Line");
  EXPECT_EQ(core->StatusBar.Panels[5], "Kvaser Leaf Light HS");
  EXPECT_EQ(core->StatusBar.Panels[6], "500 kbit/s");
  EXPECT_EQ(core->StatusBar.Panels[7], "Channel A");
  EXPECT_EQ(core->StatusBar.Color, clWhite);
  // The usable channel started the safety timer and its trace probe.
  EXPECT_TRUE(core->SafetyDelayEnabled);
  EXPECT_TRUE(core->FTraceProbe);
  EXPECT_TRUE(core->CheckDevicesEnabled);
  EXPECT_FALSE(core->FCreating);
}

TEST_F(MainFormCoreSim, TimersProbeTheTraceThenCheckTheModulesOnceASecond) {
  simbus::canlib32::addLeaf(simbus::world(), 0);
  modules(1);
  devices(kLeafOn);
  start();
  core->Config.LoadData = false;
  requests();

  // The probe: ten safety ticks with the trace on; device checks wait.
  for (int tick = 0; tick < 10; ++tick) {
    ASSERT_TRUE(core->SafetyDelayEnabled) << tick;
    core->SafetyDelayTick();
    if (tick == 0) {
      EXPECT_TRUE(core->NetQuay->Tracing());
    }
    if (tick < 9) {
      requests();
      core->CheckDevicesTick();
      EXPECT_EQ(requests(), 0) << tick;
    }
    simbus::world().advanceMs(100);
  }
  EXPECT_FALSE(core->FTraceProbe);
  EXPECT_FALSE(core->NetQuay->Tracing());
  EXPECT_FALSE(core->SafetyDelayEnabled);
  requests();

  // Each device check pings the modules; the tenth starts the next probe.
  for (int check = 1; check <= 10; ++check) {
    core->CheckDevicesTick();
    simbus::world().advanceMs(1000);
    EXPECT_GE(requests(), 1) << check;
    EXPECT_EQ(core->FTraceProbe, check == 10) << check;
  }
  EXPECT_TRUE(core->Tool->FStartupLoadDone);
  EXPECT_TRUE(core->SafetyDelayEnabled);
  EXPECT_EQ(core->StatusBar.Panels[1], "ON Line");

  // During live measurement the device check leaves the modules alone.
  core->FTraceProbe = false;
  core->Tool->FLiveMeasurement = true;
  core->CheckDevicesTick();
  EXPECT_EQ(requests(), 0);
}

TEST_F(MainFormCoreSim, WithoutAnAdapterNothingStartsUntilAChannelIsChosen) {
  simbus::canlib32::addLeaf(simbus::world(), 0);
  modules(1);
  start();  // no devices.ini: every adapter OFF
  EXPECT_FALSE(core->SafetyDelayEnabled);
  EXPECT_FALSE(core->FTraceProbe);
  EXPECT_EQ(core->StatusBar.Panels[1], "OFF Line");
  EXPECT_EQ(core->StatusBar.Panels[5], "Device NOT initialized.");
  EXPECT_EQ(core->StatusBar.Color, clRed);
  EXPECT_TRUE(core->ActInterfaceEnabled);
  EXPECT_FALSE(core->ActLoadEnabled);

  // Choosing the Leaf's channel switches it on (and every other adapter off).
  core->ShowBitRate("250 kbit/s");
  core->SelectTreeNode(1);
  TMemIniFile ini(program + "ini/devices.ini");
  EXPECT_EQ(ini.ReadString("Kvaser Leaf Light HS", "ACTIVE", ""), "ON");
  EXPECT_EQ(ini.ReadString("Kvaser Leaf Light HS", "RATE_1", ""), "250");
  EXPECT_EQ(ini.ReadString("Kvaser Memorator HS/HS", "ACTIVE", ""), "OFF");
  EXPECT_EQ(core->Tool->FSelectedChannel, 0);
  EXPECT_NE(core->StatusBar.Panels[5], "Device NOT initialized.");
}

TEST_F(MainFormCoreSim, ClosingIsRefusedWhileCalibratingOrProgramming) {
  simbus::canlib32::addLeaf(simbus::world(), 0);
  modules(1);
  devices(kLeafOn);
  start();
  core->Tool->FPageCode = pcCalibration;
  core->Tool->FCalibrating = true;
  EXPECT_FALSE(core->CloseQuery());
  EXPECT_EQ(comments(smError).back(), "Can NOT close! Stop Calibration mode first.");

  core->Tool->FCalibrating = false;
  core->Tool->FPageCode = pcReprogramming;
  core->Tool->FProgramming = true;
  EXPECT_FALSE(core->CloseQuery());
  EXPECT_EQ(comments(smError).back(), "Cannot close! Stop first Calibration mode.");

  core->Tool->FProgramming = false;
  EXPECT_TRUE(core->CloseQuery());
}

TEST_F(MainFormCoreSim, ShutDownStopsTheTraceClosesTheAdapterAndSaves) {
  simbus::canlib32::addLeaf(simbus::world(), 0);
  modules(1);
  devices(kLeafOn);
  start();
  core->SafetyDelayTick();  // the probe's first tick starts the trace
  ASSERT_TRUE(core->NetQuay->Tracing());
  simbus::world().clearCalls();
  core->Config.HwVersion = "4.3";
  core->Destroy();

  EXPECT_TRUE(core->Destroyed());
  EXPECT_FALSE(core->NetQuay);
  const auto calls = simbus::world().callTexts("canlib32");
  EXPECT_TRUE(
      std::any_of(calls.begin(), calls.end(), [](const std::string& c) { return c.rfind("canClose", 0) == 0; }));
  TMemIniFile config(program + "ini/config.ini");
  EXPECT_EQ(config.ReadString("GENERAL", "HW_VERSION", ""), "4.3");
  EXPECT_TRUE(FileExists(program + "ini/idlists.ini"));

  core.reset();
  start();
  EXPECT_EQ(core->Config.HwVersion, "4.3");
  EXPECT_EQ(core->DBCProcess.GetProjectCount(), 1);
}

// Conversion-table assignments live in the window until the program ends.
// A node the scan brings in takes its names from "ConvTables.ini"; the nodes
// held before keep what was assigned since the start; at exit every node's
// names are written back.
TEST_F(MainFormCoreSim, TableAssignmentsOfEveryNodeSurviveTheScanAndTheExit) {
  const std::string tables = dir.file("Common Files/Q-Dek Cal/ConvTables/");
  ForceDirectories(tables);
  for (const char* name : {"T1", "T2"})
    writeAll(tables + name + ".yct", std::string("[") + name + "]\r\nYUnits=bar\r\n");
  writeAll(tables + "ConvTables.ini", "[CONV_TABLE_NAMES]\r\nNODE_1_CONV_TABLE_0=T1\r\n");
  simbus::canlib32::addLeaf(simbus::world(), 0);
  modules(1);
  devices(kLeafOn);
  start();
  TModuleTool& tool = *core->Tool;
  tool.ConvTables.AssignTable("T2", 1, 0);

  // A second module joins; the scan numbers it node 2.
  simbus::world().bus(0).addNode<simbus::SimIoModule>(0x1A2B4u, 1).start();
  tool.ForceScanOnNextPing();
  ASSERT_EQ(tool.PingModules(), 0);
  ASSERT_EQ(tool.NodeItems.size(), 2u);
  EXPECT_EQ(tool.ConvTables.GetChannelTableName(0, 1), "T2");
  EXPECT_EQ(tool.ConvTables.GetChannelTableName(1, 0), "T1");

  core->Destroy();
  const TMemIniFile ini(tables + "ConvTables.ini");
  EXPECT_EQ(ini.ReadString("CONV_TABLE_NAMES", "NODE_0_CONV_TABLE_1", ""), "T2");
  EXPECT_EQ(ini.ReadString("CONV_TABLE_NAMES", "NODE_1_CONV_TABLE_0", ""), "T1");
}

// A node that only a formula brings in at start holds its table names as
// well: with one module on the bus the exit writes them back as they were.
TEST_F(MainFormCoreSim, ANodeOnlyAFormulaNamesKeepsItsTableNames) {
  const std::string tables = dir.file("Common Files/Q-Dek Cal/ConvTables/");
  ForceDirectories(tables);
  writeAll(tables + "T1.yct", "[T1]\r\nYUnits=bar\r\n");
  writeAll(tables + "ConvTables.ini", "[CONV_TABLE_NAMES]\r\nNODE_1_CONV_TABLE_0=T1\r\n");
  writeAll(tables + "FormulaData.ini", "[NODE_1_CHANNEL_3]\r\nUse=1\r\nUnitsY=bar\r\nCount=1\r\nA0=5\r\n");
  simbus::canlib32::addLeaf(simbus::world(), 0);
  modules(1);
  devices(kLeafOn);
  start();
  EXPECT_EQ(core->Tool->ConvTables.GetChannelTableName(1, 0), "T1");
  core->Destroy();
  EXPECT_EQ(TMemIniFile(tables + "ConvTables.ini").ReadString("CONV_TABLE_NAMES", "NODE_1_CONV_TABLE_0", ""), "T1");
}

TEST_F(MainFormCoreSim, ADamagedSettingsFileGivesDefaultsAndIsKeptUntilSomethingChanges) {
  const std::string damaged = std::string("[GENERAL]\nHW_VERSION=4.1\n\x01\x02garbage\x00\xff", 30);
  writeAll(program + "ini/config.ini", damaged);
  writeAll(program + "ini/idlists.ini", damaged);
  start();
  ASSERT_EQ(messages.Requests().size(), 2u);
  EXPECT_NE(messages.Requests()[0].Text.find("config.ini"), std::string::npos);
  EXPECT_NE(messages.Requests()[1].Text.find("idlists.ini"), std::string::npos);
  EXPECT_EQ(core->Config.HwVersion, "4.2");
  core->Destroy();
  EXPECT_EQ(readAll(program + "ini/config.ini"), damaged);
  EXPECT_EQ(readAll(program + "ini/idlists.ini"), damaged);

  core.reset();
  start();
  core->Config.HwVersion = "4.3";
  core->Destroy();
  TMemIniFile config(program + "ini/config.ini");
  EXPECT_EQ(config.ReadString("GENERAL", "HW_VERSION", ""), "4.3");
}

// Live measurement with a new bit rate, however the change's wait, the
// trace probe and the start of the measurement fall: the channel opens again
// at the end of the wait and the trace goes on there, values keep coming in
// time order, and no probe that ends meanwhile stops them.
TEST_F(MainFormCoreSim, LiveValuesKeepComingAfterABitRateChange) {
  enum class Start { AfterTheWait, DuringTheWait, BeforeTheChange, DuringAProbe };
  const std::pair<Start, const char*> cases[] = {{Start::AfterTheWait, "after the wait"},
                                                 {Start::DuringTheWait, "during the wait"},
                                                 {Start::BeforeTheChange, "before the change"},
                                                 {Start::DuringAProbe, "during a trace probe"}};
  for (const auto& [when, name] : cases) {
    SCOPED_TRACE(name);
    core.reset();
    simbus::world().reset();
    program = dir.file(std::string("program ") + name) + "/";
    ForceDirectories(program + "ini");
    simbus::canlib32::addLeaf(simbus::world(), 0);
    auto& module = simbus::world().bus(0).addNode<simbus::SimIoModule>(0x1A2B3u, 1);
    for (auto& g : module.editConfig().groups) g.rate = 0x13;  // 100 ms
    module.inputs.adc[0] = 1000;
    module.start();
    devices(kLeafOn);
    start();
    core->Config.LoadData = false;
    TModuleTool& tool = *core->Tool;
    tool.Scope.AddSignal(tool.CreateChannelSignal(0));
    const TQDekSignal& adc0 = *tool.Scope.Signals.FindByLabel("ADC0");
    // Bus time with the window's loop: the trace handed on every
    // millisecond, the safety timer's ticks, a device check each second.
    const auto run = [&](int ms) {
      for (int i = 1; i <= ms; ++i) {
        simbus::world().advanceMs(1);
        core->Pump();
        if (i % 100 == 0 && core->SafetyDelayEnabled) core->SafetyDelayTick();
        if (i % 1000 == 0) core->CheckDevicesTick();
      }
    };
    // The Measurement page's start, and Commit of 250 kbit/s answered Yes.
    const auto startLive = [&] {
      tool.ReadIdentity(cmd::InquireRevision);
      tool.SetLiveMeasurement(true);
      core->SafetyDelayEnabled = true;
    };
    const auto change = [&] {
      core->BitRateText = tool.Pages.BitRateText = "250 kbit/s";
      tool.ChangeModuleBitRate();
      ASSERT_TRUE(tool.FBitRateWait);
      core->SafetyDelayEnabled = true;
    };
    run(2000);  // the start-up probe is over
    ASSERT_FALSE(core->FTraceProbe);
    switch (when) {
      case Start::AfterTheWait:
        ASSERT_NO_FATAL_FAILURE(change());
        run(2500);
        startLive();
        break;
      case Start::DuringTheWait:
        ASSERT_NO_FATAL_FAILURE(change());
        run(1000);
        startLive();
        run(1500);
        break;
      case Start::BeforeTheChange:
        startLive();
        run(1000);
        ASSERT_GT(adc0.SampleCount, 0);
        ASSERT_NO_FATAL_FAILURE(change());
        run(2500);
        break;
      case Start::DuringAProbe:
        ASSERT_NO_FATAL_FAILURE(change());
        run(2500);
        for (int check = 0; check < 12 && !core->FTraceProbe; ++check) run(1000);
        ASSERT_TRUE(core->FTraceProbe);
        startLive();
        break;
    }
    ASSERT_FALSE(tool.FBitRateWait);
    ASSERT_EQ(module.effectiveBitRate(), 250000);
    module.inputs.adc[0] = 2000;
    run(3000);
    const int count = adc0.SampleCount;
    const double time = adc0.LastSampleTime;
    run(3000);
    EXPECT_GE(adc0.SampleCount - count, 25);
    EXPECT_NEAR(adc0.LastSampleTime - time, 3.0, 0.2);
    const double last = adc0.SampleCount ? adc0.Samples[static_cast<size_t>(adc0.SampleCount - 1)].Value : -1;
    EXPECT_NEAR(last, 2000 * 0.265249, 1e-6);
    EXPECT_EQ(core->StatusBar.Panels[1], "ON Line");

    // A trace switched off stays off when the channel opens again.
    tool.SetLiveMeasurement(false);
    ASSERT_TRUE(core->InitSelectedInterface());
    EXPECT_FALSE(core->NetQuay->Tracing());
  }
}

TEST(SettingsFileCheck, TellsDamageFromSettings) {
  TempDir dir;
  struct Case {
    std::string text;
    TSettingsFileState state;
  };
  const Case cases[] = {
      {"[A]\r\nKEY=1\r\n; note\r\n\r\n", TSettingsFileState::Ok},
      {"[A]\nKEY=1\nno equals sign\n", TSettingsFileState::Corrupt},
      {std::string("[A]\nK=\0\n", 8), TSettingsFileState::Corrupt},
  };
  for (const Case& c : cases) {
    writeAll(dir.file("s.ini"), c.text);
    EXPECT_EQ(CheckSettingsFile(dir.file("s.ini")), c.state) << c.text;
  }
  EXPECT_EQ(CheckSettingsFile(dir.file("none.ini")), TSettingsFileState::Missing);
}

}  // namespace

namespace {

TEST_F(MainFormCoreSim, ThreeAdaptersSwitchedOnShowTheirChannelStates) {
  // Two simulated adapters with modules on their buses, and the logger, whose
  // driver library does not exist here.
  simbus::canlib32::addLeaf(simbus::world(), 0);
  simbus::canlib32::addMemorator(simbus::world(), 1, 2);
  modules(1);
  simbus::world().bus(2).addNode<simbus::SimIoModule>(0x2000u, 5).start();
  devices(std::string(kLeafOn) +
          "[Kvaser Memorator HS/HS]\nACTIVE=ON\nACTIVE_1=1\nACTIVE_2=1\nRATE_1=500\nRATE_2=500\n"
          "[Tamrix Sorva KX/KW]\nACTIVE=ON\nACTIVE_1=1\nRATE_1=500\n");
  start();
  ASSERT_EQ(core->Tool->Channels.size(), 5u);
  std::vector<int> states;
  for (const auto& c : core->Tool->Channels) states.push_back(c.Connected);
  EXPECT_NE(states[0], 0);  // Leaf
  EXPECT_NE(states[1], 0);  // Memorator A
  EXPECT_NE(states[2], 0);  // Memorator B
  EXPECT_EQ(states[3], 0);  // the logger: no driver
  EXPECT_EQ(states[4], 0);
  // The first channel that answers carries the module traffic.
  EXPECT_EQ(core->Tool->FSelectedChannel, 0);
  EXPECT_EQ(core->StatusBar.Panels[6], "500 kbit/s");
  // Every node of the tree says what the settings say.
  EXPECT_EQ(core->Tree[2].Data.FindProp("STATUS"), "Initialized");
  EXPECT_EQ(core->Tree[2].Data.FindProp("ACTIVE"), "ON");
  EXPECT_EQ(core->Tree[4].Data.FindProp("ONLINE"), "YES");
}

}  // namespace
