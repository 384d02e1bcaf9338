// The command line: which argument is an option and which the input name,
// how the input is opened, what is reported, and the exit status.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <set>
#include <sstream>

#include "test_util.h"

namespace zel2c::test {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// The translation of body read from an input called name.
std::string Framed(const std::string &name, const std::string &base, const std::string &body,
                   bool kr = false, bool dynamic = false) {
  // The body is expected to come through byte for byte. The callers spell out base, the C name
  // that belongs to the input name: x.c gives x_c, -K+R gives _k_r, and a directory part is
  // dropped.
  return Prologue(name, kr, dynamic) + body + Epilogue(base, "", kr, LastLine(body));
}

// An empty from would match at every position and the loop would not end, so callers must pass
// some text.
std::string Replace(std::string s, const std::string &from, const std::string &to) {
  // Stepping over the text just put in keeps it from being searched again: replacing a by aa in
  // "a" ends at "aa".
  for (std::size_t at = 0; (at = s.find(from, at)) != s.npos; at += to.size())
    s.replace(at, from.size(), to);
  return s;
}

const char kNoScript[] = ": can't open include file \"s.tcl\": No such file or directory\n";
// The script is named without a directory, so whether lib/s.tcl is found depends on -I alone.
const std::string kIncludeS = "ZEL_INCLUDE(s.tcl)\n";

std::string Repeat(const std::string &s, int n) {
  std::string r;
  for (int i = 0; i < n; ++i) r += s;
  return r;
}

// 300 script files that cannot be found: 300 counted errors.
std::string ManyMissing() { return Repeat("ZEL_INCLUDE(missing.tcl)\n", 300); }
// Must stay in step with ManyMissing: the include on line n gives message n, in line order. The
// name x.c is fixed here, so a case that uses this text must call its input x.c.
std::string ManyMissingMessages() {
  std::string err;
  for (int line = 1; line <= 300; ++line)
    err += "ERROR: x.c line " + std::to_string(line) +
           ": can't open include file \"missing.tcl\": No such file or directory\n";
  return err;
}

// One run of the translator and what it must give. Check writes the files, runs with args and in,
// then compares the two streams and the status.
struct Case {
  const char *what;
  std::vector<std::string> args;
  std::vector<std::pair<std::string, std::string>> files;
  std::string in;
  // An optional that holds "" is still compared, and then demands that nothing was written;
  // std::nullopt leaves the output unchecked.
  std::optional<std::string> out;  // not compared when empty
  // Compared in full, so "" means no message at all. A leading "$0" stands for the executable's
  // path.
  std::string err;
  int status;
};

// "@DIR@" in arguments and files stands for the temporary directory without
// its leading "/".
void Check(const Case &c, bool executable) {
  SCOPED_TRACE(c.what);
  TempDir dir;
  // Without its "/" the path becomes absolute again only if something puts a "/" before it. For
  // /tmp/ab the script is named tmp/ab/s.tcl, which an empty search directory would turn into
  // /tmp/ab/s.tcl, a file that exists. That is how the cases with a bare -I can tell whether the
  // root is searched.
  const std::string rel = dir.path().substr(1);
  for (const auto &[name, content] : c.files) dir.Write(name, Replace(content, "@DIR@", rel));
  std::vector<std::string> args;
  for (const std::string &a : c.args) args.push_back(Replace(a, "@DIR@", rel));
  // The same kind of case runs either inside this process or through the built program, so both
  // must agree on streams and status.
  Result got = executable ? RunZel2cExecutable(args, c.in) : RunZel2c(args, c.in);
  if (c.out) {
    EXPECT_EQ(*c.out, got.out);
  }
  // That path depends on where the tree was built, so just its leading "/" and the text after it
  // are checked; substr(2) cuts off the "$0".
  if (c.err.starts_with("$0")) {  // the executable's own path
    EXPECT_TRUE(got.err.starts_with("/")) << got.err;
    EXPECT_TRUE(got.err.ends_with(c.err.substr(2))) << got.err;
  } else {
    EXPECT_EQ(Replace(c.err, "@DIR@", rel), got.err);
  }
  EXPECT_EQ(c.status, got.status);
}

// The s suffix takes the length from the literal. Made from a plain character pointer, the string
// would end at the first NUL, after the "a".
const std::string kNuls = "a\0b \"c\0d\" '\0' /*\0*/ //\0\n\n#x\0y\n\0"s;
// Two includes that fail and a comment left open add up to the status 3. The cases that read a
// file put its name in place of "(stdin)".
const std::string kThreeErrors =
    "ERROR: (stdin) line 1: can't open include file \"missing.tcl\": No such file or directory\n"
    "ERROR: (stdin) line 2: can't open include file \"missing.tcl\": No such file or directory\n"
    "ERROR: Unterminated comment starting at line 3 of (stdin).\n";
const std::string kOnlyOne = "zel2c: only one input file allowed\n";
// The hint that follows the main message, once for each name that begins with "-" and stands
// before any "--". A name after "--" was plainly meant as one and gets no hint.
std::string TakenAsName(const std::string &name) {
  return "zel2c: \"" + name +
         "\" was taken as a file name, not an option: unknown options are not recognised "
         "(see --help)\n";
}
const std::string kNoFile = ": No such file or directory\n";

TEST(CommandLine, Cases) {
  const std::string text = "int x; /* c */\n#define Y 1\n";
  // Longer than the 255 bytes that Linux allows for one file name, so opening it fails for its
  // length and not because it is missing.
  const std::string longName(1000, 'n');
  // Each row gives what, args, files, standard input, expected output, expected messages and
  // status, in the order of the fields of Case. Rows that fail before translating expect the
  // output "", while rows whose errors come up during translation leave it unchecked.
  const std::vector<Case> cases = {
      {"no arguments: standard input", {}, {}, text, Framed("(stdin)", "_stdin_", text), "", 0},
      {"-- alone: standard input", {"--"}, {}, text, Framed("(stdin)", "_stdin_", text), "", 0},
      {"a named file", {"x.c"}, {{"x.c", text}}, "ignored", Framed("x.c", "x_c", text), "", 0},
      {"options before the name", {"-dynamic", "-noshroud", "-nocompress", "x.c"},
       {{"x.c", text}}, "", Framed("x.c", "x_c", text, false, true), "", 0},
      {"an option after the name", {"x.c", "-K+R"}, {{"x.c", text}}, "",
       Framed("x.c", "x_c", text, true), "", 0},
      {"all options after the name", {"x.c", "-dynamic", "-K+R"}, {{"x.c", text}}, "",
       Framed("x.c", "x_c", text, true, true), "", 0},
      {"an argument that only begins like an option", {"-dynamicx"}, {{"-dynamicx", text}}, "",
       Framed("-dynamicx", "_dynamicx", text), "", 0},
      {"a lone - is a file name", {"-"}, {{"-", text}}, "other", Framed("-", "_", text), "", 0},
      {"two names", {"a.c", "b.c"}, {{"a.c", text}, {"b.c", text}}, "", "", kOnlyOne, 1},
      {"two names, neither openable", {"a.c", "b.c"}, {}, "", "", kOnlyOne, 1},
      {"-- then an option word is a name", {"x.c", "--", "-dynamic"}, {{"x.c", text}}, "", "",
       kOnlyOne, 1},
      {"-- then -K+R names a file", {"--", "-K+R"}, {{"-K+R", text}}, "",
       Framed("-K+R", "_k_r", text), "", 0},
      {"options before -- still count", {"-K+R", "--", "x.c"}, {{"x.c", text}}, "",
       Framed("x.c", "x_c", text, true), "", 0},
      {"a second -- is a name", {"--", "--"}, {{"--", text}}, "", Framed("--", "__", text), "",
       0},
      {"a second -- and a name are two names", {"--", "--", "x.c"}, {{"x.c", text}}, "", "",
       kOnlyOne, 1},
      {"-I after -- is a name, not a directory", {"--", "-Ilib"},
       {{"-Ilib", kIncludeS}, {"lib/s.tcl", "puts hi\n"}}, "", std::nullopt,
       std::string("ERROR: -Ilib line 1") + kNoScript, 1},
      {"-Idir, also after the name, is searched", {"x.c", "-Ilib"}, {{"x.c", kIncludeS}, {"lib/s.tcl", "puts hi\n"}},
       "", std::nullopt, "", 0},
      {"a directory is not searched without -I", {"x.c"},
       {{"x.c", kIncludeS}, {"lib/s.tcl", "puts hi\n"}}, "", std::nullopt,
       std::string("ERROR: x.c line 1") + kNoScript, 1},
      // An empty directory would search from the root of the file system.
      {"-I alone is refused", {"x.c", "-I"},
       {{"x.c", "ZEL_INCLUDE(@DIR@/s.tcl)\n"}, {"s.tcl", "puts hi\n"}}, "", "",
       "zel2c: -I takes its directory in the same argument, as in -Iscripts; a bare -I would "
       "make ZEL_INCLUDE search the root of the file system\n", 1},
      {"-I then an option is refused", {"-I", "-K+R", "x.c"}, {{"x.c", text}}, "", "",
       "zel2c: -I takes its directory in the same argument, as in -Iscripts; a bare -I would "
       "make ZEL_INCLUDE search the root of the file system\n", 1},
      {"-I then the input name", {"-I", "x.c"}, {{"x.c", text}}, "", "",
       "zel2c: -I takes its directory in the same argument: -Ix.c, not -I x.c\n", 1},
      {"without it the root is not tried", {"x.c"},
       {{"x.c", "ZEL_INCLUDE(@DIR@/s.tcl)\n"}, {"s.tcl", "puts hi\n"}}, "", std::nullopt,
       "ERROR: x.c line 1: can't open include file \"@DIR@/s.tcl\": No such file or directory\n",
       1},
      {"-I then a directory name", {"-I", "lib", "x.c"}, {{"x.c", text}, {"lib/s.tcl", ""}}, "",
       "", "zel2c: -I takes its directory in the same argument: -Ilib, not -I lib\n", 1},
      {"a missing file", {"missing.c"}, {}, "", "",
       "Can't open \"missing.c\": No such file or directory\n", 1},
      {"a name too long: at most 900 bytes of it", {longName}, {}, "", "",
       "Can't open \"" + longName.substr(0, 900) + "\": File name too long\n", 1},
      {"a directory", {"dir"}, {{"dir/x.c", text}}, "", "",
       "Can't open \"dir\": Is a directory\n", 1},
      {"(stdin) in messages", {}, {}, "x;\n\"open", std::nullopt,
       "ERROR: Unterminated string beginning on line 2 of (stdin).\n", 1},
      {"three counted errors", {"x.c"},
       {{"x.c", "ZEL_INCLUDE(missing.tcl)\nZEL_INCLUDE(missing.tcl)\n/* open"}}, "",
       std::nullopt, Replace(kThreeErrors, "(stdin)", "x.c"), 3},
      {"300 counted errors: status capped at 255", {"x.c"}, {{"x.c", ManyMissing()}}, "",
       std::nullopt, ManyMissingMessages(), 255},
      {"a mistyped option, then the name", {"-nocompres", "x.c"}, {{"x.c", text}}, "", "",
       kOnlyOne + TakenAsName("-nocompres"), 1},
      {"the name, then a mistyped option", {"x.c", "-K+r"}, {{"x.c", text}}, "", "",
       kOnlyOne + TakenAsName("-K+r"), 1},
      {"two option-like names", {"-a", "-b"}, {}, "", "",
       kOnlyOne + TakenAsName("-a") + TakenAsName("-b"), 1},
      {"an option-like name that cannot be opened", {"-nocompres"}, {}, "", "",
       "Can't open \"-nocompres\"" + kNoFile + TakenAsName("-nocompres"), 1},
      {"a lone - that cannot be opened", {"-"}, {}, "", "",
       "Can't open \"-\"" + kNoFile + TakenAsName("-"), 1},
      {"after -- a name is plainly a name", {"--", "-x"}, {}, "", "",
       "Can't open \"-x\"" + kNoFile, 1},
      {"after --, two names", {"-a", "--", "-b"}, {}, "", "",
       kOnlyOne + TakenAsName("-a"), 1},
      {"--help after -- is a name", {"--", "--help"}, {}, "", "",
       "Can't open \"--help\"" + kNoFile, 1},
      {"--help wins over everything else", {"a.c", "b.c", "--depfile=", "--help"}, {}, "",
       std::nullopt, "", 0},
      {"NUL bytes in text, constants, comments, directives", {}, {},
       kNuls, Framed("(stdin)", "_stdin_", kNuls),
       "", 0},
  };
  for (const Case &c : cases) Check(c, false);
}

// main turns the status and the streams into the process's own.
TEST(CommandLine, Executable) {
  // The NUL bytes must also survive the real process's standard input and output, not just the
  // strings used inside this process.
  const std::string text = kNuls;
  // A few rows of the table above, chosen where the process itself matters. An exit status keeps
  // its low eight bits, so 300 errors passed on as they are would be seen as 300 - 256 = 44; a
  // count of 256 would even look like success.
  const std::vector<Case> cases = {
      {"standard input", {}, {}, text, Framed("(stdin)", "_stdin_", text), "", 0},
      {"an option after the name", {"x.c", "-K+R"}, {{"x.c", text}}, "",
       Framed("x.c", "x_c", text, true), "", 0},
      {"two names", {"a.c", "b.c"}, {}, "", "", "$0: only one input file allowed\n", 1},
      {"a missing file", {"missing.c"}, {}, "", "",
       "Can't open \"missing.c\": No such file or directory\n", 1},
      {"a directory", {"dir"}, {{"dir/x.c", text}}, "", "",
       "Can't open \"dir\": Is a directory\n", 1},
      {"three counted errors", {}, {}, "ZEL_INCLUDE(missing.tcl)\nZEL_INCLUDE(missing.tcl)\n/*",
       std::nullopt, kThreeErrors, 3},
      {"300 counted errors: 255, not 300 % 256", {"x.c"}, {{"x.c", ManyMissing()}}, "",
       std::nullopt, ManyMissingMessages(), 255},
  };
  for (const Case &c : cases) Check(c, true);
}

// --help lists every option that the README's table of options documents,
// one line each, and the two texts go to standard output.
TEST(CommandLine, HelpAndVersion) {
  Result help = RunZel2cExecutable({"--help"});
  EXPECT_EQ("", help.err);
  EXPECT_EQ(0, help.status);
  EXPECT_TRUE(help.out.starts_with("Usage: zel2c [OPTION]... [--] [FILE.c]\n")) << help.out;
  // Sets make the comparison independent of the order in which the help and the README give the
  // options.
  std::set<std::string> listed;
  std::istringstream lines(help.out);
  for (std::string line; std::getline(lines, line);) {
    EXPECT_LE(line.size(), 79u) << line;
    // An option starts at column 2 and ends at the next blank: in "  -dynamic  text" the blank is
    // at 10, so 10 - 2 = 8 bytes are taken. With no blank after it, the rest of the line is taken.
    if (line.starts_with("  -")) listed.insert(line.substr(2, line.find(' ', 2) - 2));
  }
  std::set<std::string> documented;
  // A table row begins with a bar, a blank and a backquote, which puts the option at column 3; it
  // runs up to the closing backquote.
  std::istringstream readme(ReadFile(TESTS_DIR "/../README.md"));
  for (std::string line; std::getline(readme, line);)
    if (line.starts_with("| `-")) documented.insert(line.substr(3, line.find('`', 3) - 3));
  // Equality works both ways: an option missing from the help fails as surely as one missing from
  // the README.
  EXPECT_EQ(documented, listed);
  EXPECT_TRUE(help.out.ends_with("\nMore in the manual page: man zel2c\n")) << help.out;

  // No x.c is created here, so success also shows that --version is answered without opening the
  // input.
  Result version = RunZel2cExecutable({"-K+R", "--version", "x.c"});
  EXPECT_EQ("", version.err);
  EXPECT_EQ(0, version.status);
  // "zel2c MAJOR.MINOR.PATCH"
  std::string number = version.out.substr(0, version.out.size() - 1);
  // An ASSERT, since the checks below make sense only once the prefix is known to be there.
  ASSERT_TRUE(number.starts_with("zel2c ") && version.out.ends_with("\n")) << version.out;
  // "zel2c " is six bytes long; what stays is the bare number.
  number.erase(0, 6);
  int dots = 0;
  for (char ch : number) dots += ch == '.';
  EXPECT_EQ(2, dots) << version.out;
  EXPECT_EQ(std::string::npos, number.find_first_not_of("0123456789.")) << version.out;
  // Needed beside the two checks before it: "12..3" has two dots and nothing but digits and dots,
  // yet lacks its middle part.
  EXPECT_EQ(std::string::npos, number.find("..")) << version.out;
}

// The built executable next to this test binary, quoted for the shell, for
// redirections that RunZel2cExecutable cannot express.
std::string QuotedExecutable() {
  // On Linux this link leads to the running test binary, wherever the tests were started from.
  fs::path self = fs::read_symlink("/proc/self/exe");
  std::string quoted = "'";
  // Two steps up and down into src: a test at /b/tests/t finds /b/src/zel2c. The build tree must
  // keep this layout.
  quoted += (self.parent_path().parent_path() / "src" / "zel2c").string();
  return quoted += '\'';
}

TEST(CommandLine, WriteFailureIsReported) {
  // Short output fails at the final flush, long output while translating.
  for (std::size_t size : {10u, 3u << 20}) {
    SCOPED_TRACE(size);
    TempDir dir({{"x.c", std::string(size, 'x') + "\n"}});
    // On Linux every write to /dev/full fails with "No space left on device", so no disk has to be
    // filled.
    Result r = RunShell(QuotedExecutable() + " x.c >/dev/full");
    EXPECT_EQ("Can't write the output: No space left on device\n", r.err);
    EXPECT_EQ(1, r.status);
  }
  for (const char *option : {"--help", "--version"}) {
    Result r = RunShell(QuotedExecutable() + " " + option + " >/dev/full");
    EXPECT_EQ("Can't write the output: No space left on device\n", r.err) << option;
    EXPECT_EQ(1, r.status) << option;
  }
}

// A closed standard descriptor is not taken by the input or a script file,
// which would then pass for standard output or standard input.
TEST(CommandLine, ClosedStandardDescriptors) {
  TempDir dir({{"x.c", "int x;\n"}, {"s.c", "ZEL_INCLUDE(a.tcl)\n"}, {"a.tcl", "set a 1\n"}});
  // The shell's ">&-" closes descriptor 1 and "<&-" closes 0. An open call takes the lowest free
  // number, so x.c, or a.tcl included from s.c, could land on 1 and be written to as if it were
  // the output. The error text shows that the descriptor stayed closed.
  const struct {
    std::string redirections, err;
  } cases[] = {
      {"x.c >&-", "Can't write the output: Bad file descriptor\n"},
      {"<s.c >&-", "Can't write the output: Bad file descriptor\n"},
      {"<&- >/dev/null", "Can't read \"(stdin)\": Bad file descriptor\n"},
  };
  for (const auto &c : cases) {
    Result r = RunShell(QuotedExecutable() + " " + c.redirections);
    EXPECT_EQ(c.err, r.err) << c.redirections;
    EXPECT_EQ(1, r.status) << c.redirections;
  }
  // Without standard error the translation still succeeds.
  EXPECT_EQ(0, RunShell(QuotedExecutable() + " s.c >/dev/null 2>&-").status);
}

TEST(CommandLine, ReadFailureIsFatal) {
  TempDir dir;
  // The shell can open a directory for reading, so the failure comes with the first read. Hence
  // "Can't read" here, where a directory given by name is reported with "Can't open".
  Result r = RunShell(QuotedExecutable() + " <.");
  EXPECT_EQ("Can't read \"(stdin)\": Is a directory\n", r.err);
  EXPECT_EQ(1, r.status);
}

// The input's name reaches C in two places: the prologue's comment and the
// line directives, where it becomes a string literal and so __FILE__.
TEST(CommandLine, AnyFileNameGivesValidC) {
  // A file name as it is on disk, as the prologue's comment shows it, and as it is spelled between
  // the quotes of a line directive.
  struct Name {
    std::string name, inComment, inLiteral;
  };
  // In the comment a blank goes after a "*" that could meet a "/" and close it, also across a
  // spliced line, whether the backslash is written as such, followed by blanks, or as a trigraph.
  // In the literal, quotes and backslashes get a backslash, the second of two question marks is
  // escaped so that no trigraph forms, and control bytes become three octal digits: 0x1f is \037.
  // Bytes from 0x80 up stay as they are.
  const std::vector<Name> names = {
      {"plain/x.c", "plain/x.c", "plain/x.c"},
      {"q\"b\\s\x01\x1f\x7f\xc3\xa9?\?=*/x.c", "q\"b\\s\x01\x1f\x7f\xc3\xa9?\?=* /x.c",
       "q\\\"b\\\\s\\001\\037\\177\xc3\xa9?\\?=*/x.c"},
      {"new\nline*\\\n/x.c", "new\nline* \\\n/x.c", "new\\nline*\\\\\\n/x.c"},
      {"blank*\\ \n/x.c", "blank* \\ \n/x.c", "blank*\\\\ \\n/x.c"},
      {"tri*?\?/\n/x.c", "tri* ?\?/\n/x.c", "tri*?\\?/\\n/x.c"},
  };
  // The program prints its __FILE__ with fwrite and the array's size, less the final NUL, so no
  // byte of the name is interpreted on the way out.
  const std::string body =
      "#include <stdio.h>\n"
      "int main(void) {\n"
      "  static const char f[] = __FILE__;\n"
      "  fwrite(f, 1, sizeof f - 1, stdout);\n"
      "  return 0;\n"
      "}\n";
  for (const Name &n : names) {
    SCOPED_TRACE(n.inLiteral);
    TempDir dir({{n.name, body}});
    for (bool kr : {false, true}) {
      std::string want = Framed(n.name, "x_c", body, kr);
      // The text around the name picks out the place: this replacement concerns the comment, the
      // next one the line directives. For plain/x.c both change nothing.
      want = Replace(want, "from \"" + n.name + "\" */", "from \"" + n.inComment + "\" */");
      want = Replace(want, "#line 1 \"" + n.name + "\"", "#line 1 \"" + n.inLiteral + "\"");
      Result got = RunZel2c(kr ? std::vector<std::string>{"-K+R", n.name}
                               : std::vector<std::string>{n.name});
      EXPECT_EQ(want, got.out);
      EXPECT_EQ("", got.err);
      EXPECT_EQ(0, got.status);
      ExpectCompiles(got.out, kr);
      // The body uses a prototype, so the program is built and run for the standard form; the
      // other form is just compiled above.
      if (!kr) {
        dir.Write("out.c", got.out);
        Result run = RunShell("cc -w -o prog out.c && ./prog");
        // The full circle: the C compiler decodes the literal and must arrive at the name on disk.
        // If the build fails, its messages are in run.err.
        EXPECT_EQ(n.name, run.out) << run.err;
      }
    }
  }
}

}  // namespace
}  // namespace zel2c::test
