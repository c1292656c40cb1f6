// Fuzzes the version parsing with a device's version text or an image's build text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "image/VersionInfo.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Device and image texts arrive as single bytes, widened one to one.
  std::u16string text(data, data + size);
  nv::host::image::VersionInfo device, image;
  device = nv::host::image::MakeVersionRecord(text, text);
  std::size_t half = size / 2;
  image = nv::host::image::MakeVersionRecord(text.substr(0, half), text.substr(half));
  // The order is total and reflexive whatever the texts hold: no number parses to NaN.
  if (!nv::host::image::VersionLessOrEqual(device, device) || !nv::host::image::VersionLessOrEqual(image, image))
    std::abort();
  if (!nv::host::image::VersionLessOrEqual(device, image) && !nv::host::image::VersionLessOrEqual(image, device))
    std::abort();
  nv::host::image::ExtractNumber(text);
  return 0;
}
