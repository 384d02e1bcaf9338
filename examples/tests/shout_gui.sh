#!/usr/bin/env bash
# shout_gui.sh PROGRAM OUTDIR: drives the shout example as a person would,
# under the X server that with_xvfb.sh started: types into the entry, clicks
# the button, checks that the C command ran and the label shows its answer,
# and takes a screenshot (OUTDIR/shout.png) that must not be blank.
# Questions to the program go through its standard input.
set -u
program=$1 out=$2
for tool in xdotool:xdotool import:imagemagick convert:imagemagick; do
  if ! command -v "${tool%%:*}" >/dev/null 2>&1; then
    echo "SKIP: ${tool%%:*} is not installed (Debian package ${tool#*:})"
    exit 77
  fi
done
mkdir -p "$out" && cd "$out" || exit 1
rm -f input stdout.txt stderr.txt shout.png
mkfifo input
"$program" <input >stdout.txt 2>stderr.txt &
app=$!
exec 3>input
trap 'exec 3>&-; kill $app 2>/dev/null; rm -f input' EXIT

fail() {
  echo "FAIL: $*"
  echo "--- stdout"; cat stdout.txt
  echo "--- stderr"; cat stderr.txt
  exit 1
}
# Waits for a line of the program's output that matches $1.
await() {
  for _ in $(seq 100); do
    grep -q -- "$1" stdout.txt && return 0
    kill -0 $app 2>/dev/null || fail "the program ended while waiting for '$1'"
    sleep 0.1
  done
  fail "no line '$1' within 10 seconds"
}
# The first word after "$1=" in the output.
answer() { sed -n "s/^$1=//p" stdout.txt | tail -n1; }

echo 'update; puts "window=[winfo id .]"' >&3
echo 'puts "entry=[winfo rootx .text] [winfo rooty .text] [winfo width .text] [winfo height .text]"' >&3
echo 'puts "button=[winfo rootx .shout] [winfo rooty .shout] [winfo width .shout] [winfo height .shout]"' >&3
await '^button='
read -r ex ey ew eh <<<"$(answer entry)"
read -r bx by bw bh <<<"$(answer button)"

# Type a new text into the entry: point at it, give it the focus, clear it.
xdotool mousemove $((ex + ew / 2)) $((ey + eh / 2)) click 1
echo 'focus -force .text; .text delete 0 end; update; puts cleared=1' >&3
await '^cleared='
xdotool type --delay 30 'zel works'
xdotool mousemove $((bx + bw / 2)) $((by + bh / 2)) click 1
await 'shout called with "zel works"'

echo 'update; puts "label=[set [.answer cget -textvariable]]"' >&3
await '^label='
[ "$(answer label)" = 'ZEL WORKS! (8 letters)' ] || fail "the label shows '$(answer label)'"

import -window "$(answer window)" shout.png || fail "no screenshot"
colours=$(convert shout.png -format '%k' info:)
[ "$colours" -gt 2 ] || fail "the screenshot has $colours colours: blank"
# The label's light yellow background must be painted.
convert shout.png -format '%c' histogram:info: | grep -qi 'FFFFE0' ||
  fail "the label's background is not in the screenshot"

echo 'destroy .' >&3
exec 3>&-
wait $app
status=$?
[ $status -eq 0 ] || fail "exit status $status"
grep -qx 'window closed' stdout.txt || fail "Zel_MainLoop did not return"
[ ! -s stderr.txt ] || fail "errors were reported"
echo "shout: typed, clicked, label '$(answer label)', screenshot $out/shout.png with $colours colours"
