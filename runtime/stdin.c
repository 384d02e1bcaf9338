/*
 * stdin.c - commands read from standard input while the event loop runs.
 */
#include "internal.h"
#include "complete.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

/* A command may read lines of standard input itself (gets stdin), and the
 * lines it takes count too for the line of the next command.  Tcl tells no
 * channel's line, so a layer stacked on stdin counts the newlines it hands
 * up, and the bytes Tcl holds in its buffer, not yet read by anyone, are
 * taken off: what is left is what the reader and the script consumed.  The
 * reader counts its own lines, and adds what that count grew by in between. */
static struct {
  Tcl_Channel channel; /* the layer; NULL once it is gone */
  Tcl_WideInt handed;  /* bytes handed up */
  Tcl_WideInt *newlines; /* where the newlines not yet consumed are */
  int pending, size;
  int lines; /* newlines consumed */
} count;

static int count_close(void *data, Tcl_Interp *interp, int flags) {
  (void)data;
  (void)interp;
  if ((flags & (TCL_CLOSE_READ | TCL_CLOSE_WRITE)) != 0) return EINVAL; /* no half-close */
  if (count.newlines != NULL) Tcl_Free((char *)count.newlines);
  count.newlines = NULL;
  count.pending = count.size = 0;
  count.channel = NULL;
  return 0;
}

static int count_input(void *data, char *buffer, int wanted, int *error) {
  (void)data;
  if (count.channel == NULL) return 0;
  int got = (int)Tcl_ReadRaw(Tcl_GetStackedChannel(count.channel), buffer, wanted);
  if (got < 0) {
    *error = Tcl_GetErrno();
    return -1;
  }
  const char *end = buffer + got;
  for (const char *at = buffer; (at = memchr(at, '\n', (size_t)(end - at))) != NULL; at++) {
    if (count.pending == count.size) {
      count.size = 2 * count.size + 64;
      count.newlines = (Tcl_WideInt *)Tcl_Realloc((char *)count.newlines,
                                                (size_t)count.size * sizeof *count.newlines);
    }
    count.newlines[count.pending++] = count.handed + (at - buffer);
  }
  count.handed += got;
  return got;
}

static int count_block_mode(void *data, int mode) {
  (void)data;
  (void)mode;
  return 0; /* Tcl sets the mode of the channel below as well */
}

static void count_watch(void *data, int mask) {
  (void)data;
  if (count.channel == NULL) return;
  Tcl_Channel below = Tcl_GetStackedChannel(count.channel);
  Tcl_DriverWatchProc *watch = Tcl_ChannelWatchProc(Tcl_GetChannelType(below));
  if (watch != NULL) watch(Tcl_GetChannelInstanceData(below), mask);
}

static int count_handle(void *data, int direction, void **handle) {
  (void)data;
  if (count.channel == NULL) return TCL_ERROR;
  return Tcl_GetChannelHandle(Tcl_GetStackedChannel(count.channel), direction, handle);
}

static const Tcl_ChannelType line_counter = {
    "zel-lines", TCL_CHANNEL_VERSION_5,
#if TCL_MAJOR_VERSION < 9
    TCL_CLOSE2PROC,
#else
    NULL,
#endif
    count_input, NULL, NULL, NULL, NULL, count_watch, count_handle, count_close,
    count_block_mode, NULL, NULL, NULL, NULL, NULL};

static struct {
  Tcl_Channel channel;
  Tcl_Obj *line;       /* the line being read */
  Tcl_DString command; /* the lines of a command not yet complete */
  struct zel_scan scan; /* how far the command is from complete */
  int lines;           /* lines read so far, by the reader and others */
  int consumed;        /* lines_consumed() after the reader's last read */
  int first_line;      /* where the pending command began */
  int active;
  int prompt;
} input;

/* The lines of standard input consumed so far, by the reader or a command.
 * Under a layer that a script stacked above, which reads ahead unseen, the
 * count stands still: the reader's own lines are then all that counts. */
static int lines_consumed(void) {
  if (count.channel == NULL || Tcl_GetTopChannel(input.channel) != count.channel)
    return count.lines;
  Tcl_WideInt consumed = count.handed - Tcl_InputBuffered(input.channel);
  int lines = 0;
  while (lines < count.pending && count.newlines[lines] < consumed) lines++;
  if (lines == 0) return count.lines;
  memmove(count.newlines, count.newlines + lines,
          (size_t)(count.pending - lines) * sizeof *count.newlines);
  count.pending -= lines;
  count.lines += lines;
  return count.lines;
}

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

/* At the end of stdin, with the handler gone. */
static void stop_reading(void) {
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
    input.lines += lines_consumed() - input.consumed; /* what others read */
    int got = Tcl_GetsObj(input.channel, input.line);
    input.consumed = lines_consumed();
    if (got < 0) {
      int blocked = Tcl_InputBlocked(input.channel);
      set_stdin_blocking(blocking);
      if (!blocked) {
        Tcl_DeleteChannelHandler(input.channel, stdin_readable, NULL);
        stop_reading();
      }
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
        /* The command may run the event loop itself (update, vwait); the
         * handler stays away meanwhile so that commands run one after the
         * other.  A command that closed stdin ended the reading. */
        Tcl_DeleteChannelHandler(input.channel, stdin_readable, NULL);
        run_stdin_command();
        if (!input.active) return;
        Tcl_CreateChannelHandler(input.channel, TCL_READABLE, stdin_readable, NULL);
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
  Tcl_Channel channel = Tcl_GetStdChannel(TCL_STDIN);
  if (channel == NULL) return;
  count.handed = Tcl_InputBuffered(channel);
  count.lines = 0;
  input.lines = input.consumed = 0;
  /* Calls on the channel that stdin was go to the top of its stack, and
   * it stays valid if a script pops the layer. */
  count.channel = Tcl_StackChannel(NULL, &line_counter, &count, TCL_READABLE, channel);
  input.channel = channel;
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
