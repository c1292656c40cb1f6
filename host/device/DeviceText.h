// Small text helpers of the device layer: ASCII-only case folding and bounded reads of outside text.
#pragma once

#include <cstddef>
#include <string>

namespace nv {

// Only A to Z are folded; every other code unit is kept as it is.
inline char16_t LowerAscii(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c - u'A' + u'a') : c; }

inline std::u16string LowerAscii(const std::u16string& text) {
  std::u16string lower(text);
  for (char16_t& c : lower) c = LowerAscii(c);
  return lower;
}

inline bool EqualsNoCaseAscii(const std::u16string& a, const std::u16string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  return true;
}

// The text in units[0, count) up to its first NUL; the whole range when it has none.
inline std::u16string TextUpToNul(const char16_t* units, std::size_t count) {
  std::size_t n = 0;
  while (n < count && units[n] != u'\0') ++n;
  return std::u16string(units, n);
}

}  // namespace nv
