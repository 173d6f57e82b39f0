// Opening a fresh unsorted recording (working copy, block index, indexing
// pass, reopening the sorted copy with its statistics) against a plain copy
// of the same file made right before it, on 10 MiB and 1 GiB recordings:
// the bench's own copy through a buffer (copy_s) and a warm `cp`, which
// lets the kernel copy (cp_s, copy_file_range). Goals (bench/goals.txt):
// the whole open within 4x of the warm cp at 10 MiB and 2.5x at 1 GiB, the
// indexing pass alone within 3x of the bench's copy at 1 GiB. Each
// iteration copies first and opens at once after, so both meet the machine
// in the same state; the ratios are per iteration. Then
// the statistics of a sorted 1 GiB recording, built by one thread and by a
// team, and the statistics thread's walk of the sorted copy an open writes.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "BenchDir.h"
#include "YvdFixture.h"
#include "foundation/CUnitNXUtils.h"
#include "recording/TYVDReader.h"
#include "recording/TyvdStatisticsTap.h"

namespace fy = fixture::yvd;

namespace {

using Clock = std::chrono::steady_clock;

BenchDir& Dir() {
  static BenchDir dir;
  return dir;
}

// Ten bits of the message counter reversed: every run of 1,024 messages comes
// out of time order.
uint32_t Reverse10(uint32_t v) {
  uint32_t r = 0;
  for (int i = 0; i < 10; ++i) r |= ((v >> i) & 1u) << (9 - i);
  return r;
}

// A recording of `mib` MiB, shuffled or sorted: five messages of one 16-bit
// signal each.
std::string Recording(int64_t mib, bool sorted = false) {
  static std::map<std::pair<int64_t, bool>, std::string> made;
  if (auto it = made.find({mib, sorted}); it != made.end()) return it->second;
  const std::string path = Dir().file(std::string(sorted ? "sorted-" : "shuffled-") + std::to_string(mib) + "MiB.yvd");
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
  if (!sorted) r.header->flags = 0;
  fy::Tab tab;
  tab.generatedCount = uint64_t(mib) * 2048 * 36 - 1;
  tab.generate = [sorted](uint64_t i) {
    const uint32_t t = 1000 + static_cast<uint32_t>(sorted ? i : (i & ~uint64_t(1023)) | Reverse10(uint32_t(i & 1023)));
    fy::Message14 m{static_cast<uint16_t>(0x20 + i % 5), t, {}};
    m.data[0] = static_cast<uint8_t>(i);
    m.data[1] = static_cast<uint8_t>(i >> 8);
    return m;
  };
  r.tabs.push_back(std::move(tab));
  if (!fy::WriteRecording(path, r)) return std::string();
  return made[{mib, sorted}] = path;
}

double CpuSeconds() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// CPU time of the calling thread alone.
double ThreadCpuSeconds() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

double CopySeconds(const std::string& from, const std::string& to) {
  static std::vector<char> buffer(4 << 20);
  const auto start = Clock::now();
  FILE* in = std::fopen(from.c_str(), "rb");
  FILE* out = std::fopen(to.c_str(), "wb");
  for (size_t n; in && out && (n = std::fread(buffer.data(), 1, buffer.size(), in)) > 0;)
    std::fwrite(buffer.data(), 1, n, out);
  if (in) std::fclose(in);
  if (out) std::fclose(out);
  const double seconds = Seconds(start, Clock::now());
  std::remove(to.c_str());
  return seconds;
}

// A copy as `cp` makes it on Linux: the kernel copies the bytes from file
// to file (copy_file_range), none of them passing through the process.
double KernelCopySeconds(const std::string& from, const std::string& to) {
  const auto start = Clock::now();
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (in >= 0 && out >= 0)
    while (::copy_file_range(in, nullptr, out, nullptr, size_t(1) << 30, 0) > 0) {
    }
  if (in >= 0) ::close(in);
  if (out >= 0) ::close(out);
  const double seconds = Seconds(start, Clock::now());
  std::remove(to.c_str());
  return seconds;
}

void OpenUnsorted(benchmark::State& state) {
  const int64_t mib = state.range(0);
  const std::string path = Recording(mib);
  if (path.empty()) {
    state.SkipWithError("the recording could not be written");
    return;
  }
  const std::string working = path.substr(0, path.size() - 4) + ".ydf";
  nxUtils.SetTempFolder(Dir().file("Temp/"));
  for (auto _ : state) {
    std::filesystem::remove(working);
    std::filesystem::remove_all(Dir().file("Indexes"));
    const double cp = KernelCopySeconds(path, Dir().file("cp.bin"));
    const double copy = CopySeconds(path, Dir().file("copy.bin"));
    TYVDReader reader;
    reader.SetIndexFolder(Dir().file("Indexes"));
    // The open's spans: "Indexing" for a block index, "Initializing" for
    // statistics and for the pass.
    std::vector<std::pair<std::string, Clock::time_point>> starts;
    std::vector<Clock::time_point> ends;
    std::vector<double> cpuStarts, cpuEnds, ownStarts, ownEnds;
    reader.OnYvdIndexingStart = [&](TyvdRoot*, const std::string& title) {
      starts.emplace_back(title, Clock::now());
      cpuStarts.push_back(CpuSeconds());
      ownStarts.push_back(ThreadCpuSeconds());
    };
    reader.OnYvdIndexingEnd = [&] {
      ends.push_back(Clock::now());
      cpuEnds.push_back(CpuSeconds());
      ownEnds.push_back(ThreadCpuSeconds());
    };
    const double openCpu = CpuSeconds();
    const auto start = Clock::now();
    const bool opened = reader.OpenFile(path);
    const auto end = Clock::now();
    state.counters["open_cpu_s"] = CpuSeconds() - openCpu;
    if (!opened || starts.empty() || starts.size() != ends.size()) {
      state.SkipWithError("the recording did not open through the pass");
      return;
    }
    // The sorted copy's block index is the last "Indexing" span; the pass is
    // the "Initializing" span right before it, its statistics the one after.
    auto initializing = [&](size_t i) { return starts[i].first.rfind("Initializing", 0) == 0; };
    size_t sortedIndex = starts.size();
    while (sortedIndex > 0 && initializing(sortedIndex - 1)) --sortedIndex;
    if (sortedIndex < 2 || !initializing(sortedIndex - 2)) {
      state.SkipWithError("the open did not run the pass");
      return;
    }
    const double pass = Seconds(starts[sortedIndex - 2].second, ends[sortedIndex - 2]);
    // CPU time of all the process's threads during the pass.
    state.counters["pass_cpu_s"] = cpuEnds[sortedIndex - 2] - cpuStarts[sortedIndex - 2];
    // CPU time of the opening thread alone during the pass: against pass_s,
    // how long it waited for the pass's other threads.
    state.counters["pass_own_cpu_s"] = ownEnds[sortedIndex - 2] - ownStarts[sortedIndex - 2];
    double statistics = 0;
    double statisticsCpu = 0;
    for (size_t i = sortedIndex; i < starts.size(); ++i) {
      statistics += Seconds(starts[i].second, ends[i]);
      statisticsCpu += cpuEnds[i] - cpuStarts[i];
    }
    state.counters["sorted_statistics_cpu_s"] = statisticsCpu;
    // The sorted copy's block index, and the unsorted one's before the pass
    // where the open built one.
    state.counters["sorted_index_s"] = Seconds(starts[sortedIndex - 1].second, ends[sortedIndex - 1]);
    state.counters["unsorted_index_s"] = sortedIndex > 2 ? Seconds(starts.front().second, ends.front()) : 0.0;
    const double open = Seconds(start, end);
    state.SetIterationTime(open);
    state.counters["copy_s"] = copy;
    state.counters["working_copy_s"] = Seconds(start, starts.front().second);
    state.counters["pass_s"] = pass;
    state.counters["sorted_statistics_s"] = statistics;
    state.counters["open_per_copy"] = open / copy;
    state.counters["cp_s"] = cp;
    state.counters["open_per_cp"] = open / cp;
    state.counters["pass_per_copy"] = pass / copy;
    state.counters["tabs"] = double(reader.GetFile(0)->tabs.size());
  }
  std::filesystem::remove(working);
  std::filesystem::remove_all(Dir().file("Indexes"));
  std::filesystem::remove_all(Dir().file("Temp"));
  struct rusage usage {};
  ::getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_rss_MiB"] = double(usage.ru_maxrss) / 1024.0;
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(std::filesystem::file_size(path)));
}

// The statistics of a sorted recording built again and again, by one
// thread (threads:1) and by a team sized by the cores (threads:0).
void Statistics(benchmark::State& state) {
  const std::string path = Recording(state.range(0), true);
  TYVDReader reader;
  reader.SetIndexFolder(Dir().file("StatisticsIndexes"));
  reader.StatisticsThreads = uint32_t(state.range(1));
  TyvdRoot* root = path.empty() || !reader.OpenFile(path) ? nullptr : reader.FindFile(path);
  if (!root) {
    state.SkipWithError("the recording did not open");
    return;
  }
  for (auto _ : state) {
    const double cpu = CpuSeconds();
    const auto start = Clock::now();
    root->BuildTabPointInfo();
    state.SetIterationTime(Seconds(start, Clock::now()));
    state.counters["cpu_s"] = CpuSeconds() - cpu;
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(std::filesystem::file_size(path)));
  reader.CloseAll();
  std::filesystem::remove(path.substr(0, path.size() - 4) + ".ydf");
  std::filesystem::remove_all(Dir().file("StatisticsIndexes"));
}

// The statistics of the sorted copy that opening the shuffled recording
// writes, gathered again and again from that copy by the thread that gathers
// them during the open (its start, the copy's signals, the walk): the open
// waits for it at its end whenever it walks slower than the pass writes.
void CopyStatistics(benchmark::State& state) {
  const std::string path = Recording(state.range(0));
  nxUtils.SetTempFolder(Dir().file("Temp/"));
  TYVDReader reader;
  reader.SetIndexFolder(Dir().file("CopyIndexes"));
  TyvdRoot* root = path.empty() || !reader.OpenFile(path) ? nullptr : reader.FindFile(path);
  if (!root) {
    state.SkipWithError("the recording did not open");
    return;
  }
  const std::string copy = root->workingFileName;
  std::string head(root->GetDataOffset(), '\0');
  const uint64_t size = std::filesystem::file_size(copy);
  if (FILE* f = std::fopen(copy.c_str(), "rb")) {
    if (std::fread(head.data(), 1, head.size(), f) != head.size()) head.clear();
    std::fclose(f);
  }
  double cpu = 0;
  for (auto _ : state) {
    const double cpuBefore = CpuSeconds();
    const auto start = Clock::now();
    TyvdStatisticsTap tap(&reader, copy);
    tap.Begin(head);
    const bool gathered = tap.Finish(size - head.size()) != nullptr;
    state.SetIterationTime(Seconds(start, Clock::now()));
    cpu += CpuSeconds() - cpuBefore;
    if (!gathered) {
      state.SkipWithError("no statistics gathered");
      break;
    }
  }
  // CPU time of the whole process per walk, the walking thread's above all.
  state.counters["cpu_s"] = benchmark::Counter(cpu, benchmark::Counter::kAvgIterations);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size));
  reader.CloseAll();
  std::filesystem::remove(copy);
  std::filesystem::remove_all(Dir().file("CopyIndexes"));
  std::filesystem::remove_all(Dir().file("Temp"));
}

}  // namespace

// The kernel of a virtual machine hands out pages the host has backed
// already (fast) or has to back first (slow), so one run says little: each
// size runs several times, and the best and the median count. The first
// open of the process makes its threads and its kept pages: of three runs
// it would be one, and the median the slower of the other two, so the
// small recording, whose runs are short, runs nine times.
double Best(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

BENCHMARK(OpenUnsorted)
    ->ArgName("MiB")
    ->Arg(10)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(9)
    ->ComputeStatistics("best", Best)
    ->Unit(benchmark::kSecond);
BENCHMARK(OpenUnsorted)
    ->ArgName("MiB")
    ->Arg(1024)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(3)
    ->ComputeStatistics("best", Best)
    ->Unit(benchmark::kSecond);

BENCHMARK(Statistics)
    ->ArgNames({"MiB", "threads"})
    ->Args({1024, 1})
    ->Args({1024, 0})
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(3)
    ->ComputeStatistics("best", Best)
    ->Unit(benchmark::kSecond);

BENCHMARK(CopyStatistics)
    ->ArgName("MiB")
    ->Arg(10)
    ->UseManualTime()
    ->Iterations(10)
    ->Repetitions(3)
    ->ComputeStatistics("best", Best)
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
