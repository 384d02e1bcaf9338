// --depfile= and --deptarget=: a Make rule naming the input and every script
// file that was embedded, for the build tool to translate again when one
// changes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <ctime>

#include "test_util.h"

namespace zel2c::test {
namespace {

std::string Cwd() {
  char buf[PATH_MAX];
  return getcwd(buf, sizeof buf) ? buf : "";
}

using Files = std::vector<std::pair<std::string, std::string>>;

bool Exists(const std::string &path) { return access(path.c_str(), F_OK) == 0; }

const char *kProgram = "int a;\nZEL_INCLUDE(top.tcl);\nZEL_INCLUDE(lib.tcl)\nZEL_INCLUDE(top.tcl);\n";

TEST(Depfile, NamesTheInputAndEachEmbeddedScriptOnce) {
  TempDir dir({{"prog.c", kProgram}, {"top.tcl", "set a 1\n"}, {"inc/lib.tcl", "set b 2\n"}});
  const std::string d = Cwd();
  Result plain = RunZel2c({"-Iinc", "prog.c"});
  ASSERT_EQ(0, plain.status) << plain.err;

  // The option changes nothing of the translation, wherever it stands before "--".
  EXPECT_EQ(plain, RunZel2c({"-Iinc", "prog.c", "--depfile=prog.c.d"}));
  const std::string rule = ReadFile("prog.c.d");
  EXPECT_EQ(plain, RunZel2c({"-Iinc", "--depfile=prog.c.d", "prog.c"}));
  EXPECT_EQ(rule, ReadFile("prog.c.d"));
  EXPECT_EQ("prog.c: \\\n " + d + "/prog.c \\\n " + d + "/top.tcl \\\n " + d +
                "/inc/lib.tcl\n\n" + d + "/top.tcl:\n\n" + d + "/inc/lib.tcl:\n",
            rule);

  // Absolute names stay as they are; the target is written as given.
  EXPECT_EQ(plain.status, RunZel2c({"-I" + d + "/inc", "--deptarget=gen/p.c", "--depfile=x",
                                    d + "/prog.c"})
                              .status);
  EXPECT_EQ("gen/p.c: \\\n " + d + "/prog.c \\\n " + d + "/top.tcl \\\n " + d +
                "/inc/lib.tcl\n\n" + d + "/top.tcl:\n\n" + d + "/inc/lib.tcl:\n",
            ReadFile("x"));

  // With --output= the target is the output file, whatever the depfile's name.
  EXPECT_EQ(0, RunZel2c({"-Iinc", "--output=gen.c", "--depfile=deps", "prog.c"}).status);
  EXPECT_TRUE(ReadFile("deps").starts_with("gen.c: \\\n " + d + "/prog.c \\\n")) << ReadFile("deps");
  EXPECT_EQ(plain.out, ReadFile("gen.c"));
}

TEST(Depfile, ScriptsNotEmbeddedAreNotNamed) {
  TempDir dir({{"prog.c", kProgram}, {"top.tcl", "set a 1\n"}, {"inc/lib.tcl", "set b 2\n"}});
  const std::string d = Cwd();

  // Sourced at run time: the translation does not depend on the text.
  Result r = RunZel2c({"-dynamic", "-Iinc", "--depfile=prog.c.d", "prog.c"});
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ("prog.c: \\\n " + d + "/prog.c\n", ReadFile("prog.c.d"));
}

// A run with errors writes no rule and keeps the one before: a rule of what
// a failed run read could leave out the script whose change made the build
// run, and the old output would then look up to date.
TEST(Depfile, RunWithErrorsWritesNoRule) {
  TempDir dir({{"prog.c", kProgram}, {"top.tcl", "set a 1\n"}});
  EXPECT_EQ(1, RunZel2c({"--depfile=new.c.d", "prog.c"}).status);
  EXPECT_FALSE(Exists("new.c.d"));
  dir.Write("old.c.d", "old rule\n");
  Result r = RunZel2c({"--depfile=old.c.d", "prog.c"});
  EXPECT_EQ(1, r.status);
  EXPECT_NE(std::string::npos, r.err.find("can't open include file \"lib.tcl\"")) << r.err;
  EXPECT_EQ("old rule\n", ReadFile("old.c.d"));
}

TEST(Depfile, MakeSpecialCharactersAreEscaped) {
  // A script name ends at white space; a directory may hold blanks.
  TempDir dir({{"a b$#.c", "ZEL_INCLUDE(s$#.tcl)\n"}, {"d ir/s$#.tcl", "x\n"}});
  const std::string d = Cwd();
  ASSERT_EQ(0, RunZel2c({"--deptarget=o ut$#.c", "--depfile=dep", "-Id ir", "a b$#.c"}).status);
  EXPECT_EQ("o\\ ut$$\\#.c: \\\n " + d + "/a\\ b$$\\#.c \\\n " + d + "/d\\ ir/s$$\\#.tcl\n\n" +
                d + "/d\\ ir/s$$\\#.tcl:\n",
            ReadFile("dep"));
}

std::string Quoted(const std::string &s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Sets a file's modification time to now less some seconds.
void SetAge(const std::string &path, int seconds) {
  const timespec times[2] = {{std::time(nullptr) - seconds, 0}, {std::time(nullptr) - seconds, 0}};
  ASSERT_EQ(0, utimensat(AT_FDCWD, path.c_str(), times, 0)) << path;
}

// The rule as make and ninja read it, not as it looks: for each name, a
// build by each tool translates, a second does nothing, and one after the
// script changed translates again.  Names that one of them would misread
// are refused.
TEST(Depfile, MakeAndNinjaReadTheNamesAsWritten) {
  if (RunShell("command -v make && command -v ninja").status != 0)
    GTEST_SKIP() << "make or ninja is not installed";
  const char *kHeld[] = {"a b", "#", ":", "$(x)$", "a\\b", "\xc3\xa9", "+,~!@{}()]-."};
  const std::string makefile = "out.c: in.c\n\t./translate\n-include out.c.d\n";
  const std::string ninja = "rule t\n  command = ./translate\n  depfile = out.c.d\n";
  const std::vector<std::pair<std::string, std::string>> tools = {
      {"make -s", makefile},
      {"ninja -f b.ninja", ninja + "build out.c: t in.c\n"},
      // Meson's way: ninja takes the rule into its own log.
      {"ninja -f b.ninja", ninja + "  deps = gcc\nbuild out.c: t in.c\n"},
  };
  for (const char *held : kHeld) {
    for (const auto &[tool, script] : tools) {
      SCOPED_TRACE(std::string(held) + ", " + tool + (script.find("deps") != script.npos ? " deps" : ""));
      const std::string scripts = std::string("d") + held + "ir";
      TempDir dir({{"in.c", "ZEL_INCLUDE(s.tcl)\n"}, {scripts + "/s.tcl", "set a 1\n"},
                   {"Makefile", makefile}, {"b.ninja", script},
                   {"translate", "#!/bin/sh\necho run >>log\nexec " + Quoted(Zel2cPath()) + " " +
                                     Quoted("-I" + scripts) +
                                     " --output=out.c --depfile=out.c.d in.c\n"}});
      ASSERT_EQ(0, chmod("translate", 0755));
      SetAge("in.c", 100);
      SetAge(scripts + "/s.tcl", 100);
      auto build = [&, &tool = tool](std::size_t runs) {
        Result r = RunShell(tool);
        EXPECT_EQ(0, r.status) << r.out << r.err;
        EXPECT_EQ("", r.err);
        std::string log = ReadFile("log");
        EXPECT_EQ(runs, static_cast<std::size_t>(std::count(log.begin(), log.end(), '\n')));
      };
      build(1);
      build(1);
      SetAge("out.c", 50);
      SetAge(scripts + "/s.tcl", 10);
      build(2);
      build(2);
    }
  }

  // Each byte that one of them ends a name at, or reads as something else.
  const std::string kRefused[] = {";", "=", "%", "|", "*", "?", "[", "'", "\"", "&", "^", "<",
                                  ">", "`", "\t", "\x01", "\x7f", "\\ ", "\\$", "\\#", "\\:"};
  for (const std::string &refused : kRefused) {
    SCOPED_TRACE(refused);
    const std::string scripts = "d" + refused + "ir";
    TempDir dir({{"in.c", "ZEL_INCLUDE(s.tcl)\n"}, {scripts + "/s.tcl", "set a 1\n"}});
    Result r = RunZel2c({"-I" + scripts, "--output=out.c", "--depfile=out.c.d", "in.c"});
    EXPECT_EQ(1, r.status);
    EXPECT_TRUE(r.err.starts_with("Can't write \"out.c.d\": a Make rule cannot name \"")) << r.err;
    EXPECT_FALSE(Exists("out.c"));
    EXPECT_FALSE(Exists("out.c.d"));
  }
  // A home directory in front; a member of an archive.
  TempDir dir({{"in(c)", "int a;\n"}, {"in.c", "int a;\n"}});
  for (const std::vector<std::string> &args : {std::vector<std::string>{"--depfile=o.d", "--deptarget=~x", "in.c"},
                                               std::vector<std::string>{"--depfile=o.d", "--deptarget=a(b)", "in.c"},
                                               std::vector<std::string>{"--depfile=o.d", "in(c)"}}) {
    Result r = RunZel2c(args);
    EXPECT_EQ(1, r.status) << args[1];
    EXPECT_TRUE(r.err.starts_with("Can't write \"o.d\": a Make rule cannot name \"")) << r.err;
  }
}

TEST(Depfile, ColonsAreEscapedNamesARuleCannotHoldAreErrors) {
  TempDir dir({{"a:b.c", "int a;\n"}, {"x.c", "ZEL_INCLUDE(s\\)\n"}, {"s\\", "x\n"}});
  const std::string d = Cwd();
  ASSERT_EQ(0, RunZel2c({"--depfile=t:1.c.d", "a:b.c"}).status);
  EXPECT_EQ("t\\:1.c: \\\n " + d + "/a\\:b.c\n", ReadFile("t:1.c.d"));

  // A line end splits the rule; a backslash before a blank or at the end of a
  // name would escape what follows it.
  struct Case {
    std::string name, err;
  } cases[] = {
      {"in\nput.c", "\"" + d + "/in\\nput.c\""},
      {"cr\r.c", "\"" + d + "/cr\\015.c\""},
      {"back\\ slash.c", "\"" + d + "/back\\\\ slash.c\""},
      {"x.c", "\"" + d + "/s\\\\\""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    dir.Write(c.name, c.name == "x.c" ? "ZEL_INCLUDE(s\\)\n" : "int a;\n");
    Result plain = RunZel2c({c.name});
    Result r = RunZel2c({"--depfile=o.d", c.name});
    EXPECT_EQ(plain.out, r.out);
    EXPECT_EQ("Can't write \"o.d\": a Make rule cannot name " + c.err + "\n", r.err);
    EXPECT_EQ(1, r.status);
    EXPECT_FALSE(Exists("o.d"));
  }
}

TEST(Depfile, StandardInputHasNoInputPrerequisite) {
  TempDir dir(Files{{"top.tcl", "set a 1\n"}});
  ASSERT_EQ(0, RunZel2c({"--depfile=out.c.d"}, "ZEL_INCLUDE(top.tcl)\n").status);
  EXPECT_EQ("out.c: \\\n " + Cwd() + "/top.tcl\n\n" + Cwd() + "/top.tcl:\n", ReadFile("out.c.d"));
}

TEST(Depfile, ArgumentsThatAreNoOption) {
  TempDir dir({{"--depfile=a.d", "int a;\n"}, {"x.c", "int x;\n"}});
  // After "--" the spelling is an input name like any other.
  Result r = RunZel2c({"--", "--depfile=a.d"});
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_NE(std::string::npos, r.out.find("int a;\n"));
  // A bare "--depfile" was always an input name, and still is; the message
  // says so.
  r = RunZel2c({"--depfile", "x.c"});
  EXPECT_EQ("zel2c: only one input file allowed\n"
            "zel2c: \"--depfile\" was taken as a file name, not an option: unknown options are "
            "not recognised (see --help)\n",
            r.err);

  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"--depfile=", "x.c"}, "zel2c: --depfile= needs a file name\n"},
      {{"--deptarget=", "x.c"}, "zel2c: --deptarget= needs a name\n"},
      {{"--depfile=x.dep", "x.c"}, "zel2c: --depfile= needs --deptarget= unless its name ends in .d\n"},
      {{"--depfile=.d", "x.c"}, "zel2c: --depfile= needs --deptarget= unless its name ends in .d\n"},
  };
  for (const Case &c : cases) {
    r = RunZel2c(c.args);
    EXPECT_EQ((Result{"", c.err, 1}), r) << c.args[0];
  }
  EXPECT_FALSE(Exists("x.dep"));
}

TEST(Depfile, UnwritableFileFailsTheRunAfterTheOutput) {
  TempDir dir(Files{{"x.c", "int x;\n"}});
  Result plain = RunZel2c({"x.c"});
  Result r = RunZel2c({"--depfile=no/such/dir/x.c.d", "x.c"});
  EXPECT_EQ(plain.out, r.out);
  EXPECT_EQ("Can't write \"no/such/dir/x.c.d\": No such file or directory\n", r.err);
  EXPECT_EQ(1, r.status);
}

}  // namespace
}  // namespace zel2c::test
