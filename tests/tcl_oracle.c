/* Tcl's own parser as the judge of the script checker: each command of a
 * script goes through Tcl_ParseCommand, and so, once the command parses, do
 * the scripts in its command substitutions and in the braced words that a
 * script-taking command runs.  Positions are Tcl's: for a delimiter left
 * open, the delimiter; otherwise the byte where parsing stopped. */
#include "tcl_oracle.h"

#include <string.h>
#include <tcl.h>

static Tcl_Interp *interp;

typedef struct {
  const char *start; /* the word's source */
  int size;
  int literal; /* a plain word of at most 12 bytes, no substitution */
  int braced, expand;
} Word;

enum { NONE, BODY, BODY_IF_LAST, LIST_IF_LAST, BIND_SCRIPT };

static int Is(const Word *w, const char *s) {
  return w->literal && (int)strlen(s) == w->size && memcmp(w->start, s, (size_t)w->size) == 0;
}

static int Digits(const char *p, int n) {
  int i;
  if (n <= 0) return 0;
  for (i = 0; i < n; i++)
    if (p[i] < '0' || p[i] > '9') return 0;
  return 1;
}

/* Which words of a command are scripts, knowing all of them. */
static void Bodies(const Word *w, int n, int *kind) {
  int i;
  for (i = 0; i < n; i++) kind[i] = NONE;
  for (i = 0; i < n; i++) /* nothing from an expanded word on */
    if (w[i].expand) n = i;
  if (n == 0) return;
#define NAME(s) Is(&w[0], s)
  if (NAME("if")) {
    i = 1;
    while (i < n) {
      i++; /* the condition */
      if (i < n && Is(&w[i], "then")) i++;
      if (i < n) kind[i++] = BODY;
      if (i >= n) break;
      if (Is(&w[i], "elseif")) {
        i++;
        continue;
      }
      if (Is(&w[i], "else")) i++;
      if (i < n) kind[i] = BODY;
      break;
    }
  } else if (NAME("while")) {
    if (n > 2) kind[2] = BODY;
  } else if (NAME("for")) {
    if (n > 1) kind[1] = BODY;
    if (n > 3) kind[3] = BODY;
    if (n > 4) kind[4] = BODY;
  } else if (NAME("foreach")) {
    if (n >= 4 && (n - 1) % 2 == 1) kind[n - 1] = BODY_IF_LAST;
  } else if (NAME("proc")) {
    if (n > 3) kind[3] = BODY;
  } else if (NAME("catch")) {
    if (n > 1) kind[1] = BODY;
  } else if (NAME("bind")) {
    if (n > 3) kind[3] = BIND_SCRIPT;
  } else if (NAME("eval")) {
    if (n == 2) kind[1] = BODY_IF_LAST;
  } else if (NAME("uplevel")) {
    if (n == 2) kind[1] = BODY_IF_LAST;
    if (n == 3 && w[1].literal &&
        (Digits(w[1].start, w[1].size) ||
         (w[1].size > 1 && w[1].start[0] == '#' && Digits(w[1].start + 1, w[1].size - 1))))
      kind[2] = BODY_IF_LAST;
  } else if (NAME("after")) {
    if (n == 3 && (Is(&w[1], "idle") || (w[1].literal && Digits(w[1].start, w[1].size))))
      kind[2] = BODY_IF_LAST;
  } else if (NAME("try")) {
    if (n > 1) kind[1] = BODY;
    i = 2;
    while (i < n) {
      if (Is(&w[i], "on") || Is(&w[i], "trap")) {
        if (i + 3 < n) kind[i + 3] = BODY;
        i += 4;
      } else if (Is(&w[i], "finally")) {
        if (i + 1 < n) kind[i + 1] = BODY;
        break;
      } else {
        break;
      }
    }
  } else if (NAME("switch")) {
    i = 1;
    while (i < n && w[i].literal && w[i].size > 0 && w[i].start[0] == '-') {
      if (Is(&w[i], "--")) {
        i++;
        break;
      }
      i += Is(&w[i], "-matchvar") || Is(&w[i], "-indexvar") ? 2 : 1;
    }
    i++; /* the string */
    if (i == n - 1) {
      kind[i] = LIST_IF_LAST;
    } else {
      for (i += 1; i < n; i += 2) kind[i] = BODY;
    }
  }
#undef NAME
}

static int ScriptErrors(const char *base, const char *p, int len, int top, OracleError *errs,
                        int *count, int max);

static int Report(const char *base, const char *at, OracleError *errs, int *count, int max) {
  if (*count < max) {
    const char *msg = Tcl_GetStringResult(interp);
    const char *hint = strstr(msg, ": possible unbalanced brace in comment");
    size_t n = hint ? (size_t)(hint - msg) : strlen(msg);
    if (n >= sizeof errs[0].message) n = sizeof errs[0].message - 1;
    errs[*count].offset = (int)(at - base);
    memcpy(errs[*count].message, msg, n);
    errs[*count].message[n] = '\0';
    ++*count;
  }
  return 1;
}

/* A switch's list of patterns and bodies, element by element. */
static int ListBodies(const char *base, const char *p, const char *end, OracleError *errs,
                      int *count, int max) {
  int index = 0;
  while (p < end) {
    const char *start;
    if (strchr(" \t\n\v\f\r", *p)) {
      p++;
      continue;
    }
    start = p;
    if (*p == '{') {
      int level = 1;
      for (p++; p < end && level > 0; p++) {
        if (*p == '\\')
          p++;
        else if (*p == '{')
          level++;
        else if (*p == '}')
          level--;
      }
      if (level > 0) return 0;
      if (index % 2 == 1 && ScriptErrors(base, start + 1, (int)(p - start - 2), 0, errs, count, max))
        return 1;
      if (p < end && !strchr(" \t\n\v\f\r", *p)) return 0;
    } else if (*p == '"') {
      for (p++; p < end && *p != '"'; p++)
        if (*p == '\\') p++;
      if (p >= end) return 0;
      p++;
      if (p < end && !strchr(" \t\n\v\f\r", *p)) return 0;
    } else {
      while (p < end && !strchr(" \t\n\v\f\r", *p)) {
        if (*p == '\\') {
          p++;
          if (p < end && *p == '\n')
            while (p + 1 < end && (p[1] == ' ' || p[1] == '\t')) p++;
        }
        p++;
      }
    }
    index++;
  }
  return 0;
}

static int HasExpansion(const char *p, const char *end) {
  for (; p + 3 <= end; p++)
    if (p[0] == '{' && p[1] == '*' && p[2] == '}') return 1;
  return 0;
}

/* The first error in the scripts that one command that parsed holds. */
static int Descend(const char *base, Tcl_Parse *parse, OracleError *errs, int *count, int max) {
  Word words[256];
  int kinds[256];
  int n = 0, i, t, after = 0;
  Tcl_Token *tok = parse->tokenPtr;
  const char *prevEnd = parse->commandStart;
  for (t = 0; t < parse->numTokens && n < 256; t += 1 + tok[t].numComponents, n++) {
    Word *w = &words[n];
    w->start = tok[t].start;
    w->size = tok[t].size;
    /* A literal word after "{*}" is split into its elements when parsed, so
     * the prefix shows only in the text between the words. */
    w->expand = tok[t].type == TCL_TOKEN_EXPAND_WORD || HasExpansion(prevEnd, w->start);
    if (w->start + w->size > prevEnd) prevEnd = w->start + w->size;
    w->braced = w->start[0] == '{' && !w->expand;
    w->literal = tok[t].type == TCL_TOKEN_SIMPLE_WORD && !w->braced && w->start[0] != '"' &&
                 w->size <= 12;
  }
  /* An expansion to nothing after the last word still stands for words. */
  after = HasExpansion(prevEnd, parse->commandStart + parse->commandSize);
  Bodies(words, n, kinds);
  for (t = 0, i = 0; t < parse->numTokens && i < n; t += 1 + tok[t].numComponents, i++) {
    int c;
    for (c = 1; c <= tok[t].numComponents; c++) {
      Tcl_Token *sub = &tok[t + c];
      if (sub->type == TCL_TOKEN_COMMAND &&
          ScriptErrors(base, sub->start + 1, sub->size - 2, 0, errs, count, max))
        return 1;
    }
    if (!words[i].braced || kinds[i] == NONE) continue;
    if ((kinds[i] == BODY_IF_LAST || kinds[i] == LIST_IF_LAST) && (i != n - 1 || after)) continue;
    {
      const char *body = words[i].start + 1;
      int size = words[i].size - 2;
      if (kinds[i] == BIND_SCRIPT && size > 0 && *body == '+') body++, size--;
      if (kinds[i] == LIST_IF_LAST) {
        if (ListBodies(base, body, body + size, errs, count, max)) return 1;
      } else if (ScriptErrors(base, body, size, 0, errs, count, max)) {
        return 1;
      }
    }
  }
  return 0;
}

/* The errors of a script: at the top, the first of each command until one
 * does not parse; below it, the first one. */
static int ScriptErrors(const char *base, const char *p, int len, int top, OracleError *errs,
                        int *count, int max) {
  const char *end = p + len;
  while (p < end) {
    Tcl_Parse parse;
    int found;
    if (Tcl_ParseCommand(interp, p, (int)(end - p), 0, &parse) != TCL_OK) {
      Report(base, parse.term, errs, count, max);
      return 1;
    }
    found = Descend(base, &parse, errs, count, max);
    p = parse.commandStart + parse.commandSize;
    Tcl_FreeParse(&parse);
    if (found && !top) return 1;
    if (parse.commandSize == 0) break;
  }
  return 0;
}

int OracleCheck(const char *script, int length, OracleError *errors, int max) {
  int count = 0;
  if (!interp) interp = Tcl_CreateInterp();
  ScriptErrors(script, script, length, 1, errors, &count, max);
  return count;
}
