// The script read as its parser reads it, for compression: which bytes it
// discards itself.  Each open construct is a frame on a stack; a byte goes
// to the frame on top.  A body's braces are counted on every byte inside
// it, whatever its script makes of them: they alone say where it ends.
#include "script_reading.h"

#include "scan.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

namespace zel2c {

namespace {

// Blank, tab, vertical tab, form feed, carriage return: the blanks between
// words (a newline ends a command); and the bytes of a variable's name.  A
// table, so that each test is one load: c may also be kOpaqueByte.
constexpr auto kByteClass = [] {
  std::array<std::uint8_t, ScriptReading::kOpaqueByte + 1> cls{};
  for (int c = 0; c < 256; ++c) {
    if (c == ' ' || (c >= '\t' && c <= '\r' && c != '\n')) cls[static_cast<std::size_t>(c)] = 1;
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_')
      cls[static_cast<std::size_t>(c)] = 2;
  }
  return cls;
}();
constexpr bool IsTclBlank(int c) { return kByteClass[static_cast<std::size_t>(c)] == 1; }
constexpr bool IsNameByte(int c) { return kByteClass[static_cast<std::size_t>(c)] == 2; }
bool StartsSubstitution(const char *p, const char *lim) {
  return lim - p >= 2 && (p[0] == 'd' || p[0] == 'f' || p[0] == 's' || p[0] == 'q') && p[1] == '(';
}

struct CommandName {
  std::string_view name;
  ScriptReading::Command command;
  bool oo;  // known only in a class definition
};
constexpr CommandName kCommands[] = {
    {"if", ScriptReading::kIf, false},
    {"while", ScriptReading::kWhile, false},
    {"for", ScriptReading::kFor, false},
    {"foreach", ScriptReading::kForeach, false},
    {"lmap", ScriptReading::kForeach, false},
    {"proc", ScriptReading::kProc, false},
    {"catch", ScriptReading::kCatch, false},
    {"try", ScriptReading::kTry, false},
    {"namespace", ScriptReading::kNamespace, false},
    {"dict", ScriptReading::kDict, false},
    {"oo::class", ScriptReading::kOoClass, false},
    {"oo::define", ScriptReading::kOoDefine, false},
    {"oo::objdefine", ScriptReading::kOoDefine, false},
    {"method", ScriptReading::kMethod, true},
    {"constructor", ScriptReading::kConstructor, true},
    {"destructor", ScriptReading::kDestructor, true},
    {"switch", ScriptReading::kSwitch, false},
};

// The names by length, and the first of each length (none: nullptr).
constexpr auto kSortedCommands = [] {
  std::array<CommandName, std::size(kCommands)> sorted{};
  std::size_t n = 0;
  for (std::size_t len = 0; len < 16; ++len)
    for (const CommandName &k : kCommands)
      if (k.name.size() == len) sorted[n++] = k;
  if (n != sorted.size()) throw "a command name of 16 bytes or more";
  return sorted;
}();
constexpr auto kByLength = [] {
  std::array<const CommandName *, 16> first{};
  for (std::size_t i = kSortedCommands.size(); i-- > 0;)
    first[kSortedCommands[i].name.size()] = &kSortedCommands[i];
  return first;
}();

// For each first byte, the lengths of the names that begin with it, one bit
// each: most words are none of the names, and this tells at once.
constexpr auto kLengthsByFirst = [] {
  std::array<std::uint16_t, 256> lengths{};
  for (const CommandName &k : kCommands)
    lengths[static_cast<unsigned char>(k.name[0])] |= std::uint16_t(1u << k.name.size());
  return lengths;
}();

// The end of the blanks from p, and of a variable's name bytes: both short.
const char *SkipBlanks(const char *p, const char *q) {
  while (p < q && IsTclBlank(static_cast<unsigned char>(*p))) ++p;
  return p;
}
const char *SkipName(const char *p, const char *q) {
  while (p < q && IsNameByte(static_cast<unsigned char>(*p))) ++p;
  return p;
}

}  // namespace

void ScriptReading::Reset() {
  stack_.clear();
  tooDeep_ = false;
  bodyTop_ = -1;
  nQuote_ = 0;
  braces_ = 0;
  opened_ = stray_ = false;
  escape_ = false;
  lineStart_ = true;
  Push(kScript);
  stack_.back().compress = true;
}

void ScriptReading::Pop() {
  const Frame &f = stack_.back();
  if (f.kind == kQuote) --nQuote_;
  if (f.kind == kBody) bodyTop_ = f.prevBody;
  stack_.pop_back();
}

// Where a run of bytes that change nothing but the line-start flag ends,
// by what the innermost frame reads.  Every set holds the newline, the
// backslash and the braces, which every frame reads: a body counts its
// braces whatever is open in it.
constexpr bool IsFrameStop(int c) { return c == '\n' || c == '\\' || c == '{' || c == '}'; }
// Braced data, a comment, a braced variable name.
constexpr ByteSet kBracedStop = MakeSet([](unsigned char c) { return IsFrameStop(c); });
// A double-quoted word, an array index.
constexpr ByteSet kQuotedStop = MakeSet([](unsigned char c) {
  return IsFrameStop(c) || c == '"' || c == '[' || c == '$';
});
constexpr ByteSet kIndexStop = MakeSet([](unsigned char c) { return kQuotedStop[c] || c == ')'; });
// A bare word of a command whose words are counted.  Control bytes stop it
// too, for a shorter test.
constexpr ByteSet kWordEnd = MakeSet([](unsigned char c) {
  return IsFrameStop(c) || c <= ' ' || c == ';' || c == '[' || c == ']' || c == '$';
});
// The words of a command with no body: blanks go by, and a word's start is
// told from the byte before its first.
constexpr ByteSet kOtherStop = MakeSet([](unsigned char c) {
  return IsFrameStop(c) || c == ';' || c == '[' || c == ']' || c == '$' || c == '"';
});

// What begins a bare word that no frame opens at: no "#", quote or brace.
constexpr bool BeginsPlainWord(unsigned char c) { return !kWordEnd[c] && c != '#' && c != '"'; }

// The bytes that the look-ahead over a braced word and over a comment reads.
constexpr ByteSet kBracedWordScan =
    MakeSet([](unsigned char c) { return c == '\\' || c == '{' || c == '}' || c == '%'; });
constexpr ByteSet kCommentScan = MakeSet(
    [](unsigned char c) { return c == '\\' || c == '\n' || c == '{' || c == '}' || c == '%'; });

// A backslash and the byte it hides, no newline: in braces and in a
// double-quoted word outside a variable's name the two change nothing but
// the line-start flag.  The end of such pairs and the runs after them.
template <const ByteSet &stops>
const char *SkipEscapes(const char *s, const char *q) {
  while (q - s >= 2 && *s == '\\' && s[1] != '\n') s = FindFirst<stops>(s + 2, q);
  return s;
}

// The bytes that begin at p and change nothing in the state but the
// line-start flag and a word's kept text (and, in the words of a command
// with no body, whether a word is open), as Step would read them one by one;
// returns their end.  Then Step reads the byte there.  The blank that ends
// a word or a variable's name in it is read here with the action Step takes
// for it: in a word the flag, the backslash and the braces that Step keeps
// need nothing.
const char *ScriptReading::RunEnd(const char *p, const char *q) {
  Frame &f = stack_.back();
  const char *s = p;
  for (;;) {
    switch (Key(f.kind, f.phase)) {
      case Key(kData):
      case Key(kComment):
      case Key(kVarBrace): return SkipEscapes<kBracedStop>(FindFirst<kBracedStop>(p, q), q);
      case Key(kQuote):
      case Key(kIndex):
        switch (f.var) {
          case kNoVar:
            if (f.kind == kIndex) return SkipEscapes<kIndexStop>(FindFirst<kIndexStop>(p, q), q);
            return SkipEscapes<kQuotedStop>(FindFirst<kQuotedStop>(p, q), q);
          case kDollar:
          case kName: return VarName(f, p, q);
          case kColon: return p;
        }
        return p;
      case Key(kScript, kCmdStart):
      case Key(kScript, kCmdCont):
        // A command that begins with a byte of plain text begins with the
        // action Step takes for it, which needs nothing of Step's first half.
        s = SkipBlanks(p, q);
        if (s == q || !BeginsPlainWord(static_cast<unsigned char>(*s))) return s;
        BeginCommand(f);
        WordStart(f, static_cast<unsigned char>(*s), nullptr, nullptr, false);
        p = s + 1;
        continue;
      case Key(kScript, kBetween):
        if (f.cmd != kOther) return SkipBlanks(p, q);
        break;
      case Key(kScript, kWord):
        // A variable is read only in a word.
        if (f.var == kName || f.var == kDollar) {
          s = VarName(f, p, q);
        } else if (f.var != kNoVar) {
          return p;
        } else if (f.literal || f.cmd != kOther) {
          s = FindFirst<kWordEnd>(p, q);
          AddText(f, p, static_cast<std::size_t>(s - p));
        } else {
          break;
        }
        if (s == q || !IsTclBlank(static_cast<unsigned char>(*s))) return s;
        BareWord(f, static_cast<unsigned char>(*s));
        p = s + 1;
        continue;
      default: return p;  // a body; after a backslash, a brace or a quote
    }
    // A command with no body: only where its words stand matters, and that
    // is told by the run's last byte.
    s = FindFirst<kOtherStop>(p, q);
    if (s > p) {
      if (IsTclBlank(static_cast<unsigned char>(s[-1]))) {
        f.phase = kBetween;
      } else {  // a word open, none of whose text is kept
        f.phase = kWord;
        f.literal = false;
      }
    }
    // A variable begins with the action Step takes for its "$", which
    // needs nothing of Step's first half; its name is read on.
    if (s == q || *s != '$') return s;
    if (f.phase == kWord)
      BareWord(f, '$');
    else
      WordStart(f, '$', nullptr, nullptr, false);
    p = s + 1;
  }
}

// The name bytes of a variable from p: after "$", the first makes it a name.
const char *ScriptReading::VarName(Frame &f, const char *p, const char *q) {
  const char *s = SkipName(p, q);
  if (s > p) f.var = kName;
  return s;
}

[[gnu::flatten]] void ScriptReading::Feed(const char *p, const char *q, const char *window, bool atEnd) {
  if (tooDeep_) return;
  if (!bulk_) {
    for (; p < q && !tooDeep_; ++p) Step(static_cast<unsigned char>(*p), p + 1, window, atEnd);
    return;
  }
  while (p < q) {
    if (!escape_) {
      const char *s = RunEnd(p, q);
      if (s > p) {
        if (lineStart_) lineStart_ = SkipBlanks(p, s) == s;
        p = s;
        if (p == q) return;
      }
    }
    Step(static_cast<unsigned char>(*p), p + 1, window, atEnd);
    ++p;
    if (tooDeep_) return;
  }
}

[[gnu::flatten]] void ScriptReading::Step(int c, const char *next, const char *window, bool atEnd) {
  // Where a comment's line began is told by the flag as it stood before
  // its "#", which is no blank.
  const bool lineStartBefore = lineStart_;
  lineStart_ = c == '\n' || (lineStart_ && IsTclBlank(c));
  if (escape_) {
    escape_ = false;
    // The byte is hidden: a backslash sequence goes to the frame whole, as
    // its second byte; a newline after a backslash is a blank in a word.
    Frame &f = stack_.back();
    switch (f.kind) {
      case kScript:
        switch (f.phase) {
          case kCmdStartBs:
            if (c == '\n') {
              f.phase = kCmdCont;
            } else {
              BeginCommand(f);
              ++f.word;
              f.phase = kWord;
              f.literal = false;
            }
            return;
          case kWordBs:
            if (c == '\n') {
              WordEnd(f);
              f.phase = kBetween;
            } else {
              f.phase = kWord;
            }
            return;
          case kBetweenBs:
            if (c == '\n') {
              f.phase = kBetween;
            } else {
              ++f.word;
              f.phase = kWord;
              f.literal = false;
              f.len = 0;
              if (f.cmd == kSwitch && f.sub == 0) f.sub = 6;  // "\-x" may be an option
            }
            return;
          default: return;
        }
      case kQuote:
      case kIndex:
        f.var = kNoVar;
        return;
      default: return;  // braces and comments: the byte counts for nothing
    }
  }
  escape_ = c == '\\';
  if (c == '{' || c == '}') {
    const Kind top = stack_.back().kind;
    if (braces_ > 0 || (nQuote_ == 0 && top != kComment)) {
      if (c == '{' && braces_++ == 0) opened_ = true;
      if (c == '}' && braces_-- == 0) stray_ = true;
    }
    if (bodyTop_ >= 0) {
      Frame &b = stack_[static_cast<std::size_t>(bodyTop_)];
      if (c == '{') {
        ++b.level;
      } else if (--b.level == 0) {
        // The body ends, and all that is open in it.
        while (static_cast<int>(stack_.size()) > bodyTop_ + 1) Pop();
        Pop();
        // The body below counted its opening brace: its closing one too.
        if (bodyTop_ >= 0) --stack_[static_cast<std::size_t>(bodyTop_)].level;
        Frame &s = stack_.back();
        WordEnd(s);
        s.phase = kAfterClose;
        return;
      }
    }
  }
  {
    Frame &f = stack_.back();
    // Frames other than a script's never name a command: this tells a
    // switch's arms at once.
    if (f.cmd == kArms) {
      // A list, read as the words of one command: a newline is a blank; what
      // a list reads otherwise than a script (a backslash-newline is part of
      // an element) keeps the rest as written.
      if (c == '\n') c = ' ';
      if (c == ';' || c == '[' || c == '$' || c == '\\') f.compress = false;
    }
    switch (Key(f.kind, f.phase)) {
      case Key(kScript, kCmdStart):
      case Key(kScript, kCmdCont):
        if (c == '\n' || c == ';') {
          f.phase = kCmdStart;
          return;
        }
        if (IsTclBlank(c)) return;
        if (c == '\\') {
          f.phase = kCmdStartBs;
          return;
        }
        if (c == '#') {
          const bool atLine = f.phase == kCmdStart;
          Push(kComment);
          stack_.back().lineComment = atLine && lineStartBefore;
          return;
        }
        if (c == ']' && f.bracket) return Pop();
        BeginCommand(f);
        return WordStart(f, c, next, window, atEnd);
      case Key(kScript, kWord): return BareWord(f, c);
      case Key(kScript, kBetween):
      case Key(kScript, kAfterClose):
        if (IsTclBlank(c)) {
          f.phase = kBetween;
          return;
        }
        if (c == '\n' || c == ';') {
          BeginCommand(f);
          f.phase = kCmdStart;
          return;
        }
        if (c == ']' && f.bracket) return Pop();
        if (c == '\\') {
          f.phase = kBetweenBs;
          return;
        }
        if (f.phase == kAfterClose) {
          // Extra bytes after a closing quote or brace: a script that does
          // not parse keeps the rest of this one as written.
          f.compress = false;
          f.phase = kWord;
          f.literal = false;
          return BareWord(f, c);
        }
        return WordStart(f, c, next, window, atEnd);
      case Key(kScript, kCmdStartBs):
      case Key(kScript, kWordBs):
      case Key(kScript, kBetweenBs): return;  // the escaped byte is taken above
      case Key(kBody): return;  // a script frame is always above it
      case Key(kData):
        if (c == '{') {
          ++f.level;
        } else if (c == '}' && --f.level == 0) {
          Pop();
          Frame &s = stack_.back();
          WordEnd(s);
          s.phase = kAfterClose;
        }
        return;
      case Key(kComment):
        if (c == '\n') {
          Pop();
          stack_.back().phase = kCmdStart;
        }
        return;
      case Key(kVarBrace):
        if (c == '}') Pop();
        return;
      case Key(kQuote):
      case Key(kIndex):
        if (f.var != kNoVar && StepVar(f, c)) return;
        if (c == '[') {
          Push(kScript);
          stack_.back().bracket = true;
        } else if (c == '$') {
          f.var = kDollar;
        } else if (f.kind == kQuote && c == '"') {
          Pop();
          Frame &s = stack_.back();
          WordEnd(s);
          s.phase = kAfterClose;
        } else if (f.kind == kIndex && c == ')') {
          Pop();
        }
        return;
    }
  }
}

// A variable's name after "$": braced, or name bytes and "::" up to an
// index in parentheses.  Returns whether c belonged to it.
bool ScriptReading::StepVar(Frame &f, int c) {
  switch (f.var) {
    case kNoVar: return false;
    case kDollar:
    case kName:
      if (c == '{' && f.var == kDollar) {
        f.var = kNoVar;
        Push(kVarBrace);
        return true;
      }
      if (c == '(') {
        f.var = kNoVar;
        Push(kIndex);
        return true;
      }
      if (IsNameByte(c)) {
        f.var = kName;
        return true;
      }
      if (c == ':') {
        f.var = kColon;
        return true;
      }
      break;
    case kColon:
      if (c == ':') {
        f.var = kName;
        return true;
      }
      break;
  }
  f.var = kNoVar;
  return false;
}

void ScriptReading::BeginCommand(Frame &f) {
  f.word = -1;
  f.cmd = kOther;
  f.sub = 0;
}

// A byte of a bare word.
void ScriptReading::BareWord(Frame &f, int c) {
  if (f.var != kNoVar && StepVar(f, c)) return;
  if (IsTclBlank(c)) {
    WordEnd(f);
    f.phase = kBetween;
    return;
  }
  if (c == '\n' || c == ';') {
    WordEnd(f);
    BeginCommand(f);
    f.phase = kCmdStart;
    return;
  }
  if (c == ']' && f.bracket) {
    WordEnd(f);
    return Pop();
  }
  if (c == '[') {
    f.literal = false;
    Push(kScript);
    stack_.back().bracket = true;
    return;
  }
  if (c == '$') {
    f.literal = false;
    f.var = kDollar;
    return;
  }
  if (c == '\\') {
    f.literal = false;
    f.phase = kWordBs;
    return;
  }
  if (c == kOpaqueByte) {
    f.literal = false;
    return;
  }
  const char ch = static_cast<char>(c);
  AddText(f, &ch, 1);
}

// Bytes of a word's text, kept while it may still be a name or a keyword.
void ScriptReading::AddText(Frame &f, const char *p, std::size_t n) {
  if (!f.literal || n == 0) return;
  const std::size_t room = sizeof f.text - f.len;
  std::memcpy(f.text + f.len, p, std::min(n, room));
  if (n > room) {
    f.literal = false;
    f.len = sizeof f.text;
  } else {
    f.len = static_cast<std::uint8_t>(f.len + n);
  }
}

void ScriptReading::WordStart(Frame &f, int c, const char *next, const char *window, bool atEnd) {
  ++f.word;
  f.literal = false;
  f.len = 0;
  f.var = kNoVar;
  // A switch's option given otherwise than as plain text is told only at
  // run time, and so is all that follows it.
  if (f.cmd == kSwitch && f.sub == 0 && (c == '{' || c == '"' || c == '\\')) f.sub = 6;
  if (c == '{') {
    if (!IsBody(f, next, window, atEnd)) {
      Push(kData);
      stack_.back().level = 1;
      return;
    }
    const bool compress = f.compress;
    const bool oo = f.cmd == kOoClass || f.cmd == kOoDefine;
    // The arms are the word after a switch's string; its patterns come later.
    const bool arms = f.cmd == kSwitch && f.sub == 3;
    Push(kBody);
    stack_.back().level = 1;
    stack_.back().prevBody = bodyTop_;
    bodyTop_ = static_cast<int>(stack_.size()) - 1;
    Push(kScript);
    stack_.back().compress = compress;
    stack_.back().oo = oo;
    if (arms) {
      // Its first element is a pattern, no command: "#" begins no comment.
      stack_.back().cmd = kArms;
      stack_.back().phase = kBetween;
    }
    return;
  }
  if (c == '"') {
    ++nQuote_;
    Push(kQuote);
    return;
  }
  f.phase = kWord;
  // Only a name and the keywords that later words depend on are kept.
  f.literal = f.word == 0 || f.cmd == kIf || f.cmd == kTry || f.cmd == kNamespace ||
              f.cmd == kDict || f.cmd == kOoClass || f.cmd == kSwitch;
  BareWord(f, c);
}

// What a word's text says of the command's later words: its name, and the
// keywords of if, try and the commands with subcommands.
void ScriptReading::WordEnd(Frame &f) {
  auto is = [&f](std::string_view s) {
    return f.literal && f.len == s.size() && std::memcmp(f.text, s.data(), s.size()) == 0;
  };
  if (f.cmd == kArms) return;  // its elements are counted, none names a command
  if (f.word == 0) {
    f.cmd = kOther;
    f.sub = 0;
    if (!f.literal) return;
    std::string_view name(f.text, f.len);
    if (name.starts_with("::")) name.remove_prefix(2);
    // Most names are none of these: their length and first byte tell.
    if (name.empty() || name.size() >= kByLength.size() ||
        !(kLengthsByFirst[static_cast<unsigned char>(name[0])] >> name.size() & 1))
      return;
    // Compared byte by byte: the names are short, and memcmp is a call.
    auto same = [&name](std::string_view known) {
      for (std::size_t i = 0; i < name.size(); ++i)
        if (name[i] != known[i]) return false;
      return true;
    };
    const CommandName *const last = kSortedCommands.data() + kSortedCommands.size();
    for (const CommandName *k = kByLength[name.size()];
         k && k < last && k->name.size() == name.size(); ++k)
      if (same(k->name) && (!k->oo || f.oo)) f.cmd = k->command;
    return;
  }
  switch (f.cmd) {
    case kIf:
      // sub: 0 a condition next, 1 "then" or a body, 2 a body, 3 "elseif",
      // "else" or a body, 4 a body, 5 nothing more.
      switch (f.sub) {
        case 0: f.sub = 1; break;
        case 1: f.sub = is("then") ? 2 : 3; break;
        case 2: f.sub = 3; break;
        case 3: f.sub = is("elseif") ? 0 : is("else") ? 4 : 5; break;
        default: f.sub = 5; break;
      }
      break;
    case kTry:
      // sub: 1 a handler next, 2 and 3 its code and variables, 4 its
      // script, 5 the finally script, 6 nothing more.
      if (f.word == 1) {
        f.sub = 1;
        break;
      }
      switch (f.sub) {
        case 1: f.sub = is("on") || is("trap") ? 2 : is("finally") ? 5 : 6; break;
        case 2: f.sub = 3; break;
        case 3: f.sub = 4; break;
        case 4: f.sub = 1; break;
        default: f.sub = 6; break;
      }
      break;
    case kNamespace:
      if (f.word == 1) f.sub = is("eval");
      break;
    case kDict:
      if (f.word == 1) f.sub = is("for") || is("map") ? 1 : is("update") ? 2 : is("with") ? 3 : 0;
      break;
    case kOoClass:
      if (f.word == 1) f.sub = is("create");
      break;
    case kSwitch:
      // sub: 0 an option or the string next, 1 the string, 2 an option's
      // variable, 3 the arms or the first pattern, 4 a body, 5 a pattern,
      // 6 nothing known.
      switch (f.sub) {
        case 0:
          if (f.len == 0 || f.text[0] != '-')
            f.sub = 3;
          else if (!f.literal)
            f.sub = 6;
          else
            f.sub = is("--") ? 1 : is("-matchvar") || is("-indexvar") ? 2 : 0;
          break;
        case 1: f.sub = 3; break;
        case 2: f.sub = 0; break;
        case 3:
        case 5: f.sub = 4; break;
        case 4: f.sub = 5; break;
        default: break;
      }
      break;
    default: break;
  }
}

// Whether the braced word that begins at next (after its "{") is a script
// that compression may enter.
bool ScriptReading::IsBody(const Frame &f, const char *next, const char *window,
                           bool atEnd) const {
  const int w = f.word;
  auto last = [&] { return LastWord(next, window, atEnd, f.bracket); };
  switch (f.cmd) {
    case kOther: return false;
    case kProc: return w == 3;
    case kIf: return w >= 2 && f.sub >= 1 && f.sub <= 4;
    case kWhile: return w == 2;
    case kFor: return w == 1 || w == 3 || w == 4;
    case kForeach: return w >= 3 && w % 2 == 1 && last();
    case kCatch: return w == 1;
    case kTry: return w == 1 || (w > 1 && (f.sub == 4 || f.sub == 5));
    case kNamespace: return f.sub == 1 && w == 3 && last();
    case kDict:
      switch (f.sub) {
        case 1: return w == 4 && last();
        case 2: return w >= 5 && w % 2 == 1 && last();
        case 3: return w >= 3 && last();
        default: return false;
      }
    case kOoClass: return f.sub == 1 && w == 3 && last();
    case kOoDefine: return w == 2 && last();
    case kMethod: return w == 3;
    case kConstructor: return w == 2;
    case kDestructor: return w == 1;
    case kSwitch: return f.sub == 4 || (f.sub == 3 && last() && IsList(next, window));
    case kArms: return w % 2 == 1;  // the whole list was read ahead
  }
  return false;
}

// Whether the braced word from p (after its "{") closes within the look-ahead
// and is the last word of its command.
// Whether the braced word from p (after its "{") is a list up to its closing
// brace, within the look-ahead: elements in braces that a blank follows, or
// plain ones without braces and double quotes (a list with a quoted element
// is kept as written).
bool ScriptReading::IsList(const char *p, const char *window) const {
  const char *lim = window - p > kLookahead ? p + kLookahead : window;
  auto blank = [](char c) { return IsTclBlank(static_cast<unsigned char>(c)) || c == '\n'; };
  for (;;) {
    while (p < lim && blank(*p)) ++p;
    if (p >= lim) return false;
    if (*p == '}') return true;
    if (*p == '{') {
      for (long long level = 1; level > 0;) {
        ++p;
        if (p >= lim) return false;
        if (*p == '\\') ++p;
        else if (*p == '{') ++level;
        else if (*p == '}') --level;
        else if (*p == '%' && inMacro_ && StartsSubstitution(p + 1, lim)) return false;
      }
      // A blank or the list's end follows an element in braces.
      if (++p >= lim || !(blank(*p) || *p == '}')) return false;
      continue;
    }
    for (; p < lim && !blank(*p) && *p != '}'; ++p) {
      if (*p == '{' || *p == '"') return false;
      if (*p == '%' && inMacro_ && StartsSubstitution(p + 1, lim)) return false;
      if (*p != '\\') continue;
      if (++p == lim) return false;
      // A backslash-newline and the blanks after it are one byte of the element.
      if (*p == '\n')
        while (p + 1 < lim && (p[1] == ' ' || p[1] == '\t')) ++p;
    }
  }
}

bool ScriptReading::LastWord(const char *p, const char *window, bool atEnd, bool bracket) const {
  if (!p) return false;
  const char *lim = window - p > kLookahead ? p + kLookahead : window;
  const bool ends = atEnd && lim == window;
  long long level = 1;
  while (level > 0) {
    if (bulk_) p = FindFirst<kBracedWordScan>(p, lim);
    if (p >= lim) return false;
    const auto c = static_cast<unsigned char>(*p++);
    if (c == '\\') {
      ++p;
    } else if (c == '{') {
      ++level;
    } else if (c == '}') {
      --level;
    } else if (c == '%' && inMacro_ && StartsSubstitution(p, lim)) {
      return false;
    }
  }
  for (;;) {
    if (p >= lim) return ends && p == lim;
    const auto c = static_cast<unsigned char>(*p);
    if (IsTclBlank(c)) {
      ++p;
    } else if (c == '\\' && lim - p >= 2 && p[1] == '\n') {
      p += 2;
    } else {
      return c == '\n' || c == ';' || (bracket && c == ']') || (inMacro_ && c == ')');
    }
  }
}

const char *ScriptReading::DroppableComment(const char *p, const char *window, bool atEnd) const {
  if (tooDeep_) return nullptr;
  const char *lim = window - p > kLookahead ? p + kLookahead : window;
  const bool ends = atEnd && lim == window;
  const bool inBody = bodyTop_ >= 0;
  long long level = 0;
  for (++p;;) {
    if (bulk_) p = FindFirst<kCommentScan>(p, lim);
    if (p >= lim) return ends ? lim : nullptr;
    const auto c = static_cast<unsigned char>(*p++);
    if (c == '\\') {
      if (p >= lim) return ends ? lim : nullptr;
      ++p;
    } else if (c == '\n') {
      break;
    } else if (c == '%' && inMacro_ && StartsSubstitution(p, lim)) {
      // Its value goes with the comment; an expression that only the C
      // tokenizer reads right keeps the comment.
      p += 2;
      for (int depth = 1; depth > 0; ++p) {
        if (p >= lim || *p == '\n' || *p == '"' || *p == '\'' || *p == '/') return nullptr;
        depth += *p == '(' ? 1 : *p == ')' ? -1 : 0;
      }
    } else if (inBody && c == '{') {
      ++level;
    } else if (inBody && c == '}' && --level < 0) {
      return nullptr;
    }
  }
  return level == 0 ? p : nullptr;
}

}  // namespace zel2c
