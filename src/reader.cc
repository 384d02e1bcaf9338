// The C tokenizer: just fine enough to find the macro keywords.  Constants,
// comments and preprocessor lines are whole tokens, so a keyword inside them
// is never taken for a macro; everything else reaches the output unchanged.
#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "zel2c.h"

namespace zel2c {

namespace {

using ByteSet = std::array<bool, 256>;

template <typename Pred>
constexpr ByteSet MakeSet(Pred pred) {
  ByteSet set{};
  for (int c = 0; c < 256; ++c) set[c] = pred(c);
  return set;
}

constexpr ByteSet kNotBlank = MakeSet([](int c) { return !IsBlank(c); });
constexpr ByteSet kWord = MakeSet(IsWordChar);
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
    if (!stop['\n']) r.fileLine += static_cast<long long>(CountByte(p, q, '\n'));
    if (r.streamToken && r.token.size() > kTokenHold) {
      // The last byte stays: the token's end is told by the bytes before it.
      const std::size_t n = r.token.size() - 1;
      r.out.Write(r.token.data(), n);
      r.token.erase(0, n);
      r.tokenWritten += n;
    }
    in.Advance(q);
    if (q < end) return static_cast<unsigned char>(*q);
    if (!in.Fill()) return EOF;
  }
}

// The inline macro that a word of 3 or 7 bytes from "ZEL" names, if any.
egTokenType InlineKeywordKind(const char *p, const char *end) {
  if (end - p == 3) return BEGIN_TCL;
  std::uint32_t tail;  // the four bytes after "ZEL"
  std::memcpy(&tail, p + 3, 4);
  auto is = [tail](const char (&word)[5]) {
    std::uint32_t w;
    std::memcpy(&w, word, 4);
    return tail == w;
  };
  return is("_INT") ? BEGIN_TCL_INT : is("_STR") ? BEGIN_TCL_STR : is("_DBL") ? BEGIN_TCL_DBL : MISCELLANEOUS;
}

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
      Diag(r, "ERROR: Unterminated comment starting at line %lld of %s.\n", startLine,
           r.fileName.c_str());
      ++r.errorCount;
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
    Diag(r, "ERROR: Unterminated string beginning on line %lld of %s.\n", startLine,
         r.fileName.c_str());
    ++r.errorCount;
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
        ReadDirective(r);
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

namespace {

inline unsigned char Byte(const char *p) { return static_cast<unsigned char>(*p); }

// The bytes at which plain text may stop passing through: a keyword may
// start at "Z", a directive at "#", a constant or a comment at the others.
// Everything else (blanks, newlines, other words, punctuation, control bytes
// and bytes of 128 and above) is a token that passes through unchanged.
const char *FindPlainStop(const char *p, const char *end) {
  return FindFirst(p, end, [](auto c) {
    return (c == 'Z') | (c == '#') | (c == '"') | (c == '\'') | (c == '/');
  });
}

// The scanners below find the end of a token that starts at p, exactly as
// the tokenizer reads it, or return nullptr when it does not end before
// end: the tokenizer then reads it across blocks.

const char *ConstantEnd(const char *p, const char *end) {
  const char quote = *p;
  for (const char *q = p + 1; q < end; ++q) {
    if (*q == quote) return q + 1;
    if (*q == '\\' && ++q == end) break;
  }
  return nullptr;
}

const char *LineEnd(const char *p, const char *end) {
  const void *nl = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
  return nl ? static_cast<const char *>(nl) + 1 : nullptr;
}

// "/" at p: past a comment, p + 1 for a lone "/", nullptr when unsure.
const char *SlashEnd(const char *p, const char *end) {
  if (p + 1 == end) return nullptr;
  if (p[1] == '/') return LineEnd(p + 2, end);
  if (p[1] != '*') return p + 1;
  // The star of the opening cannot close: the earliest closing slash is at p + 3.
  for (const char *q = p + 3; q < end; ++q) {
    q = static_cast<const char *>(std::memchr(q, '/', static_cast<std::size_t>(end - q)));
    if (!q) break;
    if (q[-1] == '*') return q + 1;
  }
  return nullptr;
}

// The end of a line from p on, past its newline; a backslash right before a
// newline carries it on.
const char *ContinuedLineEnd(const char *p, const char *end) {
  for (const char *q = p; q < end;) {
    q = LineEnd(q, end);
    if (!q || q[-2] != '\\') return q;
  }
  return nullptr;
}

// "#" at p: the end of the directive, read as ReadDirective reads it.
const char *DirectiveEnd(const char *p, const char *end) {
  for (const char *q = p + 1;;) {
    q = FindFirst(q, end,
                  [](auto c) { return (c == '\n') | (c == '"') | (c == '\'') | (c == '/'); });
    if (q == end) return nullptr;
    switch (*q) {
      case '\n':
        if (q[-1] != '\\') return q + 1;
        ++q;
        break;
      case '/':
        if (q + 1 == end) return nullptr;
        if (q[1] == '/') return ContinuedLineEnd(q + 2, end);
        if (q[1] == '*') {
          const char *close = SlashEnd(q, end);
          if (!close) return nullptr;
          q = close;
        } else {
          ++q;
        }
        break;
      default: {  // a quoted text, up to its line's end at most
        const char quote = *q++;
        while (q < end && *q != quote && *q != '\n') {
          if (*q == '\\' && ++q == end) return nullptr;
          ++q;
        }
        if (q == end) return nullptr;
        if (*q == quote) ++q;
        break;
      }
    }
  }
}

}  // namespace

bool PassPlainText(Run &r) {
  if (!r.fastPassThrough) return false;
  ByteReader &in = r.fileIn;
  // What precedes the byte at `entry` is known from these two flags: bytes
  // before it were read by someone else, or in an earlier block.
  const char *entry = in.Cursor();
  bool entryStartsWord = true, entryLineStart = r.lineStart;
  auto startsWord = [&](const char *p) {
    return p == entry ? entryStartsWord : !kWord[Byte(p - 1)];
  };
  // Only blanks before p on its line.  Every newline passed ends a line: the
  // ones inside constants and comments lie within the tokens skipped whole.
  auto lineStartAt = [&](const char *p) {
    while (p > entry && IsBlank(Byte(p - 1))) --p;
    return p == entry ? entryLineStart : p[-1] == '\n' || p[-1] == '\f';
  };
  bool passedAny = false;
  egTokenType keyword = MISCELLANEOUS;
  const char *keywordEnd = nullptr;
  for (;;) {
    const char *start = in.Cursor(), *end = in.Limit(), *p = start;
    while ((p = FindPlainStop(p, end)) < end) {
      const char *q;
      switch (*p) {
        case 'Z':
          // Every keyword begins with "ZEL".
          if (!startsWord(p) || (end - p >= 3 && (p[1] != 'E' || p[2] != 'L'))) {
            ++p;
            continue;
          }
          {
            egTokenType kind = MISCELLANEOUS;
            if (end - p > 7 && (p[3] == '(' || (p[3] == '_' && !kWord[Byte(p + 7)]))) {
              // The inline macros, told apart by their bytes at once.
              q = p[3] == '(' ? p + 3 : p + 7;
              kind = InlineKeywordKind(p, q);
            }
            if (kind == MISCELLANEOUS) {
              for (q = end - p >= 3 ? p + 3 : p + 1; q < end && kWord[Byte(q)];) ++q;
              if (q == end) {  // the word may go on in the next block
                q = nullptr;
                break;
              }
              kind = KeywordKind({p, static_cast<std::size_t>(q - p)});
            }
            if (kind != MISCELLANEOUS) {
              keyword = kind;
              keywordEnd = q;
              q = nullptr;
            }
          }
          break;
        case '#':
          if (!lineStartAt(p)) {
            ++p;
            continue;
          }
          q = DirectiveEnd(p, end);
          break;
        case '/':
          q = SlashEnd(p, end);
          break;
        default:
          q = ConstantEnd(p, end);
          break;
      }
      if (!q) break;
      p = q;
    }
    if (p > start) {
      r.out.Write(start, static_cast<std::size_t>(p - start));
      r.fileLine += static_cast<long long>(CountByte(start, p, '\n'));
      passedAny = true;
    }
    if (keyword != MISCELLANEOUS) {
      r.tokenType = keyword;
      r.lineStart = false;
      in.Advance(keywordEnd);
      if (const char *suffix = InlineMacroSuffix(keyword); suffix && *keywordEnd == '(') {
        // Translated here, and the scan goes on after it as it would
        // after a return.
        ProcessTcl(r, suffix);
        keyword = MISCELLANEOUS;
        entry = in.Cursor();
        entryStartsWord = true;
        entryLineStart = r.lineStart;
        passedAny = false;
        continue;
      }
      // Read as the tokenizer reads it, so that the macro's handler need
      // not read it again.
      r.token.assign(p, keywordEnd);
      return true;
    }
    in.Advance(p);
    bool wordStart = startsWord(p), lineStart = lineStartAt(p);
    bool newline = p > entry && (p[-1] == '\n' || p[-1] == '\f');
    if (p < end || !in.Fill()) {
      if (passedAny) {
        r.tokenType = newline ? NEWLINE : MISCELLANEOUS;
        r.lineStart = lineStart;
      }
      return false;
    }
    // The block is new: what came before it is in the flags alone.
    entry = in.Cursor();
    entryStartsWord = wordStart;
    entryLineStart = lineStart;
  }
}

}  // namespace zel2c
