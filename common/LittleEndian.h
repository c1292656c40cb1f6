// Little-endian reads and writes of the published byte layouts, at any alignment, and UTF-16 text as its bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace nv {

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
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(value >> (8 * i));
}
inline void WriteLe64(void* at, std::uint64_t value) {
  auto* p = static_cast<std::uint8_t*>(at);
  for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// UTF-16 text as Windows stores it (registry values, resources, the result log): two bytes a
// code unit, low byte first, no terminator added.
inline std::vector<std::uint8_t> Utf16LeBytes(std::u16string_view text) {
  std::vector<std::uint8_t> bytes(text.size() * 2);
  for (std::size_t i = 0; i < text.size(); ++i) WriteLe16(&bytes[2 * i], text[i]);
  return bytes;
}
// The code units of size bytes of UTF-16LE; an odd last byte is dropped.
inline std::u16string FromUtf16LeBytes(const void* bytes, std::size_t size) {
  std::u16string text(size / 2, u'\0');
  for (std::size_t i = 0; i < text.size(); ++i) text[i] = ReadLe16(static_cast<const std::uint8_t*>(bytes) + 2 * i);
  return text;
}

}  // namespace nv
