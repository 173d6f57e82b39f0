// A 10-operator formula over 10 million samples of two inputs, evaluated as a
// flat instruction list: at least 50 million operator evaluations per second.
#include <benchmark/benchmark.h>

#include <vector>

#include "formats/TcsData.h"

namespace {

void BM_FormulaEval(benchmark::State& state) {
  constexpr size_t kSamples = 10'000'000;
  std::vector<double> a(kSamples), b(kSamples);
  for (size_t i = 0; i < kSamples; ++i) {
    a[i] = double(i % 1000) * 0.1;
    b[i] = double(i % 777) + 1;
  }
  TcsDataFormula f(nullptr, nullptr);
  // Ten operators, no constant part to fold away.
  f.Expression = "({a} * {b} + {a} / {b} - {a}) * ({b} - {a}) + {a} ^ 2 - {b} > {a}";
  f.Compile();
  if (f.InstructionCount() != 10) {
    state.SkipWithError("unexpected instruction count");
    return;
  }
  // The handler fills the two inputs, as the scope's does, without a lookup.
  std::vector<TcsFormulaNode*> leavesA, leavesB;
  for (TcsFormulaNode* leaf : f.Leaves) (leaf->ItemRecord->SignalName == "a" ? leavesA : leavesB).push_back(leaf);
  size_t i = 0;
  f.OnCCSBeforeCalculate = [&](TcsData*) {
    for (TcsFormulaNode* n : leavesA) n->NodeValue = a[i];
    for (TcsFormulaNode* n : leavesB) n->NodeValue = b[i];
  };
  double sink = 0;
  for (auto _ : state) {
    for (i = 0; i < kSamples; ++i) sink += TcsDataFormula::Evaluate(f, 0);
  }
  benchmark::DoNotOptimize(sink);
  state.counters["operator_evals/s"] =
      benchmark::Counter(double(state.iterations()) * kSamples * 10, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FormulaEval)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
