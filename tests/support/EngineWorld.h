// An engine on the simulated PC's core with no USB devices, registry records or volumes.
#pragma once

#include <memory>

#include "Platform.h"
#include "SimCore.h"
#include "ZKPMDFWUpgrade.h"

namespace nv::tests {

// Gives an engine a machine with nothing attached: device, registry and volume calls are answered
// with fixed failures or empty results, while process, sync, message and file calls go to a real
// simulated core. The three stubs hold no state, so their answers don't depend on call order.
// EngineWorld wires them and the core into one platform and builds the engine on it.
class NoDevices : public platform::IDevices {
 public:
  platform::DevInfoSet SetupDiGetClassDevs(const platform::Guid*, std::uint32_t) override {
    return platform::InvalidHandle();
  }
  bool SetupDiEnumDeviceInfo(platform::DevInfoSet, std::uint32_t, platform::DevInfoData*) override { return false; }
  // Neither the buffer nor the required size is written, so a caller that asks for the size first
  // still has its own initial value there.
  bool SetupDiGetDeviceRegistryProperty(platform::DevInfoSet, const platform::DevInfoData&, std::uint32_t,
                                        std::uint32_t*, std::uint8_t*, std::uint32_t, std::uint32_t*) override {
    return false;
  }
  bool SetupDiDestroyDeviceInfoList(platform::DevInfoSet) override { return false; }
  // These three calls report success as zero, so a nonzero code is the failure, and the output
  // node is left unwritten.
  std::uint32_t CM_Get_Parent(platform::DevInst*, platform::DevInst) override { return 0x0D; }
  std::uint32_t CM_Get_Child(platform::DevInst*, platform::DevInst) override { return 0x0D; }
  std::uint32_t CM_Get_Device_ID(platform::DevInst, char16_t*, std::uint32_t) override { return 0x0D; }
  platform::Handle CreateFile(const char16_t*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) override {
    return platform::InvalidHandle();
  }
  bool DeviceIoControl(platform::Handle, std::uint32_t, const void*, std::uint32_t, void*, std::uint32_t,
                       std::uint32_t*) override {
    return false;
  }
  bool FlushFileBuffers(platform::Handle) override { return false; }
  bool CloseHandle(platform::Handle) override { return false; }
};

class NoRegistry : public platform::IRegistry {
 public:
  // Registry calls return a status code with zero as success, so a missing key needs a nonzero
  // code here; the key output stays untouched.
  std::int32_t RegOpenLocalMachineKey(const char16_t*, std::uint32_t, platform::RegKey*) override {
    return platform::kErrorFileNotFound;
  }
  std::int32_t RegQueryValueEx(platform::RegKey, const char16_t*, std::uint32_t*, std::uint8_t*,
                               std::uint32_t*) override {
    return platform::kErrorFileNotFound;
  }
  std::int32_t RegCloseKey(platform::RegKey) override { return platform::kErrorSuccess; }
};

class NoVolumes : public platform::IVolumes {
 public:
  // The result is a bit mask with one bit per drive letter, so 0 means a scan from A to Z finds no
  // drive.
  std::uint32_t GetLogicalDrives() override { return 0; }
  std::uint32_t GetDriveType(const char16_t*) override { return platform::kDriveNoRootDir; }
  bool GetDiskFreeSpaceEx(const char16_t*, std::uint64_t*, std::uint64_t*) override { return false; }
  bool CopyFile(const char16_t*, const char16_t*, bool) override { return false; }
  bool DeleteFile(const char16_t*) override { return false; }
};

// The core outlives the engine: members are destroyed in reverse order.
struct EngineWorld {
  sim::SimCore core;
  NoDevices devices;
  NoRegistry registry;
  NoVolumes volumes;
  // Members are initialised in declaration order, so this has to stay below the core and the three
  // stubs it is built from, and above the engine that takes it.
  platform::Platform platform{core.processApi(), core.syncApi(), core.messagesApi(), core.filesApi(), devices,
                              registry,          volumes};
  std::unique_ptr<host::CZKPMDFWUpgrade> engine = std::make_unique<host::CZKPMDFWUpgrade>(platform);
};

}  // namespace nv::tests
