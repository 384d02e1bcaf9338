// ZEL, ZEL_INT, ZEL_STR and ZEL_DBL: inline script text becomes one call of
// the runtime's evaluator.  The format letters go straight to the output while
// the macro is read; the arguments collect in the diversion until its end.
#include <array>
#include <bit>

#include "handlers.h"

namespace zel2c {

namespace {

// The bytes at which an expression may stop being a run of single tokens
// that are their own text: a constant, a comment, a newline.
constexpr auto kExpressionStop = MakeSet(
    [](unsigned char c) { return c == '"' || c == '\'' || c == '/' || c == '\n' || c == '\f'; });

// Where a run of words, blanks and single characters of an expression
// stops: a parenthesis, a constant, a comment, a newline, a directive.
constexpr auto kExpressionRunStop = MakeSet([](unsigned char c) {
  return c == '(' || c == ')' || c == '"' || c == '\'' || c == '/' || c == '\n' || c == '\f' ||
         c == '#';
});

inline bool IsSubstitutionLetter(char c) { return c == 'd' || c == 'f' || c == 's' || c == 'q'; }

// The text around a substitution's expression (whose own text and
// parentheses stay as written) that gives its value the type of its letter,
// so that the C compiler converts a number and diagnoses what cannot be
// one: "1*" refuses a pointer as an int, a cast to double refuses one too,
// and a string meets a pointer in "?:" only, where a number (other than a
// null pointer constant) draws at least a warning.  Pre-standard C has
// neither const nor prototypes, but it has these.  The text before is
// padded, so that the bulk path stores it whole and then moves on by its
// length; the text after is ")" or nothing.
struct Conversion {
  char before[24];
  unsigned char len;
  bool closes;
  std::string_view Before() const { return {before, len}; }
  std::string_view After() const { return closes ? ")" : ""; }
};
constexpr Conversion MakeConversion(std::string_view before, bool closes) {
  Conversion c{};
  for (char ch : before) c.before[c.len++] = ch;
  c.closes = closes;
  return c;
}
constexpr Conversion kConversions[2][4] = {
    // Indexed by the letter's two low bits: "d", "q", "f", "s".
    {MakeConversion("(int)(1*", true), MakeConversion("(0?(const char*)0:", true),
     MakeConversion("(double)", false), MakeConversion("(0?(const char*)0:", true)},
    {MakeConversion("(int)(1*", true), MakeConversion("(0?(char*)0:", true),
     MakeConversion("(double)", false), MakeConversion("(0?(char*)0:", true)},
};
static_assert(('d' & 3) == 0 && ('q' & 3) == 1 && ('f' & 3) == 2 && ('s' & 3) == 3);
inline const Conversion &ConversionOf(char letter, bool kr) { return kConversions[kr][letter & 3]; }
constexpr std::size_t kLongestConversion = kConversions[0][1].len + 1;

// How far the bytes of a block may take the macro before they are handed
// back: bounds the room reserved for what they become.  The last item of a
// segment may look, and end, up to kOver bytes past it ("%d(", a backslash
// pair, "#" and a blank).
constexpr std::ptrdiff_t kSegment = 4096, kOver = 2;
// The most bytes that one byte of script can add to the arguments, and the
// slack for the 16-byte stores that reach up to 32 bytes past the end of what
// is kept.
constexpr std::ptrdiff_t kGrowth = 6, kSlack = 32;
// A substitution takes at least 4 bytes ("%s()") and adds a closing quote,
// a comma, its conversion and its parentheses.
static_assert(2 + kLongestConversion + 2 <= 4 * kGrowth);
// Its room is at least 3 * kGrowth + kSlack bytes, for the quote, the comma
// and the padded store of its conversion.
static_assert(2 + sizeof(Conversion::before) <= 3 * kGrowth + kSlack);

// Where a macro's translation stands between two bytes.
struct ScriptState {
  int nParen = 1, nBrace = 0;
  bool inQuote = false, inComment = false, atLineStart = true, inLiteral = false;
  char letter = 0;  // of the substitution whose expression is to be read
  // Where the open double quote was read, the last brace that took nBrace
  // from 0 to 1, and the first that took it below 0 (a brace closed that was
  // never opened): named when the macro never closes.
  long long quoteLine = 0, openLine = 0, strayLine = 0;
};

// Among the braces at the bits of opens and closes from base, with nBrace at
// `before` ahead of them: the line of the last one that takes the count from
// 0 to 1 goes to openLine, and of the first that takes it below 0 to
// strayLine, unless that is set.  The input is at p, on line fileLine, and no
// brace lies past a newline after p.
[[gnu::noinline]] void FindBraceLines(const char *base, std::uint64_t opens, std::uint64_t closes,
                                      int before, const char *p, long long fileLine,
                                      long long &openLine, long long &strayLine) {
  auto lineOf = [&](const char *at) {
    return at < p ? fileLine - static_cast<long long>(CountByte(at, p, '\n')) : fileLine;
  };
  const char *open = nullptr;
  for (std::uint64_t b = opens | closes; b; b &= b - 1) {
    const int i = std::countr_zero(b);
    const bool isOpen = opens >> i & 1;
    if (before == 0) {
      if (isOpen)
        open = base + i;
      else if (strayLine == 0)
        strayLine = lineOf(base + i);
    }
    before += isOpen ? 1 : -1;
  }
  if (open) openLine = lineOf(open);
}

// The chunks in which a brace may have taken the count from 0 to 1 or below
// 0, kept while the read block holds them: their lines matter only when the
// macro goes on past the block, so one that closes in it counts no lines.
class BraceLog {
 public:
  void Add(const char *base, std::uint64_t opens, std::uint64_t closes, int before, const char *p,
           long long fileLine, long long &openLine, long long &strayLine) {
    if (n_ == kMax) Flush(openLine, strayLine);
    chunks_[n_++] = {base, p, opens, closes, fileLine, before};
  }
  void Flush(long long &openLine, long long &strayLine) {
    for (int i = 0; i < n_; ++i) {
      const Chunk &c = chunks_[i];
      FindBraceLines(c.base, c.opens, c.closes, c.before, c.p, c.fileLine, openLine, strayLine);
    }
    n_ = 0;
  }

 private:
  struct Chunk {
    const char *base, *p;
    std::uint64_t opens, closes;
    long long fileLine;
    int before;
  };
  static constexpr int kMax = 16;
  Chunk chunks_[kMax];
  int n_ = 0;
};

// "Zel_Eval", the suffix, and the call's first arguments up to the opening
// quote of the format: for the four macros, one copy of a size known when
// compiled.
[[gnu::always_inline]] inline void WriteCallHead(Writer &out, const char *zSuffix) {
  // Whether zSuffix is lit; the loop is unrolled for a literal, and stops at
  // the first difference, so never reads past the end of zSuffix.
  auto is = [zSuffix]<std::size_t N>(const char(&lit)[N]) {
    for (std::size_t i = 0; i < N; ++i)
      if (zSuffix[i] != lit[i]) return false;
    return true;
  };
  if (is("")) return out.WriteLiteral("Zel_Eval(__FILE__,__LINE__,\"");
  if (is("Int")) return out.WriteLiteral("Zel_EvalInt(__FILE__,__LINE__,\"");
  if (is("String")) return out.WriteLiteral("Zel_EvalString(__FILE__,__LINE__,\"");
  if (is("Double")) return out.WriteLiteral("Zel_EvalDouble(__FILE__,__LINE__,\"");
  out.WriteLiteral("Zel_Eval");
  out.Write(zSuffix);
  out.WriteLiteral("(__FILE__,__LINE__,\"");
}

// What the bytes of the script become in the C string literal, written once
// for the bulk scanner and the one-byte path.

// A newline ends the literal: the call spans as many lines as the macro.
constexpr char kNewlineText[] = "\\n\"\n";

// Stores what a byte other than a newline, a backslash and the bytes that
// start a substitution or a comment becomes in the literal, and returns its
// length.  A double quote is escaped.  C compilers end a line at a lone
// carriage return, also inside a string literal, so it is written as an
// escape.  A NUL adds nothing: it would end the script early.
inline std::size_t WriteByteText(char *w, char c) {
  switch (c) {
    case '"':
    case '\r':
      w[0] = '\\';
      w[1] = c == '"' ? '"' : 'r';
      return 2;
    case '\0': return 0;
    default:
      w[0] = c;
      return 1;
  }
}

// Stores what a backslash and the byte after it become in the literal, and
// returns its length: the backslash doubled, then the byte, itself escaped
// where C needs it.  Before a newline the backslash alone: the newline is
// read as one.  A NUL adds nothing: it would end the script early.
std::size_t WriteBackslashPair(char *w, char c) {
  w[0] = w[1] = '\\';
  switch (c) {
    case '\n':
    case '\0': return 2;
    case '\\':
    case '"':
      w[2] = '\\';
      w[3] = c;
      return 4;
    case '\r':
      w[2] = '\\';
      w[3] = 'r';
      return 4;
    default:
      w[2] = c;
      return 3;
  }
}

enum class ScanEnd { kBlockEnd, kExpression, kMacroEnd };

// Tells the script check of the substitution whose n bytes end at d, the end
// of what the bulk path has stored in the diversion so far.
[[gnu::noinline]] void CheckLastSubstitution(Run &r, char *d, std::ptrdiff_t n) {
  r.diversion.Commit(d);
  const std::size_t end = std::string_view(r.diversion).size();
  CheckSubstitution(r, end - static_cast<std::size_t>(n), end);
}

// Whether the bytes [p, q), which hold no newline, keep a line at its start.
bool StillAtLineStart(const char *p, const char *q, bool lineStart) {
  if (!lineStart) return false;
  while (p < q && IsBlank(static_cast<unsigned char>(*p))) ++p;
  return p == q;
}

// Translates the macro's bytes straight from the read block, as the
// one-at-a-time path below would, up to kOver bytes before the end of the
// block, so that every look-ahead stays in it.  The format letters are
// stored in the output and the arguments in the diversion through plain
// pointers into room reserved for a segment.  Returns why it stopped; the
// input is then at the next byte to read (for kExpression, the first byte of
// the expression).  With kCheck the script check is told where each
// substitution (its expression with the conversion around it) lies in the
// diversion; without, the code is as if it did not exist.
template <bool kCheck>
[[gnu::always_inline]] inline ScanEnd ScanScript(Run &r, ScriptState &st) {
  ByteReader &in = r.fileIn;
  int nParen = st.nParen, nBrace = st.nBrace;
  bool inQuote = st.inQuote, inComment = st.inComment, atLineStart = st.atLineStart,
       inLiteral = st.inLiteral;
  long long quoteLine = st.quoteLine, openLine = st.openLine, strayLine = st.strayLine;
  char letter = 0;
  BraceLog braceLog;
  bool counts = !inQuote && !inComment;  // whether parentheses and braces count
  const bool compress = r.compress_flag;
  const bool wide = r.wideVectors;
  ScanEnd why = ScanEnd::kBlockEnd;
  for (;;) {
    const char *p = in.Cursor(), *const end = in.Limit();
    if (end - p <= kOver) break;
    long long line = r.fileLine;  // at p
    const char *const lim = end - kOver - p > kSegment ? p + kSegment : end - kOver;
    char *d = r.diversion.Reserve(static_cast<std::size_t>(kGrowth * (lim - p + kOver) + kSlack));
    char *f = r.out.Reserve(static_cast<std::size_t>(lim - p + kOver));
    auto openLiteral = [&] {
      if (!inLiteral) {
        *f++ = 's';
        d[0] = ',';
        d[1] = '"';
        d += 2;
        inLiteral = true;
      }
    };
    // The chunks are 64 bytes apart from the start of the segment, not from
    // where the last one left the input, so that the next can be classified
    // while this one is still being translated.
    const char *base = p;
    while (p < lim) {
      // One chunk of 64 bytes, or fewer before lim.  Past lim every byte is
      // a stop and text, so that a search stops there.
      ScriptClasses m = ClassifyScriptChunk(wide, base);
      std::ptrdiff_t span = 64;
      if (const std::ptrdiff_t left = lim - base; left < 64) {
        span = left;
        m.stops |= ~std::uint64_t{0} << left;
        m.text |= ~std::uint64_t{0} << left;
      }
      // The braces passed in text while they count; added up when a
      // parenthesis needs nBrace, and at the end of the chunk.
      std::uint64_t counted = 0;
      auto addBraces = [&] {
        if (const std::uint64_t b = (m.opens | m.closes) & counted) {
          const int before = nBrace;
          nBrace += BraceBalance(wide, m.opens & b, m.closes & b);
          // Whether a brace may have taken the count from 0 to 1 for good,
          // or below 0 for the first time.
          if (const std::uint64_t closes = m.closes & b;
              (nBrace > 0 && (before <= 0 || BitCount64(closes) >= before)) ||
              (closes && strayLine == 0 && (before <= 0 || BitCount64(closes) > before)))
            braceLog.Add(base, m.opens & b, closes, before, p, line, openLine, strayLine);
        }
        counted = 0;
      };
      // Past the indentation of a line, and past a "#" that begins it; false
      // when that reaches the end of the chunk or lim, where the line start
      // is still ahead (the scan goes on from there at a line's start).
      auto skipIndentation = [&] {
        for (;;) {
          if (p - base >= 64) return false;
          const std::uint64_t text = m.text & (~std::uint64_t{0} << (p - base));
          p = base + std::countr_zero(text);
          if (p >= lim || p - base >= 64) return false;
          if (*p != '#') break;
          // A comment when a blank follows: dropped, up to the newline.
          openLiteral();
          if (IsBlank(static_cast<unsigned char>(p[1]))) {
            inComment = true;
            counts = false;
            p += 2;
          } else {
            if (!inComment) *d++ = '#';
            ++p;
          }
        }
        atLineStart = false;
        return true;
      };
      if (!atLineStart || skipIndentation()) {
        // The bytes from p on; p is in an earlier chunk when a run of text
        // goes on into this one.
        std::uint64_t ahead = p > base ? ~std::uint64_t{0} << (p - base) : ~std::uint64_t{0};
        for (;;) {
          // A run of text up to the next stop.
          const std::uint64_t stops = m.stops & ahead;
          if (!stops) {  // it goes on into the next chunk
            if (counts) counted |= ahead;
            goto nextChunk;
          }
          const char *const stop = base + std::countr_zero(stops);
          const std::ptrdiff_t len = stop - p;
          // Text at the start of a line, or after a substitution, opens a
          // literal: text, and no literal open.
          if (int{len > 0} > int{inLiteral}) [[unlikely]]
            openLiteral();
          // Most runs are shorter than 32 bytes.
          std::memcpy(d, p, 16);
          std::memcpy(d + 16, p + 16, 16);
          for (std::ptrdiff_t k = 32; k < len; k += 16) std::memcpy(d + k, p + k, 16);
          d += inComment ? 0 : len;
          if (counts) [[likely]]
            counted |= ahead & ((stops & -stops) - 1);
          p = stop;
          if (p - base >= span) break;
          const char ch = *p;
          switch (ch) {
            case '\n':
              ++line;
              openLiteral();
              std::memcpy(d, kNewlineText, 4);  // a comment line still gives its newline
              d += 4;
              inLiteral = inComment = false;
              counts = !inQuote;
              ++p;
              if (compress) {
                atLineStart = true;
                if (!skipIndentation()) goto chunkEnd;
              }
              break;
            case '"':
              openLiteral();
              if (!inComment) {
                d += WriteByteText(d, '"');
                inQuote = !inQuote;
                counts = !inQuote;
                if (inQuote) quoteLine = line;
              }
              ++p;
              break;
            case '(':
            case ')':
              if (counts) {
                addBraces();
                if (nBrace == 0) nParen += ch == '(' ? 1 : -1;
              }
              ++p;
              if (nParen == 0) {  // the end of the macro, itself not written
                why = ScanEnd::kMacroEnd;
                goto done;
              }
              openLiteral();
              if (!inComment) *d++ = ch;
              break;
            case '%': {
              const bool isLetter = IsSubstitutionLetter(p[1]);
              if (!isLetter || p[2] != '(') {
                // Text: the "%" alone, or with its letter when no "(" follows that.
                openLiteral();
                if (!inComment) {
                  *d++ = '%';
                  if (isLetter) *d++ = p[1];
                }
                p += isLetter ? 2 : 1;
                break;
              }
              // A substitution.  An expression of words, blanks and
              // parentheses that ends in this segment is copied here; any
              // other is read as tokens.
              if (inLiteral) *d++ = '"';
              *d++ = ',';
              *f++ = letter = p[1];
              inLiteral = false;
              p += 3;
              const Conversion &conv = ConversionOf(letter, r.krFlag);
              const char *q = p;
#if defined(__GNUC__)
              // Most expressions are a word or two, closed before any other
              // parenthesis, constant or comment: the next stop in the chunk
              // is their ")", within 16 bytes, and no quote or slash comes
              // before it.
              if (const std::ptrdiff_t at = p - base; at < 64) {
                const char *const close = base + std::countr_zero(m.stops & (~std::uint64_t{0} << at));
                Bytes16 w;
                std::memcpy(&w, p, 16);
                const unsigned other = LaneMask((Bytes16)((w == '\'') | (w == '/')));
                if (close - base < span && close - p < 16 && *close == ')' &&
                    (other & ((1u << (close - p)) - 1)) == 0) {
                  const int n = static_cast<int>(close - p) + 1;
                  std::memcpy(d, conv.before, sizeof conv.before);
                  d += conv.len;
                  *d++ = '(';
                  std::memcpy(d, &w, 16);
                  d += n;
                  *d = ')';
                  d += conv.closes;
                  p += n;
                  if constexpr (kCheck) CheckLastSubstitution(r, d, conv.len + 1 + n + conv.closes);
                  r.tokenType = RIGHT_PAREN;  // as after an expression read as tokens
                  break;
                }
              }
#endif
              for (int depth = 1; depth > 0; ++q) {
                if (q >= lim || kExpressionStop[static_cast<unsigned char>(*q)]) {
                  q = nullptr;
                  break;
                }
                depth += (*q == '(') - (*q == ')');
              }
              if (!q) {
                why = ScanEnd::kExpression;
                addBraces();
                goto done;
              }
              std::memcpy(d, conv.before, sizeof conv.before);
              d += conv.len;
              *d++ = '(';
              std::memcpy(d, p, static_cast<std::size_t>(q - p));
              d += q - p;
              *d = ')';
              d += conv.closes;
              if constexpr (kCheck)
                CheckLastSubstitution(r, d, conv.len + 1 + (q - p) + conv.closes);
              p = q;
              r.tokenType = RIGHT_PAREN;
              break;
            }
            case '\\': {
              // The script receives every backslash sequence as written; the
              // escaped byte is text and counts for nothing.
              openLiteral();
              const char c = p[1];
              const std::size_t n = WriteBackslashPair(d, c);
              if (!inComment) d += n;
              p += c == '\n' ? 1 : 2;  // the newline is read next, as a newline
              break;
            }
            default:
              openLiteral();
              if (!inComment) d += WriteByteText(d, ch);
              ++p;
              break;
          }
          if (p - base >= span) break;
          ahead = ~std::uint64_t{0} << (p - base);
        }
      }
    chunkEnd:
      addBraces();
      // The one that holds p.
      base += 64;
      if (p - base >= 64) base += (p - base) & ~std::ptrdiff_t{63};
      continue;
    nextChunk:  // p stays where the run began
      addBraces();
      base += 64;
    }
  done:
    r.diversion.Commit(d);
    r.out.Commit(f);
    AdvanceInput(r, p, line - r.fileLine);
    if (why != ScanEnd::kBlockEnd) break;
  }
  if (why == ScanEnd::kMacroEnd) {  // all that the caller still needs
    st.nParen = 0;
    st.inLiteral = inLiteral;
  } else {
    braceLog.Flush(openLine, strayLine);
    st = {nParen,    nBrace, inQuote,   inComment, atLineStart,
          inLiteral, letter, quoteLine, openLine,  strayLine};
  }
  return why;
}

}  // namespace

void MoveExpressionToDiversion(Run &r, char letter, long long startLine) {
  const Conversion &conv = ConversionOf(letter, r.krFlag);
  const long long exprLine = r.fileLine;
  int depth = 1;
  r.diversion += conv.Before();
  r.diversion += '(';
  r.lineStart = false;  // after "%d("
  ByteReader &in = r.fileIn;
  while (depth > 0) {
    // Words, blanks and single characters are copied straight from the read
    // block; constants, comments, newlines and directives are read as tokens.
    const char *p = in.Cursor(), *end = in.Limit(), *q = p;
    if (r.fastPassThrough && p < end) {
      for (;;) {
        q = FindFirst<kExpressionRunStop>(q, end);
        if (q == end) break;
        if (*q == '#') {
          if (StillAtLineStart(p, q, r.lineStart)) break;  // a directive
          ++q;
          continue;
        }
        if (*q != '(' && *q != ')') break;
        depth += *q++ == '(' ? 1 : -1;
        if (depth == 0) break;
      }
      if (q > p) {
        r.diversion.append(p, static_cast<std::size_t>(q - p));
        in.Advance(q);  // no newline before q
        r.lineStart = StillAtLineStart(p, q, r.lineStart);
        r.tokenType = q[-1] == ')' ? RIGHT_PAREN : q[-1] == '(' ? LEFT_PAREN : MISCELLANEOUS;
        continue;
      }
    }
    switch (GetNextCToken(r)) {
      case LEFT_PAREN: ++depth; break;
      case RIGHT_PAREN: --depth; break;
      case END_OF_FILE:
        Diag(r, "Unclosed ZEL() macro beginning on line %lld\n", startLine);
        Diag(r, "%s:%lld: the substitution opened here is still open\n", r.fileName.c_str(),
             exprLine);
        throw FatalError{};
      default: break;
    }
    r.diversion += r.token;
  }
  r.diversion += conv.After();
}

namespace {

// A substitution's expression, told to the script check when there is one.
void MoveSubstitutionToDiversion(Run &r, char letter, long long startLine) {
  if (!r.scriptCheck) return MoveExpressionToDiversion(r, letter, startLine);
  const std::size_t begin = std::string_view(r.diversion).size();
  MoveExpressionToDiversion(r, letter, startLine);
  CheckSubstitution(r, begin, std::string_view(r.diversion).size());
}

// The end of input inside a macro ends the translation; a double quote or a
// brace left open is the usual cause, so where it was opened is named too.
[[noreturn]] void ReportUnclosed(Run &r, const ScriptState &st, long long startLine) {
  Diag(r, "Unclosed ZEL() macro beginning on line %lld\n", startLine);
  const char *zFile = r.fileName.c_str();
  if (st.inQuote)
    Diag(r, "%s:%lld: the double quote opened here is still open\n", zFile, st.quoteLine);
  else if (st.nBrace > 0)
    Diag(r, "%s:%lld: the brace opened here is still open\n", zFile, st.openLine);
  else if (st.nBrace < 0)
    Diag(r, "%s:%lld: the brace closed here was never opened\n", zFile, st.strayLine);
  throw FatalError{};
}

// One byte of the macro at a time: at the end of a block, for the bytes
// that need to see past it, and for everything when the bulk path is off.
// Kept apart from the bulk path, whose loop it would otherwise crowd.
[[gnu::noinline]] void TranslateScriptByte(Run &r, ScriptState &st, long long startLine) {
  TextBuffer &diversion = r.diversion;
  bool doOneNewline = false;
  char buf[20];
  std::size_t n;
  int c = GetInput(r);
  buf[0] = static_cast<char>(c);
  n = 1;
  bool addsNothing = false;
  const bool counts = !st.inQuote && !st.inComment;
  switch (c) {
    case EOF:
      ReportUnclosed(r, st, startLine);
    case ' ':
    case '\t':
      if (st.atLineStart) n = 0;  // indentation
      break;
    case '\n':
      std::memcpy(buf, kNewlineText, 4);
      n = 4;
      st.atLineStart = r.compress_flag;
      doOneNewline = true;
      st.inComment = false;
      break;
    case '"':
      n = WriteByteText(buf, '"');
      if (!st.inComment && (st.inQuote = !st.inQuote)) st.quoteLine = r.fileLine;
      st.atLineStart = false;
      break;
    case '\\':
      // The script receives every backslash sequence as written; the
      // escaped byte is text and counts for nothing.
      c = GetInput(r);
      if (c == '\n' || c == EOF) {
        PushBackIntoInput(r, c);  // the next pass handles it
        c = '\n';
      }
      n = WriteBackslashPair(buf, static_cast<char>(c));
      st.atLineStart = false;
      break;
    case '(':
      if (counts && st.nBrace == 0) ++st.nParen;
      st.atLineStart = false;
      break;
    case ')':
      if (counts && st.nBrace == 0 && --st.nParen == 0) n = 0;
      st.atLineStart = false;
      break;
    case '{':
      if (counts && st.nBrace++ == 0) st.openLine = r.fileLine;
      st.atLineStart = false;
      break;
    case '}':
      if (counts && st.nBrace-- == 0 && st.strayLine == 0) st.strayLine = r.fileLine;
      st.atLineStart = false;
      break;
    case '#':
      if (st.atLineStart) {
        c = GetInput(r);
        if (IsBlank(c))
          st.inComment = true;
        else
          PushBackIntoInput(r, c);
      }
      break;
    case '%':
      c = GetInput(r);
      if (IsSubstitutionLetter(static_cast<char>(c))) {
        int paren = GetInput(r);
        if (paren == '(') {
          n = 0;
          diversion += st.inLiteral ? "\"," : ",";
          r.out.Put(static_cast<char>(c));
          MoveSubstitutionToDiversion(r, static_cast<char>(c), startLine);
          st.inLiteral = false;
        } else {
          buf[1] = static_cast<char>(c);
          n = 2;
          PushBackIntoInput(r, paren);
        }
      } else {
        PushBackIntoInput(r, c);
      }
      st.atLineStart = false;
      break;
    case '\0':
      addsNothing = true;  // but still opens a literal
      st.atLineStart = false;
      break;
    default:
      n = WriteByteText(buf, static_cast<char>(c));
      st.atLineStart = false;
      break;
  }
  if (n > 0) {
    if (!st.inLiteral) {
      r.out.Put('s');
      diversion += ",\"";
      st.inLiteral = true;
    }
    if (!st.inComment && !addsNothing) diversion.append(buf, n);
    if (doOneNewline) {
      st.inLiteral = false;
      doOneNewline = false;
    }
  }
}

}  // namespace

namespace {

// The macro from its "(" to its ")", with the script check or without.
template <bool kCheck>
void TranslateScript(Run &r, long long startLine) {
  TextBuffer &diversion = r.diversion;
  if constexpr (kCheck) BeginInlineCheck(r, startLine);
  ScriptState st;
  while (st.nParen > 0) {
    if (r.fastPassThrough) {
      switch (ScanScript<kCheck>(r, st)) {
        case ScanEnd::kMacroEnd: continue;
        case ScanEnd::kExpression:
          if constexpr (kCheck)
            MoveSubstitutionToDiversion(r, st.letter, startLine);
          else
            MoveExpressionToDiversion(r, st.letter, startLine);
          continue;
        case ScanEnd::kBlockEnd: break;
      }
    }
    TranslateScriptByte(r, st, startLine);
  }
  if (st.inLiteral) diversion += '"';
  if constexpr (kCheck) EndInlineCheck(r);
  diversion += ')';
}

// One macro, from the byte after its keyword.
template <bool kCheck>
void TranslateMacro(Run &r, const char *zSuffix) {
  int c = GetInput(r);
  if (c != '(') {
    PrintToken(r);
    PushBackIntoInput(r, c);
    return;
  }
  const long long startLine = r.fileLine;
  WriteCallHead(r.out, zSuffix);

  TextBuffer &diversion = r.diversion;
  diversion.clear();
  diversion += '"';  // the end of the format
  TranslateScript<kCheck>(r, startLine);
  r.out.Write(diversion);
  diversion.clear();
  r.lineStart = false;  // after its ")"
}

// Kept apart, so that the path without the check is compiled as if the
// check did not exist.
[[gnu::noinline]] void TranslateCheckedMacro(Run &r, const char *zSuffix) {
  TranslateMacro<true>(r, zSuffix);
}

}  // namespace

void ProcessTcl(Run &r, const char *zSuffix) {
  if (r.scriptCheck) [[unlikely]]
    return TranslateCheckedMacro(r, zSuffix);
  TranslateMacro<false>(r, zSuffix);
}

}  // namespace zel2c
