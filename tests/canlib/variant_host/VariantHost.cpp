// Runs a request and a read through libtessbus.so against a simulated
// vendor library that lacks canRead, and prints what the exports answered.
#include <cstdio>
#include <cstring>
#include <memory>

#include "SimCanlib32Setup.h"
#include "SimNodes.h"
#include "SimWorld.h"
#include "TessbusHost.h"

// The answers are printed and not judged here: the exit code is 2 if the library does not load and
// otherwise 0, whatever the calls returned.
int main() {
  simbus::World& w = simbus::world();
  simbus::canlib32::addLeaf(w, 0);
  // Answers each request with two bytes, the request's first byte and a zero, so the 0x60 sent
  // below comes back as 60 00.
  w.bus(0).addNode<simbus::RequestResponseNode>(0x7E5, 0x7E4, [](const simbus::Frame& f) {
    return std::vector<simbus::Frame>{simbus::Frame::make(0x7E4, {f.data[0], 0})};
  });
  qdektest::TessbusHost host;
  if (!host.load()) return 2;
  TInitDeviceRec rec{};
  rec.DeviceType = 1;
  rec.ChannelA = 0;
  rec.ChannelB = -1;
  rec.BitRateA = 500000;
  uint32_t init = host.QZ_Init_Device(&rec) & 0xFF;
  auto m = std::make_unique<TChannelMessageRec>();
  std::memset(m.get(), 0, sizeof *m);
  m->DeviceType = 1;
  m->Channel = rec.ChannelA;
  m->TxId = 0x7E5;
  m->RxId = 0x7E4;
  m->Timeout = 200;
  m->Data[0] = 0x60;
  uint32_t sent = host.SendSimpleMessageToCANChannel(*m);
  uint32_t read = host.ReadSimpleMessageFromCANChannel(m.get(), 200);
  host.CreateNewTraceViewer(nullptr);
  uint32_t trace = host.TraceViewerStartLoggingEx(0, 1, 0);
  // The clock moves in steps of 1 ms and due timers run after each step, giving the trace 100 ms
  // of simulated time.
  for (int i = 0; i < 100; ++i) {
    w.advanceMs(1);
    host.RunDueTimers();
  }
  std::printf("init %u send %u read %u trace %u\n", init, sent, read, trace);
  // The device is closed and the library unloaded before the simulated world they use is reset.
  host.CloseDevice(1);
  host.unload();
  w.reset();
  return 0;
}
