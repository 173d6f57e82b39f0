// Reading a DBC file of 2,000 messages and 40,000 signals (about 5 MB)
// against reading its bytes and splitting them into lines, against building
// the same model without reading (the floor the model's members set), and
// growing linearly with the file.
#include <benchmark/benchmark.h>

#include "BenchDir.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "DbcFixture.h"
#include "platform/Files.h"
#include "tools/DBCProcess.h"

namespace {

// The generated files live in a folder of their own, removed at exit, also
// when the run is interrupted.
const std::string& Folder() {
  static BenchDir folder;
  return folder.path();
}

// The generated network of `messages` messages with 20 signals each, as a file.
const std::string& NetworkFile(int messages) {
  static std::vector<std::pair<int, std::string>> files;
  for (const auto& [count, name] : files)
    if (count == messages) return name;
  std::string name = Folder() + "/net" + std::to_string(messages) + ".dbc";
  std::ofstream(name, std::ios::binary) << qdekfixture::MakeDbcText(messages, 20);
  files.emplace_back(messages, name);
  return files.back().second;
}

std::string ReadBytes(const std::string& file) {
  TPosixFile f;
  std::string bytes;
  if (!f.Open(file, TPosixFile::fmOpenRead)) return bytes;
  bytes.resize(static_cast<size_t>(f.Size()));
  bytes.resize(static_cast<size_t>(f.Read(bytes.data(), bytes.size())));
  return bytes;
}

void BM_ReadBytesAndSplitLines(benchmark::State& state) {
  const std::string& file = NetworkFile(2000);
  for (auto _ : state) {
    std::string bytes = ReadBytes(file);
    std::vector<std::string_view> lines;
    std::string_view rest(bytes);
    for (size_t end = rest.find('\n'); end != std::string_view::npos; end = rest.find('\n')) {
      lines.push_back(rest.substr(0, end));
      rest.remove_prefix(end + 1);
    }
    benchmark::DoNotOptimize(lines.data());
    state.counters["bytes"] = static_cast<double>(bytes.size());
    state.counters["lines"] = static_cast<double>(lines.size());
  }
}
BENCHMARK(BM_ReadBytesAndSplitLines)->Unit(benchmark::kMillisecond);

// The same with every line its own text, as a list of lines holds them.
void BM_ReadBytesAndSplitLineTexts(benchmark::State& state) {
  const std::string& file = NetworkFile(2000);
  for (auto _ : state) {
    std::string bytes = ReadBytes(file);
    std::vector<std::string> lines;
    std::string_view rest(bytes);
    for (size_t end = rest.find('\n'); end != std::string_view::npos; end = rest.find('\n')) {
      lines.emplace_back(rest.substr(0, end));
      rest.remove_prefix(end + 1);
    }
    benchmark::DoNotOptimize(lines.data());
  }
}
BENCHMARK(BM_ReadBytesAndSplitLineTexts)->Unit(benchmark::kMillisecond);

// The model of the same network built and freed directly, without reading
// any text: what the model's own members (a signal object, its receiver list,
// its texts, value descriptions and attribute values, all in the project's
// memory) cost by themselves.
void BM_DbcModelOnly(benchmark::State& state) {
  const int messages = 2000;
  for (auto _ : state) {
    TDBCProcess process;
    TDBCProject* project = process.AddProject("net.dbc");
    project->Messages.Reserve(messages);
    for (int m = 0; m < messages; ++m) {
      TCANMessage* message = project->AddMessage("Message_" + std::to_string(m));
      message->Transmitter = "Engine";
      message->Comment = "Message " + std::to_string(m) + " of the generated network";
      message->AttrValues.Add("GenMsgCycleTime", "10");
      message->Signals.Reserve(20);
      for (int s = 0; s < 20; ++s) {
        TCANSignal* added = message->AddSignal("Sig_" + std::to_string(m) + "_" + std::to_string(s));
        added->Unit = "km/h";
        added->Receivers.reserve(2);
        added->Receivers.emplace_back("Gateway");
        added->Receivers.emplace_back("Dash");
        if (s % 4 != 0) continue;
        added->Comment = "Signal " + added->Name + ", measured at the wheel";
        added->ValueDescriptions.Reserve(4);
        added->ValueDescriptions.Add("0", "Off");
        added->ValueDescriptions.Add("1", "On");
        added->ValueDescriptions.Add("2", "Error state");
        added->ValueDescriptions.Add("3", "Not available");
        added->AttrValues.Add("GenSigStartValue", "5");
      }
    }
    benchmark::DoNotOptimize(project);
  }
}
BENCHMARK(BM_DbcModelOnly)->Unit(benchmark::kMillisecond);

void BM_DbcLoadFromFile(benchmark::State& state) {
  const std::string& file = NetworkFile(static_cast<int>(state.range(0)));
  int signals = 0;
  for (auto _ : state) {
    TDBCProcess process;
    if (!process.LoadFromFile(file, -1)) state.SkipWithError("load failed");
    signals = 0;
    for (const auto& m : process.GetProject(0)->Messages) signals += m.Object->GetSignalCount();
  }
  state.counters["signals"] = signals;
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_DbcLoadFromFile)
    ->Arg(500)
    ->Arg(1000)
    ->Arg(2000)
    ->Arg(4000)
    ->Complexity(benchmark::oN)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
