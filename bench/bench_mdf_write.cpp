// Writing 200 MB of records (100 channels) to MDF 3.20 and MDF 4.11,
// against writing the same bytes with plain fwrite.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "BenchDir.h"
#include "formats/MdfBlocks.h"
#include "formats/MdfWriter.h"

namespace {

constexpr int kChannels = 100;
constexpr uint32_t kRecords = 250000;  // 100 doubles + the time: 808 bytes, about 202 MB
constexpr size_t kRecordBytes = 8 + 8 * kChannels;

// The body shared by both format benchmarks. The folder outlives the loop, so each iteration
// creates the same path again, and the timed part covers setup, channel definitions and samples.
void Write(benchmark::State& state, bool mdf4) {
  BenchDir dir;
  std::string path = dir.file(mdf4 ? "out.mf4" : "out.mdf");
  for (auto _ : state) {
    TMDFWriter writer;
    writer.SetExportVersion(mdfwv320);
    if (!(mdf4 ? writer.CreateMdf4File(path) : writer.CreateFile(path))) state.SkipWithError("create failed");
    for (int c = 0; c < kChannels; ++c)
      writer.AddSignal("c" + std::to_string(c), "", "", "", "", 0, 0, 64, 8, mdfDouble, 0.001, false, 0, 0, 0);
    // Taken after the AddSignal calls, which fill the groups; the writer owns the channel, so the
    // pointer is good for this iteration only.
    TmdfCN* first = writer.DataGroups.front()->groups.front()->channels.front().get();
    // Records up to and including id 250000 pass; 250001 is the first to stop the writing.
    writer.OnBeforeWriteData = [](TmdfDG*, uint32_t id, bool& stop) { stop = id > kRecords; };
    writer.OnWriteData = [first](TmdfCN* channel, uint32_t id, std::vector<uint8_t>& data) {
      double v = id * 0.001;
      // The first channel's call supplies two doubles, the others one: over 100 calls, 16 + 99 * 8
      // = 808 bytes, which matches kRecordBytes.
      data.resize(channel == first ? 16 : 8);
      std::memcpy(data.data(), &v, 8);
      if (channel == first) std::memcpy(data.data() + 8, &v, 8);
    };
    bool ok = mdf4 ? writer.WriteMdf4DataGroups() : writer.WriteDataGroups();
    if (!ok) state.SkipWithError("write failed");
  }
  // Counts sample bytes only, 250000 * 808 = 202,000,000 an iteration, so the rate compares
  // directly with BM_PlainFwrite.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kRecords * kRecordBytes);
}

void BM_WriteMdf320(benchmark::State& state) { Write(state, false); }
void BM_WriteMdf411(benchmark::State& state) { Write(state, true); }

void BM_PlainFwrite(benchmark::State& state) {
  BenchDir dir;
  std::string path = dir.file("plain.bin");
  std::vector<uint8_t> record(kRecordBytes, 1);
  for (auto _ : state) {
    FILE* f = std::fopen(path.c_str(), "wb");
    for (uint32_t r = 0; r < kRecords; ++r) std::fwrite(record.data(), 1, record.size(), f);
    // Closing inside the timed loop includes the flush of stdio's last buffered bytes.
    std::fclose(f);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kRecords * kRecordBytes);
}

BENCHMARK(BM_PlainFwrite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteMdf320)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteMdf411)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
