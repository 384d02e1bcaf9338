/* Has Tcl count the list's elements; %q passes it as one word. */
int count(const char *list) {
  return ZEL_INT( llength %q(list) );
}
