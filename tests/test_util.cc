/*
 * Runs the translator or a shell command for a test and hands back both output streams and the
 * exit status, in-process through string streams or as a child process through files in a scratch
 * directory. The expected frame around a translation is not stored here: it is cut out of what the
 * translator writes for an empty input, then renumbered to fit the real one. Compile checks pipe
 * generated code through the same shell runner. TempDir changes the working directory of the whole
 * process, so relative names in either kind of run resolve inside it.
 */
#include "test_util.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "zel2c.h"

namespace zel2c::test {

namespace fs = std::filesystem;

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Result.
void PrintTo(const Result &r, std::ostream *os) {
  *os << "status " << r.status << "\nstderr: " << ::testing::PrintToString(r.err)
      << "\nstdout: " << ::testing::PrintToString(r.out);
}

Result RunZel2c(const std::vector<std::string> &args, const std::string &standardInput) {
  std::vector<std::string> argv{"zel2c"};
  argv.insert(argv.end(), args.begin(), args.end());
  StringInput in(standardInput);
  StringOutput out, err;
  int status = RunCommandLine(argv, in, out, err);
  return {out.text, err.text, status};
}

// A file that cannot be opened reads as an empty string, not as an error.
std::string ReadFile(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

// Inside single quotes only the quote itself is special to the shell, so each one closes the text,
// adds an escaped quote and reopens it: it's becomes 'it'\''s'.
static std::string ShellQuote(const std::string &s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

Result RunShell(const std::string &command, const std::string &standardInput) {
  char dir[] = "/tmp/zel2c-run-XXXXXX";
  if (!mkdtemp(dir)) return {"", "mkdtemp failed", -1};
  std::string d = dir;
  { std::ofstream(d + "/in", std::ios::binary) << standardInput; }
  // The parentheses make the redirections cover the whole command, even several joined by ";" or a
  // pipe.
  std::string full = "( " + command + " ) <" + d + "/in >" + d + "/out 2>" + d + "/err";
  int raw = std::system(full.c_str());
  Result r{ReadFile(d + "/out"), ReadFile(d + "/err"),
           WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw)};
  // Both outputs have been read into r by now, so the files can go.
  fs::remove_all(d);
  return r;
}

std::string Zel2cPath() { return ZEL2C_EXECUTABLE; }

Result RunZel2cExecutable(const std::vector<std::string> &args, const std::string &standardInput) {
  std::string command = ZEL2C_EXECUTABLE;
  for (const std::string &a : args) (command += ' ') += ShellQuote(a);
  return RunShell(command, standardInput);
}

TempDir::TempDir(const std::vector<std::pair<std::string, std::string>> &files) {
  char dir[] = "/tmp/zel2c-test-XXXXXX";
  if (!mkdtemp(dir)) throw std::runtime_error("mkdtemp failed");
  path_ = dir;
  char cwd[PATH_MAX];
  // The files are written before the chdir, through the absolute path_.
  oldCwd_ = getcwd(cwd, sizeof cwd) ? cwd : "/";
  for (const auto &[name, content] : files) Write(name, content);
  if (chdir(path_.c_str()) != 0) throw std::runtime_error("chdir failed");
}

TempDir::~TempDir() {
  if (chdir(oldCwd_.c_str()) != 0) {
  }
  std::error_code ec;
  // A test may have taken away rights on the directory; without them its entries could not be
  // removed. The error_code overloads keep the destructor from throwing.
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path_, ec);
}

void TempDir::Write(const std::string &name, const std::string &content) const {
  fs::path p = fs::path(path_) / name;
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << content;
}

// The frame around a translation: that of an empty input, taken from the
// translator itself.  Its text is pinned by the golden files in
// tests/golden/frame; the tests here only need it to cut it off.
static std::string EmptyTranslation(const std::string &name, bool kr, bool dynamic) {
  Options opts;
  opts.krFlag = kr;
  opts.dynamicFlag = dynamic;
  StringInput in("");
  StringOutput out, err;
  Translate(in, name, out, err, opts);
  return out.text;
}

// The end of the prologue: after its last line, the line directive.
static std::size_t PrologueEnd(const std::string &frame) {
  return frame.find('\n', frame.rfind("\n#line 1 \"") + 1) + 1;
}

std::string Prologue(const std::string &name, bool kr, bool dynamic) {
  std::string frame = EmptyTranslation(name, kr, dynamic);
  return frame.substr(0, PrologueEnd(frame));
}

std::string Epilogue(const std::string &sanitizedBase, const std::string &installLines, bool kr,
                     long long lastLine) {
  // A sanitized name is its own sanitized name.
  std::string frame = EmptyTranslation(sanitizedBase, kr, false);
  std::string epilogue = frame.substr(PrologueEnd(frame));
  // Its lines of C are numbered as the input's last line, 1 for the empty input.
  const std::string line = "#line " + std::to_string(lastLine) + "\n";
  // The search resumes after the replacement, or a lastLine of 1 would match its own result
  // forever.
  for (std::size_t at = 0; (at = epilogue.find("#line 1\n", at)) != std::string::npos;
       at += line.size())
    epilogue.replace(at, 8, line);
  // before the closing "#line N\n}\n"
  return epilogue.insert(epilogue.size() - 2 - line.size(), installLines);
}

long long LastLine(const std::string &text) {
  long long line = 1;  // the number of the line that text is on
  for (std::size_t at = 0, nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1) {
    const std::string_view l(text.data() + at, nl - at);
    line = l.starts_with("#line ") ? std::atoll(l.data() + 6) : line + 1;
  }
  return std::max(1LL, line - (!text.empty() && text.back() == '\n'));
}
std::string SyntaxErrors(const std::string &code, Dialect dialect) {
  const char *compiler = dialect == Dialect::kCxx ? "c++ -x c++ -std=c++17"
                         : dialect == Dialect::kC89 ? "cc -x c -std=c89 -pedantic-errors"
                                                    : "cc -x c -std=c99";
  // The code arrives on standard input, where no file extension tells the language, hence the -x
  // in each command.
  Result r = RunShell(std::string(compiler) + " -fsyntax-only -Werror=implicit-function-declaration -", code);
  if (r.status == 0) return "";
  // A failure must never return an empty string, which callers read as success.
  return r.err.empty() ? "compiler failed with status " + std::to_string(r.status) : r.err;
}

void ExpectCompiles(const std::string &code, bool kr) {
  if (kr) {
    EXPECT_EQ("", SyntaxErrors(code, Dialect::kC89)) << code;
  } else {
    EXPECT_EQ("", SyntaxErrors(code, Dialect::kC99)) << code;
    EXPECT_EQ("", SyntaxErrors(code, Dialect::kCxx)) << code;
  }
}

}  // namespace zel2c::test
