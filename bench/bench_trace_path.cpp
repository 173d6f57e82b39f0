// Trace path: 10,000 frames/s on one channel, delivered in batches to the
// host's callback through libtessbus.so, its timers run by a host loop as the
// program runs them. Goal: under 10 % of one core.
//
// The simulated world runs in real time here; the CPU time measured is the
// whole process's: the library, the host loop and the simulated adapter.
#include <benchmark/benchmark.h>
#include <time.h>

#include "SimCanlib32Setup.h"
#include "SimNodes.h"
#include "SimWorld.h"
#include "TessbusHost.h"

namespace {

uint64_t gFrames = 0;
uint64_t gBatches = 0;
void onTrace(uint16_t count, const TTraceFrameRec*) {
  gFrames += count;
  ++gBatches;
}

double seconds(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

void BM_TracePath(benchmark::State& state) {
  simbus::World& w = simbus::world();
  w.reset();
  w.keepCallLog = false;
  w.keepWireLog = false;
  simbus::canlib32::addLeaf(w, 0);
  qdektest::TessbusHost host;
  if (!host.load()) {
    state.SkipWithError("libtessbus.so did not load");
    return;
  }
  TInitDeviceRec rec{};
  rec.DeviceType = 1;
  rec.ChannelA = 0;
  rec.ChannelB = -1;
  rec.BitRateA = 1000000;
  w.bus(0).bitRate = 1000000;
  if ((host.QZ_Init_Device(&rec) & 0xFF) != 1) {
    state.SkipWithError("init failed");
    return;
  }
  host.CreateNewTraceViewer(&onTrace);
  host.TraceViewerStartLoggingEx(0, 1, 0);
  w.setRealTime(true);
  auto& traffic = w.bus(0).addNode<simbus::TrafficGenerator>(0x123, double(state.range(0)));
  traffic.start();

  double cpu = 0, wall = 0;
  uint64_t frames = 0, batches = 0, sent = 0;
  for (auto _ : state) {
    uint64_t frames0 = gFrames, batches0 = gBatches, sent0 = traffic.sent();
    double cpu0 = seconds(CLOCK_PROCESS_CPUTIME_ID), wall0 = seconds(CLOCK_MONOTONIC);
    while (seconds(CLOCK_MONOTONIC) - wall0 < 1.0) {
      int32_t next = host.RunDueTimers();
      // The host's loop sleeps until the library's next timer is due.
      int32_t ms = next < 1 ? 1 : next > 10 ? 10 : next;
      timespec ts{0, long(ms) * 1000000L};
      nanosleep(&ts, nullptr);
    }
    cpu += seconds(CLOCK_PROCESS_CPUTIME_ID) - cpu0;
    wall += seconds(CLOCK_MONOTONIC) - wall0;
    frames += gFrames - frames0;
    batches += gBatches - batches0;
    sent += traffic.sent() - sent0;
  }
  traffic.stop();
  host.StopCanTraceLogThreadEx(1);
  host.CloseDevice(1);
  host.unload();
  w.reset();

  state.counters["frames_per_s"] = double(frames) / wall;
  state.counters["sent_per_s"] = double(sent) / wall;
  state.counters["batches_per_s"] = double(batches) / wall;
  state.counters["cpu_percent_of_one_core"] = 100.0 * cpu / wall;
}

BENCHMARK(BM_TracePath)->Arg(10000)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
