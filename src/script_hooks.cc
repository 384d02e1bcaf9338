// "--check-scripts": where the translator hands its scripts to the script
// checker, and how the checker's findings are reported.  The scripts are read
// back from the C written for them, so the check sees exactly the text the
// program will run: after compression, with every newline kept.
#include <algorithm>

#include <unistd.h>

#include "handlers.h"

namespace zel2c {

namespace {

const char *const kSeverity[] = {"warning", "error"};

}  // namespace

ScriptChecking::ScriptChecking(Run &r, bool asErrors)
    : check([&r, this, asErrors](const ScriptError &e) {
        (asErrors ? Error : Diag)(r, "%s:%lld: %s: script: %s\n", file.c_str(), e.line,
                                  kSeverity[asErrors], e.message);
        if (e.opener)
          Diag(r, "%s:%lld: note: script: %s opened here\n", file.c_str(), e.openLine, e.opener);
      }),
      reader(check) {}

void BeginInlineCheck(Run &r, long long line) {
  ScriptChecking &c = *r.scriptCheck;
  c.file = r.fileName;
  c.check.Begin(line);
  c.reader.Reset(false);
  c.fed = 1;  // the diversion begins with the format's closing quote
}

void CheckSubstitution(Run &r, std::size_t begin, std::size_t end) {
  ScriptChecking &c = *r.scriptCheck;
  const std::string_view text = r.diversion;
  c.reader.Feed(text.data() + c.fed, begin - c.fed);
  c.check.Substitution(std::count(text.begin() + static_cast<std::ptrdiff_t>(begin),
                                  text.begin() + static_cast<std::ptrdiff_t>(end), '\n'));
  c.fed = end;
}

void EndInlineCheck(Run &r) {
  ScriptChecking &c = *r.scriptCheck;
  const std::string_view text = r.diversion;
  c.reader.Feed(text.data() + c.fed, text.size() - c.fed);
  c.check.End();
}

// A script file's warnings name it by the path it was found under.
static std::string ScriptFileName(const std::string &path) {
  std::string_view name = path;
  while (name.starts_with("./")) name.remove_prefix(2);
  return std::string(name);
}

CheckedOutput::CheckedOutput(Run &r, const std::string &path) : r_(r) {
  ScriptChecking &c = *r.scriptCheck;
  c.file = ScriptFileName(path);
  c.check.Begin(1);
  c.reader.Reset(true);  // the program runs the text up to a NUL
}

CheckedOutput::~CheckedOutput() { r_.scriptCheck->check.End(); }

bool CheckedOutput::Write(const char *p, std::size_t n) {
  r_.scriptCheck->reader.Feed(p, n);
  r_.out.Write(p, n);
  return true;
}

void CheckScriptFile(Run &r, int fd, const std::string &path) {
  ScriptChecking &c = *r.scriptCheck;
  c.file = ScriptFileName(path);
  c.check.Begin(1);
  FdInput file(fd);
  ByteReader in(file);
  // "source" reads up to the end-of-file character, and reads a carriage
  // return, alone or before a newline, as a newline.
  bool afterReturn = false;
  try {
    for (;;) {
      const char *p = in.Cursor(), *const end = in.Limit();
      const char *const stop = std::find(p, end, '\x1a');
      while (p < stop) {
        if (afterReturn && *p == '\n') ++p;
        const char *q = std::find(p, stop, '\r');
        c.check.Text(p, static_cast<std::size_t>(q - p));
        afterReturn = q < stop;
        if (afterReturn) c.check.Text("\n", 1);
        p = q + afterReturn;
      }
      if (stop < end || !in.Fill()) break;
    }
  } catch (const InputError &) {
    // The program reads the file when it runs; nothing to say now.
  }
  c.check.End();
}

}  // namespace zel2c
