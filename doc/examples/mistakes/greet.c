/* A command written in C that is never registered. */
#include <stdio.h>

ZEL_PROC(greet) {
  printf("hello\n");
  return ZEL_OK;
}

int main(int argc, char **argv) {
  Zel_Init(&argc, argv);
  ZEL( greet );
  return 0;
}
