/*
 * sites.c - the call-site cache: what each macro call's script needs,
 * worked out once and kept for the calls after.
 */
#include "sites.h"

#include <limits.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* The literal pieces of a macro are the same on every call, so what its
 * script needs is worked out once per call site and kept: commands whose
 * words are text and substitutions, with no $, [ or backslash substitution
 * of Tcl's own, as their words, which go to Tcl_EvalObjv one command after
 * the other without quoting or parsing (words.c), up to one that may read
 * its caller's frame (frames.c); any other script, and one without
 * substitutions, as the text path builds it, kept with the call's values
 * for the next call with the same, which runs it compiled (a script without
 * substitutions at every call from its second on).
 * A site is found by the addresses of the call's file name, format and
 * first piece, and holds only while the pieces' contents stay the same: a
 * hand-written caller may pass the same buffer with other contents.  The
 * table is of fixed size, and a script is compiled only from its second
 * call on, since Tcl evaluates a script it runs only once faster without.
 * The errors of the faster paths read as the text path's (traces.c). */

static struct site sites[SITE_SETS][SITE_WAYS];
static unsigned site_clock;
static long held_bytes;
static size_t kept_bytes;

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

/* The script a site keeps for a call with the same values, and those. */
static void forget_values(struct site *site) {
  if (site->script != NULL) Tcl_DecrRefCount(site->script);
  free(site->values);
  kept_bytes -= site->kept;
  site->script = NULL;
  site->values = NULL;
  site->kept = 0;
  site->compiled = 0;
}

static void forget_site(struct site *site) {
  forget_values(site);
  for (int i = 0; i < site->word_count; i++) {
    if (site->words[i].literal != NULL) Tcl_DecrRefCount(site->words[i].literal);
    let_go(&site->words[i]);
  }
  free(site->format);
  free(site->text);
  free(site->ends);
  free(site->words);
  free(site->parts);
  free(site->commands);
  site->format = site->text = NULL;
  site->ends = NULL;
  site->words = NULL;
  site->parts = NULL;
  site->commands = NULL;
  site->word_count = site->part_count = site->pieces = site->command_count = 0;
}

/* The site of a call; a new one (*fresh) replaces the one used longest ago
 * that is not running (NULL when all are). */
static struct site *find_site(const char *file, int line, const char *format, const char *first,
                              int *fresh) {
  uint64_t key = ((uintptr_t)file * 31 + (uint64_t)line) * 31 + (uintptr_t)format;
  key = (key * 31 + (uintptr_t)first) * 0x9E3779B97F4A7C15u;
  struct site *set = sites[(key >> 24) % SITE_SETS];
  struct site *oldest = NULL;
  for (int way = 0; way < SITE_WAYS; way++) {
    struct site *site = &set[way];
    if (site->format_address == format && site->file == file && site->line == line &&
        site->first_piece == first) {
      site->used = ++site_clock;
      *fresh = 0;
      return site;
    }
    if (site->running == 0 && (oldest == NULL || site->used < oldest->used)) oldest = site;
  }
  if (oldest == NULL) return NULL;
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

/* Whether the errors of a script compiled read as those of the script
 * evaluated as text (see stack_as_text for what is made alike).  They do
 * not where Tcl cannot parse a command (it compiles one that raises the
 * error, with an error stack of its own), nor for a word expanded with {*}
 * at the top (the trace has no "expanding word" step).  Such a script runs
 * as text. */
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
static ZEL_COLD void build_site(struct site *site, const char *format, const union argument *values) {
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
  site->letters = (int)strlen(format);
  /* A script without substitutions has the same values at every call. */
  if (pieces == site->letters || !zel_scan_commands(site, format)) {
    /* Only the pieces are kept, to tell the next call's from them. */
    for (int i = 0; i < site->word_count; i++)
      if (site->words[i].literal != NULL) Tcl_DecrRefCount(site->words[i].literal);
    free(site->words);
    free(site->parts);
    free(site->commands);
    site->words = NULL;
    site->parts = NULL;
    site->commands = NULL;
    site->word_count = site->part_count = site->command_count = 0;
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
 * with its NUL): their sizes, and their total (0 when the call has none). */
static size_t value_sizes(const char *format, const union argument *values, size_t sizes[]) {
  size_t total = 0;
  for (int i = 0; format[i] != '\0'; i++) {
    sizes[i] = format[i] == 'q'   ? strlen(values[i].string) + 1
               : format[i] == 'd' ? sizeof values[i].integer
               : format[i] == 'f' ? sizeof values[i].real /* bit for bit: -0.0 is not 0.0 */
                                  : 0;
    total += sizes[i];
  }
  return total;
}

/* Whether the call's substitutions are those of `kept` (of the same
 * total), or (with `copy`) writes them there. */
static int same_values(char *kept, const char *format, const union argument *values,
                       const size_t sizes[], int copy) {
  for (int i = 0; format[i] != '\0'; i++) {
    const void *bytes = format[i] == 'q' ? (const void *)values[i].string : (const void *)&values[i];
    if (copy)
      memcpy(kept, bytes, sizes[i]);
    else if (memcmp(kept, bytes, sizes[i]) != 0)
      return 0;
    kept += sizes[i];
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
 * with the new value where nothing else holds it (*same 0 then). */
static Tcl_Obj *argument_word(struct site_word *word, char letter, const union argument *value,
                              int *same) {
  Tcl_Obj *held = word->held;
  if (letter == 'd') {
    if (held != NULL && value->integer == word->held_integer) return held;
    *same = 0;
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
  *same = 0;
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

/* A word's value; *same 0 unless it is the object of the call before. */
static Tcl_Obj *word_value(const struct site *site, struct site_word *word, const char *format,
                           const union argument *values, int *same) {
  if (word->literal != NULL) return word->literal;
  char number[64];
  if (word->argument >= 0) {
    const union argument *value = &values[word->argument];
    char letter = format[word->argument];
    if (letter != 'f') return argument_word(word, letter, value, same);
    *same = 0;
    return Tcl_NewStringObj(number, format_number(number, 'f', value));
  }
  *same = 0;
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

static void report_script_failure(Tcl_Obj *script, const char *file, int line,
                                  struct command_frame *caller) {
  int length;
  const char *text = zel_bytes(script, &length);
  struct origin origin = {file, line, text, length, 0};
  zel_report_failure(&origin, Zel_Interp, TCL_ERROR, caller);
}

/* A site's script object, compiled (its error's report out of line). */
static int run_script(struct site *site, const char *file, int line) {
  Tcl_Obj *script = site->script; /* the site may be replaced while it runs */
  Tcl_IncrRefCount(script);
  struct command_frame *caller = zel_enter_evaluation();
  zel_flush_c_output();
  int code = Tcl_EvalObjEx(Zel_Interp, script, TCL_EVAL_GLOBAL);
  int text_line = code == TCL_ERROR ? zel_stack_as_text(Zel_Interp, script) : 0;
  zel_flush_tcl_output();
  zel_leave_evaluation(caller);
  if (code == TCL_ERROR) report_script_failure(script, file, line, caller);
  if (text_line > 0) zel_set_error_line(Zel_Interp, text_line);
  Tcl_DecrRefCount(script);
  return code;
}

/* Whether the call's values are those the site keeps. */
static int same_as_kept(const struct site *site, const char *format, const union argument *values) {
  size_t sizes[SITE_LETTERS], size = value_sizes(format, values, sizes);
  return site->values != NULL && site->values_size == size &&
         same_values(site->values, format, values, sizes, 0);
}

/* A call whose script is not commands of words, or has no substitutions,
 * or is commands of words whose values are those of the call before: with
 * the values of the last call (`same`), that call's script object again
 * (which Tcl compiles then, and keeps compiled); with others, the text
 * path, whose script is kept with its values for the next call where there
 * is room. */
static int run_values(struct site *site, const char *file, int line, const char *format,
                      const union argument *values, va_list args, int same) {
  if (same && site->script != NULL) {
    int length;
    const char *text = zel_bytes(site->script, &length);
    if (site->compiled || compiles_alike(text, length)) {
      site->compiled = 1;
      return run_script(site, file, line);
    }
  }
  forget_values(site);
  size_t sizes[SITE_LETTERS], size = value_sizes(format, values, sizes);
  Tcl_DString script;
  if (!zel_build_call_script(&script, file, line, format, args)) return TCL_ERROR;
  size_t length = (size_t)Tcl_DStringLength(&script);
  if (kept_bytes + size + length <= KEPT_TOTAL) {
    site->values = allocate(size);
    site->values_size = size;
    same_values(site->values, format, values, sizes, 1);
    site->script = Tcl_NewStringObj(Tcl_DStringValue(&script), Tcl_DStringLength(&script));
    Tcl_IncrRefCount(site->script);
    site->kept = size + length;
    kept_bytes += site->kept;
  }
  return zel_evaluate_call_script(&script, file, line);
}

/* Where command `index` (counting those with words, from 0) of the text
 * path's script begins. */
static const char *command_start(const Tcl_DString *script, int index) {
  const char *at = Tcl_DStringValue(script), *end = at + Tcl_DStringLength(script);
  Tcl_Parse parse;
  while (at < end && Tcl_ParseCommand(NULL, at, (int)(end - at), 0, &parse) == TCL_OK) {
    const char *start = parse.commandStart;
    int words = parse.numWords;
    at = start + parse.commandSize;
    Tcl_FreeParse(&parse);
    if (words > 0 && index-- == 0) return start;
  }
  return end;
}

/* The error of command `c`, run by Tcl_EvalObjv on `words`, made to read as
 * that of the text path's `script`, built here; 0 when it could not be. */
static ZEL_COLD int quote_failure(Tcl_DString *script, const char *file, int line,
                                  const char *format, va_list args, int c, int count,
                                  Tcl_Obj *const words[], int lines_before) {
  if (!zel_build_script(script, file, line, format, args)) return 0;
  const char *start = command_start(script, c);
  zel_quote_as_text(Zel_Interp, count, words, lines_before, start,
                    (int)(Tcl_DStringValue(script) + Tcl_DStringLength(script) - start));
  return 1;
}

/* The text path's `script` (built here; *built 0 when it could not be) from
 * command `c` on, after `lines_before` newlines. */
static ZEL_COLD int run_rest(Tcl_DString *script, int *built, const char *file, int line,
                             const char *format, va_list args, int c, int lines_before) {
  if (!(*built = zel_build_script(script, file, line, format, args))) return TCL_OK;
  const char *start = command_start(script, c);
  Tcl_DString rest;
  Tcl_DStringInit(&rest);
  for (int i = 0; i < lines_before; i++) Tcl_DStringAppend(&rest, "\n", 1);
  Tcl_DStringAppend(&rest, start, (int)(Tcl_DStringValue(script) + Tcl_DStringLength(script) - start));
  int code = Tcl_EvalEx(Zel_Interp, Tcl_DStringValue(&rest), Tcl_DStringLength(&rest), TCL_EVAL_GLOBAL);
  Tcl_DStringFree(&rest);
  return code;
}

/* The site's commands one after the other, each by Tcl_EvalObjv on its
 * words, up to the first that does not complete normally, as Tcl_EvalEx
 * runs them.  From the first that may read its caller's frame on, the rest
 * of the script is evaluated as text, after as many newlines as come
 * before that command, so that its lines are the text path's.  When that
 * is the first, nothing has run, and the call runs as text: kept for a
 * call with the same values, which runs it compiled (run_values), unless
 * it is one command, which compiled would show other errors and frames
 * (sets nothing, gives 0, for the text path to take it). */
static int run_commands(struct site *site, const char *file, int line, const char *format,
                        const union argument *values, va_list args, int *code_out) {
  enum { FEW = 16 };
  Tcl_Obj *few[FEW];
  int count = site->word_count, commands = site->command_count, same = commands > 1;
  Tcl_Obj **words = count <= FEW ? few : allocate((size_t)count * sizeof *words);
  for (int i = 0; i < count; i++) {
    words[i] = word_value(site, &site->words[i], format, values, &same);
    Tcl_IncrRefCount(words[i]);
  }
  /* Commands one by one cost more than Tcl's compiled script of them, so
   * those of several called again with the same words run compiled (as text
   * the first time, which keeps the script). */
  if (same) {
    for (int i = 0; i < count; i++) Tcl_DecrRefCount(words[i]);
    if (words != few) free(words);
    *code_out = run_values(site, file, line, format, values, args, 1);
    return 1;
  }
  if (site->script != NULL) forget_values(site); /* kept for other values */
  struct command_frame *caller = NULL;
  Tcl_DString script; /* the text path's, built when an error or the rest needs it */
  Tcl_DStringInit(&script);
  int built = 0, code = TCL_OK, c = 0, lines_before = 0;
  site->running++; /* a command may run a call that would replace the site */
  for (; c < commands && code == TCL_OK; c++) {
    const struct site_command *command = &site->commands[c];
    Tcl_Obj **own = words + command->first_word;
    lines_before = command->lines_before;
    if (zel_reads_frame(command->words, own)) break;
    if (c == 0) {
      caller = zel_enter_evaluation();
      zel_flush_c_output();
    }
    code = Tcl_EvalObjv(Zel_Interp, command->words, own, TCL_EVAL_GLOBAL);
    if (code == TCL_ERROR)
      built = quote_failure(&script, file, line, format, args, c, command->words, own, lines_before);
  }
  site->running--;
  for (int i = 0; i < count; i++) Tcl_DecrRefCount(words[i]);
  if (words != few) free(words);
  if (c == 0 && commands == 1) return 0;
  if (c == 0) {
    *code_out = run_values(site, file, line, format, values, args, 0);
    return 1;
  }
  if (c < commands && code == TCL_OK)
    code = run_rest(&script, &built, file, line, format, args, c, lines_before);
  zel_flush_tcl_output();
  zel_leave_evaluation(caller);
  if (code == TCL_ERROR && built) {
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
  if (site == NULL || (site->kind == SITE_TEXT && !fresh)) return 0;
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
    if (site->kind != SITE_TEXT)
      zel_remember_macro_text(file, line, site->text, (int)strlen(site->text));
  } else if (read == CHANGED) {
    if (site->running > 0) return 0;
    forget_site(site); /* the pieces change from call to call */
    site->kind = SITE_TEXT;
    return 0;
  }
  switch (site->kind) {
  case SITE_COMMAND:
    return run_commands(site, file, line, format, values, args, code);
  case SITE_VALUES: /* without substitutions, values kept are the same */
    *code = run_values(site, file, line, format, values, args,
                       site->pieces == site->letters ? site->values != NULL
                                                     : same_as_kept(site, format, values));
    return 1;
  case SITE_TEXT:
    break;
  }
  return 0;
}
