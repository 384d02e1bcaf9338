// One translation from start to end: the run state set up from the
// options, the translation loop that hands each macro keyword to its
// handler, and the failures that end a run.
#include <algorithm>
#include <cstring>
#include <new>

#include "handlers.h"
#include "scan.h"

namespace zel2c {

Run::Run(Input &in, std::string name, Output &output, Output &diagnostics, const Options &opts)
    : fileIn(in),
      fileName(std::move(name)),
      dynamicFlag(opts.dynamicFlag),
      krFlag(opts.krFlag),
      compress_flag(opts.compress_flag),
      fastPassThrough(opts.fastPassThrough),
      wideVectors(opts.wideVectors && HasWideVectors()),
      filesRead(opts.filesRead),
      out(output),
      diag(&diagnostics) {
  includePath.reserve(1 + opts.includeDirs.size());
  includePath.emplace_back(".");
  for (const std::string &dir : opts.includeDirs) {
    includePath.push_back(dir);
    maxIncludePathLength = std::max(maxIncludePathLength, dir.size());
  }
  if (opts.checkScripts != Options::kNoCheck)
    scriptCheck = std::make_unique<ScriptChecking>(*this, opts.checkScripts == Options::kError);
}

// A UTF-8 byte order mark is accepted by compilers only as a file's first
// bytes: it goes before the prologue, and the text after it is line 1 as it
// was, where a "#" still begins a directive.
static void PassByteOrderMark(Run &r) {
  static constexpr char kMark[] = "\xEF\xBB\xBF";
  ByteReader &in = r.fileIn;
  if (!in.Ensure(3) || std::memcmp(in.Cursor(), kMark, 3) != 0) return;
  r.out.WriteLiteral(kMark);
  in.Advance(in.Cursor() + 3);
}

void ProcessFile(Run &r) {
  PassByteOrderMark(r);
  WritePrologue(r);
  std::vector<std::string> azProcs;
  do {
    const egTokenType type = PassPlainText(r) ? r.tokenType : PassNextCToken(r);
    if (type >= BEGIN_TCL && type <= INSTALL_CMDS && r.token.find('\n') != std::string::npos) {
      // A keyword split by line splices: its newlines go before what
      // replaces it, so that the lines after it keep their numbers, and the
      // keyword, should it be written, goes as the compiler reads it.
      for (char c : r.token)
        if (c == '\n') r.out.Put('\n');
      r.token = WithoutSplices(r.token);
    }
    switch (type) {
      case BEGIN_TCL:
      case BEGIN_TCL_INT:
      case BEGIN_TCL_STR:
      case BEGIN_TCL_DBL: ProcessInlineMacro(r, type); break;
      case INCLUDE_TCL: ProcessIncludeMacro(r); break;
      case DEFINE_PROC: ProcessDefineProc(r, azProcs); break;
      case INSTALL_CMDS: ProcessInstallCmds(r); break;
      case END_OF_FILE: break;
      case SPACE:
      case LEFT_PAREN:
      case RIGHT_PAREN:
      case LEFT_BRACE:
      case RIGHT_BRACE:
      case NEWLINE:
      case MISCELLANEOUS:
        PrintToken(r);
        ResyncAfterGroupEnd(r);
        break;
    }
  } while (r.tokenType != END_OF_FILE);
  AppendProcInstaller(r, azProcs);
}

int Translate(Input &in, const std::string &fileName, Output &out, Output &diag,
              const Options &opts) {
  std::unique_ptr<Run> r;
  try {
    r = std::make_unique<Run>(in, fileName, out, diag, opts);
    int status = 1;
    try {
      ProcessFile(*r);
      status = std::min(r->errorCount, 255);
    } catch (const FatalError &e) {
      status = e.status;
    } catch (const InputError &e) {
      WriteDiag(diag, "Can't read \"%.*s\": %s\n", 900, fileName.c_str(), std::strerror(e.err));
    } catch (const std::bad_alloc &) {
      WriteDiag(diag, "Out of memory.\n");
    }
    // What was written before a fatal error stays written.
    r->out.Flush();
    return status;
  } catch (const OutputError &e) {
    WriteDiag(diag, "Can't write the output: %s\n", std::strerror(e.err));
  } catch (const std::bad_alloc &) {
    WriteDiag(diag, "Out of memory.\n");
  }
  return 1;
}

}  // namespace zel2c
