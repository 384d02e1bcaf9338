/* Tcl's own parser as the judge of the script checker: each command of a
 * script goes through Tcl_ParseCommand, and so, once the command parses, do
 * the scripts in its command substitutions and in the braced words that a
 * script-taking command runs.  Positions are Tcl's: for a delimiter left
 * open, the delimiter; otherwise the byte where parsing stopped. */
#include "tcl_oracle.h"

#include <stdio.h>
#include <string.h>
#include <tcl.h>

static Tcl_Interp *interp;

typedef struct {
  const char *start; /* the word's source */
  int size;
  int literal; /* a plain word of at most 16 bytes, no substitution */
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

/* The next element of a list from *p, past the blanks before it: *start and
 * *end bound it, braces or quotes included.  0 at the end of the list, -1
 * where it is no list, 2 for an element that no blank follows (where the
 * list goes wrong). */
static int NextElement(const char **p, const char *lim, const char **start, const char **end) {
  const char *q = *p;
  while (q < lim && strchr(" \t\n\v\f\r", *q)) q++;
  if (q >= lim) return 0;
  *start = q;
  if (*q == '{') {
    int level = 1;
    for (q++; q < lim && level > 0; q++) {
      if (*q == '\\')
        q++;
      else if (*q == '{')
        level++;
      else if (*q == '}')
        level--;
    }
    if (level > 0) return -1;
  } else if (*q == '"') {
    for (q++; q < lim && *q != '"'; q++)
      if (*q == '\\') q++;
    if (q >= lim) return -1;
    q++;
  } else {
    while (q < lim && !strchr(" \t\n\v\f\r", *q)) {
      if (*q == '\\') {
        q++;
        if (q < lim && *q == '\n')
          while (q + 1 < lim && (q[1] == ' ' || q[1] == '\t')) q++;
      }
      q++;
    }
    *p = *end = q;
    return 1;
  }
  *p = *end = q;
  return q < lim && !strchr(" \t\n\v\f\r", *q) ? 2 : 1;
}

/* A switch's list of patterns and bodies, element by element. */
static int ListBodies(const char *base, const char *p, const char *end, OracleError *errs,
                      int *count, int max) {
  const char *start, *stop;
  int index, kind = 1;
  for (index = 0; kind == 1 && (kind = NextElement(&p, end, &start, &stop)) > 0; index++)
    if (index % 2 == 1 && *start == '{' &&
        ScriptErrors(base, start + 1, (int)(stop - start - 2), 0, errs, count, max))
      return 1;
  return 0;
}

static int HasExpansion(const char *p, const char *end) {
  for (; p + 3 <= end; p++)
    if (p[0] == '{' && p[1] == '*' && p[2] == '}') return 1;
  return 0;
}

/* The words of a command that parsed. */
static int Words(Tcl_Parse *parse, Word *words) {
  int n = 0, t;
  const char *prevEnd = parse->commandStart;
  Tcl_Token *tok = parse->tokenPtr;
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
                 w->size <= 16;
  }
  return n;
}

/* The first error in the scripts that one command that parsed holds. */
static int Descend(const char *base, Tcl_Parse *parse, OracleError *errs, int *count, int max) {
  Word words[256];
  int kinds[256];
  int n = Words(parse, words), i, t, after;
  Tcl_Token *tok = parse->tokenPtr;
  const char *prevEnd = n > 0 ? words[n - 1].start + words[n - 1].size : parse->commandStart;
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

/* ---- Whether two scripts read the same --------------------------------- */

enum { ARMS = 2 }; /* a switch's list of patterns and bodies */

/* Which braced words compression may enter, knowing all the words: the
 * commands' script arguments, by position or as the last word. */
static Word Unqualified(const Word *w) {
  Word name = *w;
  if (name.literal && name.size > 2 && name.start[0] == ':' && name.start[1] == ':')
    name.start += 2, name.size -= 2;
  return name;
}

/* Before an expanded word the words keep their places, so a body found by
 * its place from the start is still one; a rule that needs the count of
 * words or the last word knows nothing. */
static int CompressedBody(const Word *w, int n, int i, int oo) {
  int k;
  Word name = Unqualified(&w[0]);
  for (k = 0; k < n; k++)
    if (w[k].expand) break;
  if (i >= k) return 0;
#define NAME(s) Is(&name, s)
  if (NAME("switch")) {
    /* Its options are the words that begin with "-", up to the last two;
     * one given in braces or quotes, or substituted, is told only at run time.
     * Before an expanded word its bodies keep their places. */
    const int known = k == n;
    n = k;
    for (k = 1; k < n - 2; k++) {
      const char first = w[k].start[0];
      if (first == '{' || first == '"' || first == '\\' || (first == '-' && !w[k].literal))
        return 0;
      if (first != '-') break;
      if (Is(&w[k], "--")) {
        k++;
        break;
      }
      if (Is(&w[k], "-matchvar") || Is(&w[k], "-indexvar")) k++;
    }
    if (known && n == k + 2) return i == k + 1 ? ARMS : 0;
    return i > k && (i - k) % 2 == 0;
  }
  if (NAME("proc") || NAME("::proc")) return i == 3;
  if (NAME("while")) return i == 2;
  if (NAME("for")) return i == 1 || i == 3 || i == 4;
  if (NAME("catch")) return i == 1;
  if (oo && NAME("method")) return i == 3;
  if (oo && NAME("constructor")) return i == 2;
  if (oo && NAME("destructor")) return i == 1;
  if (k < n) {
    if (!NAME("if") && !NAME("try")) return 0;
    n = k; /* the keywords that count are those before */
  }
  if (NAME("foreach") || NAME("lmap")) return i == n - 1 && i >= 3 && i % 2 == 1;
  if (NAME("namespace")) return n == 4 && i == 3 && Is(&w[1], "eval");
  if (NAME("dict") && n > 1) {
    if (Is(&w[1], "for") || Is(&w[1], "map")) return n == 5 && i == 4;
    if (Is(&w[1], "update")) return i == n - 1 && i >= 5 && i % 2 == 1;
    if (Is(&w[1], "with")) return i == n - 1 && i >= 3;
    return 0;
  }
  if (NAME("oo::class") || NAME("::oo::class")) return n == 4 && i == 3 && Is(&w[1], "create");
  if (NAME("oo::define") || NAME("oo::objdefine") || NAME("::oo::define") ||
      NAME("::oo::objdefine"))
    return n == 3 && i == 2;
  if (NAME("if")) {
    k = 1;
    while (k < n) {
      k++; /* the condition */
      if (k < n && Is(&w[k], "then")) k++;
      if (k == i) return 1;
      k++;
      if (k >= n) return 0;
      if (Is(&w[k], "elseif")) {
        k++;
        continue;
      }
      if (Is(&w[k], "else")) k++;
      return k == i;
    }
    return 0;
  }
  if (NAME("try")) {
    if (i == 1) return 1;
    k = 2;
    while (k < n) {
      if (Is(&w[k], "on") || Is(&w[k], "trap")) {
        if (k + 3 == i) return 1;
        k += 4;
      } else if (Is(&w[k], "finally")) {
        return k + 1 == i;
      } else {
        return 0;
      }
    }
  }
#undef NAME
  return 0;
}

static int IsOoDefinition(const Word *w, int n) {
  Word name;
  if (n == 0) return 0;
  name = Unqualified(&w[0]);
  return Is(&name, "oo::class") || Is(&name, "oo::define") || Is(&name, "oo::objdefine");
}


static int Same(const char *a, int la, const char *b, int lb, int oo, char *why, int whyLen);

/* Whether two lists of patterns and bodies read the same: the same text but
 * in the bodies, which read as the same scripts. */
static int SameArms(const char *a, int la, const char *b, int lb, char *why, int whyLen) {
  const char *ea = a + la, *eb = b + lb, *sa, *sb, *ta, *tb;
  int index, ka, kb;
  for (index = 0;; index++) {
    const char *pa = a, *pb = b;
    ka = NextElement(&a, ea, &sa, &ta);
    kb = NextElement(&b, eb, &sb, &tb);
    if (ka != kb) return 0;
    if (ka != 1) return ka == 0 && ea - pa == eb - pb && memcmp(pa, pb, (size_t)(ea - pa)) == 0;
    if (sa - pa != sb - pb || memcmp(pa, pb, (size_t)(sa - pa)) != 0) return 0;
    if (ta - sa == tb - sb && memcmp(sa, sb, (size_t)(ta - sa)) == 0) continue;
    if (index % 2 == 0 || *sa != '{' || *sb != '{' ||
        !Same(sa + 1, (int)(ta - sa - 2), sb + 1, (int)(tb - sb - 2), 0, why, whyLen))
      return 0;
  }
}

static int Same(const char *a, int la, const char *b, int lb, int oo, char *why, int whyLen) {
  const char *ea = a + la, *eb = b + lb;
  for (;;) {
    Tcl_Parse pa, pb;
    Word wa[256], wb[256];
    int okA, okB, na, nb, i, same = 1;
    okA = Tcl_ParseCommand(interp, a, (int)(ea - a), 0, &pa) == TCL_OK;
    okB = Tcl_ParseCommand(interp, b, (int)(eb - b), 0, &pb) == TCL_OK;
    if (!okA || !okB) {
      if (okA) Tcl_FreeParse(&pa);
      if (okB) Tcl_FreeParse(&pb);
      if (okA != okB) snprintf(why, (size_t)whyLen, "one parses, the other not: %.40s", okA ? b : a);
      return okA == okB;
    }
    na = Words(&pa, wa);
    nb = Words(&pb, wb);
    if (na != nb) {
      snprintf(why, (size_t)whyLen, "%d words against %d: %.60s", na, nb, pa.commandStart);
      same = 0;
    }
    for (i = 0; same && i < na; i++) {
      if (wa[i].size == wb[i].size && memcmp(wa[i].start, wb[i].start, (size_t)wa[i].size) == 0)
        continue;
      if (wa[i].braced && wb[i].braced) {
        const int kind = CompressedBody(wa, na, i, oo);
        const char *ia = wa[i].start + 1, *ib = wb[i].start + 1;
        if (kind == ARMS ? SameArms(ia, wa[i].size - 2, ib, wb[i].size - 2, why, whyLen)
                         : kind && Same(ia, wa[i].size - 2, ib, wb[i].size - 2,
                                        IsOoDefinition(wa, na), why, whyLen))
          continue;
      }
      if (!*why)
        snprintf(why, (size_t)whyLen, "word %d of %.20s differs: %.60s | %.60s", i, wa[0].start, wa[i].start,
                 wb[i].start);
      same = 0;
    }
    a = pa.commandStart + pa.commandSize;
    b = pb.commandStart + pb.commandSize;
    Tcl_FreeParse(&pa);
    Tcl_FreeParse(&pb);
    if (!same) return 0;
    if ((a >= ea && b >= eb) || (pa.commandSize == 0 && pb.commandSize == 0)) return 1;
  }
}

int OracleSameScript(const char *a, int la, const char *b, int lb, char *why, int whyLen) {
  if (!interp) interp = Tcl_CreateInterp();
  why[0] = '\0';
  return Same(a, la, b, lb, 0, why, whyLen);
}
