// The runtime's calls in one process on libzel_tcl: building scripts from
// pieces, the typed results, error reports, embedded scripts, commands in C,
// the start-up variables and the event loop.
#include <gtest/gtest.h>
#include <tcl.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "capture.h"
#include "zel.h"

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

struct IntCase {
  const char *script;
  int value;
  bool reported;
};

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
  EXPECT_EQ(report.rfind("prog.c:77: bad thing\n", 0), 0u) << report;
  EXPECT_NE(report.find("while executing"), std::string::npos) << report;
  EXPECT_NE(report.find("(procedure \"::fail\" line 1)"), std::string::npos) << report;
}

TEST(ErrorReports, ANonNumberNamesTheResult) {
  StderrCapture capture;
  Zel_EvalInt("prog.c", 12, "s", "list abc");
  EXPECT_EQ(capture.text(), "prog.c:12: expected integer but got \"abc\"\n");
}

TEST(ErrorReports, BadArgumentsStopBeforeTheScriptRuns) {
  Zel_Eval("t.c", 1, "s", "unset -nocomplain ::ran");
  {
    StderrCapture capture;
    EXPECT_EQ(Zel_Eval("prog.c", 5, "sx", "set ::ran 1", 42), ZEL_ERROR);
    EXPECT_EQ(capture.text(), "prog.c:5: unknown format letter \"x\" in \"sx\"\n");
  }
  {
    StderrCapture capture;
    EXPECT_EQ(Zel_EvalInt("prog.c", 6, "sq", "set ::ran ", static_cast<const char *>(nullptr)),
              0);
    EXPECT_EQ(capture.text(), "prog.c:6: null string for piece 2 of format \"sq\"\n");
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
  EXPECT_EQ(report.rfind("broken.tcl:3: boom\n", 0), 0u) << report;
  EXPECT_NE(report.find("(file \"broken.tcl\" line 3)"), std::string::npos) << report;
  EXPECT_EQ(variable("not_reached"), "<unset>");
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
  EXPECT_EQ(report.rfind("eval_test: background error: late\n", 0), 0u) << report;
  EXPECT_NE(report.find("while executing"), std::string::npos) << report;
  Zel_MainLoop();  // returns at once with nothing pending
}

}  // namespace
