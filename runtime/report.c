/*
 * report.c - error reports, and the errors that commands written in C
 * hold until it is clear whether they pass them on.
 */
#include "internal.h"
#include "failure.h"

#include <stdio.h>
#include <stdlib.h>

unsigned long zel_work;

void zel_out_of_memory(void) {
  fputs("zel: out of memory\n", stderr);
  abort();
}

/* Every report goes out here: "FILE:LINE: text", or "FILE: text" when there
 * is no line to name. */
void zel_report_message(const char *file, int line, const char *text) {
  zel_flush_c_output();
  /* on another thread Tcl would make that thread channels of its own */
  if (zel_on_interp_thread()) zel_flush_tcl_output();
  if (file == NULL) file = "(unknown file)";
  if (line > 0)
    fprintf(stderr, "%s:%d: %s\n", file, line, text);
  else
    fprintf(stderr, "%s: %s\n", file, text);
  zel_report_hint(file, line, text);
}

void zel_report_hint(const char *file, int line, const char *text) {
  if (!zel_on_interp_thread()) return;
  Tcl_Obj *hint = zel_uninstalled_hint(text);
  if (hint == NULL) return;
  if (line > 0)
    fprintf(stderr, "%s:%d: %s\n", file, line, Tcl_GetString(hint));
  else
    fprintf(stderr, "%s: %s\n", file, Tcl_GetString(hint));
  Tcl_DecrRefCount(hint);
}

/* The interpreter belongs to the thread that created it: Tcl keeps its
 * state per thread, so a call from another one would run on memory that
 * thread uses at the same time. */
ZEL_THREAD_LOCAL int zel_interp_thread_here;

void zel_set_interp_thread(void) { zel_interp_thread_here = 1; }

int zel_on_interp_thread(void) { return Zel_Interp != NULL && zel_interp_thread_here; }

int zel_need_interp(const char *file, int line) {
  if (Zel_Interp == NULL) {
    zel_report_message(file, line, "Zel_Init has not been called");
    return 0;
  }
  if (zel_on_interp_thread()) return 1;
  zel_report_message(file, line,
                     "called from another thread than the one that called Zel_Init; "
                     "the interpreter may only be used from that thread");
  return 0;
}

/* The command whose C code is running now, outside any evaluation it
 * started; NULL when no command is (the program's own code, or an
 * evaluation in between). */
struct command_frame *zel_current_command = NULL;

void zel_report_held_error(struct command_frame *frame) {
  if (frame == NULL || frame->trace == NULL) return;
  zel_report_message(Tcl_GetString(frame->file), frame->line, Tcl_GetString(frame->trace));
  Tcl_DecrRefCount(frame->file);
  Tcl_DecrRefCount(frame->trace);
  frame->trace = NULL;
}

Tcl_Obj *zel_error_trace(Tcl_Interp *interp, int code) {
  Tcl_Obj *options = Tcl_GetReturnOptions(interp, code);
  Tcl_Obj *key = Tcl_NewStringObj("-errorinfo", -1);
  Tcl_Obj *trace = NULL;
  Tcl_IncrRefCount(options);
  Tcl_IncrRefCount(key);
  Tcl_DictObjGet(NULL, options, key, &trace);
  if (trace == NULL) trace = Tcl_GetObjResult(interp);
  Tcl_IncrRefCount(trace);
  Tcl_DecrRefCount(key);
  Tcl_DecrRefCount(options);
  return trace;
}

/*
 * Reports the error that an evaluation of `origin` ended with, or hands it
 * to `caller`, the command that asked for the evaluation (see
 * command_frame).  The trace (errorInfo) begins with the message, so it is
 * all that is printed after the place.
 */
void zel_report_failure(const struct origin *origin, Tcl_Interp *interp, int code,
                           struct command_frame *caller) {
  int error_line = Tcl_GetErrorLine(interp);
  Tcl_Obj *trace = zel_error_trace(interp, code);
  struct zel_located where;
  zel_locate_failure(interp, origin->script, origin->length, error_line, trace, &where);
  if (origin->whole_file) {
    /* As "source" does: the line of the command at the script's top level. */
    Tcl_DecrRefCount(trace);
    Tcl_AppendObjToErrorInfo(
        interp, Tcl_ObjPrintf("\n    (file \"%s\" line %d)", origin->file, error_line));
    trace = zel_error_trace(interp, code);
  }
  Tcl_Obj *file = where.file;
  int line = where.line;
  if (file == NULL) {
    file = Tcl_NewStringObj(origin->file != NULL ? origin->file : "(unknown file)", -1);
    Tcl_IncrRefCount(file);
    line = origin->line > 0 ? origin->line + line - 1 : 0;
  }
  if (caller != NULL) {
    zel_report_held_error(caller);
    caller->file = file;
    caller->line = line;
    caller->trace = trace;
    caller->message_only = 0;
    return;
  }
  zel_report_message(Tcl_GetString(file), line, Tcl_GetString(trace));
  Tcl_DecrRefCount(file);
  Tcl_DecrRefCount(trace);
}
