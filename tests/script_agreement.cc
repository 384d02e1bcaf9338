// The script checker against Tcl's own parser (tcl_oracle.c): the same
// errors at the same bytes with the same words, for the checker's table of
// snippets, for every script of Tcl's and Tk's own libraries, and for
// thousands of random scripts.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "script_check.h"
#include "script_check_cases.h"
#include "tcl_oracle.h"

namespace zel2c {
namespace {

// One error as "offset: message", the offset Tcl's: an open delimiter's own.
std::vector<std::string> CheckerErrors(const std::string &script) {
  std::vector<std::string> errors;
  // The callback runs while the script is fed in and appends to errors, so the list keeps the
  // order in which the checker reports.
  ScriptCheck check([&](const ScriptError &e) {
    errors.push_back(std::to_string(e.opener ? e.openOffset : e.offset) + ": " + e.message);
  });
  check.Begin(1);
  check.Text(script.data(), script.size());
  // End belongs before the return: that a brace or quote stays open is certain only once the input
  // is over.
  check.End();
  return errors;
}

// Builds the same "offset: message" strings as CheckerErrors, so that the two lists compare with a
// plain ==.
std::vector<std::string> TclErrors(const std::string &script) {
  OracleError found[64];
  // The length goes along because random scripts may hold a NUL byte. The loop below reads n
  // entries of found, so it relies on a count of at most 64.
  const int n = OracleCheck(script.data(), static_cast<int>(script.size()), found, 64);
  std::vector<std::string> errors;
  for (int i = 0; i < n; ++i)
    errors.push_back(std::to_string(found[i].offset) + ": " + found[i].message);
  return errors;
}

// For failure messages only: newlines and tabs become visible, every other byte is passed on as it
// is.
std::string Show(const std::string &script) {
  std::string s;
  for (char c : script) {
    if (c == '\n')
      s += "\\n";
    else if (c == '\t')
      s += "\\t";
    else
      s += c;
  }
  return s;
}

TEST(ScriptAgreement, TableSnippets) {
  for (const ScriptCase &c : kScriptCases)
    EXPECT_EQ(TclErrors(c.script), CheckerErrors(c.script)) << Show(c.script);
}

TEST(ScriptAgreement, TclAndTkLibraries) {
  int files = 0;
  for (const char *dir : {"/usr/share/tcltk/tcl8.6", "/usr/share/tcltk/tk8.6"}) {
    // With an error code a missing directory gives false instead of an exception, and the loop
    // goes on to the next one.
    std::error_code ec;
    if (!std::filesystem::is_directory(dir, ec)) continue;
    for (const auto &entry : std::filesystem::recursive_directory_iterator(dir, ec)) {
      if (entry.path().extension() != ".tcl") continue;
      // Binary mode keeps the bytes as they are on disk, which the offsets in the errors count.
      std::ifstream in(entry.path(), std::ios::binary);
      std::stringstream text;
      text << in.rdbuf();
      const std::string script = text.str();
      // Agreement alone would also pass if both sides reported the same error; library scripts
      // must give none at all.
      EXPECT_EQ(std::vector<std::string>{}, CheckerErrors(script)) << entry.path();
      EXPECT_EQ(TclErrors(script), CheckerErrors(script)) << entry.path();
      ++files;
    }
  }
  // The skip returns from the test, so the minimum below applies only where at least one script
  // was found.
  if (files == 0) GTEST_SKIP() << "no Tcl or Tk library scripts in /usr/share/tcltk";
  EXPECT_GT(files, 50);
}

// Scripts built from the pieces that matter to the parser, with keywords
// of the commands whose bodies are checked.
std::string RandomScript(std::mt19937 &rng) {
  // A piece listed twice is drawn twice as often, as the lone braces are. The NUL is given with
  // its length, since a view made from a plain literal would end before it.
  static const std::string_view kPieces[] = {
      "{", "}", "{", "}", "[", "]", "\"", "\"", "\\", "$", "(", ")", ";", "\n", "\n", " ", " ",
      " ", "\t", "#", "*", ":", "::", "a", "b", "x1", "{*}", "\\\n", "\\\\", "\\{", "\\}",
      "\\\"", "$a(", "${a}", "${", "if ", "while 1 ", "proc p {} ", "foreach a b ", "foreach ",
      "switch x ", "switch -- x ", "-matchvar ", "eval ", "uplevel ", "uplevel #0 ", "after 10 ",
      "after idle ", "catch ", "try ", "on ", "trap ", "finally ", "for ", "bind . <a> ", "+",
      "then ", "else ", "elseif ", "- ", "\r", "\v", "%", "\x80", "\xc3\xa9", "\xc5\x81", " {", "} ", "\"a\"",
      std::string_view("\0", 1),
  };
  std::uniform_int_distribution<int> length(0, 40);
  std::uniform_int_distribution<std::size_t> piece(0, std::size(kPieces) - 1);
  std::string s;
  for (int n = length(rng); n > 0; --n) s += kPieces[piece(rng)];
  return s;
}

// Well-formed scripts of nested commands, bodies, quotes and brackets, with
// one byte then changed, dropped or doubled: errors deep inside bodies.
void AddCommand(std::mt19937 &rng, std::string &s, int depth);
void AddWord(std::mt19937 &rng, std::string &s, int depth) {
  static const char *const kWords[] = {"a", "$x", "$a(i)", "${b c}", "\\\\", "\\{", "{*}$l",
                                       "x;", "#", "-", "--", "+", "then", "else", "on", "1"};
  // Beyond depth 2 only the first two cases remain, and neither calls AddCommand, which ends the
  // recursion. Up to there 4 and 5 both reach the default, so a braced body comes up two times in
  // six.
  switch (rng() % (depth > 2 ? 2 : 6)) {
    case 0: s += kWords[rng() % std::size(kWords)]; break;
    case 1: s += "\"a b\""; break;
    case 2: s += "\"[", AddCommand(rng, s, depth + 1), s += "]\""; break;
    case 3: s += "[", AddCommand(rng, s, depth + 1), s += "]"; break;
    default:
      s += "{";
      // Counts down to and including 0: a draw of 2 gives three commands, a draw of 0 gives one.
      for (int n = static_cast<int>(rng() % 3); n >= 0; --n) {
        AddCommand(rng, s, depth + 1);
        s += rng() % 2 ? "\n" : "; ";
      }
      s += "}";
      break;
  }
}
void AddCommand(std::mt19937 &rng, std::string &s, int depth) {
  // The last entry starts a comment instead of a command, so the words added after it become
  // comment text.
  static const char *const kNames[] = {"if", "while", "for", "foreach", "proc", "catch", "try",
                                       "switch", "eval", "uplevel", "after", "bind", "set", "# c"};
  s += kNames[rng() % std::size(kNames)];
  for (int n = static_cast<int>(rng() % 6); n > 0; --n) {
    // About one separator in eight is a backslash-newline, which Tcl reads as white space between
    // words.
    s += rng() % 8 ? " " : " \\\n ";
    AddWord(rng, s, depth);
  }
}

TEST(ScriptAgreement, ChangedWellFormedScripts) {
  // The seed is fixed and the draws are taken straight from the engine, whose sequence the C++
  // standard defines, so script i is the same on every run and platform.
  std::mt19937 rng(12222026);
  int withErrors = 0;
  for (int i = 0; i < 20000; ++i) {
    std::string script;
    for (int n = static_cast<int>(rng() % 4); n >= 0; --n) AddCommand(rng, script, 0), script += '\n';
    // About one script in four stays as generated.
    if (!script.empty() && rng() % 4) {
      const std::size_t at = rng() % script.size();
      static const char kBytes[] = "{}[]\"$ ;\n#(";
      switch (rng() % 3) {
        case 0: script[at] = kBytes[rng() % (sizeof kBytes - 1)]; break;
        case 1: script.erase(at, 1); break;
        default: script.insert(at, 1, script[at]); break;
      }
    }
    const auto tcl = TclErrors(script);
    ASSERT_EQ(tcl, CheckerErrors(script)) << "script " << i << ": " << Show(script);
    withErrors += !tcl.empty();
  }
  // Of 20000 scripts more than a tenth must have errors and more than a tenth none, or the
  // comparison would exercise one kind only.
  EXPECT_GT(withErrors, 2000);
  EXPECT_LT(withErrors, 18000);
}

TEST(ScriptAgreement, RandomScripts) {
  // RandomScript draws through distributions, whose results the standard leaves to the library: a
  // seed repeats the scripts with one library, not necessarily with another.
  std::mt19937 rng(20261222);
  int withErrors = 0;
  for (int i = 0; i < 20000; ++i) {
    const std::string script = RandomScript(rng);
    const auto tcl = TclErrors(script);
    ASSERT_EQ(tcl, CheckerErrors(script)) << "script " << i << ": " << Show(script);
    withErrors += !tcl.empty();
  }
  // Both kinds are common, so that agreement means something.
  EXPECT_GT(withErrors, 2000);
  EXPECT_LT(withErrors, 19000);
}

}  // namespace
}  // namespace zel2c
