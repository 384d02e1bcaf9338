// C text passed through in bulk, straight from the read block, up to the
// next place that needs the tokenizer: a line splice, a token that runs
// past the block, a keyword other than an inline macro's, a directive with
// a quoted text or a comment in it or one that asks for a line directive.
// The constants, comments and directives on the way end where the lexer's
// rules (lexer.h) say, as the tokenizer would have passed them.
#include <array>
#include <bit>
#include <cassert>
#include <cstdint>

#include "handlers.h"
#include "lexer.h"

namespace zel2c {

namespace {

inline unsigned char Byte(const char *p) { return static_cast<unsigned char>(*p); }

// The bytes at which plain text may stop passing through: a keyword may
// start at "Z", a directive at "#", a constant or a comment at the quotes
// and "/", a line splice at "\\".  Everything else (blanks, newlines, other
// words, punctuation, control bytes and bytes of 128 and above) is a token
// that passes through unchanged.
constexpr ByteSet kPlainStop = MakeSet([](unsigned char c) {
  return c == 'Z' || c == '#' || c == '"' || c == '\'' || c == '/' || c == '\\';
});
constexpr ByteSet kNewline = MakeSet([](unsigned char c) { return c == '\n'; });
constexpr VectorTest kPlainStopTest = DeriveVectorTest(kPlainStop);
constexpr VectorTest kNewlineTest = DeriveVectorTest(kNewline);
constexpr VectorTest kSlashTest = DeriveVectorTest(MakeSet([](unsigned char c) { return c == '/'; }));
// A comment's end may be split by a line splice: a slash after a newline is
// looked at too.
constexpr VectorTest kStarTest =
    DeriveVectorTest(MakeSet([](unsigned char c) { return c == '*' || c == '\n'; }));

// Which bits a search looks at: the stops, the newlines, or the slashes
// right after a star (which only a block comment's search needs).
enum : unsigned { kStops = 1, kNewlines = 2, kClosers = 4 };

// The read block from a start to its limit, seen through the classes of the
// 64 bytes at a time from the start: the stops and the newlines.  Every
// search goes on from where the one before it ended, so the chunks are
// classified in order, each once, and their newlines counted on the way.
// Classify is the 16- or the 32-byte classifier.
template <typename Classify>
class Chunks {
 public:
  Chunks(const Classify &classify, const char *start, const char *end)
      : classify_(classify), base_(start), end_(end) {
    Load();
  }

  const char *End() const { return end_; }

  // The search that a rule of the lexer asks for, up to end, which is End().
  template <Search kKind>
  const char *Find(const char *q, const char *) {
    constexpr unsigned kWhich = kKind == Search::kQuote     ? kStops
                                : kKind == Search::kCloser  ? kClosers
                                : kKind == Search::kNewline ? kNewlines
                                                            : kStops | kNewlines;
    return Find<kWhich>(q);
  }

  // The first byte from q on (not before the chunk) among the bits of
  // kWhich, or the end.
  template <unsigned kWhich>
  const char *Find(const char *q) {
    assert(q >= base_ && q <= end_);
    while (q - base_ >= 64) Next();
    for (std::uint64_t from = ~std::uint64_t{0} << (q - base_);; from = ~std::uint64_t{0}) {
      std::uint64_t m = 0;
      if constexpr ((kWhich & kStops) != 0) m |= stops_;
      if constexpr ((kWhich & kNewlines) != 0) m |= newlines_;
      if constexpr ((kWhich & kClosers) != 0) m |= Closers();
      if ((m &= from) != 0) return base_ + std::countr_zero(m);
      if (end_ - base_ <= 64) return end_;
      Next();
    }
  }

  // The newlines in the bytes from the start to p.  The chunks may have
  // gone past p, in search of the end of a token that does not end in the
  // block.
  long long LinesBefore(const char *p) {
    if (p < base_) return lines_ - static_cast<long long>(CountByte(p, base_, '\n'));
    while (p - base_ > 64) Next();
    const std::ptrdiff_t n = p - base_;
    const std::uint64_t before = n == 64 ? ~std::uint64_t{0} : ~(~std::uint64_t{0} << n);
    return lines_ + std::popcount(newlines_ & before);
  }

 private:
  void Next() {
    lines_ += std::popcount(newlines_);
    base_ += 64;
    Load();
  }
  void Load() {
    const auto [stops, newlines] = classify_(base_);
    stops_ = stops & Keep();
    newlines_ = newlines & Keep();
    closersKnown_ = false;
  }
  // The bytes past the limit (the block's padding) mean nothing.
  std::uint64_t Keep() const {
    const std::ptrdiff_t left = end_ - base_;
    return left < 64 ? ~(~std::uint64_t{0} << left) : ~std::uint64_t{0};
  }
  // Classified once a comment looks for its end in the chunk: a stop every
  // few bytes in the comment costs more than the classes.  The byte before
  // the chunk is in the block (the reader keeps the one before its cursor).
  std::uint64_t Closers() {
    if (!closersKnown_) {
      closers_ = classify_.Closers(base_) & Keep();
      closersKnown_ = true;
    }
    return closers_;
  }

  const Classify &classify_;
  const char *base_;
  const char *const end_;
  std::uint64_t stops_ = 0, newlines_ = 0, closers_ = 0;
  bool closersKnown_ = false;
  long long lines_ = 0;  // in the chunks before base_
};

struct NarrowClassify {
  std::array<std::uint64_t, 2> operator()(const char *p) const {
    return Classify64<kPlainStopTest, kNewlineTest>(p);
  }
  std::uint64_t Closers(const char *p) const {
    return Classify64<kSlashTest>(p)[0] & Classify64<kStarTest>(p - 1)[0];
  }
};

#if ZEL_WIDE_VECTORS
struct WideClassify {
  WideConstants<kPlainStopTest, kNewlineTest> constants;
  WideConstants<kSlashTest> slash;
  WideConstants<kStarTest> star;
  [[gnu::target("avx2")]] std::array<std::uint64_t, 2> operator()(const char *p) const {
    return Classify64Wide(p, constants);
  }
  [[gnu::target("avx2")]] std::uint64_t Closers(const char *p) const {
    return Classify64Wide(p, slash)[0] & Classify64Wide(p - 1, star)[0];
  }
};
#endif

// The scanners below find the end of a token that starts at p, by the
// rules the tokenizer reads it with, or return nullptr when it does not end
// before the end: the tokenizer then reads it across blocks.

// "/" at p: past a comment, p + 1 for a lone "/", nullptr when unsure (a
// splice after the "/" is read by the tokenizer).
template <typename C>
const char *SlashEnd(C &c, const char *p) {
  const char *end = c.End();
  if (p + 1 == end || p[1] == '\\') return nullptr;
  if (p[1] == '/') return ContinuedLineEnd(c, p + 2, end);
  if (p[1] != '*') return p + 1;
  bool afterStar = false;
  return CommentEnd(c, p + 2, end, afterStar);
}

// Every byte that a number can hold is this one or above: one comparison
// tells most quotes from those that may follow a number.
constexpr unsigned char kLowestPpNumberByte = '+';
static_assert([] {
  for (int c = 0; c < kLowestPpNumberByte; ++c)
    if (kPpNumberByte[c]) return false;
  return true;
}());

// What precedes the byte at `at`, where a scan begins: bytes before it were
// read by someone else, or in an earlier block.
struct Entry {
  const char *at;
  bool startsWord, lineStart;
  PpNumber number;
  bool resyncLines;  // the lines after a group's end are numbered anew

  bool StartsWord(const char *p) const { return p == at ? startsWord : !kWord[Byte(p - 1)]; }
  // Whether p lies in a preprocessing number: the scan stops at every digit
  // separator, so none lies between the entry and p.
  PpNumber NumberAt(const char *p) const { return PpNumberAt(at, p, number, !startsWord); }
  // The quote at p: where the tokenizer is to read on, before a raw
  // string's prefix or at a digit separator; nullptr for a constant that
  // the scan reads.  Only a quote after a byte of a number may be either:
  // the byte before the entry is still in the block, and ScanBlock asks
  // about an apostrophe at the entry after a number that ended before it.
  [[gnu::noinline]] const char *TokenizerReadsAt(const char *p, const char *end) const {
    if (*p == '"') return RawPrefixBefore(at, p, number, !startsWord);
    return DigitSeparatorAt(at, p, end, number, !startsWord) ? p : nullptr;
  }
  // Only blanks before p on its line.  Every newline passed ends a line: the
  // ones inside constants and comments lie within the tokens skipped whole.
  bool LineStartAt(const char *p) const {
    while (p > at && IsBlank(Byte(p - 1))) --p;
    return p == at ? lineStart : p[-1] == '\n' || p[-1] == '\f';
  }
};

// Where the word that ends at p begins, when it begins at or after the
// entry: the tokenizer reads it on, with a splice after it, or across the
// block's end (a raw string's prefix and the string after it are one
// token).  p when there is none.
inline const char *WordBefore(const Entry &entry, const char *p) {
  const char *w = p;
  while (w > entry.at && kWord[Byte(w - 1)]) --w;
  return entry.StartsWord(w) ? w : p;
}

// Where the scan of a block stopped, and why.
struct Stopped {
  const char *p;
  long long lines;                   // passed, from the entry to p
  egTokenType keyword = MISCELLANEOUS;  // at p, if any
  const char *keywordEnd = nullptr;
};

// Whether a directive asks for more than its copy: it ends a group while the
// lines after group ends are numbered anew, or it is a line directive.
// Most ("#include", "#define") are told by the byte after their "#", and
// the loop stays small.
constexpr ByteSet kMayAskMore = MakeSet([](int c) {
  return c == 'e' || c == 'l' || IsDigit(c) || IsBlank(c) || c == '\f' || c == '\v' || c == '/' ||
         c == '\\';
});
[[gnu::noinline]] bool AsksMore(const char *p, const char *end, bool resyncLines) {
  return (resyncLines && EndsConditionalGroup(p, end)) || MayBeLineDirective(p, end);
}

template <typename Classify>
[[gnu::always_inline]] inline Stopped ScanBlock(const Classify &classify, const Entry &entry,
                                                const char *end) {
  Chunks<Classify> c(classify, entry.at, end);
  Stopped s;
  const char *p = entry.at;
  // A digit separator at the entry, after a number that the bytes before it
  // need not show, is read by the tokenizer.
  if (entry.number != PpNumber::kNone && *p == '\'' && entry.TokenizerReadsAt(p, end)) {
    s.p = p;
    s.lines = 0;
    return s;
  }
  while ((p = c.template Find<kStops>(p)) < end) {
    const char *q;
    switch (*p) {
      case 'Z':
        // Every keyword begins with "ZEL".
        if (!entry.StartsWord(p) || (end - p >= 3 && (p[1] != 'E' || p[2] != 'L'))) {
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
          if (*q == '\\') {  // a splice may go on with the word or lead to its "("
            q = nullptr;
            break;
          }
          if (kind != MISCELLANEOUS) {
            s.keyword = kind;
            s.keywordEnd = q;
            q = nullptr;
          }
        }
        break;
      case '#':
        if (!entry.LineStartAt(p)) {
          ++p;
          continue;
        }
        {
          // A directive without quotes and comments that asks for no more
          // than its copy passes; the tokenizer reads any other.
          bool lineEnded = false;
          q = DirectivePlainEnd(c, p + 1, end, lineEnded);
          if (q && (!lineEnded ||
                    (kMayAskMore[Byte(p + 1)] && AsksMore(p, end, entry.resyncLines))))
            q = nullptr;
        }
        break;
      case '/':
        q = SlashEnd(c, p);
        break;
      case '\\':
        if (end - p >= 2 && p[1] != '\n') {
          ++p;
          continue;
        }
        // A line splice, or a backslash before the block's end: the
        // tokenizer reads it, with the word before it.
        p = WordBefore(entry, p);
        q = nullptr;
        break;
      default:  // a quote
        if (Byte(p - 1) >= kLowestPpNumberByte) [[unlikely]] {
          if (const char *at = entry.TokenizerReadsAt(p, end)) {
            p = at;
            q = nullptr;
            break;
          }
        }
        {
          bool escaped = false;
          q = ConstantEnd(c, p + 1, end, *p, false, escaped);
        }
        break;
    }
    if (!q) break;
    p = q;
  }
  if (p == end) p = WordBefore(entry, end);
  s.p = p;
  s.lines = c.LinesBefore(p);
  return s;
}

Stopped ScanNarrow(const Entry &entry, const char *end) {
  return ScanBlock(NarrowClassify{}, entry, end);
}

#if ZEL_WIDE_VECTORS
// The whole scan compiled for AVX2, so that the 32-byte classifier is
// inlined into it and its constants made once.
[[gnu::target("avx2"), gnu::flatten]] Stopped ScanWide(const Entry &entry, const char *end) {
  const WideClassify classify;
  return ScanBlock(classify, entry, end);
}
#endif

}  // namespace

bool PassPlainText(Run &r) {
  if (!r.fastPassThrough) return false;
  ByteReader &in = r.fileIn;
  Entry entry{in.Cursor(), true, r.lineStart, r.ppNumber, r.resyncLines};
  bool passedAny = false;
  for (;;) {
    const char *start = in.Cursor(), *end = in.Limit();
#if ZEL_WIDE_VECTORS
    const Stopped s = r.wideVectors ? ScanWide(entry, end) : ScanNarrow(entry, end);
#else
    const Stopped s = ScanNarrow(entry, end);
#endif
    const char *p = s.p;
    if (p > start) {
      r.out.Write(start, static_cast<std::size_t>(p - start));
      AdvanceInput(r, p, s.lines);
      passedAny = true;
    }
    if (s.keyword != MISCELLANEOUS) {
      r.tokenType = s.keyword;
      r.lineStart = false;
      r.ppNumber = PpNumber::kNone;
      in.Advance(s.keywordEnd);  // a keyword holds no newline
      if (IsInlineMacro(s.keyword) && *s.keywordEnd == '(') {
        // Translated here, and the scan goes on after it as it would
        // after a return.
        ProcessInlineMacro(r, s.keyword);
        entry = {in.Cursor(), true, r.lineStart, r.ppNumber, r.resyncLines};
        passedAny = false;
        continue;
      }
      // Read as the tokenizer reads it, so that the macro's handler need
      // not read it again.
      r.token.assign(p, s.keywordEnd);
      return true;
    }
    bool wordStart = entry.StartsWord(p), lineStart = entry.LineStartAt(p);
    bool newline = p > entry.at && (p[-1] == '\n' || p[-1] == '\f');
    const PpNumber number = entry.NumberAt(p);
    if (p < end || !in.Fill()) {
      if (passedAny) {
        r.tokenType = newline ? NEWLINE : MISCELLANEOUS;
        r.lineStart = lineStart;
        r.ppNumber = number;
      }
      return false;
    }
    // The block is new: what came before it is in the flags alone.
    entry = {in.Cursor(), wordStart, lineStart, number, r.resyncLines};
  }
}

}  // namespace zel2c
