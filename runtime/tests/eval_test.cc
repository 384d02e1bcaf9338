// The runtime's calls in one process on libzel_tcl: building scripts from
// pieces, the typed results, error reports, embedded scripts, commands in C,
// the start-up variables and the event loop.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <tcl.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "capture.h"
#include "zel.h"

// What ZEL_PROC(renamed) and ZEL_PROC(never-installed) write in a file
// compiled as C++; the second one's installer never runs.
static int Zel_Proc_renamed(void *, struct Tcl_Interp *, int, char **) { return ZEL_OK; }
static int Zel_Proc_never_installed(void *, struct Tcl_Interp *, int, char **) { return ZEL_OK; }
extern int (*const zel_never_called_installer)(void *, struct Tcl_Interp *, int, char **);
int (*const zel_never_called_installer)(void *, struct Tcl_Interp *, int, char **) =
    Zel_Proc_never_installed;

extern "C" unsigned long zel_work;  // internal to the runtime

namespace {

char program[] = "eval_test";
char first[] = "a b";
char second[] = "-display";
char *arguments[] = {program, first, second, nullptr};
int argument_count = 3;

class Interpreter : public testing::Environment {
 public:
  void SetUp() override { Zel_Init(&argument_count, arguments); }
};
const auto *environment = testing::AddGlobalTestEnvironment(new Interpreter);

// The value of a global Tcl variable, byte for byte.
std::string variable(const char *name) {
  Tcl_Obj *value = Tcl_GetVar2Ex(Zel_Interp, name, nullptr, TCL_GLOBAL_ONLY);
  if (value == nullptr) return "<unset>";
  int length;
  const char *bytes = Tcl_GetStringFromObj(value, &length);
  return std::string(bytes, length);
}

std::string take(char *allocated) {
  std::string copy(allocated);
  std::free(allocated);
  return copy;
}

TEST(Pieces, AreJoinedInFormatOrder) {
  EXPECT_EQ(take(Zel_EvalString("t.c", 1, "s", "list a b")), "a b");
  EXPECT_EQ(take(Zel_EvalString("t.c", 1, "sdsds", "list ", 7, " ", -12, "")), "7 -12");
  EXPECT_EQ(take(Zel_EvalString("t.c", 1, "sdsd", "list ", INT_MIN, " ", INT_MAX)),
            "-2147483648 2147483647");
  EXPECT_EQ(take(Zel_EvalString("t.c", 1, "ssss", "set ::v ", "ab", "c", "d")), "abcd");
  EXPECT_EQ(take(Zel_EvalString("t.c", 1, "sfsqsd", "list ", 2.5, " ", "x y", " ", 3)),
            "2.5 {x y} 3");
  EXPECT_EQ(take(Zel_EvalString("t.c", 1, "")), "");
}

TEST(Pieces, DoublesReadBackExactlyAndStayFloatingPoint) {
  const double values[] = {0.1,    1.0 / 3,         2.0,      -0.0,    1e300, -1e-300,
                           5e-324, 1.7976931348623157e308, 123456789012345678.0, INFINITY,
                           -INFINITY};
  for (double value : values) {
    double back = Zel_EvalDouble("t.c", 1, "sf", "set ::x ", value);
    EXPECT_EQ(std::memcmp(&back, &value, sizeof value), 0) << value << " came back as " << back;
    EXPECT_EQ(Zel_EvalInt("t.c", 1, "sfs", "string is double -strict ", value, ""), 1) << value;
  }
  // A whole number must not turn expr's division into integer division.
  EXPECT_EQ(Zel_EvalDouble("t.c", 1, "sfs", "expr {", 1.0, " / 4}"), 0.25);
}

// Strings that break naive quoting; each must reach the script unchanged.
std::vector<std::string> hostile_strings() {
  std::vector<std::string> strings = {
      "", " ", "a b", "  lead and trail  ", "[exit 3]", "[set ::pwned 1]", "$x", "${x}",
      "$::env(HOME)", "{", "}", "{*}{a b}", "}{", "\\", "abc\\", "\\\n", "\"", "\"quoted\"",
      "a\nb", "\n", "line\r\n", "\t\v\f", ";", "a;b", "#", "# comment", "x]", "a\\nb",
      "\\x41\\u0042", "\\{", "ä € 😀 日本", "\x01\x02\x1b\x7f", "-code", "--"};
  std::string every_ascii;
  for (int c = 1; c < 128; c++) every_ascii += static_cast<char>(c);
  strings.push_back(every_ascii);

  // Random mixtures of the characters that matter, with a fixed seed.
  const std::vector<std::string> alphabet = {" ", "\\", "{", "}", "[", "]", "$", "\"", ";",
                                             "#", "\n", "\t", "\r", "a", "0", "é", "(", ")"};
  std::mt19937 random(20240611);
  for (int i = 0; i < 300; i++) {
    std::string s;
    for (int n = random() % 12; n > 0; n--) s += alphabet[random() % alphabet.size()];
    strings.push_back(s);
  }
  return strings;
}

TEST(QuotedPieces, ReachTheScriptByteForByte) {
  for (const std::string &s : hostile_strings()) {
    const char *c = s.c_str();
    ASSERT_EQ(Zel_Eval("t.c", 1, "sq", "set ::v ", c), ZEL_OK) << s;
    EXPECT_EQ(variable("v"), s) << "as a word";
    ASSERT_EQ(Zel_Eval("t.c", 1, "sqs", "set ::v \"<", c, ">\""), ZEL_OK) << s;
    EXPECT_EQ(variable("v"), "<" + s + ">") << "inside double quotes";
    ASSERT_EQ(Zel_Eval("t.c", 1, "sqs", "set ::v <", c, ">"), ZEL_OK) << s;
    EXPECT_EQ(variable("v"), "<" + s + ">") << "inside a larger word";
    EXPECT_EQ(Zel_EvalInt("t.c", 1, "sqsqs", "llength [list ", c, " ", c, "]"), 2) << s;
  }
  EXPECT_EQ(variable("pwned"), "<unset>");
}

// A quoted word may stand where a command begins, where "#" starts a
// comment unless quoted.
TEST(QuotedPieces, StartACommandAsAWord) {
  Zel_Eval("t.c", 1, "s", "proc {#x} {} {return hash}; proc {;} {} {return semicolon}");
  EXPECT_EQ(take(Zel_EvalString("t.c", 1, "sqs", "list [", "#x", "]")), "hash");
  EXPECT_EQ(take(Zel_EvalString("t.c", 1, "sqs", "list [", ";", "]")), "semicolon");
  EXPECT_EQ(take(Zel_EvalString("t.c", 1, "sqsqs", "list [", "#x", "]\n", "#x", "")), "hash");
}

// A hand-written caller may pass the same buffer with other contents, a
// longer text beginning with the last one too: every call sees its own.
TEST(QuotedPieces, ABufferReusedWithOtherContentsGivesTheNewOnes) {
  char piece[32], value[32];
  for (const char *text : {"a", "ab", "a", "abc", "", "a"}) {
    std::snprintf(piece, sizeof piece, "list %s", text);
    std::strcpy(value, text);
    for (int round = 0; round < 3; round++) {
      EXPECT_EQ(take(Zel_EvalString("buffer.c", 1, "s", piece)), text);
      EXPECT_EQ(take(Zel_EvalString("buffer.c", 2, "sq", "list ", value)),
                *text == '\0' ? "{}" : text);
      EXPECT_EQ(take(Zel_EvalString("buffer.c", 3, "sqs", "list ", value, "; list ok")), "ok");
      EXPECT_EQ(Zel_EvalInt("buffer.c", 4, "sqs", "set ::w ", value, "; string length $::w"),
                static_cast<int>(std::strlen(text)));
    }
  }
}

// A script of several commands is kept with its call's values for the next
// call with the same; values that differ in one bit are other values.
TEST(Pieces, AScriptOfSeveralCommandsSeesEachCallsValues) {
  for (int value : {1, 1 + (1 << 24), 1, -1, INT_MAX, INT_MIN, INT_MIN + 1}) {
    for (int round = 0; round < 3; round++)
      EXPECT_EQ(Zel_EvalInt("kept.c", 1, "sds", "set ::w ", value, "; set ::w"), value);
  }
  for (double value : {2.0, -2.0, 0.0, -0.0, 0.0}) {
    std::string written = std::signbit(value) ? "-" : "";
    written += std::fabs(value) == 2.0 ? "2.0" : "0.0";
    for (int round = 0; round < 3; round++)
      EXPECT_EQ(take(Zel_EvalString("kept.c", 2, "sfs", "set ::w ", value, "; set ::w")), written);
  }
}

long peak_kib() {
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// A quoted word is handed over as one object, in a script of one command or
// of several: memory and time in proportion to its size, however many of
// its bytes need quoting.  In a child process, so that the peak memory is
// these calls'.
TEST(QuotedPieces, AHugeWordCostsMemoryInProportion) {
  const size_t size = 16 << 20;
  std::string big(size, ' ');
  static const char special[] = " \\{}[]$\";#\n\t\"";
  for (size_t i = 0; i < size; i++) big[i] = special[i % (sizeof special - 1)];
  std::fflush(stdout);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    long before = peak_kib();
    int length = Zel_EvalInt("t.c", 1, "sqs", "string length ", big.c_str(), "");
    int stored = Zel_Eval("t.c", 2, "sq", "set ::big ", big.c_str());
    double added = (peak_kib() - before) * 1024.0 / size;
    big[0] = 'x';
    before = peak_kib();
    stored |= Zel_Eval("t.c", 3, "sqs", "set ::big ", big.c_str(), "; incr ::n");
    double added_by_two = (peak_kib() - before) * 1024.0 / size;
    std::fprintf(stderr, "memory added: %.2f bytes per byte, %.2f by two commands\n", added,
                 added_by_two);
    _exit(length == static_cast<int>(size) && stored == ZEL_OK && variable("big") == big &&
                  added < 3.0 && added_by_two < 3.0
              ? 0
              : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

struct IntCase {
  const char *script;
  int value;
  bool reported;
};

// A one-command call of a procedure, lambda, ensemble subcommand or
// namespace script runs as fast as Tcl allows, yet what it sees of its
// caller's frame (info frame -1, info frame 1) is what it sees with a ";"
// after the command, where the same call site with other pieces makes the
// call evaluate the script's text.
TEST(FrameOfTheCall, IsTheSameWhateverPathTheCallTakes) {
  Zel_Eval("t.c", 1, "s",
           "proc ::shown {frame} {dict set frame cmd [string trimright [dict get $frame cmd] {;}]}\n"
           "proc ::reader {level word} {::shown [info frame $level]}\n"
           "namespace ensemble create -command ::reading -map {sub ::reader}");
  const char *const callers[] = {
      "::reader ", "apply {{level word} {::shown [info frame $level]}} ", "::reading sub ",
      "namespace inscope :: ::reader "};
  for (const char *caller : callers) {
    for (const char *level : {"-1", "1"}) {
      std::string head = std::string(caller) + level + " ";
      for (int round = 0; round < 2; round++) {
        StderrCapture capture;
        std::string quoted = take(Zel_EvalString("frame.c", 5, "sqs", head.c_str(), "a b", " "));
        std::string quoted_text = take(Zel_EvalString("frame.c", 5, "sqs", head.c_str(), "a b", " ;"));
        std::string number = take(Zel_EvalString("frame.c", 6, "sds", head.c_str(), 42, ""));
        std::string number_text = take(Zel_EvalString("frame.c", 6, "sds", head.c_str(), 42, ";"));
        EXPECT_EQ(capture.text(), "") << head;
        EXPECT_EQ(quoted, quoted_text) << head;
        EXPECT_EQ(number, number_text) << head;
        // the frame of the macro's command as written, a blank at its end too
        if (std::string(level) == "-1" && caller == callers[0]) {
          EXPECT_EQ(quoted, "type eval line 1 cmd {::reader -1 a\\ b } level 1");
        }
      }
    }
  }
}

TEST(Results, IntegersAndWhatIsNotOne) {
  const IntCase cases[] = {
      {"expr {6 * 7}", 42, false},
      {"string cat { 0x10 }", 16, false},
      {"string cat -2147483648", INT_MIN, false},
      {"return 5", 5, false},
      {"string cat 2147483648", 0, true},
      {"string cat abc", 0, true},
      {"", 0, true},
      {"string cat 2.5", 0, true},
      {"error boom", 0, true},
      {"break", 0, true},
  };
  for (const IntCase &c : cases) {
    StderrCapture capture;
    EXPECT_EQ(Zel_EvalInt("ints.c", 9, "s", c.script), c.value) << c.script;
    std::string report = capture.text();
    if (c.reported)
      EXPECT_EQ(report.rfind("ints.c:9: ", 0), 0u) << c.script << " reported " << report;
    else
      EXPECT_EQ(report, "") << c.script;
  }
}

TEST(Results, DoublesAndWhatIsNotOne) {
  struct {
    const char *script;
    double value;
    bool reported;
  } cases[] = {{"expr {1 / 4.}", 0.25, false}, {"string cat 3", 3.0, false},
               {"string cat -1e-3", -0.001, false}, {"string cat abc", 0.0, true},              {"", 0.0, true},    {"error x", 0.0, true}};
  for (const auto &c : cases) {
    StderrCapture capture;
    EXPECT_EQ(Zel_EvalDouble("dbl.c", 4, "s", c.script), c.value) << c.script;
    EXPECT_EQ(capture.text().empty(), !c.reported) << c.script;
  }
}

TEST(Results, StringIsAnOwnedCopyAndEmptyAfterAnError) {
  char *copy = Zel_EvalString("t.c", 1, "s", "string repeat ab 3");
  Zel_Eval("t.c", 1, "s", "set ::other [string repeat x 100]");
  EXPECT_STREQ(copy, "ababab");
  std::free(copy);

  StderrCapture capture;
  char *failed = Zel_EvalString("t.c", 1, "s", "error nope");
  ASSERT_NE(failed, nullptr);
  EXPECT_STREQ(failed, "");
  std::free(failed);
}

// Tcl holds a NUL character as two bytes; the C string has a real NUL
// there, and ends at it.
TEST(Results, AStringWithANulEndsAtIt) {
  char *s = Zel_EvalString("t.c", 1, "s", "format a%cb%c 0 0");
  EXPECT_EQ(std::memcmp(s, "a\0b\0", 5), 0);
  std::free(s);
  s = Zel_EvalString("t.c", 1, "s", "string cat \xc3\x80 [format %c 0]");
  EXPECT_EQ(std::memcmp(s, "\xc3\x80\0", 4), 0) << "the character C0 stays itself";
  std::free(s);
}

TEST(Results, EvalGivesTheCompletionCodeAndReportsOnlyErrors) {
  // At the outermost level Tcl itself turns break, continue and odd codes
  // into errors and "return" into a plain result.
  const struct {
    const char *script;
    int code;
  } cases[] = {{"set x 1", ZEL_OK},          {"return 5", ZEL_OK},     {"error boom", ZEL_ERROR},
               {"break", ZEL_ERROR},         {"continue", ZEL_ERROR},  {"return -code 7", ZEL_ERROR}};
  for (const auto &c : cases) {
    StderrCapture capture;
    EXPECT_EQ(Zel_Eval("t.c", 1, "s", c.script), c.code) << c.script;
    EXPECT_EQ(capture.text().empty(), c.code != ZEL_ERROR) << c.script;
  }
  // The result stays in the interpreter for the caller.
  Zel_Eval("t.c", 1, "s", "string toupper abc");
  EXPECT_STREQ(Tcl_GetStringResult(Zel_Interp), "ABC");
}

TEST(ErrorReports, NameTheCallersFileAndLineAndCarryTheTrace) {
  StderrCapture capture;
  Zel_Eval("prog.c", 77, "s", "proc ::fail {} {error {bad thing}}\n::fail");
  std::string report = capture.text();
  EXPECT_EQ(report.rfind("prog.c:77: bad thing\n", 0), 0u) << report;  // the failing command
  EXPECT_NE(report.find("while executing"), std::string::npos) << report;
  EXPECT_NE(report.find("(procedure \"::fail\" line 1)"), std::string::npos) << report;
}

// The first line of the report names the line of the failing command: the
// script's lines are the source's lines from the call's line on.
TEST(ErrorReports, NameTheLineOfTheFailingCommand) {
  const std::string long_word(200, 'w');
  const struct {
    std::string script;
    int line;
  } cases[] = {
      {"set a 1\nset b 2\n\nset c 3\nnot_a_command\nset d 4\nset e 5\nset f 6", 10},
      {"set a 1\nif {$a} {\n  set b 2\n  not_a_command\n}", 9},
      {"set a 0\nif {$a} {\n  set b 2\n} elseif {$a > 1} {\n} else {\n  set b 3\n  not_a_command\n}",
       12},
      {"foreach i {1 2} {\n  while {$i} {\n    if {$i == 2} {\n      not_a_command\n    }\n"
       "    incr i -1\n  }\n}",
       9},
      {"set x [list a \\\n   [not_a_command]]", 7},
      {"if 1 {\n  set x [list a \\\n    [not_a_command]]\n}", 8},
      {"set x [list a\n  [if 1 {\n\n    not_a_command}]]", 9},
      {"if 1 {\n  set x [expr {1 +\n    nope}]\n}", 7},
      {"catch {\n\n  not_a_command\n} m o\nreturn -options $o $m", 8},
      {"if 1 {\n  set " + long_word + " 1\n  not_a_command " + long_word + "\n}", 8},
      // Several commands could have failed: the enclosing one is named.
      {"set a 1\nif {$a} {\n  not_a_command\n} else {\n  not_a_command\n}", 7},
      // A procedure defined in the same script: the line in its body.
      {"proc ::here {} {\n  set x 1\n  not_a_command\n}\nset a 1\n::here", 8},
      // Defined where it cannot be found again: the line of the call.
      {"set a 1\n::elsewhere", 7},
      {"set a 1\n::twin_a", 7},
      // Raised with a trace of its own, which names no command of the script:
      // Tcl's error line is still that of the error caught before, so the
      // script's first line is named.
      {"catch {\n\n\n\n\n\n\n\n\n\n  not_a_command\n}\nerror boom {a trace of its own}", 6},
      {"set a 1\nreturn -code error -errorinfo {a trace of its own} boom", 6},
  };
  Zel_Eval("t.c", 1, "s",
           "proc ::elsewhere {} {\n  not_a_command\n}\n"
           "proc ::twin_a {} {\n  not_a_command\n}\nproc ::twin_b {} {\n  not_a_command\n}");
  for (const auto &c : cases) {
    StderrCapture capture;
    EXPECT_EQ(Zel_Eval("prog.c", 6, "s", c.script.c_str()), ZEL_ERROR);
    std::string report = capture.text();
    std::string head = report.substr(0, report.find('\n'));
    EXPECT_EQ(head.substr(0, head.find(": ")), "prog.c:" + std::to_string(c.line)) << c.script;
  }
}

// A script called again runs compiled, where Tcl gives the line of the
// innermost command that failed; evaluated as text, the first time, the
// line of the command at the script's top that holds it.  Every call gives
// the latter, and names the same line.
TEST(ErrorReports, TheErrorLineIsTheSameAtEveryCall) {
  const char *const scripts[] = {
      "\nif 1 {\n  error x\n}",
      "set a 1\nif 1 {\n\n  if 1 {\n    error x}}\nset b 2",
      "\n\nset a [\nerror x]",
      "set a \\\n  [error x]",
      "set a 1; if 1 {\n  error x\n}",
      "proc ::deep {} {\n\n  error y\n}\nif 1 {\n\n  ::deep\n}",
      "for {set i 0} {$i < 1} {incr i} {\n\n  set a [\n    error x]}",
  };
  int line = 200;
  for (const char *script : scripts) {
    std::string first_line, first_report;
    for (int call = 0; call < 3; call++) {
      StderrCapture capture;
      int code = Zel_Eval("prog.c", line, "s", script);
      std::string report = capture.text();
      Tcl_Obj *options = Tcl_GetReturnOptions(Zel_Interp, code);
      Tcl_IncrRefCount(options);
      Tcl_Obj *key = Tcl_NewStringObj("-errorline", -1), *value = nullptr;
      Tcl_IncrRefCount(key);
      Tcl_DictObjGet(nullptr, options, key, &value);
      std::string error_line = value != nullptr ? Tcl_GetString(value) : "none";
      Tcl_DecrRefCount(key);
      Tcl_DecrRefCount(options);
      report = report.substr(0, report.find('\n'));
      if (call == 0) {
        first_line = error_line;
        first_report = report;
      }
      EXPECT_EQ(error_line, first_line) << script << ", call " << call + 1;
      EXPECT_EQ(report, first_report) << script << ", call " << call + 1;
    }
    line++;
  }
}

// A command that Tcl cannot parse is named at its own line, in the script,
// in a body and in an embedded script.
TEST(ErrorReports, NameTheLineOfACommandThatDoesNotParse) {
  const struct {
    const char *script;
    int line;
    const char *message;
  } cases[] = {
      {"set a 1\nset b 2\n\nset broken [lindex", 6, "missing close-bracket"},
      {"set a 1\nfor {set i 0} {$i < 1} {incr i} {\n  set x 1\n  set broken [lindex\n}", 6,
       "missing close-bracket"},
      {"set a 1\nif 1 {\n  set x 1\n  set broken {a\n}", 4, "missing close-brace"},
      {"set a 1\nset q \"abc", 4, "missing \""},
      {"set a 1\nset q [list [lindex a\n  b]", 4, "missing close-bracket"},
      {"set a 1\nproc ::unparsed {} {\n  set b 2\n  set c {\n}\n::unparsed", 4, "missing close-brace"},
  };
  for (const auto &c : cases) {
    StderrCapture capture;
    EXPECT_EQ(Zel_Eval("prog.c", 3, "s", c.script), ZEL_ERROR);
    std::string report = capture.text();
    EXPECT_EQ(report.substr(0, report.find('\n')),
              "prog.c:" + std::to_string(c.line) + ": " + c.message)
        << c.script;
  }
  char text[] = "set a 1\nset b 2\nset broken [lindex\n";
  StderrCapture capture;
  Zel_EvalInclude("p1.tcl", text);
  std::string report = capture.text();
  EXPECT_EQ(report.rfind("p1.tcl:3: missing close-bracket\n", 0), 0u) << report;
}

// Finding the failing command reads the script's text a few times, not
// once per command in it: ten times the commands, well under a hundred times
// the bytes read (the runtime counts them, so the machine's load cannot
// tip the test).  At the top of an embedded script, in a long body in braces, and
// in a procedure with a long body that fails when called later.
TEST(ErrorReports, TakeWorkInProportionToTheScriptsLength) {
  auto lines = [](int count, const char *indent) {
    std::string text;
    for (int i = 0; i < count; i++) {
      std::string n = std::to_string(i);
      text += indent + std::string("set v [list ") + n + " [expr {" + n + "+1}]]\n";
    }
    return text;
  };
  const struct {
    const char *name;
    std::function<std::string(int)> report;  // makes the error, gives the report
    int extra_lines;                          // before the failing command's
  } cases[] = {
      {"an embedded script",
       [&](int count) {
         std::string text = lines(count, "") + "nosuchcommand\n";
         StderrCapture capture;
         Zel_EvalInclude("big.tcl", text.data());
         return capture.text();
       },
       1},
      {"a body in braces",
       [&](int count) {
         std::string text = "if 1 {\n" + lines(count, "  ") + "  nosuchcommand\n}";
         StderrCapture capture;
         Zel_Eval("big.tcl", 1, "s", text.c_str());
         return capture.text();
       },
       2},
      {"a procedure's body",
       [&](int count) {
         // of one variable: Tcl compiles a body of many in quadratic time
         std::string name = "::long" + std::to_string(count);
         std::string text = "proc " + name + " {} {\n" + lines(count, "  ") + "  nosuchcommand\n}";
         Zel_EvalInclude("big.tcl", text.data());
         StderrCapture capture;
         Zel_Eval("call.c", 1, "s", name.c_str());
         return capture.text();
       },
       2},
  };
  for (const auto &c : cases) {
    auto work = [&](int count) {
      unsigned long before = zel_work;
      std::string report = c.report(count);
      unsigned long done = zel_work - before;
      std::string head = "big.tcl:" + std::to_string(count + c.extra_lines) + ": invalid command";
      EXPECT_EQ(report.rfind(head, 0), 0u) << c.name << ": " << report.substr(0, 200);
      return done;
    };
    unsigned long small = work(2000), large = work(20000);
    EXPECT_GT(small, 2000u) << c.name << ": the count counts nothing";
    EXPECT_LT(large, 20 * small) << c.name << ": " << small << " bytes read for 2000 commands, "
                                 << large << " for 20000";
  }
}

// The error locator reads Tcl's traces: the headings "while executing" and
// "invoked from within", a command quoted and cut after 150 bytes with
// "...", and the steps of a procedure, a loop body and a sourced file.  A
// Tcl that words them otherwise fails here, not silently in the lines.
TEST(ErrorReports, TclsTracesHaveTheWordingTheLocatorReads) {
  std::string path = testing::TempDir() + "zel-wording.tcl";
  std::FILE *file = std::fopen(path.c_str(), "w");
  ASSERT_NE(file, nullptr);
  std::fputs("set a 1\n\nerror fromfile\n", file);
  std::fclose(file);
  const std::string long_word(200, 'w');
  const struct {
    std::string script, trace;
  } cases[] = {
      {"proc ::wording {} {\n  set x 1\n  error inproc\n}\nset b [::wording]",
       "inproc\n    while executing\n\"error inproc\"\n    (procedure \"::wording\" line 3)\n"
       "    invoked from within\n\"::wording\"\n    invoked from within\n\"set b [::wording]\""},
      {"foreach i {1} {\n  set y 2\n  error inbody\n}",
       "inbody\n    while executing\n\"error inbody\"\n    (\"foreach\" body line 3)\n"
       "    invoked from within\n\"foreach i {1} {\n  set y 2\n  error inbody\n}\""},
      {"error {cut " + long_word + "}",
       "cut " + long_word + "\n    while executing\n\"" + ("error {cut " + long_word).substr(0, 150) +
           "...\""},
      {"set a 1\nset broken [lindex {a b}",
       "missing close-bracket\n    while executing\n\"set broken [\""},
      {"source " + path,
       "fromfile\n    while executing\n\"error fromfile\"\n    (file \"" + path +
           "\" line 3)\n    invoked from within\n\"source " + path + "\""},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(Tcl_EvalEx(Zel_Interp, c.script.c_str(), -1, TCL_EVAL_GLOBAL), TCL_ERROR);
    EXPECT_EQ(variable("errorInfo"), c.trace) << c.script;
  }
  std::remove(path.c_str());
}

TEST(ErrorReports, ANonNumberNamesTheResult) {
  StderrCapture capture;
  Zel_EvalInt("prog.c", 12, "s", "list abc");
  EXPECT_EQ(capture.text(), "prog.c:12: expected integer but got \"abc\"\n");
}

// A bad argument is reported at the call and the script does not run.
TEST(ErrorReports, BadArgumentsStopBeforeTheScriptRuns) {
  Zel_Eval("t.c", 1, "s", "unset -nocomplain ::ran");
  const char *null = nullptr;
  const struct {
    int (*call)(const char *);
    const char *report;
  } cases[] = {
      {[](const char *) { return Zel_Eval("prog.c", 5, "sx", "set ::ran 1", 42); },
       "prog.c:5: unknown format letter \"x\" in \"sx\"\n"},
      {[](const char *n) { return Zel_EvalInt("prog.c", 6, "sq", "set ::ran ", n) == 0 ? 1 : 0; },
       "prog.c:6: the string for %q(...) (argument 2) is NULL\n"},
      {[](const char *) { return Zel_Eval("prog.c", 7, "sfs", "set ::ran [expr {", NAN, " + 1}]"); },
       "prog.c:7: the value for %f(...) (argument 2) is not a number (NaN)\n"},
      {[](const char *) { return Zel_Eval("prog.c", 8, "sdsf", "set ::ran ", 1, " ", -NAN); },
       "prog.c:8: the value for %f(...) (argument 4) is not a number (NaN)\n"},
      {[](const char *n) { return Zel_Eval("prog.c", 9, n); }, "prog.c:9: the format string is NULL\n"},
      {[](const char *) {
         char *no_text = nullptr;
         Zel_EvalInclude("none.tcl", no_text);
         return ZEL_ERROR;
       },
       "none.tcl: the script text is NULL\n"},
  };
  for (const auto &c : cases) {
    StderrCapture capture;
    EXPECT_EQ(c.call(null), ZEL_ERROR) << c.report;
    EXPECT_EQ(capture.text(), c.report);
  }
  EXPECT_EQ(variable("ran"), "<unset>");
}

TEST(Include, RunsAtGlobalLevelUnderItsOwnName) {
  char text[] =
      "proc ::twice {x} {expr {2 * $x}}\n"
      "set ::seen [info script]\n"
      "set local 1\n"
      "return\n"
      "set ::after_return 1\n";
  Zel_Eval("t.c", 1, "s", "set ::before [info script]");
  StderrCapture capture;
  Zel_EvalInclude("lib.tcl", text);
  EXPECT_EQ(capture.text(), "");
  EXPECT_EQ(variable("seen"), "lib.tcl");
  EXPECT_EQ(variable("local"), "1");
  EXPECT_EQ(variable("after_return"), "<unset>");
  EXPECT_EQ(Zel_EvalInt("t.c", 1, "s", "::twice 21"), 42);
  EXPECT_EQ(take(Zel_EvalString("t.c", 1, "s", "info script")), variable("before"));
}

TEST(Include, ErrorsNameTheScriptAndItsLine) {
  char text[] = "set a 1\n\nif {$a} {\n  error boom\n}\nset ::not_reached 1\n";
  StderrCapture capture;
  Zel_EvalInclude("broken.tcl", text);
  std::string report = capture.text();
  // The line of the failing command; the trace ends as with "source", with
  // the line of the command at the top.
  EXPECT_EQ(report.rfind("broken.tcl:4: boom\n", 0), 0u) << report;
  std::string tail = "\n    (file \"broken.tcl\" line 3)\n";
  EXPECT_EQ(report.substr(report.size() - tail.size()), tail) << report;
  EXPECT_EQ(variable("not_reached"), "<unset>");
}

TEST(Include, AProcedureItDefinedIsNamedWithItsLineWhenItFailsLater) {
  char text[] =
      "set a 1\n"
      "proc ::from_lib {} {\n"
      "  set x 1\n"
      "  if {$x} {\n"
      "    not_a_command\n"
      "  }\n"
      "}\n";
  Zel_EvalInclude("lib.tcl", text);
  StderrCapture capture;
  Zel_Eval("prog.c", 40, "s", "set b 2\n::from_lib");
  std::string report = capture.text();
  EXPECT_EQ(report.rfind("lib.tcl:5: invalid command name \"not_a_command\"\n", 0), 0u) << report;
}

// Lines in a body are counted as Tcl counts them: a pair of backslashes
// before a newline does not make it a blank, as a backslash-newline is.
TEST(Include, LinesAfterABackslashPairAreCountedAsTclCountsThem) {
  char text[] =
      "proc ::pair {} {\n"
      "  set x a\\\\\n"
      "  set y b\n"
      "  not_a_command\n"
      "}\n";
  Zel_EvalInclude("lib1.tcl", text);
  StderrCapture capture;
  Zel_Eval("prog.c", 40, "s", "::pair");
  std::string report = capture.text();
  EXPECT_EQ(report.rfind("lib1.tcl:4: invalid command name \"not_a_command\"\n", 0), 0u) << report;
}

// A body that two embedded scripts hold alike cannot tell which one the
// procedure came from: the call is named, not one of them.
TEST(Include, ABodyTwoScriptsHoldIsNotPlacedInEither) {
  char first[] = "proc ::copy_a {} {\n  not_a_command\n}\n";
  char second[] = "set pad 1\nproc ::copy_b {} {\n  not_a_command\n}\n";
  Zel_EvalInclude("copy_a.tcl", first);
  Zel_EvalInclude("copy_b.tcl", second);
  for (const char *name : {"::copy_a", "::copy_b"}) {
    StderrCapture capture;
    Zel_Eval("prog.c", 50, "s", name);
    std::string report = capture.text();
    EXPECT_EQ(report.rfind("prog.c:50: invalid command name", 0), 0u) << report;
  }
}

TEST(Include, ASourcedFileIsNamedWithItsLine) {
  std::string path = testing::TempDir() + "zel-sourced.tcl";
  std::FILE *file = std::fopen(path.c_str(), "w");
  ASSERT_NE(file, nullptr);
  std::fputs("set a 1\n\nif {$a} {\n  foreach i {1} {\n    not_a_command\n  }\n}\n", file);
  std::fclose(file);
  StderrCapture capture;
  Zel_Eval("prog.c", 30, "sqs", "set z 1\nsource ", path.c_str(), "");
  std::string report = capture.text();
  std::remove(path.c_str());
  EXPECT_EQ(report.rfind(path + ":5: invalid command name \"not_a_command\"\n", 0), 0u) << report;
}

std::vector<std::string> received;
void *received_client_data = &received;

int record(void *client_data, struct Tcl_Interp *interp, int argc, char **argv) {
  received_client_data = client_data;
  received.assign(argv, argv + argc);
  Tcl_SetObjResult(interp, Tcl_NewIntObj(argc));
  return ZEL_OK;
}

int refuse(void *, struct Tcl_Interp *interp, int argc, char **argv) {
  Tcl_SetResult(interp, const_cast<char *>(argc > 1 ? argv[1] : "refused"), TCL_VOLATILE);
  return ZEL_ERROR;
}

// Inside a script that is running, codes pass through unchanged.
int pass_code(void *, struct Tcl_Interp *, int, char **argv) {
  return Zel_Eval("pass.c", 1, "s", argv[1]);
}

int nested(void *, struct Tcl_Interp *interp, int, char **argv) {
  int n = Zel_EvalInt("nested.c", 1, "sqs", "expr {[string length ", argv[1], "] * 10}");
  Tcl_SetObjResult(interp, Tcl_NewIntObj(n));
  return ZEL_OK;
}

TEST(Commands, ReceiveTheirWordsAndGiveTheirResult) {
  char name[] = "record";
  Zel_InstallCommand(name, record);
  Zel_Eval("t.c", 1, "s", "set x dollar");
  EXPECT_EQ(Zel_EvalInt("t.c", 1, "s", "record a {b c} \"\" $x {[not run]} \"q\\\"\""), 7);
  EXPECT_EQ(received, (std::vector<std::string>{"record", "a", "b c", "", "dollar", "[not run]",
                                                "q\""}));
  EXPECT_EQ(received_client_data, nullptr) << "no main window in libzel_tcl";
}

TEST(Commands, CodesAndNestingAndReplacement) {
  char name[] = "cmd";
  Zel_InstallCommand(name, refuse);
  EXPECT_EQ(take(Zel_EvalString("t.c", 1, "s", "list [catch {cmd {no way}} m] $m")),
            "1 {no way}");
  Zel_InstallCommand(name, nested);
  EXPECT_EQ(Zel_EvalInt("t.c", 1, "s", "cmd abcd"), 40);
  Zel_Eval("t.c", 1, "s", "rename cmd {}");
  char pass[] = "pass";
  Zel_InstallCommand(pass, pass_code);
  EXPECT_EQ(take(Zel_EvalString("t.c", 1, "s",
                                "set l {}; foreach i {1 2 3 4} {"
                                " if {$i == 2} {pass continue}; if {$i == 4} {pass break};"
                                " lappend l $i}; set l")),
            "1 3");
  EXPECT_EQ(Zel_EvalInt("t.c", 1, "s", "llength [info commands cmd]"), 0);
}

// A call site whose first command (through a variable trace) makes more
// calls than the runtime keeps sites for, and one at its own place with
// other pieces in the same buffer, still runs its second command.
const char crowd_file[] = "crowd.c", crowd_format[] = "sqs";
char crowd_piece[32] = "set ::crowd ";

int crowd(void *, struct Tcl_Interp *, int, char **) {
  for (int line = 1; line <= 1000; line++) Zel_EvalInt(crowd_file, 100 + line, "sds", "expr {", line, "}");
  std::strcpy(crowd_piece, "set ::other ");
  Zel_Eval(crowd_file, 1, crowd_format, crowd_piece, "y", "; incr ::crowded");
  std::strcpy(crowd_piece, "set ::crowd ");
  return ZEL_OK;
}

TEST(Commands, ACallThatCrowdsOutItsSiteRunsToItsEnd) {
  char name[] = "crowd";
  Zel_InstallCommand(name, crowd);
  Zel_Eval("t.c", 1, "s", "set ::crowded 0; trace add variable ::crowd write {crowd ;#}");
  for (int round = 1; round <= 3; round++) {
    EXPECT_EQ(Zel_Eval(crowd_file, 1, crowd_format, crowd_piece, "x", "; incr ::crowded"), ZEL_OK);
    EXPECT_EQ(variable("crowded"), std::to_string(2 * round));
    EXPECT_EQ(variable("other"), "y");
  }
  Zel_Eval("t.c", 1, "s", "trace remove variable ::crowd write {crowd ;#}");
}

// The runtime finds the procedures of ZEL_PROC in the program's symbol
// table; a command that was installed and then deleted gets no hint.
TEST(Commands, OneNeverInstalledGetsAHint) {
  char name[] = "renamed";
  Zel_InstallCommand(name, Zel_Proc_renamed);
  StderrCapture capture;
  Zel_Eval("t.c", 3, "s", "rename renamed {}; renamed");
  Zel_Eval("t.c", 4, "s", "never-installed");
  EXPECT_EQ(capture.text(),
            "t.c:3: invalid command name \"renamed\"\n    while executing\n\"renamed\"\n"
            "t.c:4: invalid command name \"never-installed\"\n    while executing\n"
            "\"never-installed\"\n"
            "t.c:4: hint: \"never-installed\" looks like the command of a ZEL_PROC in eval_test.cc "
            "(Zel_Proc_never_installed) that was never installed: call ZEL_INSTALL_COMMANDS "
            "there, after Zel_Init\n");
}

// A command in C that evaluates a macro, which calls a script procedure,
// which calls the command again: an error at the bottom goes up through
// every level.
int descend(void *, struct Tcl_Interp *, int, char **argv) {
  return Zel_Eval("deep.c", 20, "ss", "down ", argv[1]);
}

// Commands that ignore the error of what they evaluate.
int swallow(void *, struct Tcl_Interp *, int, char **) {
  Zel_Eval("swallow.c", 3, "s", "error {swallowed}");
  return ZEL_OK;
}

int swallow_twice(void *, struct Tcl_Interp *interp, int, char **) {
  Zel_Eval("twice.c", 4, "s", "error {first}");
  int n = Zel_EvalInt("twice.c", 5, "s", "error {second}");
  Tcl_SetObjResult(interp, Tcl_NewIntObj(n));
  return ZEL_OK;
}

size_t count(const std::string &text, const std::string &part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
  return n;
}

// Commands that fail with an error of their own after a macro failed: the
// first keeps the macro's error and adds to its message, the second starts
// afresh.
int add_to_message(void *, struct Tcl_Interp *interp, int, char **) {
  Zel_Eval("wrap.c", 5, "s", "error {inner}");
  Tcl_SetObjResult(interp, Tcl_NewStringObj("inner, and more", -1));
  return ZEL_ERROR;
}

int start_afresh(void *, struct Tcl_Interp *interp, int, char **) {
  Zel_Eval("wrap.c", 6, "s", "error {inner}");
  Tcl_ResetResult(interp);
  Tcl_SetObjResult(interp, Tcl_NewStringObj("outer", -1));
  return ZEL_ERROR;
}

// The lines of a captured standard error that begin a report.
std::vector<std::string> report_heads(const std::string &text) {
  std::vector<std::string> heads;
  size_t from = 0;
  while (from < text.size()) {
    size_t end = text.find('\n', from);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(from, end - from);
    if (line.find(".c:") != std::string::npos && line[0] != ' ' && line[0] != '"')
      heads.push_back(line);
    from = end + 1;
  }
  return heads;
}

// A command whose typed macro gets no value of its type (argv[1]: "int",
// "double" or "overflow"); it passes the error on when argv[2] is "pass",
// and else goes on.
int typed_result(void *, struct Tcl_Interp *interp, int, char **argv) {
  std::string kind = argv[1];
  bool got = kind == "int"      ? Zel_EvalInt("typed.c", 3, "s", "return abc") != 0
             : kind == "double" ? Zel_EvalDouble("typed.c", 3, "s", "return abc") != 0.0
                                : Zel_EvalInt("typed.c", 3, "s", "return 2147483648") != 0;
  if (!got && std::string(argv[2]) == "pass") return ZEL_ERROR;
  Tcl_SetObjResult(interp, Tcl_NewStringObj("went on", -1));
  return ZEL_OK;
}

// Each test runs in a process of its own: this sets up what they share.
void install_nested_commands() {
  char name[] = "descend", one[] = "swallow", two[] = "swallow_twice", add[] = "add_to_message",
       afresh[] = "start_afresh";
  Zel_InstallCommand(add, add_to_message);
  Zel_InstallCommand(afresh, start_afresh);
  Zel_InstallCommand(name, descend);
  Zel_InstallCommand(one, swallow);
  Zel_InstallCommand(two, swallow_twice);
  char typed[] = "typed";
  Zel_InstallCommand(typed, typed_result);
  Zel_Eval("t.c", 1, "s",
           "proc down {n} {\n"
           "  if {$n == 0} {error bottom}\n"
           "  descend [expr {$n - 1}]\n"
           "}");
}

TEST(NestedErrors, AreReportedOnceWithTheWholeTrace) {
  install_nested_commands();
  for (int depth : {1, 50, 300}) {
    StderrCapture capture;
    EXPECT_EQ(Zel_Eval("top.c", 7, "sd", "down ", depth), ZEL_ERROR);
    std::string report = capture.text();
    EXPECT_EQ(report_heads(report), std::vector<std::string>{"top.c:7: bottom"}) << depth;
    // The trace goes down to the bottom and up to the outermost call.
    EXPECT_NE(report.find("(procedure \"down\" line 2)"), std::string::npos) << depth;
    EXPECT_EQ(count(report, "(procedure \"down\" line 3)"), static_cast<size_t>(depth)) << depth;
    std::string outermost = "\"down " + std::to_string(depth) + "\"\n";
    EXPECT_EQ(report.substr(report.size() - outermost.size()), outermost);
  }
  // Deeper than Tcl allows: Tcl's own error at the bottom, once.
  StderrCapture capture;
  Zel_Eval("top.c", 8, "s", "down 1000");
  std::string report = capture.text();
  ASSERT_EQ(report_heads(report).size(), 1u) << report.substr(0, 2000);
  EXPECT_EQ(report.rfind("top.c:8: too many nested evaluations", 0), 0u)
      << report.substr(0, 200);
  EXPECT_LT(report.size(), 1000000u);
}

TEST(NestedErrors, AScriptThatCatchesThemHearsNothing) {
  install_nested_commands();
  StderrCapture capture;
  EXPECT_EQ(take(Zel_EvalString("t.c", 1, "s", "list [catch {down 5} m] $m")), "1 bottom");
  EXPECT_EQ(capture.text(), "");
}

TEST(NestedErrors, AnErrorTheCommandIgnoresIsReportedOnce) {
  install_nested_commands();
  {
    StderrCapture capture;
    EXPECT_EQ(Zel_Eval("t.c", 1, "s", "swallow; set ::went_on 1"), ZEL_OK);
    std::string report = capture.text();
    EXPECT_EQ(report_heads(report), std::vector<std::string>{"swallow.c:3: swallowed"}) << report;
    EXPECT_EQ(variable("went_on"), "1");
  }
  {
    StderrCapture capture;
    EXPECT_EQ(Zel_EvalInt("t.c", 1, "s", "swallow_twice"), 0);
    std::string report = capture.text();
    EXPECT_EQ(report_heads(report),
              (std::vector<std::string>{"twice.c:4: first", "twice.c:5: second"}))
        << report;
  }
  {
    // An error of the command's own replaces the one it held.
    StderrCapture capture;
    Zel_Eval("t.c", 1, "s", "add_to_message");
    std::string report = capture.text();
    EXPECT_EQ(report_heads(report), std::vector<std::string>{"t.c:1: inner"}) << report;
  }
  {
    StderrCapture capture;
    Zel_Eval("t.c", 1, "s", "start_afresh");
    std::string report = capture.text();
    EXPECT_EQ(report_heads(report), (std::vector<std::string>{"wrap.c:6: inner", "t.c:1: outer"}))
        << report;
  }
  {
    // From an event, too: the loop's report of the error, not the command's.
    StderrCapture capture;
    Zel_Eval("t.c", 1, "s", "after 0 {swallow; descend 0}");
    Zel_MainLoop();
    std::string report = capture.text();
    EXPECT_EQ(report_heads(report),
              (std::vector<std::string>{"swallow.c:3: swallowed", "t.c:1: background error: bottom"}))
        << report;
  }
}

// A typed macro's result that is not of its type is an error like a
// script's: reported once by whoever reports the error passed on, not at all
// when the script catches it, and at the macro when the command goes on.
TEST(NestedErrors, AResultOfTheWrongTypeFollowsTheSameRule) {
  install_nested_commands();
  const struct {
    const char *kind, *message;
  } kinds[] = {{"int", "expected integer but got \"abc\""},
               {"double", "expected floating-point number but got \"abc\""},
               {"overflow", "integer value too large for an int: 2147483648"}};
  for (const auto &k : kinds) {
    const std::string kind = k.kind, message = k.message;
    {
      StderrCapture capture;
      EXPECT_EQ(Zel_Eval("t.c", 1, "sss", "typed ", k.kind, " pass"), ZEL_ERROR);
      std::string report = capture.text();
      EXPECT_EQ(report_heads(report), std::vector<std::string>{"t.c:1: " + message}) << report;
      EXPECT_NE(report.find("while executing\n\"typed " + kind + " pass\""), std::string::npos)
          << report;
    }
    {
      StderrCapture capture;
      EXPECT_EQ(take(Zel_EvalString("t.c", 1, "sss", "list [catch {typed ", k.kind, " pass} m] $m")),
                "1 {" + message + "}");
      EXPECT_EQ(capture.text(), "") << kind;
    }
    {
      StderrCapture capture;
      EXPECT_EQ(take(Zel_EvalString("t.c", 1, "sss", "typed ", k.kind, " ignore")), "went on");
      std::string report = capture.text();
      EXPECT_EQ(report_heads(report), std::vector<std::string>{"typed.c:3: " + message}) << report;
    }
  }
}

TEST(Init, SetsTheScriptsArgumentsAndLeavesTkAlone) {
  EXPECT_EQ(variable("argv0"), "eval_test");
  EXPECT_EQ(variable("argv"), "{a b} -display");
  EXPECT_EQ(variable("argc"), "2");
  EXPECT_EQ(argument_count, 3) << "libzel_tcl takes no options away";
  EXPECT_EQ(Zel_MainWindow, nullptr);
  EXPECT_EQ(Zel_Display, nullptr);
  struct Tcl_Interp *interp = Zel_Interp;
  Zel_Init(&argument_count, arguments);
  EXPECT_EQ(Zel_Interp, interp) << "a second Zel_Init keeps the interpreter";
  EXPECT_EQ(Zel_EvalInt("t.c", 1, "s", "llength [info commands ::tcl::pkgconfig]"), 1);
  EXPECT_EQ(Zel_EvalInt("t.c", 1, "s", "expr {[info library] ne {}}"), 1) << "Tcl_Init ran";
}

TEST(MainLoop, RunsUntilNothingIsLeftAndReportsBackgroundErrors) {
  StderrCapture capture;
  Zel_Eval("t.c", 1, "s",
           "set ::steps {}\n"
           "after 0 {error late}\n"
           "after 30 {lappend ::steps timer; after idle {lappend ::steps idle}}\n");
  Zel_MainLoop();
  EXPECT_EQ(variable("steps"), "timer idle");
  std::string report = capture.text();
  EXPECT_EQ(report.rfind("t.c:2: background error: late\n", 0), 0u) << report;
  EXPECT_NE(report.find("while executing"), std::string::npos) << report;
  Zel_MainLoop();  // returns at once with nothing pending
}

TEST(MainLoop, TheLastBackgroundErrorIsReportedBeforeItEnds) {
  for (const char *event : {"after 10 {error boom}", "after idle {error boom}", "after 0 {error boom}"}) {
    StderrCapture capture;
    Zel_Eval("t.c", 1, "s", event);
    Zel_MainLoop();
    std::string report = capture.text();
    EXPECT_EQ(report.rfind("t.c:1: background error: boom\n", 0), 0u) << event << ": " << report;
  }
}

TEST(MainLoop, AScriptsOwnBackgroundErrorHandlerGetsTheLastError) {
  StderrCapture capture;
  Zel_Eval("t.c", 1, "s",
           "set ::handled {}\n"
           "proc ::mine {message options} {lappend ::handled $message}\n"
           "set ::saved [interp bgerror {}]\n"
           "interp bgerror {} ::mine\n"
           "after 10 {error one}\n"
           "after 20 {after idle {error two}}\n");
  Zel_MainLoop();
  Zel_Eval("t.c", 1, "s", "interp bgerror {} $::saved");
  EXPECT_EQ(variable("handled"), "one two");
  EXPECT_EQ(capture.text(), "");
}

// As tclsh and wish do: the script's bgerror gets the message, with
// errorInfo set; one that fails is reported with the error it was given;
// break drops the errors still waiting.
TEST(MainLoop, AScriptsBgerrorProcedureIsCalledAsTclshCallsIt) {
  const struct {
    const char *script, *heard;
    std::vector<std::string> reports;
  } cases[] = {
      {"proc ::bgerror {m} {lappend ::heard $m [lindex [split $::errorInfo \\n] 0]}\n"
       "after 10 {error one}",
       "one one", {}},
      {"proc ::bgerror {m} {\n  error \"cannot handle $m\"\n}\n"
       "after 10 {error two}",
       "", {"t.c:11: bgerror failed on a background error: cannot handle two",
            "t.c:13: background error: two"}},
      {"proc ::bgerror {m} {lappend ::heard $m; return -code break}\n"
       "after 10 {error three; }; after 10 {error four}",
       "three", {}},
      // Tk's own, a dialog, is what the runtime's report stands for
      {"namespace eval ::tk::dialog::error {\n"
       "  namespace export bgerror\n"
       "  proc bgerror {m} {lappend ::heard $m}\n"
       "}\n"
       "namespace import ::tk::dialog::error::bgerror\n"
       "after 10 {error five}",
       "", {"t.c:15: background error: five"}},
  };
  for (const auto &c : cases) {
    StderrCapture capture;
    Zel_Eval("t.c", 9, "s", "set ::heard {}; catch {rename ::bgerror {}}");
    Zel_Eval("t.c", 10, "s", c.script);
    Zel_MainLoop();
    std::string report = capture.text();
    EXPECT_EQ(variable("heard"), c.heard) << c.script;
    EXPECT_EQ(report_heads(report), c.reports) << report;
    if (c.reports.empty()) {
      EXPECT_EQ(report, "");
    }
  }
  Zel_Eval("t.c", 1, "s", "rename ::bgerror {}");
}

// The callback's text is found whichever way its macro ran: as a script of
// text alone, one command with values in it, or several commands.
TEST(MainLoop, ABackgroundErrorIsReportedAtTheLineOfTheCallbacksText) {
  const struct {
    std::function<void()> call;
    const char *report;
  } cases[] = {
      {[] { Zel_Eval("text.c", 1, "s", "set a 1\nafter 10 {\n  error one\n}"); },
       "text.c:3: background error: one\n"},
      {[] { Zel_Eval("command.c", 1, "sds", "after ", 10, " {error two}"); },
       "command.c:1: background error: two\n"},
      {[] { Zel_Eval("values.c", 1, "sds", "set a 1\nafter ", 10, " {\n  error three\n}"); },
       "values.c:3: background error: three\n"},
  };
  for (const auto &c : cases) {
    for (int call = 0; call < 2; call++) {
      StderrCapture capture;
      c.call();
      Zel_MainLoop();
      std::string report = capture.text();
      EXPECT_EQ(report.substr(0, report.find('\n') + 1), c.report) << call;
    }
  }
}

// A callback's text that two macros hold could come from either: no line
// is named.
TEST(MainLoop, ABackgroundErrorInTextTwoMacrosHoldNamesNoLine) {
  StderrCapture capture;
  Zel_Eval("two.c", 1, "s", "set ::callback {error twice}");
  Zel_Eval("two.c", 2, "s", "after 10 {error twice}");
  Zel_MainLoop();
  std::string report = capture.text();
  EXPECT_EQ(report.rfind("eval_test: background error: twice\n", 0), 0u) << report;
}

}  // namespace
