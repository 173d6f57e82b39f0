// Bulk paths over an MDF 3.30 file of 20 float channels (half of them with a
// linear conversion) and a double time channel: every channel read whole, one
// channel read whole, and the whole file exported to MDF 3.20 and MDF 4.11;
// reads against reading the file's bytes, exports against copying them, in
// the same run. The MAT export (one matrix of times and values per channel)
// against writing its output's bytes with fwrite, measured right after each
// export, in this process and by a command of its own. Files of about 10 MB,
// 150 MB and 1 GB are written at run time with the project's own fixture
// writer. QDEK_BENCH_PROBE names another qdek-probe to run (an earlier
// build, for figures before and after).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "BenchDir.h"
#include "MdfFixture.h"
#include "formats/MdfColumnReader.h"
#include "formats/MdfSignalSet.h"
#include "formats/MdfWriter.h"
#include "formats/TamrixMDF.h"
#include "platform/Files.h"
#include "tools/CUnitNXRecordingConverter.h"

namespace {

constexpr int kChannels = 20;
constexpr uint16_t kRecordBytes = 8 + 4 * kChannels;
constexpr uint32_t kChunk = 8192;  // records the consumer takes at a time

double PeakRssMb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return double(usage.ru_maxrss) / 1024.0;
}

BenchDir& Folder() {
  static BenchDir dir;
  return dir;
}

// The file of about `megabytes` MB, written once per run.
const std::string& File(int megabytes) {
  static std::map<int, std::string> files;
  auto found = files.find(megabytes);
  if (found != files.end()) return found->second;
  const uint32_t records = uint32_t(int64_t(megabytes) * 1000000 / kRecordBytes);
  std::vector<mdffix::Channel> channels;
  for (int c = 0; c < kChannels; ++c) {
    mdffix::Channel ch;
    ch.name = "s" + std::to_string(c);
    ch.dataType = 2;
    ch.startBit = uint16_t(64 + 32 * c);
    ch.bits = 32;
    if (c % 2) {
      mdffix::Conversion linear;
      linear.type = 0;
      linear.units = "V";
      linear.params = {0.5, 0.1};
      ch.conversion = linear;
    }
    channels.push_back(ch);
  }
  mdffix::File file;
  mdffix::DataGroup group = mdffix::TimedGroup(0.001, 0, channels, kRecordBytes, nullptr);
  group.groups.front().recordCount = records;
  group.generate = [](uint32_t r, std::vector<uint8_t>& record) {
    mdffix::PutF64(record, 0, r * 0.001);
    for (int c = 0; c < kChannels; ++c) mdffix::PutF32(record, 8 + 4 * c, float(std::sin(r * 0.001 + c)));
  };
  file.groups.push_back(std::move(group));
  const std::string path = Folder().file("in" + std::to_string(megabytes) + ".dat");
  if (!mdffix::WriteFile(file, path)) std::abort();
  return files[megabytes] = path;
}

void Counters(benchmark::State& state, const std::string& path) {
  const int64_t bytes = GetFileSize64(path);
  state.SetBytesProcessed(int64_t(state.iterations()) * bytes);
  state.counters["file_mb"] = double(bytes) / 1e6;
  state.counters["peak_rss_mb"] = PeakRssMb();
}

// The baseline: the file's bytes read in blocks of 1 MiB.
void BM_ReadFileBytes(benchmark::State& state) {
  const std::string& path = File(int(state.range(0)));
  std::vector<char> block(1 << 20);
  for (auto _ : state) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    int64_t sum = 0;
    for (ssize_t got; (got = ::read(fd, block.data(), block.size())) > 0;) sum += block[size_t(got) - 1];
    ::close(fd);
    benchmark::DoNotOptimize(sum);
  }
  Counters(state, path);
}

// The baseline of the exports: the file's bytes read and written to a new
// file in blocks of 1 MiB.
void BM_CopyFileBytes(benchmark::State& state) {
  const std::string& path = File(int(state.range(0)));
  const std::string out = Folder().file("copy.dat");
  std::vector<char> block(1 << 20);
  for (auto _ : state) {
    const int in = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    const int to = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    for (ssize_t got; (got = ::read(in, block.data(), block.size())) > 0;)
      if (::write(to, block.data(), size_t(got)) != got) state.SkipWithError("copy failed");
    ::close(to);
    ::close(in);
  }
  Counters(state, path);
  std::remove(out.c_str());
}

// Reads the chosen channels whole through the signal set's buffers, a chunk
// of records at a time, and keeps the sum of their values.
void BM_SignalSetAllChannels(benchmark::State& state) {
  const std::string& path = File(int(state.range(0)));
  double sum = 0;
  for (auto _ : state) {
    TMDFReader reader;
    if (!reader.OpenFile(path)) std::abort();
    auto set = reader.CreateSignalSet();
    std::vector<TmdfCN*> wanted;
    for (int c = 0; c < kChannels; ++c) {
      wanted.push_back(reader.GetFile(0)->FindChannel("s" + std::to_string(c)));
      set->Add(wanted.back());
    }
    set->SetBufferSize(kChunk);
    const uint32_t records = wanted.front()->Group()->recordCount;
    for (uint32_t first = 0; first < records; first += kChunk) {
      set->ReadData(-1, first, std::min(kChunk, records - first));
      for (TmdfCN* c : wanted) {
        const TmdfBufferValues* values = set->FindValues(c);
        for (int32_t i = 0; i < values->count; ++i) sum += values->Value(i);
      }
    }
  }
  benchmark::DoNotOptimize(sum);
  Counters(state, path);
}

// The same as columns of doubles, with the time.
void ReadColumns(benchmark::State& state, int count) {
  const std::string& path = File(int(state.range(0)));
  double sum = 0;
  for (auto _ : state) {
    TMDFReader reader;
    if (!reader.OpenFile(path)) std::abort();
    TmdfCG& group = *reader.GetFile(0)->FindChannel("s0")->Group();
    std::vector<TmdfCN*> wanted{group.timeChannel};
    for (int c = 0; c < count; ++c) wanted.push_back(reader.GetFile(0)->FindChannel("s" + std::to_string(c)));
    TmdfColumnReader columns(reader, group, wanted);
    std::vector<std::vector<double>> values;
    for (uint32_t first = 0; columns.Read(first, kChunk, values) > 0; first += kChunk)
      for (const auto& column : values)
        for (double v : column) sum += v;
  }
  benchmark::DoNotOptimize(sum);
  Counters(state, path);
}

void BM_ReadAllChannels(benchmark::State& state) { ReadColumns(state, kChannels); }
void BM_ReadOneChannel(benchmark::State& state) { ReadColumns(state, 1); }

void BM_ExportMdf320(benchmark::State& state) {
  const std::string& path = File(int(state.range(0)));
  const std::string out = Folder().file("out.mdf");
  for (auto _ : state) {
    TMDFReader reader;
    if (!reader.OpenFile(path)) std::abort();
    auto set = reader.CreateSignalSet();
    for (TmdfCN* c : reader.GetFile(0)->channels)
      if (c->kind == 0) set->Add(c);
    set->ResetJoin();
    TMDFWriter writer;
    writer.SetExportVersion(mdfwv320);
    writer.RecordingTime = 40000;
    writer.Now = [] { return 40000.0; };
    if (!writer.ExportSignalSet(out, *set, std::nan(""), 0)) state.SkipWithError("export failed");
  }
  Counters(state, path);
  std::remove(out.c_str());
}

// The whole file exported by `qdek-probe export` in a process of its own, so
// that the peak memory counted is the export's alone. The kernel starts a
// spawned process's peak at the benchmark's own resident size (about 11 MB),
// so a figure that low means "no more than that".
// Runs qdek-probe with `args` (standard output to /dev/null) once per
// iteration; counts the process's peak memory and CPU time.
// `between` runs after each iteration, outside the time taken.
void ProbeRun(benchmark::State& state, const std::string& path, const std::vector<std::string>& args,
              const std::function<void()>& between = {}) {
  const char* other = std::getenv("QDEK_BENCH_PROBE");
  const std::string probe = other && *other ? std::string(other) : std::string(QDEK_BINARY_DIR) + "/bin/qdek-probe";
  std::vector<std::string> all{probe};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  argv.reserve(all.size() + 1);
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  double peak = 0;
  double cpu = 0;  // seconds the command's process ran, beside the wall time of a loaded machine
  for (auto _ : state) {
    pid_t pid = 0;
    if (posix_spawn(&pid, probe.c_str(), &actions, nullptr, argv.data(), environ) != 0) {
      state.SkipWithError("cannot start qdek-probe");
      break;
    }
    int status = 0;
    rusage usage{};
    if (::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("qdek-probe failed");
      break;
    }
    peak = std::max(peak, double(usage.ru_maxrss) / 1024.0);
    cpu += double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           1e-6 * double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
    if (between) {
      state.PauseTiming();
      between();
      state.ResumeTiming();
    }
  }
  posix_spawn_file_actions_destroy(&actions);
  Counters(state, path);
  state.counters["probe_peak_rss_mb"] = peak;
  state.counters["probe_cpu_s"] = benchmark::Counter(cpu, benchmark::Counter::kAvgIterations);
}

void ProbeExport(benchmark::State& state, const char* format) {
  const std::string& path = File(int(state.range(0)));
  const std::string out = Folder().file(std::string("out.") + format);
  ProbeRun(state, path, {"export", path, "--format", format, "--out", out});
  state.counters["out_mb"] = double(GetFileSize64(out)) / 1e6;
  std::remove(out.c_str());
}

void BM_ProbeExportMdf320(benchmark::State& state) { ProbeExport(state, "mdf320"); }

// Seconds fwrite takes to write `bytes` to a new file through a buffer of
// the export's size, with the CPU time it takes beside. With `over`, the
// bytes replace an existing file as an export over one does: written under
// a name of their own, flushed to the disk, then renamed over it.
double FwriteSeconds(const std::string& path, int64_t bytes, double& cpu, bool over = false) {
  std::vector<char> block(0x50000, '1');
  const std::string written = over ? path + ".new" : path;
  if (over) std::fclose(std::fopen(path.c_str(), "wb"));
  rusage before{}, after{};
  getrusage(RUSAGE_SELF, &before);
  const auto start = std::chrono::steady_clock::now();
  FILE* f = std::fopen(written.c_str(), "wb");
  for (int64_t left = bytes; f && left > 0;) {
    const size_t n = size_t(std::min<int64_t>(left, int64_t(block.size())));
    std::fwrite(block.data(), 1, n, f);
    left -= int64_t(n);
  }
  if (f && over) {
    std::fflush(f);
    ::fsync(::fileno(f));
  }
  if (f) std::fclose(f);
  if (over) std::rename(written.c_str(), path.c_str());
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  getrusage(RUSAGE_SELF, &after);
  const auto time = [](const rusage& u) {
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + 1e-6 * double(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
  };
  cpu = time(after) - time(before);
  std::remove(path.c_str());
  return seconds;
}

double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + 1e-6 * double(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

// The same export in this process, without the command's start: the file
// opened, its channels walked and the MAT file written. The second argument
// 1: over an existing file, which the export flushes to the disk before it
// takes its name, and so does fwrite then.
void BM_ExportMat(benchmark::State& state) {
  const std::string& path = File(int(state.range(0)));
  const bool over = state.range(1) != 0;
  const std::string out = Folder().file("out.mat");
  double fwriteS = 0, fwriteCpu = 0, cpu = 0;
  int64_t outBytes = 0;
  for (auto _ : state) {
    if (over) {
      state.PauseTiming();
      std::fclose(std::fopen(out.c_str(), "wb"));
      state.ResumeTiming();
    }
    const double cpuStart = CpuSeconds();
    TMDFReader reader;
    if (!reader.OpenFile(path)) std::abort();
    auto set = reader.CreateSignalSet();
    for (TmdfCN* c : reader.GetFile(0)->channels)
      if (c->kind == 0) set->Add(c);
    TRecordingConverter converter;
    converter.ValuePrecision = rcpDouble;
    TExportItemSets sets;
    converter.ExecuteExportOptions(rcfMat, 0, 0xF1, 2, nullptr, sets);
    if (converter.ExportRecording(out, rcfMat, set.get(), nullptr, nullptr, nullptr, -1) != rcrWritten)
      state.SkipWithError("MAT export failed");
    cpu += CpuSeconds() - cpuStart;
    state.PauseTiming();
    outBytes = GetFileSize64(out);
    std::remove(out.c_str());
    double fwriteCpuOnce = 0;
    fwriteS += FwriteSeconds(Folder().file("same-bytes.bin"), outBytes, fwriteCpuOnce, over);
    fwriteCpu += fwriteCpuOnce;
    state.ResumeTiming();
  }
  const double n = double(state.iterations());
  Counters(state, path);
  state.counters["out_mb"] = double(outBytes) / 1e6;
  state.counters["cpu_s"] = cpu / n;
  state.counters["fwrite_s"] = fwriteS / n;
  state.counters["fwrite_cpu_s"] = fwriteCpu / n;
  state.counters["x_fwrite"] = benchmark::Counter(fwriteS, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["x_fwrite_cpu"] = cpu / std::max(1e-9, fwriteCpu);
}

// Seconds a process that does nothing takes from its start to its end: what
// any command costs before its work (on a virtual machine, tens of ms).
double SpawnSeconds() {
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  char name[] = "/bin/true";
  char* argv[] = {name, nullptr};
  if (posix_spawn(&pid, name, nullptr, nullptr, argv, environ) != 0) return 0;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Seconds a command that writes `bytes` to a new file with fwrite takes,
// started and waited for as qdek-probe is; its CPU time in `cpu`.
double WriteCommandSeconds(const std::string& path, int64_t bytes, double& cpu) {
  std::string program = std::string(QDEK_BINARY_DIR) + "/bin/write_bytes";
  std::string count = std::to_string(bytes);
  std::string file = path;
  char* argv[] = {program.data(), file.data(), count.data(), nullptr};
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ) != 0) return 0;
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  cpu = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
        1e-6 * double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
  std::remove(path.c_str());
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? seconds : 0;
}

// The whole file exported to a MAT file of matrices by `qdek-probe convert`;
// each export's output is removed and its bytes written again by fwrite
// right after it, so both meet the machine in the same state. A command
// cannot take less than a process's start and end: x_fwrite_spawn sets the
// export against fwrite plus an empty process's run, and x_command against
// a command of its own that fwrites the same bytes (write_bytes), each
// measured beside it.
void BM_ProbeExportMat(benchmark::State& state) {
  const std::string& path = File(int(state.range(0)));
  const std::string out = Folder().file("out.mat");
  double fwriteS = 0, fwriteCpu = 0, spawnS = 0, commandS = 0, commandCpu = 0;
  int64_t outBytes = 0;
  ProbeRun(state, path, {"convert", path, "--format", "4", "--out", out}, [&] {
    outBytes = GetFileSize64(out);
    std::remove(out.c_str());
    double cpu = 0;
    fwriteS += FwriteSeconds(Folder().file("same-bytes.bin"), outBytes, cpu);
    fwriteCpu += cpu;
    spawnS += SpawnSeconds();
    const double seconds = WriteCommandSeconds(Folder().file("same-bytes.bin"), outBytes, cpu);
    if (seconds <= 0) state.SkipWithError("write_bytes failed");
    commandS += seconds;
    commandCpu += cpu;
  });
  const double n = double(state.iterations());
  state.counters["out_mb"] = double(outBytes) / 1e6;
  state.counters["fwrite_s"] = fwriteS / n;
  state.counters["fwrite_cpu_s"] = fwriteCpu / n;
  state.counters["spawn_s"] = spawnS / n;
  state.counters["command_s"] = commandS / n;
  state.counters["command_cpu_s"] = commandCpu / n;
  // The export's mean wall time per fwrite's; CPU time likewise.
  state.counters["x_fwrite"] = benchmark::Counter(fwriteS, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["x_fwrite_spawn"] =
      benchmark::Counter(fwriteS + spawnS, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["x_command"] = benchmark::Counter(commandS, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  // probe_cpu_s holds the sum of the iterations until it is reported.
  state.counters["x_fwrite_cpu"] = state.counters["probe_cpu_s"].value / std::max(1e-9, fwriteCpu);
  state.counters["x_command_cpu"] = state.counters["probe_cpu_s"].value / std::max(1e-9, commandCpu);
}
void BM_ProbeExportMdf411(benchmark::State& state) { ProbeExport(state, "mdf411"); }

// One channel read whole by `qdek-probe read`, its lines written as they are
// read: against reading the file's bytes (BM_ReadFileBytes).
void BM_ProbeReadOneChannel(benchmark::State& state) {
  const std::string& path = File(int(state.range(0)));
  ProbeRun(state, path, {"read", path, "--signal", "s1"});
}

}  // namespace

// 10 MB, 150 MB (the size of a long day's logging) and 1 GB.
void Sizes(benchmark::internal::Benchmark* b) { b->Arg(10)->Arg(150)->Arg(1000)->Unit(benchmark::kMillisecond); }

BENCHMARK(BM_ReadFileBytes)->Apply(Sizes);
BENCHMARK(BM_SignalSetAllChannels)->Apply(Sizes);
BENCHMARK(BM_ReadAllChannels)->Apply(Sizes);
BENCHMARK(BM_ReadOneChannel)->Apply(Sizes);
BENCHMARK(BM_CopyFileBytes)->Apply(Sizes);
BENCHMARK(BM_ExportMdf320)->Apply(Sizes);
BENCHMARK(BM_ProbeExportMdf320)->Apply(Sizes)->UseRealTime();
BENCHMARK(BM_ProbeExportMdf411)->Apply(Sizes)->UseRealTime();
// At 10 MB a run takes tens of milliseconds, and the machine's noise is of
// the same order: more runs there.
BENCHMARK(BM_ExportMat)
    ->ArgNames({"MB", "over"})
    ->Args({10, 0})
    ->Args({10, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(20);
BENCHMARK(BM_ExportMat)
    ->ArgNames({"MB", "over"})
    ->Args({150, 0})
    ->Args({150, 1})
    ->Args({1000, 0})
    ->Args({1000, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK(BM_ProbeExportMat)->Arg(10)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);
BENCHMARK(BM_ProbeExportMat)->Arg(150)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ProbeReadOneChannel)->Apply(Sizes)->UseRealTime();

BENCHMARK_MAIN();
