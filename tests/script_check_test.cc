// --check-scripts: the warnings for the table of scripts embedded as files,
// for inline macros with substitutions, and what the option leaves alone.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "script_check_cases.h"
#include "test_util.h"
#include "zel2c.h"

namespace zel2c::test {

namespace {

// The diagnostics of a translation with the bulk path on or off.
std::string CheckedDiagnostics(const std::string &source, bool bulk) {
  Options opts;
  opts.fastPassThrough = bulk;
  opts.checkScripts = Options::kWarn;
  StringInput in(source);
  StringOutput out, diag;
  Translate(in, "prog.c", out, diag, opts);
  return diag.text;
}

std::string Show(const std::string &s) {
  std::string shown;
  for (char c : s) shown += c == '\n' ? std::string("\\n") : std::string(1, c);
  return shown;
}

TEST(ScriptCheck, EmbeddedFiles) {
  for (const ScriptCase &c : kScriptCases) {
    TempDir dir({{"x.tcl", c.script}, {"prog.c", "int x;\nZEL_INCLUDE(x.tcl);\n"}});
    const Result plain = RunZel2c({"prog.c"});
    const Result checked = RunZel2c({"--check-scripts", "prog.c"});
    EXPECT_EQ(c.warnings, checked.err) << Show(c.script);
    EXPECT_EQ(plain.out, checked.out) << Show(c.script);
    EXPECT_EQ(0, checked.status);
    // The character list holds the same script.
    EXPECT_EQ(c.warnings, RunZel2c({"--check-scripts", "-K+R", "prog.c"}).err) << Show(c.script);
  }
}

struct InlineCase {
  const char *source;
  const char *warnings;
};

TEST(ScriptCheck, InlineMacros) {
  const InlineCase cases[] = {
      // A substitution is one piece of a word, in braces and quotes too.
      {"ZEL( set a {%d(n)} \"%s(s)\" );", ""},
      {"ZEL( puts \"%q(s)\"x );", "prog.c:1: warning: script: extra characters after close-quote\n"},
      {"ZEL( set a {b}%f(d) );", "prog.c:1: warning: script: extra characters after close-brace\n"},
      {"ZEL( set a [b%d(n)] [list %s(s) );",
       "prog.c:1: warning: script: missing close-bracket\nprog.c:1: note: script: bracket opened here\n"},
      // Lines after a substitution that spans two, and after a comment line.
      {"ZEL( set a %d(\n n)\n  set b {c}d );",
       "prog.c:3: warning: script: extra characters after close-brace\n"},
      {"ZEL(\n    # {\n    set b {c}d\n  );",
       "prog.c:3: warning: script: extra characters after close-brace\n"},
      {"x = ZEL_INT( expr {1} );\ny = ZEL_STR( if 1 {list {a}b} );",
       "prog.c:2: warning: script: extra characters after close-brace\n"},
      // After an error in a body its substitutions count for nothing; the
      // next body is checked.
      {"ZEL( while 1 {set a {b}c [%d(n)}; proc p {} {x %s(s) {y}z} );",
       "prog.c:1: warning: script: extra characters after close-brace\n"
       "prog.c:1: warning: script: extra characters after close-brace\n"},
      // "%%" and a backslash: text, not a substitution.
      {"ZEL( puts {a}%%d(n) );", "prog.c:1: warning: script: extra characters after close-brace\n"},
      {"ZEL( puts \\{a );", ""},
  };
  for (const InlineCase &c : cases) {
    const std::string source =
        std::string("void f(int n, double d, const char *s) { ") + c.source + "\n}\n";
    TempDir dir({{"prog.c", source}});
    // Both paths through a macro: in bulk and one byte at a time.
    const Result checked = RunZel2c({"--check-scripts", "prog.c"});
    EXPECT_EQ(c.warnings, checked.err) << c.source;
    EXPECT_EQ(RunZel2c({"prog.c"}).out, checked.out) << c.source;
    EXPECT_EQ(c.warnings, CheckedDiagnostics(source, false)) << c.source;
  }
}

TEST(ScriptCheck, MacrosAcrossReadBlocks) {
  // Longer than a read block, with substitutions of every kind on the way.
  std::string source = "void f(int n, const char *s) { ZEL(\n";
  for (int i = 0; i < 9000; ++i) source += "  set a(%d(n)) [b %s(s)] \"%q(\n  s)\" {%d((n))}\n";
  source += "  set b {c}d\n);\n}\n";
  const std::string expected = "prog.c:18002: warning: script: extra characters after close-brace\n";
  EXPECT_EQ(expected, CheckedDiagnostics(source, true));
  EXPECT_EQ(expected, CheckedDiagnostics(source, false));
}

TEST(ScriptCheck, ErrorsCountWithTheOptionOnly) {
  TempDir dir({{"x.tcl", "set a {b}c\nputs \"a\"b\n"},
               {"prog.c", "ZEL_INCLUDE(x.tcl);\nvoid f(void) { ZEL( puts {a}b ); }\n"}});
  const Result plain = RunZel2c({"prog.c"});
  EXPECT_EQ("", plain.err);
  EXPECT_EQ(0, plain.status);
  const Result warned = RunZel2c({"prog.c", "--check-scripts"});
  EXPECT_EQ(plain.out, warned.out);
  EXPECT_EQ(0, warned.status);
  EXPECT_EQ(
      "x.tcl:1: warning: script: extra characters after close-brace\n"
      "prog.c:2: warning: script: extra characters after close-brace\n",
      warned.err);
  const Result counted = RunZel2cExecutable({"--check-scripts=error", "prog.c"});
  EXPECT_EQ(plain.out, counted.out);
  EXPECT_EQ(2, counted.status);
  EXPECT_EQ(
      "x.tcl:1: error: script: extra characters after close-brace\n"
      "prog.c:2: error: script: extra characters after close-brace\n",
      counted.err);
  // After "--" it is an input name like any other.
  EXPECT_EQ(1, RunZel2c({"--", "--check-scripts"}).status);
}

TEST(ScriptCheck, DynamicFilesAreCheckedAsTheyStand) {
  TempDir dir({{"lib/y.tcl", "# {\nputs a\nset a {b}c\n\x1a{\n"},
               {"prog.c", "ZEL_INCLUDE(y.tcl);\nZEL_INCLUDE(missing.tcl);\n"}});
  const Result r = RunZel2c({"-dynamic", "-Ilib", "--check-scripts", "prog.c"});
  // The comment's brace is in a comment; after the end-of-file byte nothing is read.
  EXPECT_NE(std::string::npos,
            r.err.find("lib/y.tcl:3: warning: script: extra characters after close-brace\n"))
      << r.err;
  EXPECT_EQ(std::string::npos, r.err.find("missing close-brace")) << r.err;
}

TEST(ScriptCheck, DynamicFilesReadReturnsAsNewlines) {
  // Embedded, a carriage return is a blank; sourced, it ends the line.
  TempDir dir({{"x.tcl", "set a {b}\\\r\nc\rset d {e}f\r\n"}, {"prog.c", "ZEL_INCLUDE(x.tcl);\n"}});
  EXPECT_EQ("x.tcl:3: warning: script: extra characters after close-brace\n",
            RunZel2c({"-dynamic", "--check-scripts", "prog.c"}).err);
  EXPECT_EQ("x.tcl:1: warning: script: extra characters after close-brace\n",
            RunZel2c({"--check-scripts", "prog.c"}).err);
}

TEST(ScriptCheck, ANulEndsAnEmbeddedScript) {
  TempDir dir({{"x.tcl", std::string("set a b\0{\n", 10)}, {"prog.c", "ZEL_INCLUDE(x.tcl);\n"}});
  EXPECT_EQ("", RunZel2c({"--check-scripts", "prog.c"}).err);
}

}  // namespace

}  // namespace zel2c::test
