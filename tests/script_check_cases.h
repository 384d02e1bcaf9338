// The script checker's table: scripts with the diagnostics that
// "zel2c --check-scripts" gives for them as the embedded file x.tcl, whose
// comment lines and indentation are dropped on the way.  The agreement test
// runs the same scripts through Tcl's own parser.
#pragma once

struct ScriptCase {
  const char *script;
  const char *warnings;
};

#define W(line, message) "x.tcl:" #line ": warning: script: " message "\n"
#define OPENED(line, what) "x.tcl:" #line ": note: script: " what " opened here\n"

inline constexpr ScriptCase kScriptCases[] = {
    // Each message.
    {"set a {b\n", W(1, "missing close-brace") OPENED(1, "brace")},
    {"set a [list b\nputs c\n", W(2, "missing close-bracket") OPENED(1, "bracket")},
    {"set a {b}c\n", W(1, "extra characters after close-brace")},
    {"puts \"a\"b\n", W(1, "extra characters after close-quote")},
    {"puts \"abc\nputs d\n", W(2, "missing \"") OPENED(1, "quote")},
    {"puts $a(b\n", W(1, "missing )") OPENED(1, "parenthesis")},
    {"puts ${a\n\n", W(2, "missing close-brace for variable name") OPENED(1, "brace")},
    // Nesting: the innermost open delimiter is the one reported.
    {"set a {\n  {b}\n  {c\n}\n", W(4, "missing close-brace") OPENED(1, "brace")},
    {"puts [a [b] [c\n", W(1, "missing close-bracket") OPENED(1, "bracket")},
    {"puts \"[a {b}]\" [c \"d\n", W(1, "missing \"") OPENED(1, "quote")},
    {"puts [a \"b]\"\n", W(1, "missing close-bracket") OPENED(1, "bracket")},
    // A brace in a quoted word is a character like any other; in a body the
    // body's braces still end it there.
    {"puts \"{\"\nset x {\"}\n", ""},
    {"if 1 {\n  puts \"}\"\n}\n", W(2, "extra characters after close-brace")},
    // A backslash and a newline are a blank; an escaped brace counts for nothing.
    {"puts a \\\n  {b}c\n", W(2, "extra characters after close-brace")},
    {"set a {\\}\n", W(1, "missing close-brace") OPENED(1, "brace")},
    {"set a \\{b}c\n", ""},
    // "#" begins a comment only where a command begins.
    {"puts a; # b {\nputs c\n", ""},
    {"puts a # {\nputs c\n", W(2, "missing close-brace") OPENED(1, "brace")},
    {"set x {\n  #{\n}\n", W(3, "missing close-brace") OPENED(1, "brace")},
    {"[# c]\n]\n", ""},
    // Comment lines dropped before the error keep their lines.
    {"# one\n  # two {\n\nset a {b}c\n", W(4, "extra characters after close-brace")},
    // Bodies of the commands that take scripts.
    {"proc p {} {\n  set a {b}c\n}\n", W(2, "extra characters after close-brace")},
    {"if {$x} {\n} elseif 1 then {\n} else {\n  puts [a\n}\n",
     W(5, "missing close-bracket") OPENED(4, "bracket")},
    {"while 1 {\n  foreach a {1 2} {\n    catch {set b {c}d}\n  }\n}\n",
     W(3, "extra characters after close-brace")},
    {"switch -- $x {\n  a {puts \"b}\n  default {}\n}\n", W(2, "missing \"") OPENED(2, "quote")},
    {"switch $x a {puts \"b} c {}\n", W(1, "missing \"") OPENED(1, "quote")},
    {"try {\n} on error {m o} {\n  puts {a}b\n} finally {}\n",
     W(3, "extra characters after close-brace")},
    {"bind . <a> {+puts [a}\n", W(1, "missing close-bracket") OPENED(1, "bracket")},
    {"after 10 {puts \"a}\nuplevel #0 {set a {b}c}\n",
     W(1, "missing \"") OPENED(1, "quote") W(2, "extra characters after close-brace")},
    // Braced words that are not scripts, or not here.
    {"foreach a {b \"c} {}\neval {puts \"a} b\nset x {puts \"a}\n", ""},
    // The command's own error comes first, as at run time.
    {"while 1 {puts \"a}x\n", W(1, "extra characters after close-brace")},
};

#undef W
#undef OPENED
