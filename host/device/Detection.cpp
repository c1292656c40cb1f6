// Finding the configured device among the present USB devices, and telling its mode.
#include "device/Detection.h"

#include <array>

#include "LittleEndian.h"
#include "ScopedHandle.h"
#include "device/DeviceText.h"

namespace nv::host::device {
namespace {

// Walks the present USB devices and compares each one's first hardware ID with the configured
// entries. For a device that matches, the capabilities value is read and mapped to a mode. The
// walk does not stop at the first match, so results of later devices overwrite those of earlier
// ones, part by part. A device whose properties cannot be read is passed over without ending the
// search.
constexpr std::uint32_t kHardwareIdBytes = 1024;  // 512 wide characters
constexpr std::uint32_t kCapabilitiesRecovery = 0x04;
constexpr std::uint32_t kCapabilitiesNormal = 0x94;
constexpr std::uint32_t kCapabilitiesNormalNoSurpriseRemoval = 0x14;

// The first string of a hardware-ID multi-string. The property need not end in a NUL: only the
// bytes the platform says it wrote (never more than the buffer) are looked at.
std::u16string FirstHardwareId(const std::array<char16_t, kHardwareIdBytes / 2>& units, std::uint32_t requiredSize) {
  std::size_t count = units.size();
  // The size is in bytes and the count in characters: 20 bytes allow 10 characters. A reported
  // size of 0 leaves the whole buffer to be searched, which was cleared beforehand.
  if (requiredSize != 0 && requiredSize / 2 < count) count = requiredSize / 2;
  return TextUpToNul(units.data(), count);
}

// The whole value must be equal, not just single bits, so any other combination gives None.
DeviceMode ModeOf(std::uint32_t capabilities) {
  switch (capabilities) {
    case kCapabilitiesRecovery: return Recovery;
    case kCapabilitiesNormal: return Normal;
    case kCapabilitiesNormalNoSurpriseRemoval: return NormalNoSurpriseRemoval;
    default: return None;
  }
}

}  // namespace

Detection DetectDevice(platform::IDevices& devices, const std::vector<std::u16string>& configuredIds) {
  Detection detection;
  platform::ScopedDevInfoList set(
      devices, devices.SetupDiGetClassDevs(&platform::kGuidDevInterfaceUsbDevice,
                                           platform::kDigcfPresent | platform::kDigcfDeviceInterface));
  if (!set) return detection;

  for (std::uint32_t index = 0;; ++index) {
    platform::DevInfoData data;
    if (!devices.SetupDiEnumDeviceInfo(set.get(), index, &data)) break;

    std::array<char16_t, kHardwareIdBytes / 2> hardwareIds{};
    std::uint32_t regType = 0;
    std::uint32_t required = 0;
    if (!devices.SetupDiGetDeviceRegistryProperty(set.get(), data, platform::kSpdrpHardwareId, &regType,
                                                  reinterpret_cast<std::uint8_t*>(hardwareIds.data()),
                                                  kHardwareIdBytes, &required))
      continue;
    std::optional<std::u16string> matched = MatchHardwareId(FirstHardwareId(hardwareIds, required), configuredIds);
    if (!matched) continue;
    // Stored before the capabilities are read, so the match is reported even when that read fails.
    detection.matchedDeviceId = std::move(matched);

    std::uint8_t capabilityBytes[4] = {};
    if (!devices.SetupDiGetDeviceRegistryProperty(set.get(), data, platform::kSpdrpCapabilities, &regType,
                                                  capabilityBytes, sizeof capabilityBytes, &required))
      continue;
    const DeviceMode mode = ModeOf(ReadLe32(capabilityBytes));
    // None is stored as well, while found and deviceInstance keep what an earlier device set; the
    // parts can therefore come from different devices.
    detection.mode = mode;
    if (mode != None) {
      detection.deviceInstance = data.devInst;
      detection.found = true;
    }
  }
  return detection;
}

std::optional<std::u16string> MatchHardwareId(const std::u16string& hardwareId,
                                              const std::vector<std::u16string>& configuredIds) {
  const std::u16string lowerId = LowerAscii(hardwareId);
  for (const std::u16string& entry : configuredIds) {
    // An empty entry would be found in any text and so match every device.
    if (entry.empty()) continue;
    std::u16string lowerEntry = LowerAscii(entry);
    if (lowerId.find(lowerEntry) != std::u16string::npos) return lowerEntry;
  }
  return std::nullopt;
}

}  // namespace nv::host::device
