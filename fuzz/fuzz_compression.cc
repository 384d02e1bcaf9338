// Fuzz target: compression against Tcl's own parser.
//
// The bytes are not the script: they steer a generator of valid scripts made
// of what compression must get right (multi-line quoted words, comments with
// braces that balance and that do not, continued lines, braced data, the
// bodies of the commands that run scripts, command substitutions, variables
// and array indexes, "#" where it starts a comment and where it does not,
// indentation of blanks and tabs).  Each script is embedded by ZEL_INCLUDE in
// the string and the character-list form, with compression and without, and
// as an inline macro in both forms; the text the runtime would receive must
// read as the script does by Tcl_ParseCommand (tcl_oracle.c): the same
// commands and words, the same text for every data word, the bodies the
// same scripts again.  A script that Tcl itself rejects is counted and
// skipped; the count shows how well the generator keeps to valid scripts.
//
// A broken property prints both texts and aborts, so the same code serves the
// fuzzer and the corpus replay in the test suite.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "script_text.h"
#include "tcl_oracle.h"
#include "zel2c.h"

namespace {

using namespace zel2c::fuzz;

constexpr std::size_t kMostBytes = 6000;  // of a script: past it, every choice is the first
constexpr int kDeepest = 5;               // nested bodies, substitutions and braces

// What the bytes steer.  Once they run out, or the script has grown past
// its bound, every choice is 0: the shortest way to a valid end.
class Generator {
 public:
  Generator(const std::uint8_t *data, std::size_t size) : p_(data), end_(data + size) {}

  std::string Script() {
    Context top;
    Commands(top, 0);
    return std::move(out_);
  }

 private:
  // Where the text goes: braces counted by an enclosing braced word (which
  // must balance when it ends; a comment or a quoted word may open one that
  // a later one closes), inside a command substitution (where "]" ends the
  // script), inside a class definition.
  struct Context {
    int *open = nullptr;  // braces left open by comments and quoted words
    bool bracket = false;
    bool oo = false;
  };

  int Pick(int n) {
    if (p_ == end_ || out_.size() > kMostBytes) return 0;
    return *p_++ % n;
  }
  bool Chance() { return Pick(4) == 1; }
  void Put(std::string_view s) { out_ += s; }
  void Put(char c) { out_ += c; }
  template <std::size_t N>
  void PutOne(const char *const (&choices)[N]) {
    Put(choices[Pick(static_cast<int>(N))]);
  }

  void Indent() {
    static const char *const kIndents[] = {"", "  ", "\t", "    ", " \t ", "        ", "\t\t"};
    PutOne(kIndents);
  }

  // Commands, each followed by what ends it.
  void Commands(Context c, int depth) {
    int open = 0;
    Context inner = c;
    if (c.open) inner.open = &open;
    const int n = Pick(7);
    if (c.bracket) Indent();
    for (int i = 0; i < n; ++i) {
      if (Pick(8) == 1) {
        Put("\\\n");  // a command start that a backslash continues
        Indent();
      }
      // An inline macro's ")" is hidden only by a comment that begins a line.
      const bool lineStart = out_.empty() || (out_.back() == '\n' && !out_.ends_with("\\\n"));
      Indent();
      if (Pick(3) == 1) {
        Comment(inner, lineStart);
        continue;
      }
      Command(inner, depth);
      static const char *const kEnds[] = {"\n", "\n", ";", "; ", "\n\n", " ;# after ; {\n",
                                          "\t\n"};
      const int end = Pick(7);
      if (end == 5) Open(inner);
      Put(kEnds[end]);
    }
    // What comments and quoted words opened, later comments close.
    for (; open > 0; --open) {
      Indent();
      Put("#}\n");
    }
    if (c.bracket) Indent();
  }

  void Comment(Context c, bool lineStart) {
    Put('#');
    for (;;) {
      switch (Pick(13)) {
        case 0: Put('\n'); return;
        case 1: Put(" if {$x} {"); Open(c); break;
        case 2:
          if (c.open && *c.open == 0) {
            Put(" {balanced}");
          } else {
            Put(" }");
            if (c.open) --*c.open;
          }
          break;
        case 3: Put(" a \\\n   continued"); break;
        case 4: Put(" \"quote"); break;
        case 5: Put(" [bracket"); break;
        case 6: Put(" ]"); break;
        case 7: Put(" ;# ;"); break;
        case 8: Put(" \\{ \\} \\\\"); break;
        case 9: Put(lineStart ? "\t# $v(x" : "\t# $v(x)"); break;
        case 10: Put(" {a {b} c}"); break;
        case 11: Put("not"); break;
        default: Put(" text"); break;
      }
    }
  }
  void Open(Context c) {
    if (c.open) ++*c.open;
  }

  void Command(Context c, int depth) {
    if (depth >= kDeepest) return Word(c, depth, true);
    if (c.oo && Chance()) return OoDefinition(c, depth);
    switch (Pick(17)) {
      case 1: Name("proc"); Word(c, depth); Put(" {a {b 1}} "); return Body(c, depth);
      case 2: return If(c, depth);
      case 3: Name("while"); Condition(c, depth); Put(' '); return Body(c, depth);
      case 4:
        Name("for");
        Body(c, depth);
        Condition(c, depth);
        Put(' ');
        Body(c, depth);
        Put(' ');
        return Body(c, depth);
      case 5: {
        Put(Chance() ? "lmap" : "foreach");
        do {
          Put(Chance() ? " {a\n  b}" : " v");
          Put(' ');
          Word(c, depth);
        } while (Chance());
        Put(' ');
        return Body(c, depth);
      }
      case 6:
        Name("catch");
        Body(c, depth);
        if (Chance()) Put(" msg opts");
        return;
      case 7: return Try(c, depth);
      case 8: Name("namespace"); Put(" eval ns "); return Body(c, depth);
      case 9: return Dict(c, depth);
      case 10: {
        static const char *const kClass[] = {"oo::class create C ", "oo::define C ",
                                             "::oo::objdefine o "};
        PutOne(kClass);
        return Body(c, depth, true);
      }
      case 11: return Switch(c, depth);
      default: {
        // Any command; known names too, with words that may or may not be
        // where their bodies go.
        static const char *const kNames[] = {"puts", "set x", "list", "::foo::bar", "if",
                                             "proc", "method", "foreach", "try", "namespace",
                                             "dict", "switch", "while", "eval"};
        Put(kNames[Pick(static_cast<int>(std::size(kNames)))]);
        for (int n = Pick(5); n > 0; --n) {
          Separator();
          Word(c, depth);
        }
        return;
      }
    }
  }

  void Name(const char *name) {
    if (Pick(6) == 1) Put("::");
    Put(name);
    Put(' ');
  }

  void If(Context c, int depth) {
    Name("if");
    Condition(c, depth);
    if (Chance()) Put(" then");
    Put(' ');
    Body(c, depth);
    while (Chance()) {
      Put(" elseif");
      Condition(c, depth);
      Put(' ');
      Body(c, depth);
    }
    if (Chance()) {
      Put(Chance() ? " " : " else ");
      Body(c, depth);
    }
  }

  void Try(Context c, int depth) {
    Name("try");
    Body(c, depth);
    while (Chance()) {
      Put(Chance() ? " trap {POSIX ENOENT} {m o} " : " on error {m\n o} ");
      Body(c, depth);
    }
    if (Chance()) {
      Put(" finally ");
      Body(c, depth);
    }
  }

  void Dict(Context c, int depth) {
    Name("dict");
    switch (Pick(4)) {
      case 0: Put("for {k v} $d "); break;
      case 1: Put("map {k v} [get] "); break;
      case 2:
        Put("update d");
        do Put(" k v");
        while (Chance());
        Put(' ');
        break;
      default:
        Put("with d");
        while (Chance()) Put(" k");
        Put(' ');
        break;
    }
    Body(c, depth);
  }

  void Switch(Context c, int depth) {
    Name("switch");
    static const char *const kOptions[] = {"", "-exact ", "-glob -- ", "-regexp -matchvar m ",
                                           "-nocase -indexvar i -- ", "-- "};
    PutOne(kOptions);
    Put("$x ");
    if (Chance()) {
      // Patterns and bodies as words of their own.
      do {
        Put("a* ");
        Chance() ? Put('-') : Body(c, depth);
        Separator();
      } while (Chance());
      Put("default ");
      return Body(c, depth);
    }
    Put('{');
    do {
      Put('\n');
      Indent();
      Put(Chance() ? "{a b}" : "x");
      Put(' ');
      // In the braced list only a braced script: its braces balance.
      Chance() ? Put('-') : Body(c, depth, false, true);
    } while (Chance());
    Put("\n}");
  }

  void OoDefinition(Context c, int depth) {
    switch (Pick(4)) {
      case 0: Put("method m {a} "); return Body(c, depth);
      case 1: Put("constructor {} "); return Body(c, depth);
      case 2: Put("destructor "); return Body(c, depth);
      default: Put("variable v"); return;
    }
  }

  // A braced script, or now and then another word where a body might go.
  void Body(Context c, int depth, bool oo = false, bool braced = false) {
    if (!braced && Pick(8) == 1) return Word(c, depth);
    Put('{');
    Context inner = c;
    int counted = 0;  // marks the braces as counted; Commands keeps the count
    inner.open = &counted;
    inner.bracket = false;
    inner.oo = oo;
    Commands(inner, depth + 1);
    Indent();
    Put('}');
  }

  void Condition(Context c, int depth) {
    static const char *const kConditions[] = {" {$i < 3}", " 1", " {\n  $a eq \"#\"\n}",
                                              " [ready]", " \"$a\"", " {[f {x}]}"};
    const int k = Pick(7);
    if (k < 6) return Put(kConditions[k]);
    Put(' ');
    Word(c, depth);
  }

  void Separator() {
    static const char *const kSeparators[] = {" ", "\t", "  ", " \\\n    ", "\\\n# ",
                                              " \\\n\t"};
    PutOne(kSeparators);
  }

  // A word: bare, a variable, quoted, braced data, a substitution.
  void Word(Context c, int depth, bool first = false) {
    if (depth >= kDeepest) return Put(first ? "x" : "1");
    switch (Pick(9)) {
      case 0: return Bare(c, depth);
      case 1: return Variable(c, depth);
      case 2: return Quoted(c, depth);
      case 3: return Braced(depth);
      case 4: return Substitution(c, depth);
      case 5: return Put(Chance() ? "{*}$args" : "{*}{a b}");
      case 6: return Put(Chance() ? "#" : "#x");
      default: return Bare(c, depth);
    }
  }

  void Bare(Context c, int depth) {
    static const char *const kParts[] = {"a", "b1", "::ns::v", "-opt", "x#y", "\\$",
                                         "\\;",  "\\ ", "\\{", "\\}", "f(x)", "a\"b",
                                         "=", "\\\"", "\\n"};
    Put(kParts[Pick(static_cast<int>(std::size(kParts)))]);
    while (Chance()) {
      switch (Pick(3)) {
        case 0: Put(kParts[Pick(static_cast<int>(std::size(kParts)))]); break;
        case 1: Variable(c, depth); break;
        default: Substitution(c, depth); break;
      }
    }
  }

  void Substitution(Context c, int depth) {
    c.bracket = true;
    c.oo = false;
    Put('[');
    Commands(c, depth + 1);
    Put(']');
  }

  void Variable(Context c, int depth) {
    switch (Pick(5)) {
      case 0: return Put("$a");
      case 1: return Put("$::ns::v");
      case 2: return Put("${a b # x}");
      case 3: return Put("$a(x\n  # y)");
      default:
        Put("$a(");
        Put(Chance() ? "k " : "#");
        if (Chance()) Variable(c, depth + 1);
        Substitution(c, depth);
        return Put(')');
    }
  }

  void Quoted(Context c, int depth) {
    Put('"');
    for (;;) {
      switch (Pick(14)) {
        case 0: Put('"'); return;
        case 1: Put("\n"); Indent(); Put("# not a comment"); break;
        case 2: Put("\n"); Indent(); break;
        case 3: Put("\\\n  "); break;
        case 4: Variable(c, depth); break;
        case 5: Substitution(c, depth); break;
        case 6: Put("{"); Open(c); break;
        case 7:
          if (c.open && *c.open == 0) break;
          Put("}");
          if (c.open) --*c.open;
          break;
        case 8: Put("\\\""); break;
        case 9: Put(" ; ] ) ( # "); break;
        case 10: Put("\tUsage: x -v"); break;
        case 11: Put("{braced}"); break;
        default: Put(" text"); break;
      }
    }
  }

  // Data in braces: balanced, with anything else as written.
  void Braced(int depth) {
    Put('{');
    for (;;) {
      switch (Pick(13)) {
        case 0: Put('}'); return;
        case 1: Put("\n"); Indent(); Put("# data"); break;
        case 2: Put("\n"); Indent(); break;
        case 3: Put("\\\n  "); break;
        case 4: Put(" \"unclosed"); break;
        case 5:
          if (depth < kDeepest) Braced(depth + 1);
          break;
        case 6: Put("\\{ \\}"); break;
        case 7: Put(" [x $y ; ( "); break;
        case 8: Put(" ) "); break;
        case 9: Put("  <p>"); break;
        case 10: Put("\n  proc q {} {\n    # c\n  }"); break;
        default: Put(" data"); break;
      }
    }
  }

  const std::uint8_t *p_, *end_;
  std::string out_;
};

struct Counts {
  long long inputs = 0, rejected = 0;
  ~Counts() {
    if (inputs > 0)
      std::fprintf(stderr, "compression fuzz: %lld scripts, %lld rejected by Tcl\n", inputs,
                   rejected);
  }
} counts;

// The output; the diagnostics go to diag.
std::string Translate(const std::string &text, bool kr, bool compress, bool fast,
                      std::string &diag) {
  zel2c::StringInput in(text);
  zel2c::StringOutput out, err;
  zel2c::Options opts;
  opts.krFlag = kr;
  opts.compress_flag = compress;
  opts.fastPassThrough = fast;
  zel2c::Translate(in, "fuzz.c", out, err, opts);
  diag = std::move(err.text);
  return std::move(out.text);
}

void Check(const std::string &script, const std::string &text, const std::string &diag,
           const char *how) {
  char why[256];
  if (OracleSameScript(script.data(), static_cast<int>(script.size()), text.data(),
                       static_cast<int>(text.size()), why, sizeof why))
    return;
  std::fprintf(stderr, "script:\n%s\n---- %s:\n%s\n---- its diagnostics:\n%s----\n",
               script.c_str(), how, text.c_str(), diag.c_str());
  Fail(std::string(how) + " reads otherwise: " + why, script);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  EnterScriptDir();
  if (size == 0) return 0;
  const bool fast = !(data[0] & 1);
  const std::string script = Generator(data + 1, size - 1).Script();
  ++counts.inputs;
  OracleError error;
  if (OracleCheck(script.data(), static_cast<int>(script.size()), &error, 1) > 0) {
    ++counts.rejected;
    return 0;
  }
  std::ofstream("s.tcl", std::ios::binary | std::ios::trunc) << script;
  std::string diag;
  for (int variant = 0; variant < 4; ++variant) {
    const bool kr = variant & 1, compress = variant < 2;
    const std::string text =
        IncludedScript(Translate("ZEL_INCLUDE(s.tcl);\n", kr, compress, fast, diag));
    Check(script, text, diag, kr ? (compress ? "the list" : "the list uncompressed")
                           : (compress ? "the string" : "the string uncompressed"));
  }
  for (const bool kr : {false, true}) {
    const std::string c =
        Translate("void f(void) {\n  ZEL(" + script + ");\n}\n", kr, true, fast, diag);
    Check(script, MacroScript(c), diag, kr ? "the -K+R macro" : "the macro");
  }
  return 0;
}
