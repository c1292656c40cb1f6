// Reading the device's firmware version and sending it to recovery mode, through its USB hub.
#include <array>

#include "UsbIoctl.h"
#include "ZKPMDFWUpgrade.h"
#include "device/DeviceText.h"
#include "device/UsbHelp.h"

namespace nv {
namespace {

constexpr std::uint32_t kDeviceIdCapacity = 201;  // 200 characters and the NUL
constexpr std::uint8_t kVendorDescriptorType = 0xEF;
constexpr std::uint8_t kReadVersionIndex = 0xA1;
constexpr std::uint8_t kRecoveryFirstIndex = 0xA3;
constexpr std::uint8_t kRecoverySecondIndex = 0xA2;
constexpr std::size_t kReplyTagOffset = 3;
constexpr std::size_t kPayloadOffset = 4;

VendorRequestBuffer FreshRequest(std::uint8_t index) {
  VendorRequestBuffer buffer{};
  buffer[0] = kVendorDescriptorType;
  buffer[1] = index;
  return buffer;
}

}  // namespace

std::u16string CZKPMDFWUpgrade::BuildParentHubPath() {
  IDevices& devices = platform().devices;
  DevInst parent = 0;
  if (devices.CM_Get_Parent(&parent, deviceInstance.load()) != kCrSuccess) return {};
  std::array<char16_t, kDeviceIdCapacity> id{};
  if (devices.CM_Get_Device_ID(parent, id.data(), kDeviceIdCapacity) != kCrSuccess) return {};
  std::u16string path = TextUpToNul(id.data(), id.size());
  if (path.empty()) return {};
  for (char16_t& c : path)
    if (c == u'\\') c = u'#';
  return path + u"#" + kUsbHubInterfaceText;
}

bool CZKPMDFWUpgrade::ReadDeviceVersion(VersionInfo& record) {
  if (deviceInstance.load() == 0) return false;
  const std::u16string hubPath = BuildParentHubPath();

  VendorRequestBuffer buffer = FreshRequest(kReadVersionIndex);
  if (!hubPath.empty()) {
    const std::u16string deviceId = matchedDeviceId.Get();
    CUsbHelp help(platform().devices);
    help.SendVendorRequest(hubPath, &buffer, deviceId.c_str());
  }
  if (buffer[kReplyTagOffset] != kVendorReplyTag) return false;

  // Byte for byte to wide characters; the buffer's last byte is always 0, so the text ends inside.
  std::u16string text;
  for (std::size_t at = kPayloadOffset; at < buffer.size() && buffer[at] != 0; ++at)
    text.push_back(static_cast<char16_t>(buffer[at]));
  deviceVersionText.Set(text);
  FillVersionRecord(text, text, record);
  return true;
}

bool CZKPMDFWUpgrade::EnterRecoveryMode() {
  if (deviceInstance.load() == 0) return false;
  const std::u16string hubPath = BuildParentHubPath();

  if (!hubPath.empty()) {
    const std::u16string deviceId = matchedDeviceId.Get();
    CUsbHelp help(platform().devices);
    VendorRequestBuffer buffer = FreshRequest(kRecoveryFirstIndex);
    help.SendVendorRequest(hubPath, &buffer, deviceId.c_str());
    buffer = FreshRequest(kRecoverySecondIndex);
    help.SendVendorRequest(hubPath, &buffer, deviceId.c_str());
  }

  deviceMode.store(None);
  deviceInstance.store(0);
  return true;
}

}  // namespace nv
