// ImageCrc32: zero start, no final inversion.
#include <gtest/gtest.h>

#include <string>

#include "image/ImageCrc32.h"

namespace nv::tests {
namespace {

TEST(ImageCrc32, KnownValues) {
  struct Row {
    const char* name;
    std::string bytes;
    std::uint32_t crc;
  };
  const Row rows[] = {
      {"check string", "123456789", 0x2DFD2D88u},
      {"empty", "", 0u},
      // With a zero start a run of zero bytes leaves the CRC at zero.
      {"zero bytes", std::string(16, '\0'), 0u},
      {"one byte", "a", 0x3AB551CEu},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(host::image::ImageCrc32(row.bytes.data(), row.bytes.size()), row.crc) << row.name;
  }
}

TEST(ImageCrc32, NullWithZeroLength) { EXPECT_EQ(host::image::ImageCrc32(nullptr, 0), 0u); }

}  // namespace

}  // namespace nv::tests
