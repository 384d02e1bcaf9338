/*
 * words.c - a site's pieces read as commands of words, for the words
 * path: each word a literal, an argument that is the whole word, or text
 * and arguments to be joined at each call.
 */
#include "sites.h"

#include <stdlib.h>
#include <string.h>

/* Where the scan of a command stands: between words, in a bare, quoted or
 * braced word, just after a substitution that may be a word of its own,
 * or after a closing quote or brace. */
enum { BETWEEN, BARE, QUOTED, BRACED, ARGUMENT, AFTER_WORD };

struct command_scan {
  struct site *site;
  int state, depth, part_start, words_allocated, parts_allocated, commands_allocated;
  int lines;      /* newlines read so far */
  int in_command; /* the last command has words and has not ended */
};

static void add_word(struct command_scan *scan, Tcl_Obj *literal, int argument) {
  struct site *site = scan->site;
  if (!scan->in_command) {
    if (site->command_count == scan->commands_allocated) {
      scan->commands_allocated = 2 * scan->commands_allocated + 2;
      site->commands =
          realloc(site->commands, (size_t)scan->commands_allocated * sizeof *site->commands);
      if (site->commands == NULL) zel_out_of_memory();
    }
    site->commands[site->command_count++] =
        (struct site_command){site->word_count, 0, scan->lines};
    scan->in_command = 1;
  }
  site->commands[site->command_count - 1].words++;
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

static int ends_command(unsigned char c) { return c == '\n' || c == ';'; }

/* After a word, a blank or the end of the command. */
static void after_word(struct command_scan *scan, unsigned char c) {
  scan->state = BETWEEN;
  if (ends_command(c)) scan->in_command = 0;
  scan->lines += c == '\n';
}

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
  case ARGUMENT:
  case AFTER_WORD:
    if (blank(c) || ends_command(c)) {
      after_word(scan, c);
      return 1;
    }
    if (scan->state == AFTER_WORD || !bare(c)) return 0;
    extend_argument(scan, at);
    return 1;
  case BETWEEN:
    if (blank(c) || ends_command(c)) {
      after_word(scan, c);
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
    if (c == '#' && !scan->in_command) return 0; /* a comment */
    if (!bare(c)) return 0;
    begin_word(scan, BARE, at);
    return 1;
  case BARE:
    if (blank(c) || ends_command(c)) {
      end_word(scan, at);
      after_word(scan, c);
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

int zel_scan_commands(struct site *site, const char *format) {
  struct command_scan scan = {site, BETWEEN, 0, 0, 0, 0, 0, 0, 0};
  int ok = 1, at = 0, piece = 0;
  for (int i = 0; ok && format[i] != '\0'; i++) {
    if (format[i] == 's') {
      for (int end = site->ends[piece++]; ok && at < end; at++) ok = scan_byte(&scan, at);
    } else {
      ok = scan_substitution(&scan, i, format[i], at);
    }
  }
  if (ok && scan.state == BARE) end_word(&scan, at);
  return ok && scan.state != QUOTED && scan.state != BRACED && site->word_count > 0;
}
