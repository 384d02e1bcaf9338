// The output frame around the translated text: a prologue that declares the
// runtime, and an epilogue that defines the file's command installer.
#include <string>
#include <string_view>

#include "handlers.h"

namespace zel2c {

// The linkage macro has a name of its own: the user's headers (tcl.h, tk.h)
// define EXTERN, and the prologue and epilogue must neither redefine nor
// remove a user's macro.
void DefineExtern(Run &r) {
  r.out.Write(
      "#ifdef __cplusplus\n"
      "#  define ZEL_EXTERN extern \"C\"\n"
      "#else\n"
      "#  define ZEL_EXTERN extern\n"
      "#endif\n");
}

// Whether name, from i on, begins with "/" once the compiler has joined
// continued lines: a backslash (or its trigraph "??/") before a newline,
// blanks between them allowed, as gcc allows them.
static bool SlashAfterSplices(std::string_view name, std::size_t i) {
  for (;;) {
    if (i < name.size() && name[i] == '/') return true;
    std::size_t j = i;
    if (name.substr(i, 1) == "\\")
      j += 1;
    else if (name.substr(i, 3) == "?\?/")
      j += 3;
    else
      return false;
    while (j < name.size() && IsSpace(static_cast<unsigned char>(name[j])) && name[j] != '\n') ++j;
    if (j == name.size() || name[j] != '\n') return false;
    i = j + 1;
  }
}

// The input's name inside the prologue's comment: a "*/" in it, also one
// split by a line continuation, must not end the comment.
static std::string CommentSafe(std::string_view name) {
  std::string z;
  for (std::size_t i = 0; i < name.size(); ++i) {
    z += name[i];
    if (name[i] == '*' && SlashAfterSplices(name, i + 1)) z += ' ';
  }
  return z;
}

// Zel_Str in C: a pointer that converts to const char * (or to its volatile
// twin) as an argument does; a number is an error.  With GNU extensions;
// without, nothing is converted.
static void WriteCStringArgument(Run &r) {
  r.out.Write(
      "#ifdef __GNUC__\n"
      "typedef union { const char *zel_s; const volatile char *zel_v; } "
      "__attribute__((__transparent_union__)) "
      "Zel_CharPointer;\n"
      "static __inline__ __attribute__((__unused__)) const char *"
      "Zel_CharPointerValue(Zel_CharPointer zel_p) "
      "{ return zel_p.zel_s; }\n"
      "#define Zel_Str __extension__ Zel_CharPointerValue\n"
      "#else\n"
      "#define Zel_Str\n"
      "#endif\n");
}

void WritePrologue(Run &r) {
  Writer &out = r.out;
  out.Write("/* DO NOT EDIT! \n");
  out.Printf("** This file has been automatically generated from \"%s\" */\n",
             CommentSafe(r.fileName).c_str());
  if (r.krFlag) {
    out.Write(
        "#define ZEL_EXTERN extern\n"
        "extern int Zel_Eval();\n"
        "extern int Zel_EvalInt();\n"
        "extern char *Zel_EvalString();\n"
        "extern double Zel_EvalDouble();\n"
        "extern void Zel_EvalInclude();\n"
        "extern void Zel_Init();\n"
        "extern void Zel_MainLoop();\n"
        "extern void Zel_ReadStdin();\n");
  } else {
    DefineExtern(r);
    out.Write(
        "ZEL_EXTERN int Zel_Eval(const char *,int,const char*,...);\n"
        "ZEL_EXTERN int Zel_EvalInt(const char *,int,const char*,...);\n"
        "ZEL_EXTERN char *Zel_EvalString(const char *,int,const char*,...);\n"
        "ZEL_EXTERN double Zel_EvalDouble(const char *,int,const char*,...);\n"
        "ZEL_EXTERN void Zel_EvalInclude(const char *,char *);\n"
        "ZEL_EXTERN void Zel_Init(int *, char **);\n"
        "ZEL_EXTERN void Zel_MainLoop(void);\n"
        "ZEL_EXTERN void Zel_ReadStdin(void);\n");
  }
  out.Write(
      "ZEL_EXTERN struct Tcl_Interp *Zel_Interp;\n"
      "ZEL_EXTERN struct Tk_Window_ *Zel_MainWindow;\n"
      "ZEL_EXTERN struct _XDisplay *Zel_Display;\n");
  // What the substitutions convert their values with: casts in C, function
  // templates in C++, where casts draw warnings (a template's cast to a
  // type its parameter may already have is no useless one).  extern "C++"
  // keeps the templates legal in a file included inside extern "C".  The
  // guard lets two translated files share a translation unit, as in a unity
  // build; it is the first word of the definitions, so that it counts as
  // used.
  // Zel_Str takes what "%s" and "%q" are given, so that a number or an
  // object is an error, not a warning and a crash: in C++ any pointer or a
  // null pointer constant (then "?:" diagnoses a pointer to another type as
  // before); in C what converts to const char * as an argument does, through
  // a transparent union, which refuses a number other than a null pointer
  // constant; __extension__ keeps -Wpedantic quiet about that union.  A C
  // compiler without GNU extensions converts nothing there.
  if (!r.krFlag) {
    out.Write(
        "#ifndef ZEL_CONVERSIONS\n"
        "#ifdef __cplusplus\n"
        "#define ZEL_CONVERSIONS extern \"C++\"\n"
        "ZEL_CONVERSIONS {\n"
        "template <class Zel_T> inline int Zel_Int(const Zel_T &zel_v) "
        "{ return static_cast<int>(zel_v); }\n"
        "template <class Zel_T> inline double Zel_Double(const Zel_T &zel_v) "
        "{ return static_cast<double>(zel_v); }\n"
        "template <class Zel_T> inline Zel_T *Zel_Str(Zel_T *zel_p) { return zel_p; }\n"
        "inline const char *Zel_Str(const char *zel_p) { return zel_p; }\n"
        "}\n"
        "#else\n"
        "#define ZEL_CONVERSIONS typedef\n"
        "ZEL_CONVERSIONS int Zel_Int;\n"
        "ZEL_CONVERSIONS double Zel_Double;\n");
    WriteCStringArgument(r);
    out.Write(
        "#endif\n"
        "#endif\n");
  } else {
    out.Write("#ifndef Zel_Str\n");
    WriteCStringArgument(r);
    out.Write("#endif\n");
  }
  // The installer that the epilogue defines, declared before any call of
  // it: ZEL_INSTALL_COMMANDS then calls it with no declaration of its own,
  // which -Wnested-externs and -Wredundant-decls would flag, and in C++ it
  // is the global one from inside any namespace.
  // ZEL_DECLARED tells zel.h, if the file includes it, that the runtime is
  // declared already (under -K+R without prototypes, which a variadic one
  // would conflict with).
  const std::string zFile = SanitizeName(r.fileName, true);
  if (r.krFlag) {  // a pre-standard compiler sees no prototype
    out.Printf("#ifdef __STDC__\nvoid Zel_Init_%s(void);\n#else\nvoid Zel_Init_%s();\n#endif\n",
               zFile.c_str(), zFile.c_str());
  } else {
    out.Printf("void Zel_Init_%s(void);\n", zFile.c_str());
  }
  out.Write("#define ZEL_DECLARED 1\n");
  out.Printf("#define ZEL_OK %d\n", 0);
  out.Printf("#define ZEL_ERROR %d\n", 1);
  out.Write("#undef ZEL_EXTERN\n");
  if (r.dynamicFlag) out.Write("#define ZEL_DYNAMIC 1\n");
  // WIN32 stays undefined: "#if WIN32" gives 0 all the same, while a
  // definition would make "#ifdef WIN32" take the Windows branch of every
  // portable header included after this.
  out.Printf("#define UNIX %d\n", 1);
  // Tested here, so that a file that uses none of them draws no
  // -Wunused-macros for them.
  out.Write(
      "#if defined ZEL_OK && defined ZEL_ERROR && defined UNIX && defined ZEL_DECLARED && "
      "(defined Zel_Str || defined __cplusplus)");
  if (r.dynamicFlag) out.Write(" && defined ZEL_DYNAMIC");
  out.Write("\n#endif\n");
  out.Printf("#line 1 \"%s\"\n", CString(r.fileName).c_str());
}

void AppendProcInstaller(Run &r, const std::vector<std::string> &azProcs) {
  Writer &out = r.out;
  out.Write("\n/******* Automatically generated code follows ********/\n");
  std::string zFile = SanitizeName(r.fileName, true);
  // The installer was declared in the prologue, which -Wmissing-prototypes
  // asks for.
  if (r.krFlag) {
    out.Write("#ifndef ZEL_H_INCLUDED\nextern void Zel_InstallCommand();\n#endif\n");
    out.Printf("void Zel_Init_%s(){\n", zFile.c_str());
  } else {
    // zel.h, if the file includes it, has declared it already.
    out.Write("#ifndef ZEL_H_INCLUDED\n");
    DefineExtern(r);
    out.Write(
        "ZEL_EXTERN void Zel_InstallCommand(const char *,int "
        "(*)(void*,struct Tcl_Interp*,int,char**));\n"
        "#endif\n");
    out.Printf("void Zel_Init_%s(void){\n", zFile.c_str());
  }
  // Names that sanitize alike share one function, so any of their heads
  // compiled registers each of them, as when all are compiled.
  for (const std::string &name : azProcs) {
    const std::string zSanitized = SanitizeName(name, false);
    out.Printf("#ifdef ZEL_HAVE_PROC_%s\n  Zel_InstallCommand(\"%s\",Zel_Proc_%s);\n#endif\n",
               zSanitized.c_str(), CString(name).c_str(), zSanitized.c_str());
  }
  out.Write("}\n");
}

}  // namespace zel2c
