// zel2c: translates a C file with inline Tcl macros into plain C on standard
// output.  The exit status is the number of errors.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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

// A pipe holds 64 KiB by default, so each flush of the output waits for the
// reader several times.  A larger one lets a flush go in one write.  Where
// the system refuses (a limit on pipe sizes) the pipe stays as it is.
void WidenOutputPipe() {
#ifdef F_SETPIPE_SZ
  struct stat st;
  if (fstat(1, &st) == 0 && S_ISFIFO(st.st_mode)) (void)fcntl(1, F_SETPIPE_SZ, 1 << 20);
#endif
}

// A standard descriptor that is closed would be taken by the next file
// opened: the input would then look like the output, and a script file's
// text could be read where standard input was meant.  Each is held by
// /dev/null instead, opened the other way round, so that using it still
// fails as it would have (the translation's output cannot be written to a
// closed standard output, and that is reported).
void HoldClosedStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    const int held = open("/dev/null", fd == 0 ? O_WRONLY : O_RDONLY);
    if (held >= 0 && held != fd) close(held);  // a lower one was not free after all
  }
}

}  // namespace

int main(int argc, char **argv) {
  HoldClosedStandardDescriptors();
  std::set_terminate(Terminate);
  // Past a file-size limit a write fails, and is reported, instead of a
  // signal ending the process.
  std::signal(SIGXFSZ, SIG_IGN);
  WidenOutputPipe();
  zel2c::FdInput standardInput(0);
  zel2c::FdOutput standardOutput(1), standardError(2);
  try {
    return zel2c::RunCommandLine(std::vector<std::string>(argv, argv + argc), standardInput,
                                 standardOutput, standardError);
  } catch (const std::bad_alloc &) {
    OutOfMemory();
  }
}
