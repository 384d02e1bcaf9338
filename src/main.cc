// zel2c: translates a C file with inline Tcl macros into plain C on standard
// output.  The exit status is the number of errors.
#include "zel2c.h"

int main(int argc, char **argv) {
  zel2c::FdInput standardInput(0);
  zel2c::FdOutput standardOutput(1), standardError(2);
  return zel2c::RunCommandLine(std::vector<std::string>(argv, argv + argc), standardInput,
                               standardOutput, standardError);
}
