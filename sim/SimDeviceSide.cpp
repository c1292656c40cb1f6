// The device side of the simulated PC: the usual tree, devices on ports, sticks and fixed drives.
#include "SimDeviceSide.h"

#include <system_error>

#include "SimDeviceText.h"

namespace nv::sim {

namespace fs = std::filesystem;
using namespace platform;

// lock_ is built first because the scratch folder may come from its file store, and the volumes,
// tree and registry all take a reference to it.
SimDeviceSide::SimDeviceSide(DeviceSideHooks hooks, fs::path scratch)
    : lock_(std::move(hooks)),
      scratch_(scratch.empty() ? lock_.files().NewScratchFolder() : std::move(scratch)),
      ownsScratch_(scratch.empty()),
      volumes_(lock_),
      usb_(lock_, volumes_),
      registry_(lock_) {}

SimDeviceSide::~SimDeviceSide() {
  // Devices go before the scratch folder, since their volumes may keep their folders under it.
  devices_.clear();
  if (ownsScratch_) lock_.files().RemoveAll(scratch_);
}

// The lock is recursive, so AddHub and AddDevice can call this with their own guard held.
DevInst SimDeviceSide::RootHub() {
  SideLock::Guard guard(lock_);
  if (!rootHub_) rootHub_ = usb_.AddHostController(kStandardControllerId, kStandardRootHubId, kStandardRootHubPorts);
  return rootHub_;
}

// Callers hold the lock. Reserved ports are skipped even when nothing is plugged in: a detached
// device on port 1 makes the next one get port 2. Ports count from 1, so 0 means none is free.
std::uint32_t SimDeviceSide::FreePort(DevInst hub) const {
  const std::uint32_t ports = usb_.PortCount(hub);
  for (std::uint32_t port = 1; port <= ports; ++port)
    if (usb_.AtPort(hub, port) == 0 && !reserved_.count({hub, port})) return port;
  return 0;
}

DevInst SimDeviceSide::AddHub(DevInst parentHub, std::uint32_t port, std::uint8_t ports) {
  SideLock::Guard guard(lock_);
  if (!parentHub) parentHub = RootHub();
  if (!port) port = FreePort(parentHub);
  ++hubs_;
  // The running count keeps the IDs apart: the first hub, on port 1, ends in 5&2A1B3C01&0&1.
  const std::u16string id = u"USB\\VID_0F1E&PID_0A11\\5&" +
                            text::Hex(0x2A1B3C00u + static_cast<std::uint32_t>(hubs_), 8) + u"&0&" + text::Hex(port, 1);
  const DevInst hub = usb_.AddHub(parentHub, port, id, ports);
  if (hub) reserved_.insert({parentHub, port});
  return hub;
}

SimDevice& SimDeviceSide::AddDevice(const SimDeviceOptions& options, DevInst hub, std::uint32_t port, bool attach) {
  SimDevice* device = nullptr;
  {
    SideLock::Guard guard(lock_);
    if (!hub) hub = RootHub();
    if (!port) port = FreePort(hub);
    reserved_.insert({hub, port});
    // Held by pointer, so references returned earlier stay valid when the vector grows.
    devices_.push_back(std::make_unique<SimDevice>(lock_, usb_, volumes_, registry_, options, hub, port, scratch_));
    device = devices_.back().get();
  }
  if (attach) device->Attach();
  return *device;
}

SimDevice& SimDeviceSide::AddStandardDevice(const SimDeviceOptions& options, DevInst hub, std::uint32_t port) {
  return AddDevice(options, hub, port, true);
}

SimDevice& SimDeviceSide::AddUnrelatedStick(char16_t letter, DevInst hub, std::uint32_t port, bool attach) {
  SimDeviceOptions options;
  {
    // Released before AddDevice, because an outer guard would hold back the hooks that attaching
    // queues.
    SideLock::Guard guard(lock_);
    ++sticks_;
    // The first stick gets AA048101; two hex digits repeat after 256 sticks.
    options.serial = u"AA0481" + text::Hex(static_cast<std::uint32_t>(sticks_), 2);
  }
  options.role = SimDeviceOptions::Role::Stick;
  options.vendorId = 0x0F1E;
  options.productId = 0x3C01;
  options.normalCapabilities = 0x94;
  options.volume.letter = letter;
  options.volume.record = SimVolumeOptions::Record::Child;
  options.volume.underscoreRecord = true;
  return AddDevice(options, hub, port, attach);
}

VolumeId SimDeviceSide::AddFixedDrive(char16_t letter, const fs::path& folder, std::uint64_t freeBytes) {
  VolumeSetup setup;
  setup.letter = letter;
  setup.folder = folder;
  setup.driveType = kDriveFixed;
  setup.freeBytes = freeBytes;
  // No device stands behind this volume, so no port is reserved and no Detach removes it.
  return volumes_.Mount(setup);
}

}  // namespace nv::sim
