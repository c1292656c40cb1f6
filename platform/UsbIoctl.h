// Byte layouts and codes of the USB hub I/O controls and of the volume and storage controls.
//
// Each layout is a namespace of offsets and sizes in bytes (the hub structures are packed to 1
// byte); read and write fields with LittleEndian.h. The win32 build checks every constant here
// against the platform's own headers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "LittleEndian.h"
#include "Platform.h"

namespace nv::platform {

// ---- Hub I/O controls --------------------------------------------------------------------------

inline constexpr std::uint32_t kIoctlUsbGetNodeInformation = 0x220408;
inline constexpr std::uint32_t kIoctlUsbGetNodeConnectionInformation = 0x22040C;
inline constexpr std::uint32_t kIoctlUsbGetDescriptorFromNodeConnection = 0x220410;
inline constexpr std::uint32_t kIoctlUsbGetNodeConnectionName = 0x220414;

// GUID_DEVINTERFACE_USB_HUB {F18A0E88-C30C-11D0-8815-00A0C906BED8}
inline constexpr Guid kGuidDevInterfaceUsbHub = {
    0xF18A0E88, 0xC30C, 0x11D0, {0x88, 0x15, 0x00, 0xA0, 0xC9, 0x06, 0xBE, 0xD8}};
// The same, as it ends a hub's interface path.
inline constexpr char16_t kUsbHubInterfaceText[] = u"{f18a0e88-c30c-11d0-8815-00a0c906bed8}";

// USB_HUB_NODE
inline constexpr std::uint32_t kUsbHub = 0;
inline constexpr std::uint32_t kUsbMIParent = 1;

// USB_CONNECTION_STATUS
inline constexpr std::uint32_t kNoDeviceConnected = 0;
inline constexpr std::uint32_t kDeviceConnected = 1;
inline constexpr std::uint32_t kDeviceFailedEnumeration = 2;

// USB_NODE_INFORMATION: NodeType, then USB_HUB_INFORMATION (USB_HUB_DESCRIPTOR, HubIsBusPowered).
namespace UsbNodeInformation {
inline constexpr std::size_t kNodeType = 0;            // u32
inline constexpr std::size_t kHubDescriptor = 4;       // u.HubInformation.HubDescriptor, 71 bytes
inline constexpr std::size_t kDescriptorLength = 4;    // ...bDescriptorLength, u8
inline constexpr std::size_t kDescriptorType = 5;      // ...bDescriptorType, u8
inline constexpr std::size_t kNumberOfPorts = 6;       // ...bNumberOfPorts, u8
inline constexpr std::size_t kHubCharacteristics = 7;  // ...wHubCharacteristics, u16
inline constexpr std::size_t kPowerOnToPowerGood = 9;  // ...bPowerOnToPowerGood, u8
inline constexpr std::size_t kHubControlCurrent = 10;  // ...bHubControlCurrent, u8
inline constexpr std::size_t kRemoveAndPowerMask = 11; // ...bRemoveAndPowerMask[64]
inline constexpr std::size_t kHubIsBusPowered = 75;    // u.HubInformation.HubIsBusPowered, u8
inline constexpr std::size_t kSize = 76;
}  // namespace UsbNodeInformation

// USB_DEVICE_DESCRIPTOR, 18 bytes (also what a device answers to descriptor type 1).
namespace UsbDeviceDescriptor {
inline constexpr std::size_t kLength = 0;           // bLength, u8
inline constexpr std::size_t kDescriptorType = 1;   // bDescriptorType, u8
inline constexpr std::size_t kBcdUsb = 2;           // u16
inline constexpr std::size_t kDeviceClass = 4;      // u8
inline constexpr std::size_t kMaxPacketSize0 = 7;   // u8
inline constexpr std::size_t kIdVendor = 8;         // u16
inline constexpr std::size_t kIdProduct = 10;       // u16
inline constexpr std::size_t kBcdDevice = 12;       // u16
inline constexpr std::size_t kNumConfigurations = 17;  // u8
inline constexpr std::size_t kSize = 18;
}  // namespace UsbDeviceDescriptor

// USB_NODE_CONNECTION_INFORMATION: a 35-byte fixed part, then USB_PIPE_INFO entries.
namespace UsbNodeConnectionInformation {
inline constexpr std::size_t kConnectionIndex = 0;  // u32
inline constexpr std::size_t kDeviceDescriptor = 4; // USB_DEVICE_DESCRIPTOR
inline constexpr std::size_t kIdVendor = 4 + UsbDeviceDescriptor::kIdVendor;    // 12, u16
inline constexpr std::size_t kIdProduct = 4 + UsbDeviceDescriptor::kIdProduct;  // 14, u16
inline constexpr std::size_t kCurrentConfigurationValue = 22;  // u8
inline constexpr std::size_t kLowSpeed = 23;                   // u8
inline constexpr std::size_t kDeviceIsHub = 24;                // u8
inline constexpr std::size_t kDeviceAddress = 25;              // u16
inline constexpr std::size_t kNumberOfOpenPipes = 27;          // u32
inline constexpr std::size_t kConnectionStatus = 31;           // u32
inline constexpr std::size_t kPipeList = 35;
inline constexpr std::size_t kFixedSize = 35;   // sizeof, PipeList[0]
inline constexpr std::size_t kPipeInfoSize = 11;  // USB_PIPE_INFO: endpoint descriptor (7), ScheduleOffset u32
inline constexpr std::size_t kSizeWith30Pipes = kFixedSize + 30 * kPipeInfoSize;  // 365
}  // namespace UsbNodeConnectionInformation

// USB_NODE_CONNECTION_NAME: NodeName runs to the end of the caller's buffer.
namespace UsbNodeConnectionName {
inline constexpr std::size_t kConnectionIndex = 0;  // u32
inline constexpr std::size_t kActualLength = 4;     // u32, bytes of the whole record the name needs
inline constexpr std::size_t kNodeName = 8;         // UTF-16, NUL-terminated when it fits
inline constexpr std::size_t kSize = 10;            // sizeof, NodeName[1]
}  // namespace UsbNodeConnectionName

// USB_DESCRIPTOR_REQUEST: ConnectionIndex, the setup packet, then the descriptor's bytes.
namespace UsbDescriptorRequest {
inline constexpr std::size_t kConnectionIndex = 0;  // u32
inline constexpr std::size_t kBmRequest = 4;        // SetupPacket.bmRequest, u8
inline constexpr std::size_t kBRequest = 5;         // SetupPacket.bRequest, u8
inline constexpr std::size_t kWValue = 6;           // SetupPacket.wValue, u16: type << 8 | index
inline constexpr std::size_t kWIndex = 8;           // SetupPacket.wIndex, u16
inline constexpr std::size_t kWLength = 10;         // SetupPacket.wLength, u16
inline constexpr std::size_t kData = 12;
inline constexpr std::size_t kSize = 12;            // sizeof, Data[0]
}  // namespace UsbDescriptorRequest

// ---- Volume and storage controls --------------------------------------------------------------

inline constexpr std::uint32_t kFsctlLockVolume = 0x90018;
inline constexpr std::uint32_t kFsctlUnlockVolume = 0x9001C;
inline constexpr std::uint32_t kFsctlDismountVolume = 0x90020;
inline constexpr std::uint32_t kIoctlStorageMediaRemoval = 0x2D4804;  // in: PREVENT_MEDIA_REMOVAL
inline constexpr std::uint32_t kIoctlStorageEjectMedia = 0x2D4808;

// PREVENT_MEDIA_REMOVAL: one BOOLEAN.
namespace PreventMediaRemoval {
inline constexpr std::size_t kPreventMediaRemoval = 0;  // u8
inline constexpr std::size_t kSize = 1;
}  // namespace PreventMediaRemoval

}  // namespace nv::platform
