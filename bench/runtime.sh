#!/usr/bin/env bash
# Builds the runtime with optimisation and runs its benchmark: each macro
# form against the hand-written Tcl C API code for the same job.
#
#   bench/runtime.sh [zel_runtime_bench options]   e.g. bench/runtime.sh --rounds 15
#
# The build goes to $BUILD_DIR (default build-release-runtime).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build-release-runtime}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZEL_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target zel_runtime_bench >/dev/null
exec "$build/bench/zel_runtime_bench" "$@"
