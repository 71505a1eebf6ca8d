#!/usr/bin/env bash
# Installs what is missing, builds Quorrin and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh

build=build
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORRIN_BUILD_TESTS=OFF -DQUORRIN_BUILD_BENCH=OFF -DQUORRIN_WERROR=ON >/dev/null
# Every core unless CMAKE_BUILD_PARALLEL_LEVEL says how many build jobs to run.
cmake --build "$build" --parallel "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
exec "$build/bin/Quorrin" "$@"
