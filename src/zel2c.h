// zel2c: translates C with inline Tcl macros into plain C.
//
// The library's API: the byte streams a translation reads and writes, its
// options, and the two entry points.  Everything else is internal to src/.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zel2c {

// ---- Byte streams handed to the translator ----------------------------------

/// Which regular file a stream reads or writes (its device and inode).  When
/// the system could not say what the stream is (fstat failed), err holds
/// the reason and the file may be any: a guard must then refuse, not go on.
struct FileId {
  std::uint64_t dev = 0, ino = 0;
  int err = 0;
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

/// The regular file open on a descriptor, if it is one (see FileId::err).
std::optional<FileId> RegularFileId(int fd);

/// open(2), made again when a signal interrupts it.
int OpenFile(const char *path, int flags, unsigned mode = 0);

/// close(2).  An interrupted close is taken as done: on Linux the descriptor
/// is released before the call can be interrupted, and closing it again
/// could close a descriptor opened since by someone else.
bool CloseFile(int fd);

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

// ---- Options --------------------------------------------------------------------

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

}  // namespace zel2c
