/*
 * build.c - the text of a macro's script, from its format and arguments.
 */
#include "internal.h"

#include <locale.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Backslashes, unlike braces, quote the same way in a bare word, inside a
 * larger word and inside double quotes, and they keep the script's line
 * count (a newline becomes \n). */
static void append_quoted(Tcl_DString *script, const char *s) {
  if (*s == '\0') {
    Tcl_DStringAppend(script, "[]", 2);
    return;
  }
  while (*s != '\0') {
    size_t run = strcspn(s, "\n\t\r\v\f ;$[]{}\\\"#");
    if (run > 0) Tcl_DStringAppend(script, s, (int)run);
    s += run;
    if (*s == '\0') break;
    char pair[2] = {'\\', *s};
    switch (*s) {
    case '\n': pair[1] = 'n'; break;
    case '\t': pair[1] = 't'; break;
    case '\r': pair[1] = 'r'; break;
    case '\v': pair[1] = 'v'; break;
    case '\f': pair[1] = 'f'; break;
    default: break;
    }
    Tcl_DStringAppend(script, pair, 2);
    s++;
  }
}

/* The shortest of 15, 16 or 17 digits that reads back exactly, with the
 * locale's decimal separator replaced by Tcl's and ".0" added to whole
 * numbers: "2" would make expr compute in integers (2/4 == 0). */
void zel_format_double(char text[64], double value) {
  for (int digits = 15; digits <= 17; digits++) {
    snprintf(text, 64, "%.*g", digits, value);
    if (strtod(text, NULL) == value) break;
  }
  const char *point = localeconv()->decimal_point;
  size_t point_length = strlen(point);
  if (point_length > 0 && strcmp(point, ".") != 0) {
    char *found = strstr(text, point);
    if (found != NULL) {
      *found = '.';
      memmove(found + 1, found + point_length, strlen(found + point_length) + 1);
    }
  }
  if (strpbrk(text, ".eEnN") == NULL) strcat(text, ".0");
}

static void append_double(Tcl_DString *script, double value) {
  char text[64];
  zel_format_double(text, value);
  Tcl_DStringAppend(script, text, -1);
}

/* A bad argument, reported at the call.  The macro's user sees the
 * substitution, so it is named by its letter; the number counts the
 * arguments after the format as the macro passes them: each run of script
 * text and each substitution, from 1. */
static void report_bad_argument(const char *file, int line, char letter, int position,
                                const char *what) {
  char message[160];
  snprintf(message, sizeof message, "the %s for %%%c(...) (argument %d) %s",
           letter == 'f' ? "value" : "string", letter, position, what);
  zel_report_message(file, line, message);
}

/* Returns 0 when a piece could not be added (already reported). */
int zel_build_script(Tcl_DString *script, const char *file, int line, const char *format,
                        va_list args) {
  char number[32];
  int position = 0;
  if (format == NULL) {
    zel_report_message(file, line, "the format string is NULL");
    return 0;
  }
  for (const char *letter = format; *letter != '\0'; letter++) {
    position++;
    switch (*letter) {
    case 's':
    case 'q': {
      const char *piece = va_arg(args, const char *);
      if (piece == NULL) {
        report_bad_argument(file, line, *letter, position, "is NULL");
        return 0;
      }
      if (*letter == 's')
        Tcl_DStringAppend(script, piece, -1);
      else
        append_quoted(script, piece);
      break;
    }
    case 'd':
      snprintf(number, sizeof number, "%d", va_arg(args, int));
      Tcl_DStringAppend(script, number, -1);
      break;
    case 'f': {
      /* Tcl reads "NaN" but refuses it in every calculation, far from here
       * and with a message that does not say why. */
      double value = va_arg(args, double);
      if (isnan(value)) {
        report_bad_argument(file, line, *letter, position, "is not a number (NaN)");
        return 0;
      }
      append_double(script, value);
      break;
    }
    default: {
      /* The types of the remaining arguments are unknown: stop here. */
      Tcl_DString message;
      Tcl_DStringInit(&message);
      Tcl_DStringAppend(&message, "unknown format letter \"", -1);
      Tcl_DStringAppend(&message, letter, 1);
      Tcl_DStringAppend(&message, "\" in \"", -1);
      Tcl_DStringAppend(&message, format, -1);
      Tcl_DStringAppend(&message, "\"", -1);
      zel_report_message(file, line, Tcl_DStringValue(&message));
      Tcl_DStringFree(&message);
      return 0;
    }
    }
  }
  return 1;
}
