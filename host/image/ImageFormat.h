// Byte layout of a firmware image (*.mi4): the 512-byte header and the version block behind it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace nv::image {

// All multi-byte numbers of the header are little-endian.
inline constexpr std::size_t kHeaderSize = 512;
inline constexpr std::size_t kMagicOffset = 0;
inline constexpr std::size_t kDataCrcOffset = 12;
inline constexpr std::size_t kImageEndOffset = 20;
inline constexpr unsigned char kMagic[4] = {'Z', 'K', 'O', 'S'};

// The version block sits at the start of the CRC-covered body.
inline constexpr std::size_t kVersionBlockOffset = 512;
inline constexpr std::size_t kVersionBlockSize = 236;
inline constexpr std::size_t kVersionTextSlot = 64;   // 40 bytes
inline constexpr std::size_t kVersionTextSize = 40;
inline constexpr std::size_t kBuildDateSlot = 104;    // 12 bytes
inline constexpr std::size_t kBuildDateSize = 12;
inline constexpr std::size_t kBuildTextSlot = 116;    // 120 bytes, up to the end of the block
inline constexpr std::size_t kBuildTextSize = 120;
static_assert(kBuildTextSlot + kBuildTextSize == kVersionBlockSize, "build text closes the block");

// Smallest file that holds a whole version block (offset 748).
inline constexpr std::size_t kMinimumVersionedSize = kVersionBlockOffset + kVersionBlockSize;

inline std::uint32_t LoadLe32(const unsigned char* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
         std::uint32_t{p[3]} << 24;
}

inline void StoreLe32(unsigned char* p, std::uint32_t value) {
  p[0] = static_cast<unsigned char>(value);
  p[1] = static_cast<unsigned char>(value >> 8);
  p[2] = static_cast<unsigned char>(value >> 16);
  p[3] = static_cast<unsigned char>(value >> 24);
}

inline bool HasMagic(const unsigned char* p) {
  // One 32-bit word compare, as the image test is defined; byte order does not matter for equality.
  return LoadLe32(p + kMagicOffset) == LoadLe32(kMagic);
}

}  // namespace nv::image
