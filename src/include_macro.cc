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
#include "script_reading.h"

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

  // Writes the bytes [p, end) as Char and Newline write them one by one.
  void Bulk(const char *p, const char *end) {
#if ZEL_WIDE_VECTORS
    if (wide_) return BulkWide(p, end);
#endif
    BulkScan(nullptr, p, end);
  }

 private:
#if ZEL_WIDE_VECTORS
  // The whole scanner compiled for AVX2, so that the 32-byte classifier and
  // the list's shuffles are inlined and their constants made once.
  [[gnu::target("avx2"), gnu::flatten]] void BulkWide(const char *p, const char *end) {
    const EmbeddedConstants<kr> wideConstants;
    BulkScan(wideConstants, p, end);
  }
#endif

  // Bulk with the 32-byte classifier and its constants, or (given nullptr)
  // with the 16-byte one.  The scan runs on a copy of the writer: as far as
  // the compiler knows, a store to the output could change it where it
  // lives, so it would keep it in memory and read it at every stop; a copy
  // whose address is never taken stays in registers.
  template <typename WideConstants>
  [[gnu::always_inline]] void BulkScan(const WideConstants &wideConstants, const char *p,
                                       const char *end) {
    ScriptWriter w = *this;
    w.Scan(wideConstants, p, end);
    nChar_ = w.nChar_;
    question_ = w.question_;
  }

  template <typename WideConstants>
  [[gnu::always_inline]] void Scan([[maybe_unused]] const WideConstants &wideConstants,
                                   const char *p, const char *end) {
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
          chunkEnd = lim;
        }
        // Each stop in turn, taken from the bits.
        std::uint64_t stops = m.stops & ~std::uint64_t{0} << (p - base);
        while (stops) {
          const int at = std::countr_zero(stops);
          const char *const stop = base + at;
          // An empty run costs less than the branch that would skip it,
          // which the processor cannot foresee.
          if (!kr || stop > p) o = Run<wide>(o, p, stop);
          const auto c = static_cast<unsigned char>(*stop);
          p = stop + 1;
          stops &= stops - 1;
          o = LineBreak(c == '\n' ? NewlineText(o) : Text(o, c));
        }
        if (!kr || chunkEnd > p) o = Run<wide>(o, p, chunkEnd);
        p = chunkEnd;
        // On to the chunk that holds p.
        base += (p - base) & ~std::ptrdiff_t{63};
      }
      out_.Commit(o);
    }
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

  Writer &out_;
  [[maybe_unused]] bool wide_;  // Run::wideVectors
  int nChar_ = 0;
  bool question_ = false;  // the string form's last byte was a "?"
};

// How much of the script is read ahead of the byte being written: a segment,
// and the look-ahead of compression past its end.
constexpr std::ptrdiff_t kScriptSegment = 4096;

// Writes [p, q) as it is: in bulk, or one byte at a time, the reference the
// bulk path must match.
template <bool kr>
void WriteKept(ScriptWriter<kr> &w, const char *p, const char *q, bool bulk) {
  if (bulk) return w.Bulk(p, q);
  for (; p < q; ++p) {
    if (*p == '\n')
      w.Newline();
    else
      w.Char(static_cast<unsigned char>(*p));
    w.LineBreakTest();
  }
}

// Copies the script, dropping what compression drops: at the start of a
// line where a command may begin, its indentation and a comment that may
// go.  The first line is at its start even under -nocompress.  What a
// segment keeps is gathered first and written as one run: the writer's
// cost is in each call more than in each byte.
template <bool kr>
void EmbedScript(ByteReader &in, ScriptWriter<kr> &w, int compress_flag, bool bulk) {
  ScriptReading reading;
  reading.SetBulk(bulk);
  // A segment's kept bytes, with room for the copies' 16-byte stores, and
  // padding after them as after the block: the writer loads up to 64 bytes
  // past what it writes.
  const std::unique_ptr<char[]> gathered(new char[kScriptSegment + 16 + ByteReader::kPadding]());
  char *const stage = gathered.get();
  bool atLineStart = true;
  for (;;) {
    const bool more = in.Ensure(kScriptSegment + ScriptReading::kLookahead + 1);
    const char *p = in.Cursor(), *const end = in.Limit();
    if (p == end) return;
    const char *const lim = end - p > kScriptSegment ? p + kScriptSegment : end;
    const bool atEnd = !more;
    char *o = stage;
    // The bytes [kept, to): the block has padding for the loads past to.
    auto keep = [&o](const char *kept, const char *to) {
      for (std::ptrdiff_t k = 0; k < to - kept; k += 16) std::memcpy(o + k, kept + k, 16);
      o += to - kept;
    };
    const char *kept = p;
    while (p < lim) {
      if (atLineStart) {
        const char *s = p;
        while (s < lim && (*s == ' ' || *s == '\t')) ++s;
        if (s > p) {
          keep(kept, p);
          p = kept = s;
        }
        if (p == lim) break;
        if (*p == '#') {
          if (const char *q = reading.DroppableComment(p, end, atEnd)) {
            keep(kept, p);
            // Only its newlines remain.  One is a kept byte like any other;
            // the list form breaks its line once after several.
            const std::size_t n = CountByte(p, q, '\n');
            if (n <= 1) {
              if (n) *o++ = '\n';
            } else {
              WriteKept(w, stage, o, bulk);
              o = stage;
              for (std::size_t k = 0; k < n; ++k) w.Newline();
              w.LineBreakTest();
            }
            p = kept = q;
            atLineStart = compress_flag && q[-1] == '\n';
            continue;
          }
        }
        atLineStart = false;
      }
      // The rest of the line, its newline included.
      const char *nl = static_cast<const char *>(std::memchr(p, '\n', static_cast<std::size_t>(lim - p)));
      const char *const q = nl ? nl + 1 : lim;
      // Without compression the reading is asked nothing after the first
      // line's start, where it stands at the top of the script.
      if (compress_flag) reading.Feed(p, q, end, atEnd);
      p = q;
      if (nl) atLineStart = compress_flag && reading.AtCommandStart();
    }
    keep(kept, p);
    WriteKept(w, stage, o, bulk);
    in.Advance(p);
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
