// ZEL_INCLUDE: a script file embedded in the program as a static array (a
// string, or a character list under -K+R), or sourced at run time under
// -dynamic.
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "zel2c.h"

namespace zel2c {

void FixDirectorySeparators(std::string &) {}  // "/" is this platform's separator

bool IsAbsolutePath(std::string_view zPath) { return !zPath.empty() && zPath[0] == '/'; }

namespace {

// Opens a script file for reading; a directory is no script file.
int OpenScript(const std::string &zPath, int &lastErrno) {
  int fd = open(zPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    lastErrno = errno;
    return -1;
  }
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    close(fd);
    lastErrno = EISDIR;
    return -1;
  }
  return fd;
}

// A path as one word of script text: white space and the characters that
// mean something to the script language lose that meaning.
std::string TclWord(std::string_view path) {
  std::string word;
  for (char ch : path) {
    if (ch == '\n') {
      word += "\\n";
      continue;
    }
    if (std::strchr(" \t\v\f\r[]{}$\\\";", ch) && ch != '\0') word += '\\';
    word += ch;
  }
  return word;
}

// Writes the script's text in one of the two array forms.
class ScriptWriter {
 public:
  ScriptWriter(Writer &out, int krFlag) : out_(out), kr_(krFlag) {}

  void Begin() { out_.Write(kr_ ? "{ static char _ZEL_script_[] = {\n" : "{ static char _ZEL_script_[] = \n\""); }
  void End() { out_.Write(kr_ ? "0};\n" : "\";\n"); }

  // One byte on a line that is no longer at its start.
  void Char(int c) {
    if (kr_) {
      char item[12];
      if (IsBlank(c))
        std::memcpy(item, " ' ',", 6);
      else if (c == '"' || c == '\'' || c == '\\')
        std::snprintf(item, sizeof item, " '\\%c',", c);
      else if (IsPrint(c))
        std::snprintf(item, sizeof item, " '%c',", c);
      else
        std::snprintf(item, sizeof item, " '\\%03o',", c);
      out_.Write(item);
      ++nChar_;
    } else if (c == '?') {
      // A "??" pair would start a trigraph in strict C modes.
      if (question_) out_.Put('\\');
      out_.Put('?');
    } else if (IsBlank(c)) {
      out_.Put(' ');
    } else if (c == '"' || c == '\\') {
      out_.Put('\\');
      out_.Put(static_cast<char>(c));
    } else if (IsPrint(c)) {
      out_.Put(static_cast<char>(c));
    } else {
      char oct[6];
      std::snprintf(oct, sizeof oct, "\\%03o", c);
      out_.Write(oct);
    }
    question_ = !kr_ && c == '?';
  }

  void Newline() {
    if (kr_) {
      out_.Write(" '\\n',");
      ++nChar_;
    } else {
      out_.Write("\\n\"\n\"");
      question_ = false;
    }
  }

  // The character list breaks its lines after 13 items.
  void LineBreakTest() {
    if (kr_ && nChar_ > 12) {
      out_.Put('\n');
      nChar_ = 0;
    }
  }

 private:
  Writer &out_;
  int kr_;
  int nChar_ = 0;
  bool question_ = false;  // the string form's last byte was a "?"
};

// Copies the script, dropping indentation and comment lines as compression
// says; the first line is at its start even under -nocompress.
void EmbedScript(ByteReader &in, ScriptWriter &w, int compress_flag) {
  bool atLineStart = true;
  for (;;) {
    int c = in.Get();
    switch (c) {
      case EOF:
        return;
      case ' ':
      case '\t':
        if (!atLineStart) w.Char(c);
        break;
      case '\n':
        w.Newline();
        atLineStart = compress_flag;
        break;
      case '#': {
        if (!atLineStart) {
          w.Char('#');
          break;
        }
        c = in.Get();
        if (c == '\n') {
          w.Newline();  // a lone "#"
        } else if (c == EOF) {
          return;
        } else if (!IsSpace(c) && c != '\\') {
          w.Char('#');  // "#!" and the like are text
          w.Char(c);
          atLineStart = false;
        } else {
          // A comment: a backslash hides the byte after it, and one before a
          // newline carries the comment on to the next line.
          for (;;) {
            if (c == EOF) break;
            if (c == '\n') {
              w.Newline();
              break;
            }
            if (c == '\\') {
              c = in.Get();
              if (c == '\n') {
                w.Newline();
                c = in.Get();
                continue;
              }
              if (c == EOF) break;
            }
            c = in.Get();
          }
          if (c == EOF) {
            w.LineBreakTest();
            return;
          }
        }
        break;
      }
      default:
        w.Char(c);
        atLineStart = false;
        break;
    }
    w.LineBreakTest();
  }
}

}  // namespace

void ProcessIncludeMacro(Run &r, int dynamicFlag, int krFlag) {
  int c = GetInput(r);
  if (c != '(') {
    PrintToken(r);
    PushBackIntoInput(r, c);
    return;
  }
  do c = GetInput(r);
  while (IsSpace(c));
  std::string &name = r.token;
  name.clear();
  while (c != EOF && !IsSpace(c) && c != ')') {
    name += static_cast<char>(c);
    c = GetInput(r);
  }
  while (c != EOF && c != ')') c = GetInput(r);

  if (name.empty()) {
    Diag(r, "ERROR: %.*s line %d: ZEL_INCLUDE without a file name\n", 150, r.fileName.c_str(),
         r.fileLine);
    ++r.errorCount;
    return;
  }

  std::string zPath;
  int lastErrno = ENOENT;
  int fd = -1;
  if (IsAbsolutePath(name)) {
    zPath = name;
    FixDirectorySeparators(zPath);
    fd = OpenScript(zPath, lastErrno);
  } else {
    zPath.reserve(name.size() + r.maxIncludePathLength + 2);
    for (const std::string &dir : r.includePath) {
      zPath.assign(dir).append("/").append(name);
      FixDirectorySeparators(zPath);
      fd = OpenScript(zPath, lastErrno);
      if (fd >= 0) break;
    }
  }
  if (fd < 0) {
    Diag(r, "ERROR: %.*s line %d: can't open include file \"%.*s\": %s\n", 150,
         r.fileName.c_str(), r.fileLine, 150, name.c_str(), std::strerror(lastErrno));
    ++r.errorCount;
  }

  if (dynamicFlag) {
    if (fd >= 0) close(fd);
    std::string source = zPath;
    if (!IsAbsolutePath(zPath)) {
      char cwd[5000];
      std::string dir = getcwd(cwd, sizeof cwd - 1) ? cwd : ".";
      FixDirectorySeparators(dir);
      source = dir + "/" + zPath;
    }
    r.out.Printf("Zel_Eval(__FILE__,__LINE__,\"s\",\"source %s\")",
                 CString(TclWord(source)).c_str());
    return;
  }
  if (fd < 0) return;
  if (r.filesRead) r.filesRead->push_back(zPath);

  FdInput file(fd, true);
  ByteReader in(file);
  ScriptWriter w(r.out, krFlag);
  w.Begin();
  try {
    EmbedScript(in, w, r.compress_flag);
  } catch (const InputError &e) {
    Diag(r, "ERROR: %.*s line %d: can't read include file \"%.*s\": %s\n", 150,
         r.fileName.c_str(), r.fileLine, 150, name.c_str(), std::strerror(e.err));
    ++r.errorCount;
  }
  w.End();
  r.out.Printf("#line %d \"%s\"\n", r.fileLine, CString(r.fileName).c_str());
  r.out.Printf("Zel_EvalInclude(\"%s\",_ZEL_script_); }", CString(name).c_str());
}

}  // namespace zel2c
