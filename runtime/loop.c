/*
 * loop.c - the event loop.
 */
#include "internal.h"

#include <stdio.h>

#if ZEL_WITH_TK
#include <tk.h>
#endif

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
  if (zel_reading_stdin()) return 1;
  Tcl_InterpState state = Tcl_SaveInterpState(Zel_Interp, TCL_OK);
  int busy = 0;
  if (Tcl_EvalEx(Zel_Interp, "::zel::busy", -1, TCL_EVAL_GLOBAL) != TCL_OK ||
      Tcl_GetBooleanFromObj(NULL, Tcl_GetObjResult(Zel_Interp), &busy) != TCL_OK)
    busy = 0;
  Tcl_RestoreInterpState(Zel_Interp, state);
  return busy;
}
#endif

/* Which of the two an event wrote to first is not known; C's goes first. */
static void flush_after_event(void) {
  zel_flush_c_output();
  zel_flush_tcl_output();
}

/* Background errors are reported from an idle handler that Tcl sets up when
 * the error happens, so the loop may only end once no event is left that
 * can be handled without waiting. */
void Zel_MainLoop(void) {
  if (!zel_need_interp("Zel_MainLoop", 0)) return;
  zel_flush_c_output();
#if ZEL_WITH_TK
  /* Tk_MainLoop, with the output of C code that an event ran (a handler
   * registered through Tcl's or Tk's C interface) flushed before the next
   * event's. */
  while (Tk_GetNumMainWindows() > 0) {
    Tcl_DoOneEvent(0);
    flush_after_event();
  }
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
    flush_after_event();
  }
#endif
  zel_flush_tcl_output();
}

void zel_set_up_event_loop(Tcl_Interp *interp) {
  zel_set_up_background_errors(interp);
#if !ZEL_WITH_TK
  zel_set_up(interp, busy_script);
#endif
}
