// Byte layout of a firmware image (*.mi4): the 512-byte header and the version block behind it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "LittleEndian.h"

namespace nv::host::image {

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

inline bool HasMagic(const unsigned char* p) {
  // One 32-bit word compare, as the image test is defined; byte order does not matter for equality.
  return ReadLe32(p + kMagicOffset) == ReadLe32(kMagic);
}

}  // namespace nv::host::image
