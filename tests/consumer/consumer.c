/* A console program on the Tcl-only runtime.  Its command written in C calls
 * Tcl itself, as such commands do, so the build must link Tcl directly. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <tcl.h>

#include "consumer.h"

ZEL_PROC(shout) {
  printf("C saw %d words, the last \"%s\"\n", argc, argv[argc - 1]);
  Tcl_SetObjResult(interp, Tcl_NewIntObj(argc));
  return ZEL_OK;
}

int main(int argc, char **argv) {
  char *reply;

  Zel_Init(&argc, argv);
  ZEL_INSTALL_COMMANDS;
  ZEL_INCLUDE(greet.tcl);
  reply = ZEL_STR( greeting %q(CONSUMER_WHO) );
  printf("%s\n", reply);
  free(reply);
  if (ZEL_INT( shout [greeting you] ) != 2) return EXIT_FAILURE;
  return ZEL_INT( expr {%d(6) * 7} ) == 42 ? EXIT_SUCCESS : EXIT_FAILURE;
}
