// ZEL_INCLUDE: the embedded string and character-list forms, compression, the
// search through the include directories, the -dynamic "source" call, and
// programs built from the output that receive the script text.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <cstring>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "test_util.h"
#include "zel2c.h"

namespace zel2c::test {

namespace {

namespace fs = std::filesystem;
using Files = std::vector<std::pair<std::string, std::string>>;

// One newline of the script in the string form, and in the list form.
const std::string N = "\\n\"\n\"";
// The leading blank belongs to the item. In the list form each item is a blank, a character
// constant and a comma, so KN joins its neighbours without a separator.
const std::string KN = " '\\n',";

// Around the string form: a string of any length draws no warning.
const std::string kOverlengthOff =
    "#if defined __GNUC__\n"
    "#pragma GCC diagnostic push\n"
    "#pragma GCC diagnostic ignored \"-Woverlength-strings\"\n"
    "#endif\n";
// Pops what kOverlengthOff pushed, under the same condition. The two must stay a pair, or the
// ignored warning would leak into the code after the macro.
const std::string kOverlengthOn =
    "#if defined __GNUC__\n"
    "#pragma GCC diagnostic pop\n"
    "#endif\n";

// What the macro becomes when the script is embedded; body is the text between
// the array's opening and closing.
std::string Embedded(const std::string &body, bool kr, const std::string &name = "x.tcl",
                     int line = 1, const std::string &cFileName = "prog.c") {
  // In the string form N closes one literal and opens the next, so a body that ends in N leaves an
  // empty literal before the semicolon. In the list form the body brings its own commas and the
  // final 0 ends the string. The array takes up lines that the input does not have, so the
  // directive after it sets the number back; line is where the macro's closing parenthesis stands.
  return (kr ? "do { static char _ZEL_script_[] = {\n" + body + "0};\n"
             : "do {\n" + kOverlengthOff + "static char _ZEL_script_[] = \n\"" + body + "\";\n" +
                   kOverlengthOn) +
         "#line " + std::to_string(line) + " \"" + cFileName + "\"\nZel_EvalInclude(\"" + name +
         "\",_ZEL_script_); } while (0)";
}

// The path goes in as it is, so the caller must already have quoted it for Tcl and then escaped it
// for C.
std::string Source(const std::string &cPath) {
  return "Zel_Eval(__FILE__,__LINE__,\"s\",\"source " + cPath + "\")";
}

// Gives an empty string when the current directory cannot be read.
std::string Cwd() {
  char buf[PATH_MAX];
  return getcwd(buf, sizeof buf) ? buf : "";
}

// Compares whole arguments, so "-I" would not match "-Ilib".
bool Has(const std::vector<std::string> &options, const char *option) {
  for (const std::string &o : options)
    if (o == option) return true;
  return false;
}

// Translates source as prog.c in the current directory.
Result TranslateHere(const std::string &source, std::vector<std::string> options = {}) {
  // The stream is a temporary that is closed at the end of this statement, so the text is on disk
  // before the translator opens the file.
  std::ofstream("prog.c", std::ios::binary) << source;
  options.push_back("prog.c");
  return RunZel2c(options);
}

// The directory lives until the translation has returned, since the script files are found by
// relative names inside it. The translator's own function of this name, used in the bulk path
// test, takes streams and Options instead.
Result Translate(const Files &files, const std::string &source,
                 const std::vector<std::string> &options = {}) {
  TempDir dir(files);
  return TranslateHere(source, options);
}

// lastLine 0: the body's, which is the input's where both end alike.
Result Expected(const std::string &body, const std::vector<std::string> &options = {},
                const std::string &err = "", int status = 0, long long lastLine = 0) {
  // Of the options, just -K+R and -dynamic alter the expected frame. Others, such as -nocompress
  // or -I, may be passed along and have no effect here.
  bool kr = Has(options, "-K+R");
  return {Prologue("prog.c", kr, Has(options, "-dynamic")) + body +
              Epilogue("prog_c", "", kr, lastLine ? lastLine : LastLine(body)),
          err, status};
}

// The line is that of the macro's closing parenthesis, and why is the system's own error text.
std::string CantOpen(int line, const std::string &name, const std::string &why) {
  return "ERROR: prog.c line " + std::to_string(line) + ": can't open include file \"" + name +
         "\": " + why + "\n";
}

// ---- The embedded forms ----------------------------------------------------------------

TEST(IncludeMacro, WorkedExampleInBothForms) {
  const Files script = {{"x.tcl", "# setup\n  set a \"hi\"\nputs $a\n"}};
  const std::string source = "\n\n\n\n\n\nZEL_INCLUDE(x.tcl);\n";
  // This text is spelled out in full and not built by Embedded, so a mistake in that helper cannot
  // cancel itself out here. The comment shrinks to its newline, and the second line loses its two
  // blanks.
  EXPECT_EQ(Expected("\n\n\n\n\n\n"
                     "do {\n"
                     "#if defined __GNUC__\n"
                     "#pragma GCC diagnostic push\n"
                     "#pragma GCC diagnostic ignored \"-Woverlength-strings\"\n"
                     "#endif\n"
                     "static char _ZEL_script_[] = \n"
                     "\"\\n\"\n"
                     "\"set a \\\"hi\\\"\\n\"\n"
                     "\"puts $a\\n\"\n"
                     "\"\";\n"
                     "#if defined __GNUC__\n"
                     "#pragma GCC diagnostic pop\n"
                     "#endif\n"
                     "#line 7 \"prog.c\"\n"
                     "Zel_EvalInclude(\"x.tcl\",_ZEL_script_); } while (0);\n"),
            Translate(script, source));
  // The first list line ends after 13 items: the comment's newline, the ten characters of the set
  // command, its newline and the p of puts.
  EXPECT_EQ(Expected("\n\n\n\n\n\n"
                     "do { static char _ZEL_script_[] = {\n"
                     " '\\n', 's', 'e', 't', ' ', 'a', ' ', '\\\"', 'h', 'i', '\\\"', '\\n', 'p',\n"
                     " 'u', 't', 's', ' ', '$', 'a', '\\n',0};\n"
                     "#line 7 \"prog.c\"\n"
                     "Zel_EvalInclude(\"x.tcl\",_ZEL_script_); } while (0);\n",
                     {"-K+R"}),
            Translate(script, source, {"-K+R"}));
}

// The last two members are bodies for Embedded, one for each form. The list body includes its
// trailing comma and any line break that falls after its last item.
struct TextCase {
  const char *what;
  std::string script, str, kr;
};

// Runs each script through both forms, in a fresh directory each time. The extra options go to
// both runs.
void ExpectEmbeds(const std::vector<TextCase> &cases, const std::vector<std::string> &extra = {}) {
  for (const TextCase &c : cases) {
    SCOPED_TRACE(c.what);
    for (bool kr : {false, true}) {
      std::vector<std::string> options = extra;
      if (kr) options.push_back("-K+R");
      EXPECT_EQ(Expected(Embedded(kr ? c.kr : c.str, kr), options),
                Translate({{"x.tcl", c.script}}, "ZEL_INCLUDE(x.tcl)", options));
    }
  }
}

// A comment leaves one newline for each line it covered, so two comments of two lines each give
// four newlines. Control bytes take three octal digits because a digit may follow: byte 7 before
// the character 1 is \0071, while \071 would be read as the single character 9. A question mark
// that follows another gets a backslash, which keeps trigraphs from forming in the literal.
TEST(IncludeMacro, CompressedText) {
  ExpectEmbeds({
      {"tabs stay tabs; indentation goes, inner blanks stay", "\tset  a\t1\n  b c\n",
       "set  a\\t1" + N + "b c" + N,
       " 's', 'e', 't', ' ', ' ', 'a', '\\t', '1', '\\n', 'b', ' ', 'c', '\\n',\n"},
      {"quotes, apostrophe and backslash", "'\"\\x", "'\\\"\\\\x",
       " '\\'', '\\\"', '\\\\', 'x',"},
      {"octal has three digits; bytes of 128 and more", "\a1\x80\xff\xc3\xa9",
       "\\0071\\200\\377\\303\\251", " '\\007', '1', '\\200', '\\377', '\\303', '\\251',"},
      {"carriage return: octal in text, a comment after #", "a\r\n#\rhidden\nb",
       "a\\015" + N + N + "b", " 'a', '\\015'," + KN + KN + " 'b',"},
      {"vertical tab and form feed are text and end the line start", "\v\f x",
       "\\013\\014 x", " '\\013', '\\014', ' ', 'x',"},
      {"no final newline", "ab", "ab", " 'a', 'b',"},
      {"empty file", "", "", ""},
      {"#! where a command begins is a comment", "#! y #z\n", N, KN},
      {"so is # and a quote, which opens no word", "#\"x\n", N, KN},
      {"and ## up to the end of the input", "##x", "", ""},
      {"lone #, indentation after it, # at the end", "#\n  a\n#", N + "a" + N,
       KN + " 'a'," + KN},
      {"comments continued by a backslash", "#\\\nmore\n# c \\\n more\nx",
       N + N + N + N + "x", KN + KN + KN + KN + " 'x',"},
      {"two backslashes end a comment; a backslash hides one byte", "# c \\\\\nx\n# a\\\"b \\x\ny",
       N + "x" + N + N + "y", KN + " 'x'," + KN + KN + " 'y',"},
      {"indented comment, # and tab", "  # c\n#\tc\nx", N + N + "x", KN + KN + " 'x',"},
      {"comment ending the input after a backslash", "x\n# c\\", "x" + N, " 'x'," + KN},
      {"# in the middle of a line", "a #b\n", "a #b" + N, " 'a', ' ', '#', 'b'," + KN},
      {"no trigraph forms in the string", "a?\?)b?\?\?/\n?", "a?\\?)b?\\?\\?/" + N + "?",
       " 'a', '?', '?', ')', 'b', '?', '?', '?', '/'," + KN + " '?',"},
  });
}

// The break is considered after a whole step, not inside it. In the second case eleven letters and
// a newline make 12 items; the continued comment then adds its two newlines together, so the line
// holds 14 before it breaks. With exactly 13 letters the break still comes, and the closing 0
// stands on a line of its own.
TEST(IncludeMacro, ListLinesBreakAfterThirteenItems) {
  ExpectEmbeds({
      {"30 characters: 13, 13 and 4 items", "abcdefghijklmnopqrstuvwxyz0123",
       "abcdefghijklmnopqrstuvwxyz0123",
       " 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k', 'l', 'm',\n"
       " 'n', 'o', 'p', 'q', 'r', 's', 't', 'u', 'v', 'w', 'x', 'y', 'z',\n"
       " '0', '1', '2', '3',"},
      {"a continued comment after 12 items: 14 on the line", "abcdefghijk\n# c\\\nd\nx",
       "abcdefghijk" + N + N + N + "x",
       " 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k'," + KN + KN + KN + "\n 'x',"},
      {"a break at the very end leaves the zero item alone", "abcdefghijklm",
       "abcdefghijklm",
       " 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k', 'l', 'm',\n"},
  });
}

// Compression still applies to the first line, which loses its indentation or its comment. From
// the second line on, blanks and comment lines are script text and count as list items, so in the
// first case the break falls after the a of the third line.
TEST(IncludeMacro, NoCompressKeepsAllButTheFirstLine) {
  ExpectEmbeds(
      {
          {"only the first line's comment goes; the lines after it stay whole",
           "# top\n  # top2\n  a\n  b\n# c\n\tt",
           N + "  # top2" + N + "  a" + N + "  b" + N + "# c" + N + "\\tt",
           KN + " ' ', ' ', '#', ' ', 't', 'o', 'p', '2'," + KN + " ' ', ' ', 'a',\n" + KN +
               " ' ', ' ', 'b'," + KN + " '#', ' ', 'c'," + KN + " '\\t', 't',"},
          {"the first line loses its indentation", "  a\n  b", "a" + N + "  b",
           " 'a'," + KN + " ' ', ' ', 'b',"},
          {"a lone # at the top", "#\n  a\n#\n", N + "  a" + N + "#" + N,
           KN + " ' ', ' ', 'a'," + KN + " '#'," + KN},
      },
      {"-nocompress"});
}

// ---- Names and the search --------------------------------------------------------------

struct SearchCase {
  // Label shown when a case fails.
  const char *what;
  // Files made for this case alone. The -dynamic cases leave it empty, as they share one
  // directory.
  Files files;
  std::string source;
  std::vector<std::string> options;
  // The expected text between prologue and epilogue, and then everything expected on standard
  // error.
  std::string body, err = "";
  // The status is the number of errors counted: two missing files give 2.
  int status = 0;
};

// The scripts hold one letter, A or B, so the output itself shows which candidate was read. A
// candidate that is missing or is a directory does not end the search; a failure is reported when
// no candidate is left, and the reason given is that of the last one tried.
TEST(IncludeMacro, NamesAndSearch) {
  const std::string E = Embedded("A", false), B = Embedded("B", false);
  // Longer than the 150 characters of a name that the message shows.
  const std::string longName(200, 'n');
  const std::vector<SearchCase> cases = {
      {"a blank before the parenthesis: no macro", {{"x.tcl", "A"}}, "ZEL_INCLUDE (x.tcl);", {},
       "ZEL_INCLUDE (x.tcl);"},
      {"the keyword at the end of the input", {}, "x ZEL_INCLUDE", {}, "x ZEL_INCLUDE"},
      {"words after the name are reported and dropped up to the next )", {{"x.tcl", "A"}},
       "ZEL_INCLUDE(\n x.tcl and (more) words\n);", {},
       Embedded("A", false, "x.tcl", 2) + " words\n);",
       "prog.c:1: ZEL_INCLUDE names more than one file: only \"x.tcl\" is read, not \"and\" and "
       "what follows it; write one ZEL_INCLUDE for each file\n", 1},
      {"a name and a word", {{"x.tcl", "A"}}, "ZEL_INCLUDE(x.tcl y.tcl )", {},
       Embedded("A", false, "x.tcl"),
       "prog.c:1: ZEL_INCLUDE names more than one file: only \"x.tcl\" is read, not \"y.tcl\"; "
       "write one ZEL_INCLUDE for each file\n", 1},
      {"quotes are part of the name", {{"\"x.tcl\"", "A"}}, "ZEL_INCLUDE(\"x.tcl\")", {},
       Embedded("A", false, "\\\"x.tcl\\\"")},
      {"the name is escaped for C", {{"a\\b?\?=.tcl", "A"}}, "ZEL_INCLUDE(a\\b?\?=.tcl)", {},
       Embedded("A", false, "a\\\\b?\\?=.tcl")},
      {"found through -I", {{"lib/x.tcl", "B"}}, "ZEL_INCLUDE(x.tcl)", {"-Ilib"}, B},
      {"the current directory comes first", {{"x.tcl", "A"}, {"lib/x.tcl", "B"}},
       "ZEL_INCLUDE(x.tcl)", {"-Ilib"}, E},
      {"-I directories in command-line order", {{"a/x.tcl", "A"}, {"b/x.tcl", "B"}},
       "ZEL_INCLUDE(x.tcl)", {"-Ib", "-Ia"}, B},
      {"a name with a directory", {{"lib/sub/x.tcl", "B"}}, "ZEL_INCLUDE(sub/x.tcl)",
       {"-Ilib"}, Embedded("B", false, "sub/x.tcl")},
      {"a directory is passed over", {{"x.tcl/keep", ""}, {"lib/x.tcl", "B"}},
       "ZEL_INCLUDE(x.tcl)", {"-Ilib"}, B},
      {"only a directory", {{"x.tcl/keep", ""}}, "ZEL_INCLUDE(x.tcl);", {}, ";",
       CantOpen(1, "x.tcl", "Is a directory"), 1},
      {"missing: the last failure is reported", {{"x.tcl/keep", ""}}, "ZEL_INCLUDE(x.tcl);",
       {"-Ilib"}, ";", CantOpen(1, "x.tcl", "No such file or directory"), 1},
      {"missing files are counted, at the line of the )", {},
       "ZEL_INCLUDE(a.tcl\n)\nZEL_INCLUDE(b.tcl)", {}, "\n\n",
       CantOpen(2, "a.tcl", "No such file or directory") +
           CantOpen(3, "b.tcl", "No such file or directory"),
       2},
      {"a long name is cut in the message", {}, "ZEL_INCLUDE(" + longName + ")", {}, "",
       CantOpen(1, longName.substr(0, 150), "No such file or directory"), 1},
      {"missing under -K+R: nothing written", {}, "ZEL_INCLUDE(x.tcl);", {"-K+R"}, ";",
       CantOpen(1, "x.tcl", "No such file or directory"), 1},
      {"empty parentheses", {}, "ZEL_INCLUDE();x", {}, ";x",
       "ERROR: prog.c line 1: ZEL_INCLUDE without a file name\n", 1},
      {"only white space", {}, "ZEL_INCLUDE( \n\t);", {}, "\n;",
       "ERROR: prog.c line 2: ZEL_INCLUDE without a file name\n", 1},
      {"input ends after the (", {}, "ZEL_INCLUDE(", {}, "",
       "ERROR: prog.c line 1: ZEL_INCLUDE without a file name\n", 1},
      {"empty name under -dynamic: no source call", {}, "ZEL_INCLUDE( )", {"-dynamic"}, "",
       "ERROR: prog.c line 1: ZEL_INCLUDE without a file name\n", 1},
  };
  for (const SearchCase &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Expected(c.body, c.options, c.err, c.status, LastLine(c.source)),
              Translate(c.files, c.source, c.options));
  }
}

TEST(IncludeMacro, AbsoluteNamesAndTheEmptyDirectory) {
  TempDir dir(Files{{"sub/x.tcl", "A"}});
  // The absolute name is found without any directory in front, and it appears unchanged in the
  // call to the runtime.
  const std::string abs = dir.path() + "/sub/x.tcl";
  EXPECT_EQ(Expected(Embedded("A", false, abs)), TranslateHere("ZEL_INCLUDE(" + abs + ")"));
  // A relative name is not tried from the root ("-I" alone is refused).
  const std::string rel = abs.substr(1);
  // Without its leading slash the name would still lead to the existing file if the search tried
  // it from the root, so this failure shows that it does not.
  EXPECT_EQ(Expected("", {}, CantOpen(1, rel, "No such file or directory"), 1),
            TranslateHere("ZEL_INCLUDE(" + rel + ")"));
}

TEST(IncludeMacro, CandidatesThatCannotBeOpenedArePassedOver) {
  TempDir dir(Files{{"lib/x.tcl", "B"}});
  // A link to itself makes the open fail with a loop error. Removing the read permission would not
  // do, as root may read such a file anyway.
  fs::create_symlink("x.tcl", "x.tcl");  // opening it fails even for root
  EXPECT_EQ(Expected(Embedded("B", false), {"-Ilib"}),
            TranslateHere("ZEL_INCLUDE(x.tcl)", {"-Ilib"}));
  // With no further directory to try, the link's own error is the last one and reaches the
  // message.
  EXPECT_EQ(Expected("", {}, CantOpen(1, "x.tcl", "Too many levels of symbolic links"), 1),
            TranslateHere("ZEL_INCLUDE(x.tcl)"));
}

TEST(IncludeMacro, ReadErrorIsCountedNotSilent) {
  // Reading this process's memory at offset 0 fails: that page is unmapped.
  TempDir dir;
  // The open succeeds here and the read fails, so the error comes after the search has already
  // settled on a file.
  Result r = TranslateHere("ZEL_INCLUDE(/proc/self/mem)");
  // The macro's text is still complete, with an empty script, so the C around it stays well
  // formed. The error shows in the message and in the status.
  EXPECT_EQ(Expected(Embedded("", false, "/proc/self/mem"), {},
                     "ERROR: prog.c line 1: can't read include file \"/proc/self/mem\": "
                     "Input/output error\n",
                     1),
            r);
}

TEST(IncludeMacro, LineDirectiveNamesTheInputEscaped) {
  TempDir dir({{"x.tcl", "A"}, {"a\\b.c", "\nZEL_INCLUDE(x.tcl)"}});
  const std::string out = RunZel2c({"a\\b.c"}).out;
  // The backslash is doubled inside the directive, while the installer takes its name from the
  // part after the backslash, b_c.
  const std::string expected = Embedded("A", false, "x.tcl", 2, "a\\\\b.c") + Epilogue("b_c", "", false, 2);
  // The newline put in front ties the match to the start of a line; it is the input's empty first
  // line.
  EXPECT_NE(out.find(std::string(1, '\n') += expected),
            std::string::npos)
      << out;
}

// ---- -dynamic -------------------------------------------------------------------------------

TEST(IncludeMacro, DynamicSourceCall) {
  // All cases share this directory, so a name must mean the same in each of them. The z.tcl
  // directory hides nothing: the search goes on to lib/z.tcl.
  TempDir dir({{"x.tcl", "A"}, {"lib/y.tcl", "B"}, {"z.tcl/keep", ""}, {"lib/z.tcl", "B"}});
  const std::string cwd = Cwd();
  const std::string missing = "No such file or directory";
  // The path is the current directory, the search directory and the name joined by slashes. The
  // current directory is searched as ".", which gives the "/./" in the results. An absolute name
  // stands alone. The call is written even when nothing was found, because the file is needed when
  // the program runs.
  const std::vector<SearchCase> cases = {
      {"found in the current directory", {}, "ZEL_INCLUDE(x.tcl);", {},
       Source(cwd + "/./x.tcl") + ";"},
      {"absolute and missing: written and reported", {}, "ZEL_INCLUDE(/opt/zel-none/s.tcl)", {},
       Source("/opt/zel-none/s.tcl"), CantOpen(1, "/opt/zel-none/s.tcl", missing), 1},
      {"found through -I", {}, "ZEL_INCLUDE(y.tcl)", {"-Ilib"}, Source(cwd + "/lib/y.tcl")},
      {"missing: the last path tried", {}, "ZEL_INCLUDE(w.tcl)", {"-Ilib", "-I../up"},
       Source(cwd + "/../up/w.tcl"), CantOpen(1, "w.tcl", missing), 1},
      {"a directory is passed over", {}, "ZEL_INCLUDE(z.tcl)", {"-Ilib"},
       Source(cwd + "/lib/z.tcl")},
      {"newlines in the parentheses follow the call", {}, "ZEL_INCLUDE(\nx.tcl\n);", {},
       Source(cwd + "/./x.tcl") + "\n\n;"},
      {"-K+R gives the same call", {}, "ZEL_INCLUDE(x.tcl)", {"-K+R"},
       Source(cwd + "/./x.tcl")},
  };
  for (const SearchCase &c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> options = c.options;
    options.push_back("-dynamic");
    // The call adds no lines of its own and the newlines inside the parentheses follow it, so body
    // and source end on the same line and no last line need be given.
    EXPECT_EQ(Expected(c.body, options, c.err, c.status), TranslateHere(c.source, options));
  }
}

TEST(IncludeMacro, DynamicWithoutReadableCurrentDirectory) {
  TempDir dir;
  ASSERT_EQ(0, mkdir("gone", 0700));
  ASSERT_EQ(0, chdir("gone"));
  // Removing the directory while it is current makes getcwd fail. It is named by its full path
  // because rmdir refuses ".".
  ASSERT_EQ(0, rmdir((dir.path() + "/gone").c_str()));
  // Without a known current directory "." takes its place: "." and "./x.tcl" give "././x.tcl", and
  // with -Ilib the last path tried is "./lib/x.tcl".
  for (auto [options, path] : std::vector<std::pair<std::vector<std::string>, std::string>>{
           {{"-dynamic"}, "././x.tcl"}, {{"-dynamic", "-Ilib"}, "./lib/x.tcl"}}) {
    // The source comes from standard input because no prog.c can be created in a removed
    // directory. Hence the names "(stdin)" and "_stdin_".
    EXPECT_EQ((Result{Prologue("(stdin)", false, true) + Source(path) +
                          Epilogue("_stdin_", "", false, LastLine(Source(path))),
                      "ERROR: (stdin) line 1: can't open include file \"x.tcl\": No such file "
                      "or directory\n",
                      1}),
              RunZel2c(options, "ZEL_INCLUDE(x.tcl)"));
  }
}

// The path is script text at run time: each byte that would split the word,
// substitute or end the command is quoted with a backslash for the script, and
// the result is written as a C string.
TEST(IncludeMacro, DynamicPathIsQuotedForTheScript) {
  TempDir dir;
  // Each special byte passes through two quotings. The blank becomes backslash and blank for Tcl,
  // then two backslashes and a blank in C. The single backslash becomes two for Tcl and four in C.
  const std::string odd = "w d\t[1]{2}$3\\4\"5;6\n7";
  fs::create_directory(odd);
  ASSERT_EQ(0, chdir(odd.c_str()));
  std::ofstream("x.tcl") << "puts [info script]\n";
  const std::string cwd = Cwd();
  // The expected path below is built on dir.path(), so it must be the same spelling that getcwd
  // reports, with no symbolic link in between.
  ASSERT_EQ(dir.path() + "/" + odd, cwd);
  // Tcl word: w\ d\<TAB>\[1\]\{2\}\$3\\4\"5\;6\n7  -- then escaped for C.
  const std::string cPath =
      dir.path() + "/w\\\\ d\\\\\\011\\\\[1\\\\]\\\\{2\\\\}\\\\$3" +
      "\\\\\\\\4\\\\\\\"5\\\\;6\\\\n7/./x.tcl";
  Result r = TranslateHere("int main(void) { ZEL_INCLUDE(x.tcl); return 0; }\n", {"-dynamic"});
  EXPECT_EQ(Expected("int main(void) { " + Source(cPath) + "; return 0; }\n", {"-dynamic"}), r);

  // Built and run, the script that the program hands over sources that file.
  std::ofstream("out.c") << r.out;
  // The format in the generated call is "s", so the one variable argument is a string. Printing it
  // shows the Tcl command after the compiler has undone the C escapes.
  std::ofstream("stub.c") << R"C(#include <stdarg.h>
#include <stdio.h>
int Zel_Eval(const char *zFile, int line, const char *zFormat, ...) {
  va_list ap;
  va_start(ap, zFormat);
  fputs(va_arg(ap, const char *), stdout);
  va_end(ap);
  return zFile && line && zFormat;
}
)C";
  // The commands use relative names, so the shell has no need to quote the odd directory name.
  Result built = RunShell("cc -std=c99 -Wall -Werror -o prog out.c stub.c && ./prog");
  ASSERT_EQ(0, built.status) << built.err;
  // tclsh undoes the second quoting: it runs the source command, and the script prints the path
  // under which it was sourced.
  Result sourced = RunShell("tclsh", built.out);
  EXPECT_EQ((Result{cwd + "/./x.tcl\n", "", 0}), sourced);

  // An ordinary path is written as it is.
  ASSERT_EQ(0, chdir(dir.path().c_str()));
  // The script lies in the odd directory and not in this one, so the run reports it missing, yet
  // still writes the call with the plain path.
  EXPECT_EQ(Expected(Source(dir.path() + "/./x.tcl"), {"-dynamic"},
                     CantOpen(1, "x.tcl", "No such file or directory"), 1),
            TranslateHere("ZEL_INCLUDE(x.tcl)", {"-dynamic"}));
}

// ---- Programs built from the output ---------------------------------------------------------

// A script with every awkward byte, and the text that the program built from
// the output must hand to the runtime, as compression makes it.
const char kAwkward[] =
    "#!/usr/bin/wish -f\n"
    "# a comment \\\n"
    "  continued by a backslash \\\n"
    "  and once more\n"
    "  set q \"say \\\"hi\\\"\t'there'\"\n"
    "\tputs {a\\\\b}  ;# trailing\n"
    "#\"quoted\"\n"
    "#\n"
    "  # indented comment\n"
    "set bell \a1\n"
    "set hi \"\x80\xff\xc3\xa9\"\n"
    "set cr line\r\n"
    "# two backslashes end it \\\\\n"
    "set after 1\n"
    "# hidden \\x\n"
    "proc p {} { return [expr {1+2}] ; # not a comment here }\n"
    "set path C:\\\\dir\\\n"
    "  next line /* not C */ %d%s%%\n"
    "regexp {(a?\?)} ?\?= ?\?\?/\n"
    "set end \"no newline\"";

// Each comment line is down to its newline, three of them for the comment continued twice. A #
// after other text on its line is kept. The blanks before "next line" stay too, because the
// backslash at the end of the line above makes it a continuation and not a line start.
const char kAwkwardCompressed[] =
    "\n"
    "\n\n\n"
    "set q \"say \\\"hi\\\"\t'there'\"\n"
    "puts {a\\\\b}  ;# trailing\n"
    "\n"
    "\n"
    "\n"
    "set bell \a1\n"
    "set hi \"\x80\xff\xc3\xa9\"\n"
    "set cr line\r\n"
    "\n"
    "set after 1\n"
    "\n"
    "proc p {} { return [expr {1+2}] ; # not a comment here }\n"
    "set path C:\\\\dir\\\n"
    "  next line /* not C */ %d%s%%\n"
    "regexp {(a?\?)} ?\?= ?\?\?/\n"
    "set end \"no newline\"";

// Stands in for the runtime: writes the name and the text it is given.
const char kIncludeStandIn[] = R"C(#include <stdio.h>
#include <string.h>
void Zel_EvalInclude(const char *zName, char *zScript) {
  printf("[%s]\n", zName);
  fwrite(zScript, 1, strlen(zScript), stdout);
}
)C";

TEST(IncludeMacro, ProgramsReceiveTheScriptText) {
  // Everything after the first line stays.
  const std::string noCompress = std::string(kAwkward).replace(0, std::strlen("#!/usr/bin/wish -f"), "");
  // Each form is compiled strictly in the dialect it is meant for, and the string form also as
  // C++. With GCC the strict C modes replace trigraphs, so an unescaped pair of question marks in
  // the script would come out changed.
  struct {
    std::vector<std::string> options;
    const char *compiler;
    std::string text;
  } const cases[] = {
      {{}, "cc -x c -std=c99 -pedantic-errors", kAwkwardCompressed},
      {{}, "c++ -x c++ -std=c++17 -pedantic-errors", kAwkwardCompressed},
      {{"-K+R"}, "cc -x c -std=c89 -pedantic-errors", kAwkwardCompressed},
      {{"-nocompress"}, "cc -x c -std=c99 -pedantic-errors", noCompress},
      {{"-nocompress", "-K+R"}, "cc -x c -std=c89 -pedantic-errors", noCompress},
  };
  TempDir dir({{"awk.tcl", kAwkward}, {"stub.c", kIncludeStandIn}});
  ASSERT_EQ(0, RunShell("cc -c -std=c89 -Wall -Werror stub.c").status);
  for (const auto &c : cases) {
    SCOPED_TRACE(c.compiler);
    Result r = TranslateHere("int main(void) {\n  ZEL_INCLUDE(awk.tcl);\n  return 0;\n}\n",
                             c.options);
    ASSERT_EQ(0, r.status) << r.err;
    std::ofstream("out.c", std::ios::binary) << r.out;
    // The option "-x none" ends the forced language; without it the compiler would try to read
    // stub.o as source text.
    Result run =
        RunShell(std::string(c.compiler) + " -Wall -Werror -o prog out.c -x none stub.o && ./prog");
    EXPECT_EQ((Result{"[awk.tcl]\n" + c.text, "", 0}), run);
  }
}

// The compiler's line for the statement after the macro: embedding keeps it
// exact, the one-line replacements run early by the newlines they swallowed.
TEST(IncludeMacro, LineNumbersAfterTheMacro) {
  // The script's five lines make the array span several output lines, which would push later line
  // numbers up if nothing set them back.
  TempDir dir(Files{{"x.tcl", "# c\nset a 1\n\n  set b {\n  }\n"}});
  const std::string source =
      "int f(void) {\n"
      "  ZEL_INCLUDE(\n"
      "    x.tcl\n"
      "  );\n"
      "  return undeclared_name;\n"
      "}\n";
  struct {
    std::vector<std::string> options;
    Dialect dialect;
    int line;
  } const cases[] = {
      {{}, Dialect::kC99, 5},
      {{"-K+R"}, Dialect::kC89, 5},
      {{"-dynamic"}, Dialect::kC99, 5},
      {{"-dynamic", "-K+R"}, Dialect::kC89, 5},
  };
  // The line of the compiler's "prog.c:LINE:COL: error: ... undeclared_name".
  auto errorLine = [&](const std::string &text, Dialect dialect) {
    // Finds the name first and then searches backwards for the location that precedes it, as other
    // diagnostics may come earlier. The 7 skips "prog.c:". The result -1 matches no expected line,
    // so a missing diagnostic fails the test.
    std::string diagnostics = SyntaxErrors(text, dialect);
    std::size_t name = diagnostics.find("undeclared_name");
    if (name == std::string::npos) return -1;
    std::size_t at = diagnostics.rfind("prog.c:", name);
    if (at == std::string::npos) return -1;
    return std::atoi(diagnostics.c_str() + at + 7);
  };
  // Where the compiler skips the macro, the script's lines count all the same.
  const std::string skipped =
      "int f(void) {\n"
      "#if 0\n"
      "  ZEL_INCLUDE(x.tcl);\n"
      "#endif\n"
      "  return undeclared_name;\n"
      "}\n";
  for (const auto &c : cases) {
    for (const std::string &text : {source, skipped}) {
      Result r = TranslateHere(text, c.options);
      EXPECT_EQ(c.line, errorLine(r.out, c.dialect)) << r.out;
    }
  }
  fs::remove("x.tcl");
  Result missing = TranslateHere(source);
  EXPECT_EQ(CantOpen(4, "x.tcl", "No such file or directory"), missing.err);
  EXPECT_EQ(5, errorLine(missing.out, Dialect::kC99)) << missing.out;
}

// ---- Memory ----------------------------------------------------------------------------------

// Peak resident size, in KiB, of a child that translates prog.c to /dev/null.
long PeakKiBOfTranslation() {
  // The translation runs in a child because the peak size of a process does not go down again;
  // each measurement needs a process of its own.
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_WRONLY);
    FdInput in(0);
    FdOutput out(null), err(2);
    // _exit ends the child without the exit handlers and stdio buffers it inherited from the test
    // program.
    _exit(RunCommandLine({"zel2c", "prog.c"}, in, out, err));
  }
  int status = 0;
  struct rusage usage {};
  // A failed fork or wait, a child ended by a signal and a translation with errors all give -1,
  // which the caller must reject before it compares sizes.
  if (pid < 0 || wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0)
    return -1;
  // Linux gives this value in KiB.
  return usage.ru_maxrss;
}

// The bulk path, with 16- and 32-byte vectors, against the one-byte path on
// scripts made of the pieces where the rules meet: line starts, comments and
// their continuations, escapes, "?" pairs, quotes for both forms, control
// bytes and bytes of 128 and above.  The scripts are longer than a read
// block, so that pieces also stand across the ends of blocks and segments.
TEST(IncludeMacro, BulkPathMatchesTheOneByteReference) {
  // The newline is listed twice to make line starts, where comments and indentation matter, more
  // frequent.
  static const char *const kPieces[] = {
      "\n", "\n", "  ", "\t", " ", "#", "# ", "#\\", "#\t", "#!", "##", "\\", "\\\n", "\"", "'",
      "?", "??", "\r", "\x80", "\xff", "\x7f", "\x01", "set a b", "puts $x;", "{[expr {1}]}", "%d"};
  TempDir dir(Files{{"p.c", "ZEL_INCLUDE(x.tcl)\n"}});
  // The fixed seed gives the same scripts in every run, so a failure can be repeated. It must not
  // be zero, since the shifts and exclusive ors below would then yield nothing but zeros.
  std::uint64_t seed = 0x9e3779b97f4a7c15u;
  auto next = [&seed] {
    seed ^= seed << 13, seed ^= seed >> 7, seed ^= seed << 17;
    return seed;
  };
  for (int round = 0; round < 4; ++round) {
    // Odd rounds add a run of one repeated letter, up to 96 long, on about every third draw; even
    // rounds do so on about every fortieth and consist mainly of rule pieces.
    std::string script;
    // Long runs in some rounds, dense rule pieces in others.
    const unsigned plainEvery = round % 2 ? 3 : 40;
    while (script.size() < 150000) {
      const std::uint64_t k = next();
      if (k % plainEvery == 0)
        script.append(k % 97, 'a' + static_cast<char>(k % 26));
      else
        script += kPieces[k % std::size(kPieces)];
    }
    dir.Write("x.tcl", script);
    for (int kr = 0; kr < 2; ++kr)
      for (int compress = 0; compress < 2; ++compress) {
        std::string reference;
        // Variant 0 takes the one-byte path and supplies the reference, so it must run first.
        // Variant 1 is the bulk path without wide vectors and variant 2 the one with them. The
        // texts are compared as a truth value, which keeps a failure from printing two outputs of
        // more than 150000 bytes.
        for (int variant = 0; variant < 3; ++variant) {
          SCOPED_TRACE("round " + std::to_string(round) + (kr ? " -K+R" : "") +
                       (compress ? "" : " -nocompress") + " variant " + std::to_string(variant));
          // Each variant needs a new input, as the one before has been read to its end.
          StringInput input(ReadFile("p.c"));
          StringOutput out, diag;
          Options opts;
          opts.krFlag = kr;
          opts.compress_flag = compress;
          opts.fastPassThrough = variant != 0;
          opts.wideVectors = variant == 2;
          ASSERT_EQ(0, Translate(input, "p.c", out, diag, opts)) << diag.text;
          if (variant == 0)
            reference = out.text;
          else
            EXPECT_TRUE(reference == out.text) << "the bulk path differs from the one-byte path";
        }
      }
  }
}

TEST(IncludeMacro, LargeScriptStreamsInBoundedMemory) {
  TempDir dir;
  std::string block;
  while (block.size() < (1 << 20)) block += "  set a \"b\"\t;# c\n# comment \\\n more\nputs $a\n";
  std::ofstream("prog.c") << "int f(void) { ZEL_INCLUDE(big.tcl); return 0; }\n";
  long peak[2];
  // The second script is ten times the first. Holding it whole would add about 90 MiB to the peak,
  // far above the 4 MiB allowed, while buffers of a fixed size cost both runs the same.
  for (int i = 0; i < 2; ++i) {
    const int megabytes = i == 0 ? 10 : 100;
    {
      // The inner block closes the stream, so the whole file is written before the child reads it.
      std::ofstream big("big.tcl", std::ios::binary);
      for (int n = 0; n < megabytes; ++n) big << block;
    }
    peak[i] = PeakKiBOfTranslation();
    fs::remove("big.tcl");
    // Rejects the -1 of a failed child, which could otherwise make the difference look small.
    ASSERT_GT(peak[i], 0);
  }
  // Both children start from a copy of this process; only growth counts.
  EXPECT_LT(peak[1] - peak[0], 4 * 1024) << peak[0] << " KiB vs " << peak[1] << " KiB";
}

}  // namespace
}  // namespace zel2c::test
