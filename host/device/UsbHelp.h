// Walks a USB hub and its downstream hubs, sending one vendor descriptor request to every port whose device fits.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "Platform.h"

namespace nv::host::device {

// Byte 0: descriptor type, byte 1: descriptor index, from byte 2: the accepted vendor reply
// (payload length, tag, payload). The last byte is never written, so a payload read as text
// always ends inside the buffer.
inline constexpr std::size_t kVendorRequestBufferSize = 260;
using VendorRequestBuffer = std::array<std::uint8_t, kVendorRequestBufferSize>;

inline constexpr std::uint8_t kVendorReplyTag = 0x5A;
inline constexpr std::uint16_t kVendorDescriptorDataLength = 522;  // wLength of the request

// USB allows five hubs in a chain below the root hub, and one controller addresses at most 127
// devices: a hub tree that claims more is not walked further.
inline constexpr int kMaxDownstreamHubDepth = 5;
inline constexpr int kMaxHubsPerWalk = 127;
// A downstream hub's name record, ActualLength included; names are short device paths.
inline constexpr std::uint32_t kMaxHubNameRecordBytes = 2048;

class CUsbHelp {
 public:
  explicit CUsbHelp(platform::IDevices& devices);
  virtual ~CUsbHelp();
  CUsbHelp(const CUsbHelp&) = delete;
  CUsbHelp& operator=(const CUsbHelp&) = delete;

  // hubPath has no "\\.\" prefix. A non-null buffer becomes requestBuffer, a non-null text is
  // copied into deviceIdText; then the hub is walked. The outcome is read from the buffer.
  void SendVendorRequest(const std::u16string& hubPath, VendorRequestBuffer* buffer, const char16_t* deviceId);
  // name has no "\\.\" prefix; depth counts the hubs above this one in the current walk.
  void WalkHub(const std::u16string& name, int depth = 0);
  void ScanHubPorts(platform::Handle hub, std::uint32_t portCount, int depth = 0);
  // The name of the hub on that port (no "\\.\" prefix), or empty when there is none or the hub's
  // answer does not hold a whole, terminated name.
  std::u16string GetDownstreamHubName(platform::Handle hub, std::uint32_t port);
  // Copies an accepted reply (2 + payload length bytes, those the hub did not return read as
  // zeros) to destination, which has room for destinationSize bytes, clears the rest of it, and
  // returns destination; nullptr (destination untouched) when the reply was refused: the control
  // failed, fewer than 2 bytes came back or the tag is not 0x5A.
  std::uint8_t* RequestVendorDescriptor(platform::Handle hub, std::uint32_t port, std::uint8_t type, std::uint8_t index,
                                        std::uint8_t* destination, std::size_t destinationSize);

  VendorRequestBuffer* requestBuffer = nullptr;
  std::u16string deviceIdText;

 private:
  platform::IDevices& devices_;
  int hubsWalked_ = 0;
};

// Lower-case hexadecimal without leading zeros or prefix: 0x0ABC gives abc.
std::u16string HexText(std::uint16_t value);

}  // namespace nv::host::device
