// The rules of the C text that run past the byte they begin at: where a
// constant, a block comment, a continued line and a directive's plain text
// end, as the compiler reads them, line splices (a backslash right before a
// newline) removed first.
// Written once for the tokenizer, which reads a token across read blocks a
// window at a time, and for the bulk pass-through, which reads one inside
// its block or leaves it to the tokenizer.  Each rule looks only at the
// bytes that a search of its kind finds (a superset of those it stops at):
// the search is the fast part, chosen by the caller.
#pragma once

#include <cstddef>

#include "run.h"

namespace zel2c {

/// What a rule searches for.  A finder F has F::Find<kind>(q, end): the
/// first byte from q on that may matter to the rule, or end; it may return
/// more bytes than these, never fewer.
enum class Search {
  kQuote,           // the quotes
  kQuoteOrNewline,  // the quotes and the newline
  kCloser,          // a "/" after a "*" or a newline
  kNewline,         // the newline
  kDirective,       // the quotes, "/" and the newline
};

/// The first byte of set in [p, end), or end: 16 bytes at a time where
/// fast, else one byte at a time, the reference that the vectors are
/// compared with.  The tokenizer's one choice of kernel.
template <const ByteSet &set>
inline const char *SkipTo(bool fast, const char *p, const char *end) {
  if (fast) return FindFirst<set>(p, end);
  while (p < end && !set[static_cast<unsigned char>(*p)]) ++p;
  return p;
}

/// Whether the byte at q is escaped: after an odd number of backslashes,
/// with line splices among them removed.  The bytes from `from` are those of
/// the token read so far in its window; escapedAtFrom tells of the one at
/// from.
inline bool EscapedAt(const char *from, const char *q, bool escapedAtFrom) {
  int n = 0;
  const char *b = q;
  for (;;) {
    if (b - from >= 2 && b[-1] == '\n' && b[-2] == '\\')
      b -= 2;
    else if (b > from && b[-1] == '\\')
      ++n, --b;
    else
      break;
  }
  return (n + (b == from && escapedAtFrom)) % 2 != 0;
}

/// Whether a star, then only line splices, ends the bytes before q; those
/// before from as starAtFrom tells.
inline bool StarBefore(const char *from, const char *q, bool starAtFrom) {
  const char *b = q;
  while (b - from >= 2 && b[-1] == '\n' && b[-2] == '\\') b -= 2;
  return b == from ? starAtFrom : b[-1] == '*';
}

/// A string or character constant from `from` (after its opening quote, or
/// where the window of it begins) to past its closing quote; an escaped
/// byte never closes it, and it may run across lines.  In a directive it
/// ends at its line's end at most: then the end is the newline's position.
/// nullptr when [from, end) ends first; escaped then tells of the byte at
/// end.  A window never ends between the two bytes of a splice.
template <class F>
const char *ConstantEnd(F &f, const char *from, const char *end, char quote, bool inDirective,
                        bool &escaped) {
  for (const char *q = from;; ++q) {
    q = inDirective ? f.template Find<Search::kQuoteOrNewline>(q, end)
                    : f.template Find<Search::kQuote>(q, end);
    if (q == end) {
      escaped = EscapedAt(from, end, escaped);
      return nullptr;
    }
    if (*q == '\n') {
      // The byte before a window is still in the reader's block.
      if (inDirective && q[-1] != '\\') return q;
    } else if (*q == quote && !EscapedAt(from, q, escaped)) {
      return q + 1;
    }
  }
}

/// A block comment from `from` (after its "/*", or where the window of it
/// begins) to past its "*/"; the opening star does not close it.  nullptr
/// when [from, end) ends first; afterStar then tells whether a star ends the
/// bytes before end (false at the comment's start).
template <class F>
const char *CommentEnd(F &f, const char *from, const char *end, bool &afterStar) {
  for (const char *q = from;; ++q) {
    q = f.template Find<Search::kCloser>(q, end);
    if (q == end) {
      afterStar = StarBefore(from, end, afterStar);
      return nullptr;
    }
    if (*q == '/' && StarBefore(from, q, afterStar)) return q + 1;
  }
}

/// A line from `from` on to past its newline; a splice carries it on to the
/// next (a line comment's, a directive's).  nullptr when [from, end) ends
/// first.
template <class F>
const char *ContinuedLineEnd(F &f, const char *from, const char *end) {
  for (const char *q = from;; ++q) {
    q = f.template Find<Search::kNewline>(q, end);
    if (q == end) return nullptr;
    if (q[-1] != '\\') return q + 1;
  }
}

/// The plain text of a directive from `from` on: the first quote or "/" in
/// it (where a quoted text or a comment may begin), or past the newline
/// that ends the directive (a splice carries it on), and then lineEnded.
/// nullptr when [from, end) ends first.
template <class F>
const char *DirectivePlainEnd(F &f, const char *from, const char *end, bool &lineEnded) {
  for (const char *q = from;; ++q) {
    q = f.template Find<Search::kDirective>(q, end);
    if (q == end) return nullptr;
    lineEnded = *q == '\n';
    if (lineEnded ? q[-1] != '\\' : *q == '"' || *q == '\'' || *q == '/') return q + lineEnded;
  }
}

// Where the prefix of a raw string begins (a whole word, in no number) that
// ends right before the quote at q, in plain text that begins at from;
// nullptr when there is none.  atFrom and wordBeforeFrom tell what lies
// before from.  The tokenizer reads the prefix and the string, in plain C
// and in a directive.
inline const char *RawPrefixBefore(const char *from, const char *q, PpNumber atFrom,
                                   bool wordBeforeFrom) {
  if (q == from || q[-1] != 'R') return nullptr;
  const char *w = q - 1;
  while (w > from && kWord[static_cast<unsigned char>(w[-1])])
    if (q - --w > kRawPrefixMax) return nullptr;
  if ((w == from && wordBeforeFrom) || !IsRawStringPrefix({w, static_cast<std::size_t>(q - w)}) ||
      PpNumberAt(from, w, atFrom, wordBeforeFrom) != PpNumber::kNone)
    return nullptr;
  return w;
}

// Whether the apostrophe at q, in plain text that begins at from, is a
// digit separator, or may be one (the bytes that tell lie past end).
inline bool DigitSeparatorAt(const char *from, const char *q, const char *end, PpNumber atFrom,
                             bool wordBeforeFrom) {
  return PpNumberAt(from, q, atFrom, wordBeforeFrom) != PpNumber::kNone &&
         (end - q < 4 || SeparatorBefore(q + 1));
}

}  // namespace zel2c
