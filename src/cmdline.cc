// The command line: options, the include directories, the one input.
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>

#include "zel2c.h"

namespace zel2c {

namespace {

bool StartsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

bool IsSwitch(std::string_view arg) {
  return StartsWith(arg, "-I") || arg == "-dynamic" || arg == "-nocompress" || arg == "-K+R" ||
         arg == "-noshroud";
}

}  // namespace

int RunCommandLine(const std::vector<std::string> &args, Input &standardInput,
                   Output &standardOutput, Output &standardError) {
  const std::string argv0 = args.empty() ? "zel2c" : args[0];
  Options opts;

  // Options count wherever they stand before the first "--", also after the
  // input name.
  for (std::size_t i = 1; i < args.size() && args[i] != "--"; ++i) {
    const std::string &arg = args[i];
    if (StartsWith(arg, "-I"))
      opts.includeDirs.push_back(arg.substr(2));
    else if (arg == "-dynamic")
      opts.dynamicFlag = 1;
    else if (arg == "-K+R")
      opts.krFlag = 1;
    else if (arg == "-nocompress")
      opts.compress_flag = 0;
  }

  const std::string *inputFile = nullptr;
  bool noMoreSwitches = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string &arg = args[i];
    if (!noMoreSwitches) {
      if (IsSwitch(arg)) continue;
      if (arg == "--") {
        noMoreSwitches = true;
        continue;
      }
    }
    if (inputFile) {
      WriteDiag(standardError, "%s: only one input file allowed\n", argv0.c_str());
      return 1;
    }
    inputFile = &arg;
  }

  if (!inputFile) return Translate(standardInput, "(stdin)", standardOutput, standardError, opts);

  int fd = open(inputFile->c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st;
  if (fd >= 0 && fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    close(fd);
    fd = -1;
    errno = EISDIR;
  }
  if (fd < 0) {
    WriteDiag(standardError, "Can't open \"%.*s\": %s\n", 900, inputFile->c_str(),
              std::strerror(errno));
    return 1;
  }
  FdInput in(fd, true);
  return Translate(in, *inputFile, standardOutput, standardError, opts);
}

}  // namespace zel2c
