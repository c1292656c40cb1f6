// Putting the image file into the root of the device's volume, and taking it out again.
#include "image/ImageTransfer.h"

#include <cstdint>

#include "ScopedHandle.h"

namespace nv::host::image {
namespace {

// The image's file name, after the last separator of either kind (a path typed or configured
// with forward slashes is a path as well), with a backslash before it: the target lies in the
// volume's root whatever the drive's current folder. A path without a separator is taken whole.
std::u16string ImageFileName(const std::u16string& imagePath) {
  const std::size_t slash = imagePath.find_last_of(u"\\/");
  if (slash == std::u16string::npos) return u"\\" + imagePath;
  return u"\\" + imagePath.substr(slash + 1);
}

std::uint64_t ImageSize(platform::IFiles& files, const std::u16string& imagePath) {
  platform::ScopedStream stream(files, files.OpenStream(imagePath.c_str(), u"rb", false));
  if (!stream) return 0;
  if (!files.SeekStream(stream.get(), 0, platform::SeekOrigin::End)) return 0;
  const std::int64_t size = files.TellStream(stream.get());
  return size > 0 ? static_cast<std::uint64_t>(size) : 0;
}

}  // namespace

bool CopyImageToDevice(platform::IVolumes& volumes, platform::IFiles& files, const std::u16string& driveName,
                       const std::u16string& imagePath) {
  if (driveName.empty()) return false;

  std::uint64_t available = 0;
  std::uint64_t total = 0;
  if (!volumes.GetDiskFreeSpaceEx(driveName.c_str(), &available, &total)) available = 0;
  const std::uint64_t size = imagePath.empty() ? 0 : ImageSize(files, imagePath);

  if (available == 0 || size == 0 || available <= size || imagePath.empty()) return false;

  const std::u16string target = driveName + ImageFileName(imagePath);
  return volumes.CopyFile(imagePath.c_str(), target.c_str(), false);
}

bool RemoveImageFromDevice(platform::IVolumes& volumes, const std::u16string& driveName,
                           const std::u16string& imagePath) {
  if (driveName.empty()) return false;
  const std::u16string target = driveName + ImageFileName(imagePath);
  return volumes.DeleteFile(target.c_str());
}

}  // namespace nv::host::image
