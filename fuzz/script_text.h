// The script text that generated C hands to the runtime, read back from the
// C: the string literals or the character list of an embedded script, and
// the string arguments of an inline macro's call.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zel2c::fuzz {

// The value of the C string literal or character constant whose opening
// quote is at c[at]; at is left past its closing quote.
inline void AppendLiteral(std::string_view c, std::size_t &at, std::string &s) {
  const char quote = c[at++];
  while (at < c.size() && c[at] != quote) {
    if (c[at] != '\\') {
      s += c[at++];
      continue;
    }
    const char e = c[++at];
    switch (e) {
      case 'n': s += '\n'; break;
      case 't': s += '\t'; break;
      case 'r': s += '\r'; break;
      case 'v': s += '\v'; break;
      case 'f': s += '\f'; break;
      default:
        if (e >= '0' && e <= '7') {
          int v = 0;
          for (int n = 0; n < 3 && at < c.size() && c[at] >= '0' && c[at] <= '7'; ++n)
            v = v * 8 + (c[at++] - '0');
          s += static_cast<char>(v);
          continue;
        }
        s += e;
    }
    ++at;
  }
  ++at;
}

/// The script of the output of "ZEL_INCLUDE(path)", in either form.
inline std::string IncludedScript(std::string_view c) {
  std::size_t at = c.find("_ZEL_script_[] = ");
  if (at == c.npos) return "<no script>";
  std::string s;
  for (at += 17; at < c.size() && c[at] != ';';) {
    if (c[at] == '"' || c[at] == '\'')
      AppendLiteral(c, at, s);
    else
      ++at;
  }
  return s;
}

/// The script of the first inline macro's call, when every argument after
/// the format is a string literal ("" when there is no such call).
inline std::string MacroScript(std::string_view c) {
  static constexpr std::string_view kCall = "Zel_Eval(__FILE__,__LINE__,";
  std::size_t at = c.find(kCall);
  if (at == c.npos) return "";
  at += kCall.size();
  std::string format;
  if (at >= c.size() || c[at] != '"') return "";
  AppendLiteral(c, at, format);
  if (format.find_first_not_of('s') != format.npos) return "";
  std::string s;
  while (at < c.size() && c[at] != ')') {
    if (c[at] == '"')
      AppendLiteral(c, at, s);
    else
      ++at;
  }
  return s;
}

}  // namespace zel2c::fuzz
