/*
 * output.c - C's and Tcl's output kept in program order.
 */
#include "internal.h"

#ifdef __GLIBC__
#include <stdio_ext.h>
#endif
#include <stdio.h>

/* C's stdio and Tcl's channels buffer separately; flushing at each switch
 * from one to the other keeps their output in program order, which matters
 * most when stdout is a pipe and both are fully buffered.  Each macro call
 * does it twice, so an empty buffer is not flushed. */
void zel_flush_c_output(void) {
#ifdef __GLIBC__
  if (__fpending(stdout) == 0) return;
#endif
  fflush(stdout);
}

void zel_flush_tcl_output(void) {
  /* Before Zel_Init Tcl has no channels, and asking for one crashes. */
  if (Zel_Interp == NULL) return;
  Tcl_Channel out = Tcl_GetStdChannel(TCL_STDOUT);
  if (out != NULL && Tcl_OutputBuffered(out) > 0) Tcl_Flush(out);
}
