// Fuzz target: the in-process translator on arbitrary bytes.
//
// The first byte picks the options (bit 0 -dynamic, bit 1 -K+R, bit 2
// -nocompress, bit 3 a "-I lib" directory), with bit 4 the input's name is
// its first line, and bits 5 to 7 the size of the reads of a fourth run; the
// rest is the C input.  Every input is translated four times: twice on the
// fast pass-through path, once token by token, and once on the fast path from
// an input that arrives in short reads, as from a pipe (so that every kind of
// token meets a block boundary).  Beyond "no crash" the runs must agree:
//   - the same input gives the same output, diagnostics and status;
//   - both paths give the same bytes, and so do short reads;
//   - output and diagnostics stay within a constant per input byte, and the
//     CPU time too (generously: this catches hangs and gross blow-ups);
//   - the status is 1 after a fatal error, else the number of error lines;
//   - without ZEL_INCLUDE, ZEL_PROC or ZEL_INSTALL_COMMAND(S), a run that is
//     not cut short by a fatal error writes exactly as many newlines between
//     the prologue's line directive and the epilogue as the input holds;
//   - without "ZEL" anywhere (and without NUL bytes, whose fate is a choice
//     of the implementation), the text between them is the input unchanged.
// A broken property prints what broke and aborts, so the same code serves the
// fuzzer and the corpus replay in the test suite.
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "zel2c.h"

namespace {

using namespace zel2c::fuzz;

constexpr char kFileName[] = "fuzz.c";  // unless the input names itself
// Output bytes allowed per input byte: the largest script file below,
// embedded as a character list, from a 14-byte ZEL_INCLUDE(a) stays well
// inside this.
constexpr std::size_t kBytesPerInputByte = 128;
constexpr std::size_t kFixedBytes = 4096;
// CPU time allowed: far above what any input needs even under the
// sanitizers, so only a hang or a blow-up trips it.
constexpr double kFixedSeconds = 0.25;
constexpr double kSecondsPerInputByte = 20e-6;

// Hands out its text in reads of at most a few bytes.
class ShortReads : public zel2c::Input {
 public:
  ShortReads(std::string_view text, std::size_t most) : text_(text), most_(most) {}
  std::ptrdiff_t Read(char *buf, std::size_t n) override {
    std::size_t len = std::min({n, most_, text_.size()});
    text_.copy(buf, len);
    text_.remove_prefix(len);
    return static_cast<std::ptrdiff_t>(len);
  }

 private:
  std::string_view text_;
  std::size_t most_;
};

struct Outcome {
  std::string out, err;
  int status = 0;
  double seconds = 0;
  bool operator==(const Outcome &o) const {
    return out == o.out && err == o.err && status == o.status;
  }
};

Outcome Translate(std::string_view text, const std::string &name, const zel2c::Options &opts,
                  std::size_t readSize = 0) {
  zel2c::StringInput whole{std::string(text)};
  ShortReads pieces(text, readSize);
  zel2c::Input &in = readSize ? static_cast<zel2c::Input &>(pieces) : whole;
  zel2c::StringOutput out, err;
  double start = CpuSeconds();
  int status = zel2c::Translate(in, name, out, err, opts);
  return {std::move(out.text), std::move(err.text), status, CpuSeconds() - start};
}

// The lines that report an error: "ERROR: ...", or "NAME:LINE: ..." but for
// a note, with the input's name up to a NUL in it.
std::size_t CountErrorLines(std::string_view err, const std::string &name) {
  const std::string_view file = std::string_view(name).substr(0, name.find('\0'));
  auto located = [&](std::string_view line) {
    if (!line.starts_with(file) || !line.substr(file.size()).starts_with(":")) return false;
    line.remove_prefix(file.size() + 1);
    std::size_t digits = 0;
    while (digits < line.size() && line[digits] >= '0' && line[digits] <= '9') ++digits;
    line.remove_prefix(digits);
    return digits > 0 && line.starts_with(": ") && !line.substr(2).starts_with("note: ");
  };
  std::size_t n = 0;
  for (std::size_t at = 0; at < err.size();) {
    if (err.substr(at, 7) == "ERROR: " || located(err.substr(at))) ++n;
    std::size_t nl = err.find('\n', at);
    if (nl == err.npos) break;
    at = nl + 1;
  }
  return n;
}

// Whether err ends with the unclosed-macro message and, perhaps, its hint.
bool EndsFatal(std::string_view err, const std::string &name) {
  auto digits = [](std::string_view &s) {
    std::size_t n = 0;
    while (n < s.size() && s[n] >= '0' && s[n] <= '9') ++n;
    s.remove_prefix(n);
    return n > 0;
  };
  auto eat = [](std::string_view &s, std::string_view what) {
    if (!s.starts_with(what)) return false;
    s.remove_prefix(what.size());
    return true;
  };
  static constexpr std::string_view kFatal = "Unclosed ZEL() macro beginning on line ";
  for (std::size_t at = err.rfind(kFatal); at != err.npos;
       at = at ? err.rfind(kFatal, at - 1) : err.npos) {
    if (at > 0 && err[at - 1] != '\n') continue;
    std::string_view rest = err.substr(at + kFatal.size());
    if (!digits(rest) || !eat(rest, "\n")) continue;
    // Then its hints, each naming a line of the input (as a C string: up to
    // a NUL in its name).
    auto hint = [&](std::string_view &s) {
      if (!eat(s, std::string_view(name).substr(0, name.find('\0'))) || !eat(s, ":") ||
          !digits(s))
        return false;
      for (std::string_view text :
           {": the double quote opened here is still open\n",
            ": the brace opened here is still open\n",
            ": the brace closed here was never opened\n",
            ": the parenthesis opened here is still open\n",
            ": the substitution opened here is still open\n",
            ": the \")\" that ends this line does not end the macro\n",
            ": the \")\" that ends this line is script text: a backslash comes before it\n",
            ": the \")\" before the \";\" closes the substitution, not the macro: is the macro's "
            "\")\" missing?\n",
            ": this line ends in \";\" with no \")\" before it: is the macro's \")\" missing?\n"})
        if (eat(s, text)) return true;
      return false;
    };
    while (!rest.empty() && hint(rest)) {
    }
    if (rest.empty()) return true;
  }
  return false;
}

void CheckLineBookkeeping(std::string_view text, const Outcome &got, const std::string &name,
                          const zel2c::Options &opts) {
  // The prologue and epilogue: the translation of an empty input.  The
  // prologue ends with the line directive, its last; the epilogue names the
  // input only in sanitized form.
  const std::string frame = Translate("", name, opts).out;
  const std::size_t directive = frame.rfind("\n#line 1 \"");
  const std::size_t split = directive == frame.npos ? frame.npos : frame.find('\n', directive + 1);
  if (split == std::string::npos) Fail("no line directive in the prologue", text);
  const std::string_view prologue = std::string_view(frame).substr(0, split + 1);
  const std::string_view epilogue = std::string_view(frame).substr(prologue.size());
  std::string_view out = got.out;
  // A byte order mark that begins the input begins the output, before the prologue.
  std::string_view body = text;
  if (static constexpr std::string_view kMark = "\xEF\xBB\xBF"; body.starts_with(kMark)) {
    if (!out.starts_with(kMark)) Fail("the byte order mark is not the first of the output", text);
    out.remove_prefix(kMark.size());
    body.remove_prefix(kMark.size());
  }
  if (!out.starts_with(prologue)) Fail("output does not begin with the prologue", text);
  if (!out.ends_with(epilogue)) Fail("output does not end with the epilogue", text);
  out = out.substr(prologue.size(), out.size() - prologue.size() - epilogue.size());
  if (!Contains(body, "ZEL") && !Contains(body, std::string_view("", 1)) && out != body)
    Fail("text without macros did not pass through unchanged", text);
  const auto want = std::count(body.begin(), body.end(), '\n');
  const auto have = std::count(out.begin(), out.end(), '\n');
  if (want != have) {
    Fail("the translated text has " + std::to_string(have) + " newlines, the input " +
             std::to_string(want),
         text);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size == 0) return 0;
  std::string_view text(reinterpret_cast<const char *>(data) + 1, size - 1);
  std::string name = kFileName;
  if (data[0] & 16) {
    const std::size_t nl = std::min(text.find('\n'), text.size());
    name = text.substr(0, nl);
    text.remove_prefix(std::min(nl + 1, text.size()));
  }
  if (MayOpenForeignFiles(text)) return 0;
  EnterScriptDir();

  zel2c::Options opts;
  opts.dynamicFlag = data[0] & 1;
  opts.krFlag = (data[0] >> 1) & 1;
  opts.compress_flag = !((data[0] >> 2) & 1);
  if (data[0] & 8) opts.includeDirs = {"lib"};

  const Outcome first = Translate(text, name, opts);
  const Outcome again = Translate(text, name, opts);
  if (!(first == again)) Fail("two translations of the same input differ", text);
  static constexpr std::size_t kReadSizes[] = {1, 2, 3, 5, 8, 13, 64, 1000};
  const std::size_t readSize = kReadSizes[data[0] >> 5];
  zel2c::Options narrow = opts;  // the 16-byte scanners, where the first took 32-byte ones
  narrow.wideVectors = false;
  const Outcome pieces = Translate(text, name, narrow, readSize);
  if (!(first == pieces))
    Fail("reads of " + std::to_string(readSize) + " bytes give another translation", text);
  // The script check changes no byte of the translation, and reads the same
  // scripts on both paths.
  zel2c::Options checking = opts;
  checking.checkScripts = zel2c::Options::kWarn;
  const Outcome checked = Translate(text, name, checking);
  if (checked.out != first.out || checked.status != first.status)
    Fail("the script check changes the translation", text);
  checking.fastPassThrough = false;
  if (!(checked == Translate(text, name, checking)))
    Fail("the script check differs between the fast path and the token-by-token path", text);
  opts.fastPassThrough = false;
  const Outcome slow = Translate(text, name, opts);
  if (!(first == slow)) Fail("the fast path and the token-by-token path differ", text);

  const std::size_t written = first.out.size() + first.err.size();
  // The bounds count the whole input: a name is written several times too.
  if (written > kFixedBytes + kBytesPerInputByte * size)
    Fail(std::to_string(written) + " bytes written", text);
  const double seconds = std::min({first.seconds, again.seconds, pieces.seconds, slow.seconds});
  if (seconds > kFixedSeconds + kSecondsPerInputByte * static_cast<double>(size))
    Fail(std::to_string(seconds) + " s of CPU time", text);

  // A fatal error is the last message, perhaps followed by its hint (which
  // names the input, so its text is matched whole); the name in others
  // can't start a line.
  const bool fatal = EndsFatal(first.err, name);
  const std::size_t errors = std::min<std::size_t>(CountErrorLines(first.err, name), 255);
  if (fatal ? first.status != 1 : static_cast<std::size_t>(first.status) != errors)
    Fail("status " + std::to_string(first.status) + " after: " + first.err, text);

  if (!fatal && !Contains(text, "ZEL_INCLUDE") && !Contains(text, "ZEL_PROC") &&
      !Contains(text, "ZEL_INSTALL_COMMAND"))
    CheckLineBookkeeping(text, first, name, opts);
  return 0;
}
