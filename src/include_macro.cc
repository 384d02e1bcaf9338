// ZEL_INCLUDE: a script file embedded in the program as a static array (a
// string, or a character list under -K+R), or sourced at run time under
// -dynamic.
#include <array>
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

// The text of one byte on a line that is no longer at its start: in the
// character list an item, in the string form the byte's text (a "?" aside,
// which depends on the byte before it).
struct ByteText {
  char text[8];
  unsigned char len;
};

constexpr ByteText MakeText(int c, bool kr) {
  ByteText t{};
  auto add = [&t](int ch) { t.text[t.len++] = static_cast<char>(ch); };
  if (kr) add(' '), add('\'');
  if (IsBlank(c)) {
    add(' ');
  } else if (c == '"' || c == '\\' || (kr && c == '\'')) {
    add('\\'), add(c);
  } else if (kr && c == '\n') {
    add('\\'), add('n');
  } else if (IsPrint(c)) {
    add(c);
  } else {
    add('\\'), add('0' + (c >> 6)), add('0' + ((c >> 3) & 7)), add('0' + (c & 7));
  }
  if (kr) add('\''), add(',');
  return t;
}

template <bool kr>
constexpr std::array<ByteText, 256> kText = [] {
  std::array<ByteText, 256> table{};
  for (int c = 0; c < 256; ++c) table[c] = MakeText(c, kr);
  return table;
}();

// Writes the script's text in one of the two array forms.
class ScriptWriter {
 public:
  ScriptWriter(Writer &out, int krFlag) : out_(out), kr_(krFlag) {}

  void Begin() { out_.Write(kr_ ? "{ static char _ZEL_script_[] = {\n" : "{ static char _ZEL_script_[] = \n\""); }
  void End() { out_.Write(kr_ ? "0};\n" : "\";\n"); }

  // One byte on a line that is no longer at its start.
  void Char(int c) {
    char *o = out_.Reserve(kMaxText);
    out_.Commit(kr_ ? ListItem(o, static_cast<unsigned char>(c))
                    : StringText(o, static_cast<unsigned char>(c)));
  }

  void Newline() {
    if (kr_) {
      Char('\n');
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

  // Writes the script from p on, as the per-byte rules do, up to end or to a
  // "#" at the start of a line (the comment rule needs what follows it);
  // returns where it stopped.
  const char *Bulk(const char *p, const char *end, bool &atLineStart, int compress_flag) {
    while (p < end) {
      const char *stop = end - p > kChunk ? p + kChunk : end;
      char *o = out_.Reserve(kChunk * (kMaxText + 1));
      while (p < stop) {
        if (atLineStart) {
          while (p < stop && IsBlank(static_cast<unsigned char>(*p))) ++p;  // indentation
          if (p == stop) break;
          if (*p == '#') {
            out_.Commit(o);
            return p;
          }
        }
        if (!kr_) {
          // Printable bytes other than these three are their own text.
          const char *q = FindFirst(p, stop, [](auto c) {
            return (c < ' ') | (c > '~') | (c == '"') | (c == '\\') | (c == '?');
          });
          if (q > p) {
            std::memcpy(o, p, static_cast<std::size_t>(q - p));
            o += q - p;
            p = q;
            question_ = false;
            atLineStart = false;
            if (p == stop) break;
          }
        }
        auto c = static_cast<unsigned char>(*p++);
        if (c == '\n') {
          if (kr_) {
            o = ListItem(o, c);
            if (nChar_ > 12) *o++ = '\n', nChar_ = 0;
          } else {
            std::memcpy(o, "\\n\"\n\"", 5);
            o += 5;
            question_ = false;
          }
          atLineStart = compress_flag;
          continue;
        }
        if (kr_) {
          o = ListItem(o, c);
          if (nChar_ > 12) *o++ = '\n', nChar_ = 0;
        } else {
          o = StringText(o, c);
        }
        atLineStart = false;
      }
      out_.Commit(o);
    }
    return p;
  }

 private:
  static constexpr std::ptrdiff_t kChunk = 4096;
  static constexpr std::size_t kMaxText = sizeof(ByteText::text);

  // The texts are copied whole (kMaxText bytes) and then cut to length.
  char *ListItem(char *o, unsigned char c) {
    const ByteText &t = kText<true>[c];
    std::memcpy(o, t.text, kMaxText);
    ++nChar_;
    return o + t.len;
  }
  char *StringText(char *o, unsigned char c) {
    if (c == '?') {
      // A "??" pair would start a trigraph in strict C modes.
      if (question_) *o++ = '\\';
      *o++ = '?';
      question_ = true;
      return o;
    }
    const ByteText &t = kText<false>[c];
    std::memcpy(o, t.text, kMaxText);
    question_ = false;
    return o + t.len;
  }

  Writer &out_;
  int kr_;
  int nChar_ = 0;
  bool question_ = false;  // the string form's last byte was a "?"
};

// Copies the script, dropping indentation and comment lines as compression
// says; the first line is at its start even under -nocompress.  Without bulk
// every byte goes through the switch: the reference the bulk path must match.
void EmbedScript(ByteReader &in, ScriptWriter &w, int compress_flag, bool bulk) {
  bool atLineStart = true;
  for (;;) {
    if (bulk) in.Advance(w.Bulk(in.Cursor(), in.Limit(), atLineStart, compress_flag));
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
            // The bytes up to the next newline or backslash are dropped.
            in.Advance(FindFirst(in.Cursor(), in.Limit(),
                                 [](auto b) { return (b == '\n') | (b == '\\'); }));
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
    Diag(r, "ERROR: %.*s line %lld: ZEL_INCLUDE without a file name\n", 150, r.fileName.c_str(),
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
    Diag(r, "ERROR: %.*s line %lld: can't open include file \"%.*s\": %s\n", 150,
         r.fileName.c_str(), r.fileLine, 150, name.c_str(), std::strerror(lastErrno));
    ++r.errorCount;
  }

  if (dynamicFlag) {
    if (fd >= 0 && r.scriptCheck) CheckScriptFile(r, fd, zPath);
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
  // With the script check, the script's text is read back on its way out.
  std::unique_ptr<CheckedOutput> checked;
  std::unique_ptr<Writer> checkedWriter;
  if (r.scriptCheck) {
    checked = std::make_unique<CheckedOutput>(r, zPath);
    checkedWriter = std::make_unique<Writer>(*checked);
  }
  ScriptWriter w(checkedWriter ? *checkedWriter : r.out, krFlag);
  w.Begin();
  try {
    EmbedScript(in, w, r.compress_flag, r.fastPassThrough);
  } catch (const InputError &e) {
    Diag(r, "ERROR: %.*s line %lld: can't read include file \"%.*s\": %s\n", 150,
         r.fileName.c_str(), r.fileLine, 150, name.c_str(), std::strerror(e.err));
    ++r.errorCount;
  }
  w.End();
  if (checkedWriter) {
    checkedWriter->Flush();
    checked.reset();  // the end of the script
  }
  r.out.Printf("#line %lld \"%s\"\n", r.fileLine, CString(r.fileName).c_str());
  r.out.Printf("Zel_EvalInclude(\"%s\",_ZEL_script_); }", CString(name).c_str());
}

}  // namespace zel2c
