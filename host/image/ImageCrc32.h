// The image body checksum: reflected CRC-32 (0xEDB88320), zero start, no final inversion.
#pragma once

#include <cstddef>
#include <cstdint>

namespace nv::host::image {

// Length 0 gives 0. Differs from the common CRC-32: "123456789" gives 0x2DFD2D88.
std::uint32_t ImageCrc32(const void* data, std::size_t length);

// The same checksum in pieces: start from 0 and feed the range in order, each call taking the
// value the last one returned. ImageCrc32(d, n) == ImageCrc32Update(0, d, n).
std::uint32_t ImageCrc32Update(std::uint32_t crc, const void* data, std::size_t length);

}  // namespace nv::host::image
