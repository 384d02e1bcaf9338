/*
 * failure.h - where in a script the command is that failed, found through
 * Tcl's error line and the error's trace.  Internal to libzel.
 */
#ifndef ZEL_FAILURE_H_INCLUDED
#define ZEL_FAILURE_H_INCLUDED

#include <tcl.h>

#define ZEL_INTERNAL __attribute__((visibility("hidden")))

/* Where the innermost failing command that the trace lets us find is. */
struct zel_located {
  Tcl_Obj *file; /* a file the script sourced or an embedded script (a
                  * reference the caller owns), or NULL for the script */
  int line;      /* counted from 1 in that file or in the script */
};

/* Keeps a copy of an embedded script that runs, so that the procedures it
 * defines can be found in it when they fail later. */
ZEL_INTERNAL void zel_remember_embedded_script(const char *name, const char *text);

/* Finds the failing command of the error whose trace is `trace`, after an
 * evaluation of `script` (`length` bytes) that ended with Tcl's error line
 * `error_line` (0: on any line).  Where nothing better is found, that is
 * the line; where no command of the script shows in the trace, line 1, and
 * the result is 0. */
ZEL_INTERNAL int zel_locate_failure(Tcl_Interp *interp, const char *script, int length,
                                    int error_line, Tcl_Obj *trace, struct zel_located *where);

#endif
