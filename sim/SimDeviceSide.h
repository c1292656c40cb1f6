// The device side of the simulated PC: USB tree, devices, volumes and registry under one lock.
//
// SimPC builds one on its SimCore. A test that runs the real Win32 process, sync, messages and
// files (the mixed world under Wine) builds one on its own, with hooks that deliver broadcasts to
// its real window and run delays on a realtime clock (a VirtualClock in realtime mode will do),
// and takes devicesApi(), registryApi() and volumesApi() for its platform. SimPC's Options do all that.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "SimDevice.h"
#include "SimDeviceHooks.h"
#include "SimRegistry.h"
#include "SimUsb.h"
#include "SimVolumes.h"

namespace nv::sim {

// The usual world's names.
inline constexpr char16_t kStandardControllerId[] = u"PCI\\VEN_F0E1&DEV_0C2D&SUBSYS_00000000&REV_05\\3&11583659&0&E8";
inline constexpr char16_t kStandardRootHubId[] = u"USB\\ROOT_HUB20\\4&2F1A3C&0";
inline constexpr std::uint8_t kStandardRootHubPorts = 8;

class SimDeviceSide {
 public:
  // scratch: the folder for volumes that are given none; empty: a fresh folder of the hooks' store
  // (a temporary folder on the host's) that is removed with the side.
  explicit SimDeviceSide(DeviceSideHooks hooks, std::filesystem::path scratch = {});
  ~SimDeviceSide();
  SimDeviceSide(const SimDeviceSide&) = delete;
  SimDeviceSide& operator=(const SimDeviceSide&) = delete;

  platform::IDevices& devicesApi() { return usb_; }
  platform::IRegistry& registryApi() { return registry_; }
  platform::IVolumes& volumesApi() { return volumes_; }
  SimUsb& usb() { return usb_; }
  SimVolumes& volumes() { return volumes_; }
  SimRegistry& registry() { return registry_; }
  SideLock& lock() { return lock_; }
  const std::filesystem::path& scratch() const { return scratch_; }

  // ---- The usual world ----

  // The standard host controller and its 8-port root hub USB\ROOT_HUB20\4&2F1A3C&0 (made on
  // first use).
  platform::DevInst RootHub();
  // A 4-port hub on a port of a hub (parentHub 0: the root hub; port 0: its first free port).
  platform::DevInst AddHub(platform::DevInst parentHub = 0, std::uint32_t port = 0, std::uint8_t ports = 4);
  // A device on a hub port (hub 0: the root hub; port 0: the first free port), attached at once
  // unless attach is false. The side owns it.
  SimDevice& AddDevice(const SimDeviceOptions& options, platform::DevInst hub = 0, std::uint32_t port = 0,
                       bool attach = true);
  // The player with every default: USB\VID_1234&PID_5678&REV_0100, capabilities 0x94, version
  // PLT-3.06-AB-2-XY-9-REL (118), recovery volume E:.
  SimDevice& AddStandardDevice(const SimDeviceOptions& options = {}, platform::DevInst hub = 0, std::uint32_t port = 0);
  // An unrelated mass-storage stick (VID 0x0F1E, PID 0x3C01) with a removable volume D:.
  SimDevice& AddUnrelatedStick(char16_t letter = u'D', platform::DevInst hub = 0, std::uint32_t port = 0,
                               bool attach = true);
  // A drive of the PC outside the USB tree (C: and the like), backed by a folder of the store.
  VolumeId AddFixedDrive(char16_t letter, const std::filesystem::path& folder,
                         std::uint64_t freeBytes = 64ull << 30);

 private:
  std::uint32_t FreePort(platform::DevInst hub) const;

  SideLock lock_;
  std::filesystem::path scratch_;
  bool ownsScratch_ = false;
  SimVolumes volumes_;
  SimUsb usb_;
  SimRegistry registry_;
  platform::DevInst rootHub_ = 0;
  int hubs_ = 0;
  int sticks_ = 0;
  std::set<std::pair<platform::DevInst, std::uint32_t>> reserved_;  // ports that belong to a device
  std::vector<std::unique_ptr<SimDevice>> devices_;
};

}  // namespace nv::sim
