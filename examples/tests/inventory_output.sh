#!/usr/bin/env bash
# inventory_output.sh PROGRAM EXPECTED: the inventory example's output, its
# one error report (with this example's file and line) and its exit status.
set -u
program=$1 expected=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$program" >"$work/out" 2>"$work/err" </dev/null
status=$?
ok=1
[ $status -eq 0 ] || { echo "exit status $status"; ok=0; }
diff -u "$expected" "$work/out" || ok=0
head -n1 "$work/err" | grep -qx '\(.*/\)\{0,1\}inventory.c:[0-9]*: wrong # args: should be "say text"' ||
  { echo "unexpected error report:"; cat "$work/err"; ok=0; }
[ $ok -eq 1 ] && echo "inventory: output, error report and status as expected"
[ $ok -eq 1 ]
