// Finding the drive letter of the device's volume from the device tree and the mount manager's records.
#include "device/DriveLetter.h"

#include <algorithm>
#include <array>

#include "ScopedHandle.h"
#include "device/DeviceText.h"

namespace nv::host::device {
namespace {

constexpr std::uint32_t kRecordBytes = 4096;
constexpr char16_t kMountedDevicesKey[] = u"SYSTEM\\MountedDevices";
constexpr char16_t kDosDevicesPrefix[] = u"\\DosDevices\\";

struct ChildNode {
  platform::DevInst node = 0;
  std::u16string id;  // empty when there is no child or no readable ID
};

ChildNode FirstChild(platform::IDevices& devices, platform::DevInst parent) {
  ChildNode child;
  if (parent == 0 || devices.CM_Get_Child(&child.node, parent) != platform::kCrSuccess) return ChildNode{};
  std::array<char16_t, kDeviceIdCapacity> id{};
  if (devices.CM_Get_Device_ID(child.node, id.data(), kDeviceIdCapacity) != platform::kCrSuccess) return child;
  child.id = TextUpToNul(id.data(), id.size());  // an ID that fills the buffer without a NUL is cut there
  return child;
}

bool IsSeparator(char16_t c) { return c == u'\\' || c == u'_'; }

}  // namespace

std::u16string FindDeviceDrive(platform::IDevices& devices, platform::IRegistry& registry, platform::IVolumes& volumes,
                               platform::DevInst device) {
  if (device == 0) return {};
  const ChildNode child = FirstChild(devices, device);
  const ChildNode grandchild = FirstChild(devices, child.node);

  const std::uint32_t drives = volumes.GetLogicalDrives();
  if (drives == 0) return {};

  for (int bit = 0; bit < 26; ++bit) {
    if ((drives & (1u << bit)) == 0) continue;
    const char16_t driveName[3] = {static_cast<char16_t>(u'A' + bit), u':', u'\0'};
    if (volumes.GetDriveType(driveName) != platform::kDriveRemovable) continue;

    const std::optional<std::u16string> mounted = LookupMountedDevice(registry, driveName, kMountedDeviceCapacity);
    if (!mounted) continue;
    // A node without an ID names no volume: an empty record text must not pass for it.
    if ((!child.id.empty() && EqualsNoCaseAscii(*mounted, child.id)) ||
        (!grandchild.id.empty() && EqualsNoCaseAscii(*mounted, grandchild.id)))
      return std::u16string(driveName);
  }
  return {};
}

std::optional<std::u16string> LookupMountedDevice(platform::IRegistry& registry, const char16_t* driveName,
                                                  std::uint32_t capacity) {
  if (driveName == nullptr || driveName[0] == u'\0' || capacity == 0) return std::nullopt;

  platform::RegKey rawKey = nullptr;
  if (registry.RegOpenLocalMachineKey(kMountedDevicesKey, platform::kKeyQueryValue, &rawKey) != platform::kErrorSuccess)
    return std::nullopt;
  platform::ScopedRegKey key(registry, rawKey);

  const std::u16string valueName = std::u16string(kDosDevicesPrefix) + driveName;
  std::array<char16_t, kRecordBytes / 2> data{};
  std::uint32_t type = 0;
  std::uint32_t dataSize = kRecordBytes;
  const std::int32_t status = registry.RegQueryValueEx(key.get(), valueName.c_str(), &type,
                                                       reinterpret_cast<std::uint8_t*>(data.data()), &dataSize);
  key.reset();
  if (status != platform::kErrorSuccess || type != platform::kRegBinary) return std::nullopt;

  // A record of odd length ends at its last whole character; the size is never taken beyond the buffer.
  const std::size_t length = (dataSize < kRecordBytes ? dataSize : kRecordBytes) / 2;
  if (length < 4) return std::nullopt;
  if (!IsSeparator(data[0]) || data[1] != u'?' || data[2] != u'?' || !IsSeparator(data[3])) return std::nullopt;

  // Once the caller's capacity is full, nothing further in the record can change the answer.
  const std::size_t room = capacity - 1;
  std::u16string id;
  id.reserve(std::min(room, length - 4));
  for (std::size_t i = 4; i < length && id.size() < room; ++i) {
    const char16_t c = data[i];
    if (c == u'{') break;
    if (c == u'#' && i + 1 < length && data[i + 1] == u'{') break;
    id.push_back(c == u'#' ? u'\\' : c);
  }
  return id;
}

}  // namespace nv::host::device
