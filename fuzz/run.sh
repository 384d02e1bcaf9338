#!/usr/bin/env bash
# Builds a libFuzzer target with clang and fuzzes the translator for a
# bounded time.
#
#   fuzz/run.sh SECONDS [JOBS] [libFuzzer options...]
#
# FUZZ_TARGET picks the target: "translate" (the default, fuzz_target.cc:
# the translator on memory streams) or "cmdline" (fuzz_cmdline.cc: the
# command line with fuzzed arguments, through streams that inject faults) or
# "compression" (fuzz_compression.cc: generated scripts embedded with
# compression, judged by Tcl's parser; it links Tcl) or "runtime"
# (fuzz_runtime.cc: libzel's macro calls against Tcl_EvalEx in a second
# interpreter; its reports go to a closed standard error).
# The committed seeds in fuzz/corpus (fuzz/corpus-cmdline) are read and never
# written; what the fuzzer finds goes to fuzz/out/corpus (corpus-cmdline),
# and crashes, hangs and broken properties to fuzz/out/artifacts
# (FUZZ_OUT=DIR puts the build, the corpus and the artifacts there instead).
# FUZZ_SANITIZE replaces the sanitizers: "-fsanitize=fuzzer,undefined" runs
# several times as many inputs a second as the default, but finds no
# out-of-bounds access that does not crash (give it a FUZZ_OUT of its own:
# the build is kept there).  FUZZ_OPT replaces the optimization (-O1).
# Copy each finding into the committed seeds once it is fixed, so that the
# corpus replay in the test suite keeps it fixed.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)  # the target changes its directory: hand it absolute paths

seconds=${1:?usage: fuzz/run.sh SECONDS [JOBS] [libFuzzer options...]}
jobs=${2:-1}
shift $(($# < 2 ? $# : 2))

target=${FUZZ_TARGET:-translate}
case "$target" in
  translate) main=fuzz/fuzz_target.cc corpus=corpus dict=("$root/fuzz/zel2c.dict") ;;
  cmdline) main=fuzz/fuzz_cmdline.cc corpus=corpus-cmdline dict=("$root/fuzz/zel2c.dict" "$root/fuzz/cmdline.dict") ;;
  compression) main=fuzz/fuzz_compression.cc corpus=corpus-compression dict=() ;;
  runtime) main=fuzz/fuzz_runtime.cc corpus=corpus-runtime dict=() ;;
  *) echo "FUZZ_TARGET is translate, cmdline, compression or runtime, not $target" >&2; exit 2 ;;
esac

cxx=${CXX_FUZZ:-clang++-14}
out=${FUZZ_OUT:-$root/fuzz/out}  # build, corpus and artifacts
mkdir -p "$out/$corpus" "$out/artifacts"

sanitize=${FUZZ_SANITIZE:--fsanitize=fuzzer,address,undefined}
binary=$out/zel2c_fuzz_$target
if [ "$target" = runtime ]; then
  # The runtime's C sources instrumented as the target, linked with Tcl.
  tcl_include=${TCL_INCLUDE:-/usr/include/tcl8.6}
  sources=("$main" runtime/*.c runtime/*.h)
  if [ ! -x "$binary" ] || [ -n "$(find "${sources[@]}" -newer "$binary")" ]; then
    echo "building $binary"
    mkdir -p "$out/runtime-objects"
    for f in runtime/*.c; do
      "${CC_FUZZ:-clang-14}" -std=c11 -g -O1 -DZEL_WITH_TK=0 -Iruntime -I"$tcl_include" \
        "${sanitize/fuzzer,/fuzzer-no-link,}" -fno-sanitize-recover=undefined \
        -c "$f" -o "$out/runtime-objects/$(basename "$f" .c).o"
    done
    "$cxx" -std=c++20 -g -O1 -Wall -Wextra -Iruntime -I"$tcl_include" $sanitize \
      -fno-sanitize-recover=undefined "$main" "$out"/runtime-objects/*.o -ltcl8.6 -lm -o "$binary"
  fi
else
  sources=("$main")
  for f in src/*.cc; do
    [ "$(basename "$f")" = main.cc ] || sources+=("$f")
  done
  # The compression target judges by Tcl's parser: its oracle is C, built alone.
  c_sources=() libs=()
  if [ "$target" = compression ]; then
    tcl_include=${TCL_INCLUDE:-/usr/include/tcl8.6}
    c_sources=(tests/tcl_oracle.c) libs=(-ltcl8.6)
  fi
  if [ ! -x "$binary" ] ||
     [ -n "$(find "${sources[@]}" "${c_sources[@]}" src/*.h fuzz/*.h -newer "$binary")" ]; then
    echo "building $binary"
    objects=()
    for c in "${c_sources[@]}"; do
      "${CC_FUZZ:-clang-14}" -c -g ${FUZZ_OPT:--O1} -Wall -Wextra -I"$tcl_include" $sanitize \
        -fno-sanitize-recover=undefined "$c" -o "$out/$(basename "$c" .c).o"
      objects+=("$out/$(basename "$c" .c).o")
    done
    "$cxx" -std=c++20 -g ${FUZZ_OPT:--O1} -Wall -Wextra -Isrc -Ifuzz -Itests \
      $sanitize -fno-sanitize-recover=undefined \
      "${sources[@]}" "${objects[@]}" "${libs[@]}" -o "$binary"
  fi
fi

fork=()
[ "$jobs" -gt 1 ] && fork=(-fork="$jobs")
# Workers that a time limit ends leave their script directories behind.
export TMPDIR=$out/tmp
rm -rf "$TMPDIR" && mkdir -p "$TMPDIR"
trap 'rm -rf "$TMPDIR"' EXIT
dictionary=()
if [ ${#dict[@]} -gt 0 ]; then
  cat "${dict[@]}" >"$out/$target.dict"
  dictionary=(-dict="$out/$target.dict")
fi
quiet=()
[ "$target" = runtime ] && quiet=(-close_fd_mask=2)
"$binary" "${fork[@]}" -max_total_time="$seconds" -timeout=10 -max_len=8192 "${quiet[@]}" \
  "${dictionary[@]}" -artifact_prefix="$out/artifacts/$target-" -print_final_stats=1 "$@" \
  "$out/$corpus" "$root/fuzz/$corpus"
