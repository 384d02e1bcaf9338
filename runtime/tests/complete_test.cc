// The completeness scanner against Tcl's own Tcl_CommandComplete: on a
// table of the constructs that keep a command open and on random texts fed
// line by line, it never calls a command incomplete that Tcl calls complete,
// and (short of Tcl's one locale-dependent corner, non-ASCII variable names)
// it agrees with Tcl everywhere.
#include <gtest/gtest.h>
#include <tcl.h>

#include <random>
#include <string>
#include <vector>

#include "complete.h"

namespace {

// Feeds `text` line by line; returns for each line whether the scanner
// thinks the text up to it may be complete.
std::vector<bool> scan_lines(const std::string &text) {
  zel_scan scan;
  zel_scan_reset(&scan);
  std::vector<bool> answers;
  size_t from = 0;
  while (from < text.size()) {
    size_t end = text.find('\n', from);
    end = end == std::string::npos ? text.size() : end + 1;
    zel_scan_feed(&scan, text.data() + from, end - from);
    answers.push_back(zel_scan_maybe_complete(&scan) != 0);
    from = end;
  }
  return answers;
}

std::vector<bool> tcl_lines(const std::string &text) {
  std::vector<bool> answers;
  for (size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', end + 1))
    answers.push_back(Tcl_CommandComplete(text.substr(0, end + 1).c_str()) != 0);
  return answers;
}

TEST(Complete, AgreesWithTclOnTheConstructsThatKeepACommandOpen) {
  const char *cases[] = {
      "puts hello\n", "set x {\n", "set x {a\n}\n", "set x {a\\}\n", "set x {a\\\\}\n",
      "puts \"a\n", "puts \"a\\\"\n", "puts \"a\"\n", "puts a\"b\n", "puts a{b\n",
      "set x [list a\n", "set x [list a]\n", "set x [list {]}\n", "set x \"[list \"a\"]\n",
      "puts $a(x\n", "puts $a(x)\n", "puts ${ab\n", "puts ${a{b}\n", "puts $(x\n",
      "puts $a:(\n", "puts $a::(\n", "puts $a:::b(\n", "puts $::(x\n", "puts $a(b[c)]\n",
      "puts a \\\n", "puts a\\\n", "puts a \\\\\n", "puts {a} \\\n", "\\\n", "  \\\n",
      "# comment {\n", "# comment \\\n", "# a \\\\\n", "set x 1;# {\n", "set x 1 ;# {\n",
      "set x [# c]\n", "set x [# c\n]\n", "set x [\n# c]\n]\n", "\\\n# c {\n",
      "puts {*}{a\n", "puts {*}{a}\n", "puts {*}\n", "puts {*} {a\n", "puts {*}[list\n",
      "puts {*}\"a\n", "puts {*}{*}{a\n", "puts {**}{a\n", "puts {*}\\\n{a\n",
      "puts {a}b {\n", "puts \"a\"b {\n", "list [list {a}x\n", "list [list {a}]\n",
      "puts \"\\\n", "puts {\\\n", "set x 1; set y {\n", "set x {}; set y 2\n",
      "\r\"\n", "\t{\n", "puts \"$a(\"\n", "puts \"[\"\n", "puts [\"]\"]\n",
      "if 1 {\n  puts a\n} else {\n  puts b\n}\n", "proc p {} {\n  if {1} {\n",
      "puts \xc3\xa9{\n", "puts {\xc3\xa9\n", "puts $\xc3\xa9(\n", "set \xc3\xa9 [\n",
  };
  for (const char *text : cases) {
    EXPECT_EQ(scan_lines(text), tcl_lines(text)) << text;
  }
}

TEST(Complete, NeverCallsACommandIncompleteThatTclCallsComplete) {
  const std::vector<std::string> alphabet = {
      " ",  "\t", "\r", "\n", "\n", "\n", ";",  "\\", "\\\n", "{",   "}",  "{*}", "[", "]",
      "\"", "$",  "${", "(",  ")",  ":",  "::", "#",  "a",    "b c", "x(", "_",   "*", "\xc3\xa9"};
  std::mt19937 random(20250115);
  int disagreements = 0, total = 0;
  for (int i = 0; i < 20000; i++) {
    std::string text;
    for (int n = random() % 24; n > 0; n--) text += alphabet[random() % alphabet.size()];
    text += "\n";
    std::vector<bool> ours = scan_lines(text), tcl = tcl_lines(text);
    ASSERT_EQ(ours.size(), tcl.size()) << text;
    for (size_t line = 0; line < ours.size(); line++) {
      total++;
      ASSERT_TRUE(ours[line] || !tcl[line]) << "line " << line + 1 << " of\n" << text;
      if (ours[line] != tcl[line]) disagreements++;
      if (tcl[line]) break;  // the reader runs the command here
    }
  }
  // "May be complete" where Tcl says incomplete costs one extra check; it
  // must stay rare or long commands become slow again.
  EXPECT_LT(disagreements, total / 1000) << disagreements << " of " << total;
}

}  // namespace
