/* A list handed over with %s: Tcl sees three words, not one. */
#include <stdio.h>

int main(int argc, char **argv) {
  const char *list = "a b c";
  Zel_Init(&argc, argv);
  printf("%d\n", ZEL_INT( llength %s(list) ));
  return 0;
}
