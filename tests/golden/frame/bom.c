/* zel2c */
/* A UTF-8 byte order mark: the first bytes of the output, before the prologue. */
#include <stdio.h>
int line = __LINE__;
