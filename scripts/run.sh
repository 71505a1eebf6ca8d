#!/usr/bin/env bash
# Installs what is missing, builds Quorrin and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh

# Built as CI's Release build is (scripts/test.sh), without the benchmarks and tests: a unity
# build, eight sources to a file, so the Qt and JSON headers are parsed once for eight.
build=build
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORRIN_BUILD_TESTS=OFF -DQUORRIN_BUILD_BENCH=OFF \
  -DCMAKE_UNITY_BUILD=ON -DCMAKE_UNITY_BUILD_BATCH_SIZE=8 -DQUORRIN_WERROR=ON >/dev/null
# Every core unless CMAKE_BUILD_PARALLEL_LEVEL says how many build jobs to run.
cmake --build "$build" --parallel "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
exec "$build/bin/Quorrin" "$@"
