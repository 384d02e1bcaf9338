// ZEL, ZEL_INT, ZEL_STR and ZEL_DBL: inline script text becomes one call of
// the runtime's evaluator.  The format letters go straight to the output while
// the macro is read; the arguments collect in the diversion until its end.
#include "zel2c.h"

namespace zel2c {

namespace {

// The first byte that is not its own text in a literal, or that the macro's
// state depends on, once the line is past its indentation.
const char *FindScriptStop(const char *p, const char *end) {
  return FindFirst(p, end, [](auto c) {
    return (c == '\n') | (c == '"') | (c == '\\') | (c == '(') | (c == ')') | (c == '{') |
           (c == '}') | (c == '%') | (c == '\0') | (c == '\r');
  });
}

}  // namespace

void MoveExpressionToDiversion(Run &r, int startLine) {
  int depth = 1;
  r.diversion += '(';
  while (depth > 0) {
    switch (GetNextCToken(r)) {
      case LEFT_PAREN: ++depth; break;
      case RIGHT_PAREN: --depth; break;
      case END_OF_FILE: Fatal(r, "Unclosed ZEL() macro beginning on line %d\n", startLine);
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
  const int startLine = r.fileLine;
  r.out.Write("Zel_Eval");
  r.out.Write(zSuffix);
  r.out.Write("(__FILE__,__LINE__,\"");

  std::string &diversion = r.diversion;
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
    const char *p = in.Cursor(), *end = in.Limit();
    for (;;) {
      if (atLineStart) {
        while (p < end && IsBlank(static_cast<unsigned char>(*p))) ++p;  // indentation
        if (p == end || *p == '#') break;
      }
      const char *q = FindScriptStop(p, end);
      if (q > p) {
        openLiteral();
        if (!inComment) diversion.append(p, q);
        atLineStart = false;
        p = q;
      }
      if (p == end) break;
      const bool counts = !inQuote && !inComment;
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
      } else if (ch == '{' || ch == '}') {
        if (counts) nBrace += ch == '{' ? 1 : -1;
      } else if (ch == '(' || ch == ')') {
        if (counts && nBrace == 0) nParen += ch == '(' ? 1 : -1;
        if (nParen == 0) {  // the end of the macro, itself not written
          ++p;
          break;
        }
      } else {
        break;  // "%", a backslash, NUL and carriage return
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
        Fatal(r, "Unclosed ZEL() macro beginning on line %d\n", startLine);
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
