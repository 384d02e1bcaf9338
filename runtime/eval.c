/*
 * eval.c - Zel_Eval and its typed forms.  The tests also build the library
 * with ZEL_CALL_SITES=0, where every call takes the text path, to compare
 * the two.
 */
#include "internal.h"

#ifndef ZEL_CALL_SITES
#define ZEL_CALL_SITES 1
#endif

#include <stdlib.h>
#include <string.h>

/* Evaluates a script at global level with C's output flushed before and
 * Tcl's after, and reports its error (see zel_report_failure). */
int zel_evaluate_script(const struct origin *origin) {
  Tcl_Interp *interp = Zel_Interp;
  struct command_frame *caller = zel_enter_evaluation();
  zel_flush_c_output();
  int code = Tcl_EvalEx(interp, origin->script, origin->length, TCL_EVAL_GLOBAL);
  zel_flush_tcl_output();
  zel_leave_evaluation(caller);
  if (code == TCL_ERROR) zel_report_failure(origin, interp, code, caller);
  return code;
}

int zel_build_call_script(Tcl_DString *script, const char *file, int line, const char *format,
                          va_list args) {
  Tcl_DStringInit(script);
  if (zel_build_script(script, file, line, format, args)) return 1;
  Tcl_DStringFree(script);
  Tcl_SetObjResult(Zel_Interp, Tcl_NewStringObj("bad arguments to Zel_Eval", -1));
  return 0;
}

int zel_evaluate_call_script(Tcl_DString *script, const char *file, int line) {
  struct origin origin = {file, line, Tcl_DStringValue(script), Tcl_DStringLength(script), 0};
  zel_remember_macro_text(file, line, origin.script, origin.length);
  int code = zel_evaluate_script(&origin);
  Tcl_DStringFree(script);
  return code;
}

/* Builds and evaluates; returns the completion code, ZEL_ERROR (reported)
 * when the script could not be built. */
static int evaluate(const char *file, int line, const char *format, va_list args) {
  if (!zel_interp_thread_here && !zel_need_interp(file, line)) return TCL_ERROR;
  int code;
  if (ZEL_CALL_SITES && zel_evaluate_at_site(file, line, format, args, &code)) return code;
  Tcl_DString script;
  if (!zel_build_call_script(&script, file, line, format, args)) return TCL_ERROR;
  return zel_evaluate_call_script(&script, file, line);
}

/* A typed call whose script gave no value of its type fails with `message`
 * in the interpreter, held and reported as a script's error is (see
 * command_frame): a command that passes it on leaves it to its caller, and a
 * script that catches it hears nothing. */
static void fail_typed_call(const char *file, int line, Tcl_Obj *message) {
  Tcl_IncrRefCount(message);
  /* no trace left of an earlier error, so that the error's is the message */
  Tcl_ResetResult(Zel_Interp);
  Tcl_SetObjResult(Zel_Interp, message);
  struct command_frame *caller = zel_current_command;
  if (caller == NULL) {
    zel_report_message(file, line, Tcl_GetString(message));
    Tcl_DecrRefCount(message);
    return;
  }
  zel_report_held_error(caller);
  caller->file = Tcl_NewStringObj(file != NULL ? file : "(unknown file)", -1);
  Tcl_IncrRefCount(caller->file);
  caller->line = line;
  caller->trace = message;
  caller->message_only = 1;
}

/* For the typed forms "return" yields a value like a plain result; break and
 * continue outside a loop are errors as in a procedure. */
static int evaluate_for_value(const char *file, int line, const char *format, va_list args) {
  int code = evaluate(file, line, format, args);
  if (code == TCL_RETURN) return TCL_OK;
  if (code == TCL_OK || code == TCL_ERROR) return code;
  fail_typed_call(file, line,
                  Tcl_ObjPrintf("script ended with completion code %d, not a value", code));
  return TCL_ERROR;
}

int Zel_Eval(const char *file, int line, const char *format, ...) {
  va_list args;
  va_start(args, format);
  int code = evaluate(file, line, format, args);
  va_end(args);
  return code;
}

int Zel_EvalInt(const char *file, int line, const char *format, ...) {
  va_list args;
  va_start(args, format);
  int code = evaluate_for_value(file, line, format, args);
  va_end(args);
  if (code != TCL_OK) return 0;
  Tcl_WideInt value;
  Tcl_Obj *result = Tcl_GetObjResult(Zel_Interp);
  if (Tcl_GetWideIntFromObj(Zel_Interp, result, &value) != TCL_OK) {
    fail_typed_call(file, line, Tcl_GetObjResult(Zel_Interp));
    return 0;
  }
  if (value < -2147483647 - 1 || value > 2147483647) {
    fail_typed_call(file, line,
                    Tcl_ObjPrintf("integer value too large for an int: %s", Tcl_GetString(result)));
    return 0;
  }
  return (int)value;
}

double Zel_EvalDouble(const char *file, int line, const char *format, ...) {
  va_list args;
  va_start(args, format);
  int code = evaluate_for_value(file, line, format, args);
  va_end(args);
  if (code != TCL_OK) return 0.0;
  double value;
  if (Tcl_GetDoubleFromObj(Zel_Interp, Tcl_GetObjResult(Zel_Interp), &value) != TCL_OK) {
    fail_typed_call(file, line, Tcl_GetObjResult(Zel_Interp));
    return 0.0;
  }
  return value;
}

char *zel_copy_string(const char *s, size_t length) {
  char *copy = malloc(length + 1);
  if (copy == NULL) zel_out_of_memory();
  memcpy(copy, s, length);
  copy[length] = '\0';
  return copy;
}

/* Tcl holds a NUL character as the two bytes C0 80 (so that its strings
 * need no length); a C string has the NUL itself. */
static char *copy_result(const char *s, int length) {
  char *copy = zel_copy_string(s, (size_t)length);
  char *from = memchr(copy, 0xC0, (size_t)length);
  if (from == NULL) return copy;
  char *to = from, *end = copy + length;
  while (from < end) {
    if ((unsigned char)from[0] == 0xC0 && from + 1 < end && (unsigned char)from[1] == 0x80) {
      *to++ = '\0';
      from += 2;
    } else {
      *to++ = *from++;
    }
  }
  *to = '\0';
  return copy;
}

char *Zel_EvalString(const char *file, int line, const char *format, ...) {
  va_list args;
  va_start(args, format);
  int code = evaluate_for_value(file, line, format, args);
  va_end(args);
  if (code != TCL_OK) return zel_copy_string("", 0);
  int length;
  const char *result = zel_bytes(Tcl_GetObjResult(Zel_Interp), &length);
  return copy_result(result, length);
}
