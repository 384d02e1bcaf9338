// The script checker's table: scripts with the warnings that
// "zel2c --check-scripts" gives for them as the embedded file x.tcl.  The
// agreement test runs the same scripts through Tcl's own parser.
#pragma once

struct ScriptCase {
  const char *script;
  const char *warnings;
};

inline constexpr ScriptCase kScriptCases[] = {
    {"set a {b\n", "x.tcl:1: warning: script: missing close-brace\n"
                   "x.tcl:1: note: script: brace opened here\n"},
};
