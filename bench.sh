#!/usr/bin/env bash
# Builds the benchmarks optimised (build-bench/) and runs one or all of them.
# Usage: ./bench.sh [bench_name] [benchmark flags...]
#        ./bench.sh --goals [--large] [--runs N] [--only REGEX]
# --goals builds the programs that bench/goals.txt names, runs each goal's
# benchmarks and prints every figure beside its goal; it exits non-zero when
# a goal is missed (scripts/bench_goals.py says more).
set -euo pipefail
cd "$(dirname "$0")"
# Compiler cache entries keyed by paths relative to the checkout, so every
# clone on a machine shares them.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=true
scripts/deps.sh test
# Warnings do not stop this build: at -O3 GCC 12 warns of overlaps inside the
# standard library's string code that cannot happen (-Wrestrict).
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DQDEK_GUI=OFF -DQDEK_WERROR=OFF >/dev/null
if [ "${1:-}" = "--goals" ]; then
  shift
  # shellcheck disable=SC2046
  cmake --build build-bench -j "${QDEK_JOBS:-$(nproc)}" --target $(scripts/bench_goals.py --list "$@")
  exec scripts/bench_goals.py "$@"
fi
cmake --build build-bench -j "${QDEK_JOBS:-$(nproc)}"
if [ $# -gt 0 ]; then
  name=$1; shift
  exec "build-bench/bin/$name" "$@"
fi
for b in build-bench/bin/bench_*; do [ -x "$b" ] && "$b"; done
