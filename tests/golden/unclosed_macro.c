/* zel2c */
/* A fatal error: what was written before it stays written. */
int n = ZEL_INT(expr {%d(n) + 1
