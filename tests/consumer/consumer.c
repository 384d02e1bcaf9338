/* A console program on the Tcl-only runtime. */
#include <stdio.h>
#include <stdlib.h>

#include "consumer.h"

ZEL_PROC(shout) {
  printf("C saw %d words, the last \"%s\"\n", argc, argv[argc - 1]);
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
  ZEL( shout [greeting you] );
  return ZEL_INT( expr {%d(6) * 7} ) == 42 ? EXIT_SUCCESS : EXIT_FAILURE;
}
