/* A program as its users write it: Tcl's, Tk's and X's own headers, commands
 * in C that ignore some or all of their parameters, every macro, and a script
 * of several KB embedded.  It must build warning-free in every C and C++
 * standard, so it keeps to what all of them share (no line comments, no
 * declarations after statements, casts where C++ needs them). */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <tcl.h>
#include <tk.h>
#include <X11/Xos.h>

#define TITLE "ledger" /* a comment that opens on a directive line, where
                          it's still the directive's: ZEL(not a macro) */
#if defined(WIN32) || WIN32 || !UNIX
#error "this is no Windows program"
#endif

/* Returns 42: clientData, argc and argv go unused. */
ZEL_PROC(answer) {
  Tcl_SetObjResult(interp, Tcl_NewIntObj(42));
  return ZEL_OK;
}

/* The number of its arguments: clientData goes unused. */
ZEL_PROC(count-words)
{
  Tcl_SetObjResult(interp, Tcl_NewIntObj(argc - 1));
  return argv[0] ? ZEL_OK : ZEL_ERROR;
}

/* Only where the platform has it: elsewhere it is not compiled, and not
 * registered either. */
#ifdef _WIN32
ZEL_PROC(registry) { return ZEL_ERROR; }
#endif

/* Uses nothing at all. */
ZEL_PROC(ignore) { return ZEL_OK; }

static int failures = 0;

enum unit { CENTS = 100 };

/* clang warns about NULL in C++ under -Wzero-as-null-pointer-constant */
#if defined(__cplusplus) && defined(__clang__)
#define NO_STRING nullptr
#else
#define NO_STRING NULL
#endif

static void check(const char *what, int ok) {
  printf("%s: %s\n", what, ok ? "ok" : "FAILED");
  if (!ok) ++failures;
}

int main(int argc, char **argv) {
  int n = 3;
  double half = 2.5;
  const char *title = TITLE;
  char note[] = "a {braced} $word; [with] \"quotes\"";
  char *text;
  long big = 100000L;
  unsigned count = 7u;
  float quarter = 0.25f;
  enum unit cents = CENTS;

  Zel_Init(&argc, argv);
  ZEL_INSTALL_COMMANDS;
  ZEL_INCLUDE(ledger.tcl);

  ZEL(
    # every substitution, in quotes and out
    puts "%s(title): n=%d(n) half=%f(half) note=[list %q(note)]"
  );
  check("commands written in C", ZEL_INT( string equal [ledger::check_commands] ok ));
  check("a tab stays a tab",
        ZEL_INT( expr {[ledger::fields [lindex [split [ledger::export] \n] 0]] == 3} ));
  text = ZEL_STR( ledger::tabs_shown $ledger::sep );
  check("the separator is one tab", strcmp(text, "<TAB>") == 0);
  check("every string converts",
        ZEL_INT( string equal %s(title)%q("-")%q(text)%s(TITLE) ledger-<TAB>ledger ));
  free(text);
  check("a double for %d is converted", ZEL_INT( expr {%d(7.9) + %d(half)} ) == 9);
  check("an int for %f is converted", ZEL_DBL( expr {%f(n) / 2} ) == 1.5);
  check("a quoted string is one word", ZEL_INT( llength [list %q(note)] ) == 1);
  check("every number converts",
        ZEL_INT( expr {%d(big) + %d(count) + %d(cents) + %d(n) == 100110 &&
                       %f(quarter) * 4 == %f(count) - 6 && %f(cents) == 100} ));
  if (argc > 99) /* built, never run: a null string is refused at run time */
    ZEL( puts %s(NO_STRING) );

  text = ZEL_STR( ledger::report );
  printf("%s\n", text);
  free(text);
  text = ZEL_STR( join [ledger::keywords] { } );
  printf("keywords: %s\n", text);
  free(text);
  n = ZEL_INT( ledger::balance cash );
  printf("cash %d\n", n);
  if (ZEL( ledger::add cash %s(title) {not an amount} ) != ZEL_ERROR) ++failures;
  return failures == 0 ? 0 : 1;
}
