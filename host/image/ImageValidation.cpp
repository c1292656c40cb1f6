// Image validation: the "ZKOS" magic and the body CRC, on the file opened exclusively and mapped whole.
#include "image/ImageValidation.h"

#include "ScopedHandle.h"
#include "image/ImageCrc32.h"
#include "image/ImageFormat.h"

namespace nv::host::image {

ImageFault CheckImageBytes(const unsigned char* data, std::size_t size) {
  if (data == nullptr || size < sizeof image::kMagic || !image::HasMagic(data))
    return ImageFault::NotAnImage;
  // A file shorter than the header cannot hold a range that starts at 512.
  if (size < image::kHeaderSize) return ImageFault::RangeOutsideFile;
  const std::uint32_t dataCrc = nv::ReadLe32(data + image::kDataCrcOffset);
  const std::uint32_t imageEnd = nv::ReadLe32(data + image::kImageEndOffset);
  if (imageEnd < image::kHeaderSize || imageEnd > size) return ImageFault::RangeOutsideFile;
  const std::uint32_t computed =
      ImageCrc32(data + image::kHeaderSize, imageEnd - image::kHeaderSize);
  return computed == dataCrc ? ImageFault::None : ImageFault::CrcMismatch;
}

ImageFault CheckImageFile(platform::IFiles& files, const std::u16string& path) {
  // Read and write access with no sharing: a read-only file, or one another process holds
  // open, fails here, and nobody can change the file while it is checked.
  platform::ScopedFile file(files, files.CreateFile(path.c_str(), platform::kGenericRead | platform::kGenericWrite, 0,
                                          platform::kOpenExisting, 0));
  if (!file) return ImageFault::OpenFailed;
  platform::ScopedFile mapping(files, files.CreateFileMapping(file.get(), platform::kPageReadWrite, 0));
  if (!mapping) return ImageFault::MapFailed;
  std::size_t viewSize = 0;
  platform::ScopedView view(files, files.MapViewOfFile(mapping.get(), platform::kFileMapWrite, 0, 0, &viewSize));
  if (!view) return ImageFault::MapFailed;
  // Handles close in reverse order of declaration: view, mapping, file.
  return CheckImageBytes(static_cast<const unsigned char*>(view.get()), viewSize);
}

const char* DescribeImageFault(ImageFault fault) {
  switch (fault) {
    case ImageFault::None: return "valid image";
    case ImageFault::OpenFailed: return "the file cannot be opened for exclusive read and write";
    case ImageFault::MapFailed: return "the file cannot be mapped (empty file?)";
    case ImageFault::NotAnImage: return "the file does not begin with the \"ZKOS\" magic";
    case ImageFault::RangeOutsideFile: return "imageEnd lies below 512 or beyond the end of the file";
    case ImageFault::CrcMismatch: return "the body CRC does not match dataCrc";
  }
  return "unknown fault";
}

}  // namespace nv::host::image
