// Firmware upload of a 128 KiB image at 500 kbit/s to a simulated module on
// the simulated bus, through libtessbus.so as the program uses it.
//
// Counters: sim_s = simulated duration of the run (the tool's pauses, the
// 100 ms package ticks and the module's reply delays; frames take no wire
// time on the simulated bus); floor_s = the protocol's own floor: every frame
// the run puts on the wire at 500 kbit/s (111 bits per 8-byte standard frame,
// no stuffing) plus the upload's pauses (50 ms per FFramesPerPause data frames,
// 100 ms between packages). The wall time per iteration is the tool's own
// work for the whole run.
#include <benchmark/benchmark.h>

#include "BenchDir.h"

#include <cmath>
#include <memory>
#include <string>

#include "SimIoModule.h"
#include "SimWorld.h"
#include "TestSupport.h"
#include "moduletool/InterfaceManager.h"
#include "moduletool/NetQuay.h"
#include "moduletool/TModuleTool.h"
#include "moduletool/TStatusMessageList.h"

using namespace qdek::moduletool;

namespace {

void BM_FirmwareUpload128KiB(benchmark::State& state) {
  BenchDir dir;
  TByteCollection image;
  for (uint32_t a = 0; a < 128 * 1024; ++a) image.AddByte(a, static_cast<uint8_t>(a * 31 + (a >> 9)));
  for (uint32_t i = 0; i < 3; ++i) image.AddByte(0x10400 + i, "F\0\x1b"[i]);
  TNewIntelFile hex;
  hex.SaveToFile(dir.file("fw.hex"), image);

  double simSeconds = 0, floorSeconds = 0;
  uint64_t frames = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto& w = simbus::world();
    w.reset();
    w.keepCallLog = false;
    w.keepWireLog = true;
    simbus::AdapterChannel leaf;
    leaf.library = "canlib32";
    leaf.numbers["hwType"] = 48;
    leaf.numbers["transceiver"] = 1;
    w.addAdapterChannel(leaf);
    auto& module = w.bus(0).addNode<simbus::SimIoModule>(0x1A2B3u, 1);
    module.start();
    module.heartbeat = false;
    TTessbusLibrary lib;
    lib.Load(std::string(QDEK_BINARY_DIR) + "/lib/libtessbus.so");
    TInterfaceManager link(lib);
    TNetQuay netquay(lib);
    TStatusMessageList status;
    status.SetStatusMessagesOn(false);
    auto tool = std::make_unique<TModuleTool>(link, netquay, status);
    tool->Sleep = [](uint32_t ms) { simbus::world().advanceMs(ms); };
    qdektest::writeAll(dir.file("devices.ini"), "[Kvaser Leaf Light HS]\r\nACTIVE=ON\r\nACTIVE_1=1\r\nRATE_1=500\r\n");
    tool->SetupInterfaces(dir.file("devices.ini"));
    tool->SelectChannel(1);
    tool->LoadFirmwareFile(dir.file("fw.hex"));
    const size_t wireStart = w.bus(0).wire.size();
    const int64_t start = w.nowUs();
    state.ResumeTiming();

    tool->StartReprogramming();
    while (tool->FProgramming) {
      w.advanceMs(100);
      tool->SafetyTick();
    }

    state.PauseTiming();
    if (module.programmed.size() != 128 * 1024) state.SkipWithError("image not programmed");
    simSeconds = (w.nowUs() - start) / 1e6;
    frames = w.bus(0).wire.size() - wireStart;
    const double packages = tool->FFirmwareLength / double(tool->FPackageSize);
    const double pauses = packages * std::floor(std::ceil(tool->FPackageSize / 6.0) / tool->FFramesPerPause) * 0.050 +
                          (packages - 1) * 0.100;
    floorSeconds = frames * 111 / 500000.0 + pauses;
    tool.reset();
    state.ResumeTiming();
  }
  state.counters["sim_s"] = simSeconds;
  state.counters["floor_s"] = floorSeconds;
  state.counters["frames"] = static_cast<double>(frames);
}

BENCHMARK(BM_FirmwareUpload128KiB)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
