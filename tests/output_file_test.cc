// --output=FILE: the output and the depfile are put in place only after a
// run without errors, so that a build tool never finds a half-written file
// or one from a failed run that looks up to date.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "test_util.h"

namespace zel2c::test {
namespace {

namespace fs = std::filesystem;
using Files = std::vector<std::pair<std::string, std::string>>;

// The names in the current directory, below it too.
std::set<std::string> Listing() {
  std::set<std::string> names;
  for (const auto &entry : fs::recursive_directory_iterator("."))
    names.insert(entry.path().lexically_relative(".").string());
  return names;
}

const char *kProgram = "int a;\nZEL_INCLUDE(s.tcl);\nint b = ZEL_INT( expr 1 );\n";

TEST(OutputFile, WrittenOnlyAfterARunWithoutErrors) {
  TempDir dir({{"in.c", kProgram}, {"s.tcl", "set a 1\n"}});
  const Result plain = RunZel2c({"in.c"});
  ASSERT_EQ(0, plain.status) << plain.err;

  EXPECT_EQ((Result{"", "", 0}), RunZel2c({"--output=out.c", "in.c"}));
  EXPECT_EQ(plain.out, ReadFile("out.c"));
  // Made as a redirection makes it, and replaced whole.
  struct stat st;
  ASSERT_EQ(0, stat("out.c", &st));
  const mode_t mask = umask(0);
  umask(mask);
  EXPECT_EQ(0666 & ~mask, st.st_mode & 0777);
  dir.Write("out.c", std::string(100000, 'x'));
  EXPECT_EQ(0, RunZel2c({"--output=out.c", "in.c"}).status);
  EXPECT_EQ(plain.out, ReadFile("out.c"));

  // A counted error (a missing script) and a fatal one (an unclosed macro):
  // the output of the run before stays, and nothing else is left.
  const std::set<std::string> before = Listing();
  struct Case {
    const char *text, *err;
  } cases[] = {
      {"ZEL_INCLUDE(missing.tcl)\n", "can't open include file \"missing.tcl\""},
      {"int x = ZEL_INT( expr {1 ;\n", "in.c"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    dir.Write("in.c", c.text);
    Result r = RunZel2c({"--output=out.c", "--depfile=out.c.d", "in.c"});
    EXPECT_NE(0, r.status);
    EXPECT_NE(std::string::npos, r.err.find(c.err)) << r.err;
    EXPECT_EQ("", r.out);
    EXPECT_EQ(plain.out, ReadFile("out.c"));
    EXPECT_EQ(before, Listing());
  }
}

// The special files named are made in the test's directory: a run that
// wrongly wrote one would rename a file over it, and over /dev/null or
// /dev/stdout that would break the whole machine.
TEST(OutputFile, NamesThatWouldDestroyAFileAreRefused) {
  TempDir dir({{"in.c", kProgram}, {"s.tcl", "set a 1\n"}, {"old.c", "old\n"}});
  ASSERT_EQ(0, mkdir("sub", 0700));
  ASSERT_EQ(0, mkfifo("fifo", 0600));
  ASSERT_EQ(0, symlink("/proc/self/fd/1", "stdout"));
  struct Case {
    std::string command, err;
  } cases[] = {
      {"--output=in.c in.c", "\"in.c\" is also the output file"},
      {"--output=./in.c <in.c", "\"(stdin)\" is also the output file"},
      {"--output=fifo in.c", "--output=\"fifo\" is not a regular file"},
      {"--output=sub in.c", "--output=\"sub\" is not a regular file"},
      {"--output= in.c", "--output= needs a file name"},
      {"--depfile=in.c --deptarget=t in.c >o.c", "--depfile=\"in.c\" is the input file"},
      {"--depfile=old.c --deptarget=t in.c >>old.c", "--depfile=\"old.c\" is the output file"},
      {"--depfile=stdout --deptarget=t in.c >>old.c", "--depfile=\"stdout\" is the output file"},
      {"--depfile=stdout --deptarget=t in.c 1<>fifo",
       "--depfile=\"stdout\" is not a regular file"},
      {"--output=new.c --depfile=./new.c in.c", "--depfile=\"./new.c\" is the output file"},
      {"--output=old.c --depfile=old.c in.c", "--depfile=\"old.c\" is the output file"},
  };
  const std::set<std::string> before = Listing();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.command);
    Result r = RunShell(Zel2cPath() + " " + c.command);
    EXPECT_EQ(Zel2cPath() + ": " + c.err + "\n", r.err);
    EXPECT_EQ("", r.out);
    EXPECT_EQ(1, r.status);
    EXPECT_EQ(kProgram, ReadFile("in.c"));
    EXPECT_EQ("old\n", ReadFile("old.c"));
    std::remove("o.c");
    EXPECT_EQ(before, Listing());
  }
}

// The executable with standard output and input on /dev/null, its
// diagnostics read from a pipe, and no file it writes longer than limit
// bytes: the write that would pass the limit fails (EFBIG).
Result RunWithFileSizeLimit(const std::vector<std::string> &args, rlim_t limit) {
  const std::string program = Zel2cPath();
  int fds[2];
  if (pipe(fds) != 0) return {"", "pipe failed", -1};
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(fds[1], 2);
    const rlimit rl{limit, limit};
    setrlimit(RLIMIT_FSIZE, &rl);
    std::vector<char *> argv{const_cast<char *>(program.c_str())};
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(fds[1]);
  std::string err;
  char buf[4096];
  for (ssize_t got; (got = read(fds[0], buf, sizeof buf)) > 0;) err.append(buf, got);
  close(fds[0]);
  int raw = 0;
  waitpid(pid, &raw, 0);
  return {"", err, WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw)};
}

// A write that fails at any point, in the output or in the depfile (which
// is the longer here: the directory's name is long and there are many
// scripts), leaves neither behind, nor a temporary file, nor the old ones
// changed.
TEST(OutputFile, FailedWriteAtEveryPointLeavesNothingBehind) {
  TempDir dir;
  const std::string deep(200, 'd');
  ASSERT_EQ(0, mkdir(deep.c_str(), 0700));
  ASSERT_EQ(0, chdir(deep.c_str()));
  std::string program = "int a;\n";
  for (int i = 0; i < 12; ++i) {
    const std::string script = "script-with-a-long-name-" + std::to_string(i) + ".tcl";
    dir.Write(deep + "/" + script, "set a " + std::to_string(i) + "\n");
    program += "ZEL_INCLUDE(" + script + ");\n";
  }
  dir.Write(deep + "/in.c", program);
  const std::vector<std::string> args{"--output=out.c", "--depfile=out.c.d", "in.c"};
  ASSERT_EQ(0, RunWithFileSizeLimit(args, RLIM_INFINITY).status);
  const std::string out = ReadFile("out.c"), rule = ReadFile("out.c.d");
  ASSERT_LT(out.size(), rule.size());
  std::remove("out.c");
  std::remove("out.c.d");
  const std::set<std::string> inputs = Listing();

  std::set<std::size_t> limits{out.size() - 1, out.size(), rule.size() - 1};
  for (std::size_t n = 0; n < rule.size(); n += n < 64 ? 1 : 61) limits.insert(n);
  for (std::size_t limit : limits) {
    SCOPED_TRACE("at most " + std::to_string(limit) + " bytes a file");
    Result r = RunWithFileSizeLimit(args, limit);
    EXPECT_EQ(1, r.status);
    const char *expected = limit < out.size() ? "Can't write the output: File too large\n"
                                              : "Can't write \"out.c.d\": File too large\n";
    EXPECT_EQ(expected, r.err);
    EXPECT_EQ(inputs, Listing());
  }

  // What was there before stays as it was.
  dir.Write(deep + "/out.c", "old output\n");
  dir.Write(deep + "/out.c.d", "old rule\n");
  for (std::size_t limit : {std::size_t{20}, out.size() + 1}) {
    EXPECT_EQ(1, RunWithFileSizeLimit(args, limit).status);
    EXPECT_EQ("old output\n", ReadFile("out.c"));
    EXPECT_EQ("old rule\n", ReadFile("out.c.d"));
  }
  EXPECT_EQ(0, RunWithFileSizeLimit(args, rule.size()).status);
  EXPECT_EQ(out, ReadFile("out.c"));
  EXPECT_EQ(rule, ReadFile("out.c.d"));
}

}  // namespace
}  // namespace zel2c::test
