// What a trace keeps of an image and the bodies a replay makes from it: same size, same first bytes, same checksum.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ImageSummary.h"
#include "LittleEndian.h"
#include "TraceFormat.h"
#include "image/ImageBuilder.h"
#include "image/ImageCrc32.h"
#include "image/ImageValidation.h"

namespace nv::tests {
namespace {

using trace::ImageSummary;

// An image whose header names the range [512, end) and carries its CRC; filled with a pattern
// so that nothing comes out right by accident.
std::vector<std::uint8_t> ImageOf(std::size_t size, std::uint32_t end) {
  std::vector<std::uint8_t> bytes(size);
  // 131 is odd, so any 256 bytes in a row are all different: the pattern starts 7, 138, 13.
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 131 + 7);
  // The end field takes up bytes 20 to 23, so a shorter file has no room for it and stays pure
  // pattern, without the magic.
  if (size >= 24) {
    bytes[0] = 'Z', bytes[1] = 'K', bytes[2] = 'O', bytes[3] = 'S';
    WriteLe32(&bytes[20], end);
    // For a range that starts before 512 or runs past the file, bytes 12 to 15 keep the pattern,
    // and no valid CRC is stored. With an end of 600 the CRC covers 88 bytes.
    if (end >= 512 && end <= size) WriteLe32(&bytes[12], host::image::ImageCrc32(&bytes[512], end - 512));
  }
  return bytes;
}

TEST(ImageSummary, AMadeBodyHasTheRecordedSizeHeadAndChecksum) {
  struct Case {
    const char* name;
    std::size_t size;
    std::uint32_t end;
  };
  // The ends from 748 to 753 step over the edge of the kept bytes. A CRC-32 can be brought to any
  // wanted value only if four bytes are free to choose: 749 and 751 leave one and three after byte
  // 748, 752 leaves exactly four.
  const Case cases[] = {
      {"range to the end of a larger image", 64 * 1024, 64 * 1024},
      {"range shorter than the file", 8192, 4096},
      {"range ending inside the version block", 2048, 600},
      {"range ending right after the version block", 2048, 748},
      {"range ending one byte after the kept bytes", 2048, 749},
      {"range ending three bytes after the kept bytes", 2048, 751},
      {"range ending four bytes after the kept bytes", 2048, 752},
      {"range ending five bytes after the kept bytes", 2048, 753},
      {"range beyond the file: no checksum kept", 2048, 4096},
      {"range starting before the body: no checksum kept", 2048, 100},
      {"a file shorter than the version block", 600, 600},
      {"a file shorter than a header", 16, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::uint8_t> image = ImageOf(c.size, c.end);
    const trace::Json json = trace::SummariseView(image.data(), image.size());
    const ImageSummary summary = trace::ParseImageSummary(json, "image");
    EXPECT_EQ(summary.size, c.size);
    EXPECT_LE(summary.head.size(), 752u) << "more than the header and version block was kept";
    EXPECT_EQ(summary.crc.has_value(), c.end >= 512 && c.end <= c.size);

    std::string error;
    // The limit of 1 MiB is above the largest case, 64 KiB, so size is never the reason for a
    // refusal here.
    const auto body = trace::MakeImageBody(summary, 1 << 20, &error);
    ASSERT_TRUE(body.has_value()) << error;
    ASSERT_EQ(body->size(), image.size());
    // Files of 600 and 16 bytes are compared whole. The size check above must stop the test first,
    // or the comparison could run past a shorter body.
    const std::size_t kept = std::min<std::size_t>(image.size(), 748);
    EXPECT_TRUE(std::equal(image.begin(), image.begin() + kept, body->begin())) << "header or version block differs";
    EXPECT_EQ(trace::SummariseView(body->data(), body->size()), json) << "the made body sums up otherwise";
    // The engine's own check comes to the same verdict on both.
    EXPECT_EQ(host::image::CheckImageBytes(body->data(), body->size()),
              host::image::CheckImageBytes(image.data(), image.size()));
    EXPECT_TRUE(trace::MatchesSummary(image, summary, &error)) << error;
  }
}

TEST(ImageSummary, ABuiltImageKeepsNoMoreThanItsHeaderAndVersionBlock) {
  host::image::ImageRecipe recipe;
  recipe.versionText = "PLT-3.07-AB-2-XY-9-REL";
  recipe.buildDate = "Jan 12 2008";
  recipe.buildText = "Build (121)";
  recipe.bodySize = 256 * 1024;
  const std::vector<unsigned char> image = host::image::BuildImage(recipe);
  const trace::Json json = trace::SummariseView(image.data(), image.size());
  // The head is written as hexadecimal, two characters a byte, so 748 bytes make at most 1496. The
  // body would add over 500,000, far beyond the 2000 allowed below.
  EXPECT_LE(json["head"].get<std::string>().size(), 2 * 748u);
  EXPECT_EQ(json["crc"].get<std::uint32_t>(), ReadLe32(&image[12]));
  EXPECT_LT(trace::Dump(json).size(), 2000u) << "the body found its way into the trace";
}

TEST(ImageSummary, AnotherFileOrAnImpossibleSummaryIsRefused) {
  const std::vector<std::uint8_t> image = ImageOf(4096, 4096);
  const ImageSummary summary = trace::ParseImageSummary(trace::SummariseView(image.data(), image.size()), "image");
  std::string why;

  std::vector<std::uint8_t> longer = image;
  longer.push_back(0);
  EXPECT_FALSE(trace::MatchesSummary(longer, summary, &why));
  EXPECT_NE(why.find("4097 bytes"), std::string::npos) << why;

  std::vector<std::uint8_t> otherBody = image;
  // Byte 3000 lies behind the kept bytes but inside the range [512, 4096), so size and head still
  // agree and only the checksum can tell.
  otherBody[3000] ^= 1;
  EXPECT_FALSE(trace::MatchesSummary(otherBody, summary, &why));
  EXPECT_NE(why.find("checksum"), std::string::npos) << why;

  std::string error;
  EXPECT_FALSE(trace::MakeImageBody(summary, 1024, &error).has_value());
  EXPECT_NE(error.find("name the image file"), std::string::npos) << error;

  // A kept range that its own checksum does not fit cannot be made.
  ImageSummary wrong = trace::ParseImageSummary(trace::SummariseView(ImageOf(2048, 700).data(), 2048), "image");
  *wrong.crc ^= 1;
  // The range ends at 700, inside the version block, so every byte under the checksum is already
  // fixed and none is left to make the flipped value come true.
  EXPECT_FALSE(trace::MakeImageBody(wrong, 1 << 20, &error).has_value());
}

}  // namespace
}  // namespace nv::tests
