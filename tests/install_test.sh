#!/bin/sh
# Installs the build tree into a temporary prefix, then builds the consumer
# project against it: with CMake (Ninja and Makefiles) through find_package,
# and with a plain Makefile through pkg-config.  For each build tool, a
# changed script file makes the next build translate and compile again, and
# the build after that does nothing.
#
# usage: install_test.sh BUILD_DIR CONSUMER_SOURCE_DIR C_COMPILER [LINK_FLAGS]
set -eu
build=$1 consumer=$2 cc=$3 link_flags=${4-}

work=$(mktemp -d /tmp/zel-install-XXXXXX)
trap '[ -n "${KEEP-}" ] || rm -rf "$work"' EXIT
prefix=$work/prefix
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >"$work/install.log" || { cat "$work/install.log"; fail "install"; }
for f in bin/zel2c include/zel.h lib/libzel.so lib/libzel.a lib/libzel_tcl.so lib/libzel_tcl.a \
         lib/cmake/Zel/ZelConfig.cmake lib/cmake/Zel/ZelConfigVersion.cmake \
         lib/cmake/Zel/ZelTargets.cmake lib/cmake/Zel/ZelTranslate.cmake \
         lib/pkgconfig/zel.pc lib/pkgconfig/zel_tcl.pc share/man/man1/zel2c.1; do
  [ -e "$prefix/$f" ] || fail "not installed: $f"
done

expect_output() {  # program, expected greeting
  "$1" >"$work/run.out" 2>&1 || { cat "$work/run.out"; fail "$1 failed"; }
  grep -qx "$2, a {braced} \$world" "$work/run.out" || { cat "$work/run.out"; fail "$1: no '$2'"; }
  grep -qx "C saw 2 words, the last \"$2, you\"" "$work/run.out" || { cat "$work/run.out"; fail "$1: command"; }
}
# Changes the script's reply; the new mtime is later than every output's.
set_reply() {
  sleep 1
  sed "s/\"[a-z]*, \$who\"/\"$2, \$who\"/" "$consumer/scripts/greet.tcl" >"$1/scripts/greet.tcl"
}
build_log() {  # the build tool's log of one build
  cmake --build "$1" >"$work/build.log" 2>&1 || { cat "$work/build.log"; fail "build in $1"; }
  cat "$work/build.log"
}

for generator in Ninja "Unix Makefiles"; do
  src=$work/src-${generator%% *}
  bin=$work/build-${generator%% *}
  cp -R "$consumer" "$src"
  rm -f "$src/Makefile"
  cmake -S "$src" -B "$bin" -G "$generator" -DCMAKE_PREFIX_PATH="$prefix" \
        -DCMAKE_C_COMPILER="$cc" -DCMAKE_EXE_LINKER_FLAGS="$link_flags" \
        >"$work/configure.log" 2>&1 || { cat "$work/configure.log"; fail "configure ($generator)"; }
  build_log "$bin" >/dev/null
  for program in consumer consumer_kr consumer_dynamic; do
    expect_output "$bin/$program" hello
  done

  set_reply "$src" goodbye
  log=$(build_log "$bin")
  for output in zel2c kr; do
    echo "$log" | grep -q "Translating consumer.c to $output/consumer.c" || { echo "$log"; fail "$output not translated again ($generator)"; }
    echo "$log" | grep -q "Building C object.*$output/consumer.c" || { echo "$log"; fail "$output not compiled again ($generator)"; }
  done
  echo "$log" | grep -q "dynamic/consumer.c" && { echo "$log"; fail "sourced script caused a translation ($generator)"; }
  for program in consumer consumer_kr consumer_dynamic; do  # the last reads it when it runs
    expect_output "$bin/$program" goodbye
  done

  log=$(build_log "$bin")
  echo "$log" | grep -q -E "Translating|Building|Linking" && { echo "$log"; fail "third build did work ($generator)"; }
done

# A plain Makefile with pkg-config.
src=$work/src-make
cp -R "$consumer" "$src"
export PKG_CONFIG_PATH="$prefix/lib/pkgconfig"
make_log() {
  LDFLAGS="$link_flags" make -C "$src" CC="$cc" >"$work/make.log" 2>&1 || { cat "$work/make.log"; fail "make"; }
  cat "$work/make.log"
}
make_log >/dev/null
expect_output "$src/consumer" hello
set_reply "$src" goodbye
log=$(make_log)
echo "$log" | grep -q -- "--depfile=gen/consumer.c.d" || { echo "$log"; fail "make: not translated again"; }
expect_output "$src/consumer" goodbye
log=$(make_log)
echo "$log" | grep -q "is up to date" || { echo "$log"; fail "make: third build did work"; }
echo "install and consumer builds: ok"
