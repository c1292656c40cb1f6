// Small text helpers of the device layer: bounded reads of outside text, beside the shared ASCII case folding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "AsciiText.h"

namespace nv::host::device {

// A device instance ID's buffer: 200 characters and the NUL.
inline constexpr std::uint32_t kDeviceIdCapacity = 201;

// The text in units[0, count) up to its first NUL; the whole range when it has none.
inline std::u16string TextUpToNul(const char16_t* units, std::size_t count) {
  std::size_t n = 0;
  while (n < count && units[n] != u'\0') ++n;
  return std::u16string(units, n);
}

}  // namespace nv::host::device
