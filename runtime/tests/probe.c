/* A small program on the runtime, run by the tests as a subprocess: it
 * prints what Zel_Init left of its arguments, mixes C and script output, and
 * with "--stdin" reads commands from standard input in the event loop. */
#include <stdio.h>
#include <string.h>

#include "zel.h"

static int show(void *clientData, struct Tcl_Interp *interp, int argc, char **argv) {
  (void)interp;
  printf("show%s:", clientData != NULL ? " (main window)" : "");
  for (int i = 1; i < argc; i++) printf(" <%s>", argv[i]);
  printf("\n");
  return ZEL_OK;
}

int main(int argc, char **argv) {
  Zel_Init(&argc, argv);
  char name[] = "show";
  Zel_InstallCommand(name, show);
  printf("args:");
  for (int i = 1; i < argc; i++) printf(" <%s>", argv[i]);
  printf("\n");
  Zel_Eval(__FILE__, __LINE__, "s", "puts -nonewline {from the script}");
  printf("; from C\n");
  if (argc > 1 && strcmp(argv[argc - 1], "--stdin") == 0) {
    Zel_ReadStdin();
    Zel_MainLoop();
    printf("loop ended%s\n", Zel_MainWindow == NULL ? ", main window gone" : "");
  }
  return 0;
}
