// The runtime seen from outside: a probe program run with its standard
// input fed through a pipe, and libzel started where there is no display.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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

// Runs `command` by the shell with `input` piped into it.
Outcome run(const std::string &command, const std::string &input) {
  // Tests may run side by side: each run has a directory of its own.
  std::string pattern = testing::TempDir() + "zel-probe-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) return {-1, "", "mkdtemp failed"};
  std::string dir = pattern + "/";
  std::string in = dir + "in", out = dir + "out", err = dir + "err";
  std::ofstream(in, std::ios::binary) << input;
  std::string line = "cat '" + in + "' | " + command + " >'" + out + "' 2>'" + err + "'";
  int status = std::system(line.c_str());
  Outcome outcome{WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp(out), slurp(err)};
  std::filesystem::remove_all(pattern);
  return outcome;
}

const std::string probe_tcl = PROBE_TCL, probe_tk = PROBE_TK;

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
  EXPECT_EQ(r.err.rfind("(stdin):10: oops\n    while executing", 0), 0u) << r.err;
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

TEST(ReadStdin, EmptyOrClosedInputEndsTheLoop) {
  for (const char *input : {"", "close stdin\nputs never\n"}) {
    Outcome r = run(probe_tcl + " --stdin", input);
    EXPECT_EQ(r.status, 0) << input;
    EXPECT_EQ(r.out, "args: <--stdin>\nfrom the script; from C\nloop ended, main window gone\n")
        << input;
    EXPECT_EQ(r.err, "") << input;
  }
}

TEST(Tk, WithoutADisplayTheProgramSaysSoAndExits) {
  Outcome r = run("env -u DISPLAY " + probe_tk + " --stdin", "puts never\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("cannot start Tk: no display name"), std::string::npos) << r.err;
}

}  // namespace
