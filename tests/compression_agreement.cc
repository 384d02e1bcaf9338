// Compression against Tcl's own parser: a script embedded with compression
// must read as the original does (tcl_oracle.c), for the cases of the issue
// table, for every script that Tcl, Tk, tcllib and tklib install, and for
// random scripts built from what compression must get right.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "script_text.h"
#include "tcl_oracle.h"
#include "zel2c.h"

namespace zel2c {
namespace {

// Translates a one-line input that includes path, then takes the script's text back out of the
// generated C. The status and diag are not passed on, so callers judge by the text alone. fast
// chooses between reading runs in bulk and reading one byte at a time, which must give the same
// result.
std::string Embed(const std::string &path, bool kr, bool compress, bool fast = true) {
  const std::string in = "ZEL_INCLUDE(" + path + ");\n";
  StringInput input(in);
  StringOutput out, diag;
  Options opts;
  opts.krFlag = kr;
  opts.compress_flag = compress;
  opts.fastPassThrough = fast;
  zel2c::Translate(input, "x.c", out, diag, opts);
  return fuzz::IncludedScript(out.text);
}

// Binary mode keeps each byte as stored. A file that cannot be opened gives "".
std::string ReadAll(const std::filesystem::path &p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// "" when the embedded text reads as the script, else why not.
std::string Differs(const std::string &script, const std::string &embedded) {
  char why[200];
  if (OracleSameScript(script.data(), static_cast<int>(script.size()), embedded.data(),
                       static_cast<int>(embedded.size()), why, sizeof why))
    return "";
  // "" stands for agreement, so a difference without a stated reason still needs some text.
  return why[0] ? why : "differs";
}

// Keeps a script on disk for as long as the object lives. The name holds the process id, which
// separates test programs running side by side; within one process all objects share one path, so
// no two may be alive at once.
class ScriptFile {
 public:
  explicit ScriptFile(const std::string &text) {
    path_ = std::filesystem::temp_directory_path() /
            ("zel_compress_" + std::to_string(::getpid()) + ".tcl");
    // The stream is a temporary, closed at the end of this statement, so the whole text is in the
    // file before Embed reads it.
    std::ofstream(path_, std::ios::binary) << text;
  }
  ~ScriptFile() { std::filesystem::remove(path_); }
  std::string path() const { return path_.string(); }

 private:
  std::filesystem::path path_;
};

// Scripts with what compression must leave as written, and the text it
// makes of each (string form; the list form must give the same text).
TEST(CompressionAgreement, Cases) {
  struct Case {
    const char *what, *script, *compressed;
  };
  // A comment that goes leaves its newline behind, so the line count stays the same. Inside a
  // braced body Tcl counts the braces of comments too, so a comment with unbalanced braces must
  // stay, and just its indentation goes; at the top level braces in a comment count for nothing
  // and it can go. Where a word may be data, or its role is known only at run time, the expected
  // text equals the script.
  const Case cases[] = {
      {"a usage text keeps its lines", "puts \"Usage: x\n    # not a comment\n  -v verbose\"\n",
       "puts \"Usage: x\n    # not a comment\n  -v verbose\"\n"},
      {"a commented-out if in a body keeps its unbalanced lines",
       "proc p {} {\n    # if {1} {\n    #    puts x\n    #}\n    return ok\n}\nputs [p]\n",
       "proc p {} {\n# if {1} {\n\n#}\nreturn ok\n}\nputs [p]\n"},
      {"ipentry: #if opens, # } closes",
       "proc p {} {\n    #if {$a} {\n        set x 1\n    # }\n    return\n}\n",
       "proc p {} {\n#if {$a} {\nset x 1\n# }\nreturn\n}\n"},
      {"a line that a backslash continues is no command start",
       "puts [list a \\\n    # b]\n", "puts [list a \\\n    # b]\n"},
      {"braced data keeps its layout", "set html {\n  <p>\n  # x\n  </p>\n}\n",
       "set html {\n  <p>\n  # x\n  </p>\n}\n"},
      {"a comment continued by a backslash", "# a \\\n  b\nputs c\n", "\n\nputs c\n"},
      {"top-level comments skip braces", "# {\nputs a\n", "\nputs a\n"},
      {"a quoted word inside a body", "if 1 {\n  set a \"x\n  # y\"\n}\n",
       "if 1 {\nset a \"x\n  # y\"\n}\n"},
      {"a balanced comment in a body goes", "while 1 {\n  # {a}\n  break\n}\n",
       "while 1 {\n\nbreak\n}\n"},
      {"foreach: only its last word is a body",
       "foreach {a\n  b} {1 2} {\n  # c\n  puts $a\n}\n",
       "foreach {a\n  b} {1 2} {\n\nputs $a\n}\n"},
      {"switch arms are bodies, its patterns data, \"#\" among them too",
       "switch -glob -- $x {\n  a {\n    # c\n  }\n  #\n  b {\n    # d\n  }\n}\n",
       "switch -glob -- $x {\n  a {\n\n}\n  #\n  b {\n    # d\n  }\n}\n"},
      {"switch with patterns and bodies as words", "switch $x a {\n  # c\n} b - {c} {\n  # e\n}\n",
       "switch $x a {\n\n} b - {c} {\n\n}\n"},
      {"a switch option in braces is told at run time",
       "switch {-exact} $x {\n  a {\n    # c\n  }\n}\n",
       "switch {-exact} $x {\n  a {\n    # c\n  }\n}\n"},
      {"a backslash-newline in the arms is part of an element",
       "switch $x {\n  a \\\n  {\n    # c\n  }\n}\n", "switch $x {\n  a \\\n  {\n    # c\n  }\n}\n"},
      {"an arm that no blank follows is no list element",
       "switch $x {\n  a {\n    # c\n  }\\\n  b\n}\n", "switch $x {\n  a {\n    # c\n  }\\\n  b\n}\n"},
      {"a switch option after a backslash is told at run time",
       "switch \\-exact $x {\n  a {\n    # c\n  }\n}\n",
       "switch \\-exact $x {\n  a {\n    # c\n  }\n}\n"},
      {"an array index in the arms may hold a blank",
       "switch $x {\n  $a(b c) {\n    # c\n  }\n}\n", "switch $x {\n  $a(b c) {\n    # c\n  }\n}\n"},
      {"a quoted element that a byte follows is no list",
       "switch $x {\n  \"a\"b {\n    # c\n  }\n}\n", "switch $x {\n  \"a\"b {\n    # c\n  }\n}\n"},
      {"a quote that a brace of the list cuts short", "switch $x {\n  a {\n    # c\n  }\n  \"b}\n",
       "switch $x {\n  a {\n    # c\n  }\n  \"b}\n"},
      {"a quoted switch option", "switch \"-exact\" $x {\n  a {\n    # c\n  }\n}\n",
       "switch \"-exact\" $x {\n  a {\n    # c\n  }\n}\n"},
      {"a switch option with a substitution", "switch -$o $x {\n  a {\n    # c\n  }\n}\n",
       "switch -$o $x {\n  a {\n    # c\n  }\n}\n"},
      {"-indexvar takes a word", "switch -indexvar i $x {\n  a {\n    # c\n  }\n}\n",
       "switch -indexvar i $x {\n  a {\n\n}\n}\n"},
      {"a braced pattern after the string is no list",
       "switch $x {\n  a {\n    # c\n  }\n} b\n", "switch $x {\n  a {\n    # c\n  }\n} b\n"},
      {"a list in the arms keeps the rest as written",
       "switch $x {\n  a {\n    # c\n  }\n  [b] {\n    # d\n  }\n}\n",
       "switch $x {\n  a {\n\n}\n  [b] {\n    # d\n  }\n}\n"},
      {"an array index spans blanks and lines", "puts $a(x\n  # y)\n", "puts $a(x\n  # y)\n"},
      {"a bracket inside a quote holds a quote", "puts \"[list \"a\"]\n  # b\"\n",
       "puts \"[list \"a\"]\n  # b\"\n"},
      {"oo::class bodies and their methods",
       "oo::class create C {\n  # c\n  method m {} {\n    # d\n    return\n  }\n}\n",
       "oo::class create C {\n\nmethod m {} {\n\nreturn\n}\n}\n"},
      {"a body ends where Tcl ends it, after a body inside it",
       "oo::class create C {\n  method m {} {\n  }\n}\nmethod x {} {\n  # c\n}\n",
       "oo::class create C {\nmethod m {} {\n}\n}\nmethod x {} {\n  # c\n}\n"},
      {"a body inside a body closes, and the top level is the top level again",
       "proc p {} {\n  if 1 {\n  }\n}\n# {\nputs a\n", "proc p {} {\nif 1 {\n}\n}\n\nputs a\n"},
      // Where the reader skips runs in bulk: what ends each run.
      {"a quote inside an array index inside a quoted word",
       "puts \"$a(\")\"\n  # c\nputs x\n", "puts \"$a(\")\"\n\nputs x\n"},
      {"a counted command's last word ends at the ]", "set x [foreach a b c]\n  # c\nputs x\n",
       "set x [foreach a b c]\n\nputs x\n"},
      {"a command after ; may begin with a quote", "set a b;\"x\n  # y\"\n",
       "set a b;\"x\n  # y\"\n"},
      {"a counted command's words are counted whatever they hold",
       "proc a.b c.d {\n  # c\n}\n", "proc a.b c.d {\n\n}\n"},
      {"a variable's one-byte name ends before a brace", "puts $a{\n  # c\n}\n",
       "puts $a{\n\n}\n"},
      {"a switch option of 16 bytes is still an option",
       "switch -aaaaaaaaaaaaaaa $x {\n  a {\n    # c\n  }\n}\n",
       "switch -aaaaaaaaaaaaaaa $x {\n  a {\n\n}\n}\n"},
      {"try and its handlers", "try {\n  # a\n} on error {m o} {\n  # b\n} finally {\n  # c\n}\n",
       "try {\n\n} on error {m o} {\n\n} finally {\n\n}\n"},
      {"a name that differs from a command's in its first byte only", "dmap v {a b} {\n  # c\n}\n",
       "dmap v {a b} {\n  # c\n}\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ScriptFile file(c.script);
    // The first call checks the string form, the second the list form.
    EXPECT_EQ(c.compressed, Embed(file.path(), false, true));
    EXPECT_EQ(c.compressed, Embed(file.path(), true, true));
    // This compares the table's own two columns, so an expected text that Tcl would read
    // differently fails here even if the translator produces it.
    EXPECT_EQ("", Differs(c.script, c.compressed));
  }
}

// A script is read 4096 bytes at a time: a backslash that is the last byte
// of a line cut there still hides the first byte after it, in braces and in
// a double-quoted word alike.
TEST(CompressionAgreement, BackslashAtTheEndOfARead) {
  // One opening for each kind of word; its first letter chooses the matching end below.
  for (const char *open : {"set x {", "puts \""}) {
    std::string script = open;
    // Padding up to 4095 bytes makes the backslash byte 4096, the last of the first read, and the
    // brace or quote after it the first byte of the second.
    script.append(4095 - script.size(), 'a');
    script += open[0] == 's' ? "\\}\n  # data\n}\nputs a\n" : "\\\"\n  # data\n\"\nputs a\n";
    ScriptFile file(script);
    for (const bool fast : {true, false}) {
      SCOPED_TRACE(std::string(open) + (fast ? ", bulk" : ", one byte at a time"));
      // Nothing may change, as the comment-like line is data. If the hidden brace or quote were
      // taken for the end of the word, that line would count as a comment and disappear.
      EXPECT_EQ(script, Embed(file.path(), false, true, fast));
    }
  }
}

// Nested deeper than the reader's stack goes (a body takes two of its 1000
// places), the script is kept as written from there on, on both paths; an
// inline macro still ends at its ")".
TEST(CompressionAgreement, TooDeepIsKeptAsWritten) {
  std::string script;
  // Each body opens with a comment that carries its depth, so the result shows where compression
  // stopped.
  for (int i = 0; i < 600; ++i) script += "if 1 {\n  # c" + std::to_string(i) + "\n";
  for (int i = 0; i < 600; ++i) script += "}\n";
  script += "  # after\nputs a\n";
  ScriptFile file(script);
  for (const bool fast : {true, false}) {
    SCOPED_TRACE(fast ? "bulk" : "one byte at a time");
    const std::string text = Embed(file.path(), false, true, fast);
    // With two places for a body, 499 bodies take 998 of the 1000 places. So c498 is the last
    // comment to go, and c499, in the 500th body, the first to stay along with its indentation.
    EXPECT_EQ(std::string::npos, text.find("# c498\n"));
    EXPECT_NE(std::string::npos, text.find("\n  # c499\n"));
    // Closing all the bodies does not start compression again: even this comment at the top level
    // stays.
    EXPECT_NE(std::string::npos, text.find("\n  # after\nputs a\n"));
    EXPECT_EQ("", Differs(script, text));

    // The same script inside a macro. The ")" after 600 closed bodies must still be found, or the
    // rest of the function would be read as script; status 0 and no message show that it was.
    StringInput input("void f(void) {\n  ZEL(" + script + ");\n}\n");
    StringOutput out, diag;
    Options opts;
    opts.fastPassThrough = fast;
    EXPECT_EQ(0, zel2c::Translate(input, "x.c", out, diag, opts));
    EXPECT_EQ("", diag.text);
    EXPECT_EQ("", Differs(script, fuzz::MacroScript(out.text)));
  }
}

// Every installed script of Tcl, Tk, tcllib and tklib, embedded in both
// forms with and without compression, reads as the original.
TEST(CompressionAgreement, InstalledScripts) {
  int files = 0;
  std::size_t source = 0, embedded = 0;  // of Tcl's and Tk's own
  // Failures are collected instead of checked one by one, so a single run names every script and
  // variant that differs.
  std::vector<std::string> changed;
  const std::filesystem::path root = "/usr/share/tcltk";
  // With an error code, a missing directory gives an empty range instead of an exception, and the
  // test ends in the skip below.
  std::error_code ec;
  for (const auto &entry : std::filesystem::recursive_directory_iterator(root, ec)) {
    if (entry.path().extension() != ".tcl" || !entry.is_regular_file()) continue;
    const std::string script = ReadAll(entry.path());
    const std::string path = entry.path().string();
    // The size ratio is measured on these two trees alone, so it does not depend on which other
    // packages are installed.
    const bool own = path.starts_with("/usr/share/tcltk/tcl8.6/") ||
                     path.starts_with("/usr/share/tcltk/tk8.6/");
    // The low bit chooses the list form, and variants 0 and 1 compress: 0 is the compressed string
    // form, 3 the uncompressed list form. A script that fails in 2 or 3 as well differs for some
    // reason other than compression.
    for (int variant = 0; variant < 4; ++variant) {
      const std::string text = Embed(path, variant & 1, variant < 2);
      // Variant 0 alone is counted, so each file enters both sums once.
      if (own && variant == 0) source += script.size(), embedded += text.size();
      if (const std::string why = Differs(script, text); !why.empty())
        changed.push_back(path + " (" + std::to_string(variant) + "): " + why);
    }
    ++files;
  }
  if (files == 0) GTEST_SKIP() << "no scripts in /usr/share/tcltk";
  EXPECT_EQ(std::vector<std::string>{}, changed);
  // Guards the division: scripts may have been found without any from Tcl's or Tk's own
  // directories.
  if (source > 0) {
    const double ratio = static_cast<double>(embedded) / static_cast<double>(source);
    std::cout << files << " scripts; Tcl's and Tk's embed in " << ratio
              << " of their size\n";
    // The compressed text may be at most 65 percent of the source: 1000 bytes of script may embed
    // as 650. Compression that quietly stopped working would pass every comparison above and fail
    // here.
    EXPECT_LE(ratio, 0.65);
  }
}

}  // namespace
}  // namespace zel2c
