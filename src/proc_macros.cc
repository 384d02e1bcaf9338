// ZEL_PROC turns the C function that follows it into a script command;
// ZEL_INSTALL_COMMANDS calls the installer that registers a file's commands.
#include "handlers.h"

namespace zel2c {

Argument GetArgument(Run &r, std::string &word) {
  int c = GetInput(r);
  if (c != '(') {
    PrintToken(r);
    PushBackIntoInput(r, c);
    return Argument::kNone;
  }
  // The white space before the word is kept so that a macro left untranslated
  // can be written back as it was typed.
  const long long line = r.fileLine;
  std::string before;
  c = GetInput(r);
  while (IsSpace(c)) {
    before += static_cast<char>(c);
    c = GetInput(r);
  }
  word.clear();
  while (c != EOF && !IsSpace(c) && c != ')') {
    word += static_cast<char>(c);
    c = GetInput(r);
  }
  if (word.empty()) {
    // Nothing to name: the text passes through so that the compiler points at it.
    PrintToken(r);
    r.out.Put('(');
    r.out.Write(before);
    if (c == ')') r.out.Put(')');
    return c == ')' ? Argument::kEmpty : Argument::kUnclosed;
  }
  while (IsSpace(c)) c = GetInput(r);
  if (c == ')') return Argument::kWord;
  r.out.Write(r.token);
  r.out.Put(' ');
  r.out.Write(word);
  r.out.Put(' ');
  KeepLineNumbers(r, line);
  return c == EOF ? Argument::kUnclosed : Argument::kMoreWords;
}

namespace {

// A body that ignores its parameters (most never look at clientData) draws no
// warning for them.  A declaration, not statements, so that the user's own
// declarations may still follow it in C89; on the line of the brace, so that
// no line number moves.
constexpr char kUseParameters[] =
    " enum { Zel_Unused = sizeof clientData + sizeof interp + sizeof argc + sizeof argv };";

// Passes what stands between the head and its body (white space, comments,
// directives) as the translation loop would, and uses the parameters right
// after the body's "{".  Anything else is left to the loop: a ";" ends a
// mere declaration.  Returns whether a body followed.
bool OpenBody(Run &r) {
  for (;;) {
    int c = GetInput(r);
    PushBackIntoInput(r, c);
    if (!IsSpace(c) && c != '/' && c != '{' && !(c == '#' && r.lineStart)) return false;
    GetNextCToken(r);
    PrintToken(r);
    ResyncAfterGroupEnd(r);
    if (r.token == "{") {
      r.out.WriteLiteral(kUseParameters);
      return true;
    }
    if (r.token == "/") return false;
  }
}

// Reads the one word in parentheses after the keyword (typed as r.token)
// into word; a malformed list is a counted error at the keyword's line, its
// text passed on as before.  what is what the word names, example a macro
// that names one.
bool ReadArgument(Run &r, std::string &word, const char *what, const char *example) {
  const long long line = r.fileLine;
  const std::string keyword = r.token;
  const char *zFile = r.fileName.c_str(), *zKey = keyword.c_str();
  switch (GetArgument(r, word)) {
    case Argument::kWord: return true;
    case Argument::kNone: return false;
    case Argument::kEmpty:
      Error(r, "%s:%lld: %s() names no %s: write its name between the parentheses, as in %s\n",
            zFile, line, zKey, what, example);
      return false;
    case Argument::kMoreWords:
      Error(r, "%s:%lld: %s(%s ...) holds more than one word: a %s's name is one word, without "
            "blanks\n", zFile, line, zKey, word.c_str(), what);
      return false;
    case Argument::kUnclosed:
      Error(r, "%s:%lld: %s( is not closed: no \")\" before the end of the input\n", zFile, line,
            zKey);
      return false;
  }
  return false;
}

}  // namespace

void ProcessDefineProc(Run &r, std::vector<std::string> &azProcs) {
  const long long line = r.fileLine;
  std::string zCmdname;
  if (!ReadArgument(r, zCmdname, "command", "ZEL_PROC(hello)")) return;
  std::string zSanitized = SanitizeName(zCmdname, false);
  // The installer registers the command only where this head is compiled: a
  // definition inside a false "#if" leaves no function to name.  Directives
  // need lines of their own; the line directive puts the head back on the
  // keyword's line.
  r.out.Printf("\n#define ZEL_HAVE_PROC_%s 1\n", zSanitized.c_str());
  WriteLineDirective(r, line);
  r.resyncLines = true;
  if (r.krFlag) {
    r.out.Printf(
        "static int Zel_Proc_%s(clientData,interp,argc,argv) void *clientData; struct "
        "Tcl_Interp *interp; int argc; char **argv;",
        zSanitized.c_str());
  } else {
    r.out.Printf(
        "static int Zel_Proc_%s(void *clientData,struct Tcl_Interp *interp,int argc,char "
        "**argv)",
        zSanitized.c_str());
  }
  KeepLineNumbers(r, line);
  azProcs.push_back(zCmdname);
  if (!OpenBody(r)) return;
  // The command keeps its name as written; its function takes the name with
  // letters in lower case and every other byte but a digit as "_".  Names
  // alike so may share a function (a declaration names it for the other),
  // but two definitions with different names are one function defined twice.
  // The same name twice may be meant for two branches of an "#if".
  const auto [first, isNew] = r.procFunctions.try_emplace(zSanitized, zCmdname, line);
  if (isNew || first->second.first == zCmdname) return;
  Error(r,
        "%s:%lld: ZEL_PROC(%s) defines the C function Zel_Proc_%s, as ZEL_PROC(%s) does: "
        "command names must differ in more than the case of letters and the bytes other "
        "than letters and digits\n",
        r.fileName.c_str(), line, zCmdname.c_str(), zSanitized.c_str(),
        first->second.first.c_str());
  Diag(r, "%s:%lld: note: ZEL_PROC(%s) is here\n", r.fileName.c_str(), first->second.second,
       first->second.first.c_str());
}

void ProcessInstallCmds(Run &r) {
  const long long line = r.fileLine;
  int c = GetInput(r);
  PushBackIntoInput(r, c);
  const std::string zOwn = SanitizeName(r.fileName, true);
  std::string zFilename = zOwn;
  if (c == '(') {
    std::string arg;
    if (!ReadArgument(r, arg, "file", "ZEL_INSTALL_COMMANDS(other.c)")) return;
    zFilename = SanitizeName(arg, true);
  }
  // One statement that takes the user's ";" as its own, so that the macro
  // may be the body of an if that has an else.  This file's installer is
  // declared in the prologue; another's only here.
  if (zFilename == zOwn)
    r.out.Printf("do {Zel_Init_%s();} while (0)", zFilename.c_str());
  else
    r.out.Printf(r.krFlag ? "do {void Zel_Init_%s(); Zel_Init_%s();} while (0)"
                        : "do {void Zel_Init_%s(void); Zel_Init_%s();} while (0)",
                 zFilename.c_str(), zFilename.c_str());
  KeepLineNumbers(r, line);
}

}  // namespace zel2c
