/* A small program with inline Tcl: build it with the runtime library. */
#include <stdio.h>
#include <stdlib.h>

ZEL_PROC(greet) {
  (void)clientData;
  (void)interp;
  printf("hello from C, %s\n", argc > 1 ? argv[1] : "world");
  return ZEL_OK;
}

int main(int argc, char **argv) {
  const char *who = argc > 1 ? argv[1] : "world";
  int n;

  Zel_Init(&argc, argv);
  ZEL_INSTALL_COMMANDS;
  ZEL(
    # every word of the script may hold C values
    greet %q(who)
    puts "[string length %q(who)] letters"
  );
  n = ZEL_INT( expr {%d(6) * 7} );
  printf("%d\n", n);
  return EXIT_SUCCESS;
}
