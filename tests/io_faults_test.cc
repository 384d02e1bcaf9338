// The I/O layer under faults: what is transient (short counts, EINTR, a
// non-blocking descriptor not ready) changes no byte of the output; what is
// permanent ends the run with a message and status 1, keeping what was
// written; files that would never end, or that the output would destroy, are
// refused before they are read.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <optional>
#include <thread>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "fault_streams.h"
#include "test_util.h"
#include "buffers.h"

namespace zel2c::test {
namespace {

using faults::FaultyInput;
using faults::FaultyOutput;

// Enough macros and text for many reads of a block and several flushes of
// the writer.
std::string BigInput() {
  std::string text;
  for (int i = 0; text.size() < 700 * 1000; ++i) {
    text += "int f" + std::to_string(i) + "(const char *s) { /* comment */\n";
    text += "  return ZEL_INT( llength %s(s) ) + ZEL_INT( expr {%d(1)+2} );\n}\n";
    text += "#define X \"a string\" 'c'\n";
  }
  return text;
}

Result RunFaulty(const std::string &input, const std::string &inPlan, const std::string &outPlan) {
  FaultyInput in(input, inPlan);
  FaultyOutput out(outPlan);
  StringOutput err;
  int status = RunCommandLine({"zel2c"}, in, out, err);
  return {out.text, err.text, status};
}

// A plan of n calls that all do what the byte says.
std::string Repeat(std::size_t n, std::string_view bytes) {
  std::string plan;
  while (plan.size() < n) plan += bytes;
  return plan;
}

// Plan bytes (see fault_streams.h).
constexpr char kAll = 0, kOneByte = 1, kEintr = 2, kEagain = 3, kEio = 4, kEisdirOrEnospc = 5,
               kNothingWritten = 6, kWaitFails = 7;
constexpr char Short(int most) { return static_cast<char>(1 + 8 * (most - 1)); }

TEST(IoFaults, TransientFaultsChangeNothingPermanentOnesEndTheRun) {
  const std::string input = BigInput();
  const Result clean = RunZel2c({}, input);
  ASSERT_EQ(0, clean.status) << clean.err;
  ASSERT_GT(clean.out.size(), 3u * Writer::kBlock);

  const std::string transient{kOneByte, kEintr, Short(7), kEagain, kAll, Short(32), kEintr, kEagain};
  // Faults after a few good calls, so that some output has been written.
  const std::string late(5, kAll);
  struct Case {
    const char *what;
    std::string inPlan, outPlan;
    std::string err;  // empty: the clean run's output, byte for byte
  } cases[] = {
      {"short and interrupted reads, descriptor not ready", Repeat(4000, transient), "", ""},
      {"short and interrupted writes, descriptor not ready", "", Repeat(4000, transient), ""},
      {"both at once", Repeat(3000, transient), Repeat(3000, transient + transient.substr(3)), ""},
      {"read fails", late + kEio, "", "Can't read \"(stdin)\": Input/output error\n"},
      {"read of a directory", std::string{kEisdirOrEnospc}, "", "Can't read \"(stdin)\": Is a directory\n"},
      {"wait for input fails", late + kWaitFails, "", "Can't read \"(stdin)\": Invalid argument\n"},
      {"write fails", "", std::string{kAll, kEio}, "Can't write the output: Input/output error\n"},
      {"disk full", "", Repeat(20, std::string{Short(32)}) + kEisdirOrEnospc,
       "Can't write the output: No space left on device\n"},
      {"a write takes nothing", "", std::string{kAll, kEintr, kNothingWritten},
       "Can't write the output: Input/output error\n"},
      {"wait for room fails", "", std::string{kEagain, kAll, kWaitFails},
       "Can't write the output: Invalid argument\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Result r = RunFaulty(input, c.inPlan, c.outPlan);
    if (c.err.empty()) {
      EXPECT_TRUE(r == clean) << "output of " << r.out.size() << " bytes, status " << r.status
                              << ", stderr " << r.err;
      continue;
    }
    EXPECT_EQ(c.err, r.err);
    EXPECT_EQ(1, r.status);
    EXPECT_LT(r.out.size(), clean.out.size());
    EXPECT_TRUE(clean.out.starts_with(r.out)) << "what was written is not the output's beginning";
  }
}

// What goes into a pipe is the text as it was read and translated, also
// when the pipe is read only after the input file has changed: the pipe
// must hold a copy, not the file's pages (as splice(2) would leave it).
TEST(FileIntoPipe, OutputIsTheTextAsRead) {
  std::string text;
  for (int i = 0; text.size() < 300 * 1000; ++i) text += "int a" + std::to_string(i) + ";\n";
  TempDir dir({{"x.c", text}});
  const Result expected = RunZel2c({}, text);
  int fds[2];
  ASSERT_EQ(0, pipe(fds));
  // The whole output fits, so the run ends before anything is read.
  if (fcntl(fds[1], F_SETPIPE_SZ, 1 << 20) < (1 << 20)) {
    close(fds[0]);
    close(fds[1]);
    GTEST_SKIP() << "no pipe of 1 MiB here";
  }
  const int fd = open("x.c", O_RDONLY | O_CLOEXEC);
  ASSERT_LE(0, fd);
  FdInput in(fd, true);
  FdOutput out(fds[1]);
  StringOutput err;
  const int status = RunCommandLine({"zel2c"}, in, out, err);
  close(fds[1]);
  ASSERT_EQ(0, truncate("x.c", 1000));
  std::string piped;
  char buf[1 << 16];
  for (std::ptrdiff_t got; (got = read(fds[0], buf, sizeof buf)) > 0;)
    piped.append(buf, static_cast<std::size_t>(got));
  close(fds[0]);
  EXPECT_EQ(0, status) << err.text;
  EXPECT_EQ(expected.out.size(), piped.size());
  const auto diff =
      std::mismatch(piped.begin(), piped.end(), expected.out.begin(), expected.out.end());
  EXPECT_TRUE(diff.first == piped.end() && diff.second == expected.out.end())
      << "the output differs from byte " << (diff.first - piped.begin()) << " on";
}

// The real executable on special files: each finishes at once.
class SpecialFiles : public ::testing::Test {
 protected:
  static Result Zel2c(const std::string &shellArgs, const std::string &input = "") {
    // A hang would end here instead of holding up the whole suite.
    return RunShell("timeout 20 " + Zel2cPath() + " " + shellArgs, input);
  }
};

TEST_F(SpecialFiles, ScriptFileThatIsNoRegularFileIsACountedError) {
  TempDir dir(std::vector<std::pair<std::string, std::string>>{{"lib/f.tcl", "set found 1\n"}});
  ASSERT_EQ(0, mkfifo("f.tcl", 0600)) << std::strerror(errno);
  ASSERT_EQ(0, mkfifo("lib/fifo", 0600)) << std::strerror(errno);
  const std::string d = dir.path();
  struct Case {
    std::string args, input, err;
  } cases[] = {
      {"", "ZEL_INCLUDE(lib/fifo)\n",
       "ERROR: (stdin) line 1: can't open include file \"lib/fifo\": not a regular file\n"},
      {"-dynamic", "ZEL_INCLUDE(lib/fifo)\n",
       "ERROR: (stdin) line 1: can't open include file \"lib/fifo\": not a regular file\n"},
      {"", "ZEL_INCLUDE(/dev/zero)\n",
       "ERROR: (stdin) line 1: can't open include file \"/dev/zero\": not a regular file\n"},
      {"-dynamic", "x ZEL_INCLUDE(/dev/null) y\n",
       "ERROR: (stdin) line 1: can't open include file \"/dev/null\": not a regular file\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args + " " + c.input);
    Result r = Zel2c(c.args, c.input);
    EXPECT_EQ(c.err, r.err);
    EXPECT_EQ(1, r.status);
    EXPECT_LT(r.out.size(), 4096u);
  }
  // A FIFO is passed over like a directory: the search goes on to -Ilib.
  Result r = Zel2c("-Ilib", "ZEL_INCLUDE(f.tcl)\n");
  EXPECT_EQ("", r.err);
  EXPECT_EQ(0, r.status);
  EXPECT_NE(std::string::npos, r.out.find("\"set found 1\\n\"")) << r.out;
}

TEST_F(SpecialFiles, OutputIntoItsOwnInputIsRefused) {
  const std::string text = "int x = ZEL_INT( expr 1 );\n";
  TempDir dir({{"x.c", text}, {"p.c", "ZEL_INCLUDE(s.tcl)\n"}, {"s.tcl", "set a 1\n"}});
  struct Case {
    std::string command, err;
  } cases[] = {
      {"x.c >>x.c", "\"x.c\" is also the output file\n"},
      {"<x.c >>x.c", "\"(stdin)\" is also the output file\n"},
      {"-- x.c 1<>x.c", "\"x.c\" is also the output file\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.command);
    Result r = Zel2c(c.command);
    EXPECT_EQ(Zel2cPath() + ": " + c.err, r.err);
    EXPECT_EQ(1, r.status);
    EXPECT_EQ(text, ReadFile("x.c"));
  }
  // Another name for the same file is the same file.
  ASSERT_EQ(0, link("x.c", "y.c"));
  EXPECT_EQ(1, Zel2c("y.c >>x.c").status);
  EXPECT_EQ(text, ReadFile("x.c"));

  // A script that is the output file would grow as it is embedded.
  Result r = Zel2c("p.c >s.tcl");
  EXPECT_EQ("ERROR: p.c line 1: can't open include file \"s.tcl\": it is the output file\n", r.err);
  EXPECT_EQ(1, r.status);
  // Not a regular file: nothing to destroy.
  EXPECT_EQ(0, Zel2c("/dev/null >/dev/null").status);
}

// Streams that say which file they are, or that the system could not say.
class NamedInput : public StringInput {
 public:
  NamedInput(std::string text, std::optional<FileId> id) : StringInput(std::move(text)), id_(id) {}
  std::optional<FileId> Identity() const override { return id_; }

 private:
  std::optional<FileId> id_;
};
class NamedOutput : public StringOutput {
 public:
  explicit NamedOutput(std::optional<FileId> id) : id_(id) {}
  std::optional<FileId> Identity() const override { return id_; }

 private:
  std::optional<FileId> id_;
};

// Where fstat fails, the guards against output into the input cannot tell
// that it is not: they refuse.  Where the other stream is no regular file,
// it cannot be the same, and the run goes on.
TEST(FailingFstat, GuardsRefuseWhenTheyCannotTell) {
  TempDir dir(std::vector<std::pair<std::string, std::string>>{{"s.tcl", "set a 1\n"}});
  const FileId unknown{0, 0, EIO}, file{1, 2, 0};
  struct Case {
    std::optional<FileId> in, out;
    std::string text, err;
    int status;
  } cases[] = {
      {unknown, file, "int a;\n", "zel2c: can't tell whether \"(stdin)\" is the output file: Input/output error\n", 1},
      {file, unknown, "int a;\n", "zel2c: can't tell whether \"(stdin)\" is the output file: Input/output error\n", 1},
      {unknown, std::nullopt, "int a;\n", "", 0},
      {std::nullopt, unknown, "int a;\n", "", 0},
      {std::nullopt, unknown, "ZEL_INCLUDE(s.tcl)\n",
       "ERROR: (stdin) line 1: can't open include file \"s.tcl\": can't tell whether it is the output "
       "file: Input/output error\n", 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text + c.err);
    NamedInput in(c.text, c.in);
    NamedOutput out(c.out);
    StringOutput err;
    EXPECT_EQ(c.status, RunCommandLine({"zel2c"}, in, out, err));
    EXPECT_EQ(c.err, err.text);
    EXPECT_EQ(c.status == 0 || c.text.find("ZEL_") != std::string::npos, !out.text.empty());
  }
  // A depfile that may be the input is not written.
  NamedInput in("int a;\n", unknown);
  NamedOutput out(std::nullopt);
  StringOutput err;
  EXPECT_EQ(1, RunCommandLine({"zel2c", "--depfile=s.tcl", "--deptarget=t"}, in, out, err));
  EXPECT_EQ("zel2c: can't tell whether \"s.tcl\" is the input file: Input/output error\n", err.text);
  EXPECT_EQ("set a 1\n", ReadFile("s.tcl"));
}

void NoteSignal(int) {}

// An open that a signal interrupts is made again: the input is a FIFO,
// whose open waits for a writer, and signals come while it waits.
TEST(InterruptedOpen, IsMadeAgain) {
  TempDir dir;
  ASSERT_EQ(0, mkfifo("fifo.c", 0600)) << std::strerror(errno);
  struct sigaction action {}, old {};
  action.sa_handler = NoteSignal;  // without SA_RESTART: the open fails with EINTR
  ASSERT_EQ(0, sigaction(SIGUSR1, &action, &old));
  const pthread_t reader = pthread_self();
  std::atomic<bool> done{false};
  std::thread writer([reader, &done] {
    for (int i = 0; i < 20; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      pthread_kill(reader, SIGUSR1);
    }
    // Until there is a reader: one that gave up would leave a blocking open
    // waiting for ever.
    int fd;
    while ((fd = open("fifo.c", O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0 && !done)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (fd >= 0) {
      const char text[] = "int fifo;\n";
      if (write(fd, text, sizeof text - 1) < 0) {
      }
      close(fd);
    }
  });
  Result r = RunZel2c({"fifo.c"});
  done = true;
  writer.join();
  sigaction(SIGUSR1, &old, nullptr);
  EXPECT_EQ("", r.err);
  EXPECT_EQ(0, r.status);
  EXPECT_NE(std::string::npos, r.out.find("int fifo;\n"));
}

// A directory deeper than any fixed buffer: the paths that must be absolute
// still are.
TEST(DeepDirectory, PathsStayAbsolute) {
  TempDir dir;
  const std::string component(200, 'd');
  std::string deep = dir.path();
  int levels = 0;
  for (; deep.size() < 3 * PATH_MAX; ++levels) {
    ASSERT_EQ(0, mkdir(component.c_str(), 0700)) << std::strerror(errno);
    ASSERT_EQ(0, chdir(component.c_str())) << std::strerror(errno);
    deep += "/" + component;
  }
  {
    std::FILE *f = std::fopen("s.tcl", "w");
    ASSERT_NE(nullptr, f);
    std::fputs("set a 1\n", f);
    std::fclose(f);
  }
  Result r = RunZel2c({"-dynamic"}, "ZEL_INCLUDE(s.tcl)");
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_NE(std::string::npos, r.out.find("\"s\",\"source " + deep + "/./s.tcl\")")) << r.out.substr(0, 300);

  r = RunZel2c({"--depfile=x.c.d"}, "ZEL_INCLUDE(s.tcl)");
  EXPECT_EQ(0, r.status) << r.err;
  std::string rule;
  if (std::FILE *f = std::fopen("x.c.d", "r")) {
    for (int ch; (ch = std::fgetc(f)) != EOF;) rule += static_cast<char>(ch);
    std::fclose(f);
  }
  EXPECT_EQ("x.c: \\\n " + deep + "/s.tcl\n\n" + deep + "/s.tcl:\n", rule);

  // The tree is taken apart from the inside: its full names are too long for
  // the system's calls.
  std::remove("x.c.d");
  std::remove("s.tcl");
  for (; levels > 0; --levels) {
    ASSERT_EQ(0, chdir(".."));
    ASSERT_EQ(0, rmdir(component.c_str())) << std::strerror(errno);
  }
}

}  // namespace
}  // namespace zel2c::test
