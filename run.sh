#!/usr/bin/env bash
# Sets up, builds (optimised) and starts Q-Dek Cal.
#   ./run.sh [arguments]           into build-run/: no adapter driver libraries
#   ./run.sh --sim N [arguments]   into build-sim/: the simulated adapter library
#                                  and N (1 to 16) simulated modules on its bus
set -euo pipefail
cd "$(dirname "$0")"
# Compiler cache entries keyed by paths relative to the checkout, so every
# clone on a machine shares them.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=true
scripts/deps.sh run

# Warnings stop the test command's build, not this one: an optimised build
# meets compilers' false alarms that must not keep a user from the program.
# `cmake --install build-run --prefix P` installs what this builds.
if [ "${1:-}" = "--sim" ]; then
  modules=${2:?"--sim needs the number of simulated modules (1 to 16)"}
  shift 2
  cmake -S . -B build-sim -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQDEK_TESTS=OFF -DQDEK_BENCH=OFF \
        -DQDEK_SIM=ON -DQDEK_WERROR=OFF >/dev/null
  cmake --build build-sim -j "$(nproc)" --target QDekCal
  QDEKCAL_SIM_MODULES=$modules exec build-sim/bin/QDekCal "$@"
fi

cmake -S . -B build-run -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQDEK_TESTS=OFF -DQDEK_BENCH=OFF \
      -DQDEK_SIM=OFF -DQDEK_WERROR=OFF >/dev/null
cmake --build build-run -j "$(nproc)"
exec build-run/bin/QDekCal "$@"
