// The C tokenizer: just fine enough to find the macro keywords.  Constants,
// comments and preprocessor lines are whole tokens, so a keyword inside them
// is never taken for a macro; everything else reaches the output unchanged.
#include <cstdint>
#include <cstring>
#include <string_view>

#include "handlers.h"

namespace zel2c {

namespace {

constexpr ByteSet kNotBlank = MakeSet([](int c) { return !IsBlank(c); });
constexpr ByteSet kNotWord = MakeSet([](int c) { return !IsWordChar(c); });
constexpr ByteSet kNewline = MakeSet([](int c) { return c == '\n'; });
constexpr ByteSet kSlash = MakeSet([](int c) { return c == '/'; });
constexpr ByteSet kStringEnd = MakeSet([](int c) { return c == '"' || c == '\\'; });
constexpr ByteSet kCharEnd = MakeSet([](int c) { return c == '\'' || c == '\\'; });
constexpr ByteSet kDirectiveStop =
    MakeSet([](int c) { return c == '\n' || c == '"' || c == '\'' || c == '/'; });
constexpr ByteSet kDirectiveStringEnd =
    MakeSet([](int c) { return c == '"' || c == '\\' || c == '\n'; });
constexpr ByteSet kDirectiveCharEnd =
    MakeSet([](int c) { return c == '\'' || c == '\\' || c == '\n'; });

// The most bytes of a token that only passes through that are held before
// they are written: far above any keyword.
constexpr std::size_t kTokenHold = 4096;

// Appends to the token every byte up to the first one in stop, which is left
// unread and returned (EOF at the end of input).
int AppendUntil(Run &r, const ByteSet &stop) {
  ByteReader &in = r.fileIn;
  for (;;) {
    const char *p = in.Cursor(), *end = in.Limit(), *q = p;
    while (q < end && !stop[static_cast<unsigned char>(*q)]) ++q;
    r.token.append(p, static_cast<std::size_t>(q - p));
    if (r.streamToken && r.token.size() > kTokenHold) {
      // The last byte stays: the token's end is told by the bytes before it.
      const std::size_t n = r.token.size() - 1;
      r.out.Write(r.token.data(), n);
      r.token.erase(0, n);
      r.tokenWritten += n;
    }
    if (stop['\n'])
      in.Advance(q);  // no newline before the stop
    else
      AdvanceInput(r, q);
    if (q < end) return static_cast<unsigned char>(*q);
    if (!in.Fill()) return EOF;
  }
}

}  // namespace


egTokenType KeywordKind(std::string_view word) {
  if (word.size() < 3 || word[0] != 'Z' || word[1] != 'E' || word[2] != 'L') return MISCELLANEOUS;
  switch (word.size()) {
    case 3:
    case 7: return InlineKeywordKind(word.data(), word.data() + word.size());
    case 8:
      if (word == "ZEL_PROC") return DEFINE_PROC;
      break;
    case 11:
      if (word == "ZEL_INCLUDE") return INCLUDE_TCL;
      break;
    case 19:
    case 20:
      if (word.starts_with("ZEL_INSTALL_COMMAND") && (word.size() == 19 || word[19] == 'S'))
        return INSTALL_CMDS;
      break;
  }
  return MISCELLANEOUS;
}

namespace {

// The rest of a line, up to and including its newline; a backslash right
// before a newline carries it on to the next line.
void ReadContinuedLine(Run &r) {
  for (;;) {
    if (AppendUntil(r, kNewline) == EOF) return;
    GetInput(r);
    bool continued = r.token.back() == '\\';
    r.token += '\n';
    if (!continued) return;
  }
}

// A block comment, "/*" already stored: up to and including its "*/".
void ReadBlockComment(Run &r) {
  // The star before it cannot close; lengths count what was written already.
  const std::size_t opened = r.tokenWritten + r.token.size();
  long long startLine = r.fileLine;
  for (;;) {
    if (AppendUntil(r, kSlash) == EOF) {
      Error(r, "ERROR: Unterminated comment starting at line %lld of %s.\n", startLine,
            r.fileName.c_str());
      return;
    }
    GetInput(r);
    bool closes = r.tokenWritten + r.token.size() > opened && r.token.back() == '*';
    r.token += '/';
    if (closes) return;
  }
}

// A preprocessor line, "#" already stored: up to and including its newline,
// as the C compiler reads it.  A backslash right before a newline continues
// it; so does a block comment that opens on it, to the comment's end.  A
// quoted text ends at the end of its line, and hides a "/*" in it.
void ReadDirective(Run &r) {
  for (;;) {
    const int c = AppendUntil(r, kDirectiveStop);
    if (c == EOF) return;
    GetInput(r);
    switch (c) {
      case '\n': {
        bool continued = r.token.back() == '\\';
        r.token += '\n';
        if (!continued) return;
        break;
      }
      case '"':
      case '\'':
        r.token += static_cast<char>(c);
        for (;;) {
          const int e = AppendUntil(r, c == '"' ? kDirectiveStringEnd : kDirectiveCharEnd);
          if (e == EOF || e == '\n') break;  // the line's end is the directive's
          GetInput(r);
          r.token += static_cast<char>(e);
          if (e == c) break;
          const int escaped = GetInput(r);  // a newline here continues the line
          if (escaped == EOF) return;
          r.token += static_cast<char>(escaped);
        }
        break;
      case '/': {
        r.token += '/';
        const int next = GetInput(r);
        if (next == '*') {
          r.token += '*';
          ReadBlockComment(r);
        } else if (next == '/') {
          r.token += '/';
          return ReadContinuedLine(r);
        } else {
          PushBackIntoInput(r, next);
        }
        break;
      }
    }
  }
}

// A string or character constant; an escaped byte never closes it, and it may
// run across lines.
void ReadConstant(Run &r, int cStart) {
  long long startLine = r.fileLine;
  r.token += static_cast<char>(cStart);
  for (;;) {
    int c = AppendUntil(r, cStart == '"' ? kStringEnd : kCharEnd);
    if (c != EOF) {
      GetInput(r);
      r.token += static_cast<char>(c);
      if (c == cStart) return;
      c = GetInput(r);  // the escaped byte
      if (c != EOF) {
        r.token += static_cast<char>(c);
        continue;
      }
    }
    Error(r, "ERROR: Unterminated string beginning on line %lld of %s.\n", startLine,
          r.fileName.c_str());
    return;
  }
}

// "/" already read: a line comment, a block comment, or "/" alone.  True for
// a line comment.
bool ReadSlash(Run &r) {
  r.token += '/';
  int c = GetInput(r);
  if (c == '/') {
    r.token += '/';
    if (AppendUntil(r, kNewline) != EOF) r.token += static_cast<char>(GetInput(r));
    return true;
  }
  if (c == '*') {
    r.token += '*';
    ReadBlockComment(r);
  } else {
    PushBackIntoInput(r, c);
  }
  return false;
}

}  // namespace

egTokenType GetNextCToken(Run &r) {
  r.token.clear();
  r.tokenWritten = 0;
  r.groupEnded = false;
  egTokenType type = MISCELLANEOUS;
  bool lineStart = false;  // after this token
  int c = GetInput(r);
  switch (c) {
    case EOF:
      type = END_OF_FILE;
      lineStart = r.lineStart;
      break;
    case '\n':
    case '\f':
      r.token += static_cast<char>(c);
      type = NEWLINE;
      lineStart = true;
      break;
    case '(':
      r.token += '(';
      type = LEFT_PAREN;
      break;
    case ')':
      r.token += ')';
      type = RIGHT_PAREN;
      break;
    case ' ':
    case '\t':
      r.token += static_cast<char>(c);
      AppendUntil(r, kNotBlank);
      type = SPACE;
      lineStart = r.lineStart;
      break;
    case '#':
      r.token += '#';
      if (r.lineStart) {
        // Told from the input before the directive is read, since a long
        // one is written while it is read; its name may lie in the next block.
        bool endsGroup = false;
        if (r.resyncLines) {
          r.fileIn.Ensure(63);
          endsGroup = EndsConditionalGroup(r.fileIn.Cursor() - 1, r.fileIn.Limit());
        }
        ReadDirective(r);
        r.groupEnded = endsGroup && r.token.back() == '\n';
        lineStart = true;  // its token holds its newline
      }
      break;
    case '"':
    case '\'':
      ReadConstant(r, c);
      break;
    case '/':
      lineStart = ReadSlash(r);  // a line comment holds its newline
      break;
    default:
      r.token += static_cast<char>(c);
      if (IsWordChar(c)) {
        AppendUntil(r, kNotWord);
        if (r.tokenWritten == 0) type = KeywordKind(r.token);
      }
      break;
  }
  r.tokenType = type;
  r.lineStart = lineStart;
  return type;
}

egTokenType PassNextCToken(Run &r) {
  r.streamToken = true;
  const egTokenType type = GetNextCToken(r);
  r.streamToken = false;
  return type;
}

}  // namespace zel2c
