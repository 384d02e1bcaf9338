/*
 * internal.h - what the files of libzel share.  Nothing here is part of
 * the library's interface: every name is hidden from programs that link
 * the shared library, and prefixed so as not to clash with a program's
 * own names in the static one.
 */
#ifndef ZEL_INTERNAL_H_INCLUDED
#define ZEL_INTERNAL_H_INCLUDED

#include "zel.h"

#include <stdarg.h>
#include <stddef.h>
#include <stdio.h>
#include <tcl.h>
#ifdef __GLIBC__
#include <stdio_ext.h>
#endif

/* Tcl 9 counts bytes and elements in Tcl_Size; 8.6 in int. */
#if TCL_MAJOR_VERSION < 9 && !defined(TCL_SIZE_MAX)
typedef int Tcl_Size;
#endif

#ifndef ZEL_INTERNAL
#define ZEL_INTERNAL __attribute__((visibility("hidden")))
#endif

/* Work off a call's common path (errors, a site's first call), kept out of
 * the code of the calls that never take it. */
#define ZEL_COLD __attribute__((cold, noinline))

/* Bytes of script text that the runtime has read for its own bookkeeping
 * (to find a failing command, to tell a typed command complete): the tests
 * count it to see that this work grows in proportion to the scripts. */
ZEL_INTERNAL extern unsigned long zel_work;

/* An object's bytes and their number, and a list's elements, counted in
 * int as everywhere here (no script or value of 2 GB is kept). */
static inline const char *zel_bytes(Tcl_Obj *object, int *length) {
  Tcl_Size size;
  const char *bytes = Tcl_GetStringFromObj(object, &size);
  *length = (int)size;
  return bytes;
}

static inline int zel_elements(Tcl_Obj *list, int *count, Tcl_Obj ***elements) {
  Tcl_Size size = 0;
  int code = Tcl_ListObjGetElements(NULL, list, &size, elements);
  *count = (int)size;
  return code;
}

static inline int zel_length(Tcl_Obj *list, int *count) {
  Tcl_Size size = 0;
  int code = Tcl_ListObjLength(NULL, list, &size);
  *count = (int)size;
  return code;
}

/* The name that start-up reports carry (the program's argv[0]). */
ZEL_INTERNAL extern const char *zel_program_name;

/* ---- output order ---- */

/* C's stdio and Tcl's channels buffer separately; flushing at each switch
 * from one to the other keeps their output in program order, which matters
 * most when stdout is a pipe and both are fully buffered.  Each macro call
 * does it twice, in line, and an empty buffer is not flushed. */
static inline void zel_flush_c_output(void) {
#ifdef __GLIBC__
  if (__fpending(stdout) == 0) return;
#endif
  fflush(stdout);
}

static inline void zel_flush_tcl_output(void) {
  /* Before Zel_Init Tcl has no channels, and asking for one crashes. */
  if (Zel_Interp == NULL) return;
  Tcl_Channel out = Tcl_GetStdChannel(TCL_STDOUT);
  if (out != NULL && Tcl_OutputBuffered(out) > 0) Tcl_Flush(out);
}

/* ---- holding and reporting errors (report.c) ---- */

/*
 * A script that C code evaluates from inside a command written in C may
 * fail with an error that the command passes on to the script that called
 * it; that script's evaluator reports it then, once, with the whole trace
 * (or the script catches it).  So such an error is held by the command's
 * frame, and reported only if the command does not pass it on: when it
 * returns another code, returns an error that is not this one any more, or
 * evaluates more script first.
 */
struct command_frame {
  Tcl_Obj *file; /* where the held error is to be reported */
  int line;
  Tcl_Obj *trace; /* the held error's trace; NULL when none is held */
  int message_only; /* it is a typed call's message, with no trace yet */
};

/* The command whose C code is running now, outside any evaluation it
 * started; NULL when no command is (the program's own code, or an
 * evaluation in between). */
ZEL_INTERNAL extern struct command_frame *zel_current_command;

/* What an error report needs to know of the script that failed: the file
 * and line of its first line (line 0 when it has none), its text, and
 * whether it is a whole script file (as with "source", its trace ends with
 * the file's name and line). */
struct origin {
  const char *file;
  int line;
  const char *script;
  int length;
  int whole_file;
};

ZEL_INTERNAL void zel_out_of_memory(void);
/* "FILE:LINE: text", or "FILE: text" when there is no line to name. */
ZEL_INTERNAL void zel_report_message(const char *file, int line, const char *text);
/* After a report whose text is `text`: a line that hints at its cause,
 * where one is known. */
ZEL_INTERNAL void zel_report_hint(const char *file, int line, const char *text);
/* 1 when Zel_Init has run and this is its thread; else reports the call
 * and returns 0. */
ZEL_INTERNAL int zel_need_interp(const char *file, int line);
/* Called by Zel_Init: the thread it runs on is the interpreter's. */
ZEL_INTERNAL void zel_set_interp_thread(void);
/* 1 on that thread, once Zel_Init has run; a load from the thread's own
 * block, so that every call can afford to look. */
#define ZEL_THREAD_LOCAL _Thread_local __attribute__((tls_model("initial-exec")))
ZEL_INTERNAL extern ZEL_THREAD_LOCAL int zel_interp_thread_here;
ZEL_INTERNAL int zel_on_interp_thread(void);
ZEL_INTERNAL void zel_report_held_error(struct command_frame *frame);

/* Called before each evaluation; returns the command that asked for it (or
 * NULL), to be given back to zel_leave_evaluation.  An error that command
 * still holds was not passed on, since the interpreter's state is about to
 * be replaced.  Inline, as every call makes them. */
static inline struct command_frame *zel_enter_evaluation(void) {
  struct command_frame *caller = zel_current_command;
  if (caller != NULL) zel_report_held_error(caller);
  zel_current_command = NULL;
  return caller;
}

static inline void zel_leave_evaluation(struct command_frame *caller) {
  zel_current_command = caller;
}

/* The error's trace (errorInfo), a reference the caller owns. */
ZEL_INTERNAL Tcl_Obj *zel_error_trace(Tcl_Interp *interp, int code);
ZEL_INTERNAL void zel_report_failure(const struct origin *origin, Tcl_Interp *interp, int code,
                                   struct command_frame *caller);

/* ---- building scripts (build.c) ---- */

ZEL_INTERNAL void zel_format_double(char text[64], double value);
/* Returns 0 when a piece could not be added (already reported). */
ZEL_INTERNAL int zel_build_script(Tcl_DString *script, const char *file, int line,
                                const char *format, va_list args);

/* ---- call sites (sites.c) ---- */

ZEL_INTERNAL void zel_find_frame_readers(Tcl_Interp *interp);
/* Runs the call through its site, setting *code; 0 (nothing run) when the
 * text path is to take the call. */
ZEL_INTERNAL int zel_evaluate_at_site(const char *file, int line, const char *format, va_list args,
                                    int *code);

/* ---- evaluation (eval.c) ---- */

ZEL_INTERNAL int zel_evaluate_script(const struct origin *origin);
/* The text path of a call: its script built into `script` (0, with the
 * interpreter's result set, when an argument was refused and reported),
 * then evaluated, which frees it. */
ZEL_INTERNAL int zel_build_call_script(Tcl_DString *script, const char *file, int line,
                                       const char *format, va_list args);
ZEL_INTERNAL int zel_evaluate_call_script(Tcl_DString *script, const char *file, int line);
ZEL_INTERNAL char *zel_copy_string(const char *s, size_t length);

/* ---- standard input (stdin.c) ---- */

ZEL_INTERNAL int zel_reading_stdin(void);

/* ---- commands never installed (uninstalled.c) ---- */

ZEL_INTERNAL void zel_note_installed(const char *name);
/* For a report that begins `invalid command name "NAME"` where NAME is a
 * ZEL_PROC's command whose installer has not run: a hint saying so (a
 * reference the caller owns); else NULL. */
ZEL_INTERNAL Tcl_Obj *zel_uninstalled_hint(const char *report);

/* ---- background errors (background.c) ---- */

/* Keeps the script text that the call at file:line evaluated, to find in it
 * later the commands of an event's script that fails. */
ZEL_INTERNAL void zel_remember_macro_text(const char *file, int line, const char *text, int length);
ZEL_INTERNAL void zel_set_up_background_errors(Tcl_Interp *interp);

/* ---- event loop and start-up (loop.c, init.c) ---- */

ZEL_INTERNAL void zel_set_up(Tcl_Interp *interp, const char *script);
ZEL_INTERNAL void zel_set_up_event_loop(Tcl_Interp *interp);

#endif
