#!/bin/sh
# Installs the build tree into a temporary prefix and moves the prefix
# elsewhere, so that nothing can work through the paths of the build or of
# the install, then checks the moved prefix:
#   package     the files, the versioned libraries, the versions, no paths of
#               the build machine, which package versions find_package accepts
#   no-gtest    a build of the source tree where GoogleTest is not found
#               installs all the same
#   translator-only
#               a build without the runtime installs a package that CMake
#               finds on a machine without Tcl
#   cmake       the consumer project through find_package(Zel), with Ninja and
#               with Makefiles
#   make, pkg-config, meson
#               the README's section on that tool, its text run as printed
#               (with /opt/zel standing for the prefix)
#   readme      the README's example, its first program (installed under a
#               home of its own) and its CMake project, as printed
# The programs built are run.  For each build tool a changed script file makes
# the next build translate and compile again, and the build after that does
# nothing.
#
# usage: install_test.sh MODE BUILD_DIR SOURCE_DIR C_COMPILER [LINK_FLAGS]
set -eu
mode=$1 build=$2 source=$3 cc=$4 link_flags=${5-}
consumer=$source/tests/consumer

work=$(mktemp -d /tmp/zel-install-XXXXXX)
trap '[ -n "${KEEP-}" ] || rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# Runs a command in a directory; its output goes to stdout, and to stderr if
# it fails.
logged() {  # dir command...
  dir=$1
  shift
  (cd "$dir" && "$@") >"$work/log" 2>&1 || { cat "$work/log" >&2; fail "in $dir: $*"; }
  cat "$work/log"
}

# pkg-config writes the blanks of the paths it derives from where its file
# lies with a backslash, which Meson does not take away.
case $mode in
meson) prefix="$work/moved prefix" ;;
*) prefix=$work/moved ;;
esac
translator_files="bin/zel2c lib/cmake/Zel/ZelConfig.cmake lib/cmake/Zel/ZelConfigVersion.cmake
  lib/cmake/Zel/ZelTargets.cmake lib/cmake/Zel/ZelTranslate.cmake share/man/man1/zel2c.1"
runtime_files="include/zel.h lib/libzel.so lib/libzel.a lib/libzel_tcl.so lib/libzel_tcl.a
  lib/pkgconfig/zel.pc lib/pkgconfig/zel_tcl.pc"
install_moved() {  # build dir, the files expected
  cmake --install "$1" --prefix "$work/staged" >"$work/install.log" || { cat "$work/install.log"; fail "install"; }
  mv "$work/staged" "$prefix"
  for f in $2; do
    [ -e "$prefix/$f" ] || fail "not installed: $f"
  done
}
# A build of its own, without the tests: build dir, target, configure options...
fresh_build() {
  dir=$1 target=$2
  shift 2
  cmake -S "$source" -B "$dir" -G Ninja -DCMAKE_C_COMPILER="$cc" "$@" >"$work/log" 2>&1 ||
    { cat "$work/log"; fail "configure"; }
  grep -qx 'ZEL_BUILD_TESTS:BOOL=OFF' "$dir/CMakeCache.txt" || fail "the tests are built"
  cmake --build "$dir" -j 4 --target "$target" >"$work/log" 2>&1 || { cat "$work/log"; fail "build"; }
}
case $mode in
no-gtest)
  fresh_build "$work/build" all -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON
  install_moved "$work/build" "$translator_files $runtime_files"
  echo "install, $mode: ok"
  exit 0
  ;;
translator-only)
  fresh_build "$work/build" zel2c -DZEL_BUILD_RUNTIME=OFF -DZEL_BUILD_TESTS=OFF
  install_moved "$work/build" "$translator_files"
  mkdir "$work/consumer"
  cat >"$work/consumer/CMakeLists.txt" <<'EOF'
cmake_minimum_required(VERSION 3.20)
project(translates NONE)
set(CMAKE_DISABLE_FIND_PACKAGE_TCL ON)
find_package(Zel 0.1 REQUIRED)
add_custom_target(version ALL COMMAND Zel::zel2c --version)
EOF
  logged "$work" cmake -S consumer -B consumer/build -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
  logged "$work/consumer/build" cmake --build . | grep -q '^zel2c [0-9]' || fail "zel2c did not run"
  echo "install, $mode: ok"
  exit 0
  ;;
esac
install_moved "$build" "$translator_files $runtime_files"

# The compiler that build tools find as cc is the test's, with its link flags
# (the sanitizers' runtime, when the installed libraries need it).
cc=$(command -v "$cc") || fail "no compiler $cc"
mkdir "$work/bin"
printf '#!/bin/sh\nexec "%s" "$@" %s\n' "$cc" "$link_flags" >"$work/bin/cc"
chmod +x "$work/bin/cc"
PATH=$work/bin:$PATH
export PATH

expect_output() {  # program, expected greeting
  "$1" >"$work/run.out" 2>&1 || { cat "$work/run.out"; fail "$1 failed"; }
  grep -qx "$2, a {braced} \$world" "$work/run.out" || { cat "$work/run.out"; fail "$1: no '$2'"; }
  grep -qx "C saw 2 words, the last \"$2, you\"" "$work/run.out" || { cat "$work/run.out"; fail "$1: command"; }
}

# Without a display a Tk program says so: it was linked and started.
expect_no_display() {  # program
  if env -u DISPLAY "$1" >"$work/run.out" 2>&1; then fail "$1 ran without a display"; fi
  grep -q "cannot start Tk" "$work/run.out" || { cat "$work/run.out"; fail "$1 did not start"; }
}

# Changes the script's reply; the new mtime is later than every output's.
set_reply() {  # script file, reply
  sleep 1
  sed "s/\"[a-z]*, \$who\"/\"$2, \$who\"/" "$consumer/scripts/greet.tcl" >"$1"
}

# A console program's sources in a new directory: app.c, its header and its
# script side by side.
app_dir() {  # dir
  mkdir "$1"
  cp "$consumer/consumer.c" "$1/app.c"
  cp "$consumer/consumer.h" "$consumer/scripts/greet.tcl" "$1/"
}

# The fenced blocks of one section of the README, in order, as BLOCKS/N.LANG.
# A section ends at the next heading of any level.
blocks=$work/blocks
readme_blocks() {  # section heading, with its #s
  mkdir -p "$blocks"
  awk -v heading="$1" -v dir="$blocks" '
    !file && /^#+ / { inside = ($0 == heading) }
    inside && /^```/ {
      if (file) { close(file); file = "" } else { n++; file = dir "/" n "." substr($0, 4) }
      next
    }
    file { print > file }' "$source/README.md"
}
need_blocks() {  # the names of the blocks expected
  for b in "$@"; do
    [ -f "$blocks/$b" ] || fail "README: the section has no block $b ($(ls "$blocks" | tr '\n' ' '))"
  done
}
# A shell block, with the README's prefix replaced by the moved one.
run_block() {  # dir block
  sed "s|/opt/zel|$prefix|g" "$blocks/$2" >"$work/block.sh"
  logged "$1" sh -e "$work/block.sh"
}

# After the first build: a build after the script changed, one after nothing.
rebuilds() {  # dir, program, the function that builds in dir, what a build that does nothing says
  expect_output "$2" hello
  set_reply "$1/greet.tcl" goodbye
  "$3" "$1" >/dev/null
  expect_output "$2" goodbye
  log=$("$3" "$1")
  echo "$log" | grep -q "$4" || { echo "$log"; fail "the third build in $1 did work"; }
}

case $mode in
package)
  "$prefix/bin/zel2c" --help >"$work/help" || fail "zel2c --help: status $?"
  grep -q '^Usage: zel2c ' "$work/help" || { cat "$work/help"; fail "zel2c --help"; }
  version=$("$prefix/bin/zel2c" --version) || fail "zel2c --version: status $?"
  version=${version#zel2c }
  echo "$version" | grep -qx '[0-9]*\.[0-9]*\.[0-9]*' || fail "zel2c --version: $version"

  # The SONAME carries a number, and names the library of this version.
  for lib in zel zel_tcl; do
    soname=$(readelf -d "$prefix/lib/lib$lib.so" | sed -n 's/.*Library soname: \[\(.*\)\]/\1/p')
    echo "$soname" | grep -qx "lib$lib\.so\.[0-9][0-9]*" || fail "lib$lib.so: SONAME '$soname'"
    [ "$(readlink "$prefix/lib/$soname")" = "lib$lib.so.$version" ] ||
      fail "$soname is no link to lib$lib.so.$version"
    [ -f "$prefix/lib/lib$lib.so.$version" ] || fail "not installed: lib$lib.so.$version"
  done

  # One version everywhere.
  grep -q "^\.TH ZEL2C 1 .*\"zel2c $version\"" "$prefix/share/man/man1/zel2c.1" ||
    fail "the manual page is not of version $version"
  for pc in zel zel_tcl; do
    grep -qx "Version: $version" "$prefix/lib/pkgconfig/$pc.pc" || fail "$pc.pc is not of version $version"
  done
  grep -q "PACKAGE_VERSION \"$version\"" "$prefix/lib/cmake/Zel/ZelConfigVersion.cmake" ||
    fail "ZelConfigVersion.cmake is not of version $version"

  # What the package says comes from the consumer's machine or from where the
  # package lies.
  if grep -rn -e "$build" -e "$source" -e "/usr/" "$prefix/lib/cmake" "$prefix/lib/pkgconfig"; then
    fail "the package names paths of the build machine"
  fi

  # Before 1.0 a minor release claims no compatibility with another.
  major=${version%%.*} minor=${version#*.}
  minor=${minor%%.*}
  wanted="$major.$minor:1 $version:1 $major.$((minor + 1)):0 $((major + 1)).0:0"
  [ "$major" = 0 ] && [ "$minor" -gt 0 ] && wanted="$wanted 0.$((minor - 1)):0"
  mkdir "$work/versions"
  cat >"$work/versions/CMakeLists.txt" <<'EOF'
cmake_minimum_required(VERSION 3.20)
project(versions C)
foreach(pair IN LISTS WANTED)
  string(REPLACE ":" ";" pair "${pair}")
  list(GET pair 0 version)
  list(GET pair 1 expected)
  find_package(Zel ${version} QUIET)
  if(NOT "${Zel_FOUND}" STREQUAL "${expected}")
    message(SEND_ERROR "find_package(Zel ${version}) found ${Zel_FOUND}, not ${expected}")
  endif()
endforeach()
EOF
  logged "$work" cmake -S versions -B versions/build -DCMAKE_PREFIX_PATH="$prefix" \
    "-DWANTED=$(echo "$wanted" | tr ' ' ';')" >/dev/null
  ;;

cmake)
  # Tcl as this consumer's machine has it, under paths of its own: the
  # package must take those, not the ones it was built with.
  tcl_include=$(sed -n 's/^TCL_INCLUDE_PATH:[A-Z]*=//p' "$build/CMakeCache.txt")
  tcl_library=$(sed -n 's/^TCL_LIBRARY:[A-Z]*=//p' "$build/CMakeCache.txt")
  mkdir "$work/tcl"
  ln -s "$tcl_include" "$work/tcl/include"
  ln -s "$tcl_library" "$work/tcl/$(basename "$tcl_library")"
  for generator in Ninja "Unix Makefiles"; do
    src=$work/src-${generator%% *}
    bin=$work/build-${generator%% *}
    cp -R "$consumer" "$src"
    logged "$work" cmake -S "$src" -B "$bin" -G "$generator" -DCMAKE_PREFIX_PATH="$prefix" \
      -DCMAKE_C_COMPILER="$cc" -DCMAKE_EXE_LINKER_FLAGS="$link_flags" \
      -DTCL_INCLUDE_PATH="$work/tcl/include" -DTCL_LIBRARY="$work/tcl/$(basename "$tcl_library")" \
      >/dev/null
    log=$(logged "$bin" cmake --build . --verbose)
    for path in "$work/tcl/include" "$work/tcl/$(basename "$tcl_library")"; do
      echo "$log" | grep -q -F -e "$path" || { echo "$log"; fail "$path not used ($generator)"; }
    done
    for program in consumer consumer_kr consumer_dynamic; do
      expect_output "$bin/$program" hello
    done
    expect_no_display "$bin/consumer_tk"
    readelf -d "$bin/consumer" | grep -q 'NEEDED.*\[libzel_tcl\.so\.[0-9][0-9]*\]' ||
      fail "consumer does not need a versioned libzel_tcl"

    # What a build translated and compiled, one output a line (Makefile
    # generators print no line for a translation: the command shows it).
    translated() { echo "$1" | sed -n 's|.*zel2c .*--output=[^ ]*/\([a-z0-9]*/[a-z]*\.c\) .*|\1|p' | sort | tr '\n' ' '; }
    compiled() { echo "$1" | sed -n 's|.* -c [^ ]*/\([a-z0-9]*/[a-z]*\.c\)$|\1|p' | sort | tr '\n' ' '; }
    expect_work() {  # log, what, the outputs translated and compiled
      [ "$(translated "$1")" = "$3" ] || { echo "$1"; fail "$2 translated: $(translated "$1")($generator)"; }
      [ "$(compiled "$1")" = "$3" ] || { echo "$1"; fail "$2 compiled: $(compiled "$1")($generator)"; }
    }
    # A changed script: only the files that embed it (the sourcing one
    # reads it when it runs).
    set_reply "$src/scripts/greet.tcl" goodbye
    log=$(logged "$bin" cmake --build . --verbose)
    expect_work "$log" "after the script changed" "kr/consumer.c zel2c/consumer.c "
    for program in consumer consumer_kr consumer_dynamic; do
      expect_output "$bin/$program" goodbye
    done
    # A changed input: only its own translation.
    sleep 1
    touch "$src/tk.c"
    log=$(logged "$bin" cmake --build . --verbose)
    expect_work "$log" "after tk.c changed" "tk/tk.c "

    log=$(logged "$bin" cmake --build .)
    echo "$log" | grep -q -E "Translating|Building|Linking" && { echo "$log"; fail "third build did work ($generator)"; }
  done
  ;;

make)
  readme_blocks "### Using zel2c from a Makefile"
  need_blocks 1.sh 2.make 3.sh
  app_dir "$work/by-hand"
  run_block "$work/by-hand" 1.sh >/dev/null
  expect_output "$work/by-hand/app" hello

  app_dir "$work/make"
  cp "$blocks/2.make" "$work/make/Makefile"
  make_app() { run_block "$1" 3.sh; }
  make_app "$work/make" >/dev/null
  rebuilds "$work/make" "$work/make/app" make_app "is up to date"
  ;;

readme)
  if ! command -v pkg-config >/dev/null 2>&1; then
    echo "pkg-config is not installed; the README's first commands are not tested"
    exit 77
  fi
  # Your first program: installed under a home of its own, from the build
  # tree that the Quick start made.
  readme_blocks "## Your first program"
  need_blocks 1.sh 2.c 3.sh 4.cmake 5.sh
  home=$work/home
  mkdir -p "$home" "$work/first"
  ln -s "$build" "$work/first/build"
  logged "$work/first" env HOME="$home" sh -e "$blocks/1.sh" >/dev/null
  [ -x "$home/.local/bin/zel2c" ] || fail "README: nothing installed under ~/.local"
  mkdir "$work/app"
  cp "$blocks/2.c" "$work/app/app.c"
  out=$(logged "$work/app" env HOME="$home" sh -e "$blocks/3.sh")
  [ "$out" = "3 words" ] || { echo "$out"; fail "README: the first program printed no '3 words'"; }
  grep -q 'It prints `3 words`' "$source/README.md" || fail "README: says no longer what app prints"
  mkdir "$work/app-cmake"
  cp "$blocks/2.c" "$work/app-cmake/app.c"
  cp "$blocks/4.cmake" "$work/app-cmake/CMakeLists.txt"
  out=$(logged "$work/app-cmake" env HOME="$home" sh -e "$blocks/5.sh" | tail -1)
  [ "$out" = "3 words" ] || { echo "$out"; fail "README: the CMake build of app printed no '3 words'"; }

  # The example at the top, with the installed zel2c and pkg-config found
  # the usual way.
  rm -rf "$blocks"
  readme_blocks "## An example"
  need_blocks 1.c 2.sh 3.
  mkdir "$work/hello"
  cp "$blocks/1.c" "$work/hello/hello.c"
  logged "$work/hello" env PATH="$home/.local/bin:$PATH" PKG_CONFIG_PATH="$home/.local/lib/pkgconfig" \
    LD_LIBRARY_PATH="$home/.local/lib" sh -e "$blocks/2.sh" >"$work/hello.out"
  diff -u "$blocks/3." "$work/hello.out" || fail "README: the example prints something else"

  # The CMake section's project, on the consumer's sources with its script
  # in scripts/.
  rm -rf "$blocks"
  readme_blocks "### Using zel2c from CMake"
  need_blocks 1.cmake
  app_dir "$work/cmake"
  mkdir "$work/cmake/scripts"
  mv "$work/cmake/greet.tcl" "$work/cmake/scripts/"
  cp "$blocks/1.cmake" "$work/cmake/CMakeLists.txt"
  logged "$work/cmake" cmake -S . -B build -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
  logged "$work/cmake" cmake --build build >/dev/null
  expect_output "$work/cmake/build/app" hello
  ;;

pkg-config)
  if ! command -v pkg-config >/dev/null 2>&1; then
    echo "pkg-config is not installed; the README's pkg-config Makefile is not tested"
    exit 77
  fi
  readme_blocks "### Using pkg-config"
  need_blocks 1.make 2.sh
  make_app() { run_block "$1" 2.sh; }
  app_dir "$work/console"
  cp "$blocks/1.make" "$work/console/Makefile"
  make_app "$work/console" >/dev/null
  rebuilds "$work/console" "$work/console/app" make_app "is up to date"

  # A command in C that calls Tk, built with zel.pc.
  mkdir "$work/tk"
  cp "$consumer/tk.c" "$work/tk/app.c"
  cp "$blocks/1.make" "$work/tk/Makefile"
  ZEL_PKG=zel make_app "$work/tk" >/dev/null
  expect_no_display "$work/tk/app"
  ;;

meson)
  for tool in meson pkg-config; do
    if ! command -v $tool >/dev/null 2>&1; then
      echo "$tool is not installed; the Meson consumer is not tested"
      exit 77
    fi
  done
  readme_blocks "### Using zel2c from Meson"
  need_blocks 1.meson 2.sh
  app_dir "$work/meson"
  cp "$blocks/1.meson" "$work/meson/meson.build"
  run_block "$work/meson" 2.sh >/dev/null
  compile() { logged "$1" meson compile -C build; }
  rebuilds "$work/meson" "$work/meson/build/app" compile "no work to do"
  ;;

*)
  fail "unknown mode $mode"
  ;;
esac
echo "install, $mode: ok"
