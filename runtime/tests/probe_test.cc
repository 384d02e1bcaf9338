// The runtime seen from outside: a probe program run with its standard
// input fed through a pipe, and libzel started where there is no display.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

namespace {

struct Outcome {
  int status;
  std::string out, err;
};

std::string slurp(const std::string &path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs `command` by the shell with the output of `producer` (a shell
// command, which finds the input in the file "$in") piped into it.
Outcome run_fed(const std::string &producer, const std::string &command, const std::string &input) {
  // Tests may run side by side: each run has a directory of its own.
  std::string pattern = testing::TempDir() + "zel-probe-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) return {-1, "", "mkdtemp failed"};
  std::string dir = pattern + "/";
  std::string in = dir + "in", out = dir + "out", err = dir + "err";
  std::ofstream(in, std::ios::binary) << input;
  std::string line = "in='" + in + "'; { " + producer + "; } | " + command + " >'" + out +
                     "' 2>'" + err + "'";
  int status = std::system(line.c_str());
  Outcome outcome{WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp(out), slurp(err)};
  std::filesystem::remove_all(pattern);
  return outcome;
}

// Runs `command` by the shell with `input` piped into it.
Outcome run(const std::string &command, const std::string &input) {
  return run_fed("cat \"$in\"", command, input);
}

const std::string probe_tcl = PROBE_TCL, probe_tk = PROBE_TK;
const std::string probe_head = "args: <--stdin>\nfrom the script; from C\n";
const std::string probe_tail = "loop ended, main window gone\n";

TEST(ReadStdin, RunsEachCompleteCommandAndGoesOnAfterTheEnd) {
  Outcome r = run(probe_tcl + " --stdin",
              "puts hello\n"
              "set a 5\n"
              "proc add {x y} {\n"
              "  return [expr {$x + $y}]\n"
              "}\n"
              "add $a 2\n"
              "show one {two words} \"\"\n"
              "after 50 {puts timer}\n"
              "\n"
              "if 1 {\n"
              "  error oops\n"
              "}\n"
              "puts still\n"
              "set b [llength {");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "args: <--stdin>\n"
            "from the script; from C\n"
            "hello\n5\n7\n"
            "show: <one> <two words> <>\n"
            "after#0\n"
            "still\n"
            "timer\n"
            "loop ended, main window gone\n");
  EXPECT_EQ(r.err.rfind("(stdin):11: oops\n    while executing", 0), 0u) << r.err;
  EXPECT_NE(r.err.find("(stdin):14: missing close-brace"), std::string::npos) << r.err;
}

TEST(ReadStdin, CommandsMayRunTheEventLoopAndExit) {
  Outcome r = run(probe_tcl + " --stdin",
              "after 20 {set ::done 1}; vwait ::done; puts waited\n"
              "update; exit 3\n"
              "puts never\n");
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_EQ(r.out, "args: <--stdin>\nfrom the script; from C\nwaited\n");
  EXPECT_EQ(r.err, "");
}

// What a command's code comes to is the same at the top of the event loop
// and in the loop that a macro's vwait runs: tclsh's top level.
TEST(ReadStdin, CodesAreTakenAsAtTheTopLevelWhereverTheLoopRuns) {
  const struct {
    const char *command, *out, *report;
  } cases[] = {
      {"return x", "x\n", ""},
      {"return -code ok y", "y\n", ""},
      {"return -code error boom", "", "(stdin):1: boom"},
      {"return -code 5 x", "", "(stdin):1: command returned bad code: 5"},
      {"return -level 2 x", "", "(stdin):1: command returned bad code: 2"},
      {"break", "", "(stdin):1: invoked \"break\" outside of a loop"},
      {"continue", "", "(stdin):1: invoked \"continue\" outside of a loop"},
  };
  for (const auto &c : cases) {
    for (const char *where : {"--stdin", "--vwait"}) {
      std::string last = std::string(where) == "--stdin" ? "" : "set ::done 1\n";
      Outcome r = run(probe_tcl + " " + where, c.command + std::string("\n") + last);
      std::string head = "args: <" + std::string(where) + ">\nfrom the script; from C\n";
      std::string tail = std::string(where) == "--stdin" ? probe_tail : "1\nvwait ended\n";
      EXPECT_EQ(r.out, head + c.out + tail) << c.command << " " << where;
      EXPECT_EQ(r.err.substr(0, r.err.find('\n')), c.report) << c.command << " " << where;
    }
  }
}

TEST(ReadStdin, EmptyOrClosedInputEndsTheLoop) {
  for (const char *input : {"", "close stdin\nputs never\n"}) {
    Outcome r = run(probe_tcl + " --stdin", input);
    EXPECT_EQ(r.status, 0) << input;
    EXPECT_EQ(r.out, "args: <--stdin>\nfrom the script; from C\nloop ended, main window gone\n")
        << input;
    EXPECT_EQ(r.err, "") << input;
  }
}

TEST(ReadStdin, StdinClosedByAnEventEndsTheLoop) {
  Outcome r = run_fed("printf 'after 50 {close stdin}\\n'; sleep 1", probe_tcl + " --stdin", "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, probe_head + "after#0\n" + probe_tail);
  EXPECT_EQ(r.err, "");
}

// What the script gets from each byte typed: the code of each character,
// decoded as tclsh decodes its input, in the system encoding.
TEST(ReadStdin, EveryByteReachesTheScriptAsTclshWouldPassIt) {
  const struct {
    const char *locale, *typed, *codes;
  } cases[] = {
      {"C.UTF-8", "\xc3\xa9", "233"},
      {"C.UTF-8", "a\xe2\x82\xac\xf0\x9f\x98\x80z", "97 8364 128512 122"},
      {"C.UTF-8", "\xff", "255"},
      {"C.UTF-8", "\xc3", "195"},
      {"C.UTF-8", "\xe2\x82 x", "226 130 32 120"},
      {"C", "\xc3\xa9", "195 169"},
      {"C", "\x80\xff", "128 255"},
  };
  for (const auto &c : cases) {
    std::string script = std::string("set s \"") + c.typed +
                         "\"\nset codes {}\nforeach ch [split $s {}] {lappend codes [scan $ch %c]}\n"
                         "puts $codes\nputs ok\n";
    Outcome r = run("env LC_ALL=" + std::string(c.locale) + " " + probe_tcl + " --stdin", script);
    std::string echoed = r.out.substr(0, std::min(r.out.size(), probe_head.size()));
    ASSERT_EQ(echoed, probe_head) << r.err;
    std::string rest = r.out.substr(probe_head.size());
    // The result of "set s" comes first; then the codes.
    size_t codes = rest.find('\n') + 1;
    EXPECT_EQ(rest.substr(codes), std::string(c.codes) + "\nok\n" + probe_tail)
        << c.locale << " " << c.typed;
    EXPECT_EQ(r.err, "");
  }
  // What the script writes back is what tclsh writes: the same bytes for text
  // in the system encoding.
  Outcome r = run("env LC_ALL=C.UTF-8 " + probe_tcl + " --stdin", "puts \"\xc3\xa9\"\nputs ok\n");
  EXPECT_EQ(r.out, probe_head + "\xc3\xa9\nok\n" + probe_tail);
  EXPECT_EQ(r.err, "");
}

TEST(ReadStdin, EventsRunWhileALineIsIncomplete) {
  // The second line stays without its end until the timer has written (or
  // for 30 s, when the timer would write after it).
  Outcome r = run_fed(
      "printf 'after 100 {puts timer; flush stdout}\\nputs x'; "
      "for i in $(seq 300); do grep -q timer \"${in%/in}/out\" && break; sleep 0.1; done; echo",
      probe_tcl + " --stdin", "");
  EXPECT_EQ(r.out, probe_head + "after#0\ntimer\nx\n" + probe_tail) << r.err;
  EXPECT_EQ(r.err, "");
}

TEST(ReadStdin, ACommandMayReadTheLinesAfterIt) {
  Outcome r = run(probe_tcl + " --stdin", "puts \"got [gets stdin]\"\nthis line is data\nputs after\n");
  EXPECT_EQ(r.out, probe_head + "got this line is data\nafter\n" + probe_tail);
  EXPECT_EQ(r.err, "");
}

// The reader reads without blocking, and gives stdin back in the mode the
// script chose.
TEST(ReadStdin, TheScriptsBlockingModeIsKept) {
  Outcome r = run(probe_tcl + " --stdin",
                  "puts [fconfigure stdin -blocking]\nfconfigure stdin -blocking 0\n"
                  "puts [fconfigure stdin -blocking]\nfconfigure stdin -blocking 1\n"
                  "puts [fconfigure stdin -blocking]\n");
  EXPECT_EQ(r.out, probe_head + "1\n0\n1\n" + probe_tail);
  EXPECT_EQ(r.err, "");
}

// The best time of three runs of the probe on `input`, in seconds; `check`
// looks at what each run did.
// The bytes the reader and the error report read for their own bookkeeping
// (counted by the runtime, so that the machine's load cannot tip a test).
unsigned long work_of(const std::string &input, const std::function<void(const Outcome &)> &check) {
  Outcome r = run("env ZEL_PROBE_WORK=1 " + probe_tcl + " --stdin", input);
  check(r);
  size_t at = r.out.rfind("work ");
  return at == std::string::npos ? 0 : std::stoul(r.out.substr(at + 5));
}

// A long command costs work in proportion to its length: four times the
// lines, well under sixteen times the bytes read.
TEST(ReadStdin, LongCommandsTakeLinearWork) {
  auto work = [](int lines) {
    std::string command = "proc big {} {\n";
    for (int i = 0; i < lines; i++) command += "  if {[expr {1 + 2}]} {set x \"a b\"} ;# a comment\n";
    command += "}\nputs [regexp -all {set x} [info body big]]\n";
    return work_of(command, [&](const Outcome &r) {
      EXPECT_EQ(r.err, "");
      EXPECT_NE(r.out.find((std::string(1, '\n') += std::to_string(lines)) += '\n'), std::string::npos);
    });
  };
  unsigned long small = work(5000), large = work(20000);
  EXPECT_GT(small, 5000u * 40) << "the count counts nothing";
  EXPECT_LT(large, 8 * small) << small << " bytes read for 5000 lines, " << large << " for 20000";
}

// So does an error in a long command: ten times the lines, well under a
// hundred times the bytes read to find and report its line.
TEST(ReadStdin, AnErrorInALongCommandIsReportedInLinearWork) {
  auto work = [](int lines) {
    std::string command = "puts start\nif 1 {\n";
    for (int i = 0; i < lines; i++)
      command += "  set v" + std::to_string(i) + " [list " + std::to_string(i) + " [expr {" +
                 std::to_string(i) + "+1}]]\n";
    command += "  nosuchcommand\n}\n";
    std::string head = "(stdin):" + std::to_string(lines + 3) + ": invalid command name";
    return work_of(command, [&](const Outcome &r) {
      EXPECT_EQ(r.err.rfind(head, 0), 0u) << r.err.substr(0, 200);
    });
  };
  unsigned long small = work(2000), large = work(20000);
  EXPECT_GT(small, 2000u * 20) << "the count counts nothing";
  EXPECT_LT(large, 20 * small) << small << " bytes read for 2000 lines, " << large << " for 20000";
}

// Script output, a command's C output and an error report reach one file
// (no line buffering) in the order they were written.
TEST(Output, KeepsProgramOrderAcrossScriptCommandsAndReports) {
  Outcome r = run("sh -c 'exec \"$0\" --order 2>&1' " + probe_tcl, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "Tcl1show: <a>\nTcl2show: <b>\n"
                   "held.c:1: held\n    while executing\n\"error {held}\"\n"
                   "after the error|\n");
}

// A call before Zel_Init is a mistake of the program's, reported at its
// line; the program goes on.
TEST(Init, EveryCallBeforeItIsReportedAndGivesNothing) {
  Outcome r = run(probe_tcl + " --before-init", "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "1 0 <> 0\n");
  const std::string said = ": Zel_Init has not been called\n";
  EXPECT_EQ(r.err, "probe.c:1" + said + "probe.c:2" + said + "probe.c:3" + said + "probe.c:4" +
                       said + "x.tcl" + said + "show" + said + "Zel_ReadStdin" + said +
                       "Zel_MainLoop" + said);
}

// Where Tcl's script library cannot be loaded, the program says why and
// goes on with Tcl's built-in commands.  The library is hidden by mounting
// a broken one over it, in a namespace of the test's own.
TEST(Init, AFailingTclInitIsReportedAndTheProgramGoesOn) {
  Outcome where = run(probe_tcl + " --stdin", "puts [info library]\n");
  std::string library = where.out.substr(probe_head.size());
  library = library.substr(0, library.find('\n'));
  std::string broken = testing::TempDir() + "zel-broken-library";
  std::filesystem::create_directories(broken);
  std::ofstream(broken + "/init.tcl") << "error {this library is broken}\n";
  std::string hide = "unshare -rm sh -c 'mount --bind " + broken + " " + library + " && exec \"$0\" \"$@\"' ";
  if (std::system((hide.substr(0, hide.size() - 1) + " true >/dev/null 2>&1").c_str()) != 0) {
    std::filesystem::remove_all(broken);
    GTEST_SKIP() << "no mount namespace for the test here (unshare -rm)";
  }
  Outcome r = run(hide + probe_tcl + " --stdin", "puts {still here}\n");
  std::filesystem::remove_all(broken);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, probe_head + "still here\n" + probe_tail);
  EXPECT_NE(r.err.find("zel_probe_tcl: Tcl could not initialise"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("this library is broken"), std::string::npos) << r.err;
}

// Each mistake a program makes at run time, with what the program writes
// (standard output and error together, in the order written): the report
// names the file and line that hold the mistake.
TEST(Mistakes, EachIsReportedAtItsLine) {
  const std::string hint_head = "m.c:11: hint: \"never_installed\" looks like the command of a ";
  const struct {
    const char *mistake, *input;
    std::string transcript;
  } cases[] = {
      {"uninstalled", "",
       "start\n"
       "m.c:11: invalid command name \"never_installed\"\n"
       "    while executing\n"
       "\"never_installed a b\"\n" +
           hint_head +
           "ZEL_PROC in probe.c (Zel_Proc_never_installed) that was never installed: call "
           "ZEL_INSTALL_COMMANDS there, after Zel_Init\n"},
      {"null-string", "", "m.c:11: the string for %q(...) (argument 2) is NULL\n"},
      {"nan", "", "m.c:12: the value for %f(...) (argument 2) is not a number (NaN)\n"},
      // the line of the failing command in the macro that wrote the callback
      {"background", "",
       "m.c:16: background error: boom\n    while executing\n\"error boom\"\n"
       "    (\"after\" script)\n"},
      // a procedure of an embedded script, called by the callback
      {"background-library", "",
       "lib.tcl:3: background error: in the library\n    while executing\n"
       "\"error {in the library}\"\n    (procedure \"from_library\" line 2)\n"
       "    invoked from within\n\"from_library\"\n    (\"after\" script)\n"},
      {"bgerror", "", "mine: boom\n"},
      {"thread", "",
       "Zel_Init: called from another thread than the one that called Zel_Init; the "
       "interpreter may only be used from that thread\n"
       "thread.c:7: called from another thread than the one that called Zel_Init; the "
       "interpreter may only be used from that thread\n"
       "thread.c:8: called from another thread than the one that called Zel_Init; the "
       "interpreter may only be used from that thread\n"
       "1 0\ndid not run\n"},
      // the error a command in C ignores, once it returns
      {"swallowed", "",
       "after the error, in C\nswallow.c:3: swallowed\n    while executing\n\"error swallowed\"\n"},
      {"c-timer", "", "C timer\nTcl timer\n"},
      // the lines a command read itself count
      {"stdin", "puts [gets stdin]\nread by the command\n\nerror x\n",
       "read by the command\n(stdin):4: x\n    while executing\n\"error x\"\n"},
  };
  for (const auto &c : cases) {
    Outcome r = run("sh -c '" + probe_tcl + " --mistake " + c.mistake + " 2>&1'", c.input);
    EXPECT_EQ(r.status, 0) << c.mistake;
    EXPECT_EQ(r.out, c.transcript) << c.mistake;
  }
}

TEST(Tk, WithoutADisplayTheProgramSaysSoAndExits) {
  Outcome r = run("env -u DISPLAY " + probe_tk + " --stdin", "puts never\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("cannot start Tk: no display name"), std::string::npos) << r.err;
}

}  // namespace
