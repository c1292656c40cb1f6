// Reading the device's firmware version and sending it to recovery mode, through its USB hub.
#pragma once

#include <optional>
#include <string>

#include "Platform.h"
#include "image/VersionInfo.h"

namespace nv::host::device {

// The interface path (no "\\.\" prefix) of the hub that device hangs on; empty when the parent
// or its ID cannot be had.
std::u16string BuildParentHubPath(platform::IDevices& devices, platform::DevInst device);

struct DeviceVersion {
  std::u16string text;  // the reply's payload, widened byte for byte
  image::VersionInfo record;   // filled from the text (the text serves as its own build text)
};

// Sends the version request to every port of device's hub (and the hubs below it) whose device
// fits matchedDeviceId; the last accepted reply in walk order gives the version. Nothing when
// device is 0, the hub cannot be found or no reply was accepted.
std::optional<DeviceVersion> ReadDeviceVersion(platform::IDevices& devices, platform::DevInst device,
                                               const std::u16string& matchedDeviceId);

// Sends the two recovery requests the same way. False only when device is 0; whether the device
// heard them shows when it comes back.
bool EnterRecoveryMode(platform::IDevices& devices, platform::DevInst device, const std::u16string& matchedDeviceId);

}  // namespace nv::host::device
