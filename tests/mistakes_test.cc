// The mistakes users make, each with the whole message the translator gives,
// the line it names and the exit status.  (A number given for "%s" or "%q"
// is the C compiler's error: see the inline macros' and the build matrix's
// tests.)
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_util.h"

namespace zel2c::test {
namespace {

// A table of wrong inputs drives a single test. The loop takes one row at a time, writes its text
// to disk, runs the translator with its arguments and compares the diagnostics and the exit status
// with the row; the translated output is not looked at. Rows are filled by position, so a changed
// field order must be carried through the whole table, and swapping text and err would still
// compile because both are strings.
struct Mistake {
  // Shown only when a check fails, to tell which row it was; it takes no part in the comparison.
  const char *what;
  // Passed on in this order. The rows for -I depend on it: a bare -I before "inc" and one at the
  // very end get different messages.
  std::vector<std::string> args;  // the input is x.c
  std::string text;               // of x.c
  // The complete diagnostics with their final newline, follow-up notes included.
  std::string err;
  // Not the number of lines in err: the row with two clashing names expects an error and a note,
  // yet status 1.
  int status;
};

const std::string kUnclosed = "Unclosed ZEL() macro beginning on line 2\n";

const Mistake kMistakes[] = {
    // ZEL_PROC and ZEL_INSTALL_COMMANDS.
    {"ZEL_PROC with nothing in its parentheses", {"x.c"}, "\nZEL_PROC() { return 0; }\n",
     "x.c:2: ZEL_PROC() names no command: write its name between the parentheses, as in "
     "ZEL_PROC(hello)\n",
     1},
    {"ZEL_PROC with two words", {"x.c"}, "\n\nZEL_PROC(a b) { return 0; }\n",
     "x.c:3: ZEL_PROC(a ...) holds more than one word: a command's name is one word, without "
     "blanks\n",
     1},
    {"ZEL_PROC cut short by the end of the input", {"x.c"}, "ZEL_PROC(a",
     "x.c:1: ZEL_PROC( is not closed: no \")\" before the end of the input\n", 1},
    {"ZEL_PROC( and then the end of the input", {"x.c"}, "\nZEL_PROC( ",
     "x.c:2: ZEL_PROC( is not closed: no \")\" before the end of the input\n", 1},
    {"two names that make one C function", {"x.c"},
     "ZEL_PROC(my-cmd) { return 0; }\nZEL_PROC(my_cmd) { return 1; }\n",
     "x.c:2: ZEL_PROC(my_cmd) defines the C function Zel_Proc_my_cmd, as ZEL_PROC(my-cmd) does: "
     "command names must differ in more than the case of letters and the bytes other than "
     "letters and digits\n"
     "x.c:1: note: ZEL_PROC(my-cmd) is here\n",
     1},
    {"ZEL_INSTALL_COMMANDS with nothing in its parentheses", {"x.c"},
     "void f(void) {\n  ZEL_INSTALL_COMMANDS();\n}\n",
     "x.c:2: ZEL_INSTALL_COMMANDS() names no file: write its name between the parentheses, as "
     "in ZEL_INSTALL_COMMANDS(other.c)\n",
     1},
    {"ZEL_INSTALL_COMMAND with two words", {"x.c"}, "void f(void) { ZEL_INSTALL_COMMAND(a.c b.c); }",
     "x.c:1: ZEL_INSTALL_COMMAND(a.c ...) holds more than one word: a file's name is one word, "
     "without blanks\n",
     1},

    // ZEL_INCLUDE.
    {"ZEL_INCLUDE with two names", {"x.c"}, "void f(void) {\n  ZEL_INCLUDE(b.tcl inc/a.tcl);\n}\n",
     "x.c:2: ZEL_INCLUDE names more than one file: only \"b.tcl\" is read, not \"inc/a.tcl\"; "
     "write one ZEL_INCLUDE for each file\n",
     1},
    {"ZEL_INCLUDE with three names", {"x.c"}, "void f(void) {\n  ZEL_INCLUDE(b.tcl a.tcl\n c.tcl);\n}\n",
     "x.c:2: ZEL_INCLUDE names more than one file: only \"b.tcl\" is read, not \"a.tcl\" and what "
     "follows it; write one ZEL_INCLUDE for each file\n",
     1},
    {"ZEL_INCLUDE cut short by the end of the input", {"x.c"}, "void f(void) {\n  ZEL_INCLUDE(b.tcl",
     "x.c:2: ZEL_INCLUDE( is not closed: no \")\" before the end of the input\n", 1},

    // The command line.
    {"-I with a blank before its directory", {"-I", "inc", "x.c"}, "",
     "zel2c: -I takes its directory in the same argument: -Iinc, not -I inc\n", 1},
    {"-I alone", {"x.c", "-I"}, "",
     "zel2c: -I takes its directory in the same argument, as in -Iscripts; a bare -I would make "
     "ZEL_INCLUDE search the root of the file system\n",
     1},

    // A macro that never closes: ten slips.
    {"a brace left open", {"x.c"},
     "int f(void) {\n  return ZEL(\n    if {1} {\n      puts a\n  );\n}\n",
     kUnclosed + "x.c:3: the brace opened here is still open\n"
                 "x.c:5: the \")\" that ends this line does not end the macro\n",
     1},
    {"a brace left open, the macro's \")\" on its own line", {"x.c"},
     "int f(void) {\n  ZEL(\n    proc p {} {\n      puts a\n  )\n  return 0;\n}\n",
     kUnclosed + "x.c:3: the brace opened here is still open\n", 1},
    {"a double quote left open", {"x.c"}, "void f(void) {\n  ZEL( puts \"hi );\n}\n",
     kUnclosed + "x.c:2: the double quote opened here is still open\n"
                 "x.c:2: the \")\" that ends this line does not end the macro\n",
     1},
    {"a double quote left open on an earlier line", {"x.c"},
     "void f(void) {\n  ZEL(\n    puts \"a\n    puts b\n  );\n  g(\"x\", 1);\n}\n",
     kUnclosed + "x.c:3: the double quote opened here is still open\n"
         "x.c:5: the \")\" that ends this line does not end the macro\n",
     1},
    {"a brace closed that was never opened", {"x.c"}, "void f(void) {\n  ZEL( puts a} );\n}\n",
     kUnclosed + "x.c:2: the brace closed here was never opened\n"
                 "x.c:2: the \")\" that ends this line does not end the macro\n",
     1},
    {"a parenthesis opened in the script", {"x.c"}, "void f(void) {\n  ZEL( puts d(e );\n}\n",
     kUnclosed + "x.c:2: the parenthesis opened here is still open\n"
                 "x.c:2: the \")\" that ends this line does not end the macro\n",
     1},
    {"a parenthesis opened in the script, then a pair of them", {"x.c"},
     "void f(void) {\n  ZEL( puts d(e\n    (f) );\n}\n",
     kUnclosed + "x.c:2: the parenthesis opened here is still open\n"
                 "x.c:3: the \")\" that ends this line does not end the macro\n",
     1},
    {"a parenthesis opened in the script and the macro's \")\" forgotten", {"x.c"},
     "void f(void) {\n  ZEL( puts d(e;\n}\n",
     kUnclosed + "x.c:2: the parenthesis opened here is still open\n", 1},
    {"the macro's \")\" forgotten", {"x.c"}, "void f(void) {\n  ZEL( puts hi;\n}\n",
     kUnclosed + "x.c:2: this line ends in \";\" with no \")\" before it: is the macro's \")\" "
                 "missing?\n",
     1},
    {"the macro's \")\" forgotten, the \";\" on a line of its own", {"x.c"},
     "void f(void) {\n  ZEL( puts hi\n  ;\n}\n",
     kUnclosed + "x.c:3: this line ends in \";\" with no \")\" before it: is the macro's \")\" "
                 "missing?\n",
     1},
    {"the macro's \")\" forgotten after a substitution", {"x.c"},
     "int f(const char *list) {\n  return ZEL_INT( llength %s(list);\n}\n",
     kUnclosed + "x.c:2: the \")\" before the \";\" closes the substitution, not the macro: is "
                 "the macro's \")\" missing?\n",
     1},
    {"a backslash before the macro's \")\"", {"x.c"}, "void f(void) {\n  ZEL( puts a\\);\n}\n",
     kUnclosed + "x.c:2: the \")\" that ends this line is script text: a backslash comes before "
                 "it\n",
     1},
    {"a substitution left open", {"x.c"}, "void f(const char *s) {\n  ZEL( puts %s(f(s );\n}\n",
     kUnclosed + "x.c:2: the substitution opened here is still open\n", 1},
};

// The checks are EXPECT, not ASSERT, so a row that fails does not stop the later ones from being
// tried.
TEST(Mistakes, EachGivesItsMessageAtItsLine) {
  for (const Mistake &m : kMistakes) {
    SCOPED_TRACE(m.what);
    // Made anew for each row, so no row sees another's x.c. The ZEL_INCLUDE rows need b.tcl to
    // exist, as a script that can't be opened is an error of its own and would add to the expected
    // text. The other scripts they name are not created.
    TempDir dir({{"x.c", m.text}, {"b.tcl", "puts b\n"}});
    const Result got = RunZel2c(m.args);
    // Equality rather than a search for a part: an additional note, a wrong line number or a lost
    // newline fails the row.
    EXPECT_EQ(m.err, got.err);
    EXPECT_EQ(m.status, got.status);
  }
}

}  // namespace
}  // namespace zel2c::test
