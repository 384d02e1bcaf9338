/* A script file that is not where zel2c looks. */
int main(int argc, char **argv) {
  Zel_Init(&argc, argv);
  ZEL_INCLUDE(ui.tcl);
  return 0;
}
