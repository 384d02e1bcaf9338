// The run state of one translation, the token kinds, and the helpers that
// every module of the translator shares.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "buffers.h"
#include "scan.h"
#include "script_check.h"
#include "zel2c.h"

namespace zel2c {

// ---- Tokens ------------------------------------------------------------------

enum egTokenType {
  SPACE = 0,
  LEFT_PAREN = 1,
  RIGHT_PAREN = 2,
  LEFT_BRACE = 3,   // never produced
  RIGHT_BRACE = 4,  // never produced
  BEGIN_TCL = 5,
  BEGIN_TCL_INT = 6,
  BEGIN_TCL_STR = 7,
  BEGIN_TCL_DBL = 8,
  INCLUDE_TCL = 9,
  DEFINE_PROC = 10,
  INSTALL_CMDS = 11,
  NEWLINE = 12,
  END_OF_FILE = 13,
  MISCELLANEOUS = 14,
};

/// Where the bytes before a position leave a preprocessing number (C's
/// pp-number, which begins with a digit, or "." and a digit, and goes on with
/// letters, digits, "_", ".", a sign after e, E, p or P, and an apostrophe
/// followed by a letter, a digit or "_", the digit separator of C++14 and
/// C23): outside one, in one, or in one right after an exponent's letter,
/// where a sign goes on with it.  No character constant can begin right
/// after a number, so an apostrophe in one is a separator in every C and
/// C++.
enum class PpNumber : unsigned char { kNone, kIn, kExponent };

// ---- Run state ------------------------------------------------------------------

/// Ends a translation at once; the message has already been written.
struct FatalError {
  int status = 1;
};

struct Run;

/// The script check of "--check-scripts": the checker, the reader that takes
/// the script back from the C written for it, and where reports go.
struct ScriptChecking {
  ScriptChecking(Run &r, bool asErrors);
  ScriptCheck check;
  LiteralReader reader;
  std::string file;     // the file whose lines the script's are
  std::size_t fed = 0;  // bytes of the inline macro's arguments read so far
};

struct Run {
  Run(Input &in, std::string name, Output &out, Output &diagnostics, const Options &opts);

  // Input and tokens.
  ByteReader fileIn;
  std::string fileName;  // as given, or "(stdin)"
  long long fileLine = 1;  // wide enough for any input's line count
  std::string token;     // text of the current token (NULs are bytes like any other)
  egTokenType tokenType = SPACE;
  /// Only blanks and tabs since the start of the input or of a line (the
  /// end of a directive or a line comment, whose token holds the newline,
  /// counts as one): where a "#" begins a directive.
  bool lineStart = true;
  /// Whether the tokens before the input's position end in a preprocessing
  /// number, where an apostrophe is a digit separator (see PpNumber).
  PpNumber ppNumber = PpNumber::kNone;
  // While set, a long token is written as it is read and token keeps its
  // end; tokenWritten counts the bytes of the current token written so.
  bool streamToken = false;
  std::size_t tokenWritten = 0;
  /// The current token is a directive that ends a conditional group, and
  /// the line after it needs a line directive (see resyncLines).
  bool groupEnded = false;

  /// A line directive has been written into the C text.  Inside a group
  /// that the compiler skips it is not obeyed, while the lines written with
  /// it still count; so from then on the line after every directive that
  /// ends a group is numbered anew.
  bool resyncLines = false;
  /// What the input's own line directives ("#line N \"name\"", or the
  /// "# N \"name\"" that preprocessors and parser generators write) make of
  /// its lines: the compiler numbers the current one fileLine + lineShift,
  /// and, when renamed, names it presumedName (as written between the
  /// quotes).  The line directives written continue from there.
  long long lineShift = 0;
  bool renamed = false;
  std::string presumedName;

  // The argument list of the inline macro being translated.
  TextBuffer diversion;

  // Each command procedure's function that a ZEL_PROC defined, with the
  // command name that first did and the line of that ZEL_PROC.
  std::map<std::string, std::pair<std::string, long long>> procFunctions;

  // The options, as Options holds them, for every part of the translation.
  int dynamicFlag = 0;
  int krFlag = 0;
  int compress_flag = 1;
  bool fastPassThrough = true;
  bool wideVectors = false;  // and the processor has them
  std::vector<std::string> *filesRead = nullptr;
  // Where script files are searched: "." first, then every "-I" directory.
  std::vector<std::string> includePath;
  std::size_t maxIncludePathLength = 1;

  int errorCount = 0;  // the exit status; only Error() adds to it
  std::unique_ptr<ScriptChecking> scriptCheck;  // only with "--check-scripts"

  Writer out;
  Output *diag;
};

// ---- Shared helpers -----------------------------------------------------------------

// C-locale classes; bytes of 128 and above belong to none.
constexpr bool IsBlank(int c) { return c == ' ' || c == '\t'; }
constexpr bool IsSpace(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
constexpr bool IsAlnum(int c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
constexpr bool IsWordChar(int c) { return IsAlnum(c) || c == '_'; }
constexpr bool IsPrint(int c) { return c >= ' ' && c <= '~'; }
inline constexpr ByteSet kWord = MakeSet(IsWordChar);
constexpr bool IsDigit(int c) { return c >= '0' && c <= '9'; }

// ---- Preprocessing numbers and raw string literals ------------------------------------
//
// The tokenizer and the bulk scanners tell the two the same way: an
// apostrophe in a number is no character constant, and a raw string hides
// everything up to its own end.  A keyword in either is no macro.

/// The state after the byte c of plain text (no constant, no comment), from
/// the state before it and whether the byte before it is a word character.
/// A digit separator is the one byte this does not take: it goes on with the
/// number.
constexpr PpNumber PpNumberStep(PpNumber s, bool afterWord, int c) {
  if (IsWordChar(c)) {
    if (s == PpNumber::kNone && (afterWord || !IsDigit(c))) return PpNumber::kNone;
    return c == 'e' || c == 'E' || c == 'p' || c == 'P' ? PpNumber::kExponent : PpNumber::kIn;
  }
  if (c == '.') return s == PpNumber::kNone ? PpNumber::kNone : PpNumber::kIn;
  if (c == '+' || c == '-') return s == PpNumber::kExponent ? PpNumber::kIn : PpNumber::kNone;
  return PpNumber::kNone;
}
/// The bytes that can go on with a number, but for the separator: after any
/// other, the state is kNone.
inline constexpr ByteSet kPpNumberByte =
    MakeSet([](int c) { return IsWordChar(c) || c == '.' || c == '+' || c == '-'; });
/// The state at q, after the plain text [from, q) that holds no digit
/// separator; atFrom and wordBeforeFrom tell what lies before from.  Looks
/// back only over the bytes that can be part of a number.
inline PpNumber PpNumberAt(const char *from, const char *q, PpNumber atFrom, bool wordBeforeFrom) {
  const char *s = q;
  while (s > from && kPpNumberByte[static_cast<unsigned char>(s[-1])]) --s;
  PpNumber st = PpNumber::kNone;
  bool afterWord = false;
  if (s == from) st = atFrom, afterWord = wordBeforeFrom;
  for (; s < q; ++s) {
    const unsigned char c = static_cast<unsigned char>(*s);
    st = PpNumberStep(st, afterWord, c);
    afterWord = IsWordChar(c);
  }
  return st;
}

/// Whether an apostrophe right after a number, followed by the bytes at a
/// (three of them readable), is a digit separator: a letter, a digit or "_"
/// follows it.  Not when with the next apostrophe they make a character
/// constant of one byte that nothing of a number follows: "1'a'" in a
/// macro's argument, which C before C23 reads so, and which C++ would refuse
/// as a separator.
constexpr bool SeparatorBefore(const char *a) {
  return IsWordChar(static_cast<unsigned char>(a[0])) &&
         !(a[1] == '\'' && !IsWordChar(static_cast<unsigned char>(a[2])) && a[2] != '\'');
}

/// A raw string literal's prefix (R, LR, uR, UR, u8R), as a whole word.
constexpr bool IsRawStringPrefix(std::string_view w) {
  return w == "R" || w == "LR" || w == "uR" || w == "UR" || w == "u8R";
}
/// The longest prefix of a raw string.
constexpr std::ptrdiff_t kRawPrefixMax = 3;

/// A name that can follow an identifier prefix: with baseOnly only the part
/// after the last "/" and "\\"; then every non-alphanumeric byte becomes "_" and
/// upper case becomes lower case.
std::string SanitizeName(std::string_view name, bool baseOnly);

/// Appends s as the body of a C string literal: backslash, double quote and
/// newline escaped, other control bytes as three-digit octal, and the second
/// "?" of "??" escaped so that no trigraph forms.
void AppendCString(std::string &out, std::string_view s);
std::string CString(std::string_view s);

/// Writes a counted error (printf-style) to the run's diagnostic stream and
/// counts it.
void Error(Run &r, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
/// Writes a diagnostic (printf-style) to the run's diagnostic stream.
void Diag(Run &r, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
/// Writes a diagnostic and ends the translation.
[[noreturn]] void Fatal(Run &r, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
/// Formats a diagnostic for any Output, in the manner of printf.
void WriteDiag(Output &diag, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

}  // namespace zel2c
