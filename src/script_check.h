// The script checker: finds syntax errors in script text by the script
// language's own rules, as its parser would at run time, without running it.
//
// It is fed the text a piece at a time, as the translator writes it, and
// keeps no more of it than a stack of the brackets, braces, quotes and
// bodies still open.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace zel2c {

/// One syntax error.  Offsets count the bytes of the script from 0 (a
/// substitution counts as one byte).
struct ScriptError {
  const char *message;      // worded as the script language's parser words it
  long long line, offset;   // where it is found
  const char *opener;       // for a delimiter left open: its name, else nullptr
  long long openLine, openOffset;
};

class ScriptCheck {
 public:
  using Report = std::function<void(const ScriptError &)>;
  explicit ScriptCheck(Report report) : report_(std::move(report)) {}

  /// Starts a script whose first byte is on the given line.
  void Begin(long long line);
  void Text(const char *p, std::size_t n);
  /// A value spliced in at run time: one piece of a word, never a blank, a
  /// delimiter or a substitution of its own; it spans this many newlines of
  /// the source.
  void Substitution(long long newlines);
  /// Ends the script and reports what is still open.
  void End();

  // The kinds of frames on the stack and the commands whose braced words
  // are scripts too; public for the table of command names.
  enum Kind : std::uint8_t { kScript, kComment, kBare, kQuote, kBrace, kVar, kIndex, kList };
  enum Command : std::uint8_t {
    kOther, kIf, kWhile, kFor, kForeach, kProc, kCatch, kTry, kSwitch, kEval, kUplevel, kAfter, kBind
  };

 private:
  // A braced word is checked as a script when the command takes one there:
  // always, or only when it is the command's last word (then an error in it
  // is forgotten when another word follows), or as a switch's list of
  // patterns and bodies.
  enum Body : std::uint8_t { kNoBody, kAlways, kIfLast, kListIfLast, kBindScript };

  struct Frame {
    Kind kind;
    std::uint8_t state = 0;
    bool flag = false;  // per kind: script nested in brackets, escape pending, ...
    bool ifLast = false;   // a body that is one only as the last word
    bool skip = false;     // a body no longer checked: only its braces count
    bool literal = true;   // kBare: a plain word whose text is kept (a name, a keyword)
    bool isBody = false;   // kBrace: its content is checked as a script or list
    bool star = false;     // kScript: the word that closed was "{*}"
    bool expanding = false;  // kScript: the word that begins is expanded
    bool afterQuote = false;  // kScript: that word was quoted, not braced
    std::uint8_t textLen = 0;
    long long level = 0;   // kBrace: braces open; kScript: words begun; kList: elements begun
    Command cmd = kOther;  // kScript: the current command
    std::uint8_t sub = 0;  // kScript: where the command's words stand
    int prevBody = -1;     // kBrace of a body: the body below it
    long long line = 0, offset = 0;  // where the frame opened
    char text[12] = {};    // kBare: the word's first bytes

    // One byte of a braced word, whose braces are counted with a backslash
    // hiding the byte after it (flag: one is pending); true at the brace
    // that closes the word.
    bool BraceCloses(int c) {
      if (flag) {
        flag = false;
      } else if (c == '\\') {
        flag = true;
      } else if (c == '{') {
        ++level;
      } else if (c == '}') {
        return --level == 0;
      }
      return false;
    }
  };

  void Byte(int c);
  void Step(int c);
  const char *SkipPlain(const char *p, const char *end) const;
  void Push(Kind kind, std::uint8_t state = 0);
  void Pop() { stack_.pop_back(); }
  Frame &Top() { return stack_.back(); }

  // The script frame's words and commands.
  bool WordStart(int c);
  void OpenBraced(Body body);
  void Closed(bool quote, bool star = false);
  void WordEnd(const Frame *bare);
  void CommandEnd(std::size_t script);
  Body BodyAt(const Frame &script) const;

  // Errors, and the end of a body.
  void Fail(const char *message, long long line, long long offset, const char *opener,
            const Frame *open);
  void EndFramesAbove(std::size_t bottom);
  void EndBody();
  void Abandon(std::size_t body);

  Report report_;
  std::vector<Frame> stack_;
  int bodyTop_ = -1;  // the innermost kBrace whose content is being checked
  long long line_ = 1, offset_ = 0;
  int prev_ = 0;  // the byte before the current one
  long long bsLine_ = 0, bsOffset_ = 0;  // a backslash right after a word
  bool dead_ = false;  // after an error in a top-level command
  // The first error in a body, held until the command around the body is
  // known to parse: an error there comes first, as at run time.
  bool pending_ = false, pendingIfLast_ = false;
  std::size_t pendingScript_ = 0;  // the script whose command holds the body
  ScriptError pendingError_{};
};

}  // namespace zel2c

namespace zel2c {

/// Reads C text as the compiler reads its string and character constants,
/// and hands the bytes they stand for to a ScriptCheck: the script that the
/// program will run, taken back from the C written for it.  Text outside the
/// constants is passed over.
class LiteralReader {
 public:
  explicit LiteralReader(ScriptCheck &check) : check_(check) {}
  /// Starts again outside any constant; with stopAtNul a NUL byte ends the
  /// script, as it ends a C string.
  void Reset(bool stopAtNul) {
    state_ = kOutside;
    stopped_ = false;
    stopAtNul_ = stopAtNul;
  }
  void Feed(const char *p, std::size_t n);

 private:
  enum State : std::uint8_t { kOutside, kString, kChar, kEscape, kOctal };
  void Put(int c);

  ScriptCheck &check_;
  State state_ = kOutside, in_ = kOutside;  // in_: the constant an escape is in
  bool stopAtNul_ = false, stopped_ = false;
  int octal_ = 0, digits_ = 0;
};

}  // namespace zel2c
