// The buffered reader and writer that every part of the translator goes
// through, and the buffer that holds text back.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>

#include "zel2c.h"

namespace zel2c {

/// Writing the translated text failed; errno-style code.
struct OutputError {
  int err;
};

/// Reading an input failed; errno-style code.
struct InputError {
  int err;
};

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
  /// Reads on until at least n bytes (n <= kBlock) are unread in the block,
  /// keeping those unread and the byte before them, so that a scanner can
  /// look n - 1 bytes ahead; false when the input ends first (the block then
  /// holds all that is left, and the padding reads as NULs).  Moves the
  /// block's bytes: pointers into it must be taken again.
  bool Ensure(std::size_t n) { return Limit() - Cursor() >= static_cast<std::ptrdiff_t>(n) || ReadOn(n); }

 private:
  int Refill() { return Fill() ? static_cast<unsigned char>(buf_[pos_++]) : kEof; }
  bool ReadOn(std::size_t n);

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

/// Formats printf-style and writes the text to out (diagnostics).
void VPrint(Output &out, const char *fmt, va_list ap);

}  // namespace zel2c
