/* The macros that stand for statements, as the bodies of ifs that have an
 * else, and a script far longer than a C99 (4095) or C++ (65536) compiler
 * must support as one string.  The build matrix puts a UTF-8 byte order mark
 * before this comment and builds the program with -Wpedantic as well; the
 * line printed shows that the compiler still counts this file's lines. */
#include <stdio.h>

#include "zel.h"  /* after the prologue's declarations: no second one */

static int marked = 0;

ZEL_PROC(mark) {
  marked = 1;
  return ZEL_OK;
}

int main(int argc, char **argv) {
  int lines;

  Zel_Init(&argc, argv);
  if (argc > 0) ZEL_INSTALL_COMMANDS; else return 2;
  if (argc > 5) ZEL_INSTALL_COMMAND(statements.c); else ZEL( mark );
  if (marked) ZEL_INCLUDE(long.tcl); else ZEL_INCLUDE(short.tcl);
  lines = ZEL_INT( set ::lines );
  printf("line %d: marked %d, %d lines of script run\n", __LINE__, marked, lines);
  return 0;
}
