// Sample firmware images for tests and tools: a valid header, version block and seeded filler.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace nv::host::image {

struct ImageRecipe {
  std::string versionText;  // at most 39 bytes
  std::string buildDate;    // at most 11 bytes
  std::string buildText;    // at most 119 bytes
  std::size_t bodySize = 4096;  // bytes from 512 to imageEnd, at least the 236 of the version block
  std::uint32_t seed = 1;       // the filler's pseudo-random sequence; same seed, same bytes
};

// The seeded pseudo-random bytes of a sample body, from offset 512 on: the same seed gives the
// same sequence, so a body can be written piece by piece.
class SampleFiller {
 public:
  explicit SampleFiller(std::uint32_t seed);
  unsigned char Next();

 private:
  std::uint32_t state_;
};

// A valid image: "ZKOS", dataCrc, imageEnd = file size, the version block at 512 (each text
// NUL-terminated in its slot), filler elsewhere in the body. False with a reason when a text does
// not fit its slot or the body is too small.
bool BuildImage(const ImageRecipe& recipe, std::vector<unsigned char>& image, std::string* error = nullptr);

// BuildImage for recipes known to be good: an empty vector otherwise.
std::vector<unsigned char> BuildImage(const ImageRecipe& recipe);

// ImageCrc32 of [512, imageEnd) as the header gives imageEnd; nothing when the range lies
// outside the bytes. The magic is not looked at.
std::optional<std::uint32_t> ComputeDataCrc(const unsigned char* data, std::size_t size);

// Rewrites dataCrc for the bytes it covers; false (nothing changed) when the range lies outside.
bool RefreshDataCrc(std::vector<unsigned char>& image);

}  // namespace nv::host::image
