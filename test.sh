#!/usr/bin/env bash
# Sets up, builds into build/ (AddressSanitizer + UndefinedBehaviorSanitizer)
# and runs every test; ctest's summary closes. QDEK_JOBS=N sets the jobs (the
# number of cores by default).
set -euo pipefail
cd "$(dirname "$0")"
# Compiler cache entries keyed by paths relative to the checkout, so every
# clone on a machine shares them.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=true
scripts/deps.sh test
scripts/check_layers.py
scripts/check_format.sh

jobs=${QDEK_JOBS:-$(nproc)}
# Warnings stop the build. The benchmarks are ./bench.sh's; the fuzz targets
# run their seeds and variants of them as tests (./fuzz.sh fuzzes). Line
# tables only (-g1): the sanitizers' reports still name files and lines, and
# compiling and linking take a fifth less than with full debugging information.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQDEK_SANITIZE=ON -DQDEK_WERROR=ON -DQDEK_BENCH=OFF \
      -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" -DCMAKE_C_FLAGS_DEBUG="-O1 -g1" >/dev/null
cmake --build build -j "$jobs"
# clang-tidy on the lines this change touches (bugprone and performance checks).
QDEK_JOBS=$jobs scripts/check_tidy.py build

export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
ctest --test-dir build --output-on-failure -j "$jobs" --timeout 600
# Once more with freed memory reused at once: the sanitizer's quarantine keeps a
# stale pointer from ever meeting a reused address, the plain allocator does not.
echo "Second run: freed memory reused at once"
ASAN_OPTIONS="$ASAN_OPTIONS:quarantine_size_mb=0:thread_local_quarantine_size_kb=0" \
  ctest --test-dir build --output-on-failure -j "$jobs" --timeout 600
