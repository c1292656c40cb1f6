// The hub walk of the vendor-descriptor channel, over the hub I/O controls.
#include "device/UsbHelp.h"

#include <algorithm>
#include <vector>

#include "LittleEndian.h"
#include "ScopedHandle.h"
#include "UsbIoctl.h"

namespace nv::host::device {

std::u16string HexText(std::uint16_t value) {
  static constexpr char16_t kDigits[] = u"0123456789abcdef";
  std::u16string text;
  do {
    text.insert(text.begin(), kDigits[value & 0xF]);
    value = static_cast<std::uint16_t>(value >> 4);
  } while (value != 0);
  return text;
}

CUsbHelp::CUsbHelp(platform::IDevices& devices) : devices_(devices) {}

CUsbHelp::~CUsbHelp() {
  deviceIdText.clear();
  requestBuffer = nullptr;
}

void CUsbHelp::SendVendorRequest(const std::u16string& hubPath, VendorRequestBuffer* buffer, const char16_t* deviceId) {
  if (buffer != nullptr) requestBuffer = buffer;
  if (deviceId != nullptr) deviceIdText = deviceId;
  hubsWalked_ = 0;
  WalkHub(hubPath, 0);
}

void CUsbHelp::WalkHub(const std::u16string& name, int depth) {
  if (name.empty() || depth > kMaxDownstreamHubDepth || hubsWalked_ >= kMaxHubsPerWalk) return;
  ++hubsWalked_;

  const std::u16string path = u"\\\\.\\" + name;
  platform::ScopedDevice hub(devices_, devices_.CreateFile(path.c_str(), platform::kGenericWrite,
                                                           platform::kFileShareWrite, platform::kOpenExisting, 0));
  if (!hub) return;

  std::array<std::uint8_t, platform::UsbNodeInformation::kSize> info{};
  std::uint32_t returned = 0;
  if (!devices_.DeviceIoControl(hub.get(), platform::kIoctlUsbGetNodeInformation, info.data(),
                                platform::UsbNodeInformation::kSize, info.data(), platform::UsbNodeInformation::kSize,
                                &returned) ||
      returned <= platform::UsbNodeInformation::kNumberOfPorts)  // the port count was not among the bytes returned
    return;
  ScanHubPorts(hub.get(), info[platform::UsbNodeInformation::kNumberOfPorts], depth);
}

void CUsbHelp::ScanHubPorts(platform::Handle hub, std::uint32_t portCount, int depth) {
  namespace C = platform::UsbNodeConnectionInformation;
  for (std::uint32_t port = 1; port <= portCount; ++port) {
    std::array<std::uint8_t, C::kSizeWith30Pipes> connection{};
    WriteLe32(&connection[C::kConnectionIndex], port);
    std::uint32_t returned = 0;
    if (!devices_.DeviceIoControl(hub, platform::kIoctlUsbGetNodeConnectionInformation, connection.data(),
                                  C::kSizeWith30Pipes, connection.data(), C::kSizeWith30Pipes, &returned) ||
        returned < C::kFixedSize)  // fields the hub did not return are not trusted
      continue;

    if (ReadLe32(&connection[C::kConnectionStatus]) == platform::kDeviceConnected) {
      const std::u16string vendor = HexText(ReadLe16(&connection[C::kIdVendor]));
      const std::u16string product = HexText(ReadLe16(&connection[C::kIdProduct]));
      const bool fits = deviceIdText.find(vendor) != std::u16string::npos &&
                        deviceIdText.find(product) != std::u16string::npos;
      if (fits && requestBuffer != nullptr) {
        VendorRequestBuffer& buffer = *requestBuffer;
        RequestVendorDescriptor(hub, port, buffer[0], buffer[1], buffer.data() + 2, buffer.size() - 2);
      }
    }

    if (connection[C::kDeviceIsHub] != 0) {
      const std::u16string downstream = GetDownstreamHubName(hub, port);
      if (!downstream.empty()) WalkHub(downstream, depth + 1);
    }
  }
}

std::u16string CUsbHelp::GetDownstreamHubName(platform::Handle hub, std::uint32_t port) {
  namespace N = platform::UsbNodeConnectionName;
  std::array<std::uint8_t, N::kSize> probe{};
  WriteLe32(&probe[N::kConnectionIndex], port);
  std::uint32_t returned = 0;
  if (!devices_.DeviceIoControl(hub, platform::kIoctlUsbGetNodeConnectionName, probe.data(), N::kSize, probe.data(),
                                N::kSize, &returned))
    return {};
  const std::uint32_t actualLength = ReadLe32(&probe[N::kActualLength]);
  if (actualLength <= N::kSize || actualLength > kMaxHubNameRecordBytes) return {};

  std::vector<std::uint8_t> record(actualLength, 0);
  WriteLe32(&record[N::kConnectionIndex], port);
  returned = 0;
  if (!devices_.DeviceIoControl(hub, platform::kIoctlUsbGetNodeConnectionName, record.data(), actualLength,
                                record.data(), actualLength, &returned))
    return {};

  // Take the name only from what the hub says it wrote, and only when it ends in a NUL there.
  const std::uint32_t filled = returned < actualLength ? returned : actualLength;
  if (ReadLe32(&record[N::kActualLength]) > filled) return {};
  std::u16string name;
  for (std::size_t at = N::kNodeName; at + 2 <= filled; at += 2) {
    const char16_t c = static_cast<char16_t>(ReadLe16(&record[at]));
    if (c == u'\0') return name;
    name.push_back(c);
  }
  return {};
}

std::uint8_t* CUsbHelp::RequestVendorDescriptor(platform::Handle hub, std::uint32_t port, std::uint8_t type,
                                                std::uint8_t index, std::uint8_t* destination,
                                                std::size_t destinationSize) {
  namespace D = platform::UsbDescriptorRequest;
  constexpr std::uint32_t kRequestSize = D::kSize + kVendorDescriptorDataLength;  // 534
  std::array<std::uint8_t, kRequestSize> request{};
  WriteLe32(&request[D::kConnectionIndex], port);
  WriteLe16(&request[D::kWValue], static_cast<std::uint16_t>(type << 8 | index));
  WriteLe16(&request[D::kWIndex], 0);
  WriteLe16(&request[D::kWLength], kVendorDescriptorDataLength);

  std::uint32_t returned = 0;
  if (!devices_.DeviceIoControl(hub, platform::kIoctlUsbGetDescriptorFromNodeConnection, request.data(), kRequestSize,
                                request.data(), kRequestSize, &returned))
    return nullptr;

  // The count covers the request's header and the descriptor bytes after it.
  const std::uint32_t filled = returned < kRequestSize ? returned : kRequestSize;
  const std::size_t dataReturned = filled > D::kData ? filled - D::kData : 0;
  const std::uint8_t* data = &request[D::kData];
  if (dataReturned < 2 || data[1] != kVendorReplyTag) return nullptr;
  const std::size_t replyLength = 2 + static_cast<std::size_t>(data[0]);
  if (replyLength > destinationSize) return nullptr;  // never past the destination

  // As many bytes as the length byte says, of the request as it was cleared: what the hub did not
  // return reads as zeros (a device may fill the length byte differently), and nothing it wrote
  // beyond its count is taken. The rest of the destination is cleared too, so a shorter reply
  // leaves no tail of an earlier, longer one behind its text.
  const std::size_t returnedPart = std::min(replyLength, dataReturned);
  std::copy(data, data + returnedPart, destination);
  std::fill(destination + returnedPart, destination + destinationSize, std::uint8_t{0});
  return destination;
}

}  // namespace nv::host::device
