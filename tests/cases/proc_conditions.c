/* Commands defined only under a condition.  AT(n) compiles only where the
   compiler counts its line as n, so the file builds only while every line
   number holds, also after the groups that it skips. */
#include <stdio.h>
#define AT(n) enum { at_##n = 1 / (__LINE__ == n) };
#ifdef PROTOTYPES
ZEL_PROC(later);
#endif
AT(9)
#ifdef HAVE_PRINTER
ZEL_PROC(print) { AT(11) printf("print(%s)", argv[0]); return argc; }
#endif
AT(13)
ZEL_PROC(hello) { AT(14) printf("hello(%s)", argv[0]); return ZEL_OK; }
AT(15) ZEL_PROC(after-text)
{
  AT(17)
  printf("after-text(%s)", argv[0]);
  return 2;
}
AT(21)
#if defined(HAVE_PRINTER) && defined(PROTOTYPES)
ZEL_PROC(
  print-all
) { AT(25) return 4; }
#else
AT(27)
ZEL_PROC(print-none) { AT(28) return 5; }
#endif
AT(30)
ZEL_PROC(later) { AT(31) printf("later(%s)", argv[0]); return 3; }
int main(void) {
  AT(33)
  ZEL_INSTALL_COMMANDS;
  { AT(35) }
  return 0;
}
