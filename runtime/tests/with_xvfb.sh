#!/usr/bin/env bash
# with_xvfb.sh COMMAND...: runs COMMAND with DISPLAY set to an Xvfb server of
# its own, started on a free display and stopped afterwards.  Exits with 77,
# which the tests treat as skipped, when no X server can be started here.
set -u
if ! command -v Xvfb >/dev/null 2>&1; then
  echo "SKIP: Xvfb is not installed (Debian package xvfb)"
  exit 77
fi
work=$(mktemp -d)
# -displayfd lets the server pick a free display itself, so that tests
# running side by side never share one.
Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp 3>"$work/display" >"$work/log" 2>&1 &
server=$!
trap 'kill $server 2>/dev/null; wait $server 2>/dev/null; rm -rf "$work"' EXIT
for _ in $(seq 100); do
  [ -s "$work/display" ] && break
  kill -0 $server 2>/dev/null || break
  sleep 0.1
done
if [ ! -s "$work/display" ]; then
  echo "SKIP: Xvfb did not start:"
  cat "$work/log"
  exit 77
fi
export DISPLAY=:$(head -n1 "$work/display")
"$@"
