// The simulated PC's USB tree and its nv::IDevices: SetupAPI, the configuration manager, hub I/O controls.
//
// Nodes are device instances (DEVINST values, never reused): host controllers, root hubs, hubs,
// devices on hub ports and the child nodes below devices (disk, volume). Hubs open by their
// interface path ("\\.\" + instance ID with '\' as '#' + "#{f18a0e88-...}", any letter case) and
// answer the four hub I/O controls with the published byte layouts. Volume paths ("\\.\E:") are
// handed to SimVolumes.
//
// The device-interface set of USB devices (GUID_DEVINTERFACE_USB_DEVICE) holds the present
// Device nodes, in the order they were plugged in. Hubs are kept out of it: they are walked
// through the hub controls, and a hub that exposes only the hub interface is not in the set.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Platform.h"
#include "SimDeviceHooks.h"
#include "UsbIoctl.h"

namespace nv::sim {

class SimVolumes;

// What sits behind a port: answers the GET_DESCRIPTOR requests the hub passes on.
class UsbFunction {
 public:
  virtual ~UsbFunction() = default;
  // Called with the side's lock held. Return false to stall (the hub's I/O control then fails);
  // else fill reply with what the device sends (the hub cuts it to wLength).
  virtual bool OnGetDescriptor(std::uint8_t type, std::uint8_t index, std::uint16_t wIndex,
                               std::uint16_t wLength, std::vector<std::uint8_t>& reply) = 0;
};

enum class NodeKind { Root, HostController, RootHub, Hub, Device, Child };

// The ways a hub can lie. Everything off by default.
struct HubQuirks {
  std::uint8_t reportedPorts = 0;        // bNumberOfPorts when not 0 (more ports than it has)
  std::uint32_t nameLengthOverrun = 0;   // added to the ActualLength of a downstream hub's name
  bool nameWithoutTerminator = false;    // ActualLength leaves no room for the NUL; none written
  bool shortReplies = false;             // every control reports fewer bytes than a real hub, and a
                                         // name fills only half of what ActualLength claims
  bool nodeInformationFails = false;
  bool openFails = false;
  std::vector<std::uint32_t> failingPorts;  // connection information fails on these ports
};

struct UsbDeviceSetup {
  std::uint16_t vendorId = 0;
  std::uint16_t productId = 0;
  std::uint16_t bcdDevice = 0x0100;
  std::u16string instanceId;                  // USB\VID_1234&PID_5678\SERIAL
  std::vector<std::u16string> hardwareIds;    // empty: SPDRP_HARDWAREID cannot be read
  std::optional<std::uint32_t> capabilities;  // empty: SPDRP_CAPABILITIES cannot be read
  UsbFunction* function = nullptr;            // nullptr: every descriptor request stalls
  std::uint32_t connectionStatus = platform::kDeviceConnected;
  bool inDeviceInterfaceSet = true;
};

inline constexpr platform::Guid kGuidUsbDeviceClass = {  // the USB setup class {36FC9E60-C465-11CF-8056-444553540000}
    0x36FC9E60, 0xC465, 0x11CF, {0x80, 0x56, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};

// Configuration manager results used here.
inline constexpr std::uint32_t kCrInvalidPointer = 0x03;
inline constexpr std::uint32_t kCrInvalidDevNode = 0x05;
inline constexpr std::uint32_t kCrNoSuchDevNode = 0x0D;
inline constexpr std::uint32_t kCrBufferSmall = 0x1A;
inline constexpr std::uint32_t kRegDword = 4;
inline constexpr std::uint32_t kRegMultiSz = 7;

class SimUsb : public platform::IDevices {
 public:
  SimUsb(SideLock& lock, SimVolumes& volumes);
  ~SimUsb() override;
  SimUsb(const SimUsb&) = delete;
  SimUsb& operator=(const SimUsb&) = delete;

  // ---- Building the tree ----

  // A host controller (below the tree's root) with its root hub; returns the root hub.
  platform::DevInst AddHostController(const std::u16string& controllerId, const std::u16string& rootHubId,
                                std::uint8_t ports);
  // A hub on a port of a hub; it shows as a device with DeviceIsHub set.
  platform::DevInst AddHub(platform::DevInst parentHub, std::uint32_t port, const std::u16string& instanceId,
                     std::uint8_t ports, std::uint16_t vendorId = 0x0F1E, std::uint16_t productId = 0x0A11);
  // A device on a free port (0 when the hub or port does not exist or is taken).
  platform::DevInst Plug(platform::DevInst hub, std::uint32_t port, const UsbDeviceSetup& setup);
  // A child node (disk below a device, volume below a disk).
  platform::DevInst AddChild(platform::DevInst parent, const std::u16string& instanceId);
  // Removes the node, everything below it, and frees its port.
  void Remove(platform::DevInst node);
  void SetQuirks(platform::DevInst hub, const HubQuirks& quirks);

  // ---- Looking ----

  bool Exists(platform::DevInst node) const;
  std::u16string InstanceId(platform::DevInst node) const;  // empty when gone
  platform::DevInst Find(const std::u16string& instanceId) const;  // any letter case; 0 when none
  platform::DevInst AtPort(platform::DevInst hub, std::uint32_t port) const;
  std::uint32_t PortCount(platform::DevInst hub) const;  // 0 for what is not a hub
  platform::DevInst Parent(platform::DevInst node) const;
  // The path a hub opens by, without "\\.\": USB#ROOT_HUB20#4&2F1A3C&0#{f18a0e88-...}.
  static std::u16string HubInterfacePath(const std::u16string& instanceId);
  // Device handles (hubs and volumes) and device-info sets that are open now.
  int OpenHandleCount() const;

  // ---- nv::IDevices ----
  platform::DevInfoSet SetupDiGetClassDevs(const platform::Guid* classGuid, std::uint32_t flags) override;
  bool SetupDiEnumDeviceInfo(platform::DevInfoSet set, std::uint32_t index, platform::DevInfoData* data) override;
  bool SetupDiGetDeviceRegistryProperty(platform::DevInfoSet set, const platform::DevInfoData& data,
                                        std::uint32_t property, std::uint32_t* regType, std::uint8_t* buffer,
                                        std::uint32_t bufferSize, std::uint32_t* requiredSize) override;
  bool SetupDiDestroyDeviceInfoList(platform::DevInfoSet set) override;
  std::uint32_t CM_Get_Parent(platform::DevInst* parent, platform::DevInst node) override;
  std::uint32_t CM_Get_Child(platform::DevInst* child, platform::DevInst node) override;
  std::uint32_t CM_Get_Device_ID(platform::DevInst node, char16_t* buffer, std::uint32_t capacity) override;
  platform::Handle CreateFile(const char16_t* path, std::uint32_t access, std::uint32_t shareMode,
                        std::uint32_t creationDisposition, std::uint32_t flags) override;
  bool DeviceIoControl(platform::Handle device, std::uint32_t ioControlCode, const void* inBuffer, std::uint32_t inSize,
                       void* outBuffer, std::uint32_t outSize, std::uint32_t* bytesReturned) override;
  bool FlushFileBuffers(platform::Handle device) override;
  bool CloseHandle(platform::Handle device) override;

 private:
  struct Node {
    NodeKind kind = NodeKind::Child;
    std::u16string instanceId;
    platform::DevInst parent = 0;
    std::vector<platform::DevInst> children;  // in the order they were added
    std::uint32_t port = 0;             // on the parent hub
    UsbDeviceSetup setup;                 // devices and hubs on ports
    std::vector<platform::DevInst> ports;     // hubs: port n at [n - 1], 0 when empty
    HubQuirks quirks;
  };
  struct OpenHandle {
    enum Kind { Hub, Volume } kind;
    platform::DevInst hub = 0;          // Hub: the hub node (the handle fails once it is gone)
    std::uint32_t volumeHandle = 0;  // Volume: SimVolumes' handle
  };

  platform::DevInst NewNode(Node node);
  const Node* NodeAt(platform::DevInst node) const;
  Node* NodeAt(platform::DevInst node);
  bool IsHub(const Node& node) const { return node.kind == NodeKind::RootHub || node.kind == NodeKind::Hub; }
  bool HubControl(platform::DevInst hub, std::uint32_t code, const std::uint8_t* in, std::uint32_t inSize,
                  std::uint8_t* out, std::uint32_t outSize, std::uint32_t* bytesReturned);
  platform::Handle NewHandle(OpenHandle handle);

  SideLock& lock_;
  SimVolumes& volumes_;
  std::map<platform::DevInst, Node> nodes_;
  platform::DevInst nextDevInst_ = 1;
  platform::DevInst root_ = 0;
  std::map<platform::Handle, OpenHandle> handles_;
  std::map<platform::DevInfoSet, std::vector<platform::DevInst>> sets_;
  std::uintptr_t nextHandle_ = 0;
};

}  // namespace nv::sim
