#!/usr/bin/env bash
# Sets up, builds (optimised, into build-run/) and starts Q-Dek Cal.
set -euo pipefail
cd "$(dirname "$0")"
# Compiler cache entries keyed by paths relative to the checkout, so every
# clone on a machine shares them.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=true
scripts/deps.sh run

cmake -S . -B build-run -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQDEK_TESTS=OFF -DQDEK_BENCH=OFF >/dev/null
cmake --build build-run -j "$(nproc)"

if [ -x build-run/bin/QDekCal ]; then
  exec build-run/bin/QDekCal "$@"
fi
echo "Built everything; the program QDekCal itself is not part of this build yet."
echo "The headless command is ready: build-run/bin/qdek-probe --help"
