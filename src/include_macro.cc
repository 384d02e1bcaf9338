// ZEL_INCLUDE: a script file embedded in the program as a static array (a
// string, or a character list under -K+R), or sourced at run time under
// -dynamic.
#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "handlers.h"

namespace zel2c {

void FixDirectorySeparators(std::string &) {}  // "/" is this platform's separator

bool IsAbsolutePath(std::string_view zPath) { return !zPath.empty() && zPath[0] == '/'; }

namespace {

// Opens a script file for reading, without waiting: a FIFO with no writer
// would block the open.  A script file is a regular file (a directory, a
// FIFO or a device such as /dev/zero is none), and not the file that the
// output goes to, which would grow as fast as it is read.  Else -1, and
// zFailure says why.
int OpenScript(const std::string &zPath, const Output &output, std::string &zFailure) {
  int fd = OpenFile(zPath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    zFailure = std::strerror(errno);
    return -1;
  }
  struct stat st;
  const std::optional<FileId> out = output.Identity();
  if (fstat(fd, &st) != 0) {
    zFailure = std::strerror(errno);
  } else if (S_ISDIR(st.st_mode)) {
    zFailure = std::strerror(EISDIR);
  } else if (!S_ISREG(st.st_mode)) {
    zFailure = "not a regular file";
  } else if (out && out->err) {
    zFailure = std::string("can't tell whether it is the output file: ") + std::strerror(out->err);
  } else if (out == RegularFileId(fd)) {
    zFailure = "it is the output file";
  } else {
    // Reads of a regular file never wait anyway; the flag is dropped all the
    // same, where the flags can be read.
    if (const int flags = fcntl(fd, F_GETFL); flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
  }
  CloseFile(fd);
  return -1;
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
  if (c == ' ') {
    add(' ');
  } else if (c == '\t') {  // a tab in a string is data: it stays a tab
    add('\\'), add('t');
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

// Where a comment line may end: a backslash hides the byte after it.
constexpr ByteSet kCommentStop = MakeSet([](unsigned char c) { return c == '\n' || c == '\\'; });

// What a "#" at the start of a line begins, told by the byte after it: an
// empty comment (a newline follows), text ("#!" and the like), or a comment.
enum class HashStart { kLone, kText, kComment };
constexpr HashStart KindOfHash(int next) {
  if (next == '\n') return HashStart::kLone;
  if (!IsSpace(next) && next != '\\') return HashStart::kText;
  return HashStart::kComment;
}


// Writes the script's text in one of the two array forms.  What one byte, a
// newline and a line break of the list become is written here once, for the
// one-byte path and the bulk path alike.
template <bool kr>
class ScriptWriter {
 public:
  ScriptWriter(Writer &out, bool wide) : out_(out), wide_(wide) {}

  void Begin() { out_.Write(kr ? "static char _ZEL_script_[] = {\n" : "static char _ZEL_script_[] = \n\""); }
  void End() { out_.Write(kr ? "0};\n" : "\";\n"); }

  // The same three through the writer, for the one-byte path.
  void Char(int c) { out_.Commit(Text(out_.Reserve(kMaxText), static_cast<unsigned char>(c))); }
  void Newline() { out_.Commit(NewlineText(out_.Reserve(kMaxText))); }
  void LineBreakTest() { out_.Commit(LineBreak(out_.Reserve(1))); }

  // Writes the script from p on, as the one-byte path does, up to end or to
  // a place that needs what lies past end (a "#" at the start of a line
  // whose comment does not end in the segment); returns where it stopped.
  const char *Bulk(const char *p, const char *end, bool &atLineStart, int compress_flag) {
#if ZEL_WIDE_VECTORS
    if (wide_) return BulkWide(p, end, atLineStart, compress_flag);
#endif
    return BulkScan(nullptr, p, end, atLineStart, compress_flag);
  }

 private:
#if ZEL_WIDE_VECTORS
  // The whole scanner compiled for AVX2, so that the 32-byte classifier and
  // the list's shuffles are inlined and their constants made once.
  [[gnu::target("avx2"), gnu::flatten]] const char *BulkWide(const char *p, const char *end,
                                                             bool &atLineStart, int compress_flag) {
    const EmbeddedConstants<kr> wideConstants;
    return BulkScan(wideConstants, p, end, atLineStart, compress_flag);
  }
#endif

  // Bulk with the 32-byte classifier and its constants, or (given nullptr)
  // with the 16-byte one.  The scan runs on a copy of the writer and of the
  // line-start flag: as far as the compiler knows, a store to the output
  // could change them where they live, so it would keep them in memory and
  // read them at every stop; a copy whose address is never taken stays in
  // registers.
  template <typename WideConstants>
  [[gnu::always_inline]] const char *BulkScan(const WideConstants &wideConstants, const char *p,
                                              const char *end, bool &atLineStart,
                                              int compress_flag) {
    ScriptWriter w = *this;
    bool lineStart = atLineStart;
    p = w.Scan(wideConstants, p, end, lineStart, compress_flag);
    nChar_ = w.nChar_;
    question_ = w.question_;
    atLineStart = lineStart;
    return p;
  }

  template <typename WideConstants>
  [[gnu::always_inline]] const char *Scan([[maybe_unused]] const WideConstants &wideConstants,
                                          const char *p, const char *end, bool &atLineStart,
                                          int compress_flag) {
    constexpr bool wide = !std::is_same_v<WideConstants, std::nullptr_t>;
    while (p < end) {
      const char *const lim = end - p > kChunk ? p + kChunk : end;
      char *o = out_.Reserve(kChunk * (kMaxText + 1) + kSlack);
      // The chunks are 64 bytes apart from the start of the segment.
      const char *base = p;
      while (p < lim) {
        ScriptBits m;
#if ZEL_WIDE_VECTORS
        if constexpr (wide)
          m = ClassifyEmbeddedWide<kr>(base, wideConstants);
        else
#endif
          m = ClassifyEmbedded<kr>(base);
        const char *chunkEnd = base + 64;
        if (const std::ptrdiff_t left = lim - base; left < 64) {
          // Past lim no byte is a stop and every byte a blank, so the scan
          // of the chunk ends at lim.
          const std::uint64_t past = ~std::uint64_t{0} << left;
          m.stops &= ~past;
          m.blanks |= past;
          chunkEnd = lim;
        }
        // The bytes of the chunk from p on.
        std::uint64_t ahead = ~std::uint64_t{0} << (p - base);
        for (;;) {
          if (atLineStart) {
            const std::uint64_t text = ~m.blanks & ahead;
            if (!text) {  // indentation to the end of the chunk
              p = chunkEnd;
              break;
            }
            p = base + std::countr_zero(text);
            if (*p == '#') {
              const char *q = Hash(o, p, {base, chunkEnd, m.stops}, lim, end, atLineStart);
              if (!q) {
                out_.Commit(o);
                return p;
              }
              p = q;
              if (p - base >= 64) break;
              ahead = ~std::uint64_t{0} << (p - base);
              continue;
            }
            atLineStart = false;
            ahead = ~std::uint64_t{0} << (p - base);
          }
          // Each stop in turn, taken from the bits; a newline that starts a
          // line whose indentation is dropped goes back to the search for
          // its text.
          std::uint64_t stops = m.stops & ahead;
          while (stops) {
            const int at = std::countr_zero(stops);
            const char *const stop = base + at;
            // An empty run costs less than the branch that would skip it,
            // which the processor cannot foresee.
            if (!kr || stop > p) o = Run<wide>(o, p, stop);
            const auto c = static_cast<unsigned char>(*stop);
            p = stop + 1;
            stops &= stops - 1;
            if (c == '\n') {
              o = LineBreak(NewlineText(o));
              if (compress_flag) {
                atLineStart = true;
                ahead = ~std::uint64_t{1} << at;  // the bytes after the newline
                break;
              }
            } else {
              o = LineBreak(Text(o, c));
            }
          }
          if (atLineStart) continue;
          if (!kr || chunkEnd > p) o = Run<wide>(o, p, chunkEnd);
          p = chunkEnd;
          break;
        }
        // On to the chunk that holds p.
        base += (p - base) & ~std::ptrdiff_t{63};
      }
      out_.Commit(o);
    }
    return p;
  }

  static constexpr std::ptrdiff_t kChunk = 4096;
  static constexpr std::size_t kMaxText = sizeof(ByteText::text);
  // Room for the stores that run up to 80 bytes past what they keep, and
  // for the item of a "#" and the byte after it that may lie past a segment.
  static constexpr std::size_t kSlack = 128;

  // One byte on a line that is no longer at its start.  The texts are
  // copied whole (kMaxText bytes) and then cut to length.
  char *Text(char *o, unsigned char c) {
    if constexpr (kr) {
      const ByteText &t = kText<true>[c];
      std::memcpy(o, t.text, kMaxText);
      ++nChar_;
      return o + t.len;
    } else {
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
  }

  char *NewlineText(char *o) {
    if constexpr (kr) {
      return Text(o, '\n');
    } else {
      std::memcpy(o, "\\n\"\n\"", 5);
      question_ = false;
      return o + 5;
    }
  }

  // The character list breaks its lines after 13 items.
  char *LineBreak(char *o) {
    if (kr && nChar_ > 12) {
      *o++ = '\n';
      nChar_ = 0;
    }
    return o;
  }

  // A run of bytes that are no stops (perhaps none), as Text and LineBreak
  // write them one by one: copied as they are in the string form; in the list form each
  // becomes its item, stored as one word (or 16 at a time where vectors
  // are wide).  Stores reach up to 80 bytes past the end.
  template <bool wide>
  char *Run(char *o, const char *p, const char *q) {
    if constexpr (!kr || std::endian::native != std::endian::little) {
      if constexpr (kr) {
        while (p < q) o = LineBreak(Text(o, static_cast<unsigned char>(*p++)));
        return o;
      }
      // Most runs are shorter than 32 bytes.
      if constexpr (wide) {
        typedef char Chars32 __attribute__((vector_size(32)));
        Chars32 v;
        std::memcpy(&v, p, 32);
        std::memcpy(o, &v, 32);
      } else {
        std::memcpy(o, p, 16);
        std::memcpy(o + 16, p + 16, 16);
      }
      for (std::ptrdiff_t k = 32; k < q - p; k += 16) std::memcpy(o + k, p + k, 16);
      question_ = question_ && q == p;
      return o + (q - p);
    } else {
#if ZEL_WIDE_VECTORS
      if constexpr (wide) return ListItemsWide(o, p, q, nChar_);
#endif
      while (p < q) {
        // The items up to the next line break, each " 'c',".
        const std::ptrdiff_t n = std::min<std::ptrdiff_t>(q - p, 13 - nChar_);
        for (std::ptrdiff_t k = 0; k < n; ++k) {
          // " '", the byte, "',": the first five bytes of the word in memory.
          const std::uint64_t item =
              0x2c27002720u | std::uint64_t{static_cast<unsigned char>(p[k])} << 16;
          std::memcpy(o, &item, 8);
          o += 5;
        }
        p += n;
        nChar_ += static_cast<int>(n);
        o = LineBreak(o);
      }
      return o;
    }
  }

  // The 64 bytes from base (up to end, at most lim) and their stops.
  struct Chunk {
    const char *base;
    const char *end;
    std::uint64_t stops;
  };

  // The first newline or backslash in [q, lim): a comment ends at one of
  // the chunk's stops, which most comments do not outrun.
  static const char *CommentStop(const Chunk &chunk, const char *q, const char *lim) {
    static_assert([] {
      for (int c = 0; c < 256; ++c)
        if (kCommentStop[c] && !kEmbeddedStop<kr>[c]) return false;
      return true;
    }());
    if (const std::ptrdiff_t at = q - chunk.base; at < 64) {
      for (std::uint64_t s = chunk.stops & ~std::uint64_t{0} << at; s; s &= s - 1) {
        const char *const stop = chunk.base + std::countr_zero(s);
        if (kCommentStop[static_cast<unsigned char>(*stop)]) return stop;
      }
      q = chunk.end;
    }
    return FindFirst<kCommentStop>(q, lim);
  }

  // A "#" at the start of a line, at p in chunk: the comment rule, as the
  // one-byte path applies it.  Returns where the scan goes on, or nullptr
  // when that needs bytes past end (the byte after the "#") or past lim (the
  // end of a comment): the one-byte path then takes the "#".
  const char *Hash(char *&o, const char *p, const Chunk &chunk, const char *lim, const char *end,
                   bool &atLineStart) {
    if (end - p < 2) return nullptr;
    const auto next = static_cast<unsigned char>(p[1]);
    switch (KindOfHash(next)) {
      case HashStart::kLone:
        o = LineBreak(NewlineText(o));
        return p + 2;
      case HashStart::kText:
        o = LineBreak(Text(Text(o, '#'), next));
        atLineStart = false;
        return p + 2;
      case HashStart::kComment: {
        // Dropped up to its newline; a backslash hides the byte after it,
        // and one before a newline carries the comment on to the next line.
        int nNewlines = 0;
        const char *q = p + 1;
        for (;;) {
          q = CommentStop(chunk, q, lim);
          if (q == lim) return nullptr;
          if (*q == '\\') {
            if (lim - q < 2) return nullptr;
            nNewlines += q[1] == '\n';
            q += 2;
            continue;
          }
          ++nNewlines;
          ++q;
          break;
        }
        for (int i = 0; i < nNewlines; ++i) o = NewlineText(o);
        o = LineBreak(o);
        return q;
      }
    }
    return nullptr;
  }

  Writer &out_;
  [[maybe_unused]] bool wide_;  // Run::wideVectors
  int nChar_ = 0;
  bool question_ = false;  // the string form's last byte was a "?"
};

// Copies the script, dropping indentation and comment lines as compression
// says; the first line is at its start even under -nocompress.  Without bulk
// every byte goes through the switch: the reference the bulk path must match.
template <bool kr>
void EmbedScript(ByteReader &in, ScriptWriter<kr> &w, int compress_flag, bool bulk) {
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
        if (c == EOF) return;
        switch (KindOfHash(c)) {
          case HashStart::kLone:
            w.Newline();
            break;
          case HashStart::kText:
            w.Char('#');
            w.Char(c);
            atLineStart = false;
            break;
          case HashStart::kComment:
            // A backslash hides the byte after it, and one before a newline
            // carries the comment on to the next line.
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
              if (bulk)
                in.Advance(FindFirst<kCommentStop>(in.Cursor(), in.Limit()));
              c = in.Get();
            }
            if (c == EOF) {
              w.LineBreakTest();
              return;
            }
            break;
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

// The script file's text in the array form chosen by kr, written to out.
template <bool kr>
void EmbedScriptFile(Run &r, Writer &out, ByteReader &in, const std::string &name) {
  ScriptWriter<kr> w(out, r.wideVectors);
  w.Begin();
  try {
    EmbedScript(in, w, r.compress_flag, r.fastPassThrough);
  } catch (const InputError &e) {
    Error(r, "ERROR: %.*s line %lld: can't read include file \"%.*s\": %s\n", 150,
          r.fileName.c_str(), r.fileLine, 150, name.c_str(), std::strerror(e.err));
  }
  w.End();
}

// The string form is one literal as long as the script, which a pedantic
// compiler reports as longer than C99 requires compilers to support (4095
// bytes; clang's C++ limit is 65536).  The compilers that know the warning
// are told to drop it for this one definition; others see nothing.  The
// directives stand outside what the script check reads back, which would take
// the quoted option for script text.
constexpr char kOverlengthOff[] =
    "#if defined __GNUC__\n"
    "#pragma GCC diagnostic push\n"
    "#pragma GCC diagnostic ignored \"-Woverlength-strings\"\n"
    "#endif\n";
constexpr char kOverlengthOn[] =
    "#if defined __GNUC__\n"
    "#pragma GCC diagnostic pop\n"
    "#endif\n";

}  // namespace

void ProcessIncludeMacro(Run &r) {
  const long long line = r.fileLine;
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
  // Only the first word names a file; what follows it is reported, and the
  // file is still read.
  while (IsSpace(c)) c = GetInput(r);
  std::string extra;
  while (c != EOF && c != ')') {
    extra += static_cast<char>(c);
    c = GetInput(r);
  }
  if (!name.empty() && !extra.empty()) {
    const std::size_t end = static_cast<std::size_t>(
        std::find_if(extra.begin(), extra.end(), [](char ch) { return IsSpace(ch); }) -
        extra.begin());
    const bool more = extra.find_first_not_of(" \t\n\v\f\r", end) != extra.npos;
    Error(r,
          "%s:%lld: ZEL_INCLUDE names more than one file: only \"%.*s\" is read, not \"%.*s\"%s; "
          "write one ZEL_INCLUDE for each file\n",
          r.fileName.c_str(), line, 150, name.c_str(), static_cast<int>(std::min<std::size_t>(end, 150)),
          extra.c_str(), more ? " and what follows it" : "");
  }
  if (!name.empty() && c == EOF)
    Error(r, "%s:%lld: ZEL_INCLUDE( is not closed: no \")\" before the end of the input\n",
          r.fileName.c_str(), line);

  if (name.empty()) {
    Error(r, "ERROR: %.*s line %lld: ZEL_INCLUDE without a file name\n", 150,
          r.fileName.c_str(), r.fileLine);
    return KeepLineNumbers(r, line);
  }

  std::string zPath, zFailure = std::strerror(ENOENT);
  int fd = -1;
  if (IsAbsolutePath(name)) {
    zPath = name;
    FixDirectorySeparators(zPath);
    fd = OpenScript(zPath, r.out.Sink(), zFailure);
  } else {
    zPath.reserve(name.size() + r.maxIncludePathLength + 2);
    for (const std::string &dir : r.includePath) {
      zPath.assign(dir).append("/").append(name);
      FixDirectorySeparators(zPath);
      fd = OpenScript(zPath, r.out.Sink(), zFailure);
      if (fd >= 0) break;
    }
  }
  if (fd < 0) {
    Error(r, "ERROR: %.*s line %lld: can't open include file \"%.*s\": %s\n", 150,
          r.fileName.c_str(), r.fileLine, 150, name.c_str(), zFailure.c_str());
  }

  if (r.dynamicFlag) {
    if (fd >= 0 && r.scriptCheck) CheckScriptFile(r, fd, zPath);
    if (fd >= 0) CloseFile(fd);
    std::string source = zPath;
    if (!IsAbsolutePath(zPath)) {
      std::string dir = CurrentDirectory().value_or(".");
      FixDirectorySeparators(dir);
      source = dir + "/" + zPath;
    }
    r.out.Printf("Zel_Eval(__FILE__,__LINE__,\"s\",\"source %s\")",
                 CString(TclWord(source)).c_str());
    return KeepLineNumbers(r, line);
  }
  if (fd < 0) return KeepLineNumbers(r, line);
  if (r.filesRead) r.filesRead->push_back(zPath);

  FdInput file(fd, true);
  ByteReader in(file);
  // One statement that takes the user's ";" as its own, so that the macro
  // may be the body of an if that has an else.
  if (r.krFlag) {
    r.out.WriteLiteral("do { ");
  } else {
    r.out.WriteLiteral("do {\n");
    r.out.WriteLiteral(kOverlengthOff);
  }
  // With the script check, the script's text is read back on its way out.
  std::unique_ptr<CheckedOutput> checked;
  std::unique_ptr<Writer> checkedWriter;
  if (r.scriptCheck) {
    checked = std::make_unique<CheckedOutput>(r, zPath);
    checkedWriter = std::make_unique<Writer>(*checked);
  }
  Writer &out = checkedWriter ? *checkedWriter : r.out;
  if (r.krFlag)
    EmbedScriptFile<true>(r, out, in, name);
  else
    EmbedScriptFile<false>(r, out, in, name);
  if (checkedWriter) {
    checkedWriter->Flush();
    checked.reset();  // the end of the script
  }
  if (!r.krFlag) r.out.WriteLiteral(kOverlengthOn);
  WriteLineDirective(r, r.fileLine);
  r.resyncLines = true;
  r.out.Printf("Zel_EvalInclude(\"%s\",_ZEL_script_); } while (0)", CString(name).c_str());
}

}  // namespace zel2c
