// Small text helpers of the device side: log names and hex numbers, beside the shared ASCII case folding.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "AsciiText.h"

namespace nv::sim::text {

// Code units above 0x7F become '?': for log texts only.
inline std::string Narrow(std::u16string_view s) {
  std::string out;
  for (char16_t c : s) out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  return out;
}

inline std::u16string Hex(std::uint32_t value, int digits) {
  static const char16_t kDigits[] = u"0123456789ABCDEF";
  std::u16string out(static_cast<std::size_t>(digits), u'0');
  for (int i = digits - 1; i >= 0; --i, value >>= 4) out[static_cast<std::size_t>(i)] = kDigits[value & 0xF];
  return out;
}

}  // namespace nv::sim::text
