// Putting the image file into the root of the device's volume, and taking it out again.
#pragma once

#include <string>

#include "Platform.h"

namespace nv::host::image {

// Copies imagePath to driveName + "\" + its file name (after its last '\' or '/') when the volume has more room available
// to the caller than the image's size; overwrites a file of that name. False when either is
// empty, the image is empty or unreadable, or there is not room enough.
bool CopyImageToDevice(platform::IVolumes& volumes, platform::IFiles& files, const std::u16string& driveName,
                       const std::u16string& imagePath);

// Deletes the file of imagePath's name from the root of driveName; false when there is none.
bool RemoveImageFromDevice(platform::IVolumes& volumes, const std::u16string& driveName,
                           const std::u16string& imagePath);

}  // namespace nv::host::image
