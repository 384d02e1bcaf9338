// What a text becomes in the C written: a part of an identifier, or the
// body of a string literal.
#include <cstdio>

#include "run.h"

namespace zel2c {

std::string SanitizeName(std::string_view name, bool baseOnly) {
  if (baseOnly) {
    if (auto slash = name.rfind('/'); slash != name.npos) name.remove_prefix(slash + 1);
    if (auto bslash = name.rfind('\\'); bslash != name.npos) name.remove_prefix(bslash + 1);
  }
  std::string z(name);
  for (char &ch : z) {
    auto c = static_cast<unsigned char>(ch);
    if (!IsAlnum(c))
      ch = '_';
    else if (c >= 'A' && c <= 'Z')
      ch = static_cast<char>(c - 'A' + 'a');
  }
  return z;
}

void AppendCString(std::string &out, std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\n': out += "\\n"; break;
      case '?':
        // "??" followed by one of =/'()!<>- is a trigraph in strict C modes.
        out += (i > 0 && s[i - 1] == '?') ? "\\?" : "?";
        break;
      default:
        if (c < ' ' || c == 0x7f) {
          char oct[5];
          std::snprintf(oct, sizeof oct, "\\%03o", c);
          out += oct;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
}

std::string CString(std::string_view s) {
  std::string out;
  AppendCString(out, s);
  return out;
}

}  // namespace zel2c
