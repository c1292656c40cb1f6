// An engine on the simulated PC's core with no USB devices, registry records or volumes.
#pragma once

#include <memory>

#include "Platform.h"
#include "SimCore.h"
#include "ZKPMDFWUpgrade.h"

namespace nvtest {

class NoDevices : public nv::IDevices {
 public:
  nv::DevInfoSet SetupDiGetClassDevs(const nv::Guid*, std::uint32_t) override { return nv::InvalidHandle(); }
  bool SetupDiEnumDeviceInfo(nv::DevInfoSet, std::uint32_t, nv::DevInfoData*) override { return false; }
  bool SetupDiGetDeviceRegistryProperty(nv::DevInfoSet, const nv::DevInfoData&, std::uint32_t, std::uint32_t*,
                                        std::uint8_t*, std::uint32_t, std::uint32_t*) override {
    return false;
  }
  bool SetupDiDestroyDeviceInfoList(nv::DevInfoSet) override { return false; }
  std::uint32_t CM_Get_Parent(nv::DevInst*, nv::DevInst) override { return 0x0D; }
  std::uint32_t CM_Get_Child(nv::DevInst*, nv::DevInst) override { return 0x0D; }
  std::uint32_t CM_Get_Device_ID(nv::DevInst, char16_t*, std::uint32_t) override { return 0x0D; }
  nv::Handle CreateFile(const char16_t*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) override {
    return nv::InvalidHandle();
  }
  bool DeviceIoControl(nv::Handle, std::uint32_t, const void*, std::uint32_t, void*, std::uint32_t,
                       std::uint32_t*) override {
    return false;
  }
  bool FlushFileBuffers(nv::Handle) override { return false; }
  bool CloseHandle(nv::Handle) override { return false; }
};

class NoRegistry : public nv::IRegistry {
 public:
  std::int32_t RegOpenLocalMachineKey(const char16_t*, std::uint32_t, nv::RegKey*) override {
    return nv::kErrorFileNotFound;
  }
  std::int32_t RegQueryValueEx(nv::RegKey, const char16_t*, std::uint32_t*, std::uint8_t*, std::uint32_t*) override {
    return nv::kErrorFileNotFound;
  }
  std::int32_t RegCloseKey(nv::RegKey) override { return nv::kErrorSuccess; }
};

class NoVolumes : public nv::IVolumes {
 public:
  std::uint32_t GetLogicalDrives() override { return 0; }
  std::uint32_t GetDriveType(const char16_t*) override { return nv::kDriveNoRootDir; }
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
  nv::Platform platform{core.processApi(), core.syncApi(), core.messagesApi(), core.filesApi(), devices, registry, volumes};
  std::unique_ptr<nv::CZKPMDFWUpgrade> engine = std::make_unique<nv::CZKPMDFWUpgrade>(platform);
};

}  // namespace nvtest
