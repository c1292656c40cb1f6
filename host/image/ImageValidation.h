// Image validation: the "ZKOS" magic and the body CRC, on the file mapped whole.
#pragma once

#include <cstddef>
#include <string>

#include "Platform.h"

namespace nv::host::image {

enum class ImageFault {
  None,
  OpenFailed,        // missing, no access, read-only, or held open elsewhere (share mode 0)
  MapFailed,         // zero-length file, or no mapping or view
  NotAnImage,        // the first four bytes are not "ZKOS"
  RangeOutsideFile,  // imageEnd below 512 or beyond the end of the file
  CrcMismatch,       // ImageCrc32 of [512, imageEnd) differs from dataCrc
};

// The image and CRC tests over bytes in memory; reads nothing outside [data, data + size).
ImageFault CheckImageBytes(const unsigned char* data, std::size_t size);

// Opens the file for read and write with share mode 0 and maps it whole; nothing is written.
ImageFault CheckImageFile(platform::IFiles& files, const std::u16string& path);

inline bool ValidateImageFile(platform::IFiles& files, const std::u16string& path) {
  return CheckImageFile(files, path) == ImageFault::None;
}

// A short English reason, for tools.
const char* DescribeImageFault(ImageFault fault);

}  // namespace nv::host::image
