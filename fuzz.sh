#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (build-fuzz/) and runs one of them.
# Usage: ./fuzz.sh TARGET SECONDS [libFuzzer flags...]   e.g. ./fuzz.sh fuzz_ini 60
#        ./fuzz.sh --list      names the targets
#        ./fuzz.sh --smoke N   runs every target for N seconds in all
set -euo pipefail
cd "$(dirname "$0")"
# Compiler cache entries keyed by paths relative to the checkout, so every
# clone on a machine shares them.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=true

targets=()
for f in fuzz/fuzz_*.cpp; do [ -e "$f" ] && targets+=("$(basename "$f" .cpp)"); done
if [ "${1:-}" = "--list" ]; then printf '%s\n' "${targets[@]}"; exit 0; fi
if [ ${#targets[@]} -eq 0 ]; then echo "no fuzz targets"; exit 0; fi

scripts/deps.sh test
cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
      -DQDEK_FUZZ=ON -DQDEK_GUI=OFF -DQDEK_TESTS=OFF -DQDEK_BENCH=OFF >/dev/null
cmake --build build-fuzz -j "${QDEK_JOBS:-$(nproc)}" --target fuzz_all

run_target() {  # name seconds [flags]
  local name=$1 seconds=$2; shift 2
  local corpus=build-fuzz/corpus/$name
  mkdir -p "$corpus"
  local seeds=()
  [ -d "fuzz/corpus/$name" ] && seeds+=("fuzz/corpus/$name")
  build-fuzz/bin/"$name" -max_total_time="$seconds" -print_final_stats=1 "$@" "$corpus" "${seeds[@]}"
}

case "${1:-}" in
  --smoke)
    total=${2:-20}
    each=$(( total / ${#targets[@]} )); [ "$each" -lt 1 ] && each=1
    for t in "${targets[@]}"; do
      echo "fuzz smoke: $t (${each}s)"
      log=build-fuzz/$t.smoke.log
      if ! run_target "$t" "$each" -rss_limit_mb=2048 >"$log" 2>&1; then
        tail -40 "$log"; echo "fuzz target $t found a fault"; exit 1
      fi
      grep -E "^stat::number_of_executed_units" "$log" || true
    done ;;
  "") echo "usage: ./fuzz.sh TARGET SECONDS | --list | --smoke SECONDS" >&2; exit 2 ;;
  *) name=$1; seconds=${2:-60}; shift; shift || true; run_target "$name" "$seconds" "$@" ;;
esac
