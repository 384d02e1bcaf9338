#!/usr/bin/env bash
# Source coverage of the translator over a corpus: builds the corpus replay
# with clang's coverage instrumentation, replays every input and prints the
# per-file report.
#
#   fuzz/coverage.sh [CORPUS_DIR...]     (default: fuzz/corpus and fuzz/out/corpus)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
out=${FUZZ_OUT:-$root/fuzz/out}/coverage
mkdir -p "$out"

dirs=("$@")
if [ ${#dirs[@]} -eq 0 ]; then
  dirs=("$root/fuzz/corpus")
  [ -d "$root/fuzz/out/corpus" ] && dirs+=("$root/fuzz/out/corpus")
fi

sources=(fuzz/fuzz_target.cc fuzz/replay_main.cc)
for f in src/*.cc; do
  [ "$(basename "$f")" = main.cc ] || sources+=("$f")
done
"${CXX_FUZZ:-clang++-14}" -std=c++20 -O1 -Isrc -fprofile-instr-generate -fcoverage-mapping \
  "${sources[@]}" -o "$out/replay"
rm -f "$out"/*.profraw
LLVM_PROFILE_FILE="$out/replay.profraw" "$out/replay" "${dirs[@]}" 2>&1 | tail -n 1
llvm-profdata-14 merge -o "$out/replay.profdata" "$out/replay.profraw"
core=()
for f in src/*.cc; do
  case "$(basename "$f")" in main.cc | cmdline.cc) ;; *) core+=("$root/$f") ;; esac
done
llvm-cov-14 report "$out/replay" -instr-profile="$out/replay.profdata" "${core[@]}"
