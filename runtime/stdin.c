/*
 * stdin.c - commands read from standard input while the event loop runs.
 */
#include "internal.h"
#include "complete.h"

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

static int count_close(ClientData data, Tcl_Interp *interp) {
  (void)data;
  (void)interp;
  if (count.newlines != NULL) ckfree((char *)count.newlines);
  count.newlines = NULL;
  count.pending = count.size = 0;
  count.channel = NULL;
  return 0;
}

static int count_input(ClientData data, char *buffer, int wanted, int *error) {
  (void)data;
  int got = Tcl_ReadRaw(Tcl_GetStackedChannel(count.channel), buffer, wanted);
  if (got < 0) {
    *error = Tcl_GetErrno();
    return -1;
  }
  const char *end = buffer + got;
  for (const char *at = buffer; (at = memchr(at, '\n', (size_t)(end - at))) != NULL; at++) {
    if (count.pending == count.size) {
      count.size = 2 * count.size + 64;
      count.newlines = (Tcl_WideInt *)ckrealloc((char *)count.newlines,
                                                (size_t)count.size * sizeof *count.newlines);
    }
    count.newlines[count.pending++] = count.handed + (at - buffer);
  }
  count.handed += got;
  return got;
}

static int count_block_mode(ClientData data, int mode) {
  (void)data;
  (void)mode;
  return 0; /* Tcl sets the mode of the channel below as well */
}

static void count_watch(ClientData data, int mask) {
  (void)data;
  if (count.channel == NULL) return;
  Tcl_Channel below = Tcl_GetStackedChannel(count.channel);
  Tcl_DriverWatchProc *watch = Tcl_ChannelWatchProc(Tcl_GetChannelType(below));
  if (watch != NULL) watch(Tcl_GetChannelInstanceData(below), mask);
}

static int count_handle(ClientData data, int direction, ClientData *handle) {
  (void)data;
  if (count.channel == NULL) return TCL_ERROR;
  return Tcl_GetChannelHandle(Tcl_GetStackedChannel(count.channel), direction, handle);
}

static const Tcl_ChannelType line_counter = {
    "zel-lines", TCL_CHANNEL_VERSION_5, count_close, count_input, NULL, NULL, NULL, NULL,
    count_watch, count_handle, NULL, count_block_mode, NULL, NULL, NULL, NULL, NULL};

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
  struct command_frame *caller = zel_enter_evaluation();
  zel_flush_c_output();
  int code = Tcl_EvalEx(interp, Tcl_DStringValue(&script), Tcl_DStringLength(&script),
                        TCL_EVAL_GLOBAL);
  zel_leave_evaluation(caller);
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
    zel_flush_tcl_output();
  } else {
    zel_flush_tcl_output();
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
