// Filling a data table page of a million-record MDF channel and of a
// million-sample PIN channel, at the first page and at the last. A page is
// read at its first sample, so the last page costs what the first does; the
// baseline walks the channel from its start to the last page, as a table
// that skipped records to reach a page would.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <vector>

#include "BenchDir.h"
#include "MdfFixture.h"
#include "PinFixture.h"
#include "formats/CUnitNXPointReader.h"
#include "formats/TPinReader.h"
#include "formats/TamrixMDF.h"
#include "tools/CUnitNXDataTable.h"

namespace {

constexpr uint32_t kRecords = 1'000'000;
constexpr int32_t kRows = 40;

BenchDir& Dir() {
  static BenchDir dir;
  return dir;
}

std::string MdfFile() {
  const std::string path = Dir().file("table.dat");
  if (std::filesystem::exists(path)) return path;
  mdffix::Channel level;
  level.name = "Level";
  level.startBit = 64;
  level.bits = 16;
  level.rate = 0.001;
  mdffix::File file;
  file.groups.push_back(mdffix::TimedGroup(0.001, kRecords, {level}, 10, [](uint32_t r, std::vector<uint8_t>& record) {
    mdffix::PutBits(record, 64, 16, r & 0xFFFF);
  }));
  mdffix::WriteFile(file, path);
  return path;
}

std::string PinFile() {
  const std::string path = Dir().file("table.pin");
  if (std::filesystem::exists(path)) return path;
  fixtures::PinFileSpec spec;
  fixtures::PinChannelSpec c;
  c.name = "Volts";
  c.rawSize = 2;
  c.dataKind = 4;
  for (uint32_t i = 0; i < kRecords; ++i) c.samples.push_back({i, i * 0.5, {uint8_t(i), uint8_t(i >> 8)}});
  c.lastTime = kRecords - 1;
  spec.channels.push_back(c);
  fixtures::WritePinFile(path, spec);
  return path;
}

void BM_MdfPage(benchmark::State& state) {
  TMDFReader reader;
  if (!reader.OpenFile(MdfFile())) return state.SkipWithError("file not readable");
  TnxDataTable table(reader.GetFile(0)->FindChannel("Level"));
  table.RowCount = kRows + 1;
  table.LoadTable();
  const bool last = state.range(0) == 1;
  for (auto _ : state) {
    table.SetPosition(last ? table.MaxPosition() : 0);
    table.ForceRefill();
    benchmark::DoNotOptimize(table.Rows.data());
  }
  state.SetLabel(last ? "last page" : "first page");
}
BENCHMARK(BM_MdfPage)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_PinPage(benchmark::State& state) {
  TPinReader reader;
  TPinRoot* root = reader.OpenFile(PinFile());
  if (!root) return state.SkipWithError("file not readable");
  TnxDataTable table(root->Channels[0].get());
  table.RowCount = kRows + 1;
  table.LoadTable();
  const bool last = state.range(0) == 1;
  for (auto _ : state) {
    table.SetPosition(last ? table.MaxPosition() : 0);
    table.ForceRefill();
    benchmark::DoNotOptimize(table.Rows.data());
  }
  state.SetLabel(last ? "last page" : "first page");
}
BENCHMARK(BM_PinPage)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// Baseline: reaching the last page by walking every record before it.
void BM_MdfLastPageByWalking(benchmark::State& state) {
  TMDFReader reader;
  if (!reader.OpenFile(MdfFile())) return state.SkipWithError("file not readable");
  TmdfCN* channel = reader.GetFile(0)->FindChannel("Level");
  for (auto _ : state) {
    TnxPointReader walk;
    walk.AddItem(channel);
    TPointSampleSource& source = *walk.GetItem(0)->SourceReader;
    double t = 0, v = 0;
    uint8_t raw[8];
    uint32_t n = 0;
    while (n < kRecords && source.ReadSample(t, v, raw)) ++n;
    benchmark::DoNotOptimize(n);
  }
}
BENCHMARK(BM_MdfLastPageByWalking)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
