/*
 * include.c - scripts embedded by ZEL_INCLUDE.
 */
#include "internal.h"
#include "failure.h"

#include <string.h>

/* With a NULL `name` this asks Tcl for the current script name, otherwise it sets it; the result
   is a reference the caller must release, or NULL on failure. */
static Tcl_Obj *info_script(Tcl_Interp *interp, Tcl_Obj *name) {
  Tcl_Obj *words[3] = {Tcl_NewStringObj("info", -1), Tcl_NewStringObj("script", -1), name};
  int count = name != NULL ? 3 : 2;
  /* A name object fresh from the caller has no references yet, so the matching decrements below
     also free it. */
  for (int i = 0; i < count; i++) Tcl_IncrRefCount(words[i]);
  Tcl_Obj *result = NULL;
  if (Tcl_EvalObjv(interp, count, words, TCL_EVAL_GLOBAL) == TCL_OK) {
    result = Tcl_GetObjResult(interp);
    Tcl_IncrRefCount(result);
  }
  for (int i = 0; i < count; i++) Tcl_DecrRefCount(words[i]);
  return result;
}

void Zel_EvalInclude(const char *name, char *text) {
  if (!zel_need_interp(name, 0)) return;
  if (text == NULL) {
    zel_report_message(name, 0, "the script text is NULL");
    return;
  }
  Tcl_Interp *interp = Zel_Interp;
  /* Read first, because the next call replaces the name. */
  Tcl_Obj *previous = info_script(interp, NULL);
  Tcl_Obj *own = info_script(interp, Tcl_NewStringObj(name, -1));
  if (own != NULL) Tcl_DecrRefCount(own);
  zel_remember_embedded_script(name, text);
  struct origin origin = {name, 1, text, (int)strlen(text), 1};
  zel_remember_macro_text(name, 1, text, origin.length);
  int code = zel_evaluate_script(&origin);
  if (previous != NULL) {
    /* Putting the name back is itself an evaluation that overwrites the interpreter's result, so
       the script's outcome is set aside and then reinstated. */
    Tcl_InterpState state = Tcl_SaveInterpState(interp, code);
    Tcl_Obj *restored = info_script(interp, previous);
    if (restored != NULL) Tcl_DecrRefCount(restored);
    Tcl_RestoreInterpState(interp, state);
    Tcl_DecrRefCount(previous);
  }
}
