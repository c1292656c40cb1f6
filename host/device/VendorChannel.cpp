// Reading the device's firmware version and sending it to recovery mode, through its USB hub.
#include "device/VendorChannel.h"

#include <array>

#include "UsbIoctl.h"
#include "device/DeviceText.h"
#include "device/UsbHelp.h"

namespace nv::host::device {
namespace {

constexpr std::uint8_t kVendorDescriptorType = 0xEF;
constexpr std::uint8_t kReadVersionIndex = 0xA1;
constexpr std::uint8_t kRecoveryFirstIndex = 0xA3;
constexpr std::uint8_t kRecoverySecondIndex = 0xA2;
// Offsets in the request buffer, not in the reply: the reply is stored from byte 2, so its length
// byte lands at 2, its tag at 3.
constexpr std::size_t kReplyTagOffset = 3;
constexpr std::size_t kPayloadOffset = 4;

VendorRequestBuffer FreshRequest(std::uint8_t index) {
  VendorRequestBuffer buffer{};
  buffer[0] = kVendorDescriptorType;
  buffer[1] = index;
  return buffer;
}

}  // namespace

std::u16string BuildParentHubPath(platform::IDevices& devices, platform::DevInst device) {
  platform::DevInst parent = 0;
  if (devices.CM_Get_Parent(&parent, device) != platform::kCrSuccess) return {};
  std::array<char16_t, kDeviceIdCapacity> id{};
  if (devices.CM_Get_Device_ID(parent, id.data(), kDeviceIdCapacity) != platform::kCrSuccess) return {};
  std::u16string path = TextUpToNul(id.data(), id.size());
  if (path.empty()) return {};
  // An ID such as USB\HUB\5 becomes USB#HUB#5, to which another # and the interface text are
  // added.
  for (char16_t& c : path)
    if (c == u'\\') c = u'#';
  return path + u"#" + platform::kUsbHubInterfaceText;
}

std::optional<DeviceVersion> ReadDeviceVersion(platform::IDevices& devices, platform::DevInst device,
                                               const std::u16string& matchedDeviceId) {
  if (device == 0) return std::nullopt;
  const std::u16string hubPath = BuildParentHubPath(devices, device);

  VendorRequestBuffer buffer = FreshRequest(kReadVersionIndex);
  if (!hubPath.empty()) {
    CUsbHelp help(devices);
    help.SendVendorRequest(hubPath, &buffer, matchedDeviceId.c_str());
  }
  // A refused reply leaves the cleared buffer untouched, so the tag byte is still 0 here, as it is
  // when no walk took place.
  if (buffer[kReplyTagOffset] != kVendorReplyTag) return std::nullopt;

  // Byte for byte to wide characters; the buffer's last byte is always 0, so the text ends inside.
  DeviceVersion version;
  // The first zero byte ends the text, whatever the reply's length byte said.
  for (std::size_t at = kPayloadOffset; at < buffer.size() && buffer[at] != 0; ++at)
    version.text.push_back(static_cast<char16_t>(buffer[at]));
  version.record = image::MakeVersionRecord(version.text, version.text);
  return version;
}

bool EnterRecoveryMode(platform::IDevices& devices, platform::DevInst device, const std::u16string& matchedDeviceId) {
  if (device == 0) return false;
  const std::u16string hubPath = BuildParentHubPath(devices, device);
  if (!hubPath.empty()) {
    CUsbHelp help(devices);
    VendorRequestBuffer buffer = FreshRequest(kRecoveryFirstIndex);
    help.SendVendorRequest(hubPath, &buffer, matchedDeviceId.c_str());
    // Only after the first walk has finished is the buffer reset for the second index.
    buffer = FreshRequest(kRecoverySecondIndex);
    help.SendVendorRequest(hubPath, &buffer, matchedDeviceId.c_str());
  }
  return true;
}

}  // namespace nv::host::device
