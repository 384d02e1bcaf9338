/* A small program on the runtime, run by the tests as a subprocess: it
 * prints what Zel_Init left of its arguments, mixes C and script output, and
 * with "--stdin" reads commands from standard input in the event loop (with
 * "--vwait", in the event loop that a macro's vwait runs until a command sets
 * ::done); with "--order" it mixes script output, a command's C output and
 * an error report, to one file; with "--before-init" it calls the runtime
 * before Zel_Init; with "--mistake NAME" it makes one of the mistakes the
 * runtime reports. */
#include <math.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <tcl.h>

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

/* What ZEL_PROC(never-installed) writes, in a file whose installer is
 * never called. */
static int Zel_Proc_never_installed(void *clientData, struct Tcl_Interp *interp, int argc,
                                    char **argv) {
  (void)clientData, (void)interp, (void)argc, (void)argv;
  return ZEL_OK;
}
int (*never_called_installer)(void *, struct Tcl_Interp *, int, char **) = Zel_Proc_never_installed;

static int swallow(void *clientData, struct Tcl_Interp *interp, int argc, char **argv) {
  (void)clientData, (void)interp, (void)argc, (void)argv;
  Zel_Eval("swallow.c", 3, "s", "error swallowed");
  printf("after the error, in C\n");
  return ZEL_OK;
}

static void *call_from_a_thread(void *data) {
  (void)data;
  int count = 1;
  char *words[] = {"thread", NULL};
  Zel_Init(&count, words);
  int code = Zel_Eval("thread.c", 7, "s", "set ::from_thread 1");
  printf("%d %d\n", code, Zel_EvalInt("thread.c", 8, "s", "expr 1"));
  return NULL;
}

static void timer_in_c(ClientData data) {
  (void)data;
  printf("C timer\n");
}

/* Each a mistake a program makes, which the runtime reports at its line. */
static void make_mistake(const char *mistake) {
  char library[] = "set a 1\nproc from_library {} {\n  error {in the library}\n}\n";
  char name[] = "swallow";
  const char *null = NULL;
  if (strcmp(mistake, "uninstalled") == 0) {
    Zel_Eval("m.c", 10, "s", "puts start\nnever_installed a b");
  } else if (strcmp(mistake, "null-string") == 0) {
    Zel_Eval("m.c", 11, "sqs", "set x [list ", null, "]");
  } else if (strcmp(mistake, "nan") == 0) {
    Zel_Eval("m.c", 12, "sf", "set x ", (double)NAN);
  } else if (strcmp(mistake, "background") == 0) {
    Zel_Eval("m.c", 13, "s", "set y 1\nafter 10 {\n  set z 2\n  error boom\n}");
    Zel_MainLoop();
  } else if (strcmp(mistake, "background-library") == 0) {
    Zel_EvalInclude("lib.tcl", library);
    Zel_Eval("m.c", 14, "sds", "after ", 10, " from_library");
    Zel_MainLoop();
  } else if (strcmp(mistake, "bgerror") == 0) {
    Zel_Eval("m.c", 15, "s", "proc bgerror {m} {puts \"mine: $m\"}; after 10 {error boom}");
    Zel_MainLoop();
  } else if (strcmp(mistake, "thread") == 0) {
    pthread_t thread;
    pthread_create(&thread, NULL, call_from_a_thread, NULL);
    pthread_join(thread, NULL);
    printf("%s\n", Zel_EvalInt("m.c", 16, "s", "info exists ::from_thread") ? "ran" : "did not run");
  } else if (strcmp(mistake, "swallowed") == 0) {
    Zel_InstallCommand(name, swallow);
    Zel_Eval("m.c", 17, "s", "swallow");
  } else if (strcmp(mistake, "c-timer") == 0) {
    Tcl_CreateTimerHandler(0, timer_in_c, NULL);
    Zel_Eval("m.c", 18, "s", "after 20 {puts {Tcl timer}}");
    Zel_MainLoop();
  } else {
    Zel_ReadStdin();
    Zel_MainLoop();
  }
}

int main(int argc, char **argv) {
  if (argc > 1 && strcmp(argv[1], "--before-init") == 0) {
    before_init();
    return 0;
  }
  if (argc > 2 && strcmp(argv[1], "--mistake") == 0) {
    Zel_Init(&argc, argv);
    make_mistake(argv[2]);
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
