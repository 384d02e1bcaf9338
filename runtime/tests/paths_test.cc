// The calls of paths.cc through the runtime as it is and through the text
// path alone: the transcripts must be the same, line for line.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::vector<std::string> transcript(const std::string &program) {
  std::vector<std::string> lines;
  FILE *pipe = popen((program + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return lines;
  std::string all;
  char buffer[65536];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) all.append(buffer, n);
  int status = pclose(pipe);
  std::istringstream in(all);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  lines.push_back("exit " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1));
  return lines;
}

TEST(Paths, CallSitesBehaveAsTheTextPath) {
  std::vector<std::string> sites = transcript(PATHS_SITES), text = transcript(PATHS_TEXT);
  ASSERT_GT(text.size(), 300u);
  for (size_t i = 0; i < sites.size() && i < text.size(); i++)
    ASSERT_EQ(sites[i], text[i]) << "line " << i + 1 << ", after " << (i > 0 ? text[i - 1] : "");
  EXPECT_EQ(sites.size(), text.size());
  EXPECT_EQ(text.back(), "exit 0");
}

}  // namespace
