/* The reference point for a program that handles one byte at a time through
   the C library's buffered streams: standard input to standard output. */
#include <stdio.h>

int main(void) {
  int c;
  while ((c = getc_unlocked(stdin)) != EOF) putc_unlocked(c, stdout);
  return fflush(stdout) != 0;
}
