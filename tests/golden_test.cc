// Whole translations compared byte for byte with the files beside them.
//
// Each tests/golden/NAME.c (also in subdirectories) names its command line on
// its first line, after the word zel2c: "/* zel2c -K+R */".  A "<" among the
// arguments reads the file from standard input instead of naming it.  The
// translation runs in tests/golden, so script files there are found, and
// must give NAME.expected on standard output and, when it writes
// diagnostics or fails, NAME.stderr: the diagnostics and a last line
// "status N".  With ZEL_GOLDEN_UPDATE=1 in the environment the expected
// files are written instead (review the difference before committing it).
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "test_util.h"

namespace zel2c::test {
namespace {

namespace fs = std::filesystem;

const fs::path kGolden = fs::path(TESTS_DIR) / "golden";

// The arguments named on the first line.
std::vector<std::string> CommandLine(const std::string &text) {
  std::string line = text.substr(0, text.find('\n'));
  const std::size_t at = line.find("zel2c");
  if (at == line.npos) return {};
  line = line.substr(at + 5);
  if (const std::size_t end = line.find("*/"); end != line.npos) line.resize(end);
  std::istringstream words(line);
  std::vector<std::string> args;
  for (std::string w; words >> w;) args.push_back(w);
  return args;
}

void WriteFile(const fs::path &path, const std::string &text) {
  std::ofstream(path, std::ios::binary) << text;
}

TEST(Golden, EveryCaseGivesItsExpectedFiles) {
  std::vector<fs::path> cases;
  for (const auto &entry : fs::recursive_directory_iterator(kGolden))
    if (entry.is_regular_file() && entry.path().extension() == ".c") cases.push_back(entry.path());
  std::sort(cases.begin(), cases.end());
  ASSERT_FALSE(cases.empty()) << "no cases in " << kGolden;

  const bool update = std::getenv("ZEL_GOLDEN_UPDATE") && *std::getenv("ZEL_GOLDEN_UPDATE") == '1';
  char cwd[PATH_MAX];
  ASSERT_TRUE(getcwd(cwd, sizeof cwd));
  ASSERT_EQ(0, chdir(kGolden.c_str()));
  for (const fs::path &path : cases) {
    const std::string name = fs::relative(path, kGolden).string();
    SCOPED_TRACE(name);
    const std::string text = ReadFile(path);
    std::vector<std::string> args = CommandLine(text);
    std::string standardInput;
    if (auto it = std::find(args.begin(), args.end(), "<"); it != args.end()) {
      args.erase(it);
      standardInput = text;
    } else {
      args.push_back(name);
    }
    const Result got = RunZel2c(args, standardInput);
    std::string err = got.err;
    if (!err.empty() || got.status != 0) err += "status " + std::to_string(got.status) + "\n";

    fs::path expected = path, expectedErr = path;
    expected.replace_extension(".expected");
    expectedErr.replace_extension(".stderr");
    if (update) {
      WriteFile(expected, got.out);
      if (err.empty())
        fs::remove(expectedErr);
      else
        WriteFile(expectedErr, err);
      continue;
    }
    EXPECT_EQ(ReadFile(expected), got.out);
    EXPECT_EQ(fs::exists(expectedErr) ? ReadFile(expectedErr) : "", err);
  }
  ASSERT_EQ(0, chdir(cwd));
}

}  // namespace
}  // namespace zel2c::test
