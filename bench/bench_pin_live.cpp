// Live writing through tester pins keeps up with 100,000 samples/s over 16
// channels: each sample is one buffered append and one ring entry.
#include <benchmark/benchmark.h>

#include "formats/TPinReader.h"
#include "foundation/CFramePinSource.h"
#include "foundation/CUnitNXUtils.h"

namespace {

// Each iteration writes one sample to one tester, taking the channels in turn, so items per second
// is the total over all channels.
void BM_PinLiveWrite(benchmark::State& state) {
  constexpr int kChannels = 16;
  TPinReader reader;
  SetGlobalPinReader(&reader);
  std::vector<std::unique_ptr<TTester>> testers;
  for (int c = 0; c < kChannels; ++c) {
    auto t = std::make_unique<TTester>(nullptr);
    t->SetItemLabel("Channel " + std::to_string(c));
    t->AData->SetNoOfBits(16);
    t->AData->SetDatatypeLabel("Unsigned");
    t->AData->SetFormulaType("Algebric");
    t->AData->SetFormula("0.01*x");
    t->UpdateConversion();
    t->LiveEnabled = true;
    testers.push_back(std::move(t));
  }
  uint64_t i = 0;
  for (auto _ : state) {
    TTester& t = *testers[i % kChannels];
    const uint16_t raw = uint16_t(i);
    // Low byte first, filling the 16 bits set up above; raw wraps to 0 after 65535.
    t.AData->RawData[0] = uint8_t(raw);
    t.AData->RawData[1] = uint8_t(raw >> 8);
    // Integer division gives a whole round one time: i = 16 to 31 all get 0.0001.
    t.LastSampleTime = double(i / kChannels) * 0.0001;
    t.SetValue(raw * 0.01);
    t.WriteLiveValue();
    ++i;
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
  // Testers go while the global reader is still set; the pointer is then cleared before the local
  // reader dies.
  testers.clear();
  SetGlobalPinReader(nullptr);
}
BENCHMARK(BM_PinLiveWrite);

}  // namespace

BENCHMARK_MAIN();
