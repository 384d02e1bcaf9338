// The inline macros and the embedded scripts are translated straight from
// the 64 KiB read blocks, a run of bytes at a time.  What a macro or a script
// line becomes must not depend on where a block ends: each text is put at
// every offset across the end of the first block and its translation
// compared with that of the text alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "test_util.h"
#include "buffers.h"

namespace zel2c::test {
namespace {

using namespace std::string_literals;

// Plain C without newlines, len bytes, ending in a blank.
std::string CFiller(std::size_t len) {
  std::string s;
  while (s.size() < len) s += "ab = c; ";
  s.resize(len);
  if (len > 0) s.back() = ' ';
  return s;
}

// The translation with the 16-byte scanners, where the command line takes
// 32-byte ones if the processor has them.
std::string TranslateNarrow(const std::vector<std::string> &args, const std::string &in) {
  StringInput input(in);
  StringOutput out, diag;
  Options opts;
  opts.compress_flag = args.empty() ? 1 : 0;
  opts.wideVectors = false;
  Translate(input, "(stdin)", out, diag, opts);
  return out.text;
}

TEST(BlockBoundary, InlineMacros) {
  const std::vector<std::string> macros = {
      "ZEL_INT( llength %s(s) ) + 1;\n",
      "ZEL(\n"
      "    # comment %d(n)\n"
      "    set w .f%d(n)\n"
      "    if {[winfo exists $w]} {\n"
      "        $w configure -text \"v: %f(d) (%s(r))\"\n"
      "    }\n"
      "    puts \\\"x\\\" 100% %%d %D {a(b} \\\n"
      "    ;\n"
      ");\n",
      // Expressions with constants, comments and a directive in them.
      "ZEL_STR( format \"%%5d\" %q( f(\"(\", ')') /* ) */ ) )\n",
      "ZEL( %d(x\n#if 1 )\n+ y) )\n",
      "ZEL( a\r\n\tb\\\0c\\\r \\\\ \\( %% ) ZEL_DBL(\n  ( {)} ) ) )\n"s,
      // Digit separators and raw strings, in the text and in expressions.
      "k = 0x7fff'ffff + u8'a'; ZEL_INT( expr %d(1'000 + 1.5e+1'0) + %d(k) )\n",
      "q = u8R\"x(say \"hi)\n)x\"; ZEL_STR( string length %s(R\"(a)b)\") %s(LR\"-()-\") )\n",
  };
  const std::string pro = Prologue("(stdin)");
  for (const std::vector<std::string> &args :
       {std::vector<std::string>{}, std::vector<std::string>{"-nocompress"}}) {
    for (const std::string &m : macros) {
      const Result alone = RunZel2c(args, m);
      const std::string epi = Epilogue("_stdin_", "", false, LastLine(m));
      ASSERT_EQ(0, alone.status) << alone.err;
      ASSERT_TRUE(alone.out.starts_with(pro) && alone.out.ends_with(epi));
      const std::string body = alone.out.substr(pro.size(), alone.out.size() - pro.size() - epi.size());
      for (std::size_t split = 0; split <= m.size(); ++split) {
        SCOPED_TRACE(m.substr(0, 20) + "..., split at " + std::to_string(split) +
                     (args.empty() ? "" : " " + args[0]));
        const std::string filler = CFiller(ByteReader::kBlock - split);
        const Result r = RunZel2c(args, filler + m);
        EXPECT_TRUE(r.out == pro + filler + body + epi) << r.out.substr(pro.size() + filler.size());
        EXPECT_TRUE(TranslateNarrow(args, filler + m) == r.out);
        EXPECT_EQ(alone.err, r.err);
        EXPECT_EQ(0, r.status);
      }
    }
  }
}

// 13 comment lines of len bytes in all: each leaves one newline item, so that
// the list form breaks its line after them and the text after them starts as
// the file does.
std::string CommentFiller(std::size_t len) {
  std::string s;
  for (int i = 0; i < 13; ++i) {
    std::size_t line = i < 12 ? len / 13 : len - 12 * (len / 13);
    s += "# " + std::string(line - 3, 'c') + "\n";
  }
  return s;
}

// The text between the array's opening and its closing.
std::string ScriptBody(const std::string &out, bool kr) {
  const std::string open = kr ? "_ZEL_script_[] = {\n" : "_ZEL_script_[] = \n\"";
  const std::string close = kr ? "0};\n#line" : "\";\n#if";
  std::size_t from = out.find(open), to = out.rfind(close);
  if (from == std::string::npos || to == std::string::npos || to < from) return "(no script)";
  from += open.size();
  return out.substr(from, to - from);
}

TEST(BlockBoundary, EmbeddedScripts) {
  const std::vector<std::string> scripts = {
      "set a \"b\\\\c\" ?? ??? ?x\n\tputs\t$a ;# not a comment\n",
      "  # a comment \\\n  continued\n\t#\\\n\n#\\\\\nputs 1\n",
      "#!x y\n#\n## z\n#\"q\nz\a\x80\xff\r\n \x7f~\n"s,
  };
  TempDir dir({{"p.c"s, "ZEL_INCLUDE(x.tcl)\n"s}});
  for (bool kr : {false, true}) {
    const std::vector<std::string> args =
        kr ? std::vector<std::string>{"-K+R", "p.c"} : std::vector<std::string>{"p.c"};
    for (const std::string &script : scripts) {
      dir.Write("x.tcl", script);
      const Result alone = RunZel2c(args);
      ASSERT_EQ(0, alone.status) << alone.err;
      const std::string body = ScriptBody(alone.out, kr);
      for (std::size_t split = 0; split <= script.size(); ++split) {
        SCOPED_TRACE(script.substr(0, 12) + "..., split at " + std::to_string(split) +
                     (kr ? " -K+R" : ""));
        const std::string filler = CommentFiller(ByteReader::kBlock - split);
        dir.Write("x.tcl", filler);
        const std::string fillerBody = ScriptBody(RunZel2c(args).out, kr);
        dir.Write("x.tcl", filler + script);
        const Result r = RunZel2c(args);
        EXPECT_EQ(0, r.status) << r.err;
        EXPECT_EQ(fillerBody + body, ScriptBody(r.out, kr));
      }
    }
  }
}

// An input that gives at most n bytes a read.
class ShortReads : public Input {
 public:
  ShortReads(std::string text, std::size_t n) : text_(std::move(text)), n_(n) {}
  std::ptrdiff_t Read(char *buf, std::size_t n) override {
    n = std::min({n, n_, text_.size() - pos_});
    text_.copy(buf, n, pos_);
    pos_ += n;
    return static_cast<std::ptrdiff_t>(n);
  }

 private:
  std::string text_;
  std::size_t pos_ = 0, n_;
};

// A scanner's look-ahead: the reader reads on, keeps what is unread and the
// byte before it (for a push-back), and at the end leaves NULs after the
// last byte.
TEST(BlockBoundary, ReaderReadsOnForALookAhead) {
  for (std::size_t perRead : {std::size_t{1}, std::size_t{2}, ByteReader::kBlock}) {
    SCOPED_TRACE(perRead);
    const std::string text = CFiller(ByteReader::kBlock - 1) + "xyz";
    ShortReads in(text, perRead);
    ByteReader reader(in);
    std::string got;
    while (got.size() < ByteReader::kBlock - 1) got += static_cast<char>(reader.Get());
    ASSERT_TRUE(reader.Ensure(3));
    EXPECT_EQ("xyz", std::string(reader.Cursor(), 3));
    const int c = reader.Get();
    reader.Unget(c);
    EXPECT_EQ('x', reader.Get());
    EXPECT_FALSE(reader.Ensure(3));
    ASSERT_EQ(2, reader.Limit() - reader.Cursor());
    EXPECT_EQ(std::string("yz\0\0", 4), std::string(reader.Cursor(), 4));
    EXPECT_EQ('y', reader.Get());
    EXPECT_FALSE(reader.Ensure(3));
    EXPECT_EQ(std::string("z\0\0", 3), std::string(reader.Cursor(), 3));
    // Asked again at the end, it still holds the byte before for a push-back.
    EXPECT_FALSE(reader.Ensure(3));
    reader.Unget('y');
    EXPECT_EQ('y', reader.Get());
    EXPECT_EQ(std::string("z\0\0", 3), std::string(reader.Cursor(), 3));
    reader.Advance(reader.Limit());
    EXPECT_FALSE(reader.Ensure(1));
    EXPECT_EQ(ByteReader::kEof, reader.Get());
    EXPECT_EQ(text.substr(0, got.size()), got);
  }
}

}  // namespace
}  // namespace zel2c::test
