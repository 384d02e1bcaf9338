/*
 * failure.c - where in a script the command is that failed.
 *
 * Tcl's error line names the command at the top level of the script that
 * failed.  The trace (errorInfo) names the commands inside it that failed,
 * innermost first, each after "while executing" (the innermost) or "invoked
 * from within" and in quotes (cut after 150 bytes, with "..."), some of them
 * after a step such as ("foreach" body line 3) or (file "x.tcl" line 7).
 * Reading the trace from its end, each command is looked for among those
 * nested in the one before it, by its text and by the step's line, down to
 * the innermost; where no single command fits, the last one found stands.
 */
#define _GNU_SOURCE /* memmem */
#include "failure.h"
#include "internal.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <string.h>

struct span {
  const char *start;
  int length;
};

struct spans {
  struct span *items;
  int count, size;
};

static void add_span(struct spans *spans, const char *start, int length) {
  if (spans->count == spans->size) {
    spans->size = spans->size > 0 ? 2 * spans->size : 16;
    spans->items = (struct span *)Tcl_Realloc((char *)spans->items, spans->size * sizeof *spans->items);
  }
  spans->items[spans->count].start = start;
  spans->items[spans->count].length = length;
  spans->count++;
}

/* A command's text as Tcl shows it: without the character that ends it. */
static struct span command_text(const Tcl_Parse *parse) {
  struct span text = {parse->commandStart, parse->commandSize};
  if (parse->term == text.start + text.length - 1) text.length--;
  return text;
}

enum { DEEPEST_SCRIPT = 100 };

/* The commands and the bracketed substitutions inside the script at
 * `start`, at any depth of braced, quoted and bare words and brackets, up
 * to a command that does not parse, which is the last. */
static void collect_commands(const char *start, int length, int depth, struct spans *found) {
  if (depth > DEEPEST_SCRIPT) return;
  const char *at = start, *end = start + length;
  Tcl_Parse parse;
  while (at < end && Tcl_ParseCommand(NULL, at, (int)(end - at), 0, &parse) == TCL_OK) {
    zel_work += (unsigned long)parse.commandSize;
    if (parse.numWords > 0) {
      struct span text = command_text(&parse);
      add_span(found, text.start, text.length);
    }
    for (int i = 0; i < parse.numTokens; i++) {
      const Tcl_Token *token = &parse.tokenPtr[i];
      if (token->type == TCL_TOKEN_COMMAND) {
        add_span(found, token->start, token->size);
        collect_commands(token->start + 1, token->size - 2, depth + 1, found);
      } else if (token->type == TCL_TOKEN_WORD && *token->start == '{') {
        /* braces with a backslash-newline in them: the text as written */
        collect_commands(token->start + 1, token->size - 2, depth + 1, found);
      } else if (token->type == TCL_TOKEN_SIMPLE_WORD && token != parse.tokenPtr) {
        collect_commands(token[1].start, token[1].size, depth + 1, found);
      }
    }
    at = parse.commandStart + parse.commandSize;
    Tcl_FreeParse(&parse);
  }
  /* A command Tcl cannot parse, as it shows it: up to the character where
   * the parse failed, that one included. */
  if (at < end && parse.commandStart >= at && parse.term >= parse.commandStart && parse.term < end)
    add_span(found, parse.commandStart, (int)(parse.term + 1 - parse.commandStart));
}

static int count_lines(const char *from, const char *to) {
  int lines = 0;
  zel_work += (unsigned long)(to - from);
  for (const char *p = from; p < to; p++) lines += *p == '\n';
  return lines;
}

static int ends_with(const char *text, int end, const char *tail) {
  int length = (int)strlen(tail);
  return end >= length && memcmp(text + end - length, tail, (size_t)length) == 0;
}

enum { SHOWN_BYTES = 150 };
enum { NOT_SHOWN, INNERMOST, INVOKED };

/* Whether the trace's first `*end` bytes end with the command `text` as
 * Tcl shows it, after its heading.  If so, *end moves before the heading,
 * and the result tells which heading it was. */
static int trace_shows(const char *trace, int *end, struct span text) {
  int shown = text.length, cut = 0;
  if (shown > SHOWN_BYTES) {
    /* cut on a character's first byte, as Tcl does */
    shown = SHOWN_BYTES;
    while (shown > 0 && ((unsigned char)text.start[shown] & 0xC0) == 0x80) shown--;
    cut = 3;
  }
  int at = *end - (shown + cut + 2);
  if (at < 0) return NOT_SHOWN;
  zel_work += (unsigned long)shown;
  const char *p = trace + at;
  if (p[0] != '"' || memcmp(p + 1, text.start, (size_t)shown) != 0 ||
      (cut && memcmp(p + 1 + shown, "...", 3) != 0) || p[shown + cut + 1] != '"')
    return NOT_SHOWN;
  static const char while_executing[] = "\n    while executing\n";
  static const char invoked_from[] = "\n    invoked from within\n";
  if (ends_with(trace, at, while_executing)) {
    *end = at - (int)strlen(while_executing);
    return INNERMOST;
  }
  if (ends_with(trace, at, invoked_from)) {
    *end = at - (int)strlen(invoked_from);
    return INVOKED;
  }
  return NOT_SHOWN;
}

/* What stands between two commands of the trace. */
struct step {
  enum { STEP_NONE, STEP_BODY, STEP_FILE, STEP_PROCEDURE, STEP_OTHER } kind;
  int line;         /* the inner command's line in the body, file or procedure */
  const char *name; /* the file's or procedure's name, not NUL-terminated */
  int name_length;
};

static void take_step(const char *trace, int *end, struct step *step) {
  static const char step_head[] = "\n    (";
  step->kind = STEP_NONE;
  if (*end == 0 || trace[*end - 1] != ')') return;
  int from = *end - 1 - (int)strlen(step_head);
  while (from >= 0 && memcmp(trace + from, step_head, strlen(step_head)) != 0) from--;
  if (from < 0) return;
  const char *text = trace + from + strlen(step_head), *close = trace + *end - 1;
  *end = from;
  step->kind = STEP_OTHER;
  /* "... line N)" */
  const char *digits = close;
  while (digits > text && digits[-1] >= '0' && digits[-1] <= '9') digits--;
  static const char line_word[] = " line ";
  int word = (int)strlen(line_word);
  if (digits == close || digits - text < word || memcmp(digits - word, line_word, (size_t)word) != 0)
    return;
  step->line = atoi(digits);
  /* (file "NAME" line N), (procedure "NAME" line N), or a body's step */
  static const char *const heads[] = {"file \"", "procedure \""};
  const char *name_end = digits - word - 1;
  step->kind = STEP_BODY;
  for (int i = 0; i < 2; i++) {
    int head = (int)strlen(heads[i]);
    if (strncmp(text, heads[i], (size_t)head) == 0 && name_end >= text + head && *name_end == '"') {
      step->kind = i == 0 ? STEP_FILE : STEP_PROCEDURE;
      step->name = text + head;
      step->name_length = (int)(name_end - step->name);
    }
  }
}

/* The one command among `candidates` that the trace shows at *end; NULL
 * when none or several do. */
static const struct span *find_shown(const struct spans *candidates, const char *trace, int *end,
                                     int *heading) {
  const struct span *match = NULL;
  int match_end = 0;
  for (int i = 0; i < candidates->count; i++) {
    const struct span *candidate = &candidates->items[i];
    int at = *end, shown = trace_shows(trace, &at, *candidate);
    if (shown == NOT_SHOWN) continue;
    if (match != NULL && match->start != candidate->start) return NULL;
    match = candidate;
    match_end = at;
    *heading = shown;
  }
  if (match != NULL) *end = match_end;
  return match;
}

/* Embedded scripts run so far, kept to find where their procedures are. */
struct embedded_script {
  Tcl_Obj *name, *text;
  struct embedded_script *next;
};

static struct embedded_script *embedded_scripts = NULL;

void zel_remember_embedded_script(const char *name, const char *text) {
  for (struct embedded_script *known = embedded_scripts; known != NULL; known = known->next)
    if (strcmp(Tcl_GetString(known->name), name) == 0 && strcmp(Tcl_GetString(known->text), text) == 0)
      return;
  struct embedded_script *script = (struct embedded_script *)Tcl_Alloc(sizeof *script);
  script->name = Tcl_NewStringObj(name, -1);
  script->text = Tcl_NewStringObj(text, -1);
  Tcl_IncrRefCount(script->name);
  Tcl_IncrRefCount(script->text);
  script->next = embedded_scripts;
  embedded_scripts = script;
}

/* Where the body of procedure `name` is written: in `script` or in an
 * embedded script, found as the one place that holds its text.  Returns 0
 * when it is nowhere or in several places.  *file is the embedded script's
 * name, or NULL for `script`. */
static int find_procedure(Tcl_Interp *interp, const char *name, int name_length,
                          struct span script, struct span *body, struct span *in_text,
                          Tcl_Obj **file) {
  Tcl_InterpState state = Tcl_SaveInterpState(interp, TCL_OK);
  Tcl_Obj *words[3] = {Tcl_NewStringObj("info", -1), Tcl_NewStringObj("body", -1),
                       Tcl_NewStringObj(name, name_length)};
  for (int i = 0; i < 3; i++) Tcl_IncrRefCount(words[i]);
  Tcl_Obj *text = NULL;
  if (Tcl_EvalObjv(interp, 3, words, TCL_EVAL_GLOBAL) == TCL_OK) {
    text = Tcl_GetObjResult(interp);
    Tcl_IncrRefCount(text);
  }
  for (int i = 0; i < 3; i++) Tcl_DecrRefCount(words[i]);
  Tcl_RestoreInterpState(interp, state);
  if (text == NULL) return 0;
  int length, found = 0;
  const char *wanted = zel_bytes(text, &length);
  struct embedded_script *known = NULL;
  for (;;) {
    struct span place = script;
    if (known != NULL) place.start = zel_bytes(known->text, &place.length);
    const char *end = place.start + place.length;
    zel_work += (unsigned long)place.length;
    for (const char *at = place.start; length > 0 && at < end; at++) {
      at = memmem(at, (size_t)(end - at), wanted, (size_t)length);
      if (at == NULL) break;
      if (found++) break;
      body->start = at;
      body->length = length;
      *in_text = place;
      *file = known != NULL ? known->name : NULL;
    }
    known = known == NULL ? embedded_scripts : known->next;
    if (known == NULL || found > 1) break;
  }
  Tcl_DecrRefCount(text);
  return found == 1;
}

static Tcl_Obj *read_script_file(const char *name, int length) {
  Tcl_Obj *path = Tcl_NewStringObj(name, length);
  Tcl_IncrRefCount(path);
  /* A trace may name anything; only a regular file can be read to its end
   * without blocking (a FIFO) or reading for ever (/dev/zero). */
  Tcl_StatBuf *stat = Tcl_AllocStatBuf();
  Tcl_Channel channel = NULL;
  if (Tcl_FSStat(path, stat) == 0 && S_ISREG(Tcl_GetModeFromStat(stat)))
    channel = Tcl_FSOpenFileChannel(NULL, path, "r", 0);
  Tcl_Free((char *)stat);
  Tcl_DecrRefCount(path);
  if (channel == NULL) return NULL;
  Tcl_Obj *text = Tcl_NewObj();
  Tcl_IncrRefCount(text);
  if (Tcl_ReadChars(channel, text, -1, 0) < 0) {
    Tcl_DecrRefCount(text);
    text = NULL;
  }
  Tcl_Close(NULL, channel);
  return text;
}

/* Where one line of a text lies: a place from `from` (NULL: from anywhere
 * before) up to `to` (NULL: anywhere after) is on it. */
struct line_range {
  const char *from, *to;
  int found; /* 0 when the text looked at has fewer lines */
};

/* Finds line `line` (from 1) of the text that begins at `base`, looking no
 * further than `limit`, with its lines counted as Tcl counts a script's
 * (`raw`) or a body's in braces, where each backslash-newline is a blank.
 * Found once for all the candidates, so that a long text is read once. */
static struct line_range find_line(const char *base, const char *limit, int line, int raw) {
  struct line_range range = {NULL, NULL, line == 1};
  int lines = 0, escaped = 0;
  const char *p = base;
  for (; p < limit && range.to == NULL && line >= 1; p++) {
    if (*p == '\n' && (raw || !escaped)) {
      lines++;
      if (lines == line - 1) {
        range.from = p + 1;
        range.found = 1;
      } else if (lines == line) {
        range.to = p + 1;
      }
    }
    escaped = *p == '\\' && !escaped;
  }
  zel_work += (unsigned long)(p - base);
  return range;
}

static int on_line(const struct line_range *range, const char *at) {
  return range->found && (range->from == NULL || at >= range->from) &&
         (range->to == NULL || at < range->to);
}

/* Keeps the candidates on line `line` of a text that begins at `base`,
 * counted as Tcl counts a script's lines (`raw`) or a body's. */
static void keep_line(struct spans *candidates, const char *base, int line, int raw) {
  const char *last = base;
  for (int i = 0; i < candidates->count; i++)
    if (candidates->items[i].start > last) last = candidates->items[i].start;
  struct line_range range = find_line(base, last, line, raw);
  int kept = 0;
  for (int i = 0; i < candidates->count; i++)
    if (on_line(&range, candidates->items[i].start)) candidates->items[kept++] = candidates->items[i];
  candidates->count = kept;
}

/* Drops `outer` itself (and what begins where it does) from the candidates
 * for a command inside it. */
static void drop_outer(struct spans *candidates, struct span outer) {
  int kept = 0;
  for (int i = 0; i < candidates->count; i++)
    if (candidates->items[i].start != outer.start) candidates->items[kept++] = candidates->items[i];
  candidates->count = kept;
}

/* A word of a command, as a body Tcl may evaluate: its first line is the
 * body's line 1. */
struct body_word {
  const char *start, *end, *body;
  struct line_range line; /* the line looked for, once a candidate needs it */
  int looked;
};

/* The word among `count`, in the order of the text, that holds `at`. */
static struct body_word *word_holding(struct body_word *words, int count, const char *at) {
  int low = 0, high = count;
  while (low < high) {
    int middle = low + (high - low) / 2;
    if (at < words[middle].start)
      high = middle;
    else if (at >= words[middle].end)
      low = middle + 1;
    else
      return &words[middle];
  }
  return NULL;
}

/* Keeps the candidates inside `outer` (not `outer` itself) that stand on
 * line `line` of the body word of `outer` that holds them. */
static void keep_body_line(struct spans *candidates, struct span outer, int line) {
  const char *start = outer.start, *end = outer.start + outer.length;
  if (*start == '[') start++;
  Tcl_Parse parse;
  zel_work += (unsigned long)(end - start);
  if (Tcl_ParseCommand(NULL, start, (int)(end - start), 0, &parse) != TCL_OK) {
    candidates->count = 0;
    return;
  }
  struct body_word *words = (struct body_word *)Tcl_Alloc((parse.numWords + 1) * sizeof *words);
  int count = 0;
  for (int i = 0; i < parse.numTokens; i += 1 + parse.tokenPtr[i].numComponents) {
    const Tcl_Token *token = &parse.tokenPtr[i];
    struct body_word *word = &words[count++];
    word->start = token->start;
    word->end = token->start + token->size;
    word->body = token->start + (*token->start == '{' || *token->start == '"');
    word->looked = 0;
  }
  Tcl_FreeParse(&parse);
  int kept = 0;
  for (int i = 0; i < candidates->count; i++) {
    const char *at = candidates->items[i].start;
    struct body_word *word = at == outer.start ? NULL : word_holding(words, count, at);
    if (word == NULL) continue;
    if (!word->looked) {
      word->line = find_line(word->body, word->end, line, 0);
      word->looked = 1;
    }
    if (on_line(&word->line, at)) candidates->items[kept++] = candidates->items[i];
  }
  candidates->count = kept;
  Tcl_Free((char *)words);
}

int zel_locate_failure(Tcl_Interp *interp, const char *script, int length, int error_line,
                       Tcl_Obj *trace_object, struct zel_located *where) {
  int end;
  const char *trace = zel_bytes(trace_object, &end);
  where->file = NULL;
  where->line = error_line;
  struct spans candidates = {NULL, 0, 0};
  Tcl_Obj *source = NULL; /* the text of a sourced file being read */
  struct span text = {script, length};   /* the script or file read now */
  struct span region = {script, length}; /* where the next command is */
  const char *base = script;             /* where the line counted by `line` begins */
  int line = error_line, raw = 1, first = 1;
  struct step step = {STEP_NONE, 0, NULL, 0};
  struct span outer = {NULL, 0};
  for (;;) {
    candidates.count = 0;
    collect_commands(region.start, region.length, 0, &candidates);
    if (step.kind == STEP_BODY)
      keep_body_line(&candidates, outer, step.line);
    else if (line > 0)
      keep_line(&candidates, base, line, raw);
    else
      drop_outer(&candidates, outer);
    int heading = NOT_SHOWN;
    const struct span *found = find_shown(&candidates, trace, &end, &heading);
    if (found == NULL && first) {
      /* An error that a script caught and raised again ("return -options")
       * keeps the error line of where it was caught: look on every line. */
      candidates.count = 0;
      collect_commands(region.start, region.length, 0, &candidates);
      found = find_shown(&candidates, trace, &end, &heading);
    }
    if (found == NULL) {
      /* No command of the script shows in the trace (an error raised at its
       * top with a trace of its own): Tcl logged none, and its error line is
       * left from an earlier error. */
      if (first) where->line = 1;
      break;
    }
    first = 0;
    outer = *found;
    where->line = count_lines(text.start, outer.start) + 1;
    if (heading == INNERMOST) break;
    take_step(trace, &end, &step);
    region = outer;
    line = 0;
    if (step.kind == STEP_FILE) {
      Tcl_Obj *read = read_script_file(step.name, step.name_length);
      if (read == NULL) break;
      if (source != NULL) Tcl_DecrRefCount(source);
      source = read;
      text.start = zel_bytes(source, &text.length);
      region = text;
      base = text.start;
      line = step.line;
      raw = 1;
      if (where->file != NULL) Tcl_DecrRefCount(where->file);
      where->file = Tcl_NewStringObj(step.name, step.name_length);
      Tcl_IncrRefCount(where->file);
      where->line = step.line;
    } else if (step.kind == STEP_PROCEDURE) {
      struct span body = {NULL, 0}, holder = {NULL, 0};
      Tcl_Obj *file = NULL;
      if (!find_procedure(interp, step.name, step.name_length, text, &body, &holder, &file)) break;
      text = holder;
      region = body;
      base = body.start;
      line = step.line;
      raw = 0;
      if (file != NULL) {
        if (where->file != NULL) Tcl_DecrRefCount(where->file);
        where->file = file;
        Tcl_IncrRefCount(where->file);
      }
    } else if (step.kind == STEP_OTHER) {
      break;
    }
  }
  if (source != NULL) Tcl_DecrRefCount(source);
  Tcl_Free((char *)candidates.items);
  return !first;
}

