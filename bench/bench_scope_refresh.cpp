// The scope's refresh of 8 items on a plot 1,600 pixels wide: the whole
// range, and a pan by a tenth of the window, over an MDF file and a
// recording of 10 MB and of 1 GB. A pan and a redraw of the whole range
// have to stay under 70 ms on the large file and under 20 ms on the small
// one once the file is open (indexed, its overview's summaries built).
// ScopeFirstView: a file opened in a new scope and drawn whole, against a
// read of the file's bytes (as `cat` does) right before it, the file in the
// system's cache; counter `ratio` (first view / read), to stay within 1.5.
//
// Arguments: format (0 MDF, 1 recording), size in MiB. The files are written
// once per run into a bench folder, with the recording's index beside them.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>

#include <memory>
#include <string>
#include <vector>

#include "BenchDir.h"
#include "MdfFixture.h"
#include "YvdFixture.h"
#include "formats/MdfBlocks.h"
#include "formats/MdfSummary.h"
#include "formats/TPinReader.h"
#include "formats/TamrixCS.h"
#include "formats/TamrixMDF.h"
#include "recording/TYVDReader.h"
#include "viewer/TnxScope.h"

namespace fy = fixture::yvd;

namespace {

constexpr int kItems = 8;
constexpr int kMessages = 2;  // recording: two message handles of four 16-bit items each

std::string Folder() {
  static BenchDir dir;
  return dir.path() + "/";
}

bool Exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// 8 unsigned 16-bit channels after the time, one record every millisecond.
std::string MdfFile(int64_t mib) {
  const std::string path = Folder() + "scope-" + std::to_string(mib) + "MiB.dat";
  if (Exists(path)) return path;
  constexpr uint16_t kRecordSize = 8 + 2 * kItems;
  const auto records = uint32_t(mib * 1024 * 1024 / kRecordSize);
  std::vector<mdffix::Channel> channels;
  for (int i = 0; i < kItems; ++i) {
    mdffix::Channel c;
    c.name = "C" + std::to_string(i);
    c.dataType = 0;
    c.startBit = uint16_t(64 + 16 * i);
    c.bits = 16;
    channels.push_back(c);
  }
  mdffix::File file;
  file.groups.push_back(
      mdffix::TimedGroup(0.001, records, channels, kRecordSize, [](uint32_t r, std::vector<uint8_t>& rec) {
        for (int i = 0; i < kItems; ++i) mdffix::PutBits(rec, unsigned(64 + 16 * i), 16, (r * (i + 1)) & 0xFFFF);
      }));
  if (!mdffix::WriteFile(file, path)) return {};
  return path;
}

std::string YvdFile(int64_t mib) {
  const std::string path = Folder() + "scope-" + std::to_string(mib) + "MiB.yvd";
  if (Exists(path)) return path;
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
  tab.generatedCount = uint64_t(mib) * 2048 * 36 - 1;
  tab.generate = [](uint64_t i) {
    fy::Message14 m{static_cast<uint16_t>(0x20 + i % kMessages), static_cast<uint32_t>(1000 + i), {}};
    for (int k = 0; k < 8; ++k) m.data[k] = static_cast<uint8_t>(i >> (k % 4));
    return m;
  };
  r.tabs.push_back(std::move(tab));
  if (!fy::WriteRecording(path, r)) return {};
  return path;
}

// A scope over one file with a plot 1,600 pixels wide, the whole range shown.
struct Scope {
  TMDFReader mdf;
  TYVDReader yvd;
  TCCSReader ccs;
  TPinReader pin;
  TMorlenRedChart chart;
  std::unique_ptr<TnxScope> scope;
  bool ok = false;

  explicit Scope(const benchmark::State& state) {
    const bool recording = state.range(0) == 1;
    const std::string path = recording ? YvdFile(state.range(1)) : MdfFile(state.range(1));
    yvd.SetIndexFolder(Folder() + "Indexes");
    chart.SetSize(1700, 600);
    scope = std::make_unique<TnxScope>(chart, TnxScopeReaders{&mdf, &yvd, &ccs, &pin});
    const int margin = scope->GetScopeResolution() - chart.Width();
    chart.SetSize(1600 - margin, 600);
    std::string error;
    ok = !path.empty() && scope->OpenFile(path, error) && scope->GetScopeResolution() == 1600 &&
         scope->AllItemData().size() == size_t(kItems);
  }
};

void ScopeRefreshWhole(benchmark::State& state) {
  Scope s(state);
  if (!s.ok) {
    state.SkipWithError("cannot set the scope up");
    return;
  }
  const double end = s.scope->GetTabEndTime();
  size_t points = 0;
  for (auto _ : state) {
    s.scope->ShowTimeRange(true, 0, end);
    points = s.scope->AllItemData()[0]->Series->Values().Count();
  }
  state.counters["points"] = double(points);
  // The memory the overview's summaries of the MDF file take.
  if (state.range(0) == 0)
    if (const TmdfCG* group = static_cast<TmdfCN*>(s.scope->AllItemData()[0]->Item)->Group(); group && group->summary)
      state.counters["summary_MiB"] = double(group->summary->Bytes()) / (1 << 20);
}

void ScopePan(benchmark::State& state) {
  Scope s(state);
  if (!s.ok) {
    state.SkipWithError("cannot set the scope up");
    return;
  }
  const double end = s.scope->GetTabEndTime();
  const double span = end / 2;
  double t0 = end / 4;
  s.scope->ShowTimeRange(false, t0, t0 + span);
  double step = span / 10;
  for (auto _ : state) {
    if (t0 + step < 0 || t0 + step + span > end) step = -step;
    t0 += step;
    s.scope->ScopeScroll(t0, t0 + span);
    s.scope->ShowPointsTimer();
  }
}

// Seconds to read the whole file in 1 MiB pieces.
double ReadSeconds(const std::string& path) {
  const auto t0 = std::chrono::steady_clock::now();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return NAN;
  std::vector<char> piece(1 << 20);
  while (::read(fd, piece.data(), piece.size()) > 0) {
  }
  ::close(fd);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void ScopeFirstView(benchmark::State& state) {
  const std::string path = state.range(0) == 1 ? YvdFile(state.range(1)) : MdfFile(state.range(1));
  ReadSeconds(path);
  std::vector<double> ratios, reads;
  for (auto _ : state) {
    const double read = ReadSeconds(path);
    const auto t0 = std::chrono::steady_clock::now();
    double seconds = 0;
    {
      Scope s(state);
      seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      if (!s.ok) {
        state.SkipWithError("cannot set the scope up");
        return;
      }
    }
    state.SetIterationTime(seconds);
    ratios.push_back(seconds / read);
    reads.push_back(read);
  }
  const auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? NAN : v[v.size() / 2];
  };
  state.counters["ratio"] = median(ratios);
  state.counters["read_ms"] = median(reads) * 1000;
}

void Sizes(benchmark::internal::Benchmark* b) {
  b->ArgNames({"format", "MiB"});
  for (int format : {0, 1})
    for (int mib : {10, 1024}) b->Args({format, mib});
  b->Unit(benchmark::kMillisecond);
}

}  // namespace

BENCHMARK(ScopeRefreshWhole)->Apply(Sizes);
BENCHMARK(ScopePan)->Apply(Sizes);
BENCHMARK(ScopeFirstView)
    ->ArgNames({"format", "MiB"})
    ->Args({0, 1024})
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
