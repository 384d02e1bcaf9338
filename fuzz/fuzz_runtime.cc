// Fuzz target: libzel's macro calls against Tcl itself.
//
// The input is a program of calls.  Each call picks one of a few call
// sites, a form (Zel_Eval, Zel_EvalInt, Zel_EvalDouble, Zel_EvalString), a
// format of up to six letters and a piece of script for each "s" (drawn
// from a table of script tokens, sometimes bytes of the input) and a value
// for each %q (bytes of the input), %d or %f.  A site keeps its format and
// pieces in buffers of its own, rewritten in place at every call as a
// hand-written caller may do, so the call-site cache sees the same site
// with the same or other contents, and each call runs one to three times,
// with the same values or with %q values that change from run to run.
//
// Every call also builds its script by hand, as the macros' text is
// defined (pieces one after the other, a %q quoted with backslashes and
// "[]" for the empty string, a %d in decimal, a %f in the shortest of 15,
// 16 or 17 digits that reads back, with ".0" after a whole number), and
// runs it with Tcl_EvalEx in a second interpreter set up alike.  The
// completion code, the result, and for an error its message, -errorcode and
// -errorline must be the same in both (see State for the trace); a typed
// form must give what its rules make of the second interpreter's result.
//
// Both interpreters keep only commands that end in time and touch nothing
// outside (no loops without an end, no files, channels or processes), and
// not Tcl 8.6's string toupper, tolower and totitle, which write past the
// end of a string holding bytes that are not UTF-8.
#include <tcl.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "zel.h"

namespace {

[[noreturn]] void Fail(const std::string &what) {
  std::fprintf(stderr, "libzel fuzz property broken: %s\n", what.c_str());
  std::abort();
}

class Reader {
 public:
  Reader(const std::uint8_t *data, std::size_t size) : at_(data), end_(data + size) {}
  bool empty() const { return at_ == end_; }
  unsigned byte() { return at_ < end_ ? *at_++ : 0; }
  // Up to `most` bytes of the input, without NUL (a C string cannot hold it).
  std::string bytes(unsigned most) {
    std::string out;
    for (unsigned n = byte() % (most + 1); n > 0 && at_ < end_; n--) {
      char c = static_cast<char>(*at_++);
      out += c == '\0' ? ' ' : c;
    }
    return out;
  }

 private:
  const std::uint8_t *at_, *end_;
};

// Script tokens: words and commands of the kept commands, every character
// that quoting is about, and the constructs that decide a call's path.
const char *const kTokens[] = {
    " ", " ", " ", "  ", "\t", "\n", "\n", ";", "; ", "{", "}", "[", "]", "\"", "$", "\\", "#",
    "{*}", "\\\n", "a", "x", "0", "1", "-1", "2.5", "\xc3\xa9", "\xff", "set ::v ", "set ::v",
    "$::v", "${::v}", "list ", "list", "llength ", "lindex ", "lappend ::l ", "string length ",
    "string cat ", "string trim ", "concat ", "join ", "split ", "dict create ", "expr {",
    "expr ", " + ", "} ", "if 1 {", "if {$::v ne {}} {", "} else {", "foreach i {1 2} {",
    "catch {", "} m", "} m o", "return ", "return -code ", "return -level 2 ", "error ",
    "error {", "break", "continue", "info frame ", "info frame -1", "info frame 0",
    "[info frame -1]", "info level",
    "::p ", "::q ", "::q", "::r ", "::s {", "::s ", "apply {{a} {", "} ", "nosuch ", "record ",
    "record", "nested ",
    "nested {info frame -1}", "uplevel #0 ", "eval ", "subst ", "switch ", "try {", "} finally {",
    "throw {A B} ", "unset -nocomplain ::v", "incr ::n", "incr ::n ", "global ::g; ",
    "lmap x {1 2} {", "tailcall ", "dict get ", "lsort ", "upvar #0 ::v w; set w",
    "; set ::w ", "\nlist ", "; incr ::n\n",
};
constexpr unsigned kTokenCount = sizeof kTokens / sizeof *kTokens;

std::string Piece(Reader &in) {
  std::string out;
  if (in.byte() % 8 == 0) return in.bytes(24);  // bytes of the input as script
  for (unsigned n = 1 + in.byte() % 4; n > 0; n--) out += kTokens[in.byte() % kTokenCount];
  return out;
}

// The script as the macros define it.
void AppendQuoted(std::string &script, const std::string &s) {
  if (s.empty()) {
    script += "[]";
    return;
  }
  for (char c : s) {
    switch (c) {
      case '\n': script += "\\n"; break;
      case '\t': script += "\\t"; break;
      case '\r': script += "\\r"; break;
      case '\v': script += "\\v"; break;
      case '\f': script += "\\f"; break;
      case ' ': case ';': case '$': case '[': case ']': case '{': case '}': case '\\':
      case '"': case '#':
        script += '\\';
        script += c;
        break;
      default: script += c;
    }
  }
}

std::string Double(double value) {
  char text[64];
  for (int digits = 15; digits <= 17; digits++) {
    std::snprintf(text, sizeof text, "%.*g", digits, value);
    if (std::strtod(text, nullptr) == value) break;
  }
  std::string out = text;
  if (out.find_first_of(".eEnN") == std::string::npos) out += ".0";
  return out;
}

Tcl_Interp *oracle;

// A command in C that shows its words, and one that evaluates its word.
int Record(void *, Tcl_Interp *interp, int argc, const char **argv) {
  std::string words;
  for (int i = 0; i < argc; i++) words += std::string("<") + argv[i] + ">";
  Tcl_SetObjResult(interp, Tcl_NewStringObj(words.c_str(), -1));
  return TCL_OK;
}

int NestedInRuntime(void *, struct Tcl_Interp *, int argc, char **argv) {
  return Zel_Eval("nested.c", 5, "s", argc > 1 ? argv[1] : "");
}

int NestedInOracle(void *, Tcl_Interp *interp, int argc, const char **argv) {
  return Tcl_EvalEx(interp, argc > 1 ? argv[1] : "", -1, TCL_EVAL_GLOBAL);
}

// Commands that end in time and touch nothing outside, in both, and none
// that makes commands (so that every input starts from the same ones): the
// procedures are made here.
const char kSetUp[] =
    "proc ::p {a} {set a}\n"
    "proc ::q {args} {info frame -1}\n"
    "proc ::r {a} {\n  set b 1\n  error $a\n}\n"
    "proc ::s {body} {uplevel 1 $body}\n"
    "namespace ensemble configure ::string -map \\\n"
    "    [dict remove [namespace ensemble configure ::string -map] repeat toupper tolower totitle]\n"
    "set todo [namespace children ::]\n"
    "set all {}\n"
    "while {[llength $todo]} {\n"
    "  set ns [lindex $todo 0]\n"
    "  set todo [lrange $todo 1 end]\n"
    "  lappend todo {*}[namespace children $ns]\n"
    "  lappend all $ns\n"
    "}\n"
    "foreach ns $all {\n"
    "  if {$ns in {::tcl::string ::tcl::dict ::tcl::info ::tcl::mathfunc ::tcl::mathop}} continue\n"
    "  catch {foreach c [info commands ${ns}::*] {catch {rename $c {}}}}\n"
    "}\n"
    "foreach c [info commands] {\n"
    "  if {$c ni {set unset incr append lappend list lindex llength lrange linsert lreplace\n"
    "             lsearch lsort join split concat string dict expr if foreach switch break\n"
    "             continue return error catch info apply try throw lmap global upvar\n"
    "             uplevel eval subst tailcall record nested rename}} {\n"
    "    rename $c {}\n"
    "  }\n"
    "}\n"
    "unset todo all ns c\n"
    "rename rename {}\n";

// The globals each interpreter starts an input with.
std::string kept_globals[2];

void SetUp(Tcl_Interp *interp, std::string &globals) {
  Tcl_EvalEx(interp, "namespace delete ::zel", -1, TCL_EVAL_GLOBAL);  // the runtime's own
  const char *script = "set ::argv0 fuzz; set ::argv {}; set ::argc 0; set ::tcl_interactive 0\n";
  if (Tcl_EvalEx(interp, script, -1, TCL_EVAL_GLOBAL) != TCL_OK ||
      Tcl_EvalEx(interp, kSetUp, -1, TCL_EVAL_GLOBAL) != TCL_OK ||
      Tcl_EvalEx(interp, "info globals", -1, TCL_EVAL_GLOBAL) != TCL_OK)
    Fail(std::string("set-up: ") + Tcl_GetStringResult(interp));
  globals = Tcl_GetStringResult(interp);
  Tcl_ResetResult(interp);
}

// Every input starts with the globals of the start and no error.
void Reset(Tcl_Interp *interp, const std::string &globals) {
  std::string script = "foreach v [info globals] {if {$v ni {" + globals +
                       "}} {unset -nocomplain ::$v}}\n"
                       "set ::v {}; set ::n 0; set ::l {}\n";
  if (Tcl_EvalEx(interp, script.c_str(), -1, TCL_EVAL_GLOBAL) != TCL_OK)
    Fail(std::string("reset: ") + Tcl_GetStringResult(interp));
  Tcl_ResetResult(interp);
}

void Start() {
  static char name[] = "fuzz";
  static char *argv[] = {name, nullptr};
  int argc = 1;
  Zel_Init(&argc, argv);
  char record[] = "record", nested[] = "nested";
  Zel_InstallCommand(record, [](void *data, struct Tcl_Interp *interp, int argc, char **argv) {
    return Record(data, interp, argc, const_cast<const char **>(argv));
  });
  Zel_InstallCommand(nested, NestedInRuntime);
  oracle = Tcl_CreateInterp();
  if (Tcl_Init(oracle) != TCL_OK) Fail("Tcl_Init");
  Tcl_CreateCommand(oracle, "record", Record, nullptr, nullptr);
  Tcl_CreateCommand(oracle, "nested", NestedInOracle, nullptr, nullptr);
  SetUp(Zel_Interp, kept_globals[0]);
  SetUp(oracle, kept_globals[1]);
}

std::string Bytes(Tcl_Obj *object) {
  if (object == nullptr) return "<none>";
  int length;
  const char *bytes = Tcl_GetStringFromObj(object, &length);
  return std::string(bytes, static_cast<std::size_t>(length));
}

std::string Option(Tcl_Obj *options, const char *name) {
  Tcl_Obj *key = Tcl_NewStringObj(name, -1), *value = nullptr;
  Tcl_IncrRefCount(key);
  Tcl_DictObjGet(nullptr, options, key, &value);
  Tcl_DecrRefCount(key);
  return Bytes(value);
}

// What a call left: its result, and for an error its options.  A script
// that a call site runs again compiled has the trace and the error stack of
// a compiled script (no step for a bracketed command that failed inside
// it, instructions in the error stack), so of the trace only the message
// is compared, and the error stack not at all.
std::string State(Tcl_Interp *interp, int code) {
  std::string out = "code " + std::to_string(code) + "\nresult " + Bytes(Tcl_GetObjResult(interp));
  if (code == TCL_ERROR) {
    Tcl_Obj *options = Tcl_GetReturnOptions(interp, code);
    Tcl_IncrRefCount(options);
    std::string trace = Option(options, "-errorinfo");
    out += "\n-errorinfo " + trace.substr(0, trace.find("\n    while executing\n"));
    for (const char *name : {"-errorcode", "-errorline"})
      out += std::string("\n") + name + " " + Option(options, name);
    Tcl_DecrRefCount(options);
  }
  return out;
}

enum { kSites = 4, kLetters = 5, kPieceSize = 256 };

struct Site {
  char format[kLetters + 1];
  char pieces[kLetters][kPieceSize];
};
Site sites[kSites];

union Value {
  const char *string;
  int integer;
  double real;
};

// Values that scripts may grow call after call ("set ::v $::v$::v") are
// emptied, alike in both interpreters, before they grow too long; and both
// start each call from the same last logged error.
void Trim(Tcl_Interp *interp) {
  for (const char *name : {"::v", "::l", "::w", "::n", "::m", "::o", "::a", "::x", "::i"}) {
    Tcl_Obj *value = Tcl_GetVar2Ex(interp, name, nullptr, 0);
    int length = 0;
    if (value != nullptr) Tcl_GetStringFromObj(value, &length);
    if (length > 4096) Tcl_SetVar2Ex(interp, name, nullptr, Tcl_NewObj(), 0);
  }
  // An error raised with a trace of its own ("error message info") leaves
  // -errorline as the error logged before it set it: the same in both.
  Tcl_EvalEx(interp, "catch {error {}}", -1, TCL_EVAL_GLOBAL);
  Tcl_ResetResult(interp);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  static bool started = false;
  if (!started) {
    Start();
    started = true;
  }
  Reset(Zel_Interp, kept_globals[0]);
  Reset(oracle, kept_globals[1]);
  Reader in(data, size);
  for (int call = 0; call < 12 && !in.empty(); call++) {
    Site &site = sites[in.byte() % kSites];
    const int line = 100 + static_cast<int>(&site - sites);
    unsigned form = in.byte() % 4, repeat = in.byte(), rounds = 1 + repeat % 3;
    bool changing = repeat / 3 % 2 != 0;
    unsigned letters = 1 + in.byte() % kLetters;
    std::string strings[kLetters];
    Value values[kLetters];
    for (unsigned i = 0; i < letters; i++) {
      unsigned pick = in.byte();
      char letter = i == 0 || pick % 2 == 0 ? 's' : "qdf"[pick / 2 % 3];
      site.format[i] = letter;
      switch (letter) {
        case 's': {
          std::string piece = Piece(in).substr(0, kPieceSize - 1);
          std::memcpy(site.pieces[i], piece.c_str(), piece.size() + 1);
          values[i].string = site.pieces[i];
          break;
        }
        case 'q':
          strings[i] = in.bytes(40);
          break;
        case 'd':
          values[i].integer = static_cast<int>(in.byte() | in.byte() << 8) - 32768;
          break;
        default: {
          std::uint64_t bits = 0;
          for (int b = 0; b < 8; b++) bits = bits << 8 | in.byte();
          double real;
          std::memcpy(&real, &bits, sizeof real);
          if (std::isnan(real)) real = in.byte() % 2 ? 0.5 : -0.0;
          values[i].real = real;
          break;
        }
      }
    }
    site.format[letters] = '\0';
    for (unsigned round = 0; round < rounds; round++) {
      // The %q values of a later run end in another character that quoting
      // is about.
      static const char *const ends[] = {";", "]", "#", "\n", "{", "}", "\\", " ", "\"", "$x"};
      std::string script;
      for (unsigned i = 0; i < letters; i++) {
        switch (site.format[i]) {
          case 's': script += site.pieces[i]; break;
          case 'q':
            if (changing && round > 0) strings[i] += ends[(round + i) % (sizeof ends / sizeof *ends)];
            values[i].string = strings[i].c_str();
            AppendQuoted(script, strings[i]);
            break;
          case 'd': script += std::to_string(values[i].integer); break;
          default: script += Double(values[i].real); break;
        }
      }
      // The arguments as a call passes them: five after the format, of the
      // types its letters name (the first is a piece; letters past the end
      // are strings never read).
      auto pass = [&](auto function) {
        auto one = [&](unsigned i, auto next) {
          char letter = i < letters ? site.format[i] : 's';
          if (letter == 'd') return next(values[i].integer);
          if (letter == 'f') return next(values[i].real);
          return next(i < letters ? values[i].string : "");
        };
        const char *first = values[0].string;
        return one(1, [&](auto b) {
          return one(2, [&](auto c) {
            return one(3, [&](auto d) {
              return one(4, [&](auto e) { return function("fuzz.c", line, site.format, first, b, c, d, e); });
            });
          });
        });
      };
      Trim(Zel_Interp);
      Trim(oracle);
      int expected = Tcl_EvalEx(oracle, script.c_str(), static_cast<int>(script.size()),
                                TCL_EVAL_GLOBAL);
      std::string want = State(oracle, expected);
      switch (form) {
        case 0: {
          int code = pass([](auto... a) { return Zel_Eval(a...); });
          std::string got = State(Zel_Interp, code);
          if (got != want) Fail("Zel_Eval of <" + script + ">:\n" + got + "\n--- Tcl:\n" + want);
          break;
        }
        case 1: {
          int value = pass([](auto... a) { return Zel_EvalInt(a...); });
          Tcl_WideInt wide = 0;
          int code = expected == TCL_RETURN ? TCL_OK : expected;
          int want_value = code == TCL_OK &&
                                   Tcl_GetWideIntFromObj(nullptr, Tcl_GetObjResult(oracle), &wide) ==
                                       TCL_OK &&
                                   wide >= INT32_MIN && wide <= INT32_MAX
                               ? static_cast<int>(wide)
                               : 0;
          if (value != want_value)
            Fail("Zel_EvalInt of <" + script + ">: " + std::to_string(value) + ", Tcl: " + want);
          break;
        }
        case 2: {
          double value = pass([](auto... a) { return Zel_EvalDouble(a...); });
          double want_value = 0.0;
          int code = expected == TCL_RETURN ? TCL_OK : expected;
          if (code != TCL_OK ||
              Tcl_GetDoubleFromObj(nullptr, Tcl_GetObjResult(oracle), &want_value) != TCL_OK)
            want_value = 0.0;
          if (std::memcmp(&value, &want_value, sizeof value) != 0 &&
              !(std::isnan(value) && std::isnan(want_value)))
            Fail("Zel_EvalDouble of <" + script + ">: " + Double(value) + ", Tcl: " + want);
          break;
        }
        default: {
          char *value = pass([](auto... a) { return Zel_EvalString(a...); });
          int code = expected == TCL_RETURN ? TCL_OK : expected;
          std::string want_value;
          if (code == TCL_OK) {
            // Tcl's two bytes for NUL are a NUL in C, which ends the string.
            want_value = Bytes(Tcl_GetObjResult(oracle));
            std::size_t nul = want_value.find("\xc0\x80");
            if (nul != std::string::npos) want_value.resize(nul);
          }
          if (value == nullptr || value != want_value)
            Fail("Zel_EvalString of <" + script + ">: <" + (value ? value : "NULL") +
                 ">, Tcl: " + want);
          std::free(value);
          break;
        }
      }
    }
  }
  return 0;
}
