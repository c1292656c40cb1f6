// The simulated PC: a SimCore (clock, threads, events, messages, files) and its device side, as one nv::Platform.
//
// The usual world in three lines:
//   sim::SimPC pc;                          // virtual time; the constructing thread is a participant
//   sim::SimDevice& player = pc.AddStandardDevice();
//   nv::Platform platform = pc.platform();  // hand it to the engine
// Time passes when every simulated thread waits (pc.core().Sleep(ms) from the test thread).
//
// Naming: a part of the PC is reached by its own name (core, clock, usb, volumes, registry), the
// seam interface it answers by the seam's name with Api appended (devicesApi, filesApi, ...).
//
// Realtime mode (Options::realtime) runs the device's delays on a realtime clock, and a broadcast
// sink sends the device's broadcasts there in place of SimCore's windows: with both, a test under
// Wine builds its platform from the real Win32 process, sync, messages and files and from this
// PC's devicesApi(), registryApi() and volumesApi().
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "Platform.h"
#include "SimCore.h"
#include "SimDeviceSide.h"

namespace nv::sim {

class SimPC {
 public:
  using BroadcastSink =
      std::function<void(std::uint32_t message, std::uintptr_t wParam, const std::vector<std::uint8_t>& record)>;

  struct Options {
    bool realtime = false;
    double speed = 1.0;           // realtime: virtual milliseconds per real millisecond
    BroadcastSink broadcastSink;  // empty: SimCore's top-level windows
    // The real files: volume letters are not mapped into SimCore, copies use std::filesystem and
    // paths off the sim's volumes are host paths as they are written.
    bool externalFiles = false;
    // Where the PC's files live (the volumes' folders too): the host's folders, or memory, where
    // folders and paths are the store's own and nothing reaches the host. externalFiles: the host.
    FileStoreKind files = FileStoreKind::Host;
    std::filesystem::path scratch;  // empty: a fresh folder of the store, removed with the PC
  };

  SimPC();
  explicit SimPC(const Options& options);
  ~SimPC();
  SimPC(const SimPC&) = delete;
  SimPC& operator=(const SimPC&) = delete;

  platform::Platform platform();
  SimCore& core() { return *core_; }
  VirtualClock& clock() { return core_->clock(); }
  SimDeviceSide& side() { return *side_; }
  SimUsb& usb() { return side_->usb(); }
  SimVolumes& volumes() { return side_->volumes(); }
  SimRegistry& registry() { return side_->registry(); }
  platform::IDevices& devicesApi() { return side_->devicesApi(); }
  platform::IRegistry& registryApi() { return side_->registryApi(); }
  platform::IVolumes& volumesApi() { return side_->volumesApi(); }

  // The builders of SimDeviceSide.
  platform::DevInst RootHub() { return side_->RootHub(); }
  platform::DevInst AddHub(platform::DevInst parentHub = 0, std::uint32_t port = 0, std::uint8_t ports = 4) {
    return side_->AddHub(parentHub, port, ports);
  }
  SimDevice& AddDevice(const SimDeviceOptions& options, platform::DevInst hub = 0, std::uint32_t port = 0,
                       bool attach = true) {
    return side_->AddDevice(options, hub, port, attach);
  }
  SimDevice& AddStandardDevice(const SimDeviceOptions& options = {}, platform::DevInst hub = 0,
                               std::uint32_t port = 0) {
    return side_->AddStandardDevice(options, hub, port);
  }
  SimDevice& AddUnrelatedStick(char16_t letter = u'D', platform::DevInst hub = 0, std::uint32_t port = 0,
                               bool attach = true) {
    return side_->AddUnrelatedStick(letter, hub, port, attach);
  }
  // A fixed drive backed by a folder of the store, also mapped in SimCore.
  VolumeId AddFixedDrive(char16_t letter, const std::filesystem::path& folder, std::uint64_t freeBytes = 64ull << 30);

  // Every broadcast the device side sent, in order (message, wParam, record).
  struct SentBroadcast {
    std::uint32_t message;
    std::uintptr_t wParam;
    std::vector<std::uint8_t> record;
  };
  std::vector<SentBroadcast> broadcasts() const;

 private:
  DeviceSideHooks MakeHooks(const Options& options);

  std::unique_ptr<SimCore> core_;
  mutable std::mutex sentMutex_;
  std::vector<SentBroadcast> sent_;
  std::unique_ptr<SimDeviceSide> side_;
};

}  // namespace nv::sim
