// The load of a CCS file whose text table holds many rows grows with the rows
// about as reading the file does: the table takes the order that sorting it
// after every row gives, without a pass over the table per row. Rows come
// with rising, falling or all equal keys (order 0, 1, 2); the 80,000-row
// load is bounded by the 10,000-row load of the same order. Each size loads
// a while untimed first, so that both start from an allocator that already
// holds what a load takes; nine repetitions, whose medians the ratio takes.
#include <benchmark/benchmark.h>

#include "BenchDir.h"

#include <cstdio>
#include <string>

#include "formats/TamrixCS.h"
#include "formats/TcsConversion.h"
#include "formats/TcsRoot.h"

namespace {

BenchDir& Folder() {
  static BenchDir folder;
  return folder;
}

std::string WriteTable(int rows, int order) {
  std::string text =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<CCS FILENAME=\"table.ccs\">\n<CCS-HEADER><VERSION>1.0</VERSION>"
      "</CCS-HEADER>\n<CCS-BODY>\n<CONVERSIONS><TABULAR MODE=\"TEXT\"><CONVERSION-ID>1</CONVERSION-ID>";
  for (int i = 0; i < rows; ++i) {
    const int key = order == 0 ? i : order == 1 ? rows - i : 7;
    text +=
        "<RECORD><INPUT>" + std::to_string(key) + "</INPUT><OUTPUT>state " + std::to_string(i) + "</OUTPUT></RECORD>\n";
  }
  text += "</TABULAR></CONVERSIONS>\n<CALCULATED-SIGNALS></CALCULATED-SIGNALS>\n</CCS-BODY>\n</CCS>\n";
  const std::string path = Folder().file("table-" + std::to_string(rows) + "-" + std::to_string(order) + ".ccs");
  FILE* f = std::fopen(path.c_str(), "wb");
  const bool written = f && std::fwrite(text.data(), 1, text.size(), f) == text.size();
  if (f) std::fclose(f);
  return written ? path : std::string();
}

void BM_LoadCcsTable(benchmark::State& state) {
  const int rows = int(state.range(0));
  const std::string path = WriteTable(rows, int(state.range(1)));
  if (path.empty()) {
    state.SkipWithError("the file cannot be written");
    return;
  }
  for (auto _ : state) {
    TCCSReader reader;
    if (!reader.LoadFromFile(path)) {
      state.SkipWithError("the load failed");
      return;
    }
    const TcsRoot* root = reader.FindRootByFileName(path);
    const auto* table = root && root->Conversions.size() == 1
                            ? dynamic_cast<const TcsConversionText*>(root->Conversions[0].get())
                            : nullptr;
    if (!table || table->GetCount() != rows) {
      state.SkipWithError("the table is not whole");
      return;
    }
    benchmark::DoNotOptimize(table->GetValue(0));
  }
  std::remove(path.c_str());
}
BENCHMARK(BM_LoadCcsTable)
    ->ArgNames({"rows", "order"})
    ->ArgsProduct({{10000, 80000}, {0, 1, 2}})
    ->MinWarmUpTime(0.1)
    ->Repetitions(9)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
