// Table-driven image CRC-32 over a byte range, one byte per step.
#include "image/ImageCrc32.h"

#include <array>

namespace nv::host::image {
namespace {

// Computes the checksum with a table built at compile time: each entry holds its index after eight
// shift-and-xor steps, so one lookup per byte replaces eight bit steps.
constexpr std::array<std::uint32_t, 256> MakeTable() {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1u) ? (0xEDB88320u ^ (c >> 1)) : (c >> 1);
    table[i] = c;
  }
  return table;
}

constexpr std::array<std::uint32_t, 256> kTable = MakeTable();
static_assert(kTable[1] == 0x77073096u && kTable[255] == 0x2D02EF8Du, "the standard CRC-32 table");

}  // namespace

std::uint32_t ImageCrc32(const void* data, std::size_t length) { return ImageCrc32Update(0, data, length); }

std::uint32_t ImageCrc32Update(std::uint32_t crc, const void* data, std::size_t length) {
  const auto* p = static_cast<const unsigned char*>(data);
  // From crc 0, byte 0x01 picks kTable[1] and gives 0x77073096, while leading zero bytes leave crc
  // at 0.
  for (std::size_t i = 0; i < length; ++i) crc = (crc >> 8) ^ kTable[(crc ^ p[i]) & 0xFFu];
  return crc;
}

}  // namespace nv::host::image
