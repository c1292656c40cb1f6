// Finding the drive letter of the device's volume from the device tree and the mount manager's records.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "Platform.h"

namespace nv::host::device {

// The capacity, with the NUL, in which FindDeviceDrive reads each record's device ID.
inline constexpr std::uint32_t kMountedDeviceCapacity = 1024;

// The drive name ("E:") of the removable drive whose mount manager record names the first child
// or grandchild of device; empty when there is none (or device is 0).
std::u16string FindDeviceDrive(platform::IDevices& devices, platform::IRegistry& registry, platform::IVolumes& volumes,
                               platform::DevInst device);

// The device instance ID that the mount manager records for driveName ("E:"): the record's text
// after its \??\ prefix up to the interface class, '#' read as '\', cut to capacity - 1
// characters. Nothing when the drive has no record of that form, or capacity is 0.
std::optional<std::u16string> LookupMountedDevice(platform::IRegistry& registry, const char16_t* driveName,
                                                  std::uint32_t capacity);

}  // namespace nv::host::device
