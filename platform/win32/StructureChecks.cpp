// Compile-time checks that the portable byte layouts and constants match the Windows headers.
#include "WindowsGate.h"

#include <cstddef>

#include "DeviceBroadcast.h"
#include "Platform.h"
#include "UsbIoctl.h"

namespace nv::platform::win32 {
namespace {

// The # operator turns the arguments into text unexpanded, so a failed check names the structure
// and member, for example USB_NODE_INFORMATION.NodeType.
#define NV_SAME_OFFSET(portable, type, member) \
  static_assert((portable) == offsetof(type, member), #type "." #member)
#define NV_SAME_SIZE(portable, type) static_assert((portable) == sizeof(type), "sizeof " #type)
// The message is the platform constant's own name, not its value, because # stringizes the
// argument before macro expansion.
#define NV_SAME_VALUE(portable, platform) static_assert((portable) == (platform), #platform)

// ---- Handles and scalar types ------------------------------------------------------------------

static_assert(sizeof(Handle) == sizeof(HANDLE));
// These handle types cross the seam by plain conversion or static_cast, so a narrower portable
// type would cut off bits of the handle.
static_assert(sizeof(DevInfoSet) == sizeof(HDEVINFO));
static_assert(sizeof(RegKey) == sizeof(HKEY));
static_assert(sizeof(WindowHandle) == sizeof(HWND));
// BeginThread stores the system's thread id in a ThreadId, and PostThreadMessage passes it back,
// so the width must survive both directions.
static_assert(sizeof(ThreadId) == sizeof(DWORD));
static_assert(sizeof(DevInst) == sizeof(DEVINST));
// Message parameters can carry pointers, so the portable integers must be as wide as WPARAM and
// LPARAM in both 32-bit and 64-bit builds.
static_assert(sizeof(std::uintptr_t) == sizeof(WPARAM) && sizeof(std::intptr_t) == sizeof(LPARAM));
static_assert(sizeof(std::intptr_t) == sizeof(LRESULT));
// String capacities are passed on as counts of units without scaling, so one char16_t must take
// exactly the room of one WCHAR.
static_assert(sizeof(char16_t) == sizeof(WCHAR));

// ---- Guid and device information ---------------------------------------------------------------

NV_SAME_SIZE(sizeof(Guid), GUID);
// Size alone is not enough: SetupDiGetClassDevs reinterprets a Guid pointer as a GUID pointer, so
// each field must sit at the same offset. The parentheses of offsetof keep its comma from
// splitting the macro argument.
NV_SAME_OFFSET(offsetof(Guid, data1), GUID, Data1);
NV_SAME_OFFSET(offsetof(Guid, data2), GUID, Data2);
NV_SAME_OFFSET(offsetof(Guid, data3), GUID, Data3);
NV_SAME_OFFSET(offsetof(Guid, data4), GUID, Data4);
static_assert(sizeof(Guid::data4) == sizeof(GUID::Data4));

// DevInfoData carries the fields of SP_DEVINFO_DATA the system uses (cbSize is the backend's).
static_assert(sizeof(DevInfoData::classGuid) == sizeof(SP_DEVINFO_DATA::ClassGuid));
static_assert(sizeof(DevInfoData::devInst) == sizeof(SP_DEVINFO_DATA::DevInst));
// Reserved is a ULONG_PTR in the Windows header, so its width follows the pointer size of the
// build.
static_assert(sizeof(DevInfoData::reserved) == sizeof(SP_DEVINFO_DATA::Reserved));

// ---- Constants of the seam ---------------------------------------------------------------------

NV_SAME_VALUE(kInfinite, INFINITE);
NV_SAME_VALUE(kWaitObject0, WAIT_OBJECT_0);
NV_SAME_VALUE(kWaitTimeout, WAIT_TIMEOUT);
NV_SAME_VALUE(kWaitFailed, WAIT_FAILED);
// GetMessage copies message numbers unchanged into the portable Message, so code on the other side
// can compare them with these constants directly.
NV_SAME_VALUE(kWmQuit, WM_QUIT);
NV_SAME_VALUE(kWmDeviceChange, WM_DEVICECHANGE);
NV_SAME_VALUE(kGenericRead, GENERIC_READ);
NV_SAME_VALUE(kGenericWrite, GENERIC_WRITE);
NV_SAME_VALUE(kFileShareRead, FILE_SHARE_READ);
NV_SAME_VALUE(kFileShareWrite, FILE_SHARE_WRITE);
NV_SAME_VALUE(kOpenExisting, OPEN_EXISTING);
NV_SAME_VALUE(kPageReadWrite, PAGE_READWRITE);
NV_SAME_VALUE(kFileMapWrite, FILE_MAP_WRITE);
NV_SAME_VALUE(kDigcfPresent, DIGCF_PRESENT);
NV_SAME_VALUE(kDigcfDeviceInterface, DIGCF_DEVICEINTERFACE);
NV_SAME_VALUE(kSpdrpHardwareId, SPDRP_HARDWAREID);
NV_SAME_VALUE(kSpdrpCapabilities, SPDRP_CAPABILITIES);
// The CM_ calls return their CONFIGRET as it is, and this is the value their callers must compare
// with for success.
NV_SAME_VALUE(kCrSuccess, CR_SUCCESS);
NV_SAME_VALUE(kKeyQueryValue, KEY_QUERY_VALUE);
NV_SAME_VALUE(kRegSz, REG_SZ);
NV_SAME_VALUE(kRegBinary, REG_BINARY);
// The registry calls likewise return the system's status unchanged, including the more-data status
// that tells a caller its buffer was too small.
NV_SAME_VALUE(kErrorSuccess, ERROR_SUCCESS);
NV_SAME_VALUE(kErrorFileNotFound, ERROR_FILE_NOT_FOUND);
NV_SAME_VALUE(kErrorMoreData, ERROR_MORE_DATA);
NV_SAME_VALUE(kDriveUnknown, DRIVE_UNKNOWN);
NV_SAME_VALUE(kDriveNoRootDir, DRIVE_NO_ROOT_DIR);
NV_SAME_VALUE(kDriveRemovable, DRIVE_REMOVABLE);
NV_SAME_VALUE(kDriveFixed, DRIVE_FIXED);

// ---- Hub I/O controls --------------------------------------------------------------------------

NV_SAME_VALUE(kIoctlUsbGetNodeInformation, IOCTL_USB_GET_NODE_INFORMATION);
NV_SAME_VALUE(kIoctlUsbGetNodeConnectionInformation, IOCTL_USB_GET_NODE_CONNECTION_INFORMATION);
NV_SAME_VALUE(kIoctlUsbGetDescriptorFromNodeConnection, IOCTL_USB_GET_DESCRIPTOR_FROM_NODE_CONNECTION);
NV_SAME_VALUE(kIoctlUsbGetNodeConnectionName, IOCTL_USB_GET_NODE_CONNECTION_NAME);
// The right-hand names from here to the end of the group are enumerators in the USB headers, not
// macros; comparing them with unsigned constants works because they convert to integers.
NV_SAME_VALUE(kUsbHub, UsbHub);
NV_SAME_VALUE(kUsbMIParent, UsbMIParent);
NV_SAME_VALUE(kNoDeviceConnected, NoDeviceConnected);
NV_SAME_VALUE(kDeviceConnected, DeviceConnected);
NV_SAME_VALUE(kDeviceFailedEnumeration, DeviceFailedEnumeration);

namespace ni = UsbNodeInformation;
NV_SAME_SIZE(ni::kSize, USB_NODE_INFORMATION);
NV_SAME_OFFSET(ni::kNodeType, USB_NODE_INFORMATION, NodeType);
NV_SAME_OFFSET(ni::kHubDescriptor, USB_NODE_INFORMATION, u.HubInformation.HubDescriptor);
// This offset equals the one above, since the length byte is the first member of the hub
// descriptor: both are 4.
NV_SAME_OFFSET(ni::kDescriptorLength, USB_NODE_INFORMATION, u.HubInformation.HubDescriptor.bDescriptorLength);
NV_SAME_OFFSET(ni::kDescriptorType, USB_NODE_INFORMATION, u.HubInformation.HubDescriptor.bDescriptorType);
NV_SAME_OFFSET(ni::kNumberOfPorts, USB_NODE_INFORMATION, u.HubInformation.HubDescriptor.bNumberOfPorts);
NV_SAME_OFFSET(ni::kHubCharacteristics, USB_NODE_INFORMATION, u.HubInformation.HubDescriptor.wHubCharacteristics);
NV_SAME_OFFSET(ni::kPowerOnToPowerGood, USB_NODE_INFORMATION, u.HubInformation.HubDescriptor.bPowerOnToPowerGood);
NV_SAME_OFFSET(ni::kHubControlCurrent, USB_NODE_INFORMATION, u.HubInformation.HubDescriptor.bHubControlCurrent);
NV_SAME_OFFSET(ni::kRemoveAndPowerMask, USB_NODE_INFORMATION, u.HubInformation.HubDescriptor.bRemoveAndPowerMask);
// The 64-byte mask starts at 11, so this byte follows at 11 + 64 = 75 and brings the total to 76.
NV_SAME_OFFSET(ni::kHubIsBusPowered, USB_NODE_INFORMATION, u.HubInformation.HubIsBusPowered);

namespace dd = UsbDeviceDescriptor;
NV_SAME_SIZE(dd::kSize, USB_DEVICE_DESCRIPTOR);
NV_SAME_OFFSET(dd::kLength, USB_DEVICE_DESCRIPTOR, bLength);
NV_SAME_OFFSET(dd::kDescriptorType, USB_DEVICE_DESCRIPTOR, bDescriptorType);
NV_SAME_OFFSET(dd::kBcdUsb, USB_DEVICE_DESCRIPTOR, bcdUSB);
NV_SAME_OFFSET(dd::kDeviceClass, USB_DEVICE_DESCRIPTOR, bDeviceClass);
NV_SAME_OFFSET(dd::kMaxPacketSize0, USB_DEVICE_DESCRIPTOR, bMaxPacketSize0);
NV_SAME_OFFSET(dd::kIdVendor, USB_DEVICE_DESCRIPTOR, idVendor);
NV_SAME_OFFSET(dd::kIdProduct, USB_DEVICE_DESCRIPTOR, idProduct);
NV_SAME_OFFSET(dd::kBcdDevice, USB_DEVICE_DESCRIPTOR, bcdDevice);
NV_SAME_OFFSET(dd::kNumConfigurations, USB_DEVICE_DESCRIPTOR, bNumConfigurations);

namespace ci = UsbNodeConnectionInformation;
// PipeList has no elements in the declared structure, so sizeof covers the fixed part alone: the
// status at 31 plus its 4 bytes is 35. A buffer for pipes must add kPipeInfoSize for each entry.
NV_SAME_SIZE(ci::kFixedSize, USB_NODE_CONNECTION_INFORMATION);
NV_SAME_SIZE(ci::kPipeInfoSize, USB_PIPE_INFO);
NV_SAME_OFFSET(ci::kConnectionIndex, USB_NODE_CONNECTION_INFORMATION, ConnectionIndex);
NV_SAME_OFFSET(ci::kDeviceDescriptor, USB_NODE_CONNECTION_INFORMATION, DeviceDescriptor);
// The offset is the descriptor's start plus the field's place within it: 4 + 8 = 12.
NV_SAME_OFFSET(ci::kIdVendor, USB_NODE_CONNECTION_INFORMATION, DeviceDescriptor.idVendor);
NV_SAME_OFFSET(ci::kIdProduct, USB_NODE_CONNECTION_INFORMATION, DeviceDescriptor.idProduct);
NV_SAME_OFFSET(ci::kCurrentConfigurationValue, USB_NODE_CONNECTION_INFORMATION, CurrentConfigurationValue);
NV_SAME_OFFSET(ci::kLowSpeed, USB_NODE_CONNECTION_INFORMATION, LowSpeed);
NV_SAME_OFFSET(ci::kDeviceIsHub, USB_NODE_CONNECTION_INFORMATION, DeviceIsHub);
// An odd offset for a 16-bit field shows the packing at work: default alignment would move it from
// 25 to 26 and shift the fields after it.
NV_SAME_OFFSET(ci::kDeviceAddress, USB_NODE_CONNECTION_INFORMATION, DeviceAddress);
NV_SAME_OFFSET(ci::kNumberOfOpenPipes, USB_NODE_CONNECTION_INFORMATION, NumberOfOpenPipes);
NV_SAME_OFFSET(ci::kConnectionStatus, USB_NODE_CONNECTION_INFORMATION, ConnectionStatus);
NV_SAME_OFFSET(ci::kPipeList, USB_NODE_CONNECTION_INFORMATION, PipeList);
// This has no Windows counterpart; it pins the arithmetic 35 + 30 * 11 = 365, so a change to
// either part shows up here.
static_assert(ci::kSizeWith30Pipes == 365);

namespace cn = UsbNodeConnectionName;
// The size includes one UTF-16 unit of the name, 8 + 2 = 10. With default alignment it would be
// rounded up to 12.
NV_SAME_SIZE(cn::kSize, USB_NODE_CONNECTION_NAME);
NV_SAME_OFFSET(cn::kConnectionIndex, USB_NODE_CONNECTION_NAME, ConnectionIndex);
NV_SAME_OFFSET(cn::kActualLength, USB_NODE_CONNECTION_NAME, ActualLength);
NV_SAME_OFFSET(cn::kNodeName, USB_NODE_CONNECTION_NAME, NodeName);

namespace dr = UsbDescriptorRequest;
NV_SAME_SIZE(dr::kSize, USB_DESCRIPTOR_REQUEST);
NV_SAME_OFFSET(dr::kConnectionIndex, USB_DESCRIPTOR_REQUEST, ConnectionIndex);
NV_SAME_OFFSET(dr::kBmRequest, USB_DESCRIPTOR_REQUEST, SetupPacket.bmRequest);
NV_SAME_OFFSET(dr::kBRequest, USB_DESCRIPTOR_REQUEST, SetupPacket.bRequest);
// The setup packet holds two single bytes and three 16-bit fields, 8 bytes in all, so it runs from
// 4 to the data at 12.
NV_SAME_OFFSET(dr::kWValue, USB_DESCRIPTOR_REQUEST, SetupPacket.wValue);
NV_SAME_OFFSET(dr::kWIndex, USB_DESCRIPTOR_REQUEST, SetupPacket.wIndex);
NV_SAME_OFFSET(dr::kWLength, USB_DESCRIPTOR_REQUEST, SetupPacket.wLength);
NV_SAME_OFFSET(dr::kData, USB_DESCRIPTOR_REQUEST, Data);

// ---- Volume and storage controls ---------------------------------------------------------------

NV_SAME_VALUE(kFsctlLockVolume, FSCTL_LOCK_VOLUME);
NV_SAME_VALUE(kFsctlUnlockVolume, FSCTL_UNLOCK_VOLUME);
NV_SAME_VALUE(kFsctlDismountVolume, FSCTL_DISMOUNT_VOLUME);
// This code has a non-zero access field: 0x2D << 16 | 1 << 14 | 0x201 << 2 gives 0x2D4804, so the
// device handle needs read access.
NV_SAME_VALUE(kIoctlStorageMediaRemoval, IOCTL_STORAGE_MEDIA_REMOVAL);
NV_SAME_VALUE(kIoctlStorageEjectMedia, IOCTL_STORAGE_EJECT_MEDIA);
NV_SAME_SIZE(PreventMediaRemoval::kSize, PREVENT_MEDIA_REMOVAL);
NV_SAME_OFFSET(PreventMediaRemoval::kPreventMediaRemoval, PREVENT_MEDIA_REMOVAL, PreventMediaRemoval);

// ---- Device-change broadcasts ------------------------------------------------------------------

NV_SAME_VALUE(dbt::kDeviceArrival, DBT_DEVICEARRIVAL);
NV_SAME_VALUE(dbt::kDeviceRemoveComplete, DBT_DEVICEREMOVECOMPLETE);
NV_SAME_VALUE(dbt::kDevtypVolume, DBT_DEVTYP_VOLUME);
NV_SAME_VALUE(dbt::kFlagMedia, DBTF_MEDIA);
NV_SAME_VALUE(dbt::kFlagNet, DBTF_NET);

namespace bv = DevBroadcastVolume;
// sizeof counts any tail padding after the 16-bit flags, so the portable size must include it as
// well.
NV_SAME_SIZE(bv::kSize, DEV_BROADCAST_VOLUME);
NV_SAME_OFFSET(bv::kSizeField, DEV_BROADCAST_VOLUME, dbcv_size);
NV_SAME_OFFSET(bv::kDeviceType, DEV_BROADCAST_VOLUME, dbcv_devicetype);
NV_SAME_OFFSET(bv::kReserved, DEV_BROADCAST_VOLUME, dbcv_reserved);
NV_SAME_OFFSET(bv::kUnitMask, DEV_BROADCAST_VOLUME, dbcv_unitmask);
NV_SAME_OFFSET(bv::kFlags, DEV_BROADCAST_VOLUME, dbcv_flags);
// The type field is checked a second time against the common header, so it can be read at this
// offset before the broadcast is known to describe a volume.
NV_SAME_OFFSET(bv::kDeviceType, DEV_BROADCAST_HDR, dbch_devicetype);

#undef NV_SAME_OFFSET
#undef NV_SAME_SIZE
#undef NV_SAME_VALUE

}  // namespace
}  // namespace nv::platform::win32
