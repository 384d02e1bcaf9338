// ZEL, ZEL_INT, ZEL_STR and ZEL_DBL: inline script text becomes one call of
// the runtime's evaluator.  The format letters go straight to the output while
// the macro is read; the arguments collect in the diversion until its end.
#include <algorithm>
#include <array>
#include <bit>

#include "handlers.h"

namespace zel2c {

namespace {

// Where the bulk path's copy of a substitution's expression looks: at its
// parentheses, and at what only the tokenizer reads right (a constant, a
// comment, a newline, a form feed).
constexpr auto kSimpleExpressionStop = MakeSet([](unsigned char c) {
  return c == '(' || c == ')' || c == '"' || c == '\'' || c == '/' || c == '\n' || c == '\f';
});

// Where a run of words, blanks and single characters of an expression
// stops: a parenthesis, a constant, a comment, a newline, a directive, a
// line splice.
constexpr auto kExpressionRunStop = MakeSet([](unsigned char c) {
  return c == '(' || c == ')' || c == '"' || c == '\'' || c == '/' || c == '\n' || c == '\f' ||
         c == '#' || c == '\\';
});

inline bool IsSubstitutionLetter(char c) { return c == 'd' || c == 'f' || c == 's' || c == 'q'; }

// The text around a substitution's expression (whose own text and
// parentheses stay as written) that gives its value the type of its letter,
// so that the compiler converts a number and diagnoses what cannot be one:
// "1*" refuses a pointer as an int, the conversion to double refuses one
// too, and a string meets a pointer in "?:" only, where a number (other than
// a null pointer constant) draws at least a warning in C and an error in
// C++.  One text must do for C and C++, and C++ warns of casts: so Zel_Int
// and Zel_Double, which the prologue defines, are types in C and function
// templates in C++ (a name in parentheses still calls).  The string literal
// gives "?:" a string type with neither a cast nor a null pointer, and clang
// takes the "(0)" for a branch dead on purpose.  Pre-standard C, whose
// prologue defines nothing, casts to its own types.  The text before is
// padded, so that the bulk path stores it whole and then moves on by its
// length; the text after is ")" or nothing.
struct alignas(32) Conversion {  // a power of two: indexed with a shift
  char before[16];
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
    {MakeConversion("(Zel_Int)(1*", true), MakeConversion("((0)?\"\":Zel_Str", true),
     MakeConversion("(Zel_Double)", false), MakeConversion("((0)?\"\":Zel_Str", true)},
    {MakeConversion("(int)(1*", true), MakeConversion("((0)?\"\":Zel_Str", true),
     MakeConversion("(double)", false), MakeConversion("((0)?\"\":Zel_Str", true)},
};
static_assert(('d' & 3) == 0 && ('q' & 3) == 1 && ('f' & 3) == 2 && ('s' & 3) == 3);
// The conversions of one dialect, and the one of a letter among them.
inline const Conversion *ConversionsOf(bool kr) { return kConversions[kr]; }
inline const Conversion &ConversionOf(char letter, const Conversion *conversions) {
  return conversions[letter & 3];
}
inline const Conversion &ConversionOf(char letter, bool kr) {
  return ConversionOf(letter, ConversionsOf(kr));
}
static_assert(sizeof(Conversion) == 32);
// The longest conversion, with the "(" of its expression.
constexpr std::size_t kLongestConversion = [] {
  std::size_t longest = 0;
  for (const auto &dialect : kConversions)
    for (const Conversion &c : dialect) longest = std::max<std::size_t>(longest, c.len);
  return longest + 1;
}();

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
  // from 0 to 1, the first that took it below 0 (a brace closed that was
  // never opened), and the last parenthesis that took nParen from 1 to 2:
  // named when the macro never closes.
  long long quoteLine = 0, openLine = 0, strayLine = 0, parenLine = 0;
};

// What a macro that never closes had left open, and the line that opened
// it: a double quote, a brace, a brace closed that was never opened, a
// parenthesis of the script.  Read from the state where the macro seems to
// end, or where the input ends.
enum class Open { kNothing, kQuote, kBrace, kStrayBrace, kParen };
struct Cause {
  Open what = Open::kNothing;
  long long line = 0;
};
inline Cause CauseOf(const ScriptState &st) {
  if (st.inQuote) return {Open::kQuote, st.quoteLine};
  if (st.nBrace > 0) return {Open::kBrace, st.openLine};
  if (st.nBrace < 0) return {Open::kStrayBrace, st.strayLine};
  if (st.nParen > 1) return {Open::kParen, st.parenLine};
  return {};
}

// The first line of a macro that ends in ";", where the user most likely
// meant the macro to end, with what stands before the ";" and what was
// open there.
enum class LineEnd { kSemicolon, kParen, kEscapedParen, kSubstitution };
struct LikelyEnd {
  long long line = 0;
  LineEnd kind = LineEnd::kSemicolon;
  Cause cause;
};

// "Zel_Eval", the suffix, and the call's first arguments up to the opening
// quote of the format, for each inline macro's keyword.  Padded, so that the
// first segment stores it whole and then moves on by its length; a power of
// two, so that the keyword indexes it with a shift.
struct alignas(64) CallHead {
  char text[40];
  unsigned char len;
};
constexpr CallHead MakeCallHead(egTokenType keyword) {
  CallHead h{};
  const std::string_view parts[] = {"Zel_Eval", InlineMacroSuffix(keyword),
                                    "(__FILE__,__LINE__,\""};
  for (std::string_view part : parts)
    for (char ch : part) h.text[h.len++] = ch;
  return h;
}
constexpr CallHead kCallHeads[] = {MakeCallHead(BEGIN_TCL), MakeCallHead(BEGIN_TCL_INT),
                                   MakeCallHead(BEGIN_TCL_STR), MakeCallHead(BEGIN_TCL_DBL)};
static_assert(BEGIN_TCL_DBL - BEGIN_TCL == 3);
static_assert(kCallHeads[3].len < sizeof CallHead::text);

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

}  // namespace

void MoveExpressionToDiversion(Run &r, char letter, long long startLine) {
  const Conversion &conv = ConversionOf(letter, r.krFlag);
  const long long exprLine = r.fileLine;
  int depth = 1;
  r.diversion += conv.Before();
  r.diversion += '(';
  r.lineStart = false;  // after "%d("
  r.ppNumber = PpNumber::kNone;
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
        if (*q == '\\') {
          if (end - q < 2 || q[1] == '\n') break;  // a splice
          ++q;
          continue;
        }
        if (*q != '(' && *q != ')') break;
        depth += *q++ == '(' ? 1 : -1;
        if (depth == 0) break;
      }
      // A word before a double quote (a raw string's prefix), one before a
      // splice and one that may go on in the next block are read as tokens,
      // with what follows.
      if (q == end || *q == '"' || *q == '\\')
        while (q > p && kWord[static_cast<unsigned char>(q[-1])]) --q;
      if (q > p) {
        r.diversion.append(p, static_cast<std::size_t>(q - p));
        in.Advance(q);  // no newline before q
        r.lineStart = StillAtLineStart(p, q, r.lineStart);
        // An apostrophe next may be a digit separator; there is none in the run.
        r.ppNumber = PpNumberAt(p, q, r.ppNumber, false);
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

// The end of input inside a macro ends the translation.  What was left open
// where the macro seems to end (else at the end of the input) is the usual
// cause, so where it was opened is named, and that line too.
[[noreturn]] void ReportUnclosed(Run &r, Cause atInputEnd, const LikelyEnd &end,
                                 long long startLine) {
  Diag(r, "Unclosed ZEL() macro beginning on line %lld\n", startLine);
  const char *zFile = r.fileName.c_str();
  Cause cause = end.line ? end.cause : atInputEnd;
  // With nothing open there, the ")" that ends that line closed the script's
  // own parenthesis.
  if (end.line && end.kind == LineEnd::kParen && cause.what == Open::kNothing && cause.line)
    cause.what = Open::kParen;
  switch (cause.what) {
    case Open::kNothing: break;
    case Open::kQuote:
      Diag(r, "%s:%lld: the double quote opened here is still open\n", zFile, cause.line);
      break;
    case Open::kBrace:
      Diag(r, "%s:%lld: the brace opened here is still open\n", zFile, cause.line);
      break;
    case Open::kStrayBrace:
      Diag(r, "%s:%lld: the brace closed here was never opened\n", zFile, cause.line);
      break;
    case Open::kParen:
      Diag(r, "%s:%lld: the parenthesis opened here is still open\n", zFile, cause.line);
      break;
  }
  if (!end.line) throw FatalError{};
  const bool told = cause.what != Open::kNothing;
  switch (end.kind) {
    case LineEnd::kParen:
      Diag(r, "%s:%lld: the \")\" that ends this line does not end the macro\n", zFile, end.line);
      break;
    case LineEnd::kEscapedParen:
      Diag(r,
           "%s:%lld: the \")\" that ends this line is script text: a backslash comes before it\n",
           zFile, end.line);
      break;
    case LineEnd::kSubstitution:
      if (!told)
        Diag(r,
             "%s:%lld: the \")\" before the \";\" closes the substitution, not the macro: is the "
             "macro's \")\" missing?\n",
             zFile, end.line);
      break;
    case LineEnd::kSemicolon:
      if (!told)
        Diag(r,
             "%s:%lld: this line ends in \";\" with no \")\" before it: is the macro's \")\" "
             "missing?\n",
             zFile, end.line);
      break;
  }
  throw FatalError{};
}

// A macro's translation while its bytes are read straight from the block:
// its state, the line being read, and where its text goes, through plain
// pointers into room reserved for a segment (the arguments in the
// diversion, the format letters in the output).  Each member that takes a
// position is the rule at one kind of stop, and returns where the input
// goes on; the scanner below only finds the stops and copies the runs
// between them.
// The last byte written for a line that may end in ";": the ";", or a blank
// or a carriage return after it.
constexpr auto kBeforeLikelyEnd =
    MakeSet([](unsigned char c) { return c == ';' || c == ' ' || c == '\t' || c == 'r'; });

struct MacroText {
  ScriptState st;
  long long line;
  char *d, *f;
  bool compress;
  ScriptReading *reading;
  // What may be read ahead, and whether the input ends there.
  const char *window;
  bool atEnd;
  LikelyEnd *end;  // filled once, by the first line that ends in ";"

  // Bytes of the script, as its parser reads them.
  void Read(const char *p, const char *q) {
    reading->Feed(p, q, window, atEnd);
    Braces();
  }
  void Read(char c) {
    reading->FeedByte(c);
    Braces();
  }

  // Where the braces stand after bytes of this line: named when the macro
  // never closes.
  void Braces() {
    if (reading->TakeOpened()) st.openLine = line;
    if (reading->TakeStray() && st.strayLine == 0) st.strayLine = line;
    st.nBrace = static_cast<int>(reading->Braces());
  }

  // Text at the start of a line, or after a substitution, opens a literal.
  void OpenLiteral() {
    if (st.inLiteral) return;
    *f++ = 's';
    d[0] = ',';
    d[1] = '"';
    d += 2;
    st.inLiteral = true;
  }

  // The run [p, q) of bytes that are their own text, none a newline.
  [[gnu::always_inline]] void TextRun(const char *p, const char *q) {
    // Many stops follow another at once (a newline after a quote or a
    // substitution): nothing to store.
    const std::ptrdiff_t len = q - p;
    if (len <= 0) return;
    OpenLiteral();
    Read(p, q);
    // Most runs are shorter than 32 bytes; the room has slack for the stores.
    std::memcpy(d, p, 16);
    std::memcpy(d + 16, p + 16, 16);
    for (std::ptrdiff_t k = 32; k < len; k += 16) std::memcpy(d + k, p + k, 16);
    d += st.inComment ? 0 : len;
  }

  // A "#" after the indentation, where a command may begin: a comment,
  // dropped up to the newline that ends it when it may go.
  const char *HashAtLineStart(const char *p) {
    OpenLiteral();
    st.inComment = reading->DroppableComment(p, window, atEnd) != nullptr;
    Read('#');
    if (!st.inComment) *d++ = '#';
    st.atLineStart = false;
    return p + 1;
  }

  // The first line whose text ends in ";": read back from what it became
  // (blanks and carriage returns before the newline aside), which begins
  // with the format's closing quote.
  void NoteLineEnd() {
    if (end->line) return;
    const char *e = d;
    for (;;) {
      if (e[-1] == ' ' || e[-1] == '\t')
        --e;
      else if (e[-1] == 'r' && e[-2] == '\\' && e[-3] != '\\')
        e -= 2;
      else
        break;
    }
    if (e[-1] != ';') return;
    Cause cause = CauseOf(st);
    if (cause.what == Open::kNothing) cause.line = st.parenLine;  // see ReportUnclosed
    *end = {line, LineEnd::kSemicolon, cause};
    if (e[-2] == '"' && e[-3] == ',' && e[-4] == ')') {  // a substitution, then ";"
      end->kind = LineEnd::kSubstitution;
    } else if (e[-2] == ')') {
      // A backslash before it in the script is two in the literal.
      std::ptrdiff_t n = 0;
      while (e[-3 - n] == '\\') ++n;
      end->kind = n / 2 % 2 ? LineEnd::kEscapedParen : LineEnd::kParen;
    }
  }

  // A newline ends the literal: the call spans as many lines as the macro.
  // A comment goes on after a backslash.
  const char *Newline(const char *p) {
    if (kBeforeLikelyEnd[static_cast<unsigned char>(d[-1])]) [[unlikely]]
      NoteLineEnd();
    ++line;
    OpenLiteral();
    std::memcpy(d, kNewlineText, 4);
    d += 4;
    Read('\n');
    st.inLiteral = false;
    st.inComment = st.inComment && reading->InComment();
    st.atLineStart = compress && reading->AtCommandStart();
    return p + 1;
  }

  const char *Quote(const char *p) {
    OpenLiteral();
    Read('"');
    if (!st.inComment) d += WriteByteText(d, '"');
    if (reading->InQuote() && !st.inQuote) st.quoteLine = line;
    st.inQuote = reading->InQuote();
    return p + 1;
  }

  // Whether the parenthesis ch closes the macro; that one is not written.
  // Parentheses count outside braces, double-quoted words and comment lines.
  bool Paren(char ch) {
    if (st.nBrace == 0 && !reading->InQuote() && !reading->InLineComment()) {
      st.nParen += ch == '(' ? 1 : -1;
      if (st.nParen == 0) return true;
      if (st.nParen == 2 && ch == '(') st.parenLine = line;
    }
    OpenLiteral();
    Read(ch);
    if (!st.inComment) *d++ = ch;
    return false;
  }

  // The script receives every backslash sequence as written; the escaped
  // byte is text and counts for nothing.  A newline after it is read next,
  // as a newline.
  const char *Backslash(const char *p) {
    OpenLiteral();
    const char c = p[1];
    const std::size_t n = WriteBackslashPair(d, c);
    if (!st.inComment) d += n;
    Read(p, p + (c == '\n' ? 1 : 2));
    return p + (c == '\n' ? 1 : 2);
  }

  static bool StartsSubstitution(const char *p) {
    return IsSubstitutionLetter(p[1]) && p[2] == '(';
  }

  // A "%" that is text, with its letter when one follows (without a "(").
  const char *Percent(const char *p) {
    OpenLiteral();
    const bool letter = IsSubstitutionLetter(p[1]);
    if (!st.inComment) {
      d[0] = '%';
      d[1] = p[1];
      d += 1 + letter;
    }
    Read(p, p + 1 + letter);
    return p + 1 + letter;
  }

  // A substitution ends the literal and takes an argument of its own.
  void BeginSubstitution(char letter) {
    if (st.inLiteral) *d++ = '"';
    *d++ = ',';
    *f++ = st.letter = letter;
    st.inLiteral = false;
    reading->Opaque();
  }

  // The expression [p, q), its closing ")" included, with the conversion
  // around it; returns the length of what it adds.
  std::ptrdiff_t Expression(const char *p, const char *q, const Conversion &conv) {
    // Read before the stores, which the compiler cannot tell from the table.
    const std::ptrdiff_t before = conv.len, after = conv.closes;
    std::memcpy(d, conv.before, sizeof conv.before);
    d += before;
    *d++ = '(';
    const std::ptrdiff_t len = q - p;
    std::memcpy(d, p, 16);
    for (std::ptrdiff_t k = 16; k < len; k += 16) std::memcpy(d + k, p + k, 16);
    d += len;
    *d = ')';
    d += after;
    return before + 1 + len + after;
  }

  // Any other byte that stops a run: its text (a NUL adds nothing).
  const char *OtherByte(const char *p) {
    OpenLiteral();
    if (!st.inComment) d += WriteByteText(d, *p);
    Read(p, p + 1);
    return p + 1;
  }
};

// The end of the expression from p, past the ")" that balances the "(" before
// p, when it is words, blanks and parentheses before lim; nullptr for any
// other, which the tokenizer reads.
inline const char *SimpleExpressionEnd(const char *p, const char *lim) {
  for (int depth = 1;;) {
    if (p < lim) p = FindFirst<kSimpleExpressionStop>(p, lim);
    if (p >= lim || (*p != '(' && *p != ')')) return nullptr;
    depth += *p++ == '(' ? 1 : -1;
    if (depth == 0) return p;
  }
}

// What stops the copy of an expression but not a run of script text.
constexpr auto kExpressionOnlyStop =
    MakeSet([](unsigned char c) { return kSimpleExpressionStop[c] && !kScriptStop[c]; });

// SimpleExpressionEnd for the most common expression, a word or two closed
// within 16 bytes by the next stop; nullptr for any other.  stops are those
// of the chunk at base after the "%" of the substitution, the lowest its
// "(" when that lies in the chunk (none otherwise, as none lies past lim);
// the bytes before a script stop can hold no other stop of the expression
// than those of kExpressionOnlyStop.
inline const char *ShortExpressionEnd(std::uint64_t stops, const char *base, const char *p) {
  const std::uint64_t after = stops & (stops - 1);
  if (after == 0) return nullptr;
  const char *const s = base + std::countr_zero(after);
  const std::ptrdiff_t len = s - p;
  if (len > 16 || *s != ')') return nullptr;
  if (Members16<kExpressionOnlyStop>(p) & ((1u << len) - 1)) return nullptr;
  return s + 1;
}

// The classes of the chunk of 64 bytes at base, every byte from lim on no
// stop and no text, so that the chunk's last run and a line's
// indentation end there.  Bulk: the vector kernels; otherwise one byte at a
// time, their reference.
inline ScriptClasses ClassifyUpTo(const Run &r, const char *base, const char *lim) {
  ScriptClasses m =
      r.fastPassThrough ? ClassifyScriptChunk(r.wideVectors, base) : ClassifyScriptScalar(base);
  if (const std::ptrdiff_t left = lim - base; left < 64) {
    const std::uint64_t kept = ~(~std::uint64_t{0} << left);
    m.stops &= kept;
    m.text &= kept;
  }
  return m;
}

enum class ScanEnd { kSegmentEnd, kExpression, kMacroEnd };

// Translates the bytes from p up to lim, where the kOver bytes after lim may
// be looked at.  Returns why it stopped, with p at the next byte to read
// (for kExpression, the first byte of the expression, which the caller
// reads as tokens).  With kCheck the script check is told where each
// substitution (its expression with the conversion around it) lies in the
// diversion; without, the code is as if it did not exist.
template <bool kCheck>
[[gnu::always_inline]] inline ScanEnd ScanSegment(Run &r, MacroText &t, const char *&p,
                                                  const char *const lim) {
  // The chunks are 64 bytes apart from the start of the segment, not from
  // where the last stop left the input, so that the next can be classified
  // while this one is still being translated.
  const char *base = p;
  const Conversion *const conversions = ConversionsOf(r.krFlag != 0);
  for (;;) {
    if (p >= lim) return ScanEnd::kSegmentEnd;
    base += (p - base) & ~std::ptrdiff_t{63};  // the chunk that holds p
    const ScriptClasses m = ClassifyUpTo(r, base, lim);
    const char *const chunkEnd = lim - base < 64 ? lim : base + 64;
    // The stops of the chunk from p on.  Most stops move the input on by
    // their own byte, so the next is the next bit; only the rules that move
    // it further cut the mask again at where it goes on.
    std::uint64_t stops = m.stops & ~std::uint64_t{0} << (p - base);
    // The bytes of the chunk from where a line's indentation may begin.
    std::uint64_t from = ~std::uint64_t{0} << (p - base);
    for (;;) {
      if (t.st.atLineStart) {  // the indentation is dropped
        const std::uint64_t text = m.text & from;
        if (!text) {  // to the end of the chunk
          p = chunkEnd;
          break;
        }
        p = base + std::countr_zero(text);
        if (*p == '#') {
          p = t.HashAtLineStart(p);
          if (p >= chunkEnd) break;
          stops &= ~std::uint64_t{0} << (p - base);
          continue;
        }
        t.st.atLineStart = false;
        // What lies before the text is blanks (and "#"s), no brace but
        // perhaps tabs, which are stops.
        stops &= -(text & -text);
      }
      if (!stops) {  // the run goes on to the end of the chunk
        t.TextRun(p, chunkEnd);
        p = chunkEnd;
        break;
      }
      const int at = std::countr_zero(stops);
      const char *const stop = base + at;
      t.TextRun(p, stop);
      stops &= stops - 1;
      // The rules that return stop + 1 go on to the next bit.
      p = stop + 1;
      switch (*stop) {
        case '\n':
          p = t.Newline(stop);
          from = ~std::uint64_t{1} << at;  // none after the chunk's last byte
          continue;
        case '"': p = t.Quote(stop); continue;
        case '(':
        case ')':
          if (t.Paren(*stop)) return ScanEnd::kMacroEnd;
          continue;
        case '%': {
          if (!MacroText::StartsSubstitution(stop)) {
            p = t.Percent(stop);
            break;
          }
          const char letter = stop[1];
          t.BeginSubstitution(letter);
          p = stop + 3;
          // An expression of words, blanks and parentheses that ends in this
          // segment is copied here; the one-byte path reads every one as tokens.
          const char *q = nullptr;
          if (r.fastPassThrough && !(q = ShortExpressionEnd(stops, base, p)))
            q = SimpleExpressionEnd(p, lim);
          if (!q) return ScanEnd::kExpression;
          [[maybe_unused]] const std::ptrdiff_t n =
              t.Expression(p, q, ConversionOf(letter, conversions));
          if constexpr (kCheck) CheckLastSubstitution(r, t.d, n);
          r.tokenType = RIGHT_PAREN;  // as after an expression read as tokens
          p = q;
          break;
        }
        case '\\': p = t.Backslash(stop); break;
        default: p = t.OtherByte(stop); continue;
      }
      // The input goes on at p, which may lie past the next stop, past the
      // chunk or past lim.
      if (p >= chunkEnd) break;
      stops &= ~std::uint64_t{0} << (p - base);
    }
  }
}

// The macro from its "(" to its ")", with the script check or without: the
// call's head and the format letters go to the output, the arguments to the
// diversion, and then after them.  The end of input inside the macro ends
// the translation.
template <bool kCheck>
[[gnu::always_inline]] inline void TranslateScript(Run &r, long long startLine,
                                                   const CallHead &head) {
  ByteReader &in = r.fileIn;
  TextBuffer &diversion = r.diversion;
  if constexpr (kCheck) BeginInlineCheck(r, startLine);
  LikelyEnd likely;
  MacroText t{{}, 0, nullptr, nullptr, r.compress_flag != 0, &r.reading, nullptr, false, &likely};
  r.reading.Reset();
  r.reading.SetMacro(true);
  r.reading.SetBulk(r.fastPassThrough);
  diversion.clear();
  // The first segment also takes the head, and the quote that ends the
  // format: the two are stored with its room, not on their own.
  // The head still to be stored, cleared by the first segment: a pointer,
  // so that the address is not kept aside with the keyword's index as well
  // (ten instructions a macro).
  const CallHead *pending = &head;
  for (;;) {
    // A segment: the bytes up to kOver before the end of the block, or all
    // that is left at the end of the input (a look-ahead past it reads
    // NULs, which begin nothing); at most kSegment, which bounds the room
    // reserved for what they become.  Compression reads up to its
    // look-ahead past the segment.
    const bool more = in.Ensure(kSegment + ScriptReading::kLookahead + kOver + 1);
    const char *p = in.Cursor(), *const end = in.Limit();
    t.window = end;
    t.atEnd = !more;
    const char *const lim = !more ? end : end - kOver - p > kSegment ? p + kSegment : end - kOver;
    t.line = r.fileLine;
    t.d = diversion.Reserve(static_cast<std::size_t>(kGrowth * (lim - p + kOver) + kSlack) + 1);
    t.f = r.out.Reserve((pending ? sizeof head.text : 0) +
                        static_cast<std::size_t>(lim - p + kOver));
    if (pending) {
      std::memcpy(t.f, pending->text, sizeof head.text);
      t.f += pending->len;
      *t.d++ = '"';
      pending = nullptr;
    }
    if (p == end) {
      r.out.Commit(t.f);
      ReportUnclosed(r, CauseOf(t.st), likely, startLine);
    }
    const ScanEnd why = ScanSegment<kCheck>(r, t, p, lim);
    AdvanceInput(r, std::min(p, end), t.line - r.fileLine);  // a "\" at the end may pass it
    r.out.Commit(t.f);
    if (why == ScanEnd::kMacroEnd) {
      // The closing ")" added nothing: its room holds the literal's end and
      // the call's.
      if (t.st.inLiteral) *t.d++ = '"';
      if constexpr (kCheck) {
        diversion.Commit(t.d);
        EndInlineCheck(r);
        diversion += ')';
      } else {
        *t.d++ = ')';
        diversion.Commit(t.d);
      }
      return r.out.Write(diversion);
    }
    diversion.Commit(t.d);
    if (why == ScanEnd::kExpression) {
      if constexpr (kCheck)
        MoveSubstitutionToDiversion(r, t.st.letter, startLine);
      else
        MoveExpressionToDiversion(r, t.st.letter, startLine);
    }
  }
}

// One macro, from the byte after its keyword.
template <bool kCheck>
void TranslateMacro(Run &r, egTokenType keyword) {
  int c = GetInput(r);
  if (c != '(') {
    PrintToken(r);
    PushBackIntoInput(r, c);
    return;
  }
  TranslateScript<kCheck>(r, r.fileLine, kCallHeads[keyword - BEGIN_TCL]);
  r.lineStart = false;  // after its ")"
  r.ppNumber = PpNumber::kNone;
}

// Kept apart, so that the path without the check is compiled as if the
// check did not exist.
[[gnu::noinline]] void TranslateCheckedMacro(Run &r, egTokenType keyword) {
  TranslateMacro<true>(r, keyword);
}

}  // namespace

void ProcessInlineMacro(Run &r, egTokenType keyword) {
  if (r.scriptCheck) [[unlikely]]
    return TranslateCheckedMacro(r, keyword);
  TranslateMacro<false>(r, keyword);
}

}  // namespace zel2c
