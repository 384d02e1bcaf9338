/* A program with Tk windows whose command written in C calls Tk itself, so
 * the build must link Tk directly.  Without a display it reports that Tk
 * cannot start. */
#include <stdlib.h>
#include <tk.h>

ZEL_PROC(toplevel_name) {
  Tk_Window main_window = Tk_MainWindow(interp);
  (void)clientData;
  (void)argc;
  (void)argv;
  Tcl_SetResult(interp, main_window ? (char *)"." : (char *)"", TCL_STATIC);
  return ZEL_OK;
}

int main(int argc, char **argv) {
  Zel_Init(&argc, argv);
  ZEL_INSTALL_COMMANDS;
  ZEL( wm title [toplevel_name] "consumer" );
  return EXIT_SUCCESS;
}
