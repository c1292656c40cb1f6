// Finding the configured device among the present USB devices, and telling its mode.
#include <array>

#include "LittleEndian.h"
#include "ZKPMDFWUpgrade.h"
#include "device/DeviceText.h"

namespace nv {
namespace {

constexpr std::uint32_t kHardwareIdBytes = 1024;  // 512 wide characters
constexpr std::uint32_t kCapabilitiesRecovery = 0x04;
constexpr std::uint32_t kCapabilitiesNormal = 0x94;
constexpr std::uint32_t kCapabilitiesNormalNoSurpriseRemoval = 0x14;

// The first string of a hardware-ID multi-string. The property need not end in a NUL: only the
// bytes the platform says it wrote (never more than the buffer) are looked at.
std::u16string FirstHardwareId(const std::array<char16_t, kHardwareIdBytes / 2>& units, std::uint32_t requiredSize) {
  std::size_t count = units.size();
  if (requiredSize != 0 && requiredSize / 2 < count) count = requiredSize / 2;
  return TextUpToNul(units.data(), count);
}

}  // namespace

bool CZKPMDFWUpgrade::DetectDevice() {
  IDevices& devices = platform().devices;
  ScopedDevInfoList set(devices,
                        devices.SetupDiGetClassDevs(&kGuidDevInterfaceUsbDevice, kDigcfPresent | kDigcfDeviceInterface));
  if (!set) return false;

  bool result = false;
  for (std::uint32_t index = 0;; ++index) {
    DevInfoData data;
    if (!devices.SetupDiEnumDeviceInfo(set.get(), index, &data)) break;

    std::array<char16_t, kHardwareIdBytes / 2> hardwareIds{};
    std::uint32_t regType = 0;
    std::uint32_t required = 0;
    if (!devices.SetupDiGetDeviceRegistryProperty(set.get(), data, kSpdrpHardwareId, &regType,
                                                  reinterpret_cast<std::uint8_t*>(hardwareIds.data()),
                                                  kHardwareIdBytes, &required))
      continue;
    if (!MatchHardwareId(FirstHardwareId(hardwareIds, required))) continue;

    std::uint8_t capabilityBytes[4] = {};
    if (!devices.SetupDiGetDeviceRegistryProperty(set.get(), data, kSpdrpCapabilities, &regType, capabilityBytes,
                                                  sizeof capabilityBytes, &required))
      continue;
    const std::uint32_t capabilities = ReadLe32(capabilityBytes);

    DeviceMode mode = None;
    if (capabilities == kCapabilitiesRecovery)
      mode = Recovery;
    else if (capabilities == kCapabilitiesNormal)
      mode = Normal;
    else if (capabilities == kCapabilitiesNormalNoSurpriseRemoval)
      mode = NormalNoSurpriseRemoval;

    deviceMode.store(mode);
    if (mode != None) {
      deviceInstance.store(data.devInst);
      result = true;
    }
  }
  return result;
}

bool CZKPMDFWUpgrade::MatchHardwareId(const std::u16string& hardwareId) {
  LoadConfiguredDeviceIds();
  const std::u16string lowerId = LowerAscii(hardwareId);
  for (const std::u16string& entry : configuredDeviceIds.Get()) {
    if (entry.empty()) continue;
    std::u16string lowerEntry = LowerAscii(entry);
    if (lowerId.find(lowerEntry) != std::u16string::npos) {
      matchedDeviceId.Set(std::move(lowerEntry));
      return true;
    }
  }
  return false;
}

}  // namespace nv
