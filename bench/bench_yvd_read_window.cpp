// Reading a 10 s window of 20 signals at 1,000 points from a sorted recording
// must not grow with the file's size; opening an already indexed recording
// must not walk its data blocks again (bytes read stay under 1 % of the file).
//
// The recordings (100 MiB and 1 GiB) are written once into the system temp
// folder and kept there with their working copies and index folder.
#include <benchmark/benchmark.h>

#include "BenchDir.h"

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "YvdFixture.h"
#include "recording/TYVDReader.h"
#include "recording/TyvdSignalSet.h"

namespace fy = fixture::yvd;

namespace {

constexpr int kMessages = 5;  // message handles, four 16-bit items each

// The recordings and their indexes go with this folder at exit, also when the
// run is interrupted.
std::string Folder() {
  static BenchDir folder;
  return folder.path() + "/";
}

std::string Recording(int64_t mib) {
  const std::string path = Folder() + "window-" + std::to_string(mib) + "MiB.yvd";
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) return path;
  fy::Structure s = fy::Structure::Simple();
  fy::Recording r;
  for (int m = 0; m < kMessages; ++m) {
    fy::Message msg{.identifier = uint32_t(0x100 + m), .handle = uint16_t(0x20 + m)};
    for (int i = 0; i < 4; ++i) {
      fy::Item it;
      it.handle = static_cast<uint16_t>(1 + 4 * m + i);
      it.name = "S" + std::to_string(it.handle);
      it.startBit = static_cast<uint8_t>(16 * i);
      it.bitLength = 16;
      it.bitFlags = 1;
      msg.items.push_back(it);
      r.daq.entries.push_back({.item = it.handle, .message = msg.handle, .position = 0});
    }
    s.modules[0].canMessages.push_back(msg);
  }
  r.yvs = fy::BuildYvs(s);
  fy::Tab tab;
  const uint64_t blocks = uint64_t(mib) * 2048;
  tab.generatedCount = blocks * 36 - 1;
  tab.generate = [](uint64_t i) {
    fy::Message14 m{static_cast<uint16_t>(0x20 + i % kMessages), static_cast<uint32_t>(1000 + i), {}};
    for (int k = 0; k < 8; ++k) m.data[k] = static_cast<uint8_t>(i >> (k % 4));
    return m;
  };
  r.tabs.push_back(std::move(tab));
  if (!fy::WriteRecording(path, r)) return {};
  return path;
}

void OpenOnce(TYVDReader& reader, const std::string& path) {
  reader.SetIndexFolder(Folder() + "Indexes");
  reader.OpenFile(path);
}

void ReadWindow(benchmark::State& state) {
  const std::string path = Recording(state.range(0));
  TYVDReader reader;
  OpenOnce(reader, path);
  if (reader.GetCount() != 1) {
    state.SkipWithError("recording did not open");
    return;
  }
  TyvdRoot* root = reader.GetFile(0);
  root->SetSignalsRecording(0);
  auto set = reader.CreateSignalSet();
  for (auto& s : root->signals) set->Add(s.get());
  int64_t values = 0;
  set->OnYvdReadData = [&](int, int, const TByteDynArray&, double, const uint8_t*) { ++values; };
  const double middle = root->tabs[0].duration / 2000.0;
  for (auto _ : state) set->ReadData(1000, middle, middle + 10);
  state.counters["signals"] = set->GetCount();
  state.counters["values_per_read"] = double(values) / double(state.iterations());
  state.counters["file_MiB"] = double(state.range(0));
}

void OpenIndexed(benchmark::State& state) {
  const std::string path = Recording(state.range(0));
  {
    TYVDReader first;  // makes the working copy, block index and statistics
    OpenOnce(first, path);
  }
  uint64_t bytes = 0;
  for (auto _ : state) {
    TYVDReader reader;
    OpenOnce(reader, path);
    if (reader.GetCount() != 1) state.SkipWithError("recording did not open");
    bytes = reader.BytesRead();
  }
  const double size = double(std::filesystem::file_size(path));
  state.counters["bytes_read"] = double(bytes);
  state.counters["percent_of_file"] = 100.0 * double(bytes) / size;
}

}  // namespace

BENCHMARK(ReadWindow)->Arg(100)->Arg(1024)->Unit(benchmark::kMillisecond);
BENCHMARK(OpenIndexed)->Arg(1024)->Unit(benchmark::kMillisecond)->Iterations(3);

BENCHMARK_MAIN();
