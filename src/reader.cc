// The C tokenizer: just fine enough to find the macro keywords.  Constants,
// comments and preprocessor lines are whole tokens, so a keyword inside them
// is never taken for a macro; everything else reaches the output unchanged.
#include <array>

#include "zel2c.h"

namespace zel2c {

namespace {

using ByteSet = std::array<bool, 256>;

template <typename Pred>
constexpr ByteSet MakeSet(Pred pred) {
  ByteSet set{};
  for (int c = 0; c < 256; ++c) set[c] = pred(c);
  return set;
}

constexpr ByteSet kNotBlank = MakeSet([](int c) { return !IsBlank(c); });
constexpr ByteSet kNotWord = MakeSet([](int c) { return !IsWordChar(c); });
constexpr ByteSet kNewline = MakeSet([](int c) { return c == '\n'; });
constexpr ByteSet kSlash = MakeSet([](int c) { return c == '/'; });
constexpr ByteSet kStringEnd = MakeSet([](int c) { return c == '"' || c == '\\'; });
constexpr ByteSet kCharEnd = MakeSet([](int c) { return c == '\'' || c == '\\'; });

// Appends to the token every byte up to the first one in stop, which is left
// unread and returned (EOF at the end of input).
int AppendUntil(Run &r, const ByteSet &stop) {
  ByteReader &in = r.fileIn;
  for (;;) {
    const char *p = in.Cursor(), *end = in.Limit(), *q = p;
    int lines = 0;
    while (q < end) {
      auto c = static_cast<unsigned char>(*q);
      if (stop[c]) break;
      lines += c == '\n';
      ++q;
    }
    r.token.append(p, q);
    r.fileLine += lines;
    in.Advance(q);
    if (q < end) return static_cast<unsigned char>(*q);
    if (!in.Fill()) return EOF;
  }
}

egTokenType KeywordKind(const std::string &word) {
  if (word.size() < 3 || word.compare(0, 3, "ZEL") != 0) return MISCELLANEOUS;
  if (word == "ZEL") return BEGIN_TCL;
  if (word == "ZEL_INT") return BEGIN_TCL_INT;
  if (word == "ZEL_STR") return BEGIN_TCL_STR;
  if (word == "ZEL_DBL") return BEGIN_TCL_DBL;
  if (word == "ZEL_INCLUDE") return INCLUDE_TCL;
  if (word == "ZEL_PROC") return DEFINE_PROC;
  if (word == "ZEL_INSTALL_COMMAND" || word == "ZEL_INSTALL_COMMANDS") return INSTALL_CMDS;
  return MISCELLANEOUS;
}

// A preprocessor line, "#" already stored: up to and including its newline;
// a backslash right before a newline continues it.
void ReadDirective(Run &r) {
  for (;;) {
    if (AppendUntil(r, kNewline) == EOF) return;
    GetInput(r);
    bool continued = r.token.back() == '\\';
    r.token += '\n';
    if (!continued) return;
  }
}

// A string or character constant; an escaped byte never closes it, and it may
// run across lines.
void ReadConstant(Run &r, int cStart) {
  int startLine = r.fileLine;
  r.token += static_cast<char>(cStart);
  for (;;) {
    int c = AppendUntil(r, cStart == '"' ? kStringEnd : kCharEnd);
    if (c != EOF) {
      GetInput(r);
      r.token += static_cast<char>(c);
      if (c == cStart) return;
      c = GetInput(r);  // the escaped byte
      if (c != EOF) {
        r.token += static_cast<char>(c);
        continue;
      }
    }
    Diag(r, "ERROR: Unterminated string beginning on line %d of %s.\n", startLine,
         r.fileName.c_str());
    ++r.errorCount;
    return;
  }
}

// "/" already read: a line comment, a block comment, or "/" alone.
void ReadSlash(Run &r) {
  r.token += '/';
  int c = GetInput(r);
  if (c == '/') {
    r.token += '/';
    if (AppendUntil(r, kNewline) != EOF) r.token += static_cast<char>(GetInput(r));
  } else if (c == '*') {
    r.token += '*';
    int startLine = r.fileLine;
    for (;;) {
      if (AppendUntil(r, kSlash) == EOF) {
        Diag(r, "ERROR: Unterminated comment starting at line %d of %s.\n", startLine,
             r.fileName.c_str());
        ++r.errorCount;
        return;
      }
      GetInput(r);
      // The star of "/*" itself cannot close the comment.
      bool closes = r.token.size() > 2 && r.token.back() == '*';
      r.token += '/';
      if (closes) return;
    }
  } else {
    PushBackIntoInput(r, c);
  }
}

}  // namespace

egTokenType GetNextCToken(Run &r) {
  r.token.clear();
  egTokenType type = MISCELLANEOUS;
  int c = GetInput(r);
  switch (c) {
    case EOF:
      type = END_OF_FILE;
      break;
    case '\n':
    case '\f':
      r.token += static_cast<char>(c);
      type = NEWLINE;
      break;
    case '(':
      r.token += '(';
      type = LEFT_PAREN;
      break;
    case ')':
      r.token += ')';
      type = RIGHT_PAREN;
      break;
    case ' ':
    case '\t':
      r.token += static_cast<char>(c);
      AppendUntil(r, kNotBlank);
      type = SPACE;
      break;
    case '#':
      r.token += '#';
      // Only a "#" right after a NEWLINE token starts a directive.
      if (r.tokenType == NEWLINE) ReadDirective(r);
      break;
    case '"':
    case '\'':
      ReadConstant(r, c);
      break;
    case '/':
      ReadSlash(r);
      break;
    default:
      r.token += static_cast<char>(c);
      if (IsWordChar(c)) {
        AppendUntil(r, kNotWord);
        type = KeywordKind(r.token);
      }
      break;
  }
  r.tokenType = type;
  return type;
}

namespace {

enum PlainClass : unsigned char {
  P_PLAIN,  // passes through: blanks, punctuation, control bytes, bytes >= 128
  P_NL,     // a newline: passes through, counted
  P_WORD,   // starts a word that cannot be a keyword
  P_Z,      // may start a keyword
  P_HASH,   // a directive if it follows a NEWLINE token
  P_STOP,   // starts a constant or a comment
};

constexpr std::array<PlainClass, 256> kPlain = [] {
  std::array<PlainClass, 256> cls{};
  for (int c = 0; c < 256; ++c) {
    cls[c] = c == '\n'           ? P_NL
             : c == 'Z'          ? P_Z
             : IsWordChar(c)     ? P_WORD
             : c == '#'          ? P_HASH
             : (c == '"' || c == '\'' || c == '/') ? P_STOP
                                 : P_PLAIN;
  }
  return cls;
}();

inline bool EndsNewlineToken(char c) { return c == '\n' || c == '\f'; }

}  // namespace

void PassPlainText(Run &r) {
  if (!r.fastPassThrough) return;
  ByteReader &in = r.fileIn;
  // Bytes before `entry` were read by someone else: what follows them is
  // judged by the last token kind, not by the byte itself.
  const char *entry = in.Cursor();
  bool passedAny = false;
  char last = 0;
  for (;;) {
    const char *start = in.Cursor(), *end = in.Limit(), *p = start;
    int lines = 0;
    while (p < end) {
      switch (kPlain[static_cast<unsigned char>(*p)]) {
        case P_PLAIN:
          ++p;
          continue;
        case P_NL:
          ++lines;
          ++p;
          continue;
        case P_Z:
          if (p == entry || !IsWordChar(static_cast<unsigned char>(p[-1]))) goto stop;
          [[fallthrough]];  // the middle of a word that began in the last block
        case P_WORD:
          do ++p;
          while (p < end && IsWordChar(static_cast<unsigned char>(*p)));
          continue;
        case P_HASH:
          if (p == entry ? r.tokenType == NEWLINE : EndsNewlineToken(p[-1])) goto stop;
          ++p;
          continue;
        case P_STOP:
          goto stop;
      }
    }
  stop:
    if (p > start) {
      r.out.Write(start, static_cast<std::size_t>(p - start));
      passedAny = true;
      last = p[-1];
    }
    r.fileLine += lines;
    in.Advance(p);
    if (p < end || !in.Fill()) break;
    entry = passedAny ? nullptr : in.Cursor();
  }
  if (passedAny) r.tokenType = EndsNewlineToken(last) ? NEWLINE : MISCELLANEOUS;
}

}  // namespace zel2c
