// The C tokenizer and the fast pass-through beside it.  Every translation is
// run both ways, token by token and with the fast path, and must give the
// same bytes; the cases sit where the fast path decides on its own: the "#"
// rule, words that may be keywords, and the 64 KiB read blocks.
#include <gtest/gtest.h>

#include "test_util.h"
#include "handlers.h"

namespace zel2c::test {
namespace {

using namespace std::string_literals;

struct Translation {
  std::string out, err;
  int status;
};

Translation TranslateOnce(const std::string &text, bool fast) {
  StringInput in(text);
  StringOutput out, err;
  Options opts;
  opts.fastPassThrough = fast;
  int status = Translate(in, "f.c", out, err, opts);
  return {out.text, err.text, status};
}

// The body between prologue and epilogue, or nullopt when they are not there.
std::optional<std::string> Body(const std::string &out) {
  const std::string pro = Prologue("f.c");
  const std::size_t at = out.rfind("\n/******* Automatically generated code follows");
  if (!out.starts_with(pro) || at == std::string::npos || at < pro.size()) return std::nullopt;
  std::string body = out.substr(pro.size(), at - pro.size());
  if (out.substr(at) != Epilogue("f_c", "", false, LastLine(body))) return std::nullopt;
  return body;
}

const char kSame[] = "\x01(the input)";  // the body is the input unchanged
const char kAny[] = "\x01(not compared)";

// A keyword the translator must act on: a counted error when it is seen.
const std::string kInc = "ZEL_INCLUDE(no-such.tcl)";
std::string IncError(int line) {
  return "ERROR: f.c line " + std::to_string(line) +
         ": can't open include file \"no-such.tcl\": No such file or directory\n";
}
std::string StrError(int line) {
  return "ERROR: Unterminated string beginning on line " + std::to_string(line) + " of f.c.\n";
}
std::string CommentError(int line) {
  return "ERROR: Unterminated comment starting at line " + std::to_string(line) + " of f.c.\n";
}

std::string Repeat(const std::string &s, int n) {
  std::string r;
  for (int i = 0; i < n; ++i) r += s;
  return r;
}

struct Case {
  std::string what, in;
  std::string body = kSame;
  std::string err = "";
  int status = 0;
};

void Check(const Case &c) {
  SCOPED_TRACE(c.what);
  Translation fast = TranslateOnce(c.in, true), slow = TranslateOnce(c.in, false);
  EXPECT_TRUE(fast.out == slow.out) << "the fast path changed the output";
  EXPECT_EQ(slow.err, fast.err);
  EXPECT_EQ(slow.status, fast.status);
  if (c.body != kAny) {
    std::optional<std::string> body = Body(slow.out);
    ASSERT_TRUE(body.has_value());
    EXPECT_TRUE(*body == (c.body == kSame ? c.in : c.body))
        << "got a body of " << body->size() << " bytes:\n"
        << body->substr(0, 300);
  }
  EXPECT_EQ(c.err, slow.err);
  EXPECT_EQ(c.status, slow.status);
}

// "#error can't" shows whether a "#" began a preprocessor line: if not, the
// apostrophe opens a constant that never ends.
const std::string kHash = "#error can't\n";

TEST(Tokenizer, Cases) {
  const std::vector<Case> cases = {
      {"empty input", ""},
      {"plain C", "int main(void) {\n\treturn a[1] * (b - 2) / c % d;\n}\n"},
      {"CR LF line ends", "int a;\r\nint b;\r\n"},
      {"control bytes and bytes of 128 and up", "\v\x01\x7f\xc3\xa9t\xc3\xa9 = 1;\n"},
      {"NUL bytes everywhere",
       "a\0b \"c\0d\" '\0' /*\0*/ //\0\n\n#x\0y\n\0\0"s},

      // The "#" rule: a directive wherever C begins one, at the start of a
      // line after blanks and tabs only.  Where it begins one, a keyword in
      // it is no macro.
      {"# on the first line", kHash},
      {"# after a newline", "\n" + kHash},
      {"# after a directive line", "\n#a\n" + kHash},
      {"a run of directives", "#a\n#b\n#c\n" + kHash},
      {"# after a line comment", "// c\n" + kHash},
      {"# after a block comment and its newline", "/* c */\n" + kHash},
      {"indented #", "\n  " + kHash},
      {"# after blanks and tabs on the first line", " \t " + kHash},
      {"# after a form feed", "x\f" + kHash},
      {"# after CR LF", "x\r\n" + kHash},
      {"# after a lone CR", "x\r" + kHash, kSame, StrError(1), 1},
      {"# after a constant", "'a'" + kHash, kSame, StrError(1), 1},
      {"# after a block comment on its line", "/* c */ " + kHash, kSame, StrError(1), 1},
      {"a keyword after a # that begins nothing", "x#define I " + kInc + "\n", "x#define I \n",
       IncError(1), 1},
      {"a keyword after a # after a word", "x  # define I " + kInc + "\n", "x  # define I \n",
       IncError(1), 1},
      {"no keyword inside a directive", "#define I " + kInc + "\n"},
      {"no keyword in an indented directive after a comment line",
       "// c\n \t#define I " + kInc + "\n"},
      {"no keyword in the directive after a directive", "#if 1\n#define I " + kInc + "\n#endif\n"},

      // Comments and quotes in a directive, as the C compiler reads them.
      {"a block comment carries a directive on", "#define A 1 /* it's\n " + kInc + " */\n"},
      {"and the directive goes on to its line's end", "#define A /* c\n */ " + kInc + " can't\n"},
      {"the line after it is C again", "#define A /* c\n */ x\n" + kInc + "\n",
       "#define A /* c\n */ x\n\n", IncError(3), 1},
      {"a comment closed on its line", "#define A /* c */ " + kInc + "\n"},
      {"/*/ in a directive does not close", "#define A /*/ can't\n */ " + kInc + "\n"},
      {"an unterminated comment in a directive", "x;\n#define A /* c\n", kSame, CommentError(2), 1},
      {"a quoted /* opens no comment", "#define S \"/*\"\n" + kInc + "\n", "#define S \"/*\"\n\n",
       IncError(2), 1},
      {"an apostrophe ends at the line's end", kHash + kInc + "\n", kHash + "\n", IncError(2), 1},
      {"an escaped quote does not end it", "#define S \"\\\" /*\"\n" + kInc + "\n",
       "#define S \"\\\" /*\"\n\n", IncError(2), 1},
      {"a quoted text continued by a backslash", "#define S \"a\\\n /* \"\n" + kInc + "\n",
       "#define S \"a\\\n /* \"\n\n", IncError(3), 1},
      {"a line comment hides /*", "#define A // x /* y\n" + kInc + "\n", "#define A // x /* y\n\n",
       IncError(2), 1},

      // Continued directives and comments.
      {"a backslash continues a directive", "\n#define A \\\n  can't\n"},
      {"a backslash and CR LF does not", "\n#define A \\\r\n  can't\n", kSame, StrError(3), 1},
      {"two backslashes continue too", "\n#define A \\\\\n  can't\n"},
      {"the continued line is part of the directive", "\n#a \\\n" + kHash},
      {"continued lines count", "\n#a \\\nb \\\nc\n\"", kSame, StrError(5), 1},
      {"a line comment goes on after a splice", "// c \\\ncan't\n"},
      {"and ends at the newline after", "// c \\\nx\ncan't\n", kSame, StrError(3), 1},
      {"inside a directive the comment continues", "\n#x // c \\\ncan't\n"},
      {"end of input in a directive", "\n#define A \\"},
      {"end of input in a line comment", "// c \\"},

      // Constants.
      {"ZEL inside a string", "s = \"" + kInc + "\";\n"},
      {"an escaped double quote", "\"a\\\"b\" c;\n"},
      {"an escaped apostrophe", "'\\'' c;\n"},
      {"an escaped backslash ends nothing", "\"a\\\\\" '\\\\' c;\n"},
      {"a constant across lines", "\"a\nb\" '\n' " + kInc + "\n", "\"a\nb\" '\n' \n",
       IncError(3), 1},
      {"an unterminated string", "a;\n\"b\nc", kSame, StrError(2), 1},
      {"an unterminated character constant", "a;\n\n'b", kSame, StrError(3), 1},
      {"a backslash at the end of input", "\"ab\\", kSame, StrError(1), 1},
      {"an apostrophe swallows keywords", "can't " + kInc + "\n", kSame, StrError(1), 1},

      // Digit separators (C++14, C23): an apostrophe in a preprocessing
      // number opens no constant; after an identifier it does.
      {"separators", "long k = 0x7fff'ffff, m = 1'000'000, b = 0b1010'1010; " + kInc + "\n",
       "long k = 0x7fff'ffff, m = 1'000'000, b = 0b1010'1010; \n", IncError(1), 1},
      {"in a floating constant", "d = 1'5e3 + .5'0 + 1.2'3 + 0x1p-3'0 + 1e+1'0; can't\n", kSame,
       StrError(1), 1},
      {"a separator before a letter or _", "x = 1'a'b + 2'_; can't\n", kSame, StrError(1), 1},
      {"and no keyword after it", "x = 1'ZEL_INCLUDE(a); can't\n", kSame, StrError(1), 1},
      // In a macro's argument C before C23 reads a number and a character
      // constant there, which C++ would refuse as a separator.
      {"a one-byte constant right after a number", "s = S(1'a') S(0x1p1'b'); " + kInc + "\n",
       "s = S(1'a') S(0x1p1'b'); \n", IncError(1), 1},
      {"prefixes of character constants", "c = u8'a' + L'b' + u'c' + U'd' + x1'e'; " + kInc + "\n",
       "c = u8'a' + L'b' + u'c' + U'd' + x1'e'; \n", IncError(1), 1},
      {"an apostrophe not before a word", "x = 1'+' + 2'.' + 3' '; " + kInc + "\n",
       "x = 1'+' + 2'.' + 3' '; \n", IncError(1), 1},
      {"a sign only after an exponent", "x = 1+'a' + 1-'b' + 1e+'c;\n"},
      {"a number after a constant", "s = \"a\"1'0 + 'a'1'0; can't\n", kSame, StrError(1), 1},
      {"a separator at the end of input", "x = 1'", kSame, StrError(1), 1},
      {"in a directive", "#define N 1'000 /* a\n */ " + kInc + " can't\n"},
      {"and after a separator there", "#define N 0x7f'ff'ff /* c\n */ " + kInc + "\n"},
      {"a quote after a word in a directive", "#error can't /*\n" + kInc + "\n",
       "#error can't /*\n\n", IncError(2), 1},

      // Raw string literals (C++11): nothing in one is an escape, a keyword
      // or the end of a line; its lines count.
      {"raw strings", "q = R\"(say \"hi)\"; re = R\"x(C:\\)x\"; " + kInc + "\n",
       "q = R\"(say \"hi)\"; re = R\"x(C:\\)x\"; \n", IncError(1), 1},
      {"every prefix", "a = LR\"(\")\" uR\"(')\" UR\"(/*)\" u8R\"(\\)\" R\"()\"; " + kInc + "\n",
       "a = LR\"(\")\" uR\"(')\" UR\"(/*)\" u8R\"(\\)\" R\"()\"; \n", IncError(1), 1},
      {"a delimiter of 16 bytes with a quote", "a = R\"0123456789abcd\"e(can't)0123456789abcd\"e\";\n"},
      {"a delimiter", "a = R\"--()\" )-\" )\"--\"; R\"0123456789abcdef()0123456789abcdef\"; can't\n",
       kSame, StrError(1), 1},
      {"a keyword and lines inside", "a = R\"x(\n" + kInc + "\n)\")x\";\n" + kInc + "\n",
       "a = R\"x(\n" + kInc + "\n)\")x\";\n\n", IncError(4), 1},
      {"an unterminated raw string", "a;\nb = R\"(x)\n\\\"", kSame, StrError(2), 1},
      {"no prefix: a longer word or a number", "a = xR\"(\")\" + 1.R\"(\") + 1'R\"(\"); can't\n",
       kSame, StrError(1), 1},
      {"a malformed delimiter is an ordinary string",
       "a = R\"a b(\\\")a b\" R\"0123456789abcdefg()0123456789abcdefg\" R\"\\(\"; can't\n", kSame,
       StrError(1), 1},
      {"a raw string in a directive", "#define S R\"(\" /* ')\" /* a\n */ can't\n"},
      {"ends at its line's end there", "#define S R\"(a\n" + kInc + " )\n", "#define S R\"(a\n )\n",
       IncError(2), 1},

      // Comments and slashes.
      {"ZEL inside comments", "/* " + kInc + " */ // " + kInc + "\n"},
      {"/*/ does not close", "/*/ can't */\n"},
      {"/*/ at the end of input", "x\n/*/", kSame, CommentError(2), 1},
      {"/**/ closes", "/**/'a'\n"},
      {"**/ closes", "/* a **/ can't\n", kSame, StrError(1), 1},
      {"an unterminated comment", "a;\n/* b\nc", kSame, CommentError(2), 1},
      {"lines in an unterminated comment longer than a vector scan's reach",
       "a;\n/*" + Repeat("b\n", 100), kSame, CommentError(2), 1},
      {"a lone /", "a / b /= c;\n"},
      {"the byte after a lone / is a token", "a/" + kInc + "\n", "a/\n", IncError(1), 1},
      {"a / at the end of input", "a /"},

      // Line splices (a backslash right before a newline), which the
      // compiler removes before it reads a token.
      {"a string whose escape is split", "s = \"a\\\\\n\\\";\n" + kInc + "\n",
       "s = \"a\\\\\n\\\";\n\n", IncError(3), 1},
      {"an escape through two splices", "s = \"\\\\\n\\\n\"\"; " + kInc + "\n",
       "s = \"\\\\\n\\\n\"\"; \n", IncError(3), 1},
      {"a string continued by a splice", "s = \"a\\\nb\"; can't\n", kSame, StrError(2), 1},
      {"a character constant whose escape is split", "c = '\\\\\n''; " + kInc + "\n",
       "c = '\\\\\n''; \n", IncError(2), 1},
      {"a comment's end split", "/* c *\\\n/ " + kInc + "\n", "/* c *\\\n/ \n", IncError(2), 1},
      {"by two splices", "/* c *\\\n\\\n/ can't\n", kSame, StrError(3), 1},
      {"and not at a later end", "/* c *\\\n/ can't */\n", kSame, StrError(2), 1},
      {"a comment's start split", "/\\\n* don't */ x;\n"},
      {"a line comment's start split", "/\\\n/ don't\n"},
      {"the opening star does not close through a splice", "/*\\\n/ can't */\n"},
      {"a lone / before a splice", "a /\\\n b; can't\n", kSame, StrError(2), 1},
      {"a splice in a comment's text", "/* a \\\n b */ can't\n", kSame, StrError(2), 1},
      {"a split keyword is one", "Z\\\nEL_INCLUDE(no-such.tcl)\n", "\n\n", IncError(2), 1},
      {"and a split word is no keyword", "xy\\\nZEL_INCLUDE(a) ZEL_INC\\\nLUDEX(a)\n"},
      {"a splice before a keyword's ( but a blank after", "ZEL_INCLUDE\\\n (a)\n"},
      {"a # after a splice begins no directive", "x \\\n#error can't\n", kSame, StrError(2), 1},
      {"a splice at a line's start keeps it", "x;\n\\\n#error can't\n"},
      {"backslash, CR and LF is no splice", "x \\\r\n#error can't\n"},
      {"a directive's quoted text whose escape is split",
       "#define S \"a\\\\\n\\\" /* x\n*/ " + kInc + "\n"},
      {"a directive's comment split", "#define S /\\\n* x\n*\\\n/ " + kInc + "\n"},
      {"and the line after it", "#define S /\\\n* x\n*\\\n/\n" + kInc + "\n",
       "#define S /\\\n* x\n*\\\n/\n\n", IncError(5), 1},

      // Words.
      {"words that are no keywords", "ZELX ZEL_INTEGER zel _ZEL ZEL_ xZEL 0ZEL ZEL_INCLUDEX(a)\n"},
      {"words as long as an inline macro's", "ZEL_IN(a) ZEL_INTS(a) ZEL_FOO(a) ZEL_I)x ZEL_int(a)\n"},
      {"a keyword after a byte of 128", "\xc3\xa9" + kInc + "\n", "\xc3\xa9\n", IncError(1), 1},
      {"a keyword after punctuation", "{" + kInc + ";}\n", "{;}\n", IncError(1), 1},
      {"an open ZEL macro", "int a;\nZEL(", kAny,
       "Unclosed ZEL() macro beginning on line 2\n", 1},

      // Tokens longer than the first token buffer.
      {"a comment of 1000 bytes", "/*" + std::string(996, 'c') + "*/\n"},
      {"a word of 999 bytes", std::string(999, 'w') + "\n"},
      {"a long word ending in a keyword", std::string(5000, 'w') + kInc + "\n"},
      {"a string of 200000 bytes", "\"" + std::string(200000, 's') + "\"\n"},
      {"a comment of 200000 bytes", "/*" + std::string(200000, 'c') + "*/ can't\n", kSame,
       StrError(1), 1},
      // Line numbers counted over many read blocks, inside tokens and out.
      {"newlines", std::string(100000, '\n') + "\"", kSame, StrError(100001), 1},
      {"form feeds are no lines", Repeat("x\f\n", 40000) + "/*", kSame, CommentError(40001), 1},
      {"newlines in comments, constants and directives",
       Repeat("/*\n*/ \"\n\" //\n\n#\\\n\n", 5000) + "'", kSame, StrError(30001), 1},
      {"a directive of 200000 bytes", "\n#" + std::string(200000, 'd') + " can't\n"},
  };
  for (const Case &c : cases) Check(c);
}

// A keyword split by splices is the keyword: its newlines go before what
// replaces it, so that the lines after it keep their numbers.
TEST(Tokenizer, SplicedKeywordsTranslateAsWhole) {
  const std::vector<std::pair<std::string, std::string>> pairs = {
      {"x = ZEL_\\\nINT( set a 1 );\ny;\n", "x = \nZEL_INT( set a 1 );\ny;\n"},
      {"x = ZEL_INT\\\n\\\n( set a %d(b\\\nc) );\ny;\n", "x = \n\nZEL_INT( set a %d(b\\\nc) );\ny;\n"},
      {"Z\\\nEL_STR\\\n(x) ZE\\\nL(y)\n", "\n\nZEL_STR(x) \nZEL(y)\n"},
      {"ZEL_PR\\\nOC(cmd) int f(void) { return 0; }\n", "\nZEL_PROC(cmd) int f(void) { return 0; }\n"},
      {"void g(void) { ZEL_INSTALL_\\\nCOMMANDS; }\n", "void g(void) { \nZEL_INSTALL_COMMANDS; }\n"},
      {"ZEL_\\\nINT x;\n", "\nZEL_INT x;\n"},
  };
  for (const auto &[spliced, plain] : pairs) {
    SCOPED_TRACE(spliced);
    for (bool fast : {false, true}) {
      const Translation a = TranslateOnce(spliced, fast), b = TranslateOnce(plain, fast);
      EXPECT_EQ(b.out, a.out);
      EXPECT_EQ(b.err, a.err);
    }
  }
}

// After a line directive has been written, the line after each directive
// that ends a conditional group is numbered anew, and only after those: the
// name is read as the compiler reads it.
TEST(Tokenizer, GroupEndsAreReadByTheirNames) {
  const std::vector<std::pair<std::string, bool>> directives = {
      {"#endif", true}, {"#else", true}, {"#elif 1", true}, {"# elifdef X", true},
      {"#\telifndef X", true}, {"#end\\\nif", true}, {"#\\\nelse", true}, {"# /* c */ endif", true},
      {"#/* c\n */endif", true}, {"#e\\\nl\\\ns\\\ne", true}, {"#/*" + std::string(70, 'c') + "*/x", true},
      {"#\\y", false}, {"# \\x", false}, {"#//", false}, {"#// endif", false}, {"#/* c */x", false},
      {"#el", false}, {"#elsex", false}, {"#endifx", false}, {"#endi\\\nfx", false}, {"#", false},
      {"#define endif", false}, {"#/", false}, {"#" + std::string(70, 'H'), false},
      {"#\fendif", true}, {"# \v else", true}, {"#" + std::string(70, 'e'), false},
  };
  for (const auto &[d, ends] : directives) {
    SCOPED_TRACE(d);
    const std::string in = "ZEL_PROC(a) int f(void) { return 0; }\n#if 0\n" + d + "\nint y;\n";
    const long long line = 4 + std::count(d.begin(), d.end(), '\n');
    const std::string after = d + "\n" + (ends ? "#line " + std::to_string(line) + " \"f.c\"\n" : "") + "int y;";
    for (bool fast : {false, true}) {
      const Translation t = TranslateOnce(in, fast);
      EXPECT_NE(std::string::npos, t.out.find(after)) << t.out;
    }
  }
}

// The input with pattern placed so that its byte at split is the first one of
// the second read block; the filler before it has no newline.
std::string AtBlockStart(const std::string &pattern, std::size_t split) {
  std::size_t pad = ByteReader::kBlock - split;
  std::string s;
  while (s.size() < pad) s += "ab = c; ";
  s.resize(pad);
  if (pad > 0) s.back() = ' ';
  return s + pattern;
}

TEST(Tokenizer, ReadBlockBoundary) {
  struct Pattern {
    std::string what, text, err;
    int status;
    bool bodyIsInput = true;
  };
  const std::vector<Pattern> patterns = {
      {"a word", "abcdef = 1;\n", "", 0},
      {"a word then a keyword", "xyZEL_INCLUDE(a)\n", "", 0},
      {"a keyword", kInc + "\n", IncError(1), 1, false},
      {"an open ZEL macro", "ZEL( puts", "Unclosed ZEL() macro beginning on line 1\n", 1, false},
      {"a directive", "\n\n#error can't\n", "", 0},
      {"a directive after a form feed", "\f#error can't\n", "", 0},
      {"a directive after CR LF", "\r\n#error can't\n", "", 0},
      {"# after a directive", "\n#a\n#error can't\n", "", 0},
      {"# after a line comment", "//c\n#error can't\n", "", 0},
      {"an indented directive", "\n \t #error can't\n", "", 0},
      {"# after a word", "\nx #error can't\n", StrError(2), 1},
      {"a comment in a directive", "\n#a /* b\n*/ can't\n", "", 0},
      {"quotes in a directive", "\n#a \"/*\" '/*\n'b'\n", "", 0},
      {"a line comment in a directive", "\n#a // b /* \\\nc\n'b'\n", "", 0},
      {"a continued directive", "\n#a\\\ncan't\n", "", 0},
      {"a closed comment", "/* ab **/\n", "", 0},
      {"/*/", "/*/ x */\n", "", 0},
      {"a string with an escaped quote", "\"a\\\"b\"\n", "", 0},
      {"a lone /", "a/'b'\n", "", 0},
      {"a digit separator", "x = 0x7fff'ffff'1e+5'0 + 1.2'3'a'b ;can't\n", StrError(1), 1},
      {"a character constant after a prefix", "c = u8'a' + L'\"' ;\n", "", 0},
      {"a raw string", "s = u8R\"abc(a)ab\" )abc\" + R\"(\n)\" ;can't\n", StrError(2), 1},
      {"a malformed raw string", "s = R\"abcdefghijklmnopq(\" ;can't\n", StrError(1), 1},
      {"a directive with both", "\n#define S 1'0 + R\"(\" /*)\" /* \n */ can't\n", "", 0},
      {"a split escape", "s = \"a\\\\\n\\\"; can't\n", StrError(2), 1},
      {"a split comment", "/\\\n* c *\\\n/ can't\n", StrError(3), 1},
      {"a split keyword", "ZEL_\\\nINCLUDE\\\n(no-such.tcl)\n", IncError(3), 1, false},
      {"a split word", "ab\\\nZEL_INCLUDE(a)\n", "", 0},
      {"a # after a splice", "\nx\\\n#error can't\n", StrError(3), 1},
      {"a split group end", "\n#end\\\nif\n", "", 0},
  };
  for (const Pattern &p : patterns) {
    for (std::size_t split = 0; split <= p.text.size(); ++split) {
      std::string in = AtBlockStart(p.text, split);
      Check({p.what + ", split at " + std::to_string(split), in, p.bodyIsInput ? kSame : kAny,
             p.err, p.status});
    }
  }
}

// The bulk scanner works 64 bytes at a time, and stops for a digit
// separator and a raw string: each construct at every offset of a chunk,
// after a number or a word, as the one-byte path reads it.
TEST(Tokenizer, NumbersAndRawStringsAcrossChunks) {
  const std::vector<std::string> patterns = {
      "1'000'000 'a'", "0x1e+1'0'a'", "u8'a' L'\\''", "1.'a'", "R\"x(')x\"'a'",
      "u8R\"(\n\")\" 'b'", "R\"0123456789abcdef( )0123456789abcdef\"", "R\"a b(\"", "1'R\"(\"",
      "S(1'a') 'b'", "2'b'c'", "\"a\\\\\n\\\"'", "/* *\\\n/'", "/\\\n* ' */", "ZEL_\\\nINT(2)",
      "x\\\n#y'", "R\"0123456789abcde\"(\")0123456789abcde\"\"'",
  };
  for (const std::string &pattern : patterns) {
    for (const std::string before : {"", "x", "1", "1.", "u8", "R"}) {
      for (std::size_t pad = 0; pad < 70; ++pad) {
        const std::string in = std::string(pad, ' ') + before + pattern + " can't ZEL_INT(1)\n\"";
        Translation fast = TranslateOnce(in, true), slow = TranslateOnce(in, false);
        SCOPED_TRACE(in);
        EXPECT_TRUE(fast.out == slow.out);
        EXPECT_EQ(slow.err, fast.err);
      }
    }
  }
}

// Newlines counted over long runs, where the vector count sums its lanes
// (each counts at most 255), and an expression's copy around 16 bytes:
// every way gives the lines and the bytes of the one-byte path.
TEST(Tokenizer, LongRunsAndShortExpressions) {
  for (std::size_t n : {4063, 4064, 4065, 4080, 4095, 4096, 4097, 70000}) {
    for (const std::string open : {"/*", "\"", "#define X \\\n/*", "R\"(", "// \\"}) {
      const std::string close = open == "\"" ? "\"" : open == "R\"(" ? ")\"" : open[0] == '/' && open[1] == '/' ? "" : "*/";
      const std::string in = "x;\n" + open + std::string(n, '\n') + close + "\ncan't\n";
      SCOPED_TRACE(open + " and " + std::to_string(n) + " newlines");
      const int line = 3 + static_cast<int>(n + std::count(open.begin(), open.end(), '\n'));
      Check({"", in, kSame, StrError(line), 1});
    }
  }
  for (std::size_t len = 12; len <= 20; ++len) {
    for (const std::string at : {"", "'a'", "\"(\"", "/**/", "\\\n", "(b)", "\n"}) {
      for (std::size_t pos = 0; pos + at.size() <= len; pos += 3) {
        std::string e(len - at.size(), 'e');
        e.insert(pos, at);
        const std::string in = "x = ZEL_INT( expr %d(" + e + ") + 1 ) + ZEL_INT(%s(" + e + "));\n";
        Translation fast = TranslateOnce(in, true), slow = TranslateOnce(in, false);
        SCOPED_TRACE(in);
        EXPECT_TRUE(fast.out == slow.out);
        EXPECT_EQ(slow.err, fast.err);
        EXPECT_EQ(0, slow.status);
      }
    }
  }
}

// The tokens themselves, as the macro handlers and the expression copier see
// them: their texts joined by "|" and their kinds.
TEST(Tokenizer, TokensAndKinds) {
  struct TokenCase {
    std::string in, texts;
    std::vector<int> kinds;
  };
  const std::vector<TokenCase> cases = {
      {"", "", {END_OF_FILE}},
      {"ZEL ZEL_INT ZEL_STR ZEL_DBL ZEL_INCLUDE ZEL_PROC ZEL_INSTALL_COMMAND ZEL_INSTALL_COMMANDS",
       "ZEL| |ZEL_INT| |ZEL_STR| |ZEL_DBL| |ZEL_INCLUDE| |ZEL_PROC| |ZEL_INSTALL_COMMAND| "
       "|ZEL_INSTALL_COMMANDS|",
       {5, 0, 6, 0, 7, 0, 8, 0, 9, 0, 10, 0, 11, 0, 11, 13}},
      {"ZELX zel 0x1F 123abc", "ZELX| |zel| |0x1F| |123abc|", {14, 0, 14, 0, 14, 0, 14, 13}},
      {"( \t)\f\n\r\v{}", "(| \t|)|\f|\n|\r|\v|{|}|", {1, 0, 2, 12, 12, 14, 14, 14, 14, 13}},
      {"#a\n#b\n#c\n", "#a\n|#b\n|#c\n|", {14, 14, 14, 13}},
      {"  #a /* x\ny */ z\nw", "  |#a /* x\ny */ z\n|w|", {0, 14, 14, 13}},
      {"x #a", "x| |#|a|", {14, 0, 14, 14, 13}},
      {"\n#a\\\nb\nc", "\n|#a\\\nb\n|c|", {12, 14, 14, 13}},
      {"a//b\\\nc\nd", "a|//b\\\nc\n|d|", {14, 14, 14, 13}},
      // A line splice outside a token is one of its own, which leaves the
      // line start as it was; inside a word it goes on with the word, and
      // after a keyword it leads to its "(".
      {"\\\n\\\n#a\nx \\\n#b", "\\\n\\\n|#a\n|x| |\\\n|#|b|", {14, 14, 14, 0, 14, 14, 14, 13}},
      {"a\\\nb ZEL_\\\nINT\\\n( ZEL\\\n \\x",
       "a\\\nb| |ZEL_\\\nINT\\\n|(| |ZEL|\\\n| |\\|x|", {14, 0, 6, 1, 0, 5, 14, 0, 14, 14, 13}},
      {"\"a\\\\\n\\\"/\\\n*\\\n/*\\\n\\\n/", "\"a\\\\\n\\\"|/\\\n*\\\n/*\\\n\\\n/|", {14, 14, 13}},
      {"/x/*/y*/\"a\\\"b\"'\\''", "/|x|/*/y*/|\"a\\\"b\"|'\\''|", {14, 14, 14, 14, 14, 13}},
      {"1'0.e+2'a u8'b'", "1|'0|.|e|+|2|'a| |u8|'b'|", {14, 14, 14, 14, 14, 14, 14, 0, 14, 14, 13}},
      {"R\"x(a)\")x\"R R\"(", "R\"x(a)\")x\"|R| |R\"(|", {14, 14, 0, 14, 13}},
  };
  for (const TokenCase &c : cases) {
    SCOPED_TRACE(c.in);
    StringInput in(c.in);
    StringOutput out, err;
    zel2c::Run r(in, "f.c", out, err, Options{});
    std::string texts;
    std::vector<int> kinds;
    do {
      kinds.push_back(GetNextCToken(r));
      if (r.tokenType != END_OF_FILE) texts += r.token + "|";
    } while (r.tokenType != END_OF_FILE && kinds.size() < 100);
    EXPECT_EQ(c.texts, texts);
    EXPECT_EQ(c.kinds, kinds);
  }
}

}  // namespace
}  // namespace zel2c::test
