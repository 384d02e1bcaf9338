/* zel2c */
const char *s = "never closed;
int y;
