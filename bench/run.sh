#!/usr/bin/env bash
# Builds zel2c with optimisation and runs the benchmark.
#
#   bench/run.sh [zel_bench options]     e.g. bench/run.sh --sizes 10,100 --runs 5
#
# The build goes to $BUILD_DIR (default build-release).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build-release}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZEL_BUILD_RUNTIME=OFF \
  -DZEL_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target zel_bench >/dev/null
exec "$build/bench/zel_bench" "$@"
