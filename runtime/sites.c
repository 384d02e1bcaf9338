/*
 * sites.c - the call-site cache: what each macro call's script needs,
 * worked out once and kept for the calls after.
 */
#define _GNU_SOURCE /* dladdr */
#include "internal.h"

#include <dlfcn.h>

#include <limits.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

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
  HELD_TOTAL = 1 << 20,    /* and of all of them */
  KEPT_TOTAL = 16 << 20    /* bytes of values and scripts that sites keep */
};

enum site_kind {
  SITE_TEXT,    /* the text path, always */
  SITE_SCRIPT,  /* no substitutions: one script object */
  SITE_VALUES,  /* the script of the last call's values, for calls with the same */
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
  char *values;     /* the substitutions of the last call (SITE_VALUES) */
  size_t kept;      /* bytes of them and of its script */
  int compiled;     /* its script is known to compile alike (compiles_alike) */
};

static struct site sites[SITE_SETS][SITE_WAYS];
static unsigned site_clock;
static long held_bytes;
static size_t kept_bytes;

union argument {
  const char *string;
  int integer;
  double real;
};

static void *allocate(size_t size) {
  void *block = malloc(size > 0 ? size : 1);
  if (block == NULL) zel_out_of_memory();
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
  free(site->values);
  kept_bytes -= site->kept;
  site->kept = 0;
  site->compiled = 0;
  site->values = NULL;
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
    if (site->words == NULL) zel_out_of_memory();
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
    if (site->parts == NULL) zel_out_of_memory();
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

/* Whether the errors of a script compiled read as those of the script
 * evaluated as text (see stack_as_text for what is made alike).  They do
 * not where Tcl cannot parse a command (it compiles one that raises the
 * error, with an error stack of its own), nor for a word expanded with {*}
 * at the top (the trace has no "expanding word" step).  Such a script is
 * not kept as an object. */
static int compiles_alike(const char *script, int length) {
  const char *at = script, *end = script + length;
  while (at < end) {
    Tcl_Parse parse;
    if (Tcl_ParseCommand(NULL, at, (int)(end - at), 0, &parse) != TCL_OK) return 0;
    int expands = 0;
    for (int i = 0; i < parse.numTokens; i++)
      expands |= parse.tokenPtr[i].type == TCL_TOKEN_EXPAND_WORD;
    at = parse.commandStart + parse.commandSize;
    Tcl_FreeParse(&parse);
    if (expands) return 0;
  }
  return 1;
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
    if (!compiles_alike(site->text, at)) {
      site->kind = SITE_TEXT;
      return;
    }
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
    /* Only the pieces are kept, to tell the next call's from them. */
    for (int i = 0; i < site->word_count; i++)
      if (site->words[i].literal != NULL) Tcl_DecrRefCount(site->words[i].literal);
    free(site->words);
    free(site->parts);
    site->words = NULL;
    site->parts = NULL;
    site->word_count = site->part_count = site->lines_before = 0;
    site->kind = SITE_VALUES;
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

/* The substitutions of a call, one after the other as their bytes (a %q
 * with its NUL); 0 bytes when the call has none. */
static size_t values_size(const char *format, const union argument *values) {
  size_t size = 0;
  for (int i = 0; format[i] != '\0'; i++) {
    if (format[i] == 'q') size += strlen(values[i].string) + 1;
    if (format[i] == 'd') size += sizeof values[i].integer;
    if (format[i] == 'f') size += sizeof values[i].real;
  }
  return size;
}

/* Whether the call's substitutions are those of `kept`, or (with `copy`)
 * writes them there. */
static int same_values(char *kept, const char *format, const union argument *values, int copy) {
  for (int i = 0; format[i] != '\0'; i++) {
    const void *bytes = &values[i];
    size_t size = 0;
    if (format[i] == 'q') {
      bytes = values[i].string;
      size = strlen(values[i].string) + 1;
    } else if (format[i] == 'd') {
      size = sizeof values[i].integer;
    } else if (format[i] == 'f') {
      size = sizeof values[i].real; /* bit for bit: -0.0 is written otherwise than 0.0 */
    }
    if (copy)
      memcpy(kept, bytes, size);
    else if (memcmp(kept, bytes, size) != 0)
      return 0;
    kept += size;
  }
  return 1;
}

/* A %d or %f as the text path writes it. */
static int format_number(char text[64], char letter, const union argument *value) {
  if (letter == 'd') return snprintf(text, 64, "%d", value->integer);
  zel_format_double(text, value->real);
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
    const char *bytes = zel_bytes(held, &length);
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
      zel_elements(stack, &count, &frames) == TCL_OK && count >= 2 &&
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
    const char *trace_text = zel_bytes(trace, &trace_length);
    const char *list_text = zel_bytes(list, &list_length);
    static const char *const verbs[] = {"while executing", "invoked from within"};
    for (int v = 0; v < 2; v++) {
      Tcl_Obj *step = trace_step(verbs[v], list_text, list_length);
      Tcl_IncrRefCount(step);
      int step_length;
      const char *step_text = zel_bytes(step, &step_length);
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

/* Tcl's error stack names a command that fails at the top of a compiled
 * script by the instruction that invoked it with the command's words
 * ("invokeStk1 set a b c"), and a command of a script evaluated as text by
 * its text.  The command is found again by its line and its number of
 * words, where a single one fits. */
static void stack_as_text(Tcl_Interp *interp, Tcl_Obj *script_object) {
  int length;
  const char *script = zel_bytes(script_object, &length);
  Tcl_Obj *options = Tcl_GetReturnOptions(interp, TCL_ERROR);
  Tcl_IncrRefCount(options);
  Tcl_Obj *stack_key = literal("-errorstack"), *line_key = literal("-errorline"),
          *info_key = literal("-errorinfo");
  Tcl_IncrRefCount(stack_key);
  Tcl_IncrRefCount(line_key);
  Tcl_IncrRefCount(info_key);
  Tcl_Obj *stack = NULL, *line_value = NULL, *trace = NULL, **frames, **words;
  int count, word_count, error_line;
  if (Tcl_DictObjGet(NULL, options, stack_key, &stack) == TCL_OK && stack != NULL &&
      Tcl_DictObjGet(NULL, options, line_key, &line_value) == TCL_OK && line_value != NULL &&
      Tcl_DictObjGet(NULL, options, info_key, &trace) == TCL_OK && trace != NULL &&
      Tcl_GetIntFromObj(NULL, line_value, &error_line) == TCL_OK &&
      zel_elements(stack, &count, &frames) == TCL_OK && count >= 2 &&
      strcmp(Tcl_GetString(frames[0]), "INNER") == 0 &&
      zel_elements(frames[1], &word_count, &words) == TCL_OK &&
      word_count > 1 && strncmp(Tcl_GetString(words[0]), "invokeStk", 9) == 0) {
    const char *at = script, *end = script + length, *found = NULL;
    int lines = 1, found_length = 0, fits = 0;
    Tcl_Parse parse;
    while (at < end && Tcl_ParseCommand(NULL, at, (int)(end - at), 0, &parse) == TCL_OK) {
      for (const char *p = at; p < parse.commandStart; p++) lines += *p == '\n';
      if (lines == error_line && parse.numWords == word_count - 1) {
        found = parse.commandStart;
        found_length = parse.commandSize;
        if (parse.term == found + found_length - 1) found_length--; /* not its terminator */
        fits++;
      }
      for (const char *p = parse.commandStart; p < parse.commandStart + parse.commandSize; p++)
        lines += *p == '\n';
      at = parse.commandStart + parse.commandSize;
      Tcl_FreeParse(&parse);
      if (lines > error_line) break;
    }
    if (fits == 1) {
      Tcl_Obj *command = Tcl_NewStringObj(found, found_length);
      Tcl_IncrRefCount(command);
      Tcl_IncrRefCount(trace);
      replace_trace(interp, options, trace, error_line, Tcl_GetString(frames[1]), command);
      Tcl_DecrRefCount(trace);
      Tcl_DecrRefCount(command);
    }
  }
  Tcl_DecrRefCount(info_key);
  Tcl_DecrRefCount(line_key);
  Tcl_DecrRefCount(stack_key);
  Tcl_DecrRefCount(options);
}

static void report_script_failure(Tcl_Obj *script, const char *file, int line,
                                  struct command_frame *caller) {
  int length;
  const char *text = zel_bytes(script, &length);
  struct origin origin = {file, line, text, length, 0};
  zel_report_failure(&origin, Zel_Interp, TCL_ERROR, caller);
}

/* A site's script object, compiled; in line, as it is the fastest of the
 * paths (the error's report is not). */
static inline __attribute__((always_inline)) int run_script(struct site *site, const char *file,
                                                            int line) {
  Tcl_Obj *script = site->script; /* the site may be replaced while it runs */
  Tcl_IncrRefCount(script);
  struct command_frame *caller = zel_enter_evaluation();
  zel_flush_c_output();
  int code = Tcl_EvalObjEx(Zel_Interp, script, TCL_EVAL_GLOBAL);
  if (code == TCL_ERROR) stack_as_text(Zel_Interp, script);
  zel_flush_tcl_output();
  zel_leave_evaluation(caller);
  if (code == TCL_ERROR) report_script_failure(script, file, line, caller);
  Tcl_DecrRefCount(script);
  return code;
}

/* A call whose script is not one command: with the values of the last
 * call, that call's script object again (which Tcl compiles then, and
 * keeps compiled); with others, the text path, whose script is kept for the
 * next call where there is room. */
static int run_values(struct site *site, const char *file, int line, const char *format,
                      const union argument *values, va_list args) {
  if (site->values != NULL && same_values(site->values, format, values, 0)) {
    int length;
    const char *text = zel_bytes(site->script, &length);
    if (site->compiled || compiles_alike(text, length)) {
      site->compiled = 1;
      return run_script(site, file, line);
    }
  }
  if (site->script != NULL) Tcl_DecrRefCount(site->script);
  free(site->values);
  kept_bytes -= site->kept;
  site->script = NULL;
  site->values = NULL;
  site->kept = 0;
  site->compiled = 0;
  Tcl_DString script;
  Tcl_DStringInit(&script);
  if (!zel_build_script(&script, file, line, format, args)) {
    Tcl_DStringFree(&script);
    Tcl_SetObjResult(Zel_Interp, Tcl_NewStringObj("bad arguments to Zel_Eval", -1));
    return TCL_ERROR;
  }
  size_t size = values_size(format, values), length = (size_t)Tcl_DStringLength(&script);
  if (kept_bytes + size + length <= KEPT_TOTAL) {
    site->values = allocate(size);
    same_values(site->values, format, values, 1);
    site->script = Tcl_NewStringObj(Tcl_DStringValue(&script), Tcl_DStringLength(&script));
    Tcl_IncrRefCount(site->script);
    site->kept = size + length;
    kept_bytes += site->kept;
  }
  struct origin origin = {file, line, Tcl_DStringValue(&script), Tcl_DStringLength(&script), 0};
  int code = zel_evaluate_script(&origin);
  Tcl_DStringFree(&script);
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

void zel_find_frame_readers(Tcl_Interp *interp) {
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

/* What a command's C procedure tells of it: a reader above, expr, another
 * of Tcl's own commands (its procedure in Tcl's library), which reads no
 * frame, or a command of the program's or of another library's (a
 * ZEL_PROC, a Tk widget), which may evaluate any script.  Worked out once
 * for each procedure (a table of recent ones; one that cannot be placed is
 * not Tcl's). */
enum command_kind { FOREIGN, READER, EXPR, OWN };

static enum command_kind command_kind(const Tcl_CmdInfo *info) {
  enum { RECENT = 64 };
  static struct {
    Tcl_ObjCmdProc *proc;
    enum command_kind kind;
  } recent[RECENT];
  static const void *tcl_base;
  Tcl_ObjCmdProc *proc = info->objProc;
  if (!info->isNativeObjectProc || proc == NULL) return FOREIGN;
  unsigned slot = (unsigned)(((uintptr_t)proc >> 4) % RECENT);
  if (recent[slot].proc == proc) return recent[slot].kind;
  enum command_kind kind = FOREIGN;
  Dl_info place;
  if (tcl_base == NULL && dladdr((void *)Tcl_CreateInterp, &place) != 0) tcl_base = place.dli_fbase;
  if (tcl_base != NULL && dladdr((void *)proc, &place) != 0 && place.dli_fbase == tcl_base)
    kind = proc == frame_readers.expr ? EXPR : OWN;
  for (int i = 0; i < FRAME_READERS; i++)
    if (frame_readers.known[i] && proc == frame_readers.procs[i]) kind = READER;
  recent[slot].proc = proc;
  recent[slot].kind = kind;
  return kind;
}

static int is_frame_reader(Tcl_Command token, int count, Tcl_Obj *const words[]) {
  Tcl_CmdInfo info;
  if (!Tcl_GetCommandInfoFromToken(token, &info)) return 1;
  switch (command_kind(&info)) {
  case FOREIGN:
  case READER:
    return 1;
  case EXPR: /* it evaluates the scripts in brackets in its words */
    for (int i = 1; i < count; i++)
      if (strchr(Tcl_GetString(words[i]), '[') != NULL) return 1;
    return 0;
  case OWN:
    return 0;
  }
  return 1;
}

/* Whether the command of `count` words may read the frame.  Where that
 * cannot be told (a subcommand of an ensemble that is not in its map, as
 * an abbreviation, or a command that is not found), it may. */
static int reads_frame(int count, Tcl_Obj *const words[]) {
  if (!frame_readers.found) return 1;
  Tcl_Command token = Tcl_GetCommandFromObj(Zel_Interp, words[0]);
  enum { DEEPEST_ENSEMBLE = 8 };
  for (int depth = 0; token != NULL && Tcl_IsEnsemble(token); depth++) {
    Tcl_Obj *parameters = NULL, *map = NULL, *target = NULL, *name = NULL;
    Tcl_Namespace *home = NULL;
    int skipped = 0, target_words = 0;
    if (Tcl_GetEnsembleParameterList(NULL, token, &parameters) != TCL_OK ||
        (parameters != NULL && zel_length(parameters, &skipped) != TCL_OK))
      return 1;
    if (depth == DEEPEST_ENSEMBLE || 1 + skipped >= count ||
        Tcl_GetEnsembleMappingDict(NULL, token, &map) != TCL_OK || map == NULL ||
        Tcl_DictObjGet(NULL, map, words[1 + skipped], &target) != TCL_OK || target == NULL ||
        zel_length(target, &target_words) != TCL_OK ||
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
  /* An unknown command goes to "unknown", which may read it. */
  return token == NULL || is_frame_reader(token, count, words);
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
  struct command_frame *caller = zel_enter_evaluation();
  zel_flush_c_output();
  int code = Tcl_EvalObjv(Zel_Interp, count, words, TCL_EVAL_GLOBAL);
  /* An error is read against the script the text path would have run. */
  Tcl_DString script;
  Tcl_DStringInit(&script);
  if (code == TCL_ERROR && zel_build_script(&script, file, line, format, args))
    quote_as_text(Zel_Interp, count, words, lines_before, Tcl_DStringValue(&script),
                  Tcl_DStringLength(&script));
  zel_flush_tcl_output();
  zel_leave_evaluation(caller);
  for (int i = 0; i < count; i++) Tcl_DecrRefCount(words[i]);
  if (words != few) free(words);
  if (code == TCL_ERROR) {
    struct origin origin = {file, line, Tcl_DStringValue(&script), Tcl_DStringLength(&script), 0};
    zel_report_failure(&origin, Zel_Interp, code, caller);
  }
  Tcl_DStringFree(&script);
  *code_out = code;
  return 1;
}

/* Runs the call through its site, setting *code; 0 (nothing run) when the
 * text path is to take the call. */
int zel_evaluate_at_site(const char *file, int line, const char *format, va_list args,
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
    if (site->kind == SITE_COMMAND || site->kind == SITE_VALUES)
      zel_remember_macro_text(file, line, site->text, (int)strlen(site->text));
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
  case SITE_VALUES:
    *code = run_values(site, file, line, format, values, args);
    return 1;
  case SITE_TEXT:
    break;
  }
  return 0;
}
