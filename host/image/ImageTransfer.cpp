// Putting the image file into the root of the device's volume, and taking it out again.
#include "ZKPMDFWUpgrade.h"

namespace nv {
namespace {

// The image's file name with its leading backslash; a path without one is taken whole, so the
// target still lies in the volume's root.
std::u16string ImageFileName(const std::u16string& imagePath) {
  const std::size_t slash = imagePath.rfind(u'\\');
  if (slash == std::u16string::npos) return u"\\" + imagePath;
  return imagePath.substr(slash);
}

std::uint64_t ImageSize(IFiles& files, const std::u16string& imagePath) {
  ScopedStream stream(files, files.OpenStream(imagePath.c_str(), u"rb", false));
  if (!stream) return 0;
  if (!files.SeekStream(stream.get(), 0, SeekOrigin::End)) return 0;
  const std::int64_t size = files.TellStream(stream.get());
  return size > 0 ? static_cast<std::uint64_t>(size) : 0;
}

}  // namespace

bool CZKPMDFWUpgrade::CopyImageToDevice(const std::u16string& driveName) {
  if (driveName.empty()) return false;
  const std::u16string image = imagePath.Get();

  std::uint64_t available = 0;
  std::uint64_t total = 0;
  if (!platform().volumes.GetDiskFreeSpaceEx(driveName.c_str(), &available, &total)) available = 0;
  const std::uint64_t size = image.empty() ? 0 : ImageSize(platform().files, image);

  if (available == 0 || size == 0 || available <= size || image.empty()) return false;

  const std::u16string target = driveName + ImageFileName(image);
  return platform().volumes.CopyFile(image.c_str(), target.c_str(), false);
}

bool CZKPMDFWUpgrade::RemoveImageFromDevice(const std::u16string& driveName) {
  if (driveName.empty()) return false;
  const std::u16string target = driveName + ImageFileName(imagePath.Get());
  return platform().volumes.DeleteFile(target.c_str());
}

}  // namespace nv
