/*
 * traces.c - errors of the faster paths made to read as the text path's:
 * a command run by Tcl_EvalObjv quoted by its text, and a command that
 * fails at the top of a compiled script named by its text in the error
 * stack.
 */
#include "sites.h"

#include <string.h>

static Tcl_Obj *literal(const char *text) { return Tcl_NewStringObj(text, -1); }

/* What Tcl appends to the trace for a failing command: the same call, so
 * that the excerpt is cut exactly where Tcl cuts it. */
static Tcl_Obj *trace_step(const char *verb, const char *command, int length) {
  enum { LIMIT = 150 };
  return Tcl_ObjPrintf("\n    %s\n\"%.*s%s\"", verb, length > LIMIT ? LIMIT : length, command,
                       length > LIMIT ? "..." : "");
}

/* The error's state with the failing command quoted as `command` in the
 * trace and in the error stack (NULL: the stack as it is), and with another
 * line; with the public calls alone, and so that nothing marks the error as
 * logged already (which would keep the callers' commands out of the trace). */
static void replace_trace(Tcl_Interp *interp, Tcl_Obj *options, Tcl_Obj *trace, int error_line,
                          const char *list_text, Tcl_Obj *command) {
  Tcl_Obj *result = Tcl_GetObjResult(interp);
  Tcl_IncrRefCount(result);
  Tcl_Obj *info_key = literal("-errorinfo"), *stack_key = literal("-errorstack"),
          *line_key = literal("-errorline"), *stack = NULL;
  Tcl_IncrRefCount(info_key);
  Tcl_IncrRefCount(stack_key);
  Tcl_IncrRefCount(line_key);
  Tcl_DictObjRemove(NULL, options, info_key);
  Tcl_DictObjPut(NULL, options, line_key, Tcl_NewIntObj(error_line));
  int count;
  Tcl_Obj **frames;
  if (command != NULL && Tcl_DictObjGet(NULL, options, stack_key, &stack) == TCL_OK &&
      stack != NULL && zel_elements(stack, &count, &frames) == TCL_OK && count >= 2 &&
      strcmp(Tcl_GetString(frames[0]), "INNER") == 0 &&
      strcmp(Tcl_GetString(frames[1]), list_text) == 0) {
    stack = Tcl_DuplicateObj(stack);
    Tcl_ListObjReplace(NULL, stack, 1, 1, 1, &command);
    Tcl_DictObjPut(NULL, options, stack_key, stack);
  }
  Tcl_ResetResult(interp);
  Tcl_SetReturnOptions(interp, options);
  Tcl_AppendObjToErrorInfo(interp, trace);
  Tcl_SetObjResult(interp, result);
  Tcl_DecrRefCount(line_key);
  Tcl_DecrRefCount(stack_key);
  Tcl_DecrRefCount(info_key);
  Tcl_DecrRefCount(result);
}

/* Tcl_EvalObjv quotes a failing command in the trace as the list of its
 * words, and the error's line is then the command's first; the text path
 * quotes the script's own text and counts the lines before the command.  The
 * error is made to read as the text path's. */
void zel_quote_as_text(Tcl_Interp *interp, int count, Tcl_Obj *const words[], int lines_before,
                          const char *script, int script_length) {
  Tcl_Obj *options = Tcl_GetReturnOptions(interp, TCL_ERROR);
  Tcl_IncrRefCount(options);
  Tcl_Obj *key = literal("-errorinfo"), *trace = NULL;
  Tcl_IncrRefCount(key);
  Tcl_DictObjGet(NULL, options, key, &trace);
  Tcl_DecrRefCount(key);
  Tcl_Obj *list = Tcl_NewListObj(count, words);
  Tcl_IncrRefCount(list);
  Tcl_Parse parse;
  if (trace != NULL && Tcl_ParseCommand(NULL, script, script_length, 0, &parse) == TCL_OK) {
    int length = parse.commandSize;
    if (parse.term == parse.commandStart + length - 1) length--; /* not its terminator */
    int trace_length, list_length;
    const char *trace_text = zel_bytes(trace, &trace_length);
    const char *list_text = zel_bytes(list, &list_length);
    static const char *const verbs[] = {"while executing", "invoked from within"};
    for (int v = 0; v < 2; v++) {
      Tcl_Obj *step = trace_step(verbs[v], list_text, list_length);
      Tcl_IncrRefCount(step);
      int step_length;
      const char *step_text = zel_bytes(step, &step_length);
      int keep = trace_length - step_length;
      if (keep >= 0 && memcmp(trace_text + keep, step_text, (size_t)step_length) == 0) {
        Tcl_Obj *text_step = trace_step(verbs[v], parse.commandStart, length);
        Tcl_Obj *text_trace = Tcl_NewStringObj(trace_text, keep);
        Tcl_Obj *command = Tcl_NewStringObj(parse.commandStart, length);
        Tcl_IncrRefCount(text_step);
        Tcl_IncrRefCount(text_trace);
        Tcl_IncrRefCount(command);
        Tcl_AppendObjToObj(text_trace, text_step);
        replace_trace(interp, options, text_trace, lines_before + 1, list_text, command);
        Tcl_DecrRefCount(command);
        Tcl_DecrRefCount(text_trace);
        Tcl_DecrRefCount(text_step);
        v = 2;
      }
      Tcl_DecrRefCount(step);
    }
    Tcl_FreeParse(&parse);
  }
  Tcl_DecrRefCount(list);
  Tcl_DecrRefCount(options);
}

/* Tcl's error stack names a command that fails at the top of a compiled
 * script by the instruction that invoked it with the command's words
 * ("invokeStk1 set a b c"), and a command of a script evaluated as text by
 * its text.  The command is found again by its line and its number of
 * words, where a single one fits.  And a compiled script gives as the
 * error's line that of the innermost command compiled into it (in a braced
 * body, in brackets), a script evaluated as text that of the command at its
 * top that holds it: that line is returned where it is another (else 0),
 * for zel_set_error_line once the error is reported, which reads the first. */
int zel_stack_as_text(Tcl_Interp *interp, Tcl_Obj *script_object) {
  int length;
  const char *script = zel_bytes(script_object, &length);
  Tcl_Obj *options = Tcl_GetReturnOptions(interp, TCL_ERROR);
  Tcl_IncrRefCount(options);
  Tcl_Obj *stack_key = literal("-errorstack"), *line_key = literal("-errorline"),
          *info_key = literal("-errorinfo");
  Tcl_IncrRefCount(stack_key);
  Tcl_IncrRefCount(line_key);
  Tcl_IncrRefCount(info_key);
  Tcl_Obj *stack = NULL, *line_value = NULL, *trace = NULL, **frames, **words = NULL;
  int count, word_count = 0, error_line = 0, top_line = 0;
  if (Tcl_DictObjGet(NULL, options, line_key, &line_value) == TCL_OK && line_value != NULL &&
      Tcl_DictObjGet(NULL, options, info_key, &trace) == TCL_OK && trace != NULL &&
      Tcl_GetIntFromObj(NULL, line_value, &error_line) == TCL_OK) {
    /* The words of the command that failed at the top, if the stack says so. */
    if (!(Tcl_DictObjGet(NULL, options, stack_key, &stack) == TCL_OK && stack != NULL &&
          zel_elements(stack, &count, &frames) == TCL_OK && count >= 2 &&
          strcmp(Tcl_GetString(frames[0]), "INNER") == 0 &&
          zel_elements(frames[1], &word_count, &words) == TCL_OK && word_count > 1 &&
          strncmp(Tcl_GetString(words[0]), "invokeStk", 9) == 0))
      word_count = 0;
    const char *at = script, *end = script + length, *found = NULL;
    int lines = 1, found_length = 0, fits = 0;
    top_line = error_line;
    Tcl_Parse parse;
    while (at < end && Tcl_ParseCommand(NULL, at, (int)(end - at), 0, &parse) == TCL_OK) {
      for (const char *p = at; p < parse.commandStart; p++) lines += *p == '\n';
      const int first = lines;
      if (lines == error_line && word_count > 0 && parse.numWords == word_count - 1) {
        found = parse.commandStart;
        found_length = parse.commandSize;
        if (parse.term == found + found_length - 1) found_length--; /* not its terminator */
        fits++;
      }
      const char *last = parse.commandStart + parse.commandSize;
      if (parse.term == last - 1 && *parse.term == '\n') last--; /* the next line's */
      for (const char *p = parse.commandStart; p < last; p++) lines += *p == '\n';
      at = parse.commandStart + parse.commandSize;
      Tcl_FreeParse(&parse);
      if (first <= error_line && error_line <= lines) top_line = first;
      if (at > last) lines++;
      if (lines > error_line) break;
    }
    if (fits == 1) {
      Tcl_Obj *command = Tcl_NewStringObj(found, found_length);
      Tcl_IncrRefCount(command);
      Tcl_IncrRefCount(trace);
      replace_trace(interp, options, trace, error_line, Tcl_GetString(frames[1]), command);
      Tcl_DecrRefCount(trace);
      Tcl_DecrRefCount(command);
    }
  }
  Tcl_DecrRefCount(info_key);
  Tcl_DecrRefCount(line_key);
  Tcl_DecrRefCount(stack_key);
  Tcl_DecrRefCount(options);
  return top_line != error_line ? top_line : 0;
}

void zel_set_error_line(Tcl_Interp *interp, int line) {
  Tcl_Obj *options = Tcl_GetReturnOptions(interp, TCL_ERROR);
  Tcl_IncrRefCount(options);
  Tcl_Obj *key = literal("-errorinfo"), *trace = NULL;
  Tcl_IncrRefCount(key);
  if (Tcl_DictObjGet(NULL, options, key, &trace) == TCL_OK && trace != NULL) {
    Tcl_IncrRefCount(trace);
    replace_trace(interp, options, trace, line, NULL, NULL);
    Tcl_DecrRefCount(trace);
  }
  Tcl_DecrRefCount(key);
  Tcl_DecrRefCount(options);
}
