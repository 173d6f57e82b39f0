// Live measurement of 16 channels (ADC 0-7 and TC 0-7 of the selected module)
// while three modules send their four analog groups every millisecond, the
// fastest rate: one iteration is one second of bus traffic (12,000 frames)
// through the frame decoding, the table and formula conversion, the scope
// channels' pins and their live PIN channels. The goal is under 10 % of one
// core: under 100 ms of CPU per iteration (counter core_share below 0.10).
// Baseline: the same second with no scope channel, so only the frame hand-over
// and the current channel's value are paid.
//
// The scope's online redraw of those 16 items over a 10 s live window at
// 1,600 pixels must stay under the redraw floor of 70 ms (BM_LiveRedraw).
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "BenchDir.h"
#include "formats/TPinChannelLive.h"
#include "formats/TPinReader.h"
#include "formats/TPinSignalSet.h"
#include "formats/TamrixCS.h"
#include "formats/TamrixMDF.h"
#include "foundation/CUnitNXUtils.h"
#include "moduletool/TScopeManager.h"
#include "recording/TYVDReader.h"
#include "viewer/TnxScope.h"

using namespace qdek::moduletool;

namespace {

constexpr int kModules = 3;
constexpr uint32_t kGroupsPerModule = 4;  // ADC 0-3, ADC 4-7, TC 0-3, TC 4-7
constexpr int kFramesPerSecond = 1000 * kModules * int(kGroupsPerModule);

std::string Folder() {
  static BenchDir dir;
  return dir.path() + "/";
}

// The selected module's channels on 0x181.. 0x184, the others' further up.
uint32_t GroupId(int module, uint32_t group) { return 0x181 + 0x10 * uint32_t(module) + group; }

struct Live {
  TPinReader reader;
  TConvTableManager conv;
  TScopeManager scope;
  std::vector<TTraceFrameRec> second;
  uint32_t nowMs = 0;

  explicit Live(bool withChannels) {
    nxUtils.SetTempFolder(Folder());
    SetGlobalPinReader(&reader);
    conv.SetHardwareVersion(4, 2);
    conv.RangeFactor = 1;
    conv.Bytes.fill(3);
    for (int c = 0; c < 8; ++c) conv.SetChannelFrame(c, GroupId(0, uint32_t(c / 4)), 0);
    for (int c = 11; c < 19; ++c) conv.SetChannelFrame(c, GroupId(0, 2 + uint32_t((c - 11) / 4)), 0);
    // A table on ADC 0 and a formula on ADC 1.
    TConvTableData t;
    t.Name = "Bench";
    t.XUnits = "mV";
    t.YUnits = "bar";
    conv.StoreTable(t, -1);
    for (double x = 0; x <= 5000; x += 250) {
      TConvTablePoint p{x, x / 100};
      conv.AddPoint(p, 0);
    }
    conv.AssignTable("Bench", 0, -1);
    TFormulaData f;
    f.Use = true;
    f.Coefficients = {1, 0.5, 0.001};
    f.Count = 3;
    conv.StoreFormula(f, 1, -1);
    conv.SetCurrentChannel(0);
    if (withChannels)
      for (int c : {0, 1, 2, 3, 4, 5, 6, 7, 11, 12, 13, 14, 15, 16, 17, 18}) {
        auto s = std::make_unique<TQDekSignal>();
        s->ChannelIndex = c;
        s->FrameId = conv.GetChannelFrame(c);
        s->SetItemLabel("C" + std::to_string(c));
        s->AData->SetFormulaType("Algebric");
        s->AData->SetDatatypeLabel("Signed");
        s->AData->SetNoOfBits(16);
        s->UpdateConversion();
        s->LiveEnabled = true;
        scope.AddSignal(std::move(s));
      }
    for (int ms = 0; ms < 1000; ++ms)
      for (int m = 0; m < kModules; ++m)
        for (uint32_t g = 0; g < kGroupsPerModule; ++g) {
          TTraceFrameRec f{};
          f.Id = GroupId(m, g);
          f.Length = 8;
          for (int b = 0; b < 8; b += 2) {
            const int16_t v = int16_t((ms * 7 + b * 300 + int(g) * 50) % 4000 - 2000);
            f.Data[b] = uint8_t(v);
            f.Data[b + 1] = uint8_t(uint16_t(v) >> 8);
          }
          second.push_back(f);
        }
  }
  ~Live() {
    scope.Signals.Clear();
    SetGlobalPinReader(nullptr);
    nxUtils.SetTempFolder("");
  }

  void RunSecond() {
    for (TTraceFrameRec& f : second) {
      f.Time = nowMs + (f.Time % 1000);
      ProcessTraceFrame(conv, scope, f, true);
    }
    nowMs += 1000;
  }
};

void Prepare(std::vector<TTraceFrameRec>& second) {
  for (size_t i = 0; i < second.size(); ++i) second[i].Time = uint32_t(i / (kModules * kGroupsPerModule));
}

void BM_LiveSecond(benchmark::State& state) {
  Live live(state.range(0) != 0);
  Prepare(live.second);
  for (auto _ : state) live.RunSecond();
  const double perSecond = double(state.iterations());
  state.counters["core_share"] =
      benchmark::Counter(perSecond, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.SetItemsProcessed(int64_t(state.iterations()) * kFramesPerSecond);
  state.SetLabel(state.range(0) ? "16 scope channels" : "baseline: no scope channel");
}
BENCHMARK(BM_LiveSecond)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

// The scope's redraw over the newest 10 s of the 16 live channels.
void BM_LiveRedraw(benchmark::State& state) {
  Live live(true);
  Prepare(live.second);
  for (int s = 0; s < 12; ++s) live.RunSecond();
  TMDFReader mdf;
  TYVDReader yvd;
  TCCSReader ccs;
  TMorlenRedChart chart;
  chart.SetSize(1600, 600);
  TnxScope scope(chart, TnxScopeReaders{&mdf, &yvd, &ccs, &live.reader});
  scope.AttachEmptySets();
  auto set = live.reader.CreateSignalSet();
  for (int i = 0; i < live.scope.Signals.Count(); ++i)
    set->AddLiveChannel(dynamic_cast<TPinChannelLive*>(live.scope.Signals.GetItem(i)->LiveChannel.get()));
  scope.AddPinItems(std::move(set));
  TPinSignalSet& pins = *scope.PinSet();
  pins.ResetLiveWindow();
  pins.SetOnlineMode(true);
  for (auto& e : pins.Entries) e.Channel->WindowFirst = 0;
  pins.SetOnlineMode(false);
  pins.SetOnlineMode(true);
  for (auto _ : state) {
    state.PauseTiming();
    live.RunSecond();
    state.ResumeTiming();
    pins.ReadData(1, 0, 0);
    const double end = (double(pins.WindowEnd) - double(pins.WindowStart)) / 1000.0;
    scope.ShowTimeRange(false, end - 10, end);
  }
  state.counters["items"] = double(pins.GetCount());
  state.SetLabel("10 s live window redraw; floor 70 ms");
}
BENCHMARK(BM_LiveRedraw)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

BENCHMARK_MAIN();
