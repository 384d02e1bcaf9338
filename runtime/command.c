/*
 * command.c - commands written in C (ZEL_PROC and Zel_InstallCommand).
 */
#include "internal.h"

#include <string.h>

/* Tcl_CmdProc and the procedures of ZEL_PROC differ in their parameter
 * types, so Tcl calls this trampoline, which calls the procedure held in its
 * client data. */
struct command {
  Zel_CommandProc *proc;
};

/* Whether a command that returns an error passes on the one it holds: the
 * interpreter still carries that error's trace, and adds to it; or, for a
 * typed call's message, still has it as its result, which Tcl then begins
 * the trace with (asking for the trace here would begin it already). */
static int passes_on(Tcl_Interp *interp, const struct command_frame *frame) {
  Tcl_Obj *trace = frame->message_only ? Tcl_GetObjResult(interp) : zel_error_trace(interp, TCL_ERROR);
  int length, held_length;
  const char *text = zel_bytes(trace, &length);
  const char *held_text = zel_bytes(frame->trace, &held_length);
  int same = length == held_length && memcmp(text, held_text, (size_t)length) == 0;
  if (!frame->message_only) Tcl_DecrRefCount(trace);
  return same;
}

static int call_command(void *data, Tcl_Interp *interp, int argc, const char *argv[]) {
  struct command *command = data;
  struct command_frame frame = {NULL, 0, NULL, 0};
  struct command_frame *outer = zel_current_command;
  zel_current_command = &frame;
  zel_flush_tcl_output();
  int code = command->proc(Zel_MainWindow, interp, argc, (char **)argv);
  zel_flush_c_output();
  zel_current_command = outer;
  if (frame.trace != NULL) {
    if (code == TCL_ERROR && passes_on(interp, &frame)) {
      /* the caller reports it */
      Tcl_DecrRefCount(frame.file);
      Tcl_DecrRefCount(frame.trace);
    } else {
      zel_report_held_error(&frame);
    }
  }
  return code;
}

/* Tcl's allocator, since Tcl's command table is what holds it. */
static void free_command(void *data) { Tcl_Free((char *)data); }

void Zel_InstallCommand(const char *name, int (*proc)(void *, struct Tcl_Interp *, int, char **)) {
  if (!zel_need_interp(name, 0)) return;
  struct command *command = (struct command *)Tcl_Alloc(sizeof *command);
  command->proc = proc;
  Tcl_CreateCommand(Zel_Interp, name, call_command, command, free_command);
  zel_note_installed(name);
}
