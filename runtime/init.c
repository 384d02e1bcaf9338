/*
 * init.c - Zel_Init: the interpreter, Tk and the runtime's own commands.
 */
#include "internal.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#if ZEL_WITH_TK
#include <tk.h>
#endif

struct Tcl_Interp *Zel_Interp = NULL;
struct Tk_Window_ *Zel_MainWindow = NULL;
struct _XDisplay *Zel_Display = NULL;

const char *zel_program_name = "zel";

/* The runtime's own scripts at start-up.  They use core commands only, so
 * they fail only when the interpreter is badly broken; the program goes on
 * as far as it can. */
void zel_set_up(Tcl_Interp *interp, const char *script) {
  if (Tcl_EvalEx(interp, script, -1, TCL_EVAL_GLOBAL) == TCL_OK) return;
  zel_flush_c_output();
  fprintf(stderr, "%s: cannot set up the runtime: %s\n", zel_program_name,
          Tcl_GetStringResult(interp));
}

static void set_variable(Tcl_Interp *interp, const char *name, Tcl_Obj *value) {
  Tcl_SetVar2Ex(interp, name, NULL, value, TCL_GLOBAL_ONLY);
}

#if ZEL_WITH_TK
static void main_window_event(void *data, XEvent *event) {
  (void)data;
  if (event->type == DestroyNotify) {
    Zel_MainWindow = NULL;
    Zel_Display = NULL;
  }
}

/* Tk took its options out of the Tcl variable argv; the C array follows.
 * What is left is an ordered subsequence of the original arguments, so each
 * remaining word is found in turn and its original string kept. */
static void take_back_arguments(Tcl_Interp *interp, int *argc, char **argv) {
  Tcl_Obj *list = Tcl_GetVar2Ex(interp, "argv", NULL, TCL_GLOBAL_ONLY);
  int count;
  Tcl_Obj **words;
  if (list == NULL || zel_elements(list, &count, &words) != TCL_OK) return;
  int kept = 1, from = 1;
  for (int i = 0; i < count; i++) {
    const char *word = Tcl_GetString(words[i]);
    int at = from;
    while (at < *argc && strcmp(argv[at], word) != 0) at++;
    if (at < *argc) {
      argv[kept++] = argv[at];
      from = at + 1;
    } else {
      argv[kept++] = zel_copy_string(word, strlen(word)); /* cannot happen; stays allocated */
      from = *argc;
    }
  }
  *argc = kept;
  argv[kept] = NULL;
}
#endif

void Zel_Init(int *argc, char **argv) {
  if (Zel_Interp != NULL) {
    zel_need_interp("Zel_Init", 0); /* says so when on another thread */
    return;
  }
  int count = argc != NULL && argv != NULL ? *argc : 0;
  if (count > 0 && argv[0] != NULL) zel_program_name = argv[0];
  Tcl_FindExecutable(count > 0 ? argv[0] : NULL);
  Tcl_Interp *interp = Tcl_CreateInterp();

  Tcl_Obj *words = Tcl_NewListObj(0, NULL);
  for (int i = 1; i < count; i++)
    Tcl_ListObjAppendElement(NULL, words, Tcl_NewStringObj(argv[i], -1));
  set_variable(interp, "argv0", Tcl_NewStringObj(zel_program_name, -1));
  set_variable(interp, "argv", words);
  set_variable(interp, "argc", Tcl_NewIntObj(count > 0 ? count - 1 : 0));
  set_variable(interp, "tcl_interactive", Tcl_NewIntObj(0));

  if (Tcl_Init(interp) != TCL_OK)
    fprintf(stderr,
            "%s: Tcl could not initialise (is its library with init.tcl installed? "
            "TCL_LIBRARY may name its directory): %s\n",
            zel_program_name, Tcl_GetStringResult(interp));
  Zel_Interp = interp;
  zel_set_interp_thread();

#if ZEL_WITH_TK
  if (Tk_Init(interp) != TCL_OK) {
    fprintf(stderr, "%s: cannot start Tk: %s\n", zel_program_name, Tcl_GetStringResult(interp));
    exit(1);
  }
#if TCL_MAJOR_VERSION >= 9
  Tcl_StaticLibrary(interp, "Tk", Tk_Init, Tk_SafeInit);
#else
  Tcl_StaticPackage(interp, "Tk", Tk_Init, Tk_SafeInit);
#endif
  Tk_Window main_window = Tk_MainWindow(interp);
  Zel_MainWindow = main_window;
  Zel_Display = Tk_Display(main_window);
  Tk_CreateEventHandler(main_window, StructureNotifyMask, main_window_event, NULL);
  if (argc != NULL && argv != NULL && count > 0) take_back_arguments(interp, argc, argv);
#endif

  zel_set_up(interp, "namespace eval ::zel {}");
  zel_set_up_event_loop(interp);
  zel_find_frame_readers(interp);
  Tcl_ResetResult(interp);
}

