/* Commands defined only under a condition.  AT(n) compiles only where the
   compiler counts its line as n, so the file builds only while every line
   number holds. */
#include <stdio.h>
#define AT(n) enum { at_##n = 1 / (__LINE__ == n) };
#ifdef PROTOTYPES
ZEL_PROC(later);
#endif
#ifdef HAVE_PRINTER
ZEL_PROC(print) { AT(10) printf("print(%s)", argv[0]); return argc; }
#endif
ZEL_PROC(hello) { AT(12) printf("hello(%s)", argv[0]); return ZEL_OK; }
AT(13) ZEL_PROC(after-text)
{
  AT(15)
  printf("after-text(%s)", argv[0]);
  return 2;
}
AT(19)
#if defined(HAVE_PRINTER) && defined(PROTOTYPES)
ZEL_PROC(
  print-all
) { AT(23) return 4; }
#else
ZEL_PROC(print-none) { AT(25) return 5; }
#endif
ZEL_PROC(later) { AT(27) printf("later(%s)", argv[0]); return 3; }
AT(28)
int main(void) {
  AT(30)
  ZEL_INSTALL_COMMANDS;
  { AT(32) }
  return 0;
}
