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
  static const std::vector<uint64_t> buffer(kBytes / sizeof(uint64_t), 1);
  uint64_t sum = 0;
  for (size_t i = 0; i < buffer.size(); i += kLine / sizeof(uint64_t)) sum += buffer[i];
  benchmark::DoNotOptimize(sum);
}
