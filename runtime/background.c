/*
 * background.c - errors in event callbacks (background errors): the
 * script's own bgerror procedure, and the report, at the place the
 * callback's text came from where that can be found.
 */
#define _GNU_SOURCE /* memmem */
#include "internal.h"
#include "failure.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* ---- the texts macros evaluated ---- */

/* A callback's script is text that a macro's script handed to a command
 * (after, bind, a widget's -command), and Tcl keeps no trace of where it
 * came from.  So the text of each macro call site is kept, the last one it
 * evaluated, to look for the callback's commands in when one fails.  Only
 * texts of a size a script of the program's own has, and no more of them
 * than a program has call sites: a call whose text is made of large values
 * is not kept. */
enum {
  TEXT_LIMIT = 262144,     /* bytes of one text kept */
  TEXTS_TOTAL = 8 << 20,   /* and of all of them */
  TEXT_BUCKETS = 1024
};

struct macro_text {
  const char *file_address; /* what the call passed, to find it again */
  char *file;               /* a copy, to report with */
  int line;
  char *text;
  int length;
  struct macro_text *next;
};

static struct macro_text **macro_texts; /* TEXT_BUCKETS lists, from the first text kept */
static long texts_total;

void zel_remember_macro_text(const char *file, int line, const char *text, int length) {
  if (file == NULL || length > TEXT_LIMIT) return;
  if (macro_texts == NULL) {
    macro_texts = calloc(TEXT_BUCKETS, sizeof *macro_texts);
    if (macro_texts == NULL) zel_out_of_memory();
  }
  uintptr_t key = ((uintptr_t)file >> 3) * 31 + (uintptr_t)line;
  struct macro_text **bucket = &macro_texts[key % TEXT_BUCKETS], *known = *bucket;
  while (known != NULL && (known->file_address != file || known->line != line)) known = known->next;
  if (known != NULL && known->length == length && memcmp(known->text, text, (size_t)length) == 0)
    return;
  long added = length - (known != NULL ? known->length : 0);
  if (known == NULL) added += (long)strlen(file);
  if (texts_total + added > TEXTS_TOTAL) return;
  texts_total += added;
  if (known == NULL) {
    known = malloc(sizeof *known);
    if (known == NULL) zel_out_of_memory();
    known->file_address = file;
    known->file = zel_copy_string(file, strlen(file));
    known->line = line;
    known->text = NULL;
    known->next = *bucket;
    *bucket = known;
  }
  free(known->text);
  known->text = zel_copy_string(text, (size_t)length);
  known->length = length;
}

/* ---- finding the callback's place ---- */

static const char invoked_from[] = "\n    invoked from within\n\"";

/* The trace without its last step, the callback's own ("after" script),
 * (command bound to event), ...: the kept texts do not show it. */
static int without_last_step(const char *trace, int length) {
  if (length == 0 || trace[length - 1] != ')') return length;
  for (int at = length - 1; at >= 5; at--)
    if (memcmp(trace + at - 5, "\n    (", 6) == 0) return trace[at - 6] == '"' ? at - 5 : length;
  return length;
}

static const char while_executing[] = "\n    while executing\n\"";

/* The heading of the last command the trace shows in its first `end`
 * bytes, found from the end; *invoked tells which heading it is. */
static const char *last_heading(const char *trace, int end, int *invoked) {
  for (const char *p = trace + end - 1; p >= trace; p--) {
    if (*p != '\n') continue;
    size_t left = (size_t)(trace + end - p);
    if (left >= sizeof invoked_from - 1 && memcmp(p, invoked_from, sizeof invoked_from - 1) == 0) {
      *invoked = 1;
      return p;
    }
    if (left >= sizeof while_executing - 1 &&
        memcmp(p, while_executing, sizeof while_executing - 1) == 0) {
      *invoked = 0;
      return p;
    }
  }
  return NULL;
}

struct place {
  Tcl_Obj *file; /* NULL while none is found */
  int line;
};

/* Looks for the commands of the trace's first `end` bytes, from the last
 * one shown, in `script`; `from` names where the script's first line is, or
 * is NULL when only a place in a file (an embedded or sourced script that a
 * procedure of the trace belongs to) will do. */
static int locate_in(Tcl_Interp *interp, const char *script, int length, Tcl_Obj *trace,
                     const struct macro_text *from, struct place *place) {
  struct zel_located where;
  if (!zel_locate_failure(interp, script, length, 0, trace, &where)) return 0;
  if (where.file == NULL && from == NULL) return 0;
  if (where.file != NULL) {
    place->file = where.file;
    place->line = where.line;
  } else {
    place->file = Tcl_NewStringObj(from->file, -1);
    Tcl_IncrRefCount(place->file);
    place->line = from->line + where.line - 1;
  }
  return 1;
}

/* Reading the trace from its outermost command inwards, the first command
 * that stands in one kept text alone, or that is a procedure's call whose
 * body a script file holds, gives the place. */
static struct place find_place(Tcl_Interp *interp, Tcl_Obj *trace_object) {
  struct place place = {NULL, 0};
  int length;
  const char *trace = zel_bytes(trace_object, &length);
  int end = without_last_step(trace, length);
  /* Each command looked for costs a search of the kept texts: the outermost
   * ones of a deep trace are enough. */
  enum { COMMANDS_LOOKED_FOR = 32 };
  for (int looked = 0; end > 0 && place.file == NULL && looked < COMMANDS_LOOKED_FOR; looked++) {
    int invoked;
    const char *heading = last_heading(trace, end, &invoked);
    if (heading == NULL) break;
    const char *command = heading + (invoked ? sizeof invoked_from : sizeof while_executing) - 1;
    int command_length = (int)(trace + end - 1 - command); /* without its closing quote */
    int cut = command_length >= 3 && memcmp(command + command_length - 3, "...", 3) == 0;
    if (trace[end - 1] == '"' && command_length > 0 && !cut) {
      Tcl_Obj *part = Tcl_NewStringObj(trace, end);
      Tcl_IncrRefCount(part);
      if (!locate_in(interp, command, command_length, part, NULL, &place)) {
        const struct macro_text *holder = NULL;
        int holders = 0;
        for (int b = 0; macro_texts != NULL && b < TEXT_BUCKETS && holders < 2; b++)
          for (const struct macro_text *m = macro_texts[b]; m != NULL && holders < 2; m = m->next)
            if (memmem(m->text, (size_t)m->length, command, (size_t)command_length) != NULL) {
              holder = m;
              holders++;
            }
        if (holders == 1) locate_in(interp, holder->text, holder->length, part, holder, &place);
      }
      Tcl_DecrRefCount(part);
    }
    /* one command further in: the trace up to the command this one invoked */
    if (!invoked) break;
    end = without_last_step(trace, (int)(heading - trace));
  }
  return place;
}

/* ---- the report ---- */

static void report(Tcl_Interp *interp, const char *what, Tcl_Obj *trace) {
  struct place place = find_place(interp, trace);
  zel_flush_c_output();
  zel_flush_tcl_output();
  const char *file = place.file != NULL ? Tcl_GetString(place.file) : zel_program_name;
  if (place.file != NULL)
    fprintf(stderr, "%s:%d: %s: %s\n", file, place.line, what, Tcl_GetString(trace));
  else
    fprintf(stderr, "%s: %s: %s\n", file, what, Tcl_GetString(trace));
  zel_report_hint(file, place.line, Tcl_GetString(trace));
  if (place.file != NULL) Tcl_DecrRefCount(place.file);
}

static Tcl_Obj *option(Tcl_Obj *options, const char *name) {
  Tcl_Obj *key = Tcl_NewStringObj(name, -1), *value = NULL;
  Tcl_IncrRefCount(key);
  if (Tcl_DictObjGet(NULL, options, key, &value) != TCL_OK) value = NULL;
  Tcl_DecrRefCount(key);
  return value;
}

/* A bgerror procedure of the script's is called as tclsh and wish call it:
 * with the message, errorInfo and errorCode set; break drops the errors
 * still waiting.  Tk's own, a dialog, is what the runtime's report
 * replaces.  Returns 0 when there is none. */
static int call_scripts_bgerror(Tcl_Interp *interp, Tcl_Obj *message, Tcl_Obj *options,
                                int *code) {
  if (Tcl_FindCommand(interp, "::bgerror", NULL, TCL_GLOBAL_ONLY) == NULL) return 0;
  if (Tcl_EvalEx(interp, "namespace origin ::bgerror", -1, TCL_EVAL_GLOBAL) == TCL_OK &&
      strcmp(Tcl_GetStringResult(interp), "::tk::dialog::error::bgerror") == 0)
    return 0;
  Tcl_Obj *trace = option(options, "-errorinfo"), *error_code = option(options, "-errorcode");
  if (trace != NULL) Tcl_SetVar2Ex(interp, "errorInfo", NULL, trace, TCL_GLOBAL_ONLY);
  if (error_code != NULL) Tcl_SetVar2Ex(interp, "errorCode", NULL, error_code, TCL_GLOBAL_ONLY);
  Tcl_Obj *words[2] = {Tcl_NewStringObj("::bgerror", -1), message};
  Tcl_IncrRefCount(words[0]);
  *code = Tcl_EvalObjv(interp, 2, words, TCL_EVAL_GLOBAL);
  Tcl_DecrRefCount(words[0]);
  zel_flush_c_output();
  zel_flush_tcl_output();
  if (*code == TCL_ERROR) {
    Tcl_Obj *own = zel_error_trace(interp, TCL_ERROR);
    report(interp, "bgerror failed on a background error", own);
    Tcl_DecrRefCount(own);
    report(interp, "background error", trace != NULL ? trace : message);
  }
  *code = *code == TCL_BREAK ? TCL_BREAK : TCL_OK;
  return 1;
}

static int report_background_error(void *data, Tcl_Interp *interp, int objc,
                                   Tcl_Obj *const objv[]) {
  (void)data;
  if (objc != 3) {
    Tcl_WrongNumArgs(interp, 1, objv, "message options");
    return TCL_ERROR;
  }
  Tcl_Obj *message = objv[1], *options = objv[2];
  Tcl_IncrRefCount(message);
  Tcl_IncrRefCount(options);
  int code = TCL_OK;
  if (!call_scripts_bgerror(interp, message, options, &code)) {
    Tcl_Obj *trace = option(options, "-errorinfo");
    report(interp, "background error", trace != NULL ? trace : message);
  }
  Tcl_DecrRefCount(options);
  Tcl_DecrRefCount(message);
  Tcl_ResetResult(interp);
  return code;
}

void zel_set_up_background_errors(Tcl_Interp *interp) {
  Tcl_CreateObjCommand(interp, "::zel::bgerror", report_background_error, NULL, NULL);
  zel_set_up(interp, "interp bgerror {} ::zel::bgerror");
}
