/*
 * The runtime's cost per call: each macro form against the Tcl C API code a
 * C programmer would write by hand for the same job, in the same process and
 * the same interpreter.
 *
 *   zel_runtime_bench [--calls 20000] [--rounds 9] [--big-mb 100] [--form N]
 *                     [--text-path 0|1]
 *
 * One round times every form and its counterpart once each (the order of
 * the two alternates from round to round), so that a change in the
 * machine's load weighs on both alike.  For each form it prints the ratio
 * of the best times, and the median, lowest and highest of the per-round
 * ratios.  Then a quoted word of --big-mb MB of special characters, once as
 * a macro and once by hand, each in a child process of its own: the ratio
 * of the times and the memory the call added, in bytes per byte of the
 * string (with --text-path 1 also in a script of two commands, the second
 * with a $ substitution, which takes the text path).  With --form only form N (from 1) runs, which helps a profiler.
 * The exit status is 0 when every call gave the expected result.
 */
/* The prologue zel2c writes defines EXTERN, and so does tcl.h. */
#undef EXTERN
#include <tcl.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static int calls = 20000;
static int rounds = 9;
static long big_mb = 100;
static int only_form;
static int text_path_too;
static int failures;

static double now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

static void check(int ok, const char *what) {
  if (!ok && failures++ < 10) fprintf(stderr, "zel_runtime_bench: wrong result: %s\n", what);
}

/* ---- the forms: each returns a checksum of its results ----------------- */

static long zel_expr(void) {
  long sum = 0;
  for (int i = 0; i < calls; i++) sum += ZEL_INT( expr {%d(i) + 1} );
  return sum;
}

static long hand_expr(void) {
  long sum = 0;
  char script[64];
  for (int i = 0; i < calls; i++) {
    snprintf(script, sizeof script, "expr {%d + 1}", i);
    Tcl_WideInt value = 0;
    if (Tcl_EvalEx(Zel_Interp, script, -1, TCL_EVAL_GLOBAL) == TCL_OK)
      Tcl_GetWideIntFromObj(Zel_Interp, Tcl_GetObjResult(Zel_Interp), &value);
    sum += (long)value;
  }
  return sum;
}

static const char *name = "a name";

static long zel_format(void) {
  long sum = 0;
  for (int i = 0; i < calls; i++) {
    char *s = ZEL_STR( format %%s-%%d %q(name) %d(i) );
    sum += (long)strlen(s);
    free(s);
  }
  return sum;
}

static long hand_format(void) {
  long sum = 0;
  /* The script's own words: of "%%" before a letter the first stays text. */
  Tcl_Obj *command = Tcl_NewStringObj("format", -1), *pattern = Tcl_NewStringObj("%%s-%%d", -1);
  Tcl_IncrRefCount(command);
  Tcl_IncrRefCount(pattern);
  for (int i = 0; i < calls; i++) {
    Tcl_Obj *words[4] = {command, pattern, Tcl_NewStringObj(name, -1), Tcl_NewIntObj(i)};
    Tcl_IncrRefCount(words[2]);
    Tcl_IncrRefCount(words[3]);
    char *s = NULL;
    if (Tcl_EvalObjv(Zel_Interp, 4, words, TCL_EVAL_GLOBAL) == TCL_OK) {
      int length;
      const char *result = Tcl_GetStringFromObj(Tcl_GetObjResult(Zel_Interp), &length);
      s = malloc((size_t)length + 1);
      memcpy(s, result, (size_t)length + 1);
    }
    Tcl_DecrRefCount(words[2]);
    Tcl_DecrRefCount(words[3]);
    sum += s != NULL ? (long)strlen(s) : 0;
    free(s);
  }
  Tcl_DecrRefCount(command);
  Tcl_DecrRefCount(pattern);
  return sum;
}

static long zel_set(void) {
  long sum = 0;
  for (int i = 0; i < calls; i++) sum += ZEL( set ::k 1 ) == ZEL_OK;
  return sum;
}

static long hand_set(void) {
  long sum = 0;
  static Tcl_Obj *script;
  if (script == NULL) {
    script = Tcl_NewStringObj("set ::k 1", -1);
    Tcl_IncrRefCount(script);
  }
  for (int i = 0; i < calls; i++)
    sum += Tcl_EvalObjEx(Zel_Interp, script, TCL_EVAL_GLOBAL) == TCL_OK;
  return sum;
}

static char *text;

static long zel_length(void) {
  long sum = 0;
  for (int i = 0; i < calls; i++) sum += ZEL_INT( string length %q(text) );
  return sum;
}

/* With `changing`, the text's last byte changes from call to call (as in
 * zel_length_changing). */
static long hand_length_of(int changing) {
  long sum = 0;
  Tcl_Obj *command = Tcl_NewStringObj("string", -1), *length = Tcl_NewStringObj("length", -1);
  Tcl_IncrRefCount(command);
  Tcl_IncrRefCount(length);
  for (int i = 0; i < calls; i++) {
    if (changing) text[3999] = (char)('a' + i % 26);
    Tcl_Obj *words[3] = {command, length, Tcl_NewStringObj(text, -1)};
    Tcl_IncrRefCount(words[2]);
    int value = 0;
    if (Tcl_EvalObjv(Zel_Interp, 3, words, TCL_EVAL_GLOBAL) == TCL_OK)
      Tcl_GetIntFromObj(Zel_Interp, Tcl_GetObjResult(Zel_Interp), &value);
    Tcl_DecrRefCount(words[2]);
    sum += value;
  }
  Tcl_DecrRefCount(command);
  Tcl_DecrRefCount(length);
  return sum;
}

static long hand_length(void) { return hand_length_of(0); }

/* The same with a text that changes from call to call (its last byte), so
 * that nothing of one call can serve the next. */
static long zel_length_changing(void) {
  long sum = 0;
  for (int i = 0; i < calls; i++) {
    text[3999] = (char)('a' + i % 26);
    sum += ZEL_INT( string length %q(text) );
  }
  return sum;
}

static long hand_length_changing(void) { return hand_length_of(1); }

/* A quoted word in a script of two commands, 4000 bytes and 1 MiB (each at
 * a call site of its own); the bigger one is called a fiftieth as often.
 * With `changing`, the word's last byte changes from call to call. */
static char *mebibyte;
enum { MEBIBYTE = 1 << 20 };

static long hand_two_commands_of(char *value, int size, int count, int changing) {
  long sum = 0;
  static Tcl_Obj *increment;
  if (increment == NULL) {
    increment = Tcl_NewStringObj("incr ::n", -1);
    Tcl_IncrRefCount(increment);
  }
  Tcl_Obj *command = Tcl_NewStringObj("set", -1), *name = Tcl_NewStringObj("::data", -1);
  Tcl_IncrRefCount(command);
  Tcl_IncrRefCount(name);
  for (int i = 0; i < count; i++) {
    if (changing) value[size - 1] = (char)('a' + i % 26);
    Tcl_Obj *words[3] = {command, name, Tcl_NewStringObj(value, -1)};
    Tcl_IncrRefCount(words[2]);
    int code = Tcl_EvalObjv(Zel_Interp, 3, words, TCL_EVAL_GLOBAL);
    Tcl_DecrRefCount(words[2]);
    if (code == TCL_OK) code = Tcl_EvalObjEx(Zel_Interp, increment, TCL_EVAL_GLOBAL);
    sum += code == TCL_OK;
  }
  Tcl_DecrRefCount(command);
  Tcl_DecrRefCount(name);
  return sum;
}

static long zel_two_commands(void) {
  long sum = 0;
  for (int i = 0; i < calls; i++) sum += ZEL( set ::data %q(text); incr ::n ) == ZEL_OK;
  return sum;
}

static long hand_two_commands(void) { return hand_two_commands_of(text, 4000, calls, 0); }

static long zel_two_commands_changing(void) {
  long sum = 0;
  for (int i = 0; i < calls; i++) {
    text[3999] = (char)('a' + i % 26);
    sum += ZEL( set ::data %q(text); incr ::n ) == ZEL_OK;
  }
  return sum;
}

static long hand_two_commands_changing(void) { return hand_two_commands_of(text, 4000, calls, 1); }

static long zel_two_commands_big(void) {
  long sum = 0;
  for (int i = 0; i < calls / 50 + 1; i++) sum += ZEL( set ::data %q(mebibyte); incr ::n ) == ZEL_OK;
  return sum;
}

static long hand_two_commands_big(void) {
  return hand_two_commands_of(mebibyte, MEBIBYTE, calls / 50 + 1, 0);
}

static long zel_two_commands_big_changing(void) {
  long sum = 0;
  for (int i = 0; i < calls / 50 + 1; i++) {
    mebibyte[MEBIBYTE - 1] = (char)('a' + i % 26);
    sum += ZEL( set ::data %q(mebibyte); incr ::n ) == ZEL_OK;
  }
  return sum;
}

static long hand_two_commands_big_changing(void) {
  return hand_two_commands_of(mebibyte, MEBIBYTE, calls / 50 + 1, 1);
}

/* ---- rounds ------------------------------------------------------------ */

struct form {
  const char *macro, *hand;
  long (*zel)(void), (*by_hand)(void);
  double goal;
  double zel_best, hand_best, *ratios;
};

static struct form forms[] = {
    {"ZEL_INT( expr {%d(i) + 1} )", "snprintf, Tcl_EvalEx, Tcl_GetWideIntFromObj", zel_expr,
     hand_expr, 1.0, 0, 0, NULL},
    {"ZEL_STR( format %%s-%%d %q(name) %d(i) )", "Tcl_EvalObjv on 4 objects, malloc copy",
     zel_format, hand_format, 1.25, 0, 0, NULL},
    {"ZEL( set ::k 1 )", "Tcl_EvalObjEx on a kept script object", zel_set, hand_set, 1.5, 0, 0,
     NULL},
    {"ZEL_INT( string length %q(text) ), 4000 bytes", "Tcl_EvalObjv, the text as one object",
     zel_length, hand_length, 1.5, 0, 0, NULL},
    {"the same, the text changing at every call", "the same", zel_length_changing,
     hand_length_changing, 1.5, 0, 0, NULL},
    {"ZEL( set ::data %q(text); incr ::n ), 4000 bytes",
     "Tcl_EvalObjv, the text as one object, then Tcl_EvalObjEx on a kept script", zel_two_commands,
     hand_two_commands, 2.0, 0, 0, NULL},
    {"the same, the text changing at every call", "the same", zel_two_commands_changing,
     hand_two_commands_changing, 2.0, 0, 0, NULL},
    {"the same, 1 MiB of special characters", "the same", zel_two_commands_big,
     hand_two_commands_big, 2.0, 0, 0, NULL},
    {"the same, 1 MiB changing at every call", "the same", zel_two_commands_big_changing,
     hand_two_commands_big_changing, 2.0, 0, 0, NULL},
};
enum { FORMS = sizeof forms / sizeof forms[0] };

static int compare_doubles(const void *a, const void *b) {
  double x = *(const double *)a, y = *(const double *)b;
  return x < y ? -1 : x > y;
}

static double timed(long (*run)(void), long *sum) {
  double start = now();
  *sum = run();
  return now() - start;
}

static void run_rounds(void) {
  for (int f = 0; f < FORMS; f++) {
    forms[f].ratios = calloc((size_t)rounds, sizeof(double));
    forms[f].zel_best = forms[f].hand_best = 1e30;
  }
  for (int r = 0; r < rounds; r++) {
    for (int f = 0; f < FORMS; f++) {
      struct form *form = &forms[f];
      if (only_form != 0 && f != only_form - 1) continue;
      long zel_sum, hand_sum;
      double zel_time, hand_time;
      if (r % 2 == 0) {
        zel_time = timed(form->zel, &zel_sum);
        hand_time = timed(form->by_hand, &hand_sum);
      } else {
        hand_time = timed(form->by_hand, &hand_sum);
        zel_time = timed(form->zel, &zel_sum);
      }
      check(zel_sum == hand_sum, form->macro);
      form->ratios[r] = zel_time / hand_time;
      if (zel_time < form->zel_best) form->zel_best = zel_time;
      if (hand_time < form->hand_best) form->hand_best = hand_time;
    }
  }
  printf("%d calls per run, %d rounds\n\n", calls, rounds);
  printf("| macro | hand-written code | zel/hand best | median | lowest | highest | goal |\n");
  printf("|---|---|---:|---:|---:|---:|---:|\n");
  for (int f = 0; f < FORMS; f++) {
    struct form *form = &forms[f];
    if (only_form != 0 && f != only_form - 1) continue;
    qsort(form->ratios, (size_t)rounds, sizeof(double), compare_doubles);
    printf("| `%s` | %s | %.2f | %.2f | %.2f | %.2f | %.2f |\n", form->macro, form->hand,
           form->zel_best / form->hand_best, form->ratios[rounds / 2], form->ratios[0],
           form->ratios[rounds - 1], form->goal);
    free(form->ratios);
  }
}

/* ---- one huge quoted word ------------------------------------------------ */

struct big_result {
  double seconds;
  long added_kib;
  int length;
};

static long peak_kib(void) {
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

enum big_form { BIG_BY_HAND, BIG_ONE_COMMAND, BIG_TWO_COMMANDS };

/* In a child of its own, so that the peak memory is this call's alone. */
static struct big_result big_call(enum big_form form, size_t size) {
  struct big_result result = {0, 0, -1};
  int channel[2];
  if (pipe(channel) != 0) return result;
  fflush(stdout);
  pid_t child = fork();
  if (child == 0) {
    close(channel[0]);
    char *big = malloc(size + 1);
    static const char special[] = " \\{}[]$\";#\n\t";
    for (size_t i = 0; i < size; i++) big[i] = special[i % (sizeof special - 1)];
    big[size] = '\0';
    long before = peak_kib();
    double start = now();
    if (form == BIG_BY_HAND) {
      Tcl_Obj *words[3] = {Tcl_NewStringObj("string", -1), Tcl_NewStringObj("length", -1),
                           Tcl_NewStringObj(big, (int)size)};
      for (int i = 0; i < 3; i++) Tcl_IncrRefCount(words[i]);
      if (Tcl_EvalObjv(Zel_Interp, 3, words, TCL_EVAL_GLOBAL) == TCL_OK)
        Tcl_GetIntFromObj(NULL, Tcl_GetObjResult(Zel_Interp), &result.length);
      for (int i = 0; i < 3; i++) Tcl_DecrRefCount(words[i]);
    } else if (form == BIG_ONE_COMMAND) {
      result.length = ZEL_INT( string length %q(big) );
    } else {
      result.length = ZEL_INT( set ::big %q(big); string length $::big );
    }
    result.seconds = now() - start;
    result.added_kib = peak_kib() - before;
    ssize_t written = write(channel[1], &result, sizeof result);
    _exit(written == (ssize_t)sizeof result ? 0 : 1);
  }
  close(channel[1]);
  if (child > 0) {
    if (read(channel[0], &result, sizeof result) != (ssize_t)sizeof result) result.length = -1;
    waitpid(child, NULL, 0);
  }
  close(channel[0]);
  return result;
}

static void run_big(void) {
  size_t size = (size_t)big_mb * 1000000;
  struct big_result hand = big_call(BIG_BY_HAND, size), zel = big_call(BIG_ONE_COMMAND, size);
  check(zel.length == (int)size && hand.length == (int)size, "string length of the big word");
  printf("\n%%q word of %ld MB of special characters: zel/hand time %.2f (zel %.3f s); "
         "memory added %.2f bytes per byte (by hand %.2f)\n",
         big_mb, zel.seconds / hand.seconds, zel.seconds, zel.added_kib * 1024.0 / (double)size,
         hand.added_kib * 1024.0 / (double)size);
  if (text_path_too) {
    struct big_result text = big_call(BIG_TWO_COMMANDS, size);
    check(text.length == (int)size, "string length of the big word, two commands");
    printf("the same word in a script of two commands (the text path): zel/hand time %.2f; "
           "memory added %.2f bytes per byte\n",
           text.seconds / hand.seconds, text.added_kib * 1024.0 / (double)size);
  }
}

int main(int argc, char **argv) {
  for (int i = 1; i + 1 < argc; i += 2) {
    if (strcmp(argv[i], "--calls") == 0)
      calls = atoi(argv[i + 1]);
    else if (strcmp(argv[i], "--rounds") == 0)
      rounds = atoi(argv[i + 1]);
    else if (strcmp(argv[i], "--big-mb") == 0)
      big_mb = atol(argv[i + 1]);
    else if (strcmp(argv[i], "--form") == 0)
      only_form = atoi(argv[i + 1]);
    else if (strcmp(argv[i], "--text-path") == 0)
      text_path_too = atoi(argv[i + 1]);
    else
      break;
  }
  if (calls < 1 || rounds < 1 || big_mb < 0 || only_form < 0 || only_form > FORMS ||
      argc % 2 == 0) {
    fprintf(stderr, "usage: zel_runtime_bench [--calls N] [--rounds N] [--big-mb N] [--form N] "
                    "[--text-path 0|1]\n");
    return 2;
  }
  Zel_Init(&argc, argv);
  text = malloc(4001);
  for (int i = 0; i < 4000; i++) text[i] = i % 7 == 6 ? ' ' : (char)('a' + i % 26);
  text[4000] = '\0';
  static const char special[] = " \\{}[]$\";#\n\t";
  mebibyte = malloc(MEBIBYTE + 1);
  for (int i = 0; i < MEBIBYTE; i++) mebibyte[i] = special[i % (sizeof special - 1)];
  mebibyte[MEBIBYTE] = '\0';
  run_rounds();
  if (big_mb > 0) run_big();
  free(text);
  free(mebibyte);
  return failures == 0 ? 0 : 1;
}

/* The epilogue defines it again, after tcl.h's. */
#undef EXTERN
