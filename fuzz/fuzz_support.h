// What the fuzz targets share: the directory of script files that they run
// in, the report of a broken property, and the CPU clock.
#pragma once

#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zel2c::fuzz {

namespace fs = std::filesystem;

// Script files for ZEL_INCLUDE, short names so that the fuzzer finds them.
// Together they hold every kind of line the embedding treats specially.
inline const std::pair<const char *, std::string_view> kScripts[] = {
    {"a", "# comment\n  set a \"hi\\n\"\n\tputs $a\n#!not a comment\n#\n"},
    {"b.tcl", "#\\\ncontinued comment\n# two \\\\\nx\r\n\x01\x7f\xff{}[]?\?=\n"},
    {"e", ""},
    {"c", "x\n# comment at the end"},
    {"h", "y\n#"},
    {"k", "#\\"},
    {"n", "no newline at the end"},
    {"lib/l", "proc l {} {\n    # inside\n    return ';'\n}"},
    {"lib/a", "shadowed by ./a"},
};

[[noreturn]] inline void Fail(const std::string &what, std::string_view input) {
  std::fprintf(stderr, "zel2c fuzz property broken: %s\ninput of %zu bytes\n",
               what.c_str(), input.size());
  std::abort();
}

/// The script files, and files, in a new directory.
inline std::string MakeScriptDir(const std::vector<std::pair<std::string, std::string>> &files) {
  const char *tmp = std::getenv("TMPDIR");
  std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/zel2c-fuzz-XXXXXX";
  if (!mkdtemp(dir.data())) {
    std::perror("mkdtemp");
    std::abort();
  }
  auto write = [&dir](const fs::path &name, std::string_view text) {
    fs::path p = fs::path(dir) / name;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
  };
  for (const auto &[name, text] : kScripts) write(name, text);
  for (const auto &[name, text] : files) write(name, text);
  fs::create_directories(fs::path(dir) / "d");  // a directory is no script
  return dir;
}

// The script directory is made once and is the current directory from then
// on, so that relative names find only these files.
inline char scriptDir[4096];

/// Makes the directory once, with files beside the scripts.
inline void EnterScriptDir(const std::vector<std::pair<std::string, std::string>> &files = {}) {
  if (scriptDir[0]) return;
  std::string dir = MakeScriptDir(files);
  if (dir.size() >= sizeof scriptDir) {
    std::fprintf(stderr, "script directory name too long: %s\n", dir.c_str());
    std::abort();
  }
  dir.copy(scriptDir, dir.size());
  if (chdir(scriptDir) != 0) {
    std::perror("chdir");
    std::abort();
  }
  std::atexit([] {
    std::error_code ec;
    fs::remove_all(scriptDir, ec);
  });
}

inline double CpuSeconds() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

inline bool Contains(std::string_view s, std::string_view part) { return s.find(part) != s.npos; }

// The text as the compiler reads it, line splices (a backslash right before
// a newline) removed: a keyword split by them is the keyword.
inline std::string Joined(std::string_view text) {
  std::string s;
  for (std::size_t i = 0; i < text.size(); ++i)
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '\n')
      ++i;
    else
      s += text[i];
  return s;
}

// Names that could reach files outside the script directory that never end
// or never stay the same (devices, /proc).  Such inputs are not translated.
inline bool MayOpenForeignFiles(std::string_view text) {
  const std::string joined = Joined(text);
  return Contains(joined, "ZEL_INCLUDE") &&
         (Contains(joined, "..") || Contains(joined, "/dev") || Contains(joined, "/proc") ||
          Contains(joined, "/sys"));
}

}  // namespace zel2c::fuzz
