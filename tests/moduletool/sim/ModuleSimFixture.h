#pragma once
// The module tool against simulated Q-Dek modules: the simulated CAN world,
// libtessbus.so loaded as the program loads it, a simulated single-channel
// adapter (device type 1) on bus 0, and N modules on that bus.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "SimCanlib32Setup.h"
#include "SimIoModule.h"
#include "SimWorld.h"
#include "TestSupport.h"
#include "moduletool/InterfaceManager.h"
#include "moduletool/NetQuay.h"
#include "moduletool/TModuleTool.h"
#include "moduletool/TStatusMessageList.h"

namespace qdektest {

class ModuleSim : public ::testing::Test {
 public:
  void SetUp() override { simbus::world().reset(); }
  void TearDown() override {
    tool.reset();
    netquay.reset();
    link.reset();
    lib.reset();
    simbus::world().reset();
  }

  // Puts modules on the bus (serials 0x1A2B3 + i, node numbers as given) and
  // starts the tool on the adapter.
  void start(const std::vector<uint8_t>& nodes, int32_t adapterKbit = 500) {
    start(nodes, std::to_string(adapterKbit));
  }
  // The same with the adapter's rate as "devices.ini" holds it.
  void start(const std::vector<uint8_t>& nodes, const std::string& adapterRate) {
    auto& w = simbus::world();
    simbus::canlib32::addLeaf(w, 0);
    for (size_t i = 0; i < nodes.size(); ++i) {
      auto& m = w.bus(0).addNode<simbus::SimIoModule>(0x1A2B3 + uint32_t(i), nodes[i]);
      m.start();
      modules.push_back(&m);
    }
    lib = std::make_unique<qdek::moduletool::TTessbusLibrary>();
    ASSERT_TRUE(lib->Load(std::string(QDEK_BINARY_DIR) + "/lib/libtessbus.so")) << lib->ErrorText();
    link = std::make_unique<qdek::moduletool::TInterfaceManager>(*lib);
    netquay = std::make_unique<qdek::moduletool::TNetQuay>(*lib);
    tool = std::make_unique<qdek::moduletool::TModuleTool>(*link, *netquay, status);
    tool->Sleep = [](uint32_t ms) { simbus::world().advanceMs(ms); };
    writeAll(dir.file("devices.ini"),
             "[Kvaser Leaf Light HS]\r\nACTIVE=ON\r\nACTIVE_1=1\r\nRATE_1=" + adapterRate + "\r\n");
    tool->Pages.BitRateText = adapterRate + " kbit/s";
    tool->SetupInterfaces(dir.file("devices.ini"));
    tool->SelectChannel(1);  // the adapter's channel A
  }

  // Requests the tool put on the wire since the last call: command bytes.
  std::vector<int> requests() {
    std::vector<int> out;
    auto& wire = simbus::world().bus(0).wire;
    for (size_t i = wireSeen_; i < wire.size(); ++i)
      if (wire[i].id == 0x7E5) out.push_back(wire[i].data[0]);
    wireSeen_ = wire.size();
    return out;
  }

  // Status comments of a type.
  std::vector<std::string> comments(uint8_t type) const {
    std::vector<std::string> out;
    for (const auto& e : status.Entries())
      if (e.MsgType == type) out.push_back(e.Comment);
    return out;
  }

  TempDir dir;
  std::vector<simbus::SimIoModule*> modules;
  std::unique_ptr<qdek::moduletool::TTessbusLibrary> lib;
  std::unique_ptr<qdek::moduletool::TInterfaceManager> link;
  std::unique_ptr<qdek::moduletool::TNetQuay> netquay;
  qdek::moduletool::TStatusMessageList status;
  std::unique_ptr<qdek::moduletool::TModuleTool> tool;

 private:
  size_t wireSeen_ = 0;
};

}  // namespace qdektest
