// Loading a conversion table file of many points (a file from outside may
// hold any number): the time grows with the points about linearly, as
// reading the INI file itself does, not with their square.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "BenchDir.h"
#include "moduletool/TConvTableManager.h"
#include "platform/IniFiles.h"

using namespace qdek::moduletool;

namespace {

const std::string& Folder() {
  static BenchDir folder;
  return folder.path();
}

// A table of `points` points in descending input order, the worst order for
// placing them one by one.
std::string TableFolder(int points) {
  const std::string folder = Folder() + "/t" + std::to_string(points) + "/";
  std::filesystem::create_directories(folder);
  std::ofstream out(folder + "Big.yct", std::ios::binary);
  out << "[Big]\r\nYUnits=bar\r\n[Big_CONVTABLEVALUES]\r\n";
  for (int i = 1; i <= points; ++i)
    out << "InputValue" << i << "=" << (points - i) << "\r\nOutputValue" << i << "=" << i << "\r\n";
  return folder;
}

void BM_LoadTable(benchmark::State& state) {
  const std::string folder = TableFolder(int(state.range(0)));
  TFolders folders;
  folders.ConvTables = folder;
  for (auto _ : state) {
    TConvTableManager m;
    m.SetFolders(folders);
    m.LoadFromFiles(false);
    benchmark::DoNotOptimize(m.GetTableCount());
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_LoadTable)->RangeMultiplier(4)->Range(10000, 160000)->Unit(benchmark::kMillisecond)->Complexity();

// The INI file alone: the floor of the load.
void BM_ReadIni(benchmark::State& state) {
  const std::string folder = TableFolder(int(state.range(0)));
  for (auto _ : state) {
    TMemIniFile ini(folder + "Big.yct");
    std::vector<std::string> keys;
    ini.ReadSection("Big_CONVTABLEVALUES", keys);
    benchmark::DoNotOptimize(keys.size());
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ReadIni)->RangeMultiplier(4)->Range(10000, 160000)->Unit(benchmark::kMillisecond)->Complexity();

}  // namespace

BENCHMARK_MAIN();
