/* A small program on the runtime, run by the tests as a subprocess: it
 * prints what Zel_Init left of its arguments, mixes C and script output, and
 * with "--stdin" reads commands from standard input in the event loop (with
 * "--vwait", in the event loop that a macro's vwait runs until a command sets
 * ::done); with "--order" it mixes script output, a command's C output and
 * an error report, to one file; with "--before-init" it calls the runtime before Zel_Init. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "zel.h"

/* The runtime's count of its own work, where the probe is linked with the
 * static library (ZEL_PROBE_WORK=1 prints it at the end). */
extern unsigned long zel_work __attribute__((weak));

static int show(void *clientData, struct Tcl_Interp *interp, int argc, char **argv) {
  (void)interp;
  printf("show%s:", clientData != NULL ? " (main window)" : "");
  for (int i = 1; i < argc; i++) printf(" <%s>", argv[i]);
  printf("\n");
  return ZEL_OK;
}

/* Ignores the error of one macro, then writes from another. */
static int swallow_then_print(void *clientData, struct Tcl_Interp *interp, int argc, char **argv) {
  (void)clientData, (void)interp, (void)argc, (void)argv;
  Zel_Eval("held.c", 1, "s", "error {held}");
  Zel_Eval("held.c", 2, "s", "puts -nonewline {after the error}");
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
  char name[] = "show", swallow_name[] = "swallow_then_print";
  Zel_InstallCommand(name, show);
  Zel_InstallCommand(swallow_name, swallow_then_print);
  if (argc > 1 && strcmp(argv[argc - 1], "--order") == 0) {
    Zel_Eval("order.c", 1, "s", "puts -nonewline Tcl1; show a; puts -nonewline Tcl2\nshow b");
    Zel_Eval("order.c", 2, "s", "swallow_then_print");
    printf("|\n");
    return 0;
  }
  printf("args:");
  for (int i = 1; i < argc; i++) printf(" <%s>", argv[i]);
  printf("\n");
  Zel_Eval(__FILE__, __LINE__, "s", "puts -nonewline {from the script}");
  printf("; from C\n");
  if (argc > 1 && strcmp(argv[argc - 1], "--stdin") == 0) {
    Zel_ReadStdin();
    Zel_MainLoop();
    printf("loop ended%s\n", Zel_MainWindow == NULL ? ", main window gone" : "");
    if (getenv("ZEL_PROBE_WORK") != NULL && &zel_work != NULL) printf("work %lu\n", zel_work);
  }
  if (argc > 1 && strcmp(argv[argc - 1], "--vwait") == 0) {
    Zel_ReadStdin();
    Zel_Eval(__FILE__, __LINE__, "s", "vwait ::done");
    printf("vwait ended\n");
  }
  return 0;
}
