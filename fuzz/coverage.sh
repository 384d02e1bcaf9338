#!/usr/bin/env bash
# Source coverage of the translator over a corpus: builds the corpus replay
# with clang's coverage instrumentation, replays every input and prints the
# per-file report.
#
#   fuzz/coverage.sh [CORPUS_DIR...]     (default: fuzz/corpus and fuzz/out/corpus)
#
# FUZZ_TARGET=cmdline measures the command-line target instead, over
# fuzz/corpus-cmdline and fuzz/out/corpus-cmdline, and counts cmdline.cc in.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
out=${FUZZ_OUT:-$root/fuzz/out}/coverage
mkdir -p "$out"

target=${FUZZ_TARGET:-translate}
case "$target" in
  translate) main=fuzz/fuzz_target.cc corpus=corpus skip=cmdline.cc ;;
  cmdline) main=fuzz/fuzz_cmdline.cc corpus=corpus-cmdline skip=none ;;
  *) echo "FUZZ_TARGET is translate or cmdline, not $target" >&2; exit 2 ;;
esac

dirs=("$@")
if [ ${#dirs[@]} -eq 0 ]; then
  dirs=("$root/fuzz/$corpus")
  [ -d "$root/fuzz/out/$corpus" ] && dirs+=("$root/fuzz/out/$corpus")
fi

sources=("$main" fuzz/replay_main.cc)
for f in src/*.cc; do
  [ "$(basename "$f")" = main.cc ] || sources+=("$f")
done
"${CXX_FUZZ:-clang++-14}" -std=c++20 -O1 -Isrc -Ifuzz -fprofile-instr-generate -fcoverage-mapping \
  "${sources[@]}" -o "$out/replay-$target"
rm -f "$out"/*.profraw
LLVM_PROFILE_FILE="$out/replay-$target.profraw" "$out/replay-$target" "${dirs[@]}" 2>&1 | tail -n 1
llvm-profdata-14 merge -o "$out/replay-$target.profdata" "$out/replay-$target.profraw"
core=()
for f in src/*.cc; do
  case "$(basename "$f")" in main.cc | "$skip") ;; *) core+=("$root/$f") ;; esac
done
llvm-cov-14 report "$out/replay-$target" -instr-profile="$out/replay-$target.profdata" "${core[@]}"
