/* Tcl's own parser over a script, for comparison with the script checker. */
#ifndef TCL_ORACLE_H
#define TCL_ORACLE_H

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
  int offset;        /* where Tcl_ParseCommand stopped, from the script's start */
  char message[80];  /* its message, without the hint about comments */
} OracleError;

/* Stores at most max errors: the first of each top-level command, until one
 * that does not parse; returns how many were stored. */
int OracleCheck(const char *script, int length, OracleError *errors, int max);

/* Whether b reads as a: the same commands with the same words, where a
 * braced word that compression may enter may differ only as a script that
 * reads the same; every other word is the same text.  why says where not. */
int OracleSameScript(const char *a, int la, const char *b, int lb, char *why, int whyLen);

#ifdef __cplusplus
}
#endif

#endif
