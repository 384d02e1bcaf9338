#!/usr/bin/env bash
# Builds zel2c and runs the whole test suite: once in the normal build, once
# with AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."

# The GUI test needs an X server and a way to click and to take a picture;
# the install tests build programs with pkg-config and with Meson; the
# compression test reads the scripts of tcllib and tklib too.
need=()
for tool in Xvfb:xvfb xdotool:xdotool import:imagemagick pkg-config:pkg-config meson:meson; do
  command -v "${tool%%:*}" >/dev/null 2>&1 || need+=("${tool#*:}")
done
for lib in tcllib tklib; do
  compgen -G "/usr/share/tcltk/$lib*" >/dev/null || need+=("$lib")
done
if [ ${#need[@]} -gt 0 ] && [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null 2>&1; then
  echo "installing ${need[*]}"
  apt_install() { DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$@" >/dev/null 2>&1; }
  # One package that cannot be had leaves the others to be tried alone.
  if ! { apt-get update -qq >/dev/null 2>&1 && apt_install "${need[@]}"; }; then
    for package in "${need[@]}"; do
      apt_install "$package" || echo "could not install $package; the tests that need it are skipped"
    done
  fi
fi

jobs=$(nproc 2>/dev/null || echo 2)
# A sanitizer report names the whole call chain, not only the failing line.
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}
for variant in build:OFF build-sanitize:ON; do
  dir=${variant%%:*}
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZEL_SANITIZE="${variant#*:}" \
        -DZEL_BUILD_TESTS=ON >/dev/null
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" -j "$jobs" --output-on-failure
done
