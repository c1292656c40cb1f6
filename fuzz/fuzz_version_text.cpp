// Fuzzes the version parsing with a device's version text or an image's build text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "image/VersionInfo.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Device and image texts arrive as single bytes, widened one to one.
  std::u16string text(data, data + size);
  nv::VersionInfo device, image;
  nv::FillVersionRecord(text, text, device);
  std::size_t half = size / 2;
  nv::FillVersionRecord(text.substr(0, half), text.substr(half), image);
  nv::VersionLessOrEqual(device, image);
  nv::VersionLessOrEqual(image, device);
  nv::ExtractNumber(text);
  return 0;
}
