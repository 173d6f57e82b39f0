// The indexing pass over a shuffled 1 GiB recording against a plain copy of
// the same file: MB/s of both and the process's peak memory. Goal: within 4x
// of the copy's time and within the pass's memory budget.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "YvdFixture.h"
#include "foundation/CUnitNXUtils.h"
#include "recording/TYVDReader.h"

namespace fy = fixture::yvd;

namespace {

constexpr int64_t kMiB = 1024;

std::string Folder() {
  auto folder = std::filesystem::temp_directory_path() / "qdek-bench-yvd-pass";
  std::filesystem::create_directories(folder);
  return folder.string() + "/";
}

// Ten bits of the message counter reversed: every run of 1,024 messages comes
// out of time order.
uint32_t Reverse10(uint32_t v) {
  uint32_t r = 0;
  for (int i = 0; i < 10; ++i) r |= ((v >> i) & 1u) << (9 - i);
  return r;
}

std::string Shuffled() {
  const std::string path = Folder() + "shuffled-" + std::to_string(kMiB) + "MiB.yvd";
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) return path;
  fy::Structure s = fy::Structure::Simple();
  fy::Recording r;
  for (int m = 0; m < 5; ++m) {
    fy::Message msg{.identifier = uint32_t(0x100 + m), .handle = uint16_t(0x20 + m)};
    fy::Item it;
    it.handle = static_cast<uint16_t>(1 + m);
    it.name = "S" + std::to_string(it.handle);
    it.bitLength = 16;
    it.bitFlags = 1;
    msg.items.push_back(it);
    r.daq.entries.push_back({.item = it.handle, .message = msg.handle, .position = 0});
    s.modules[0].canMessages.push_back(msg);
  }
  r.yvs = fy::BuildYvs(s);
  r.header->flags = 0;
  fy::Tab tab;
  tab.generatedCount = uint64_t(kMiB) * 2048 * 36 - 1;
  tab.generate = [](uint64_t i) {
    const uint32_t t = 1000 + static_cast<uint32_t>((i & ~uint64_t(1023)) | Reverse10(uint32_t(i & 1023)));
    fy::Message14 m{static_cast<uint16_t>(0x20 + i % 5), t, {}};
    m.data[0] = static_cast<uint8_t>(i);
    return m;
  };
  r.tabs.push_back(std::move(tab));
  return fy::WriteRecording(path, r) ? path : std::string();
}

double CpuSeconds() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// User and system CPU time of the process so far.
std::pair<double, double> UserSystemSeconds() {
  struct rusage u {};
  ::getrusage(RUSAGE_SELF, &u);
  return {double(u.ru_utime.tv_sec) + double(u.ru_utime.tv_usec) * 1e-6,
          double(u.ru_stime.tv_sec) + double(u.ru_stime.tv_usec) * 1e-6};
}

double Seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

// A plain copy of the recording. Given a pause first, its pages come to it as
// they come to the pass, whose timed part follows some seconds of opening.
void PlainCopy(benchmark::State& state) {
  const std::string path = Shuffled();
  const std::string copy = Folder() + "copy.bin";
  std::vector<char> buffer(4 << 20);
  for (auto _ : state) {
    if (state.range(0) > 0) std::this_thread::sleep_for(std::chrono::seconds(state.range(0)));
    auto start = std::chrono::steady_clock::now();
    FILE* in = std::fopen(path.c_str(), "rb");
    FILE* out = std::fopen(copy.c_str(), "wb");
    for (size_t n; in && out && (n = std::fread(buffer.data(), 1, buffer.size(), in)) > 0;)
      std::fwrite(buffer.data(), 1, n, out);
    if (in) std::fclose(in);
    if (out) std::fclose(out);
    state.SetIterationTime(Seconds(start, std::chrono::steady_clock::now()));
  }
  std::remove(copy.c_str());
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(std::filesystem::file_size(path)));
}

void IndexingPass(benchmark::State& state) {
  const std::string path = Shuffled();
  nxUtils.SetTempFolder(Folder() + "Temp");
  for (auto _ : state) {
    std::filesystem::remove(Folder() + "shuffled-" + std::to_string(kMiB) + "MiB.ydf");
    std::filesystem::remove_all(Folder() + "Indexes");
    TYVDReader reader;
    reader.SetIndexFolder(Folder() + "Indexes");
    // The pass is the second "Initializing" span of the open (the first one
    // builds the statistics of the unsorted copy).
    std::vector<std::chrono::steady_clock::time_point> starts, ends;
    std::vector<bool> initializing;
    std::vector<double> cpuStarts, cpuEnds;
    std::vector<std::pair<double, double>> splitStarts, splitEnds;
    reader.OnYvdIndexingStart = [&](TyvdRoot*, const std::string& title) {
      cpuStarts.push_back(CpuSeconds());
      splitStarts.push_back(UserSystemSeconds());
      starts.push_back(std::chrono::steady_clock::now());
      initializing.push_back(title.rfind("Initializing", 0) == 0);
    };
    reader.OnYvdIndexingEnd = [&] {
      ends.push_back(std::chrono::steady_clock::now());
      cpuEnds.push_back(CpuSeconds());
      splitEnds.push_back(UserSystemSeconds());
    };
    if (!reader.OpenFile(path) || starts.size() < 3 || ends.size() < 3) {
      state.SkipWithError("the recording did not open through the pass");
      return;
    }
    state.SetIterationTime(Seconds(starts[2], ends[2]));
    // CPU time of all the process's threads during the pass.
    state.counters["pass_cpu_s"] = cpuEnds[2] - cpuStarts[2];
    // The kernel's share is mostly page-cache copies of what is read and written.
    state.counters["pass_user_s"] = splitEnds[2].first - splitStarts[2].first;
    state.counters["pass_sys_s"] = splitEnds[2].second - splitStarts[2].second;
    state.counters["tabs"] = double(reader.GetFile(0)->tabs.size());
  }
  struct rusage usage {};
  ::getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_rss_MiB"] = double(usage.ru_maxrss) / 1024.0;
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(std::filesystem::file_size(path)));
}

}  // namespace

// The kernel of a virtual machine hands out pages the host has backed
// already (fast) or has to back first (slow), so one run of either says
// little: each runs three times, and the best and the median count. A copy
// right after another one writes into the pages that one freed.
double Best(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

BENCHMARK(PlainCopy)
    ->ArgName("pause_s")
    ->Arg(0)
    ->Arg(10)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(3)
    ->ComputeStatistics("best", Best)
    ->Unit(benchmark::kSecond);
BENCHMARK(IndexingPass)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(3)
    ->ComputeStatistics("best", Best)
    ->Unit(benchmark::kSecond);

BENCHMARK_MAIN();
