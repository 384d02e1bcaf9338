/*
 * libzel: the runtime behind the code that zel2c writes.  Built twice from
 * this file: with ZEL_WITH_TK=1 (Tcl and Tk) and ZEL_WITH_TK=0 (Tcl only).
 */
#include "zel.h"
#include "complete.h"
#include "failure.h"

#include <tcl.h>
#if ZEL_WITH_TK
#include <tk.h>
#endif

#include <locale.h>
#include <math.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

struct Tcl_Interp *Zel_Interp = NULL;
struct Tk_Window_ *Zel_MainWindow = NULL;
struct _XDisplay *Zel_Display = NULL;

static const char *program_name = "zel";

/* ---- output order ---------------------------------------------------- */

/* C's stdio and Tcl's channels buffer separately; flushing at each switch
 * from one to the other keeps their output in program order, which matters
 * most when stdout is a pipe and both are fully buffered. */
static void flush_c_output(void) { fflush(stdout); }

static void flush_tcl_output(void) {
  Tcl_Channel out = Tcl_GetStdChannel(TCL_STDOUT);
  if (out != NULL) Tcl_Flush(out);
}

/* ---- error reports ------------------------------------------------- */

static void out_of_memory(void) {
  fputs("zel: out of memory\n", stderr);
  abort();
}

/* Every report goes out here: "FILE:LINE: text", or "FILE: text" when there
 * is no line to name. */
static void report_message(const char *file, int line, const char *text) {
  flush_c_output();
  flush_tcl_output();
  if (file == NULL) file = "(unknown file)";
  if (line > 0)
    fprintf(stderr, "%s:%d: %s\n", file, line, text);
  else
    fprintf(stderr, "%s: %s\n", file, text);
}

static int need_interp(const char *file, int line) {
  if (Zel_Interp != NULL) return 1;
  report_message(file, line, "Zel_Init has not been called");
  return 0;
}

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
};

/* The command whose C code is running now, outside any evaluation it
 * started; NULL when no command is (the program's own code, or an
 * evaluation in between). */
static struct command_frame *current_command = NULL;

static void report_held_error(struct command_frame *frame) {
  if (frame == NULL || frame->trace == NULL) return;
  report_message(Tcl_GetString(frame->file), frame->line, Tcl_GetString(frame->trace));
  Tcl_DecrRefCount(frame->file);
  Tcl_DecrRefCount(frame->trace);
  frame->trace = NULL;
}

/* Called before each evaluation; returns the command that asked for it (or
 * NULL), to be given back to leave_evaluation.  An error that command still
 * holds was not passed on, since the interpreter's state is about to be
 * replaced. */
static struct command_frame *enter_evaluation(void) {
  struct command_frame *caller = current_command;
  report_held_error(caller);
  current_command = NULL;
  return caller;
}

static void leave_evaluation(struct command_frame *caller) { current_command = caller; }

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

static Tcl_Obj *error_trace(Tcl_Interp *interp, int code) {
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
static void report_failure(const struct origin *origin, Tcl_Interp *interp, int code,
                           struct command_frame *caller) {
  int error_line = Tcl_GetErrorLine(interp);
  Tcl_Obj *trace = error_trace(interp, code);
  struct zel_located where;
  zel_locate_failure(interp, origin->script, origin->length, error_line, trace, &where);
  if (origin->whole_file) {
    /* As "source" does: the line of the command at the script's top level. */
    Tcl_DecrRefCount(trace);
    Tcl_AppendObjToErrorInfo(
        interp, Tcl_ObjPrintf("\n    (file \"%s\" line %d)", origin->file, error_line));
    trace = error_trace(interp, code);
  }
  Tcl_Obj *file = where.file;
  int line = where.line;
  if (file == NULL) {
    file = Tcl_NewStringObj(origin->file != NULL ? origin->file : "(unknown file)", -1);
    Tcl_IncrRefCount(file);
    line = origin->line > 0 ? origin->line + line - 1 : 0;
  }
  if (caller != NULL) {
    report_held_error(caller);
    caller->file = file;
    caller->line = line;
    caller->trace = trace;
    return;
  }
  report_message(Tcl_GetString(file), line, Tcl_GetString(trace));
  Tcl_DecrRefCount(file);
  Tcl_DecrRefCount(trace);
}

/* ---- building scripts ------------------------------------------------ */

/* Backslashes, unlike braces, quote the same way in a bare word, inside a
 * larger word and inside double quotes, and they keep the script's line
 * count (a newline becomes \n). */
static void append_quoted(Tcl_DString *script, const char *s) {
  if (*s == '\0') {
    Tcl_DStringAppend(script, "[]", 2);
    return;
  }
  for (; *s != '\0'; s++) {
    const char *escape = NULL;
    switch (*s) {
    case '\n': escape = "\\n"; break;
    case '\t': escape = "\\t"; break;
    case '\r': escape = "\\r"; break;
    case '\v': escape = "\\v"; break;
    case '\f': escape = "\\f"; break;
    case ' ': case ';': case '$': case '[': case ']': case '{': case '}':
    case '\\': case '"': case '#':
      Tcl_DStringAppend(script, "\\", 1);
      break;
    default:
      break;
    }
    if (escape != NULL)
      Tcl_DStringAppend(script, escape, 2);
    else
      Tcl_DStringAppend(script, s, 1);
  }
}

/* The shortest of 15, 16 or 17 digits that reads back exactly, with the
 * locale's decimal separator replaced by Tcl's and ".0" added to whole
 * numbers: "2" would make expr compute in integers (2/4 == 0). */
static void append_double(Tcl_DString *script, double value) {
  char text[64];
  for (int digits = 15; digits <= 17; digits++) {
    snprintf(text, sizeof text, "%.*g", digits, value);
    if (strtod(text, NULL) == value) break;
  }
  const char *point = localeconv()->decimal_point;
  size_t point_length = strlen(point);
  if (point_length > 0 && strcmp(point, ".") != 0) {
    char *found = strstr(text, point);
    if (found != NULL) {
      *found = '.';
      memmove(found + 1, found + point_length, strlen(found + point_length) + 1);
    }
  }
  if (strpbrk(text, ".eEnN") == NULL) strcat(text, ".0");
  Tcl_DStringAppend(script, text, -1);
}

/* A bad argument, reported at the call: "what for piece N of format F". */
static void report_bad_piece(const char *file, int line, const char *what, int position,
                             const char *format) {
  char number[32];
  snprintf(number, sizeof number, "%d", position);
  Tcl_DString message;
  Tcl_DStringInit(&message);
  Tcl_DStringAppend(&message, what, -1);
  Tcl_DStringAppend(&message, " for piece ", -1);
  Tcl_DStringAppend(&message, number, -1);
  Tcl_DStringAppend(&message, " of format \"", -1);
  Tcl_DStringAppend(&message, format, -1);
  Tcl_DStringAppend(&message, "\"", -1);
  report_message(file, line, Tcl_DStringValue(&message));
  Tcl_DStringFree(&message);
}

/* Returns 0 when a piece could not be added (already reported). */
static int build_script(Tcl_DString *script, const char *file, int line, const char *format,
                        va_list args) {
  char number[32];
  int position = 0;
  if (format == NULL) {
    report_message(file, line, "null format string");
    return 0;
  }
  for (const char *letter = format; *letter != '\0'; letter++) {
    position++;
    switch (*letter) {
    case 's':
    case 'q': {
      const char *piece = va_arg(args, const char *);
      if (piece == NULL) {
        report_bad_piece(file, line, "null string", position, format);
        return 0;
      }
      if (*letter == 's')
        Tcl_DStringAppend(script, piece, -1);
      else
        append_quoted(script, piece);
      break;
    }
    case 'd':
      snprintf(number, sizeof number, "%d", va_arg(args, int));
      Tcl_DStringAppend(script, number, -1);
      break;
    case 'f': {
      /* Tcl reads "NaN" but refuses it in every calculation, far from here
       * and with a message that does not say why. */
      double value = va_arg(args, double);
      if (isnan(value)) {
        report_bad_piece(file, line, "not a number (NaN)", position, format);
        return 0;
      }
      append_double(script, value);
      break;
    }
    default: {
      /* The types of the remaining arguments are unknown: stop here. */
      Tcl_DString message;
      Tcl_DStringInit(&message);
      Tcl_DStringAppend(&message, "unknown format letter \"", -1);
      Tcl_DStringAppend(&message, letter, 1);
      Tcl_DStringAppend(&message, "\" in \"", -1);
      Tcl_DStringAppend(&message, format, -1);
      Tcl_DStringAppend(&message, "\"", -1);
      report_message(file, line, Tcl_DStringValue(&message));
      Tcl_DStringFree(&message);
      return 0;
    }
    }
  }
  return 1;
}

/* Evaluates a script at global level with C's output flushed before and
 * Tcl's after, and reports its error (see report_failure). */
static int evaluate_script(const struct origin *origin) {
  Tcl_Interp *interp = Zel_Interp;
  struct command_frame *caller = enter_evaluation();
  flush_c_output();
  int code = Tcl_EvalEx(interp, origin->script, origin->length, TCL_EVAL_GLOBAL);
  flush_tcl_output();
  leave_evaluation(caller);
  if (code == TCL_ERROR) report_failure(origin, interp, code, caller);
  return code;
}

/* Builds and evaluates; returns the completion code, ZEL_ERROR (reported)
 * when the script could not be built. */
static int evaluate(const char *file, int line, const char *format, va_list args) {
  if (!need_interp(file, line)) return TCL_ERROR;
  Tcl_DString script;
  Tcl_DStringInit(&script);
  if (!build_script(&script, file, line, format, args)) {
    Tcl_DStringFree(&script);
    Tcl_SetObjResult(Zel_Interp, Tcl_NewStringObj("bad arguments to Zel_Eval", -1));
    return TCL_ERROR;
  }
  struct origin origin = {file, line, Tcl_DStringValue(&script), Tcl_DStringLength(&script), 0};
  int code = evaluate_script(&origin);
  Tcl_DStringFree(&script);
  return code;
}

/* For the typed forms "return" yields a value like a plain result; break and
 * continue outside a loop are errors as in a procedure. */
static int evaluate_for_value(const char *file, int line, const char *format, va_list args) {
  int code = evaluate(file, line, format, args);
  if (code == TCL_RETURN) return TCL_OK;
  if (code == TCL_OK || code == TCL_ERROR) return code;
  char message[64];
  snprintf(message, sizeof message, "script ended with completion code %d, not a value", code);
  report_message(file, line, message);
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
    report_message(file, line, Tcl_GetStringResult(Zel_Interp));
    return 0;
  }
  if (value < -2147483647 - 1 || value > 2147483647) {
    Tcl_DString message;
    Tcl_DStringInit(&message);
    Tcl_DStringAppend(&message, "integer value too large for an int: ", -1);
    Tcl_DStringAppend(&message, Tcl_GetString(result), -1);
    report_message(file, line, Tcl_DStringValue(&message));
    Tcl_DStringFree(&message);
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
    report_message(file, line, Tcl_GetStringResult(Zel_Interp));
    return 0.0;
  }
  return value;
}

static char *copy_string(const char *s, size_t length) {
  char *copy = malloc(length + 1);
  if (copy == NULL) out_of_memory();
  memcpy(copy, s, length);
  copy[length] = '\0';
  return copy;
}

char *Zel_EvalString(const char *file, int line, const char *format, ...) {
  va_list args;
  va_start(args, format);
  int code = evaluate_for_value(file, line, format, args);
  va_end(args);
  if (code != TCL_OK) return copy_string("", 0);
  int length;
  const char *result = Tcl_GetStringFromObj(Tcl_GetObjResult(Zel_Interp), &length);
  return copy_string(result, (size_t)length);
}

/* ---- embedded scripts ------------------------------------------------ */

static Tcl_Obj *info_script(Tcl_Interp *interp, Tcl_Obj *name) {
  Tcl_Obj *words[3] = {Tcl_NewStringObj("info", -1), Tcl_NewStringObj("script", -1), name};
  int count = name != NULL ? 3 : 2;
  for (int i = 0; i < count; i++) Tcl_IncrRefCount(words[i]);
  Tcl_Obj *result = NULL;
  if (Tcl_EvalObjv(interp, count, words, TCL_EVAL_GLOBAL) == TCL_OK) {
    result = Tcl_GetObjResult(interp);
    Tcl_IncrRefCount(result);
  }
  for (int i = 0; i < count; i++) Tcl_DecrRefCount(words[i]);
  return result;
}

void Zel_EvalInclude(const char *name, char *text) {
  if (!need_interp(name, 0)) return;
  if (text == NULL) {
    report_message(name, 0, "null script text");
    return;
  }
  Tcl_Interp *interp = Zel_Interp;
  Tcl_Obj *previous = info_script(interp, NULL);
  Tcl_Obj *own = info_script(interp, Tcl_NewStringObj(name, -1));
  if (own != NULL) Tcl_DecrRefCount(own);
  zel_remember_embedded_script(name, text);
  struct origin origin = {name, 1, text, (int)strlen(text), 1};
  int code = evaluate_script(&origin);
  if (previous != NULL) {
    Tcl_InterpState state = Tcl_SaveInterpState(interp, code);
    Tcl_Obj *restored = info_script(interp, previous);
    if (restored != NULL) Tcl_DecrRefCount(restored);
    Tcl_RestoreInterpState(interp, state);
    Tcl_DecrRefCount(previous);
  }
}

/* ---- commands written in C ------------------------------------------- */

/* Tcl_CmdProc and the procedures of ZEL_PROC differ in their parameter
 * types, so Tcl calls this trampoline, which calls the procedure held in its
 * client data. */
struct command {
  Zel_CommandProc *proc;
};

/* Whether a command that returns an error passes on the one it holds: the
 * interpreter still carries that error's trace, and adds to it. */
static int passes_on(Tcl_Interp *interp, Tcl_Obj *held) {
  Tcl_Obj *trace = error_trace(interp, TCL_ERROR);
  int length, held_length;
  const char *text = Tcl_GetStringFromObj(trace, &length);
  const char *held_text = Tcl_GetStringFromObj(held, &held_length);
  int same = length == held_length && memcmp(text, held_text, (size_t)length) == 0;
  Tcl_DecrRefCount(trace);
  return same;
}

static int call_command(ClientData data, Tcl_Interp *interp, int argc, const char *argv[]) {
  struct command *command = data;
  struct command_frame frame = {NULL, 0, NULL};
  struct command_frame *outer = current_command;
  current_command = &frame;
  flush_tcl_output();
  int code = command->proc(Zel_MainWindow, interp, argc, (char **)argv);
  flush_c_output();
  current_command = outer;
  if (frame.trace != NULL) {
    if (code == TCL_ERROR && passes_on(interp, frame.trace)) {
      /* the caller reports it */
      Tcl_DecrRefCount(frame.file);
      Tcl_DecrRefCount(frame.trace);
    } else {
      report_held_error(&frame);
    }
  }
  return code;
}

/* Tcl's allocator, since Tcl's command table is what holds it. */
static void free_command(ClientData data) { ckfree(data); }

void Zel_InstallCommand(char *name, int (*proc)(void *, struct Tcl_Interp *, int, char **)) {
  if (!need_interp(name, 0)) return;
  struct command *command = (struct command *)ckalloc(sizeof *command);
  command->proc = proc;
  Tcl_CreateCommand(Zel_Interp, name, call_command, command, free_command);
}

/* ---- standard input -------------------------------------------------- */

static struct {
  Tcl_Channel channel;
  Tcl_Obj *line;       /* the line being read */
  Tcl_DString command; /* the lines of a command not yet complete */
  struct zel_scan scan; /* how far the command is from complete */
  int lines;           /* lines read so far */
  int first_line;      /* where the pending command began */
  int active;
  int prompt;
} input;

/* How many lines one call of the handler reads at most before it lets
 * other events run. */
enum { LINES_PER_EVENT = 256 };

static void show_prompt(int more) {
  if (!input.prompt) return;
  Tcl_Channel out = Tcl_GetStdChannel(TCL_STDOUT);
  if (out == NULL) return;
  Tcl_WriteChars(out, more ? "> " : "% ", 2);
  Tcl_Flush(out);
}

/* Standard input is non-blocking only while the handler reads it, so that a
 * partial line does not stop the event loop: outside, the descriptor (which
 * a terminal shares with stdout and stderr, and a pipe with other
 * processes) keeps its blocking mode, and a command's own "gets stdin"
 * waits for its line as it would in tclsh. */
static void set_stdin_blocking(int blocking) {
  Tcl_SetChannelOption(NULL, input.channel, "-blocking", blocking ? "1" : "0");
}

static void stdin_readable(ClientData data, int mask);

static void run_stdin_command(void) {
  Tcl_Interp *interp = Zel_Interp;
  Tcl_DString script;
  Tcl_DStringInit(&script);
  Tcl_DStringAppend(&script, Tcl_DStringValue(&input.command), Tcl_DStringLength(&input.command));
  Tcl_DStringSetLength(&input.command, 0);
  zel_scan_reset(&input.scan);
  int first_line = input.first_line;

  /* The command may run the event loop itself (update, vwait); the handler
   * stays away meanwhile so that commands run one after the other. */
  Tcl_DeleteChannelHandler(input.channel, stdin_readable, NULL);
  struct command_frame *caller = enter_evaluation();
  flush_c_output();
  int code = Tcl_EvalEx(interp, Tcl_DStringValue(&script), Tcl_DStringLength(&script),
                        TCL_EVAL_GLOBAL);
  leave_evaluation(caller);
  if (code == TCL_RETURN) code = TCL_OK;
  if (code == TCL_OK) {
    Tcl_Obj *result = Tcl_GetObjResult(interp);
    int length;
    Tcl_GetStringFromObj(result, &length);
    Tcl_Channel out = Tcl_GetStdChannel(TCL_STDOUT);
    if (length > 0 && out != NULL) {
      Tcl_WriteObj(out, result);
      Tcl_WriteChars(out, "\n", 1);
    }
    flush_tcl_output();
  } else {
    flush_tcl_output();
    if (code != TCL_ERROR) {
      char message[80];
      snprintf(message, sizeof message, "invoked \"%s\" outside of a loop",
               code == TCL_BREAK ? "break" : code == TCL_CONTINUE ? "continue" : "?");
      Tcl_SetObjResult(interp, Tcl_NewStringObj(message, -1));
      code = TCL_ERROR;
    }
    /* The reader is where the command came from: it reports, whoever
     * started the event loop. */
    struct origin origin = {"(stdin)", first_line, Tcl_DStringValue(&script),
                            Tcl_DStringLength(&script), 0};
    report_failure(&origin, interp, code, NULL);
  }
  Tcl_DStringFree(&script);
  if (input.active)
    Tcl_CreateChannelHandler(input.channel, TCL_READABLE, stdin_readable, NULL);
}

static void forget_input(void) {
  input.active = 0;
  if (input.line != NULL) Tcl_DecrRefCount(input.line);
  input.line = NULL;
  Tcl_DStringFree(&input.command);
}

/* A script closed stdin (a command read from it, or any other): its
 * handlers went with it, and there is nothing more to wait for. */
static void stdin_closed(ClientData data) {
  (void)data;
  forget_input();
}

static void stop_reading(void) {
  Tcl_DeleteChannelHandler(input.channel, stdin_readable, NULL);
  Tcl_DeleteCloseHandler(input.channel, stdin_closed, NULL);
  input.active = 0;
  if (Tcl_DStringLength(&input.command) > 0) run_stdin_command(); /* reports what is missing */
  forget_input();
}

/* Reads lines while they come without waiting, and runs the first command
 * they complete. */
static void stdin_readable(ClientData data, int mask) {
  (void)data;
  (void)mask;
  set_stdin_blocking(0);
  for (int count = 0; count < LINES_PER_EVENT; count++) {
    Tcl_SetObjLength(input.line, 0);
    if (Tcl_GetsObj(input.channel, input.line) < 0) {
      int blocked = Tcl_InputBlocked(input.channel);
      set_stdin_blocking(1);
      if (!blocked) stop_reading();
      return;
    }
    /* The line's bytes as Tcl holds them: Tcl_GetsObj counts characters. */
    int length;
    const char *text = Tcl_GetStringFromObj(input.line, &length);
    input.lines++;
    if (Tcl_DStringLength(&input.command) == 0) input.first_line = input.lines;
    Tcl_DStringAppend(&input.command, text, length);
    Tcl_DStringAppend(&input.command, "\n", 1);
    zel_scan_feed(&input.scan, text, (size_t)length);
    zel_scan_feed(&input.scan, "\n", 1);
    if (zel_scan_maybe_complete(&input.scan)) {
      if (Tcl_CommandComplete(Tcl_DStringValue(&input.command))) {
        set_stdin_blocking(1);
        run_stdin_command();
        show_prompt(0);
        return;
      }
      input.scan.lost = 1; /* from here on Tcl decides for this command */
    }
    show_prompt(1);
  }
  set_stdin_blocking(1);
}

void Zel_ReadStdin(void) {
  if (!need_interp("Zel_ReadStdin", 0) || input.active) return;
  input.channel = Tcl_GetStdChannel(TCL_STDIN);
  if (input.channel == NULL) return;
  input.line = Tcl_NewObj();
  Tcl_IncrRefCount(input.line);
  Tcl_DStringInit(&input.command);
  zel_scan_reset(&input.scan);
  input.active = 1;
  input.prompt = isatty(0) && isatty(1);
  Tcl_CreateChannelHandler(input.channel, TCL_READABLE, stdin_readable, NULL);
  Tcl_CreateCloseHandler(input.channel, stdin_closed, NULL);
  show_prompt(0);
}

/* ---- event loop ------------------------------------------------------ */

#if !ZEL_WITH_TK
/* What keeps a Tcl-only event loop alive, short of the stdin reader. */
static const char busy_script[] =
    "proc ::zel::busy {} {\n"
    "  if {[llength [after info]]} {return 1}\n"
    "  foreach c [chan names] {\n"
    "    if {[string match sock* $c]} {return 1}\n"
    "    if {[chan event $c readable] ne {} || [chan event $c writable] ne {}} {return 1}\n"
    "  }\n"
    "  return 0\n"
    "}\n";

static int something_to_wait_for(void) {
  if (input.active) return 1;
  Tcl_InterpState state = Tcl_SaveInterpState(Zel_Interp, TCL_OK);
  int busy = 0;
  if (Tcl_EvalEx(Zel_Interp, "::zel::busy", -1, TCL_EVAL_GLOBAL) != TCL_OK ||
      Tcl_GetBooleanFromObj(NULL, Tcl_GetObjResult(Zel_Interp), &busy) != TCL_OK)
    busy = 0;
  Tcl_RestoreInterpState(Zel_Interp, state);
  return busy;
}
#endif

/* Background errors are reported from an idle handler that Tcl sets up when
 * the error happens, so the loop may only end once no event is left that
 * can be handled without waiting. */
void Zel_MainLoop(void) {
  if (!need_interp("Zel_MainLoop", 0)) return;
  flush_c_output();
#if ZEL_WITH_TK
  Tk_MainLoop();
  /* Idle handlers only, and not forever: with the main window gone, a
   * script's timers and idle chains have nothing left to work on. */
  for (int round = 0; round < 100 && Tcl_DoOneEvent(TCL_IDLE_EVENTS | TCL_DONT_WAIT); round++)
    continue;
#else
  for (;;) {
    if (something_to_wait_for())
      Tcl_DoOneEvent(TCL_ALL_EVENTS);
    else if (!Tcl_DoOneEvent(TCL_ALL_EVENTS | TCL_DONT_WAIT))
      break;
  }
#endif
  flush_tcl_output();
}

/* ---- start ----------------------------------------------------------- */

static int report_background_error(ClientData data, Tcl_Interp *interp, int objc,
                                   Tcl_Obj *const objv[]) {
  (void)data;
  if (objc != 3) {
    Tcl_WrongNumArgs(interp, 1, objv, "message options");
    return TCL_ERROR;
  }
  Tcl_Obj *key = Tcl_NewStringObj("-errorinfo", -1);
  Tcl_Obj *trace = NULL;
  Tcl_IncrRefCount(key);
  if (Tcl_DictObjGet(NULL, objv[2], key, &trace) != TCL_OK || trace == NULL) trace = objv[1];
  flush_c_output();
  flush_tcl_output();
  fprintf(stderr, "%s: background error: %s\n", program_name, Tcl_GetString(trace));
  Tcl_DecrRefCount(key);
  return TCL_OK;
}

/* The runtime's own scripts at start-up.  They use core commands only, so
 * they fail only when the interpreter is badly broken; the program goes on
 * as far as it can. */
static void set_up(Tcl_Interp *interp, const char *script) {
  if (Tcl_EvalEx(interp, script, -1, TCL_EVAL_GLOBAL) == TCL_OK) return;
  flush_c_output();
  fprintf(stderr, "%s: cannot set up the runtime: %s\n", program_name,
          Tcl_GetStringResult(interp));
}

static void set_variable(Tcl_Interp *interp, const char *name, Tcl_Obj *value) {
  Tcl_SetVar2Ex(interp, name, NULL, value, TCL_GLOBAL_ONLY);
}

#if ZEL_WITH_TK
static void main_window_event(ClientData data, XEvent *event) {
  (void)data;
  if (event->type == DestroyNotify) {
    Zel_MainWindow = NULL;
    Zel_Display = NULL;
  }
}

/* Tk took its options out of the Tcl variable argv; the C array follows.
 * What is left is an ordered subsequence of the original arguments, so each
 * remaining word is found in turn and its original string kept. */
static void take_back_arguments(Tcl_Interp *interp, int *argc, char **argv) {
  Tcl_Obj *list = Tcl_GetVar2Ex(interp, "argv", NULL, TCL_GLOBAL_ONLY);
  int count;
  Tcl_Obj **words;
  if (list == NULL || Tcl_ListObjGetElements(NULL, list, &count, &words) != TCL_OK) return;
  int kept = 1, from = 1;
  for (int i = 0; i < count; i++) {
    const char *word = Tcl_GetString(words[i]);
    int at = from;
    while (at < *argc && strcmp(argv[at], word) != 0) at++;
    if (at < *argc) {
      argv[kept++] = argv[at];
      from = at + 1;
    } else {
      argv[kept++] = copy_string(word, strlen(word)); /* cannot happen; stays allocated */
      from = *argc;
    }
  }
  *argc = kept;
  argv[kept] = NULL;
}
#endif

void Zel_Init(int *argc, char **argv) {
  if (Zel_Interp != NULL) return;
  int count = argc != NULL && argv != NULL ? *argc : 0;
  if (count > 0 && argv[0] != NULL) program_name = argv[0];
  Tcl_FindExecutable(count > 0 ? argv[0] : NULL);
  Tcl_Interp *interp = Tcl_CreateInterp();

  Tcl_Obj *words = Tcl_NewListObj(0, NULL);
  for (int i = 1; i < count; i++)
    Tcl_ListObjAppendElement(NULL, words, Tcl_NewStringObj(argv[i], -1));
  set_variable(interp, "argv0", Tcl_NewStringObj(program_name, -1));
  set_variable(interp, "argv", words);
  set_variable(interp, "argc", Tcl_NewIntObj(count > 0 ? count - 1 : 0));
  set_variable(interp, "tcl_interactive", Tcl_NewIntObj(0));

  if (Tcl_Init(interp) != TCL_OK)
    fprintf(stderr,
            "%s: Tcl could not initialise (is its library with init.tcl installed? "
            "TCL_LIBRARY may name its directory): %s\n",
            program_name, Tcl_GetStringResult(interp));
  Zel_Interp = interp;

#if ZEL_WITH_TK
  if (Tk_Init(interp) != TCL_OK) {
    fprintf(stderr, "%s: cannot start Tk: %s\n", program_name, Tcl_GetStringResult(interp));
    exit(1);
  }
  Tcl_StaticPackage(interp, "Tk", Tk_Init, Tk_SafeInit);
  Tk_Window main_window = Tk_MainWindow(interp);
  Zel_MainWindow = main_window;
  Zel_Display = Tk_Display(main_window);
  Tk_CreateEventHandler(main_window, StructureNotifyMask, main_window_event, NULL);
  if (argc != NULL && argv != NULL && count > 0) take_back_arguments(interp, argc, argv);
#endif

  set_up(interp, "namespace eval ::zel {}");
  Tcl_CreateObjCommand(interp, "::zel::bgerror", report_background_error, NULL, NULL);
  set_up(interp, "interp bgerror {} ::zel::bgerror");
#if !ZEL_WITH_TK
  set_up(interp, busy_script);
#endif
  Tcl_ResetResult(interp);
}
