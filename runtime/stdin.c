/*
 * stdin.c - commands read from standard input while the event loop runs.
 */
#include "internal.h"
#include "complete.h"

#include <stdio.h>
#include <unistd.h>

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
 * processes) keeps the mode the script chose (blocking unless it said
 * otherwise), and a command's own "gets stdin" waits for its line as it
 * would in tclsh. */
static void set_stdin_blocking(int blocking) {
  Tcl_SetChannelOption(NULL, input.channel, "-blocking", blocking ? "1" : "0");
}

static int stdin_blocking(void) {
  Tcl_DString value;
  Tcl_DStringInit(&value);
  int blocking = 1;
  if (Tcl_GetChannelOption(NULL, input.channel, "-blocking", &value) == TCL_OK)
    Tcl_GetBoolean(NULL, Tcl_DStringValue(&value), &blocking);
  Tcl_DStringFree(&value);
  return blocking;
}

static void stdin_readable(void *data, int mask);

/* A command read while the event loop runs inside a script (vwait) is
 * evaluated below the top level, where Tcl leaves "return" and the other
 * codes to its caller: they are made what tclsh makes of them at its top
 * level.  "return" gives the code it names, once its levels are used up;
 * break, continue and any other code but ok and error become errors. */
static int as_at_top_level(Tcl_Interp *interp, int code) {
  if (code == TCL_RETURN) {
    Tcl_Obj *options = Tcl_GetReturnOptions(interp, code);
    Tcl_Obj *key = Tcl_NewStringObj("-level", -1), *level = NULL;
    Tcl_IncrRefCount(options);
    Tcl_IncrRefCount(key);
    int levels = 1;
    if (Tcl_DictObjGet(NULL, options, key, &level) == TCL_OK && level != NULL)
      Tcl_GetIntFromObj(NULL, level, &levels);
    if (levels > 0) {
      Tcl_Obj *outer = Tcl_DuplicateObj(options);
      Tcl_IncrRefCount(outer);
      Tcl_DictObjPut(NULL, outer, key, Tcl_NewIntObj(levels - 1));
      code = Tcl_SetReturnOptions(interp, outer);
      Tcl_DecrRefCount(outer);
    }
    Tcl_DecrRefCount(key);
    Tcl_DecrRefCount(options);
  }
  if (code == TCL_OK || code == TCL_ERROR) return code;
  Tcl_Obj *message =
      code == TCL_BREAK      ? Tcl_NewStringObj("invoked \"break\" outside of a loop", -1)
      : code == TCL_CONTINUE ? Tcl_NewStringObj("invoked \"continue\" outside of a loop", -1)
                             : Tcl_ObjPrintf("command returned bad code: %d", code);
  Tcl_ResetResult(interp); /* no trace left of an earlier error */
  Tcl_SetObjResult(interp, message);
  return TCL_ERROR;
}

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
  struct command_frame *caller = zel_enter_evaluation();
  zel_flush_c_output();
  int code = Tcl_EvalEx(interp, Tcl_DStringValue(&script), Tcl_DStringLength(&script),
                        TCL_EVAL_GLOBAL);
  zel_leave_evaluation(caller);
  code = as_at_top_level(interp, code);
  if (code == TCL_OK) {
    Tcl_Obj *result = Tcl_GetObjResult(interp);
    int length;
    zel_bytes(result, &length);
    Tcl_Channel out = Tcl_GetStdChannel(TCL_STDOUT);
    if (length > 0 && out != NULL) {
      Tcl_WriteObj(out, result);
      Tcl_WriteChars(out, "\n", 1);
    }
    zel_flush_tcl_output();
  } else {
    zel_flush_tcl_output();
    /* The reader is where the command came from: it reports, whoever
     * started the event loop. */
    struct origin origin = {"(stdin)", first_line, Tcl_DStringValue(&script),
                            Tcl_DStringLength(&script), 0};
    zel_report_failure(&origin, interp, code, NULL);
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
static void stdin_closed(void *data) {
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
static void stdin_readable(void *data, int mask) {
  (void)data;
  (void)mask;
  int blocking = stdin_blocking();
  set_stdin_blocking(0);
  for (int count = 0; count < LINES_PER_EVENT; count++) {
    Tcl_SetObjLength(input.line, 0);
    if (Tcl_GetsObj(input.channel, input.line) < 0) {
      int blocked = Tcl_InputBlocked(input.channel);
      set_stdin_blocking(blocking);
      if (!blocked) stop_reading();
      return;
    }
    /* The line's bytes as Tcl holds them: Tcl_GetsObj counts characters. */
    int length;
    const char *text = zel_bytes(input.line, &length);
    input.lines++;
    if (Tcl_DStringLength(&input.command) == 0) input.first_line = input.lines;
    Tcl_DStringAppend(&input.command, text, length);
    Tcl_DStringAppend(&input.command, "\n", 1);
    zel_work += (unsigned long)length + 1;
    zel_scan_feed(&input.scan, text, (size_t)length);
    zel_scan_feed(&input.scan, "\n", 1);
    if (zel_scan_maybe_complete(&input.scan)) {
      zel_work += (unsigned long)Tcl_DStringLength(&input.command);
      if (Tcl_CommandComplete(Tcl_DStringValue(&input.command))) {
        set_stdin_blocking(blocking);
        run_stdin_command();
        show_prompt(0);
        return;
      }
      input.scan.lost = 1; /* from here on Tcl decides for this command */
    }
    show_prompt(1);
  }
  set_stdin_blocking(blocking);
}

void Zel_ReadStdin(void) {
  if (!zel_need_interp("Zel_ReadStdin", 0) || input.active) return;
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

int zel_reading_stdin(void) { return input.active; }
