// The silent-mode result log: the message of the last status in "errorLog.log" beside the executable.
#pragma once

#include <cstdint>
#include <string>

#include "Platform.h"

namespace nv::host {

inline constexpr std::uint32_t kResultLogPathCapacity = 260;  // characters, with the NUL
inline constexpr char16_t kResultLogFileName[] = u"errorLog.log";

// The host string id of a status code: 0..10 map to 101..111, every other code to 102.
std::uint32_t ResultLogStringId(std::uint32_t code);

// modulePath cut after its last backslash + "errorLog.log"; empty when that does not fit 260.
std::u16string ComposeResultLogPath(const std::u16string& modulePath);

// Replaces the log's content with the message of code (UTF-16LE, no BOM, no terminator).
// Every failure ends the call silently.
void WriteResultLogFile(platform::IProcess& process, platform::IFiles& files, std::uint32_t code);

}  // namespace nv::host
