// Access keys: Win32 marks them with '&' ("&&" is a literal ampersand), GTK
// with '_' ("__" is a literal underscore). Shared by the core (which matches
// Alt+letter against them) and the GTK module (which draws the underline).
#pragma once
#include <string>

namespace wf::text {

inline std::string to_gtk_mnemonic(const char* s) {
  std::string out;
  if (!s) return out;
  for (; *s; ++s) {
    if (*s == '&') {
      if (s[1] == '&') {
        out += '&';
        ++s;
      } else if (s[1]) {
        out += '_';
      }
      // a lone '&' at the end marks nothing
    } else if (*s == '_') {
      out += "__";
    } else {
      out += *s;
    }
  }
  return out;
}

// The access key of a text in upper case, 0 when it has none or it is not ASCII.
inline char mnemonic_key(const char* s) {
  if (!s) return 0;
  for (; *s; ++s) {
    if (*s != '&') continue;
    if (s[1] == '&') {
      ++s;
      continue;
    }
    unsigned char c = static_cast<unsigned char>(s[1]);
    if (c >= 'a' && c <= 'z') return static_cast<char>(c - 'a' + 'A');
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return static_cast<char>(c);
    return 0;
  }
  return 0;
}

}  // namespace wf::text
