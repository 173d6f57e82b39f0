// The window's thread while three simulated modules are online: the once-a-
// second device check runs a step at a time from the window's event loop
// (ping, serial number, firmware version; a scan renumbers one module per
// step), and each step is the longest the window waits on the bus at once.
// The modules answer in real time, through libtessbus.so as the program
// uses it.
//
// Counters: longest_step_ms = the longest single step over all iterations
// (goal: under 50 ms); checks = device checks run. One iteration is one
// whole device check; the first ones include the node scan.
#include <benchmark/benchmark.h>

#include "BenchDir.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "SimIoModule.h"
#include "SimWorld.h"
#include "TestSupport.h"
#include "moduletool/InterfaceManager.h"
#include "moduletool/NetQuay.h"
#include "moduletool/TModuleTool.h"
#include "moduletool/TStatusMessageList.h"

using namespace qdek::moduletool;

namespace {

void BM_OnlineStallThreeModules(benchmark::State& state) {
  BenchDir dir;
  auto& w = simbus::world();
  w.reset();
  w.keepCallLog = false;
  w.keepWireLog = false;
  w.setRealTime(true);
  simbus::AdapterChannel leaf;
  leaf.library = "canlib32";
  leaf.numbers["hwType"] = 48;
  leaf.numbers["transceiver"] = 1;
  w.addAdapterChannel(leaf);
  for (uint32_t i = 0; i < 3; ++i) w.bus(0).addNode<simbus::SimIoModule>(0x1A2B3u + i, 1).start();
  TTessbusLibrary lib;
  lib.Load(std::string(QDEK_BINARY_DIR) + "/lib/libtessbus.so");
  TInterfaceManager link(lib);
  TNetQuay netquay(lib);
  TStatusMessageList status;
  auto tool = std::make_unique<TModuleTool>(link, netquay, status);
  qdektest::writeAll(dir.file("devices.ini"), "[Kvaser Leaf Light HS]\r\nACTIVE=ON\r\nACTIVE_1=1\r\nRATE_1=500\r\n");
  tool->SetupInterfaces(dir.file("devices.ini"));
  tool->SelectChannel(1);

  double longest = 0;
  int64_t checks = 0;
  for (auto _ : state) {
    for (int pause = 0; pause >= 0;) {
      const auto start = std::chrono::steady_clock::now();
      pause = tool->DeviceCheckStep();
      const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
      longest = std::max(longest, took.count());
      if (pause > 0) {
        // The window's event loop runs meanwhile: no wait of its own.
        state.PauseTiming();
        std::this_thread::sleep_for(std::chrono::milliseconds(pause));
        state.ResumeTiming();
      }
    }
    ++checks;
  }
  if (tool->NodeItems.size() != 3) state.SkipWithError("the three modules were not numbered");
  state.counters["longest_step_ms"] = longest;
  state.counters["checks"] = static_cast<double>(checks);
  tool.reset();
  w.reset();
}
// Six checks lead to the scan; a few more run with the modules numbered.
BENCHMARK(BM_OnlineStallThreeModules)->Iterations(10)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
