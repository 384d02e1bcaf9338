// Diagnostics: messages on the run's diagnostic stream, and the fatal
// error that ends a translation.
#include <cstdarg>

#include "run.h"

namespace zel2c {

void WriteDiag(Output &diag, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  VPrint(diag, fmt, ap);
  va_end(ap);
}

void Diag(Run &r, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  VPrint(*r.diag, fmt, ap);
  va_end(ap);
}

void Error(Run &r, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  VPrint(*r.diag, fmt, ap);
  va_end(ap);
  ++r.errorCount;
}

void Fatal(Run &r, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  VPrint(*r.diag, fmt, ap);
  va_end(ap);
  throw FatalError{1};
}

}  // namespace zel2c
