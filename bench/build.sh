#!/usr/bin/env bash
# A clean build of a project of many translated sources through
# zel_translate(), against the build of the same files already translated,
# under each CMake generator.  The two builds run in turns (interleaved
# rounds); the row shows the best and the median round of each and their
# ratio, and the spread of the ratio over the rounds.
#
#   bench/build.sh [--sources N] [--rounds R] [--jobs J] [--zel2c PATH]
#                  [--module ZelTranslate.cmake] [--generators "Ninja;Unix Makefiles"]
#
# Each source is tests/realistic/program.c under its own name, embedding its
# script; compiled with -O2 into a static library.  zel2c defaults to the
# optimised build of bench/run.sh ($BUILD_DIR, default build-release).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
sources=200 rounds=3 jobs=4 zel2c="" module=$root/cmake/ZelTranslate.cmake
generators="Ninja;Unix Makefiles"
while [ $# -gt 0 ]; do
  case $1 in
  --sources) sources=$2 ;;
  --rounds) rounds=$2 ;;
  --jobs) jobs=$2 ;;
  --zel2c) zel2c=$2 ;;
  --module) module=$2 ;;
  --generators) generators=$2 ;;
  *) echo "usage: $0 [--sources N] [--rounds R] [--jobs J] [--zel2c PATH] [--module FILE] [--generators LIST]" >&2; exit 2 ;;
  esac
  shift 2
done
if [ -z "$zel2c" ]; then
  build=${BUILD_DIR:-build-release}
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZEL_BUILD_RUNTIME=OFF \
    -DZEL_BUILD_TESTS=OFF >/dev/null
  cmake --build "$build" --target zel2c >/dev/null
  zel2c=$root/$build/src/zel2c
fi
zel2c=$(realpath "$zel2c") module=$(realpath "$module")

work=$(mktemp -d /tmp/zel-build-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir "$work/src" "$work/translated"
cp tests/realistic/ledger.tcl "$work/src/"
list=""
for i in $(seq -w 1 "$sources"); do
  cp tests/realistic/program.c "$work/src/p$i.c"
  (cd "$work/src" && "$zel2c" --output="../translated/p$i.c" "p$i.c")
  list="$list p$i.c"
done

common='cmake_minimum_required(VERSION 3.20)
project(bench C)
find_path(TK_H tk.h PATH_SUFFIXES tcl8.6 REQUIRED)
include_directories('"$root/runtime"' ${TK_H})'
cat >"$work/src/CMakeLists.txt" <<EOF
$common
add_executable(Zel::zel2c IMPORTED)
set_target_properties(Zel::zel2c PROPERTIES IMPORTED_LOCATION "$zel2c")
include("$module")
zel_translate(generated $list)
add_library(translating STATIC \${generated})
EOF
cat >"$work/translated/CMakeLists.txt" <<EOF
$common
add_library(translated STATIC $list)
EOF

# The wall time of one clean build, in ms.
clean_build() {  # build dir
  cmake --build "$1" --target clean >/dev/null
  local start end
  start=$(date +%s%N)
  cmake --build "$1" -j "$jobs" >/dev/null
  end=$(date +%s%N)
  echo $(((end - start) / 1000000))
}
stats() {  # values... -> "best median"
  printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print v[1], v[int((NR + 1) / 2)] }'
}

echo "$sources sources, -j$jobs, $rounds interleaved rounds; ms of wall time"
echo "| generator | through zel_translate best / median | translated best / median | ratio best / median | ratio range |"
echo "|---|---|---|---|---|"
IFS=';'
for generator in $generators; do
  unset IFS
  tag=${generator%% *}
  for side in src translated; do
    cmake -S "$work/$side" -B "$work/build-$side-$tag" -G "$generator" -DCMAKE_C_FLAGS=-O2 \
      >/dev/null
  done
  through=() direct=() ratios=()
  for _ in $(seq "$rounds"); do
    a=$(clean_build "$work/build-src-$tag")
    b=$(clean_build "$work/build-translated-$tag")
    through+=("$a") direct+=("$b")
    ratios+=("$(awk -v a="$a" -v b="$b" 'BEGIN { printf "%.3f", a / b }')")
  done
  read -r ta tm <<<"$(stats "${through[@]}")"
  read -r da dm <<<"$(stats "${direct[@]}")"
  read -r rlo _ <<<"$(stats "${ratios[@]}")"
  rhi=$(printf '%s\n' "${ratios[@]}" | sort -n | tail -1)
  printf '| %s | %s / %s | %s / %s | %.3f / %.3f | %s-%s |\n' "$generator" "$ta" "$tm" "$da" "$dm" \
    "$(awk -v a="$ta" -v b="$da" 'BEGIN { print a / b }')" \
    "$(awk -v a="$tm" -v b="$dm" 'BEGIN { print a / b }')" "$rlo" "$rhi"
  if [ "$tag" = Ninja ]; then
    # When the first compile of the last round started, after its first step.
    awk -F'\t' '!/^#/ { start[$4] = $1 }
                END { for (o in start) {
                        if (first == "" || start[o] < first) first = start[o]
                        if (o ~ /\.o$/ && (obj == "" || start[o] < obj)) obj = start[o] }
                      printf "  Ninja: the first compile started %d ms into the build\n", obj - first }' \
      "$work/build-src-$tag/.ninja_log"
  fi
  IFS=';'
done
unset IFS
