// Fuzzes the version parsing with a device's version text or an image's build text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "image/VersionInfo.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Device and image texts arrive as single bytes, widened one to one.
  std::u16string text(data, data + size);
  nv::VersionInfo device, image;
  device = nv::MakeVersionRecord(text, text);
  std::size_t half = size / 2;
  image = nv::MakeVersionRecord(text.substr(0, half), text.substr(half));
  // The order is total and reflexive whatever the texts hold: no number parses to NaN.
  if (!nv::VersionLessOrEqual(device, device) || !nv::VersionLessOrEqual(image, image)) std::abort();
  if (!nv::VersionLessOrEqual(device, image) && !nv::VersionLessOrEqual(image, device)) std::abort();
  nv::ExtractNumber(text);
  return 0;
}
