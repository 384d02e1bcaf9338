// Byte streams, the buffered reader and writer, and the helpers shared by
// every part of the translator.
#include <cerrno>
#include <cstdarg>
#include <cstring>

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include "zel2c.h"

namespace zel2c {

// Carries bytes between descriptors or strings and the translator's buffers, and holds the shared
// helpers for counting, quoting and formatting text. Input climbs from ReadOnce through Read into
// ByteReader::Fill, and output goes from Writer down to WriteOnce, with retries and waiting
// handled in the layer between. The lower layers return a failure with its cause in errno, which
// Fill and Writer turn into exceptions, so nothing may disturb errno on the way. Printf and the
// diagnostics share VFormat, but diagnostics bypass the Writer's buffer.
FdInput::~FdInput() {
  if (owned_) close(fd_);
}

static bool IsTransient(int err) { return err == EINTR || err == EAGAIN || err == EWOULDBLOCK; }

std::ptrdiff_t CallInput::Read(char *buf, std::size_t n) {
  for (;;) {
    std::ptrdiff_t got = ReadOnce(buf, n);
    if (got >= 0 || !IsTransient(errno)) return got;
    // An interrupted call is simply repeated; only a descriptor with nothing to give yet is waited
    // for, which avoids spinning on a non-blocking one.
    if (errno != EINTR && !AwaitReadable()) return -1;
  }
}

bool CallOutput::Write(const char *p, std::size_t n) {
  while (n > 0) {
    std::ptrdiff_t put = WriteOnce(p, n);
    if (put < 0) {
      if (!IsTransient(errno)) return false;
      if (errno != EINTR && !AwaitWritable()) return false;
      continue;
    }
    // A write that takes nothing sets no errno and would loop here forever, so it is made an error
    // with a cause the caller can report.
    if (put == 0) {
      errno = EIO;
      return false;
    }
    p += put;
    n -= static_cast<std::size_t>(put);
  }
  return true;
}

// Waits until the descriptor is ready for events.
static bool AwaitDescriptor(int fd, short events) {
  pollfd p{fd, events, 0};
  for (;;) {
    // Hang-up and error events also count as ready: the read or write that follows then reports
    // them.
    if (poll(&p, 1, -1) >= 0) return true;
    if (errno != EINTR) return false;
  }
}

std::ptrdiff_t FdInput::ReadOnce(char *buf, std::size_t n) { return read(fd_, buf, n); }
bool FdInput::AwaitReadable() { return AwaitDescriptor(fd_, POLLIN); }
std::optional<FileId> FdInput::Identity() const { return RegularFileId(fd_); }

std::ptrdiff_t FdOutput::WriteOnce(const char *p, std::size_t n) { return write(fd_, p, n); }
bool FdOutput::AwaitWritable() { return AwaitDescriptor(fd_, POLLOUT); }
std::optional<FileId> FdOutput::Identity() const { return RegularFileId(fd_); }

// Device and inode together identify a file whatever path led to it. Two empty results compare
// equal, so a match means something only once one side is known to be a regular file, as
// OpenScript makes sure first.
std::optional<FileId> RegularFileId(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

std::optional<std::string> CurrentDirectory() {
  std::string dir(256, '\0');
  for (;;) {
    if (getcwd(dir.data(), dir.size())) {
      dir.resize(std::strlen(dir.c_str()));
      return dir;
    }
    // ERANGE means only that the path did not fit, so the buffer doubles, 256 to 512 and so on;
    // other errors end the search.
    if (errno != ERANGE) return std::nullopt;
    dir.resize(2 * dir.size());
  }
}

std::ptrdiff_t StringInput::Read(char *buf, std::size_t n) {
  std::size_t len = std::min(n, text_.size() - pos_);
  std::memcpy(buf, text_.data() + pos_, len);
  pos_ += len;
  return static_cast<std::ptrdiff_t>(len);
}

bool ByteReader::Fill() {
  if (eof_) return false;
  // Block data starts at index 1, and slot 0 keeps the last byte of the block before, so that a
  // byte can still be pushed back across the refill.
  if (end_ > 1) buf_[0] = buf_[end_ - 1];
  std::ptrdiff_t got = in_->Read(buf_.get() + 1, kBlock);
  if (got <= 0) {
    // Set before the throw, so that a later call returns false instead of reading again after an
    // error or the end.
    eof_ = true;
    end_ = pos_ = 1;
    if (got < 0) throw InputError{errno};
    return false;
  }
  pos_ = 1;
  end_ = 1 + static_cast<std::size_t>(got);
  // Zeroes after the data give scanners that load whole vectors defined bytes to read past the
  // end.
  std::memset(buf_.get() + end_, 0, kPadding);
  pushFloor_ = 0;
  return true;
}

void Writer::WriteAfterFlush(const char *p, std::size_t len) {
  // Buffered bytes must leave first to keep the output in order. The buffer is then empty, so a
  // shorter text fits from its start, while one of kBlock or more goes out uncopied.
  Flush();
  if (len >= kBlock) {
    if (!out_->Write(p, len)) throw OutputError{errno};
    return;
  }
  std::memcpy(buf_.get() + n_, p, len);
  n_ += len;
}

void TextBuffer::Grow(std::size_t len) {
  // Doubling keeps repeated appends cheap. From an empty buffer, a request for 5000 bytes steps
  // through 1000, 2000 and 4000 to 8000.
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
  // The first vsnprintf uses up its argument list, so it gets a copy and ap stays fresh for a
  // second pass.
  va_copy(copy, ap);
  int len = vsnprintf(small, sizeof small, fmt, copy);
  va_end(copy);
  if (len < 0) return;
  // The length excludes the terminating NUL: 1023 characters still fit in small, 1024 need the
  // heap.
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
  // Cleared before the write, so that a flush after a failed one does not send the same bytes
  // twice.
  n_ = 0;
  if (!out_->Write(buf_.get(), n)) throw OutputError{errno};
}

bool HasWideVectors() {
#if ZEL_WIDE_VECTORS
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
  }();
  return has;
#else
  return false;
#endif
}

std::size_t CountLongRun(const char *p, const char *end, char c) {
  std::size_t n = 0;
#if defined(__GNUC__)
  const Bytes16 want = Bytes16{} + static_cast<unsigned char>(c);
  if (end - p < 256) {  // a few blocks of 16: their matches counted one block at a time
    for (; end - p >= 16; p += 16) {
      Bytes16 v;
      std::memcpy(&v, p, 16);
      n += static_cast<std::size_t>(BitCount16(LaneMask((Bytes16)(v == want))));
    }
  }
  while (end - p >= 16) {
    // A lane counts at most 255 matches before the lanes are summed.
    Bytes16 acc{};
    for (int k = 0; k < 255 && end - p >= 16; ++k, p += 16) {
      Bytes16 v;
      std::memcpy(&v, p, 16);
      // A matching lane is all ones, which is -1, so subtracting it adds one to that lane's count.
      acc -= (Bytes16)(v == want);
    }
    std::uint64_t half[2];
    std::memcpy(half, &acc, 16);
    for (std::uint64_t x : half) {  // the sum of the 8 lanes of each half
      // Neighbouring bytes are added into four 16-bit lanes, and the multiplication gathers their
      // sum in the top 16 bits. It is at most 8 * 255 = 2040, so nothing overflows.
      x = (x & 0x00ff00ff00ff00ffu) + ((x >> 8) & 0x00ff00ff00ff00ffu);
      n += static_cast<std::size_t>((x * 0x0001000100010001u) >> 48);
    }
  }
  if (const std::ptrdiff_t left = end - p; left > 0) {
    // The rest, and bytes after it that are not counted.
    Bytes16 v;
    // Loads a full 16 bytes, so up to 15 bytes after end must be readable. With 3 bytes left the
    // mask is binary 111 and drops matches beyond them.
    std::memcpy(&v, p, 16);
    return n + static_cast<std::size_t>(
                   BitCount16(LaneMask((Bytes16)(v == want)) & ((1u << left) - 1)));
  }
  return n;
#endif
  for (; p < end; ++p) n += *p == c;
  return n;
}

// With baseOnly, "src/My-File.c" becomes "my_file_c"; without it, "src_my_file_c". Different names
// can give the same result, as "a-b" and "a_b" do.
std::string SanitizeName(std::string_view name, bool baseOnly) {
  if (baseOnly) {
    if (auto slash = name.rfind('/'); slash != name.npos) name.remove_prefix(slash + 1);
    if (auto bslash = name.rfind('\\'); bslash != name.npos) name.remove_prefix(bslash + 1);
  }
  std::string z(name);
  for (char &ch : z) {
    auto c = static_cast<unsigned char>(ch);
    if (!IsAlnum(c))
      ch = '_';
    else if (c >= 'A' && c <= 'Z')
      ch = static_cast<char>(c - 'A' + 'a');
  }
  return z;
}

void AppendCString(std::string &out, std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\n': out += "\\n"; break;
      case '?':
        // "??" followed by one of =/'()!<>- is a trigraph in strict C modes.
        out += (i > 0 && s[i - 1] == '?') ? "\\?" : "?";
        break;
      default:
        if (c < ' ' || c == 0x7f) {
          char oct[5];
          // Three digits are written even for small values, because an octal escape takes up to
          // three: byte 7 before a "1" becomes \0071, and the "1" stays separate.
          std::snprintf(oct, sizeof oct, "\\%03o", c);
          out += oct;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
}

std::string CString(std::string_view s) {
  std::string out;
  AppendCString(out, s);
  return out;
}

static void VWriteDiag(Output &diag, const char *fmt, va_list ap) {
  VFormat([&diag](const char *p, std::size_t n) { diag.Write(p, n); }, fmt, ap);
}

void WriteDiag(Output &diag, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  VWriteDiag(diag, fmt, ap);
  va_end(ap);
}

void Diag(Run &r, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  VWriteDiag(*r.diag, fmt, ap);
  va_end(ap);
}

// Does not return: the exception unwinds to whoever catches FatalError, running destructors on the
// way, after the message has been handed to the diagnostic output.
void Fatal(Run &r, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  VWriteDiag(*r.diag, fmt, ap);
  va_end(ap);
  throw FatalError{1};
}

}  // namespace zel2c
