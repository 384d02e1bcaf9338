/*
 * frames.c - whether a command may read the frame of the script that
 * called it, which only the text path sets up as written.
 */
#define _GNU_SOURCE /* dladdr */
#include "sites.h"

#include <dlfcn.h>
#include <stdint.h>
#include <string.h>

/* A command that reads the frames of the scripts that called it (info
 * frame, in itself, in a procedure, lambda or method it runs, or in a
 * script it evaluates) finds the macro's command there on the text path,
 * as written and with its line.  Tcl_EvalObjv sets up no such frame (and
 * Tcl 8.6 crashes when info frame looks for it), and a list evaluation
 * shows the list instead of the text, so such a command takes the text
 * path.  Those that may read it are known by their C procedure, which all
 * procedures share, as do all aliases, coroutines and objects; an
 * ensemble by the command its subcommand maps to. */
static const char *const frame_reader_commands[] = {
    "::zel::reader::proc", "::zel::reader::alias", "::zel::reader::coroutine",
    "::zel::reader::object", "::tcl::info::frame", "::apply", "::catch", "::eval", "::for",
    "::foreach", "::if", "::interp", "::lmap", "::lsort", "::source", "::subst", "::switch",
    "::time", "::try", "::update", "::uplevel", "::vwait", "::while", "::tcl::dict::filter",
    "::tcl::dict::for", "::tcl::dict::map", "::tcl::dict::update", "::tcl::dict::with",
    "::tcl::namespace::eval", "::tcl::namespace::inscope"};
enum { FRAME_READERS = sizeof frame_reader_commands / sizeof *frame_reader_commands };

static struct {
  Tcl_ObjCmdProc *procs[FRAME_READERS]; /* a coroutine's is null in 8.6 */
  int known[FRAME_READERS];
  Tcl_ObjCmdProc *expr;
  int found;
} frame_readers;

static Tcl_ObjCmdProc *command_proc(Tcl_Command token) {
  Tcl_CmdInfo info;
  return Tcl_GetCommandInfoFromToken(token, &info) ? info.objProc : NULL;
}

void zel_find_frame_readers(Tcl_Interp *interp) {
  frame_readers.found = Tcl_EvalEx(interp,
                                   "namespace eval ::zel::reader {}\n"
                                   "proc ::zel::reader::proc {} {}\n"
                                   "interp alias {} ::zel::reader::alias {} list\n"
                                   "coroutine ::zel::reader::coroutine apply {{} {yield}}\n"
                                   "oo::object create ::zel::reader::object",
                                   -1, TCL_EVAL_GLOBAL) == TCL_OK;
  for (int i = 0; i < FRAME_READERS; i++) {
    Tcl_Command token = Tcl_FindCommand(interp, frame_reader_commands[i], NULL, TCL_GLOBAL_ONLY);
    frame_readers.known[i] = token != NULL;
    frame_readers.procs[i] = token != NULL ? command_proc(token) : NULL;
  }
  Tcl_Command expr = Tcl_FindCommand(interp, "::expr", NULL, TCL_GLOBAL_ONLY);
  frame_readers.expr = expr != NULL ? command_proc(expr) : NULL;
  Tcl_EvalEx(interp, "namespace delete ::zel::reader", -1, TCL_EVAL_GLOBAL);
}

/* What a command's C procedure tells of it: a reader above, expr, another
 * of Tcl's own commands (its procedure in Tcl's library), which reads no
 * frame, or a command of the program's or of another library's (a
 * ZEL_PROC, a Tk widget), which may evaluate any script.  Worked out once
 * for each procedure (a table of recent ones; one that cannot be placed is
 * not Tcl's). */
enum command_kind { FOREIGN, READER, EXPR, OWN };

static enum command_kind command_kind(const Tcl_CmdInfo *info) {
  enum { RECENT = 64 };
  static struct {
    Tcl_ObjCmdProc *proc;
    enum command_kind kind;
  } recent[RECENT];
  static const void *tcl_base;
  Tcl_ObjCmdProc *proc = info->objProc;
  if (!info->isNativeObjectProc || proc == NULL) return FOREIGN;
  unsigned slot = (unsigned)(((uintptr_t)proc >> 4) % RECENT);
  if (recent[slot].proc == proc) return recent[slot].kind;
  enum command_kind kind = FOREIGN;
  Dl_info place;
  if (tcl_base == NULL && dladdr((void *)Tcl_CreateInterp, &place) != 0) tcl_base = place.dli_fbase;
  if (tcl_base != NULL && dladdr((void *)proc, &place) != 0 && place.dli_fbase == tcl_base)
    kind = proc == frame_readers.expr ? EXPR : OWN;
  for (int i = 0; i < FRAME_READERS; i++)
    if (frame_readers.known[i] && proc == frame_readers.procs[i]) kind = READER;
  recent[slot].proc = proc;
  recent[slot].kind = kind;
  return kind;
}

static int is_frame_reader(Tcl_Command token, int count, Tcl_Obj *const words[]) {
  Tcl_CmdInfo info;
  if (!Tcl_GetCommandInfoFromToken(token, &info)) return 1;
  switch (command_kind(&info)) {
  case FOREIGN:
  case READER:
    return 1;
  case EXPR: /* it evaluates the scripts in brackets in its words */
    for (int i = 1; i < count; i++)
      if (strchr(Tcl_GetString(words[i]), '[') != NULL) return 1;
    return 0;
  case OWN:
    return 0;
  }
  return 1;
}

/* Whether the command of `count` words may read the frame.  Where that
 * cannot be told (a subcommand of an ensemble that is not in its map, as
 * an abbreviation, or a command that is not found), it may. */
int zel_reads_frame(int count, Tcl_Obj *const words[]) {
  if (!frame_readers.found) return 1;
  Tcl_Command token = Tcl_GetCommandFromObj(Zel_Interp, words[0]);
  enum { DEEPEST_ENSEMBLE = 8 };
  for (int depth = 0; token != NULL && Tcl_IsEnsemble(token); depth++) {
    Tcl_Obj *parameters = NULL, *map = NULL, *target = NULL, *name = NULL;
    Tcl_Namespace *home = NULL;
    int skipped = 0, target_words = 0;
    if (Tcl_GetEnsembleParameterList(NULL, token, &parameters) != TCL_OK ||
        (parameters != NULL && zel_length(parameters, &skipped) != TCL_OK))
      return 1;
    if (depth == DEEPEST_ENSEMBLE || 1 + skipped >= count ||
        Tcl_GetEnsembleMappingDict(NULL, token, &map) != TCL_OK || map == NULL ||
        Tcl_DictObjGet(NULL, map, words[1 + skipped], &target) != TCL_OK || target == NULL ||
        zel_length(target, &target_words) != TCL_OK ||
        Tcl_ListObjIndex(NULL, target, 0, &name) != TCL_OK || name == NULL)
      return 1;
    /* A full name (as all of Tcl's own ensembles map to) names the same
     * command from any namespace, and its object in the map keeps the
     * command found, for the next call. */
    const char *target_name = Tcl_GetString(name);
    if (target_name[0] == ':' && target_name[1] == ':')
      token = Tcl_GetCommandFromObj(Zel_Interp, name);
    else if (Tcl_GetEnsembleNamespace(NULL, token, &home) == TCL_OK)
      token = Tcl_FindCommand(Zel_Interp, target_name, home, 0);
    else
      return 1;
    /* The target's own words and the parameters come first: its
     * subcommand, if it is an ensemble too, is one of those. */
    if (target_words > 1 || skipped > 0)
      return token == NULL || Tcl_IsEnsemble(token) || is_frame_reader(token, 0, NULL);
    words += 1 + skipped;
    count -= 1 + skipped;
  }
  /* An unknown command goes to "unknown", which may read it. */
  return token == NULL || is_frame_reader(token, count, words);
}

