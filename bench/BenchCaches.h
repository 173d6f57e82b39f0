#pragma once
// Empties the processor's caches of what a benchmark left in them: a read of
// one word per cache line of a buffer larger than the caches of any machine
// the benchmarks run on. A benchmark that bounds a per-item cost at a large
// count by the same cost at a small count runs each timed iteration from
// emptied caches at both counts: otherwise the small count's data stay in
// the cache from one iteration to the next and the large count's do not, and
// the ratio measures that step instead of a cost that grows with the count.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <vector>

inline void EvictCaches() {
  constexpr size_t kBytes = size_t(256) << 20, kLine = 64;
  // Words all different, so that no two of its pages are alike for a
  // memory manager that merges equal pages into one.
  static const std::vector<uint64_t> buffer = [] {
    std::vector<uint64_t> words(kBytes / sizeof(uint64_t));
    for (size_t i = 0; i < words.size(); ++i) words[i] = i;
    return words;
  }();
  uint64_t sum = 0;
  for (size_t i = 0; i < buffer.size(); i += kLine / sizeof(uint64_t)) sum += buffer[i];
  benchmark::DoNotOptimize(sum);
}
