// The configuration file beside the executable: configured device IDs and the default image path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Platform.h"

namespace nv::host::device {

inline constexpr std::uint32_t kModulePathCapacity = 260;   // characters, with the NUL
inline constexpr std::uint32_t kProfileValueCapacity = 260; // at most 259 kept
inline constexpr std::size_t kComposedPathCapacity = 262;   // configuration and image paths, with the NUL
inline constexpr char16_t kConfigurationFileName[] = u"DeviceConfiguration.ini";

// The previous character before current, never before start; a UTF-16 surrogate pair counts as
// one character.
const char16_t* PreviousChar(const char16_t* start, const char16_t* current);

// The executable's folder with its trailing backslash: the path cut after the last backslash
// found walking back from the second-to-last character down to the second one. A path without a
// backslash there is returned whole.
std::u16string ExecutableFolder(const std::u16string& modulePath);

// The folder of modulePath + "DeviceConfiguration.ini"; empty when that does not fit 262 characters.
std::u16string ComposeConfigurationPath(const std::u16string& modulePath);

// The executable's full path; empty when the platform gives none or the path did not fit.
std::u16string ReadModulePath(platform::IProcess& process);

// ComposeConfigurationPath of the executable's path; empty when there is none.
std::u16string ConfigurationFilePath(platform::IProcess& process);

// The non-empty values of "DeviceId1" to "DeviceId6" of section "DeviceNodes", in key order.
std::vector<std::u16string> ReadConfiguredDeviceIds(platform::IFiles& files, const std::u16string& configPath);

// The default image path from section "FirmwareImageName"; empty when there is no executable
// path, no "ImageName", or the composition does not fit 262 characters.
std::u16string ReadDefaultImagePath(platform::IProcess& process, platform::IFiles& files);

}  // namespace nv::host::device
