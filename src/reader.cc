// The C tokenizer: just fine enough to find the macro keywords.  Constants,
// comments and preprocessor lines are whole tokens, so a keyword inside them
// is never taken for a macro; everything else reaches the output unchanged.
#include <cstdint>
#include <cstring>
#include <string_view>

#include "handlers.h"
#include "lexer.h"

namespace zel2c {

namespace {

constexpr ByteSet kNotBlank = MakeSet([](int c) { return !IsBlank(c); });
constexpr ByteSet kNotWord = MakeSet([](int c) { return !IsWordChar(c); });

constexpr ByteSet kQuote = MakeSet([](int c) { return c == '"'; });
constexpr ByteSet kDirectiveRawEnd = MakeSet([](int c) { return c == '"' || c == '\n'; });

// A raw string's delimiter: at most 16 bytes, none a blank, a parenthesis,
// a backslash or a control character.
constexpr int kRawDelimiterMax = 16;
constexpr ByteSet kRawDelimiterByte = MakeSet(
    [](int c) { return c > ' ' && c != 0x7f && c != '(' && c != ')' && c != '\\'; });
constexpr int kRawMalformed = -1;

// The most bytes of a token that only passes through that are held before
// they are written: far above any keyword.
constexpr std::size_t kTokenHold = 4096;
// The bytes of its end that such a token keeps when the rest is written:
// its end is told by them, a raw string's by its ")" and delimiter.
constexpr std::size_t kTokenKeep = 32;
static_assert(kTokenKeep > kRawDelimiterMax + 1 && kTokenKeep < kTokenHold);

// Appends the bytes [p, q) of the read block to the token; a token that
// only passes through is written once it grows long.
void AppendRun(Run &r, const char *p, const char *q) {
  r.token.append(p, static_cast<std::size_t>(q - p));
  if (r.streamToken && r.token.size() > kTokenHold) {
    const std::size_t n = r.token.size() - kTokenKeep;
    r.out.Write(r.token.data(), n);
    r.token.erase(0, n);
    r.tokenWritten += n;
  }
}

// Appends to the token every byte up to the first one in stop, which is left
// unread and returned (EOF at the end of input).  A small set is searched
// 16 bytes at a time on the bulk path.
template <const ByteSet &stop, bool kSmall = false>
int AppendUntil(Run &r) {
  ByteReader &in = r.fileIn;
  for (;;) {
    const char *p = in.Cursor(), *end = in.Limit(), *q = p;
    if constexpr (kSmall)
      q = SkipTo<stop>(r.fastPassThrough, p, end);
    else
      while (q < end && !stop[static_cast<unsigned char>(*q)]) ++q;
    AppendRun(r, p, q);
    if (stop['\n'])
      in.Advance(q);  // no newline before the stop
    else
      AdvanceInput(r, q);
    if (q < end) return static_cast<unsigned char>(*q);
    if (!in.Fill()) return EOF;
  }
}

// The searches of the lexer's rules in the read block.
template <Search kKind>
constexpr ByteSet kSearched = MakeSet([](int c) {
  switch (kKind) {
    case Search::kQuote: return c == '"' || c == '\'';
    case Search::kQuoteOrNewline: return c == '"' || c == '\'' || c == '\n';
    case Search::kCloser: return c == '/';
    case Search::kNewline: return c == '\n';
    case Search::kDirective: return c == '"' || c == '\'' || c == '/' || c == '\n';
  }
  return false;
});
struct BlockFinder {
  bool fast;
  template <Search kKind>
  const char *Find(const char *q, const char *end) const {
    return SkipTo<kSearched<kKind>>(fast, q, end);
  }
};

// Appends the rest of a token, read by rule a window of the read block at a
// time: rule(finder, p, end) returns the token's end in [p, end), or
// nullptr to go on in the next window.  A window never ends between the two
// bytes of a line splice.  False when the input ends first.
template <typename Rule>
bool ReadByRule(Run &r, Rule rule) {
  ByteReader &in = r.fileIn;
  const BlockFinder finder{r.fastPassThrough};
  for (;;) {
    in.Ensure(2);
    const char *p = in.Cursor(), *end = in.Limit();
    if (p == end) return false;
    if (end - p >= 2 && end[-1] == '\\') --end;
    const char *q = rule(finder, p, end);
    AppendRun(r, p, q ? q : end);
    AdvanceInput(r, q ? q : end);
    if (q) return true;
  }
}

// The bytes of the line splices (a backslash right before a newline) at the
// input's position, looking ahead as far as they go; the byte after them is
// then readable.
std::size_t SplicesAhead(Run &r) {
  std::size_t n = 0;
  for (;;) {
    r.fileIn.Ensure(n + 2);  // NULs after the input's end
    const char *p = r.fileIn.Cursor() + n;
    if (p[0] != '\\' || p[1] != '\n' || n + 2 > ByteReader::kBlock - 1) return n;
    n += 2;
  }
}

// Appends the n bytes of splices at the input's position to the token.
void AppendSplices(Run &r, std::size_t n) {
  for (; n > 0; --n) r.token += static_cast<char>(GetInput(r));
}

// The next byte of the text that the compiler reads, once it has removed
// the line splices: those before it are appended to the token.
int GetAfterSplices(Run &r) {
  AppendSplices(r, SplicesAhead(r));
  return GetInput(r);
}

}  // namespace


std::string WithoutSplices(std::string_view text) {
  std::string s;
  for (std::size_t i = 0; i < text.size(); ++i)
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '\n')
      ++i;
    else
      s += text[i];
  return s;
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

namespace {

// The rest of a line, up to and including its newline; a splice carries it
// on to the next line.
void ReadContinuedLine(Run &r) {
  ReadByRule(r, [](const BlockFinder &f, const char *p, const char *end) {
    return ContinuedLineEnd(f, p, end);
  });
}

// The apostrophe just read, after a number: whether it is a digit separator.
bool SeparatorAhead(Run &r) {
  r.fileIn.Ensure(3);  // NULs after the input's end
  return SeparatorBefore(r.fileIn.Cursor());
}

// The cursor at the quote after a raw string's prefix: the length of the
// delimiter that a "(" ends there, or kRawMalformed when there is none (the
// prefix and the quote are then an identifier and an ordinary string, which
// the compiler reports).
int RawDelimiterAhead(Run &r) {
  ByteReader &in = r.fileIn;
  in.Ensure(kRawDelimiterMax + 2);  // the quote, the delimiter and "("; NULs after the input's end
  const char *p = in.Cursor();
  if (p == in.Limit() || *p != '"') return kRawMalformed;
  for (int n = 0; n <= kRawDelimiterMax; ++n) {
    if (p[1 + n] == '(') return n;
    if (!kRawDelimiterByte[static_cast<unsigned char>(p[1 + n])]) break;
  }
  return kRawMalformed;
}

// A raw string, its prefix stored and the cursor at its quote, its
// delimiter n bytes long: up to and including the quote that closes it.
// Nothing in it is an escape.  In a directive it ends at its line's end at
// most, before the newline.  False when the input ends first.
bool ReadRawString(Run &r, int n, bool inDirective) {
  ByteReader &in = r.fileIn;
  const char *p = in.Cursor();
  char delim[kRawDelimiterMax];
  const auto len = static_cast<std::size_t>(n);
  std::memcpy(delim, p + 1, len);
  r.token.append(p, len + 2);
  in.Advance(p + len + 2);  // no newline among them
  const std::size_t open = r.tokenWritten + r.token.size() - 1;  // where the "(" is in the token
  for (;;) {
    const int c =
        inDirective ? AppendUntil<kDirectiveRawEnd, true>(r) : AppendUntil<kQuote, true>(r);
    if (c == EOF) return false;
    if (c == '\n') return true;
    GetInput(r);
    // The kTokenKeep bytes kept hold the ")" and the delimiter.
    const std::size_t size = r.token.size(), at = r.tokenWritten + size;
    const bool closes = at - open >= len + 2 && r.token[size - len - 1] == ')' &&
                        r.token.compare(size - len, len, delim, len) == 0;
    r.token += '"';
    if (closes) return true;
  }
}

// The rest of a word, its first byte stored: a splice followed by a word
// byte goes on with it.
void ReadWord(Run &r) {
  for (;;) {
    AppendUntil<kNotWord>(r);
    const std::size_t n = SplicesAhead(r);
    if (n == 0 || !IsWordChar(static_cast<unsigned char>(r.fileIn.Cursor()[n]))) return;
    AppendSplices(r, n);
  }
}

// The kind of the word just read, as the compiler reads it with its
// splices removed.  A keyword also takes the splices between it and a "(",
// so that its handler reads the "(" next.
egTokenType SplicedKeywordKind(Run &r) {
  const egTokenType kind = r.token.find('\n') == std::string::npos
                               ? KeywordKind(r.token)
                               : KeywordKind(WithoutSplices(r.token));
  if (kind != MISCELLANEOUS)
    if (const std::size_t n = SplicesAhead(r); n > 0 && r.fileIn.Cursor()[n] == '(')
      AppendSplices(r, n);
  return kind;
}

void UnterminatedString(Run &r, long long startLine) {
  Error(r, "ERROR: Unterminated string beginning on line %lld of %s.\n", startLine,
        r.fileName.c_str());
}

}  // namespace

void NoteLineDirective(Run &r, std::string_view d) {
  std::size_t i = 1;
  auto at = [&](std::size_t k) { return k < d.size() ? static_cast<unsigned char>(d[k]) : 0; };
  auto blanks = [&] {
    while (IsBlank(at(i))) ++i;
  };
  blanks();
  if (d.substr(i, 4) == "line") {
    i += 4;
    blanks();
  }
  long long n = 0;
  const std::size_t first = i;
  while (IsDigit(at(i)) && i - first < 18) n = n * 10 + (at(i++) - '0');
  if (i == first || IsDigit(at(i))) return;
  blanks();
  if (at(i) == '"') {
    std::size_t j = i + 1;
    while (j < d.size() && d[j] != '"' && d[j] != '\n') j += d[j] == '\\' ? 2 : 1;
    if (j >= d.size() || d[j] != '"') return;
    r.presumedName.assign(d.substr(i + 1, j - i - 1));
    r.renamed = true;
  } else if (at(i) == '\r' ? at(i + 1) != '\n' : at(i) != '\n' && i < d.size()) {
    return;
  }
  r.lineShift = n - r.fileLine;
}

namespace {

// A block comment, "/*" already stored: up to and including its "*/".
void ReadBlockComment(Run &r) {
  const long long startLine = r.fileLine;
  bool afterStar = false;
  if (!ReadByRule(r, [&](const BlockFinder &f, const char *p, const char *end) {
        return CommentEnd(f, p, end, afterStar);
      }))
    Error(r, "ERROR: Unterminated comment starting at line %lld of %s.\n", startLine,
          r.fileName.c_str());
}

// A preprocessor line, "#" already stored: up to and including its newline,
// as the C compiler reads it.  A backslash right before a newline continues
// it; so does a block comment that opens on it, to the comment's end.  A
// quoted text ends at the end of its line, and hides a "/*" in it.
void ReadDirective(Run &r) {
  // Where the plain text of the line that a quote may follow begins (in the
  // token, counted with what was written already), and where it leaves a
  // number there: a raw string's prefix and a digit separator are told from
  // it.  The "#" is in no number.
  std::size_t plain = r.tokenWritten + r.token.size();
  PpNumber plainAt = PpNumber::kNone;
  const auto numberAt = [&](const char *&from) {
    // A number longer than the end of a long directive that is kept is cut.
    const bool kept = plain >= r.tokenWritten;
    from = r.token.data() + (kept ? plain - r.tokenWritten : 0);
    return kept ? plainAt : PpNumber::kNone;
  };
  for (;;) {
    bool lineEnded = false;
    if (!ReadByRule(r, [&](const BlockFinder &f, const char *p, const char *end) {
          return DirectivePlainEnd(f, p, end, lineEnded);
        }) ||
        lineEnded)
      return;
    const int c = GetInput(r);
    const char *from, *const q = r.token.data() + r.token.size();
    const PpNumber atFrom = numberAt(from), number = PpNumberAt(from, q, atFrom, false);
    switch (c) {
      case '"':
      case '\'':
        if (c == '\'' && number != PpNumber::kNone && SeparatorAhead(r)) {
          plainAt = number;  // a digit separator: the number goes on
          r.token += '\'';
          plain = r.tokenWritten + r.token.size();
          break;
        }
        if (c == '"' && RawPrefixBefore(from, q, atFrom, false)) {
          PushBackIntoInput(r, c);
          const int n = RawDelimiterAhead(r);
          if (n != kRawMalformed) {
            if (!ReadRawString(r, n, true)) return;
            plain = r.tokenWritten + r.token.size(), plainAt = PpNumber::kNone;
            break;
          }
          GetInput(r);
        }
        r.token += static_cast<char>(c);
        {
          bool escaped = false;  // the line's end is the directive's
          if (!ReadByRule(r, [&](const BlockFinder &f, const char *p, const char *end) {
                return ConstantEnd(f, p, end, static_cast<char>(c), true, escaped);
              }))
            return;
        }
        plain = r.tokenWritten + r.token.size(), plainAt = PpNumber::kNone;
        break;
      case '/': {
        r.token += '/';
        const int next = GetAfterSplices(r);
        if (next == '*') {
          r.token += '*';
          ReadBlockComment(r);
        } else if (next == '/') {
          r.token += '/';
          return ReadContinuedLine(r);
        } else {
          PushBackIntoInput(r, next);
        }
        plain = r.tokenWritten + r.token.size(), plainAt = PpNumber::kNone;
        break;
      }
    }
  }
}

// A string or character constant; an escaped byte never closes it, and it may
// run across lines.
void ReadConstant(Run &r, int cStart) {
  const long long startLine = r.fileLine;
  r.token += static_cast<char>(cStart);
  bool escaped = false;
  if (!ReadByRule(r, [&](const BlockFinder &f, const char *p, const char *end) {
        return ConstantEnd(f, p, end, static_cast<char>(cStart), false, escaped);
      }))
    UnterminatedString(r, startLine);
}

// "/" already read: a line comment, a block comment, or "/" alone.  True for
// a line comment.
bool ReadSlash(Run &r) {
  r.token += '/';
  int c = GetAfterSplices(r);
  if (c == '/') {
    r.token += '/';
    ReadContinuedLine(r);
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
  PpNumber number = PpNumber::kNone;  // after this token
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
      AppendUntil<kNotBlank>(r);
      type = SPACE;
      lineStart = r.lineStart;
      break;
    case '#':
      r.token += '#';
      if (r.lineStart) {
        // Told from the input before the directive is read, since a long
        // one is written while it is read; its name may lie in the next block.
        r.fileIn.Ensure(63);
        const char *const at = r.fileIn.Cursor() - 1, *const limit = r.fileIn.Limit();
        const bool endsGroup = r.resyncLines && EndsConditionalGroup(at, limit);
        const bool numbers = MayBeLineDirective(at, limit);
        ReadDirective(r);
        r.groupEnded = endsGroup && r.token.back() == '\n';
        if (numbers && r.tokenWritten == 0) NoteLineDirective(r, r.token);
        lineStart = true;  // its token holds its newline
      }
      break;
    case '\'':
      if (r.ppNumber != PpNumber::kNone && SeparatorAhead(r)) {
        // A digit separator, and the word after it: the number goes on.
        r.token += '\'';
        AppendUntil<kNotWord>(r);
        number = PpNumberStep(PpNumber::kIn, true, static_cast<unsigned char>(r.token.back()));
        break;
      }
      ReadConstant(r, c);
      break;
    case '"':
      ReadConstant(r, c);
      break;
    case '/':
      lineStart = ReadSlash(r);  // a line comment holds its newline
      break;
    case '\\':
      r.token += '\\';
      if (r.fileIn.Ensure(1) && *r.fileIn.Cursor() == '\n') {
        // Line splices, which the compiler removes before it reads tokens:
        // they leave what came before them as it was.
        r.token += static_cast<char>(GetInput(r));
        AppendSplices(r, SplicesAhead(r));
        lineStart = r.lineStart;
        number = r.ppNumber;
      }
      break;
    default:
      r.token += static_cast<char>(c);
      if (!IsWordChar(c)) {
        number = PpNumberStep(r.ppNumber, false, c);  // "." and a sign may go on with a number
        break;
      }
      ReadWord(r);
      if (r.tokenWritten == 0) type = SplicedKeywordKind(r);
      if (type != MISCELLANEOUS) break;
      if (IsDigit(c) || r.ppNumber != PpNumber::kNone) {
        number = PpNumberStep(PpNumber::kIn, true, static_cast<unsigned char>(r.token.back()));
      } else if (r.tokenWritten == 0 && IsRawStringPrefix(r.token)) {
        const long long startLine = r.fileLine;
        const int n = RawDelimiterAhead(r);
        if (n != kRawMalformed && !ReadRawString(r, n, false)) UnterminatedString(r, startLine);
      }
      break;
  }
  r.tokenType = type;
  r.lineStart = lineStart;
  r.ppNumber = number;
  return type;
}

egTokenType PassNextCToken(Run &r) {
  r.streamToken = true;
  const egTokenType type = GetNextCToken(r);
  r.streamToken = false;
  return type;
}

}  // namespace zel2c
