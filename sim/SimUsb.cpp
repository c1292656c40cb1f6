// The simulated USB tree: SetupAPI sets, configuration manager navigation, hub paths and hub I/O controls.
#include "LittleEndian.h"
#include "SimUsb.h"

#include <algorithm>
#include <cstring>

#include "SimDeviceText.h"
#include "SimVolumes.h"

namespace nv::sim {

using namespace platform;

namespace {

// Device handles and device sets draw on one counter in steps of 16, the first value being
// 0x5D000010. No value is therefore ever in both handles_ and sets_.
constexpr std::uintptr_t kHandleBase = 0x5D000000;

// Takes what follows the four-character device prefix. `e:` gives E, while `E:\` has three
// characters and is refused. The letter is written only on success.
bool ParseVolumePath(std::u16string_view rest, char16_t* letter) {
  if (rest.size() != 2 || rest[1] != u':') return false;
  const char16_t c = nv::UpperAscii(rest[0]);
  if (c < u'A' || c > u'Z') return false;
  *letter = c;
  return true;
}

}  // namespace

// The root is the one node whose parent stays 0, and CM_Get_Parent relies on that to end a climb.
// SimVolumes is held by reference and has to outlive this object.
SimUsb::SimUsb(SideLock& lock, SimVolumes& volumes) : lock_(lock), volumes_(volumes) {
  Node root;
  root.kind = NodeKind::Root;
  root.instanceId = u"HTREE\\ROOT\\0";
  root_ = NewNode(std::move(root));
}

SimUsb::~SimUsb() = default;

// Adds the node and links it into its parent's children, which are therefore in order of creation.
// It does not fill a hub's port; Plug does that. The parent is read first because the node is
// moved into the map. Methods that call this hold the lock.
DevInst SimUsb::NewNode(Node node) {
  const DevInst id = nextDevInst_++;
  const DevInst parent = node.parent;
  nodes_.emplace(id, std::move(node));
  if (Node* p = NodeAt(parent)) p->children.push_back(id);
  return id;
}

// Null for an ID that is not in the tree. An empty port holds 0, and HubControl passes that
// straight in and takes null to mean that nothing is connected.
const SimUsb::Node* SimUsb::NodeAt(DevInst node) const {
  auto it = nodes_.find(node);
  return it == nodes_.end() ? nullptr : &it->second;
}

SimUsb::Node* SimUsb::NodeAt(DevInst node) {
  auto it = nodes_.find(node);
  return it == nodes_.end() ? nullptr : &it->second;
}

// Builds two nodes, the controller under the root and the root hub under the controller, and
// returns the hub, since that is what devices are plugged into. All its ports start at 0, which
// means free.
DevInst SimUsb::AddHostController(const std::u16string& controllerId, const std::u16string& rootHubId,
                                  std::uint8_t ports) {
  SideLock::Guard guard(lock_);
  Node controller;
  controller.kind = NodeKind::HostController;
  controller.instanceId = controllerId;
  controller.parent = root_;
  const DevInst controllerNode = NewNode(std::move(controller));
  Node hub;
  hub.kind = NodeKind::RootHub;
  hub.instanceId = rootHubId;
  hub.parent = controllerNode;
  hub.ports.assign(ports, 0);
  return NewNode(std::move(hub));
}

// Plugs the hub in as an ordinary device, so Plug's port checks apply, and then turns the node
// into a hub. The lock is held throughout, so no other thread sees the half-made state. Plug takes
// it again, so the lock has to admit the thread that already holds it.
DevInst SimUsb::AddHub(DevInst parentHub, std::uint32_t port, const std::u16string& instanceId, std::uint8_t ports,
                       std::uint16_t vendorId, std::uint16_t productId) {
  SideLock::Guard guard(lock_);
  UsbDeviceSetup setup;
  setup.vendorId = vendorId;
  setup.productId = productId;
  setup.instanceId = instanceId;
  setup.hardwareIds = {u"USB\\VID_" + text::Hex(vendorId, 4) + u"&PID_" + text::Hex(productId, 4)};
  setup.capabilities = 0x84;
  // Keeps the hub out of the USB device class. SetupDiGetClassDevs still lists it in the hub
  // class, by its kind.
  setup.inDeviceInterfaceSet = false;
  const DevInst node = Plug(parentHub, port, setup);
  // Plug returns 0 when the port is refused. No node is found then, and the 0 goes back to the
  // caller.
  if (Node* n = NodeAt(node)) {
    n->kind = NodeKind::Hub;
    n->ports.assign(ports, 0);
  }
  return node;
}

DevInst SimUsb::Plug(DevInst hub, std::uint32_t port, const UsbDeviceSetup& setup) {
  SideLock::Guard guard(lock_);
  Node* h = NodeAt(hub);
  // Ports count from 1: a hub with 4 ports takes 1 to 4, and port 4 is ports[3]. A port that is in
  // use is refused rather than replaced, and the tree stays as it was.
  if (!h || !IsHub(*h) || port == 0 || port > h->ports.size() || h->ports[port - 1] != 0) return 0;
  Node node;
  node.kind = NodeKind::Device;
  node.instanceId = setup.instanceId;
  node.parent = hub;
  node.port = port;
  // The setup is copied, but its function member is a plain pointer. The UsbFunction has to live
  // until the node is removed.
  node.setup = setup;
  const DevInst id = NewNode(std::move(node));
  // Looked up afresh instead of through h, because NewNode has added to nodes_ in between.
  NodeAt(hub)->ports[port - 1] = id;
  return id;
}

// The new node takes no port, even when the parent is a hub. It is reached through the parent's
// children, as CM_Get_Child does.
DevInst SimUsb::AddChild(DevInst parent, const std::u16string& instanceId) {
  SideLock::Guard guard(lock_);
  if (!NodeAt(parent)) return 0;
  Node node;
  node.kind = NodeKind::Child;
  node.instanceId = instanceId;
  node.parent = parent;
  return NewNode(std::move(node));
}

// Takes out the whole subtree, children first. Device sets and open handles that name a removed
// node stay valid as handles, but property queries and hub controls through them then fail.
void SimUsb::Remove(DevInst node) {
  SideLock::Guard guard(lock_);
  Node* n = NodeAt(node);
  if (!n || node == root_) return;
  // A copy, because each nested Remove erases its node from n->children while this loop runs.
  const std::vector<DevInst> children = n->children;
  for (DevInst child : children) Remove(child);
  // The nested calls erased entries from nodes_, so the pointer is fetched again before use.
  n = NodeAt(node);
  if (Node* p = NodeAt(n->parent)) {
    p->children.erase(std::remove(p->children.begin(), p->children.end(), node), p->children.end());
    // Frees the port so that Plug can use it again, but only if the port still names this node.
    if (n->port != 0 && n->port <= p->ports.size() && p->ports[n->port - 1] == node) p->ports[n->port - 1] = 0;
  }
  nodes_.erase(node);
}

void SimUsb::SetQuirks(DevInst hub, const HubQuirks& quirks) {
  SideLock::Guard guard(lock_);
  if (Node* n = NodeAt(hub)) n->quirks = quirks;
}

bool SimUsb::Exists(DevInst node) const {
  SideLock::Guard guard(lock_);
  return NodeAt(node) != nullptr;
}

std::u16string SimUsb::InstanceId(DevInst node) const {
  SideLock::Guard guard(lock_);
  const Node* n = NodeAt(node);
  return n ? n->instanceId : std::u16string();
}

// Letter case is ignored for ASCII letters. The result is 0 when no node has the ID.
DevInst SimUsb::Find(const std::u16string& instanceId) const {
  SideLock::Guard guard(lock_);
  for (const auto& [id, node] : nodes_)
    if (nv::EqualsNoCaseAscii(node.instanceId, instanceId)) return id;
  return 0;
}

// A result of 0 stands for an empty port as well as for a port or hub that does not exist; use
// PortCount to tell them apart.
DevInst SimUsb::AtPort(DevInst hub, std::uint32_t port) const {
  SideLock::Guard guard(lock_);
  const Node* h = NodeAt(hub);
  if (!h || port == 0 || port > h->ports.size()) return 0;
  return h->ports[port - 1];
}

std::uint32_t SimUsb::PortCount(DevInst hub) const {
  SideLock::Guard guard(lock_);
  const Node* h = NodeAt(hub);
  return h && IsHub(*h) ? static_cast<std::uint32_t>(h->ports.size()) : 0;
}

DevInst SimUsb::Parent(DevInst node) const {
  SideLock::Guard guard(lock_);
  const Node* n = NodeAt(node);
  return n ? n->parent : 0;
}

// `USB\HUB\1` becomes `USB#HUB#1#` followed by the class text, without the `\\?\` in front. The
// connection name control reports this same form and CreateFile compares against it after dropping
// the prefix, so a reported name can be opened once the prefix is added.
std::u16string SimUsb::HubInterfacePath(const std::u16string& instanceId) {
  std::u16string path = instanceId;
  std::replace(path.begin(), path.end(), u'\\', u'#');
  return path + u"#" + kUsbHubInterfaceText;
}

// Sets count as well as device handles, so a set that was not destroyed shows up here too.
int SimUsb::OpenHandleCount() const {
  SideLock::Guard guard(lock_);
  return static_cast<int>(handles_.size() + sets_.size());
}

Handle SimUsb::NewHandle(OpenHandle handle) {
  auto value = reinterpret_cast<Handle>(kHandleBase + (++nextHandle_) * 16);
  handles_.emplace(value, handle);
  return value;
}

// ---- SetupAPI ----------------------------------------------------------------------------------

DevInfoSet SimUsb::SetupDiGetClassDevs(const Guid* classGuid, std::uint32_t flags) {
  SideLock::Guard guard(lock_);
  if (!classGuid) return InvalidHandle();
  std::vector<DevInst> members;
  // Without this flag the set is valid but empty, and enumerating it ends at once.
  if (flags & kDigcfDeviceInterface) {
    for (const auto& [id, node] : nodes_) {
      const bool device = node.kind == NodeKind::Device && node.setup.inDeviceInterfaceSet &&
                          *classGuid == kGuidDevInterfaceUsbDevice;
      const bool hub = IsHub(node) && *classGuid == kGuidDevInterfaceUsbHub;
      if (device || hub) members.push_back(id);
    }
  }
  auto set = reinterpret_cast<DevInfoSet>(kHandleBase + (++nextHandle_) * 16);
  // The set is a snapshot of IDs. Nodes added later do not appear in it, and nodes removed later
  // stay listed.
  sets_.emplace(set, std::move(members));
  return set;
}

bool SimUsb::SetupDiEnumDeviceInfo(DevInfoSet set, std::uint32_t index, DevInfoData* data) {
  SideLock::Guard guard(lock_);
  auto it = sets_.find(set);
  // An index past the last member returns false, which ends a caller's loop. A member whose node
  // has since been removed is still returned here and fails only when its properties are read.
  if (it == sets_.end() || !data || index >= it->second.size()) return false;
  data->classGuid = kGuidUsbDeviceClass;
  data->devInst = it->second[index];
  return true;
}

bool SimUsb::SetupDiGetDeviceRegistryProperty(DevInfoSet set, const DevInfoData& data, std::uint32_t property,
                                              std::uint32_t* regType, std::uint8_t* buffer, std::uint32_t bufferSize,
                                              std::uint32_t* requiredSize) {
  SideLock::Guard guard(lock_);
  auto it = sets_.find(set);
  if (it == sets_.end()) return false;
  // The node has to belong to this very set; one that exists in the tree but is not a member is
  // refused.
  if (std::find(it->second.begin(), it->second.end(), data.devInst) == it->second.end()) return false;
  const Node* n = NodeAt(data.devInst);
  if (!n) return false;  // gone since the set was taken

  std::vector<std::uint8_t> bytes;
  std::uint32_t type = 0;
  if (property == kSpdrpHardwareId) {
    if (n->setup.hardwareIds.empty()) return false;
    type = kRegMultiSz;
    // A REG_MULTI_SZ: each string ends in a NUL and one more NUL ends the list. The single ID `AB`
    // gives 41 00 42 00 00 00 00 00, 8 bytes.
    for (const auto& id : n->setup.hardwareIds) {
      const std::vector<std::uint8_t> units = Utf16LeBytes(id);
      bytes.insert(bytes.end(), units.begin(), units.end());
      bytes.insert(bytes.end(), 2, 0);
    }
    bytes.insert(bytes.end(), 2, 0);
  } else if (property == kSpdrpCapabilities) {
    if (!n->setup.capabilities) return false;
    type = kRegDword;
    bytes.resize(4);
    WriteLe32(bytes.data(), *n->setup.capabilities);
  } else {
    return false;
  }
  // Type and size are written before the buffer is checked. A first call without a buffer returns
  // false but tells the caller how much to allocate for the second.
  if (regType) *regType = type;
  if (requiredSize) *requiredSize = static_cast<std::uint32_t>(bytes.size());
  if (!buffer || bufferSize < bytes.size()) return false;  // ERROR_INSUFFICIENT_BUFFER
  std::memcpy(buffer, bytes.data(), bytes.size());
  return true;
}

bool SimUsb::SetupDiDestroyDeviceInfoList(DevInfoSet set) {
  SideLock::Guard guard(lock_);
  return sets_.erase(set) == 1;
}

// ---- Configuration manager ----------------------------------------------------------------------

std::uint32_t SimUsb::CM_Get_Parent(DevInst* parent, DevInst node) {
  SideLock::Guard guard(lock_);
  if (!parent) return kCrInvalidPointer;
  *parent = 0;
  const Node* n = NodeAt(node);
  if (!n) return kCrInvalidDevNode;
  // Only the root gets here. Climbing from a plugged device passes its hubs, the controller and
  // the root, and then stops with this code.
  if (n->parent == 0) return kCrNoSuchDevNode;
  *parent = n->parent;
  return kCrSuccess;
}

std::uint32_t SimUsb::CM_Get_Child(DevInst* child, DevInst node) {
  SideLock::Guard guard(lock_);
  if (!child) return kCrInvalidPointer;
  *child = 0;
  const Node* n = NodeAt(node);
  if (!n) return kCrInvalidDevNode;
  // The child reported is the oldest one still present, since children are kept in order of
  // creation.
  if (n->children.empty()) return kCrNoSuchDevNode;
  *child = n->children.front();
  return kCrSuccess;
}

std::uint32_t SimUsb::CM_Get_Device_ID(DevInst node, char16_t* buffer, std::uint32_t capacity) {
  SideLock::Guard guard(lock_);
  if (!buffer) return kCrInvalidPointer;
  const Node* n = NodeAt(node);
  if (!n) return kCrInvalidDevNode;
  const std::u16string& id = n->instanceId;
  // As much as fits; the NUL only when there is room for it.
  const std::size_t copied = std::min<std::size_t>(id.size(), capacity);
  std::copy_n(id.begin(), copied, buffer);
  // The capacity counts code units and includes the NUL. An ID of 10 units with a capacity of 10
  // is copied whole but not terminated, and the call fails; it needs 11.
  if (id.size() + 1 > capacity) return kCrBufferSmall;
  buffer[id.size()] = 0;
  return kCrSuccess;
}

// ---- Device handles -----------------------------------------------------------------------------

Handle SimUsb::CreateFile(const char16_t* path, std::uint32_t access, std::uint32_t shareMode,
                          std::uint32_t creationDisposition, std::uint32_t flags) {
  SideLock::Guard guard(lock_);
  // Only opening something that exists is supported. The access, share mode and flags have no
  // effect on the result.
  if (!path || creationDisposition != kOpenExisting) return InvalidHandle();
  std::u16string_view p(path);
  // Accepts `\\.\` and `\\?\` alike; the rest of the path decides between volume and hub.
  if (p.size() < 4 || p[0] != u'\\' || p[1] != u'\\' || (p[2] != u'.' && p[2] != u'?') || p[3] != u'\\')
    return InvalidHandle();
  const std::u16string_view rest = p.substr(4);

  char16_t letter = 0;
  if (ParseVolumePath(rest, &letter)) {
    // SimVolumes hands out a handle of its own, with 0 for failure. It is wrapped in one of this
    // class's handles, so callers use the same calls for volumes and hubs.
    const std::uint32_t volume = volumes_.OpenVolume(letter);
    if (volume == 0) return InvalidHandle();
    return NewHandle({OpenHandle::Volume, 0, volume});
  }
  for (const auto& [id, node] : nodes_) {
    // Each hub's path is built again from its instance ID and compared without regard to case, so
    // a hub that has been removed can no longer be opened.
    if (!IsHub(node) || !nv::EqualsNoCaseAscii(HubInterfacePath(node.instanceId), rest)) continue;
    if (node.quirks.openFails) return InvalidHandle();
    return NewHandle({OpenHandle::Hub, id, 0});
  }
  return InvalidHandle();
}

bool SimUsb::DeviceIoControl(Handle device, std::uint32_t ioControlCode, const void* inBuffer, std::uint32_t inSize,
                             void* outBuffer, std::uint32_t outSize, std::uint32_t* bytesReturned) {
  SideLock::Guard guard(lock_);
  auto it = handles_.find(device);
  if (it == handles_.end()) return false;
  // HubControl writes its byte count without a null check, so it gets this local, and the caller's
  // pointer may be null. The count is passed on only when the control succeeds.
  std::uint32_t returned = 0;
  bool ok = false;
  if (it->second.kind == OpenHandle::Volume) {
    ok = volumes_.VolumeIoControl(it->second.volumeHandle, ioControlCode, inBuffer, inSize, outBuffer, outSize,
                                  &returned);
  } else {
    ok = HubControl(it->second.hub, ioControlCode, static_cast<const std::uint8_t*>(inBuffer), inSize,
                    static_cast<std::uint8_t*>(outBuffer), outSize, &returned);
  }
  if (ok && bytesReturned) *bytesReturned = returned;
  return ok;
}

bool SimUsb::FlushFileBuffers(Handle device) {
  SideLock::Guard guard(lock_);
  auto it = handles_.find(device);
  // Only volumes can be flushed; a hub handle returns false.
  if (it == handles_.end() || it->second.kind != OpenHandle::Volume) return false;
  return volumes_.FlushVolume(it->second.volumeHandle);
}

bool SimUsb::CloseHandle(Handle device) {
  SideLock::Guard guard(lock_);
  auto it = handles_.find(device);
  if (it == handles_.end()) return false;
  // Closes the inner handle from OpenVolume first, since the entry erased below holds the only
  // record of it here.
  if (it->second.kind == OpenHandle::Volume) volumes_.CloseVolume(it->second.volumeHandle);
  handles_.erase(it);
  return true;
}

// ---- Hub I/O controls ---------------------------------------------------------------------------

bool SimUsb::HubControl(DevInst hub, std::uint32_t code, const std::uint8_t* in, std::uint32_t inSize,
                        std::uint8_t* out, std::uint32_t outSize, std::uint32_t* bytesReturned) {
  // Runs under the lock DeviceIoControl holds. The hub is looked up on each call because the
  // handle keeps only its ID.
  const Node* h = NodeAt(hub);
  if (!h || !IsHub(*h)) return false;  // the hub left the bus since it was opened
  const HubQuirks quirks = h->quirks;
  const std::uint32_t realPorts = static_cast<std::uint32_t>(h->ports.size());

  // The connection index of the controls that take one; in and out may be the same buffer, so
  // everything is read before anything is written.
  auto portOf = [&](std::uint32_t* port) {
    if (!in || inSize < 4) return false;
    *port = ReadLe32(in);
    // Checked against the real ports, not the reported number. A hub with 4 ports and
    // reportedPorts 8 claims 8, but asking for ports 5 to 8 fails.
    if (*port == 0 || *port > realPorts) return false;
    return std::find(quirks.failingPorts.begin(), quirks.failingPorts.end(), *port) == quirks.failingPorts.end();
  };

  switch (code) {
    case kIoctlUsbGetNodeInformation: {
      namespace L = UsbNodeInformation;
      if (!out || outSize < L::kSize || quirks.nodeInformationFails) return false;
      std::memset(out, 0, L::kSize);
      WriteLe32(out + L::kNodeType, kUsbHub);
      out[L::kDescriptorLength] = 9;
      out[L::kDescriptorType] = 0x29;
      // A reportedPorts of 0 means no override.
      out[L::kNumberOfPorts] = quirks.reportedPorts ? quirks.reportedPorts : static_cast<std::uint8_t>(realPorts);
      WriteLe16(out + L::kHubCharacteristics, 0x0009);
      out[L::kPowerOnToPowerGood] = 50;
      out[L::kHubIsBusPowered] = h->kind == NodeKind::Hub ? 1 : 0;
      *bytesReturned = quirks.shortReplies ? 7 : static_cast<std::uint32_t>(L::kSize);
      return true;
    }

    case kIoctlUsbGetNodeConnectionInformation: {
      namespace L = UsbNodeConnectionInformation;
      std::uint32_t port = 0;
      if (!portOf(&port) || !out || outSize < L::kFixedSize) return false;
      // An empty port gives null here. The call still succeeds, with a status of
      // kNoDeviceConnected, so that a caller can go through the ports one by one.
      const Node* d = NodeAt(h->ports[port - 1]);
      // Cannot wrap, because outSize was checked against the fixed size above.
      const std::size_t pipeRoom = (outSize - L::kFixedSize) / L::kPipeInfoSize;
      std::memset(out, 0, L::kFixedSize);
      WriteLe32(out + L::kConnectionIndex, port);
      std::size_t pipes = 0;
      if (!d) {
        WriteLe32(out + L::kConnectionStatus, kNoDeviceConnected);
      } else {
        const bool isHub = d->kind == NodeKind::Hub;
        std::uint8_t* desc = out + L::kDeviceDescriptor;
        desc[UsbDeviceDescriptor::kLength] = 18;
        desc[UsbDeviceDescriptor::kDescriptorType] = 1;
        WriteLe16(desc + UsbDeviceDescriptor::kBcdUsb, 0x0200);
        desc[UsbDeviceDescriptor::kDeviceClass] = isHub ? 9 : 0;
        desc[UsbDeviceDescriptor::kMaxPacketSize0] = 64;
        WriteLe16(desc + UsbDeviceDescriptor::kIdVendor, d->setup.vendorId);
        WriteLe16(desc + UsbDeviceDescriptor::kIdProduct, d->setup.productId);
        WriteLe16(desc + UsbDeviceDescriptor::kBcdDevice, d->setup.bcdDevice);
        desc[14] = 1;  // iManufacturer
        desc[15] = 2;  // iProduct
        desc[16] = 3;  // iSerialNumber
        desc[UsbDeviceDescriptor::kNumConfigurations] = 1;
        out[L::kCurrentConfigurationValue] = 1;
        out[L::kDeviceIsHub] = isHub ? 1 : 0;
        // Maps the node ID to 1 to 126, so the address is never 0, which USB keeps for devices not
        // yet configured. Node 130 gets 1 + 4 = 5.
        WriteLe16(out + L::kDeviceAddress, static_cast<std::uint16_t>(1 + (h->ports[port - 1] % 126)));
        const std::uint32_t openPipes = isHub ? 1 : 2;
        WriteLe32(out + L::kNumberOfOpenPipes, openPipes);
        WriteLe32(out + L::kConnectionStatus, d->setup.connectionStatus);
        // The open pipe count above is given in full, while only the entries that fit are written.
        // A device with 2 pipes and room for 1 reports 2 and fills one, and the returned size
        // covers just that one.
        pipes = std::min<std::size_t>(openPipes, pipeRoom);
        for (std::size_t i = 0; i < pipes; ++i) {
          std::uint8_t* pipe = out + L::kPipeList + i * L::kPipeInfoSize;
          std::memset(pipe, 0, L::kPipeInfoSize);
          pipe[0] = 7;  // endpoint descriptor: bLength, bDescriptorType, address, attributes, size, interval
          pipe[1] = 5;
          // The top bit marks an IN endpoint. A hub has one interrupt pipe, IN 1. Other devices
          // have two bulk pipes, IN 1 and OUT 2, with 512-byte packets.
          pipe[2] = isHub ? 0x81 : static_cast<std::uint8_t>(i == 0 ? 0x81 : 0x02);
          pipe[3] = isHub ? 3 : 2;
          WriteLe16(pipe + 4, isHub ? 1 : 512);
          pipe[6] = isHub ? 12 : 0;
        }
      }
      *bytesReturned = quirks.shortReplies ? 20 : static_cast<std::uint32_t>(L::kFixedSize + pipes * L::kPipeInfoSize);
      return true;
    }

    case kIoctlUsbGetNodeConnectionName: {
      namespace L = UsbNodeConnectionName;
      std::uint32_t port = 0;
      if (!portOf(&port) || !out || outSize < L::kSize) return false;
      const Node* d = NodeAt(h->ports[port - 1]);
      // Only a hub has a name to report. An empty port or an ordinary device gets an empty name
      // and still succeeds.
      const bool hubThere = d && d->kind == NodeKind::Hub;
      const std::u16string name = hubThere ? HubInterfacePath(d->instanceId) : std::u16string();
      const bool terminate = !(hubThere && quirks.nameWithoutTerminator);
      // The length of the full reply, whatever the buffer holds: a 30-character name counts 60
      // bytes plus 2 for the NUL. A caller can send a minimal buffer first, read this and call
      // again with enough room.
      std::uint32_t actual = static_cast<std::uint32_t>(L::kNodeName + 2 * name.size() + (terminate ? 2 : 0));
      // Makes the stated length larger than the name really needs, while the characters written
      // stay the same.
      if (hubThere) actual += quirks.nameLengthOverrun;
      if (!hubThere) actual = static_cast<std::uint32_t>(L::kSize);

      const std::size_t room = (outSize - L::kNodeName) / 2;  // code units
      std::size_t limit = name.size();
      if (quirks.shortReplies) limit /= 2;
      const std::size_t chars = std::min(limit, room);
      WriteLe32(out + L::kConnectionIndex, port);
      WriteLe32(out + L::kActualLength, actual);
      for (std::size_t i = 0; i < chars; ++i) WriteLe16(out + L::kNodeName + 2 * i, name[i]);
      std::size_t written = chars;
      // The NUL is written only after a complete name with room to spare. A name that was cut, or
      // that fills the buffer exactly, ends without one, so readers have to go by the returned
      // size.
      if (chars == name.size() && chars < room && terminate && !quirks.shortReplies) {
        WriteLe16(out + L::kNodeName + 2 * chars, 0);
        ++written;
      }
      *bytesReturned = static_cast<std::uint32_t>(std::max<std::size_t>(L::kNodeName + 2 * written, L::kSize));
      return true;
    }

    case kIoctlUsbGetDescriptorFromNodeConnection: {
      namespace L = UsbDescriptorRequest;
      std::uint32_t port = 0;
      if (!portOf(&port) || inSize < L::kSize || !out || outSize < L::kSize) return false;
      // Copied out because out may be the same buffer as in; the header is written back unchanged
      // in front of the descriptor.
      std::uint8_t header[L::kSize];
      std::memcpy(header, in, L::kSize);
      const std::uint16_t wValue = ReadLe16(header + L::kWValue);
      const std::uint16_t wIndex = ReadLe16(header + L::kWIndex);
      const std::uint16_t wLength = ReadLe16(header + L::kWLength);
      const Node* d = NodeAt(h->ports[port - 1]);
      if (!d || !d->setup.function) return false;
      // The hub always sends the standard GET_DESCRIPTOR, whatever bmRequest and bRequest say.
      UsbFunction* function = d->setup.function;
      std::vector<std::uint8_t> reply;
      // The high byte of wValue is the descriptor type and the low byte its index: 0x0302 asks for
      // type 3, index 2. The function is called with the lock held.
      if (!function->OnGetDescriptor(static_cast<std::uint8_t>(wValue >> 8), static_cast<std::uint8_t>(wValue),
                                     wIndex, wLength, reply))
        return false;  // the device stalled
      // The smallest of the three wins: an 18-byte descriptor with wLength 9 and room for 64 gives
      // 9 bytes. A cut descriptor still counts as success, as callers often read just the start to
      // learn the full length.
      const std::size_t n = std::min<std::size_t>({reply.size(), wLength, outSize - L::kSize});
      std::memcpy(out, header, L::kSize);
      if (n) std::memcpy(out + L::kData, reply.data(), n);
      *bytesReturned = static_cast<std::uint32_t>(L::kSize + (quirks.shortReplies ? n / 2 : n));
      return true;
    }

    default:
      return false;
  }
}

}  // namespace nv::sim
