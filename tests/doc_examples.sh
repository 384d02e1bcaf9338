#!/bin/sh
# Every code example of the README, of doc/*.md and of the manual page is
# tied to something the suite runs.  A marker stands right before each block:
#   example: FILE    the block is FILE, which a test builds and runs
#   excerpt: FILE    the block's lines stand in FILE one after the other
#                    (indentation aside)
#   output: FILE     the block is FILE, which a test compares with what a
#                    program prints
#   tested: WHAT     WHAT runs the block as printed (install_test.sh)
#   not run: WHY     set-up commands that the suite's own builds stand for
# In Markdown the marker is a comment line <!-- KIND: ARG --> before a block
# of code (```c, ```sh, ...); in the manual page a comment line .\" KIND: ARG
# between the block before and this .EX.  Plain ``` blocks show messages and
# usage, not code.
#
# usage: doc_examples.sh SOURCE_DIR
set -eu
source=$1
work=$(mktemp -d /tmp/zel-docs-XXXXXX)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# Splits a document into $work/N.block with its marker in $work/N.marker;
# a block without one gets the marker "none".
split_markdown() {  # file
  awk -v dir="$work" '
    /^```/ {
      if (file) { close(file); file = ""; next }
      if (plain) { plain = 0; next }
      if ($0 == "```" && marker == "") { plain = 1; next }
      n++; file = dir "/" n ".block"
      printf "%s\n", (marker == "" ? "none" : marker) > (dir "/" n ".marker")
      close(dir "/" n ".marker")
      printf "" > file
      marker = ""
      next
    }
    plain { next }
    file { print > file; next }
    /^<!-- .*: .* -->$/ { marker = substr($0, 6, length($0) - 9); next }
    /[^ ]/ { marker = "" }' "$1"
}

# The same for the manual page: the text between .EX and .EE, with the
# escapes that the page uses turned back into the characters they print.
split_man() {  # file
  awk -v dir="$work" '
    /^\.\\" [a-z ]*: / { marker = substr($0, 5); next }
    /^\.EX/ {
      n++; file = dir "/" n ".block"
      printf "%s\n", (marker == "" ? "none" : marker) > (dir "/" n ".marker")
      close(dir "/" n ".marker")
      printf "" > file
      marker = ""
      next
    }
    /^\.EE/ { close(file); file = ""; next }
    file {
      line = $0
      gsub(/\\-/, "-", line); gsub(/\\\(aq/, "\047", line); gsub(/\\\(dq/, "\"", line)
      gsub(/\\&/, "", line); gsub(/\\e/, "\\\\", line)
      print line > file
    }' "$1"
}

# Lines without their indentation and trailing blanks.
trimmed() { sed 's/^[[:space:]]*//; s/[[:space:]]*$//' "$1"; }

check_blocks() {  # document
  doc=$1
  for marker_file in "$work"/*.marker; do
    [ -e "$marker_file" ] || continue
    block=${marker_file%.marker}.block
    marker=$(cat "$marker_file")
    kind=${marker%%: *}
    arg=${marker#*: }
    what="$doc, block $(basename "$block" .block)"
    case $kind in
    example | output)
      [ -f "$source/$arg" ] || { fail "$what: no file $arg"; continue; }
      cmp -s "$block" "$source/$arg" || { fail "$what differs from $arg:"; diff -u "$source/$arg" "$block" >&2 || true; }
      ;;
    excerpt)
      [ -f "$source/$arg" ] || { fail "$what: no file $arg"; continue; }
      trimmed "$block" >"$work/want"
      trimmed "$source/$arg" >"$work/have"
      # The block's lines must follow each other somewhere in the file.
      awk 'NR == FNR { want[++n] = $0; next }
           { have[++m] = $0 }
           END {
             for (i = 1; i + n - 1 <= m; i++) {
               for (j = 1; j <= n && have[i + j - 1] == want[j]; j++) {}
               if (j > n) exit 0
             }
             exit 1
           }' "$work/want" "$work/have" ||
        { fail "$what is not in $arg:"; cat "$block" >&2; }
      ;;
    tested | "not run") ;;
    *)
      fail "$what has no marker that says how it is tested:"
      cat "$block" >&2
      ;;
    esac
  done
  rm -f "$work"/*.block "$work"/*.marker
}

cd "$source"
for doc in README.md doc/*.md CONTRIBUTING.md; do
  split_markdown "$doc"
  check_blocks "$doc"
done
split_man "$source/doc/zel2c.1"
check_blocks doc/zel2c.1

[ "$failures" = 0 ] || { echo "$failures examples are not tested as they stand" >&2; exit 1; }
echo "every example is tested"
