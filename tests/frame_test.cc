// The output frame: C compilers accept the prologue that declares the
// runtime and the epilogue that defines the file's installer, in every form.
// Their text is pinned by the golden files in tests/golden/frame.
#include <gtest/gtest.h>

#include "test_util.h"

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

}  // namespace
}  // namespace zel2c::test
