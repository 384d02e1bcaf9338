/*
 * libzel: the runtime behind the code that zel2c writes.  Built twice from
 * this file: with ZEL_WITH_TK=1 (Tcl and Tk) and ZEL_WITH_TK=0 (Tcl only).
 * The tests also build it with ZEL_CALL_SITES=0, where every call takes the
 * text path, to compare the two.
 */
#include "zel.h"
#include "complete.h"
#include "failure.h"

#ifndef ZEL_CALL_SITES
#define ZEL_CALL_SITES 1
#endif

#include <tcl.h>
#if ZEL_WITH_TK
#include <tk.h>
#endif

#ifdef __GLIBC__
#include <stdio_ext.h>
#endif
#include <limits.h>
#include <locale.h>
#include <math.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

struct Tcl_Interp *Zel_Interp = NULL;
struct Tk_Window_ *Zel_MainWindow = NULL;
struct _XDisplay *Zel_Display = NULL;

static const char *program_name = "zel";

/* ---- output order ---------------------------------------------------- */

/* C's stdio and Tcl's channels buffer separately; flushing at each switch
 * from one to the other keeps their output in program order, which matters
 * most when stdout is a pipe and both are fully buffered.  Each macro call
 * does it twice, so an empty buffer is not flushed. */
static void flush_c_output(void) {
#ifdef __GLIBC__
  if (__fpending(stdout) == 0) return;
#endif
  fflush(stdout);
}

static void flush_tcl_output(void) {
  /* Before Zel_Init Tcl has no channels, and asking for one crashes. */
  if (Zel_Interp == NULL) return;
  Tcl_Channel out = Tcl_GetStdChannel(TCL_STDOUT);
  if (out != NULL && Tcl_OutputBuffered(out) > 0) Tcl_Flush(out);
}

/* ---- error reports ------------------------------------------------- */

static void out_of_memory(void) {
  fputs("zel: out of memory\n", stderr);
  abort();
}

/* Every report goes out here: "FILE:LINE: text", or "FILE: text" when there
 * is no line to name. */
static void report_message(const char *file, int line, const char *text) {
  flush_c_output();
  flush_tcl_output();
  if (file == NULL) file = "(unknown file)";
  if (line > 0)
    fprintf(stderr, "%s:%d: %s\n", file, line, text);
  else
    fprintf(stderr, "%s: %s\n", file, text);
}

static int need_interp(const char *file, int line) {
  if (Zel_Interp != NULL) return 1;
  report_message(file, line, "Zel_Init has not been called");
  return 0;
}

/*
 * A script that C code evaluates from inside a command written in C may
 * fail with an error that the command passes on to the script that called
 * it; that script's evaluator reports it then, once, with the whole trace
 * (or the script catches it).  So such an error is held by the command's
 * frame, and reported only if the command does not pass it on: when it
 * returns another code, returns an error that is not this one any more, or
 * evaluates more script first.
 */
struct command_frame {
  Tcl_Obj *file; /* where the held error is to be reported */
  int line;
  Tcl_Obj *trace; /* the held error's trace; NULL when none is held */
  int message_only; /* it is a typed call's message, with no trace yet */
};

/* The command whose C code is running now, outside any evaluation it
 * started; NULL when no command is (the program's own code, or an
 * evaluation in between). */
static struct command_frame *current_command = NULL;

static void report_held_error(struct command_frame *frame) {
  if (frame == NULL || frame->trace == NULL) return;
  report_message(Tcl_GetString(frame->file), frame->line, Tcl_GetString(frame->trace));
  Tcl_DecrRefCount(frame->file);
  Tcl_DecrRefCount(frame->trace);
  frame->trace = NULL;
}

/* Called before each evaluation; returns the command that asked for it (or
 * NULL), to be given back to leave_evaluation.  An error that command still
 * holds was not passed on, since the interpreter's state is about to be
 * replaced. */
static struct command_frame *enter_evaluation(void) {
  struct command_frame *caller = current_command;
  report_held_error(caller);
  current_command = NULL;
  return caller;
}

static void leave_evaluation(struct command_frame *caller) { current_command = caller; }

/* What an error report needs to know of the script that failed: the file
 * and line of its first line (line 0 when it has none), its text, and
 * whether it is a whole script file (as with "source", its trace ends with
 * the file's name and line). */
struct origin {
  const char *file;
  int line;
  const char *script;
  int length;
  int whole_file;
};

static Tcl_Obj *error_trace(Tcl_Interp *interp, int code) {
  Tcl_Obj *options = Tcl_GetReturnOptions(interp, code);
  Tcl_Obj *key = Tcl_NewStringObj("-errorinfo", -1);
  Tcl_Obj *trace = NULL;
  Tcl_IncrRefCount(options);
  Tcl_IncrRefCount(key);
  Tcl_DictObjGet(NULL, options, key, &trace);
  if (trace == NULL) trace = Tcl_GetObjResult(interp);
  Tcl_IncrRefCount(trace);
  Tcl_DecrRefCount(key);
  Tcl_DecrRefCount(options);
  return trace;
}

/*
 * Reports the error that an evaluation of `origin` ended with, or hands it
 * to `caller`, the command that asked for the evaluation (see
 * command_frame).  The trace (errorInfo) begins with the message, so it is
 * all that is printed after the place.
 */
static void report_failure(const struct origin *origin, Tcl_Interp *interp, int code,
                           struct command_frame *caller) {
  int error_line = Tcl_GetErrorLine(interp);
  Tcl_Obj *trace = error_trace(interp, code);
  struct zel_located where;
  zel_locate_failure(interp, origin->script, origin->length, error_line, trace, &where);
  if (origin->whole_file) {
    /* As "source" does: the line of the command at the script's top level. */
    Tcl_DecrRefCount(trace);
    Tcl_AppendObjToErrorInfo(
        interp, Tcl_ObjPrintf("\n    (file \"%s\" line %d)", origin->file, error_line));
    trace = error_trace(interp, code);
  }
  Tcl_Obj *file = where.file;
  int line = where.line;
  if (file == NULL) {
    file = Tcl_NewStringObj(origin->file != NULL ? origin->file : "(unknown file)", -1);
    Tcl_IncrRefCount(file);
    line = origin->line > 0 ? origin->line + line - 1 : 0;
  }
  if (caller != NULL) {
    report_held_error(caller);
    caller->file = file;
    caller->line = line;
    caller->trace = trace;
    caller->message_only = 0;
    return;
  }
  report_message(Tcl_GetString(file), line, Tcl_GetString(trace));
  Tcl_DecrRefCount(file);
  Tcl_DecrRefCount(trace);
}

/* ---- building scripts ------------------------------------------------ */

/* Backslashes, unlike braces, quote the same way in a bare word, inside a
 * larger word and inside double quotes, and they keep the script's line
 * count (a newline becomes \n). */
static void append_quoted(Tcl_DString *script, const char *s) {
  if (*s == '\0') {
    Tcl_DStringAppend(script, "[]", 2);
    return;
  }
  while (*s != '\0') {
    size_t run = strcspn(s, "\n\t\r\v\f ;$[]{}\\\"#");
    if (run > 0) Tcl_DStringAppend(script, s, (int)run);
    s += run;
    if (*s == '\0') break;
    char pair[2] = {'\\', *s};
    switch (*s) {
    case '\n': pair[1] = 'n'; break;
    case '\t': pair[1] = 't'; break;
    case '\r': pair[1] = 'r'; break;
    case '\v': pair[1] = 'v'; break;
    case '\f': pair[1] = 'f'; break;
    default: break;
    }
    Tcl_DStringAppend(script, pair, 2);
    s++;
  }
}

/* The shortest of 15, 16 or 17 digits that reads back exactly, with the
 * locale's decimal separator replaced by Tcl's and ".0" added to whole
 * numbers: "2" would make expr compute in integers (2/4 == 0). */
static void format_double(char text[64], double value) {
  for (int digits = 15; digits <= 17; digits++) {
    snprintf(text, 64, "%.*g", digits, value);
    if (strtod(text, NULL) == value) break;
  }
  const char *point = localeconv()->decimal_point;
  size_t point_length = strlen(point);
  if (point_length > 0 && strcmp(point, ".") != 0) {
    char *found = strstr(text, point);
    if (found != NULL) {
      *found = '.';
      memmove(found + 1, found + point_length, strlen(found + point_length) + 1);
    }
  }
  if (strpbrk(text, ".eEnN") == NULL) strcat(text, ".0");
}

static void append_double(Tcl_DString *script, double value) {
  char text[64];
  format_double(text, value);
  Tcl_DStringAppend(script, text, -1);
}

/* A bad argument, reported at the call: "what for piece N of format F". */
static void report_bad_piece(const char *file, int line, const char *what, int position,
                             const char *format) {
  char number[32];
  snprintf(number, sizeof number, "%d", position);
  Tcl_DString message;
  Tcl_DStringInit(&message);
  Tcl_DStringAppend(&message, what, -1);
  Tcl_DStringAppend(&message, " for piece ", -1);
  Tcl_DStringAppend(&message, number, -1);
  Tcl_DStringAppend(&message, " of format \"", -1);
  Tcl_DStringAppend(&message, format, -1);
  Tcl_DStringAppend(&message, "\"", -1);
  report_message(file, line, Tcl_DStringValue(&message));
  Tcl_DStringFree(&message);
}

/* Returns 0 when a piece could not be added (already reported). */
static int build_script(Tcl_DString *script, const char *file, int line, const char *format,
                        va_list args) {
  char number[32];
  int position = 0;
  if (format == NULL) {
    report_message(file, line, "null format string");
    return 0;
  }
  for (const char *letter = format; *letter != '\0'; letter++) {
    position++;
    switch (*letter) {
    case 's':
    case 'q': {
      const char *piece = va_arg(args, const char *);
      if (piece == NULL) {
        report_bad_piece(file, line, "null string", position, format);
        return 0;
      }
      if (*letter == 's')
        Tcl_DStringAppend(script, piece, -1);
      else
        append_quoted(script, piece);
      break;
    }
    case 'd':
      snprintf(number, sizeof number, "%d", va_arg(args, int));
      Tcl_DStringAppend(script, number, -1);
      break;
    case 'f': {
      /* Tcl reads "NaN" but refuses it in every calculation, far from here
       * and with a message that does not say why. */
      double value = va_arg(args, double);
      if (isnan(value)) {
        report_bad_piece(file, line, "not a number (NaN)", position, format);
        return 0;
      }
      append_double(script, value);
      break;
    }
    default: {
      /* The types of the remaining arguments are unknown: stop here. */
      Tcl_DString message;
      Tcl_DStringInit(&message);
      Tcl_DStringAppend(&message, "unknown format letter \"", -1);
      Tcl_DStringAppend(&message, letter, 1);
      Tcl_DStringAppend(&message, "\" in \"", -1);
      Tcl_DStringAppend(&message, format, -1);
      Tcl_DStringAppend(&message, "\"", -1);
      report_message(file, line, Tcl_DStringValue(&message));
      Tcl_DStringFree(&message);
      return 0;
    }
    }
  }
  return 1;
}

/* ---- call sites ------------------------------------------------------ */

/* The literal pieces of a macro are the same on every call, so what its
 * script needs is worked out once per call site and kept: a script without
 * substitutions as one object, which Tcl compiles once; a command on one
 * line whose words are text and substitutions, with no $, [ or backslash
 * substitution of Tcl's own, as its words, which go to Tcl_EvalObjv without
 * quoting or parsing.  Anything else takes the text path.  A site is found
 * by the addresses of the call's file name, format and first piece, and
 * holds only while the pieces' contents stay the same: a hand-written
 * caller may pass the same buffer with other contents.  The table is of
 * fixed size, and a script without substitutions is compiled only from its
 * second call on, since Tcl evaluates a script it runs only once faster
 * without. */

enum {
  SITE_SETS = 256,
  SITE_WAYS = 2,
  SITE_LETTERS = 64,
  SITE_TEXT_LIMIT = 16384, /* bytes of pieces a site keeps */
  HELD_LIMIT = 65536,      /* bytes of a %q word kept for the next call */
  HELD_TOTAL = 1 << 20     /* and of all of them */
};

enum site_kind {
  SITE_TEXT,    /* the text path, always */
  SITE_SCRIPT,  /* no substitutions: one script object */
  SITE_COMMAND  /* one command of words */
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

struct site {
  const char *file, *format_address, *first_piece; /* where the site is found */
  int line;
  unsigned used;
  enum site_kind kind;
  char *format; /* the contents it holds for */
  char *text;   /* the "s" pieces, one after the other */
  int *ends;    /* where each piece ends in text */
  int pieces;
  Tcl_Obj *script;
  struct site_word *words;
  int word_count;
  struct word_part *parts;
  int part_count;
  int lines_before; /* newlines before the command */
};

static struct site sites[SITE_SETS][SITE_WAYS];
static unsigned site_clock;
static long held_bytes;

union argument {
  const char *string;
  int integer;
  double real;
};

static void *allocate(size_t size) {
  void *block = malloc(size > 0 ? size : 1);
  if (block == NULL) out_of_memory();
  return block;
}

static void let_go(struct site_word *word) {
  if (word->held == NULL) return;
  held_bytes -= word->held_length;
  Tcl_DecrRefCount(word->held);
  word->held = NULL;
}

static void forget_site(struct site *site) {
  if (site->script != NULL) Tcl_DecrRefCount(site->script);
  for (int i = 0; i < site->word_count; i++) {
    if (site->words[i].literal != NULL) Tcl_DecrRefCount(site->words[i].literal);
    let_go(&site->words[i]);
  }
  free(site->format);
  free(site->text);
  free(site->ends);
  free(site->words);
  free(site->parts);
  site->format = site->text = NULL;
  site->ends = NULL;
  site->words = NULL;
  site->parts = NULL;
  site->script = NULL;
  site->word_count = site->part_count = site->pieces = site->lines_before = 0;
}

/* The site of a call; a new one (*fresh) replaces the one used longest ago. */
static struct site *find_site(const char *file, int line, const char *format, const char *first,
                              int *fresh) {
  uint64_t key = ((uintptr_t)file * 31 + (uint64_t)line) * 31 + (uintptr_t)format;
  key = (key * 31 + (uintptr_t)first) * 0x9E3779B97F4A7C15u;
  struct site *set = sites[(key >> 24) % SITE_SETS];
  struct site *oldest = &set[0];
  for (int way = 0; way < SITE_WAYS; way++) {
    struct site *site = &set[way];
    if (site->format_address == format && site->file == file && site->line == line &&
        site->first_piece == first) {
      site->used = ++site_clock;
      *fresh = 0;
      return site;
    }
    if (site->used < oldest->used) oldest = site;
  }
  forget_site(oldest);
  oldest->file = file;
  oldest->format_address = format;
  oldest->first_piece = first;
  oldest->line = line;
  oldest->kind = SITE_TEXT;
  oldest->used = ++site_clock;
  *fresh = 1;
  return oldest;
}

/* ---- reading one command from a site's pieces ---- */

/* Where the scan of a command stands: between words, in a bare, quoted or
 * braced word, just after a substitution that may be a word of its own,
 * after a closing quote or brace, or past the command's end. */
enum { BETWEEN, BARE, QUOTED, BRACED, ARGUMENT, AFTER_WORD, ENDED };

struct command_scan {
  struct site *site;
  int state, depth, part_start, words_allocated, parts_allocated;
};

static void add_word(struct command_scan *scan, Tcl_Obj *literal, int argument) {
  struct site *site = scan->site;
  if (site->word_count == scan->words_allocated) {
    scan->words_allocated = 2 * scan->words_allocated + 4;
    site->words = realloc(site->words, (size_t)scan->words_allocated * sizeof *site->words);
    if (site->words == NULL) out_of_memory();
  }
  struct site_word *word = &site->words[site->word_count++];
  word->literal = literal;
  if (literal != NULL) Tcl_IncrRefCount(literal);
  word->argument = argument;
  word->first_part = site->part_count;
  word->parts = 0;
  word->held = NULL;
}

static void add_part(struct command_scan *scan, int argument, int offset, int length) {
  struct site *site = scan->site;
  if (argument < 0 && length == 0) return;
  if (site->part_count == scan->parts_allocated) {
    scan->parts_allocated = 2 * scan->parts_allocated + 4;
    site->parts = realloc(site->parts, (size_t)scan->parts_allocated * sizeof *site->parts);
    if (site->parts == NULL) out_of_memory();
  }
  site->parts[site->part_count++] = (struct word_part){argument, offset, length};
}

/* A word made of parts, whose text begins at `start`. */
static void begin_word(struct command_scan *scan, int state, int start) {
  add_word(scan, NULL, -1);
  scan->state = state;
  scan->part_start = start;
}

/* A substitution within the word being read, at text position `at`. */
static void add_substitution(struct command_scan *scan, int argument, int at) {
  add_part(scan, -1, scan->part_start, at - scan->part_start);
  add_part(scan, argument, 0, 0);
  scan->part_start = at;
}

/* The word being read ends at `end`; without substitutions it is one
 * literal. */
static void end_word(struct command_scan *scan, int end) {
  struct site *site = scan->site;
  add_part(scan, -1, scan->part_start, end - scan->part_start);
  struct site_word *word = &site->words[site->word_count - 1];
  word->parts = site->part_count - word->first_part;
  for (int i = word->first_part; i < site->part_count; i++)
    if (site->parts[i].argument >= 0) return;
  word->literal = word->parts == 0
                      ? Tcl_NewObj()
                      : Tcl_NewStringObj(site->text + site->parts[word->first_part].offset,
                                         site->parts[word->first_part].length);
  Tcl_IncrRefCount(word->literal);
}

/* The substitution read last, a word so far, goes on as a bare word. */
static void extend_argument(struct command_scan *scan, int at) {
  struct site_word *word = &scan->site->words[scan->site->word_count - 1];
  int argument = word->argument;
  word->argument = -1;
  word->first_part = scan->site->part_count;
  add_part(scan, argument, 0, 0);
  scan->state = BARE;
  scan->part_start = at;
}

static int blank(unsigned char c) { return c == ' ' || c == '\t'; }

/* A byte that stands for itself in a bare word (some that do, as "{" after
 * the first, are refused to keep the rules short). */
static int bare(unsigned char c) {
  return c >= 0x20 && c != 0x7f && strchr("$[]\\\";{}", c) == NULL;
}

/* One byte of literal text at `at`; 0 when the script is not one command
 * this path takes. */
static int scan_byte(struct command_scan *scan, int at) {
  struct site *site = scan->site;
  unsigned char c = (unsigned char)site->text[at];
  switch (scan->state) {
  case ENDED:
    return blank(c) || c == '\n';
  case ARGUMENT:
  case AFTER_WORD:
    if (blank(c) || c == '\n') {
      scan->state = c == '\n' ? ENDED : BETWEEN;
      return 1;
    }
    if (scan->state == AFTER_WORD || !bare(c)) return 0;
    extend_argument(scan, at);
    return 1;
  case BETWEEN:
    if (blank(c)) return 1;
    if (c == '\n') {
      if (site->word_count == 0)
        site->lines_before++;
      else
        scan->state = ENDED;
      return 1;
    }
    if (c == '{') {
      begin_word(scan, BRACED, at + 1);
      scan->depth = 1;
      return 1;
    }
    if (c == '"') {
      begin_word(scan, QUOTED, at + 1);
      return 1;
    }
    if (c == '#' && site->word_count == 0) return 0; /* a comment */
    if (!bare(c)) return 0;
    begin_word(scan, BARE, at);
    return 1;
  case BARE:
    if (blank(c) || c == '\n') {
      end_word(scan, at);
      scan->state = c == '\n' ? ENDED : BETWEEN;
      return 1;
    }
    return bare(c);
  case QUOTED:
    if (c == '"') {
      end_word(scan, at);
      scan->state = AFTER_WORD;
      return 1;
    }
    return c != '$' && c != '[' && c != '\\' && c != '\n';
  case BRACED:
    if (c == '\\' || c == '\n') return 0; /* backslash-newline is substituted */
    if (c == '{') scan->depth++;
    if (c == '}' && --scan->depth == 0) {
      end_word(scan, at);
      scan->state = AFTER_WORD;
    }
    return 1;
  }
  return 0;
}

/* A substitution, argument `argument` with format letter `letter`, at text
 * position `at`.  A %q stands for its string wherever Tcl undoes its
 * backslashes, which braces do not. */
static int scan_substitution(struct command_scan *scan, int argument, char letter, int at) {
  if (letter != 'd' && letter != 'f' && letter != 'q') return 0;
  switch (scan->state) {
  case BETWEEN:
    add_word(scan, NULL, argument);
    scan->state = ARGUMENT;
    return 1;
  case ARGUMENT:
    extend_argument(scan, at);
    add_substitution(scan, argument, at);
    return 1;
  case BRACED:
    if (letter == 'q') return 0;
    /* fall through */
  case BARE:
  case QUOTED:
    add_substitution(scan, argument, at);
    return 1;
  default:
    return 0;
  }
}

/* Sets the site up from the contents of this call. */
static void build_site(struct site *site, const char *format, const union argument *values) {
  size_t total = 0;
  int pieces = 0;
  for (int i = 0; format[i] != '\0'; i++) {
    if (format[i] != 's') continue;
    total += strlen(values[i].string);
    pieces++;
    if (total > SITE_TEXT_LIMIT) {
      site->kind = SITE_TEXT;
      return;
    }
  }
  site->format = allocate(strlen(format) + 1);
  strcpy(site->format, format);
  site->text = allocate(total + 1);
  site->ends = allocate((size_t)pieces * sizeof *site->ends);
  site->pieces = pieces;
  int at = 0, piece = 0;
  for (int i = 0; format[i] != '\0'; i++) {
    if (format[i] != 's') continue;
    size_t length = strlen(values[i].string);
    memcpy(site->text + at, values[i].string, length);
    at += (int)length;
    site->ends[piece++] = at;
  }
  site->text[at] = '\0';
  if (pieces == (int)strlen(format)) {
    site->script = Tcl_NewStringObj(site->text, at);
    Tcl_IncrRefCount(site->script);
    site->kind = SITE_SCRIPT;
    return;
  }

  struct command_scan scan = {site, BETWEEN, 0, 0, 0, 0};
  int ok = 1;
  at = 0;
  piece = 0;
  for (int i = 0; ok && format[i] != '\0'; i++) {
    if (format[i] == 's') {
      for (int end = site->ends[piece++]; ok && at < end; at++) ok = scan_byte(&scan, at);
    } else {
      ok = scan_substitution(&scan, i, format[i], at);
    }
  }
  if (ok && scan.state == BARE) end_word(&scan, at);
  if (!ok || scan.state == QUOTED || scan.state == BRACED || site->word_count == 0) {
    forget_site(site);
    site->kind = SITE_TEXT;
    return;
  }
  site->kind = SITE_COMMAND;
}

/* ---- running a call through its site ---- */

enum { REFUSED, CHANGED, SAME };

/* Reads the call's arguments, and compares its pieces with those a site
 * holds.  REFUSED when the call has an argument that the text path refuses
 * and reports (a null string, a NaN, a letter not known), or more of them
 * than a site takes. */
static int read_arguments(const struct site *site, const char *format, va_list args,
                          union argument *values) {
  if (site->format != NULL && strcmp(site->format, format) != 0) return CHANGED;
  int same = 1, start = 0, piece = 0;
  for (int i = 0; format[i] != '\0'; i++) {
    if (i == SITE_LETTERS) return REFUSED;
    switch (format[i]) {
    case 's':
    case 'q': {
      const char *s = values[i].string = va_arg(args, const char *);
      if (s == NULL) return REFUSED;
      if (format[i] == 's' && site->format != NULL && same) {
        int length = site->ends[piece++] - start;
        same = strncmp(s, site->text + start, (size_t)length) == 0 && s[length] == '\0';
        start += length;
      }
      break;
    }
    case 'd':
      values[i].integer = va_arg(args, int);
      break;
    case 'f':
      values[i].real = va_arg(args, double);
      if (isnan(values[i].real)) return REFUSED;
      break;
    default:
      return REFUSED;
    }
  }
  return same ? SAME : CHANGED;
}

/* A %d or %f as the text path writes it. */
static int format_number(char text[64], char letter, const union argument *value) {
  if (letter == 'd') return snprintf(text, 64, "%d", value->integer);
  format_double(text, value->real);
  return (int)strlen(text);
}

static Tcl_Obj *hold(struct site_word *word, Tcl_Obj *object, int integer, int length) {
  word->held = object;
  word->held_integer = integer;
  word->held_length = length;
  held_bytes += length;
  Tcl_IncrRefCount(object);
  return object;
}

/* The word of a %q or %d: the last call's object again where the value is
 * the same (a command only reads the objects it is given), or that object
 * with the new value where nothing else holds it. */
static Tcl_Obj *argument_word(struct site_word *word, char letter, const union argument *value) {
  Tcl_Obj *held = word->held;
  if (letter == 'd') {
    if (held != NULL && value->integer == word->held_integer) return held;
    if (held != NULL && !Tcl_IsShared(held)) {
      Tcl_SetIntObj(held, value->integer);
      word->held_integer = value->integer;
      return held;
    }
    let_go(word);
    return hold(word, Tcl_NewIntObj(value->integer), value->integer, 0);
  }
  const char *s = value->string;
  if (held != NULL) {
    int length;
    const char *bytes = Tcl_GetStringFromObj(held, &length);
    if (strncmp(s, bytes, (size_t)length) == 0 && s[length] == '\0') return held;
  }
  size_t size = strlen(s);
  if (size > HELD_LIMIT) {
    let_go(word);
    return Tcl_NewStringObj(s, size <= INT_MAX ? (int)size : -1);
  }
  int length = (int)size;
  if (held != NULL && !Tcl_IsShared(held) &&
      held_bytes - word->held_length + length <= HELD_TOTAL) {
    Tcl_SetStringObj(held, s, length);
    held_bytes += length - word->held_length;
    word->held_length = length;
    return held;
  }
  let_go(word);
  Tcl_Obj *object = Tcl_NewStringObj(s, length);
  return held_bytes + length <= HELD_TOTAL ? hold(word, object, 0, length) : object;
}

static Tcl_Obj *word_value(const struct site *site, struct site_word *word, const char *format,
                           const union argument *values) {
  if (word->literal != NULL) return word->literal;
  char number[64];
  if (word->argument >= 0) {
    const union argument *value = &values[word->argument];
    char letter = format[word->argument];
    if (letter == 'f') return Tcl_NewStringObj(number, format_number(number, 'f', value));
    return argument_word(word, letter, value);
  }
  Tcl_DString text;
  Tcl_DStringInit(&text);
  for (int i = word->first_part; i < word->first_part + word->parts; i++) {
    const struct word_part *part = &site->parts[i];
    if (part->argument < 0)
      Tcl_DStringAppend(&text, site->text + part->offset, part->length);
    else if (format[part->argument] == 'q')
      Tcl_DStringAppend(&text, values[part->argument].string, -1);
    else
      Tcl_DStringAppend(&text, number,
                        format_number(number, format[part->argument], &values[part->argument]));
  }
  Tcl_Obj *value = Tcl_NewStringObj(Tcl_DStringValue(&text), Tcl_DStringLength(&text));
  Tcl_DStringFree(&text);
  return value;
}

static Tcl_Obj *literal(const char *text) { return Tcl_NewStringObj(text, -1); }

/* What Tcl appends to the trace for a failing command: the same call, so
 * that the excerpt is cut exactly where Tcl cuts it. */
static Tcl_Obj *trace_step(const char *verb, const char *command, int length) {
  enum { LIMIT = 150 };
  return Tcl_ObjPrintf("\n    %s\n\"%.*s%s\"", verb, length > LIMIT ? LIMIT : length, command,
                       length > LIMIT ? "..." : "");
}

/* The error's state with the failing command quoted as `command` in the
 * trace and in the error stack, and with another line; with the public
 * calls alone, and so that nothing marks the error as logged already (which
 * would keep the callers' commands out of the trace). */
static void replace_trace(Tcl_Interp *interp, Tcl_Obj *options, Tcl_Obj *trace, int error_line,
                          const char *list_text, Tcl_Obj *command) {
  Tcl_Obj *result = Tcl_GetObjResult(interp);
  Tcl_IncrRefCount(result);
  Tcl_Obj *info_key = literal("-errorinfo"), *stack_key = literal("-errorstack"),
          *line_key = literal("-errorline"), *stack = NULL;
  Tcl_IncrRefCount(info_key);
  Tcl_IncrRefCount(stack_key);
  Tcl_IncrRefCount(line_key);
  Tcl_DictObjRemove(NULL, options, info_key);
  Tcl_DictObjPut(NULL, options, line_key, Tcl_NewIntObj(error_line));
  int count;
  Tcl_Obj **frames;
  if (Tcl_DictObjGet(NULL, options, stack_key, &stack) == TCL_OK && stack != NULL &&
      Tcl_ListObjGetElements(NULL, stack, &count, &frames) == TCL_OK && count >= 2 &&
      strcmp(Tcl_GetString(frames[0]), "INNER") == 0 &&
      strcmp(Tcl_GetString(frames[1]), list_text) == 0) {
    stack = Tcl_DuplicateObj(stack);
    Tcl_ListObjReplace(NULL, stack, 1, 1, 1, &command);
    Tcl_DictObjPut(NULL, options, stack_key, stack);
  }
  Tcl_ResetResult(interp);
  Tcl_SetReturnOptions(interp, options);
  Tcl_AppendObjToErrorInfo(interp, trace);
  Tcl_SetObjResult(interp, result);
  Tcl_DecrRefCount(line_key);
  Tcl_DecrRefCount(stack_key);
  Tcl_DecrRefCount(info_key);
  Tcl_DecrRefCount(result);
}

/* Tcl_EvalObjv quotes a failing command in the trace as the list of its
 * words, and the error's line is then the command's first; the text path
 * quotes the script's own text and counts the lines before the command.  The
 * error is made to read as the text path's. */
static void quote_as_text(Tcl_Interp *interp, int count, Tcl_Obj *const words[], int lines_before,
                          const char *script, int script_length) {
  Tcl_Obj *options = Tcl_GetReturnOptions(interp, TCL_ERROR);
  Tcl_IncrRefCount(options);
  Tcl_Obj *key = literal("-errorinfo"), *trace = NULL;
  Tcl_IncrRefCount(key);
  Tcl_DictObjGet(NULL, options, key, &trace);
  Tcl_DecrRefCount(key);
  Tcl_Obj *list = Tcl_NewListObj(count, words);
  Tcl_IncrRefCount(list);
  Tcl_Parse parse;
  if (trace != NULL && Tcl_ParseCommand(NULL, script, script_length, 0, &parse) == TCL_OK) {
    int length = parse.commandSize;
    if (parse.term == parse.commandStart + length - 1) length--; /* not its terminator */
    int trace_length, list_length;
    const char *trace_text = Tcl_GetStringFromObj(trace, &trace_length);
    const char *list_text = Tcl_GetStringFromObj(list, &list_length);
    static const char *const verbs[] = {"while executing", "invoked from within"};
    for (int v = 0; v < 2; v++) {
      Tcl_Obj *step = trace_step(verbs[v], list_text, list_length);
      Tcl_IncrRefCount(step);
      int step_length;
      const char *step_text = Tcl_GetStringFromObj(step, &step_length);
      int keep = trace_length - step_length;
      if (keep >= 0 && memcmp(trace_text + keep, step_text, (size_t)step_length) == 0) {
        Tcl_Obj *text_step = trace_step(verbs[v], parse.commandStart, length);
        Tcl_Obj *text_trace = Tcl_NewStringObj(trace_text, keep);
        Tcl_Obj *command = Tcl_NewStringObj(parse.commandStart, length);
        Tcl_IncrRefCount(text_step);
        Tcl_IncrRefCount(text_trace);
        Tcl_IncrRefCount(command);
        Tcl_AppendObjToObj(text_trace, text_step);
        replace_trace(interp, options, text_trace, lines_before + 1, list_text, command);
        Tcl_DecrRefCount(command);
        Tcl_DecrRefCount(text_trace);
        Tcl_DecrRefCount(text_step);
        v = 2;
      }
      Tcl_DecrRefCount(step);
    }
    Tcl_FreeParse(&parse);
  }
  Tcl_DecrRefCount(list);
  Tcl_DecrRefCount(options);
}

static int run_script(struct site *site, const char *file, int line) {
  Tcl_Obj *script = site->script; /* the site may be replaced while it runs */
  Tcl_IncrRefCount(script);
  struct command_frame *caller = enter_evaluation();
  flush_c_output();
  int code = Tcl_EvalObjEx(Zel_Interp, script, TCL_EVAL_GLOBAL);
  flush_tcl_output();
  leave_evaluation(caller);
  if (code == TCL_ERROR) {
    int length;
    const char *text = Tcl_GetStringFromObj(script, &length);
    struct origin origin = {file, line, text, length, 0};
    report_failure(&origin, Zel_Interp, code, caller);
  }
  Tcl_DecrRefCount(script);
  return code;
}

/* A command that reads the frames of the scripts that called it (info
 * frame, in itself, in a procedure, lambda or method it runs, or in a
 * script it evaluates) finds the macro's command there on the text path,
 * as written and with its line.  Tcl_EvalObjv sets up no such frame (and
 * Tcl 8.6 crashes when info frame looks for it), and a list evaluation
 * shows the list instead of the text, so such a command takes the text
 * path.  Those that may read it are known by their C procedure, which all
 * procedures share, as do all aliases, coroutines and objects; an
 * ensemble by the command its subcommand maps to. */
static const char *const frame_reader_commands[] = {
    "::zel::reader::proc", "::zel::reader::alias", "::zel::reader::coroutine",
    "::zel::reader::object", "::tcl::info::frame", "::apply", "::catch", "::eval", "::for",
    "::foreach", "::if", "::interp", "::lmap", "::lsort", "::source", "::subst", "::switch",
    "::time", "::try", "::update", "::uplevel", "::vwait", "::while", "::tcl::dict::filter",
    "::tcl::dict::for", "::tcl::dict::map", "::tcl::dict::update", "::tcl::dict::with",
    "::tcl::namespace::eval", "::tcl::namespace::inscope"};
enum { FRAME_READERS = sizeof frame_reader_commands / sizeof *frame_reader_commands };

static struct {
  Tcl_ObjCmdProc *procs[FRAME_READERS]; /* a coroutine's is null in 8.6 */
  int known[FRAME_READERS];
  Tcl_ObjCmdProc *expr;
  int found;
} frame_readers;

static Tcl_ObjCmdProc *command_proc(Tcl_Command token) {
  Tcl_CmdInfo info;
  return Tcl_GetCommandInfoFromToken(token, &info) ? info.objProc : NULL;
}

static void find_frame_readers(Tcl_Interp *interp) {
  frame_readers.found = Tcl_EvalEx(interp,
                                   "namespace eval ::zel::reader {}\n"
                                   "proc ::zel::reader::proc {} {}\n"
                                   "interp alias {} ::zel::reader::alias {} list\n"
                                   "coroutine ::zel::reader::coroutine apply {{} {yield}}\n"
                                   "oo::object create ::zel::reader::object",
                                   -1, TCL_EVAL_GLOBAL) == TCL_OK;
  for (int i = 0; i < FRAME_READERS; i++) {
    Tcl_Command token = Tcl_FindCommand(interp, frame_reader_commands[i], NULL, TCL_GLOBAL_ONLY);
    frame_readers.known[i] = token != NULL;
    frame_readers.procs[i] = token != NULL ? command_proc(token) : NULL;
  }
  Tcl_Command expr = Tcl_FindCommand(interp, "::expr", NULL, TCL_GLOBAL_ONLY);
  frame_readers.expr = expr != NULL ? command_proc(expr) : NULL;
  Tcl_EvalEx(interp, "namespace delete ::zel::reader", -1, TCL_EVAL_GLOBAL);
}

/* expr evaluates the scripts in brackets in its words. */
static int is_frame_reader(Tcl_Command token, int count, Tcl_Obj *const words[]) {
  Tcl_ObjCmdProc *proc = command_proc(token);
  for (int i = 0; i < FRAME_READERS; i++)
    if (frame_readers.known[i] && proc == frame_readers.procs[i]) return 1;
  if (proc != frame_readers.expr || proc == NULL) return 0;
  for (int i = 1; i < count; i++)
    if (strchr(Tcl_GetString(words[i]), '[') != NULL) return 1;
  return 0;
}

/* Whether the command of `count` words may read the frame.  Where that
 * cannot be told (a subcommand of an ensemble that is not in its map, as
 * an abbreviation), it may. */
static int reads_frame(int count, Tcl_Obj *const words[]) {
  if (!frame_readers.found) return 1;
  Tcl_Command token = Tcl_GetCommandFromObj(Zel_Interp, words[0]);
  enum { DEEPEST_ENSEMBLE = 8 };
  for (int depth = 0; token != NULL && Tcl_IsEnsemble(token); depth++) {
    Tcl_Obj *parameters = NULL, *map = NULL, *target = NULL, *name = NULL;
    Tcl_Namespace *home = NULL;
    int skipped = 0, target_words = 0;
    if (Tcl_GetEnsembleParameterList(NULL, token, &parameters) != TCL_OK ||
        (parameters != NULL && Tcl_ListObjLength(NULL, parameters, &skipped) != TCL_OK))
      return 1;
    if (depth == DEEPEST_ENSEMBLE || 1 + skipped >= count ||
        Tcl_GetEnsembleMappingDict(NULL, token, &map) != TCL_OK || map == NULL ||
        Tcl_DictObjGet(NULL, map, words[1 + skipped], &target) != TCL_OK || target == NULL ||
        Tcl_ListObjLength(NULL, target, &target_words) != TCL_OK ||
        Tcl_ListObjIndex(NULL, target, 0, &name) != TCL_OK || name == NULL)
      return 1;
    /* A full name (as all of Tcl's own ensembles map to) names the same
     * command from any namespace, and its object in the map keeps the
     * command found, for the next call. */
    const char *target_name = Tcl_GetString(name);
    if (target_name[0] == ':' && target_name[1] == ':')
      token = Tcl_GetCommandFromObj(Zel_Interp, name);
    else if (Tcl_GetEnsembleNamespace(NULL, token, &home) == TCL_OK)
      token = Tcl_FindCommand(Zel_Interp, target_name, home, 0);
    else
      return 1;
    /* The target's own words and the parameters come first: its
     * subcommand, if it is an ensemble too, is one of those. */
    if (target_words > 1 || skipped > 0)
      return token == NULL || Tcl_IsEnsemble(token) || is_frame_reader(token, 0, NULL);
    words += 1 + skipped;
    count -= 1 + skipped;
  }
  return token != NULL && is_frame_reader(token, count, words);
}

/* Runs the command, setting *code; 0 (nothing run) when it may read the
 * frame, for the text path to take it. */
static int run_command(struct site *site, const char *file, int line, const char *format,
                       const union argument *values, va_list args, int *code_out) {
  enum { FEW = 16 };
  Tcl_Obj *few[FEW];
  int count = site->word_count, lines_before = site->lines_before;
  Tcl_Obj **words = count <= FEW ? few : allocate((size_t)count * sizeof *words);
  for (int i = 0; i < count; i++) {
    words[i] = word_value(site, &site->words[i], format, values);
    Tcl_IncrRefCount(words[i]);
  }
  if (reads_frame(count, words)) {
    for (int i = 0; i < count; i++) Tcl_DecrRefCount(words[i]);
    if (words != few) free(words);
    return 0;
  }
  struct command_frame *caller = enter_evaluation();
  flush_c_output();
  int code = Tcl_EvalObjv(Zel_Interp, count, words, TCL_EVAL_GLOBAL);
  /* An error is read against the script the text path would have run. */
  Tcl_DString script;
  Tcl_DStringInit(&script);
  if (code == TCL_ERROR && build_script(&script, file, line, format, args))
    quote_as_text(Zel_Interp, count, words, lines_before, Tcl_DStringValue(&script),
                  Tcl_DStringLength(&script));
  flush_tcl_output();
  leave_evaluation(caller);
  for (int i = 0; i < count; i++) Tcl_DecrRefCount(words[i]);
  if (words != few) free(words);
  if (code == TCL_ERROR) {
    struct origin origin = {file, line, Tcl_DStringValue(&script), Tcl_DStringLength(&script), 0};
    report_failure(&origin, Zel_Interp, code, caller);
  }
  Tcl_DStringFree(&script);
  *code_out = code;
  return 1;
}

/* Runs the call through its site, setting *code; 0 (nothing run) when the
 * text path is to take the call. */
static int evaluate_at_site(const char *file, int line, const char *format, va_list args,
                            int *code) {
  if (format == NULL) return 0;
  const char *first = NULL;
  if (format[0] == 's') {
    va_list peek;
    va_copy(peek, args);
    first = va_arg(peek, const char *);
    va_end(peek);
  }
  int fresh;
  struct site *site = find_site(file, line, format, first, &fresh);
  if (site->kind == SITE_TEXT && !fresh) return 0;
  union argument values[SITE_LETTERS];
  va_list copy;
  va_copy(copy, args);
  int read = read_arguments(site, format, copy, values);
  va_end(copy);
  if (read == REFUSED) {
    if (fresh) site->format_address = NULL; /* a later call may do */
    return 0;
  }
  if (fresh) {
    build_site(site, format, values);
    if (site->kind == SITE_SCRIPT) return 0;
  } else if (read == CHANGED) {
    forget_site(site); /* the pieces change from call to call */
    site->kind = SITE_TEXT;
    return 0;
  }
  switch (site->kind) {
  case SITE_SCRIPT:
    *code = run_script(site, file, line);
    return 1;
  case SITE_COMMAND:
    return run_command(site, file, line, format, values, args, code);
  case SITE_TEXT:
    break;
  }
  return 0;
}

/* ---- evaluation ------------------------------------------------------ */

/* Evaluates a script at global level with C's output flushed before and
 * Tcl's after, and reports its error (see report_failure). */
static int evaluate_script(const struct origin *origin) {
  Tcl_Interp *interp = Zel_Interp;
  struct command_frame *caller = enter_evaluation();
  flush_c_output();
  int code = Tcl_EvalEx(interp, origin->script, origin->length, TCL_EVAL_GLOBAL);
  flush_tcl_output();
  leave_evaluation(caller);
  if (code == TCL_ERROR) report_failure(origin, interp, code, caller);
  return code;
}

/* Builds and evaluates; returns the completion code, ZEL_ERROR (reported)
 * when the script could not be built. */
static int evaluate(const char *file, int line, const char *format, va_list args) {
  if (!need_interp(file, line)) return TCL_ERROR;
  int code;
  if (ZEL_CALL_SITES && evaluate_at_site(file, line, format, args, &code)) return code;
  Tcl_DString script;
  Tcl_DStringInit(&script);
  if (!build_script(&script, file, line, format, args)) {
    Tcl_DStringFree(&script);
    Tcl_SetObjResult(Zel_Interp, Tcl_NewStringObj("bad arguments to Zel_Eval", -1));
    return TCL_ERROR;
  }
  struct origin origin = {file, line, Tcl_DStringValue(&script), Tcl_DStringLength(&script), 0};
  code = evaluate_script(&origin);
  Tcl_DStringFree(&script);
  return code;
}

/* A typed call whose script gave no value of its type fails with `message`
 * in the interpreter, held and reported as a script's error is (see
 * command_frame): a command that passes it on leaves it to its caller, and a
 * script that catches it hears nothing. */
static void fail_typed_call(const char *file, int line, Tcl_Obj *message) {
  Tcl_IncrRefCount(message);
  /* no trace left of an earlier error, so that the error's is the message */
  Tcl_ResetResult(Zel_Interp);
  Tcl_SetObjResult(Zel_Interp, message);
  struct command_frame *caller = current_command;
  if (caller == NULL) {
    report_message(file, line, Tcl_GetString(message));
    Tcl_DecrRefCount(message);
    return;
  }
  report_held_error(caller);
  caller->file = Tcl_NewStringObj(file != NULL ? file : "(unknown file)", -1);
  Tcl_IncrRefCount(caller->file);
  caller->line = line;
  caller->trace = message;
  caller->message_only = 1;
}

/* For the typed forms "return" yields a value like a plain result; break and
 * continue outside a loop are errors as in a procedure. */
static int evaluate_for_value(const char *file, int line, const char *format, va_list args) {
  int code = evaluate(file, line, format, args);
  if (code == TCL_RETURN) return TCL_OK;
  if (code == TCL_OK || code == TCL_ERROR) return code;
  fail_typed_call(file, line,
                  Tcl_ObjPrintf("script ended with completion code %d, not a value", code));
  return TCL_ERROR;
}

int Zel_Eval(const char *file, int line, const char *format, ...) {
  va_list args;
  va_start(args, format);
  int code = evaluate(file, line, format, args);
  va_end(args);
  return code;
}

int Zel_EvalInt(const char *file, int line, const char *format, ...) {
  va_list args;
  va_start(args, format);
  int code = evaluate_for_value(file, line, format, args);
  va_end(args);
  if (code != TCL_OK) return 0;
  Tcl_WideInt value;
  Tcl_Obj *result = Tcl_GetObjResult(Zel_Interp);
  if (Tcl_GetWideIntFromObj(Zel_Interp, result, &value) != TCL_OK) {
    fail_typed_call(file, line, Tcl_GetObjResult(Zel_Interp));
    return 0;
  }
  if (value < -2147483647 - 1 || value > 2147483647) {
    fail_typed_call(file, line,
                    Tcl_ObjPrintf("integer value too large for an int: %s", Tcl_GetString(result)));
    return 0;
  }
  return (int)value;
}

double Zel_EvalDouble(const char *file, int line, const char *format, ...) {
  va_list args;
  va_start(args, format);
  int code = evaluate_for_value(file, line, format, args);
  va_end(args);
  if (code != TCL_OK) return 0.0;
  double value;
  if (Tcl_GetDoubleFromObj(Zel_Interp, Tcl_GetObjResult(Zel_Interp), &value) != TCL_OK) {
    fail_typed_call(file, line, Tcl_GetObjResult(Zel_Interp));
    return 0.0;
  }
  return value;
}

static char *copy_string(const char *s, size_t length) {
  char *copy = malloc(length + 1);
  if (copy == NULL) out_of_memory();
  memcpy(copy, s, length);
  copy[length] = '\0';
  return copy;
}

char *Zel_EvalString(const char *file, int line, const char *format, ...) {
  va_list args;
  va_start(args, format);
  int code = evaluate_for_value(file, line, format, args);
  va_end(args);
  if (code != TCL_OK) return copy_string("", 0);
  int length;
  const char *result = Tcl_GetStringFromObj(Tcl_GetObjResult(Zel_Interp), &length);
  return copy_string(result, (size_t)length);
}

/* ---- embedded scripts ------------------------------------------------ */

static Tcl_Obj *info_script(Tcl_Interp *interp, Tcl_Obj *name) {
  Tcl_Obj *words[3] = {Tcl_NewStringObj("info", -1), Tcl_NewStringObj("script", -1), name};
  int count = name != NULL ? 3 : 2;
  for (int i = 0; i < count; i++) Tcl_IncrRefCount(words[i]);
  Tcl_Obj *result = NULL;
  if (Tcl_EvalObjv(interp, count, words, TCL_EVAL_GLOBAL) == TCL_OK) {
    result = Tcl_GetObjResult(interp);
    Tcl_IncrRefCount(result);
  }
  for (int i = 0; i < count; i++) Tcl_DecrRefCount(words[i]);
  return result;
}

void Zel_EvalInclude(const char *name, char *text) {
  if (!need_interp(name, 0)) return;
  if (text == NULL) {
    report_message(name, 0, "null script text");
    return;
  }
  Tcl_Interp *interp = Zel_Interp;
  Tcl_Obj *previous = info_script(interp, NULL);
  Tcl_Obj *own = info_script(interp, Tcl_NewStringObj(name, -1));
  if (own != NULL) Tcl_DecrRefCount(own);
  zel_remember_embedded_script(name, text);
  struct origin origin = {name, 1, text, (int)strlen(text), 1};
  int code = evaluate_script(&origin);
  if (previous != NULL) {
    Tcl_InterpState state = Tcl_SaveInterpState(interp, code);
    Tcl_Obj *restored = info_script(interp, previous);
    if (restored != NULL) Tcl_DecrRefCount(restored);
    Tcl_RestoreInterpState(interp, state);
    Tcl_DecrRefCount(previous);
  }
}

/* ---- commands written in C ------------------------------------------- */

/* Tcl_CmdProc and the procedures of ZEL_PROC differ in their parameter
 * types, so Tcl calls this trampoline, which calls the procedure held in its
 * client data. */
struct command {
  Zel_CommandProc *proc;
};

/* Whether a command that returns an error passes on the one it holds: the
 * interpreter still carries that error's trace, and adds to it; or, for a
 * typed call's message, still has it as its result, which Tcl then begins
 * the trace with (asking for the trace here would begin it already). */
static int passes_on(Tcl_Interp *interp, const struct command_frame *frame) {
  Tcl_Obj *trace = frame->message_only ? Tcl_GetObjResult(interp) : error_trace(interp, TCL_ERROR);
  int length, held_length;
  const char *text = Tcl_GetStringFromObj(trace, &length);
  const char *held_text = Tcl_GetStringFromObj(frame->trace, &held_length);
  int same = length == held_length && memcmp(text, held_text, (size_t)length) == 0;
  if (!frame->message_only) Tcl_DecrRefCount(trace);
  return same;
}

static int call_command(ClientData data, Tcl_Interp *interp, int argc, const char *argv[]) {
  struct command *command = data;
  struct command_frame frame = {NULL, 0, NULL, 0};
  struct command_frame *outer = current_command;
  current_command = &frame;
  flush_tcl_output();
  int code = command->proc(Zel_MainWindow, interp, argc, (char **)argv);
  flush_c_output();
  current_command = outer;
  if (frame.trace != NULL) {
    if (code == TCL_ERROR && passes_on(interp, &frame)) {
      /* the caller reports it */
      Tcl_DecrRefCount(frame.file);
      Tcl_DecrRefCount(frame.trace);
    } else {
      report_held_error(&frame);
    }
  }
  return code;
}

/* Tcl's allocator, since Tcl's command table is what holds it. */
static void free_command(ClientData data) { ckfree(data); }

void Zel_InstallCommand(const char *name, int (*proc)(void *, struct Tcl_Interp *, int, char **)) {
  if (!need_interp(name, 0)) return;
  struct command *command = (struct command *)ckalloc(sizeof *command);
  command->proc = proc;
  Tcl_CreateCommand(Zel_Interp, name, call_command, command, free_command);
}

/* ---- standard input -------------------------------------------------- */

static struct {
  Tcl_Channel channel;
  Tcl_Obj *line;       /* the line being read */
  Tcl_DString command; /* the lines of a command not yet complete */
  struct zel_scan scan; /* how far the command is from complete */
  int lines;           /* lines read so far */
  int first_line;      /* where the pending command began */
  int active;
  int prompt;
} input;

/* How many lines one call of the handler reads at most before it lets
 * other events run. */
enum { LINES_PER_EVENT = 256 };

static void show_prompt(int more) {
  if (!input.prompt) return;
  Tcl_Channel out = Tcl_GetStdChannel(TCL_STDOUT);
  if (out == NULL) return;
  Tcl_WriteChars(out, more ? "> " : "% ", 2);
  Tcl_Flush(out);
}

/* Standard input is non-blocking only while the handler reads it, so that a
 * partial line does not stop the event loop: outside, the descriptor (which
 * a terminal shares with stdout and stderr, and a pipe with other
 * processes) keeps the mode the script chose (blocking unless it said
 * otherwise), and a command's own "gets stdin" waits for its line as it
 * would in tclsh. */
static void set_stdin_blocking(int blocking) {
  Tcl_SetChannelOption(NULL, input.channel, "-blocking", blocking ? "1" : "0");
}

static int stdin_blocking(void) {
  Tcl_DString value;
  Tcl_DStringInit(&value);
  int blocking = 1;
  if (Tcl_GetChannelOption(NULL, input.channel, "-blocking", &value) == TCL_OK)
    Tcl_GetBoolean(NULL, Tcl_DStringValue(&value), &blocking);
  Tcl_DStringFree(&value);
  return blocking;
}

static void stdin_readable(ClientData data, int mask);

static void run_stdin_command(void) {
  Tcl_Interp *interp = Zel_Interp;
  Tcl_DString script;
  Tcl_DStringInit(&script);
  Tcl_DStringAppend(&script, Tcl_DStringValue(&input.command), Tcl_DStringLength(&input.command));
  Tcl_DStringSetLength(&input.command, 0);
  zel_scan_reset(&input.scan);
  int first_line = input.first_line;

  /* The command may run the event loop itself (update, vwait); the handler
   * stays away meanwhile so that commands run one after the other. */
  Tcl_DeleteChannelHandler(input.channel, stdin_readable, NULL);
  struct command_frame *caller = enter_evaluation();
  flush_c_output();
  int code = Tcl_EvalEx(interp, Tcl_DStringValue(&script), Tcl_DStringLength(&script),
                        TCL_EVAL_GLOBAL);
  leave_evaluation(caller);
  if (code == TCL_RETURN) code = TCL_OK;
  if (code == TCL_OK) {
    Tcl_Obj *result = Tcl_GetObjResult(interp);
    int length;
    Tcl_GetStringFromObj(result, &length);
    Tcl_Channel out = Tcl_GetStdChannel(TCL_STDOUT);
    if (length > 0 && out != NULL) {
      Tcl_WriteObj(out, result);
      Tcl_WriteChars(out, "\n", 1);
    }
    flush_tcl_output();
  } else {
    flush_tcl_output();
    if (code != TCL_ERROR) {
      char message[80];
      snprintf(message, sizeof message, "invoked \"%s\" outside of a loop",
               code == TCL_BREAK ? "break" : code == TCL_CONTINUE ? "continue" : "?");
      Tcl_SetObjResult(interp, Tcl_NewStringObj(message, -1));
      code = TCL_ERROR;
    }
    /* The reader is where the command came from: it reports, whoever
     * started the event loop. */
    struct origin origin = {"(stdin)", first_line, Tcl_DStringValue(&script),
                            Tcl_DStringLength(&script), 0};
    report_failure(&origin, interp, code, NULL);
  }
  Tcl_DStringFree(&script);
  if (input.active)
    Tcl_CreateChannelHandler(input.channel, TCL_READABLE, stdin_readable, NULL);
}

static void forget_input(void) {
  input.active = 0;
  if (input.line != NULL) Tcl_DecrRefCount(input.line);
  input.line = NULL;
  Tcl_DStringFree(&input.command);
}

/* A script closed stdin (a command read from it, or any other): its
 * handlers went with it, and there is nothing more to wait for. */
static void stdin_closed(ClientData data) {
  (void)data;
  forget_input();
}

static void stop_reading(void) {
  Tcl_DeleteChannelHandler(input.channel, stdin_readable, NULL);
  Tcl_DeleteCloseHandler(input.channel, stdin_closed, NULL);
  input.active = 0;
  if (Tcl_DStringLength(&input.command) > 0) run_stdin_command(); /* reports what is missing */
  forget_input();
}

/* Reads lines while they come without waiting, and runs the first command
 * they complete. */
static void stdin_readable(ClientData data, int mask) {
  (void)data;
  (void)mask;
  int blocking = stdin_blocking();
  set_stdin_blocking(0);
  for (int count = 0; count < LINES_PER_EVENT; count++) {
    Tcl_SetObjLength(input.line, 0);
    if (Tcl_GetsObj(input.channel, input.line) < 0) {
      int blocked = Tcl_InputBlocked(input.channel);
      set_stdin_blocking(blocking);
      if (!blocked) stop_reading();
      return;
    }
    /* The line's bytes as Tcl holds them: Tcl_GetsObj counts characters. */
    int length;
    const char *text = Tcl_GetStringFromObj(input.line, &length);
    input.lines++;
    if (Tcl_DStringLength(&input.command) == 0) input.first_line = input.lines;
    Tcl_DStringAppend(&input.command, text, length);
    Tcl_DStringAppend(&input.command, "\n", 1);
    zel_scan_feed(&input.scan, text, (size_t)length);
    zel_scan_feed(&input.scan, "\n", 1);
    if (zel_scan_maybe_complete(&input.scan)) {
      if (Tcl_CommandComplete(Tcl_DStringValue(&input.command))) {
        set_stdin_blocking(blocking);
        run_stdin_command();
        show_prompt(0);
        return;
      }
      input.scan.lost = 1; /* from here on Tcl decides for this command */
    }
    show_prompt(1);
  }
  set_stdin_blocking(blocking);
}

void Zel_ReadStdin(void) {
  if (!need_interp("Zel_ReadStdin", 0) || input.active) return;
  input.channel = Tcl_GetStdChannel(TCL_STDIN);
  if (input.channel == NULL) return;
  input.line = Tcl_NewObj();
  Tcl_IncrRefCount(input.line);
  Tcl_DStringInit(&input.command);
  zel_scan_reset(&input.scan);
  input.active = 1;
  input.prompt = isatty(0) && isatty(1);
  Tcl_CreateChannelHandler(input.channel, TCL_READABLE, stdin_readable, NULL);
  Tcl_CreateCloseHandler(input.channel, stdin_closed, NULL);
  show_prompt(0);
}

/* ---- event loop ------------------------------------------------------ */

#if !ZEL_WITH_TK
/* What keeps a Tcl-only event loop alive, short of the stdin reader. */
static const char busy_script[] =
    "proc ::zel::busy {} {\n"
    "  if {[llength [after info]]} {return 1}\n"
    "  foreach c [chan names] {\n"
    "    if {[string match sock* $c]} {return 1}\n"
    "    if {[chan event $c readable] ne {} || [chan event $c writable] ne {}} {return 1}\n"
    "  }\n"
    "  return 0\n"
    "}\n";

static int something_to_wait_for(void) {
  if (input.active) return 1;
  Tcl_InterpState state = Tcl_SaveInterpState(Zel_Interp, TCL_OK);
  int busy = 0;
  if (Tcl_EvalEx(Zel_Interp, "::zel::busy", -1, TCL_EVAL_GLOBAL) != TCL_OK ||
      Tcl_GetBooleanFromObj(NULL, Tcl_GetObjResult(Zel_Interp), &busy) != TCL_OK)
    busy = 0;
  Tcl_RestoreInterpState(Zel_Interp, state);
  return busy;
}
#endif

/* Background errors are reported from an idle handler that Tcl sets up when
 * the error happens, so the loop may only end once no event is left that
 * can be handled without waiting. */
void Zel_MainLoop(void) {
  if (!need_interp("Zel_MainLoop", 0)) return;
  flush_c_output();
#if ZEL_WITH_TK
  Tk_MainLoop();
  /* Idle handlers only, and not forever: with the main window gone, a
   * script's timers and idle chains have nothing left to work on. */
  for (int round = 0; round < 100 && Tcl_DoOneEvent(TCL_IDLE_EVENTS | TCL_DONT_WAIT); round++)
    continue;
#else
  for (;;) {
    if (something_to_wait_for())
      Tcl_DoOneEvent(TCL_ALL_EVENTS);
    else if (!Tcl_DoOneEvent(TCL_ALL_EVENTS | TCL_DONT_WAIT))
      break;
  }
#endif
  flush_tcl_output();
}

/* ---- start ----------------------------------------------------------- */

static int report_background_error(ClientData data, Tcl_Interp *interp, int objc,
                                   Tcl_Obj *const objv[]) {
  (void)data;
  if (objc != 3) {
    Tcl_WrongNumArgs(interp, 1, objv, "message options");
    return TCL_ERROR;
  }
  Tcl_Obj *key = Tcl_NewStringObj("-errorinfo", -1);
  Tcl_Obj *trace = NULL;
  Tcl_IncrRefCount(key);
  if (Tcl_DictObjGet(NULL, objv[2], key, &trace) != TCL_OK || trace == NULL) trace = objv[1];
  flush_c_output();
  flush_tcl_output();
  fprintf(stderr, "%s: background error: %s\n", program_name, Tcl_GetString(trace));
  Tcl_DecrRefCount(key);
  return TCL_OK;
}

/* The runtime's own scripts at start-up.  They use core commands only, so
 * they fail only when the interpreter is badly broken; the program goes on
 * as far as it can. */
static void set_up(Tcl_Interp *interp, const char *script) {
  if (Tcl_EvalEx(interp, script, -1, TCL_EVAL_GLOBAL) == TCL_OK) return;
  flush_c_output();
  fprintf(stderr, "%s: cannot set up the runtime: %s\n", program_name,
          Tcl_GetStringResult(interp));
}

static void set_variable(Tcl_Interp *interp, const char *name, Tcl_Obj *value) {
  Tcl_SetVar2Ex(interp, name, NULL, value, TCL_GLOBAL_ONLY);
}

#if ZEL_WITH_TK
static void main_window_event(ClientData data, XEvent *event) {
  (void)data;
  if (event->type == DestroyNotify) {
    Zel_MainWindow = NULL;
    Zel_Display = NULL;
  }
}

/* Tk took its options out of the Tcl variable argv; the C array follows.
 * What is left is an ordered subsequence of the original arguments, so each
 * remaining word is found in turn and its original string kept. */
static void take_back_arguments(Tcl_Interp *interp, int *argc, char **argv) {
  Tcl_Obj *list = Tcl_GetVar2Ex(interp, "argv", NULL, TCL_GLOBAL_ONLY);
  int count;
  Tcl_Obj **words;
  if (list == NULL || Tcl_ListObjGetElements(NULL, list, &count, &words) != TCL_OK) return;
  int kept = 1, from = 1;
  for (int i = 0; i < count; i++) {
    const char *word = Tcl_GetString(words[i]);
    int at = from;
    while (at < *argc && strcmp(argv[at], word) != 0) at++;
    if (at < *argc) {
      argv[kept++] = argv[at];
      from = at + 1;
    } else {
      argv[kept++] = copy_string(word, strlen(word)); /* cannot happen; stays allocated */
      from = *argc;
    }
  }
  *argc = kept;
  argv[kept] = NULL;
}
#endif

void Zel_Init(int *argc, char **argv) {
  if (Zel_Interp != NULL) return;
  int count = argc != NULL && argv != NULL ? *argc : 0;
  if (count > 0 && argv[0] != NULL) program_name = argv[0];
  Tcl_FindExecutable(count > 0 ? argv[0] : NULL);
  Tcl_Interp *interp = Tcl_CreateInterp();

  Tcl_Obj *words = Tcl_NewListObj(0, NULL);
  for (int i = 1; i < count; i++)
    Tcl_ListObjAppendElement(NULL, words, Tcl_NewStringObj(argv[i], -1));
  set_variable(interp, "argv0", Tcl_NewStringObj(program_name, -1));
  set_variable(interp, "argv", words);
  set_variable(interp, "argc", Tcl_NewIntObj(count > 0 ? count - 1 : 0));
  set_variable(interp, "tcl_interactive", Tcl_NewIntObj(0));

  if (Tcl_Init(interp) != TCL_OK)
    fprintf(stderr,
            "%s: Tcl could not initialise (is its library with init.tcl installed? "
            "TCL_LIBRARY may name its directory): %s\n",
            program_name, Tcl_GetStringResult(interp));
  Zel_Interp = interp;

#if ZEL_WITH_TK
  if (Tk_Init(interp) != TCL_OK) {
    fprintf(stderr, "%s: cannot start Tk: %s\n", program_name, Tcl_GetStringResult(interp));
    exit(1);
  }
  Tcl_StaticPackage(interp, "Tk", Tk_Init, Tk_SafeInit);
  Tk_Window main_window = Tk_MainWindow(interp);
  Zel_MainWindow = main_window;
  Zel_Display = Tk_Display(main_window);
  Tk_CreateEventHandler(main_window, StructureNotifyMask, main_window_event, NULL);
  if (argc != NULL && argv != NULL && count > 0) take_back_arguments(interp, argc, argv);
#endif

  set_up(interp, "namespace eval ::zel {}");
  Tcl_CreateObjCommand(interp, "::zel::bgerror", report_background_error, NULL, NULL);
  set_up(interp, "interp bgerror {} ::zel::bgerror");
#if !ZEL_WITH_TK
  set_up(interp, busy_script);
#endif
  find_frame_readers(interp);
  Tcl_ResetResult(interp);
}
