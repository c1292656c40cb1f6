// Builds sample images byte by byte and re-checksums edited ones.
#include "image/ImageBuilder.h"

#include <cstring>

#include "image/ImageCrc32.h"
#include "image/ImageFormat.h"

namespace nv::host::image {
namespace {

// Assembles an image in a fixed order: seeded filler over the body, magic and imageEnd in the
// header, the three texts over the filler, then the checksum. The checksum comes last because it
// covers the version block and takes its range from imageEnd. Each text's slot is cleared first,
// so no filler follows the text, and one byte is kept for the NUL: a 40-byte slot takes 39 bytes
// and refuses 40.
bool PutText(std::vector<unsigned char>& image, std::size_t offset, std::size_t slotSize,
             const std::string& text, const char* name, std::string* error) {
  if (text.size() >= slotSize) {
    if (error)
      *error = std::string(name) + " is " + std::to_string(text.size()) + " bytes; at most " +
               std::to_string(slotSize - 1) + " fit its slot";
    return false;
  }
  std::memset(image.data() + offset, 0, slotSize);
  if (!text.empty()) std::memcpy(image.data() + offset, text.data(), text.size());
  return true;
}

}  // namespace

// xorshift32; a zero state would stay zero, so the seed is mixed first.
SampleFiller::SampleFiller(std::uint32_t seed) : state_(seed * 0x9E3779B9u + 0x7F4A7C15u) {
  // The multiplier is odd, so the mixing maps seeds one to one and exactly one seed still lands on
  // zero.
  if (state_ == 0) state_ = 0x6D2B79F5u;
}

unsigned char SampleFiller::Next() {
  state_ ^= state_ << 13;
  state_ ^= state_ >> 17;
  state_ ^= state_ << 5;
  return static_cast<unsigned char>(state_ >> 24);
}

bool BuildImage(const ImageRecipe& recipe, std::vector<unsigned char>& image, std::string* error) {
  if (recipe.bodySize < kVersionBlockSize) {
    if (error) *error = "the body must hold at least the " + std::to_string(kVersionBlockSize) +
                        " bytes of the version block";
    return false;
  }
  // Compared by subtraction so that the sum cannot wrap: a body of 4294966783 bytes is the largest
  // accepted and gives imageEnd 0xFFFFFFFF.
  if (recipe.bodySize > 0xFFFFFFFFu - kHeaderSize) {
    if (error) *error = "the body is too large for a 32-bit imageEnd";
    return false;
  }
  std::vector<unsigned char> out(kHeaderSize + recipe.bodySize, 0);
  SampleFiller filler(recipe.seed);
  for (std::size_t i = kHeaderSize; i < out.size(); ++i) out[i] = filler.Next();
  std::memcpy(out.data() + kMagicOffset, kMagic, sizeof kMagic);
  WriteLe32(out.data() + kImageEndOffset, static_cast<std::uint32_t>(out.size()));
  const std::size_t block = kVersionBlockOffset;
  if (!PutText(out, block + kVersionTextSlot, kVersionTextSize, recipe.versionText, "the version text", error) ||
      !PutText(out, block + kBuildDateSlot, kBuildDateSize, recipe.buildDate, "the build date", error) ||
      !PutText(out, block + kBuildTextSlot, kBuildTextSize, recipe.buildText, "the build text", error))
    return false;
  RefreshDataCrc(out);
  // The caller's vector is replaced only here, so every failure above leaves it as it was.
  image = std::move(out);
  return true;
}

std::vector<unsigned char> BuildImage(const ImageRecipe& recipe) {
  std::vector<unsigned char> image;
  // The result can be ignored, since a failed build leaves the vector empty.
  BuildImage(recipe, image, nullptr);
  return image;
}

std::optional<std::uint32_t> ComputeDataCrc(const unsigned char* data, std::size_t size) {
  if (data == nullptr || size < kHeaderSize) return std::nullopt;
  const std::uint32_t imageEnd = ReadLe32(data + kImageEndOffset);
  // The lower bound keeps the subtraction below from wrapping; imageEnd 512 is an empty range with
  // checksum 0, and bytes past imageEnd are not covered.
  if (imageEnd < kHeaderSize || imageEnd > size) return std::nullopt;
  return ImageCrc32(data + kHeaderSize, imageEnd - kHeaderSize);
}

bool RefreshDataCrc(std::vector<unsigned char>& image) {
  const auto crc = ComputeDataCrc(image.data(), image.size());
  if (!crc) return false;
  // dataCrc lies in the header, outside the covered range, so storing it does not change the
  // checksum.
  WriteLe32(image.data() + kDataCrcOffset, *crc);
  return true;
}

}  // namespace nv::host::image
