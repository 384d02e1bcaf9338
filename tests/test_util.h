// Shared helpers for the tests: run the translator in-process or as the built
// executable, hold files in a temporary directory, and check that generated C
// compiles.
#pragma once

#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace zel2c::test {

struct Result {
  std::string out, err;
  int status = 0;
  bool operator==(const Result &) const = default;
};

/// How a failed comparison shows a Result: its texts escaped, byte for byte.
void PrintTo(const Result &r, std::ostream *os);

/// The whole command line, in-process; args exclude the program's name.
Result RunZel2c(const std::vector<std::string> &args, const std::string &standardInput = "");

/// The built executable, as a child process; args exclude the program's name.
Result RunZel2cExecutable(const std::vector<std::string> &args,
                          const std::string &standardInput = "");

/// The built executable's path.
std::string Zel2cPath();

/// A shell command; its standard output, standard error and exit status.
Result RunShell(const std::string &command, const std::string &standardInput = "");

/// A fresh directory, made the current one while the object lives.
class TempDir {
 public:
  explicit TempDir(const std::vector<std::pair<std::string, std::string>> &files = {});
  ~TempDir();
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;
  const std::string &path() const { return path_; }
  /// Writes a file (directories are made as needed), relative to path().
  void Write(const std::string &name, const std::string &content) const;

 private:
  std::string path_, oldCwd_;
};

/// The prologue for an input name, as the translator writes it (the golden
/// files in tests/golden/frame pin its text).
std::string Prologue(const std::string &name, bool kr = false, bool dynamic = false);
/// The epilogue with the given installer lines (each ending in "\n"), after
/// an input whose last line is lastLine.
std::string Epilogue(const std::string &sanitizedBase, const std::string &installLines = "",
                     bool kr = false, long long lastLine = 1);
/// The last line of an input, or of its translation without the frame (as
/// the line directives in it number the lines): the line directives of the
/// epilogue name it.
long long LastLine(const std::string &text);

enum class Dialect { kC99, kCxx, kC89 };
/// Compiles code with -fsyntax-only in the dialect; returns the compiler's
/// diagnostics (empty when it compiled cleanly) or a note that it failed.
std::string SyntaxErrors(const std::string &code, Dialect dialect);
/// The standard form must compile as C99 and C++, the -K+R form as C89.
void ExpectCompiles(const std::string &code, bool kr = false);

/// Reads a whole file.
std::string ReadFile(const std::string &path);

}  // namespace zel2c::test
