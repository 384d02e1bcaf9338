// What compression may drop from script text: it reads the script as the
// script language's parser does (words, braces, double quotes, brackets,
// variables, backslashes, comments), so that only what the parser itself
// discards goes: the indentation before a command and a comment where a
// command begins, at the top of the script or in the braced body of a
// command that runs it as a script.  Every other byte is kept as written.
//
// It is fed the bytes one run at a time, as the translator writes them, and
// keeps a stack of what is still open.  A script nested deeper than the
// stack may grow is no longer read: the rest of it is kept as written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace zel2c {

class ScriptReading {
 public:
  /// The commands whose braced words may be scripts.
  enum Command : std::uint8_t {
    kOther, kIf, kWhile, kFor, kForeach, kProc, kCatch, kTry, kNamespace, kDict,
    kOoClass, kOoDefine, kMethod, kConstructor, kDestructor, kSwitch,
    kArms  // not a command: a switch's braced list of patterns and bodies
  };

  ScriptReading() { Reset(); }
  /// Starts a script at its top level.
  void Reset();
  /// The bytes [p, q), of which window marks the end of what may be looked
  /// at ahead (a braced word is told to be a command's last one only when
  /// it closes before window; atEnd: the script ends at window).  inMacro:
  /// the text is an inline macro's, where "%d(" and the like splice values
  /// in, and a ")" after a last word may end the script.
  void Feed(const char *p, const char *q, const char *window, bool atEnd);
  /// One byte that opens no braced word, read as Feed reads it alone: a
  /// stop the caller found, without Feed's run of the bytes after it.
  void FeedByte(char c) {
    if (!tooDeep_) Step(static_cast<unsigned char>(c), nullptr, nullptr, false);
  }
  /// A value spliced in: one byte of a word that is none of the parser's.
  void Opaque() {
    if (!tooDeep_) Step(kOpaqueByte, nullptr, nullptr, false);
  }
  void SetMacro(bool inMacro) { inMacro_ = inMacro; }
  /// bulk: Feed skips the runs of bytes that change nothing in bulk;
  /// otherwise each byte is read on its own, the reference.
  void SetBulk(bool bulk) { bulk_ = bulk; }

  /// Whether a command may begin here with its indentation and comments
  /// dropped: the script is the top level or a body, and no word is open.
  bool AtCommandStart() const {
    const Frame &f = stack_.back();
    return !tooDeep_ && f.kind == kScript && f.compress && f.phase == kCmdStart;
  }
  /// The end of the comment whose "#" is at p, just past the newline that
  /// ends it, when it may be dropped here: at the top level always, in a
  /// body only when its braces balance (the parser counts them to find
  /// where the body ends).  nullptr when it is kept, also when it does not
  /// end before window (unless atEnd).
  const char *DroppableComment(const char *p, const char *window, bool atEnd) const;
  /// Inside a comment (its newline not yet read).
  bool InComment() const { return !tooDeep_ && stack_.back().kind == kComment; }
  /// Inside a comment that began at the start of its line.
  bool InLineComment() const { return InComment() && stack_.back().lineComment; }
  /// Inside a double-quoted word, at any depth.
  bool InQuote() const { return !tooDeep_ && nQuote_ > 0; }
  /// The braces opened minus those closed, counted as a braced word counts
  /// them and, outside braces, where no double-quoted word or comment is
  /// open: where an inline macro's ")" counts.  May fall below 0.  Past
  /// too deep a nesting, 0: every ")" counts.
  long long Braces() const { return tooDeep_ ? 0 : braces_; }
  /// Whether a brace took that count from 0 to 1, or from 0 below it,
  /// since the last call; cleared by the call.
  bool TakeOpened() { return std::exchange(opened_, false); }
  bool TakeStray() { return std::exchange(stray_, false); }

  /// How far ahead a comment or a braced word is read to tell whether it
  /// may be dropped or is a last word.
  static constexpr std::ptrdiff_t kLookahead = 32768;

  static constexpr int kOpaqueByte = 256;
  /// The most constructs open at once (a body takes two).
  static constexpr std::size_t kMaxDepth = 1000;

 private:
  // A script's phases come first in the numbers of Key, the other kinds
  // after them.
  enum Kind : std::uint8_t { kScript, kBody = 8, kData, kQuote, kComment, kVarBrace, kIndex };
  // Where a script stands: before a command (kCmdCont: after a
  // backslash-newline there, which is no line's start), in a bare word,
  // between words, right after a braced or quoted word; "Bs": after a
  // backslash.
  enum Phase : std::uint8_t {
    kCmdStart, kCmdCont, kCmdStartBs, kWord, kWordBs, kBetween, kBetweenBs, kAfterClose
  };
  // Only a script's frames move from their first phase: the kind and the
  // phase together tell what a frame reads, in one switch.
  static constexpr int Key(Kind kind, Phase phase = kCmdStart) {
    return int{kind} + int{phase};
  }
  static_assert(int{kAfterClose} < int{kBody});
  // A variable reference in a word: after "$", in its name, after one ":".
  enum Var : std::uint8_t { kNoVar, kDollar, kName, kColon };

  struct Frame {
    // Its text is read only up to len: a frame costs no clearing of it.
    explicit Frame(Kind k) : kind(k) {}
    Kind kind;
    Phase phase = kCmdStart;
    Var var = kNoVar;
    bool compress = false;  // kScript: indentation and comments may go
    bool bracket = false;   // kScript: a command substitution, ended by "]"
    bool oo = false;        // kScript: a class definition
    bool escape = false;    // a backslash is pending
    bool literal = false;   // kScript: the word being read is plain text
    Command cmd = kOther;   // kScript: the current command
    std::uint8_t sub = 0;   // kScript: where the command's words stand
    std::uint8_t len = 0;   // kScript: bytes of text
    int word = -1;          // kScript: the index of the current word
    long long level = 0;    // kBody, kData: braces open
    int prevBody = -1;      // kBody: the body below it
    bool lineComment = false;  // kComment: it began at the start of a line
    char text[16];          // kScript: the word's first bytes
  };

  void Step(int c, const char *next, const char *window, bool atEnd);
  const char *RunEnd(const char *p, const char *q);
  static void AddText(Frame &f, const char *p, std::size_t n);
  static const char *VarName(Frame &f, const char *p, const char *q);
  void BareWord(Frame &f, int c);
  void BeginCommand(Frame &f);
  bool StepVar(Frame &f, int c);
  void WordStart(Frame &f, int c, const char *next, const char *window, bool atEnd);
  void WordEnd(Frame &f);
  bool IsBody(const Frame &f, const char *next, const char *window, bool atEnd) const;
  bool LastWord(const char *p, const char *window, bool atEnd, bool bracket) const;
  bool IsList(const char *p, const char *window) const;
  // Past kMaxDepth nothing is pushed and the reading stops; what the step
  // that pushed still stores goes to the frame on top, never read again.
  void Push(Kind kind) {
    if (stack_.size() >= kMaxDepth) {
      tooDeep_ = true;
      return;
    }
    stack_.emplace_back(kind);
  }
  void Pop();

  std::vector<Frame> stack_;
  int bodyTop_ = -1;  // the innermost kBody
  int nQuote_ = 0;
  long long braces_ = 0;
  bool opened_ = false, stray_ = false;
  bool escape_ = false;     // the byte before was a backslash that hides this one
  bool lineStart_ = true;   // only blanks since the last newline
  bool inMacro_ = false;
  bool bulk_ = true;
  bool tooDeep_ = false;
};

}  // namespace zel2c
