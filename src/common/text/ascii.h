// ASCII case, as DOS and the nodelist know it: a to z and A to Z only; every
// other byte, those above 127 included, is left as it is.
#pragma once

#include <string>
#include <string_view>

namespace text {

constexpr char UpperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

inline void UpperAsciiInPlace(std::string& bytes) {
  for (char& c : bytes) c = UpperAscii(c);
}

inline std::string UpperAscii(std::string_view bytes) {
  std::string upper(bytes);
  UpperAsciiInPlace(upper);
  return upper;
}

constexpr bool SameIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (UpperAscii(a[i]) != UpperAscii(b[i])) return false;
  }
  return true;
}

}  // namespace text
