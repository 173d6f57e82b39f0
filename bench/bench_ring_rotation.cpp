// Rotation of one pre-trigger ring in place: the work must grow linearly with
// the ring's sector count (the moves are the same; the lookup of the sector
// that belongs at a place must not scan the map).
#include <benchmark/benchmark.h>

#include "BenchDir.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "recording/TyvdPreTriggerStructure.h"

namespace {

// The files go with this folder at exit, also when the run is interrupted.
BenchDir& Folder() {
  static BenchDir folder;
  return folder;
}

void RotateRing(benchmark::State& state) {
  const uint32_t sectors = static_cast<uint32_t>(state.range(0));
  const std::string file = Folder().file("ring.ydf");
  {
    std::string bytes(size_t(sectors + 2) * 512, '\0');
    for (uint32_t s = 0; s < sectors + 2; ++s) bytes[size_t(s) * 512 + 5] = static_cast<char>(s);
    FILE* f = std::fopen(file.c_str(), "wb");
    if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) state.SkipWithError("cannot write");
    if (f) std::fclose(f);
  }
  TyvdPreTriggerStructure p(nullptr, 0);
  p.version = 1;
  // Wrap two fifths in: one long cycle structure, every sector moves.
  p.items = {{1, 1 + sectors * 2 / 5, sectors}};
  for (auto _ : state) {
    if (!p.RotateRings(file)) state.SkipWithError("rotation failed");
  }
  std::remove(file.c_str());
  state.SetComplexityN(sectors);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(sectors) * 512 * 2);
}

}  // namespace

BENCHMARK(RotateRing)->Arg(12500)->Arg(25000)->Arg(50000)->Arg(100000)->Unit(benchmark::kMillisecond)->Complexity();

BENCHMARK_MAIN();
