// The script checker: the script language's twelve rules (words, braces,
// double quotes, brackets, variables, backslashes, comments, "{*}") as a
// machine that takes one byte at a time.  Each open construct is a frame on
// a stack; a byte goes to the frame on top, which may close and hand the
// byte on to the frame below.
//
// The braced words that a command takes as scripts (the bodies of if,
// while, proc, ...) are checked as scripts too.  At run time such a body is
// parsed only once the command around it has parsed, so an error in a body
// is held until that command ends well; an error in the command itself
// comes first.
#include "script_check.h"

#include <cstring>

namespace zel2c {

namespace {

constexpr int kOpaque = 256;  // a substitution, as a byte of a word

// Blank, tab, vertical tab, form feed, carriage return: the blanks between
// words.  A newline ends a command.
constexpr bool IsTclSpace(int c) { return c == ' ' || (c >= '\t' && c <= '\r' && c != '\n'); }
constexpr bool IsListSpace(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
constexpr bool IsVarChar(int c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

// The phases of a script frame.
enum Phase : std::uint8_t {
  kCmdStart,       // before a command: blanks, newlines and comments
  kCmdStartBs,     // there, after a backslash
  kBetween,        // between words
  kBetweenBs,      // there, after a backslash
  kAfterWord,      // right after a quoted or braced word
  kAfterWordBs,    // there, after a backslash
  kPlus,           // a bind script's first byte, which may be a "+"
};

// The states of a variable frame.
enum VarState : std::uint8_t { kVarStart, kVarName, kVarColon, kVarColons, kVarBrace };

// The states of a switch list frame.
enum ListState : std::uint8_t {
  kListBetween, kListBare, kListBareBs, kListBareBlanks, kListQuoted, kListQuotedBs, kListAfter
};

struct CommandName {
  const char *name;
  ScriptCheck::Command command;
};
constexpr CommandName kCommands[] = {
    {"if", ScriptCheck::kIf},           {"while", ScriptCheck::kWhile},
    {"for", ScriptCheck::kFor},         {"foreach", ScriptCheck::kForeach},
    {"proc", ScriptCheck::kProc},       {"catch", ScriptCheck::kCatch},
    {"try", ScriptCheck::kTry},         {"switch", ScriptCheck::kSwitch},
    {"eval", ScriptCheck::kEval},       {"uplevel", ScriptCheck::kUplevel},
    {"after", ScriptCheck::kAfter},     {"bind", ScriptCheck::kBind},
};

bool AllDigits(const char *p, int n) {
  if (n <= 0) return false;
  for (int i = 0; i < n; ++i)
    if (p[i] < '0' || p[i] > '9') return false;
  return true;
}

}  // namespace

void ScriptCheck::Begin(long long line) {
  stack_.clear();
  line_ = line;
  offset_ = 0;
  prev_ = 0;
  dead_ = pending_ = false;
  bodyTop_ = -1;
  Push(kScript, kCmdStart);
}

void ScriptCheck::Substitution(long long newlines) {
  bool counted = dead_;  // only its position counts
  if (!dead_ && bodyTop_ >= 0) {
    const auto b = static_cast<std::size_t>(bodyTop_);
    stack_[b].flag = false;
    counted = stack_[b + 1].skip;
  }
  if (!counted) Step(kOpaque);
  prev_ = kOpaque;
  line_ += newlines;
  ++offset_;
}

void ScriptCheck::Push(Kind kind, std::uint8_t state) {
  Frame f;
  f.kind = kind;
  f.state = state;
  f.line = line_;
  f.offset = offset_;
  stack_.push_back(f);
}

void ScriptCheck::Text(const char *p, std::size_t n) {
  for (const char *end = p + n; p < end;) {
    if (const char *q = SkipPlain(p, end); q > p) {
      for (const char *x = p; x < q; ++x) line_ += *x == '\n';
      offset_ += q - p;
      prev_ = static_cast<unsigned char>(q[-1]);
      p = q;
      continue;
    }
    Byte(static_cast<unsigned char>(*p++));
  }
}

// The bytes from p on that change nothing but the position: most of the text
// of words, braces, quotes and comments.
const char *ScriptCheck::SkipPlain(const char *p, const char *end) const {
  if (dead_) return end;
  const Frame &f = stack_.back();
  bool skipBody = false;
  if (bodyTop_ >= 0) {
    const auto b = static_cast<std::size_t>(bodyTop_);
    if (stack_[b].flag) return p;  // the next byte is escaped
    skipBody = stack_[b + 1].skip;
  }
  auto run = [&](auto plain) {
    while (p < end) {
      const auto c = static_cast<unsigned char>(*p);
      if (c == '{' || c == '}' || c == '\\' || !plain(c)) break;
      ++p;
    }
    return p;
  };
  if (skipBody) return run([](int) { return true; });
  if (f.state != 0) return p;
  switch (f.kind) {
    case kComment: return run([](int c) { return c != '\n'; });
    case kBare:
      if (f.literal) return p;
      return run([](int c) {
        return !IsTclSpace(c) && c != '\n' && c != ';' && c != ']' && c != '$' && c != '[';
      });
    case kBrace:
      if (f.flag) return p;
      return run([](int) { return true; });
    case kQuote: return run([](int c) { return c != '"' && c != '$' && c != '['; });
    case kIndex: return run([](int c) { return c != ')' && c != '$' && c != '['; });
    case kScript:
    case kVar:
    case kList: return p;
  }
  return p;
}

void ScriptCheck::Byte(int c) {
  if (!dead_ && bodyTop_ >= 0) {
    // The braces of the innermost body are counted on every byte, whatever
    // its script makes of them: they alone say where the body ends.
    if (stack_[static_cast<std::size_t>(bodyTop_)].BraceCloses(c)) {
      EndBody();
      goto next;
    }
    if (stack_[static_cast<std::size_t>(bodyTop_) + 1].skip) goto next;
  }
  if (!dead_) Step(c);
next:
  prev_ = c;
  line_ += c == '\n';
  ++offset_;
}

void ScriptCheck::Step(int c) {
  for (;;) {
    const std::size_t top = stack_.size() - 1;
    Frame &f = stack_[top];
    switch (f.kind) {
      case kScript:
        switch (f.state) {
          case kPlus:
            f.state = kCmdStart;
            if (c == '+') return;
            continue;
          case kCmdStart:
            if (IsTclSpace(c) || c == '\n' || c == ';') return;
            if (c == '\\') {
              f.state = kCmdStartBs;
              return;
            }
            if (c == '#') {
              Push(kComment);
              return;
            }
            if (c == ']' && f.flag) {
              Pop();  // the command substitution ends
              return;
            }
            if (WordStart(c)) return;
            continue;
          case kBetween:
            if (IsTclSpace(c)) return;
            if (c == '\\') {
              f.state = kBetweenBs;
              return;
            }
            if (c == '\n' || c == ';') {
              CommandEnd(top);
              return;
            }
            if (c == ']' && f.flag) {
              CommandEnd(top);
              Pop();
              return;
            }
            if (WordStart(c)) return;
            continue;
          case kAfterWord:
            if (IsTclSpace(c)) {
              f.state = kBetween;
              return;
            }
            if (c == '\\') {
              f.state = kAfterWordBs;
              bsLine_ = line_;
              bsOffset_ = offset_;
              return;
            }
            if (c == '\n' || c == ';' || (c == ']' && f.flag)) {
              f.state = kBetween;
              continue;
            }
            if (f.star) {  // "{*}": the next word is expanded
              f.cmd = kOther;
              f.star = false;
              f.expanding = true;
              f.state = kBetween;
              continue;
            }
            return Fail(f.afterQuote ? "extra characters after close-quote"
                                     : "extra characters after close-brace",
                        line_, offset_, nullptr, nullptr);
          case kCmdStartBs:
          case kBetweenBs:
          case kAfterWordBs:
            if (c == '\n') {  // a backslash and a newline are a blank
              f.state = f.state == kCmdStartBs ? kCmdStart : kBetween;
              return;
            }
            if (f.state == kAfterWordBs) {
              if (!f.star)
                return Fail(f.afterQuote ? "extra characters after close-quote"
                                         : "extra characters after close-brace",
                            bsLine_, bsOffset_, nullptr, nullptr);
              f.cmd = kOther;
              f.star = false;
              f.expanding = true;
            }
            // A word that begins with a backslash sequence.
            f.state = kBetween;
            WordStart('\\');
            Top().state = 1;
            Top().literal = false;
            continue;
        }
        return;

      case kComment:
        if (f.state) {
          f.state = 0;  // a backslash hides the byte after it, a newline too
        } else if (c == '\\') {
          f.state = 1;
        } else if (c == '\n') {
          Pop();
        }
        return;

      case kBare: {
        if (f.state) {  // after a backslash
          f.state = 0;
          if (c == '\n') {  // a blank: the word ends
            const Frame bare = f;
            Pop();
            WordEnd(&bare);
            return;
          }
          return;
        }
        const bool nested = stack_[top - 1].flag;
        if (IsTclSpace(c) || c == '\n' || c == ';' || (c == ']' && nested)) {
          const Frame bare = f;
          Pop();
          WordEnd(&bare);
          continue;
        }
        switch (c) {
          case '\\':
            f.state = 1;
            f.literal = false;
            return;
          case '$':
            f.literal = false;
            Push(kVar, kVarStart);
            return;
          case '[':
            f.literal = false;
            Push(kScript, kCmdStart);
            Top().flag = true;
            return;
          case kOpaque:
            f.literal = false;
            return;
          default:
            if (f.textLen < sizeof f.text)
              f.text[f.textLen++] = static_cast<char>(c);
            else
              f.literal = false;  // too long to be a name that matters
            return;
        }
      }

      case kQuote:
      case kIndex:
        if (f.state) {
          f.state = 0;
          return;
        }
        switch (c) {
          case '\\': f.state = 1; return;
          case '$': Push(kVar, kVarStart); return;
          case '[':
            Push(kScript, kCmdStart);
            Top().flag = true;
            return;
          case '"':
            if (f.kind == kQuote) {
              Pop();
              Closed(true);
            }
            return;
          case ')':
            if (f.kind == kIndex) Pop();  // the variable ends with it
            return;
          default: return;
        }

      case kBrace:  // a braced word that is not a script
        if (f.BraceCloses(c)) {
          const bool star = offset_ - f.offset == 2 && prev_ == '*';
          Pop();
          Closed(false, star);
        }
        return;

      case kVar:
        switch (f.state) {
          case kVarStart:
            if (c == '{') {
              f.state = kVarBrace;
              f.line = line_;
              f.offset = offset_;
              return;
            }
            [[fallthrough]];
          case kVarName:
            if (IsVarChar(c)) {
              f.state = kVarName;
              return;
            }
            if (c == ':') {
              f.state = kVarColon;
              return;
            }
            if (c == '(') {  // an array element
              f.kind = kIndex;
              f.state = 0;
              f.line = line_;
              f.offset = offset_;
              return;
            }
            Pop();  // the name ends here; the byte belongs to the word
            continue;
          case kVarColon:
            if (c == ':') {
              f.state = kVarColons;
              return;
            }
            Pop();  // a single ":" ends the name, and is text like the byte
            continue;
          case kVarColons:
            if (c == ':') return;
            f.state = kVarName;
            continue;
          case kVarBrace:
            if (c == '}') Pop();
            return;
        }
        return;

      case kList:
        switch (f.state) {
          case kListBetween:
            if (IsListSpace(c)) return;
            if (c == '{') {
              if (f.level++ % 2 == 1 && !pending_) {
                OpenBraced(kAlways);
              } else {
                Push(kBrace);
                Top().level = 1;
              }
              return;
            }
            ++f.level;
            f.state = c == '"' ? kListQuoted : c == '\\' ? kListBareBs : kListBare;
            return;
          case kListBare:
            if (IsListSpace(c)) f.state = kListBetween;
            if (c == '\\') f.state = kListBareBs;
            return;
          case kListBareBs:
            // A backslash and a newline take the blanks after them along.
            f.state = c == '\n' ? kListBareBlanks : kListBare;
            return;
          case kListBareBlanks:
            if (c == ' ' || c == '\t') return;
            f.state = kListBare;
            continue;
          case kListQuoted:
            if (c == '"') f.state = kListAfter;
            if (c == '\\') f.state = kListQuotedBs;
            return;
          case kListQuotedBs:
            f.state = kListQuoted;
            return;
          case kListAfter:
            if (IsListSpace(c))
              f.state = kListBetween;
            else
              f.skip = true;  // not a list: nothing more is checked in it
            return;
        }
        return;
    }
  }
}

// ---- Words and commands ---------------------------------------------------------

bool ScriptCheck::WordStart(int c) {
  const std::size_t script = stack_.size() - 1;
  Frame &f = stack_[script];
  if (pending_ && pendingIfLast_ && pendingScript_ == script)
    pending_ = false;  // the body it was found in was not the last word
  const Body body = f.expanding ? kNoBody : BodyAt(f);
  f.star = false;
  ++f.level;
  if (c == '"') {
    Push(kQuote);
    return true;
  }
  if (c == '{') {
    OpenBraced(pending_ ? kNoBody : body);
    return true;
  }
  Push(kBare);
  // Only the words that may name a command or a keyword keep their text.
  Top().literal = stack_[script].level == 1 || stack_[script].cmd != kOther;
  return false;
}

void ScriptCheck::OpenBraced(Body body) {
  Push(kBrace);
  Top().level = 1;
  if (body == kNoBody) return;
  Top().prevBody = bodyTop_;
  Top().isBody = true;
  bodyTop_ = static_cast<int>(stack_.size() - 1);
  if (body == kListIfLast) {
    Push(kList, kListBetween);
  } else {
    Push(kScript, body == kBindScript ? kPlus : kCmdStart);
  }
  Top().ifLast = body == kIfLast || body == kListIfLast;
}

// A quoted or braced word has closed.
void ScriptCheck::Closed(bool quote, bool star) {
  Frame &f = Top();
  if (f.kind == kList) {
    f.state = kListAfter;
    return;
  }
  f.state = kAfterWord;
  f.afterQuote = quote;
  f.star = star && !f.expanding;
  WordEnd(nullptr);
}

// The word that has ended, with its text when it is a plain word.
void ScriptCheck::WordEnd(const Frame *bare) {
  Frame &f = Top();
  if (bare) f.state = kBetween;
  f.expanding = false;
  const long long word = f.level - 1;
  const bool literal = bare && bare->literal;
  const char *t = literal ? bare->text : "";
  const int n = literal ? bare->textLen : -1;
  auto is = [&](const char *s) { return n >= 0 && std::strlen(s) == std::size_t(n) && std::memcmp(t, s, n) == 0; };
  if (word == 0) {
    f.cmd = kOther;
    f.sub = 0;
    for (const CommandName &name : kCommands)
      if (is(name.name)) f.cmd = name.command;
    return;
  }
  std::uint8_t &s = f.sub;
  switch (f.cmd) {
    case kIf:
      // 0 a condition, 1 "then" or a body, 2 a body, 3 "elseif", "else" or
      // a last body, 4 nothing more, 5 the body after "else".
      switch (s) {
        case 0: s = 1; break;
        case 1: s = is("then") ? 2 : 3; break;
        case 2: s = 3; break;
        case 3: s = is("elseif") ? 0 : is("else") ? 5 : 4; break;
        default: s = 4; break;
      }
      break;
    case kTry:
      // 0 the body, 1 a handler's keyword, 2 and 3 its words, 4 its script,
      // 5 the finally script, 6 nothing more.
      switch (s) {
        case 0: s = 1; break;
        case 1: s = is("on") || is("trap") ? 2 : is("finally") ? 5 : 6; break;
        case 2: s = 3; break;
        case 3: s = 4; break;
        case 4: s = 1; break;
        default: s = 6; break;
      }
      break;
    case kSwitch:
      // 0 options, 1 an option's value, 2 the string, 3 the pattern list or
      // the first pattern, 4 a body, 5 a pattern.
      switch (s) {
        case 0:
          if (n > 0 && t[0] == '-')
            s = is("--") ? 2 : is("-matchvar") || is("-indexvar") ? 1 : 0;
          else
            s = 3;
          break;
        case 1: s = 0; break;
        case 2: s = 3; break;
        case 3: s = 4; break;
        case 4: s = 5; break;
        default: s = 4; break;
      }
      break;
    case kUplevel:
      if (word == 1) s = AllDigits(t, n) || (n > 1 && t[0] == '#' && AllDigits(t + 1, n - 1));
      break;
    case kAfter:
      if (word == 1) s = is("idle") || AllDigits(t, n);
      break;
    default:
      break;
  }
}

ScriptCheck::Body ScriptCheck::BodyAt(const Frame &f) const {
  const long long word = f.level;
  switch (f.cmd) {
    case kOther: return kNoBody;
    case kIf: return (f.sub >= 1 && f.sub <= 3) || f.sub == 5 ? kAlways : kNoBody;
    case kWhile: return word == 2 ? kAlways : kNoBody;
    case kFor: return word == 1 || word == 3 || word == 4 ? kAlways : kNoBody;
    case kForeach: return word >= 3 && word % 2 == 1 ? kIfLast : kNoBody;
    case kProc: return word == 3 ? kAlways : kNoBody;
    case kCatch: return word == 1 ? kAlways : kNoBody;
    case kTry: return word >= 1 && (f.sub == 0 || f.sub == 4 || f.sub == 5) ? kAlways : kNoBody;
    case kSwitch:
      if (word < 2) return kNoBody;
      return f.sub == 3 ? kListIfLast : f.sub == 4 ? kAlways : kNoBody;
    case kEval: return word == 1 ? kIfLast : kNoBody;
    case kUplevel: return word == 1 || (word == 2 && f.sub) ? kIfLast : kNoBody;
    case kAfter: return word == 2 && f.sub ? kIfLast : kNoBody;
    case kBind: return word == 3 ? kBindScript : kNoBody;
  }
  return kNoBody;
}

void ScriptCheck::CommandEnd(std::size_t script) {
  Frame &f = stack_[script];
  f.level = 0;
  f.cmd = kOther;
  f.sub = 0;
  f.state = kCmdStart;
  f.expanding = f.star = false;
  if (!pending_) return;
  if (pendingIfLast_ && pendingScript_ == script) pendingIfLast_ = false;
  if (f.flag) return;  // a command substitution is part of its command
  if (script == 0) {
    pending_ = false;
    report_(pendingError_);
  } else {
    Abandon(script);
  }
}

// ---- Errors and the ends of bodies ------------------------------------------

void ScriptCheck::Fail(const char *message, long long line, long long offset, const char *opener,
                       const Frame *open) {
  ScriptError e{message, line, offset, opener, open ? open->line : 0, open ? open->offset : 0};
  if (bodyTop_ < 0) {
    // In a command of the script itself: the script stops there at run time.
    pending_ = false;
    dead_ = true;
    report_(e);
    return;
  }
  pending_ = true;
  pendingError_ = e;
  Abandon(static_cast<std::size_t>(bodyTop_) + 1);
}

// The body whose script is the frame at index body is done with: the rest
// of it only counts its braces, and what the pending error waits for is
// the command around it.
void ScriptCheck::Abandon(std::size_t body) {
  stack_.resize(body + 1);
  stack_[body].skip = true;
  bodyTop_ = static_cast<int>(body) - 1;
  std::size_t parent = body - 2;
  bool ifLast = stack_[body].ifLast;
  if (stack_[parent].kind == kList) {  // a body in a switch's list
    ifLast = stack_[parent].ifLast;
    parent -= 2;
  }
  pendingIfLast_ = ifLast;
  pendingScript_ = parent;
}

// The text ends while the frames above bottom are open: the innermost one
// that cannot end there is the error.
void ScriptCheck::EndFramesAbove(std::size_t bottom) {
  while (stack_.size() > bottom + 1) {
    const Frame &f = Top();
    switch (f.kind) {
      case kQuote: return Fail("missing \"", line_, offset_, "quote", &f);
      case kBrace: return Fail("missing close-brace", line_, offset_, "brace", &f);
      case kIndex: return Fail("missing )", line_, offset_, "parenthesis", &f);
      case kVar:
        if (f.state == kVarBrace)
          return Fail("missing close-brace for variable name", line_, offset_, "brace", &f);
        break;
      case kScript:
        if (f.state == kAfterWordBs && !f.star)
          return Fail(f.afterQuote ? "extra characters after close-quote"
                                   : "extra characters after close-brace",
                      bsLine_, bsOffset_, nullptr, nullptr);
        if (f.flag) return Fail("missing close-bracket", line_, offset_, "bracket", &f);
        break;
      case kComment:
      case kBare:
      case kList:
        break;
    }
    Pop();
  }
  const Frame &f = Top();
  if (f.kind == kScript && f.state == kAfterWordBs && !f.star)
    Fail(f.afterQuote ? "extra characters after close-quote" : "extra characters after close-brace",
         bsLine_, bsOffset_, nullptr, nullptr);
}

// The innermost body's closing brace.
void ScriptCheck::EndBody() {
  const auto brace = static_cast<std::size_t>(bodyTop_);
  if (!stack_[brace + 1].skip && stack_[brace + 1].kind == kScript) {
    EndFramesAbove(brace + 1);
    if (!stack_[brace + 1].skip) CommandEnd(brace + 1);
  }
  const int prevBody = stack_[brace].prevBody;
  const bool star = offset_ - stack_[brace].offset == 2 && prev_ == '*';
  stack_.resize(brace);
  bodyTop_ = prevBody;
  if (bodyTop_ >= 0) {
    --stack_[static_cast<std::size_t>(bodyTop_)].level;  // the same brace closes a level there
    if (stack_[static_cast<std::size_t>(bodyTop_) + 1].skip) return;
  }
  Closed(false, star);
}

void ScriptCheck::End() {
  if (dead_) return;
  if (prev_ == '\n') --line_;  // what is still open is reported on the last line
  // An unclosed body is an unclosed brace of the command around it, which
  // does not parse: nothing inside the body counts.
  for (std::size_t i = 0; i < stack_.size(); ++i) {
    if (stack_[i].kind == kBrace && stack_[i].isBody) {
      stack_.resize(i + 1);
      stack_[i].isBody = false;
      bodyTop_ = -1;
      pending_ = false;
      break;
    }
  }
  EndFramesAbove(0);
  if (!dead_) CommandEnd(0);
  stack_.clear();
}

}  // namespace zel2c

namespace zel2c {

// ---- The script taken back from the generated C -----------------------------

void LiteralReader::Put(int c) {
  if (stopped_) return;
  if (c == 0 && stopAtNul_) {
    stopped_ = true;
    return;
  }
  const char ch = static_cast<char>(c);
  check_.Text(&ch, 1);
}

void LiteralReader::Feed(const char *p, std::size_t n) {
  for (const char *end = p + n; p < end; ++p) {
    const char c = *p;
    switch (state_) {
      case kOutside:
        if (c == '"') state_ = kString;
        if (c == '\'') state_ = kChar;
        break;
      case kString:
      case kChar:
        if (!stopped_ && c != '\\' && c != '"' && c != '\'' && c != '\0') {
          // A run of bytes that stand for themselves.
          const char *q = p + 1;
          while (q < end && *q != '\\' && *q != '"' && *q != '\'' && *q != '\0') ++q;
          check_.Text(p, static_cast<std::size_t>(q - p));
          p = q - 1;
          break;
        }
        if (c == '\\') {
          in_ = state_;
          state_ = kEscape;
        } else if (c == (state_ == kString ? '"' : '\'')) {
          state_ = kOutside;
        } else {
          Put(static_cast<unsigned char>(c));
        }
        break;
      case kEscape:
        state_ = in_;
        if (c >= '0' && c <= '7') {
          octal_ = c - '0';
          digits_ = 1;
          state_ = kOctal;
          break;
        }
        switch (c) {
          case 'n': Put('\n'); break;
          case 'r': Put('\r'); break;
          case 't': Put('\t'); break;
          case 'a': Put('\a'); break;
          case 'b': Put('\b'); break;
          case 'f': Put('\f'); break;
          case 'v': Put('\v'); break;
          default: Put(static_cast<unsigned char>(c)); break;  // \\ \" \' \?
        }
        break;
      case kOctal:
        if (c >= '0' && c <= '7' && digits_ < 3) {
          octal_ = octal_ * 8 + (c - '0');
          ++digits_;
          break;
        }
        Put(octal_ & 0xff);
        state_ = in_;
        --p;  // this byte is read again, after the escape
        break;
    }
  }
}

}  // namespace zel2c
