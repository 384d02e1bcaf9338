// zel2c: translates a C file with inline Tcl macros into plain C on standard
// output.  The exit status is the number of errors.
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <exception>
#include <new>

#include "zel2c.h"

namespace {

[[noreturn]] void OutOfMemory() {
  static const char message[] = "Out of memory.\n";
  if (write(2, message, sizeof message - 1) < 0) {
  }
  _exit(1);
}

// When memory is so short that not even the exception for a failed
// allocation can be made, the C++ runtime terminates with no exception
// active: that is running out of memory too, not a crash.
[[noreturn]] void Terminate() {
  if (!std::current_exception()) OutOfMemory();
  std::abort();
}

}  // namespace

int main(int argc, char **argv) {
  std::set_terminate(Terminate);
  // Past a file-size limit a write fails, and is reported, instead of a
  // signal ending the process.
  std::signal(SIGXFSZ, SIG_IGN);
  zel2c::FdInput standardInput(0);
  zel2c::FdOutput standardOutput(1), standardError(2);
  try {
    return zel2c::RunCommandLine(std::vector<std::string>(argv, argv + argc), standardInput,
                                 standardOutput, standardError);
  } catch (const std::bad_alloc &) {
    OutOfMemory();
  }
}
