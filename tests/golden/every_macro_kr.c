/* zel2c -K+R -Iscripts */
/* Pre-standard C: procedure heads without prototypes, scripts as character lists. */
ZEL_PROC(greet) { return ZEL_OK; }

int main(argc, argv) int argc; char **argv; {
  char *s = "x";
  Zel_Init(&argc, argv);
  ZEL_INSTALL_COMMAND(lib/Other-File.c);
  ZEL_INCLUDE(setup.tcl);
  return ZEL_INT(string length %s(s));
}
