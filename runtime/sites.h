/*
 * sites.h - what the files of the call-site cache share: a site, the
 * words of its commands, and the calls between the cache (sites.c), the
 * reading of commands' words (words.c), the frames a command may read
 * (frames.c) and the errors made to read as the text path's (traces.c).
 */
#ifndef ZEL_SITES_H_INCLUDED
#define ZEL_SITES_H_INCLUDED

#include "internal.h"

enum {
  SITE_SETS = 256,
  SITE_WAYS = 2,
  SITE_LETTERS = 64,
  SITE_TEXT_LIMIT = 16384, /* bytes of pieces a site keeps */
  HELD_LIMIT = 65536,      /* bytes of a %q word kept for the next call */
  HELD_TOTAL = 1 << 20,    /* and of all of them */
  KEPT_TOTAL = 16 << 20    /* bytes of values and scripts that sites keep */
};

enum site_kind {
  SITE_TEXT,    /* the text path, always */
  SITE_VALUES,  /* the script of the last call's values, for calls with the same */
  SITE_COMMAND  /* commands of words */
};

/* A piece of a word: text of the site, or the value of argument
 * `argument`. */
struct word_part {
  int argument; /* -1 for text */
  int offset, length;
};

struct site_word {
  Tcl_Obj *literal; /* a word without substitutions, or NULL */
  int argument;     /* else the argument that is the whole word, or -1 */
  int first_part, parts;
  Tcl_Obj *held;    /* the argument's word in the last call */
  int held_integer, held_length;
};

/* A command of a site: its words, and the newlines before it in the
 * script. */
struct site_command {
  int first_word, words;
  int lines_before;
};

struct site {
  const char *file, *format_address, *first_piece; /* where the site is found */
  int line;
  unsigned used;
  enum site_kind kind;
  char *format; /* the contents it holds for */
  char *text;   /* the "s" pieces, one after the other */
  int *ends;    /* where each piece ends in text */
  int pieces, letters;
  Tcl_Obj *script;
  struct site_word *words;
  int word_count;
  struct word_part *parts;
  int part_count;
  struct site_command *commands;
  int command_count;
  int running;      /* calls that are running its commands now */
  char *values;     /* the substitutions of the last call (SITE_VALUES) */
  size_t values_size;
  size_t kept;      /* bytes of them and of its script */
  int compiled;     /* its script is known to compile alike (compiles_alike) */
};

union argument {
  const char *string;
  int integer;
  double real;
};

/* Reads the site's pieces as commands of words (site->commands, words
 * and parts); 0 when they are not commands that the words path takes. */
ZEL_INTERNAL int zel_scan_commands(struct site *site, const char *format);

/* Whether the command of `count` words may read the frame of its caller,
 * for the text path to take it. */
ZEL_INTERNAL int zel_reads_frame(int count, Tcl_Obj *const words[]);

/* The error of Tcl_EvalObjv on `words` made to read as that of the text
 * path's script, given from the failing command on, which begins after
 * `lines_before` newlines of the whole script. */
ZEL_INTERNAL void zel_quote_as_text(Tcl_Interp *interp, int count, Tcl_Obj *const words[],
                                    int lines_before, const char *script, int script_length);

/* The error stack of an error at the top of the compiled `script` made to
 * name the failing command by its text, as the text path's does; returns
 * the error line the text path gives where it is another (else 0). */
ZEL_INTERNAL int zel_stack_as_text(Tcl_Interp *interp, Tcl_Obj *script);
/* Gives the error `line` as its -errorline, with nothing else changed. */
ZEL_INTERNAL void zel_set_error_line(Tcl_Interp *interp, int line);

#endif
