// The byte streams on file descriptors and in memory, and what they need of
// the system: the rules for system calls that are interrupted or not ready,
// and which file a descriptor is.
#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include "zel2c.h"

namespace zel2c {

// Keeps the retry rules in one read loop and one write loop, while the descriptor classes supply
// just the single system call and the wait. The errno left by ReadOnce or WriteOnce decides
// whether the loop calls again, waits in poll first or gives up, so nothing may disturb it in
// between.
FdInput::~FdInput() {
  if (owned_) CloseFile(fd_);
}

// POSIX lets EAGAIN and EWOULDBLOCK differ, so both are tested.
static bool IsTransient(int err) { return err == EINTR || err == EAGAIN || err == EWOULDBLOCK; }

std::ptrdiff_t CallInput::Read(char *buf, std::size_t n) {
  for (;;) {
    std::ptrdiff_t got = ReadOnce(buf, n);
    if (got >= 0 || !IsTransient(errno)) return got;
    // An interrupted call is repeated at once; waiting first when nothing is ready keeps the loop
    // from spinning.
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
    if (put == 0) {
      errno = EIO;
      return false;
    }
    // If 4 of 10 bytes were taken, the next call starts at the fifth with n at 6.
    p += put;
    n -= static_cast<std::size_t>(put);
  }
  return true;
}

// Waits until the descriptor is ready for events.
static bool AwaitDescriptor(int fd, short events) {
  pollfd p{fd, events, 0};
  for (;;) {
    // A hangup or error also ends the wait; the next read or write then reports it.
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

std::optional<FileId> RegularFileId(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) return FileId{0, 0, errno};
  if (!S_ISREG(st.st_mode)) return std::nullopt;
  return FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

int OpenFile(const char *path, int flags, unsigned mode) {
  for (;;) {
    const int fd = open(path, flags, static_cast<mode_t>(mode));
    if (fd >= 0 || errno != EINTR) return fd;
  }
}

bool CloseFile(int fd) { return close(fd) == 0 || errno == EINTR; }

std::optional<std::string> CurrentDirectory() {
  std::string dir(256, '\0');
  for (;;) {
    if (getcwd(dir.data(), dir.size())) {
      dir.resize(std::strlen(dir.c_str()));
      return dir;
    }
    // ERANGE means the path did not fit, so the buffer grows from 256 to 512, 1024 and so on.
    if (errno != ERANGE) return std::nullopt;
    dir.resize(2 * dir.size());
  }
}

std::ptrdiff_t StringInput::Read(char *buf, std::size_t n) {
  // pos_ never passes the text's size, so the subtraction cannot wrap; once they are equal, len is
  // 0, which signals the end.
  std::size_t len = std::min(n, text_.size() - pos_);
  std::memcpy(buf, text_.data() + pos_, len);
  pos_ += len;
  return static_cast<std::ptrdiff_t>(len);
}

}  // namespace zel2c
