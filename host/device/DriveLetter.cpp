// Finding the drive letter of the device's volume from the device tree and the mount manager's records.
#include <array>

#include "ZKPMDFWUpgrade.h"
#include "device/DeviceText.h"

namespace nv {
namespace {

constexpr std::uint32_t kDeviceIdCapacity = 201;      // 200 characters and the NUL
constexpr std::uint32_t kMountedDeviceCapacity = 1024;  // characters, with the NUL
constexpr std::uint32_t kRecordBytes = 4096;
constexpr char16_t kMountedDevicesKey[] = u"SYSTEM\\MountedDevices";
constexpr char16_t kDosDevicesPrefix[] = u"\\DosDevices\\";

// The instance ID of node's first child, or nothing when there is no child or no readable ID.
std::u16string FirstChildId(IDevices& devices, DevInst node, DevInst* child) {
  *child = 0;
  if (node == 0 || devices.CM_Get_Child(child, node) != kCrSuccess) {
    *child = 0;
    return {};
  }
  std::array<char16_t, kDeviceIdCapacity> id{};
  if (devices.CM_Get_Device_ID(*child, id.data(), kDeviceIdCapacity) != kCrSuccess) return {};
  return TextUpToNul(id.data(), id.size());  // an ID that fills the buffer without a NUL is cut there
}

bool IsSeparator(char16_t c) { return c == u'\\' || c == u'_'; }

}  // namespace

std::u16string CZKPMDFWUpgrade::FindDeviceDrive() {
  const DevInst device = deviceInstance.load();
  if (device == 0) return {};

  IDevices& devices = platform().devices;
  DevInst child = 0;
  DevInst grandchild = 0;
  const std::u16string childId = FirstChildId(devices, device, &child);
  const std::u16string grandchildId = FirstChildId(devices, child, &grandchild);

  IVolumes& volumes = platform().volumes;
  const std::uint32_t drives = volumes.GetLogicalDrives();
  if (drives == 0) return {};

  for (int bit = 0; bit < 26; ++bit) {
    if ((drives & (1u << bit)) == 0) continue;
    const char16_t driveName[3] = {static_cast<char16_t>(u'A' + bit), u':', u'\0'};
    if (volumes.GetDriveType(driveName) != kDriveRemovable) continue;

    std::array<char16_t, kMountedDeviceCapacity> output{};
    if (!LookupMountedDevice(driveName, output.data(), kMountedDeviceCapacity)) continue;
    const std::u16string mounted = TextUpToNul(output.data(), output.size());
    // A node without an ID names no volume: an empty record text must not pass for it.
    if ((!childId.empty() && EqualsNoCaseAscii(mounted, childId)) ||
        (!grandchildId.empty() && EqualsNoCaseAscii(mounted, grandchildId)))
      return std::u16string(driveName);
  }
  return {};
}

bool CZKPMDFWUpgrade::LookupMountedDevice(const char16_t* driveName, char16_t* output, std::uint32_t capacity) {
  if (output != nullptr && capacity != 0) output[0] = u'\0';
  if (driveName == nullptr || driveName[0] == u'\0' || output == nullptr || capacity == 0) return false;

  IRegistry& registry = platform().registry;
  RegKey rawKey = nullptr;
  if (registry.RegOpenLocalMachineKey(kMountedDevicesKey, kKeyQueryValue, &rawKey) != kErrorSuccess) return false;
  ScopedRegKey key(registry, rawKey);

  const std::u16string valueName = std::u16string(kDosDevicesPrefix) + driveName;
  std::array<char16_t, kRecordBytes / 2> data{};
  std::uint32_t type = 0;
  std::uint32_t dataSize = kRecordBytes;
  const std::int32_t status = registry.RegQueryValueEx(key.get(), valueName.c_str(), &type,
                                                       reinterpret_cast<std::uint8_t*>(data.data()), &dataSize);
  key.reset();
  if (status != kErrorSuccess || type != kRegBinary) return false;

  // A record of odd length ends at its last whole character; the size is never taken beyond the buffer.
  const std::size_t length = (dataSize < kRecordBytes ? dataSize : kRecordBytes) / 2;
  if (length < 4) return false;
  if (!IsSeparator(data[0]) || data[1] != u'?' || data[2] != u'?' || !IsSeparator(data[3])) return false;

  std::uint32_t written = 0;
  for (std::size_t i = 4; i < length; ++i) {
    const char16_t c = data[i];
    if (c == u'{') break;
    if (c == u'#' && i + 1 < length && data[i + 1] == u'{') break;
    if (written < capacity - 1) output[written++] = (c == u'#') ? u'\\' : c;
  }
  output[written] = u'\0';
  return true;
}

}  // namespace nv
