// C text passed through in bulk, straight from the read block, up to the
// next place that needs the tokenizer: exactly as the tokenizer would have
// passed it, token by token.
#include <cstring>

#include "handlers.h"

namespace zel2c {

namespace {

inline unsigned char Byte(const char *p) { return static_cast<unsigned char>(*p); }

// The bytes at which plain text may stop passing through: a keyword may
// start at "Z", a directive at "#", a constant or a comment at the others.
// Everything else (blanks, newlines, other words, punctuation, control bytes
// and bytes of 128 and above) is a token that passes through unchanged.
constexpr ByteSet kPlainStop = MakeSet(
    [](unsigned char c) { return c == 'Z' || c == '#' || c == '"' || c == '\'' || c == '/'; });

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

// Where a directive may end, or hold what ReadDirective reads apart.
constexpr ByteSet kDirectivePlainStop =
    MakeSet([](unsigned char c) { return c == '\n' || c == '"' || c == '\'' || c == '/'; });

// "#" at p: the end of the directive, read as ReadDirective reads it.
const char *DirectiveEnd(const char *p, const char *end) {
  for (const char *q = p + 1;;) {
    q = FindFirst<kDirectivePlainStop>(q, end);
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
    while ((p = FindFirst<kPlainStop>(p, end)) < end) {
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
      r.out.Pass(start, static_cast<std::size_t>(p - start), in);
      AdvanceInput(r, p);
      passedAny = true;
    }
    if (keyword != MISCELLANEOUS) {
      r.tokenType = keyword;
      r.lineStart = false;
      in.Advance(keywordEnd);  // a keyword holds no newline
      if (IsInlineMacro(keyword) && *keywordEnd == '(') {
        // Translated here, and the scan goes on after it as it would
        // after a return.
        ProcessInlineMacro(r, keyword);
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