// The output frame: C compilers accept the prologue that declares the
// runtime and the epilogue that defines the file's installer, in every form.
// Their text is pinned by the golden files in tests/golden/frame.
#include <gtest/gtest.h>

#include "test_util.h"
#include "zel2c.h"

namespace zel2c::test {
namespace {

struct Form {
  std::vector<std::string> options;
  bool kr, dynamic;
};
const std::vector<Form> kForms = {
    {{}, false, false},
    {{"-K+R"}, true, false},
    {{"-dynamic"}, false, true},
    {{"-K+R", "-dynamic"}, true, true},
};

// A program that uses everything the prologue declares and declares the
// installer the epilogue then defines: each form must compile in its dialect.
TEST(Frame, OutputCompiles) {
  const std::string body =
      "int use(int argc, char **argv) {\n"
      "  char *s = Zel_EvalString(__FILE__, __LINE__, \"s\", \"set a\");\n"
      "  double d = Zel_EvalDouble(__FILE__, __LINE__, \"s\", \"expr 1.5\");\n"
      "  Zel_Init(&argc, argv);\n"
      "  Zel_EvalInclude(\"x.tcl\", s);\n"
      "  Zel_MainLoop();\n"
      "  Zel_ReadStdin();\n"
      "  Zel_Init_x_c();\n"
      "  return Zel_Eval(__FILE__, __LINE__, \"s\", \"a\") + (int)d + UNIX +\n"
      "         Zel_EvalInt(__FILE__, __LINE__, \"sd\", \"expr \", 1) + ZEL_OK + ZEL_ERROR +\n"
      "         (Zel_Interp != 0) + (Zel_MainWindow != 0) + (Zel_Display != 0);\n"
      "}\n"
      // Portable headers test both spellings; neither may choose Windows.
      "#if WIN32 || defined(WIN32) || !UNIX\n"
      "#error the prologue claims Windows\n"
      "#endif\n";
  for (const Form &form : kForms) {
    SCOPED_TRACE(std::to_string(form.kr) + std::to_string(form.dynamic));
    const std::string installer = form.kr ? "void Zel_Init_x_c();\n" : "void Zel_Init_x_c(void);\n";
    TempDir dir({{"x.c", installer + body}});
    std::vector<std::string> args = form.options;
    args.push_back("x.c");
    Result got = RunZel2c(args);
    ASSERT_EQ(0, got.status) << got.err;
    ExpectCompiles(got.out, form.kr);
  }
}

// Two translated files may share a translation unit, as in a unity build,
// and in C++ the unit may hold them inside extern "C": the conversions the
// substitutions use are defined once, and legally.
TEST(Frame, TranslationsShareATranslationUnit) {
  std::string unit;
  for (const char *name : {"a", "b"}) {
    const std::string f = std::string("f") + name;
    TempDir dir({{std::string(name) + ".c",
                  "int " + f + "(int n, double x, const char *s);\n"
                  "int " + f + "(int n, double x, const char *s) {\n"
                  "  return ZEL( puts %d(n) %f(x) %s(s) );\n"
                  "}\n"}});
    Result got = RunZel2c({std::string(name) + ".c"});
    ASSERT_EQ(0, got.status) << got.err;
    unit += got.out;
  }
  const std::string warnings = " -Wall -Wextra -Wpedantic -Werror -fsyntax-only -";
  Result c = RunShell("cc -x c -std=c99" + warnings, unit);
  EXPECT_EQ(0, c.status) << c.err;
  Result cxx = RunShell("c++ -x c++ -std=c++11 -Wold-style-cast" + warnings,
                        "extern \"C\" {\n" + unit + "}\n");
  EXPECT_EQ(0, cxx.status) << cxx.err;
}

// Hands out one byte per read, as a slow pipe may.
class OneByteReads : public Input {
 public:
  explicit OneByteReads(std::string text) : text_(std::move(text)) {}
  std::ptrdiff_t Read(char *buf, std::size_t n) override {
    if (n == 0 || at_ == text_.size()) return 0;
    *buf = text_[at_++];
    return 1;
  }

 private:
  std::string text_;
  std::size_t at_ = 0;
};

// Compilers accept a UTF-8 byte order mark only as a file's first bytes, so
// it comes before the prologue; the text after it is still line 1, where a
// "#" begins a directive (else the apostrophe below would open a constant).
// An input that ends inside a declaration or a block makes the compiler
// report the epilogue's C: at the input's last line, as the input's own line
// directives number it, never past it.
TEST(Frame, ErrorsInTheEpilogueNameTheInputsLastLine) {
  struct Case {
    std::string in;
    long long line;
  };
  const std::vector<Case> cases = {
      {"int f(void) {\n  int y = 1;\n", 2},
      {"int x =", 1},
      {"struct s { int a;\n\n", 2},
      {"int g(void) { return 0; }\n#line 40\nint f(int a) {\n  return a;\n", 41},
      {"ZEL_PROC(cmd) {\n  int y = 1;\n", 2},
      {"int f(void) {\n#line 1\n", 1},  // its last line is 0, which no directive can say
  };
  for (const Case &c : cases) {
    for (const Form &form : {kForms[0], kForms[1]}) {
      SCOPED_TRACE(c.in + (form.kr ? " -K+R" : ""));
      const std::string err = SyntaxErrors(RunZel2c(form.options, c.in).out,
                                           form.kr ? Dialect::kC89 : Dialect::kC99);
      const std::string at = "(stdin):" + std::to_string(c.line) + ":";
      EXPECT_NE(std::string::npos, err.find(at)) << err;
      for (std::size_t p = 0; (p = err.find("(stdin):", p)) != std::string::npos; ++p)
        EXPECT_LE(std::atoll(err.c_str() + p + 8), c.line) << err;
    }
  }
}

TEST(Frame, AByteOrderMarkComesBeforeThePrologue) {
  const std::string mark = "\xEF\xBB\xBF";
  struct {
    std::string in, first, body;
  } const cases[] = {
      {mark, mark, ""},
      {mark + "#error it's\nint a;\n", mark, "#error it's\nint a;\n"},
      {mark + mark + "x", mark, mark + "x"},  // only the first is the mark
      {"\xEF\xBB", "", "\xEF\xBB"},
      {"\xEF\xBBx\n", "", "\xEF\xBBx\n"},
      {" " + mark, "", " " + mark},
  };
  for (const auto &c : cases)
    for (bool kr : {false, true})
      for (bool oneByte : {false, true}) {
        SCOPED_TRACE(c.in + (kr ? " -K+R" : "") + (oneByte ? " one byte per read" : ""));
        StringInput whole(c.in);
        OneByteReads pieces(c.in);
        StringOutput out, err;
        Options opts;
        opts.krFlag = kr;
        const int status = Translate(oneByte ? static_cast<Input &>(pieces) : whole, "(stdin)",
                                     out, err, opts);
        EXPECT_EQ((Result{c.first + Prologue("(stdin)", kr) + c.body +
                              Epilogue("_stdin_", "", kr, LastLine(c.body)),
                          "", 0}),
                  (Result{out.text, err.text, status}));
      }
  TempDir dir({{"x.c", mark + "#include <stddef.h>\nint line = __LINE__;\n"}});
  const Result got = RunZel2cExecutable({"x.c"});
  ASSERT_EQ(0, got.status) << got.err;
  EXPECT_TRUE(got.out.starts_with(mark + "/* DO NOT EDIT!"));
  ExpectCompiles(got.out);
}

}  // namespace
}  // namespace zel2c::test
