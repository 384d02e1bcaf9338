#!/usr/bin/env bash
# tk_options.sh PROBE: libzel under an X server takes Tk's options out of the
# arguments, gives commands the main window, and Zel_MainLoop returns when the
# window is destroyed.
set -u
probe=$1
out=$(printf '%s\n' 'update' 'puts "[tk appname] [winfo width .]x[winfo height .] $argv"' \
  'show x' 'destroy .' 'puts "not reached: the loop ended"' |
  "$probe" -name probe1 -geometry 150x90+10+20 extra -sync -- -name --stdin 2>&1)
status=$?
expected='args: <extra> <-name> <--stdin>
from the script; from C
probe1 150x90 extra -name --stdin
show (main window): <x>
loop ended, main window gone'
if [ "$status" -ne 0 ] || [ "$out" != "$expected" ]; then
  echo "status $status, output:"
  echo "$out"
  echo "expected:"
  echo "$expected"
  exit 1
fi
echo "Tk options taken out, main window handed to commands, loop ended"
