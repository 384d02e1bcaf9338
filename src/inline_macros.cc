// ZEL, ZEL_INT, ZEL_STR and ZEL_DBL: inline script text becomes one call of
// the runtime's evaluator.  The format letters go straight to the output while
// the macro is read; the arguments collect in the diversion until its end.
#include "zel2c.h"

namespace zel2c {

namespace {

// Finds the first byte that is not its own text in a literal, or that the
// macro's state depends on, once the line is past its indentation, and adds
// the braces passed ("{" less "}") to balance: braces are their own text
// and only counted.  Control bytes other than NUL, newline and carriage
// return stop it too, for a shorter test; they are their own text all the
// same.
constexpr bool IsScriptStop(unsigned char c) {
  return c <= '\r' || c == '"' || c == '\\' || c == '(' || c == ')' || c == '%';
}

#if defined(__GNUC__)
// The lanes (bytes) of a half that lie before bit, counted as Lowest does.
inline std::uint64_t LanesBefore(int bit) {
  if (bit == 0) return 0;
  if constexpr (std::endian::native == std::endian::little)
    return ~std::uint64_t{0} >> (64 - bit);
  else
    return ~std::uint64_t{0} << (64 - bit);
}
// The number of lanes set in a half whose lanes are 0 or 0xff.
inline int LaneCount(std::uint64_t half) {
  return static_cast<int>(((half & 0x0101010101010101u) * 0x0101010101010101u) >> 56);
}
#endif

const char *FindScriptStop(const char *p, const char *end, int &balance) {
#if defined(__GNUC__)
  for (; end - p >= 16; p += 16) {
    Bytes16 v;
    std::memcpy(&v, p, 16);
    auto stop = (Bytes16)((v <= '\r') | (v == '"') | (v == '\\') | ((v | 1) == ')') | (v == '%'));
    auto open = (Bytes16)(v == '{'), close = (Bytes16)(v == '}');
    std::uint64_t s[2], o[2], c[2];
    std::memcpy(s, &stop, 16);
    std::memcpy(o, &open, 16);
    std::memcpy(c, &close, 16);
    if (s[0] | s[1]) {
      const int bit = s[0] ? Lowest(s[0]) : 64 + Lowest(s[1]);
      if (bit < 64) {
        const std::uint64_t before = LanesBefore(bit);
        balance += LaneCount(o[0] & before) - LaneCount(c[0] & before);
      } else {
        const std::uint64_t before = LanesBefore(bit - 64);
        balance += LaneCount(o[0]) + LaneCount(o[1] & before) - LaneCount(c[0]) -
                   LaneCount(c[1] & before);
      }
      return p + bit / 8;
    }
    balance += LaneCount(o[0]) + LaneCount(o[1]) - LaneCount(c[0]) - LaneCount(c[1]);
  }
#endif
  for (; p < end && !IsScriptStop(static_cast<unsigned char>(*p)); ++p)
    balance += (*p == '{') - (*p == '}');
  return p;
}

const char *SkipIndentation(const char *p, const char *end) {
  return FindFirst(p, end, [](auto c) { return (c != ' ') & (c != '\t'); });
}

}  // namespace

void MoveExpressionToDiversion(Run &r, long long startLine) {
  int depth = 1;
  r.diversion += '(';
  ByteReader &in = r.fileIn;
  while (depth > 0) {
    // Words, blanks and single characters are copied straight from the read
    // block; constants, comments, newlines and directives (a "#" right after
    // a NEWLINE token) are read as tokens.
    const char *p = in.Cursor(), *end = in.Limit(), *q = p;
    if (r.fastPassThrough && p < end && !(*p == '#' && r.tokenType == NEWLINE)) {
      for (;;) {
        q = FindFirst(q, end, [](auto c) {
          return ((c | 1) == ')') | (c == '"') | (c == '\'') | (c == '/') | (c == '\n') |
                 (c == '\f');
        });
        if (q == end || (*q != '(' && *q != ')')) break;
        depth += *q++ == '(' ? 1 : -1;
        if (depth == 0) break;
      }
      if (q > p) {
        r.diversion.append(p, static_cast<std::size_t>(q - p));
        in.Advance(q);
        // What a "#" after it needs to know: no NEWLINE token was passed.
        r.tokenType = q[-1] == ')' ? RIGHT_PAREN : q[-1] == '(' ? LEFT_PAREN : MISCELLANEOUS;
        continue;
      }
    }
    switch (GetNextCToken(r)) {
      case LEFT_PAREN: ++depth; break;
      case RIGHT_PAREN: --depth; break;
      case END_OF_FILE: Fatal(r, "Unclosed ZEL() macro beginning on line %lld\n", startLine);
      default: break;
    }
    r.diversion += r.token;
  }
}

void ProcessTcl(Run &r, const char *zSuffix) {
  int c = GetInput(r);
  if (c != '(') {
    PrintToken(r);
    PushBackIntoInput(r, c);
    return;
  }
  const long long startLine = r.fileLine;
  r.out.Write("Zel_Eval");
  r.out.Write(zSuffix);
  r.out.Write("(__FILE__,__LINE__,\"");

  TextBuffer &diversion = r.diversion;
  diversion.clear();
  int nParen = 1, nBrace = 0;
  bool inQuote = false, inComment = false, atLineStart = true, inLiteral = false;
  bool doOneNewline = false;
  char buf[20];
  std::size_t n;
  auto openLiteral = [&] {
    if (!inLiteral) {
      r.out.Put('s');
      diversion += ",\"";
      inLiteral = true;
    }
  };
  while (nParen > 0) {
    // The bytes that need no look-ahead are taken straight from the read
    // block, runs of plain text with one append; the others, and the end of
    // a block, go through the switch below one at a time.
    ByteReader &in = r.fileIn;
    const char *p = in.Cursor(), *end = r.fastPassThrough ? in.Limit() : p;
    for (;;) {
      if (atLineStart) {
        p = SkipIndentation(p, end);
        if (p == end || *p == '#') break;
      }
      const bool counts = !inQuote && !inComment;
      int balance = 0;
      const char *q = FindScriptStop(p, end, balance);
      if (q > p) {
        openLiteral();
        if (!inComment) diversion.append(p, static_cast<std::size_t>(q - p));
        if (counts) nBrace += balance;
        atLineStart = false;
        p = q;
      }
      if (p == end) break;
      const char ch = *p;
      if (ch == '\n') {
        ++r.fileLine;
        openLiteral();
        diversion += "\\n\"\n";  // a comment line still gives its newline
        inLiteral = false;
        inComment = false;
        atLineStart = r.compress_flag;
        ++p;
        continue;
      }
      if (ch == '"') {
        openLiteral();
        if (!inComment) {
          diversion += "\\\"";
          inQuote = !inQuote;
        }
      } else if (ch == '(' || ch == ')') {
        if (counts && nBrace == 0) nParen += ch == '(' ? 1 : -1;
        if (nParen == 0) {  // the end of the macro, itself not written
          ++p;
          break;
        }
      } else if (ch == '%' && end - p >= 3) {
        const char letter = p[1];
        const bool isLetter = letter == 'd' || letter == 'f' || letter == 's' || letter == 'q';
        if (isLetter && p[2] == '(') {  // a substitution
          diversion += inLiteral ? "\"," : ",";
          r.out.Put(letter);
          in.Advance(p + 3);
          MoveExpressionToDiversion(r, startLine);
          inLiteral = false;
          atLineStart = false;
          p = in.Cursor();  // the expression may have ended in a later block
          end = in.Limit();
          continue;
        }
        // Text: the "%" alone, or with its letter when no "(" follows that.
        const std::size_t len = isLetter ? 2 : 1;
        openLiteral();
        if (!inComment) diversion.append(p, len);
        atLineStart = false;
        p += len;
        continue;
      } else if (ch == '%' || ch == '\\' || ch == '\0' || ch == '\r') {
        break;
      }
      if (ch != '"') {
        openLiteral();
        if (!inComment) diversion += ch;
      }
      atLineStart = false;
      ++p;
    }
    in.Advance(p);
    if (nParen == 0) break;

    c = GetInput(r);
    buf[0] = static_cast<char>(c);
    n = 1;
    bool addsNothing = false;
    switch (c) {
      case EOF:
        Fatal(r, "Unclosed ZEL() macro beginning on line %lld\n", startLine);
      case ' ':
      case '\t':
        if (atLineStart) n = 0;  // indentation
        break;
      case '\n':
        buf[0] = '\\';
        buf[1] = 'n';
        n = 2;
        atLineStart = r.compress_flag;
        doOneNewline = true;
        inComment = false;
        break;
      case '"':
        buf[0] = '\\';
        buf[1] = '"';
        n = 2;
        if (!inComment) inQuote = !inQuote;
        atLineStart = false;
        break;
      case '\\':
        // The script receives every backslash sequence as written; the
        // escaped byte is text and counts for nothing.
        buf[0] = buf[1] = '\\';
        n = 2;
        c = GetInput(r);
        if (c == '\n' || c == EOF) {
          PushBackIntoInput(r, c);  // the next pass handles it
        } else if (c == '\\' || c == '"') {
          buf[2] = '\\';
          buf[3] = static_cast<char>(c);
          n = 4;
        } else if (c == '\0') {
          // A NUL adds nothing here either: it would end the script early.
        } else if (c == '\r') {
          buf[2] = '\\';
          buf[3] = 'r';
          n = 4;
        } else {
          buf[2] = static_cast<char>(c);
          n = 3;
        }
        atLineStart = false;
        break;
      case '(':
        if (!inQuote && !inComment && nBrace == 0) ++nParen;
        atLineStart = false;
        break;
      case ')':
        if (!inQuote && !inComment && nBrace == 0 && --nParen == 0) n = 0;
        atLineStart = false;
        break;
      case '{':
        if (!inQuote && !inComment) ++nBrace;
        atLineStart = false;
        break;
      case '}':
        if (!inQuote && !inComment) --nBrace;
        atLineStart = false;
        break;
      case '#':
        if (atLineStart) {
          c = GetInput(r);
          if (IsBlank(c))
            inComment = true;
          else
            PushBackIntoInput(r, c);
        }
        break;
      case '%':
        c = GetInput(r);
        if (c == 'd' || c == 'f' || c == 's' || c == 'q') {
          int paren = GetInput(r);
          if (paren == '(') {
            n = 0;
            diversion += inLiteral ? "\"," : ",";
            r.out.Put(static_cast<char>(c));
            MoveExpressionToDiversion(r, startLine);
            inLiteral = false;
          } else {
            buf[1] = static_cast<char>(c);
            n = 2;
            PushBackIntoInput(r, paren);
          }
        } else {
          PushBackIntoInput(r, c);
        }
        atLineStart = false;
        break;
      case '\0':
        addsNothing = true;  // but still opens a literal
        atLineStart = false;
        break;
      case '\r':
        // C compilers end a line at a lone carriage return, also inside a
        // string literal, so it is written as an escape.
        buf[0] = '\\';
        buf[1] = 'r';
        n = 2;
        atLineStart = false;
        break;
      default:
        atLineStart = false;
        break;
    }
    if (n > 0) {
      if (!inLiteral) {
        r.out.Put('s');
        diversion += ",\"";
        inLiteral = true;
      }
      if (!inComment && !addsNothing) diversion.append(buf, n);
      if (doOneNewline) {
        diversion += "\"\n";
        inLiteral = false;
        doOneNewline = false;
      }
    }
  }
  r.out.Put('"');
  r.out.Write(diversion);
  diversion.clear();
  if (inLiteral) r.out.Put('"');
  r.out.Put(')');
}

}  // namespace zel2c
