/* The reference point for a scanner that looks at every byte once and writes
   nothing: the newlines of standard input counted with memchr, read in
   blocks of the size zel2c reads. */
#include <stdio.h>
#include <string.h>
#include <unistd.h>

int main(void) {
  static char buf[1 << 16];
  unsigned long lines = 0;
  ssize_t got;
  while ((got = read(0, buf, sizeof buf)) > 0) {
    const char *p = buf, *end = buf + got;
    while ((p = memchr(p, '\n', (size_t)(end - p))) != NULL) {
      ++lines;
      ++p;
    }
  }
  printf("%lu\n", lines);
  return got < 0;
}
