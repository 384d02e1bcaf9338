// Fuzz target: the whole command line, with standard input and output that
// fail the way descriptors fail.
//
// The input is four parts divided by NUL bytes: the arguments (one a line,
// at most 8), the plan of the standard input's reads, the plan of the
// standard output's writes (see fault_streams.h), and the text on standard
// input.  Each input runs twice, on streams that never fail and on streams
// that follow the plans:
//   - when no permanent fault was given, the two runs write the same output,
//     diagnostics, status and dependency file;
//   - when one was, the status is 1, the output is the beginning of the
//     clean run's, and the diagnostics are the clean run's beginning, then
//     "Can't read" for a failed read and "Can't write the output" for a
//     failed write (each with the system's text for the fault), then what
//     the clean run wrote about the dependency file; no dependency file or
//     output file (--output=) is left;
//   - output and diagnostics stay within a constant per input byte, and the
//     CPU time too.
// The run's directory holds the fuzz scripts and a few C inputs; arguments
// that could name files outside it are not run.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "fault_streams.h"
#include "fuzz_support.h"
#include "zel2c.h"

namespace {

using namespace zel2c::fuzz;
using zel2c::faults::FaultyInput;
using zel2c::faults::FaultyOutput;

constexpr std::size_t kMaxArgs = 8;
constexpr std::size_t kBytesPerInputByte = 128;
// The C inputs beside the scripts can be named by every run, so their
// output counts as fixed.
constexpr std::size_t kFixedBytes = 256 * 1024;
constexpr double kFixedSeconds = 0.5;
constexpr double kSecondsPerInputByte = 20e-6;
// The one dependency file a run may write: any other name could overwrite
// the files that later runs read.
constexpr char kDepfile[] = "o.d";
// The one output file, for the same reason.
constexpr char kOutputFile[] = "o.c";

const std::vector<std::pair<std::string, std::string>> &InputFiles() {
  static const std::vector<std::pair<std::string, std::string>> files = [] {
    // More than one read block; a blank in its name keeps ZEL_INCLUDE from
    // embedding it many times over.
    std::string big;
    while (big.size() < 100 * 1000)
      big += "int f(void) { return ZEL_INT( llength %s(list) ) + 1; } /* a comment */\n";
    return std::vector<std::pair<std::string, std::string>>{
        {"x.c", "#include <stdio.h>\nZEL_PROC(cmd) { return ZEL( puts %q(argv[1]) ); }\n"
                "int main(void) {\n  ZEL_INCLUDE(a);\n  ZEL_INCLUDE(l)\n  ZEL_INSTALL_COMMANDS;\n}\n"},
        {"big input.c", big},
        {"s p#$:.c", "ZEL_INCLUDE(b.tcl)\n"},
        {"cr\r.c", "int x;\n"},  // a name no dependency rule can hold
    };
  }();
  return files;
}

struct Outcome {
  std::string out, err, depfile, outputFile;
  int status = 0;
  int inFailure = 0, outFailure = 0;
  double seconds = 0;
};

std::string ReadWhole(const char *name) {
  std::ifstream f(name, std::ios::binary);
  return std::string{std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

Outcome Run(const std::vector<std::string> &args, std::string_view text, const std::string &inPlan,
            const std::string &outPlan) {
  std::remove(kDepfile);
  std::remove(kOutputFile);
  FaultyInput in{std::string(text), inPlan};
  FaultyOutput out{outPlan};
  zel2c::StringOutput err;
  double start = CpuSeconds();
  int status = zel2c::RunCommandLine(args, in, out, err);
  Outcome o{std::move(out.text), std::move(err.text), ReadWhole(kDepfile), ReadWhole(kOutputFile),
            status, in.plan().failure(), out.plan().failure(), 0};
  o.seconds = CpuSeconds() - start;
  return o;
}

// Arguments that could read or write outside the run's directory.
bool Foreign(const std::string &arg) {
  if (arg.starts_with("/") || arg.starts_with("-I/") || Contains(arg, "..")) return true;
  if (arg.starts_with("--depfile=")) return arg != std::string("--depfile=") + kDepfile;
  if (arg.starts_with("--output=")) return arg != std::string("--output=") + kOutputFile;
  return false;
}

std::vector<std::string_view> SplitAt(std::string_view s, char sep, std::size_t most) {
  std::vector<std::string_view> parts;
  while (parts.size() + 1 < most) {
    const std::size_t at = s.find(sep);
    if (at == s.npos) break;
    parts.push_back(s.substr(0, at));
    s.remove_prefix(at + 1);
  }
  parts.push_back(s);
  return parts;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const std::string_view all(reinterpret_cast<const char *>(data), size);
  std::vector<std::string_view> parts = SplitAt(all, '\0', 4);
  parts.resize(4);
  std::vector<std::string> args{"zel2c"};
  if (!parts[0].empty()) {
    for (std::string_view arg : SplitAt(parts[0], '\n', kMaxArgs)) {
      args.emplace_back(arg);
      if (Foreign(args.back())) return 0;
    }
  }
  if (MayOpenForeignFiles(parts[3])) return 0;
  EnterScriptDir(InputFiles());

  const std::string inPlan(parts[1]), outPlan(parts[2]);
  const Outcome clean = Run(args, parts[3], "", "");
  const Outcome faulty = Run(args, parts[3], inPlan, outPlan);
  if (clean.inFailure || clean.outFailure) Fail("a stream without a plan failed", all);

  const std::size_t written = clean.out.size() + clean.err.size();
  if (written > kFixedBytes + kBytesPerInputByte * size)
    Fail(std::to_string(written) + " bytes written", all);
  const double seconds = std::min(clean.seconds, faulty.seconds);
  if (seconds > kFixedSeconds + kSecondsPerInputByte * static_cast<double>(size))
    Fail(std::to_string(seconds) + " s of CPU time", all);

  if (!faulty.inFailure && !faulty.outFailure) {
    if (faulty.out != clean.out) Fail("transient faults changed the output", all);
    if (faulty.err != clean.err) Fail("transient faults changed the diagnostics: " + faulty.err, all);
    if (faulty.status != clean.status) Fail("transient faults changed the status", all);
    if (faulty.depfile != clean.depfile) Fail("transient faults changed the dependency file", all);
    if (faulty.outputFile != clean.outputFile) Fail("transient faults changed the output file", all);
    return 0;
  }
  if (faulty.status != 1)
    Fail("status " + std::to_string(faulty.status) + " after a permanent fault", all);
  if (!faulty.depfile.empty() || !faulty.outputFile.empty())
    Fail("a run that failed left a dependency file or an output file", all);
  if (!clean.out.starts_with(faulty.out))
    Fail("the output before a permanent fault is not the clean output's beginning", all);
  std::string messages;
  if (faulty.inFailure)
    messages += "Can't read \"(stdin)\": " + std::string(std::strerror(faulty.inFailure)) + "\n";
  if (faulty.outFailure)
    messages += "Can't write the output: " + std::string(std::strerror(faulty.outFailure)) + "\n";
  const std::size_t at = faulty.err.find(messages);
  if (at == faulty.err.npos) Fail("no message for the permanent fault: " + faulty.err, all);
  const std::string_view before = std::string_view(faulty.err).substr(0, at);
  const std::string_view after = std::string_view(faulty.err).substr(at + messages.size());
  if (!clean.err.starts_with(before) || !clean.err.ends_with(after))
    Fail("diagnostics around the fault's message: " + faulty.err, all);
  return 0;
}
