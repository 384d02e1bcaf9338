// The command line: options, the include directories, the one input.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "run.h"

// The build system names the version; a build by hand has none.
#ifndef ZEL2C_VERSION
#define ZEL2C_VERSION "(version unknown)"
#endif

namespace zel2c {

namespace {

bool StartsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

// The dependency options carry their value after "=", so that no argument
// that names a file today changes its meaning.
constexpr std::string_view kDepfile = "--depfile=", kDeptarget = "--deptarget=";
constexpr std::string_view kCheckScripts = "--check-scripts",
                           kCheckScriptsError = "--check-scripts=error";

bool IsSwitch(std::string_view arg) {
  return StartsWith(arg, "-I") || arg == "-dynamic" || arg == "-nocompress" || arg == "-K+R" ||
         arg == "-noshroud" || StartsWith(arg, kDepfile) || StartsWith(arg, kDeptarget) ||
         arg == kCheckScripts || arg == kCheckScriptsError;
}

// What --help prints, one line per option; a new option adds its line here.
struct OptionHelp {
  std::string_view name, meaning;
};
constexpr OptionHelp kOptionHelp[] = {
    {"-Idir", "search dir for ZEL_INCLUDE files too, after the current one"},
    {"-dynamic", "source included scripts at run time instead of embedding"},
    {"-K+R", "write pre-standard C (declarations without prototypes)"},
    {"-nocompress", "keep indentation and comment lines of script text"},
    {"-noshroud", "does nothing; kept for command lines of older translators"},
    {"--check-scripts", "warn of syntax errors in scripts (=error: as errors)"},
    {"--depfile=FILE", "also write a Make rule: the input and the scripts embedded"},
    {"--deptarget=NAME", "that rule's target (default: FILE without its final .d)"},
    {"--", "every later argument is the input name"},
    {"--help", "print this text and exit"},
    {"--version", "print the version and exit"},
};

std::string Usage() {
  std::string text =
      "Usage: zel2c [OPTION]... [--] [FILE.c]\n"
      "Translates a C file with inline Tcl/Tk script (standard input without FILE.c)\n"
      "into plain C on standard output; the exit status is the number of errors.\n"
      "\n"
      "Options:\n";
  std::size_t width = 0;
  for (const OptionHelp &o : kOptionHelp) width = std::max(width, o.name.size());
  for (const OptionHelp &o : kOptionHelp) {
    text += "  ";
    text += o.name;
    text.append(width + 2 - o.name.size(), ' ');
    text += o.meaning;
    text += '\n';
  }
  text +=
      "\n"
      "The output defines ZEL_OK (0), ZEL_ERROR (1), UNIX (1) and, under -dynamic,\n"
      "ZEL_DYNAMIC (1); it leaves WIN32 undefined and EXTERN as the headers have it.\n"
      "\n"
      "More in the manual page: man zel2c\n";
  return text;
}

// A mistyped option is an input name like any other; say so where that name
// is what went wrong.
void HintIfOptionLike(Output &standardError, const std::string &argv0, const std::string &name,
                      bool beforeDashDash) {
  if (beforeDashDash && StartsWith(name, "-"))
    WriteDiag(standardError,
              "%s: \"%.*s\" was taken as a file name, not an option: unknown options are not "
              "recognised (see --help)\n",
              argv0.c_str(), 900, name.c_str());
}

// A path in a Make rule: blanks, "#" and ":" are escaped with a backslash and
// "$" is doubled, as both make and ninja read them.  A name that the rule
// cannot hold (a line end in it, or a backslash that would escape the
// next byte or the blank after the name) leaves it unwritten.
bool AppendMakePath(std::string &rule, std::string_view path) {
  for (std::size_t i = 0; i < path.size(); ++i) {
    const char ch = path[i];
    const bool escaped = ch == ' ' || ch == '\t' || ch == '#' || ch == ':';
    if (ch == '\n' || ch == '\r') return false;
    if (ch == '\\' && (i + 1 == path.size() || std::strchr(" \t#:", path[i + 1]))) return false;
    if (escaped)
      rule += '\\';
    else if (ch == '$')
      rule += '$';
    rule += ch;
  }
  return true;
}

// Relative paths are made absolute, so that the rule holds wherever the build
// tool reads it from.
std::string AbsolutePath(std::string_view path, const std::string &cwd) {
  if (!path.empty() && path[0] == '/') return std::string(path);
  while (StartsWith(path, "./")) path.remove_prefix(2);
  return cwd + "/" + std::string(path);
}

// The rule "target: input scripts...", and an empty rule for each script so
// that make does not stop when a script is renamed or removed.  Without a
// rule, zFailure says why.
std::optional<std::string> DependencyRule(const std::string &target, const std::string &input,
                                          const std::vector<std::string> &scripts,
                                          std::string &zFailure) {
  const std::optional<std::string> cwd = CurrentDirectory();
  if (!cwd) {
    zFailure = std::string("can't get the current directory: ") + std::strerror(errno);
    return std::nullopt;
  }
  std::vector<std::string> deps;
  if (!input.empty()) deps.push_back(AbsolutePath(input, *cwd));
  for (const std::string &script : scripts) {
    std::string dep = AbsolutePath(script, *cwd);
    if (std::find(deps.begin(), deps.end(), dep) == deps.end()) deps.push_back(std::move(dep));
  }

  std::string rule;
  auto path = [&](const std::string &name) {
    if (AppendMakePath(rule, name)) return true;
    zFailure = "a Make rule cannot name \"" + CString(name) + "\"";
    return false;
  };
  if (!path(target)) return std::nullopt;
  rule += ':';
  for (const std::string &dep : deps) {
    rule += " \\\n ";
    if (!path(dep)) return std::nullopt;
  }
  rule += '\n';
  for (std::size_t i = input.empty() ? 0 : 1; i < deps.size(); ++i) {
    rule += '\n';
    path(deps[i]);
    rule += ":\n";
  }
  return rule;
}

bool WriteWholeFile(const std::string &path, const std::string &text) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  FdOutput out(fd);
  bool ok = out.Write(text.data(), text.size());
  int err = errno;
  if (close(fd) != 0 && ok) return false;
  errno = err;
  return ok;
}

}  // namespace

int RunCommandLine(const std::vector<std::string> &args, Input &standardInput,
                   Output &standardOutput, Output &standardError) {
  const std::string argv0 = args.empty() ? "zel2c" : args[0];
  Options opts;
  std::optional<std::string> depfile, depTarget;

  // Options count wherever they stand before the first "--", also after the
  // input name.
  for (std::size_t i = 1; i < args.size() && args[i] != "--"; ++i) {
    const std::string &arg = args[i];
    if (arg == "--help" || arg == "--version") {
      const std::string text = arg == "--help" ? Usage() : "zel2c " ZEL2C_VERSION "\n";
      if (standardOutput.Write(text.data(), text.size())) return 0;
      WriteDiag(standardError, "Can't write the output: %s\n", std::strerror(errno));
      return 1;
    }
    if (StartsWith(arg, "-I"))
      opts.includeDirs.push_back(arg.substr(2));
    else if (arg == "-dynamic")
      opts.dynamicFlag = 1;
    else if (arg == "-K+R")
      opts.krFlag = 1;
    else if (arg == "-nocompress")
      opts.compress_flag = 0;
    else if (StartsWith(arg, kDepfile))
      depfile = arg.substr(kDepfile.size());
    else if (StartsWith(arg, kDeptarget))
      depTarget = arg.substr(kDeptarget.size());
    else if (arg == kCheckScripts)
      opts.checkScripts = std::max(opts.checkScripts, Options::kWarn);
    else if (arg == kCheckScriptsError)
      opts.checkScripts = Options::kError;
  }
  if (depfile && depfile->empty()) {
    WriteDiag(standardError, "%s: --depfile= needs a file name\n", argv0.c_str());
    return 1;
  }
  if (depTarget && depTarget->empty()) {
    WriteDiag(standardError, "%s: --deptarget= needs a name\n", argv0.c_str());
    return 1;
  }
  if (depfile && !depTarget) {
    if (depfile->size() < 3 || !depfile->ends_with(".d")) {
      WriteDiag(standardError, "%s: --depfile= needs --deptarget= unless its name ends in .d\n",
                argv0.c_str());
      return 1;
    }
    depTarget = depfile->substr(0, depfile->size() - 2);
  }

  const std::string *inputFile = nullptr;
  bool inputBeforeDashDash = false;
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
      HintIfOptionLike(standardError, argv0, *inputFile, inputBeforeDashDash);
      HintIfOptionLike(standardError, argv0, arg, !noMoreSwitches);
      return 1;
    }
    inputFile = &arg;
    inputBeforeDashDash = !noMoreSwitches;
  }

  std::vector<std::string> scripts;
  if (depfile) opts.filesRead = &scripts;
  // Written whatever the translation's outcome: it names what was read.
  auto writeDepfile = [&](int status) {
    if (!depfile) return status;
    std::string zFailure;
    const std::optional<std::string> rule =
        DependencyRule(*depTarget, inputFile ? *inputFile : "", scripts, zFailure);
    if (rule && !WriteWholeFile(*depfile, *rule)) zFailure = std::strerror(errno);
    if (!zFailure.empty()) {
      WriteDiag(standardError, "Can't write \"%.*s\": %s\n", 900, depfile->c_str(),
                zFailure.c_str());
      return status ? status : 1;
    }
    return status;
  };
  // Output appended to its own input would be read again, without end.
  auto isOutput = [&](const Input &in, const std::string &name) {
    const std::optional<FileId> id = in.Identity();
    if (!id || id != standardOutput.Identity()) return false;
    WriteDiag(standardError, "%s: \"%.*s\" is also the output file\n", argv0.c_str(), 900,
              name.c_str());
    return true;
  };

  if (!inputFile) {
    if (isOutput(standardInput, "(stdin)")) return 1;
    return writeDepfile(Translate(standardInput, "(stdin)", standardOutput, standardError, opts));
  }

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
    HintIfOptionLike(standardError, argv0, *inputFile, inputBeforeDashDash);
    return 1;
  }
  FdInput in(fd, true);
  if (isOutput(in, *inputFile)) return 1;
  return writeDepfile(Translate(in, *inputFile, standardOutput, standardError, opts));
}

}  // namespace zel2c
