/* zel2c */
/* Counted errors: the translation goes on after each. */
ZEL_INCLUDE(no_such_script.tcl);
ZEL_INCLUDE();
int x = 1; /* an unterminated comment
