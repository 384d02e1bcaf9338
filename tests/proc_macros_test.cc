// ZEL_PROC and ZEL_INSTALL_COMMANDS: the function heads, the installer calls,
// what is written back when a macro does not fit, and programs built from
// the output that register their commands through a stand-in runtime.
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <ostream>
#include <string>
#include <vector>

#include "test_util.h"
#include "zel2c.h"

namespace zel2c::test {

namespace {

// A definition's head, after the directives that tell the installer it was
// compiled; line is the keyword's line in dir/app.c.
std::string Compiled(const std::string &id, int line) {
  return "\n#define ZEL_HAVE_PROC_" + id + " 1\n#line " + std::to_string(line) + " \"dir/app.c\"\n";
}
std::string Head(const std::string &id, int line = 1) {
  return Compiled(id, line) + "static int Zel_Proc_" + id +
         "(void *clientData,struct Tcl_Interp *interp,int argc,char **argv)";
}
std::string KrHead(const std::string &id, int line = 1) {
  return Compiled(id, line) + "static int Zel_Proc_" + id +
         "(clientData,interp,argc,argv) void *clientData; struct Tcl_Interp *interp; int argc; "
         "char **argv;";
}
// What follows the "{" of a body.
const std::string kUse =
    " enum { Zel_Unused = sizeof clientData + sizeof interp + sizeof argc + sizeof argv };";
std::string Body(const std::string &rest) { return "{" + kUse + rest; }

// One registration of the installer; name is written as it stands in C source.
std::string Installs(const std::string &cName, const std::string &id) {
  return "#ifdef ZEL_HAVE_PROC_" + id + "\n  Zel_InstallCommand(\"" + cName + "\",Zel_Proc_" + id +
         ");\n#endif\n";
}

// The text with the number of every line directive for dir/app.c raised by n.
std::string ShiftLines(std::string text, int n) {
  static const std::string kLine = "\n#line ";
  for (std::size_t at = text.find(kLine); at != std::string::npos; at = text.find(kLine, at + 1)) {
    const std::size_t digits = at + kLine.size();
    const std::size_t end = text.find(' ', digits);
    if (text.compare(end, 12, " \"dir/app.c\"") != 0) continue;
    text.replace(digits, end - digits, std::to_string(std::stoi(text.substr(digits)) + n));
  }
  return text;
}

// What ZEL_INSTALL_COMMANDS becomes for the installer of the file id names:
// one statement, to be ended by the user's ";".
std::string Call(const std::string &id, bool kr = false) {
  // The file's own installer is declared in the prologue.
  if (id == "app_c") return "do {Zel_Init_app_c();} while (0)";
  return "do {void Zel_Init_" + id + (kr ? "()" : "(void)") + "; Zel_Init_" + id +
         "();} while (0)";
}

// Translates text as the file dir/app.c.
Result TranslateApp(const std::string &text, bool kr = false) {
  TempDir dir({{"dir/app.c", text}});
  std::vector<std::string> args;
  if (kr) args.push_back("-K+R");
  args.push_back("dir/app.c");
  return RunZel2c(args);
}

Result Expected(const std::string &body, const std::string &installers = "", bool kr = false) {
  return {Prologue("dir/app.c", kr) + body + Epilogue("app_c", installers, kr), "", 0};
}

struct Case {
  std::string in, out, installers = "";
};

void ExpectEachAndAll(const std::vector<Case> &cases, bool kr = false) {
  std::string in, out, installers;
  int linesBefore = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(Expected(c.out, c.installers, kr), TranslateApp(c.in, kr));
    in += c.in + "\n";
    out += ShiftLines(c.out, linesBefore) + "\n";
    installers += c.installers;
    linesBefore += static_cast<int>(std::count(c.in.begin(), c.in.end(), '\n')) + 1;
  }
  // Together in one file: the installer keeps the definitions' order.
  EXPECT_EQ(Expected(out, installers, kr), TranslateApp(in, kr));
}

TEST(ProcMacros, ExampleTable) {
  ExpectEachAndAll({
      {"ZEL_PROC(hello) { return ZEL_OK; }", Head("hello") + " " + Body(" return ZEL_OK; }"),
       Installs("hello", "hello")},
      {"ZEL_PROC( Do-It )", Head("do_it"), Installs("Do-It", "do_it")},
      {"ZEL_PROC(a/b)", Head("a_b"), Installs("a/b", "a_b")},
      {"ZEL_PROC x", "ZEL_PROC x"},
      {"ZEL_INSTALL_COMMANDS;", Call("app_c") + ";"},
      {"ZEL_INSTALL_COMMAND(x.c);", Call("x_c") + ";"},
      {"ZEL_INSTALL_COMMANDS (x.c);", Call("app_c") + " (x.c);"},
      {"ZEL_PROC (hello) {}", "ZEL_PROC (hello) {}"},
      {"ZEL_PROC(f(x)) {}", Head("f_x") + ") {}", Installs("f(x", "f_x")},
  });
}

TEST(ProcMacros, TheBodyUsesTheParametersOnTheLineOfItsBrace) {
  ExpectEachAndAll({
      {"ZEL_PROC(a){}", Head("a") + Body("}"), Installs("a", "a")},
      {"ZEL_PROC(a)\n{\n}", Head("a") + "\n" + Body("\n}"), Installs("a", "a")},
      {"ZEL_PROC(a) /* c */ // d\r\n\f\t{}", Head("a") + " /* c */ // d\r\n\f\t" + Body("}"),
       Installs("a", "a")},
      {"ZEL_PROC(a)\n#if 1\n  #define X\n{}\n#endif\n",
       Head("a") + "\n#if 1\n  #define X\n" + Body("}\n#endif\n#line 6 \"dir/app.c\"\n"),
       Installs("a", "a")},
      // A declaration has no body, and anything else is left to the loop.
      {"ZEL_PROC(a);{}", Head("a") + ";{}", Installs("a", "a")},
      {"ZEL_PROC(a) / {}", Head("a") + " / {}", Installs("a", "a")},
      {"ZEL_PROC(a) ZEL_PROC(b) {}", Head("a") + " " + Head("b") + " " + Body("}"),
       Installs("a", "a") + Installs("b", "b")},
      {"ZEL_PROC(a) x {}", Head("a") + " x {}", Installs("a", "a")},
  });
}

// Where the compiler skips a group, the directives written into it are not
// obeyed but their lines count: each line after a group's end is numbered
// anew, from the first line directive written on.
TEST(ProcMacros, LinesAreNumberedAnewAfterEveryGroupEnd) {
  const std::string a = Head("a") + ";\n";
  // Each alone: what a file holds before a case changes what it gives.
  const std::vector<Case> cases = {
      {"ZEL_PROC(a);\n#endif\n", a + "#endif\n#line 3 \"dir/app.c\"\n", Installs("a", "a")},
      {"ZEL_PROC(a);\n #\telse /* c */\n\n# elif X // c\\\n c\n#elifdef Y\n",
       a + " #\telse /* c */\n#line 3 \"dir/app.c\"\n\n# elif X // c\\\n c\n#line 6 \"dir/app.c\"\n"
           "#elifdef Y\n#line 7 \"dir/app.c\"\n",
       Installs("a", "a")},
      // A comment or a continuation before the name may hide a group's end.
      {"ZEL_PROC(a);\n#/**/endif\n# \\\nendif\n",
       a + "#/**/endif\n#line 3 \"dir/app.c\"\n# \\\nendif\n#line 5 \"dir/app.c\"\n",
       Installs("a", "a")},
      // Directives that open a group or end none, a "#" inside a line, and a
      // directive that the input's end cuts short.
      {"ZEL_PROC(a);\n#if X\n#ifdef Y\n#define E 1\n#error e\nint x; #endif\n#endif",
       a + "#if X\n#ifdef Y\n#define E 1\n#error e\nint x; #endif\n#endif", Installs("a", "a")},
      // Before the first line directive nothing is out of step.
      {"#endif\nZEL_PROC(a);", "#endif\n" + Head("a", 2) + ";", Installs("a", "a")},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(Expected(c.out, c.installers), TranslateApp(c.in));
  }
}

// The same with the directive at every offset across the end of the first
// input block, read in bulk and token by token.
TEST(ProcMacros, GroupEndsAcrossInputBlocks) {
  const std::string head = "ZEL_PROC(a);\n";
  for (std::size_t n = 65536 - head.size() - 12; n <= 65536 - head.size(); ++n) {
    SCOPED_TRACE(n);
    const std::string blanks(n, ' ');
    const std::string in = head + blanks + "\n#  endif\nx\n";
    const std::string want = Prologue("dir/app.c") + Head("a") + ";\n" + blanks +
                             "\n#  endif\n#line 4 \"dir/app.c\"\nx\n" +
                             Epilogue("app_c", Installs("a", "a"));
    for (bool fast : {true, false}) {
      StringInput input(in);
      StringOutput out, diag;
      Options opts;
      opts.fastPassThrough = fast;
      Translate(input, "dir/app.c", out, diag, opts);
      ASSERT_EQ(want, out.text) << (fast ? "in bulk" : "token by token");
    }
  }
}

// A file made by another generator numbers its lines with line directives
// of its own; the ones written for the macros go on from those, in bulk and
// token by token, and the compiler sees the lines they claim.
TEST(ProcMacros, TheInputsOwnLineDirectivesAreFollowed) {
  const std::string body =
      "ZEL_PROC(a) { return 0; }\n"
      "extern char at_101[__LINE__ == 101 ? 1 : -1];\n"
      "#if 1\n"
      "#endif\n"
      "extern char at_104[__LINE__ == 104 ? 1 : -1];\n";
  const struct {
    std::string directive, name;
  } cases[] = {
      {"#line 100 \"orig.y\"\n", "orig.y"},
      {"# 100 \"gen/p\\\"q.y\" 2\n", "gen/p\\\"q.y"},  // as a preprocessor writes it
      {"  #  line 100\r\n", "dir/app.c"},                    // the name stays
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.directive);
    for (bool fast : {true, false}) {
      StringInput input(c.directive + body);
      StringOutput out, diag;
      Options opts;
      opts.fastPassThrough = fast;
      Translate(input, "dir/app.c", out, diag, opts);
      EXPECT_NE(std::string::npos, out.text.find("\n#line 100 \"" + c.name + "\"\nstatic int"))
          << out.text;
      EXPECT_NE(std::string::npos, out.text.find("#endif\n#line 104 \"" + c.name + "\"\n"))
          << out.text;
      ExpectCompiles(out.text);
    }
  }
  // A form that cannot be read for sure changes nothing.
  Result r = TranslateApp("#line N\n" + body);
  EXPECT_NE(std::string::npos, r.out.find("\n#line 2 \"dir/app.c\"\nstatic int")) << r.out;
}

TEST(ProcMacros, KeywordsAndInstallerNames) {
  ExpectEachAndAll({
      // Only the one byte after the keyword is looked at.
      {"ZEL_PROC\t(a)", "ZEL_PROC\t(a)"},
      {"ZEL_PROC\n(a)", "ZEL_PROC\n(a)"},
      {"ZEL_INSTALL_COMMAND\n(x.c)", Call("app_c") + "\n(x.c)"},
      {"ZEL_INSTALL_COMMAND", Call("app_c")},
      {"ZEL_PROC", "ZEL_PROC"},
      // A named installer is the one its file's epilogue defines.
      {"ZEL_INSTALL_COMMANDS(gui/panel.c)", Call("panel_c")},
      {"ZEL_INSTALL_COMMAND( ../Lib/My-Tools.C\n)", Call("my_tools_c") + "\n"},
      {"ZEL_INSTALL_COMMANDS(win\\gui/sub\\Panel.c)", Call("panel_c")},
      {"ZEL_INSTALL_COMMANDS(f(x))", Call("f_x") + ")"},
      // Names that sanitize alike, and duplicates, are all kept, in order.
      {"ZEL_PROC(do_it);", Head("do_it") + ";", Installs("do_it", "do_it")},
      {"ZEL_PROC(Do-It);", Head("do_it") + ";", Installs("Do-It", "do_it")},
      {"ZEL_PROC(do_it);", Head("do_it") + ";", Installs("do_it", "do_it")},
      // The command name is escaped only where C needs it.
      {"ZEL_PROC(say\"hi\\there)", Head("say_hi_there"),
       Installs("say\\\"hi\\\\there", "say_hi_there")},
      {"ZEL_PROC(what?\?/)", Head("what___"), Installs("what?\\?/", "what___")},
      {"ZEL_PROC(\x01\xc3\xa9)", Head("___"), Installs("\\001\xc3\xa9", "___")},
  });
}

TEST(ProcMacros, KrHeadsAndInstallerCompileAsC89) {
  std::vector<Case> cases = {
      {"ZEL_PROC(hello) { return ZEL_OK; }", KrHead("hello") + " " + Body(" return ZEL_OK; }"),
       Installs("hello", "hello")},
      {"ZEL_PROC( Do-It ) { int n = argc; return n; }",
       KrHead("do_it") + " " + Body(" int n = argc; return n; }"), Installs("Do-It", "do_it")},
      {"void f(){ ZEL_INSTALL_COMMANDS; }",
       "void f(){ " + Call("app_c", true) + "; }"},
      {"void g(){ ZEL_INSTALL_COMMAND(gui/panel.c); }",
       "void g(){ " + Call("panel_c", true) + "; }"},
      // One statement, also where only one may stand.
      {"void h(int n){ if (n) ZEL_INSTALL_COMMANDS; else n = 0; }",
       "void h(int n){ if (n) " + Call("app_c", true) + "; else n = 0; }"},
  };
  ExpectEachAndAll(cases, true);
  std::string in;
  for (const Case &c : cases) in += c.in + "\n";
  ExpectCompiles(TranslateApp(in, true).out, true);
}

// A malformed macro is an error (whose messages the table of mistakes
// holds), and its text goes on as before, for the compiler to point at.
void ExpectMalformed(const std::vector<Case> &cases) {
  for (const Case &c : cases) {
    SCOPED_TRACE(c.in);
    const Result got = TranslateApp(c.in);
    EXPECT_EQ(Expected(c.out, c.installers).out, got.out);
    EXPECT_EQ(1, got.status) << got.err;
  }
}

TEST(ProcMacros, MalformedArgumentIsWrittenBackWithoutParenthesis) {
  // The keyword, " word ", and reading goes on after the byte that ended the
  // white space behind the word; "(" and that byte are gone, the newlines
  // read are kept.
  ExpectMalformed({
      {"ZEL_PROC(a b) {}", "ZEL_PROC a ) {}"},
      {"ZEL_PROC(  Do-It\n\t  it) {}", "ZEL_PROC Do-It \nt) {}"},
      {"ZEL_PROC(a(b c)", "ZEL_PROC a(b )"},
      {"ZEL_INSTALL_COMMANDS(x.c y.c);", "ZEL_INSTALL_COMMANDS x.c .c);"},
      {"ZEL_INSTALL_COMMAND(a b)X", "ZEL_INSTALL_COMMAND a )X"},
      // The text after it is translated as usual.
      {"ZEL_PROC(a b)ZEL_PROC(c)", "ZEL_PROC a )" + Head("c"), Installs("c", "c")},
      // End of input before the ")".
      {"ZEL_PROC( ab", "ZEL_PROC ab "},
      {"ZEL_INSTALL_COMMANDS(ab  \n", "ZEL_INSTALL_COMMANDS ab \n"},
  });
}

TEST(ProcMacros, EmptyArgumentPassesThroughAsWritten) {
  ExpectMalformed({
      {"ZEL_PROC() {}", "ZEL_PROC() {}"},
      {"ZEL_PROC( \t ) {}", "ZEL_PROC( \t ) {}"},
      {"ZEL_PROC(\n\n)", "ZEL_PROC(\n\n)"},
      {"ZEL_INSTALL_COMMANDS();", "ZEL_INSTALL_COMMANDS();"},
      {"ZEL_INSTALL_COMMAND( );", "ZEL_INSTALL_COMMAND( );"},
      {"ZEL_PROC()ZEL_PROC(x)", "ZEL_PROC()" + Head("x"), Installs("x", "x")},
      {"ZEL_PROC(", "ZEL_PROC("},
      {"ZEL_PROC( \n ", "ZEL_PROC( \n "},
      {"ZEL_INSTALL_COMMANDS(\t", "ZEL_INSTALL_COMMANDS(\t"},
  });
}

// Names that make one function name may share it, but only one of them may
// define it; the same name may be defined twice, in two branches of an "#if".
TEST(ProcMacros, OnlyOneNameDefinesEachFunction) {
  const std::string def = " " + Body(" return 0; }");
  const struct {
    std::string in, out, installers;
    int status;
  } cases[] = {
      {"ZEL_PROC(my-cmd) { return 0; }\nZEL_PROC(my_cmd) { return 0; }",
       Head("my_cmd") + def + "\n" + Head("my_cmd", 2) + def,
       Installs("my-cmd", "my_cmd") + Installs("my_cmd", "my_cmd"), 1},
      {"ZEL_PROC(Go) { return 0; }\nZEL_PROC(go) { return 0; }\nZEL_PROC(GO) { return 0; }",
       Head("go") + def + "\n" + Head("go", 2) + def + "\n" + Head("go", 3) + def,
       Installs("Go", "go") + Installs("go", "go") + Installs("GO", "go"), 2},
      {"ZEL_PROC(my-cmd);\nZEL_PROC(my_cmd) { return 0; }",
       Head("my_cmd") + ";\n" + Head("my_cmd", 2) + def,
       Installs("my-cmd", "my_cmd") + Installs("my_cmd", "my_cmd"), 0},
      {"ZEL_PROC(x) { return 0; }\nZEL_PROC(x) { return 0; }",
       Head("x") + def + "\n" + Head("x", 2) + def, Installs("x", "x") + Installs("x", "x"), 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.in);
    const Result got = TranslateApp(c.in);
    EXPECT_EQ(Expected(c.out, c.installers).out, got.out);
    EXPECT_EQ(c.status, got.status) << got.err;
  }
}

TEST(ProcMacros, LongNamesGrowTheWord) {
  for (std::size_t n : {98, 99, 100, 101, 199, 200, 401, 5000}) {
    SCOPED_TRACE(n);
    std::string name;
    for (std::size_t i = 0; i < n; ++i) name += static_cast<char>(i % 7 == 6 ? '-' : 'A' + i % 26);
    std::string id = name;
    for (char &c : id) c = c == '-' ? '_' : static_cast<char>(c - 'A' + 'a');
    EXPECT_EQ(
        Expected(Head(id) + Body("}\n") + Call(id) + "\n", Installs(name, id)),
        TranslateApp("ZEL_PROC(" + name + "){}\nZEL_INSTALL_COMMANDS(" + name + ")\n"));
  }
}

TEST(ProcMacros, NewlinesInsideParenthesesAreKept) {
  // After the replacement, so that the C text after the macro keeps its line
  // numbers; the diagnostics name the input's line of the string too.
  Result r = TranslateApp("ZEL_PROC(\n  hello\n) {}\n\"open\n");
  EXPECT_EQ(Prologue("dir/app.c") + Head("hello") + "\n\n " + Body("}\n\"open\n") +
                Epilogue("app_c", Installs("hello", "hello")),
            r.out);
  EXPECT_EQ("ERROR: Unterminated string beginning on line 4 of dir/app.c.\n", r.err);
  r = TranslateApp("ZEL_INSTALL_COMMANDS(\nx.c\n);\n\"open\n");
  EXPECT_EQ("ERROR: Unterminated string beginning on line 4 of dir/app.c.\n", r.err);
}

TEST(ProcMacros, LookAheadAcrossInputBlocks) {
  // The byte handed back after a keyword may be the first of a new block of
  // input; slide the macros over the 64 KiB boundary.
  const std::string macros = "ZEL_PROC(a) ZEL_PROC b ZEL_INSTALL_COMMANDS;ZEL_PROC(c d)e";
  const std::string out =
      Head("a") + " ZEL_PROC b " + Call("app_c") + ";ZEL_PROC c )e";
  for (std::size_t n = 65536 - macros.size(); n <= 65536; ++n) {
    SCOPED_TRACE(n);
    std::string filler(n, ' ');
    Result want = Expected(filler + out, Installs("a", "a"));
    want.err = "dir/app.c:1: ZEL_PROC(c ...) holds more than one word: a command's name is one "
               "word, without blanks\n";
    want.status = 1;
    ASSERT_EQ(want, TranslateApp(filler + macros));
  }
}

// ---- Programs built from the output ------------------------------------------

// Stands in for the runtime: prints every name it is given and calls the
// procedure at once, so the output shows which function each name is bound to.
const char kStandIn[] = R"C(#include <stdio.h>
struct Tcl_Interp;
void Zel_InstallCommand(const char *name, int (*proc)(void *, struct Tcl_Interp *, int, char **));
void Zel_InstallCommand(const char *name, int (*proc)(void *, struct Tcl_Interp *, int, char **)) {
  char *argv[2];
  argv[0] = (char *)name;
  argv[1] = 0;
  printf("[%s] ", name);
  printf(" -> %d\n", proc(0, 0, 1, argv));
}
)C";

// Every procedure prints the name it was called with and a tag of its own.
const char kMain[] = R"C(#include <stdio.h>
ZEL_PROC(Do-It);
ZEL_PROC(hello) { printf("hello(%s)", argv[0]); return ZEL_OK; }
ZEL_PROC(do_it) { printf("do_it(%s)", argv[0]); return 2; }
ZEL_PROC(Do-It);
ZEL_PROC(a/b) { printf("a_b(%s)", argv[0]); return ZEL_ERROR; }
ZEL_PROC(a\b);
ZEL_PROC(say"hi") { printf("say_hi_(%s)", argv[0]); return argc; }
ZEL_PROC(hello);
ZEL_PROC(what??/) { printf("what(%s)", argv[0]); return 0; }
ZEL_PROC(café) { printf("cafe(%s)", argv[0]); return 0; }
int main(void) {
  printf("main:\n");
  ZEL_INSTALL_COMMANDS;
  printf("other:\n");
  ZEL_INSTALL_COMMAND(../lib/Other.c);
  return 0;
}
)C";

const char kOther[] = R"C(#include <stdio.h>
ZEL_PROC(other-cmd) { printf("other(%s)", argv[0]); return 5; }
ZEL_PROC(hello) { printf("other hello(%s)", argv[0]); return 6; }
)C";

const char kMainOutput[] =
    "main:\n"
    "[Do-It] do_it(Do-It) -> 2\n"
    "[hello] hello(hello) -> 0\n"
    "[do_it] do_it(do_it) -> 2\n"
    "[Do-It] do_it(Do-It) -> 2\n"
    "[a/b] a_b(a/b) -> 1\n"
    "[a\\b] a_b(a\\b) -> 1\n"
    "[say\"hi\"] say_hi_(say\"hi\") -> 1\n"
    "[hello] hello(hello) -> 0\n"
    "[what?\?/] what(what?\?/) -> 0\n"
    "[café] cafe(café) -> 0\n"
    "other:\n"
    "[other-cmd] other(other-cmd) -> 5\n"
    "[hello] other hello(hello) -> 6\n";

// Procedures that ignore their parameters, and string literals passed on,
// draw no warning.
const char kStrict[] = "-Wall -Wextra -Wwrite-strings -Werror";

struct Build {
  const char *what;
  std::string compile;  // compiler for the translated files
  std::string link;
};

TEST(ProcMacros, ProgramRegistersEveryNameAsWritten) {
  // The runtime is C; its one entry point must keep C linkage in C++.
  std::vector<Build> builds = {
      {"C99", "cc -x c -std=c99 " + std::string(kStrict) + " -Wmissing-prototypes", "cc"},
      {"C++", "c++ -x c++ -std=c++17 " + std::string(kStrict) + " -Wmissing-declarations", "c++"},
  };
  for (const Build &b : builds) {
    SCOPED_TRACE(b.what);
    TempDir dir({{"app/main.c", kMain}, {"lib/other.c", kOther}, {"standin.c", kStandIn}});
    for (const char *name : {"app/main.c", "lib/other.c"}) {
      Result t = RunZel2cExecutable({name});
      ASSERT_EQ(0, t.status) << t.err;
      dir.Write(std::string(name) + ".out.c", t.out);
    }
    Result built = RunShell(b.compile + " -c app/main.c.out.c -o main.o && " + b.compile +
                            " -c lib/other.c.out.c -o other.o && "
                            "cc -std=c99 -Wall -Werror -c standin.c -o standin.o && " +
                            b.link + " main.o other.o standin.o -o prog");
    ASSERT_EQ(0, built.status) << built.err;
    EXPECT_EQ((Result{kMainOutput, "", 0}), RunShell("./prog"));
  }
}

TEST(ProcMacros, KrProgramRegistersEveryNameAsWritten) {
  // Without prototypes a definition cannot be declared ahead, so every name
  // here has its own function.
  const char kKrMain[] = R"C(#include <stdio.h>
ZEL_PROC(Do-It) { printf("do_it(%s)", argv[0]); return 2; }
ZEL_PROC(a\b) { printf("a_b(%s)", argv[0]); return argc; }
ZEL_PROC(what??/) { printf("what(%s)", argv[0]); return 0; }
int main() {
  ZEL_INSTALL_COMMANDS;
  ZEL_INSTALL_COMMANDS(lib/other.c);
  return 0;
}
)C";
  TempDir dir({{"main.c", kKrMain}, {"lib/other.c", kOther}, {"standin.c", kStandIn}});
  std::string compile =
      "cc -x c -std=c89 -pedantic-errors -Wmissing-prototypes " + std::string(kStrict);
  for (const char *name : {"main.c", "lib/other.c"}) {
    Result t = RunZel2cExecutable({"-K+R", name});
    ASSERT_EQ(0, t.status) << t.err;
    dir.Write(std::string(name) + ".out.c", t.out);
  }
  Result built = RunShell(compile + " -c main.c.out.c -o main.o && " + compile +
                          " -c lib/other.c.out.c -o other.o && " + compile +
                          " -c standin.c -o standin.o && cc main.o other.o standin.o -o prog");
  ASSERT_EQ(0, built.status) << built.err;
  EXPECT_EQ((Result{"[Do-It] do_it(Do-It) -> 2\n"
                    "[a\\b] a_b(a\\b) -> 1\n"
                    "[what?\?/] what(what?\?/) -> 0\n"
                    "[other-cmd] other(other-cmd) -> 5\n"
                    "[hello] other hello(hello) -> 6\n",
                    "", 0}),
            RunShell("./prog"));
}

TEST(ProcMacros, CommandsUnderFalseConditionsAreLeftOut) {
  // Prototypes let a definition be declared ahead; the fixture's AT() checks
  // make every build also a check of the line numbers.
  const std::string fixture = ReadFile(TESTS_DIR "/cases/proc_conditions.c");
  const std::string later = "[later] later(later) -> 3\n";
  const std::string always = "[hello] hello(hello) -> 0\n[after-text] after-text(after-text) -> 2\n";
  const std::string print = "[print] print(print) -> 1\n";
  const std::string none = "[print-none]  -> 5\n";
  struct Config {
    const char *flags;
    std::string want;
  };
  const std::vector<Config> standard = {
      {"-DPROTOTYPES", later + always + none + later},
      {"-DPROTOTYPES -DHAVE_PRINTER", later + print + always + "[print-all]  -> 4\n" + later},
  };
  // A declaration left out still registers its name while a definition of
  // it is compiled, as every ZEL_PROC of a compiled function does.
  const std::vector<Config> kr = {
      {"", later + always + none + later},
      {"-DHAVE_PRINTER", later + print + always + none + later},
  };
  struct Language {
    const char *what, *driver;
    std::string compile;
    bool kr;
  };
  int built = 0;
  for (const auto &[cc, cxx] : {std::pair{"gcc", "g++"}, std::pair{"clang", "clang++"}}) {
    if (RunShell(std::string("command -v ") + cc + " && command -v " + cxx).status != 0) {
      std::cout << cc << " is not installed: not built with it\n";
      continue;
    }
    const std::vector<Language> languages = {
        {"C99", cc, "-x c -std=c99 -pedantic-errors -Wmissing-prototypes", false},
        {"C++", cxx, "-x c++ -std=c++17 -Wmissing-declarations", false},
        {"C89", cc, "-x c -std=c89 -pedantic-errors -Wmissing-prototypes", true},
    };
    for (const Language &l : languages) {
      TempDir dir({{"proc_conditions.c", fixture}, {"standin.c", kStandIn}});
      std::vector<std::string> args = {"proc_conditions.c"};
      if (l.kr) args.insert(args.begin(), "-K+R");
      Result t = RunZel2cExecutable(args);
      ASSERT_EQ(0, t.status) << t.err;
      dir.Write("out.c", t.out);
      for (const Config &c : l.kr ? kr : standard) {
        SCOPED_TRACE(std::string(l.driver) + " " + l.what + " " + c.flags);
        const std::string compile =
            std::string(l.driver) + " " + l.compile + " " + kStrict + " " + c.flags;
        Result b = RunShell(compile + " -c out.c -o out.o && " + cc +
                            " -std=c99 -Wall -Werror -c standin.c -o standin.o && " + l.driver +
                            " out.o standin.o -o prog");
        ASSERT_EQ(0, b.status) << b.err;
        EXPECT_EQ((Result{c.want, "", 0}), RunShell("./prog"));
        ++built;
      }
    }
  }
  EXPECT_GT(built, 0);
}

}  // namespace
}  // namespace zel2c::test
