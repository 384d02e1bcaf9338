// Makes the same calls through the runtime and writes down everything they
// can be seen to do: completion codes, results, the words a command
// receives, the error reports and the error's state, the level and script
// the call runs at, and the order of C and Tcl output.  Built twice: on the
// runtime as it is, and on one where every call takes the text path
// (paths_test compares the two transcripts).  Each call site runs three
// times, since what a site keeps serves from its first or second call on.
#include <tcl.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "capture.h"
#include "zel.h"

namespace {

// Bytes below 32 and above 126 as \xNN, so that the transcript is one line
// per fact whatever the script made of them.
std::string shown(const char *bytes, int length) {
  // Escaping the backslash as well keeps the output unambiguous: a newline becomes \x0a, while a
  // backslash followed by x0a in the input becomes \x5cx0a.
  std::string out;
  for (int i = 0; i < length; i++) {
    // Where plain char is signed, a byte such as 0xc3 would be negative: it would pass the c < 32
    // test and print as \xffffffc3, cut short by the eight-byte buffer.
    unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (c < 32 || c > 126 || c == '\\') {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\x%02x", c);
      out += escape;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// Goes by the string's size and not by a terminator, so an embedded zero byte would show as \x00
// instead of ending the text.
std::string shown(const std::string &s) { return shown(s.data(), static_cast<int>(s.size())); }

std::string shown(Tcl_Obj *object) {
  if (object == nullptr) return "<none>";
  int length;
  const char *bytes = Tcl_GetStringFromObj(object, &length);
  return shown(bytes, length);
}

// Returns a borrowed value, or null when the key is absent. The dictionary owns it, so the caller
// must hold a reference to options for as long as the value is used.
Tcl_Obj *option(Tcl_Obj *options, const char *name) {
  Tcl_Obj *key = Tcl_NewStringObj(name, -1), *value = nullptr;
  // A new object starts with no references. Taking one here lets the matching decrement after the
  // lookup free the key.
  Tcl_IncrRefCount(key);
  // With a null interpreter Tcl leaves no message on failure, so the lookup cannot overwrite the
  // result that state() is reporting.
  Tcl_DictObjGet(nullptr, options, key, &value);
  Tcl_DecrRefCount(key);
  return value;
}

// The interpreter's state after a call that gave `code`.
void state(int code) {
  // The options come back as an object without an owner. The reference taken next keeps the
  // dictionary, and the values option() borrows from it, alive until the end of the function.
  Tcl_Obj *options = Tcl_GetReturnOptions(Zel_Interp, code);
  Tcl_IncrRefCount(options);
  std::printf("  result %s\n", shown(Tcl_GetObjResult(Zel_Interp)).c_str());
  // These keys describe an error, so they are printed for that code alone. The global errorInfo
  // variable is printed too, since it is a record apart from the -errorinfo option and the two
  // could differ.
  if (code == TCL_ERROR) {
    for (const char *name : {"-errorinfo", "-errorcode", "-errorline", "-errorstack"})
      std::printf("  %s %s\n", name, shown(option(options, name)).c_str());
    std::printf("  ::errorInfo %s\n",
                shown(Tcl_GetVar2Ex(Zel_Interp, "errorInfo", nullptr, TCL_GLOBAL_ONLY)).c_str());
  }
  Tcl_DecrRefCount(options);
}

// One entry of the table in main. The call returns its outcome already turned into labelled text,
// which lets run() treat integer, double, string and plain calls alike.
struct Case {
  const char *name;
  // Receives the file and line to hand to the runtime, so that run() alone decides which location
  // appears in reports and frames.
  std::function<std::string(const char *file, int line)> call;
};

// Calls the same closure in every round, so literal pieces keep their addresses from round to
// round while counters inside a case move on. All cases get the same file and line, and a
// difference in a reported location therefore comes from the script or the path taken.
void run(const Case &c, int rounds = 3) {
  for (int round = 1; round <= rounds; round++) {
    std::string value, report;
    {
      // The capture lives just for the call. Its text must be copied into report before the block
      // ends, because the object is gone by the time the transcript is printed.
      StderrCapture capture;
      value = c.call("case.c", 40);
      report = capture.text();
    }
    std::printf("%s #%d: %s\n  report %s\n", c.name, round, value.c_str(), shown(report).c_str());
    // A case hands back text and no completion code, so the code is inferred: any report counts as
    // an error. Other codes, such as that of a break, are visible in the value line if the case
    // wraps the call in code().
    state(report.empty() ? TCL_OK : TCL_ERROR);
  }
  // Empties the stdio buffer after each case, so that if a later case ends the process, the
  // transcript still holds everything up to there.
  std::fflush(stdout);
}

// The label in this and the next helpers keeps a completion code of 0 apart from an integer result
// of 0 in the transcript.
std::string code(int c) { return "code " + std::to_string(c); }
std::string integer(int v) { return "int " + std::to_string(v); }
// Seventeen significant digits are enough to tell any two doubles apart, so a result that is off
// in its last bit shows up as a difference. Negative zero prints as -0.
std::string real(double v) {
  char text[64];
  std::snprintf(text, sizeof text, "double %.17g", v);
  return text;
}
// Takes ownership: s must be a non-null, zero-terminated block from malloc, and it is copied
// before it is freed. The caller must not use the pointer afterwards.
std::string string(char *s) {
  std::string out = "string " + shown(s, static_cast<int>(std::strlen(s)));
  std::free(s);
  return out;
}

// A command that shows its words.
int record(void *, struct Tcl_Interp *interp, int argc, char **argv) {
  // The list starts with argv[0], so the script record a {b c} {} gives <record><a><b c><>. The
  // brackets make word boundaries and empty words visible.
  std::string words;
  for (int i = 0; i < argc; i++)
    ((words += '<') += shown(argv[i], static_cast<int>(std::strlen(argv[i])))) += '>';
  Tcl_SetObjResult(interp, Tcl_NewStringObj(words.c_str(), -1));
  return ZEL_OK;
}

// Commands that evaluate a macro while a script runs.
int pass(void *, struct Tcl_Interp *, int, char **argv) {
  // Hands the code of the inner call on as the command's own. With break as its word it evaluates
  // return -code break passed.
  return Zel_Eval("pass.c", 7, "sqs", "return -code ", argv[1], " passed");
}

// The count 5 is above zero, so ::fails raises its error, and the code returned here carries that
// error on to the script that called the command.
int nested(void *, struct Tcl_Interp *, int, char **argv) {
  return Zel_Eval("nested.c", 9, "sqsds", "::fails ", argv[1], " ", 5, "");
}

// Drops the code of the failing call and clears the result and error state, then reports success,
// so that the calling script goes on with its next command.
int swallow(void *, struct Tcl_Interp *interp, int, char **argv) {
  Zel_Eval("swallow.c", 11, "sq", "error ", argv[1]);
  Tcl_ResetResult(interp);
  return ZEL_OK;
}

// A command whose script asks for its caller's frame.
int caller_frame_from_c(void *, struct Tcl_Interp *interp, int, char **) {
  // The string belongs to this function. Tcl_NewStringObj copies it, which is why it can be freed
  // right after the result is set.
  char *frame = Zel_EvalString("framec.c", 17, "s", "info frame -1");
  Tcl_SetObjResult(interp, Tcl_NewStringObj(frame, -1));
  std::free(frame);
  return ZEL_OK;
}

// The same through Tcl's C API alone, as an object command.
int caller_frame_from_objc(ClientData, Tcl_Interp *interp, int, Tcl_Obj *const[]) {
  // The evaluated script leaves its result in the interpreter, and that becomes the command's
  // result without a copy. With flags of 0 it runs at the caller's level and not at the global
  // one.
  return Tcl_EvalEx(interp, "info frame -1", -1, 0);
}

int global(void *, struct Tcl_Interp *interp, int, char **) {
  // The integer is the value of the last command, expr {1}, while the level goes into ::seen_level
  // for scripts to look at.
  int level = Zel_EvalInt("global.c", 13, "sds", "set ::seen_level [info level]; expr {", 1, "}");
  // The unqualified name is the point: run at the global level this writes a global variable, but
  // run in a procedure's frame it would overwrite that procedure's own local.
  char *where = Zel_EvalString("global.c", 14, "sq", "set local ", "global");
  char *script = Zel_EvalString("global.c", 15, "s", "info script");
  std::string out = std::to_string(level) + " " + where + " " + script;
  std::free(where);
  std::free(script);
  Tcl_SetObjResult(interp, Tcl_NewStringObj(out.c_str(), -1));
  return ZEL_OK;
}

// A value holding what ends words and commands, other at every call.
std::string changing_value() {
  // Shared by all cases and never reset, so no value comes back, not even in the second pass over
  // the table.
  static int calls;
  calls++;
  std::string value = "v";
  value += std::to_string(calls);
  value += "; ] # {\n} }{ \\";
  // Adds one, two or no double quotes in turn. The first value is v1; ] # { then a newline then }
  // }{ \" while the third has no quote and so ends in a bare backslash, the hardest ending to
  // quote.
  value.append(calls % 3, '"');
  return value;
}

// Whether the command after the one that ended the script ran.
std::string ran_after(const std::string &result) {
  // The pointer is compared with null further down but not read, because the unset may free what
  // it points to.
  const char *never = Tcl_GetVar2(Zel_Interp, "never", nullptr, TCL_GLOBAL_ONLY);
  // Clears the mark for the next round. Without TCL_LEAVE_ERR_MSG, unsetting a missing variable
  // leaves no message, so the result that run() prints next is still that of the call under test.
  Tcl_UnsetVar2(Zel_Interp, "never", nullptr, TCL_GLOBAL_ONLY);
  return result + (never != nullptr ? ", and the rest ran" : "");
}

// Strings that break naive quoting, and random ones (a fixed seed).
std::vector<std::string> hostile_strings() {
  // Each entry holds something Tcl treats specially: empty text, substitutions, unbalanced braces,
  // a trailing backslash, the expansion prefix, bytes that are not valid UTF-8, option-like words,
  // and one word of more than 300 bytes.
  std::vector<std::string> strings = {"",
                                      " ",
                                      "a b",
                                      "  lead and trail  ",
                                      "[exit 3]",
                                      "$x",
                                      "${x}",
                                      "{",
                                      "}",
                                      "{*}{a b}",
                                      "}{",
                                      "\\",
                                      "abc\\",
                                      "\\\n",
                                      "\"",
                                      "a\nb",
                                      "\n",
                                      "line\r\n",
                                      "\t\v\f",
                                      ";",
                                      "#",
                                      "# comment",
                                      "x]",
                                      "a\\nb",
                                      "\\x41\\u0042",
                                      "\xc3\xa4 \xe2\x82\xac \xf0\x9f\x98\x80",
                                      "\xff\xfe\x80",
                                      "\x01\x02\x1b\x7f",
                                      "-code",
                                      "--",
                                      std::string(300, 'x') + " y"};
  // The accented letter is a single entry, so its two bytes are not split. Every other entry is
  // one byte.
  const std::vector<std::string> alphabet = {" ",  "\\", "{", "}",        "[",  "]",
                                             "$",  "\"", ";", "#",        "\n", "\t",
                                             "\r", "a",  "0", "\xc3\xa9", "(",  ")"};
  // The standard fixes the output of this generator, and plain remainders are used instead of
  // library distributions, whose results may differ between libraries. Both builds therefore draw
  // the same strings.
  std::mt19937 random(20261222);
  for (int i = 0; i < 200; i++) {
    std::string s;
    // Joins 0 to 13 entries, so an empty string can come up again here.
    for (int n = random() % 14; n > 0; n--) s += alphabet[random() % alphabet.size()];
    strings.push_back(s);
  }
  return strings;
}

// A random template of four pieces around three substitutions, through the
// calls of the letters drawn.
struct Hole {
  // The letter is d, f or q and selects which of the three values is passed. The other two are
  // filled in but not used for that call.
  char letter;
  int integer;
  double real;
  std::string string;
};

// Calls then with the value in the type its letter stands for. Zel_EvalString takes variable
// arguments and can only go by the format, so an int where the format says f would be misread. The
// string case passes a pointer into hole, which must outlive the call.
template <typename Then>
void with_value(const Hole &hole, Then then) {
  switch (hole.letter) {
    case 'd':
      then(hole.integer);
      break;
    case 'f':
      then(hole.real);
      break;
    default:
      then(hole.string.c_str());
      break;
  }
}

// Builds the pieces, then three holes, then evaluates the template and returns each round's result
// followed by its report in brackets. The order of the draws matters: one more or one fewer
// changes every later template from the same generator.
std::string random_call(std::mt19937 &random, int line) {
  // Mostly what a site takes (blanks around substitutions, braced words
  // around numbers), and some of what it does not.
  static const char *const tokens[] = {
      " ",       " ",    " ",          "  ", "\t", " {",   "} ", "} {", " x ",
      " {a b} ", " {} ", " \xc3\xa9 ", " #", "\n", " \n ", "{",  "}",   "x",
      ";",       "$x",   "[list q]",   "\\", "\"", "{*}",  "\r", ""};
  static const char *const strings[] = {"",       "a b", "{", "}",  "\\",      "$x",
                                        "[list]", "\n",  "#", "\"", "\xc3\xa9"};
  static const double reals[] = {0.5, -0.0, 2.0, 1e300, INFINITY, -INFINITY};
  static const char *const words[] = {"",          " a", " {b c}",   " {}",
                                      " \xc3\xa9", " #", " {{x} y}", " -0"};
  static const char *const blanks[] = {" ", "  ", "\t", " \t "};
  std::string pieces[4];
  if (random() % 2 == 0) {
    // One well-formed command: literal words, and substitutions as words of
    // their own, inside braces, inside double quotes or inside bare words.
    static const char *const opening[][2] = {{"", ""}, {"{", "{y "}, {"\"", "\"y "}, {"w", ""}};
    static const char *const closing[][2] = {{"", ""}, {"}", " z}"}, {"\"", " z\""}, {"", "v"}};
    // One choice per substitution, used as an index into both tables: 0 for a word of its own, 1
    // for braces, 2 for double quotes, 3 for a bare word. Sharing the index makes the closing text
    // match the opening.
    int context[3];
    for (int &c : context) c = random() % 4;
    for (int i = 0; i < 4; i++) {
      std::string &piece = pieces[i];
      // Piece i closes what piece i - 1 opened. With context 1, a piece ending in {y and a blank,
      // the value 7, and a next piece starting with a blank and z} give the word {y 7 z}.
      if (i > 0) piece += closing[context[i - 1]][random() % 2];
      // From the second piece on, a blank is required here, or the next word would stick to a
      // closing brace or quote. In the first piece it is optional, since a blank follows before
      // the opening text in any case.
      if (i > 0 || random() % 3 == 0) piece += blanks[random() % 4];
      piece += words[random() % (sizeof words / sizeof *words)];
      if (i < 3) piece += blanks[random() % 4];
      if (i < 3) piece += opening[context[i]][random() % 2];
      // Half of the templates end in a newline, a quarter in a blank and two newlines, and a
      // quarter in nothing, so commands with and without a terminator both occur.
      if (i == 3) piece += random() % 2 ? "\n" : random() % 2 ? " \n\n" : "";
    }
    static const char *const commands[] = {"record", "list", "error", "set", "nosuch", "::fails"};
    std::string head = random() % 3 == 0 ? "\n\n" : "";
    pieces[0] = head + commands[random() % (sizeof commands / sizeof *commands)] + pieces[0];
  } else {
    // The other half glues one or two tokens into each piece with no regard for syntax, so many of
    // these scripts fail to parse, and the error they give is then what gets compared.
    for (int i = 0; i < 4; i++)
      for (int n = 1 + random() % 2; n > 0; n--)
        pieces[i] += tokens[random() % (sizeof tokens / sizeof *tokens)];
    // Three out of four start with a real command. The rest begin with whatever was drawn.
    if (random() % 4 != 0) pieces[0] = (random() % 2 ? "record " : "list ") + pieces[0];
  }
  Hole holes[3];
  // The letters go to positions 1, 3 and 5, that is 2 * i + 1, so drawing d, q and f gives
  // sdsqsfs. Seven characters and the terminator fill the array exactly.
  char format[8] = "s?s?s?s";
  for (int i = 0; i < 3; i++) {
    holes[i].letter = format[2 * i + 1] = "dqf"[random() % 3];
    // Gives -1000 to 1000. All three values are drawn whatever the letter, so each hole uses up
    // four draws.
    holes[i].integer = static_cast<int>(random() % 2001) - 1000;
    holes[i].real = reals[random() % (sizeof reals / sizeof *reals)];
    holes[i].string = strings[random() % (sizeof strings / sizeof *strings)];
  }
  std::string out;
  // The nesting fixes the type of one argument at a time, so the innermost call is compiled for
  // every combination of int, double and pointer. The pointers lead into holes, which outlives all
  // of it.
  with_value(holes[0], [&](auto a) {
    with_value(holes[1], [&](auto b) {
      with_value(holes[2], [&](auto c) {
        // The second round repeats the call with the same line and the same pointers, so that it
        // can meet whatever the first one left behind.
        for (int round = 0; round < 2; round++) {
          // A new capture for each round keeps the report beside the result it belongs to.
          StderrCapture capture;
          out +=
              string(Zel_EvalString("random.c", line, format, pieces[0].c_str(), a,
                                    pieces[1].c_str(), b, pieces[2].c_str(), c, pieces[3].c_str()));
          out += " [" + shown(capture.text()) + "] ";
        }
      });
    });
  });
  return out;
}

}  // namespace

int main(int argc, char **argv) {
  // Has to come first: everything below, including the direct use of Tcl's API, works on
  // Zel_Interp.
  Zel_Init(&argc, argv);
  char record_name[] = "record", pass_name[] = "pass", nested_name[] = "nested",
       swallow_name[] = "swallow", global_name[] = "global", frame_name[] = "caller_frame_from_c";
  Zel_InstallCommand(frame_name, caller_frame_from_c);
  // Registered straight with Tcl, so that the frame it sees can be set beside that of
  // caller_frame_from_c, which goes through the runtime.
  Tcl_CreateObjCommand(Zel_Interp, "caller_frame_from_objc", caller_frame_from_objc, nullptr, nullptr);
  Zel_InstallCommand(record_name, record);
  Zel_InstallCommand(pass_name, pass);
  Zel_InstallCommand(nested_name, nested);
  Zel_InstallCommand(swallow_name, swallow);
  Zel_InstallCommand(global_name, global);
  // Defines the helpers of the cases. ::fails raises an error only for a count above zero.
  // Creating ::frames_co runs it to its first yield, so the first resume from a case reports a
  // frame type. The new ::unknown answers for unresolved_frame and passes all other names to the
  // original handler. A command named # exists so that a comment wrongly run as a command would
  // give itself away.
  Zel_Eval("setup.c", 1, "s",
           "proc ::fails {what n} {\n  if {$n > 0} {\n    error \"$what failed\" \"\" {ZEL TEST}\n "
           " }\n}\n"
           "proc ::custom {} {error message {custom trace} {CUSTOM}}\n"
           "proc ::wrap {} {nested deep}\n"
           "proc ::frames {} {yield; while 1 {yield [dict get [info frame 0] type]}}\n"
           "coroutine ::frames_co ::frames\n"
           "interp alias {} ::where {} info frame\n"
           "proc ::caller_frame {level args} {info frame $level}\n"
           "oo::object create ::framed\n"
           "oo::objdefine ::framed method at {level} {info frame $level}\n"
           "rename ::unknown ::paths_unknown\n"
           "proc ::unknown {args} {\n"
           "  if {[lindex $args 0] eq {unresolved_frame}} {return [info frame -1]}\n"
           "  tailcall ::paths_unknown {*}$args\n"
           "}\n"
           "set x dollar\n"
           "proc ::# {args} {return {not a comment}}");

  // Without quoting, Tcl would split this at the blanks, substitute $signs and try to run a
  // command named and.
  const char *text_with_blanks = "a text\twith {blanks} and $signs [and] \"quotes\"";
  const std::vector<Case> cases = {
      // Words.
      {"literal and substituted words",
       [&](const char *f, int l) {
         // Should arrive as ten words, among them two empty ones. The #x stays a word because a #
         // starts a comment only where a command could begin.
         return string(Zel_EvalString(f, l, "sqsdsfsqs", "record a  {b c}\t{} ", text_with_blanks,
                                      " ", -12, " ", 2.0, " #x ", "", " {nested {braces} here}"));
       }},
      {"numbers in a braced word",
       [&](const char *f, int l) {
         // The numbers are joined with literal text inside braces, so record gets two words after
         // its name, the second being x3.
         return string(Zel_EvalString(f, l, "sdsfsds", "record {", 7, " + ", -0.5, "} {x", 3, "}"));
       }},
      {"doubles as words",
       [&](const char *f, int l) {
         return string(Zel_EvalString(f, l, "sfsfsfsfsfs", "record ", 1e300, " ", -0.0, " ",
                                      INFINITY, " ", -INFINITY, " ", 0.1, ""));
       }},
      {"leading lines and trailing blanks",
       [&](const char *f, int l) {
         // Several s pieces follow each other without a value between them, and the command starts
         // only in the third, after two newlines.
         return string(
             Zel_EvalString(f, l, "sssqss", "\n", "  \n", "record ", "x y", " \t\n", "\n"));
       }},
      {"bytes above 127 in literal words",
       [&](const char *f, int l) {
         return string(
             Zel_EvalString(f, l, "sq", "record \xc3\xa9t\xc3\xa9 {\xe2\x82\xac} ", "\xff"));
       }},
      {"a substitution inside a larger word",
       [&](const char *f, int l) {
         // Braces do not group in the middle of a bare word, so quoting the value as {a b} here
         // would split it in two. The quoting has to suit a spot inside a larger word.
         return string(Zel_EvalString(f, l, "sqsds", "record <", "a b", "> x", 4, "y"));
       }},
      {"variables, brackets, quotes and backslashes",
       [&](const char *f, int l) {
         return string(Zel_EvalString(f, l, "sqs", "record $x [list 1] \"q $x\" a\\ b ", "w", ""));
       }},
      {"expansion, comments and two commands",
       [&](const char *f, int l) {
         // The result is that of record d: the comment after it is no command and does not replace
         // the result.
         return string(Zel_EvalString(f, l, "sqsqs", "record {*}{a b} ", "c", "; record ", "d",
                                      "\n# comment\n"));
       }},
      {"a comment",
       [&](const char *f, int l) {
         return string(Zel_EvalString(f, l, "sqs", "# record ", "c", ""));
       }},
      {"a backslash in braces and a %q there",
       [&](const char *f, int l) {
         // Tcl turns a backslash and newline into one space even inside braces, so the first word
         // is a b. Whatever quoting the substitution adds in the second word is literal there and
         // shows in the transcript.
         return string(Zel_EvalString(f, l, "sqs", "record {a\\\nb} {", "x y", "}"));
       }},
      {"extra characters after a brace",
       [&](const char *f, int l) {
         return string(Zel_EvalString(f, l, "sqs", "record {a}b ", "c", ""));
       }},
      {"an unclosed brace",
       [&](const char *f, int l) {
         return string(Zel_EvalString(f, l, "sqs", "record {a ", "c", ""));
       }},
      {"values that change from call to call",
       [&](const char *f, int l) {
         static int n;
         n++;
         // The third call passes 3, odd and xxx. The temporary string lasts until the whole
         // expression is done, so its pointer is valid during the call.
         return string(Zel_EvalString(f, l, "sdsqsq", "record ", n, " ", n % 2 ? "odd" : "even",
                                      " ", std::string(n, 'x').c_str()));
       }},
      {"words the script keeps",
       [&](const char *f, int l) {
         static int n;
         n++;
         // The first four calls append same 0, same 1, other 1 and other 2. The script keeps the
         // words, so a word object that was overwritten for a later call would change the earlier
         // entries of the list.
         Zel_Eval(f, l, "sqsd", "lappend ::kept ", n < 3 ? "same" : "other", " ", n / 2);
         return string(Zel_EvalString(f, l, "s", "list $::kept [incr ::kept_count]"));
       }},
      {"an empty string as a word",
       [&](const char *f, int l) {
         return string(Zel_EvalString(f, l, "sqsq", "record ", "", " ", ""));
       }},
      // Results and codes.
      {"expr", [&](const char *f,
                   int l) { return integer(Zel_EvalInt(f, l, "sds", "expr {", 41, " + 1} ")); }},
      {"format",
       [&](const char *f, int l) {
         return string(Zel_EvalString(f, l, "sqsds", "format %s-%d ", "a name", " ", 5, " "));
       }},
      {"string length",
       [&](const char *f, int l) {
         return integer(Zel_EvalInt(f, l, "sqs", "string length ", text_with_blanks, " "));
       }},
      {"no substitution",
       [&](const char *f, int l) { return code(Zel_Eval(f, l, "s", "set ::k 1 ")); }},
      {"a double",
       [&](const char *f, int l) {
         // The text of 1.0 must still read as a floating-point number: as 1 it would make this the
         // integer division 1 / 4, which gives 0 and not 0.25.
         return real(Zel_EvalDouble(f, l, "sfs", "expr {", 1.0, " / 4}"));
       }},
      {"return",
       [&](const char *f, int l) { return integer(Zel_EvalInt(f, l, "sd", "return ", 5)); }},
      {"return -code error",
       [&](const char *f, int l) {
         return code(Zel_Eval(f, l, "sq", "return -code error ", "x y"));
       }},
      {"return -level 2",
       [&](const char *f, int l) { return code(Zel_Eval(f, l, "sq", "return -level 2 ", "r")); }},
      {"return -code 7",
       [&](const char *f, int l) { return code(Zel_Eval(f, l, "sd", "return -code ", 7)); }},
      {"break", [&](const char *f, int l) { return code(Zel_Eval(f, l, "s", "break")); }},
      {"continue with a word",
       [&](const char *f, int l) { return code(Zel_Eval(f, l, "sd", "continue ", 1)); }},
      {"break in a typed call",
       [&](const char *f, int l) { return integer(Zel_EvalInt(f, l, "sq", "break ", "")); }},
      // Errors.
      {"error",
       [&](const char *f, int l) { return code(Zel_Eval(f, l, "sq", "error ", "went wrong")); }},
      {"error with a trace and a code",
       [&](const char *f, int l) {
         return code(Zel_Eval(f, l, "sqs", "error boom ", "given trace", " {A B}"));
       }},
      {"error in a procedure with its own trace",
       [&](const char *f, int l) { return code(Zel_Eval(f, l, "sd", "::custom ", 1)); }},
      {"unknown command",
       [&](const char *f, int l) { return code(Zel_Eval(f, l, "sqs", "nosuch ", "a b", " ")); }},
      {"wrong number of arguments",
       [&](const char *f, int l) { return code(Zel_Eval(f, l, "sqsd", "set ", "a b", " c ", 4)); }},
      {"error in a procedure",
       [&](const char *f, int l) {
         return code(Zel_Eval(f, l, "sqsd", "::fails ", "the [step]", " ", 1));
       }},
      {"error after leading lines",
       [&](const char *f, int l) {
         // The command stands on the third line of the script, so the error's line is right only
         // if the newlines of the leading pieces are counted.
         return code(Zel_Eval(f, l, "sssqsds", "\n", "\n", "::fails ", "third", " ", 2, "\n"));
       }},
      {"error in a braced body",
       [&](const char *f, int l) {
         return code(Zel_Eval(f, l, "sds", "if 1 {::fails body ", 1, "}"));
       }},
      {"error in a multi-line script",
       [&](const char *f, int l) {
         return code(Zel_Eval(f, l, "sss", "set a 1\n", "set b 2\n", "::fails script 1\n"));
       }},
      {"a long failing command",
       [&](const char *f, int l) {
         // Tcl shortens a command to 150 bytes when it quotes it in an error trace, and the
         // two-byte letter lies about where that cut falls.
         return code(Zel_Eval(f, l, "sqsd", "::fails ",
                              (std::string(140, 'w') + "\xc3\xa9 [x]").c_str(), " ", 1));
       }},
      {"a non-integer result",
       [&](const char *f, int l) {
         // The script itself succeeds; abc fails only when it is converted to the integer the
         // caller asked for.
         return integer(Zel_EvalInt(f, l, "sq", "string cat ", "abc"));
       }},
      {"an error in a typed call",
       [&](const char *f, int l) {
         return real(Zel_EvalDouble(f, l, "sq", "error ", "no number"));
       }},
      // Levels, scripts, nesting.
      {"codes pass through a command",
       [&](const char *f, int l) {
         // catch turns each completion code into a number, and the list holds that number with the
         // message for all four codes in one result.
         return string(Zel_EvalString(f, l, "s",
                                      "set r {}; foreach c {ok break continue return} {"
                                      " lappend r $c [catch {pass $c} m] $m}; set r"));
       }},
      {"an error in a nested call",
       [&](const char *f, int l) { return code(Zel_Eval(f, l, "sq", "::wrap ", "")); }},
      {"an error a command swallows",
       [&](const char *f, int l) {
         return string(Zel_EvalString(f, l, "sqs", "swallow ", "eaten", "; string cat after"));
       }},
      {"global level inside a procedure",
       [&](const char *f, int l) {
         return string(Zel_EvalString(
             f, l, "sq", "proc ::inproc {} {set local mine; list [global] $local}; ::inproc ", ""));
       }},
      {"info frame asked by the command itself",
       [&](const char *f, int l) {
         return string(Zel_EvalString(f, l, "sds", "info frame ", 0, ""));
       }},
      {"info frame through an alias",
       [&](const char *f, int l) {
         return string(Zel_EvalString(f, l, "sds", "::where ", 0, ""));
       }},
      {"info frame asked by a coroutine resumed from C",
       [&](const char *f, int l) {
         return string(Zel_EvalString(f, l, "sqs", "::frames_co ", "", ""));
       }},
      {"info frame asked by a procedure, of its caller",
       [&](const char *f, int l) {
         // Level -1 is relative and means the frame that called the procedure. The extra word
         // lands in args and serves only to give the call a substitution.
         return string(Zel_EvalString(f, l, "sqs", "::caller_frame -1 ", "a b", " "));
       }},
      {"info frame asked by a procedure, of the outermost frame",
       [&](const char *f, int l) {
         return string(Zel_EvalString(f, l, "sds", "::caller_frame 1 ", 7, ""));
       }},
      {"info frame asked by a method",
       [&](const char *f, int l) {
         return string(Zel_EvalString(f, l, "sds", "::framed at ", -1, ""));
       }},
      {"info frame asked in a body that switch runs",
       [&](const char *f, int l) {
         return string(Zel_EvalString(f, l, "sds", "switch x {x {::caller_frame ", -1, "}}"));
       }},
      {"info frame asked in the brackets of an expression",
       [&](const char *f, int l) {
         // A positive level counts from the outermost frame, so the integer is one more than the
         // line recorded there.
         return integer(Zel_EvalInt(f, l, "sds", "expr {[dict get [::caller_frame 1] line] + ", 1, "}"));
       }},
      {"info frame -1 asked in the brackets of an expression",
       [&](const char *f, int l) {
         // The expression stores the frame as a side effect and its own value is dropped. The
         // second call reads the frame back, so the result that run() prints belongs to that call.
         Zel_EvalInt(f, l, "sds", "expr {[set ::f [info frame -1]] ne {} && ", 1, "}");
         return string(Zel_EvalString(f, l, "s", "set ::f"));
       }},
      {"info frame -1 asked by the unknown handler",
       [&](const char *f, int l) {
         // No command has this name, so Tcl calls ::unknown, and the wrapper from the setup script
         // answers with the frame that called it.
         return string(Zel_EvalString(f, l, "sqs", "unresolved_frame ", "a b", " "));
       }},
      {"info frame -1 asked by a script a command in C evaluates",
       [&](const char *f, int l) {
         return string(Zel_EvalString(f, l, "sqs", "caller_frame_from_c ", "a b", ""));
       }},
      {"info frame -1 asked by an object command in C",
       [&](const char *f, int l) {
         return string(Zel_EvalString(f, l, "sds", "caller_frame_from_objc ", 3, ""));
       }},
      {"info script",
       [&](const char *f, int l) {
         char text[] = "set ::from_include [global]";
         // Runs global inside the include, so the value read back on the next line holds what info
         // script gave while lib.tcl was being evaluated.
         Zel_EvalInclude("lib.tcl", text);
         return string(Zel_EvalString(f, l, "sq", "list $::from_include ", "done"));
       }},
      // Scripts of several commands, their values other at every call.
      {"two commands",
       [&](const char *f, int l) {
         // The value stays in a local variable because the call gets only a pointer into it. Cases
         // with two substitutions pass the same v twice, so that both hold the same text.
         std::string v = changing_value();
         // The result is the counter, which goes up by one per call, so a second command that was
         // skipped or run twice would show.
         return string(Zel_EvalString(f, l, "sqs", "set ::two ", v.c_str(), "; incr ::two_n"));
       }},
      {"a value in the last command",
       [&](const char *f, int l) {
         std::string v = changing_value();
         return string(Zel_EvalString(f, l, "sqs", "set ::a 1\n\nlist x ", v.c_str(), " y"));
       }},
      {"an error in the second command, on a later line",
       [&](const char *f, int l) {
         std::string v = changing_value();
         // The value contains a newline of its own besides the two in the literal piece, so the
         // line reported for ::fails depends on how both are counted.
         return code(
             Zel_Eval(f, l, "sqsqs", "set ::e ", v.c_str(), "\n\n  ::fails ", v.c_str(), " 1\n"));
       }},
      {"wrong arguments in the third command",
       [&](const char *f, int l) {
         std::string v = changing_value();
         return code(Zel_Eval(f, l, "sqsds", "set ::e ", v.c_str(), ";set ::e2 1\n  set ", 5, " c d"));
       }},
      {"an error with a code after empty commands",
       [&](const char *f, int l) {
         std::string v = changing_value();
         return code(
             Zel_Eval(f, l, "sqsqs", "set ::z ", v.c_str(), ";;\n;error ", v.c_str(), " {} {E C}"));
       }},
      {"return -code 5 inside",
       [&](const char *f, int l) {
         std::string v = changing_value();
         // The call is the argument, so it has finished before ran_after() looks for the variable
         // that the last command would have set.
         return ran_after(code(Zel_Eval(f, l, "sqsqs", "set ::r ", v.c_str(), "; return -code 5 ",
                                        v.c_str(), "; set ::never 1")));
       }},
      {"return -level 2 inside",
       [&](const char *f, int l) {
         std::string v = changing_value();
         return ran_after(
             code(Zel_Eval(f, l, "sqs", "set ::r ", v.c_str(), "; return -level 2 r; set ::never 1")));
       }},
      {"return inside a typed call",
       [&](const char *f, int l) {
         std::string v = changing_value();
         return ran_after(string(
             Zel_EvalString(f, l, "sqs", "set ::r ", v.c_str(), "\nreturn r\nset ::never 1")));
       }},
      {"break inside",
       [&](const char *f, int l) {
         std::string v = changing_value();
         return ran_after(code(Zel_Eval(f, l, "sqs", "set ::b ", v.c_str(), "\nbreak\nset ::never 1")));
       }},
      {"continue inside a typed call",
       [&](const char *f, int l) {
         std::string v = changing_value();
         return ran_after(
             integer(Zel_EvalInt(f, l, "sqs", "set ::c ", v.c_str(), "; continue; set ::never 1")));
       }},
      {"a typed result of the last command",
       [&](const char *f, int l) {
         static int n;
         std::string v = changing_value();
         // Gives 2, 4 and 6 over the first three rounds, values that belong to the last command
         // and must not be mixed up with the string length before it.
         return integer(Zel_EvalInt(f, l, "sqsds", "string length ", v.c_str(), "; expr {", ++n, " * 2}"));
       }},
      {"info frame in the second command",
       [&](const char *f, int l) {
         std::string v = changing_value();
         return string(Zel_EvalString(f, l, "sqsds", "set ::f ", v.c_str(), "\n  info frame ", 0, ""));
       }},
      {"a procedure asks for the frame in the third command",
       [&](const char *f, int l) {
         std::string v = changing_value();
         return string(Zel_EvalString(f, l, "sqsqs", "set ::g ", v.c_str(),
                                      "; set ::h 1\n::caller_frame -1 ", v.c_str(), ""));
       }},
      {"an error after a command that asks for the frame",
       [&](const char *f, int l) {
         std::string v = changing_value();
         return code(Zel_Eval(f, l, "sqsqs", "set ::g ", v.c_str(), "\n::caller_frame 0 ", v.c_str(),
                              "\n::fails later 1"));
       }},
      {"a command that the first one defines",
       [&](const char *f, int l) {
         std::string v = changing_value();
         // The first command defines the one the second calls, so on the first call ::later can be
         // found only after the first command has run.
         return string(Zel_EvalString(f, l, "sqs", "proc ::later {a} {set a}; ::later ", v.c_str(), ""));
       }},
      {"an unknown command in the second",
       [&](const char *f, int l) {
         std::string v = changing_value();
         return code(Zel_Eval(f, l, "sqsqs", "set ::u ", v.c_str(), "; nosuch ", v.c_str(), ""));
       }},
      {"a command in C in the second",
       [&](const char *f, int l) {
         std::string v = changing_value();
         return string(Zel_EvalString(f, l, "sqsqs", "set ::u ", v.c_str(), "; record ", v.c_str(), " end"));
       }},
      {"a long failing second command",
       [&](const char *f, int l) {
         std::string v = std::string(140, 'w') + changing_value();
         return code(Zel_Eval(f, l, "sqsd", "set ::l 1; ::fails ", v.c_str(), " ", 1));
       }},
      {"an error in a braced body of the second command",
       [&](const char *f, int l) {
         std::string v = changing_value();
         return code(Zel_Eval(f, l, "sqsds", "set ::i ", v.c_str(), "; if 1 {::fails body ", 1, "}"));
       }},
      {"a comment after a command",
       [&](const char *f, int l) {
         std::string v = changing_value();
         return string(Zel_EvalString(f, l, "sqs", "set ::h 1\n# ", v.c_str(), ""));
       }},
      {"two commands with the same values",
       [&](const char *f, int l) {
         // Unlike the cases with changing_value(), the values here are equal in each round, which
         // covers repeated calls where nothing has changed.
         return string(Zel_EvalString(f, l, "sdsqs", "set ::same {", 4, "}; list ", "a ] b", " x"));
       }},
      {"an error in the second command, with the same values",
       [&](const char *f, int l) {
         // Counterpart of the earlier case with an error on a later line, now with fixed values,
         // neither of which contains a newline.
         return code(Zel_Eval(f, l, "sqsqs", "set ::e ", "a ] b", "\n\n  ::fails ", "x y", " 1\n"));
       }},
      {"wrong arguments in the third command, with the same values",
       [&](const char *f, int l) {
         return code(Zel_Eval(f, l, "sqsds", "set ::e ", "a b", ";set ::e2 1\n  set ", 5, " c d"));
       }},
      // Refused arguments.
      {"a null piece",
       [&](const char *f, int l) {
         return code(Zel_Eval(f, l, "sq", "set v ", static_cast<const char *>(nullptr)));
       }},
      {"an unknown letter",
       [&](const char *f, int l) { return code(Zel_Eval(f, l, "sx", "set v ", 1)); }},
  };
  for (const Case &c : cases) run(c);

  // More sites than the runtime keeps, so that sites are replaced, then the
  // cases again on what is left.
  const char *const starts[] = {"", "\n", "\n\n"};
  long sum = 0;
  for (int i = 0; i < 3000; i++) {
    StderrCapture capture;
    // The leading lines cycle through none, one and two, and every multiple of 97, zero included,
    // gets an incomplete expression. That makes 31 failing calls among the 3000.
    sum +=
        Zel_EvalInt("many.c", i, "ssds", starts[i % 3], "expr {", i, i % 97 == 0 ? " +}" : " + 1}");
    std::string report = capture.text();
    // Successful calls print nothing and are covered by the sum alone, which keeps the transcript
    // short.
    if (!report.empty()) std::printf("many %d: %s\n", i, shown(report).c_str());
  }
  std::printf("many: %ld\n", sum);
  // One round is enough here. The static counters inside the cases carry on from the first pass,
  // so changing values are new again.
  for (const Case &c : cases) run(c, 1);

  // C and Tcl output in program order, through whichever path.
  std::printf("order: C1 ");
  // C's stdio and Tcl's channel each buffer their own output, so the order holds only if one is
  // flushed before the other writes. The line should read C1 Tcl1 C2 Tcl2 Tcl2 C3 3 end.
  Zel_Eval("order.c", 1, "sqs", "puts -nonewline ", "Tcl1 ", "");
  std::printf("C2 ");
  Zel_Eval("order.c", 2, "s", "puts -nonewline {Tcl2 }");
  Zel_Eval("order.c", 2, "s", "puts -nonewline {Tcl2 }");
  std::printf("C3 ");
  Zel_Eval("order.c", 3, "sds", "puts -nonewline {", 3, " }");
  std::printf("end\n");

  // The same site with pieces that change, as a hand-written caller may do
  // with a buffer of its own; then the same buffer for the format.
  char piece[64], format[8];
  const char *const scripts[] = {"record ", "list ", "record ", "string length ", "record "};
  for (int i = 0; i < 5; i++) {
    // The buffers keep their addresses while their contents change, so anything remembered by
    // pointer alone would run the previous script.
    std::strcpy(piece, scripts[i]);
    std::strcpy(format, i == 3 ? "sd" : "sq");
    // The argument's type has to follow the format written just above: the fourth turn passes an
    // int for sd and gives 5, the length of 12345, while the others pass a string.
    char *s = i == 3 ? Zel_EvalString("buffer.c", 3, format, piece, 12345)
                     : Zel_EvalString("buffer.c", 3, format, piece, "a b");
    std::printf("buffer %d: %s\n", i, string(s).c_str());
  }

  // Random templates, each at a call site of its own.
  std::mt19937 random(17);
  for (int i = 0; i < 3000; i++)
    std::printf("random %d: %s\n", i, random_call(random, 100 + i).c_str());

  // Quoted strings as words, inside quotes and in larger words.
  for (const std::string &s : hostile_strings()) {
    // Points into the vector's element. The range-based loop keeps the temporary vector alive, so
    // the pointer stays good for all calls of this turn.
    const char *c = s.c_str();
    std::string a = string(Zel_EvalString("q.c", 1, "sqs", "record ", c, ""));
    std::string b = string(Zel_EvalString("q.c", 2, "sqsds", "list ", c, " ", 1, ""));
    // Only the code is kept from this call. The value is read back from ::v when the line is
    // printed, which shows whether the string came through unchanged.
    std::string d = code(Zel_Eval("q.c", 3, "sq", "set ::v ", c));
    // The substitution stands between double quotes, where braces are ordinary characters, so the
    // quoting must work without them.
    std::string e = string(Zel_EvalString("q.c", 4, "sqs", "set ::w \"<", c, ">\""));
    // The same string goes into two commands, so text that ends a word or a command too early
    // would also disturb the second one.
    std::string g = string(Zel_EvalString("q.c", 5, "sqsqs", "set ::m ", c, "; record ", c, " end"));
    std::printf("q %s: %s | %s | %s %s | %s | %s\n", shown(s).c_str(), a.c_str(), b.c_str(),
                d.c_str(), shown(Tcl_GetVar2Ex(Zel_Interp, "v", nullptr, TCL_GLOBAL_ONLY)).c_str(),
                e.c_str(), g.c_str());
    std::string report;
    {
      StderrCapture capture;
      // The count 1 makes ::fails raise its error for every string, with the string itself in the
      // message.
      Zel_Eval("q.c", 6, "sqsqs", "set ::m ", c, "\n\n::fails ", c, " 1");
      report = capture.text();
    }
    std::printf("  %s\n", shown(report).c_str());
    // The code is given outright and not taken from the report, since the script is written to
    // fail each time.
    state(TCL_ERROR);
  }
  return 0;
}
