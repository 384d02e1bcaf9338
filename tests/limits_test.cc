// The translator under resource limits: an input far larger than memory
// allows ends the run with "Out of memory." and status 1 (no abort, no core
// dump), every huge token is handled in time linear in its size, and ordinary
// C streams through in memory that does not grow with the input.
//
// The executable runs as a child with its input generated on the fly through
// a pipe, so no test holds the input in memory or on disk.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "test_util.h"

#if defined(__SANITIZE_ADDRESS__)
#define ZEL_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZEL_TEST_ASAN 1
#endif
#endif

namespace zel2c::test {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMiB = 1 << 20;

#ifdef ZEL_TEST_ASAN
constexpr bool kAsan = true;
#else
constexpr bool kAsan = false;
#endif

// The input: prefix, then unit repeated count times, then suffix.
struct Stream {
  std::string prefix, unit;
  std::size_t count = 0;
  std::string suffix;

  std::size_t size() const { return prefix.size() + unit.size() * count + suffix.size(); }
  std::string Small(std::size_t n) const {
    std::string s = prefix;
    for (std::size_t i = 0; i < n; ++i) s += unit;
    return s + suffix;
  }
};

// Hands out a Stream in chunks of about a mebibyte.
class StreamReader {
 public:
  explicit StreamReader(const Stream &s) : s_(s) {
    std::size_t per = std::max<std::size_t>(1, kMiB / std::max<std::size_t>(1, s.unit.size()));
    for (std::size_t i = 0; i < per; ++i) block_ += s.unit;
    perBlock_ = per;
  }
  // The next piece to write; empty at the end.
  std::string_view Next() {
    if (pending_.empty()) Refill();
    return pending_;
  }
  void Consume(std::size_t n) { pending_.remove_prefix(n); }

 private:
  void Refill() {
    if (stage_ == 0) {
      stage_ = 1;
      pending_ = s_.prefix;
      if (!pending_.empty()) return;
    }
    if (stage_ == 1) {
      if (left_ == npos) left_ = s_.count;
      if (left_ > 0) {
        std::size_t units = std::min(left_, perBlock_);
        left_ -= units;
        pending_ = std::string_view(block_).substr(0, units * s_.unit.size());
        return;
      }
      stage_ = 2;
      pending_ = s_.suffix;
      return;
    }
    pending_ = {};
  }

  static constexpr std::size_t npos = static_cast<std::size_t>(-1);
  const Stream &s_;
  std::string block_;
  std::size_t perBlock_ = 1, left_ = npos;
  int stage_ = 0;
  std::string_view pending_;
};

struct Child {
  bool exited = false;
  int status = -1;  // exit status, or the signal that ended the child
  std::string out;  // kept only up to keepOut bytes
  std::size_t outBytes = 0;
  std::string err;
  long maxRssKiB = 0;
};

std::string Executable() {
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  fs::path exe = self.parent_path().parent_path() / "src" / "zel2c";
  return fs::exists(exe, ec) ? exe.string() : "";
}

// Runs the executable on the stream.  addressSpace (bytes, 0 for none) and
// cpuSeconds limit the child; it never dumps core.  With nonBlocking its
// standard input and output are non-blocking pipes, as some build tools hand
// them over.
Child RunOnStream(const std::string &exe, const std::vector<std::string> &args, const Stream &input,
                  rlim_t addressSpace, rlim_t cpuSeconds, std::size_t keepOut = 0,
                  bool nonBlocking = false) {
  int in[2], out[2], err[2];
  if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return {};
  }
  if (nonBlocking) {
    fcntl(in[0], F_SETFL, O_NONBLOCK);
    fcntl(out[1], F_SETFL, O_NONBLOCK);
  }
  std::vector<std::string> argvText{exe};
  argvText.insert(argvText.end(), args.begin(), args.end());
  std::vector<char *> argv;
  for (std::string &a : argvText) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    rlimit none{0, 0};
    setrlimit(RLIMIT_CORE, &none);
    rlimit cpu{cpuSeconds, cpuSeconds};
    setrlimit(RLIMIT_CPU, &cpu);
    if (addressSpace) {
      rlimit as{addressSpace, addressSpace};
      setrlimit(RLIMIT_AS, &as);
    }
    execv(exe.c_str(), argv.data());
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  close(err[1]);
  fcntl(in[1], F_SETFL, O_NONBLOCK);

  Child c;
  StreamReader reader(input);
  int inFd = in[1];
  bool outOpen = true, errOpen = true;
  char buf[1 << 16];
  while (outOpen || errOpen) {
    pollfd fds[3];
    int n = 0;
    if (inFd >= 0) fds[n++] = {inFd, POLLOUT, 0};
    if (outOpen) fds[n++] = {out[0], POLLIN, 0};
    if (errOpen) fds[n++] = {err[0], POLLIN, 0};
    if (poll(fds, n, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < n; ++i) {
      if (!fds[i].revents) continue;
      if (fds[i].fd == inFd) {
        std::string_view piece = reader.Next();
        ssize_t put = piece.empty() ? 0 : write(inFd, piece.data(), piece.size());
        if (put > 0) reader.Consume(static_cast<std::size_t>(put));
        // The end of the input, or a reader that has gone (EPIPE).
        if (piece.empty() || (put < 0 && errno != EAGAIN && errno != EINTR)) {
          close(inFd);
          inFd = -1;
        }
      } else {
        ssize_t got = read(fds[i].fd, buf, sizeof buf);
        if (got <= 0) {
          if (got < 0 && errno == EINTR) continue;
          (fds[i].fd == out[0] ? outOpen : errOpen) = false;
        } else if (fds[i].fd == out[0]) {
          c.outBytes += static_cast<std::size_t>(got);
          if (c.out.size() < keepOut)
            c.out.append(buf, std::min(static_cast<std::size_t>(got), keepOut - c.out.size()));
        } else {
          c.err.append(buf, static_cast<std::size_t>(got));
        }
      }
    }
  }
  if (inFd >= 0) close(inFd);
  close(out[0]);
  close(err[0]);
  int raw = 0;
  rusage usage{};
  while (wait4(pid, &raw, 0, &usage) < 0 && errno == EINTR) {
  }
  c.exited = WIFEXITED(raw);
  c.status = c.exited ? WEXITSTATUS(raw) : WTERMSIG(raw);
  c.maxRssKiB = usage.ru_maxrss;
  return c;
}

class Limits : public ::testing::Test {
 protected:
  void SetUp() override {
    exe_ = Executable();
    if (exe_.empty()) GTEST_SKIP() << "the zel2c executable is not beside this test's directory";
    signal(SIGPIPE, SIG_IGN);  // the child may stop reading early
  }
  std::string exe_;
};

// One huge token or macro of each kind.  Only what an inline macro collects
// until its end, and the name in a macro's parentheses, is held whole; the
// other tokens pass through as they are read.
struct HugeCase {
  const char *what;
  Stream input;  // count is set by each test
  bool held;
};

const std::vector<HugeCase> &HugeCases() {
  static const std::vector<HugeCase> cases = {
      {"block comment", {"int a; /* ", "comment ", 0, "*/ int b;\n"}, false},
      {"line comment", {"int a; // ", "comment ", 0, "\nint b;\n"}, false},
      {"string constant", {"char *s = \"", "text ", 0, "\";\n"}, false},
      {"word that may be a keyword", {"int ZEL_", "a", 0, ";\n"}, false},
      {"preprocessor line", {"\n#define X ", "x \\\n", 0, "\nint b;\n"}, false},
      {"inline script", {"ZEL( puts ", "{a b} ", 0, ");\n"}, true},
      {"substitution expression", {"ZEL( puts %s(", "a+", 0, "b) );\n"}, true},
      {"procedure name", {"ZEL_PROC(", "name", 0, ") {}\n"}, true},
      {"script file name", {"ZEL_INCLUDE(", "name", 0, ");\n"}, true},
  };
  return cases;
}

// The output's size that a small input of the same shape predicts.  The
// epilogue's line directives name the input's last line, whose number has
// more digits in a longer input.
std::size_t PredictedSize(const Stream &input, std::size_t small = 1000) {
  const std::string out1 = RunZel2c({}, input.Small(small)).out;
  const std::size_t s1 = out1.size();
  const std::size_t s2 = RunZel2c({}, input.Small(2 * small)).out.size();
  auto newlines = [](const std::string &s) { return std::count(s.begin(), s.end(), '\n'); };
  auto digits = [&](std::size_t n) {
    const std::size_t last = newlines(input.prefix) + n * newlines(input.unit) +
                             newlines(input.suffix) + 1 - (input.Small(0).back() == '\n');
    return std::to_string(last).size();
  };
  std::size_t directives = 0;
  for (std::size_t at = 0; (at = out1.find("\n#line ", at)) != std::string::npos; ++at) ++directives;
  --directives;  // the prologue's
  return s1 + (input.count - small) * ((s2 - s1) / small) +
         directives * (digits(input.count) - digits(small));
}

TEST_F(Limits, HugeTokenUnderAnAddressSpaceLimitIsOutOfMemoryOrStreams) {
  if (kAsan) GTEST_SKIP() << "AddressSanitizer can't run under an address-space limit";
  for (const HugeCase &hc : HugeCases()) {
    SCOPED_TRACE(hc.what);
    Stream input = hc.input;
    input.count = 400 * kMiB / input.unit.size();
    Child c = RunOnStream(exe_, {}, input, 128 * kMiB, 60);
    EXPECT_TRUE(c.exited) << "ended by signal " << c.status;
    if (hc.held) {
      EXPECT_EQ(1, c.status);
      EXPECT_EQ("Out of memory.\n", c.err);
    } else {
      EXPECT_EQ(0, c.status);
      EXPECT_EQ("", c.err);
      EXPECT_EQ(PredictedSize(input), c.outBytes);
    }
  }
}

// A 100 MB token that only passes through, fed through a pipe: the peak
// memory is that of a small input, not the token's size.
TEST_F(Limits, HugeTokenThatPassesThroughTakesNoMoreMemory) {
  const std::size_t body = (kAsan ? 16 : 100) * kMiB;
  for (const HugeCase &hc : HugeCases()) {
    if (hc.held) continue;
    SCOPED_TRACE(hc.what);
    Stream input = hc.input;
    input.count = 1000;
    const long baseline = RunOnStream(exe_, {}, input, 0, 30).maxRssKiB;
    input.count = body / input.unit.size();
    Child c = RunOnStream(exe_, {}, input, 0, 60);
    EXPECT_EQ(0, c.status) << c.err.substr(0, 200);
    EXPECT_EQ(PredictedSize(input), c.outBytes);
    RecordProperty(std::string("peak_rss_kib_") + hc.what, std::to_string(c.maxRssKiB));
    EXPECT_LT(c.maxRssKiB, baseline + 8 * 1024) << "peak RSS in KiB, " << baseline << " for 1000 units";
  }
}

// Limits from too small to load the program up to enough to translate, in
// steps finer than any of the translator's buffers: each run either
// translates, or ends with "Out of memory." and status 1, or never starts (the
// dynamic loader's status 127).  No limit may end in an abort, also not those
// at which even the exception for the failed allocation can't be allocated.
TEST_F(Limits, EveryTightAddressSpaceLimitEndsCleanly) {
  if (kAsan) GTEST_SKIP() << "AddressSanitizer can't run under an address-space limit";
  const Stream input{"int x = ZEL_INT( llength %s(list) );\n", "int y;\n", 10, ""};
  const std::string want = RunZel2c({}, input.Small(10)).out;
  int translated = 0, outOfMemory = 0;
  for (rlim_t limit = 2 * kMiB; limit <= 16 * kMiB && translated < 8; limit += 8 * 1024) {
    SCOPED_TRACE("address space limit " + std::to_string(limit / 1024) + " KiB");
    Child c = RunOnStream(exe_, {}, input, limit, 10, want.size() + 1);
    ASSERT_TRUE(c.exited) << "ended by signal " << c.status << "; " << c.err;
    if (c.status == 127) continue;
    if (c.status == 0) {
      ++translated;
      EXPECT_EQ(want, c.out);
      EXPECT_EQ("", c.err);
    } else {
      ++outOfMemory;
      EXPECT_EQ(1, c.status);
      EXPECT_EQ("Out of memory.\n", c.err);
    }
  }
  EXPECT_GT(outOfMemory, 0);
  EXPECT_GT(translated, 0);
}

// A non-blocking descriptor that is not ready is waited for: every byte
// arrives, in order.
TEST_F(Limits, NonBlockingPipesGiveTheSameBytes) {
  const Stream input{"#include <stdio.h>\n",
                     "int f(const char *s) { return ZEL_INT( llength %s(s) ); } /* text */\n",
                     40000, "int main(void) { return 0; }\n"};
  const Result want = RunZel2c({}, input.Small(input.count));
  ASSERT_GT(want.out.size(), 2 * kMiB);
  Child c = RunOnStream(exe_, {}, input, 0, 60, want.out.size() + 1, true);
  EXPECT_TRUE(c.exited) << "ended by signal " << c.status;
  EXPECT_EQ(0, c.status);
  EXPECT_EQ("", c.err);
  EXPECT_EQ(want.out.size(), c.outBytes);
  EXPECT_TRUE(want.out == c.out);
}

// Output cut short by a file-size limit is reported, not a signal's death.
TEST_F(Limits, OutputPastAFileSizeLimitIsAnError) {
  TempDir dir;
  std::string input;
  while (input.size() < 256 * 1024) input += "int x; /* a line of C */\n";
  Result r = RunShell("ulimit -c 0 && ulimit -f 32 && '" + exe_ + "' >out.c", input);
  EXPECT_EQ(1, r.status);
  EXPECT_EQ("Can't write the output: File too large\n", r.err);
}

// Each kind once more without the limit: the run completes, in time linear in
// the token's size (the CPU limit would end a quadratic one), and nothing is
// lost: the output has the size that a small input of the same shape predicts.
TEST_F(Limits, HugeTokenWithoutLimitIsTranslatedWhole) {
  const std::size_t body = (kAsan ? 16 : 64) * kMiB;
  for (const HugeCase &hc : HugeCases()) {
    SCOPED_TRACE(hc.what);
    Stream input = hc.input;
    input.count = body / input.unit.size();
    Child c = RunOnStream(exe_, {}, input, 0, 30);
    EXPECT_TRUE(c.exited) << "ended by signal " << c.status << " (SIGXCPU is " << SIGXCPU << ")";
    // A missing script file is the one error expected here.
    EXPECT_EQ(hc.input.prefix.starts_with("ZEL_INCLUDE") ? 1 : 0, c.status) << c.err.substr(0, 200);
    EXPECT_EQ(PredictedSize(input), c.outBytes);
  }
}

// A gibibyte of ordinary C, with a macro in every block, streams through:
// memory stays at the size of the buffers, and every byte comes out.
TEST_F(Limits, GibibyteOfCStreamsInConstantMemory) {
  const Stream input{
      "#include <stdio.h>\n",
      "/* A block of ordinary C. */\n"
      "static int count_items(const char *list, int n) {\n"
      "  int total = 0;  // running sum\n"
      "  for (int i = 0; i < n; ++i) total += list[i] == ',' ? 1 : 0;\n"
      "  printf(\"%d items in '%s'\\n\", total, list);\n"
      "#ifdef ZEL_CHECK\n"
      "  total += ZEL_INT( llength %s(list) );\n"
      "#endif\n"
      "  return total;\n"
      "}\n",
      (kAsan ? 64 : 1024) * kMiB / 300,
      "int main(void) { return 0; }\n"};
  Child c = RunOnStream(exe_, {}, input, 0, 120);
  EXPECT_TRUE(c.exited) << "ended by signal " << c.status;
  EXPECT_EQ(0, c.status) << c.err;
  EXPECT_EQ(PredictedSize(input, 1), c.outBytes);
  // AddressSanitizer's own bookkeeping grows with the work done.
  RecordProperty("peak_rss_kib", std::to_string(c.maxRssKiB));
  if (!kAsan) {
    EXPECT_LT(c.maxRssKiB, 32 * 1024) << "peak RSS in KiB";
  }
}

}  // namespace
}  // namespace zel2c::test
