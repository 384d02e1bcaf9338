/* zel2c -Iscripts */
/* One of each macro, as a program uses them. */
#include <stdio.h>

ZEL_PROC(greet) {
  printf("%s\n", argc > 1 ? argv[1] : "hello");
  return ZEL_OK;
}

ZEL_PROC( Do-It ) { return ZEL_OK; }

int main(int argc, char **argv) {
  int n = 3;
  double x = 1.5;
  const char *name = "a \"quoted\" {name}";
  char *s;
  Zel_Init(&argc, argv);
  ZEL_INSTALL_COMMANDS;
  ZEL_INCLUDE(setup.tcl);
  ZEL(
    # a comment line, dropped
    greet %q(name)
    puts "n is %d(n), x is %f(x * 2)"
  );
  n = ZEL_INT( expr {%d(n) + [llength {a b c}]} );
  x = ZEL_DBL(expr %f(x) / 2);
  s = ZEL_STR(format "%%s and 100%d" %s(name));
  ZEL(if {$x)} {} ; set y \"a\"\
    ; puts done);
  ZEL (not a macro);
  ZEL();
  return n + (int)x + (s != NULL);
}
