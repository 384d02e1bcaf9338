/* A GUI program on libzel: an entry, a button and a label; the button runs
 * "shout", a command written in C, and the label shows its answer.  Commands
 * typed on standard input run too, which is how the tests drive it. */
#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <tcl.h>

/* shout TEXT: TEXT in capitals (ASCII letters only) and a count of them. */
ZEL_PROC(shout) {
  (void)clientData;
  if (argc != 2) {
    Tcl_SetResult(interp, "wrong # args: should be \"shout text\"", TCL_STATIC);
    return ZEL_ERROR;
  }
  size_t length = strlen(argv[1]);
  char *loud = malloc(length + 32);
  if (loud == NULL) return ZEL_ERROR;
  int letters = 0;
  for (size_t i = 0; i < length; i++) {
    unsigned char c = (unsigned char)argv[1][i];
    if (c < 128 && isalpha(c)) letters++;
    loud[i] = c < 128 ? (char)toupper(c) : (char)c;
  }
  snprintf(loud + length, 32, "! (%d letters)", letters);
  printf("shout called with \"%s\"\n", argv[1]);
  Tcl_SetResult(interp, loud, TCL_VOLATILE);
  free(loud);
  return ZEL_OK;
}

int main(int argc, char **argv) {
  Zel_Init(&argc, argv);        /* Tcl and Tk; argv0, argv, argc for the script */
  ZEL_INSTALL_COMMANDS;         /* this file's ZEL_PROC commands */
  ZEL_INCLUDE(shout.tcl);
  ZEL( wm iconname . %q(argv[0]) );
  Zel_ReadStdin();              /* optional: commands typed on stdin */
  Zel_MainLoop();               /* until the window is closed */
  printf("window closed\n");
  return EXIT_SUCCESS;
}
