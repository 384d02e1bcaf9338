#!/usr/bin/env bash
# Compares the output of two builds of zel2c byte for byte (see
# fuzz/compare_builds.cc): on random inputs, the fuzz corpus and any files
# given.
#
#   fuzz/compare_builds.sh OLD_ZEL2C NEW_ZEL2C [--random N] [--seed S] [--jobs J] [FILE]...
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
binary=${TMPDIR:-/tmp}/zel2c_compare_builds
if [ ! -x "$binary" ] || [ -n "$(find "$here/compare_builds.cc" "$here"/*.h -newer "$binary")" ]; then
  "${CXX:-c++}" -std=c++20 -O2 -Wall -Wextra -I"$here" "$here/compare_builds.cc" -o "$binary"
fi
exec "$binary" "$@"
