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

// A range fed in pieces, cut anywhere, gives the value of the whole range.
TEST(ImageCrc32, InPiecesEqualsWhole) {
  const std::string bytes = "123456789 and a little more to cut at many places";
  const std::uint32_t whole = host::image::ImageCrc32(bytes.data(), bytes.size());
  for (std::size_t cut = 0; cut <= bytes.size(); ++cut) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    const std::uint32_t first = host::image::ImageCrc32Update(0, bytes.data(), cut);
    EXPECT_EQ(host::image::ImageCrc32Update(first, bytes.data() + cut, bytes.size() - cut), whole);
  }
  EXPECT_EQ(host::image::ImageCrc32Update(0x2DFD2D88u, nullptr, 0), 0x2DFD2D88u);
}

TEST(ImageCrc32, NullWithZeroLength) { EXPECT_EQ(host::image::ImageCrc32(nullptr, 0), 0u); }

}  // namespace

}  // namespace nv::tests
