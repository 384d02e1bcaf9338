#!/usr/bin/env bash
# Translates a realistic program (tests/realistic) and builds it with gcc and
# clang in every supported C and C++ standard, with the warnings users turn on
# and -Werror, then runs it against the runtime built by the same compiler.
# The program was written warning-free, so any diagnostic is the
# translator's.  A second program puts the statement macros where only one
# statement may stand, begins with a byte order mark and embeds a long
# script; it is built with -Wpedantic too.  A compiler that is not installed
# is skipped with a message.
#
# usage: build_matrix.sh ZEL2C RUNTIME_DIR FIXTURE_DIR TCL_INCLUDE TK_INCLUDE TCL_LIBRARY
set -u
zel2c=$1 runtime=$2 fixture=$3 tcl_include=$4 tk_include=$5 tcl_library=$6

work=$(mktemp -d /tmp/zel-matrix-XXXXXX)
trap '[ -n "${KEEP-}" ] || rm -rf "$work"' EXIT
cp "$fixture/program.c" "$fixture/ledger.tcl" "$fixture/modern.cc" "$work/"
cd "$work" || exit 1
# The mark goes before the first comment; the script is some 120 KB.
{ printf '\357\273\277'; cat "$fixture/statements.c"; } >statements.c
echo "set ::lines 0" >short.tcl
for i in $(seq 1500); do
  echo "incr ::lines ;# line $i of a script that no string literal of standard size holds"
done >long.tcl

# A number or an object given for a string fails the build by itself (no
# -Werror), in every standard: each line that gives one must draw an error,
# and the line that gives what is allowed draws nothing.
cat >typed.c <<'EOF'
#include <stddef.h>
#ifdef __cplusplus
#include <string>
#define OBJECT std::string
#define NOTHING nullptr
#else
#define OBJECT struct pair
#define NOTHING NULL
#endif
struct pair { int a, b; };
int typed(int n, long l, double d, OBJECT o, const char *s, void *v);
int typed(int n, long l, double d, OBJECT o, const char *s, void *v) {
  int k = sizeof o;
  k += ZEL( puts %q(n) );
  k += ZEL( puts %s(l) );
  k += ZEL( puts %s(d) );
  k += ZEL( puts %q(o) );
  k += ZEL( puts %s('c') );
  return k + ZEL( puts %s(s) %q(v) %q(NOTHING) %s("a") );
}
EOF
refused_lines="14 15 16 17 18" allowed_line=19

c_warnings="-Wall -Wextra -Wmissing-prototypes -Wwrite-strings -Wpedantic -Wunused-macros
            -Wredundant-decls -Wnested-externs -Werror"
# In C++ also what casts and null pointers in C style draw.
cxx_warnings="-Wall -Wextra -Wmissing-declarations -Wwrite-strings -Wold-style-cast
              -Wzero-as-null-pointer-constant -Wpedantic -Wunused-macros -Wredundant-decls -Werror"
# compiler family, language standard, zel2c options
matrix="
gcc   c99   -
gcc   c11   -
gcc   c17   -
gcc   c2x   -
gcc   c99   -dynamic
gcc   c99   -nocompress
gcc   c89   -K+R
gcc   c++11 -
gcc   c++14 -
gcc   c++17 -
gcc   c++20 -
clang c99   -
clang c11   -
clang c17   -
clang c2x   -
clang c89   -K+R
clang c++11 -
clang c++14 -
clang c++17 -
clang c++20 -
"

# The C and C++ drivers of a family, or nothing when it is not installed.
drivers() {
  local c=$1 cxx
  case $1 in
    gcc) cxx=g++ ;;
    clang) cxx=clang++ ;;
  esac
  for v in "" -12 -14 -15 -16; do
    if command -v "$c$v" >/dev/null && command -v "$cxx$v" >/dev/null; then
      echo "$c$v $cxx$v"
      return
    fi
  done
}

failed=0 built=0
skipped=""
fail() { echo "FAIL ($row): $*"; failed=$((failed + 1)); }

# Translates NAME.c of the work directory with the row's options, builds it
# with the row's compiler and warnings (and any given after the name), links
# it with the runtime and runs it in the row's directory: its exit status
# must be 0 and its output NAME.expected; its stderr is left in NAME.err.
build() {
  local name=$1 status
  shift
  # shellcheck disable=SC2086
  if ! (cd "$work" && "$zel2c" $options "$name.c" >"$dir/$name.c" 2>"$dir/$name.zel2c.err"); then
    cat "$dir/$name.zel2c.err"; fail "$name: zel2c failed"; return 1
  fi
  # shellcheck disable=SC2086
  "$compiler" -x "$language" -std="$std" $warnings "$@" -I"$runtime" -I"$tcl_include" -I"$tk_include" \
    -c "$dir/$name.c" -o "$dir/$name.o" 2>"$dir/$name.cc.err"
  status=$?
  if [ $status -ne 0 ] || [ -s "$dir/$name.cc.err" ]; then
    cat "$dir/$name.cc.err"; fail "$name: the translated program does not build cleanly"; return 1
  fi
  "$compiler" "$dir/$name.o" "$work/$family.runtime"/*.o "$tcl_library" -o "$dir/$name" \
    2>"$dir/$name.ld.err" ||
    { cat "$dir/$name.ld.err"; fail "$name: link"; return 1; }
  built=$((built + 1))

  (cd "$dir" && "./$name" >"$name.out" 2>"$name.err" </dev/null)
  status=$?
  [ $status -eq 0 ] || fail "$name: exit status $status"
  diff -u "$fixture/$name.expected" "$dir/$name.out" || fail "$name: output"
}
while read -r family std options; do
  [ -n "$family" ] || continue
  row="$family -std=$std zel2c $options"
  read -r cc cxx <<<"$(drivers "$family")"
  if [ -z "${cc-}" ]; then
    case " $skipped " in *" $family "*) ;; *) skipped="$skipped $family" ;; esac
    continue
  fi
  [ "$options" = - ] && options=
  case $std in
    c++*) compiler=$cxx language=c++ warnings=$cxx_warnings ;;
    *) compiler=$cc language=c warnings=$c_warnings ;;
  esac
  # Only g++ knows -Wuseless-cast, only clang finds unreachable code (such
  # as a dead branch of "?:"); tcl.h's Tcl_WideInt is a long long, which C89
  # lacks.
  case $family-$language in
    gcc-c++) warnings="$warnings -Wuseless-cast" ;;
    clang-*) warnings="$warnings -Wunreachable-code" ;;
  esac
  [ "$std" = c89 ] && warnings="$warnings -Wno-long-long"
  dir=$work/$family-$std${options:+-${options#-}}
  mkdir -p "$dir"

  # The runtime (Tcl only), once per family: its C sources, built as its own
  # build does it but without the interfaces Tcl deprecates (which Tcl 9
  # drops); its Tk part is compiled so too.
  if [ ! -d "$work/$family.runtime" ]; then
    mkdir "$work/$family.runtime"
    for source in "$runtime"/*.c; do
      "$cc" -std=c11 -DZEL_WITH_TK=0 -DTCL_NO_DEPRECATED -I"$runtime" -I"$tcl_include" -c "$source" \
        -o "$work/$family.runtime/$(basename "$source" .c).o" 2>>"$work/$family.runtime.log" ||
        { cat "$work/$family.runtime.log"; fail "the runtime does not build"; continue 2; }
    done
    "$cc" -std=c11 -DZEL_WITH_TK=1 -DTCL_NO_DEPRECATED -I"$runtime" -I"$tcl_include" -I"$tk_include" \
      -fsyntax-only "$runtime/init.c" 2>>"$work/$family.runtime.log" ||
      { cat "$work/$family.runtime.log"; fail "the runtime with Tk does not build"; continue; }
  fi
  build program || continue
  # shellcheck disable=SC2086
  if (cd "$work" && "$zel2c" $options typed.c >"$dir/typed.c" 2>"$dir/typed.zel2c.err"); then
    # shellcheck disable=SC2086
    "$compiler" -x "$language" -std="$std" ${warnings/-Werror/} -c "$dir/typed.c" \
      -o "$dir/typed.o" >"$dir/typed.cc.err" 2>&1 && fail "typed.c: a refused argument compiles"
    for line in $refused_lines; do
      grep -q "^typed\.c:$line:[0-9]*: error:" "$dir/typed.cc.err" ||
        { cat "$dir/typed.cc.err"; fail "typed.c: no error at line $line"; }
    done
    ! grep -q "^typed\.c:$allowed_line:" "$dir/typed.cc.err" ||
      { cat "$dir/typed.cc.err"; fail "typed.c: a diagnostic at line $allowed_line"; }
  else
    cat "$dir/typed.zel2c.err"; fail "zel2c failed on typed.c"
  fi
  # From C++14 on, digit separators and raw strings around the macros too.
  case $std in
    c++1[47] | c++2*)
      # shellcheck disable=SC2086
      if ! (cd "$work" && "$zel2c" $options modern.cc >"$dir/modern.cc" 2>"$dir/zel2c.err"); then
        cat "$dir/zel2c.err"; fail "zel2c failed on modern.cc"; continue
      fi
      # shellcheck disable=SC2086
      "$compiler" -x c++ -std="$std" $warnings -I"$tcl_include" -c "$dir/modern.cc" \
        -o "$dir/modern.o" 2>"$dir/cc.err"
      status=$?
      if [ $status -ne 0 ] || [ -s "$dir/cc.err" ]; then
        cat "$dir/cc.err"; fail "the translated modern.cc does not build cleanly"; continue
      fi
      ;;
  esac
  # The one error the program provokes is reported, and the program goes on.
  case $(head -n1 "$dir/program.err") in
    *": not an amount: ledger") ;;
    *) cat "$dir/program.err"; fail "error report" ;;
  esac
  # clang also reports a ";" that makes an empty statement of its own.
  pedantic=-Wpedantic
  [ "$family" = clang ] && pedantic="$pedantic -Wextra-semi-stmt"
  # shellcheck disable=SC2086
  build statements $pedantic || continue
  [ ! -s "$dir/statements.err" ] || { cat "$dir/statements.err"; fail "statements: stderr"; }
done <<<"$matrix"

[ -z "$skipped" ] || echo "skipped, not installed:$skipped"
echo "$built builds, $failed failures"
[ $failed -eq 0 ] && [ $built -gt 0 ]
