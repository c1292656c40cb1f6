// Finding the configured device among the present USB devices, and telling its mode.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Platform.h"

namespace nv::host::device {

enum DeviceMode : std::int32_t {
  None = 0,
  Recovery = 1,
  Normal = 2,
  NormalNoSurpriseRemoval = 3,
};

// What one enumeration found. Each part is what the last device that got so far wrote; a part
// that no device reached is left out, so the caller keeps what it had.
struct Detection {
  bool found = false;                             // some fitting device is in a known mode
  std::optional<DeviceMode> mode;                 // of the last fitting device with readable capabilities
  std::optional<platform::DevInst> deviceInstance;          // of the last fitting device in a known mode
  std::optional<std::u16string> matchedDeviceId;  // the entry (lower case) the last fitting device matched
};

// Enumerates the present USB devices and classifies each whose first hardware ID holds one of
// configuredIds.
Detection DetectDevice(platform::IDevices& devices, const std::vector<std::u16string>& configuredIds);

// The first non-empty entry of configuredIds that occurs in hardwareId, ASCII letters compared
// without case, in lower case; nothing when none occurs.
std::optional<std::u16string> MatchHardwareId(const std::u16string& hardwareId,
                                              const std::vector<std::u16string>& configuredIds);

}  // namespace nv::host::device
