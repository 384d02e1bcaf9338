// Streams that fail the way descriptors fail, for the tests and the fuzz
// targets: each call takes the next byte of a plan, which says what that
// call does; once the plan is used up every call does all it can.
//
//   byte % 8   reading                         writing
//   0          all it can                      all it can
//   1          1 + byte / 8 bytes at most      the same
//   2          EINTR                           EINTR
//   3          EAGAIN (the wait succeeds)      EAGAIN (the wait succeeds)
//   4          EIO                             EIO
//   5          EISDIR                          ENOSPC
//   6          1 byte at most                  0 bytes taken
//   7          EAGAIN, and the wait fails      EAGAIN, and the wait fails
//
// Rows 4, 5 and 7, and 6 when writing, are permanent: the stream remembers
// the first of them it gave.  The others are transient and must change
// nothing of what is read or written.
#pragma once

#include <cerrno>
#include <cstddef>
#include <string>
#include <string_view>

#include "zel2c.h"

namespace zel2c::faults {

/// What a plan byte does.
enum class Call { kAll, kShort, kInterrupted, kNotReady, kFails, kWaitFails };

struct Planned {
  Call call;
  std::size_t most;  // kShort: the most bytes moved
  int err;           // kFails, kWaitFails
};

inline Planned PlanByte(unsigned char b, bool writing) {
  switch (b % 8) {
    case 0: return {Call::kAll, 0, 0};
    case 1: return {Call::kShort, 1 + b / 8u, 0};
    case 2: return {Call::kInterrupted, 0, EINTR};
    case 3: return {Call::kNotReady, 0, EAGAIN};
    case 4: return {Call::kFails, 0, EIO};
    case 5: return {Call::kFails, 0, writing ? ENOSPC : EISDIR};
    case 6: return writing ? Planned{Call::kShort, 0, 0} : Planned{Call::kShort, 1, 0};
    default: return {Call::kWaitFails, 0, EINVAL};
  }
}

/// Whether a plan holds a permanent fault.
inline bool HasPermanentFault(std::string_view plan, bool writing) {
  for (unsigned char b : plan) {
    Planned p = PlanByte(b, writing);
    if (p.call == Call::kFails || p.call == Call::kWaitFails || (p.call == Call::kShort && p.most == 0))
      return true;
  }
  return false;
}

/// Tracks the plan and the first permanent fault given.
class Plan {
 public:
  explicit Plan(std::string plan, bool writing) : plan_(std::move(plan)), writing_(writing) {}
  Planned Next() {
    if (next_ == plan_.size()) return {Call::kAll, 0, 0};
    return PlanByte(static_cast<unsigned char>(plan_[next_++]), writing_);
  }
  // The wait that follows a kNotReady or kWaitFails call.
  bool Wait() {
    if (waitFails_ == 0) return true;
    errno = waitFails_;
    Fail(waitFails_);
    waitFails_ = 0;
    return false;
  }
  /// Carries out a call that moves at most n bytes: returns the count allowed,
  /// or -1 with errno set.
  std::ptrdiff_t Count(std::size_t n) {
    const Planned p = Next();
    switch (p.call) {
      case Call::kAll: return static_cast<std::ptrdiff_t>(n);
      case Call::kShort:
        if (p.most == 0) Fail(EIO);  // what the writer makes of it
        return static_cast<std::ptrdiff_t>(std::min(n, p.most));
      case Call::kInterrupted:
      case Call::kNotReady: errno = p.err; return -1;
      case Call::kWaitFails:
        waitFails_ = p.err;
        errno = EAGAIN;
        return -1;
      case Call::kFails:
        Fail(p.err);
        errno = p.err;
        return -1;
    }
    return -1;
  }
  /// The errno of the first permanent fault given, or 0.
  int failure() const { return failure_; }
  std::size_t calls() const { return next_; }

 private:
  void Fail(int err) {
    if (failure_ == 0) failure_ = err;
  }
  std::string plan_;
  bool writing_;
  std::size_t next_ = 0;
  int waitFails_ = 0, failure_ = 0;
};

class FaultyInput : public CallInput {
 public:
  FaultyInput(std::string text, std::string plan) : text_(std::move(text)), plan_(std::move(plan), false) {}
  const Plan &plan() const { return plan_; }

 protected:
  std::ptrdiff_t ReadOnce(char *buf, std::size_t n) override {
    std::ptrdiff_t len = plan_.Count(std::min(n, text_.size() - pos_));
    if (len < 0) return -1;
    text_.copy(buf, static_cast<std::size_t>(len), pos_);
    pos_ += static_cast<std::size_t>(len);
    return len;
  }
  bool AwaitReadable() override { return plan_.Wait(); }

 private:
  std::string text_;
  std::size_t pos_ = 0;
  Plan plan_;
};

class FaultyOutput : public CallOutput {
 public:
  explicit FaultyOutput(std::string plan) : plan_(std::move(plan), true) {}
  const Plan &plan() const { return plan_; }
  std::string text;

 protected:
  std::ptrdiff_t WriteOnce(const char *p, std::size_t n) override {
    std::ptrdiff_t len = plan_.Count(n);
    if (len > 0) text.append(p, static_cast<std::size_t>(len));
    return len;
  }
  bool AwaitWritable() override { return plan_.Wait(); }

 private:
  Plan plan_;
};

}  // namespace zel2c::faults
