/* A small program on the runtime, run by the tests as a subprocess: it
 * prints what Zel_Init left of its arguments, mixes C and script output, and
 * with "--stdin" reads commands from standard input in the event loop; with
 * "--before-init" it calls the runtime before Zel_Init. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "zel.h"

static int show(void *clientData, struct Tcl_Interp *interp, int argc, char **argv) {
  (void)interp;
  printf("show%s:", clientData != NULL ? " (main window)" : "");
  for (int i = 1; i < argc; i++) printf(" <%s>", argv[i]);
  printf("\n");
  return ZEL_OK;
}

/* Every entry point called before Zel_Init: each says so and gives nothing. */
static void before_init(void) {
  char text[] = "set a 1", name[] = "show";
  int code = Zel_Eval("probe.c", 1, "s", "set a 1");
  int n = Zel_EvalInt("probe.c", 2, "s", "expr 1");
  char *s = Zel_EvalString("probe.c", 3, "s", "set a b");
  double d = Zel_EvalDouble("probe.c", 4, "s", "expr 1.5");
  printf("%d %d <%s> %g\n", code, n, s != NULL ? s : "(null)", d);
  free(s);
  Zel_EvalInclude("x.tcl", text);
  Zel_InstallCommand(name, show);
  Zel_ReadStdin();
  Zel_MainLoop();
}

int main(int argc, char **argv) {
  if (argc > 1 && strcmp(argv[1], "--before-init") == 0) {
    before_init();
    return 0;
  }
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
