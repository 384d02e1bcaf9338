// ZEL_PROC turns the C function that follows it into a script command;
// ZEL_INSTALL_COMMANDS calls the installer that registers a file's commands.
#include "handlers.h"

namespace zel2c {

int GetArgument(Run &r, std::string &word) {
  int c = GetInput(r);
  if (c != '(') {
    PrintToken(r);
    PushBackIntoInput(r, c);
    return 1;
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
    return 1;
  }
  while (IsSpace(c)) c = GetInput(r);
  if (c == ')') return 0;
  r.out.Write(r.token);
  r.out.Put(' ');
  r.out.Write(word);
  r.out.Put(' ');
  KeepLineNumbers(r, line);
  return 1;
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
// mere declaration.
void OpenBody(Run &r) {
  for (;;) {
    int c = GetInput(r);
    PushBackIntoInput(r, c);
    if (!IsSpace(c) && c != '/' && c != '{' && !(c == '#' && r.lineStart)) return;
    GetNextCToken(r);
    PrintToken(r);
    ResyncAfterGroupEnd(r);
    if (r.token == "{") return r.out.WriteLiteral(kUseParameters);
    if (r.token == "/") return;
  }
}

}  // namespace

void ProcessDefineProc(Run &r, std::vector<std::string> &azProcs) {
  const long long line = r.fileLine;
  std::string zCmdname;
  if (GetArgument(r, zCmdname)) return;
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
  azProcs.push_back(std::move(zCmdname));
  OpenBody(r);
}

void ProcessInstallCmds(Run &r) {
  const long long line = r.fileLine;
  int c = GetInput(r);
  PushBackIntoInput(r, c);
  const std::string zOwn = SanitizeName(r.fileName, true);
  std::string zFilename = zOwn;
  if (c == '(') {
    std::string arg;
    if (GetArgument(r, arg)) return;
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
