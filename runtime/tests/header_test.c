/* zel.h, the translator's prologue and epilogue, and Tcl's and Tk's own
 * headers must agree in one file, in either order; compiled with -Werror,
 * as C and as C++. */
#ifdef ZEL_HEADER_FIRST
#include "zel.h"
#include "prologue.h"
#else
#include "prologue.h"
#include "zel.h"
#endif
#include <tk.h>

/* The epilogue, after tcl.h has defined its own EXTERN. */
#include "epilogue.h"

static int proc(void *clientData, struct Tcl_Interp *interp, int argc, char **argv) {
  (void)clientData;
  (void)argc;
  (void)argv;
  Tcl_SetResult(interp, (char *)"ok", TCL_STATIC);
  return ZEL_OK;
}

int header_test_uses(void);
int header_test_uses(void) {
  Tcl_Interp *interp = Zel_Interp;
  Tk_Window window = Zel_MainWindow;
  Display *display = Zel_Display;
  Zel_CommandProc *typed = proc;
  Zel_InstallCommand("proc", typed);
  return interp != NULL && window != NULL && display != NULL ? ZEL_OK : ZEL_ERROR;
}
