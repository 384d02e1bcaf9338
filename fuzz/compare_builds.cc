// Compares two builds of zel2c, byte for byte: standard output, standard
// error and exit status, on the same inputs with the same options.  Meant
// for a change that must not change any output (a restructuring, a faster
// scanner): build the commit before it and the commit after it, then
//
//   fuzz/compare_builds.sh OLD/zel2c NEW/zel2c [--random N] [--seed S] [--jobs J]
//                          [--expect-matching REGEX]... [FILE]...
//
// e.g. every installed script, embedded:
//   fuzz/compare_builds.sh OLD NEW $(find /usr/share/tcltk -name '*.tcl')
//
// For a change that is meant to change some outputs, --expect-matching
// gives a pattern (ECMAScript) of the texts that the inputs it changes
// hold: a difference on an input that holds a match is counted and the run
// goes on; a difference on any other input stops it.
//
// Inputs: N random inputs (macro-heavy text mixed with noise, some of them
// longer than a read block), then every FILE given.  A file named in a
// directory "corpus" is a fuzz corpus input: its first byte chooses the
// options as the fuzz target reads it; every other file is translated under
// each of several option sets, and a FILE ending in ".tcl" is a script that
// a C file embeds by ZEL_INCLUDE, under the same option sets.  Both builds run in a scratch directory that
// holds the fuzz target's script files, so ZEL_INCLUDE finds the same files.
// A difference stops the run and keeps the input in the scratch directory.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <regex>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz_support.h"

namespace {

namespace fs = std::filesystem;

struct Rng {
  std::uint64_t s;
  std::uint64_t Next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return s;
  }
  unsigned Below(unsigned n) { return static_cast<unsigned>((Next() >> 11) % n); }
};

const char *const kPieces[] = {
    "ZEL(", "ZEL_INT(", "ZEL_STR(", "ZEL_DBL(", "ZEL", "ZEL (", "ZELX(", "ZEL_INCLUDE(a)",
    "ZEL_INCLUDE(b.tcl)", "ZEL_INCLUDE( l )", "ZEL_INCLUDE(n)", "ZEL_INCLUDE(c)", "ZEL_INCLUDE(k)",
    "ZEL_INCLUDE(d)", "ZEL_INCLUDE(missing)", "ZEL_INCLUDE()", "ZEL_PROC(cmd)", "ZEL_PROC( Do-It ) {",
    "ZEL_INSTALL_COMMANDS", "ZEL_INSTALL_COMMAND(x.c)", "%d(", "%s(", "%q(", "%f(", "%d", "%%d(",
    "%", "%D(", "(", ")", ")", "{", "}", "\"", "'", "\\", "\\\n", "\\\"", "\n", "\n", "\n", "\r\n",
    "\r", "\f", "\v", "#", "# ", "\n# ", "\n#", "\n#define X \\\n", "\n#if 1\n", "/*", "*/", "//",
    "/", "*", " ", " ", "  ", "\t", "    ", "set", "puts", "x", "$a", "[list a b]", "a_b", "Z",
    "123", "0x1F", ";", ",", std::string_view("\0", 1).data(), "\xff", "\xc3\xa9", "??", "?\?=",
    "'a'", "\"s\"", "'\\''", "\"\\\"\"", "n+1", "f(x)", "(a)", "/**/", "/* c */", "// c\n",
};
constexpr std::size_t kNumPieces = sizeof kPieces / sizeof *kPieces;

// Text that is its own text nearly everywhere: long runs for the bulk paths.
void AddRun(std::string &out, Rng &rng, std::size_t n) {
  static const char kText[] = "abcdefghij klmnopqrstuvwxyz_0123456789 ;,.=+-*<>[]$";
  for (std::size_t i = 0; i < n; ++i) {
    out += kText[rng.Below(sizeof kText - 1)];
    if (rng.Below(60) == 0) out += '\n';
  }
}

// Pieces that leave nothing open, so that most inputs run to their end.
const char *const kQuiet[] = {
    "\n", "\n", "\r\n", "\\\n", "\\\"", "\\{", "# ", "\n# c ( \n", "\n#", "%d", "%%d(x)",
    "%D(", "%", " ", "  ", "\t", "x", "$a", "[list a b]", "{a b}", "\"q (\"", "(a)", "f(x)", "\xff",
    "\xc3\xa9", "??", "?\?=", "/", "/* ) */", "\f", "\v", "\r", "%s(a)", "%q(\"s\")",
    "%f(1.5)", "%d((n))", "%s(\n  x\n)", "%d(\n#define Y )\n1)",
};
constexpr std::size_t kNumQuiet = sizeof kQuiet / sizeof *kQuiet;

void AddPiece(std::string &out, Rng &rng) {
  if (rng.Below(4)) {
    out += kQuiet[rng.Below(kNumQuiet)];
    return;
  }
  const char *p = kPieces[rng.Below(kNumPieces)];
  if (*p == '\0' && rng.Below(2)) out += '\0';  // the NUL piece
  out += p;
}

// A macro that mostly closes: keyword, script soup, substitutions, ")".
void AddMacro(std::string &out, Rng &rng) {
  static const char *const kKeywords[] = {"ZEL(", "ZEL_INT(", "ZEL_STR(", "ZEL_DBL("};
  out += kKeywords[rng.Below(4)];
  const unsigned items = rng.Below(40);
  for (unsigned i = 0; i < items; ++i) {
    switch (rng.Below(8)) {
      case 0: AddRun(out, rng, rng.Below(200)); break;
      case 1: out += "%"; out += "dfsq"[rng.Below(4)]; out += "(x + f(y))"; break;
      case 2: out += "\n    # comment ) \" {\n  "; break;
      case 3: out += "{a \"b\" (c)}"; break;
      default: AddPiece(out, rng); break;
    }
  }
  if (rng.Below(10)) out += ")";
}

std::string RandomInput(Rng &rng) {
  std::string out;
  const unsigned kind = rng.Below(100);
  const std::size_t target = kind < 90 ? rng.Below(2000) : kind < 99 ? rng.Below(70000) : 65536 + rng.Below(200000);
  while (out.size() < target) {
    switch (rng.Below(10)) {
      case 0: case 1: AddMacro(out, rng); break;
      case 2: AddRun(out, rng, rng.Below(kind < 85 ? 100 : 5000)); break;
      default: AddPiece(out, rng); break;
    }
  }
  return out;
}

const std::vector<std::vector<std::string>> kOptionSets = {
    {}, {"-K+R"}, {"-dynamic"}, {"-nocompress"}, {"-Ilib"}, {"-K+R", "-nocompress", "-Ilib"},
    {"-dynamic", "-K+R"}, {"--check-scripts"},
};

struct Outcome {
  std::string out, err;
  int status;
  bool operator==(const Outcome &) const = default;
};

std::string ReadWhole(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

// Runs one build in dir on the input file name, stdin from /dev/null.
Outcome RunBuild(const std::string &exe, const std::string &dir, const std::vector<std::string> &opts,
                 const std::string &input, const std::string &tag) {
  const std::string outPath = dir + "/out." + tag, errPath = dir + "/err." + tag;
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(126);
    int in = open("/dev/null", O_RDONLY);
    int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(in, 0), dup2(out, 1), dup2(err, 2);
    // The same program name for both: diagnostics may name it.
    std::vector<char *> argv{const_cast<char *>("zel2c")};
    for (const std::string &o : opts) argv.push_back(const_cast<char *>(o.c_str()));
    argv.push_back(const_cast<char *>(input.c_str()));
    argv.push_back(nullptr);
    execv(exe.c_str(), argv.data());
    _exit(127);
  }
  int raw = 0;
  waitpid(pid, &raw, 0);
  return {ReadWhole(outPath), ReadWhole(errPath),
          WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw)};
}

struct Job {
  std::string text;  // the input
  std::string script;  // the script it embeds, if any
  std::vector<std::vector<std::string>> optionSets;
  std::string what;
};

// The name under which a script FILE is embedded: no fuzz script file's.
const std::string kEmbedded = "embedded.tcl";

// Runs both builds; false (and the input kept) on a difference.
long clean = 0, fatal = 0, counted = 0;  // the outcomes seen, by kind
std::vector<std::regex> expectMatching;  // texts of inputs that may differ
long expected = 0;                       // differences on those

bool Compare(const std::string &oldExe, const std::string &newExe, const std::string &dir,
             const Job &job) {
  bool mayDiffer = false;
  for (const std::regex &e : expectMatching) mayDiffer |= std::regex_search(job.text, e);
  const std::string input = "in.c";
  { std::ofstream(dir + "/" + input, std::ios::binary) << job.text; }
  if (!job.script.empty()) std::ofstream(dir + "/" + kEmbedded, std::ios::binary) << job.script;
  for (const auto &opts : job.optionSets) {
    const Outcome a = RunBuild(oldExe, dir, opts, input, "old");
    const Outcome b = RunBuild(newExe, dir, opts, input, "new");
    if (!(a == b) && mayDiffer) {
      ++expected;
      continue;
    }
    if (!(a == b)) {
      std::string o;
      for (const std::string &s : opts) o += " " + s;
      std::fprintf(stderr, "DIFFERENCE: %s, options%s: status %d/%d, out %zu/%zu, err %zu/%zu bytes; kept in %s\n",
                   job.what.c_str(), o.c_str(), a.status, b.status, a.out.size(), b.out.size(),
                   a.err.size(), b.err.size(), dir.c_str());
      return false;
    }
    ++(a.status == 0 ? clean : a.err.find("Unclosed") != std::string::npos ? fatal : counted);
  }
  return true;
}

// The options a fuzz corpus input's first byte chooses, and the rest.
Job CorpusJob(const std::string &path, const std::string &bytes) {
  Job job{bytes.substr(bytes.empty() ? 0 : 1), "", {{}}, path};
  if (bytes.empty()) return job;
  const auto b = static_cast<unsigned char>(bytes[0]);
  std::vector<std::string> &o = job.optionSets[0];
  if (b & 1) o.push_back("-dynamic");
  if (b & 2) o.push_back("-K+R");
  if (b & 4) o.push_back("-nocompress");
  if (b & 8) o.push_back("-Ilib");
  job.optionSets.push_back(o);
  job.optionSets.back().push_back("--check-scripts");
  return job;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 3) {
    std::fprintf(stderr,
                 "usage: %s OLD NEW [--random N] [--seed S] [--jobs J] [--expect-matching REGEX]... "
                 "[FILE]...\n",
                 argv[0]);
    return 2;
  }
  const std::string oldExe = fs::absolute(argv[1]), newExe = fs::absolute(argv[2]);
  long random = 0, jobs = 1;
  std::uint64_t seed = 1;
  std::vector<std::string> files;
  for (int i = 3; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--random" && i + 1 < argc) random = std::atol(argv[++i]);
    else if (a == "--seed" && i + 1 < argc) seed = std::strtoull(argv[++i], nullptr, 0);
    else if (a == "--jobs" && i + 1 < argc) jobs = std::max(1L, std::atol(argv[++i]));
    else if (a == "--expect-matching" && i + 1 < argc) expectMatching.emplace_back(argv[++i]);
    else files.push_back(a);
  }
  std::vector<pid_t> workers;
  for (long w = 0; w < jobs; ++w) {
    pid_t pid = fork();
    if (pid != 0) {
      workers.push_back(pid);
      continue;
    }
    // The fuzz targets' script files, so that corpus inputs mean the same here.
    const std::string dir = zel2c::fuzz::MakeScriptDir({});
    long compared = 0;
    for (long i = w; i < random; i += jobs) {
      Rng rng{seed * 0x9E3779B97F4A7C15ULL + static_cast<std::uint64_t>(i) * 0xBF58476D1CE4E5B9ULL + 1};
      for (int k = 0; k < 4; ++k) rng.Next();
      Job job{RandomInput(rng), "", {kOptionSets[rng.Below(kOptionSets.size())]}, "random input " + std::to_string(i)};
      if (!Compare(oldExe, newExe, dir, job)) _exit(1);
      ++compared;
    }
    for (std::size_t i = static_cast<std::size_t>(w); i < files.size(); i += static_cast<std::size_t>(jobs)) {
      const std::string bytes = ReadWhole(files[i]);
      Job job = files[i].find("corpus/") != std::string::npos ? CorpusJob(files[i], bytes)
                : files[i].ends_with(".tcl")
                    ? Job{"int main(void) {\n  ZEL_INCLUDE(" + kEmbedded + ");\n}\n", bytes,
                          kOptionSets, files[i]}
                    : Job{bytes, "", kOptionSets, files[i]};
      if (!Compare(oldExe, newExe, dir, job)) _exit(1);
      ++compared;
    }
    fs::remove_all(dir);
    std::printf("worker %ld: %ld inputs, no difference but %ld expected ones (runs: %ld clean, "
                "%ld fatal, %ld with errors)\n",
                w, compared, expected, clean, fatal, counted);
    std::fflush(stdout);
    _exit(0);
  }
  int failed = 0;
  for (pid_t pid : workers) {
    int raw = 0;
    waitpid(pid, &raw, 0);
    failed |= !(WIFEXITED(raw) && WEXITSTATUS(raw) == 0);
  }
  std::fflush(stdout);
  std::printf(failed ? "DIFFERENCES FOUND\n" : "identical: %ld random inputs and %zu files\n", random,
              files.size());
  return failed;
}
