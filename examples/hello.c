/* hello.c: a C program with Tcl script inline. */
#include <stdio.h>
#include <stdlib.h>

/* greet NAME: a script command written in C. */
ZEL_PROC(greet) {
  printf("hello from C, %s\n", argc > 1 ? argv[1] : "world");
  return ZEL_OK;
}

int main(int argc, char **argv) {
  const char *who = argc > 1 ? argv[1] : "world";
  const char *fruit = "apple {sour cherry} plum";

  Zel_Init(&argc, argv);
  ZEL_INSTALL_COMMANDS;
  ZEL( greet %q(who) );
  ZEL( puts "[string length %q(who)] letters" );

  /* %q hands the string over as one word: a list of three */
  int n = ZEL_INT( llength %q(fruit) );
  printf("%d fruits\n", n);

  /* a % without a "(" after the letter reaches Tcl as it is */
  char *label = ZEL_STR( format %s-%d %q(who) %d(n) );
  printf("%s\n", label);
  free(label);
  return EXIT_SUCCESS;
}
