/* Each ZEL_INCLUDE is one statement, so it can be the body of an if with
 * an else. */
#include <stdio.h>

int main(int argc, char **argv) {
  int gui = argc > 1;
  Zel_Init(&argc, argv);
  if (gui) ZEL_INCLUDE(gui.tcl); else ZEL_INCLUDE(cli.tcl);
  return 0;
}
