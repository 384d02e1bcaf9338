// The buffered reader and writer, and the text buffer.
#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "buffers.h"

namespace zel2c {

// Refills the buffer once its bytes are used up. Data starts at index 1, because slot 0 keeps the
// last byte of the previous block. End of input and a read error both set eof_, so later calls
// return false without reading.
bool ByteReader::Fill() {
  if (eof_) return false;
  if (end_ > 1) buf_[0] = buf_[end_ - 1];
  std::ptrdiff_t got = in_->Read(buf_.get() + 1, kBlock);
  if (got <= 0) {
    eof_ = true;
    end_ = pos_ = 1;
    if (got < 0) throw InputError{errno};
    return false;
  }
  pos_ = 1;
  end_ = 1 + static_cast<std::size_t>(got);
  std::memset(buf_.get() + end_, 0, kPadding);
  pushFloor_ = 0;
  return true;
}

bool ByteReader::ReadOn(std::size_t n) {
  assert(n <= kBlock);
  if (eof_) {
    // All that is left is in the block: moving it would gain nothing, and
    // near the end every macro asks again.
    std::memset(buf_.get() + end_, 0, kPadding);
    return false;
  }
  const std::size_t keep = end_ - pos_ + 1;  // pos_ is never 0
  std::memmove(buf_.get(), buf_.get() + pos_ - 1, keep);
  pushFloor_ = pushFloor_ == pos_ ? 1 : 0;
  pos_ = 1;
  end_ = keep;
  while (end_ - pos_ < n && !eof_) {
    std::ptrdiff_t got = in_->Read(buf_.get() + end_, kBlock + 1 - end_);
    if (got <= 0) {
      eof_ = true;
      if (got < 0) {
        end_ = pos_;
        throw InputError{errno};
      }
    }
    end_ += static_cast<std::size_t>(std::max<std::ptrdiff_t>(got, 0));
  }
  std::memset(buf_.get() + end_, 0, kPadding);
  return end_ - pos_ >= n;
}

void Writer::WriteAfterFlush(const char *p, std::size_t len) {
  // Earlier bytes must go out first to keep the order; this also empties the buffer, so a text
  // shorter than kBlock fits.
  Flush();
  if (len >= kBlock) {
    if (!out_->Write(p, len)) throw OutputError{errno};
    return;
  }
  std::memcpy(buf_.get() + n_, p, len);
  n_ += len;
}

void TextBuffer::Grow(std::size_t len) {
  // With cap_ 1000, n_ 900 and len 1500, 2000 leaves only 1100 free, so cap becomes 4000.
  std::size_t cap = std::max<std::size_t>(2 * cap_, 1000);
  while (cap - n_ < len) cap *= 2;
  std::unique_ptr<char[]> grown(new char[cap]);
  if (n_ > 0) std::memcpy(grown.get(), buf_.get(), n_);
  buf_ = std::move(grown);
  cap_ = cap;
}

// Formats printf-style into a small stack buffer, or a heap one when the
// text is longer, and hands the text to emit.
template <typename Emit>
static void VFormat(Emit emit, const char *fmt, va_list ap) {
  char small[1024];
  va_list copy;
  // The first vsnprintf consumes its list, and a long text needs a second pass over ap.
  va_copy(copy, ap);
  int len = vsnprintf(small, sizeof small, fmt, copy);
  va_end(copy);
  if (len < 0) return;
  // At most 1023 characters fit, as the terminating null takes one byte.
  if (static_cast<std::size_t>(len) < sizeof small) {
    emit(small, static_cast<std::size_t>(len));
    return;
  }
  std::string big(static_cast<std::size_t>(len) + 1, '\0');
  vsnprintf(big.data(), big.size(), fmt, ap);
  emit(big.data(), static_cast<std::size_t>(len));
}

void Writer::Printf(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  VFormat([this](const char *p, std::size_t n) { Write(p, n); }, fmt, ap);
  va_end(ap);
}

void Writer::Flush() {
  if (n_ == 0) return;
  std::size_t n = n_;
  // Cleared before the write, so that a Flush after a failure does not send the same bytes again.
  n_ = 0;
  if (!out_->Write(buf_.get(), n)) throw OutputError{errno};
}

void VPrint(Output &out, const char *fmt, va_list ap) {
  VFormat([&out](const char *p, std::size_t n) { out.Write(p, n); }, fmt, ap);
}

}  // namespace zel2c
