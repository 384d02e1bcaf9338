// What the modules of the translator call of each other: the reader and
// the tokenizer, the translation loop and the output frame, and the macro
// handlers.  Each is a free function over the run state.
#pragma once

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "run.h"

namespace zel2c {

// ---- Reader and tokenizer (reader.cc, plain_text.cc) ------------------------------------

inline int GetInput(Run &r) {
  int c = r.fileIn.Get();
  if (c == '\n') ++r.fileLine;
  return c;
}
inline void PushBackIntoInput(Run &r, int c) {
  if (c == '\n') --r.fileLine;
  r.fileIn.Unget(c);
}
/// Moves the input on to `to`, in the current read block, counting the
/// newlines passed: GetInput for a run of bytes.  The one-byte path counts
/// them without the vector kernels, so that it stays their reference.
inline void AdvanceInput(Run &r, const char *to) {
  const char *p = r.fileIn.Cursor();
  r.fileLine += static_cast<long long>(r.fastPassThrough ? CountByte(p, to, '\n')
                                                         : std::count(p, to, '\n'));
  r.fileIn.Advance(to);
}
/// The same for a scanner that has counted the newlines as it acted on each.
inline void AdvanceInput(Run &r, const char *to, long long nNewlines) {
  r.fileLine += nNewlines;
  r.fileIn.Advance(to);
}
/// The kind of a word: a macro keyword's, or MISCELLANEOUS.
egTokenType KeywordKind(std::string_view word);
/// The inline macro that a word of 3 or 7 bytes from "ZEL" names, if any.
inline egTokenType InlineKeywordKind(const char *p, const char *end) {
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
/// Reads the next token into token, stores and returns its kind.
egTokenType GetNextCToken(Run &r);
/// GetNextCToken for a token that the caller writes out with PrintToken
/// unless it is a macro keyword: a long one (comment, constant,
/// preprocessor line, word, blanks) is written while it is read, so that
/// no token is held whole.
egTokenType PassNextCToken(Run &r);
/// Writes the current token unchanged (what PassNextCToken has not written).
inline void PrintToken(Run &r) { r.out.Write(r.token); }
/// Writes the C text up to the next place that needs the tokenizer (a macro
/// keyword, a token that runs past the current read block, or end of
/// input), exactly as the tokenizer would have passed it through.  An inline
/// macro whose "(" is in the block is translated on the way.  Returns true
/// when it has also read another macro keyword that ends in the block, as
/// GetNextCToken would have: the keyword is then the current token.
bool PassPlainText(Run &r);

// ---- Output frame and translation loop (frame.cc, translate.cc) ------------------------

void ProcessFile(Run &r);
void WritePrologue(Run &r);
void DefineExtern(Run &r);
void AppendProcInstaller(Run &r, const std::vector<std::string> &azProcs);

// ---- Macro handlers ---------------------------------------------------------------------

/// Whether kind is that of an inline macro's keyword.
constexpr bool IsInlineMacro(egTokenType kind) {
  return kind >= BEGIN_TCL && kind <= BEGIN_TCL_DBL;
}
/// The suffix of the evaluator that an inline macro's keyword calls, or
/// nullptr for the other tokens.
constexpr const char *InlineMacroSuffix(egTokenType keyword) {
  switch (keyword) {
    case BEGIN_TCL: return "";
    case BEGIN_TCL_INT: return "Int";
    case BEGIN_TCL_STR: return "String";
    case BEGIN_TCL_DBL: return "Double";
    default: return nullptr;
  }
}
/// The inline macro whose keyword (of that kind) has just been read.
void ProcessInlineMacro(Run &r, egTokenType keyword);  // inline_macros.cc
/// Appends a substitution's expression (its "(" already read), up to the ")"
/// that balances it, with the conversion to its letter's type around it.
void MoveExpressionToDiversion(Run &r, char letter, long long startLine);  // inline_macros.cc
void ProcessIncludeMacro(Run &r);  // include_macro.cc
// The script check's hooks (script_hooks.cc).  An inline macro's script is
// read back from its arguments: up to each substitution (given by its
// offsets in the diversion), and the rest at the macro's end.
void BeginInlineCheck(Run &r, long long line);
void CheckSubstitution(Run &r, std::size_t begin, std::size_t end);
void EndInlineCheck(Run &r);
/// A Writer's output on its way to the run's: the script file's text is read
/// back from it.
class CheckedOutput : public Output {
 public:
  CheckedOutput(Run &r, const std::string &path);
  ~CheckedOutput() override;
  bool Write(const char *p, std::size_t n) override;

 private:
  Run &r_;
};
/// Checks a script file as it stands (under -dynamic it is sourced as it is).
void CheckScriptFile(Run &r, int fd, const std::string &path);
void FixDirectorySeparators(std::string &zBuf);
bool IsAbsolutePath(std::string_view zPath);
/// Writes a newline for each one read since the input was on line `since`.
/// The text that replaces a macro holds none of those in its parentheses,
/// and without them the C text after it would be numbered that many lines
/// early.
inline void KeepLineNumbers(Run &r, long long since) {
  for (long long n = r.fileLine - since; n > 0; --n) r.out.Put('\n');
}
/// Writes a line directive: the next line of output is the input's line
/// `line`, as the input's own line directives number and name it.
inline void WriteLineDirective(Run &r, long long line) {
  r.out.Printf("#line %lld \"%s\"\n", line + r.lineShift,
               r.renamed ? r.presumedName.c_str() : CString(r.fileName).c_str());
}
/// Where the name of the directive whose "#" is at p begins, after its
/// blanks, looking at most 64 bytes ahead (and not past end, which it moves
/// there).
inline const char *DirectiveName(const char *p, const char *&end) {
  if (end - p > 64) end = p + 64;
  const char *q = p + 1;
  while (q < end && IsBlank(static_cast<unsigned char>(*q))) ++q;
  return q;
}
/// Whether the directive whose "#" is at p may be a line directive ("#line"
/// or "#" and a number), told from at most 64 bytes before end.
inline bool MayBeLineDirective(const char *p, const char *end) {
  const char *q = DirectiveName(p, end);
  if (q < end && IsDigit(static_cast<unsigned char>(*q))) return true;
  return end - q >= 5 && std::memcmp(q, "line", 4) == 0 && IsBlank(static_cast<unsigned char>(q[4]));
}
/// Takes in the line directive `d` of the input, read up to and including
/// its newline: the lines after it are numbered and named as it says.  A
/// form it cannot be sure of (a macro for the number, a comment in it) is
/// left alone, as before.
void NoteLineDirective(Run &r, std::string_view d);  // reader.cc
/// Whether the directive whose "#" is at p ends a conditional group (#else,
/// #elif, #elifdef, #elifndef, #endif), told from at most 64 bytes before
/// end.  Other names that begin so are no directive a compiler accepts, so
/// numbering the next line anew never harms.  The answer is known before
/// the directive's newline, so it is the same for any end past that.
inline bool EndsConditionalGroup(const char *p, const char *end) {
  const char *q = DirectiveName(p, end);
  // A comment or a line continuation may stand before the name.
  if (q < end && (*q == '/' || *q == '\\')) return true;
  if (end - q >= 2 && q[0] == 'e' && q[1] == 'l') return true;
  return end - q >= 5 && std::memcmp(q, "endif", 5) == 0;
}
/// After a directive token that ends a conditional group: the line
/// directive that resyncLines asks for.
inline void ResyncAfterGroupEnd(Run &r) {
  if (r.groupEnded) WriteLineDirective(r, r.fileLine);
  r.groupEnded = false;
}
// What GetArgument read after a keyword: its one word in parentheses, no
// parentheses at all (the keyword is then plain text), or a malformed list.
enum class Argument { kWord = 0, kNone = 1, kEmpty = 2, kMoreWords = 3, kUnclosed = 4 };
Argument GetArgument(Run &r, std::string &word);           // proc_macros.cc
void ProcessDefineProc(Run &r, std::vector<std::string> &azProcs);
void ProcessInstallCmds(Run &r);

}  // namespace zel2c
