// One filter run of the signal importer over 20,000 signals (2,000 messages
// of ten) must stay well inside the 200 ms typing pause. The baseline runs
// the same rules lower-casing every text on each run, as a filter that kept
// no lower-case copies would.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>

#include "platform/FixedFormats.h"
#include "tools/CUnitNXImportSignals.h"

namespace {

void Populate(TnxImportSignals& import) {
  TImportItem* file = import.Source.Add(0, "big");
  for (int m = 0; m < 2000; ++m) {
    TImportItem* message = file->Add(1, "[0x" + IntToHex(0x100 + m, 8) + "] Message_" + std::to_string(m));
    for (int s = 0; s < 10; ++s) {
      TImportItem* signal = message->Add(2, "Signal_" + std::to_string(m) + "_" + std::to_string(s));
      signal->Units = s % 2 ? "km/h" : "rpm";
      signal->LowerUnits = LowerCase(signal->Units);
      signal->Transmitter = "ECU" + std::to_string(m % 7);
      signal->LowerTransmitter = LowerCase(signal->Transmitter);
    }
  }
}

void BM_ImportSignalsFilter(benchmark::State& state) {
  TnxImportSignals import;
  Populate(import);
  import.SignalFilter = "al_1";
  import.UnitsFilter = "KM";
  import.IdentFilter = "0x0000    ";
  for (auto _ : state) {
    import.ApplyFilters();
    benchmark::DoNotOptimize(import.Source.Children[0]->Hidden);
  }
  state.counters["signals"] = 20000;
}
BENCHMARK(BM_ImportSignalsFilter)->Unit(benchmark::kMillisecond);

bool OccursLowering(const std::string& text, const std::string& filter) {
  const std::string f = LowerCase(Trim(filter));
  return f.empty() || LowerCase(text).find(f) != std::string::npos;
}

void BM_ImportSignalsFilterLoweringEachRun(benchmark::State& state) {
  TnxImportSignals import;
  Populate(import);
  for (auto _ : state) {
    for (auto& message : import.Source.Children[0]->Children) {
      bool any = false;
      for (auto& signal : message->Children) {
        signal->Hidden = !OccursLowering(signal->Text, "al_1") || !OccursLowering(signal->Units, "KM") ||
                         !OccursLowering(signal->Transmitter, "");
        any = any || !signal->Hidden;
      }
      message->Hidden = !any;
    }
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_ImportSignalsFilterLoweringEachRun)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
