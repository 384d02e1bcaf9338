/* zel2c -nocompress -Iscripts */
/* Indentation and comment lines stay, after the first line of each script. */
void f(int n) {
  ZEL(  # dropped: on the first line
    # kept
      puts %d(n)
  );
  ZEL_INCLUDE(setup.tcl);
}
