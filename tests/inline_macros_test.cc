// ZEL, ZEL_INT, ZEL_STR and ZEL_DBL: whole macros in, exact evaluator calls
// out; the fatal unclosed macro; line numbers as the C compiler sees them;
// and a large script.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>

#include "test_util.h"
#include "zel2c.h"

namespace zel2c::test {

namespace {

using namespace std::string_literals;

// One row of the table in TranslatesWholeMacros. The test puts the prologue and epilogue around
// out and compares the whole text, so a row pins each byte a macro yields, line breaks included.
// Rows that hold a NUL byte need the s suffix on their literal: without it the string would be
// built from a const char pointer and end at the first NUL.
struct Case {
  const char *what;
  std::string in, out;  // out: the text between the prologue and the epilogue
  // Reaches the translator by two ways: as the -nocompress argument in Translate and as
  // compress_flag 0 in TranslateWith. Rows that leave it out run compressed.
  bool nocompress = false;
};

// The output of the tokenizer alone (fast false), without the fast pass over
// plain C text: both must hand the same state to and from the macro handler.
// Or of the fast pass with the 16-byte scanners only.
std::string TranslateWith(const std::string &in, bool nocompress, bool fast) {
  // Input and both outputs are held in memory, so no process or file is involved and options can
  // be set directly.
  StringInput input(in);
  StringOutput out, diag;
  Options opts;
  opts.compress_flag = nocompress ? 0 : 1;
  opts.fastPassThrough = fast;
  opts.wideVectors = false;
  zel2c::Translate(input, "(stdin)", out, diag, opts);
  // The status and what went to diag are dropped here. Callers that need them checked also run the
  // same input through Translate, which returns a whole Result.
  return out.text;
}

// Runs the input through RunZel2c with a command line's arguments. No file name is passed, which
// is why the expected prologue and the messages say "(stdin)". The Result holds output, error text
// and status, in that order.
Result Translate(const std::string &in, bool nocompress = false) {
  return RunZel2c(nocompress ? std::vector<std::string>{"-nocompress"}
                             : std::vector<std::string>{},
                  in);
}

// Each row runs three times: through RunZel2c, then with the fast pass off and on. All three must
// give the same text, so a row guards the macro handler as well as the handover between it and the
// scanner of plain C.
TEST(InlineMacros, TranslatesWholeMacros) {
  // How to read a row: the string after __LINE__ has one letter for each argument that follows.
  // "expr %d(a)+1 " splits into the literal "expr ", the number a and the literal "+1 ", hence
  // "sds". A newline in the script ends its literal with \n and is followed by a real line break
  // before the next comma, which keeps later code on its input line. The raw strings use the
  // delimiter ~ because the expected text can itself contain a parenthesis followed by a quote,
  // which would end a plain raw string.
  const Case cases[] = {
      // The worked examples.
      {"substitution between literals", "ZEL_INT( expr %d(a)+1 )",
       R"~(Zel_EvalInt(__FILE__,__LINE__,"sds","expr ",(Zel_Int)(1*(a)),"+1 "))~"},
      {"%d without ( after digits", "ZEL( puts 100%d )",
       R"~(Zel_Eval(__FILE__,__LINE__,"s","puts 100%d "))~"},
      {"of two percent signs the first is text", "ZEL( puts %%d(n) )",
       R"~(Zel_Eval(__FILE__,__LINE__,"sds","puts %",(Zel_Int)(1*(n))," "))~"},
      {") inside quotes", R"~(ZEL_STR( puts ")" ))~",
       R"~(Zel_EvalString(__FILE__,__LINE__,"s","puts \")\" "))~"},
      {") inside braces", "ZEL( if {$x)} {} )",
       R"~(Zel_Eval(__FILE__,__LINE__,"s","if {$x)} {} "))~"},
      {"escaped quotes", R"~(ZEL( set x \"a\" ))~",
       R"~(Zel_Eval(__FILE__,__LINE__,"s","set x \\\"a\\\" "))~"},
      {"empty macro", "ZEL()", R"~(Zel_Eval(__FILE__,__LINE__,""))~"},
      {"blank before ( is no macro", "ZEL (x)", "ZEL (x)"},
      {"the road of one macro", "  n = ZEL_INT( llength %s(list) );\n",
       R"~(  n = Zel_EvalInt(__FILE__,__LINE__,"sss","llength ",((0)?"":Zel_Str(list))," ");)~"
       "\n"},
      {"four lines with a comment line", "ZEL(\n  # say hello\n  puts {a b}\n);\n",
       R"~(Zel_Eval(__FILE__,__LINE__,"sss","\n"
,"\n"
,"puts {a b}\n"
);
)~"},
      {"substitution on a comment line", "ZEL(\n  # %d(n)\n)",
       R"~(Zel_Eval(__FILE__,__LINE__,"ssds","\n"
,"",(Zel_Int)(1*(n)),"\n"
))~"},

      // Suffixes, shapes and the diversion.
      {"ZEL_DBL", "ZEL_DBL(expr 1.5)", R"~(Zel_EvalDouble(__FILE__,__LINE__,"s","expr 1.5"))~"},
      {"first line only blanks and tabs", "ZEL_STR( \t )",
       R"~(Zel_EvalString(__FILE__,__LINE__,""))~"},
      {"all four letters, no literal", "ZEL(%d(a)%f(b)%s(c)%q(d))",
       R"~(Zel_Eval(__FILE__,__LINE__,"dfsq",(Zel_Int)(1*(a)),(Zel_Double)(b),)~"
       R"~(((0)?"":Zel_Str(c)),((0)?"":Zel_Str(d))))~"},
      {"each macro has its own arguments", "x=ZEL(%d(a));y=ZEL(b);",
       R"~(x=Zel_Eval(__FILE__,__LINE__,"d",(Zel_Int)(1*(a)));)~"
       R"~(y=Zel_Eval(__FILE__,__LINE__,"s","b");)~"},
      {"no ( after the keyword, across a newline", "ZEL_INT\n(x) ZEL_STR;",
       "ZEL_INT\n(x) ZEL_STR;"},
      {"a directive on the line after a macro", "ZEL(%d(a))\n#define Q 'x\nZEL(b)",
       R"~(Zel_Eval(__FILE__,__LINE__,"d",(Zel_Int)(1*(a)))
#define Q 'x
Zel_Eval(__FILE__,__LINE__,"s","b"))~"},
      {"substitution after a newline opens no empty literal", "ZEL(a\n%d(x)\nb)",
       R"~(Zel_Eval(__FILE__,__LINE__,"sdss","a\n"
,(Zel_Int)(1*(x)),"\n"
,"b"))~"},

      // Expressions are copied token by token.
      {"parens in constants and comments of an expression",
       R"~(ZEL(x %d(f((a),")")/*)*/+')') y))~",
       R"~(Zel_Eval(__FILE__,__LINE__,"sds","x ",(Zel_Int)(1*(f((a),")")/*)*/+')'))," y"))~"},
      {"a comment or a constant before the first ) of a short expression",
       "ZEL(%d(a/*)*/) %q(')'))",
       R"~(Zel_Eval(__FILE__,__LINE__,"dsq",(Zel_Int)(1*(a/*)*/))," ",((0)?"":Zel_Str(')'))))~"},
      {"keywords in an expression are words", "ZEL(%d(ZEL(1)+ZEL_INT))",
       R"~(Zel_Eval(__FILE__,__LINE__,"d",(Zel_Int)(1*(ZEL(1)+ZEL_INT))))~"},
      {"expression over lines with a directive line", "ZEL(puts %d(a +\n#define X )\n b) c)",
       R"~(Zel_Eval(__FILE__,__LINE__,"sds","puts ",(Zel_Int)(1*(a +
#define X )
 b))," c"))~"},
      {"expression holding a string and a comment over lines",
       "ZEL(%s(\"a)\\\n\" /* )\n */ ))",
       "Zel_Eval(__FILE__,__LINE__,\"s\",((0)?\"\":Zel_Str(\"a)\\\n\" /* )\n */ )))"},

      // Quotes, braces and parentheses.
      {"substitutions in quotes and braces", R"~(ZEL(puts "%s(a)" {%d(b)}))~",
       R"~(Zel_Eval(__FILE__,__LINE__,"sssds","puts \"",((0)?"":Zel_Str(a)),)~"
       R"~("\" {",(Zel_Int)(1*(b)),"}"))~"},
      {"nested parens count", "ZEL(expr (1+(2)))",
       R"~(Zel_Eval(__FILE__,__LINE__,"s","expr (1+(2))"))~"},
      {"( in quotes and braces counts for nothing", R"~(ZEL(puts "(" {(}))~",
       R"~(Zel_Eval(__FILE__,__LINE__,"s","puts \"(\" {(}"))~"},
      {"braces in quotes are not counted", R"~(ZEL(puts "{" ))~",
       R"~(Zel_Eval(__FILE__,__LINE__,"s","puts \"{\" "))~"},
      {"stray } until a later {", "ZEL(puts } ) { )",
       R"~(Zel_Eval(__FILE__,__LINE__,"s","puts } ) { "))~"},
      {"quote, brace and paren on a comment line", "ZEL(\n# \" { (\n)",
       R"~(Zel_Eval(__FILE__,__LINE__,"ss","\n"
,"\n"
))~"},

      // Backslashes.
      {"escaped parens, braces and percent", R"~(ZEL(puts \( \) \{ \} \%d(x) \\))~",
       R"~(Zel_Eval(__FILE__,__LINE__,"s","puts \\( \\) \\{ \\} \\%d(x) \\\\"))~"},
      {"one escaped quote does not open a word", R"~(ZEL(puts \"))~",
       R"~(Zel_Eval(__FILE__,__LINE__,"s","puts \\\""))~"},
      {"backslash at a line end", "ZEL(a \\\nb)",
       R"~(Zel_Eval(__FILE__,__LINE__,"ss","a \\\n"
,"b"))~"},
      {"comment line after a backslash line end", "ZEL(a \\\n  # c\nb)",
       R"~(Zel_Eval(__FILE__,__LINE__,"sss","a \\\n"
,"\n"
,"b"))~"},
      {"comment ends at its line end despite a backslash", "ZEL(\n# c \\\nputs)",
       R"~(Zel_Eval(__FILE__,__LINE__,"sss","\n"
,"\n"
,"puts"))~"},

      // Percent signs.
      {"percent signs that stay text", "ZEL(puts %d x %dy %D(a) %x(b) %d%d(c) 100%)",
       R"~(Zel_Eval(__FILE__,__LINE__,"sds","puts %d x %dy %D(a) %x(b) %d",)~"
       R"~((Zel_Int)(1*(c))," 100%"))~"},
      {"%d at a line end", "ZEL(a %d\nb %\n)",
       R"~(Zel_Eval(__FILE__,__LINE__,"ss","a %d\n"
,"b %\n"
))~"},

      // "#" at a line start.
      {"# rules", "ZEL(\n#!x\n#\n#\\y\n## c\n#\tt\n  # u\nz)",
       R"~(Zel_Eval(__FILE__,__LINE__,"ssssssss","\n"
,"#!x\n"
,"#\n"
,"#\\y\n"
,"#\n"
,"\n"
,"\n"
,"z"))~"},
      {"# after the line start is text", "ZEL(puts a# b)",
       R"~(Zel_Eval(__FILE__,__LINE__,"s","puts a# b"))~"},
      {"comment on the first line hides its )", "ZEL(# x) y\nputs z)",
       R"~(Zel_Eval(__FILE__,__LINE__,"ss","\n"
,"puts z"))~"},
      {"comment inside braces", "ZEL(if 1 {\n  # c )\n})",
       R"~(Zel_Eval(__FILE__,__LINE__,"sss","if 1 {\n"
,"\n"
,"}"))~"},
      {"indentation dropped, inner tab kept", "ZEL(\n\t\tputs\ta)",
       "Zel_Eval(__FILE__,__LINE__,\"ss\",\"\\n\"\n,\"puts\ta\")"},

      // -nocompress.
      {"-nocompress keeps indentation and # lines after the first line",
       "ZEL(  # first )\n  # kept\n    indented\n)",
       R"~(Zel_Eval(__FILE__,__LINE__,"sss","\n"
,"  # kept\n"
,"    indented\n"
))~",
       true},
      {"-nocompress drops the first line's indentation", "ZEL(  puts a\n  b)",
       R"~(Zel_Eval(__FILE__,__LINE__,"ss","puts a\n"
,"  b"))~",
       true},
      {"the same compressed", "ZEL(  puts a\n  b)",
       R"~(Zel_Eval(__FILE__,__LINE__,"ss","puts a\n"
,"b"))~"},

      // Bytes.
      {"NUL adds nothing, high and control bytes as they are",
       "ZEL(a\0b\xe9\xff\x01\x7f)"s, "Zel_Eval(__FILE__,__LINE__,\"s\",\"ab\xe9\xff\x01\x7f\")"},
      {"a NUL alone still opens a literal", "ZEL(%d(x)\0)"s,
       R"~(Zel_Eval(__FILE__,__LINE__,"ds",(Zel_Int)(1*(x)),""))~"},
      {"an escaped NUL adds only the backslash", "ZEL(a\\\0b \\\xe9)"s,
       "Zel_Eval(__FILE__,__LINE__,\"s\",\"a\\\\b \\\\\xe9\")"},
      {"carriage returns", "ZEL(\r\n  puts a\r\n)\r\n",
       "Zel_Eval(__FILE__,__LINE__,\"ss\",\"\\r\\n\"\n,\"puts a\\r\\n\"\n)\r\n"},
      {"an escaped carriage return", "ZEL( a \\\r\n)", "Zel_Eval(__FILE__,__LINE__,\"s\",\"a \\\\\\r\\n\"\n)"},
  };
  for (const Case &c : cases) {
    // Names the row in a failure message. The checks are EXPECT, so one bad row doesn't keep the
    // later ones from running.
    SCOPED_TRACE(c.what);
    // Compares the whole Result: a row also fails if the right text comes with a message on the
    // error output or a status other than 0.
    EXPECT_EQ((Result{Prologue("(stdin)") + c.out + Epilogue("_stdin_"), "", 0}),
              Translate(c.in, c.nocompress));
    // The expected text is spelled out again instead of comparing the two passes with each other,
    // so an error common to both still shows.
    for (bool fast : {false, true})
      EXPECT_EQ(Prologue("(stdin)") + c.out + Epilogue("_stdin_"),
                TranslateWith(c.in, c.nocompress, fast));
  }
}

// The bulk scanner takes the stops of 64-byte chunks from the start of the
// macro: a newline, the indentation after it and a substitution's "(" at
// every place around a chunk's end give what they give a byte at a time.
TEST(InlineMacros, StopsAroundAChunksEnd) {
  // Seventy pads in a row are more than the 64 places in a chunk, so each byte of the text after
  // the pad takes every position modulo 64, wherever the chunks begin. With pad 63 the first
  // newline is the 64th byte after the "(", with pad 64 the 65th.
  for (int pad = 0; pad < 70; ++pad)
    for (bool nocompress : {false, true}) {
      // The text after the pad packs the stops close together: mixed blanks and tabs after a
      // newline, a comment line, a substitution outside and one inside braces, and "#x", which
      // stays text because no blank follows the "#". The braces must balance, or the final ")"
      // would not close the macro.
      const std::string in = "ZEL(" + std::string(static_cast<std::size_t>(pad), 'a') +
                             "\n\t \t# c\n  \t%d(x) {%s(y)}\n\t#x\t{}\n)\n";
      SCOPED_TRACE(pad);
      // The pass with fast false is the reference. This test shows only that the ways agree; what
      // the output should be is pinned by the table in TranslatesWholeMacros.
      const std::string want = TranslateWith(in, nocompress, false);
      EXPECT_EQ(want, TranslateWith(in, nocompress, true));
      EXPECT_EQ((Result{want, "", 0}), Translate(in, nocompress));
    }
}

// The C compiler sees the type each letter stands for: a number of another
// type is converted, an argument that cannot be one is diagnosed under plain
// -Wall, in every form of the output, and a number or an object given for a
// string is an error, not a warning (the program would crash on it); what
// is accepted draws nothing under the warnings that C-style casts and null
// pointers draw in C++, nor, with clang, as dead code.
TEST(InlineMacros, SubstitutionsHaveTheTypeOfTheirLetter) {
  // What a compiler made of a case: kClean is status 0 with nothing on the error output,
  // kDiagnosed is status 0 with some message, kRefused is a status other than 0.
  enum Verdict { kClean, kDiagnosed, kRefused };
  struct {
    // Text placed inside ZEL(puts ...) in the generated x.c. The names it may use, such as argc,
    // big, pair, shared and buf, are the parameters and locals of the function f written below,
    // plus the constant ONE; a new case that needs another name needs it declared there.
    const char *substitution;
    Verdict verdict;
    // Set for expressions that use std::string or nullptr, which a C compiler would reject for
    // reasons that have nothing to do with the macro.
    bool cxxOnly = false;
  } const cases[] = {
      {"%q(argc)", kRefused},     {"%s(argc)", kRefused},     {"%q(big)", kRefused},
      {"%s('c')", kRefused},      {"%s(kind)", kRefused},     {"%q(ONE)", kRefused},
      {"%s(1.5)", kRefused},      {"%q(pair)", kRefused},     {"%s(&argc)", kDiagnosed},
      {"%s(bytes)", kDiagnosed},  {"%d(name)", kDiagnosed},   {"%f(name)", kDiagnosed},
      {"%d(&argc)", kDiagnosed},  {"%f(buf)", kDiagnosed},
      {"%q(name)", kClean},       {"%s(\"a\")", kClean},      {"%s(0)", kClean},
      {"%q(buf)", kClean},        {"%s(NULL)", kClean},       {"%q(NULL)", kClean},
      {"%s(any)", kClean},        {"%q(shared)", kClean},     {"%s(buf + 1)", kClean},
      {"%d(3.5)", kClean},        {"%d('c')", kClean},        {"%d(big)", kClean},
      {"%d(2u)", kClean},         {"%d(kind)", kClean},       {"%d(argc)", kClean},
      {"%f(argc)", kClean},       {"%f(1.5f)", kClean},       {"%f(2.5)", kClean},
      {"%f(kind)", kClean},
      {"%s(std::string(name))", kRefused, true},  {"%q(nullptr)", kClean, true},
      {"%s(std::string(name).c_str())", kClean, true},
  };
  // -Wzero-as-null-pointer-constant is left out: it is about the user's own
  // "0" and NULL.
  const std::string cxx = " -x c++ -std=c++17 -Wpedantic -Wold-style-cast ";
  struct {
    const char *driver;
    // Pasted between the driver's name and "-Wall", so it must begin and end with a blank. The
    // text "c++" in it is also what marks a row as C++ further down.
    std::string options;
    // Makes the translator run with -K+R. It is set for the rows that compile as C89, so that this
    // form of the output is checked against that standard as well.
    bool kr;
  } const compilers[] = {
      {"cc", " -x c -std=c99 -Wpedantic ", false},
      {"c++", cxx, false},
      {"g++", cxx + "-Wuseless-cast ", false},
      {"clang", " -x c -std=c99 -Wpedantic -Wunreachable-code ", false},
      {"clang++", cxx + "-Wunreachable-code ", false},
      {"cc", " -x c -std=c89 -Wpedantic ", true},
      {"clang", " -x c -std=c89 -Wpedantic -Wunreachable-code ", true},
  };
  // x.c and out.c are rewritten for each compiler and case, under the same relative names that the
  // translator and the compiler are then given.
  TempDir dir;
  for (const auto &cc : compilers) {
    // A driver that the shell cannot find is skipped, so the test runs with whichever of these
    // compilers are installed.
    if (RunShell(std::string("command -v ") + cc.driver).status != 0) continue;
    // Both C++ options, "-x c++" and "-std=c++17", contain "c++"; the C rows have only "-x c" and
    // "-std=c99" or "-std=c89". The driver's name is not looked at.
    const bool isCxx = cc.options.find("c++") != std::string::npos;
    for (const auto &c : cases) {
      if (c.cxxOnly && !isCxx) continue;
      SCOPED_TRACE(std::string(c.substitution) + " " + cc.driver + cc.options);
      // The return expression uses every parameter, and buf[0] is set before it is read. Otherwise
      // -Wextra would warn about an unused parameter in the cases that don't mention it, and a
      // kClean case would come out as kDiagnosed.
      dir.Write("x.c",
                "#include <stddef.h>\n"
                "#ifdef __cplusplus\n"
                "#include <string>\n"
                "#endif\n"
                "enum kind { ONE = 1 };\n"
                "struct pair { int a, b; };\n"
                "int f(int argc, const char *name, long big, enum kind kind, struct pair pair,\n"
                "      void *any, const volatile char *shared, unsigned char *bytes);\n"
                "int f(int argc, const char *name, long big, enum kind kind, struct pair pair,\n"
                "      void *any, const volatile char *shared, unsigned char *bytes) {\n"
                "  char buf[4];\n"
                "  buf[0] = 0;\n"
                "  return ZEL(puts " + std::string(c.substitution) +
                    ") + argc + (name != 0) + (big > 0) + (kind == ONE) + buf[0] + pair.a +\n"
                "         (any != 0) + (shared != 0) + (bytes != 0);\n"
                "}\n");
      Result t = RunZel2c(cc.kr ? std::vector<std::string>{"-K+R", "x.c"}
                                : std::vector<std::string>{"x.c"});
      // ASSERT ends the test here, since compiling the output of a failed translation would say
      // nothing about the types.
      ASSERT_EQ(0, t.status) << t.err;
      dir.Write("out.c", t.out);
      // Without -Werror: a refused argument fails the build by itself.
      Result built = RunShell(std::string(cc.driver) + cc.options + "-Wall -Wextra -fsyntax-only out.c");
      // The status is tested first because a refused program also writes messages. Only with
      // status 0 does the error output tell a warning from silence.
      const Verdict got = built.status != 0 ? kRefused : built.err.empty() ? kClean : kDiagnosed;
      // For kDiagnosed a warning or an error will do, as C++ refuses some conversions that C
      // compilers may only warn about, such as an int pointer given for a char pointer. The other
      // two verdicts must match exactly: a mere warning where kRefused is expected fails.
      if (c.verdict == kDiagnosed)
        EXPECT_NE(kClean, got) << built.err;
      else
        EXPECT_EQ(c.verdict, got) << built.err;
    }
  }
}

// Returns n copies of s in a row, or an empty string when n is 0 or less.
std::string Repeat(const std::string &s, int n) {
  std::string r;
  for (int i = 0; i < n; ++i) r += s;
  return r;
}

// Input that ends inside a macro gives status 1, a message naming the macro's line, and the output
// as far as it was written. That output stops within the string of letters, with no closing quote
// and none of the arguments, because the letters come before the arguments they describe.
TEST(InlineMacros, UnclosedMacroIsFatalAndKeepsTheLettersWritten) {
  struct Fatal {
    const char *what;
    std::string in, out;  // out: all that follows the prologue
    // The line where the macro begins, not the one where the input ran out. The place of the
    // brace, quote or substitution to blame is given separately in hint.
    int line;
    // Empty when nothing inside the macro is to blame, as in "ZEL(puts a", where only the closing
    // parenthesis is lacking; then the message has a single line.
    std::string hint = "";  // the second line of the message
  };
  const std::string quote = "(stdin):2: the double quote opened here is still open\n";
  const Fatal cases[] = {
      {"end of input in the script", "ZEL(puts a", R"~(Zel_Eval(__FILE__,__LINE__,"s)~", 1},
      {"start line is the line of the (", "x;\nZEL_INT(\n  puts a\n  # c\n",
       R"~(x;
Zel_EvalInt(__FILE__,__LINE__,"sss)~",
       2},
      {"braces do not shield a quote", "ZEL(set a {\n\"}) )\n",
       R"~(Zel_Eval(__FILE__,__LINE__,"ss)~", 1, quote},
      {"a stray } never balanced", "ZEL(puts {}\n} )\n", R"~(Zel_Eval(__FILE__,__LINE__,"ss)~", 1,
       "(stdin):2: the brace closed here was never opened\n"},
      {"the first stray } is named", "ZEL(a\n}{\n}}{\n)\n", R"~(Zel_Eval(__FILE__,__LINE__,"ssss)~",
       1, "(stdin):2: the brace closed here was never opened\n"},
      {"a comment hides a quoted word's closing quote", "ZEL(\nputs \"a\n  # b\"\n)\n",
       R"~(Zel_Eval(__FILE__,__LINE__,"ssss)~", 1, quote},
      {"the brace left open is the outer one", "ZEL(a {\n b {} {\n}\n{\n c\n)\n",
       R"~(Zel_Eval(__FILE__,__LINE__,"ssssss)~", 1,
       "(stdin):1: the brace opened here is still open\n"},
      {"the one opened after the count came back to 0", "ZEL(a {}\nb {\n} {{\n}\n)\n",
       R"~(Zel_Eval(__FILE__,__LINE__,"sssss)~", 1,
       "(stdin):3: the brace opened here is still open\n"},
      {"after a backslash", "ZEL(a\\", R"~(Zel_Eval(__FILE__,__LINE__,"s)~", 1},
      {"after %d", "ZEL_DBL(%d", R"~(Zel_EvalDouble(__FILE__,__LINE__,"s)~", 1},
      {"after # on the first line", "ZEL(#", R"~(Zel_Eval(__FILE__,__LINE__,"s)~", 1},
      {"a brace left open among many closed ones",
       "ZEL(" + Repeat("set a {x} {y}\n", 100) + "proc p {} {\n" + Repeat("  puts {a}\n", 100),
       "Zel_Eval(__FILE__,__LINE__,\"" + std::string(201, 's'), 1,
       "(stdin):101: the brace opened here is still open\n"},
      {"a stray } among many closed braces",
       "ZEL(" + Repeat("set a {x} {y}\n", 100) + "}\n" + Repeat("  puts {a} {b}\n", 100),
       "Zel_Eval(__FILE__,__LINE__,\"" + std::string(201, 's'), 1,
       "(stdin):101: the brace closed here was never opened\n"},
      {"inside a substitution's expression", "ZEL(puts %d(a + (b)\n",
       R"~(Zel_Eval(__FILE__,__LINE__,"sd)~", 1,
       "(stdin):1: the substitution opened here is still open\n"},
      {"inside an expression that began on a later line", "\n\nZEL(\nx %q(foo(\n",
       R"~(

Zel_Eval(__FILE__,__LINE__,"ssq)~",
       3, "(stdin):4: the substitution opened here is still open\n"},
  };
  for (const Fatal &c : cases) {
    SCOPED_TRACE(c.what);
    // Built once and compared with all three runs, so the message must be the same, byte for byte,
    // whichever pass found the brace or quote.
    const Result want{Prologue("(stdin)") + c.out,
                      "Unclosed ZEL() macro beginning on line " + std::to_string(c.line) + "\n" +
                          c.hint,
                      1};
    EXPECT_EQ(want, Translate(c.in));
    // A brace or quote found in bulk is named as one found a byte at a time.
    for (bool fast : {false, true}) {
      // Input and outputs are made anew for each pass, so neither pass sees what the other has
      // read or written. Unlike TranslateWith, this leaves wideVectors at its default and keeps
      // diag and the status.
      StringInput in(c.in);
      StringOutput out, diag;
      Options opts;
      opts.fastPassThrough = fast;
      // The fatal case comes back as a return value of 1 instead of ending the process, which is
      // what lets the loop go on to the next row. The exit status of the real program is checked
      // separately at the end of the test.
      const int status = zel2c::Translate(in, "(stdin)", out, diag, opts);
      EXPECT_EQ(want, (Result{out.text, diag.text, status}));
    }
  }

  // An unterminated string inside the expression is counted, then the
  // macro is still unclosed.
  EXPECT_EQ((Result{Prologue("(stdin)") + R"~(Zel_Eval(__FILE__,__LINE__,"d)~",
                    "ERROR: Unterminated string beginning on line 1 of (stdin).\n"
                    "Unclosed ZEL() macro beginning on line 1\n"
                    "(stdin):1: the substitution opened here is still open\n",
                    1}),
            Translate("ZEL(%d(\"abc)"));

  // The process itself exits with 1 and what was written stays written.
  EXPECT_EQ((Result{Prologue("(stdin)") + "int i;\n" + R"~(Zel_Eval(__FILE__,__LINE__,"ssd)~",
                    "Unclosed ZEL() macro beginning on line 2\n"
                    "(stdin):3: the substitution opened here is still open\n",
                    1}),
            RunZel2cExecutable({}, "int i;\nZEL(\nputs %d(i"));
}

// Tests ASCII ranges directly, so the answer doesn't depend on the locale, and a char with a
// negative value is simply no word byte.
bool IsWordByte(char c) {
  return c == '_' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The first name "oops_..." in text at or after from, or "".
std::string MarkIn(const std::string &text, std::size_t from = 0) {
  // Each search resumes one byte after the last hit, so a hit that is turned down doesn't hide a
  // later one.
  for (std::size_t at = text.find("oops_", from); at != std::string::npos;
       at = text.find("oops_", at + 1)) {
    // The mark must begin a word: in "xoops_a" the hit is passed over.
    if (at > 0 && IsWordByte(text[at - 1])) continue;
    // 5 is the length of "oops_"; end then runs to the first byte that can't belong to a name.
    std::size_t end = at + 5;
    while (end < text.size() && IsWordByte(text[end])) ++end;
    // The bare prefix with nothing after it is no name. In "oops_ + oops_b" the first hit ends
    // where it began to count, and the second gives "oops_b".
    if (end > at + 5) return text.substr(at, end - at);
  }
  return "";
}

// The names "oops_..." of the fixture, each with the line it stands on.
std::map<std::string, int> MarkedLines(const std::string &source) {
  // Lines count from 1, as compilers count them. MarkIn gives only the first name of a line and
  // emplace keeps the first line of a repeated name, so the fixture needs each name on a line of
  // its own, at its first use.
  std::map<std::string, int> lines;
  std::istringstream in(source);
  std::string text;
  for (int line = 1; std::getline(in, text); ++line) {
    std::string name = MarkIn(text);
    if (!name.empty()) lines.emplace(name, line);
  }
  return lines;
}

// The line of each "oops_..." name in the compiler's errors, which read
// "file:line:column: error: ... 'name' ...".
std::map<std::string, int> ReportedLines(const std::string &diagnostics) {
  // From "a.c:12:5: error: 'oops_x' undeclared" this takes oops_x with 12. As in MarkedLines the
  // first entry for a name stays, so further reports of the same name change nothing and the two
  // maps can be compared directly.
  std::map<std::string, int> lines;
  std::istringstream in(diagnostics);
  std::string text;
  while (std::getline(in, text)) {
    std::size_t error = text.find(": error: ");
    if (error == std::string::npos) continue;
    // The search starts at the error marker, so a name within the file's path is not taken for the
    // reported one.
    std::string name = MarkIn(text, error);
    std::size_t colon = text.find(':');
    // In a message with no position, such as "cc1: error: ...", the first colon is that of the
    // marker itself, and there is no line number to read.
    if (name.empty() || colon >= error) continue;
    // atoi stops at the colon after the line number, so "12:5: error" gives 12.
    lines.emplace(name, std::atoi(text.c_str() + colon + 1));
  }
  return lines;
}

// The fixture uses names that are declared nowhere, so each draws a compiler error on the
// translated text. The line reported there must be the line the name has in the input, which holds
// only if the macros keep every line break in place.
TEST(InlineMacros, CompilerReportsTheInputsLineNumbers) {
  const std::string source = ReadFile(TESTS_DIR "/cases/inline_lines.c");
  const std::map<std::string, int> marked = MarkedLines(source);
  // Guards against a fixture that is missing or has lost its marks: two nearly empty maps would
  // agree and prove little.
  ASSERT_GE(marked.size(), 10u);
  TempDir dir({{"inline_lines.c", source}});
  for (bool nocompress : {false, true}) {
    SCOPED_TRACE(nocompress ? "-nocompress" : "compressed");
    std::vector<std::string> args{"inline_lines.c"};
    // The option goes in front of the file name.
    if (nocompress) args.insert(args.begin(), "-nocompress");
    Result r = RunZel2c(args);
    ASSERT_EQ(0, r.status) << r.err;
    dir.Write("out.c", r.out);
    for (const char *compiler : {"cc -x c -std=c99", "c++ -x c++ -std=c++17"}) {
      SCOPED_TRACE(compiler);
      // LC_ALL=C keeps the messages in English; ReportedLines looks for the word "error" and would
      // find nothing in a translated message.
      Result cc = RunShell("LC_ALL=C " + std::string(compiler) + " -fsyntax-only out.c");
      EXPECT_NE(0, cc.status);
      // Comparing whole maps catches a wrong line, a name that drew no error and an error for a
      // name that is not in the fixture.
      EXPECT_EQ(marked, ReportedLines(cc.err)) << cc.err;
    }

    // With the names declared the same output is clean C and C++.
    std::string names = "enum {";
    // Builds "enum { oops_a, oops_b, oops_end };". The closing oops_end takes up the last comma,
    // which strict C89 doesn't allow before the brace. The added line shifts all others by one,
    // which doesn't matter here as no line numbers are compared.
    for (const auto &[name, line] : marked) names += " " + name + ",";
    ExpectCompiles(names + " oops_end };\n" + r.out);
  }
}

TEST(InlineMacros, LargeScriptInLinearTime) {
  // 470000 lines of about 26 bytes: indentation, a comment line, a
  // substitution.
  const int nLines = 470000;
  // Input, letters and arguments grow side by side in the loop below. The letters are kept apart
  // from body because in the output they all come first, in one string, before any argument.
  std::string in = "ZEL(\n", body;
  std::string letters = "s";
  body = R"~(,"\n")~" "\n";
  for (int i = 0; i < nLines; ++i) {
    // Every fourth line is a comment whose stray ")" would close the macro early if it were
    // counted. Its substitution still takes effect, between an empty literal and "\n", so both
    // kinds of line add the same three letters "sds".
    if (i % 4 == 3) {
      in += "    # comment %d(i) )\n";
      letters += "sds";
      body += R"~(,"",(Zel_Int)(1*(i)),"\n")~" "\n";
    } else {
      in += "    set v%d(i) {a b c}\n";
      letters += "sds";
      body += R"~(,"set v",(Zel_Int)(1*(i))," {a b c}\n")~" "\n";
    }
  }
  in += ")\n";
  // Checks that the input really is large: 352500 lines of 23 bytes and 117500 of 22 make 10692500
  // bytes, just over the 10485760 asked for. Shortening a line or lowering nLines soon fails here.
  ASSERT_GT(in.size(), 10u << 20);
  // Only the translation is timed; building the input and comparing the output lie outside. A
  // steady clock is not moved by changes to the system time.
  const auto start = std::chrono::steady_clock::now();
  Result r = Translate(in);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // Work that went over the whole text again for each line would touch 10 MB some 470000 times and
  // could not end within this limit. As an EXPECT it still lets the output be compared after a
  // slow run.
  EXPECT_LT(seconds, 10.0);
  EXPECT_EQ(0, r.status);
  EXPECT_EQ(Prologue("(stdin)") + "Zel_Eval(__FILE__,__LINE__,\"" + letters + "\"" + body +
                ")\n" + Epilogue("_stdin_"),
            r.out);

  // One line of 10 MB is one literal.
  const std::string line(10u << 20, 'x');
  // Without a newline or a substitution nothing ends the literal, so a single "s" is expected,
  // with no split at any buffer or chunk size. This run is not timed.
  r = Translate("ZEL(" + line + ")");
  EXPECT_EQ(Prologue("(stdin)") + "Zel_Eval(__FILE__,__LINE__,\"s\",\"" + line + "\")" +
                Epilogue("_stdin_"),
            r.out);
}

}  // namespace
}  // namespace zel2c::test
