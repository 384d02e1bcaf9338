// The command line: options, the include directories, the one input, the
// output file and the dependency file.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <utility>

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

// The dependency and output options carry their value after "=", so that no
// argument that names a file today changes its meaning.
constexpr std::string_view kDepfile = "--depfile=", kDeptarget = "--deptarget=",
                           kOutput = "--output=";
constexpr std::string_view kCheckScripts = "--check-scripts",
                           kCheckScriptsError = "--check-scripts=error";

bool IsSwitch(std::string_view arg) {
  return StartsWith(arg, "-I") || arg == "-dynamic" || arg == "-nocompress" || arg == "-K+R" ||
         arg == "-noshroud" || StartsWith(arg, kDepfile) || StartsWith(arg, kDeptarget) ||
         StartsWith(arg, kOutput) || arg == kCheckScripts || arg == kCheckScriptsError;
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
    {"--output=FILE", "write to FILE, put in place only when there is no error"},
    {"--depfile=FILE", "also write a Make rule: the input and the scripts embedded"},
    {"--deptarget=NAME", "its target (default: the output FILE, or FILE without .d)"},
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

// A path in a Make rule, written so that make and ninja (1.11 on) both read
// it back as it is: a blank, "#" and ":" take a backslash and "$" is
// doubled.  A name that one of them would read otherwise leaves the rule
// unwritten: control bytes (a tab or a line end among them), the bytes that
// ninja takes for the end of a name (";|*?'"&^<>`), "=" (make reads an
// assignment), "%" (a pattern), "[" (a wildcard), a backslash that would
// escape what follows it, a last ")" after a "(" (a member of an archive),
// and a "~" in front (a home directory).
bool AppendMakePath(std::string &rule, std::string_view path) {
  if (path.empty() || path[0] == '~') return false;
  if (path.back() == ')' && path.find('(') != path.npos) return false;
  for (std::size_t i = 0; i < path.size(); ++i) {
    const unsigned char ch = static_cast<unsigned char>(path[i]);
    if (ch < 0x20 || ch == 0x7F || std::strchr(";|*?'\"&^<>`=%[", ch)) return false;
    if (ch == '\\' && (i + 1 == path.size() || std::strchr(" #:$", path[i + 1]))) return false;
    if (ch == ' ' || ch == '#' || ch == ':')
      rule += '\\';
    else if (ch == '$')
      rule += '$';
    rule += static_cast<char>(ch);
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

// A file written beside its final name and put in its place only when all
// of it was written, so that a run that fails or is killed leaves no
// half-written file that a build tool would take as up to date.  What is
// not put in place is removed (unless the run is killed).
class FileInPlace {
 public:
  explicit FileInPlace(std::string name) : name_(std::move(name)) {}
  ~FileInPlace() { Discard(); }
  FileInPlace(const FileInPlace &) = delete;
  FileInPlace &operator=(const FileInPlace &) = delete;

  /// Creates the temporary file; false with errno set.
  bool Open() {
    // The process's number keeps two runs apart; a file left by a run that
    // was killed is passed over.
    for (int n = 0; n < 100; ++n) {
      std::string temp = name_ + ".tmp" + std::to_string(getpid());
      if (n > 0) temp += "-" + std::to_string(n);
      fd_ = OpenFile(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
      if (fd_ >= 0) {
        temp_ = std::move(temp);
        out_.emplace(fd_);
        return true;
      }
      if (errno != EEXIST) return false;
    }
    return false;
  }
  Output &out() { return *out_; }
  /// Closes the temporary file; false with errno set when what was written
  /// may not all be there.
  bool Close() {
    const int fd = std::exchange(fd_, -1);
    return fd < 0 || CloseFile(fd);
  }
  /// Gives the temporary file the final name; false with errno set.
  bool Rename() {
    if (std::rename(temp_.c_str(), name_.c_str()) != 0) return false;
    temp_.clear();
    return true;
  }
  void Discard() {
    const int err = errno;
    Close();
    if (!temp_.empty()) unlink(temp_.c_str());
    temp_.clear();
    errno = err;
  }

 private:
  std::string name_, temp_;
  int fd_ = -1;
  std::optional<FdOutput> out_;
};

// What a name on the command line is now: a regular file (its identity),
// something else (a device, a pipe, a directory), or nothing that can be
// looked at, which the writing itself will then report.
struct Named {
  enum Kind { kNone, kRegular, kOther } kind = kNone;
  FileId id;
};
Named Look(const std::string &path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return {};
  if (!S_ISREG(st.st_mode)) return {Named::kOther, {}};
  return {Named::kRegular,
          {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino), 0}};
}

// Whether two streams or files are one regular file.  When the system could
// not say what one of them is while the other is a regular file, the answer
// is unknown, and *err says why.
enum class Same { kNo, kYes, kUnknown };
Same SameFile(const std::optional<FileId> &a, const std::optional<FileId> &b, int *err) {
  if (!a || !b) return Same::kNo;
  if (a->err || b->err) {
    *err = a->err ? a->err : b->err;
    return Same::kUnknown;
  }
  return *a == *b ? Same::kYes : Same::kNo;
}

}  // namespace

int RunCommandLine(const std::vector<std::string> &args, Input &standardInput,
                   Output &standardOutput, Output &standardError) {
  const std::string argv0 = args.empty() ? "zel2c" : args[0];
  Options opts;
  std::optional<std::string> depfile, depTarget, outputFile;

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
    if (arg == "-I") {
      // An empty directory would search "/NAME"; the usual slip is a blank
      // before the directory, which is then taken as the input.
      if (i + 1 < args.size() && !StartsWith(args[i + 1], "-"))
        WriteDiag(standardError,
                  "%s: -I takes its directory in the same argument: -I%.*s, not -I %.*s\n",
                  argv0.c_str(), 900, args[i + 1].c_str(), 900, args[i + 1].c_str());
      else
        WriteDiag(standardError,
                  "%s: -I takes its directory in the same argument, as in -Iscripts; a bare -I "
                  "would make ZEL_INCLUDE search the root of the file system\n",
                  argv0.c_str());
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
    else if (StartsWith(arg, kOutput))
      outputFile = arg.substr(kOutput.size());
    else if (arg == kCheckScripts)
      opts.checkScripts = std::max(opts.checkScripts, Options::kWarn);
    else if (arg == kCheckScriptsError)
      opts.checkScripts = Options::kError;
  }
  if (outputFile && outputFile->empty()) {
    WriteDiag(standardError, "%s: --output= needs a file name\n", argv0.c_str());
    return 1;
  }
  if (depfile && depfile->empty()) {
    WriteDiag(standardError, "%s: --depfile= needs a file name\n", argv0.c_str());
    return 1;
  }
  if (depTarget && depTarget->empty()) {
    WriteDiag(standardError, "%s: --deptarget= needs a name\n", argv0.c_str());
    return 1;
  }
  if (depfile && !depTarget && outputFile) depTarget = outputFile;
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

  auto refuse = [&](const char *what, const std::string &name, const char *why) {
    WriteDiag(standardError, "%s: %s\"%.*s\" %s\n", argv0.c_str(), what, 900, name.c_str(), why);
    return true;
  };
  // Nothing is translated when an output would destroy the input or the
  // other output: output appended to its own input would be read again,
  // without end; a file put in place of the input replaces it.
  auto checkFiles = [&](const Input &in, const std::string &name) {
    int err = 0;
    auto unknown = [&](const std::string &which, const char *file = "the output file") {
      WriteDiag(standardError, "%s: can't tell whether \"%.*s\" is %s: %s\n", argv0.c_str(),
                900, which.c_str(), file, std::strerror(err));
      return true;
    };
    const std::optional<FileId> input = in.Identity();
    std::optional<FileId> output = standardOutput.Identity();
    if (outputFile) {
      const Named o = Look(*outputFile);
      if (o.kind == Named::kOther) return refuse("--output=", *outputFile, "is not a regular file");
      output = o.kind == Named::kRegular ? std::optional<FileId>(o.id) : std::nullopt;
    }
    switch (SameFile(input, output, &err)) {
      case Same::kYes: return refuse("", name, "is also the output file");
      case Same::kUnknown: return unknown(name);
      case Same::kNo: break;
    }
    if (!depfile) return false;
    const Named d = Look(*depfile);
    if (d.kind == Named::kOther) return refuse("--depfile=", *depfile, "is not a regular file");
    const std::optional<FileId> dep =
        d.kind == Named::kRegular ? std::optional<FileId>(d.id) : std::nullopt;
    const std::optional<std::string> cwd = CurrentDirectory();
    auto sameName = [&](const std::string &other) {
      return cwd && AbsolutePath(*depfile, *cwd) == AbsolutePath(other, *cwd);
    };
    switch (SameFile(dep, input, &err)) {
      case Same::kYes: return refuse("--depfile=", *depfile, "is the input file");
      case Same::kUnknown: return unknown(*depfile, "the input file");
      case Same::kNo: break;
    }
    if (outputFile && sameName(*outputFile))
      return refuse("--depfile=", *depfile, "is the output file");
    switch (SameFile(dep, output, &err)) {
      case Same::kYes: return refuse("--depfile=", *depfile, "is the output file");
      case Same::kUnknown: return unknown(*depfile);
      case Same::kNo: break;
    }
    return false;
  };

  // The output and the rule are put in place only after a run without
  // errors, the rule first: a rule left without its new output still names
  // what made the old one out of date, while a new output beside an old
  // rule could look up to date when a script it now embeds changes.
  auto translate = [&](Input &in, const std::string &name) {
    if (checkFiles(in, name)) return 1;
    std::optional<FileInPlace> out;
    if (outputFile) {
      out.emplace(*outputFile);
      if (!out->Open()) {
        WriteDiag(standardError, "Can't write \"%.*s\": %s\n", 900, outputFile->c_str(),
                  std::strerror(errno));
        return 1;
      }
    }
    const int status = Translate(in, name, out ? out->out() : standardOutput, standardError, opts);
    if (status != 0) return status;
    if (out && !out->Close()) {
      WriteDiag(standardError, "Can't write the output: %s\n", std::strerror(errno));
      return 1;
    }
    if (depfile) {
      std::string zFailure;
      const std::optional<std::string> rule =
          DependencyRule(*depTarget, inputFile ? *inputFile : "", scripts, zFailure);
      FileInPlace dep(*depfile);
      if (rule && !(dep.Open() && dep.out().Write(rule->data(), rule->size()) && dep.Close() &&
                    dep.Rename()))
        zFailure = std::strerror(errno);
      if (!zFailure.empty()) {
        WriteDiag(standardError, "Can't write \"%.*s\": %s\n", 900, depfile->c_str(),
                  zFailure.c_str());
        return 1;
      }
    }
    if (out && !out->Rename()) {
      WriteDiag(standardError, "Can't write \"%.*s\": %s\n", 900, outputFile->c_str(),
                std::strerror(errno));
      return 1;
    }
    return 0;
  };

  if (!inputFile) return translate(standardInput, "(stdin)");

  int fd = OpenFile(inputFile->c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st;
  if (fd >= 0 && fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    CloseFile(fd);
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
  return translate(in, *inputFile);
}

}  // namespace zel2c
