/*
 * complete.h - whether a command typed line by line is complete, decided
 * in time linear in its length.  Internal to libzel.
 *
 * Tcl_CommandComplete reads the whole text each time it is asked, so asking
 * after every line of a long command costs time quadratic in its length.
 * The scanner here follows Tcl's grammar one byte at a time and keeps its
 * state between lines.  When it says a command is incomplete, Tcl agrees;
 * when it says complete, the caller confirms with Tcl_CommandComplete once
 * (see zel_scan_complete), so a fault here costs time, never a command.
 */
#ifndef ZEL_COMPLETE_H_INCLUDED
#define ZEL_COMPLETE_H_INCLUDED

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Deeper nesting than this gives up the scan for the command (`lost`). */
#define ZEL_SCAN_DEPTH 64

#define ZEL_SCAN_INTERNAL __attribute__((visibility("hidden")))

struct zel_scan_frame {
  unsigned char kind;  /* enum in complete.c */
  unsigned char state; /* where in that construct */
  unsigned char flags;
  unsigned int braces; /* nesting inside a braced word */
};

struct zel_scan {
  struct zel_scan_frame frames[ZEL_SCAN_DEPTH];
  int depth;     /* frames in use; 1 at the top level */
  int escaped;   /* the last byte was a backslash that quotes the next */
  int continued; /* the last byte was a newline quoted by a backslash */
  int failed;    /* a syntax error: Tcl calls the text complete */
  int lost;      /* beyond this scanner: ask Tcl every time */
};

/* Starts the scan of a new command. */
ZEL_SCAN_INTERNAL void zel_scan_reset(struct zel_scan *scan);

/* Scans `length` more bytes of the command. */
ZEL_SCAN_INTERNAL void zel_scan_feed(struct zel_scan *scan, const char *text, size_t length);

/* 1 when the command scanned so far (which must end with a newline) may be
 * complete, 0 when it surely is not. */
ZEL_SCAN_INTERNAL int zel_scan_maybe_complete(const struct zel_scan *scan);

#ifdef __cplusplus
}
#endif

#endif
