// zel2c: translates C with inline Tcl macros into plain C.
//
// The run state, the token kinds and the helpers that every part of the
// translator shares.  Each macro handler is a free function over one Run.
#pragma once

#include <array>
#include <bit>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "script_check.h"

namespace zel2c {

// ---- Byte streams handed to the translator ----------------------------------

/// Which regular file a stream reads or writes (its device and inode).
struct FileId {
  std::uint64_t dev, ino;
  bool operator==(const FileId &) const = default;
};

/// A source of bytes.  Read returns the number of bytes stored (0 at the end
/// of input), or -1 with errno set.
class Input {
 public:
  virtual ~Input() = default;
  virtual std::ptrdiff_t Read(char *buf, std::size_t n) = 0;
  /// The regular file read, if it is one.
  virtual std::optional<FileId> Identity() const { return std::nullopt; }
};

/// A sink of bytes.  Write returns false with errno set when not all of the
/// bytes could be written.
class Output {
 public:
  virtual ~Output() = default;
  virtual bool Write(const char *p, std::size_t n) = 0;
  /// The regular file written, if it is one.
  virtual std::optional<FileId> Identity() const { return std::nullopt; }
};

/// The regular file open on a descriptor, if it is one.
std::optional<FileId> RegularFileId(int fd);

/// The current directory, at any length; nothing when it cannot be read.
std::optional<std::string> CurrentDirectory();

/// The rules for reading through a system call such as read(2): an
/// interrupted call is made again, and when a non-blocking descriptor has
/// nothing yet (EAGAIN) it is waited for.  Every other failure is returned.
class CallInput : public Input {
 public:
  std::ptrdiff_t Read(char *buf, std::size_t n) final;

 protected:
  /// One call: the bytes stored, 0 at the end, or -1 with errno set.
  virtual std::ptrdiff_t ReadOnce(char *buf, std::size_t n) = 0;
  /// Waits until there is something to read; false with errno set.
  virtual bool AwaitReadable() = 0;
};

/// The same for writing through a call such as write(2), which may also
/// take fewer bytes than it was given; a call that takes none is an error
/// (EIO), not a reason to try again for ever.
class CallOutput : public Output {
 public:
  bool Write(const char *p, std::size_t n) final;

 protected:
  virtual std::ptrdiff_t WriteOnce(const char *p, std::size_t n) = 0;
  /// Waits until there is room to write; false with errno set.
  virtual bool AwaitWritable() = 0;
};

/// A POSIX file descriptor, closed on destruction when owned.
class FdInput : public CallInput {
 public:
  explicit FdInput(int fd, bool owned = false) : fd_(fd), owned_(owned) {}
  ~FdInput() override;
  FdInput(const FdInput &) = delete;
  FdInput &operator=(const FdInput &) = delete;
  std::optional<FileId> Identity() const override;

 protected:
  std::ptrdiff_t ReadOnce(char *buf, std::size_t n) override;
  bool AwaitReadable() override;

 private:
  int fd_;
  bool owned_;
};

class FdOutput : public CallOutput {
 public:
  explicit FdOutput(int fd) : fd_(fd) {}
  std::optional<FileId> Identity() const override;

 protected:
  std::ptrdiff_t WriteOnce(const char *p, std::size_t n) override;
  bool AwaitWritable() override;

 private:
  int fd_;
};

class StringInput : public Input {
 public:
  explicit StringInput(std::string text) : text_(std::move(text)) {}
  std::ptrdiff_t Read(char *buf, std::size_t n) override;

 private:
  std::string text_;
  std::size_t pos_ = 0;
};

class StringOutput : public Output {
 public:
  bool Write(const char *p, std::size_t n) override {
    text.append(p, n);
    return true;
  }
  std::string text;
};

// ---- Failures ------------------------------------------------------------------

/// Ends a translation at once; the message has already been written.
struct FatalError {
  int status = 1;
};

/// Writing the translated text failed; errno-style code.
struct OutputError {
  int err;
};

/// Reading an input failed; errno-style code.
struct InputError {
  int err;
};

// ---- Buffered reading and writing --------------------------------------------

/// A block reader with one byte of push-back.  The byte before the current
/// position is always kept in the buffer (also across a refill), so handing a
/// byte back is a decrement of the position.
class ByteReader {
 public:
  static constexpr std::size_t kBlock = 1 << 16;
  /// Bytes after the block that may be read (they mean nothing), so that a
  /// scanner can load 64 bytes from any position before the limit.
  static constexpr std::size_t kPadding = 64;
  static constexpr int kEof = EOF;

  // The block is not cleared: zeroing 64 KiB costs more than a small
  // input's whole translation.  Only the bytes a scanner may look at beyond
  // what was read, the padding after the limit, are given a value (here
  // and at every refill).
  explicit ByteReader(Input &in) : in_(&in), buf_(new char[kBlock + 1 + kPadding]) {
    std::memset(buf_.get(), 0, 1 + kPadding);
  }

  int Get() {
    if (pos_ < end_) return static_cast<unsigned char>(buf_[pos_++]);
    return Refill();
  }
  void Unget(int c) {
    if (c == kEof) return;  // the input stays at its end
    assert(pos_ != pushFloor_ && "two bytes handed back in a row");
    --pos_;
    pushFloor_ = pos_;
  }

  // Bulk access for the scanners: the unread bytes of the current block.
  const char *Cursor() const { return buf_.get() + pos_; }
  const char *Limit() const { return buf_.get() + end_; }
  void Advance(const char *to) { pos_ = static_cast<std::size_t>(to - buf_.get()); }
  /// Reads the next block, keeping the last byte before it; false at the
  /// end.  Throws InputError when the read fails.
  bool Fill();

 private:
  int Refill() { return Fill() ? static_cast<unsigned char>(buf_[pos_++]) : kEof; }

  Input *in_;
  std::unique_ptr<char[]> buf_;
  std::size_t pos_ = 1, end_ = 1;
  std::size_t pushFloor_ = 0;
  bool eof_ = false;
};

/// The output writer: one large buffer, one call per run of text.
class Writer {
 public:
  static constexpr std::size_t kBlock = 1 << 18;

  explicit Writer(Output &out) : out_(&out), buf_(new char[kBlock]) {}

  void Put(char c) {
    if (n_ == kBlock) Flush();
    buf_[n_++] = c;
  }
  void Write(const char *p, std::size_t len) {
    if (len > kBlock - n_) return WriteAfterFlush(p, len);
    std::memcpy(buf_.get() + n_, p, len);
    n_ += len;
  }
  void Write(std::string_view s) { Write(s.data(), s.size()); }
  /// A string literal, copied with a size known when compiled.
  template <std::size_t N>
  void WriteLiteral(const char (&s)[N]) {
    Write(s, N - 1);
  }
  /// Room for n bytes (at most kBlock) to be stored at the pointer returned;
  /// Commit then takes the end of what was stored.
  char *Reserve(std::size_t n) {
    if (kBlock - n_ < n) Flush();
    return buf_.get() + n_;
  }
  void Commit(const char *end) { n_ = static_cast<std::size_t>(end - buf_.get()); }
  /// Where the text goes.
  const Output &Sink() const { return *out_; }
  /// printf-style, for the short texts of the output frame.
  void Printf(const char *fmt, ...) __attribute__((format(printf, 2, 3)));
  void Flush();

 private:
  void WriteAfterFlush(const char *p, std::size_t len);

  Output *out_;
  std::unique_ptr<char[]> buf_;
  std::size_t n_ = 0;
};

/// Text held back in memory, such as the argument list of an inline macro:
/// a byte array that doubles when full and never shrinks; appends are
/// inline stores.
class TextBuffer {
 public:
  void clear() { n_ = 0; }
  void append(const char *p, std::size_t len) {
    if (cap_ - n_ <= len) Grow(len + 1);  // so that even an empty append has a buffer
    std::memcpy(buf_.get() + n_, p, len);
    n_ += len;
  }
  TextBuffer &operator+=(char c) {
    if (n_ == cap_) Grow(1);
    buf_[n_++] = c;
    return *this;
  }
  TextBuffer &operator+=(std::string_view s) {
    append(s.data(), s.size());
    return *this;
  }
  operator std::string_view() const { return {buf_ ? buf_.get() : "", n_}; }
  /// Room for n bytes to be stored at the pointer returned; Commit then
  /// takes the end of what was stored.
  char *Reserve(std::size_t n) {
    if (cap_ - n_ < n || !buf_) Grow(n);
    return buf_.get() + n_;
  }
  void Commit(const char *end) { n_ = static_cast<std::size_t>(end - buf_.get()); }

 private:
  void Grow(std::size_t len);
  std::unique_ptr<char[]> buf_;
  std::size_t n_ = 0, cap_ = 0;
};

// ---- Tokens ------------------------------------------------------------------

enum egTokenType {
  SPACE = 0,
  LEFT_PAREN = 1,
  RIGHT_PAREN = 2,
  LEFT_BRACE = 3,   // never produced
  RIGHT_BRACE = 4,  // never produced
  BEGIN_TCL = 5,
  BEGIN_TCL_INT = 6,
  BEGIN_TCL_STR = 7,
  BEGIN_TCL_DBL = 8,
  INCLUDE_TCL = 9,
  DEFINE_PROC = 10,
  INSTALL_CMDS = 11,
  NEWLINE = 12,
  END_OF_FILE = 13,
  MISCELLANEOUS = 14,
};

// ---- Options and run state ----------------------------------------------------

struct Options {
  int dynamicFlag = 0;    // "-dynamic": scripts are sourced at run time
  int krFlag = 0;         // "-K+R": pre-standard declarations, character lists
  int compress_flag = 1;  // "-nocompress" sets 0
  /// The "-I" directories in command-line order ("." is always searched first).
  std::vector<std::string> includeDirs;
  /// Scan runs of ordinary text in bulk, straight from the read block: C text,
  /// macro text and embedded scripts.  Off, every byte takes the one-at-a-time
  /// path, the reference that the tests and the fuzzer compare the bulk path with.
  bool fastPassThrough = true;
  /// Use 32-byte vectors where the processor has them (AVX2); off, the
  /// 16-byte path that every processor runs.
  bool wideVectors = true;
  /// When set, the path of every script file embedded is appended here.
  std::vector<std::string> *filesRead = nullptr;
  /// "--check-scripts": syntax errors in scripts are reported as warnings
  /// (kWarn) or counted as errors (kError).
  enum CheckScripts { kNoCheck, kWarn, kError } checkScripts = kNoCheck;
};

struct Run;

/// The script check of "--check-scripts": the checker, the reader that takes
/// the script back from the C written for it, and where reports go.
struct ScriptChecking {
  ScriptChecking(Run &r, bool asErrors);
  ScriptCheck check;
  LiteralReader reader;
  std::string file;     // the file whose lines the script's are
  std::size_t fed = 0;  // bytes of the inline macro's arguments read so far
};

struct Run {
  Run(Input &in, std::string name, Output &out, Output &diagnostics, const Options &opts);

  // Input and tokens.
  ByteReader fileIn;
  std::string fileName;  // as given, or "(stdin)"
  long long fileLine = 1;  // wide enough for any input's line count
  std::string token;     // text of the current token (NULs are bytes like any other)
  egTokenType tokenType = SPACE;
  /// Only blanks and tabs since the start of the input or of a line (the
  /// end of a directive or a line comment, whose token holds the newline,
  /// counts as one): where a "#" begins a directive.
  bool lineStart = true;
  // While set, a long token is written as it is read and token keeps its
  // end; tokenWritten counts the bytes of the current token written so.
  bool streamToken = false;
  std::size_t tokenWritten = 0;

  // The argument list of the inline macro being translated.
  TextBuffer diversion;

  // Where script files are searched: "." first, then every "-I" directory.
  std::vector<std::string> includePath;
  std::size_t maxIncludePathLength = 1;
  int compress_flag = 1;
  int krFlag = 0;
  bool fastPassThrough = true;
  bool wideVectors = false;  // Options::wideVectors, where the processor has them

  int errorCount = 0;
  std::vector<std::string> *filesRead = nullptr;  // Options::filesRead
  std::unique_ptr<ScriptChecking> scriptCheck;  // only with "--check-scripts"

  Writer out;
  Output *diag;
};

// ---- Entry points ------------------------------------------------------------------

/// Translates one input.  Returns the exit status: the number of counted
/// errors (at most 255), or 1 after a fatal error.  All output written before
/// a fatal error is kept.
int Translate(Input &in, const std::string &fileName, Output &out, Output &diag,
              const Options &opts);

/// The whole command line: parses args (args[0] is the program's name), opens
/// the input (or uses standardInput), translates, and returns the exit status.
int RunCommandLine(const std::vector<std::string> &args, Input &standardInput,
                   Output &standardOutput, Output &standardError);

// ---- Shared helpers -----------------------------------------------------------------

// C-locale classes; bytes of 128 and above belong to none.
constexpr bool IsBlank(int c) { return c == ' ' || c == '\t'; }
constexpr bool IsSpace(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
constexpr bool IsAlnum(int c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
constexpr bool IsWordChar(int c) { return IsAlnum(c) || c == '_'; }
constexpr bool IsPrint(int c) { return c >= ' ' && c <= '~'; }

// ---- Bulk scanning ----------------------------------------------------------------
//
// The scanners look at 16 bytes at a time where the compiler offers vector
// types, and at one byte at a time otherwise; both give the same answers.

// Whether a scanner may have a version for 32-byte vectors, chosen when the
// program runs.
#if defined(__GNUC__) && defined(__x86_64__)
#define ZEL_WIDE_VECTORS 1
#else
#define ZEL_WIDE_VECTORS 0
#endif
/// Whether the processor running this has 32-byte vectors (AVX2).
bool HasWideVectors();

#if defined(__GNUC__)
typedef unsigned char Bytes16 __attribute__((vector_size(16)));

/// Bit i set when lane i (the byte at the i-th address) of a comparison's
/// result is set; lanes are 0 or 0xff.
inline unsigned LaneMask(Bytes16 lanes) {
#if defined(__SSE2__)
  typedef char Chars16 __attribute__((vector_size(16)));
  return static_cast<unsigned>(__builtin_ia32_pmovmskb128((Chars16)lanes));
#else
  unsigned m = 0;
  for (int i = 0; i < 16; ++i) m |= (lanes[i] & 1u) << i;
  return m;
#endif
}
#endif

/// The number of bits set in a 16-bit mask.  std::popcount is a library call
/// on processors without a population count instruction.
inline int BitCount16(unsigned m) {
  static constexpr auto kBits = [] {
    std::array<unsigned char, 256> bits{};
    for (unsigned i = 0; i < 256; ++i) bits[i] = static_cast<unsigned char>(std::popcount(i));
    return bits;
  }();
  return kBits[m & 0xff] + kBits[(m >> 8) & 0xff];
}

/// The number of bits set in a 64-bit mask, without a library call.
inline int BitCount64(std::uint64_t m) {
  m -= (m >> 1) & 0x5555555555555555u;
  m = (m & 0x3333333333333333u) + ((m >> 2) & 0x3333333333333333u);
  m = (m + (m >> 4)) & 0x0f0f0f0f0f0f0f0fu;
  return static_cast<int>((m * 0x0101010101010101u) >> 56);
}

/// The index of the first set bit, counted from the byte at the lowest address.
inline int Lowest(std::uint64_t x) {
  if constexpr (std::endian::native == std::endian::little)
    return std::countr_zero(x);
  else
    return std::countl_zero(x);
}

/// The first byte in [p, end) for which is(c) holds, or end.  `is` is called
/// with a byte as an unsigned char and, where vectors exist, with 16 of
/// them as Bytes16, and must give the same answer for each lane; write it
/// with == < > | & on its argument and byte constants.
template <typename Pred>
inline const char *FindFirst(const char *p, const char *end, Pred is) {
#if defined(__GNUC__)
  for (; end - p >= 16; p += 16) {
    Bytes16 v;
    std::memcpy(&v, p, 16);
    auto lanes = (Bytes16)is(v);
    std::uint64_t half[2];
    std::memcpy(half, &lanes, 16);
    if (half[0] | half[1]) {
      int bit = half[0] ? Lowest(half[0]) : 64 + Lowest(half[1]);
      return p + bit / 8;
    }
  }
#endif
  while (p < end && !is(static_cast<unsigned char>(*p))) ++p;
  return p;
}

/// CountByte for ranges of 16 bytes or more.
std::size_t CountLongRun(const char *p, const char *end, char c);
/// The number of bytes c in [p, end).  The 16 bytes from p must be readable,
/// as they are from anywhere in a ByteReader's block.
inline std::size_t CountByte(const char *p, const char *end, char c) {
#if defined(__GNUC__)
  if (const std::ptrdiff_t n = end - p; n < 16) {  // most runs between macros
    Bytes16 v;
    std::memcpy(&v, p, 16);
    return static_cast<std::size_t>(
        BitCount16(LaneMask((Bytes16)(v == static_cast<unsigned char>(c))) & ((1u << n) - 1)));
  }
#endif
  return CountLongRun(p, end, c);
}

/// A name that can follow an identifier prefix: with baseOnly only the part
/// after the last "/" and "\\"; then every non-alphanumeric byte becomes "_" and
/// upper case becomes lower case.
std::string SanitizeName(std::string_view name, bool baseOnly);

/// Appends s as the body of a C string literal: backslash, double quote and
/// newline escaped, other control bytes as three-digit octal, and the second
/// "?" of "??" escaped so that no trigraph forms.
void AppendCString(std::string &out, std::string_view s);
std::string CString(std::string_view s);

/// Writes a diagnostic (printf-style) to the run's diagnostic stream.
void Diag(Run &r, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
/// Writes a diagnostic and ends the translation.
[[noreturn]] void Fatal(Run &r, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
/// Formats a diagnostic for any Output, in the manner of printf.
void WriteDiag(Output &diag, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

// ---- Reader and tokenizer (reader.cc) -------------------------------------------------

inline int GetInput(Run &r) {
  int c = r.fileIn.Get();
  if (c == '\n') ++r.fileLine;
  return c;
}
inline void PushBackIntoInput(Run &r, int c) {
  if (c == '\n') --r.fileLine;
  r.fileIn.Unget(c);
}
/// Reads the next token into token, stores and returns its kind.
egTokenType GetNextCToken(Run &r);
/// GetNextCToken for a token that the caller writes out with PrintToken
/// unless it is a macro keyword: a long one (comment, constant,
/// preprocessor line, word, blanks) is written while it is read, so that
/// no token is held whole.
egTokenType PassNextCToken(Run &r);
/// Writes the current token unchanged (what PassNextCToken has not written).
inline void PrintToken(Run &r) { r.out.Write(r.token); }
/// Writes the C text up to the next place that needs the tokenizer (a macro
/// keyword, a token that runs past the current read block, or end of
/// input), exactly as the tokenizer would have passed it through.  An inline
/// macro whose "(" is in the block is translated on the way.  Returns true
/// when it has also read another macro keyword that ends in the block, as
/// GetNextCToken would have: the keyword is then the current token.
bool PassPlainText(Run &r);

// ---- Output frame and translation loop (frame.cc) ---------------------------------

void ProcessFile(Run &r, int dynamicFlag, int krFlag);
void DefineExtern(Run &r);
void AppendProcInstaller(Run &r, const std::vector<std::string> &azProcs, int krFlag);

// ---- Macro handlers ---------------------------------------------------------------------

void ProcessTcl(Run &r, const char *zSuffix);             // inline_macros.cc
/// The suffix of the evaluator that an inline macro's keyword calls, or
/// nullptr for the other tokens.
constexpr const char *InlineMacroSuffix(egTokenType keyword) {
  switch (keyword) {
    case BEGIN_TCL: return "";
    case BEGIN_TCL_INT: return "Int";
    case BEGIN_TCL_STR: return "String";
    case BEGIN_TCL_DBL: return "Double";
    default: return nullptr;
  }
}
/// Appends a substitution's expression (its "(" already read), up to the ")"
/// that balances it, with the conversion to its letter's type around it.
void MoveExpressionToDiversion(Run &r, char letter, long long startLine);  // inline_macros.cc
void ProcessIncludeMacro(Run &r, int dynamicFlag, int krFlag);  // include_macro.cc
// The script check's hooks (script_hooks.cc).  An inline macro's script is
// read back from its arguments: up to each substitution (given by its
// offsets in the diversion), and the rest at the macro's end.
void BeginInlineCheck(Run &r, long long line);
void CheckSubstitution(Run &r, std::size_t begin, std::size_t end);
void EndInlineCheck(Run &r);
/// A Writer's output on its way to the run's: the script file's text is read
/// back from it.
class CheckedOutput : public Output {
 public:
  CheckedOutput(Run &r, const std::string &path);
  ~CheckedOutput() override;
  bool Write(const char *p, std::size_t n) override;

 private:
  Run &r_;
};
/// Checks a script file as it stands (under -dynamic it is sourced as it is).
void CheckScriptFile(Run &r, int fd, const std::string &path);
void FixDirectorySeparators(std::string &zBuf);
bool IsAbsolutePath(std::string_view zPath);
int GetArgument(Run &r, std::string &word);                // proc_macros.cc
void ProcessDefineProc(Run &r, std::vector<std::string> &azProcs, int krFlag);
void ProcessInstallCmds(Run &r, int krFlag);

}  // namespace zel2c
