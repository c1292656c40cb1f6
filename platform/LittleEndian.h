// Little-endian reads and writes of the published byte layouts, at any alignment.
#pragma once

#include <cstdint>

namespace nv {

// Moves 16-bit and 32-bit values to and from memory a byte at a time, lowest byte first, so
// neither the host's byte order nor the pointer's alignment matters; the caller guarantees two or
// four accessible bytes.
inline std::uint16_t ReadLe16(const void* at) {
  const auto* p = static_cast<const std::uint8_t*>(at);
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
inline std::uint32_t ReadLe32(const void* at) {
  const auto* p = static_cast<const std::uint8_t*>(at);
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
inline void WriteLe16(void* at, std::uint16_t value) {
  auto* p = static_cast<std::uint8_t*>(at);
  p[0] = static_cast<std::uint8_t>(value);
  p[1] = static_cast<std::uint8_t>(value >> 8);
}
inline void WriteLe32(void* at, std::uint32_t value) {
  auto* p = static_cast<std::uint8_t*>(at);
  // Byte i takes the bits from 8 * i up: 0x12345678 is stored as 78 56 34 12.
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

}  // namespace nv
