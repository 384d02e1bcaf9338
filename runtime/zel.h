/*
 * zel.h - the interface of libzel, the runtime that code written by zel2c
 * calls.  Include it in C or C++ files that zel2c does not translate but that
 * use the interpreter (or write their own calls).  The declarations are the
 * ones zel2c writes into every file it translates, so a translated file may
 * include this header as well.  (Output of "zel2c -K+R" declares the
 * functions without prototypes; do not include this header there.)
 *
 * Two builds of the library exist: libzel runs Tcl with Tk, libzel_tcl runs
 * Tcl alone (Zel_MainWindow and Zel_Display stay null).
 */
#ifndef ZEL_H_INCLUDED
#define ZEL_H_INCLUDED

/* Tags only: the header works without tcl.h, tk.h or Xlib.h, and agrees with
 * them when they are included (Tcl_Interp, Tk_Window and Display are these
 * structures). */
struct Tcl_Interp;
struct Tk_Window_;
struct _XDisplay;

#ifdef __cplusplus
extern "C" {
#endif

/* Completion codes, the same numbers as TCL_OK and TCL_ERROR.  Defined with
 * the same spelling as in translated files so both may be seen together. */
#define ZEL_OK 0
#define ZEL_ERROR 1

/*
 * The Zel_Eval family builds a script from pieces and evaluates it at global
 * level in Zel_Interp.  `format` has one letter per argument after it:
 *   s  const char *  inserted as it is (script text)
 *   d  int           inserted in decimal
 *   f  double        inserted so that it reads back as the same double; it
 *                    always looks like a floating-point number ("2.0", not
 *                    "2"), so expr does not switch to integer arithmetic
 *   q  const char *  inserted quoted with backslashes, so that the script
 *                    sees exactly that string as one word (or as part of the
 *                    word it stands in, also inside double quotes; not
 *                    inside braces).  The empty string becomes "[]", an
 *                    empty word.
 * A null pointer for "s" or "q" or for the format, a NaN for "f", or a
 * letter not listed, is reported and the script is not evaluated (the call
 * fails as for a script error): "the string for %q(...) (argument 2) is
 * NULL", counting the arguments after the format from 1, as a macro passes
 * them (each run of script text and each substitution is one).
 *
 * Errors are reported on standard error as "FILE:LINE: " (the file passed
 * in, normally __FILE__, and the line of the failing command: `line`,
 * normally __LINE__, is the script's first line) followed by the message
 * and the Tcl stack trace (errorInfo); the program goes on.  Called from a
 * command procedure while a script runs, an error is reported only if the
 * procedure does not pass it on (by returning ZEL_ERROR without resetting
 * the interpreter's result), so that it is reported once, by the outermost
 * evaluation, with its whole trace.
 *
 * A command that a ZEL_PROC defines but whose file's installer never ran
 * fails as any unknown command does; the report adds a hint line naming the
 * compiled file that holds it (found in the program's symbol table, so not
 * in a stripped program).
 *
 * C's stdout and Tcl's stdout channel are flushed around each evaluation,
 * around each command written in C, and after each event that Zel_MainLoop
 * handles, so that printf and puts output appear in the order the program
 * made them wherever control passes between C and script through the
 * runtime.  C code that Tcl calls directly (a handler registered with
 * Tcl_CreateTimerHandler, Tcl_CreateObjCommand, Tk_CreateEventHandler, ...)
 * and script in the same event, or in vwait or update, share no buffer:
 * such code calls fflush(stdout) before script output is to follow it.  An
 * error that a command written in C does not pass on is reported when the
 * command returns, so after the C output the command wrote after it.
 *
 * Every entry point belongs to the thread that called Zel_Init: a call from
 * another thread is reported and does nothing, as a call before Zel_Init.
 */

/* A file that zel2c translated has declared these in its prologue
 * (ZEL_DECLARED): declared twice they would draw -Wredundant-decls. */
#ifndef ZEL_DECLARED

/* Returns the completion code; the result stays in Zel_Interp.  Called from
 * the program itself, that is ZEL_OK or ZEL_ERROR: as in Tcl, "return" at the
 * top ends the script with its value and break or continue there are errors.
 * Called from a command procedure while a script runs, other codes (2, 3, 4
 * for return, break, continue) come back as they are, so the procedure can
 * pass them on.  Only ZEL_ERROR is reported. */
int Zel_Eval(const char *file, int line, const char *format, ...);

/* Returns the result as an int.  A result that is not an integer in the
 * range of int (Tcl syntax: 42, -7, 0x2a, ...) is reported and gives 0, as
 * does a script error. */
int Zel_EvalInt(const char *file, int line, const char *format, ...);

/* Returns a copy of the result, allocated with malloc: the caller frees it
 * with free().  The copy is in UTF-8 as Tcl holds strings, except that a
 * NUL character in the result is a real NUL byte (as tclsh's puts writes
 * it), so the C string ends at the result's first NUL.  After an error the copy is an empty string (still to be
 * freed).  Never returns NULL; when memory runs out the program aborts. */
char *Zel_EvalString(const char *file, int line, const char *format, ...);

/* Returns the result as a double (integers are accepted).  A result that is
 * not a number is reported and gives 0.0, as does a script error. */
double Zel_EvalDouble(const char *file, int line, const char *format, ...);

/* Evaluates the text of an embedded script file at global level; while it
 * runs, [info script] gives `name`.  A "return" at its top level ends it
 * quietly, as with "source".  Errors are reported as "NAME:LINE: message"
 * (LINE: the failing command's line within the script) with the trace.
 * The runtime keeps a copy of the text, to name the lines of procedures it
 * defines when they fail later. */
void Zel_EvalInclude(const char *name, char *text);

/*
 * Creates the interpreter, once per program (later calls do nothing).
 * Sets the Tcl variables argv0, argv (a list of the arguments after the
 * first) and argc, then runs Tcl_Init; a failure there (init.tcl not found
 * or broken) is reported with Tcl's reason and the program goes on with the
 * core commands.
 * libzel also starts Tk: it takes Tk's options (-display, -geometry, -name,
 * -sync, -colormap, -visual, -use, and "--" which ends them) out of argv and
 * *argc, and out of the Tcl variables, and sets Zel_MainWindow and
 * Zel_Display.  When Tk cannot start (no display, bad option, -help) the
 * message goes to standard error and the program exits with status 1.
 * Errors in event callbacks (background errors) are reported on standard
 * error, instead of Tk's dialog, as "FILE:LINE: background error: message"
 * and the trace: the line of the failing command in the macro or embedded
 * script that holds the callback's text, or in the script file that holds
 * a procedure it called; where that cannot be told (the text was built at
 * run time, or several macros hold it), "PROGRAM: background error: ...".
 * A script's own "proc bgerror" is called as tclsh and wish call it (with
 * errorInfo and errorCode set; break drops the errors still waiting), and
 * a handler set with "interp bgerror {} ..." replaces the runtime's.
 */
void Zel_Init(int *argc, char **argv);

/*
 * Runs the event loop.
 * libzel: until the main window is destroyed (Tk_MainLoop), then returns.
 * libzel_tcl: while there is something to wait for: the reader of
 * Zel_ReadStdin, a pending "after" event, an open socket, or a channel with
 * a "chan event" script; returns when none is left.
 * Either way the script's "exit" ends the program.
 */
void Zel_MainLoop(void);

/*
 * Starts reading commands from standard input and returns at once: a
 * handler on stdin evaluates each command as soon as it is complete, prints
 * a non-empty result on stdout and reports errors as "(stdin):LINE: " with
 * the trace.  The commands run while the program is in the event loop
 * (Zel_MainLoop, vwait, update), and their codes count as at tclsh's top
 * level wherever the loop runs: "return" gives its -code, break, continue
 * and other codes are errors.  At the end of input the reader stops; the
 * program goes on.  Other events run while a line is still incomplete; a
 * command's own "gets stdin" waits for its line, and the lines it reads
 * count for the line numbers of the commands after it.  Bytes reach the script as
 * tclsh passes them, decoded in the system encoding.  When standard input
 * is a terminal a prompt "% " is shown.
 */
void Zel_ReadStdin(void);

#endif

/* A command procedure as written by ZEL_PROC.  clientData is the main window
 * (null in libzel_tcl); argv holds argc words, argv[0] being the command's
 * name; the strings belong to Tcl and must not be changed.  The returned
 * code (ZEL_OK, ZEL_ERROR, ...) goes back to the script; set the result with
 * Tcl_SetResult or Tcl_SetObjResult on interp. */
typedef int Zel_CommandProc(void *clientData, struct Tcl_Interp *interp, int argc, char **argv);

/* Registers `proc` as the script command `name` (replacing any command of
 * that name; the name is copied).  Needs Zel_Init first. */
void Zel_InstallCommand(const char *name, int (*proc)(void *, struct Tcl_Interp *, int, char **));

/* The interpreter, the Tk main window and the X display; null until
 * Zel_Init, and the last two always null in libzel_tcl.  They become null
 * again when the main window is destroyed. */
#ifndef ZEL_DECLARED
extern struct Tcl_Interp *Zel_Interp;
extern struct Tk_Window_ *Zel_MainWindow;
extern struct _XDisplay *Zel_Display;
#endif

#ifdef __cplusplus
}
#endif

#endif
