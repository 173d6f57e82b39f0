// Opening a large MDF 3 file reads its metadata only, and a thinned window
// read costs the same whatever the length of the file.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "BenchDir.h"
#include "MdfFixture.h"
#include "formats/MdfSignalSet.h"
#include "formats/TamrixMDF.h"

namespace {

BenchDir& Folder() {
  static BenchDir dir;
  return dir;
}

// groups data groups of `channels` u16 channels each, `records` records per group.
std::string MakeFile(const std::string& name, int groups, int channels, uint32_t records) {
  std::string path = Folder().file(name);
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    std::fclose(f);
    return path;
  }
  mdffix::File file;
  for (int g = 0; g < groups; ++g) {
    std::vector<mdffix::Channel> list;
    for (int c = 0; c < channels; ++c) {
      mdffix::Channel ch;
      ch.name = "g" + std::to_string(g) + "c" + std::to_string(c);
      ch.startBit = static_cast<uint16_t>(64 + 16 * c);
      ch.bits = 16;
      list.push_back(ch);
    }
    auto dg = mdffix::TimedGroup(0.001, 0, list, static_cast<uint16_t>(8 + 2 * channels), nullptr);
    dg.groups[0].recordCount = records;
    dg.generate = [](uint32_t r, std::vector<uint8_t>& rec) {
      mdffix::PutF64(rec, 0, r * 0.001);
      mdffix::PutBits(rec, 64, 16, r & 0xFFFF);
    };
    file.groups.push_back(std::move(dg));
  }
  mdffix::WriteFile(file, path);
  return path;
}

void BM_Open200MBWith30000Channels(benchmark::State& state) {
  // 30 groups of 1000 channels: records of 2008 bytes, about 200 MB of samples.
  std::string path = MakeFile("wide.mdf", 30, 1000, 3320);
  for (auto _ : state) {
    TMDFReader reader;
    if (!reader.OpenFile(path)) state.SkipWithError("open failed");
    benchmark::DoNotOptimize(reader.GetFile(0)->channels.size());
  }
}
BENCHMARK(BM_Open200MBWith30000Channels)->Unit(benchmark::kMillisecond);

void BM_ThinnedWindowRead(benchmark::State& state) {
  // One group of one channel: 10 MB, 100 MB or 1 GB of 10-byte records.
  const uint32_t records = static_cast<uint32_t>(state.range(0));
  std::string path = MakeFile("long" + std::to_string(records) + ".mdf", 1, 1, records);
  TMDFReader reader;
  if (!reader.OpenFile(path)) {
    state.SkipWithError("open failed");
    return;
  }
  auto set = reader.CreateSignalSet();
  set->Add(reader.GetFile(0)->FindChannel("g0c0"));
  double start = 0.3 * set->LongestDuration;
  for (auto _ : state) {
    set->ReadData(1000, start, start + 60);
    benchmark::DoNotOptimize(set->GetValues(1)->count);
  }
  state.counters["file_MB"] = records * 10.0 / 1e6;
}
BENCHMARK(BM_ThinnedWindowRead)->Arg(1000000)->Arg(10000000)->Arg(100000000)->Unit(benchmark::kMicrosecond);

void BM_OpenAndWindowOf1GB(benchmark::State& state) {
  std::string path = MakeFile("long100000000.mdf", 1, 1, 100000000);
  for (auto _ : state) {
    TMDFReader reader;
    reader.OpenFile(path);
    auto set = reader.CreateSignalSet();
    set->Add(reader.GetFile(0)->FindChannel("g0c0"));
    set->ReadData(1000, 5000, 5060);
    benchmark::DoNotOptimize(set->GetValues(1)->count);
  }
}
BENCHMARK(BM_OpenAndWindowOf1GB)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
